/*
 * Route flows (flow types 0 and 1; see zvi_iw_routing.h): create, modify,
 * and the LPM writes the build and the enable make of them.
 *
 *   free --create (every check first; requested = installed key, pending
 *          aggregation, 0x1001)--> in use, queued
 *   in use --build or enable: inserted, installed key := requested--> 0x2
 *   0x2 --modify mode 0: the tree changed at once--> 0x2
 *   0x2 --modify mode 1: 0x800 / 0x1000, queued--> build --> 0x2
 */
#define ZVI_SOURCE "../sources/iw/routing/zvi_iw_routing"
#include "core/zvi_status.h"

#include "iw/routing/zvi_iw_routing.h"

#include <cstring>

#include "core/zvi_handle.h"
#include "zdrv_iw_flow.h"

namespace {

constexpr ZV_U32 kGenericType = ZVI_FLOW_AGG_TYPE_GENERIC;
constexpr ZV_U32 kModeNow = ZV_IW_FLOW_UPDATE_WRITE_THROUGH, kModeLater = ZV_IW_FLOW_UPDATE_DEFERRED;
constexpr ZV_U32 kKeyBits = ZV_ROUTE_CMD_AGGREGATION | ZV_ROUTE_CMD_DESTINATION | ZV_ROUTE_CMD_MASK |
                            ZV_ROUTE_CMD_PROCESS_MODE;

void uses(ZV_handle aggregation, ZV_S32 delta, bool committed)
{
    if (!aggregation)
        return;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    if (!e)
        return;
    ZV_U16 &count = committed ? e->committed_uses : e->pending_uses;
    if (delta > 0)
        count++;
    else if (count > 0)
        count--;
}

/* A free entry taken off the head of the table's list. */
ZV_status take_entry(ZVI_iw_general_flow_block &b, ZV_U32 *index)
{
    if (!b.entries || b.head < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_FLOW);
    *index = static_cast<ZV_U32>(b.head);
    b.head = b.entries[*index].next_free;
    if (b.head < 0)
        b.tail = -1;
    b.entries[*index].next_free = -1;
    return ZV_OK;
}

/* The route table of a family, checked. */
ZV_status table_of(ZV_handle system, bool ipv6, ZVI_iw_routing_system **out_system, ZVI_iw_general_flow_block **out)
{
    if (zvi::handle_subtype(system) != ZVI_IW_SYSTEM_ROUTING)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_general_flow_block &b = ipv6 ? e->ipv6.flows : e->ipv4.flows;
    if (!(b.flags & ZVI_IW_FLOW_BLOCK_ENABLED))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_UNINITIALIZED);
    *out_system = e;
    *out = &b;
    return ZV_OK;
}

/* Steps 4 and 5: the process mode (0 taken as 1 and written back) and the
   aggregation it needs. */
