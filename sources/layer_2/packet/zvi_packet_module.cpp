/*
 * The packet-channel module's operations (see zvi_packet_module.h).
 */
#include "layer_2/packet/zvi_packet_module.h"

#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_packet_commit.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/zvi_packet_hooks.h"
#include "layer_2/packet/zvi_packet_init.h"

namespace {

/* ZV_DeviceFlush hands over the device's packet port group as its subtype. */
ZV_status gftd_flush(ZV_U32 chip, ZV_U32 group, ZVI_device_record *record)
{
    return ZVI_PktGftdFlush(chip, 0, group, record);
}

ZV_U32 over_shaping_group(ZVI_channel_record *record) { return ZVI_PacketChannelOverShapingGroup(record); }

} // namespace

extern const ZVI_module_ops ZVI_PacketModule = zvi::module_record("packet", [](ZVI_module_ops &m) {
    m.init.packet_global = ZVI_SysPacketInit;
    m.init.hspi = ZVI_SysHspiInit;
    m.init.mch_global = ZVI_SysMchGlobalInit;
    m.features.psu = ZVI_PacketPsuFeature;
    m.features.pkt_enhanced_qos = ZVI_PacketEnhancedQosFeature;
    m.objects.packet_port_phys = ZVI_PacketPortPhys;
    m.release.chip_storage = ZVI_PacketStorageRelease;
    m.release.chip_records = ZVI_PacketRecordsRelease;
    m.commit.pkt = ZVI_PktCommit;
    m.objects.bd_hooks = &ZVI_PacketBdHooks;
    m.objects.pkt_gftd_flush = gftd_flush;
    m.objects.packet_over_shaping_group = over_shaping_group;
    m.channels.over_shaping_group = ZVI_PktChannelHandleOverShapingGroup;
    m.channels.pkt_fmu_mode_set = ZVI_PktFmuModeSet;
    m.channels.pkt_fmu_channel_mode_set = ZVI_PktFmuChannelModeSet;
    m.channels.pkt_channel_ftd_init = ZVI_PktFmuChannelFtdInit;
});
