/*
 * The Ethernet layer's calls of the packet channels' services
 * (core/system/zvi_enet_packet.h), found through the module table: each
 * wrapper calls the packet row's operation, or gives its not-configured
 * answer when no row serves it (a status or handle operation raises
 * ZV_ERR_ZDRV_MODULE_UNINITIALIZED once, under the operation's name).
 */
#ifndef ZVI_ENET_PACKET_CALLS_H
#define ZVI_ENET_PACKET_CALLS_H

#ifndef __cplusplus
#error "layer_1/enet/zvi_enet_packet_calls.h is C++ only"
#endif

#include <type_traits>

#include "core/system/zvi_enet_packet.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_status.h"

namespace zvi::enet::pkt {

using Ops = ZVI_enet_packet_ops;

/* The packet row's record; NULL without one. */
inline const Ops *ops()
{
    // The pointer stays null when the walk never runs the callback, and call() takes that as no
    // row. The walk's own result is dropped because the captured pointer already holds the answer.
    const Ops *found = nullptr;
    (void)zvi::for_each_module<&ZVI_service_ops::enet_packet>([&](const Ops *o) {
        found = o;
        return false;
    });
    return found;
}

/* Operation Op of the record, or `none` (a value, or a function giving it). */
template <auto Op, typename None, typename... Args> auto call(None none, const char *name, Args... args)
{
    // The record is looked up again for each wrapper call and not kept here. The decltype below is
    // unevaluated, so naming R through a null o is harmless. Arguments arrive by value and go on
    // as copies, so an operation can return data to the caller only through pointers.
    const Ops *o = ops();
    using R = decltype((o->*Op)(args...));
    // Both tests are needed: there may be no record at all, or a record that leaves this one
    // operation null. Either way the call falls through to the same fallback answer.
    if (o && o->*Op)
        return (o->*Op)(args...);
    // A void operation comes first and is skipped silently whatever its table entry says, so
    // kRaise raises nothing for it. The casts to void only keep the unused parameters from drawing
    // warnings.
    if constexpr (std::is_void_v<R>) {
        (void)none;
        (void)name;
        return;
    } else if constexpr (std::is_same_v<None, ZV_U32>) {
        (void)name;
        // The match is on the exact type, which is why the table writes ZV_U32{0}: a plain 0 is an
        // int and would select the raising branch. Results must be convertible from an integer by
        // static_cast, so an operation returning a pointer would not compile with this kind of
        // entry.
        return static_cast<R>(none);
    } else {
        // All operations report from this one source position, so the name argument is what tells
        // them apart in the report. The caller gets the callback's own result, converted to R.
        return static_cast<R>(ZVI_DebugCallback("../sources/layer_1/enet/zvi_enet_packet_calls", name, __LINE__, ZV_ERR_ZDRV_MODULE_UNINITIALIZED));
    }
}

// Only the type matters: call() never reads a Raise value, it lands in the last branch because
// Raise is not ZV_U32.
struct Raise {}; /* the not-configured answer: ZV_ERR_ZDRV_MODULE_UNINITIALIZED, raised */
constexpr Raise kRaise{};

// The wrapper takes the name of the record's member, so op must be spelled exactly as in
// ZVI_enet_packet_ops. Argument types are deduced from the call, not from the operation: a literal
// 0 for a pointer parameter becomes an int and fails to compile, so pass nullptr or a typed
// pointer.
#define ZVI_ENET_PKT(op, none, name)                                                                             \
    template <typename... Args> inline auto op(Args... args)                                                     \
    {                                                                                                            \
        return call<&Ops::op>(none, name, args...);                                                              \
    }

// The second column decides what a chip without the row looks like to callers. For example
// l2pi_statistics gives an error status that stops ZVI_EnetStatistics, while ftd_get gives 0 with
// nothing raised, so its caller cannot tell a missing row from an operation that answered 0.
ZVI_ENET_PKT(channel_enable, kRaise, "ZVI_PktChannelEnable")
ZVI_ENET_PKT(fmu_channel_mode_set, ZV_U32{0}, "ZVI_PacketChannelSetFmuChannelMode")
ZVI_ENET_PKT(shaping_params_save, kRaise, "ZVI_PacketChannelShapingParamsSave")
ZVI_ENET_PKT(ftd_get, ZV_U32{0}, "ZVI_GetFTD")
ZVI_ENET_PKT(ftd_free, ZV_U32{0}, "ZVI_FreeFTD")
ZVI_ENET_PKT(mixed_ftd_free, ZV_U32{0}, "ZVI_FreeMixedFTD")
ZVI_ENET_PKT(ftd_populate, kRaise, "ZVI_PopulateFtd")
ZVI_ENET_PKT(mixed_ftd_populate, kRaise, "ZVI_PopulateMixedFtd")
ZVI_ENET_PKT(ftd_tx_disable, kRaise, "ZVI_IssueFtdTxDisable")
ZVI_ENET_PKT(psu_tx_host_cmd_check, kRaise, "ZVI_PsuTxHostCmdCheck")
ZVI_ENET_PKT(global_tcpt_entry, ZV_U32{0}, "ZVI_PktGlobalTcptEntry")
ZVI_ENET_PKT(cw_map, kRaise, "ZVI_MapPktChToCw")
ZVI_ENET_PKT(tq_check, kRaise, "ZVI_PktTqCheck")
ZVI_ENET_PKT(tq_convert, kRaise, "ZVI_PktConvertTq")
ZVI_ENET_PKT(tq_modify, kRaise, "ZVI_PktTqModify")
ZVI_ENET_PKT(mix_tq_modify, kRaise, "ZVI_PktMixTqModify")
ZVI_ENET_PKT(hspi_rx_channel_create, kRaise, "ZVI_HspiRxChannelCreate")
ZVI_ENET_PKT(hspi_rx_modify, kRaise, "ZVI_HspiDeviceRxModify")
ZVI_ENET_PKT(hspi_tx_modify, kRaise, "ZVI_HspiDeviceTxModify")
ZVI_ENET_PKT(hs_device_create, kRaise, "ZVI_HsEnetDeviceCreate")
ZVI_ENET_PKT(hs_rcpt_rx_ts_set, kRaise, "ZVI_HsEnetRcptRxTSSet")
ZVI_ENET_PKT(l2pi_port_commit, kRaise, "ZVI_L2piPortCommit")
ZVI_ENET_PKT(l2pi_tcpt_create, kRaise, "ZVI_L2piTcptCreate")
ZVI_ENET_PKT(l2pi_rcpt_update, kRaise, "ZVI_L2piRcptUpdate")
ZVI_ENET_PKT(l2pi_rx_channel_create, kRaise, "ZVI_L2piRxChannelCreate")
ZVI_ENET_PKT(long_pkt_update_phynum, kRaise, "ZVI_10GLongPktUpdatePhynum")
ZVI_ENET_PKT(l2pi_statistics, kRaise, "ZVI_L2piEnetStatistics")
ZVI_ENET_PKT(l2pi_statistics_reset, kRaise, "ZVI_L2piStatisticsReset")
ZVI_ENET_PKT(g999_atm_configured, ZV_U32{0}, "ZVI_L2piG999AtmConfigured")
ZVI_ENET_PKT(g999_atm_mark, ZV_U32{0}, "ZVI_L2piG999AtmMark")
ZVI_ENET_PKT(g999_atm_mirror, kRaise, "ZVI_L2piG999AtmMirror")
ZVI_ENET_PKT(g999_rspt_set, kRaise, "ZVI_L2piG999SetRspt")
ZVI_ENET_PKT(g999_main_rx_statistics, kRaise, "ZVI_L2piEnetG999MainRxStatistics")
ZVI_ENET_PKT(g999_main_rx_statistics_reset, kRaise, "ZVI_L2piEnetG999MainRxStatisticsReset")
ZVI_ENET_PKT(class_tx_status_set, kRaise, "ZVI_L2piTxStatusSet")
ZVI_ENET_PKT(g999_tspt_set, kRaise, "ZVI_L2piG999SetTspt")
ZVI_ENET_PKT(intsw_tcpt_update, kRaise, "ZVI_IntswTcptUpdate")
ZVI_ENET_PKT(class_tx_statistics, ZV_U32{0}, "ZVI_L2piEnetMultiClassTxStatistics")
ZVI_ENET_PKT(intsw_class_tx_statistics, ZV_U32{0}, "ZVI_IntswEnetMultiClassTxStatistics")
ZVI_ENET_PKT(g999_rx_statistics, ZV_U32{0}, "ZVI_L2piEnetG999RxStatistics")
ZVI_ENET_PKT(long_packet_set_mode, kRaise, "ZVI_10GLongPacketRegistrySetMode")

#undef ZVI_ENET_PKT

} // namespace zvi::enet::pkt

#endif
