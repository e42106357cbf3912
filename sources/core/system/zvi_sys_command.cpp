/*
 * Feature, module and peripheral init, system commands and the system
 * configuration copy. The dispatch rules are listed in zvi_sys_command.h.
 */
#define ZVI_SOURCE "../sources/core/system/zvi_sys_command"
#include "core/zvi_status.h"

#include <cstring>

#include "core/features/zvi_dps_global.h"
#include "core/memory/zvi_heap.h"
#include "core/scheduler/zvi_sched_features.h"
#include "core/system/zvi_sys_command.h"
#include "core/zvi_device_features.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "iw/core/zvi_iw_features.h"
#include "iw/multicast/zvi_iw_multicast_features.h"
#include "iw/pwe3/zvi_pwe3_features.h"
#include "iw/switching/zvi_iw_service_features.h"
#include "layer_1/upi/zvi_zmux_features.h"
#include "layer_2/atm/aal/zvi_aal_features.h"
#include "layer_2/atm/core/zvi_atm_features.h"
#include "layer_2/packet/zvi_packet_features.h"
#include "layer_2/trans/zvi_trans_features.h"

namespace {

/* ---- feature init ------------------------------------------------------------------ */

/* The phase a feature needs. */
enum class When : ZV_U8 {
    Any,       /* any phase after driver init */
    Before,    /* after driver init, before commit */
    AfterInit, /* after driver init, before or after commit */
};

ZV_status strict_delay_set(ZV_U32, void *record)
{
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVI_registry *reg = ZVI_RegistryGlobalLockGet();
    reg->strict_delay = static_cast<const ZV_feature_delay_enforcement *>(record)->strict;
    return ZV_OK;
}

/* Adapters for the workers that take other arguments than (chip, record). */
ZV_status qnode_aal2_11(ZV_U32 chip, void *r) { return ZVI_FeatureInitQnodeAal2(chip, ZV_FEATURE_QNODE_AAL2, r); }
ZV_status qnode_aal2_22(ZV_U32 chip, void *r) { return ZVI_FeatureInitQnodeAal2(chip, ZV_FEATURE_QNODE_AAL2_2, r); }
ZV_status aal2_channel(ZV_U32 chip, void *r) { return ZVI_FeatureInitAal2Channel(chip, ZV_FEATURE_CH_AAL2, r); }
ZV_status turnaround_0(ZV_U32 chip, void *) { return ZVI_FeatureInitAtmTurnaround(chip, 0); }
ZV_status turnaround_1(ZV_U32 chip, void *) { return ZVI_FeatureInitAtmTurnaround(chip, 1); }
ZV_status pkt_enhanced_qos(ZV_U32 chip, void *) { return ZVI_FeatureInitPktEnhancedQoS(chip); }
ZV_status atm_enhanced_qos(ZV_U32 chip, void *) { return ZVI_FeatureInitAtmEnhancedQoS(chip); }
ZV_status iw_mbc(ZV_U32 chip, void *r) { return ZVI_IwMbcFeatureInit((chip >> ZVI_HANDLE_CHIP_SHIFT) & ZVI_HANDLE_CHIP_MASK, r); }

struct Feature {
    When when;
    ZV_status (*worker)(ZV_U32 chip, void *record);
};

constexpr Feature kFeatures[ZV_FEATURE_TYPES] = {
    /*  0 */ {When::Before, ZVI_OamFmInitialize},
    /*  1 */ {When::Before, ZVI_TimingWrite},
    /*  2 */ {When::Any, ZVI_Aal0CppWrite},
    /*  3 */ {When::Any, ZVI_IwMplsCppWrite},
    /*  4 */ {When::Any, ZVI_FeatureInitAtmModes},
    /*  5 */ {When::Any, ZVI_FeatureInitAtmLimits},
    /*  6 */ {When::Any, ZVI_FeatureInitAal2},
    /*  7 */ {When::Any, strict_delay_set},
    /*  8 */ {When::Before, ZVI_SwTimestampInit},
    /*  9 */ {When::Before, ZVI_FeaturelInitPsu},
    /* 10 */ {When::Any, ZVI_FeatureInitCidSssar},
    /* 11 */ {When::Any, qnode_aal2_11},
    /* 12 */ {When::Before, turnaround_0},
    /* 13 */ {When::Before, turnaround_1},
    /* 14 */ {When::Before, ZVI_FeatureInitMqUbrPlus},
    /* 15 */ {When::Any, ZVI_IwCesopInit},
    /* 16 */ {When::Any, ZVI_FeatureInitMpSystemMpSingleLink},
    /* 17 */ {When::Any, ZVI_FeatureInitMpSystemHighPerformance},
    /* 18 */ {When::Any, ZVI_FeatureInitAsuCdvtMode},
    /* 19 */ {When::Before, ZVI_FeatureInitMcTxFifo},
    /* 20 */ {When::Before, ZVI_FeatureInitAtmHierShapingMode},
    /* 21 */ {When::Any, ZVI_FeatureInitPPPSwLcpForwarding},
    /* 22 */ {When::Any, qnode_aal2_22},
    /* 23 */ {When::Any, aal2_channel},
    /* 24 */ {When::Before, ZVI_FeaturelInitPsu},
    /* 25 */ {When::AfterInit, ZVI_FeatureInitDeviceRateLimit},
    /* 26 */ {When::Before, pkt_enhanced_qos},
    /* 27 */ {When::Before, atm_enhanced_qos},
    /* 28 */ {When::Any, ZVI_IwItdmInit},
    /* 29 */ {When::Any, ZVI_TdmSwitchInit},
    /* 30 */ {When::Any, ZVI_IwPwe3HashInit},
    /* 31 */ {When::Any, iw_mbc},
    /* 32 */ {When::Before, ZVI_TrsPropParamsInit},
    /* 33 */ {When::Any, ZVI_ExternalZelcoreTimestampConfig},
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

ZV_status alpha_range_set(ZV_U32 chip, void *record)
{
    return ZVI_FmuSetAlphaRange(chip, static_cast<const ZV_syscmd_alpha_range *>(record)->alpha_range);
}

/* ---- system configuration ------------------------------------------------------------- */

constexpr ZV_U32 class_of(ZV_handle h) { return (h >> ZVI_HANDLE_CLASS_SHIFT) & ZVI_HANDLE_CLASS_MASK; }
constexpr ZV_U32 chip_of(ZV_handle h) { return (h >> ZVI_HANDLE_CHIP_SHIFT) & ZVI_HANDLE_CHIP_MASK; }
constexpr ZV_U32 index_of(ZV_handle h) { return h & ZVI_HANDLE_INDEX_MASK; }
constexpr ZV_U32 subtype_of(ZV_handle h) { return (h >> ZVI_HANDLE_SUBTYPE_SHIFT) & ZVI_HANDLE_SUBTYPE_MASK; }

/* A new copy of `words` configuration words. The application gives it back
   with ZV_ZdrvFree, which frees host memory: so the copy is host memory too
   (a block of the veneer heap lies in the chip's host bank and cannot be
   given back that way). */
uintptr_t config_copy(const ZV_U32 *config, ZV_U32 words)
{
    void *copy = ZVI_dirty_malloc(words * sizeof(ZV_U32));
    if (!copy)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    std::memcpy(copy, config, words * sizeof(ZV_U32));
    return reinterpret_cast<uintptr_t>(copy);
}

uintptr_t group_config_get(const ZV_U32 *request)
{
    const ZV_handle group = request[0];
    if (class_of(group) != ZVI_HANDLE_IW_MC_GROUP)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_multicast_block *block = nullptr;
    if (ZV_status s = ZVI_RegistryIwMulticastGet(1, &block, chip_of(group)); s != ZV_OK)
        return s;
    uintptr_t answer;
    if (index_of(group) >= block->groups || !block->group)
        answer = ZVI_ERROR(ZV_ERR_HANDLE);
    else
        answer = config_copy(block->group[index_of(group)].config, ZV_SYS_CONFIG_MC_GROUP_WORDS);
    ZVI_RegistryIwMulticastRelease(0, &block);
    return answer;
}

uintptr_t member_config_get(const ZV_U32 *request)
{
    const ZV_handle group = request[0];
    const ZV_handle member = request[1];
    ZVI_iw_multicast_block *block = nullptr;
    if (ZV_status s = ZVI_RegistryIwMulticastGet(1, &block, chip_of(group)); s != ZV_OK)
        return s;
    const ZV_U32 index = (subtype_of(member) << 18) | index_of(member);
    uintptr_t answer;
    if (index >= block->members || !block->member)
        answer = ZVI_ERROR(ZV_ERR_HANDLE);
    else
        answer = config_copy(block->member[index].config, ZV_SYS_CONFIG_MC_MEMBER_WORDS);
    ZVI_RegistryIwMulticastRelease(0, &block);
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
    return feature.worker(chip, record);
}

ZV_status ZV_ModuleInit(ZV_U32 chip, ZV_module_init init, void *configuration)
{
    if (!ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit())
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    if (ZV_status s = zvi::chip_check(ZVI_SITE, chip); s != ZV_OK)
        return s;
    if (!init)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit);
    if (!call)
        return call.status();
    return init(chip, configuration);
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
        return ZVI_CesPeripheralInit(port, type, record);
    case ZV_PERIPHERAL_ZMUX:
        return ZVI_ZmuxPeripheralInit(port, record);
    default:
        return ZVI_ERROR(ZV_ERR_PERIPHERAL_UNSUPPORTED);
    }
}

ZV_status ZV_SysCommand(ZV_U32 chip, ZV_U32 command, void *record)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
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
    if (type != ZV_SYS_CONFIG_MULTICAST_GROUP && type != ZV_SYS_CONFIG_MULTICAST_MEMBER)
        return 0;
    if (!request)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    return type == ZV_SYS_CONFIG_MULTICAST_GROUP ? group_config_get(request) : member_config_get(request);
}

ZV_status ZV_ZelcoreMode(ZV_U32 chip, ZV_U32 mode)
{
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    return ZVI_HwZelcoreMode(chip, mode);
}

} // extern "C"
