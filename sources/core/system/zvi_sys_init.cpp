/*
 * System init of one chip: ZV_SysInit(chip, context).
 *
 * Order (each failure releases the lock and returns the step's status):
 *   state and chip checks; the already-initialised test, before anything of
 *   the chip is rebuilt; capability record; TRS serial table; CRC-32 and
 *   MBC flags; chip 0's OS Ethernet bus; firmware registration; TPT; ZMUX
 *   device table; virtual buses; chip 0's data path stopped; the modules;
 *   queue-node and pool tables; event queues; interworking; gap sizes; packet
 *   records and firmware globals; trace callback; free-list thresholds; chip
 *   marked initialised; dump and display records. The modules' steps are
 *   positions of the module table (zvi_modules.h, ZVI_init_ops).
 *
 * Invariants:
 *  1. A chip is marked initialised only after every module step succeeded.
 *  2. A live (initialised) chip is refused before any of its records is
 *     touched, so a second ZV_SysInit changes nothing.
 *  3. A failed ZV_SysInit (the chip not marked initialised) gives back the
 *     chip memory its steps took and the records that name it (the modules'
 *     init.refused slots); the other records of the steps that ran stay
 *     installed, and every step replaces what an earlier run installed, so a
 *     retry builds the chip afresh without leaking, and driver release frees
 *     all of it.
 */
#define ZVI_SOURCE "../sources/core/system/zvi_sys_init"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/features/zvi_dps.h"
#include "core/features/zvi_dps_global.h"
#include "core/hash/zvi_hash_table.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/objects/zvi_objects_init.h"
#include "core/scheduler/zvi_sched.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_timing.h"
#include "core/system/zvi_driver.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_sys_init.h"
#include "core/zvi_capability.h"
#include "core/zvi_display.h"
#include "core/zvi_mq.h"
#include "core/zvi_pool.h"
#include "core/zvi_port_group.h"
#include "core/zvi_pq.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "core/zvi_names.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zdrv_system.h"
#include "zvl_platform.h"

