/*
 * The registry record and its accessors.
 *
 * Invariants (see core/zvi_registry.h for the record):
 *  1. A chip is reached only through its context (zvi::ChipContext::of), which
 *     is empty for a chip at or above nchips; nchips is 0 whenever no driver
 *     is initialised, so before driver init and after release no per-chip
 *     state is reached at all. The typed slots (core/zvi_registry_slots.h)
 *     and every C accessor below go through it.
 *  2. Accessors take no lock; the state word and the chip count are read and
 *     written atomically because the state tests read them without the lock.
 *  3. The C accessors of earlier callers (the end of this file) are wrappers
 *     over the typed slots; they raise their failures themselves, as they
 *     always did, so their callers see the statuses they always saw.
 */
#define ZVI_SOURCE "../sources/core/zvi_registry_class"
#include "core/zvi_status.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_timing.h"
#include "zvl_platform.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVI_registry_resource_entry) == 12, "resource entry: three words on the target");
static_assert(sizeof(ZVI_resource_table) == 8 + 12 * ZVI_RESOURCE_ENTRIES, "two-word header and the entries");
static_assert(sizeof(ZVI_vbank) == 28, "virtual-bank record: seven words on the target");
#endif

ZVI_registry zvi::detail::registry;

namespace {

ZVI_registry &zvi_registry = zvi::detail::registry;

std::atomic_ref<ZV_U32> state_ref() { return std::atomic_ref<ZV_U32>(zvi_registry.state); }
std::atomic_ref<ZV_U32> nchips_ref() { return std::atomic_ref<ZV_U32>(zvi_registry.nchips); }

ZVI_vbank *vbank_of(ZV_U32 n) { return n < ZVI_VBANKS ? &zvi_registry.vbanks[n] : nullptr; }

constexpr uint64_t kChannelClasses = zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL);

} // namespace

/* ---- chips and handles ------------------------------------------------------ */

/* 0 and the fields, or the code of the refusal. */
static ZV_U32 handle_check(ZV_handle handle, uint64_t classes, ZV_U32 limit, ZV_U32 bad, zvi::Handle &out)
{
    const zvi::Handle f{zvi::handle_class(handle), zvi::handle_subtype(handle), zvi::handle_chip(handle),
                        zvi::handle_index(handle)};
    if (f.cls == ZVI_HANDLE_ERROR_CLASS || !(classes & zvi::class_set(f.cls)))
        return bad;
    if (f.chip >= nchips_ref().load())
        return ZV_ERR_ZELVANE;
    if (limit != 0 && f.index >= limit)
        return bad;
    out = f;
    return 0;
}

std::optional<zvi::Handle> zvi::decode(ZV_handle handle, uint64_t classes, ZV_U32 limit)
{
    Handle f{};
    if (handle_check(handle, classes, limit, ZV_ERR_ZDRV, f) != 0)
        return std::nullopt;
    return f;
}

zvi::Result<zvi::Handle> zvi::decode(const Site &site, ZV_handle handle, uint64_t classes, ZV_U32 limit, ZV_U32 bad)
{
    Handle f{};
    if (ZV_U32 code = handle_check(handle, classes, limit, bad, f))
        return Failure{raise(site, code)};
    return f;
}

