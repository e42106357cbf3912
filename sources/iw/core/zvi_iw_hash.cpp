// The interworking's hash tables on the engine of core/hash: bridging
// tables with their bridge-port accounting, the PWE3 egress hash, the device
// tables, and the MAC forwarding entries built on them. See the header for
// what the interworking keeps true.
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_hash"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_hash.h"

#include <algorithm>

#include "core/hash/zvi_hash_table_engine.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_device_enet.h"
#include "core/zvi_handle.h"
#include "core/zvi_names.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

using namespace zvi::hash;

/* ---- bridge-port accounting ------------------------------------------------ */

/* A bridge port's learned-MAC record and the half-word of its counter entry
   that carries the MAC-limit bit (0 when the chip has no counter table);
   with the aggregation the entry forwards to (its index, 0: none). */
struct BridgePort {
    ZVI_iw_bport_entry *rec = nullptr;
    uintptr_t full_word = 0;
    ZV_U32 aggregation = 0;

    bool full() const { return rec->mac_count >= rec->max_mac_addresses; }
    void mark()
    {
        if (!full_word)
            return;
        ZV_U16 v = zvl_be_load16(full_word);
        v = rec->mac_count == rec->max_mac_addresses ? (v | ZVI_HASH_PORT_FULL_BIT) : (v & ~ZVI_HASH_PORT_FULL_BIT);
        zvl_be_store16(full_word, v);
    }
    /* One more entry behind the port (the caller checked the limit). */
    void count()
    {
        rec->mac_count++;
        if (rec->mac_count == rec->max_mac_addresses)
            mark();
    }
    /* One entry less (never below 0). */
    void release()
    {
        if (rec->mac_count > 0)
            rec->mac_count--;
        if (rec->mac_count != rec->max_mac_addresses)
            mark();
    }
};

/* The chip's bridge-port list and the host address of its port counter
   table (0 when none), read from their registry slots once per operation:
   an update looks up two ports through one read of each. */
struct PortTable {
    const ZVI_iw_port_list *list = nullptr;
    uintptr_t counters = 0;

    explicit PortTable(const zvi::ChipContext &c)
    {
        if (!c)
            return;
        list = c.find<zvi::slot::IwPorts>();
        const ZVI_iw_global_record *global = c.find<zvi::slot::IwGlobal>();
        counters = global ? global->iw_bases[ZVI_IW_BASE_IW_PORT_COUNTERS + 1] : 0;
    }
};

/* Every learned address goes through here: no calls out. */
inline ZV_status ZVI_HashBridgePortGet(const PortTable &ports, ZV_U32 index, BridgePort *out)
{
    const ZVI_iw_port_list *list = ports.list;
    const ZVI_iw_port_entry *port = list && list->entries && index < list->count ? &list->entries[index] : nullptr;
    auto *rec = port ? static_cast<ZVI_iw_bport_entry *>(port->shadow) : nullptr;
    if (!rec) [[unlikely]]
        return ZVI_ERROR(ZV_ERR_CONFIG);
    out->rec = rec;
    out->full_word = ports.counters ? ports.counters + uintptr_t{index} * ZVI_HASH_PORT_COUNTER_ENTRY +
                                          ZVI_HASH_PORT_FULL_OFFSET
                                    : 0;
    return ZV_OK;
}

/* The aggregation a forwarding entry's value forwards to: its index from
   the first one a create hands out (below: a fixed action or a reserved
   entry), else 0. */
constexpr ZV_U32 forwarded_to(ZV_U32 value) { return value >= ZVI_FLOW_AGG_RESERVED ? value : 0; }

/* The accounting of one operation (the engine's accounting type): on in kind
   0 for modes 1 and 5. Ports are looked up and checked before the table
   changes and counted after. The entries of the system's forwarding table
   name the aggregations they forward to: the system's record keeps one
   name per entry (taken with the check, before the table changes; dropped
   when the entry goes). */
struct Accounting {
    using Port = BridgePort;
    const zvi::ChipContext &ctx;
    bool on;
    ZV_handle system = 0;

    static zvi::names::Object aggregation(ZV_U32 index) { return zvi::names::Object{ZVI_HANDLE_IW_FLOW_AGG, index}; }
    ZV_status name(ZV_U32 index) const
    {
        return zvi::names::take(ZVI_SITE, zvi::handle_chip(system), aggregation(index), zvi::names::of_handle(system));
    }
    void unname(ZV_U32 index) const
    {
        zvi::names::drop(ZVI_SITE, zvi::handle_chip(system), aggregation(index), zvi::names::of_handle(system));
    }

