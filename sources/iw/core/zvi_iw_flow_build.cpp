/*
 * The scheduled flow build: at a system's build, the copies of deleted
 * general flows leave the chip's structures, then every queued flow is
 * written into them and its aggregation use moves from pending to committed.
 *
 *   removal list:   copy --remove from chip--> committed use dropped,
 *                   entry's 0x400 cleared, copy freed
 *   scheduled list: entry --write (new, or changed since written)--> 0x2;
 *                   0x1000: committed = pending (uses moved), pending = 0
 *
 * Invariants:
 *  1. A copy leaves the removal list only once it has left the chip, so
 *     after an error the list holds exactly the copies not yet processed.
 *  2. The scheduled list is emptied only after its whole walk succeeded;
 *     after an error every entry stays queued (0x2000) and a later build
 *     skips those already written and unchanged.
 *  3. An entry is written with its pending aggregation while 0x1000 is set,
 *     else with its committed one; a written entry without 0x800 or 0x1000
 *     is not written again.
 *
 * Member-set flows are written here; the routes and MPLS flows of routing,
 * MPLS and NAT systems go into the chip through the operations of their
 * flow type (ZVI_iw_flow_type_ops erase and write), which decide what a
 * written, changed or disabled flow needs. The use counts and flags are
 * kept here for every kind alike.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_flow"
#include "core/zvi_status.h"

#include <stdlib.h>

#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/bridging/zvi_iw_member_set.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_system.h"

namespace {

void build_uses_down(ZV_U16 &count)
{
    if (count)
        count--;
}

ZVI_iw_flow_agg_entry *build_agg_entry(ZV_handle aggregation)
{
    return aggregation ? ZVI_IwFlowAggEntry(aggregation) : nullptr;
}

const ZVI_iw_member_flow &build_record_of(const ZVI_iw_general_flow &f)
{
    static const ZVI_iw_member_flow none{};
    return f.specific ? *static_cast<const ZVI_iw_member_flow *>(f.specific) : none;
}

/* The member-set hash key of a flow: {VLAN, bridge-port index} and the
   aggregation's index as the value. */
ZVI_hash_entry member_key(const ZVI_iw_member_flow &r, ZV_handle aggregation)
{
    ZVI_hash_entry k{};
    k.key2 = r.vlan;
    k.result = r.bport;
    k.tag = static_cast<ZV_U16>(aggregation & 0xFFFFu);
    return k;
}

ZV_status port_tx_unbind(ZVI_iw_bridging &b, ZV_U32 bport) { return ZVI_IwTxBPortBindingDelete(&b, bport); }

ZV_status port_tx_bind(ZVI_iw_bridging &b, ZV_U32 bport, ZV_handle aggregation)
{
    return ZVI_IwTxBPortBindingCreate(&b, bport, aggregation);
}

/* A deleted member-set flow out of the chip. */
ZV_status member_remove(ZV_handle system, ZVI_iw_bridging &b, const ZVI_iw_general_flow &copy)
{
    const ZVI_iw_member_flow &r = build_record_of(copy);
    if (zvi::handle_subtype(system) == ZVI_IW_SYSTEM_BRIDGING_1)
        return b.learning == 1 ? port_tx_unbind(b, r.bport) : ZV_status{ZV_OK};
    const ZVI_hash_entry key = member_key(r, copy.committed);
    const ZV_status s = ZVI_IwMacAddressRemove(system, &key, ZVI_HASH_MODE_MEMBER_REMOVE, &b);
    /* An entry already gone (taken out by a modify) is where the removal
       wants it: the copy must not stay on the list for ever. */
    if (ZV_ERROR_P(s) && s != ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH))
        return s;
    return ZV_OK;
}

/* A queued member-set flow into the chip with `aggregation`. */
ZV_status member_write(ZV_handle system, ZVI_iw_bridging &b, const ZVI_iw_general_flow &f, ZV_handle aggregation)
{
    const ZVI_iw_member_flow &r = build_record_of(f);
    if (zvi::handle_subtype(system) == ZVI_IW_SYSTEM_BRIDGING_1) {
        if (b.learning != 1)
            return ZV_OK;
        if (f.state & ZVI_IW_FLOW_WRITTEN)
            if (ZV_status s = port_tx_unbind(b, r.bport); ZV_ERROR_P(s))
                return s;
        return port_tx_bind(b, r.bport, aggregation);
    }
    const ZVI_hash_entry key = member_key(r, aggregation);
    uintptr_t entry = 0;
    return ZVI_IwMacAddressInsert(system, &key, ZVI_HASH_MODE_MEMBER_INSERT, &entry, &b);
}

