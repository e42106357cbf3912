/*
 * The registry record and its accessors.
 *
 * Invariants (see core/zvi_registry.h for the record):
 *  1. Every accessor that takes a chip refuses a chip at or above nchips, and
 *     every accessor that takes a resource index refuses one at or above
 *     ZVI_RESOURCE_ENTRIES: pointer and value accessors answer NULL or 0,
 *     status accessors raise ZV_ERR_ZELVANE (chip) or ZV_ERR_ZDRV (index).
 *     nchips is 0 whenever no driver is initialised, so before driver init and
 *     after release no per-chip state is reached at all.
 *  2. Accessors take no lock; the state word is read and written atomically
 *     because the state tests read it without the lock.
 */
#define ZVI_SOURCE "../sources/core/zvi_registry_class"
#include "core/zvi_status.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_registry.h"
#include "core/zvi_timing.h"
#include "zvl_platform.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVI_registry_resource_entry) == 12, "resource entry: three words on the target");
static_assert(sizeof(ZVI_resource_table) == 8 + 12 * ZVI_RESOURCE_ENTRIES, "two-word header and the entries");
static_assert(sizeof(ZVI_vbank) == 28, "virtual-bank record: seven words on the target");
#endif

namespace {

ZVI_registry zvi_registry;

std::atomic_ref<ZV_U32> state_ref() { return std::atomic_ref<ZV_U32>(zvi_registry.state); }
std::atomic_ref<ZV_U32> nchips_ref() { return std::atomic_ref<ZV_U32>(zvi_registry.nchips); }

bool chip_ok(ZV_U32 chip) { return chip < nchips_ref().load() && zvi_registry.resources != nullptr; }

ZVI_registry_resource_entry *entry_of(ZV_U32 chip, ZV_U32 k)
{
    if (!chip_ok(chip) || k >= ZVI_RESOURCE_ENTRIES)
        return nullptr;
    return &zvi_registry.resources[chip].entry[k];
}

void *object_of(ZV_U32 chip, ZV_U32 k)
{
    ZVI_registry_resource_entry *e = entry_of(chip, k);
    return e ? e->object : nullptr;
}

ZVI_registry_chip *chip_block(ZV_U32 chip) { return chip_ok(chip) ? &zvi_registry.chips[chip] : nullptr; }

/* A slot of a channel block, or NULL beyond the table. */
ZV_U8 *channel_slot(ZVI_channel_block *block, ZV_U32 index)
{
    if (!block || !block->slots || index >= block->count || block->slot_size < ZVI_CHANNEL_SLOT_RECORD)
        return nullptr;
    return block->slots + (size_t)index * block->slot_size;
}

ZVI_channel_block *channel_block(ZV_U32 chip, ZV_U32 kind)
{
    ZVI_registry_chip *c = chip_block(chip);
    if (!c)
        return nullptr;
    return kind == ZVI_CHANNEL_KIND_RX ? &c->rx_channels : kind == ZVI_CHANNEL_KIND_TX ? &c->tx_channels : nullptr;
}

void *object_record(ZVI_object_block *block, ZV_U32 index)
{
    if (!block || !block->records || index >= block->max || block->record_size == 0)
        return nullptr;
    return static_cast<ZV_U8 *>(block->records) + (size_t)index * block->record_size;
}

constexpr uint64_t kChannelClasses =
    ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_RX_CHANNEL) | ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_TX_CHANNEL);

} // namespace

