/*
 * Flows and rules: the flow API, its dispatch by flow type, the general
 * flow tables and their scheduled and removal lists (see zvi_iw_flow.h).
 *
 * Which worker serves a flow type, and with which system handle:
 *
 *   2, 7  member-set flows      bridging system (class 16, types 1, 2)
 *   8     LPM prefix flows      LPM table (class 30, subtype 2)
 *   9     LPM prefix flows      bridging system; its own LPM table is passed
 *   0, 1, 3, 4, 5, 6            the module row serving the type (iw_flow_type)
 *
 * Invariants (beyond those of zvi_iw_flow.h):
 *  1. A flow handle reaches a table only with the system's chip, an index
 *     inside the table and, for a modify, an entry in use.
 *  2. An LPM table handle is taken only for flow type 8, and a general flow
 *     only from the table of its own kind: a route handle never reaches a
 *     bridging system's member-set flows.
 *  3. A delete that fails after its copy was made frees the copy and puts
 *     back the committed aggregation it had moved into it.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_flow"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_flow.h"

#include <stdlib.h>
#include <string.h>

#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/bridging/zvi_iw_member_set.h"
#include "iw/classifier/zvi_iw_lpm.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv_iw_system.h"

namespace {

constexpr ZV_U32 kSystemClass = ZVI_HANDLE_IW_SYSTEM;
constexpr ZV_U32 kObjectClass = ZVI_HANDLE_IW_OBJECT;
constexpr ZV_U32 kLpmTableSubtype = 2;
constexpr ZV_U32 kAllOnes = ZV_IW_FLOW_CMD_ALL;

bool bridging_type(ZV_U32 type) { return type == ZVI_IW_SYSTEM_BRIDGING_1 || type == ZVI_IW_SYSTEM_BRIDGING_2; }
bool bridging_system(ZV_handle system)
{
    return zvi::handle_class(system) == kSystemClass && bridging_type(zvi::handle_subtype(system));
}
bool lpm_table(ZV_handle h)
{
    return zvi::handle_class(h) == kObjectClass && zvi::handle_subtype(h) == kLpmTableSubtype;
}
bool general_type(ZV_U32 type) { return ZVI_IwFlowKind(type) != 0; }
bool member_set_type(ZV_U32 type) { return type == ZV_FLOW_BPORT_MEMBER_SET || type == ZV_FLOW_AGG_MEMBER_SET; }

/* The command bits each flow type accepts. */
constexpr ZV_U32 kAllowed[ZV_FLOW_TYPES] = {
    0xF,   /* 0: route fields */
    0xF,   /* 1 */
    0x1,   /* 2: destination aggregation */
    0x2B,  /* 3: MPLS fields 0x1, 0x2, 0x8, 0x20 */
    0x1,   /* 4 */
    0x1,   /* 5 */
    0x7F9, /* 6: 0x1, 0x8-0x400 */
    0x1,   /* 7 */
    0x1,   /* 8 */
    0x1,   /* 9 */
};
constexpr ZV_U32 kClassRuleAlone = 0x400; /* a classifier-rule bit that goes alone */

/* What an all-ones modify mask stands for: every bit of the type's row that
   may go with the others. */
constexpr ZV_U32 every_field(ZV_U32 type)
{
    return kAllowed[type] & ~(type == ZV_FLOW_CLASS_RULE ? kClassRuleAlone : 0u);
}

ZV_status command_check(ZV_U32 type, ZV_U32 command)
{
    if (type >= ZV_FLOW_TYPES)
        return ZVI_ERROR(ZV_ERR_BAD_FLOW_TYPE);
    if (command & ~kAllowed[type])
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    if (type == ZV_FLOW_CLASS_RULE && (command & kClassRuleAlone) && command != kClassRuleAlone)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    return ZV_OK;
}

/* The operations of a type served by another module, NULL when none. */
const ZVI_iw_flow_type_ops *type_ops(ZV_U32 type)
{
    const ZVI_iw_flow_type_ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::iw_flow_type>([&](auto fn) {
        found = fn(type);
        return found == nullptr; /* on to the next row while none serves the type */
    });
    return found;
}