    /* A new key behind port p: refused at the limit. */
    ZV_status check_new(ZV_U32 p, ZV_U32 value, BridgePort *port) const
    {
        if (!on)
            return ZV_OK;
        if (ZV_status s = ZVI_HashBridgePortGet(PortTable(ctx), p, port); ZV_ERROR_P(s))
            return s;
        if (port->full())
            return ZVI_ERROR(ZV_ERR_BPORT_MAX_MAC);
        port->aggregation = forwarded_to(value);
        if (port->aggregation)
            if (ZV_status s = name(port->aggregation); ZV_ERROR_P(s)) {
                port->aggregation = 0;
                return s;
            }
        return ZV_OK;
    }
    void count(BridgePort &port) const
    {
        if (on)
            port.count();
    }
    void abandon(BridgePort &port) const
    {
        if (on && port.aggregation)
            unname(port.aggregation);
    }
    /* An update of a stored key from port old_p to new_p (maybe the same),
       and from the aggregation its old value names to its new value's. */
    ZV_status check_move(ZV_U32 old_p, ZV_U32 old_value, ZV_U32 new_p, ZV_U32 new_value, BridgePort *old_port,
                         BridgePort *new_port) const
    {
        if (ZV_status s = check_port_move(old_p, new_p, old_port, new_port); ZV_ERROR_P(s))
            return s;
        old_port->aggregation = forwarded_to(old_value);
        new_port->aggregation = forwarded_to(new_value);
        if (new_port->aggregation && new_port->aggregation != old_port->aggregation)
            if (ZV_status s = name(new_port->aggregation); ZV_ERROR_P(s)) {
                new_port->aggregation = 0;
                return s;
            }
        return ZV_OK;
    }
    ZV_status check_port_move(ZV_U32 old_p, ZV_U32 new_p, BridgePort *old_port, BridgePort *new_port) const
    {
        const PortTable ports(ctx);
        if (ZV_status s = ZVI_HashBridgePortGet(ports, old_p, old_port); ZV_ERROR_P(s))
            return s;
        if (new_p == old_p)
            *new_port = *old_port;
        else if (ZV_status s = ZVI_HashBridgePortGet(ports, new_p, new_port); ZV_ERROR_P(s))
            return s;
        /* The count the new port will have before this key is counted again. */
        ZV_U32 before = new_port->rec->mac_count;
        if (new_p == old_p && before > 0)
            before--;
        if (before >= new_port->rec->max_mac_addresses)
            return ZVI_ERROR(ZV_ERR_BPORT_MAX_MAC);
        return ZV_OK;
    }
    void transfer(BridgePort &old_port, BridgePort &new_port) const
    {
        old_port.release(); /* the same record when the port stays: its count is unchanged */
        new_port.count();
        if (old_port.aggregation && old_port.aggregation != new_port.aggregation)
            unname(old_port.aggregation);
    }
    ZV_status find(ZV_U32 p, ZV_U32 value, BridgePort *port) const
    {
        port->aggregation = forwarded_to(value);
        return ZVI_HashBridgePortGet(PortTable(ctx), p, port);
    }
    void release(BridgePort &port) const
    {
        port.release();
        if (port.aggregation)
            unname(port.aggregation);
    }
};

/* ---- the owner records the lookups read ---------------------------------------- */

bool in(ZV_U32 v, ZV_U32 lo, ZV_U32 hi) { return v >= lo && v <= hi; }

/* A bridging system's forwarding table (search, modes 1 and 5) or member-set
   table (modes 2 and 4): its bus address and size code, false when the
   handle or the owner has none (nothing raised here). */
[[gnu::always_inline]] inline bool bridging_table(ZV_handle handle, ZV_U32 op, const void *owner, ZV_U32 *address,
                                                  ZV_U32 *code)
{
    const ZV_U32 subtype = zvi::handle_subtype(handle);
    if (subtype != ZVI_IW_SYSTEM_BRIDGING_1 && subtype != ZVI_IW_SYSTEM_BRIDGING_2)
        return false;
    const auto *bridging = static_cast<const ZVI_iw_bridging *>(owner);
    const bool member = op == ZVI_HASH_MODE_MEMBER_INSERT || op == ZVI_HASH_MODE_MEMBER_REMOVE;
    ZV_U32 word = 0;
    *code = ZVI_IW_NO_HASH;
    if (!bridging) {
    } else if (member) {
        word = bridging->member_set_hash;
        *code = bridging->member_set_size_code;
    } else if (op == ZVI_HASH_MODE_SEARCH || op == ZVI_HASH_MODE_MAC_INSERT || op == ZVI_HASH_MODE_MAC_REMOVE) {
        word = bridging->fdb_hash;
        *code = bridging->fdb_size_code;
    }
    *address = word & ~ZVI_IW_HASH_CODE_MASK;
    return *address != 0 && *code <= ZVI_HASH_MAX_SIZE_CODE;
}

