/*
 * The steps of bonding over Ethernet that the operations share: lookups
 * bounded to the module's tables, the rate check, the link entry's place
 * in its group, and the transmit side's BTPT positions and weights.
 */
#ifndef ZVI_EFM_BONDING_ENET_PARTS_H
#define ZVI_EFM_BONDING_ENET_PARTS_H

#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"

namespace zvi::efm {

ZVI_efm_enet_group *enet_group_of(ZVI_efm_enet_module *m, ZV_handle group);
ZVI_efm_enet_link *enet_link_of(ZVI_efm_enet_module *m, ZV_handle link);
ZV_handle enet_link_handle(ZV_U32 chip, ZV_U32 n, bool g999);

/* A link of `rate` next to the group's links: their rates may differ by a
   factor of 4 at most (exactly 4 allowed); the group's lowest and highest
   rates follow. @return ZV_ERR_CONFIG for rate 0 (nothing changed),
   ZV_ERR_EFM_BONDING_OVER_ENET_TX_RATE_RATIO_EXCEEDED_LIMIT */
ZV_status enet_rate_check(ZVI_efm_enet_group &g, ZV_U64 rate);
/* rate / (fragment size x 8), low 32 bits; 0 for a size of 0. */
ZV_U32 enet_frag_rate(ZV_U64 rate, ZV_U16 tx_frag_size);
void enet_weights(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g);

/* Link entry n filled and placed in the first free position of the group
   (rate check first: a refusal changes nothing). */
ZV_status enet_link_place(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZV_U32 n, ZV_handle device, ZV_U64 rate,
                          const ZV_efm_bonding_over_enet_link &config, ZV_handle *link);
void enet_link_unplace(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l);

/* The transmit direction of a link: BTPT positions 0 .. active - 1, weights, BTPT rewritten. */
ZV_status enet_tx_enable(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l);
ZV_status enet_tx_disable(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l);
ZV_status enet_frag_modify(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l, ZV_U16 tx_frag_size);

/* Step 12 of an Ethernet link's add: the link's class-0 transmit channel
   (made, bound to the link's queue node, enabled) and its receive side on
   the L2PI (the device's receive channel is the group's). A failure takes
   back what it made (enet_link_channels_remove). */
ZV_status ZVI_EfmBondingOverEnetLinkChannelCreate(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l);
/* Step 12 of a G.999 link's add: the stream's own groups and its bound,
   enabled transmit channel (made by the Ethernet layer), then its receive
   side on port group 10 and the stream's word (stream_id | 0x100000) in the
   group's stream table at the stream's PHY. A failure takes back what it
   made, groups included. */
ZV_status enet_g999_link_channels(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l,
                                  ZV_U32 stream_id);
/* The link's class channels disabled, deleted and unassigned, the receive
   side and the device's receive word put back. The first error. */
ZV_status enet_link_channels_remove(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l);
/* The group's receive channel, or ZVI_EFM_NONE; one deleted through the
   generic channel delete is forgotten (handle cleared, RBNT entry marked
   invalid) when next asked for. */
ZV_handle enet_group_rx_channel(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g);
/* Bit 6 of word 60 of the link device's RCPT entry: its receive side on. */
void enet_link_rx_active(ZVI_efm_enet_link &l, bool on);

} // namespace zvi::efm

#endif
