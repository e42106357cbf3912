/*
 * The packet-channel module's operations (see zvi_packet_module.h).
 */
#include "layer_2/packet/zvi_packet_module.h"

#include "core/zvi_family.h"
#include "core/zvi_registry.h"

#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "layer_2/packet/core/zvi_pkt_tx.h"
#include "layer_2/packet/hs_enet/zvi_hs_enet.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_packet_commit.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"
#include "layer_2/packet/core/zvi_pkt_channel.h"
#include "layer_2/packet/zvi_packet_enet.h"
#include "layer_2/packet/fr/zvi_fr.h"
#include "layer_2/packet/fr/zvi_fr_channel.h"
#include "layer_2/packet/hdlc/zvi_hdlc.h"
#include "layer_2/packet/hdlc/zvi_hdlc_channel.h"
#include "layer_2/packet/hspos/zvi_hspos.h"
#include "layer_2/packet/mch/zvi_mc.h"
#include "layer_2/packet/tdi/zvi_tdi_serial.h"
#include "layer_2/packet/upi/zvi_upi_pkt.h"
#include "layer_2/packet/zvi_packet_hooks.h"
#include "layer_2/packet/zvi_packet_init.h"

namespace {

/* The hierarchical channel set-up's transmit status of an enabled device (no class device). */
ZV_status l2pi_tx_status(ZVI_device_record *device, ZV_U32 v1, ZV_U32 v2, ZV_U32 v3, ZV_U32)
{
    return ZVI_L2piTxStatusSet(device, v1, v2, v3, nullptr);
}

/* The TGU of a 10-gigabit long-packet instance (the serial arbiter's
   graceful disable of a long-packet device). */
ZV_status long_packet_tgu(ZV_U32 chip, ZV_U32 instance, ZV_U8 *tgu)
{
    return ZVI_10GLongPacketRegistryGet(chip, instance, nullptr, tgu, nullptr);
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

/* What the serial arbiter asks of a UPI port beyond the port itself: the
   packet configuration of its port group (group 5 + port), bit k for query
   k. The port is the UPI module's to answer for: this adds, never creates. */
constexpr ZV_U32 kUpiGroupFirst = 5;
constexpr ZV_U32 kPacketQueries = 8;
ZV_U32 sa_port_packet_config(ZV_U32 chip, ZV_U32 port, ZVI_port_params *params)
{
    if (port > ZVI_PORT_UPI_LAST)
        return 0;
    for (ZV_U32 k = 0; k < kPacketQueries; k++)
        if (ZVI_PacketConfiguration(chip, kUpiGroupFirst + port, k))
            params->packet_config |= 1u << k;
    return 0;
}

/* HDLC channels (type 21) and Frame Relay channels (type 27) of the packet devices. */
const ZVI_channel_family *const kChannelFamilies[] = {&ZVI_HdlcChannelFamily, &ZVI_FrChannelFamily,
                                                      &ZVI_EfmBondingChannelFamily, nullptr};

/* The packet devices: HDLC and Frame Relay devices of TDM lines; POS (HDLC,
   Frame Relay) and high-speed POS devices of UPI ports. */
const ZVI_device_family *const kDeviceFamilies[] = {&ZVI_TdiSerialDeviceFamily, &ZVI_UpiPosFamily,
                                                    &ZVI_UpiHsposFamily, &ZVI_MchDeviceFamily,
                                                    &ZVI_EfmBondingOverEnetGroupFamily, nullptr};

void records_release(ZV_U32 chip)
{
    ZVI_PacketRecordsRelease(chip);
    ZVI_TdiSerialRecordsRelease(chip);
    ZVI_EfmBondingRelease(chip);
    ZVI_MchRecordsRelease(chip);
}

/* Driver release, while the channel records stand: the host rings of the
   HDLC channels and of the EFM bonding groups' transmit channels. */
void channels_release(ZV_U32 chip)
{
    ZVI_HdlcChannelsRelease(chip);
    ZVI_EfmBondingTxChannelsRelease(chip);
}

/* Driver release, before the device records go: what hangs on the UPI
   packet devices, then the packet layer's storage of the chip's block. */
void release_storage(ZVI_registry_chip *block)
{
    for (ZV_U32 chip = 0; chip < ZVI_RegistryGlobalLockNZelvanes(); chip++)
        if (ZVI_RegistryChipBlockGet(chip) == block)
            ZVI_UpiHsposDevicesRelease(chip);
    ZVI_PacketStorageRelease(block);
}

/* The transmit-queue types of a device's configuration, by its family (each
   leaves another family's device as it is). */
ZV_status tq_type_copy(ZVI_device_record *record, void *config, ZV_U32 type)
{
    const ZV_status s = ZVI_TdiSerialTqTypeCopy(record, config, type);
    if (s != ZV_OK)
        return s;
    return ZVI_UpiPktTqTypeCopy(record, config, type);
}

/* The Frame Relay host queues' FIFOs, from the resource allocation's free FIFO counts. */
ZV_status fr_host_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocFRHostQ(a->chip, a->free_fifos); }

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

/* The HSPI receive FIFOs of the resource allocation. */
ZV_status hspi_rx_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocHspiRxQueue(a->chip); }

