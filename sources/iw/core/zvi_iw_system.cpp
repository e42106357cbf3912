/*
 * Interworking systems: pools, create, build, modify, delete and the
 * receive-function lists (see zvi_iw_system.h and zdrv_iw_system.h).
 *
 *   free index --create (family creator, port table)--> created (bit 0)
 *   created --build--> created (any number of times)
 *   created --delete (empty: no members, flows, class entries, hash
 *             entries)--> free index, appended at the pool's tail
 *
 * Invariants:
 *  1. A refused create leaves the pool and chip memory as they were: the
 *     family creator gives back what it took, and a port-table failure after
 *     it releases the family's part and returns the index.
 *  2. A modify checks every command bit, every value and every receive
 *     function's entry before it writes anything: a refused modify changes
 *     nothing.
 *  3. A receive function is on a system's list exactly while it is bound;
 *     a receive channel's record carries the membership in its flags (bit 0),
 *     apart from its life-cycle state word.
 *  4. Bridging systems are this core's; every other family (routing, MPLS,
 *     switching, NAT) is a module row's, reached through the position
 *     iw_system_type (ZVI_iw_system_type_ops): a type no row serves has no
 *     creator, so no such system exists.
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_system"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_system.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/features/zvi_dps.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_iw_gap_size.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace {

namespace ml = zvi::iw::maclookup;

constexpr ZV_U32 kSysSystemClass = ZVI_HANDLE_IW_SYSTEM;
constexpr ZV_U32 kFeatureIw = 35;
constexpr ZV_U32 kTypeLimit = 18;
constexpr ZV_U8 kFastFlowMode = 2; /* a device's mode field: a fast Ethernet device */
constexpr ZV_handle kNoSystem = 0xFFFFFFFFu;
constexpr ZV_U32 kSysIndexMask = 0x3FFFF;
constexpr ZV_U32 kChannelMember = 0x1u; /* channel record flags: bound to an IW system */
constexpr ZV_U32 kL2iwtGapOffset = 6;

/* Firmware feature of each family (0: none asked beyond feature 35). */
ZV_U32 family_feature(ZV_U32 type)
{
    switch (type) {
    case 0:
        return 38;
    case 1:
    case 2:
        return 40;
    case 3:
        return 37;
    case 4:
    case 5:
    case 7:
    case 17:
        return 39;
    case 8:
        return 54;
    case 13:
        return 127;
    default:
        return 0;
    }
}

bool sys_bridging(ZV_U32 type) { return type == ZVI_IW_SYSTEM_BRIDGING_1 || type == ZVI_IW_SYSTEM_BRIDGING_2; }

/* Types that have a creator. */
bool creatable(ZV_U32 type)
{
    return type < kTypeLimit && type != 6 && !(type >= 9 && type <= 11) && !(type >= 14 && type <= 16);
}

ZVI_iw_bridging_system *sys_bridging_entry(ZV_handle system)
{
    const ZV_U32 chip = zvi::handle_chip(system), index = zvi::handle_index(system);
    ZVI_iw_system_tables *t = zvi::find<zvi::slot::IwSystems>(chip);
    const ZVI_iw_max *max = ZVI_RegistryIwGlobalIwMaxGet(chip);
    return t && t->bridging && max && index < max->bridging_systems ? &t->bridging[index] : nullptr;
}

/* The family of a system type outside bridging, NULL when no row serves it. */
const ZVI_iw_system_type_ops *system_family(ZV_handle system) { return ZVI_IwSystemTypeOps(zvi::handle_subtype(system)); }

/* The common head of a system, NULL for a family no row serves or an index
   the chip has no entry of. */
ZVI_iw_system_entry *head_of(ZV_handle system)
{
    if (sys_bridging(zvi::handle_subtype(system))) {
        ZVI_iw_bridging_system *e = sys_bridging_entry(system);
        return e ? &e->bridging.head : nullptr;
    }
    const ZVI_iw_system_type_ops *ops = system_family(system);
    return ops && ops->head ? ops->head(system) : nullptr;
}

bool created(ZV_handle system)
{
    const ZVI_iw_system_entry *h = head_of(system);
    return h && (h->state & ZVI_IW_SYSTEM_CREATED);
}

