/*
 * Feature, module and peripheral init, system commands and the system
 * configuration copy. The dispatch rules are listed in zvi_sys_command.h.
 */
#define ZVI_SOURCE "../sources/core/system/zvi_sys_command"
#include "core/zvi_status.h"

#include "core/features/zvi_dps_global.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_sys_command.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"

namespace {

/* ---- feature init ------------------------------------------------------------------ */

/* The phase a feature needs. */
enum class When : ZV_U8 {
    Any,       /* any phase after driver init */
    Before,    /* after driver init, before commit */
    AfterInit, /* after driver init, before or after commit */
};

/* What a feature checks before it finds that its module is not configured. */
enum class Check : ZV_U8 {
    None,
    Record,   /* ZV_ERR_CONFIG without a record */
    Chip,     /* ZV_ERR_ZELVANE for a chip word naming a chip the board does not have */
    EngineTs, /* Chip, then ZV_ERR_TS_UNINITIALIZED without the engine time-stamp record */
    Timing,   /* ZV_ERR_TS_UNINITIALIZED without the chip's timing record */
};

ZV_status strict_delay_set(ZV_U32, ZV_U32, void *record)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_registry *reg = ZVI_RegistryGlobalLockGet();
    reg->strict_delay = static_cast<const ZV_feature_delay_enforcement *>(record)->strict;
    return ZV_OK;
}
ZV_status trs_prop_params(ZV_U32 chip, ZV_U32, void *r) { return ZVI_TrsPropParamsInit(chip, r); }

/* A feature type: served by the core itself (`core`) or by the module that
   fills `slot`; `name` and `unconfigured` answer when no module does. */
struct Feature {
    When when;
    ZVI_feature_fn ZVI_features_ops::*slot;
    ZVI_feature_fn core;
    const char *name;
    ZV_U32 unconfigured;
    Check check;
};

using F = ZVI_features_ops;
constexpr Feature module(When when, ZVI_feature_fn F::*slot, const char *name, ZV_U32 code, Check check = Check::None)
{
    return {when, slot, nullptr, name, code, check};
}
constexpr Feature core(When when, ZVI_feature_fn worker) { return {when, nullptr, worker, nullptr, 0, Check::None}; }