/* A Frame Relay receive channel bound to an interworking system: the
   binding's gap into its receive entry, the pool's buffer size into its
   device's RGPT entry. */
ZV_status fr_rx_iw_update(ZV_handle channel, ZV_U8 gap, ZV_U16 buffer_size)
{
    uintptr_t entry = 0, rcpt = 0;
    if (ZV_status s = ZVI_FrRxChannelGetL2iwtPtr(channel, &entry, &rcpt); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_FrRxChannelIwGapUpdate(channel, gap, 0, rcpt); ZV_ERROR_P(s))
        return s;
    return ZVI_FrRxChannelRgptRbsUpdate(channel, buffer_size);
}

} // namespace

extern const ZVI_module_ops ZVI_PacketModule = zvi::module_record("packet", [](ZVI_module_ops &m) {
    m.families.channels = kChannelFamilies;
    m.families.devices = kDeviceFamilies;
    m.alloc.tdm_x3_fifo = ZVI_FifoAllocTdmX3;
    m.commit.hspos = ZVI_HsposCommit;
    m.services.hspos_l2pi_device_commit = ZVI_HsposL2piDeviceCommit;
    m.services.pkt_tq_type_copy = tq_type_copy;
    m.services.upi_pkt_device_part = ZVI_UpiPktDevicePart;
    m.services.upi_pkt_commit = ZVI_UpiPktCommitPort;
    m.services.upi_pos_tx_enable = ZVI_UpiPosTxEnable;
    m.services.upi_per_phy_pos_tx_enable = ZVI_UpiPerPhyPosTxEnable;
    m.services.upi_per_phy_pos = ZVI_UpiPerPhyPos;
    m.services.upi_fr_range_lookup = ZVI_UpiFrRangeLookup;
    m.services.fr_dlci_hash = ZVI_FrDeviceDlciHash;
    m.services.upi_fr_lookup_byte = ZVI_UpiFrLookupByte;
    m.services.zmux_pkt_device_setup = ZVI_UpiPktZmuxDeviceSetup;
    m.services.pkt_global_tcpt_alloc = ZVI_PktGlobalTcptAlloc;
    m.init.packet_global = ZVI_SysPacketInit;
    m.init.hdlc = ZVI_SysHdlcInit;
    m.init.hspi = ZVI_SysHspiInit;
    m.init.mch_global = ZVI_SysMchGlobalInit;
    m.features.mc_tx_fifo = ZVI_FeatureInitMcTxFifo;
    m.alloc.mch_fifo = ZVI_FifoAllocMch;
    m.alloc.mch_tgu = ZVI_TguAllocMch;
    m.services.mch_phy_additions = ZVI_MchPhyAdditions;
    m.services.mch_commit = ZVI_MchCommit;
    m.services.mch_line_reserve = ZVI_MchLineReserve;
    m.services.mch_line_base = ZVI_MchLineBase;
    m.channel_services.mch_device_handle = ZVI_MchDeviceHandleCreate;
    m.features.psu = ZVI_PacketPsuFeature;
    m.features.pkt_enhanced_qos = ZVI_PacketEnhancedQosFeature;
    m.services.packet_port_phys = ZVI_PacketPortPhys;
    m.release.chip_channels = channels_release;
    m.release.chip_storage = release_storage;
    m.release.chip_records = records_release;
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
    m.sa.long_packet_tgu = long_packet_tgu;
    m.sa.port = sa_port_packet_config;
    m.sa.upi_device_cfu = ZVI_UpiPktDeviceCfu;
    m.commit.pkt = ZVI_PktCommit;
    m.commit.pkt_fr = ZVI_FrameRelayCommit;
    m.commit.pkt_hdlc = ZVI_HdlcCommit;
    m.alloc.fr_host_fifo = fr_host_fifo;
    m.services.fr_create_rgpt = ZVI_FrameRelayCreateRgpt;
    m.channel_services.fr_channel_enable = ZVI_FrChannelEnable;
    m.channel_services.fr_rx_iw_update = fr_rx_iw_update;
    m.channel_services.hdlc_rx_iw_bind = ZVI_HdlcRxChannelIwBind;
    m.services.bd_hooks = &ZVI_PacketBdHooks;
    m.services.pkt_gftd_flush = gftd_flush;
    m.services.packet_over_shaping_group = over_shaping_group;
    m.services.hspi_in_use = hspi_in_use;
    m.services.hspi_mode = hspi_mode;
    m.services.hspi_upi_port = ZVI_HspiUpiPort;
    m.services.packet_configure_upi = ZVI_PacketConfigureUpi;
    m.services.packet_configure_hash = ZVI_PacketConfigureHash;
    m.alloc.hspi_rx_fifo = hspi_rx_fifo;
    m.channel_services.over_shaping_group = ZVI_PktChannelHandleOverShapingGroup;
    m.channel_services.pkt_fmu_mode_set = ZVI_PktFmuModeSet;
    m.channel_services.pkt_fmu_channel_mode_set = ZVI_PktFmuChannelModeSet;
    m.channel_services.pkt_channel_ftd_init = ZVI_PktFmuChannelFtdInit;
});