ZVI_iw_system_pool *sys_pool_of(ZV_U32 chip, ZV_U32 type)
{
    ZVI_iw_system_tables *t = zvi::find<zvi::slot::IwSystems>(chip);
    if (!t)
        return nullptr;
    switch (type) {
    case ZVI_IW_SYSTEM_BRIDGING_1:
    case ZVI_IW_SYSTEM_BRIDGING_2:
        return &t->bridging_pool;
    case ZVI_IW_SYSTEM_ROUTING:
        return &t->routing_pool;
    case ZVI_IW_SYSTEM_MPLS:
        return &t->mpls_pool;
    case ZVI_IW_SYSTEM_NAT:
        return &t->nat_pool;
    case 4:
    case 5:
    case 7:
    case ZVI_IW_SYSTEM_PPP_SWITCHING:
        return &t->switching_pool;
    default:
        return nullptr;
    }
}

/* The L2IWT entry of a bound receive function (the receive binding's lookup). */
ZV_status l2iwt_entry(ZV_handle rx, uintptr_t *entry)
{
    uintptr_t aux = 0;
    if (ZV_status s = ZVI_GetL2iwtPtr(rx, zvi::handle_chip(rx), entry, &aux); ZV_ERROR_P(s))
        return s;
    if (*entry == 0)
        return ZVI_ERROR(ZV_ERR_PROTOCOL);
    return ZV_OK;
}

ZV_status list_add(ZVI_iw_rx_func **head, ZV_handle rx)
{
    auto *node = static_cast<ZVI_iw_rx_func *>(malloc(sizeof(ZVI_iw_rx_func)));
    if (node == nullptr)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    node->handle = rx;
    node->next = *head;
    *head = node;
    return ZV_OK;
}

bool list_has(const ZVI_iw_rx_func *head, ZV_handle rx)
{
    for (; head; head = head->next)
        if (head->handle == rx)
            return true;
    return false;
}

bool list_remove(ZVI_iw_rx_func **head, ZV_handle rx)
{
    for (ZVI_iw_rx_func **p = head; *p; p = &(*p)->next)
        if ((*p)->handle == rx) {
            ZVI_iw_rx_func *gone = *p;
            *p = gone->next;
            free(gone);
            return true;
        }
    return false;
}

ZVI_channel_record *rx_channel(ZV_handle rx)
{
    return zvi::find<zvi::slot::RxChannel>(zvi::handle_chip(rx), zvi::handle_index(rx));
}

/* ---- modify ------------------------------------------------------------- */