constexpr Feature kFeatures[ZV_FEATURE_TYPES] = {
    /*  0 */ module(When::Before, &F::oam_fm, "ZVI_OamFmInitialize", ZV_ERR_ZDRV),
    /*  1 */ module(When::Before, &F::timing, "ZVI_TimingWrite", ZV_ERR_TS_NOT_CHANGED, Check::Timing),
    /*  2 */ module(When::Any, &F::aal0_cpp, "ZVI_Aal0CppWrite", ZV_ERR_ZDRV),
    /*  3 */ module(When::Any, &F::iw_mpls_cpp, "ZVI_IwMplsCppWrite", ZV_ERR_ZDRV),
    /*  4 */ module(When::Any, &F::atm_modes, "ZVI_FeatureInitAtmModes", ZV_ERR_ZDRV),
    /*  5 */ module(When::Any, &F::atm_limits, "ZVI_FeatureInitAtmLimits", ZV_ERR_ZDRV),
    /*  6 */ module(When::Any, &F::aal2, "ZVI_FeatureInitAal2", ZV_ERR_ZDRV),
    /*  7 */ core(When::Any, strict_delay_set),
    /*  8 */ module(When::Before, &F::sw_timestamp, "ZVI_SwTimestampInit", ZV_ERR_ZDRV),
    /*  9 */ module(When::Before, &F::psu, "ZVI_FeaturelInitPsu", ZV_ERR_ZDRV),
    /* 10 */ module(When::Any, &F::cid_sssar, "ZVI_FeatureInitCidSssar", ZV_ERR_ZDRV),
    /* 11 */ module(When::Any, &F::qnode_aal2, "ZVI_FeatureInitQnodeAal2", ZV_ERR_ZDRV),
    /* 12 */ module(When::Before, &F::atm_turnaround, "ZVI_FeatureInitAtmTurnaround", ZV_ERR_ZDRV, Check::Chip),
    /* 13 */ module(When::Before, &F::atm_turnaround, "ZVI_FeatureInitAtmTurnaround", ZV_ERR_ZDRV, Check::Chip),
    /* 14 */ module(When::Before, &F::mq_ubr_plus, "ZVI_FeatureInitMqUbrPlus", ZV_ERR_ZDRV),
    /* 15 */ module(When::Any, &F::cesop, "ZVI_IwCesopInit", ZV_ERR_DPS_FEATURE_UNAVAILABLE),
    /* 16 */ module(When::Any, &F::mp_single_link, "ZVI_FeatureInitMpSystemMpSingleLink", ZV_ERR_MLPPP_UNINITIALIZED),
    /* 17 */ module(When::Any, &F::mp_high_performance, "ZVI_FeatureInitMpSystemHighPerformance",
                    ZV_ERR_MLPPP_UNINITIALIZED),
    /* 18 */ module(When::Any, &F::asu_cdvt, "ZVI_FeatureInitAsuCdvtMode", ZV_ERR_ZDRV, Check::Chip),
    /* 19 */ module(When::Before, &F::mc_tx_fifo, "ZVI_FeatureInitMcTxFifo", ZV_ERR_ZDRV, Check::Record),
    /* 20 */ module(When::Before, &F::atm_hier_shaping, "ZVI_FeatureInitAtmHierShapingMode", ZV_ERR_ZDRV),
    /* 21 */ module(When::Any, &F::ppp_sw_lcp, "ZVI_FeatureInitPPPSwLcpForwarding", ZV_ERR_DPS_FEATURE_UNAVAILABLE),
    /* 22 */ module(When::Any, &F::qnode_aal2, "ZVI_FeatureInitQnodeAal2", ZV_ERR_ZDRV),
    /* 23 */ module(When::Any, &F::aal2_channel, "ZVI_FeatureInitAal2Channel", ZV_ERR_ZDRV),
    /* 24 */ module(When::Before, &F::psu, "ZVI_FeaturelInitPsu", ZV_ERR_ZDRV),
    /* 25 */ module(When::AfterInit, &F::device_rate_limit, "ZVI_FeatureInitDeviceRateLimit",
                    ZV_ERR_DPS_FEATURE_UNAVAILABLE),
    /* 26 */ module(When::Before, &F::pkt_enhanced_qos, "ZVI_FeatureInitPktEnhancedQoS", ZV_ERR_ZDRV),
    /* 27 */ module(When::Before, &F::atm_enhanced_qos, "ZVI_FeatureInitAtmEnhancedQoS", ZV_ERR_ZDRV),
    /* 28 */ module(When::Any, &F::itdm, "ZVI_IwItdmInit", ZV_ERR_ZDRV),
    /* 29 */ module(When::Any, &F::tdm_switch, "ZVI_TdmSwitchInit", ZV_ERR_ZDRV),
    /* 30 */ module(When::Any, &F::pwe3_hash, "ZVI_IwPwe3HashInit", ZV_ERR_ZDRV),
    /* 31 */ module(When::Any, &F::iw_mbc, "ZVI_IwMbcFeatureInit", ZV_ERR_ZDRV, Check::Record),
    /* 32 */ core(When::Before, trs_prop_params),
    /* 33 */ module(When::Any, &F::ext_zelcore_ts, "ZVI_ExternalZelcoreTimestampConfig", ZV_ERR_ZDRV,
                    Check::EngineTs),
};

constexpr zvi::Phase phase_of(When when)
{
    switch (when) {
    case When::Before:
        return zvi::Phase::BeforeSysCommit;
    case When::AfterInit:
        return zvi::Phase::AfterDriverInit;
    default:
        /* "Any" still needs the driver, whose lock the call takes. */
        return zvi::Phase::Initialised;
    }
}

/* The answer of a feature no module serves: its checks, then its own status,
   raised once under the name of its worker. */