extern "C" {

ZV_U32 ZVI_HandleDecode(ZV_handle handle, uint64_t classes, ZV_U32 limit, ZV_U32 bad, ZVI_handle_fields *out)
{
    zvi::Handle f{};
    if (ZV_U32 code = handle_check(handle, classes, limit, bad, f))
        return code;
    if (out)
        *out = f;
    return 0;
}

ZV_handle ZVI_HandleMake(ZV_U32 cls, ZV_U32 subtype, ZV_U32 chip, ZV_U32 index)
{
    return zvi::handle_make(cls, subtype, chip, index);
}

/* ---- lock and state ------------------------------------------------------- */

ZVI_registry *ZVI_RegistryGlobalLockGet(void) { return &zvi_registry; }

void ZVI_RegistryGlobalLockSet(ZV_U32 word) { zvi_registry.lock_word = word; }

ZV_status ZVI_VeneerLockInit(void)
{
    ZV_U32 word = 0;
    if (ZVL_LockKeyInit(ZVI_REGISTRY_LOCK_KEY, &word) != 0)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    ZVI_RegistryGlobalLockSet(word);
    return ZV_OK;
}

void ZVI_RegistryClear(void)
{
    ZV_callback kept[ZVI_EVENT_CALLBACKS - ZVI_EVENT_CALLBACKS_CLEARED];
    memcpy(kept, &zvi_registry.event_callbacks[ZVI_EVENT_CALLBACKS_CLEARED], sizeof kept);
    const ZV_U32 word = zvi_registry.lock_word;
    const ZV_U32 state = state_ref().load();
    memset(&zvi_registry, 0, sizeof zvi_registry);
    zvi_registry.lock_word = word;
    state_ref().store(state);
    memcpy(&zvi_registry.event_callbacks[ZVI_EVENT_CALLBACKS_CLEARED], kept, sizeof kept);
}

void ZVI_RegistryNZelvanesSet(ZV_U32 n) { nchips_ref().store(n); }

ZV_U32 ZVI_RegistryGlobalLockState(void) { return state_ref().load(); }
void ZVI_RegistryGlobalLockStateSet(ZV_U32 state) { state_ref().store(state); }

ZV_boolean ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit(void)
{
    return (state_ref().load() & ZVI_STATE_BIT_DRIVER_INIT) ? 1 : 0;
}

ZV_boolean ZVI_RegistryGlobalLockAfterSysCommit(void)
{
    return (state_ref().load() & ZVI_STATE_BIT_SYS_COMMIT) ? 1 : 0;
}

ZV_boolean ZVI_RegistryGlobalLockAfterDriverInit(void)
{
    return (state_ref().load() & (ZVI_STATE_BIT_DRIVER_INIT | ZVI_STATE_BIT_SYS_COMMIT)) ? 1 : 0;
}

ZV_boolean ZVI_RegistryGlobalLockBeforeDriverInitOrError(void)
{
    const ZV_U32 s = state_ref().load();
    return (s == ZVI_STATE_NONE || (s & ZVI_STATE_BIT_ERROR)) ? 1 : 0;
}

/* ---- global fields ---------------------------------------------------------- */

ZV_U32 ZVI_RegistryGlobalLockNZelvanes(void) { return nchips_ref().load(); }
ZV_U32 ZVI_RegistrySystemClock(void) { return zvi_registry.system_clock; }
ZV_U32 ZVI_RegistryGlobalLockOsEnetUsage(void) { return zvi_registry.os_enet_usage; }
ZV_U32 ZVI_RegistryGlobalLockCrc32Table(ZV_U32 i) { return zvi_registry.crc32_table[i & 0xFF]; }

ZV_callback ZVI_RegistryGlobalLockEventCallback(ZV_U32 type)
{
    return type < ZVI_EVENT_CALLBACKS ? zvi_registry.event_callbacks[type] : nullptr;
}

ZV_U32 ZVI_RegistryGlobalLockErrorSpaceCtr(void) { return ZVI_ErrorSpacesGet()->registered; }

ZVI_error_space *ZVI_RegistryGlobalLockErrorTable(ZV_U32 space)
{
    return space < ZV_ERROR_SPACES ? &ZVI_ErrorSpacesGet()->space[space] : nullptr;
}

ZVI_dump_state *ZVI_RegistryGlobalLockDump(void) { return zvi_registry.dump; }
ZVI_display_record *ZVI_RegistryGlobalLockDisplay(void) { return zvi_registry.display; }
ZVI_services_alg *ZVI_RegistryServicesAlg(void) { return zvi_registry.services_alg; }
void ZVI_RegistryServicesAlgInstall(ZVI_services_alg *record) { zvi_registry.services_alg = record; }
ZVI_malloc_descriptor *ZVI_RegistryMallocDescriptor(void) { return &zvi_registry.malloc_descriptor; }

/* ---- virtual banks ---------------------------------------------------------- */

ZVI_vbank *ZVI_RegistryVBank(ZV_U32 vbank) { return vbank_of(vbank); }

ZV_U8 ZVI_RegistryGlobalLockVBankBus(ZV_U32 vbank)
{
    ZVI_vbank *v = vbank_of(vbank);
    return v ? v->bus : 0;
}

ZV_U32 ZVI_RegistryGlobalLockVBankBase(ZV_U32 vbank)
{
    ZVI_vbank *v = vbank_of(vbank);
    return v ? v->base : 0;
}

ZV_U32 ZVI_RegistryGlobalLockVBankEnd(ZV_U32 vbank)
{
    ZVI_vbank *v = vbank_of(vbank);
    return v ? v->end : 0;
}

uintptr_t ZVI_RegistryGlobalLockVBankHostOffset(ZV_U32 vbank)
{
    ZVI_vbank *v = vbank_of(vbank);
    return v ? v->host_offset : 0;
}

uintptr_t ZVI_RegistryGlobalLockVBankUncashedOffset(ZV_U32 vbank)
{
    ZVI_vbank *v = vbank_of(vbank);
    return v ? v->uncached_offset : 0;
}

ZVI_vbank_memory *ZVI_RegistryGlobalLockVBankMemObj(ZV_U32 vbank)
{
    ZVI_vbank *v = vbank_of(vbank);
    return v ? v->memory : nullptr;
}

ZV_U32 ZVI_RegistryGlobalLockHostVBank(void) { return zvi_registry.host_vbank; }
uintptr_t ZVI_RegistryGlobalLockHostOffset(void) { return zvi_registry.host_offset; }
ZV_U32 ZVI_RegistryMemoryNvBanksGet(void) { return zvi_registry.nvbanks; }

/* ---- resource tables and chip blocks ------------------------------------------ */

void ZVI_RegistryResourcesSet(ZVI_resource_table *tables) { zvi_registry.resources = tables; }

ZVI_resource_table *ZVI_RegistryResourceTableGet(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    return c ? &c.resources() : nullptr;
}

ZVI_registry_resource_entry *ZVI_RegistryResourceEntryGet(ZV_U32 chip, ZV_U32 k)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    return c && k < ZVI_RESOURCE_ENTRIES ? &c.entry(k) : nullptr;
}

