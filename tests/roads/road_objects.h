// Objects the roads make of their own on the full road, beside the road's:
// a second transmit channel of its Ethernet device, and the records of a
// PDCP bearer and of a WiMAX transport aggregation sending to it.
#ifndef ZDRV_TEST_ROAD_OBJECTS_H
#define ZDRV_TEST_ROAD_OBJECTS_H

#include <algorithm>
#include <iterator>

#include "support/full_road.h"

namespace zdrv_roads {

/* A second transmit channel of the road's Ethernet device, bound plainly:
   its handle, or the refusal of its create or binding. */
inline ZV_handle spare_enet_tx(const zdrv_test::FullRoad::Handles &h)
{
    ZV_U32 wfq[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    ZV_ch_enet ch{};
    ch.intmode = 1;
    ch.iwmode = 1;
    ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ;
    ch.tx_shaping_params = wfq;
    ch.tx_cwid = 128;
    ch.tx_tq = 1;
    const ZV_handle tx = ZV_ChannelCreate(18, h.enet_device, h.iw_qnode, 1, ZV_CHANNEL_ENET, &ch);
    if (ZV_ERROR_P(tx))
        return tx;
    ZV_tx_binding b{};
    b.single_flow = 1;
    b.max_threshold = 255;
    const ZV_status s = ZV_IwTxBindingCreate(tx, ZV_IW_TX_BINDING_PLAIN, &b);
    return s == ZV_OK ? tx : s;
}

/* A PDCP bearer of `mode` sending to `txfunc` and naming `compressor` (0:
   none); `handover`, its extension, must outlive the create. */
inline ZV_iw_agg_pdcp pdcp_bearer(const zdrv_test::FullRoad::Handles &h, ZV_handle txfunc, ZV_U32 mode,
                                  ZV_handle compressor, ZV_iw_agg_pdcp_ho_ext &handover)
{
    handover = ZV_iw_agg_pdcp_ho_ext{};
    handover.qnode = h.iw_qnode;
    handover.window_guard = 4;
    ZV_iw_agg_pdcp a{};
    a.tag = 0x71;
    a.txfunc = txfunc;
    a.mtu = 1500;
    a.mode = mode;
    a.compressor = compressor;
    a.handover = &handover;
    return a;
}

/* A WiMAX transport aggregation toward the road's Ethernet transmit channel,
   of encapsulation mode 0: an IPv4 header and a GRE header with its key
   (28 bytes), a 14-byte layer-2 template; PHS of `direction` (0: none). */
inline ZV_iw_agg_wimax_transport wimax_transport(const zdrv_test::FullRoad::Handles &h, ZV_U8 direction,
                                                 ZV_U8 highest)
{
    ZV_iw_agg_wimax_transport a{};
    a.tag = 0x22;
    a.txfunc = h.enet_tx;
    a.mtu = 1500;
    a.phs_direction = direction;
    a.phs_highest = highest;
    a.l2_length = 14;
    for (ZV_U8 k = 0; k < 14; k++)
        a.l2_template[k] = static_cast<ZV_U8>(0xA0 + k);
    const ZV_U8 v4[20] = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, 47, 0xAB, 0xCD, 10, 0, 0, 1, 10, 0, 0, 2};
    std::copy(std::begin(v4), std::end(v4), a.ip_header);
    const ZV_U8 gre[8] = {0x20, 0, 0x88, 0xBE, 0xC0, 0xC1, 0xC2, 0xC3};
    std::copy(std::begin(gre), std::end(gre), a.gre_header);
    return a;
}

} // namespace zdrv_roads

#endif