extern "C" {

/* ---- handles --------------------------------------------------------------- */

ZV_U32 ZVI_HandleDecode(ZV_handle handle, uint64_t classes, ZV_U32 limit, ZV_U32 bad, ZVI_handle_fields *out)
{
    ZVI_handle_fields f;
    f.cls = zvi::handle_class(handle);
    f.subtype = zvi::handle_subtype(handle);
    f.chip = zvi::handle_chip(handle);
    f.index = zvi::handle_index(handle);
    if (f.cls == ZVI_HANDLE_ERROR_CLASS || !(classes & ZVI_HANDLE_CLASS_BIT(f.cls)))
        return bad;
    if (f.chip >= nchips_ref().load())
        return ZV_ERR_ZELVANE;
    if (limit != 0 && f.index >= limit)
        return bad;
    if (out)
        *out = f;
    return 0;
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

void *ZVI_RegistryGlobalLockDump(void) { return zvi_registry.dump; }
void *ZVI_RegistryGlobalLockDisplay(void) { return zvi_registry.display; }
void *ZVI_RegistryServicesAlg(void) { return zvi_registry.services_alg; }
void ZVI_RegistryServicesAlgInstall(void *record) { zvi_registry.services_alg = record; }

ZV_status ZVI_RegistryMallocDescriptorGet(ZV_U32 lock, ZVI_malloc_descriptor **out)
{
    (void)lock;
    *out = &zvi_registry.malloc_descriptor;
    return ZV_OK;
}

ZV_status ZVI_RegistryMallocDescriptorRelease(ZV_U32 lock, ZVI_malloc_descriptor **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

/* ---- virtual banks ---------------------------------------------------------- */

static ZVI_vbank *vbank_of(ZV_U32 n) { return n < ZVI_VBANKS ? &zvi_registry.vbanks[n] : nullptr; }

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

/* ---- resource tables -------------------------------------------------------- */

void ZVI_RegistryResourcesSet(ZVI_resource_table *tables) { zvi_registry.resources = tables; }

ZVI_resource_table *ZVI_RegistryResourceTableGet(ZV_U32 chip)
{
    return chip_ok(chip) ? &zvi_registry.resources[chip] : nullptr;
}

ZVI_registry_resource_entry *ZVI_RegistryResourceEntryGet(ZV_U32 chip, ZV_U32 k) { return entry_of(chip, k); }

ZV_U32 ZVI_RegistryGlobalLockResourcesState(ZV_U32 chip)
{
    return chip_ok(chip) ? zvi_registry.resources[chip].chip_state : 0;
}

/* The checked entry for a status accessor: ZV_OK or the raised failure. */
#define ZVI_ENTRY_OR_RAISE(e, chip, k)                                                                             \
    if (!chip_ok(chip))                                                                                            \
        return ZVI_ERROR(ZV_ERR_ZELVANE);                                                                          \
    if ((k) >= ZVI_RESOURCE_ENTRIES)                                                                               \
        return ZVI_ERROR(ZV_ERR_ZDRV);                                                                             \
    ZVI_registry_resource_entry *e = &zvi_registry.resources[chip].entry[k]

ZV_status ZVI_RegistryPortGet(ZV_U32 lock, void **out, ZV_U32 chip, ZV_U32 k)
{
    (void)lock;
    ZVI_ENTRY_OR_RAISE(e, chip, k);
    *out = e->object;
    return ZV_OK;
}

/* Entries the index map gives to ports, modules, bundles and the hardware
   device never hold a device: a device handle naming one (public input) is
   refused like an empty entry instead of handing out a foreign record. */
constexpr bool holds_devices(ZV_U32 k)
{
    return k > ZVI_RES_GPE && !(k >= ZVI_RES_MLPPP_BUNDLE_FIRST && k <= ZVI_RES_MLPPP_BUNDLE_LAST) &&
           k != ZVI_RES_HW_DEVICE;
}

ZV_status ZVI_RegistryDeviceGet(ZV_U32 lock, void **out, ZV_U32 chip, ZV_U32 k)
{
    (void)lock;
    ZVI_ENTRY_OR_RAISE(e, chip, k);
    if (!e->object || !holds_devices(k))
        return ZVI_ERROR(ZV_ERR_DEVICE);
    *out = e->object;
    return ZV_OK;
}

ZV_status ZVI_RegistryPortRelease(ZV_U32 lock, void **out) { return ZVI_RegistryModuleRelease(lock, out); }
ZV_status ZVI_RegistryDeviceRelease(ZV_U32 lock, void **out) { return ZVI_RegistryModuleRelease(lock, out); }

ZV_status ZVI_RegistryStateGet(ZV_U32 chip, ZV_U32 k, ZV_U32 *out)
{
    ZVI_ENTRY_OR_RAISE(e, chip, k);
    *out = e->state;
    return ZV_OK;
}

ZV_status ZVI_RegistryZelhiveGet(ZV_U32 lock, ZVI_registry_resource_entry **entry_out, ZV_U32 chip, ZV_U32 k,
                                 void **object_out)
{
    (void)lock;
    ZVI_ENTRY_OR_RAISE(e, chip, k);
    *entry_out = e;
    if (object_out)
        *object_out = e->object;
    return ZV_OK;
}

ZV_status ZVI_RegistryZelhiveRelease(ZV_U32 lock, ZVI_registry_resource_entry **entry_out)
{
    (void)lock;
    *entry_out = nullptr;
    return ZV_OK;
}

ZV_boolean ZVI_RegistryResourceEntryValidCheck(ZV_U32 chip, ZV_U32 k) { return object_of(chip, k) ? 1 : 0; }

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

ZV_status ZVI_RegistryHwDeviceInstall(ZV_U32 chip, void *record)
{
    ZVI_ENTRY_OR_RAISE(e, chip, ZVI_RES_HW_DEVICE);
    e->object = record;
    return ZV_OK;
}

ZV_status ZVI_RegistryHwDeviceGet(ZV_U32 lock, void **out, ZV_U32 chip)
{
    return ZVI_RegistryPortGet(lock, out, chip, ZVI_RES_HW_DEVICE);
}

ZV_status ZVI_RegistryHwDeviceRelease(ZV_U32 lock, void **out) { return ZVI_RegistryModuleRelease(lock, out); }

void *ZVI_RegistryMlpppBundle(ZV_U32 chip, ZV_U32 index)
{
    if (index < ZVI_RES_MLPPP_BUNDLE_FIRST || index > ZVI_RES_MLPPP_BUNDLE_LAST)
        return nullptr;
    return object_of(chip, index);
}

ZV_status ZVI_RegistryMlpppBundleInstall(ZV_U32 chip, ZV_U32 index, void *record)
{
    if (index < ZVI_RES_MLPPP_BUNDLE_FIRST || index > ZVI_RES_MLPPP_BUNDLE_LAST)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_ENTRY_OR_RAISE(e, chip, index);
    e->object = record;
    e->state = record ? 1 : 0;
    return ZV_OK;
}

void *ZVI_RegistryResZelhiveGet(ZV_U32 chip, ZV_U32 group)
{
    return group < 4 ? object_of(chip, ZVI_RES_ZELHIVE_FIRST + group) : nullptr;
}

/* ---- module records -------------------------------------------------------- */

#define ZVI_DEFINE_PLAIN_MODULE(getter, install, entry)                                                            \
    void *getter(ZV_U32 chip) { return object_of(chip, entry); }                                                   \
    ZV_status install(ZV_U32 chip, void *record)                                                                   \
    {                                                                                                              \
        ZVI_ENTRY_OR_RAISE(e, chip, entry);                                                                        \
        e->object = record;                                                                                        \
        return ZV_OK;                                                                                              \
    }

#define ZVI_DEFINE_LOCKED_MODULE(get, install, entry, code)                                                        \
    ZV_status get(ZV_U32 lock, void **out, ZV_U32 chip)                                                            \
    {                                                                                                              \
        (void)lock;                                                                                                \
        ZVI_ENTRY_OR_RAISE(e, chip, entry);                                                                        \
        if (!e->object && (code) != 0)                                                                             \
            return ZVI_ERROR(code);                                                                                \
        *out = e->object;                                                                                          \
        return ZV_OK;                                                                                              \
    }                                                                                                              \
    ZV_status install(ZV_U32 chip, void *record)                                                                   \
    {                                                                                                              \
        ZVI_ENTRY_OR_RAISE(e, chip, entry);                                                                        \
        e->object = record;                                                                                        \
        if ((entry) == ZVI_RES_ENET_MULTI_CLASS)                                                                   \
            e->state = 1;                                                                                          \
        return ZV_OK;                                                                                              \
    }

ZVI_REGISTRY_PLAIN_MODULES(ZVI_DEFINE_PLAIN_MODULE)
ZVI_REGISTRY_LOCKED_MODULES(ZVI_DEFINE_LOCKED_MODULE)

ZV_status ZVI_RegistryTaGet(ZV_U32 lock, void **out, ZV_U32 chip)
{
    return ZVI_RegistryPortGet(lock, out, chip, ZVI_RES_TA);
}

ZV_status ZVI_RegistryFifoGet(ZV_U32 lock, void **out, ZV_U32 chip)
{
    return ZVI_RegistryPortGet(lock, out, chip, ZVI_RES_FIFO);
}

ZV_status ZVI_RegistryFifoInstall(ZV_U32 chip, void *record)
{
    ZVI_ENTRY_OR_RAISE(e, chip, ZVI_RES_FIFO);
    e->object = record;
    if (record)
        *static_cast<ZV_U32 *>(record) = 0;
    return ZV_OK;
}

void *ZVI_RegistryInterruptQueue(ZV_U32 chip)
{
    if (!(ZVI_RegistryGlobalLockResourcesState(chip) & 1))
        return nullptr;
    return object_of(chip, ZVI_RES_INTERRUPT_QUEUE);
}

ZV_status ZVI_RegistryInterruptQueueInstall(ZV_U32 chip, void *record)
{
    ZVI_ENTRY_OR_RAISE(e, chip, ZVI_RES_INTERRUPT_QUEUE);
    e->object = record;
    return ZV_OK;
}

ZV_status ZVI_RegistryZcTsInstall(ZV_U32 chip, void *record)
{
    ZVI_ENTRY_OR_RAISE(e, chip, ZVI_RES_ZC_TS);
    e->object = record;
    zvi_registry.chips[chip].zc_ts = record;
    return ZV_OK;
}

ZV_status ZVI_RegistryPortGroupInstall(ZV_U32 chip, void *record)
{
    ZVI_ENTRY_OR_RAISE(e, chip, ZVI_RES_PORT_GROUP);
    e->object = record;
    return ZV_OK;
}

ZV_status ZVI_RegistryPortLimitInstall(ZV_U32 chip, void *record)
{
    ZVI_ENTRY_OR_RAISE(e, chip, ZVI_RES_PORT_LIMIT);
    e->object = record;
    return ZV_OK;
}

ZV_status ZVI_RegistryModuleRelease(ZV_U32 lock, void **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

/* ---- chip blocks ------------------------------------------------------------- */

ZVI_registry_chip *ZVI_RegistryChipBlockGet(ZV_U32 chip) { return chip_block(chip); }

ZV_status ZVI_RegistryRegisterBaseInstall(ZV_U32 chip, uintptr_t window)
{
    ZVI_registry_chip *c = chip_block(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    c->register_base.window = window;
    c->register_base.valid = 1;
    return ZV_OK;
}

ZV_status ZVI_RegistryRegisterBaseGet(ZV_U32 lock, ZVI_register_base **out, ZV_U32 chip)
{
    (void)lock;
    ZVI_registry_chip *c = chip_block(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (c->register_base.valid != 1)
        return ZVI_ERROR(ZV_ERR_RIF_BUS_UNINITIALIZED);
    *out = &c->register_base;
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
    ZVI_registry_chip *c = chip_block(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    c->timing = record;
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
    ZVI_registry_chip *c = chip_block(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!c->timing)
        return ZVI_ERROR(ZV_ERR_TS_UNINITIALIZED);
    *out = c->timing;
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
    ZVI_registry_chip *c = chip_block(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    *out = c->trs_allocation;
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
    ZVI_registry_chip *c = chip_block(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    c->capability = record;
    return ZV_OK;
}

ZVI_capability_record *ZVI_RegistryCapability(ZV_U32 chip)
{
    ZVI_registry_chip *c = chip_block(chip);
    return c ? c->capability : nullptr;
}

ZV_status ZVI_RegistryIwMemFreeListTypesGet(ZV_U32 lock, ZVI_mem_free_list **out, ZV_U32 chip, ZV_U32 type)
{
    (void)lock;
    ZVI_registry_chip *c = chip_block(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (type == 0 || type > ZVI_MEM_FREE_LIST_TYPES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = &c->free_lists[type - 1];
    return ZV_OK;
}

ZV_status ZVI_RegistryIwMemFreeListTypesRelease(ZV_U32 lock, ZVI_mem_free_list **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

/* ---- queue nodes and pools --------------------------------------------------- */

ZVI_object_block *ZVI_RegistryQNodesBlock(ZV_U32 chip)
{
    ZVI_registry_chip *c = chip_block(chip);
    return c ? &c->qnodes : nullptr;
}

ZV_status ZVI_RegistryQNodeGet(ZV_U32 lock, void **out, ZV_U32 chip, ZV_U32 index)
{
    (void)lock;
    ZVI_registry_chip *c = chip_block(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    void *r = object_record(&c->qnodes, index);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = r;
    return ZV_OK;
}

void *ZVI_RegistryQnodeGet(ZV_handle handle)
{
    ZVI_handle_fields f;
    if (ZVI_HandleDecode(handle, ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_QNODE), 0, ZV_ERR_ZDRV, &f) != 0)
        return nullptr;
    return object_record(&zvi_registry.chips[f.chip].qnodes, f.index);
}

ZV_status ZVI_RegistryPoolGet(ZV_U32 lock, void **out, ZV_handle pool)
{
    (void)lock;
    ZVI_handle_fields f;
    if (ZV_U32 code = ZVI_HandleDecode(pool, ZVI_HANDLE_CLASS_BIT(ZVI_HANDLE_POOL), 0, ZV_ERR_ZDRV, &f))
        return ZVI_ERROR(code);
    void *r = object_record(&zvi_registry.chips[f.chip].pools, f.index);
    if (!r)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = r;
    return ZV_OK;
}

void *ZVI_RegistryPoolFromPointerGet(void *pool) { return pool; }
void *ZVI_RegistryQNodeFromPointerGet(void *qnode) { return qnode; }

/* ---- channels ---------------------------------------------------------------- */

ZVI_channel_block *ZVI_RegistryRxChannelBlockGet(ZV_U32 chip) { return channel_block(chip, ZVI_CHANNEL_KIND_RX); }
ZVI_channel_block *ZVI_RegistryTxChannelBlockGet(ZV_U32 chip) { return channel_block(chip, ZVI_CHANNEL_KIND_TX); }

static ZV_status channel_record_get(void **out, ZV_U32 chip, ZV_U32 index, ZV_U32 kind, const char *function,
                                    ZV_U32 line)
{
    if (!chip_ok(chip))
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_ERR_ZELVANE);
    ZV_U8 *slot = channel_slot(channel_block(chip, kind), index);
    if (!slot)
        return ZVI_DebugCallback(ZVI_SOURCE, function, line, ZV_ERR_ZDRV);
    *out = slot + ZVI_CHANNEL_SLOT_RECORD;
    return ZV_OK;
}

ZV_status ZVI_RegistryRxChannelGet(ZV_U32 lock, void **out, ZV_U32 chip, ZV_U32 index)
{
    (void)lock;
    return channel_record_get(out, chip, index, ZVI_CHANNEL_KIND_RX, __func__, __LINE__);
}

ZV_status ZVI_RegistryTxChannelGet(ZV_U32 lock, void **out, ZV_U32 chip, ZV_U32 index)
{
    (void)lock;
    return channel_record_get(out, chip, index, ZVI_CHANNEL_KIND_TX, __func__, __LINE__);
}

ZV_status ZVI_RegistryChannelGet(ZV_U32 lock, void **out, ZV_handle handle)
{
    (void)lock;
    ZVI_handle_fields f;
    if (ZV_U32 code = ZVI_HandleDecode(handle, kChannelClasses, 0, ZV_ERR_ZDRV, &f))
        return ZVI_ERROR(code);
    return channel_record_get(out, f.chip, f.index, f.cls, __func__, __LINE__);
}

ZV_status ZVI_RegistryChannelRelease(ZV_U32 lock, void **out)
{
    (void)lock;
    *out = nullptr;
    return ZV_OK;
}

void *ZVI_RegistryChannelGetNoLock(ZV_handle handle)
{
    ZVI_handle_fields f;
    if (ZVI_HandleDecode(handle, kChannelClasses, 0, ZV_ERR_ZDRV, &f) != 0)
        return nullptr;
    ZV_U8 *slot = channel_slot(channel_block(f.chip, f.cls), f.index);
    return slot ? slot + ZVI_CHANNEL_SLOT_RECORD : nullptr;
}

ZV_status ZVI_RegistryChannelTagGet(ZV_U32 chip, ZV_U32 index, ZV_U32 kind, ZV_U32 *out)
{
    if (!chip_ok(chip))
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    ZV_U8 *slot = channel_slot(channel_block(chip, kind), index);
    if (!slot)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = reinterpret_cast<ZVI_channel_slot_head *>(slot)->tag;
    return ZV_OK;
}

ZV_status ZVI_RegistryChannelTagSet(ZV_U32 chip, ZV_U32 index, ZV_U32 kind, ZV_U32 value)
{
    if (!chip_ok(chip))
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    ZV_U8 *slot = channel_slot(channel_block(chip, kind), index);
    if (!slot)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    reinterpret_cast<ZVI_channel_slot_head *>(slot)->tag = value;
    return ZV_OK;
}

ZV_status ZVI_RegistryChannelBlockGroupOffsetGet(ZV_U32 chip, ZV_U32 group, ZV_U32 kind, ZV_U32 *out)
{
    if (!chip_ok(chip))
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    ZVI_channel_block *b = channel_block(chip, kind);
    if (!b || !b->group || group >= b->groups)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *out = b->group[group].offset;
    return ZV_OK;
}

} // extern "C"
