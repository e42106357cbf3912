/*
 * Driver init and release.
 *
 *   state 0 --ZV_DriverInit--> 0x10000001 --(commit)--> 0x20000001 / 0x40000001
 *   any non-zero state --ZV_DriverRelease--> 0 (lock destroyed)
 *
 * Invariants:
 *  1. A failed ZV_DriverInit leaves the state 0 and gives back everything it
 *     took, in reverse order (heaps, tables, records, the platform), so a
 *     later init starts from the same place as the first.
 *  2. ZV_DriverRelease gives back everything driver init took; after it no
 *     registry field refers to freed storage and the chip count is 0.
 *  3. Both run under the registry lock, except the lock preparation and the
 *     debug-callback defaults before it, and the lock destruction after it.
 *     Every exit after the lock is taken releases it.
 *  4. Before the first init (state 0) the lock does not exist: release reads
 *     the state first and answers ZV_OK without touching the lock.
 *  5. A failed init that leaves no driver up also gives back the chip's
 *     mappings and device nodes, after the lock (which lives in the chip) is
 *     released; a refusal because a driver is up touches nothing.
 *  6. Release frees nothing while an event service run is in progress: it
 *     closes the event service's gate and waits for the runs of other
 *     threads first, before it takes the lock (a run's callback may call the
 *     driver). A release that fails puts the gate back as it stood: the
 *     driver and its runs go on. A driver init after a failed commit, which
 *     frees that driver's storage, does the same.
 */
#define ZVI_SOURCE "../sources/core/system/zvi_driver"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/events/zvi_event_service.h"
#include "core/features/zvi_limits.h"
#include "core/hash/zvi_hash_table.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_driver.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_registry.h"
#include "core/features/zvi_dps.h"
#include "core/features/zvi_dps_global.h"
#include "core/zvi_capability.h"
#include "core/zvi_display.h"
#include "core/zvi_policer.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_timing.h"
#include "core/zvi_names.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_device_reset.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "hardware/zelvane3/zvi_hw_zelwire.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zdrv_driver.h"
#include "zvl_platform.h"