/* The lookup of a key in a bridging table found by bridging_table. */
[[gnu::always_inline]] inline void bridging_place(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 op,
                                                  ZV_U32 address, ZV_U32 code, const zvi::ChipContext &context,
                                                  Lookup *out)
{
    const bool member = op == ZVI_HASH_MODE_MEMBER_INSERT || op == ZVI_HASH_MODE_MEMBER_REMOVE;
    out->t = Table(zvi::handle_chip(handle), ZVI_HASH_KIND_BRIDGING, context);
    out->base = out->t.host(address);
    /* 2^(code + 5) buckets (zvi_hash_size_power_of_two), the shift formed
       without reading the table. */
    place(out, key, (2u << (code + 4)) - 1, member);
}

/* The lookups every learned address goes through: the handle is decoded
   once, the bus offset read from the registry's copy and nothing else of the
   registry is walked (the chip's context only for an insert or a remove). */
[[gnu::always_inline]] inline ZV_status locate_bridging(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 op,
                                                        void *owner, Lookup *out)
{
    ZV_U32 address = 0, code = 0;
    if (!bridging_table(handle, op, owner, &address, &code))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    crc_table_ready();
    bridging_place(handle, key, op, address, code, zvi::ChipContext::of(zvi::handle_chip(handle)), out);
    return ZV_OK;
}

/* The table of any other handle: the PWE3 egress table, Frame Relay DLCI
   tables and an Ethernet device's MAC table. */