ZV_status target_of(ZV_U8 &mode, ZV_handle agg, ZV_handle *target)
{
    if (mode == 0)
        mode = ZV_ROUTE_FORWARD;
    if (mode != ZV_ROUTE_FORWARD && mode != ZV_ROUTE_NO_AGG)
        return ZVI_ERROR(ZV_ERR_INVALID_PROCESS_MODE);
    if (mode == ZV_ROUTE_NO_AGG) {
        *target = 0;
        return ZV_OK;
    }
    if (zvi::handle_class(agg) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    if (zvi::handle_subtype(agg) == kGenericType)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
    *target = agg;
    return ZV_OK;
}

/* ---- one flow per prefix ------------------------------------------------------------------ */

/* The tree holds a prefix once: a second flow of it would take the first
   one's result over, and whichever is deleted first would take the prefix
   out from under the other, which then routes nowhere while it lives. A key
   counts as held while any other live flow asks for it or has it installed.
   The part's key index finds the flows that may hold a key (slot 2k: entry
   k's requested key, 2k + 1: its installed one); the entries say whether
   they do. */
bool ipv4_same(ZV_U32 dst, ZV_U32 mask, ZV_U32 other_dst, ZV_U32 other_mask)
{
    return mask == other_mask && (dst & mask) == (other_dst & other_mask);
}

ZV_U32 ipv4_hash(ZV_U32 dst, ZV_U32 mask)
{
    const ZV_U32 words[2] = {dst & mask, mask};
    return ZVI_KeyIndexHash(words, 2);
}

/* A deleted flow stays in the tree until the next build takes it out (its
   copy waits on the removal list). The build erases before it writes, so a
   create or a deferred move may take the key; a move at once may not, since
   that erase would then take the key out from under it. A disabled copy is
   out of the tree already. */
template <class Same> bool removal_holds(const ZVI_iw_general_flow_block &b, Same same)
{
    /* the list is the driver's own (general_delete pushes, the build pops) */
    for (const ZVI_iw_general_flow *c = b.removal_head; c; c = c->removal_next)
        if (c->specific && !(c->origin && (c->state & ZVI_IW_FLOW_DISABLED)) && same(c->specific))
            return true;
    return false;
}

bool ipv4_held(const ZVI_route_part &p, ZV_U32 self, ZV_U32 dst, ZV_U32 mask, bool at_once)
{
    const ZVI_iw_general_flow_block &b = p.flows;
    if (at_once && removal_holds(b, [&](const void *x) {
            const auto &i = *static_cast<const ZVI_route_info_ipv4 *>(x);
            return ipv4_same(dst, mask, i.inst_dst, i.inst_mask);
        }))
        return true;
    return zvi::key_index_any(p.keys, ipv4_hash(dst, mask), [&](ZV_U32 slot) {
        const ZV_U32 k = slot / 2;
        if (k == self || !b.entries || k >= b.capacity)
            return false;
        const ZVI_iw_general_flow &o = b.entries[k];
        if (!(o.state & ZVI_IW_FLOW_IN_USE) || !o.specific)
            return false; /* given up since it was linked */
        const auto &i = *static_cast<const ZVI_route_info_ipv4 *>(o.specific);
        return (slot & 1) ? ipv4_same(dst, mask, i.inst_dst, i.inst_mask) : ipv4_same(dst, mask, i.dst, i.mask);
    });
}

/* IPv6: a full-address route is a host route (its own key, all 16 bytes);
   any other is the prefix of the first 8 bytes under the mask. */
bool ipv6_same(bool full, const ZV_U8 *dst, const ZV_U8 *mask, bool other_full, const ZV_U8 *other_dst,
               const ZV_U8 *other_mask)
{
    if (full != other_full || std::memcmp(mask, other_mask, 8) != 0)
        return false;
    for (ZV_U32 k = 0; k < 8; k++)
        if ((dst[k] & mask[k]) != (other_dst[k] & other_mask[k]))
            return false;
    return !full || std::memcmp(dst + 8, other_dst + 8, 8) == 0;
}

/* The hash of what ipv6_same compares. */
ZV_U32 ipv6_hash(bool full, const ZV_U8 *dst, const ZV_U8 *mask)
{
    ZV_U32 words[7] = {full ? 1u : 0u};
    for (ZV_U32 k = 0; k < 8; k++) {
        words[1 + k / 4] = words[1 + k / 4] << 8 | static_cast<ZV_U32>(dst[k] & mask[k]);
        words[3 + k / 4] = words[3 + k / 4] << 8 | mask[k];
        if (full)
            words[5 + k / 4] = words[5 + k / 4] << 8 | dst[8 + k];
    }
    return ZVI_KeyIndexHash(words, 7);
}

bool ipv6_held(const ZVI_route_part &p, ZV_U32 self, bool full, const ZV_U8 *dst, const ZV_U8 *mask, bool at_once)
{
    const ZVI_iw_general_flow_block &b = p.flows;
    if (at_once && removal_holds(b, [&](const void *x) {
            const auto &i = *static_cast<const ZVI_route_info_ipv6 *>(x);
            return ipv6_same(full, dst, mask, i.address_mode == ZV_ROUTE_IPV6_FULL_ADDRESS, i.inst_dst, i.inst_mask);
        }))
        return true;
    return zvi::key_index_any(p.keys, ipv6_hash(full, dst, mask), [&](ZV_U32 slot) {
        const ZV_U32 k = slot / 2;
        if (k == self || !b.entries || k >= b.capacity)
            return false;
        const ZVI_iw_general_flow &o = b.entries[k];
        if (!(o.state & ZVI_IW_FLOW_IN_USE) || !o.specific)
            return false;
        const auto &i = *static_cast<const ZVI_route_info_ipv6 *>(o.specific);
        const bool other_full = i.address_mode == ZV_ROUTE_IPV6_FULL_ADDRESS;
        return (slot & 1) ? ipv6_same(full, dst, mask, other_full, i.inst_dst, i.inst_mask)
                          : ipv6_same(full, dst, mask, other_full, i.dst, i.mask);
    });
}

/* Entry k's keys into the part's index as they are now (out of it when the
   entry is free). */
void index_keys(ZVI_route_part &p, ZV_U32 k, bool ipv6)
{
    const ZVI_iw_general_flow_block &b = p.flows;
    if (!b.entries || k >= b.capacity)
        return;
    const ZVI_iw_general_flow &f = b.entries[k];
    if (!(f.state & ZVI_IW_FLOW_IN_USE) || !f.specific) {
        ZVI_KeyIndexClear(&p.keys, 2 * k);
        ZVI_KeyIndexClear(&p.keys, 2 * k + 1);
        return;
    }
    if (ipv6) {
        const auto &i = *static_cast<const ZVI_route_info_ipv6 *>(f.specific);
        const bool full = i.address_mode == ZV_ROUTE_IPV6_FULL_ADDRESS;
        ZVI_KeyIndexSet(&p.keys, 2 * k, ipv6_hash(full, i.dst, i.mask));
        ZVI_KeyIndexSet(&p.keys, 2 * k + 1, ipv6_hash(full, i.inst_dst, i.inst_mask));
    } else {
        const auto &i = *static_cast<const ZVI_route_info_ipv4 *>(f.specific);
        ZVI_KeyIndexSet(&p.keys, 2 * k, ipv4_hash(i.dst, i.mask));
        ZVI_KeyIndexSet(&p.keys, 2 * k + 1, ipv4_hash(i.inst_dst, i.inst_mask));
    }
}

/* Re-indexes an entry's keys when it goes out of scope: on every way out
   of a create or modify that may have changed them. */
struct KeysFollow {
    ZVI_route_part &part;
    ZV_U32 index;
    bool ipv6;
    ~KeysFollow() { index_keys(part, index, ipv6); }
};

/* A written flow's keys after a write through `system`'s family part. */
void keys_written(ZV_handle system, bool ipv6, const ZVI_iw_general_flow *f)
{
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return;
    ZVI_route_part &p = ipv6 ? e->ipv6 : e->ipv4;
    if (!p.flows.entries || f < p.flows.entries || f >= p.flows.entries + p.flows.capacity)
        return;
    index_keys(p, static_cast<ZV_U32>(f - p.flows.entries), ipv6);
}

/* Step 9: the target becomes the pending aggregation. */
void make_pending(ZVI_iw_general_flow &f, ZV_handle target)
{
    uses(f.pending, -1, false);
    f.pending = target;
    uses(target, +1, false);
    f.state |= ZVI_IW_FLOW_AGG_PENDING;
}

/* Mode 0 succeeded: the target is installed. */
void make_installed(ZVI_iw_general_flow &f, ZV_handle target)
{
    uses(f.committed, -1, true);
    f.committed = target;
    uses(target, +1, true);
    uses(f.pending, -1, false);
    f.pending = 0;
    f.state &= ~ZVI_IW_FLOW_AGG_PENDING;
}

/* ---- keys the LPM tree takes ------------------------------------------------------------- */

ZV_iw_lpm_flow ipv4_key(ZV_handle agg, ZV_U32 dst, ZV_U32 mask, ZV_U8 mode)
{
    return ZV_iw_lpm_flow{agg, dst, mask, mode, 0};
}

ZVI_lpm_ipv6_route ipv6_key(ZV_handle agg, ZV_U8 address_mode, const ZV_U8 *dst, const ZV_U8 *mask, ZV_U8 mode)
{
    ZVI_lpm_ipv6_route r{};
    r.aggregation = agg;
    r.host = address_mode == ZV_ROUTE_IPV6_FULL_ADDRESS ? 1 : 0;
    for (int w = 0; w < 4; w++)
        for (int b = 0; b < 4; b++)
            r.address[w] = r.address[w] << 8 | dst[4 * w + b];
    for (int b = 0; b < 4; b++) {
        r.mask_high = r.mask_high << 8 | mask[b];
        r.mask_low = r.mask_low << 8 | mask[4 + b];
    }
    r.options = mode;
    return r;
}

/* The aggregation a written flow points the tree at. */
ZV_handle written_agg(const ZVI_iw_general_flow &f)
{
    return (f.state & ZVI_IW_FLOW_AGG_PENDING) ? f.pending : f.committed;
}

ZV_status ipv4_erase(ZV_handle system, ZVI_iw_general_flow *f)
{
    if (f->origin && (f->state & ZVI_IW_FLOW_DISABLED))
        return ZV_OK; /* a deleted route that was disabled is out of the tree already */
    const auto &i = *static_cast<const ZVI_route_info_ipv4 *>(f->specific);
    ZVI_lpm_trie trie{};
    if (ZV_ERROR_P(ZVI_IwRouteIPv4Trie(zvi::handle_chip(system), zvi::handle_index(system), &trie)))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    ZVI_lpm_prefix p{};
    p.key_high = i.inst_dst & i.inst_mask;
    p.mask_high = i.inst_mask;
    if (ZV_ERROR_P(ZVI_LpmNodeRemove(&trie, &p)))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    return ZV_OK;
}

ZV_status ipv4_write(ZV_handle system, ZVI_iw_general_flow *f)
{
    const bool written = f->state & ZVI_IW_FLOW_WRITTEN;
    if ((f->state & ZVI_IW_FLOW_DISABLED) || (written && !(f->state & (ZVI_IW_FLOW_CHANGED | ZVI_IW_FLOW_AGG_PENDING))))
        return ZV_OK;
    auto &i = *static_cast<ZVI_route_info_ipv4 *>(f->specific);
    const ZV_iw_lpm_flow next = ipv4_key(written_agg(*f), i.dst, i.mask, i.mode);
    ZV_status s = ZV_OK;
    if (written) {
        const ZV_iw_lpm_flow old = ipv4_key(f->committed, i.inst_dst, i.inst_mask, i.inst_mode);
        s = ZVI_LpmNodeModify(system, ZVI_LPM_KIND_IPV4, &next, &old, nullptr);
    } else {
        s = ZVI_LpmNodeInsertByHandle(system, ZVI_LPM_KIND_IPV4, &next, nullptr);
    }
    if (ZV_ERROR_P(s))
        return s;
    f->state = (f->state | ZVI_IW_FLOW_WRITTEN) & ~ZVI_IW_FLOW_CHANGED;
    i.inst_dst = i.dst, i.inst_mask = i.mask, i.inst_mode = i.mode;
    keys_written(system, false, f);
    return ZV_OK;
}

ZV_status ipv6_erase(ZV_handle system, ZVI_iw_general_flow *f)
{
    if (f->origin && (f->state & ZVI_IW_FLOW_DISABLED))
        return ZV_OK;
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    const auto &i = *static_cast<const ZVI_route_info_ipv6 *>(f->specific);
    const ZVI_lpm_ipv6_route r = ipv6_key(f->committed, i.address_mode, i.inst_dst, i.inst_mask, i.inst_mode);
    if (r.host)
        return ZVI_LpmHostRouteRemove(&e->ipv6_lpm, r.address);
    ZVI_lpm_prefix p{};
    p.key_high = r.address[0] & r.mask_high;
    p.key_low = r.address[1] & r.mask_low;
    p.mask_high = r.mask_high;
    p.mask_low = r.mask_low;
    if (ZV_ERROR_P(ZVI_LpmNodeRemove(&e->ipv6_lpm.trie, &p)))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    return ZV_OK;
}

ZV_status ipv6_write(ZV_handle system, ZVI_iw_general_flow *f)
{
    const bool written = f->state & ZVI_IW_FLOW_WRITTEN;
    if ((f->state & ZVI_IW_FLOW_DISABLED) || (written && !(f->state & (ZVI_IW_FLOW_CHANGED | ZVI_IW_FLOW_AGG_PENDING))))
        return ZV_OK;
    ZVI_iw_routing_system *e = ZVI_IwRoutingEntry(system);
    if (!e)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    auto &i = *static_cast<ZVI_route_info_ipv6 *>(f->specific);
    const ZVI_lpm_ipv6_route next = ipv6_key(written_agg(*f), i.address_mode, i.dst, i.mask, i.mode);
    ZV_status s = ZV_OK;
    if (written) {
        const ZVI_lpm_ipv6_route old = ipv6_key(f->committed, i.address_mode, i.inst_dst, i.inst_mask, i.inst_mode);
        s = ZVI_LpmNodeModify(system, ZVI_LPM_KIND_IPV6, &next, &old, &e->ipv6_lpm);
    } else {
        s = ZVI_LpmNodeInsertByHandle(system, ZVI_LPM_KIND_IPV6, &next, &e->ipv6_lpm);
    }
    if (ZV_ERROR_P(s))
        return s;
    f->state = (f->state | ZVI_IW_FLOW_WRITTEN) & ~ZVI_IW_FLOW_CHANGED;
    std::memcpy(i.inst_dst, i.dst, sizeof i.dst);
    std::memcpy(i.inst_mask, i.mask, sizeof i.mask);
    i.inst_mode = i.mode;
    keys_written(system, true, f);
    return ZV_OK;
}

ZV_handle modify_adapter(ZV_handle flow, ZV_handle system, ZV_U32 type, ZV_U32 mode, ZV_U32 command, void *config)
{
    if (type == ZV_FLOW_IPV6_ROUTE)
        return ZVI_IwRouteIPv6FlowModify(system, flow, type, mode, command, static_cast<ZV_flow_route_ipv6 *>(config));
    return ZVI_IwRouteIPv4FlowModify(system, flow, type, mode, command, static_cast<ZV_flow_route_ipv4 *>(config));
}

constexpr ZVI_iw_flow_type_ops kIpv4Routes{modify_adapter, nullptr, nullptr, ipv4_erase, ipv4_write,
                                           sizeof(ZVI_route_info_ipv4)};
constexpr ZVI_iw_flow_type_ops kIpv6Routes{modify_adapter, nullptr, nullptr, ipv6_erase, ipv6_write,
                                           sizeof(ZVI_route_info_ipv6)};

/* The entry of an existing flow of the table. */
ZV_status existing(ZVI_iw_general_flow_block &b, ZV_handle flow, ZVI_iw_general_flow **f)
{
    const ZV_U32 index = zvi::handle_index(flow);
    if (!b.entries || index >= b.capacity || !(b.entries[index].state & ZVI_IW_FLOW_IN_USE))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *f = &b.entries[index];
    if (!((*f)->state & ZVI_IW_FLOW_WRITTEN))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_NOT_ACTIVE);
    return ZV_OK;
}

} // namespace