namespace {

constexpr ZV_U32 kBoardScanLimit = 44;     /* descriptors 0-43 */
constexpr ZV_U32 kVbankEnd = 2;            /* ZVL_GetVbank: no more banks */
constexpr ZV_U32 kVbankSkip = 1;           /* ZVL_GetVbank: no bank at this number */
constexpr ZV_U8 kFlagHostHeap = 0x80;      /* descriptor flags: the host heap's bank */
constexpr ZV_U8 kFlagMemoryIndex = 0x3F;   /* descriptor flags: bank-memory index */
constexpr ZV_U32 kHostBankMin = 0x100001;  /* more than 1 MiB */
constexpr ZV_U32 kBumpMaxSize = 0x100000;  /* banks up to 1 MiB are bump-allocated */
constexpr ZV_U8 kBusInternal = 2;
constexpr ZV_U8 kBusNone = 5;
constexpr ZV_U8 kBusBoard = 6;
constexpr ZV_U32 kIdlePolling = 63; /* the serial number of the idle polling address */

const ZVI_board_answers kPlatformAnswers = {ZVL_GetZelvanes, ZVL_GetVbank};
const ZVI_board_answers *board = &kPlatformAnswers;

/* Gives back the storage that driver init builds; safe on a partly built
   registry (everything not yet made is NULL or unused). */
void storage_release(ZVI_registry &reg)
{
    /* The dump state closes any dump file it has open. */
    ZVI_DumpStateDelete(static_cast<ZVI_dump_state *>(reg.dump));
    reg.dump = nullptr;
    free(reg.display);
    reg.display = nullptr;
    ZVI_heap *veneer = reg.malloc_descriptor.veneer_heap;
    /* What hangs on the channel records goes before the records do. */
    if (reg.resources)
        for (ZV_U32 c = 0; c < reg.nchips; c++)
            zvi::module_each<&ZVI_release_ops::chip_channels>(c);
    ZVI_ReleaseDynamicStorage();
    for (ZVI_vbank_memory &m : reg.bank_memories) {
        if (m.kind == ZVI_VBANK_MEMORY_HEAP && m.heap != veneer)
            ZVI_PrivateMemoryDone(m.heap);
        m = ZVI_vbank_memory{};
    }
    for (ZVI_registry_chip &c : reg.chips) {
        free(c.trs_allocation);
        c.trs_allocation = nullptr;
        free(c.timing);
        c.timing = nullptr;
        zvi::names::release(c);
        ZVI_PoolBlockRelease(&c.pools); /* the pool slots of ZV_SysInit */
        zvi::module_each<&ZVI_release_ops::chip_storage>(&c); /* e.g. blocks freed by the lookups */
    }
    if (reg.resources) {
        for (ZV_U32 c = 0; c < reg.nchips; c++) {
            ZVI_PolicerRelease(c); /* the optional policer module, started by the application */
            zvi::module_each<&ZVI_release_ops::chip_records>(c); /* e.g. the device records of the creates */
            /* Records that system init hangs on the chip: firmware and capabilities. */
            ZVI_DpsRelease(c);
            ZVI_DpsGlobalRelease(c);
            ZVI_SaRelease(c); /* with its agent-arbiter and CFU records */
            (void)ZVI_CapabilityRelease(c);
            ZVI_TguRelease(c);
            ZVI_BrgRelease(c);
            ZVI_HwDeviceRelease(c);
            const zvi::ChipContext chip = zvi::ChipContext::of(c);
            if (ZVI_fifo_manager *fifo_manager = chip.find<zvi::slot::Fifo>()) {
                free(fifo_manager);
                chip.install<zvi::slot::Fifo>(nullptr);
            }
            ZVI_ResourceRelease(&reg.resources[c].entry[ZVI_RES_MEMORY]);
            ZVI_ResourceRelease(&reg.resources[c].entry[ZVI_RES_TA]);
            ZVI_EventQueueRelease(c);
            ZVI_SysInitRelease(c); /* the module records and queue nodes of ZV_SysInit */
        }
        free(reg.resources);
        ZVI_RegistryResourcesSet(nullptr);
    }
}

/* The banks the board describes, numbered from 1 in the order kept. */
struct BoardBanks {
    ZVL_bus_mapping bank[ZVI_VBANKS];
    ZV_U32 count = 0;
};

void collect_banks(ZVI_registry &reg, BoardBanks &banks)
{
    for (ZV_U32 j = 0; j < kBoardScanLimit; j++) {
        ZVL_bus_mapping d{};
        const ZV_U32 r = board->vbank((ZV_U8)j, &d);
        if (r == kVbankEnd)
            break;
        if (r == kVbankSkip)
            continue;
        const ZV_U32 i = ++banks.count;
        banks.bank[i] = d;
        if (d.characteristics & kFlagHostHeap) {
            reg.host_vbank = i;
            reg.host_offset = d.uncached_offset;
        }
    }
}

ZV_status veneer_heap_create(ZVI_registry &reg, const BoardBanks &banks)
{
    if (reg.host_vbank == 0)
        return ZV_OK;
    const ZVL_bus_mapping &h = banks.bank[reg.host_vbank];
    if (h.size < kHostBankMin)
        return ZVI_ERROR(ZV_ERR_BSP_BANKS_INVALID);
    const uintptr_t start = (uintptr_t)h.start + h.uncached_offset;
    const uintptr_t end = start + h.size;
    if (ZV_status s = ZVI_VeneerRangeCheck(start, end); ZV_ERROR_P(s))
        return s;
    if (ZVI_VeneerMallocInit(start, end, &reg.malloc_descriptor.veneer_heap) == 0 ||
        !reg.malloc_descriptor.veneer_heap)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    return ZV_OK;
}

/* Virtual bank k from its descriptor, and the bank memory that serves it. */
ZV_status vbank_fill(ZVI_registry &reg, ZV_U32 k, const ZVL_bus_mapping &d)
{
    ZVI_vbank &v = reg.vbanks[k];
    v.chip = d.chip;
    v.bus = d.bus;
    v.bank = d.bank;
    v.base = d.start;
    v.end = d.start + d.size;
    v.host_offset = d.uncached_offset;
    v.uncached_offset = d.uncached_offset;

    const ZV_U32 m = d.characteristics & kFlagMemoryIndex;
    if (m > ZVI_VBANK_LAST || d.chip >= reg.nchips)
        return ZVI_ERROR(ZV_ERR_BSP_BANKS_INVALID);
    v.memory_index = (ZV_U8)m;
    ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(d.chip);
    if (ZV_status s = ZVI_MemorySetVbankofBusBank(map, d.bus, d.bank, k); ZV_ERROR_P(s))
        return s;

    ZVI_vbank_memory &mem = reg.bank_memories[m];
    if (mem.users > 0) {
        /* Two virtual banks that share a bank memory map the same memory. */
        const ZVI_vbank &first = reg.vbanks[mem.owner];
        if (d.size != first.end - first.base)
            return ZVI_ERROR(ZV_ERR_BSP_BANKS_INVALID);
    } else {
        mem.owner = k;
        if (d.bus == kBusInternal || d.size <= kBumpMaxSize) {
            mem.kind = ZVI_VBANK_MEMORY_BUMP;
            mem.current = v.base;
            mem.end = v.end;
        } else {
            mem.kind = ZVI_VBANK_MEMORY_HEAP;
            mem.heap = k == reg.host_vbank ? reg.malloc_descriptor.veneer_heap
                                           : ZVI_PrivateMemoryInit(v.base, v.end);
            if (!mem.heap)
                return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        }
    }
    mem.users++;
    v.memory = &mem;
    return ZV_OK;
}

/* The chip's TRS allocation record, register window and time-stamp check. */
ZV_status chip_registers_check(ZVI_registry &reg, ZV_U32 chip)
{
    auto *trs = static_cast<ZVI_trs_allocation *>(ZVI_dirty_malloc(sizeof(ZVI_trs_allocation)));
    if (!trs)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    memset(trs, 0, sizeof *trs);
    reg.chips[chip].trs_allocation = trs;

    /* The platform answers "no address" for a chip it does not map: that chip
       has no register base, rather than one at an address nobody mapped. */
    const uintptr_t window = ZVL_RegBaseGet(chip);
    if (window != 0 && window != ZVL_NO_ADDRESS)
        ZVI_RegistryRegisterBaseInstall(chip, window);
    const auto rb = zvi::window(ZVI_SITE, chip);
    if (!rb)
        return rb.status();
    if (ZVI_TaIsTsEnable(ZVI_TaRegBaseGet(*rb)) == 0)
        return ZVI_ERROR(ZV_ERR_TS_TIMER_DISABLED);
    return ZV_OK;
}

/* Undoes a driver init that failed after the registry was cleared. */
void init_undo(ZVI_registry &reg, bool platform_started)
{
    storage_release(reg);
    if (platform_started)
        ZVL_DriverRelease();
    ZVI_RegistryClear();
}

} // namespace