/* The flow type whose flows a kind of a routing, MPLS or NAT system holds. */
const ZVI_iw_flow_type_ops *kind_ops(ZV_U32 kind)
{
    ZV_U32 type = 0;
    switch (kind) {
    case ZVI_IW_FLOW_KIND_IPV4:
        type = ZV_FLOW_IPV4_ROUTE;
        break;
    case ZVI_IW_FLOW_KIND_IPV6:
        type = ZV_FLOW_IPV6_ROUTE;
        break;
    case ZVI_IW_FLOW_KIND_MPLS:
        type = ZV_FLOW_MPLS_LABEL;
        break;
    default:
        return nullptr;
    }
    const ZVI_iw_flow_type_ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::iw_flow_type>([&](auto fn) {
        found = fn(type);
        return found == nullptr;
    });
    return found;
}

/* The chip side of one kind: member sets of a bridging system, or the
   operations of the kind's flow type. */
struct Writer {
    ZV_handle system;
    ZVI_iw_bridging *bridging;      /* bridging systems */
    const ZVI_iw_flow_type_ops *ops; /* the others */

    ZV_status erase(ZVI_iw_general_flow &copy) const
    {
        if (bridging)
            return member_remove(system, *bridging, copy);
        return ops && ops->erase ? ops->erase(system, &copy) : ZV_status{ZV_OK};
    }
    ZV_status write(ZVI_iw_general_flow &f) const
    {
        if (!bridging)
            return ops && ops->write ? ops->write(system, &f) : ZV_status{ZV_OK};
        const bool pending = (f.state & ZVI_IW_FLOW_AGG_PENDING) != 0;
        const ZV_handle aggregation = pending && f.pending ? f.pending : f.committed;
        const bool changed = (f.state & (ZVI_IW_FLOW_CHANGED | ZVI_IW_FLOW_AGG_PENDING)) != 0;
        if (aggregation && (!(f.state & ZVI_IW_FLOW_WRITTEN) || changed)) {
            if (ZV_status s = member_write(system, *bridging, f, aggregation); ZV_ERROR_P(s))
                return s;
            f.state = (f.state | ZVI_IW_FLOW_WRITTEN) & ~ZVI_IW_FLOW_CHANGED;
        }
        return ZV_OK;
    }
};

} // namespace

extern "C" {

ZV_status ZVI_FlowsListBuild(ZV_handle system, ZV_U32 kind)
{
    ZVI_iw_general_flow_block *block = nullptr;
    if (ZV_status s = ZVI_IwFlowBlockGet(system, kind, &block); ZV_ERROR_P(s))
        return s;
    void *entry = nullptr;
    if (ZV_status s = ZVI_IwGetSystemBlock(system, &entry, kind); ZV_ERROR_P(s))
        return s;
    const ZV_U32 type = zvi::handle_subtype(system);
    Writer w{system, nullptr, nullptr};
    if (type == ZVI_IW_SYSTEM_BRIDGING_1 || type == ZVI_IW_SYSTEM_BRIDGING_2)
        w.bridging = &static_cast<ZVI_iw_bridging_system *>(entry)->bridging;
    else if (!(w.ops = kind_ops(kind)))
        return ZVI_ERROR(type == ZVI_IW_SYSTEM_ROUTING ? ZV_ERR_BAD_L3_PROTOCOL : ZV_ERR_UNIMPLEMENTED);

    /* 1. Deleted flows out of the chip. */
    while (ZVI_iw_general_flow *copy = block->removal_head) {
        if (ZV_status s = w.erase(*copy); ZV_ERROR_P(s))
            return s;
        block->removal_head = copy->removal_next;
        if (ZVI_iw_flow_agg_entry *a = build_agg_entry(copy->committed))
            build_uses_down(a->committed_uses);
        if (copy->origin)
            copy->origin->state &= ~ZVI_IW_FLOW_DELETED;
        free(copy->specific);
        free(copy);
    }

    /* 2. Queued flows into it. */
    for (ZV_S32 i = block->scheduled_head; i >= 0; i = block->entries[i].sched_next) {
        ZVI_iw_general_flow *f = &block->entries[i];
        const bool pending = (f->state & ZVI_IW_FLOW_AGG_PENDING) != 0;
        if (ZV_status s = w.write(*f); ZV_ERROR_P(s))
            return s;
        if (pending && f->pending) {
            if (ZVI_iw_flow_agg_entry *a = build_agg_entry(f->committed))
                build_uses_down(a->committed_uses);
            f->committed = f->pending;
            if (ZVI_iw_flow_agg_entry *a = build_agg_entry(f->committed)) {
                a->committed_uses++;
                build_uses_down(a->pending_uses);
            }
            f->pending = 0;
        }
        f->state &= ~ZVI_IW_FLOW_AGG_PENDING;
    }
    for (ZV_S32 i = block->scheduled_head; i >= 0;) {
        ZVI_iw_general_flow &f = block->entries[i];
        i = f.sched_next;
        f.sched_next = f.sched_prev = -1;
        f.state &= ~ZVI_IW_FLOW_QUEUED;
    }
    block->scheduled_head = block->scheduled_tail = -1;
    return ZV_OK;
}

} // extern "C"