extern "C" {

const ZVI_iw_flow_type_ops *ZVI_IwRouteFlowType(ZV_U32 type)
{
    switch (type) {
    case ZV_FLOW_IPV4_ROUTE:
        return &kIpv4Routes;
    case ZV_FLOW_IPV6_ROUTE:
        return &kIpv6Routes;
    default:
        return nullptr;
    }
}

void ZVI_IwRouteUseCommitted(ZV_handle aggregation, ZV_S32 delta) { uses(aggregation, delta, true); }

void ZVI_IwRouteUsePending(ZV_handle aggregation, ZV_S32 delta) { uses(aggregation, delta, false); }

ZV_handle ZVI_IwRouteIPv4FlowModify(ZV_handle system, ZV_handle flow, ZV_U32 type, ZV_U32 mode, ZV_U32 command,
                                    ZV_flow_route_ipv4 *rule)
{
    (void)type;
    ZVI_iw_routing_system *e = nullptr;
    ZVI_iw_general_flow_block *b = nullptr;
    if (ZV_status s = table_of(system, false, &e, &b); ZV_ERROR_P(s))
        return s;
    /* Only the add creates; a modify whose mask names every field is a modify. */
    const bool create = flow == 0 && mode == ZVI_IW_FLOW_UPDATE_CREATE;
    ZVI_iw_general_flow *f = nullptr;
    if (!create)
        if (ZV_status s = existing(*b, flow, &f); ZV_ERROR_P(s))
            return s;
    /* 4-5: every check before an entry is taken or changed */
    ZV_handle target = create ? 0 : f->committed;
    if (create || (command & (ZV_ROUTE_CMD_PROCESS_MODE | ZV_ROUTE_CMD_AGGREGATION))) {
        ZV_U8 process = (create || (command & ZV_ROUTE_CMD_PROCESS_MODE))
                            ? rule->process_mode
                            : static_cast<ZVI_route_info_ipv4 *>(f->specific)->mode;
        if (ZV_status s = target_of(process, rule->flow_agg, &target); ZV_ERROR_P(s))
            return s;
        if (create || (command & ZV_ROUTE_CMD_PROCESS_MODE))
            rule->process_mode = process;
    }
    ZV_U32 index = zvi::handle_index(flow);
    if (create || (command & (ZV_ROUTE_CMD_DESTINATION | ZV_ROUTE_CMD_MASK))) {
        const auto *now = create ? nullptr : static_cast<const ZVI_route_info_ipv4 *>(f->specific);
        const ZV_U32 dst = (command & ZV_ROUTE_CMD_DESTINATION) ? rule->dst_address : now->dst;
        const ZV_U32 mask = (command & ZV_ROUTE_CMD_MASK) ? rule->dst_mask : now->mask;
        if (ipv4_held(e->ipv4, create ? b->capacity : index, dst, mask, !create && mode == kModeNow))
            return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    }
    /* 2-3 */
    if (create) {
        if (ZV_status s = take_entry(*b, &index); ZV_ERROR_P(s))
            return s;
        f = &b->entries[index];
        f->state = ZVI_IW_FLOW_IN_USE;
        f->committed = f->pending = 0;
    }
    const KeysFollow follow{e->ipv4, index, false};
    auto &i = *static_cast<ZVI_route_info_ipv4 *>(f->specific);
    if (create)
        i = ZVI_route_info_ipv4{};
    /* what a refused write-through puts back: the requested key is the
       index's and the duplicate check's until the tree has taken it */
    const ZVI_route_info_ipv4 was = i;
    if (create || (command & ZV_ROUTE_CMD_PROCESS_MODE))
        i.mode = rule->process_mode;
    /* 6 */
    if (command & ZV_ROUTE_CMD_DESTINATION)
        i.dst = rule->dst_address;
    if (command & ZV_ROUTE_CMD_MASK)
        i.mask = rule->dst_mask;
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_IW_FLOW, ZV_FLOW_IPV4_ROUTE, zvi::handle_chip(system), index);
    /* 7 */
    if (create) {
        i.inst_dst = i.dst, i.inst_mask = i.mask, i.inst_mode = i.mode;
        make_pending(*f, target);
        return handle;
    }
    /* 8 */
    if (!(command & kKeyBits))
        return handle;
    if (mode == kModeNow) {
        const ZV_iw_lpm_flow old = ipv4_key(f->committed, i.inst_dst, i.inst_mask, i.inst_mode);
        const ZV_iw_lpm_flow next = ipv4_key(target, i.dst, i.mask, i.mode);
        if (ZV_status s = ZVI_LpmNodeModify(system, ZVI_LPM_KIND_IPV4, &next, &old, nullptr); ZV_ERROR_P(s)) {
            i = was;
            return s;
        }
        make_installed(*f, target);
        i.inst_dst = i.dst, i.inst_mask = i.mask, i.inst_mode = i.mode;
        return handle;
    }
    if (mode != kModeLater)
        return handle;
    f->state |= ZVI_IW_FLOW_CHANGED;
    make_pending(*f, target);
    return handle;
}