ZVI_iw_bridging_system *bridging_entry(ZV_handle system)
{
    void *block = nullptr;
    if (!bridging_system(system) || ZV_ERROR_P(ZVI_IwGetSystemBlock(system, &block, ZVI_IW_FLOW_KIND_IPV4)))
        return nullptr;
    return static_cast<ZVI_iw_bridging_system *>(block);
}

ZVI_iw_flow_agg_entry *agg_entry(ZV_handle aggregation)
{
    return aggregation ? ZVI_IwFlowAggEntry(aggregation) : nullptr;
}

void uses_down(ZV_U16 &count)
{
    if (count)
        count--;
}

/* The bridging system's own LPM table, for flows of type 9. */
ZV_status bridging_lpm_table(ZV_handle system, ZV_handle *table)
{
    if (!bridging_system(system))
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    ZVI_iw_bridging_system *e = bridging_entry(system);
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (e->bridging.lpm_table == 0)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    *table = e->bridging.lpm_table;
    return ZV_OK;
}

/* The general entry of a flow of a general type, checked against the
   system: same chip, index inside the table, table of the flow's kind. */
ZV_status general_entry(ZV_handle system, ZV_handle flow, ZVI_iw_general_flow_block **block,
                        ZVI_iw_general_flow **entry)
{
    if (zvi::handle_chip(flow) != zvi::handle_chip(system))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 kind = ZVI_IwFlowKind(zvi::handle_subtype(flow));
    if (ZV_status s = ZVI_IwFlowBlockGet(system, kind, block); ZV_ERROR_P(s))
        return s;
    return ZVI_IwFlowGet(system, flow, entry);
}

ZVI_iw_general_flow *at(ZVI_iw_general_flow_block &b, ZV_S32 index) { return &b.entries[index]; }

void schedule_unlink(ZVI_iw_general_flow_block &b, ZVI_iw_general_flow &e)
{
    if (!(e.state & ZVI_IW_FLOW_QUEUED))
        return;
    if (e.sched_prev >= 0)
        at(b, e.sched_prev)->sched_next = e.sched_next;
    else
        b.scheduled_head = e.sched_next;
    if (e.sched_next >= 0)
        at(b, e.sched_next)->sched_prev = e.sched_prev;
    else
        b.scheduled_tail = e.sched_prev;
    e.sched_next = e.sched_prev = -1;
    e.state &= ~ZVI_IW_FLOW_QUEUED;
}

void schedule_append(ZVI_iw_general_flow_block &b, ZVI_iw_general_flow &e)
{
    if (e.state & ZVI_IW_FLOW_QUEUED)
        return; /* already waiting for the build: once is enough */
    const ZV_S32 index = static_cast<ZV_S32>(&e - b.entries);
    e.sched_prev = b.scheduled_tail;
    e.sched_next = -1;
    if (b.scheduled_tail >= 0)
        at(b, b.scheduled_tail)->sched_next = index;
    else
        b.scheduled_head = index;
    b.scheduled_tail = index;
    e.state |= ZVI_IW_FLOW_QUEUED;
}

void free_list_append(ZVI_iw_general_flow_block &b, ZV_U32 index)
{
    b.entries[index].next_free = -1;
    if (b.tail < 0)
        b.head = static_cast<ZV_S32>(index);
    else
        b.entries[b.tail].next_free = static_cast<ZV_S32>(index);
    b.tail = static_cast<ZV_S32>(index);
}

/* The member lists a member-set flow leaves at its delete: its bridge
   port's (key: VLAN) and, when the system keeps a VLAN table, its VLAN's
   (key: bridge-port index). */
