/*
 * System commit; see zvi_sys_commit.h.
 *
 * Invariants:
 *  1. The state moves only under the lock, once: to 0x20000001 after every
 *     phase succeeded, to 0x40000001 at the first failing step (steps done
 *     are not undone). A commit refused for its state changes nothing.
 *  2. The lock is released on every path (zvi::RegistryCall).
 *  3. Optional modules are committed through the operation record they
 *     installed; an installed record whose required commit slot is empty is
 *     a driver fault (ZV_ERR_ZDRV), reported under the module's commit name.
 */
#define ZVI_SOURCE "../sources/core/system/zvi_sys_commit"
#include "core/zvi_status.h"

#include <atomic>
#include <iterator>

#include "core/debug/zvi_debug_area.h"
#include "core/events/zvi_event_service.h"
#include "core/events/zvi_events_commit.h"
#include "core/features/zvi_dps_global.h"
#include "core/features/zvi_dps_load.h"
#include "core/objects/zvi_objects_commit.h"
#include "core/scheduler/zvi_sched_commit.h"
#include "core/system/zvi_driver.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/system/zvi_sys_commit.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "iw/core/zvi_iw_commit.h"
#include "iw/phs/zvi_phs_commit.h"
#include "layer_1/enet/zvi_enet_commit.h"
#include "layer_1/tdi/zvi_trans_commit.h"
#include "layer_2/atm/aal/zvi_aal_commit.h"
#include "layer_2/atm/core/zvi_atm_commit.h"
#include "layer_2/packet/zvi_packet_commit.h"
#include "zdrv_system.h"
#include "zvl_platform.h"