ZV_U32 ZVI_RegistryGlobalLockResourcesState(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    return c ? c.resources().chip_state : 0;
}

ZV_status ZVI_RegistryStateGet(ZV_U32 chip, ZV_U32 k, ZV_U32 *out)
{
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    if (k >= ZVI_RESOURCE_ENTRIES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = c->entry(k).state;
    return ZV_OK;
}

ZV_boolean ZVI_RegistryResourceEntryValidCheck(ZV_U32 chip, ZV_U32 k)
{
    const ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, k);
    return e && e->object ? 1 : 0;
}

void *ZVI_ResourceAllocate(ZVI_registry_resource_entry *entry, ZV_U32 size)
{
    if (!entry || size == 0)
        return nullptr;
    entry->object = ZVI_dirty_malloc(size);
    return entry->object;
}

void ZVI_ResourceRelease(ZVI_registry_resource_entry *entry)
{
    if (!entry)
        return;
    free(entry->object);
    entry->object = nullptr;
    entry->state = 0;
}

void ZVI_RegistryStructClear(void *record, ZV_U32 length)
{
    if (record && length > sizeof(ZV_U32))
        memset(static_cast<ZV_U8 *>(record) + sizeof(ZV_U32), 0, length - sizeof(ZV_U32));
}

ZVI_registry_chip *ZVI_RegistryChipBlockGet(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    return c ? &c.block() : nullptr;
}

ZV_status ZVI_RegistryRegisterBaseInstall(ZV_U32 chip, uintptr_t window)
{
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    c->block().register_base.window = window;
    c->block().register_base.valid = 1;
    return ZV_OK;
}

} // extern "C"

/* ---- the C accessors of earlier callers ------------------------------------------ *
 *
 * Each is a thin wrapper over a typed slot and raises here, from its own name,
 * exactly what it raised before the slots existed. Remove one once nothing
 * calls it (build with -DZVI_WARN_DEPRECATED for the list).
 */

