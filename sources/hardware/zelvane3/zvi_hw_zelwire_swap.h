/*
 * The swap of two devices' PHY interfaces in a MAC block (zwc1 swap bits,
 * zvi_hw_zelwire_swap.cpp). In interface modes 4 and 5 the twelve PHYs of a
 * block form six pairs (2k, 2k + 1), each with its bit; in the other modes
 * PHY 0 of the even port pairs with PHY 4 of the odd port on bit 8.
 */
#ifndef ZVI_HW_ZELWIRE_SWAP_H
#define ZVI_HW_ZELWIRE_SWAP_H

#include "hardware/zelvane3/zvi_hw_enet_port.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The zwc1 bit (a mask) that swaps `phy` (below 12) in interface mode
   `mode`; 0 when the mode has no swap for that PHY. */
ZV_U32 ZVI_HwEnetSwapMask(ZV_U32 mode, ZV_U32 phy);

/* Toggles the swap bits `mask` of the block of MAC port `port` (20-35) on the
   chip, and keeps them in the images of the block's ports, so that a later
   write of zwc1 from the images keeps the swap (lock held).
   @return the register window's failure */
ZV_status ZVI_HwEnetDeviceSwapToggle(ZV_U32 chip, ZV_U32 port, ZV_U32 mask);

/* Which port and PHY serve the device on `phy` of MAC port `port` now, from
   the block's zwc1 (lock held). A port of MAC block 1 answers PHY + 12.
   @return the register window's failure */
ZV_status ZVI_HwEnetDeviceSwapServing(ZV_U32 chip, ZV_U32 port, const ZVI_enet_port_record *record, ZV_U32 phy,
                                      ZV_U8 *serving_port, ZV_U8 *serving_phy);

#ifdef __cplusplus
}
#endif

#endif
