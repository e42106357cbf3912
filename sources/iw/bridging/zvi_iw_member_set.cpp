/*
 * Member-set flows (flow types 2 and 7) and their member lists; reading the
 * lists back for the application. See the header for the invariants.
 */
#define ZVI_SOURCE "../sources/iw/bridging/zvi_iw_bridging"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_iw_member_set.h"

#include <stdlib.h>

#include <atomic>

#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_registry_iw.h"

namespace {

constexpr ZV_U32 kModifyAggregation = 0x1u;
constexpr ZV_U32 kVlans = ZVI_IW_BRIDGING_VLANS;
constexpr ZV_U32 kMemberFlowSubtype = 2;

/* The flow's general entry and side record in its system's block; NULL when
   the index is beyond the block. */
ZVI_iw_flow_entry *flow_entry(ZVI_iw_bridging_system &s, ZV_U32 index)
{
    return s.flows.entries && index < s.flows.capacity ? &s.flows.entries[index] : nullptr;
}
ZVI_iw_member_flow &side_of(ZVI_iw_flow_entry &e) { return *static_cast<ZVI_iw_member_flow *>(e.specific); }

/* An interworking port of the chip that is in use and belongs to `system`;
   NULL otherwise. */
ZVI_iw_port_entry *system_port(ZV_U32 chip, ZV_U32 index, ZV_handle system)
{
    ZVI_iw_port_entry *p = index != 0 ? ZVI_RegistryIwPort(chip, index) : nullptr;
    if (p == nullptr || !(p->state & ZVI_IW_PORT_STATE_IN_USE) || p->system != system)
        return nullptr;
    return p;
}

/* A flow aggregation in use on the chip, NULL otherwise. */
ZVI_iw_flow_agg_entry *aggregation_in_use(ZV_U32 chip, ZV_handle aggregation)
{
    if (zvi::handle_chip(aggregation) != chip)
        return nullptr;
    /* The handle's class names the pool: a class-13 handle carrying a
       second-pool index is no aggregation of the first pool, and its index
       (0 or 1 in the low half-word from 65536 on) would be stored as the
       member-set hash's empty or pointer marker. */
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    return e && (e->state & ZVI_FLOW_AGG_STATE_IN_USE) ? e : nullptr;
}

void drop_pending_use(ZV_U32 chip, ZV_handle aggregation)
{
    if (ZVI_iw_flow_agg_entry *e = aggregation ? ZVI_RegistryFiwt(chip, zvi::handle_index(aggregation)) : nullptr)
        if (e->pending_uses > 0)
            e->pending_uses--;
}
void drop_committed_use(ZV_U32 chip, ZV_handle aggregation)
{
    if (ZVI_iw_flow_agg_entry *e = aggregation ? ZVI_RegistryFiwt(chip, zvi::handle_index(aggregation)) : nullptr)
        if (e->committed_uses > 0)
            e->committed_uses--;
}

/* The code a create onto a held key is refused with. */
ZV_U32 duplicate_code(ZV_U32 system_type)
{
    return system_type == ZVI_IW_SYSTEM_BRIDGING_1 ? ZV_ERR_IW_BPORT_FLOW_ALREADY_EXIST
                                                   : ZV_ERR_IW_BPORT_VLAN_FLOW_ALREADY_EXIST;
}

/* What a create or modify asks for, checked before anything changes. */
struct Request {
    ZV_U32 chip = 0;
    ZV_U32 system_type = 0;
    ZV_U32 vlan = 0;
    ZV_U32 bport = 0;
    ZV_handle aggregation = 0;
    ZV_handle bport_handle = 0;
};

/* Steps 2 and 3: the record of the flow type against the system. */
ZV_status check_request(ZV_handle system, const ZVI_iw_bridging &b, ZV_U32 type, const void *config, Request *r)
{
    r->chip = zvi::handle_chip(system);
    r->system_type = zvi::handle_subtype(system);
    const bool vlan_aware = r->system_type == ZVI_IW_SYSTEM_BRIDGING_2;
    if (type == ZVI_IW_MEMBER_FLOW_TYPE_BPORT) {
        const auto &rule = *static_cast<const ZV_bport_learning_rule *>(config);
        if (b.member_set_size_code == ZVI_IW_NO_HASH)
            return ZVI_ERROR(ZV_ERR_IW_SYS_NO_MEMBER_SET);
        if (rule.vlan >= kVlans)
            return ZVI_ERROR(ZV_ERR_IW_BPORT_INVALID_VLAN);
        if (zvi::handle_class(rule.bport) != ZVI_HANDLE_IW_PORT)
            return ZVI_ERROR(ZV_ERR_IW_PORT);
        r->vlan = vlan_aware ? rule.vlan : 0;
        r->bport_handle = rule.bport;
        r->aggregation = rule.aggregation;
    } else {
        const auto &rule = *static_cast<const ZV_agg_learning_rule *>(config);
        if (!vlan_aware) {
            if (b.learning != 1)
                return ZVI_ERROR(ZV_ERR_IW_SYS_LEARNING_DISABLED);
        } else {
            if (b.member_set_size_code == ZVI_IW_NO_HASH)
                return ZVI_ERROR(ZV_ERR_IW_SYS_NO_MEMBER_SET);
            if (rule.vlan >= kVlans)
                return ZVI_ERROR(ZV_ERR_IW_BPORT_INVALID_VLAN);
        }
        r->vlan = vlan_aware ? rule.vlan : 0;
        r->aggregation = rule.aggregation;
    }
    if (zvi::handle_class(r->aggregation) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    if (zvi::handle_subtype(r->aggregation) == ZVI_FLOW_AGG_TYPE_GENERIC)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
    if (aggregation_in_use(r->chip, r->aggregation) == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    return ZV_OK;
}

/* Step 5: the bridge port of the flow (type 7: the aggregation's own). */
ZV_status resolve_bport(ZV_handle system, ZV_U32 type, Request *r)
{
    if (type == ZVI_IW_MEMBER_FLOW_TYPE_AGG) {
        const ZVI_iw_flow_agg_entry *agg = ZVI_RegistryFiwt(r->chip, zvi::handle_index(r->aggregation));
        r->bport = agg ? zvi::handle_index(agg->iw_port) : 0;
        if (r->bport == 0)
            return ZVI_ERROR(ZV_ERR_INPUT_BPORT_HANDLE);
    } else {
        if (zvi::handle_chip(r->bport_handle) != r->chip)
            return ZVI_ERROR(ZV_ERR_IW_PORT);
        r->bport = zvi::handle_index(r->bport_handle);
    }
    if (system_port(r->chip, r->bport, system) == nullptr)
        return ZVI_ERROR(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS);
    return ZV_OK;
}

/* A list holds `key` under a flow other than `flow`. */
bool held_by_other(ZV_iw_member_entry *list, ZV_U32 key, ZV_handle flow)
{
    const ZV_iw_member_entry *n = ZVI_LinkedListFind(list, key);
    return n != nullptr && n->value != flow;
}

/* The member-set hash key of {VLAN, port} (the short form the member-set
   modes read). */
ZVI_hash_entry member_key(ZV_U32 vlan, ZV_U32 bport, ZV_handle aggregation)
{
    ZVI_hash_entry k{};
    k.key2 = static_cast<ZV_U16>(vlan);
    k.result = static_cast<ZV_U16>(bport);
    k.tag = static_cast<ZV_U16>(zvi::handle_index(aggregation));
    return k;
}

/* Takes what a written flow holds in the chip away: its port transmit word
   (type-1 systems with learning) or its member-set hash entry. */
ZV_status unwrite(ZV_handle system, ZVI_iw_bridging &b, const ZVI_iw_member_flow &side)
{
    if (b.port_tx_table != nullptr)
        return ZVI_IwTxBPortBindingDelete(&b, side.bport);
    const ZVI_hash_entry key = member_key(side.vlan, side.bport, 0);
    return ZVI_IwMacAddressRemove(system, &key, ZVI_HASH_MODE_MEMBER_REMOVE, &b);
}

/* A copy of a member list, node for node, for a callback that runs unlocked.
   NULL for an empty list or without host memory (*failed set). */
ZV_iw_member_entry *snapshot(const ZV_iw_member_entry *list, bool *failed)
{
    ZV_iw_member_entry *head = nullptr;
    ZV_iw_member_entry **tail = &head;
    *failed = false;
    for (const ZV_iw_member_entry *n = list; n; n = n->next) {
        auto *c = static_cast<ZV_iw_member_entry *>(malloc(sizeof(ZV_iw_member_entry)));
        if (c == nullptr) {
            ZVI_LinkedListFree(&head);
            *failed = true;
            return nullptr;
        }
        *c = ZV_iw_member_entry{n->key, n->value, nullptr};
        *tail = c;
        tail = &c->next;
    }
    return head;
}

/* Steps shared by the two reads: copy the list under the lock, release it,
   hand the copy to the callback, free the copy. */
ZV_status hand_over(const zvi::Site &site, zvi::RegistryCall &call, const ZV_iw_member_entry *list, ZV_U32 type)
{
    bool failed = false;
    ZV_iw_member_entry *copy = snapshot(list, &failed);
    if (failed)
        return zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION);
    const ZVI_iw_list_callback cb = ZVI_IwListCallbackGet(type);
    call.release();
    if (cb)
        cb(copy);
    ZVI_LinkedListFree(&copy);
    return ZV_OK;
}

} // namespace

extern "C" {

ZVI_iw_bridging_system *ZVI_IwBridgingSystemOf(ZV_handle system)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return nullptr;
    const ZV_U32 type = zvi::handle_subtype(system);
    if (type != ZVI_IW_SYSTEM_BRIDGING_1 && type != ZVI_IW_SYSTEM_BRIDGING_2)
        return nullptr;
    const auto h = zvi::decode(system, zvi::class_set(ZVI_HANDLE_IW_SYSTEM));
    if (!h)
        return nullptr;
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(h->chip);
    ZVI_iw_system_tables *t = zvi::find<zvi::slot::IwSystems>(h->chip);
    if (max == nullptr || t == nullptr || t->bridging == nullptr || h->index >= max->bridging_systems)
        return nullptr;
    ZVI_iw_bridging_system *s = &t->bridging[h->index];
    if (!(s->bridging.head.state & ZVI_IW_SYSTEM_CREATED))
        return nullptr;
    /* The index is another system's now (or the handle's type is not the
       system's): the pool keeps the handle of the system created there. */
    const ZVI_iw_system_pool &pool = t->bridging_pool;
    if (pool.handles != nullptr && pool.handles[h->index].handle != 0 && pool.handles[h->index].handle != system)
        return nullptr;
    return s;
}

ZVI_iw_list_callback ZVI_IwListCallbackGet(ZV_U32 type)
{
    if (type >= ZVI_EVENT_CALLBACKS)
        return nullptr;
    ZV_callback &entry = ZVI_RegistryGlobalLockGet()->event_callbacks[type];
    return reinterpret_cast<ZVI_iw_list_callback>(
        std::atomic_ref<ZV_callback>(entry).load(std::memory_order_acquire));
}

ZV_handle ZVI_IwBridgeFlowModify(ZV_handle system, ZV_handle flow, ZV_U32 type, ZV_U32 mask, const void *config)
{
    /* A create names no flow; a modify names the flow it changes. */
    const bool create = flow == 0;
    if (!create && !(mask & kModifyAggregation))
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    if (type != ZVI_IW_MEMBER_FLOW_TYPE_BPORT && type != ZVI_IW_MEMBER_FLOW_TYPE_AGG)
        return ZVI_ERROR(ZV_ERR_BAD_FLOW_TYPE);
    if (zvi::handle_class(system) == ZVI_HANDLE_IW_SYSTEM) {
        const ZV_U32 st = zvi::handle_subtype(system);
        if (st != ZVI_IW_SYSTEM_BRIDGING_1 && st != ZVI_IW_SYSTEM_BRIDGING_2)
            return ZVI_ERROR(ZV_ERR_FLOW_TYPE_INCOMPATIBLE);
    }
    ZVI_iw_bridging_system *s = ZVI_IwBridgingSystemOf(system);
    if (s == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_iw_bridging &b = s->bridging;
    Request r;
    if (ZV_status st = check_request(system, b, type, config, &r); ZV_ERROR_P(st))
        return st;

    /* 4: the flow's entry: the first free one, or the modified flow's. */
    ZVI_iw_flow_entry *e = nullptr;
    ZV_U32 index = 0;
    if (create) {
        if (s->flows.head < 0 || flow_entry(*s, static_cast<ZV_U32>(s->flows.head)) == nullptr)
            return ZVI_ERROR(ZV_ERR_NO_FREE_FLOW);
        index = static_cast<ZV_U32>(s->flows.head);
        e = flow_entry(*s, index);
    } else {
        const bool ours = zvi::handle_class(flow) == ZVI_HANDLE_IW_FLOW &&
                          zvi::handle_subtype(flow) == kMemberFlowSubtype && zvi::handle_chip(flow) == r.chip;
        index = zvi::handle_index(flow);
        e = ours ? flow_entry(*s, index) : nullptr;
        if (e == nullptr || !(e->state & ZVI_IW_FLOW_IN_USE))
            return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_IW_FLOW, kMemberFlowSubtype, r.chip, index);

    /* 5: the bridge port; a flow of type 7 keeps its port. */
    if (ZV_status st = resolve_bport(system, type, &r); ZV_ERROR_P(st))
        return st;
    ZVI_iw_member_flow &side = side_of(*e);
    const ZVI_iw_member_flow old = side;
    if (!create && type == ZVI_IW_MEMBER_FLOW_TYPE_AGG && r.bport != old.bport)
        return ZVI_ERROR(ZV_ERR_IW_BPORT_CHANGE_IS_FORBIDDEN);

    /* 7 (checks first): both lists must take the flow's keys. */
    ZV_iw_member_entry **port_list = ZVI_IwBPortMemberList(r.chip, r.bport);
    ZV_iw_member_entry **vlan_list = ZVI_IwVlanMemberList(&b, r.vlan);
    if (port_list == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_PORT);
    const ZV_handle self = create ? 0 : handle;
    if (held_by_other(*port_list, r.vlan, self) || (vlan_list && held_by_other(*vlan_list, r.bport, self)))
        return ZVI_ERROR(duplicate_code(r.system_type));

    /* The flow names its bridge port from now on (the port is live: step 5). */
    zvi::names::Retarget port_name(r.chip, zvi::iw::names::bridging_flow(system, index),
                                   create ? std::nullopt : std::optional{zvi::iw::names::port(old.bport)},
                                   zvi::iw::names::port(r.bport));
    if (ZV_status st = port_name.take(ZVI_SITE); ZV_ERROR_P(st))
        return st;

    /* 8 (modify, first part): what the chip holds of the old {VLAN, port}. */
    if (!create && (e->state & ZVI_IW_FLOW_WRITTEN)) {
        if (ZV_status st = unwrite(system, b, old); ZV_ERROR_P(st))
            return st;
        e->state &= ~ZVI_IW_FLOW_WRITTEN;
    }

    /* 7: out of the old lists, into the new ones. */
    if (!create) {
        if (ZV_iw_member_entry **l = ZVI_IwBPortMemberList(r.chip, old.bport))
            (void)ZVI_LinkedListDelete(old.vlan, l);
        if (ZV_iw_member_entry **l = ZVI_IwVlanMemberList(&b, old.vlan))
            (void)ZVI_LinkedListDelete(old.bport, l);
    }
    if (ZV_status st = ZVI_LinkedListInsert(create, r.system_type, r.vlan, handle, port_list); ZV_ERROR_P(st))
        return st;
    if (vlan_list)
        if (ZV_status st = ZVI_LinkedListInsert(create, r.system_type, r.bport, handle, vlan_list);
            ZV_ERROR_P(st)) {
            (void)ZVI_LinkedListDelete(r.vlan, port_list);
            return st;
        }

    /* 4 (the entry taken only now: nothing above can leave it half made). */
    if (create) {
        s->flows.head = e->next_free;
        if (s->flows.head < 0)
            s->flows.tail = -1;
        e->next_free = -1;
        e->state = ZVI_IW_MEMBER_FLOW_CREATED;
        e->committed = 0;
        e->pending = 0;
        e->worker = 0;
        e->sched_next = e->sched_prev = -1;
    }
    /* 6 */
    side.vlan = static_cast<ZV_U16>(r.vlan);
    side.bport = static_cast<ZV_U16>(r.bport);
    port_name.keep();

    /* 8: the uses. */
    ZVI_iw_flow_agg_entry *agg = ZVI_RegistryFiwt(r.chip, zvi::handle_index(r.aggregation));
    if (create) {
        drop_pending_use(r.chip, e->pending);
        e->pending = r.aggregation;
        agg->pending_uses++;
    } else {
        drop_pending_use(r.chip, e->pending);
        e->pending = 0;
        drop_committed_use(r.chip, e->committed);
        e->committed = r.aggregation;
        agg->committed_uses++;
        /* The build writes the committed aggregation from now on. */
        e->state &= ~ZVI_IW_FLOW_AGG_PENDING;
    }
    return handle;
}

ZV_status ZVI_LinkedListInsert(bool create, ZV_U32 system_type, ZV_U32 key, ZV_U32 value, ZV_iw_member_entry **list)
{
    auto *node = static_cast<ZV_iw_member_entry *>(malloc(sizeof(ZV_iw_member_entry)));
    if (node == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_LINKED_LIST_ALLOCATION);
    *node = ZV_iw_member_entry{key, value, nullptr};
    if (*list == nullptr) {
        *list = node;
        return ZV_OK;
    }
    ZV_iw_member_entry *before = *list;
    ZV_iw_member_entry *after = before->next;
    while (after != nullptr && after->key < key) {
        before = after;
        after = after->next;
    }
    /* The first node is out of order: its key is tested as well as the
       neighbours', or a create could hold its key twice. */
    const bool held = (*list)->key == key || before->key == key || (after != nullptr && after->key == key);
    if (create && held) {
        free(node);
        return ZVI_ERROR(duplicate_code(system_type));
    }
    node->next = after;
    before->next = node;
    return ZV_OK;
}

ZV_status ZVI_LinkedListDelete(ZV_U32 key, ZV_iw_member_entry **list)
{
    for (ZV_iw_member_entry **at = list; *at != nullptr; at = &(*at)->next)
        if ((*at)->key == key) {
            ZV_iw_member_entry *gone = *at;
            *at = gone->next;
            free(gone);
            return ZV_OK;
        }
    return ZVI_ERROR(ZV_ERR_NOT_IN_LIST);
}

ZV_iw_member_entry *ZVI_LinkedListFind(ZV_iw_member_entry *list, ZV_U32 key)
{
    for (ZV_iw_member_entry *n = list; n != nullptr; n = n->next)
        if (n->key == key)
            return n;
    return nullptr;
}

void ZVI_LinkedListFree(ZV_iw_member_entry **list)
{
    while (*list != nullptr) {
        ZV_iw_member_entry *next = (*list)->next;
        free(*list);
        *list = next;
    }
}

ZV_iw_member_entry **ZVI_IwBPortMemberList(ZV_U32 chip, ZV_U32 bport)
{
    ZVI_iw_port_entry *p = bport != 0 ? ZVI_RegistryIwPort(chip, bport) : nullptr;
    auto *rec = p ? static_cast<ZVI_iw_bport_entry *>(p->shadow) : nullptr;
    return rec ? reinterpret_cast<ZV_iw_member_entry **>(&rec->member_list) : nullptr;
}

ZV_iw_member_entry **ZVI_IwVlanMemberList(ZVI_iw_bridging *bridging, ZV_U32 vlan)
{
    if (bridging == nullptr || bridging->vlan_table == nullptr || vlan >= kVlans)
        return nullptr;
    return &static_cast<ZVI_iw_vlan_record *>(bridging->vlan_table)[vlan].members;
}

ZV_status ZVI_IwTxBPortBindingCreate(ZVI_iw_bridging *bridging, ZV_U32 bport, ZV_handle aggregation)
{
    if (bridging->port_tx_table == nullptr || bport >= bridging->port_tx_words)
        return ZVI_ERROR(ZV_ERR_IW_PORT);
    if (bridging->port_tx_table[bport] != 0)
        return ZVI_ERROR(ZV_ERR_IW_BPORT_FLOW_ALREADY_EXIST);
    bridging->port_tx_table[bport] = aggregation;
    return ZV_OK;
}

ZV_status ZVI_IwTxBPortBindingDelete(ZVI_iw_bridging *bridging, ZV_U32 bport)
{
    if (bridging->port_tx_table == nullptr || bport >= bridging->port_tx_words)
        return ZVI_ERROR(ZV_ERR_IW_PORT);
    bridging->port_tx_table[bport] = 0;
    return ZV_OK;
}

ZV_status ZV_IwVlanRead(ZV_handle system, ZV_handle bport)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM || zvi::handle_class(bport) != ZVI_HANDLE_IW_PORT)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    if (ZVI_IwBridgingSystemOf(system) == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(system);
    if (zvi::handle_chip(bport) != chip || system_port(chip, zvi::handle_index(bport), system) == nullptr)
        return ZVI_ERROR(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS);
    ZV_iw_member_entry **list = ZVI_IwBPortMemberList(chip, zvi::handle_index(bport));
    if (list == nullptr || *list == nullptr)
        return ZVI_ERROR(ZV_ERR_NO_VLAN);
    return hand_over(ZVI_SITE, call, *list, ZV_CALLBACK_VLAN_MEMBERS);
}

ZV_status ZV_IwBridgingPortRead(ZV_handle system, ZV_U32 vlan)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    vlan &= 0xFFFFu;
    if (vlan >= kVlans)
        return ZVI_ERROR(ZV_ERR_IW_BPORT_INVALID_VLAN);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    ZVI_iw_bridging_system *s = ZVI_IwBridgingSystemOf(system);
    if (s == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZV_iw_member_entry **list = ZVI_IwVlanMemberList(&s->bridging, vlan);
    if (list == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_SYS_NO_MEMBER_SET);
    if (*list == nullptr)
        return ZVI_ERROR(ZV_ERR_NO_BPORT);
    return hand_over(ZVI_SITE, call, *list, ZV_CALLBACK_BPORT_MEMBERS);
}

ZV_iw_member_entry *ZV_IwReadNextEntry(const ZV_iw_member_entry *node) { return node ? node->next : nullptr; }

ZV_status ZV_IwMemberSetInsert(ZV_handle, ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

ZV_status ZV_IwMemberSetDelete(ZV_handle, ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