namespace {

constexpr ZV_U8 kInitBusNone = 5;
constexpr ZV_U32 kOsEnetBusSelector = 0x40000000;
constexpr ZV_U32 kBusAssignmentNone = 2;

/* Entries whose records system init may own (ZVI_SysRecordInstall). */
constexpr ZV_U32 kOwnedEntries[] = {
    ZVI_RES_ZC_TS,          ZVI_RES_HOST_CMD,    ZVI_RES_HSPI_GLOBAL,   ZVI_RES_PORT_GROUP,
    ZVI_RES_PORT_LIMIT,     ZVI_RES_PRIORITY_QUEUE, ZVI_RES_MULTI_QUEUE, ZVI_RES_IW_GAP_SIZE,
    ZVI_RES_PACKET_GLOBAL,  ZVI_RES_MCH_GLOBAL,  ZVI_RES_TPT,           ZVI_RES_SCHEDULER,
    ZVI_RES_MQ_SCHEDULER,
    ZVI_RES_IW_BACKGROUND,  ZVI_RES_IW_OVERFLOW,
};

/* The tag of an owned record: state bit 0 and word 0 = its low address bits. */
ZV_U32 tag_of(const void *record) { return (ZV_U32)(uintptr_t)record; }

bool owned(const ZVI_registry_resource_entry &e)
{
    return e.object && (e.state & 1u) && e.word0 == tag_of(e.object);
}

/* Chip 0: the bus of the operating system's Ethernet interface. */
ZV_status os_enet_bus(ZVI_registry &reg)
{
    if (reg.os_enet_usage == 0) {
        reg.os_enet_bus = kInitBusNone;
        return ZV_OK;
    }
    if (ZVL_EventInit() != 0)
        return ZVI_ERROR(ZV_ERR_INIT);
    ZV_U8 bus = kInitBusNone;
    if (ZVL_GetBspBusAssignment(kOsEnetBusSelector, &bus, 0) == kBusAssignmentNone)
        bus = kInitBusNone;
    reg.os_enet_bus = bus;
    return ZV_OK;
}

using zvi::module_step;

/* The ATM global record; refused rather than ignored while no module takes it. */
ZV_status atm_init(ZV_U32 chip, const ZV_context &ctx)
{
    const zvi::Site site = ZVI_SITE;
    return zvi::module_call<&ZVI_init_ops::atm>(
        [&] { return ctx.atm_data ? zvi::raise(site, ZV_ERR_UNIMPLEMENTED) : ZV_status{ZV_OK}; }, chip, &ctx);
}

/* The module initialisations, in their order. */
ZV_status modules_init(ZV_U32 chip, const ZV_context &ctx)
{
    using Init = ZV_status (*)(ZV_U32);
    static constexpr Init before_atm[] = {ZVI_SysPortGroupInit, ZVI_SysPortLimitInit, ZVI_PriorityQueueInit,
                                          ZVI_MultiQueueInit};
    static constexpr Init after_atm[] = {module_step<&ZVI_init_ops::packet_global>,
                                         ZVI_HwDeviceInitialize,
                                         ZVI_ZelcoreTsInit,
                                         ZVI_TaInitialize,
                                         ZVI_SaInitialize,
                                         ZVI_FifoInitialize,
                                         ZVI_TguInitialize,
                                         ZVI_BrgInitialize,
                                         ZVI_SchedulerInitialize,
                                         ZVI_MqSchedulerInitialize,
                                         ZVI_HostCmdInitialize};
    for (Init init : before_atm)
        if (ZV_status s = init(chip); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = atm_init(chip, ctx); ZV_ERROR_P(s))
        return s;
    for (Init init : after_atm)
        if (ZV_status s = init(chip); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

/* Dump and display records of the registry, replacing earlier ones. */
ZV_status display_records(ZVI_registry &reg)
{
    ZVI_dump_state *dump = ZVI_DumpStateNew();
    ZVI_display_record *display = ZVI_DisplayRecordNew();
    if (!dump || !display) {
        ZVI_DumpStateDelete(dump);
        free(display);
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    }
    if (reg.dump)
        ZVI_DumpStateDelete(static_cast<ZVI_dump_state *>(reg.dump));
    free(reg.display);
    reg.dump = dump;
    reg.display = display;
    return ZV_OK;
}

ZV_status sys_init(ZVI_registry &reg, const zvi::ChipContext &c, const ZV_context &ctx)
{
    const ZV_U32 chip = c.index();
    ZVI_resource_table &res = c.resources();
    ZVI_registry_chip &block = c.block();
    /* A live chip keeps its records: refused before anything is rebuilt. */
    if (res.chip_state & 1u)
        return ZVI_ERROR(ZV_ERR_ZDRV_ALREADY_INITIALIZED);

    if (ZV_status s = ZVI_CapabilityCreate(chip); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CapabilityPlatform(chip); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_CapabilityHwDevice(chip); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_SetTrsStl(chip); ZV_ERROR_P(s))
        return s;
    reg.crc32_ready = 0;
    reg.iw_mbc = 0;
    /* Chip memory starts over: the host's copy of the hash tables is
       dropped (the other chips' tables are read back as they are reached). */
    ZVI_HashShadowRelease();

    if (chip == 0)
        if (ZV_status s = os_enet_bus(reg); ZV_ERROR_P(s))
            return s;
    if (ZV_status s = ZVI_DpsFeatures(chip, ctx.dps_pc_table, ctx.dps_image, ctx.dps_image_select); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_TptInitialize(chip); ZV_ERROR_P(s))
        return s;
    block.zmux_devices = nullptr;
    /* Nothing of an earlier life names anything any more. */
    zvi::names::clear(chip);
    if (ZV_status s = ZVI_MemoryVirtualBusesSet(c.find<zvi::slot::Memory>(), ctx.bus_bank); ZV_ERROR_P(s))
        return s;
    if (chip == 0)
        ZVI_OsShutdownZelvane(0); /* the data path stops before its modules are set up */

    if (ZV_status s = modules_init(chip, ctx); ZV_ERROR_P(s))
        return s;
    block.qnodes.max = ctx.max_qnodes;
    if (ZV_status s = ZVI_NodeInitialize(&block.qnodes); ZV_ERROR_P(s))
        return s;
    block.pools.max = ctx.max_pools;
    if (ZV_status s = ZVI_PoolBlockInitialize(&block.pools); ZV_ERROR_P(s))
        return s;
    if (ctx.int_queue_data)
        if (ZV_status s = ZVI_SysEventQueueInit(chip, ctx.int_queue_data); ZV_ERROR_P(s))
            return s;
    if (ctx.iw_data) {
        if (ZV_status s = module_step<&ZVI_init_ops::iw_free_lists>(chip); ZV_ERROR_P(s))
            return s;
        if (ZV_status s = zvi::module_call<&ZVI_init_ops::iw_global>(ZV_status{ZV_OK}, chip,
                                                                     static_cast<const ZV_iw_global *>(ctx.iw_data));
            ZV_ERROR_P(s))
            return s;
    }
    (void)module_step<&ZVI_init_ops::iw_gap_size>(chip);
    using Init = ZV_status (*)(ZV_U32);
    static constexpr Init globals[] = {module_step<&ZVI_init_ops::hdlc>, module_step<&ZVI_init_ops::hspi>,
                                       module_step<&ZVI_init_ops::mch_global>, ZVI_DpsGlobalInit};
    for (Init init : globals)
        if (ZV_status s = init(chip); ZV_ERROR_P(s))
            return s;
    (void)ZVI_ZeltoolsTraceCallback(chip);
    if (ZV_status s = module_step<&ZVI_init_ops::free_lists>(chip); ZV_ERROR_P(s))
        return s;

    res.chip_state |= 1u;
    return display_records(reg);
}

} // namespace

extern "C" {

void *ZVI_SysRecordInstall(ZV_U32 chip, ZV_U32 k, size_t size)
{
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, k);
    if (!e || size == 0)
        return nullptr;
    void *record = ZVI_dirty_malloc(size);
    if (!record)
        return nullptr;
    memset(record, 0, size);
    if (owned(*e))
        free(e->object);
    e->object = record;
    e->word0 = tag_of(record);
    e->state |= 1u;
    return record;
}

void ZVI_SysInitRelease(ZV_U32 chip)
{
    ZVI_registry_chip *block = ZVI_RegistryChipBlockGet(chip);
    if (!block)
        return;
    for (ZV_U32 k : kOwnedEntries) {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, k);
        if (!e || !owned(*e))
            continue;
        if (k == ZVI_RES_ZC_TS && block->zc_ts == e->object)
            block->zc_ts = nullptr;
        ZVI_ResourceRelease(e);
        e->word0 = 0;
    }
    ZVI_NodeBlockRelease(&block->qnodes);
}

ZV_status ZV_SysInit(ZV_U32 chip, ZV_context *context)
{
    /* Before driver init (no lock exists yet) the call is refused as
       uninitialised; after it the state, the chip and the context are
       checked in that order, under the lock. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, zvi::OnState{ZV_ERR_GLOBAL_UNINITIALIZED});
    if (!call)
        return call.status();
    if (!zvi::phase_holds(zvi::Phase::BeforeSysCommit, ZVI_RegistryGlobalLockState()))
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    if (ZV_status s = call.take_chip(ZVI_SITE, chip); ZV_ERROR_P(s))
        return s;
    if (!context)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_MemoryJournalOpen();
    const ZV_status s = sys_init(call.registry(), call.chip(), *context);
    /* Refused before the chip was marked initialised (a live chip's refusal
       touches nothing): the records naming the chip memory its steps took go,
       then that memory, so the retry builds the chip afresh. */
    const bool refused = ZV_ERROR_P(s) && !(call.chip().resources().chip_state & 1u);
    if (refused)
        zvi::module_each<&ZVI_init_ops::refused>(chip);
    ZVI_MemoryJournalClose(refused ? 1 : 0);
    return s;
}

} // extern "C"