extern "C" {

void ZVI_DriverBoardAnswersSet(const ZVI_board_answers *answers)
{
    board = answers ? answers : &kPlatformAnswers;
}

ZV_status ZVI_DriverInitBsp(ZVI_registry *registry)
{
    ZVI_registry &reg = *registry;
    const ZV_U32 n = board->zelvanes();
    if (n == 0 || n > ZVI_CHIPS_MAX)
        return ZVI_ERROR(ZV_ERR_BSP_ZELVANES_INVALID);
    ZVI_RegistryNZelvanesSet(n);
    reg.host_vbank = 0;

    BoardBanks banks;
    collect_banks(reg, banks);
    if (ZV_status s = veneer_heap_create(reg, banks); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_BspHeapInit(&reg.vbanks[0]); ZV_ERROR_P(s))
        return s;

    auto *tables = static_cast<ZVI_resource_table *>(ZVI_dirty_malloc(n * sizeof(ZVI_resource_table)));
    if (!tables)
        return ZVI_ERROR(ZV_ERR_BSP_ALLOC_REGISTRY);
    memset(tables, 0, n * sizeof(ZVI_resource_table));
    ZVI_RegistryResourcesSet(tables);

    const ZV_U32 clock = ZVL_GetProcessorSpeed();
    reg.system_clock = clock;
    for (ZV_U32 c = 0; c < n; c++)
        if (ZV_status s = ZVI_TimingCreate(c, clock); ZV_ERROR_P(s))
            return s;
    ZVL_TimeInit();

    for (ZV_U32 c = 0; c < n; c++) {
        auto *map = static_cast<ZVI_memory_map *>(ZVI_dirty_malloc(sizeof(ZVI_memory_map)));
        if (!map)
            return ZVI_ERROR(ZV_ERR_BSP_ALLOC_REGISTRY);
        memset(map, 0, sizeof *map);
        (void)zvi::install<zvi::slot::Memory>(ZVI_SITE, c, map);
    }

    for (ZV_U32 k = 1; k <= banks.count; k++) {
        const ZVL_bus_mapping &d = banks.bank[k];
        if (d.bus == kBusNone || d.bus == kBusBoard)
            continue; /* not used by the driver: the record stays empty */
        if (ZV_status s = vbank_fill(reg, k, d); ZV_ERROR_P(s))
            return s;
    }
    reg.nvbanks = banks.count;

    for (ZV_U32 c = 0; c < n; c++)
        if (ZV_status s = chip_registers_check(reg, c); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

} // extern "C"

namespace {

/* Steps 3-11 of driver init, under the registry lock; refusals are raised at
   `site`, the public call's. */
ZV_status driver_init_locked(const zvi::Site &site)
{
    zvi::RegistryLock lock(site);
    if (!lock)
        return lock.status();
    ZVI_registry &reg = lock.registry();
    if (ZVI_RegistryGlobalLockAfterDriverInit())
        return zvi::raise(site, ZV_ERR_ZDRV_ALREADY_INITIALIZED);

    /* After a failed commit the previous driver's storage is still held. */
    if (ZVI_RegistryGlobalLockState() != ZVI_STATE_NONE)
        storage_release(reg);
    ZVI_RegistryClear();
    ZVI_ErrorSpaceInit();

    if (ZVL_DriverInit() != 0) {
        ZV_status s = zvi::raise(site, ZV_ERR_INIT);
        init_undo(reg, false);
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
        return s;
    }
    ZVI_RegistryLockRegisterTake(); /* the chip's registers are mapped now */
    ZV_status s = ZVI_DriverInitBsp(&reg);
    if (!ZV_ERROR_P(s))
        s = ZVI_EventCallBackInitialize(&reg);
    if (!ZV_ERROR_P(s) && ZVL_OsService(ZVL_OS_SERVICE_ENET_USAGE, &reg.os_enet_usage) != 0)
        s = zvi::raise(site, ZV_ERR_INIT);
    if (ZV_ERROR_P(s)) {
        init_undo(reg, true);
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
        return s;
    }
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
    return ZV_OK;
}

/* Puts the event service's gate back as it stood when a release fails: the
   driver is still up, and so are its runs. */
class ServiceQuiesced {
public:
    ServiceQuiesced() : gate_(ZVI_EventServiceQuiesce()) {}
    ~ServiceQuiesced()
    {
        if (!released_)
            ZVI_EventServiceReopen(gate_);
    }
    ServiceQuiesced(const ServiceQuiesced &) = delete;
    ServiceQuiesced &operator=(const ServiceQuiesced &) = delete;
    void released() { released_ = true; }

private:
    ZV_U32 gate_;
    bool released_ = false;
};

} // namespace

extern "C" {

ZV_status ZV_DriverInit(void)
{
    ZV_status s = ZVI_VeneerLockInit();
    bool quiesced = false;
    ZV_U32 gate = 0;
    if (!ZV_ERROR_P(s)) {
        ZVI_RegisterDebugCallbacks();
        /* After a failed commit this init frees the failed driver's storage,
           as a release does: first no event-service run may start and those
           of other threads are waited for (without the lock: a run's
           callback may call the driver). */
        if (ZVI_RegistryGlobalLockState() != ZVI_STATE_NONE && !ZVI_RegistryGlobalLockAfterDriverInit()) {
            gate = ZVI_EventServiceQuiesce();
            quiesced = true;
        }
        s = driver_init_locked(ZVI_SITE);
    }
    if (!ZV_ERROR_P(s)) {
        ZVI_EventServiceResume();
        return ZV_OK;
    }
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE) {
        ZVI_RegistryLockRegisterDrop(); /* the register goes with the window */
        ZVLI_BusesClose(); /* no driver is up: nothing of the chip stays taken */
    } else if (quiesced) {
        ZVI_EventServiceReopen(gate); /* refused: the driver that is up is served as before */
    }
    return s;
}

void ZVI_DisableDevices(ZV_U32 chip)
{
    const auto rb = zvi::window(ZVI_SITE, chip);
    if (!rb)
        return;
    for (ZV_U32 t = 0; t < ZVI_HwTguCount(); t++)
        ZVI_HwTguDisableDirect(ZVI_HwTguControlRegister(*rb, t));
    ZV_U16 tdm_ports = 0;
    if (!ZV_ERROR_P(ZVI_Limits(chip, ZVI_LIMIT_TDI_PORTS, &tdm_ports)))
        for (ZV_U32 j = 0; j < tdm_ports; j++)
            ZVI_HwTdiDisable(chip, j, ZVI_RegistryResourceEntryGet(chip, ZVI_RES_TDM_PORT_FIRST + j)->object);
    ZVI_HwUpiDevicesDisable(chip);
    ZVI_HwEnetDevicesDisable(chip);
}

void ZVI_ClearPollingAddresses(ZV_U32 chip)
{
    const auto rb = zvi::window(ZVI_SITE, chip);
    if (!rb)
        return;
    for (ZV_U32 t = 0; t < ZVI_HwTguCount(); t++)
        ZVI_HwTguThreadModeDirectSet(ZVI_HwTguControlRegister(*rb, t), 0, 0, 0, 0, 0, 0, kIdlePolling, 0);
    ZV_U16 tdm_ports = 0;
    if (!ZV_ERROR_P(ZVI_Limits(chip, ZVI_LIMIT_TDI_PORTS, &tdm_ports))) {
        for (ZV_U32 j = 0; j < tdm_ports; j++) {
            void *port = ZVI_RegistryResourceEntryGet(chip, ZVI_RES_TDM_PORT_FIRST + j)->object;
            ZVI_HwTdiSetSaPollingRx(chip, j, port, kIdlePolling);
            ZVI_HwTdiSetSaPollingTx(chip, j, port, kIdlePolling);
        }
    }
    for (ZV_U32 j = 0; j < ZVI_HwUpiMaxNumGet(); j++) {
        void *port = ZVI_RegistryResourceEntryGet(chip, ZVI_RES_UPI_PORT_FIRST + j)->object;
        ZVI_HwUpiSetSaPollingRx(chip, j, port, kIdlePolling);
        ZVI_HwUpiSetSaPollingTx(chip, j, port, kIdlePolling);
    }
    ZVI_HwEnetPollingAddressesClear(chip);
}

void ZVI_OsShutdownZelvane(ZV_U32 chip)
{
    if (ZVI_IsSaEnabled(chip) == 1) {
        ZVI_SaDecommit(chip);
        ZVI_DisableDevices(chip);
    }
    ZVI_TaDecommit(chip);
    ZVI_ClearPollingAddresses(chip);
    ZVI_ZmmFifoInitialize(chip);
}

ZV_status ZV_DriverRelease(void)
{
    /* Nothing was ever initialised (or all is released): no lock exists. */
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE)
        return ZV_OK;
    ServiceQuiesced quiesced;
    zvi::RegistryLock lock(ZVI_SITE);
    if (!lock)
        return lock.status();
    ZVI_registry &reg = lock.registry();
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE) {
        quiesced.released();
        return ZV_OK; /* released by another thread meanwhile */
    }
    const ZV_U32 n = ZVI_RegistryGlobalLockNZelvanes();

    for (ZV_U32 c = 0; c < n; c++) {
        const ZVI_ptp_ops *ptp = zvi::find<zvi::slot::Ptp>(c);
        if (ptp && ptp->release)
            if (ZV_status s = ptp->release(c); ZV_ERROR_P(s))
                return s;
    }
    for (ZV_U32 c = 0; c < n; c++)
        ZVI_OsShutdownZelvane(c);
    for (ZV_U32 c = 0; c < n; c++)
        if (ZV_status s = ZVI_HwZelbusReset(c); ZV_ERROR_P(s))
            return s;
    /* Bus errors stay reported while the chips wind down. */
    for (ZV_U32 c = 0; c < n; c++) {
        ZVL_IntConnect(c, ZVL_INT_BUS_ERROR, nullptr, ZVI_ReportEventBusError);
        ZVL_IntEnable(c, ZVL_INT_BUS_ERROR);
    }
    for (ZV_U32 c = 0; c < n; c++) {
        if (c == 0 && reg.os_enet_usage == 0) {
            ZVL_IntDisable(0, ZVL_INT_CHIP0_SERVICE_LINE);
            ZVL_IntDisable(0, ZVL_INT_SERVICE);
            ZVL_IntDisable(0, ZVL_INT_CHIP0_OVERRUN_LINE);
            ZVL_IntDisable(0, ZVL_INT_OVERRUN);
        } else if (c == 0) {
            ZVL_IntDisable(0, ZVL_INT_SERVICE);
            ZVL_IntDisable(0, ZVL_INT_OVERRUN);
        } else {
            ZVL_IntDisable(c, ZVL_INT_CHIPN_SERVICE_LINE);
            ZVL_IntDisable(c, ZVL_INT_CHIPN_OVERRUN_LINE);
        }
    }
    ZVL_IntConnect(0, ZVL_INT_RELEASE_SERVICE, nullptr, ZVI_IntEventService);
    ZVL_IntConnect(0, ZVL_INT_RELEASE_OVERRUN, nullptr, ZVI_ReportEventOverrun);

    storage_release(reg);
    ZVI_HashShadowRelease();
    ZVL_DriverRelease();

    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
    ZVI_RegistryClear();
    quiesced.released();
    lock.release();
    ZVL_LockDestroy(ZVI_REGISTRY_LOCK_KEY, &reg.lock_word);
    return ZV_OK;
}

} // extern "C"
