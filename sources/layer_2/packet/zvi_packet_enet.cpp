/*
 * The packet channels' services the Ethernet layer is built on
 * (core/system/zvi_enet_packet.h): one constant record, handed over in the
 * packet module's row.
 */
#include "layer_2/packet/zvi_packet_enet.h"

#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/core/zvi_pkt_tx.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "layer_2/packet/hs_enet/zvi_hs_enet.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "layer_2/packet/l2pi/zvi_l2pi_g999.h"
#include "layer_2/packet/l2pi/zvi_l2pi_stats.h"

// Binds each named slot to the packet-layer function that does the work, so a caller holding the
// record reaches the FTD, transmit-queue, HSPI and L2PI code through pointers. ZVI_PacketModule
// stores this record's address in services.enet_packet, not a copy, so the record has to keep
// static storage. C++ requires designated initializers to follow the member order of
// ZVI_enet_packet_ops, so a new entry goes at its member's position, and a pointer member left out
// without a default initializer is null. ZVI_IssueFtdTxEnable is also installed separately as
// services.ftd_tx_enable, so replacing it here alone leaves that second route on the old function.
extern const ZVI_enet_packet_ops ZVI_PacketEnetOps = {
    .channel_enable = ZVI_PktChannelEnable,
    .fmu_channel_mode_set = ZVI_PacketChannelSetFmuChannelMode,
    .shaping_params_save = ZVI_PacketChannelShapingParamsSave,
    .ftd_get = ZVI_GetFTD,
    .ftd_free = ZVI_FreeFTD,
    .mixed_ftd_free = ZVI_FreeMixedFTD,
    .ftd_populate = ZVI_PopulateFtd,
    .mixed_ftd_populate = ZVI_PopulateMixedFtd,
    .ftd_tx_enable = ZVI_IssueFtdTxEnable,
    .ftd_tx_disable = ZVI_IssueFtdTxDisable,
    .psu_tx_host_cmd_check = ZVI_PsuTxHostCmdCheck,
    .global_tcpt_entry = ZVI_PktGlobalTcptEntry,
    .cw_map = ZVI_MapPktChToCw,
    .tq_check = ZVI_PktTqCheck,
    .tq_convert = ZVI_PktConvertTq,
    .tq_modify = ZVI_PktTqModify,
    .mix_tq_modify = ZVI_PktMixTqModify,
    .hspi_rx_channel_create = ZVI_HspiRxChannelCreate,
    .hspi_rx_modify = ZVI_HspiDeviceRxModify,
    .hspi_tx_modify = ZVI_HspiDeviceTxModify,
    .hs_device_create = ZVI_HsEnetDeviceCreate,
    .hs_rcpt_rx_ts_set = ZVI_HsEnetRcptRxTSSet,
    .l2pi_port_commit = ZVI_L2piPortCommit,
    .l2pi_tcpt_create = ZVI_L2piTcptCreate,
    .l2pi_rcpt_update = ZVI_L2piRcptUpdate,
    .l2pi_rx_channel_create = ZVI_L2piRxChannelCreate,
    .long_pkt_update_phynum = ZVI_10GLongPktUpdatePhynum,
    .l2pi_statistics = ZVI_L2piEnetStatistics,
    .l2pi_statistics_reset = ZVI_L2piStatisticsReset,
    .g999_atm_configured = ZVI_L2piG999AtmConfigured,
    .g999_atm_mark = ZVI_L2piG999AtmMark,
    .g999_atm_mirror = ZVI_L2piG999AtmMirror,
    .g999_rspt_set = ZVI_L2piG999SetRspt,
    .g999_main_rx_statistics = ZVI_L2piEnetG999MainRxStatistics,
    .g999_main_rx_statistics_reset = ZVI_L2piEnetG999MainRxStatisticsReset,
    .class_tx_status_set = ZVI_L2piTxStatusSet,
    .g999_tspt_set = ZVI_L2piG999SetTspt,
    .intsw_tcpt_update = ZVI_IntswTcptUpdate,
    .class_tx_statistics = ZVI_L2piEnetMultiClassTxStatistics,
    .intsw_class_tx_statistics = ZVI_IntswEnetMultiClassTxStatistics,
    .g999_rx_statistics = ZVI_L2piEnetG999RxStatistics,
    .long_packet_set_mode = ZVI_10GLongPacketRegistrySetMode,
    .eqos_block_free = ZVI_FreeEqosBlock,
};