namespace {

/* The record of a slot as the untyped word the wrappers hand out. */
template <typename S, typename... I> void *find_untyped(ZV_U32 chip, I... index)
{
    return static_cast<void *>(zvi::find<S>(chip, index...));
}

/* A lock-style Get: ZV_ERR_ZELVANE for the chip, then the slot's code of
   absence, or ZV_OK and NULL for a slot without one. */
template <typename S> ZV_status get_untyped(const zvi::Site &site, void **out, ZV_U32 chip)
{
    const auto c = zvi::chip_context(site, chip);
    if (!c)
        return c.status();
    if constexpr (S::absent != 0) {
        const auto r = c->get<S>(site);
        if (!r)
            return r.status();
        *out = r.value();
    } else {
        *out = c->find<S>();
    }
    return ZV_OK;
}

template <typename S> ZV_status install_untyped(const zvi::Site &site, ZV_U32 chip, void *record)
{
    return zvi::install<S>(site, chip, static_cast<typename S::record *>(record));
}

/* A port or hardware-device entry by index: ZV_ERR_ZELVANE, ZV_ERR_ZDRV beyond
   the table, else the object (NULL when empty). */
ZV_status entry_object(const zvi::Site &site, void **out, ZV_U32 chip, ZV_U32 k)
{
    const auto c = zvi::chip_context(site, chip);
    if (!c)
        return c.status();
    if (k >= ZVI_RESOURCE_ENTRIES)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *out = c->entry(k).object;
    return ZV_OK;
}

template <typename S> ZV_status channel_record(const zvi::Site &site, void **out, ZV_U32 chip, ZV_U32 index)
{
    const auto r = zvi::get<S>(site, chip, index);
    if (!r)
        return r.status();
    *out = r.value();
    return ZV_OK;
}

ZVI_channel_block *channel_block(const zvi::ChipContext &c, ZV_U32 kind)
{
    return kind == ZVI_CHANNEL_KIND_RX   ? c.find<zvi::slot::RxChannels>()
           : kind == ZVI_CHANNEL_KIND_TX ? c.find<zvi::slot::TxChannels>()
                                         : nullptr;
}

/* The tag word of a channel slot: ZV_ERR_ZELVANE, ZV_ERR_ZDRV (kind, index). */
zvi::Result<ZV_U32 *> channel_tag(const zvi::Site &site, ZV_U32 chip, ZV_U32 index, ZV_U32 kind)
{
    const auto c = zvi::chip_context(site, chip);
    if (!c)
        return zvi::Failure{c.status()};
    ZVI_channel_slot *slot = kind == ZVI_CHANNEL_KIND_RX   ? zvi::slot::RxChannel::slot(*c, index)
                             : kind == ZVI_CHANNEL_KIND_TX ? zvi::slot::TxChannel::slot(*c, index)
                                                           : nullptr;
    if (!slot)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZDRV)};
    return &slot->tag;
}

} // namespace