ZV_status gap_check(ZV_U32 chip, ZV_U32 gap)
{
    const ZVI_iw_gap_size *g = zvi::find<zvi::slot::IwGapSize>(chip);
    if (g == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (gap < g->second)
        return ZVI_ERROR(ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE);
    if (gap > g->max_data_offset)
        return ZVI_ERROR(ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED);
    return ZV_OK;
}

bool sys_modes(ZV_U32 chip, ZV_U32 mask)
{
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g && (g->iw_modes & mask) != 0;
}

ZV_status modify_bridging(ZV_handle system, ZV_U32 command, const ZV_iw_sys_bridging &cfg)
{
    constexpr ZV_U32 kAllowed = ZV_IW_SYSTEM_MODIFY_GAP | ZV_IW_SYSTEM_MODIFY_VLAN_ETYPE | ZV_IW_SYSTEM_MODIFY_LOG |
                                ZV_IW_SYSTEM_MODIFY_S_TAG;
    const ZV_U32 chip = zvi::handle_chip(system);
    if (command & ~kAllowed)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    if (!created(system))
        return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_INITIALIZED);
    ZVI_iw_bridging_system &e = *sys_bridging_entry(system);
    ZVI_iw_bridging &b = e.bridging;
    const bool s_tag = (cfg.vlan_tag_type & ZVI_IW_S_TAG_REQUEST) != 0;

    /* Everything checked first. */
    if ((command & ZV_IW_SYSTEM_MODIFY_LOG) && cfg.log == 1 && !sys_modes(chip, ZVI_IW_MODE_LOGGING))
        return ZVI_ERROR(ZV_ERR_IW_LOG_MODULE_IS_DISABLED);
    if ((command & ZV_IW_SYSTEM_MODIFY_S_TAG) && s_tag && !sys_modes(chip, ZVI_IW_MODE_S_TAG))
        return ZVI_ERROR(ZV_ERR_IW_PORT_STAG_ETYPE_DISABLED);
    std::vector<uintptr_t> entries;
    if (command & ZV_IW_SYSTEM_MODIFY_GAP) {
        if (ZV_status s = gap_check(chip, cfg.gap_size); ZV_ERROR_P(s))
            return s;
        for (const ZVI_iw_rx_func *list : {b.head.rx_channels, b.head.rx_devices})
            for (const ZVI_iw_rx_func *f = list; f; f = f->next) {
                uintptr_t entry = 0;
                if (ZV_status s = l2iwt_entry(f->handle, &entry); ZV_ERROR_P(s))
                    return s;
                if (ZV_status s = zvi::host_grow(ZVI_SITE, ZV_ERR_MEMORY_ALLOCATION, [&] { entries.push_back(entry); });
                    ZV_ERROR_P(s))
                    return s;
            }
    }

    /* Then written. */
    const uintptr_t bases = reinterpret_cast<uintptr_t>(ZVI_RegistryIwGlobalIwBasesGet(chip));
    const uintptr_t table = bases ? ZVI_RegistryIwGlobalIwBasesGet(chip)[ZVI_IW_BASE_MAC_LOOKUP + 1] : 0;
    const uintptr_t ml_entry = table ? table + zvi::handle_index(system) * ZVI_IW_MACLOOKUP_ENTRY : 0;
    if ((command & ZV_IW_SYSTEM_MODIFY_LOG) && cfg.log != b.log) {
        b.log = cfg.log;
        if (ml_entry)
            ml::EtypeFlags::store(ml_entry, ml::EtypeFlags::load(ml_entry) ^ ml::EtypeFlags::log.mask());
    }
    if (command & ZV_IW_SYSTEM_MODIFY_VLAN_ETYPE) {
        const ZV_U16 etype = static_cast<ZV_U16>(cfg.vlan_tag_type) ? static_cast<ZV_U16>(cfg.vlan_tag_type)
                                                                     : ZVI_IW_DEFAULT_VLAN_ETYPE;
        b.vlan_etype = etype;
        if (ml_entry)
            ml::EtypeFlags::update(ml_entry, ml::EtypeFlags::etype(etype));
    }
    if ((command & ZV_IW_SYSTEM_MODIFY_S_TAG) && (b.s_tag != 0) != s_tag) {
        b.s_tag = s_tag ? 1 : 0;
        if (ml_entry)
            ml::EtypeFlags::store(ml_entry, ml::EtypeFlags::load(ml_entry) ^ ml::EtypeFlags::s_tag.mask());
    }
    if (command & ZV_IW_SYSTEM_MODIFY_GAP) {
        b.gap_size = cfg.gap_size;
        for (uintptr_t entry : entries)
            zvl_be_store8(entry + kL2iwtGapOffset, cfg.gap_size);
    }
    return ZV_OK;
}

/* ---- delete -------------------------------------------------------------- */

ZV_status flows_empty(const ZVI_iw_general_flow_block &f)
{
    if (f.scheduled_head >= 0 || f.removal_head)
        return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_EMPTY);
    for (ZV_U32 i = 0; f.entries && i < f.capacity; i++)
        if (f.entries[i].state & ZVI_IW_FLOW_IN_USE)
            return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_EMPTY);
    return ZV_OK;
}

/* A family's system: the family's own checks and release. */
ZV_status family_delete(ZV_handle system)
{
    const ZVI_iw_system_type_ops *ops = system_family(system);
    if (!ops || !ops->remove)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    return ops->remove(system);
}

