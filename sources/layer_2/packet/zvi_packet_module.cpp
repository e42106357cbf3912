/*
 * The packet-channel module's operations (see zvi_packet_module.h).
 */
#include "layer_2/packet/zvi_packet_module.h"

#include "core/zvi_family.h"

#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_pkt_tx.h"
#include "layer_2/packet/hs_enet/zvi_hs_enet.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_packet_commit.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/zvi_packet_enet.h"
#include "layer_2/packet/zvi_packet_hooks.h"
#include "layer_2/packet/zvi_packet_init.h"

namespace {

/* The hierarchical channel set-up's transmit status of an enabled device (no class device). */
ZV_status l2pi_tx_status(ZVI_device_record *device, ZV_U32 v1, ZV_U32 v2, ZV_U32 v3, ZV_U32)
{
    return ZVI_L2piTxStatusSet(device, v1, v2, v3, nullptr);
}

/* The HSPI Ethernet port commit's TCPT base of a hierarchical device: the first free regular FTD. */
ZV_U32 ftd_free_head(ZV_U32 chip)
{
    const ZVI_ftd_pool *pool = ZVI_FtdPoolGet(chip);
    return pool != nullptr ? pool->regular.head : 0;
}

/* The long-packet FIFOs and TGUs are asked for only once a device has put
   an XGI port in long-packet mode: before that there is no registry to read. */
ZV_status long_pkt_fifos(ZVI_alloc_context *a)
{
    return ZVI_10GLongPktInitialized(a->chip) ? ZVI_FifoAlloc10GLongPkt(a) : ZV_status{ZV_OK};
}
ZV_status long_pkt_tgu(ZVI_alloc_context *a, ZV_U32 phase)
{
    return ZVI_10GLongPktInitialized(a->chip) ? ZVI_TguAlloc10GLongPkt(a, phase) : ZV_status{ZV_OK};
}

/* ZV_DeviceFlush hands over the device's packet port group as its subtype. */
ZV_status gftd_flush(ZV_U32 chip, ZV_U32 group, ZVI_device_record *record)
{
    return ZVI_PktGftdFlush(chip, 0, group, record);
}

ZV_U32 over_shaping_group(ZVI_channel_record *record) { return ZVI_PacketChannelOverShapingGroup(record); }

ZV_status hdlc_enable(const ZVI_channel_ref *c) { return ZVI_PktChannelEnable(c->handle); }

/* HDLC channels (type 21) of the packet devices: the create checks the queue
   node and hands each kind to its create; the transmit enable is the packet
   channels' own. */
const ZVI_channel_family kHdlcChannel = {
    .name = "HDLC",
    .types = ZVI_TYPE_BIT(ZVI_CH_HDLC),
    .flags = 0,
    .create = ZVI_PktChannelCreate,
    .enable = hdlc_enable,
    .disable = nullptr,
    .modify = nullptr,
    .remove = nullptr,
    .statistics = nullptr,
    .statistics_reset = nullptr,
    .qdepth = nullptr,
    .move = nullptr,
    .is_disabled = nullptr,
    .l2iwt = nullptr,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
};
const ZVI_channel_family *const kChannelFamilies[] = {&kHdlcChannel, nullptr};

/* HSPI mode: the chip has an HSPI-attached Ethernet device (the HSPI global
   record's second word). */
ZV_U32 hspi_mode(ZV_U32 chip)
{
    const ZVI_hspi_global *g = ZVI_HspiGlobal(chip);
    return g != nullptr && g->enet == 1 ? 1 : 0;
}

ZV_U32 hspi_in_use(ZV_U32 chip)
{
    const ZVI_hspi_global *g = ZVI_HspiGlobal(chip);
    return g != nullptr && g->in_use ? 1 : 0;
}

} // namespace

extern const ZVI_module_ops ZVI_PacketModule = zvi::module_record("packet", [](ZVI_module_ops &m) {
    m.families.channels = kChannelFamilies;
    m.init.packet_global = ZVI_SysPacketInit;
    m.init.hspi = ZVI_SysHspiInit;
    m.init.mch_global = ZVI_SysMchGlobalInit;
    m.features.psu = ZVI_PacketPsuFeature;
    m.features.pkt_enhanced_qos = ZVI_PacketEnhancedQosFeature;
    m.services.packet_port_phys = ZVI_PacketPortPhys;
    m.release.chip_storage = ZVI_PacketStorageRelease;
    m.release.chip_records = ZVI_PacketRecordsRelease;
    m.services.ftd_tx_enable = ZVI_IssueFtdTxEnable;
    m.channel_services.hspi_qnode_fbp_set = ZVI_HspiQnodeFbpSet;
    m.services.hspi_buffer_flush = ZVI_HspiBufferFlush;
    m.channel_services.l2pi_used = ZVI_L2piUsed;
    m.channel_services.l2pi_tx_status_set = l2pi_tx_status;
    m.alloc.long_pkt_fifos = long_pkt_fifos;
    m.alloc.long_pkt_tgu = long_pkt_tgu;
    m.events.hs_enet_tx_restart = ZVI_HsEnetHostCmdTxRestart;
    m.services.long_pkt_registry_get = ZVI_10GLongPacketRegistryGet;
    m.services.long_pkt_registry_set_tgu = ZVI_10GLongPacketRegistrySetTgu;
    m.services.long_pkt_registry_set_fifo = ZVI_10GLongPacketRegistrySetFifo;
    m.services.ftd_free_head = ftd_free_head;
    m.services.enet_packet = &ZVI_PacketEnetOps;
    m.commit.pkt = ZVI_PktCommit;
    m.services.bd_hooks = &ZVI_PacketBdHooks;
    m.services.pkt_gftd_flush = gftd_flush;
    m.services.packet_over_shaping_group = over_shaping_group;
    m.services.hspi_in_use = hspi_in_use;
    m.services.hspi_mode = hspi_mode;
    m.channel_services.over_shaping_group = ZVI_PktChannelHandleOverShapingGroup;
    m.channel_services.pkt_fmu_mode_set = ZVI_PktFmuModeSet;
    m.channel_services.pkt_fmu_channel_mode_set = ZVI_PktFmuChannelModeSet;
    m.channel_services.pkt_channel_ftd_init = ZVI_PktFmuChannelFtdInit;
});