ZV_status member_lists_leave(ZV_handle system, const ZVI_iw_member_flow &r)
{
    ZVI_iw_bridging_system *e = bridging_entry(system);
    if (e == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_iw_member_entry **port = ZVI_IwBPortMemberList(zvi::handle_chip(system), r.bport);
    ZV_iw_member_entry **vlan = ZVI_IwVlanMemberList(&e->bridging, r.vlan);
    /* Both looked up before either list changes. */
    if (port == nullptr || ZVI_LinkedListFind(*port, r.vlan) == nullptr ||
        (vlan && ZVI_LinkedListFind(*vlan, r.bport) == nullptr))
        return ZVI_ERROR(ZV_ERR_NOT_IN_LIST);
    if (ZV_status s = ZVI_LinkedListDelete(r.vlan, port); ZV_ERROR_P(s))
        return s;
    if (vlan)
        return ZVI_LinkedListDelete(r.bport, vlan);
    return ZV_OK;
}

/* Deletion of a general flow (types 0-3, 7). */
ZV_status general_delete(ZV_handle system, ZV_handle flow)
{
    ZVI_iw_general_flow_block *b = nullptr;
    ZVI_iw_general_flow *e = nullptr;
    if (ZV_status s = general_entry(system, flow, &b, &e); ZV_ERROR_P(s))
        return s;
    if (!(b->flags & ZVI_IW_FLOW_BLOCK_ENABLED))
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    if (!(e->state & ZVI_IW_FLOW_IN_USE))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_UNINITIALIZED);

    auto *copy = static_cast<ZVI_iw_general_flow *>(malloc(sizeof(ZVI_iw_general_flow)));
    if (copy == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_ALLOCATION);
    *copy = *e;
    copy->specific = nullptr;
    auto undo = [&](ZV_status s) {
        free(copy->specific);
        free(copy);
        return s;
    };
    if (e->specific) {
        const ZVI_iw_flow_type_ops *ops = type_ops(zvi::handle_subtype(flow));
        const size_t size = ops && ops->record_size ? ops->record_size : ZVI_IW_FLOW_SIDE_RECORD;
        copy->specific = malloc(size);
        if (copy->specific == nullptr)
            return undo(ZVI_ERROR(ZV_ERR_IW_FLOW_ALLOCATION));
        memcpy(copy->specific, e->specific, size);
    }
    if (member_set_type(zvi::handle_subtype(flow)))
        if (ZV_status s = member_lists_leave(system, *static_cast<ZVI_iw_member_flow *>(e->specific)); ZV_ERROR_P(s))
            return undo(s);

    /* From here nothing fails: the committed use moves into the copy; the
       names the flow's record kept (a member-set flow's bridge port) go. */
    if (member_set_type(zvi::handle_subtype(flow)))
        (void)zvi::names::drop_all(zvi::handle_chip(system),
                                   zvi::iw::names::bridging_flow(system, zvi::handle_index(flow)));
    e->committed = 0;
    copy->origin = e;
    copy->sched_next = copy->sched_prev = -1;
    copy->state &= ~ZVI_IW_FLOW_QUEUED;
    if (copy->state & (ZVI_IW_FLOW_WRITTEN | ZVI_IW_FLOW_DISABLED)) {
        copy->removal_next = b->removal_head;
        b->removal_head = copy;
    } else {
        /* Never written: nothing to take out of the chip, but a committed
           aggregation it holds still loses its use. */
        if (ZVI_iw_flow_agg_entry *a = agg_entry(copy->committed))
            uses_down(a->committed_uses);
        undo(ZV_OK);
    }
    if (e->pending) {
        if (ZVI_iw_flow_agg_entry *a = agg_entry(e->pending))
            uses_down(a->pending_uses);
        e->pending = 0;
    }
    schedule_unlink(*b, *e);
    e->state = (e->state | ZVI_IW_FLOW_DELETED) &
               ~(ZVI_IW_FLOW_IN_USE | ZVI_IW_FLOW_WRITTEN | ZVI_IW_FLOW_AGG_PENDING | ZVI_IW_FLOW_QUEUED);
    free_list_append(*b, zvi::handle_index(flow));
    return ZV_OK;
}