ZV_status sys_delete_worker(ZV_handle system)
{
    const ZV_U32 chip = zvi::handle_chip(system), type = zvi::handle_subtype(system);
    /* A PPP switching system keeps a switching entry and no flow block, as
       types 4, 5 and 7 do, and goes as they do. */
    void *block = nullptr;
    if (type != ZV_IW_SYSTEM_PPP_SWITCHING)
        if (ZV_status s = ZVI_IwGetSystemBlock(system, &block, 1); ZV_ERROR_P(s))
            return s;
    if (!created(system))
        return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_INITIALIZED);
    /* Its ports, the receive channels bound to it (its receive lists), the
       host transmit channels entering it and the aggregations sending to it
       name the system by its index, which the next system of its family
       would take. */
    const zvi::names::Object me = zvi::names::of_handle(system);
    if (ZV_status s = zvi::iw::names::unnamed(ZVI_SITE, chip, me, ZV_ERR_IW_SYSTEM_NOT_EMPTY); ZV_ERROR_P(s))
        return s;
    if (!sys_bridging(type)) {
        ZVI_iw_system_entry &head = *head_of(system);
        if (ZV_status s = family_delete(system); ZV_ERROR_P(s))
            return s;
        head.state &= ~ZVI_IW_SYSTEM_CREATED;
        (void)zvi::names::drop_all(chip, me); /* its defaults went with it */
        (void)ZVI_IwSystemPortsDelete(system);
        if (ZVI_iw_system_pool *pool = sys_pool_of(chip, type)) {
            pool->handles[zvi::handle_index(system)].handle = 0;
            ZVI_IwSystemIndexGive(pool, zvi::handle_index(system));
        }
        return ZV_OK;
    }
    ZVI_iw_bridging_system &e = *sys_bridging_entry(system);
    if (ZV_status s = flows_empty(e.flows); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwClassEmpty(&e.classes); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwBridgeSystemRelease(chip, system); ZV_ERROR_P(s))
        return s;
    e.bridging.head.state &= ~ZVI_IW_SYSTEM_CREATED;
    (void)ZVI_IwSystemPortsDelete(system);
    ZVI_iw_system_pool *pool = sys_pool_of(chip, type);
    pool->handles[zvi::handle_index(system)].handle = 0;
    ZVI_IwSystemIndexGive(pool, zvi::handle_index(system));
    return ZV_OK;
}

/* A system of a family a module row serves: the family's create, then the
   port table (a refusal there has the family give everything back). */
ZV_handle system_family_create(ZV_U32 chip, ZV_U32 type, void *config)
{
    const ZVI_iw_system_type_ops *ops = ZVI_IwSystemTypeOps(type);
    if (ops == nullptr || ops->create == nullptr)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_handle handle = 0;
    if (ZV_status s = ops->create(&handle, chip, type, config); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwSystemPortsAlloc(handle, config); ZV_ERROR_P(s)) {
        if (ops->undo)
            ops->undo(handle);
        return s;
    }
    ZVI_iw_system_entry *head = ops->head ? ops->head(handle) : nullptr;
    if (head == nullptr)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    head->state |= ZVI_IW_SYSTEM_CREATED;
    return handle;
}

/* ZV_IwSystemModify of a family's system: the family checks its bits and
   names the gap, the gap and every bound function's entry are checked, then
   the family applies its bits and the gap goes into the entries. */
ZV_status modify_family(ZV_handle system, ZV_U32 command, const void *config)
{
    const ZVI_iw_system_type_ops *ops = system_family(system);
    if (ops == nullptr || ops->modify == nullptr)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    ZVI_iw_system_entry *head = head_of(system);
    if (head == nullptr || !(head->state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_INITIALIZED);
    ZV_U8 gap = 0;
    if (ZV_status s = ops->modify(system, command, config, 0, &gap); ZV_ERROR_P(s))
        return s;
    std::vector<uintptr_t> entries;
    if (command & ZV_IW_SYSTEM_MODIFY_GAP) {
        if (ZV_status s = gap_check(zvi::handle_chip(system), gap); ZV_ERROR_P(s))
            return s;
        for (const ZVI_iw_rx_func *list : {head->rx_channels, head->rx_devices})
            for (const ZVI_iw_rx_func *f = list; f; f = f->next) {
                uintptr_t entry = 0;
                if (ZV_status s = l2iwt_entry(f->handle, &entry); ZV_ERROR_P(s))
                    return s;
                entries.push_back(entry);
            }
    }
    if (ZV_status s = ops->modify(system, command, config, 1, &gap); ZV_ERROR_P(s))
        return s;
    for (uintptr_t entry : entries)
        zvl_be_store8(entry + kL2iwtGapOffset, gap);
    return ZV_OK;
}

} // namespace