[[gnu::noinline]] ZV_status locate_other(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 mode, void *owner,
                                         Lookup *out)
{
    const ZV_U32 cls = zvi::handle_class(handle);
    const ZV_U32 subtype = zvi::handle_subtype(handle);
    const ZV_U32 chip = zvi::handle_chip(handle);
    ZVI_hash_table_ref ref{0, 0};
    ZV_U32 k = ZVI_HASH_KIND_CIRCUIT;

    switch (cls) {
    case ZVI_HANDLE_DEVICE:
        if (in(subtype, 5, 9) || subtype == 24) {
            if (ZV_status s = ZVI_GetDlciHashPtr(handle, owner, &ref); ZV_ERROR_P(s))
                return s;
        } else if (in(subtype, 10, 13)) {
            k = ZVI_HASH_KIND_DEVICE;
            const auto *device = static_cast<const ZVI_device_record *>(owner);
            const ZVI_enet_device_record *enet = zvi::enet_device(device);
            if (enet && (device->type == ZVI_DEV_ENET || device->type == ZVI_DEV_CLASS))
                ref = {enet->enet.hash_host, 0xFFFFu};
        } else {
            return ZVI_ERROR(ZV_ERR_HANDLE);
        }
        break;
    case ZVI_HANDLE_IW_FLOW_AGG: {
        if (subtype != ZVI_FLOW_AGG_TYPE_PWE3)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        const auto *global = static_cast<const ZVI_iw_global_record *>(owner);
        const ZVI_iw_pwe3_hash *pwe3 = global ? global->pwe3_hash : nullptr;
        if (pwe3 && pwe3->size)
            ref = {pwe3->host, pwe3->size - 1};
        break;
    }
    default:
        return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    if (ref.table == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    crc_table_ready();
    out->t = Table(chip, k);
    out->base = ref.table;
    place(out, key, ref.mask, k != ZVI_HASH_KIND_CIRCUIT && short_form(mode));
    return ZV_OK;
}

/* The table, kind, bucket and slot of a key (the rules of ZVI_GetHashParams). */
[[gnu::always_inline]] inline ZV_status locate(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 mode,
                                               void *owner, Lookup *out)
{
    if (zvi::handle_class(handle) == ZVI_HANDLE_IW_SYSTEM)
        return locate_bridging(handle, key, mode & 0xFFu & ~ZVI_HASH_MODE_REFUSE_ACTIVE, owner, out);
    return locate_other(handle, key, mode, owner, out);
}

/* A forwarding lookup that cannot go the short way: a handle or owner
   without a table (raised here) or the CRC table not built yet. */
[[gnu::noinline, gnu::cold]] ZV_status ZVI_HashSearchBridgingChecked(ZV_handle handle, const ZVI_hash_entry &key,
                                                                    uintptr_t *entry, void *owner)
{
    Lookup at;
    if (ZV_status s = locate_bridging(handle, key, ZVI_HASH_MODE_SEARCH, owner, &at); ZV_ERROR_P(s))
        return s;
    return ZVI_HashSearch(at, Key(key, false), 0, entry);
}

/* The forwarding lookup, on its own short path: apart from the worker's
   entry, so that an insert passing through that entry saves no registers
   for it. Anything that would raise or call out goes to the checked path
   before the lookup starts, so this one calls nothing and keeps its values
   in registers that need no saving. */
[[gnu::noinline]] ZV_status ZVI_HashSearchBridging(ZV_handle handle, const ZVI_hash_entry &key, uintptr_t *entry,
                                                   void *owner)
{
    ZV_U32 address = 0, code = 0;
    if (!bridging_table(handle, ZVI_HASH_MODE_SEARCH, owner, &address, &code) || !zvi::crc32_table_ready())
        [[unlikely]]
        return ZVI_HashSearchBridgingChecked(handle, key, entry, owner);
    Lookup at;
    bridging_place(handle, key, ZVI_HASH_MODE_SEARCH, address, code, zvi::ChipContext{}, &at);
    return ZVI_HashSearch(at, Key(key, false), 0, entry);
}

/* A search in any table but a bridging system's: apart, so that the
   forwarding lookup's frame holds no record of the general locate. */
[[gnu::noinline]] ZV_status ZVI_HashSearchOther(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 mode,
                                                uintptr_t *entry, void *owner)
{
    Lookup at;
    if (ZV_status s = locate_other(handle, key, mode, owner, &at); ZV_ERROR_P(s))
        return s;
    return ZVI_HashSearch(at, Key(key, false), at.t.kind == ZVI_HASH_KIND_CIRCUIT ? 0xFFFFu : 0u, entry);
}

/* Every mode but search: located and applied in one frame, apart from the
   forwarding lookup's short path. */
[[gnu::noinline]] ZV_status ZVI_HashInsert(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 mode, void *owner)
{
    Lookup at;
    if (ZV_status s = locate(handle, key, mode, owner, &at); ZV_ERROR_P(s))
        return s;
    const ZV_U32 op = mode & 0xFFu & ~ZVI_HASH_MODE_REFUSE_ACTIVE;
    const Accounting acc{at.t.ctx, at.t.kind == ZVI_HASH_KIND_BRIDGING && op == ZVI_HASH_MODE_MAC_INSERT, handle};
    return ZVI_HashInsertAt(at, Key(key, short_form(mode)), mode, acc);
}

/* A learned address (mode 1 on a bridging system's forwarding table): the
   same steps with the mode, kind and key form known, so that none of the
   other modes' choices is made again at run time. */
[[gnu::noinline]] ZV_status ZVI_HashInsertForwarding(ZV_handle handle, const ZVI_hash_entry &key, void *owner)
{
    Lookup at;
    if (ZV_status s = locate_bridging(handle, key, ZVI_HASH_MODE_MAC_INSERT, owner, &at); ZV_ERROR_P(s))
        return s;
    return ZVI_HashInsertAt(at, Key(key, false), ZVI_HASH_MODE_MAC_INSERT, Accounting{at.t.ctx, true, handle});
}

/* A remove once the key record is there. kForwarding: mode 5 on a bridging
   system (a learned address going), with the mode, kind and key form known. */
template <bool kForwarding>
[[gnu::always_inline]] inline ZV_status remove_key(ZV_handle handle, const ZVI_hash_entry *key, ZV_U32 mode,
                                                   void *owner)
{
    const ZV_U32 op = mode & 0xFFu & ~ZVI_HASH_MODE_REFUSE_ACTIVE;
    /* The record is filled here for a bridging table and copied in for any
       other, so that no call out can reach it and it stays in registers. */
    Lookup at;
    if (kForwarding || zvi::handle_class(handle) == ZVI_HANDLE_IW_SYSTEM) {
        if (ZV_status s = locate_bridging(handle, *key, op, owner, &at); ZV_ERROR_P(s))
            return s;
    } else {
        Lookup other;
        if (ZV_status s = locate_other(handle, *key, mode, owner, &other); ZV_ERROR_P(s))
            return s;
        at = other;
    }
    const bool accounting =
        at.t.kind == ZVI_HASH_KIND_BRIDGING && (op == ZVI_HASH_MODE_MAC_INSERT || op == ZVI_HASH_MODE_MAC_REMOVE);
    return ZVI_HashRemoveAt(at, Key(*key, short_form(mode)), Accounting{at.t.ctx, accounting, handle});
}

[[gnu::noinline]] ZV_status remove_forwarding(ZV_handle handle, const ZVI_hash_entry *key, void *owner)
{
    return remove_key<true>(handle, key, ZVI_HASH_MODE_MAC_REMOVE, owner);
}

[[gnu::noinline]] ZV_status remove_any(ZV_handle handle, const ZVI_hash_entry *key, ZV_U32 mode, void *owner)
{
    return remove_key<false>(handle, key, mode, owner);
}

/* The owner of the PWE3 egress table: the interworking global record. */
ZV_status ZVI_Pwe3HashOwnerGet(ZV_handle handle, void **owner)
{
    if (zvi::handle_class(handle) != ZVI_HANDLE_IW_FLOW_AGG)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto global = zvi::get<zvi::slot::IwGlobal>(ZVI_SITE, zvi::handle_chip(handle));
    if (!global)
        return global.status();
    *owner = global.value();
    return ZV_OK;
}

ZVI_hash_entry fr_key(const ZVI_fr_hash_param &p)
{
    return ZVI_hash_entry{0, p.key_word, 0, p.key_half, p.result, p.value};
}

ZV_status ZVI_FrHashOwnerGet(ZV_handle device, void **owner)
{
    const auto record = zvi::get<zvi::slot::Device>(ZVI_SITE, zvi::handle_chip(device), zvi::handle_index(device));
    if (!record)
        return record.status();
    *owner = record.value();
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_GetDlciHashPtr(ZV_handle handle, void *owner, ZVI_hash_table_ref *out)
{
    auto *device = static_cast<ZVI_device_record *>(owner);
    if (!device || !out)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    uintptr_t table = 0;
    ZV_U32 mask = 0;
    const ZV_status s = zvi::module_call<&ZVI_service_ops::fr_dlci_hash>(
        zvi::raising(ZVI_SITE, ZV_ERR_ZDRV), handle, device, &table, &mask);
    if (ZV_ERROR_P(s))
        return s;
    out->table = table;
    out->mask = mask;
    return ZV_OK;
}

ZV_status ZVI_GetHashParams(ZV_handle handle, const ZVI_hash_entry *key, uintptr_t *table, ZV_U32 *kind,
                            ZV_U32 *bucket, ZV_U32 *slot, ZV_U32 mode, void *owner)
{
    Lookup l;
    if (ZV_status s = locate(handle, *key, mode, owner, &l); ZV_ERROR_P(s))
        return s;
    *table = l.base;
    *kind = l.t.kind;
    *bucket = l.bucket;
    *slot = l.slot;
    return ZV_OK;
}

/* ---- workers ---------------------------------------------------------------------------- */

ZV_status ZVI_IwMacAddressInsert(ZV_handle handle, const ZVI_hash_entry *key, ZV_U32 mode, uintptr_t *entry,
                                 void *owner)
{
    if (!key || !entry)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *entry = 0;
    const ZV_U32 op = mode & 0xFFu & ~ZVI_HASH_MODE_REFUSE_ACTIVE;
    const bool bridging = zvi::handle_class(handle) == ZVI_HANDLE_IW_SYSTEM;
    if (op == ZVI_HASH_MODE_SEARCH)
        return bridging ? ZVI_HashSearchBridging(handle, *key, entry, owner)
                        : ZVI_HashSearchOther(handle, *key, mode, entry, owner);
    if (mode == ZVI_HASH_MODE_MAC_INSERT && bridging)
        return ZVI_HashInsertForwarding(handle, *key, owner);
    return ZVI_HashInsert(handle, *key, mode, owner);
}

ZV_status ZVI_IwMacAddressRemove(ZV_handle handle, const ZVI_hash_entry *key, ZV_U32 mode, void *owner)
{
    if (!key)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (mode == ZVI_HASH_MODE_MAC_REMOVE && zvi::handle_class(handle) == ZVI_HANDLE_IW_SYSTEM)
        return remove_forwarding(handle, key, owner);
    return remove_any(handle, key, mode, owner);
}

/* ---- circuit users ---------------------------------------------------------------------- */

ZV_status ZVI_IwPwe3HashEntryInsert(ZV_handle aggregation, const ZVI_atm_hash_param *param, ZV_U32 update)
{
    if (!param)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    void *owner = nullptr;
    if (ZV_status s = ZVI_Pwe3HashOwnerGet(aggregation, &owner); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = ZVI_HashAtmKey(param);
    uintptr_t entry = 0;
    return ZVI_IwMacAddressInsert(aggregation, &key, update ? ZVI_HASH_MODE_ATM_INSERT : ZVI_HASH_MODE_ATM_CREATE,
                                  &entry, owner);
}

ZV_status ZVI_IwPwe3HashEntryRemove(ZV_handle aggregation, const ZVI_atm_hash_param *param)
{
    if (!param)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    void *owner = nullptr;
    if (ZV_status s = ZVI_Pwe3HashOwnerGet(aggregation, &owner); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = ZVI_HashAtmKey(param);
    const ZV_status s = ZVI_IwMacAddressRemove(aggregation, &key, ZVI_HASH_MODE_ATM_REMOVE, owner);
    return s == ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH) ? ZV_status{ZV_OK} : s;
}

ZV_status ZVI_FrHashEntryInsert(ZV_handle device, const ZVI_fr_hash_param *param)
{
    if (!param)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    void *owner = nullptr;
    if (ZV_status s = ZVI_FrHashOwnerGet(device, &owner); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = fr_key(*param);
    uintptr_t entry = 0;
    return ZVI_IwMacAddressInsert(device, &key, ZVI_HASH_MODE_FR_INSERT, &entry, owner);
}

ZV_status ZVI_FrHashEntryRemove(ZV_handle device, const ZVI_fr_hash_param *param)
{
    if (!param)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    void *owner = nullptr;
    if (ZV_status s = ZVI_FrHashOwnerGet(device, &owner); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = fr_key(*param);
    return ZVI_IwMacAddressRemove(device, &key, ZVI_HASH_MODE_FR_REMOVE, owner);
}

} // extern "C"

/* ---- MAC forwarding entries --------------------------------------------------------------- */

namespace {

constexpr ZV_U16 kVlanMask = 0x0FFF;
constexpr ZV_U16 kVlanBroadcast = 0x1000;
constexpr ZV_U16 kVlanMulticast = 0x2000;
constexpr ZV_U32 kMinAggregationInsert = 4;
constexpr ZV_U32 kMinAggregationModify = ZVI_FLOW_AGG_RESERVED;

enum class Call { Insert, Modify };

bool mac_all_ones(const ZV_l2_forward &r)
{
    return std::all_of(r.mac, r.mac + sizeof(r.mac), [](ZV_U8 b) { return b == 0xFF; });
}

bool group_address(const ZV_l2_forward &r)
{
    return r.address_type == ZV_L2_ADDRESS_BROADCAST || r.address_type == ZV_L2_ADDRESS_MULTICAST;
}

/* The VLAN field: 12 bits, with the address type's bit when asked. */
ZV_U16 vlan_field(const ZV_l2_forward &r, bool with_type)
{
    ZV_U16 v = r.vlan & kVlanMask;
    if (with_type && r.address_type == ZV_L2_ADDRESS_BROADCAST)
        v |= kVlanBroadcast;
    if (with_type && r.address_type == ZV_L2_ADDRESS_MULTICAST)
        v |= kVlanMulticast;
    return v;
}

/* What the entry does, as its stored value: the aggregation's index, or a
   fixed action (never 0 or 1, the empty and pointer markers). */
ZV_U16 action_value(const ZV_l2_forward &r)
{
    switch (r.forward_type) {
    case ZV_L2_FORWARD_PASS:
        return static_cast<ZV_U16>(r.aggregation & 0xFFFFu);
    case ZV_L2_FORWARD_DENY:
        return 3;
    case ZV_L2_FORWARD_DIRECT:
        return 2;
    case ZV_L2_FORWARD_RES_MC:
        return 6;
    case ZV_L2_FORWARD_SVL:
        return 15;
    default:
        return 0;
    }
}

/* The key record of a rule. Each flag takes one bit, so the link's address
   bits stay clear whatever the record holds. */
ZVI_hash_entry mac_key(const ZV_l2_forward &r, ZV_U16 port, bool with_type)
{
    ZVI_hash_entry e{};
    e.link = (r.hit_flag & 1u) | ((r.static_flag & 1u) << 1) | ((r.aux_flag & 1u) << 2);
    e.key0 = (ZV_U32{r.mac[0]} << 24) | (ZV_U32{r.mac[1]} << 16) | (ZV_U32{r.mac[2]} << 8) | r.mac[3];
    e.key1 = static_cast<ZV_U16>((r.mac[4] << 8) | r.mac[5]);
    e.key2 = vlan_field(r, with_type);
    e.result = port;
    e.tag = action_value(r);
    return e;
}

/* Checks of a rule that need no registry (steps 2-4); 0 when it is to be
   applied, else the code to raise. *skip: forward_type 255, nothing to do. */
ZV_U32 rule_check(const ZV_l2_forward &r, Call call, bool *skip)
{
    *skip = r.forward_type == ZV_L2_FORWARD_NONE;
    if (*skip)
        return 0;
    if (group_address(r) && !mac_all_ones(r))
        return ZV_ERR_BROADCAST_MAC_EXPECTED;
    const ZV_U32 index = r.aggregation & 0xFFFFu;
    switch (r.forward_type) {
    case ZV_L2_FORWARD_PASS:
        if (index < (call == Call::Insert ? kMinAggregationInsert : kMinAggregationModify))
            return ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE;
        return 0;
    case ZV_L2_FORWARD_SVL:
        return r.aggregation != 0 ? ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE : 0;
    case ZV_L2_FORWARD_DENY:
    case ZV_L2_FORWARD_DIRECT:
    case ZV_L2_FORWARD_RES_MC:
        return 0;
    default:
        return ZV_ERR_INVALID_PROCESS_MODE;
    }
}

/* The bridging part of a created bridging system (subtype 1 or 2).
   @return ZV_ERR_ZDRV for another system type, ZV_ERR_HANDLE when there is
           no such system */
ZV_status ZVI_IwMacBridgingGet(ZV_handle system, ZVI_iw_bridging **out)
{
    const ZV_U32 type = zvi::handle_subtype(system);
    if (type != ZVI_IW_SYSTEM_BRIDGING_1 && type != ZVI_IW_SYSTEM_BRIDGING_2)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto h = zvi::decode(system, ZVI_HANDLE_ANY_CLASS);
    ZVI_iw_bridging *bridging = h ? ZVI_RegistryIwBridging(h->chip, h->index) : nullptr;
    if (!bridging || !(bridging->head.state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = bridging;
    return ZV_OK;
}

/* The bridge port index of a tag; the port must exist on the chip. */
ZV_status ZVI_IwMacBridgePortIndex(ZV_U32 chip, ZV_U16 tag, ZV_U16 *index)
{
    const ZV_U16 *tags = ZVI_RegistryIwGlobalIwPortTag2HGet(chip);
    if (!tags)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    const ZV_U16 port = tags[tag];
    if (port == ZVI_IW_PORT_TAG_NONE || !ZVI_RegistryIwPort(chip, port))
        return ZVI_ERROR(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS);
    *index = port;
    return ZV_OK;
}

/* The bridging type an inter-system aggregation leads to: the type of the
   bridging system it is bound to (0 while it is bound to none). */
ZV_status ZVI_IwMacAggregationBridgingType(ZV_handle aggregation, ZV_U32 *type)
{
    const ZVI_iw_flow_agg_entry *entry =
        ZVI_RegistryFiwt(zvi::handle_chip(aggregation), zvi::handle_index(aggregation));
    const bool in_use = entry && (entry->state & ZVI_FLOW_AGG_STATE_IN_USE);
    const ZV_U32 bound = in_use ? static_cast<ZV_U32>(entry->binding) : 0;
    if (!in_use)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    *type = zvi::handle_class(bound) == ZVI_HANDLE_IW_SYSTEM ? zvi::handle_subtype(bound) : 0;
    return ZV_OK;
}

/* Steps 6-8 of insert and modify, under the registry lock. */
ZV_status ZVI_IwMacAddressApply(ZV_handle system, const ZV_l2_forward &r, Call call)
{
    const ZV_U32 chip = zvi::handle_chip(system);
    void *owner = nullptr;
    ZV_U16 port = r.bport_tag; /* a device's MAC table keeps the tag as it is */
    if (zvi::handle_class(system) == ZVI_HANDLE_IW_SYSTEM) {
        ZVI_iw_bridging *bridging = nullptr;
        if (ZV_status s = ZVI_IwMacBridgingGet(system, &bridging); ZV_ERROR_P(s))
            return s;
        if (bridging->fdb_size_code == ZVI_IW_NO_HASH)
            return ZVI_ERROR(ZV_ERR_IW_SYS_NO_FORWARDING_TABLE);
        if (ZV_status s = ZVI_IwMacBridgePortIndex(chip, r.bport_tag, &port); ZV_ERROR_P(s))
            return s;
        /* An entry that forwards to an aggregation must name one in use: a
           deleted one's chip entry is free for the next create. The indexes
           below the first the creates hand out are reserved entries, never
           marked in use, which insert accepts from 4 on. */
        if (r.forward_type == ZV_L2_FORWARD_PASS && (r.aggregation & 0xFFFFu) >= kMinAggregationModify) {
            const ZVI_iw_flow_agg_entry *agg = ZVI_RegistryFiwt(chip, r.aggregation & 0xFFFFu);
            if (!agg || !(agg->state & ZVI_FLOW_AGG_STATE_IN_USE))
                return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
        }
        if (call == Call::Insert) {
            BridgePort bport;
            if (ZV_status s = ZVI_HashBridgePortGet(PortTable(zvi::ChipContext::of(chip)), port, &bport);
                ZV_ERROR_P(s))
                return s;
            if (bport.full())
                return ZVI_ERROR(ZV_ERR_BPORT_MAX_MAC);
            if (zvi::handle_class(r.aggregation) == ZVI_HANDLE_IW_FLOW_AGG &&
                zvi::handle_subtype(r.aggregation) == ZVI_FLOW_AGG_TYPE_GENERIC)
                return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
        }
        if ((r.forward_type == ZV_L2_FORWARD_PASS || r.forward_type == ZV_L2_FORWARD_SVL) &&
            zvi::handle_subtype(r.aggregation) == ZVI_FLOW_AGG_TYPE_INTER_SYSTEM) {
            ZV_U32 type = 0;
            if (ZV_status s = ZVI_IwMacAggregationBridgingType(r.aggregation, &type); ZV_ERROR_P(s))
                return s;
            if (type != zvi::handle_subtype(system))
                return ZVI_ERROR(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM);
        }
        owner = bridging;
    } else {
        const auto device = zvi::get<zvi::slot::Device>(ZVI_SITE, chip, zvi::handle_index(system));
        if (!device)
            return device.status();
        owner = device.value();
    }
    const ZVI_hash_entry key = mac_key(r, port, true);
    uintptr_t entry = 0;
    return ZVI_IwMacAddressInsert(system, &key, ZVI_HASH_MODE_MAC_INSERT, &entry, owner);
}

bool mac_table_class(ZV_handle h)
{
    const ZV_U32 cls = zvi::handle_class(h);
    return cls == ZVI_HANDLE_IW_SYSTEM || cls == ZVI_HANDLE_DEVICE;
}

/* The public insert and modify: failures are raised at the public call's site. */
ZV_status insert_or_modify(const zvi::Site &site, ZV_handle system, const ZV_l2_forward *rule, Call kind)
{
    if (!mac_table_class(system))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!rule)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    bool skip = false;
    if (ZV_U32 code = rule_check(*rule, kind, &skip); code != 0)
        return zvi::raise(site, code);
    if (skip)
        return ZV_OK;
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    /* A device's MAC table is reached through its resource entry: a handle
       whose chip or index names no entry is the caller's bad handle. */
    if (zvi::handle_class(system) == ZVI_HANDLE_DEVICE) {
        const auto device =
            zvi::decode(site, system, zvi::class_set(ZVI_HANDLE_DEVICE), ZVI_RESOURCE_ENTRIES, ZV_ERR_HANDLE);
        if (!device)
            return device.status();
    }
    return ZVI_IwMacAddressApply(system, *rule, kind);
}

} // namespace

extern "C" {

ZV_status ZV_IwMacAddressInsert(ZV_handle system, const ZV_l2_forward *rule)
{
    return insert_or_modify(ZVI_SITE, system, rule, Call::Insert);
}

ZV_status ZV_IwMacAddressModify(ZV_handle system, const ZV_l2_forward *rule)
{
    return insert_or_modify(ZVI_SITE, system, rule, Call::Modify);
}

ZV_status ZV_IwMacAddressRemove(ZV_handle system, const ZV_l2_forward *rule)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!rule)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (group_address(*rule) && !mac_all_ones(*rule))
        return ZVI_ERROR(ZV_ERR_BROADCAST_MAC_EXPECTED);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    ZVI_iw_bridging *bridging = nullptr;
    if (ZV_status s = ZVI_IwMacBridgingGet(system, &bridging); ZV_ERROR_P(s))
        return s;
    ZVI_hash_entry key = mac_key(*rule, 0, true);
    key.link = 0;
    key.tag = 0;
    return ZVI_IwMacAddressRemove(system, &key, ZVI_HASH_MODE_MAC_REMOVE, bridging);
}

ZV_status ZVI_IwMacAddressFind(ZV_handle system, const ZV_l2_forward *rule, uintptr_t *entry, ZV_U32 flags)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!rule || !entry)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *entry = 0;
    const bool with_type = (flags & ZVI_MAC_FIND_ADDRESS_TYPE) != 0;
    if (with_type && group_address(*rule) && !mac_all_ones(*rule))
        return ZVI_ERROR(ZV_ERR_BROADCAST_MAC_EXPECTED);
    ZVI_iw_bridging *bridging = nullptr;
    if (ZV_status s = ZVI_IwMacBridgingGet(system, &bridging); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = mac_key(*rule, rule->bport_tag, with_type);
    /* The worker's entry would check again what is checked above (handle
       class, record and entry pointers, *entry cleared): straight to the
       forwarding lookup. */
    return ZVI_HashSearchBridging(system, key, entry, bridging);
}

} // extern "C"