ZV_status unconfigured(const Feature &f, ZV_U32 chip_word, const void *record)
{
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(chip_word));
    ZV_U32 code = f.unconfigured;
    switch (f.check) {
    case Check::None:
        break;
    case Check::Record:
        if (!record)
            code = ZV_ERR_CONFIG;
        break;
    case Check::Chip:
        if (!c)
            code = ZV_ERR_ZELVANE;
        break;
    case Check::EngineTs:
        if (!c)
            code = ZV_ERR_ZELVANE;
        else if (!c.block().zc_ts)
            code = ZV_ERR_TS_UNINITIALIZED;
        break;
    case Check::Timing:
        if (!c || !c.find<zvi::slot::Timing>())
            code = ZV_ERR_TS_UNINITIALIZED;
        break;
    }
    return ZVI_DebugCallback(ZVI_SOURCE, f.name, __LINE__, code);
}

/* A feature: the core's worker, or every module that serves it. */
ZV_status feature_init(const Feature &f, ZV_U32 chip, ZV_U32 type, void *record)
{
    if (f.core)
        return f.core(chip, type, record);
    ZV_status answer = ZV_OK;
    bool served = false;
    for (ZV_U32 id = 0; id < ZVI_MODULES && answer == ZV_OK; id++) {
        const ZVI_module_ops *m = ZVI_Module(static_cast<ZVI_module_id>(id));
        if (const ZVI_feature_fn fn = m ? m->features.*f.slot : nullptr) {
            served = true;
            answer = fn(chip, type, record);
        }
    }
    return served ? answer : unconfigured(f, chip, record);
}

/* ---- peripherals ---------------------------------------------------------------------- */

constexpr ZV_U32 kUtopiaSubtype = 1;
constexpr ZV_U32 kTdmSubtype = 2;

/* Types 0-2 without a CES module: the port's kind is checked (its chip is
   the module's to refuse), then there is no record to take the call. */
ZV_status ces_unconfigured(ZV_handle port)
{
    const ZV_U32 cls = zvi::handle_class(port);
    const ZV_U32 subtype = zvi::handle_subtype(port);
    const bool ces_port = (cls == ZVI_HANDLE_PORT || cls == ZVI_HANDLE_PORT_ALLOC) &&
                          (subtype == kUtopiaSubtype || subtype == kTdmSubtype);
    return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_CesPeripheralInit", __LINE__, ces_port ? ZV_ERR_ZDRV : ZV_ERR_PORT);
}

/* ---- system commands ---------------------------------------------------------------- */

ZV_status trs_info_get(ZV_U32 chip, void *record)
{
    auto *info = static_cast<ZV_syscmd_trs_info *>(record);
    return ZVI_SaEntryGet(chip, info->entry, &info->contents);
}

ZV_status trs_info_set(ZV_U32 chip, void *record)
{
    auto *info = static_cast<ZV_syscmd_trs_info *>(record);
    return ZVI_SaEntrySet(chip, info->entry, &info->contents);
}

/* Command 7: the FMU state holds no WRED parameters to take a range while no
   module serves it. */
ZV_status alpha_range_set(ZV_U32 chip, void *record)
{
    return zvi::module_call<&ZVI_features_ops::alpha_range>(
        [] { return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_FmuSetAlphaRange", __LINE__, ZV_ERR_OUT_OF_RANGE); }, chip,
        static_cast<const ZV_syscmd_alpha_range *>(record)->alpha_range);
}

/* ---- system configuration ------------------------------------------------------------- */

/* The copy of the module that owns the type, 0 when none does. */
uintptr_t config_get(ZV_U32 type, const ZV_U32 *request)
{
    uintptr_t answer = 0;
    (void)zvi::for_each_module<&ZVI_features_ops::config_get>(
        [&](auto fn) { return fn(type, request, &answer) == 0; });
    return answer;
}

} // namespace

extern "C" {

ZV_status ZV_FeatureInit(ZV_U32 chip, ZV_U32 type, void *record)
{
    if (type >= ZV_FEATURE_TYPES)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNAVAILABLE);
    const Feature &feature = kFeatures[type];
    zvi::RegistryCall call(ZVI_SITE, phase_of(feature.when));
    if (!call)
        return call.status();
    return feature_init(feature, chip, type, record);
}