extern "C" {

const ZVI_iw_system_type_ops *ZVI_IwSystemTypeOps(ZV_U32 type)
{
    if (sys_bridging(type))
        return nullptr;
    const ZVI_iw_system_type_ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::iw_system_type>([&](auto fn) {
        found = fn(type);
        return found == nullptr;
    });
    return found;
}

/* ---- pools ------------------------------------------------------------------ */

ZV_status ZVI_IwSystemInitialize(ZV_U32 count, ZV_U32 first, ZVI_iw_system_pool *pool, void **entries,
                                 ZV_U32 entry_size)
{
    *pool = ZVI_iw_system_pool{0, -1, -1, nullptr};
    if (count == 0)
        return ZV_OK;
    const size_t n = size_t{first} + count;
    void *array = calloc(n, entry_size);
    auto *handles = static_cast<ZVI_iw_system_handle *>(calloc(n, sizeof(ZVI_iw_system_handle)));
    if (array == nullptr || handles == nullptr) {
        free(array);
        free(handles);
        return ZVI_ERROR(ZV_ERR_IW_SYS_REG_ALLOC_FAILED);
    }
    for (ZV_U32 i = first; i < first + count; i++)
        handles[i].link = i + 1 < first + count ? static_cast<ZV_S32>((i + 1) & kSysIndexMask) : -1;
    *entries = array;
    pool->handles = handles;
    pool->head = static_cast<ZV_S32>(first & kSysIndexMask);
    pool->tail = static_cast<ZV_S32>((first + count - 1) & kSysIndexMask);
    pool->initialised = 1;
    return ZV_OK;
}

ZV_status ZVI_IwSystemIndexTake(ZVI_iw_system_pool *pool, ZV_U32 *index)
{
    if (pool == nullptr || !pool->initialised || pool->head < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_IW_SYS);
    *index = static_cast<ZV_U32>(pool->head);
    pool->head = pool->handles[*index].link;
    if (pool->head < 0)
        pool->tail = -1;
    pool->handles[*index].link = -1;
    return ZV_OK;
}

void ZVI_IwSystemIndexGive(ZVI_iw_system_pool *pool, ZV_U32 index)
{
    pool->handles[index].link = -1;
    if (pool->tail < 0)
        pool->head = static_cast<ZV_S32>(index);
    else
        pool->handles[pool->tail].link = static_cast<ZV_S32>(index);
    pool->tail = static_cast<ZV_S32>(index);
}

ZV_status ZVI_IwSystemGapModify(ZV_U8 *entry_gap, ZV_U32 command, const ZV_U8 *config_gap, ZV_U32 apply, ZV_U8 *gap)
{
    if (!entry_gap)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (command & ~ZV_IW_SYSTEM_MODIFY_GAP)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    if (!config_gap)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    *gap = *config_gap;
    if (apply && (command & ZV_IW_SYSTEM_MODIFY_GAP))
        *entry_gap = *gap;
    return ZV_OK;
}

/* ---- workers --------------------------------------------------------------------- */

ZV_handle ZVI_IwSystemCreate(ZV_U32 chip, ZV_U32 type, void *config)
{
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureIw))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (const ZV_U32 f = family_feature(type); f && !ZVI_DpsFeatureCheckStatus(chip, 0, 0, f))
        return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
    if (zvi::find<zvi::slot::IwGlobal>(chip) == nullptr || !creatable(type))
        return kNoSystem;
    if (!sys_bridging(type))
        return system_family_create(chip, type, config);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZV_handle handle = 0;
    if (ZV_status s = ZVI_IwBridgeSystemCreate(&handle, chip, type, static_cast<const ZV_iw_sys_bridging *>(config));
        ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_IwSystemPortsAlloc(handle, config); ZV_ERROR_P(s)) {
        (void)ZVI_IwBridgeSystemRelease(chip, handle);
        ZVI_iw_system_pool *pool = sys_pool_of(chip, type);
        const ZV_U32 index = zvi::handle_index(handle);
        pool->handles[index].handle = 0;
        pool->handles[index].link = pool->head;
        pool->head = static_cast<ZV_S32>(index);
        if (pool->tail < 0)
            pool->tail = pool->head;
        return s;
    }
    head_of(handle)->state |= ZVI_IW_SYSTEM_CREATED;
    return handle;
}

ZV_U32 ZVI_IwSystemLive(ZV_handle system)
{
    if (zvi::handle_class(system) != kSysSystemClass || !created(system))
        return 0;
    /* The index is another system's now when its pool keeps another handle. */
    const ZVI_iw_system_pool *pool = sys_pool_of(zvi::handle_chip(system), zvi::handle_subtype(system));
    const ZV_U32 index = zvi::handle_index(system);
    if (pool && pool->handles && pool->handles[index].handle != 0 && pool->handles[index].handle != system)
        return 0;
    return 1;
}