namespace {

std::atomic<ZVI_commit_observer> observer{nullptr};

void tell(ZV_U32 chip, const char *step)
{
    if (ZVI_commit_observer o = observer.load())
        o(chip, step);
}

/* Operation `slot` of a module's operation record. */
ZVI_module_op op_of(void *record, ZV_U32 slot) { return static_cast<ZVI_module_op *>(record)[slot]; }

using FunctionsGet = ZV_status (*)(ZV_U32, void **, ZV_U32);

/* A function record fetched from the registry (entry present): its commit
   slot when set, then the record given back; any failure ends the commit. */
ZV_status function_record_commit(ZV_U32 chip, ZV_U32 entry, FunctionsGet get, ZV_U32 slot)
{
    if (!ZVI_RegistryResourceEntryValidCheck(chip, entry))
        return ZV_OK;
    void *record = nullptr;
    if (ZV_status s = get(1, &record, chip); ZV_ERROR_P(s))
        return s;
    if (record)
        if (ZVI_module_op commit = op_of(record, slot))
            if (ZV_status s = commit(chip); ZV_ERROR_P(s)) {
                (void)ZVI_RegistryModuleRelease(0, &record);
                return s;
            }
    return ZVI_RegistryModuleRelease(0, &record);
}

/* An installed module's commit slot; an empty one is ZV_ERR_ZDRV reported
   under `name` when `required`, skipped otherwise. */
ZV_status module_commit(ZV_U32 chip, void *record, ZV_U32 slot, const char *name, bool required, ZV_U32 line)
{
    if (!record)
        return ZV_OK;
    ZVI_module_op commit = op_of(record, slot);
    if (!commit)
        return required ? ZVI_DebugCallback(ZVI_SOURCE, name, line, ZV_ERR_ZDRV) : static_cast<ZV_status>(ZV_OK);
    return commit(chip);
}

#define ZVI_MODULE_COMMIT(chip, getter, slot, name, required)                                                      \
    module_commit(chip, getter(chip), slot, name, required, static_cast<ZV_U32>(__LINE__))

/* Slots of the optional modules' commit operations. */
constexpr ZV_U32 kLinkAggregationSlot = 1;
constexpr ZV_U32 kEfmBondingEnetSlot = 1;
constexpr ZV_U32 kRohcSlot = 2;
constexpr ZV_U32 kMmbIphcSlot = 2;
constexpr ZV_U32 kPolicerSlot = 1;
constexpr ZV_U32 kCongestionSlot = 0;
constexpr ZV_U32 kPceSlot = 0;
constexpr ZV_U32 kPtpSlot = 1;
constexpr ZV_U32 kGpeSlot = 1;

ZV_status link_aggregation_commit(ZV_U32 chip)
{
    return function_record_commit(chip, ZVI_RES_LINK_AGGREGATION, ZVI_RegistryLinkAggregationFunctionsGet,
                                  kLinkAggregationSlot);
}
ZV_status efm_bonding_enet_commit(ZV_U32 chip)
{
    return function_record_commit(chip, ZVI_RES_EFM_BONDING_ENET, ZVI_RegistryEfmBondingEnetFunctionsGet,
                                  kEfmBondingEnetSlot);
}
ZV_status ptp_commit(ZV_U32 chip)
{
    return function_record_commit(chip, ZVI_RES_PTP, ZVI_RegistryPtpFunctionsGet, kPtpSlot);
}
ZV_status rohc_commit(ZV_U32 chip) { return ZVI_MODULE_COMMIT(chip, ZVI_RegistryRohc, kRohcSlot, "", false); }
ZV_status mmb_iphc_commit(ZV_U32 chip)
{
    return ZVI_MODULE_COMMIT(chip, ZVI_RegistryMmbIphc, kMmbIphcSlot, "", false);
}
ZV_status policer_commit(ZV_U32 chip)
{
    return ZVI_MODULE_COMMIT(chip, ZVI_RegistryPolicer, kPolicerSlot, ZVI_POLICER_COMMIT_NAME, true);
}
ZV_status congestion_commit(ZV_U32 chip)
{
    return ZVI_MODULE_COMMIT(chip, ZVI_RegistryCongestion, kCongestionSlot, ZVI_CONGESTION_COMMIT_NAME, true);
}
ZV_status pce_commit(ZV_U32 chip)
{
    return ZVI_MODULE_COMMIT(chip, ZVI_RegistryPceModule, kPceSlot, ZVI_PCE_COMMIT_NAME, true);
}
ZV_status gpe_commit(ZV_U32 chip)
{
    return ZVI_MODULE_COMMIT(chip, ZVI_RegistryGpeModule, kGpeSlot, ZVI_GPE_COMMIT_NAME, true);
}

/* Channel-phase steps that take the chip's registry blocks. */
ZV_status create_pq_pools(ZV_U32 chip) { return ZVI_CreatePQPools(chip, ZVI_RegistryChipBlockGet(chip)); }
ZV_status create_mq_pools(ZV_U32 chip)
{
    return ZVI_CreateMQPools(chip, ZVI_RegistryResourceTableGet(chip), ZVI_RegistryChipBlockGet(chip));
}
ZV_status aal1_channels_init(ZV_U32 chip)
{
    return ZVI_Aal1ChannelsInit(chip, ZVI_RegistryResourceTableGet(chip), ZVI_RegistryChipBlockGet(chip));
}
ZV_status channel_blocks_init(ZV_U32 chip)
{
    return ZVI_ChannelBlocksInit(ZVI_RegistryResourceTableGet(chip), ZVI_RegistryChipBlockGet(chip));
}

constexpr ZVI_commit_step kChannelPhase[] = {
    {"ZVI_SysChannelsCommit", ZVI_SysChannelsCommit},
    {"ZVI_SysAbrChannelsCommit", ZVI_SysAbrChannelsCommit},
    {"ZVI_CreatePQPools", create_pq_pools},
    {"ZVI_CreateMQPools", create_mq_pools},
    {"ZVI_Aal1ChannelsInit", aal1_channels_init},
    {"ZVI_ChannelBlocksInit", channel_blocks_init},
};

/* The module phase; the BRG and TGU commits share one position. */
constexpr ZVI_commit_step kModulePhase[] = {
    {"ZVI_DriverLinkAggregationCommit", link_aggregation_commit},
    {"ZVI_DriverEfmBondingEnetCommit", efm_bonding_enet_commit},
    {"ZVI_HwResourceAllocate", ZVI_HwResourceAllocate},
    {"ZVI_DpsCommit", ZVI_DpsCommit},
    {"ZVI_DebugCommit", ZVI_DebugCommit},
    {"ZVI_TaTrsCommit", ZVI_TaTrsCommit},
    {"ZVI_HostCmdCommit", ZVI_HostCmdCommit},
    {"ZVI_AtmCommit", ZVI_AtmCommit},
    {"ZVI_DpsGlobalCommit", ZVI_DpsGlobalCommit},
    {"ZVI_TrsPropParamsCommit", ZVI_TrsPropParamsCommit},
    {"ZVI_AbrChannelsCommit", ZVI_AbrChannelsCommit},
    {"ZVI_PktCommit", ZVI_PktCommit},
    {"ZVI_HsposCommit", ZVI_HsposCommit},
    {"ZVI_TransCommit", ZVI_TransCommit},
    {"ZVI_IwCommit", ZVI_IwCommit},
    {"ZVI_PhsCommit", ZVI_PhsCommit},
    {"ZVI_DriverRohcCommit", rohc_commit},
    {"ZVI_DriverMmbIphcCommit", mmb_iphc_commit},
    {"ZVI_MillisecondTimerCommit", ZVI_MillisecondTimerCommit},
    {"ZVI_SchedCommit", ZVI_SchedCommit},
    {ZVI_POLICER_COMMIT_NAME, policer_commit},
    {"ZVI_BrgCommit", ZVI_BrgCommit},
    {"ZVI_TguCommit", ZVI_TguCommit},
    {"ZVI_EventQueueCommit", ZVI_EventQueueCommit},
    {"ZVI_PortCommit", ZVI_PortCommit},
    {"ZVI_MiiMgmtCommit", ZVI_MiiMgmtCommit},
    {"ZVI_HwDeviceCommit", ZVI_HwDeviceCommit},
    {"ZVI_DeviceCommit", ZVI_DeviceCommit},
    {"ZVI_EthernetFinalCommit", ZVI_EthernetFinalCommit},
    {"ZVI_TptCommit", ZVI_TptCommit},
    {"ZVI_DeviceCommitZmux", ZVI_DeviceCommitZmux},
    {ZVI_CONGESTION_COMMIT_NAME, congestion_commit},
    {"ZVI_IwGenericPriorityMapCommit", ZVI_IwGenericPriorityMapCommit},
    {"ZVI_SwTimestampCommit", ZVI_SwTimestampCommit},
    {ZVI_PCE_COMMIT_NAME, pce_commit},
    {"ZVI_DriverPtpCommit", ptp_commit},
    {"ZVI_ZelcoreTsCommit", ZVI_ZelcoreTsCommit},
    {ZVI_GPE_COMMIT_NAME, gpe_commit},
    {"ZVI_TaCommit", ZVI_TaCommit},
    {"ZVI_SaCommit", ZVI_SaCommit},
};

bool initialised(ZV_U32 chip) { return (ZVI_RegistryGlobalLockResourcesState(chip) & 1u) != 0; }

template <size_t N> ZV_status run_phase(ZV_U32 nchips, const ZVI_commit_step (&steps)[N])
{
    for (ZV_U32 c = 0; c < nchips; c++) {
        if (!initialised(c))
            continue;
        for (const ZVI_commit_step &step : steps) {
            tell(c, step.name);
            if (ZV_status s = step.run(c); ZV_ERROR_P(s))
                return s;
        }
    }
    return ZV_OK;
}

void connect(ZV_U32 chip, ZVL_IntVector line, ZVL_int_wrapper wrapper, ZVL_int_callback handler)
{
    ZVL_IntConnect(chip, line, wrapper, handler);
}

/* The interrupt lines; only the SGMII mode query can fail. The enables'
   answers are not looked at: the platform refuses the lines it routes to
   the service signal itself (0, 1, 6, 7). */
ZV_status interrupts_connect(const ZVI_registry &reg, ZV_U32 nchips)
{
    for (ZV_U32 c = 0; c < nchips; c++) {
        if (c == 0 && reg.os_enet_usage != 0) {
            connect(0, ZVL_INT_SERVICE, ZVI_IntServiceWrapper, ZVI_IntEventService);
            (void)ZVL_IntEnable(0, ZVL_INT_SERVICE);
            connect(0, ZVL_INT_OVERRUN, ZVI_IntOverrunWrapper, ZVI_ReportEventOverrun);
            (void)ZVL_IntEnable(0, ZVL_INT_OVERRUN);
        } else if (c == 0) {
            connect(0, ZVL_INT_CHIP0_SERVICE_LINE, ZVI_IntServiceWrapper, nullptr);
            connect(0, ZVL_INT_SERVICE, ZVI_IntServiceWrapper, ZVI_IntEventService);
            connect(0, ZVL_INT_CHIP0_OVERRUN_LINE, ZVI_IntOverrunWrapper, nullptr);
            connect(0, ZVL_INT_OVERRUN, ZVI_IntOverrunWrapper, ZVI_ReportEventOverrun);
            for (ZVL_IntVector line : {ZVL_INT_CHIP0_SERVICE_LINE, ZVL_INT_SERVICE, ZVL_INT_CHIP0_OVERRUN_LINE,
                                       ZVL_INT_OVERRUN})
                (void)ZVL_IntEnable(0, line);
        } else if (initialised(c)) {
            connect(c, ZVL_INT_CHIPN_SERVICE_LINE, ZVI_IntServiceWrapper, nullptr);
            connect(c, ZVL_INT_CHIPN_OVERRUN_LINE, ZVI_IntOverrunWrapper, nullptr);
            (void)ZVL_IntEnable(c, ZVL_INT_CHIPN_SERVICE_LINE);
            (void)ZVL_IntEnable(c, ZVL_INT_CHIPN_OVERRUN_LINE);
        }
    }
    for (ZV_U32 c = 0; c < nchips; c++) {
        connect(c, ZVL_INT_BUS_ERROR, nullptr, ZVI_ReportEventBusError);
        (void)ZVL_IntEnable(c, ZVL_INT_BUS_ERROR);
    }
    for (ZV_U32 c = 0; c < nchips; c++) {
        ZV_U8 mode = 0;
        if (ZV_status s = ZVI_HwEnetSgmiiAnWaModeGet(c, &mode); ZV_ERROR_P(s))
            return s;
        if (mode == 0) {
            connect(c, ZVL_INT_SGMII_AN, nullptr, ZVI_HwZelwireSgmiiAnProceed);
            (void)ZVL_IntEnable(c, ZVL_INT_SGMII_AN);
        }
    }
    return ZV_OK;
}

ZV_status sys_commit(const ZVI_registry &reg)
{
    const ZV_U32 n = ZVI_RegistryGlobalLockNZelvanes();
    if (ZV_status s = run_phase(n, kChannelPhase); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = run_phase(n, kModulePhase); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = interrupts_connect(reg, n); ZV_ERROR_P(s))
        return s;
    tell(0, "interrupts");
    return ZV_OK;
}

} // namespace

extern "C" {

void ZVI_SysCommitObserverSet(ZVI_commit_observer o) { observer.store(o); }

ZV_status ZV_SysCommit(void)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit);
    if (!call)
        return call.status();
    const ZV_status s = sys_commit(call.registry());
    ZVI_RegistryGlobalLockStateSet(ZV_ERROR_P(s) ? ZVI_STATE_COMMIT_FAILED : ZVI_STATE_SYS_COMMIT);
    return s;
}

} // extern "C"