ZV_status ZV_ModuleInit(ZV_U32 chip_word, ZV_module_init init, void *configuration)
{
    if (!ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit())
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    /* Module inits take the chip word as handles carry it (bits 19-18), so
       that is where the chip is checked; the word goes to the init as is. */
    if (ZV_status s = zvi::chip_check(ZVI_SITE, zvi::handle_chip(chip_word)); ZV_ERROR_P(s))
        return s;
    if (!init)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit);
    if (!call)
        return call.status();
    return init(chip_word, configuration);
}

ZV_status ZV_SysPeripheralInit(ZV_handle port, ZV_U32 type, void *record)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit);
    if (!call)
        return call.status();
    switch (type) {
    case ZV_PERIPHERAL_CES_ADAPTIVE_TBL:
    case ZV_PERIPHERAL_CES_HOST_CAS:
    case ZV_PERIPHERAL_CES_SRTS:
        return zvi::module_call<&ZVI_features_ops::ces_peripheral>([port] { return ces_unconfigured(port); }, port,
                                                                    type, record);
    case ZV_PERIPHERAL_ZMUX:
        return zvi::module_call<&ZVI_features_ops::zmux_peripheral>(
            [] { return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_ZmuxPeripheralInit", __LINE__, ZV_ERR_ZDRV); }, port,
            record);
    default:
        return ZVI_ERROR(ZV_ERR_PERIPHERAL_UNSUPPORTED);
    }
}

ZV_status ZV_SysCommand(ZV_U32 chip, ZV_U32 command, void *record)
{
    /* The state first: before init no chip exists to name. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised);
    if (!call)
        return call.status();
    if (ZV_status s = call.take_chip(ZVI_SITE, chip); ZV_ERROR_P(s))
        return s;
    if (command >= ZV_SYSCMDS)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
    const bool run_time_only = command >= ZV_SYSCMD_SMART_DROP_PARAMS && command <= ZV_SYSCMD_PORT_PRIORITY_PARAMS;
    if (run_time_only && !ZVI_RegistryGlobalLockAfterSysCommit())
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    switch (command) {
    case ZV_SYSCMD_TX_BUFF_SIZE:
        return ZVI_HwBufferSizeSet(static_cast<const ZV_syscmd_tx_buff_size *>(record));
    case ZV_SYSCMD_SMART_DROP_PARAMS:
        return ZVI_HwSetSmartDropThresholds(static_cast<const ZV_syscmd_smart_drop_params *>(record));
    case ZV_SYSCMD_PAUSE_PARAMS:
        return ZVI_HwSetAutoPauseThresholds(static_cast<const ZV_syscmd_pause_params *>(record));
    case ZV_SYSCMD_DEVICE_PRIORITY_PARAMS:
        return ZVI_HwSetDevicePriority(static_cast<const ZV_syscmd_device_priority_params *>(record));
    case ZV_SYSCMD_PORT_PRIORITY_PARAMS:
        return ZVI_HwSetPortPriority(static_cast<const ZV_syscmd_port_priority_params *>(record));
    default:
        break;
    }
    /* The serial-arbiter services above refuse a missing record themselves. */
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    switch (command) {
    case ZV_SYSCMD_TRS_INFO_GET:
        return trs_info_get(chip, record);
    case ZV_SYSCMD_TRS_INFO_SET:
        return trs_info_set(chip, record);
    default:
        return alpha_range_set(chip, record);
    }
}

uintptr_t ZV_SysConfigGet(ZV_U32 type, const ZV_U32 *request)
{
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE)
        return 0;
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised);
    if (!call)
        return call.status();
    return config_get(type, request);
}

ZV_status ZV_ZelcoreMode(ZV_U32 chip, ZV_U32 mode)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised);
    if (!call)
        return call.status();
    if (ZV_status s = call.take_chip(ZVI_SITE, chip); ZV_ERROR_P(s))
        return s;
    return ZVI_HwZelcoreMode(chip, mode);
}

} // extern "C"