ZV_status ZVI_IwSystemRxFuncAdd(ZV_handle system, ZV_handle rx)
{
    const ZV_U32 cls = zvi::handle_class(rx);
    if (zvi::handle_class(system) != kSysSystemClass || (cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_DEVICE &&
                                                         cls != ZVI_HANDLE_CID_GROUP && cls != ZVI_HANDLE_RX_CID))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = zvi::handle_subtype(system);
    if (type != ZVI_IW_SYSTEM_ROUTING && !sys_bridging(type) && type != ZVI_IW_SYSTEM_MPLS && type != ZVI_IW_SYSTEM_NAT)
        return ZV_OK;
    if (cls == ZVI_HANDLE_CID_GROUP || cls == ZVI_HANDLE_RX_CID)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    ZVI_iw_system_entry *head = head_of(system);
    if (head == nullptr || !(head->state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_INITIALIZED);
    /* A member names its system for as long as it is on a list. */
    const ZV_U32 chip = zvi::handle_chip(system);
    zvi::names::Retarget name(chip, zvi::names::of_handle(rx), std::nullopt, zvi::names::of_handle(system));
    if (cls == ZVI_HANDLE_RX_CHANNEL) {
        ZVI_channel_record *ch = rx_channel(rx);
        if (ch == nullptr)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        if (ch->flags & kChannelMember)
            return ZVI_ERROR(ZV_ERR_IW_RXFUNC_ALREADY_SYSTEM_MEMBER);
        if (ZV_status s = name.take(ZVI_SITE); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = list_add(&head->rx_channels, rx); ZV_ERROR_P(s))
            return s;
        ch->flags |= kChannelMember;
        name.keep();
        return ZV_OK;
    }
    /* A device on an Ethernet port is linked when it is a fast device (flow
       mode 2), a device of another kind when it is not; a device already
       bound is not linked again. */
    const ZVI_device_record *d = zvi::find<zvi::slot::Device>(zvi::handle_chip(rx), zvi::handle_index(rx));
    if (d == nullptr)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const bool enet = zvi::handle_class(d->port) == ZVI_HANDLE_PORT &&
                      zvi::handle_subtype(d->port) == ZVI_PORT_SUBTYPE_ENET;
    if ((enet ? d->flow_mode != kFastFlowMode : d->flow_mode == kFastFlowMode) || list_has(head->rx_devices, rx))
        return ZV_OK;
    if (ZV_status s = name.take(ZVI_SITE); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = list_add(&head->rx_devices, rx); ZV_ERROR_P(s))
        return s;
    name.keep();
    return ZV_OK;
}

void ZVI_IwSystemRxFuncsFree(ZVI_iw_system_entry *head)
{
    for (ZVI_iw_rx_func **list : {&head->rx_channels, &head->rx_devices})
        while (ZVI_iw_rx_func *f = *list) {
            *list = f->next;
            free(f);
        }
}

ZV_status ZVI_IwSystemRxFuncRemove(ZV_handle system, ZV_handle rx)
{
    const ZV_U32 cls = zvi::handle_class(rx);
    if (zvi::handle_class(system) != kSysSystemClass || (cls != ZVI_HANDLE_RX_CHANNEL && cls != ZVI_HANDLE_DEVICE))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = zvi::handle_subtype(system);
    if (type != ZVI_IW_SYSTEM_ROUTING && !sys_bridging(type) && type != ZVI_IW_SYSTEM_MPLS && type != ZVI_IW_SYSTEM_NAT)
        return ZV_OK;
    ZVI_iw_system_entry *head = head_of(system);
    if (head == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_RXFUNC_NOT_SYSTEM_MEMBER);
    if (cls == ZVI_HANDLE_RX_CHANNEL) {
        ZVI_channel_record *ch = rx_channel(rx);
        if (ch == nullptr || !(ch->flags & kChannelMember) || !list_remove(&head->rx_channels, rx))
            return ZVI_ERROR(ZV_ERR_IW_RXFUNC_NOT_SYSTEM_MEMBER);
        ch->flags &= ~kChannelMember;
    } else if (!list_remove(&head->rx_devices, rx)) {
        return ZVI_ERROR(ZV_ERR_IW_RXFUNC_NOT_SYSTEM_MEMBER);
    }
    zvi::names::drop(ZVI_SITE, zvi::handle_chip(system), zvi::names::of_handle(system), zvi::names::of_handle(rx));
    return ZV_OK;
}

ZV_status ZVI_IwGetSystemBlock(ZV_handle system, void **out, ZV_U32 kind)
{
    (void)kind;
    *out = nullptr;
    const ZV_U32 type = zvi::handle_subtype(system);
    switch (type) {
    case ZVI_IW_SYSTEM_BRIDGING_1:
    case ZVI_IW_SYSTEM_BRIDGING_2: {
        ZVI_iw_bridging_system *e = sys_bridging_entry(system);
        if (e == nullptr)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        *out = e;
        return ZV_OK;
    }
    case 4:
    case 5:
    case 7:
        return ZV_OK;
    case ZVI_IW_SYSTEM_ROUTING:
    case ZVI_IW_SYSTEM_MPLS:
    case ZVI_IW_SYSTEM_NAT: {
        const ZVI_iw_system_type_ops *ops = system_family(system);
        if (ops == nullptr || ops->block == nullptr)
            return ZV_OK; /* no module lays out such systems: none is ever created */
        return ops->block(system, out, kind);
    }
    default:
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    }
}

ZV_status ZVI_IwGetClassBlock(ZV_handle system, void **out)
{
    *out = nullptr;
    const ZV_U32 type = zvi::handle_subtype(system);
    if (sys_bridging(type)) {
        ZVI_iw_bridging_system *e = sys_bridging_entry(system);
        if (e == nullptr)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        *out = &e->classes;
        return ZV_OK;
    }
    if (type == ZVI_IW_SYSTEM_ROUTING || type == ZVI_IW_SYSTEM_NAT) {
        const ZVI_iw_system_type_ops *ops = system_family(system);
        if (ops == nullptr || ops->class_block == nullptr)
            return ZV_OK; /* no module lays out such systems: none is ever created */
        return ops->class_block(system, out);
    }
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwDebugPrintRxFuncList(void) { return ZV_OK; }

/* ---- public calls ------------------------------------------------------------------- */

ZV_handle ZV_IwSystemCreate(ZV_U32 chip, ZV_U32 type, void *config)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    return ZVI_IwSystemCreate(chip, type, config);
}

ZV_status ZV_IwSystemBuild(ZV_handle system)
{
    if (zvi::handle_class(system) != kSysSystemClass)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    /* Only the families that build (routing, bridging, MPLS, NAT) are asked
       about the index; the others have nothing to build. */
    const ZV_U32 type = zvi::handle_subtype(system);
    if (!sys_bridging(type) && type != ZVI_IW_SYSTEM_ROUTING && type != ZVI_IW_SYSTEM_MPLS && type != ZVI_IW_SYSTEM_NAT)
        return ZV_OK;
    if (!created(system))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZVI_iw_system_entry *head = head_of(system);
    if (head->build == nullptr)
        return ZV_OK;
    return head->build(system);
}

ZV_status ZV_IwSystemModify(ZV_handle system, ZV_U32 mode, ZV_U32 command, void *config)
{
    if (zvi::handle_class(system) != kSysSystemClass)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    if (mode != 0)
        return ZVI_ERROR(ZV_ERR_IW_NOT_WRITE_THROUGH_COMMAND);
    const ZV_U32 type = zvi::handle_subtype(system);
    if (!sys_bridging(type) && type != ZVI_IW_SYSTEM_ROUTING && type != ZVI_IW_SYSTEM_MPLS && type != ZVI_IW_SYSTEM_NAT)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    if (config == nullptr)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!sys_bridging(type)) {
        if (!system_family(system))
            return ZVI_ERROR(ZV_ERR_IW_SYSTEM_NOT_INITIALIZED); /* no module makes such systems */
        return modify_family(system, command, config);
    }
    return modify_bridging(system, command, *static_cast<const ZV_iw_sys_bridging *>(config));
}

ZV_status ZV_IwSystemDelete(ZV_handle system)
{
    if (zvi::handle_class(system) != kSysSystemClass)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = zvi::handle_subtype(system);
    /* CESoP and iTDM systems keep nothing of their own: their family's delete answers at once. */
    if (type == ZV_IW_SYSTEM_CESOP || type == ZV_IW_SYSTEM_ITDM) {
        const ZVI_iw_system_type_ops *ops = system_family(system);
        if (ops == nullptr || ops->remove == nullptr)
            return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); /* no module makes such systems */
        return ops->remove(system);
    }
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    return sys_delete_worker(system);
}

} // extern "C"
