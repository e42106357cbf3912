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
 */
#define ZVI_SOURCE "../sources/core/zvi_registry_class"
#include "core/zvi_status.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "zvl_platform.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVI_registry_resource_entry) == 12, "resource entry: three words on the target");
static_assert(sizeof(ZVI_resource_table) == 8 + 12 * ZVI_RESOURCE_ENTRIES, "two-word header and the entries");
static_assert(sizeof(ZVI_vbank) == 28, "virtual-bank record: seven words on the target");
#endif

ZVI_registry zvi::detail::registry;
ZV_U32 *const zvi::detail::chip_count_word = &zvi::detail::registry.nchips;

namespace {

ZVI_registry &zvi_registry = zvi::detail::registry;

using zvi::detail::state_ref;
std::atomic_ref<ZV_U32> nchips_ref() { return std::atomic_ref<ZV_U32>(zvi_registry.nchips); }

/* Outside the record: the clearing never touches it. */
constinit std::atomic<ZV_U32> registry_life{0};
static_assert(std::atomic<ZV_U32>::is_always_lock_free);

ZVI_vbank *vbank_of(ZV_U32 n) { return n < ZVI_VBANKS ? &zvi_registry.vbanks[n] : nullptr; }

/* A field of virtual bank n, 0 (NULL) beyond the banks. */
template <typename T> T vbank_field(ZV_U32 n, T ZVI_vbank::*field)
{
    const ZVI_vbank *v = vbank_of(n);
    return v ? v->*field : T{};
}

} // namespace

/* ---- chips and handles ------------------------------------------------------ */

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
    if (ZV_U32 code = zvi::handle_check(handle, classes, limit, bad, f))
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
    /* The registry lock is a hardware semaphore: it exists once the chip is
       mapped, so a chip that cannot be reached (a device node missing, the
       bus record refused, a bus that cannot be mapped, no register bus) is a
       lock that cannot be prepared. */
    /* Without a driver no register is kept: this init takes it again once
       it has mapped the registers (a window mapped anew may lie elsewhere). */
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE)
        ZVI_RegistryLockRegisterDrop();
    if (ZVL_LockKeyInit(ZVI_REGISTRY_LOCK_KEY, &word) != 0)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    ZVI_RegistryGlobalLockSet(word);
    return ZV_OK;
}

void ZVI_RegistryClear(void)
{
    /* Calls on other threads read the lock word (to take the lock), the
       state word, the chip count and the event callbacks without the lock,
       at any moment of a release: those words are never written by the bulk
       clearing. The chip count goes to 0 first (no chip is reached any
       more), the lock's kept register and the cleared callbacks one by one,
       atomically; the lock word and the state stay for the caller to
       change; the rest, which only lock holders read, is cleared in two runs
       around them. */
    static_assert(offsetof(ZVI_registry, lock_word) < offsetof(ZVI_registry, system_clock) &&
                      offsetof(ZVI_registry, state) < offsetof(ZVI_registry, system_clock) &&
                      offsetof(ZVI_registry, nchips) < offsetof(ZVI_registry, system_clock) &&
                      offsetof(ZVI_registry, lock_register) < offsetof(ZVI_registry, system_clock),
                  "the words read without the lock lie before the first run");
    nchips_ref().store(0);
    registry_life.fetch_add(1);
    ZVI_RegistryLockRegisterDrop();
    for (ZV_U32 k = 0; k < ZVI_EVENT_CALLBACKS_CLEARED; k++)
        std::atomic_ref<ZV_callback>(zvi_registry.event_callbacks[k]).store(nullptr, std::memory_order_release);
    auto *bytes = reinterpret_cast<unsigned char *>(&zvi_registry);
    const size_t first = offsetof(ZVI_registry, system_clock);
    const size_t callbacks = offsetof(ZVI_registry, event_callbacks);
    const size_t after = callbacks + sizeof zvi_registry.event_callbacks;
    memset(bytes + first, 0, callbacks - first);
    memset(bytes + after, 0, sizeof zvi_registry - after);
}

ZV_U32 ZVI_RegistryLife(void) { return registry_life.load(); }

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
    return type < ZVI_EVENT_CALLBACKS
               ? std::atomic_ref<ZV_callback>(zvi_registry.event_callbacks[type]).load(std::memory_order_acquire)
               : nullptr;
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

ZV_U8 ZVI_RegistryGlobalLockVBankBus(ZV_U32 vbank) { return vbank_field(vbank, &ZVI_vbank::bus); }
ZV_U32 ZVI_RegistryGlobalLockVBankBase(ZV_U32 vbank) { return vbank_field(vbank, &ZVI_vbank::base); }
ZV_U32 ZVI_RegistryGlobalLockVBankEnd(ZV_U32 vbank) { return vbank_field(vbank, &ZVI_vbank::end); }
uintptr_t ZVI_RegistryGlobalLockVBankHostOffset(ZV_U32 vbank) { return vbank_field(vbank, &ZVI_vbank::host_offset); }
uintptr_t ZVI_RegistryGlobalLockVBankUncashedOffset(ZV_U32 vbank)
{
    return vbank_field(vbank, &ZVI_vbank::uncached_offset);
}
ZVI_vbank_memory *ZVI_RegistryGlobalLockVBankMemObj(ZV_U32 vbank) { return vbank_field(vbank, &ZVI_vbank::memory); }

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