extern "C" {

ZV_status ZVI_RegistryRegistryGet(ZV_U32 lock, ZVI_registry **out)
{
    (void)lock;
    if (!zvi::detail::registry_lock_take())
        return ZVI_ERROR(ZV_ERR_LOCK);
    *out = &zvi_registry;
    return ZV_OK;
}

ZV_status ZVI_RegistryRegistryRelease(ZV_U32 lock, ZVI_registry **out)
{
    (void)lock;
    (void)out;
    zvi::detail::registry_lock_give();
    return ZV_OK;
}

ZV_status ZVI_RegistryMallocDescriptorGet(ZV_U32 lock, ZVI_malloc_descriptor **out)
{
    (void)lock;
    *out = ZVI_RegistryMallocDescriptor();
    return ZV_OK;
}

ZV_status ZVI_RegistryMallocDescriptorRelease(ZV_U32 lock, ZVI_malloc_descriptor **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryMemoryVBankGet(ZV_U32 lock, ZVI_vbank **out, ZV_U32 vbank)
{
    (void)lock;
    ZVI_vbank *v = vbank_of(vbank);
    if (!v)
        return ZVI_ERROR(ZV_ERR_INVALID_VBANK);
    *out = v;
    return ZV_OK;
}

ZV_status ZVI_RegistryMemoryVBankRelease(ZV_U32 lock, ZVI_vbank **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryPortGet(ZV_U32 lock, void **out, ZV_U32 chip, ZV_U32 k)
{
    (void)lock;
    return entry_object(ZVI_SITE, out, chip, k);
}

ZV_status ZVI_RegistryDeviceGet(ZV_U32 lock, void **out, ZV_U32 chip, ZV_U32 k)
{
    (void)lock;
    const auto r = zvi::get<zvi::slot::Device>(ZVI_SITE, chip, k);
    if (!r)
        return r.status();
    *out = r.value();
    return ZV_OK;
}

ZV_status ZVI_RegistryPortRelease(ZV_U32 lock, void **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryDeviceRelease(ZV_U32 lock, void **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryZelhiveGet(ZV_U32 lock, ZVI_registry_resource_entry **entry_out, ZV_U32 chip, ZV_U32 k,
                                 void **object_out)
{
    (void)lock;
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    if (k >= ZVI_RESOURCE_ENTRIES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *entry_out = &c->entry(k);
    if (object_out)
        *object_out = c->entry(k).object;
    return ZV_OK;
}

ZV_status ZVI_RegistryZelhiveRelease(ZV_U32 lock, ZVI_registry_resource_entry **entry_out)
{
    (void)lock;
    *entry_out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryHwDeviceInstall(ZV_U32 chip, void *record)
{
    return install_untyped<zvi::slot::HwDevice>(ZVI_SITE, chip, record);
}

ZV_status ZVI_RegistryHwDeviceGet(ZV_U32 lock, void **out, ZV_U32 chip)
{
    (void)lock;
    return entry_object(ZVI_SITE, out, chip, ZVI_RES_HW_DEVICE);
}

ZV_status ZVI_RegistryHwDeviceRelease(ZV_U32 lock, void **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

void *ZVI_RegistryMlpppBundle(ZV_U32 chip, ZV_U32 index) { return find_untyped<zvi::slot::MlpppBundle>(chip, index); }

ZV_status ZVI_RegistryMlpppBundleInstall(ZV_U32 chip, ZV_U32 index, void *record)
{
    if (!zvi::slot::MlpppBundle::in_range(index))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    ZVI_registry_resource_entry &e = c->entry(index);
    e.object = record;
    e.state = record ? 1 : 0;
    return ZV_OK;
}

void *ZVI_RegistryResZelhiveGet(ZV_U32 chip, ZV_U32 group) { return find_untyped<zvi::slot::Zelhive>(chip, group); }

#define ZVI_DEFINE_PLAIN_MODULE(getter, install, name)                                                             \
    void *getter(ZV_U32 chip) { return find_untyped<zvi::slot::name>(chip); }                                      \
    ZV_status install(ZV_U32 chip, void *record) { return install_untyped<zvi::slot::name>(ZVI_SITE, chip, record); }

#define ZVI_DEFINE_LOCKED_MODULE(get, install, name)                                                               \
    ZV_status get(ZV_U32 lock, void **out, ZV_U32 chip)                                                            \
    {                                                                                                              \
        (void)lock;                                                                                                \
        return get_untyped<zvi::slot::name>(ZVI_SITE, out, chip);                                                  \
    }                                                                                                              \
    ZV_status install(ZV_U32 chip, void *record) { return install_untyped<zvi::slot::name>(ZVI_SITE, chip, record); }

ZVI_REGISTRY_PLAIN_MODULES(ZVI_DEFINE_PLAIN_MODULE)
ZVI_REGISTRY_LOCKED_MODULES(ZVI_DEFINE_LOCKED_MODULE)
#undef ZVI_DEFINE_PLAIN_MODULE
#undef ZVI_DEFINE_LOCKED_MODULE

ZV_status ZVI_RegistryTaGet(ZV_U32 lock, void **out, ZV_U32 chip)
{
    (void)lock;
    return entry_object(ZVI_SITE, out, chip, ZVI_RES_TA);
}

ZV_status ZVI_RegistryFifoGet(ZV_U32 lock, void **out, ZV_U32 chip)
{
    (void)lock;
    return entry_object(ZVI_SITE, out, chip, ZVI_RES_FIFO);
}

ZV_status ZVI_RegistryFifoInstall(ZV_U32 chip, void *record)
{
    if (ZV_status s = install_untyped<zvi::slot::Fifo>(ZVI_SITE, chip, record); ZV_ERROR_P(s))
        return s;
    if (record)
        *static_cast<ZV_U32 *>(record) = 0;
    return ZV_OK;
}

void *ZVI_RegistryInterruptQueue(ZV_U32 chip) { return find_untyped<zvi::slot::InterruptQueue>(chip); }

ZV_status ZVI_RegistryInterruptQueueInstall(ZV_U32 chip, void *record)
{
    return install_untyped<zvi::slot::InterruptQueue>(ZVI_SITE, chip, record);
}

ZV_status ZVI_RegistryZcTsInstall(ZV_U32 chip, void *record)
{
    return install_untyped<zvi::slot::ZcTs>(ZVI_SITE, chip, record);
}

ZV_status ZVI_RegistryPortGroupInstall(ZV_U32 chip, void *record)
{
    return install_untyped<zvi::slot::PortGroup>(ZVI_SITE, chip, record);
}

ZV_status ZVI_RegistryPortLimitInstall(ZV_U32 chip, void *record)
{
    return install_untyped<zvi::slot::PortLimit>(ZVI_SITE, chip, record);
}

ZV_status ZVI_RegistryModuleRelease(ZV_U32 lock, void **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryRegisterBaseGet(ZV_U32 lock, ZVI_register_base **out, ZV_U32 chip)
{
    (void)lock;
    const auto r = zvi::get<zvi::slot::RegisterBase>(ZVI_SITE, chip);
    if (!r)
        return r.status();
    *out = r.value();
    return ZV_OK;
}

ZV_status ZVI_RegistryRegisterBaseRelease(ZV_U32 lock, ZVI_register_base **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryTimingInstall(ZV_U32 chip, ZVI_timing *record)
{
    if (ZV_status s = zvi::install<zvi::slot::Timing>(ZVI_SITE, chip, record); ZV_ERROR_P(s))
        return s;
    if (record) {
        record->prescaler = 0;
        record->frozen = 0;
        record->tick_rate = 0;
        record->tick_period = 0;
    }
    return ZV_OK;
}

ZV_status ZVI_RegistryTimingGet(ZV_U32 lock, ZVI_timing **out, ZV_U32 chip)
{
    (void)lock;
    const auto r = zvi::get<zvi::slot::Timing>(ZVI_SITE, chip);
    if (!r)
        return r.status();
    *out = r.value();
    return ZV_OK;
}

ZV_status ZVI_RegistryTimingRelease(ZV_U32 lock, ZVI_timing **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryTrsAllocationGet(ZV_U32 lock, ZVI_trs_allocation **out, ZV_U32 chip)
{
    (void)lock;
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    *out = c->find<zvi::slot::TrsAllocation>();
    return ZV_OK;
}

ZV_status ZVI_RegistryTrsAllocationRelease(ZV_U32 lock, ZVI_trs_allocation **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZV_status ZVI_RegistryCapabilityInstall(ZV_U32 chip, ZVI_capability_record *record)
{
    return zvi::install<zvi::slot::Capability>(ZVI_SITE, chip, record);
}

ZVI_capability_record *ZVI_RegistryCapability(ZV_U32 chip) { return zvi::find<zvi::slot::Capability>(chip); }

ZV_status ZVI_RegistryIwMemFreeListTypesGet(ZV_U32 lock, ZVI_mem_free_list **out, ZV_U32 chip, ZV_U32 type)
{
    (void)lock;
    const auto r = zvi::get<zvi::slot::FreeList>(ZVI_SITE, chip, type);
    if (!r)
        return r.status();
    *out = r.value();
    return ZV_OK;
}

ZV_status ZVI_RegistryIwMemFreeListTypesRelease(ZV_U32 lock, ZVI_mem_free_list **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

ZVI_object_block *ZVI_RegistryQNodesBlock(ZV_U32 chip) { return zvi::find<zvi::slot::QNodes>(chip); }

ZV_status ZVI_RegistryQNodeGet(ZV_U32 lock, void **out, ZV_U32 chip, ZV_U32 index)
{
    (void)lock;
    const auto r = zvi::get<zvi::slot::QNode>(ZVI_SITE, chip, index);
    if (!r)
        return r.status();
    *out = r.value();
    return ZV_OK;
}

void *ZVI_RegistryQnodeGet(ZV_handle handle)
{
    const auto h = zvi::decode(handle, zvi::class_set(ZVI_HANDLE_QNODE));
    return h ? find_untyped<zvi::slot::QNode>(h->chip, h->index) : nullptr;
}

ZV_status ZVI_RegistryPoolGet(ZV_U32 lock, void **out, ZV_handle pool)
{
    (void)lock;
    const auto h = zvi::decode(ZVI_SITE, pool, zvi::class_set(ZVI_HANDLE_POOL), 0, ZV_ERR_ZDRV);
    if (!h)
        return h.status();
    const auto r = zvi::get<zvi::slot::Pool>(ZVI_SITE, h->chip, h->index);
    if (!r)
        return r.status();
    *out = r.value();
    return ZV_OK;
}

void *ZVI_RegistryPoolFromPointerGet(void *pool) { return pool; }
void *ZVI_RegistryQNodeFromPointerGet(void *qnode) { return qnode; }

ZVI_channel_block *ZVI_RegistryRxChannelBlockGet(ZV_U32 chip) { return zvi::find<zvi::slot::RxChannels>(chip); }
ZVI_channel_block *ZVI_RegistryTxChannelBlockGet(ZV_U32 chip) { return zvi::find<zvi::slot::TxChannels>(chip); }

ZV_status ZVI_RegistryRxChannelGet(ZV_U32 lock, void **out, ZV_U32 chip, ZV_U32 index)
{
    (void)lock;
    return channel_record<zvi::slot::RxChannel>(ZVI_SITE, out, chip, index);
}

ZV_status ZVI_RegistryTxChannelGet(ZV_U32 lock, void **out, ZV_U32 chip, ZV_U32 index)
{
    (void)lock;
    return channel_record<zvi::slot::TxChannel>(ZVI_SITE, out, chip, index);
}

ZV_status ZVI_RegistryChannelGet(ZV_U32 lock, void **out, ZV_handle handle)
{
    (void)lock;
    const auto h = zvi::decode(ZVI_SITE, handle, kChannelClasses, 0, ZV_ERR_ZDRV);
    if (!h)
        return h.status();
    return h->cls == ZVI_HANDLE_RX_CHANNEL ? channel_record<zvi::slot::RxChannel>(ZVI_SITE, out, h->chip, h->index)
                                           : channel_record<zvi::slot::TxChannel>(ZVI_SITE, out, h->chip, h->index);
}

ZV_status ZVI_RegistryChannelRelease(ZV_U32 lock, void **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

void *ZVI_RegistryChannelGetNoLock(ZV_handle handle)
{
    const auto h = zvi::decode(handle, kChannelClasses);
    if (!h)
        return nullptr;
    return h->cls == ZVI_HANDLE_RX_CHANNEL ? find_untyped<zvi::slot::RxChannel>(h->chip, h->index)
                                           : find_untyped<zvi::slot::TxChannel>(h->chip, h->index);
}

ZV_status ZVI_RegistryChannelTagGet(ZV_U32 chip, ZV_U32 index, ZV_U32 kind, ZV_U32 *out)
{
    const auto tag = channel_tag(ZVI_SITE, chip, index, kind);
    if (!tag)
        return tag.status();
    *out = *tag.value();
    return ZV_OK;
}

ZV_status ZVI_RegistryChannelTagSet(ZV_U32 chip, ZV_U32 index, ZV_U32 kind, ZV_U32 value)
{
    const auto tag = channel_tag(ZVI_SITE, chip, index, kind);
    if (!tag)
        return tag.status();
    *tag.value() = value;
    return ZV_OK;
}

ZV_status ZVI_RegistryChannelBlockGroupOffsetGet(ZV_U32 chip, ZV_U32 group, ZV_U32 kind, ZV_U32 *out)
{
    const auto c = zvi::chip_context(ZVI_SITE, chip);
    if (!c)
        return c.status();
    const ZVI_channel_block *b = channel_block(*c, kind);
    if (!b || group >= ZVI_CHANNEL_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = b->group[group].base;
    return ZV_OK;
}

} // extern "C"
