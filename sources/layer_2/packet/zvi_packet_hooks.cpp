/*
 * The packet channels' descriptor hooks (see zvi_packet_hooks.h).
 */
#include "layer_2/packet/zvi_packet_hooks.h"

namespace {

constexpr ZV_U32 kEnetFirstFlag = ZVI_BD_FIRST; /* bit 27 of the first control word and of the unit's control */

/* Frame Relay receive status: the DE/FECN/BECN-style bits of the protocol
   word and the error bits of the control word. */
constexpr ZV_U32 kFrRxProtocolBits = 0x00070100u; /* bits 18-16 and 8 */
constexpr ZV_U32 kFrRxControlBits = 0x2FC00000u;  /* bits 29 and 27-22 */
/* Frame Relay send. */
constexpr ZV_U32 kFrTxLast = ZVI_BD_READY | ZVI_BD_LAST; /* 0x90000000 */
constexpr ZV_U32 kFrTxProtocolKeep = 0xFFF8FEFFu;        /* clears bits 18-16 and 8 */
constexpr ZV_U32 kFrTxControlBit = 0x100u;               /* bit 8 of the unit's control */

static_assert((kFrRxProtocolBits | kFrRxControlBits) == 0x2FC70100u);
static_assert(~kFrTxProtocolKeep == 0x00070100u);

} // namespace

extern "C" {

ZV_status ZVI_TxBdAdjustEnet(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring)
{
    (void)last;
    (void)ring;
    first->control = (first->control & ~kEnetFirstFlag) | (du->control & kEnetFirstFlag);
    return ZV_OK;
}

ZV_status ZVI_RxBdReportEnet(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    (void)last;
    (void)du;
    return ZV_OK;
}

ZV_status ZVI_TxBdAdjustHdlc(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring)
{
    (void)first;
    (void)last;
    (void)du;
    (void)ring;
    return ZV_OK;
}

ZV_status ZVI_RxBdReportHdlc(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    (void)last;
    (void)du;
    return ZV_OK;
}

ZV_status ZVI_RxBdReportFR(const ZVI_bd_pair *last, ZV_data_unit *du)
{
    du->status = (last->protocol & kFrRxProtocolBits) | (last->control & kFrRxControlBits);
    return ZV_OK;
}

ZV_status ZVI_TxBdAdjustFr(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring)
{
    (void)ring;
    last->control |= kFrTxLast | du->size;
    first->protocol = (first->protocol & kFrTxProtocolKeep) | (du->control & kFrTxControlBit);
    return ZV_OK;
}

extern const ZVI_bd_hooks ZVI_PacketBdHooks = [] {
    ZVI_bd_hooks h{};
    h.tx_bd_adjust[ZV_DATA_TYPE_ENET] = ZVI_TxBdAdjustEnet;
    h.rx_bd_report[ZV_DATA_TYPE_ENET] = ZVI_RxBdReportEnet;
    h.tx_bd_adjust[ZV_DATA_TYPE_HDLC] = ZVI_TxBdAdjustHdlc;
    h.rx_bd_report[ZV_DATA_TYPE_HDLC] = ZVI_RxBdReportHdlc;
    h.tx_bd_adjust[ZV_DATA_TYPE_FR] = ZVI_TxBdAdjustFr;
    h.rx_bd_report[ZV_DATA_TYPE_FR] = ZVI_RxBdReportFR;
    return h;
}();

} // extern "C"