ZV_handle ZVI_IwRouteIPv6FlowModify(ZV_handle system, ZV_handle flow, ZV_U32 type, ZV_U32 mode, ZV_U32 command,
                                    ZV_flow_route_ipv6 *rule)
{
    (void)type;
    ZVI_iw_routing_system *e = nullptr;
    ZVI_iw_general_flow_block *b = nullptr;
    if (ZV_status s = table_of(system, true, &e, &b); ZV_ERROR_P(s))
        return s;
    /* Only the add creates; a modify whose mask names every field is a modify. */
    const bool create = flow == 0 && mode == ZVI_IW_FLOW_UPDATE_CREATE;
    ZVI_iw_general_flow *f = nullptr;
    if (!create)
        if (ZV_status s = existing(*b, flow, &f); ZV_ERROR_P(s))
            return s;
    ZV_handle target = create ? 0 : f->committed;
    if (create || (command & (ZV_ROUTE_CMD_PROCESS_MODE | ZV_ROUTE_CMD_AGGREGATION))) {
        ZV_U8 process = (create || (command & ZV_ROUTE_CMD_PROCESS_MODE))
                            ? rule->process_mode
                            : static_cast<ZVI_route_info_ipv6 *>(f->specific)->mode;
        if (ZV_status s = target_of(process, rule->flow_agg, &target); ZV_ERROR_P(s))
            return s;
        if (create || (command & ZV_ROUTE_CMD_PROCESS_MODE))
            rule->process_mode = process;
    }
    ZV_U32 index = zvi::handle_index(flow);
    if (create || (command & (ZV_ROUTE_CMD_DESTINATION | ZV_ROUTE_CMD_MASK))) {
        const auto *now = create ? nullptr : static_cast<const ZVI_route_info_ipv6 *>(f->specific);
        const bool full = (create ? rule->address_mode : now->address_mode) == ZV_ROUTE_IPV6_FULL_ADDRESS;
        ZV_U8 dst[16] = {}, mask[8] = {};
        if (command & ZV_ROUTE_CMD_DESTINATION) {
            std::memcpy(dst, rule->dst_address, full ? 16 : 8);
        } else {
            std::memcpy(dst, now->dst, sizeof dst);
        }
        std::memcpy(mask, (command & ZV_ROUTE_CMD_MASK) ? rule->dst_mask : now->mask, sizeof mask);
        if (ipv6_held(e->ipv6, create ? b->capacity : index, full, dst, mask, !create && mode == kModeNow))
            return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    }
    if (create) {
        if (ZV_status s = take_entry(*b, &index); ZV_ERROR_P(s))
            return s;
        f = &b->entries[index];
        f->state = ZVI_IW_FLOW_IN_USE;
        f->committed = f->pending = 0;
    }
    const KeysFollow follow{e->ipv6, index, true};
    auto &i = *static_cast<ZVI_route_info_ipv6 *>(f->specific);
    if (create) {
        i = ZVI_route_info_ipv6{};
        i.address_mode = rule->address_mode;
    }
    const ZVI_route_info_ipv6 was = i;
    if (create || (command & ZV_ROUTE_CMD_PROCESS_MODE))
        i.mode = rule->process_mode;
    if (command & ZV_ROUTE_CMD_DESTINATION) {
        std::memcpy(i.dst, rule->dst_address, 8);
        if (i.address_mode == ZV_ROUTE_IPV6_FULL_ADDRESS)
            std::memcpy(i.dst + 8, rule->dst_address + 8, 8);
        else
            std::memset(i.dst + 8, 0, 8);
    }
    if (command & ZV_ROUTE_CMD_MASK)
        std::memcpy(i.mask, rule->dst_mask, sizeof i.mask);
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_IW_FLOW, ZV_FLOW_IPV6_ROUTE, zvi::handle_chip(system), index);
    if (create) {
        std::memcpy(i.inst_dst, i.dst, sizeof i.dst);
        std::memcpy(i.inst_mask, i.mask, sizeof i.mask);
        i.inst_mode = i.mode;
        make_pending(*f, target);
        return handle;
    }
    if (!(command & kKeyBits))
        return handle;
    if (mode == kModeNow) {
        const ZVI_lpm_ipv6_route old = ipv6_key(f->committed, i.address_mode, i.inst_dst, i.inst_mask, i.inst_mode);
        const ZVI_lpm_ipv6_route next = ipv6_key(target, i.address_mode, i.dst, i.mask, i.mode);
        if (ZV_status s = ZVI_LpmNodeModify(system, ZVI_LPM_KIND_IPV6, &next, &old, &e->ipv6_lpm); ZV_ERROR_P(s)) {
            i = was;
            return s;
        }
        make_installed(*f, target);
        std::memcpy(i.inst_dst, i.dst, sizeof i.dst);
        std::memcpy(i.inst_mask, i.mask, sizeof i.mask);
        i.inst_mode = i.mode;
        return handle;
    }
    if (mode != kModeLater)
        return handle;
    f->state |= ZVI_IW_FLOW_CHANGED;
    make_pending(*f, target);
    return handle;
}

} // extern "C"
