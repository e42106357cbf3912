/*
 * The packet-channel module's operations (see zvi_packet_module.h).
 */
#include "layer_2/packet/zvi_packet_module.h"

#include "layer_2/packet/hs_enet/zvi_hs_enet.h"
#include "layer_2/packet/hspi/zvi_hspi.h"
#include "layer_2/packet/l2pi/zvi_l2pi.h"
#include "layer_2/packet/zvi_packet_init.h"

namespace {

/* The hierarchical channel set-up's transmit status of an enabled device (no class device). */
ZV_status l2pi_tx_status(ZVI_device_record *device, ZV_U32 v1, ZV_U32 v2, ZV_U32 v3, ZV_U32)
{
    return ZVI_L2piTxStatusSet(device, v1, v2, v3, nullptr);
}

} // namespace

extern const ZVI_module_ops ZVI_PacketModule = zvi::module_record("packet", [](ZVI_module_ops &m) {
    m.init.packet_global = ZVI_SysPacketInit;
    m.init.hspi = ZVI_SysHspiInit;
    m.init.mch_global = ZVI_SysMchGlobalInit;
    m.channels.hspi_qnode_fbp_set = ZVI_HspiQnodeFbpSet;
    m.objects.hspi_buffer_flush = ZVI_HspiBufferFlush;
    m.channels.l2pi_used = ZVI_L2piUsed;
    m.channels.l2pi_tx_status_set = l2pi_tx_status;
    m.alloc.long_pkt_fifos = ZVI_FifoAlloc10GLongPkt;
    m.alloc.long_pkt_tgu = ZVI_TguAlloc10GLongPkt;
    m.events.hs_enet_tx_restart = ZVI_HsEnetHostCmdTxRestart;
});
