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
 *  4. Every other module is reached through its position in the module
 *     table (zvi_modules.h); a position no module fills commits nothing and
 *     is still reported to the observer under its name.
 */
#define ZVI_SOURCE "../sources/core/system/zvi_sys_commit"
#include "core/zvi_status.h"

#include <atomic>

#include "core/debug/zvi_debug_area.h"
#include "core/events/zvi_event_service.h"
#include "core/events/zvi_events_commit.h"
#include "core/features/zvi_dps_global.h"
#include "core/features/zvi_dps_load.h"
#include "core/objects/zvi_objects_commit.h"
#include "core/zvi_timing.h"
#include "core/system/zvi_driver.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/system/zvi_sys_commit.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_event_queue.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zdrv_system.h"
#include "zvl_platform.h"

namespace {

std::atomic<ZVI_commit_observer> commit_observer{nullptr};

void tell(ZV_U32 chip, const char *step)
{
    if (ZVI_commit_observer o = commit_observer.load())
        o(chip, step);
}

constexpr ZV_U8 kSgmiiAnNone = 0xFF; /* no module knows an SGMII work-around mode */

/* An optional module's commit: skipped without the record or, when the slot
   is optional, without the slot. */
template <typename Slot> ZV_status optional_commit(ZV_U32 chip)
{
    const auto *ops = zvi::find<Slot>(chip);
    return ops && ops->commit ? ops->commit(chip) : ZV_status{ZV_OK};
}

/* A commit an installed record must have: an empty one is ZV_ERR_ZDRV,
   reported under the step's name. */
template <typename Slot> ZV_status required_commit(ZV_U32 chip, const char *name, ZV_U32 line)
{
    const auto *ops = zvi::find<Slot>(chip);
    if (!ops)
        return ZV_OK;
    if (!ops->commit)
        return ZVI_DebugCallback(ZVI_SOURCE, name, line, ZV_ERR_ZDRV);
    return ops->commit(chip);
}

#define ZVI_REQUIRED_COMMIT(slot, chip, name) required_commit<slot>(chip, name, static_cast<ZV_U32>(__LINE__))

ZV_status ZVI_DriverPolicerCommit(ZV_U32 chip)
{
    return ZVI_REQUIRED_COMMIT(zvi::slot::PolicerHead, chip, ZVI_POLICER_COMMIT_NAME);
}
ZV_status ZVI_DriverCongestionCommit(ZV_U32 chip)
{
    return ZVI_REQUIRED_COMMIT(zvi::slot::Congestion, chip, ZVI_CONGESTION_COMMIT_NAME);
}
ZV_status ZVI_DriverPceCommit(ZV_U32 chip) { return ZVI_REQUIRED_COMMIT(zvi::slot::Pce, chip, ZVI_PCE_COMMIT_NAME); }
ZV_status ZVI_DriverGpeCommit(ZV_U32 chip) { return ZVI_REQUIRED_COMMIT(zvi::slot::Gpe, chip, ZVI_GPE_COMMIT_NAME); }

using zvi::module_step;

constexpr ZVI_commit_step kChannelPhase[] = {
    {"ZVI_SysChannelsCommit", module_step<&ZVI_commit_ops::channels>},
    {"ZVI_SysAbrChannelsCommit", module_step<&ZVI_commit_ops::sys_abr_channels>},
    {"ZVI_CreatePQPools", module_step<&ZVI_commit_ops::pq_pools>},
    {"ZVI_CreateMQPools", module_step<&ZVI_commit_ops::mq_pools>},
    {"ZVI_Aal1ChannelsInit", module_step<&ZVI_commit_ops::aal1_channels>},
    {"ZVI_ChannelBlocksInit", module_step<&ZVI_commit_ops::channel_blocks>},
};

/* The module phase; the BRG and TGU commits share one position. */
constexpr ZVI_commit_step kModulePhase[] = {
    {"ZVI_DriverLinkAggregationCommit", optional_commit<zvi::slot::LinkAggregation>},
    {"ZVI_DriverEfmBondingEnetCommit", optional_commit<zvi::slot::EfmBondingEnet>},
    {"ZVI_HwResourceAllocate", ZVI_HwResourceAllocate},
    {"ZVI_DpsCommit", ZVI_DpsCommit},
    {"ZVI_DebugCommit", ZVI_DebugCommit},
    {"ZVI_TaTrsCommit", ZVI_TaTrsCommit},
    {"ZVI_HostCmdCommit", ZVI_HostCmdCommit},
    {"ZVI_AtmCommit", module_step<&ZVI_commit_ops::atm>},
    {"ZVI_DpsGlobalCommit", ZVI_DpsGlobalCommit},
    {"ZVI_TrsPropParamsCommit", ZVI_TrsPropParamsCommit},
    {"ZVI_AbrChannelsCommit", module_step<&ZVI_commit_ops::abr_channels>},
    {"ZVI_PktCommit", module_step<&ZVI_commit_ops::pkt>},
    {"ZVI_HsposCommit", module_step<&ZVI_commit_ops::hspos>},
    {"ZVI_TransCommit", module_step<&ZVI_commit_ops::trans>},
    {"ZVI_IwCommit", module_step<&ZVI_commit_ops::iw>},
    {"ZVI_PhsCommit", module_step<&ZVI_commit_ops::phs>},
    {"ZVI_DriverRohcCommit", optional_commit<zvi::slot::RohcHead>},
    {"ZVI_DriverMmbIphcCommit", optional_commit<zvi::slot::MmbIphcHead>},
    {"ZVI_MillisecondTimerCommit", module_step<&ZVI_commit_ops::ms_timer>},
    {"ZVI_SchedCommit", module_step<&ZVI_commit_ops::sched>},
    {ZVI_POLICER_COMMIT_NAME, ZVI_DriverPolicerCommit},
    {"ZVI_BrgCommit", ZVI_BrgCommit},
    {"ZVI_TguCommit", ZVI_TguCommit},
    {"ZVI_EventQueueCommit", ZVI_EventQueueCommit},
    {"ZVI_PortCommit", module_step<&ZVI_commit_ops::ports>},
    {"ZVI_MiiMgmtCommit", module_step<&ZVI_commit_ops::mii_mgmt>},
    {"ZVI_HwDeviceCommit", ZVI_HwDeviceCommit},
    {"ZVI_DeviceCommit", module_step<&ZVI_commit_ops::devices>},
    {"ZVI_EthernetFinalCommit", module_step<&ZVI_commit_ops::enet_final>},
    {"ZVI_TptCommit", module_step<&ZVI_commit_ops::tpt>},
    {"ZVI_DeviceCommitZmux", module_step<&ZVI_commit_ops::zmux>},
    {ZVI_CONGESTION_COMMIT_NAME, ZVI_DriverCongestionCommit},
    {"ZVI_IwGenericPriorityMapCommit", module_step<&ZVI_commit_ops::iw_priority_map>},
    {"ZVI_SwTimestampCommit", module_step<&ZVI_commit_ops::sw_ts>},
    {ZVI_PCE_COMMIT_NAME, ZVI_DriverPceCommit},
    {"ZVI_DriverPtpCommit", optional_commit<zvi::slot::Ptp>},
    {"ZVI_ZelcoreTsCommit", ZVI_ZelcoreTsCommit},
    {ZVI_GPE_COMMIT_NAME, ZVI_DriverGpeCommit},
    {"ZVI_TaCommit", ZVI_TaCommit},
    {"ZVI_SaCommit", ZVI_SaCommit},
};

/* ZV_SysInit has completed on the chip. */
bool initialised(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    return c && (c.resources().chip_state & 1u) != 0;
}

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
        ZV_U8 mode = kSgmiiAnNone;
        if (ZV_status s = zvi::module_call<&ZVI_commit_ops::sgmii_an_mode>(ZV_status{ZV_OK}, c, &mode); ZV_ERROR_P(s))
            return s;
        if (mode != 0)
            continue;
        /* The line has one handler: the first module's. */
        (void)zvi::for_each_module<&ZVI_commit_ops::sgmii_an_proceed>([c](ZVL_int_callback handler) {
            connect(c, ZVL_INT_SGMII_AN, nullptr, handler);
            (void)ZVL_IntEnable(c, ZVL_INT_SGMII_AN);
            return false;
        });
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

void ZVI_SysCommitObserverSet(ZVI_commit_observer o) { commit_observer.store(o); }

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