ZV_handle lpm_flow_modify(ZV_handle table, ZV_handle flow, ZV_U32 type, ZV_U32 mode, ZV_U32 command, void *config)
{
    return ZVI_IwLpmDfcIPv4FlowModify(table, flow, type, mode, command, config);
}

ZV_status lpm_flow_delete(ZV_handle table, ZV_handle flow) { return ZVI_IwLpmDfcIPv4FlowDelete(table, flow); }

ZV_handle member_set_modify(ZV_handle system, ZV_handle flow, ZV_U32 type, ZV_U32 command, void *config)
{
    if (!bridging_system(system))
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    return ZVI_IwBridgeFlowModify(system, flow, type, command, config);
}

/* The public calls' handle checks: a system, or an LPM table for type 8. */
ZV_status system_check(ZV_handle system, ZV_U32 type)
{
    if (zvi::handle_class(system) == kSystemClass)
        return ZV_OK;
    if (lpm_table(system) && type == ZV_FLOW_LPM_PREFIX)
        return ZV_OK;
    return ZVI_ERROR(ZV_ERR_HANDLE);
}

ZV_U32 system_chip(ZV_handle system) { return zvi::handle_chip(system); }

} // namespace

extern "C" {

ZV_U32 ZVI_IwFlowKind(ZV_U32 type)
{
    switch (type) {
    case ZV_FLOW_IPV4_ROUTE:
    case ZV_FLOW_BPORT_MEMBER_SET:
    case ZV_FLOW_AGG_MEMBER_SET:
        return ZVI_IW_FLOW_KIND_IPV4;
    case ZV_FLOW_IPV6_ROUTE:
        return ZVI_IW_FLOW_KIND_IPV6;
    case ZV_FLOW_MPLS_LABEL:
        return ZVI_IW_FLOW_KIND_MPLS;
    default:
        return 0;
    }
}

ZV_status ZVI_IwGeneralFlowInitialize(ZVI_iw_general_flow_block *block, ZV_U32 capacity, ZV_status entries_failure,
                                      ZV_status side_failure)
{
    return ZVI_IwGeneralFlowInitializeSized(block, capacity, ZVI_IW_FLOW_SIDE_RECORD, entries_failure, side_failure);
}

ZV_status ZVI_IwGeneralFlowInitializeSized(ZVI_iw_general_flow_block *block, ZV_U32 capacity, ZV_U32 record_size,
                                           ZV_status entries_failure, ZV_status side_failure)
{
    *block = ZVI_iw_general_flow_block{};
    block->head = block->tail = block->scheduled_head = block->scheduled_tail = -1;
    block->capacity = static_cast<ZV_U16>(capacity);
    if (capacity == 0)
        return ZV_OK;
    auto *entries = static_cast<ZVI_iw_general_flow *>(calloc(capacity, sizeof(ZVI_iw_general_flow)));
    if (entries == nullptr)
        return ZVI_ERROR(entries_failure);
    auto *side = static_cast<ZV_U8 *>(calloc(capacity, record_size));
    if (side == nullptr) {
        free(entries);
        return ZVI_ERROR(side_failure);
    }
    for (ZV_U32 i = 0; i < capacity; i++) {
        entries[i].next_free = i + 1 < capacity ? static_cast<ZV_S32>(i + 1) : -1;
        entries[i].sched_next = entries[i].sched_prev = -1;
        entries[i].specific = side + size_t{i} * record_size;
    }
    block->entries = entries;
    block->side = side;
    block->head = 0;
    block->tail = static_cast<ZV_S32>(capacity - 1);
    block->flags = ZVI_IW_FLOW_BLOCK_ENABLED;
    return ZV_OK;
}

void ZVI_IwGeneralFlowRelease(ZVI_iw_general_flow_block *block)
{
    for (ZVI_iw_general_flow *c = block->removal_head; c;) {
        ZVI_iw_general_flow *next = c->removal_next;
        free(c->specific);
        free(c);
        c = next;
    }
    free(block->entries);
    free(block->side);
    block->entries = nullptr;
    block->side = nullptr;
    block->scheduled_head = block->scheduled_tail = -1;
    block->removal_head = nullptr;
    block->flags &= ~ZVI_IW_FLOW_BLOCK_ENABLED;
}

ZV_status ZVI_IwFlowBlockGet(ZV_handle system, ZV_U32 kind, ZVI_iw_general_flow_block **out)
{
    *out = nullptr;
    if (zvi::handle_class(system) != kSystemClass)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    void *block = nullptr;
    if (ZV_status s = ZVI_IwGetSystemBlock(system, &block, kind); ZV_ERROR_P(s))
        return s;
    if (!bridging_type(zvi::handle_subtype(system))) {
        /* The family's module keeps the tables of its systems. */
        const ZVI_iw_system_type_ops *ops = ZVI_IwSystemTypeOps(zvi::handle_subtype(system));
        if (ops == nullptr || ops->flow_block == nullptr)
            return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
        return ops->flow_block(system, kind, out);
    }
    /* A bridging system keeps only the table of kind 1. */
    if (block == nullptr || kind != ZVI_IW_FLOW_KIND_IPV4)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    *out = &static_cast<ZVI_iw_bridging_system *>(block)->flows;
    return ZV_OK;
}

ZV_status ZVI_IwFlowGet(ZV_handle system, ZV_handle flow, ZVI_iw_general_flow **out)
{
    *out = nullptr;
    const ZV_U32 type = zvi::handle_subtype(system);
    const ZV_U32 subtype = zvi::handle_subtype(flow);
    ZV_U32 kind = ZVI_IW_FLOW_KIND_IPV4;
    if (type == ZVI_IW_SYSTEM_ROUTING) {
        kind = ZVI_IwFlowKind(subtype);
        if (kind == 0 || member_set_type(subtype))
            return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    } else if (bridging_type(type)) {
        if (!member_set_type(subtype))
            return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    } else if (type == ZVI_IW_SYSTEM_MPLS) {
        kind = ZVI_IW_FLOW_KIND_MPLS;
        if (subtype != ZV_FLOW_MPLS_LABEL)
            return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    } else if (type != ZVI_IW_SYSTEM_NAT) {
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    }
    ZVI_iw_general_flow_block *b = nullptr;
    if (ZV_status s = ZVI_IwFlowBlockGet(system, kind, &b); ZV_ERROR_P(s))
        return s;
    const ZV_U32 index = zvi::handle_index(flow);
    if (b->entries == nullptr || index >= b->capacity)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = &b->entries[index];
    return ZV_OK;
}

ZV_status ZVI_GetFiwtIndex(ZV_U32 index, ZV_handle system, ZV_U32 type, ZV_U32 *out)
{
    if (type >= ZV_FLOW_TYPES || type == ZV_FLOW_CLASS_RULE || type == ZV_FLOW_LPM_PREFIX ||
        type == ZV_FLOW_LPM_PREFIX_BRIDGING)
        return ZVI_ERROR(ZV_ERR_BAD_FLOW_TYPE);
    if (type == ZV_FLOW_SWITCHING || type == ZV_FLOW_SWITCHING_B) {
        /* Switching flows are kept in their system's own table. */
        const ZVI_iw_system_type_ops *ops = ZVI_IwSystemTypeOps(zvi::handle_subtype(system));
        if (!ops || !ops->flow_fiwt_index)
            return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
        return ops->flow_fiwt_index(system, index, out);
    }
    ZVI_iw_general_flow_block *b = nullptr;
    if (ZV_status s = ZVI_IwFlowBlockGet(system, ZVI_IwFlowKind(type), &b); ZV_ERROR_P(s))
        return s;
    if (!(b->flags & ZVI_IW_FLOW_BLOCK_ENABLED))
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    if (index >= b->capacity)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = zvi::handle_index(b->entries[index].committed);
    return ZV_OK;
}

ZV_handle ZVI_IwFlowModify(ZV_handle flow, ZV_handle system, ZV_U32 type, ZV_U32 mode, ZV_U32 command, void *config)
{
    /* A create names no flow (ZV_IwFlowAdd, ZV_IwFlowInsert); a modify always
       names one, and its all-ones mask asks for every field its row names,
       never for a create. */
    if (flow != 0) {
        if (command == kAllOnes && type < ZV_FLOW_TYPES)
            command = every_field(type);
        if (ZV_status s = command_check(type, command); ZV_ERROR_P(s))
            return s;
    }
    if (type >= ZV_FLOW_TYPES)
        return ZVI_ERROR(ZV_ERR_BAD_FLOW_TYPE);
    if (lpm_table(system) && type != ZV_FLOW_LPM_PREFIX)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    switch (type) {
    case ZV_FLOW_BPORT_MEMBER_SET:
    case ZV_FLOW_AGG_MEMBER_SET:
        return member_set_modify(system, flow, type, command, config);
    case ZV_FLOW_LPM_PREFIX:
        return lpm_flow_modify(system, flow, type, mode, command, config);
    case ZV_FLOW_LPM_PREFIX_BRIDGING: {
        ZV_handle table = 0;
        if (ZV_status s = bridging_lpm_table(system, &table); ZV_ERROR_P(s))
            return s;
        return lpm_flow_modify(table, flow, type, mode, command, config);
    }
    default: {
        const ZVI_iw_flow_type_ops *ops = type_ops(type);
        if (ops == nullptr || ops->modify == nullptr)
            return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
        return ops->modify(flow, system, type, mode, command, config);
    }
    }
}

ZV_status ZVI_ScheduledListAdd(ZV_handle system, ZV_handle flow)
{
    const ZV_U32 type = zvi::handle_subtype(flow);
    if (type >= ZV_FLOW_LPM_PREFIX)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    if (type == ZV_FLOW_SWITCHING || type == ZV_FLOW_SWITCHING_B)
        return ZV_OK;
    if (const ZVI_iw_flow_type_ops *ops = type_ops(type); ops && ops->schedule)
        return ops->schedule(system, flow, 0);
    if (!general_type(type))
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); /* classifier rules: no module serves them */
    ZVI_iw_general_flow_block *b = nullptr;
    ZVI_iw_general_flow *e = nullptr;
    if (ZV_status s = general_entry(system, flow, &b, &e); ZV_ERROR_P(s))
        return s;
    if (!(e->state & ZVI_IW_FLOW_IN_USE))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_UNINITIALIZED);
    schedule_append(*b, *e);
    return ZV_OK;
}

