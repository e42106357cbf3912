/*
 * MII management hardware: the MDIO management blocks through which the
 * driver reads and writes the registers of external Ethernet PHYs
 * (zvi_hw_mii.cpp).
 *
 * The chip's MDIO layout (capability 33) places the blocks:
 *   layouts 5 and 6: one block at + 0x20 of register block 15; the host
 *     Ethernet MDIO select register at + 0x604 of it; interfaces 0-2;
 *   layouts 2 and 3: MDIO 0 at + 0x41C0 and MDIO 1 at + 0x61C0 of register
 *     block 13 (the MAC blocks');
 *   other layouts have none.
 */
#ifndef ZVI_HW_MII_H
#define ZVI_HW_MII_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_MII_PHY_LIMIT 32u       /* PHY addresses 0-31 */
#define ZVI_MII_DIVIDER_MAX 7u
#define ZVI_MII_MIND_READS 1000u    /* reads of a busy MIND before the wait gives up */
#define ZVI_MII_MIND_DELAY_US 1000u /* between two of them */
#define ZVI_MII_STEP_DELAY_US 100000u

/* Creates the hardware object: this chip family makes none.
   @return ZV_ERR_UNSUPPORTED */
ZV_status ZVI_HwSysMiiMgmtCreate(ZV_U32 chip);

/* The MDIO clock divider of interface `mdio` (lock held).
   @return ZV_ERR_UNSUPPORTED when capability 91 is 1 or the layout has no block
   @return ZV_ERR_CONFIG for a divider above 7 or an interface the layout lacks
   @return a capability read's failure */
ZV_status ZV_HwSysMiiMgmtClockConfig(ZV_U32 chip, uintptr_t window, ZV_U32 mdio, ZV_U32 divider);

/* Reads register `reg` of PHY argument `phy` (bits 31-28 the interface, 27-0
   the address) into `value` (lock held).
   @return ZV_ERR_ENET_BAD_PHY_NUMBER for an address of 32 or more
   @return ZV_ERR_MII_MGMT_WRONG_MDIO for an interface the layout lacks
   @return ZV_ERR_ZDRV when the layout has no block
   @return ZV_ERR_MII_MGMT_WRONG_MIND_STATUS when the block stays busy */
ZV_status ZV_HwSysMiiMgmtRead(ZV_U32 chip, uintptr_t window, ZV_U32 phy, ZV_U32 reg, ZV_U32 *value);

/* Writes `value` to register `reg` of PHY argument `phy` (lock held); the
   statuses of the read. The address register is written before the data. */
ZV_status ZV_HwSysMiiMgmtWrite(ZV_U32 chip, uintptr_t window, ZV_U32 phy, ZV_U32 reg, ZV_U32 value);

/* Reads the host Ethernet MDIO select register before the layout-5/6 block
   is used. @return ZV_ERR_ZDRV for an interface other than 0-2 */
ZV_status ZVI_HwHostEnetSelectMdio(uintptr_t window, ZV_U32 mdio);

/* Waits while the block's MIND is non-zero: at most 1,000 reads, 1 ms apart.
   @return ZV_ERR_MII_MGMT_WRONG_MIND_STATUS when it never clears */
ZV_status ZVI_HwSysMiiMgmtWaitOnMindReg(uintptr_t block);

/* The commit of the MII object: nothing to write on this chip. @return ZV_OK */
ZV_status ZVI_HwMiiMgmtCommit(ZV_U32 chip, uintptr_t window);

#ifdef __cplusplus
}
#endif

#endif
