/*
 * The packet-channel module's operations (see zvi_packet_module.h).
 */
#include "layer_2/packet/zvi_packet_module.h"

#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_pkt_tx.h"
#include "layer_2/packet/zvi_packet_init.h"

extern const ZVI_module_ops ZVI_PacketModule = zvi::module_record("packet", [](ZVI_module_ops &m) {
    m.init.packet_global = ZVI_SysPacketInit;
    m.init.hspi = ZVI_SysHspiInit;
    m.init.mch_global = ZVI_SysMchGlobalInit;
    m.features.psu = ZVI_PacketPsuFeature;
    m.features.pkt_enhanced_qos = ZVI_PacketEnhancedQosFeature;
    m.objects.packet_port_phys = ZVI_PacketPortPhys;
    m.release.chip_storage = ZVI_PacketStorageRelease;
    m.release.chip_records = ZVI_PacketRecordsRelease;
    m.objects.ftd_tx_enable = ZVI_IssueFtdTxEnable;
});