ZV_status ZVI_ScheduledListInsert(ZV_handle system, ZV_handle flow, ZV_handle before)
{
    const ZV_U32 type = zvi::handle_subtype(flow);
    if (type >= ZV_FLOW_LPM_PREFIX)
        return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    if (type == ZV_FLOW_CLASS_RULE) {
        const ZVI_iw_flow_type_ops *ops = type_ops(type);
        if (ops == nullptr || ops->schedule == nullptr)
            return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
        return ops->schedule(system, flow, before);
    }
    /* Other flows keep no order: appended, an append failure not reported. */
    (void)ZVI_ScheduledListAdd(system, flow);
    return ZV_OK;
}

/* ---- public calls ---------------------------------------------------------------- */

ZV_handle ZV_IwFlowAdd(ZV_handle system, ZV_U32 type, void *config)
{
    if (zvi::handle_class(system) != kSystemClass && !lpm_table(system))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (zvi::handle_class(system) == kSystemClass) {
        const ZV_U32 st = zvi::handle_subtype(system);
        if (st == ZV_IW_SYSTEM_CESOP || st == ZV_IW_SYSTEM_ITDM || st == 14)
            return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, system_chip(system));
    if (!call)
        return call.status();
    const ZV_handle flow = ZVI_IwFlowModify(0, system, type, ZVI_IW_FLOW_UPDATE_CREATE, kAllOnes, config);
    if (ZV_ERROR_P(flow) || zvi::handle_class(flow) != ZVI_HANDLE_IW_FLOW)
        return flow;
    if (zvi::handle_class(system) == kSystemClass && type != ZV_FLOW_LPM_PREFIX_BRIDGING)
        if (ZV_status s = ZVI_ScheduledListAdd(system, flow); ZV_ERROR_P(s))
            return s;
    return flow;
}

