/*
 * SGMII auto-negotiation work-around of the MAC ports in interface mode 14
 * (zvi_hw_zelwire_sgmii.cpp).
 *
 * On chips whose capability 41 asks for it, the link state an SGMII
 * auto-negotiation settles is carried into the MAC by the driver: an event of
 * a group's TBI interface is acknowledged, and when the group's link changed
 * its first PHY's receiver is switched and the group's zwc2 mode bit follows
 * the link partner. The chip records which work-around it uses at its first
 * mode-14 port; the system commit connects the handler to interrupt line 9
 * in interrupt mode. Timer mode is only recorded.
 */
#ifndef ZVI_HW_ZELWIRE_SGMII_H
#define ZVI_HW_ZELWIRE_SGMII_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_SGMII_AN_INTERRUPT 0u
#define ZVI_SGMII_AN_TIMER 1u
#define ZVI_SGMII_AN_NONE 255u

/* Records the chip's work-around mode (0 interrupt, 1 timer); the first call
   stores it, later calls must give the same.
   @return ZV_ERR_RESOURCE_ALLOCATION when the record cannot be allocated
   @return ZV_ERR_ZDRV for a mode other than the one recorded, or without a
           hardware-device record */
ZV_status ZVI_HwEnetSgmiiAnWaRegistryUpdate(ZV_U32 chip, ZV_U32 mode);

/* The chip's work-around mode, 255 when none is recorded. @return ZV_OK */
ZV_status ZVI_HwEnetSgmiiAnWaModeGet(ZV_U32 chip, ZV_U8 *mode);

/* The mode capability 41 selects: 1 interrupt, 2 timer, other values none. */
ZV_U32 ZVI_HwEnetSgmiiAnWaModeOfCapability(ZV_U32 capability);

/* The handler of the SGMII auto-negotiation line (signal context): defers
   itself while its thread holds the registry lock; takes no lock, allocates
   nothing and prints nothing. */
void ZVI_HwZelwireSgmiiAnProceed(ZV_U32 chip, ZV_U32 cause);

#ifdef __cplusplus
}
#endif

#endif