ZV_handle ZV_IwFlowInsert(ZV_handle system, ZV_handle before, ZV_U32 type, void *config)
{
    if (zvi::handle_class(system) != kSystemClass)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 st = zvi::handle_subtype(system);
    if (st == ZV_IW_SYSTEM_CESOP || st == ZV_IW_SYSTEM_ITDM || st == 14)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, system_chip(system));
    if (!call)
        return call.status();
    const ZV_handle flow = ZVI_IwFlowModify(0, system, type, ZVI_IW_FLOW_UPDATE_CREATE, kAllOnes, config);
    if (ZV_ERROR_P(flow) || zvi::handle_class(flow) != ZVI_HANDLE_IW_FLOW)
        return flow;
    if (ZV_status s = ZVI_ScheduledListInsert(system, flow, before); ZV_ERROR_P(s))
        return s;
    return flow;
}

ZV_status ZV_IwFlowModify(ZV_handle system, ZV_handle flow, ZV_U32 mode, ZV_U32 command, void *config)
{
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (zvi::handle_class(flow) != ZVI_HANDLE_IW_FLOW)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = zvi::handle_subtype(flow);
    if (ZV_status s = system_check(system, type); ZV_ERROR_P(s))
        return s;
    if (zvi::handle_chip(flow) != zvi::handle_chip(system))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, system_chip(system));
    if (!call)
        return call.status();
    ZVI_iw_general_flow *e = nullptr;
    if (member_set_type(type)) {
        ZVI_iw_general_flow_block *b = nullptr;
        if (ZV_status s = general_entry(system, flow, &b, &e); ZV_ERROR_P(s))
            return s;
        if (!(e->state & ZVI_IW_FLOW_IN_USE))
            return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    const ZV_handle r = ZVI_IwFlowModify(flow, system, type, mode, command, config);
    if (ZV_ERROR_P(r))
        return r;
    if (member_set_type(type) || ((type == ZV_FLOW_IPV4_ROUTE || type == ZV_FLOW_IPV6_ROUTE ||
                                   type == ZV_FLOW_MPLS_LABEL) &&
                                  mode == ZV_IW_FLOW_UPDATE_DEFERRED)) {
        /* The chip holds the old form until the build writes the new one. */
        if (e)
            e->state |= ZVI_IW_FLOW_CHANGED;
        if (ZV_status s = ZVI_ScheduledListAdd(system, flow); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

ZV_status ZV_IwFlowDelete(ZV_handle system, ZV_handle flow)
{
    if (zvi::handle_class(flow) != ZVI_HANDLE_IW_FLOW)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = zvi::handle_subtype(flow);
    if (ZV_status s = system_check(system, type); ZV_ERROR_P(s))
        return s;
    if (zvi::handle_chip(flow) != zvi::handle_chip(system))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, system_chip(system));
    if (!call)
        return call.status();
    if (type >= ZV_FLOW_TYPES)
        return ZVI_ERROR(ZV_ERR_BAD_FLOW_TYPE);
    switch (type) {
    case ZV_FLOW_LPM_PREFIX:
        return lpm_flow_delete(system, flow);
    case ZV_FLOW_LPM_PREFIX_BRIDGING: {
        ZV_handle table = 0;
        if (ZV_status s = bridging_lpm_table(system, &table); ZV_ERROR_P(s))
            return s;
        return lpm_flow_delete(table, flow);
    }
    default:
        break;
    }
    if (const ZVI_iw_flow_type_ops *ops = type_ops(type); ops && ops->remove)
        return ops->remove(system, flow);
    if (!general_type(type))
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); /* switching flows and classifier rules: no module serves them */
    return general_delete(system, flow);
}

} // extern "C"
