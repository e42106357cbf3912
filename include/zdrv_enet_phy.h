/*
 * The PHY side of the Ethernet ports: the swap of two devices' PHY
 * interfaces in a MAC block, and MII management of the external PHYs over
 * the chip's MDIO interfaces.
 */
#ifndef ZDRV_ENET_PHY_H
#define ZDRV_ENET_PHY_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exchanges the PHY interface of a device with its partner's: in interface
   modes 4 and 5 PHYs 2k and 2k + 1 of the port; in the other modes PHY 0 of
   the even port and PHY 4 of the odd port. A second swap undoes the first.
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before the system commit
   @return ZV_ERR_ENET_DEV_UNINITIALIZED when the handle names no created
           Ethernet device
   @return ZV_ERR_ENET_DEV_SWAP_BAD_INTERFACE for a device of a 10-gigabit
           port, or a PHY its interface mode cannot swap
   @return ZV_ERR_ENET_BAD_PHY_NUMBER for a PHY of 12 or more */
ZV_status ZV_EnetDeviceSwap(ZV_handle device);

/* The port (low byte of its identifier) and PHY that serve the device now;
   a device of ports 22 and 23 answers its PHY + 12.
   @return ZV_ERR_NULL_PTR without both out pointers
   @return the statuses of ZV_EnetDeviceSwap's checks */
ZV_status ZV_EnetDeviceSwapState(ZV_handle device, ZV_U8 *port, ZV_U8 *phy);

/* The configuration of ZV_SysMiiMgmtCreate: it must be given; its contents
   are not read. */
typedef struct ZV_mii_mgmt {
    ZV_U32 reserved;
} ZV_mii_mgmt;

/* The PHY argument of the MII reads and writes: bits 27-0 the PHY address
   (below 32), bits 31-28 the MDIO interface. */
#define ZV_MII_PHY_ADDRESS_MASK 0x0FFFFFFFu
#define ZV_MII_MDIO_SHIFT 28
#define ZV_MII_PHY(mdio, address) (((ZV_U32)(mdio) << ZV_MII_MDIO_SHIFT) | (ZV_U32)(address))

/* Installs the chip's MII management object (between driver init and
   system commit). This chip family makes no hardware object: the call
   answers ZV_ERR_UNSUPPORTED with the object installed.
   @return ZV_ERR_ZELVANE for a chip index above 3
   @return ZV_ERR_UNSUPPORTED when the chip has no MII management, and
           otherwise (the object installed)
   @return ZV_ERR_CONFIG without a configuration
   @return ZV_ERR_INCORRECT_REGISTRY_STATE outside driver init - commit
   @return ZV_ERR_ZELVANE_UNINITIALIZED before ZV_SysInit of the chip
   @return ZV_ERR_DUPLICATE when the chip has the object already
   @return ZV_ERR_ZDRV when the object cannot be allocated */
ZV_status ZV_SysMiiMgmtCreate(ZV_U32 chip, const ZV_mii_mgmt *config);

/* Sets the MDIO clock divider (0-7) of interface `mdio`.
   @return ZV_ERR_ZELVANE for a chip index above 3
   @return ZV_ERR_UNSUPPORTED when the chip's MII management is of kind 1 or
           its MDIO layout has no management block
   @return ZV_ERR_CONFIG for a divider above 7 or an interface the layout
           does not have
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before driver init
   @return ZV_ERR_ZELVANE_UNINITIALIZED before ZV_SysInit of the chip */
ZV_status ZV_SysMiiMgmtClockConfig(ZV_U32 chip, ZV_U32 mdio, ZV_U32 divider);

/* Reads register `reg` of the PHY (ZV_MII_PHY); waits for the interface,
   some 300 ms in all.
   @return ZV_ERR_NULL_PTR without `value` (nothing touched)
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_ENET_BAD_PHY_NUMBER for a PHY address of 32 or more
   @return ZV_ERR_MII_MGMT_WRONG_MDIO for an interface the layout does not have
   @return ZV_ERR_ZDRV when the chip's MDIO layout has no management block
   @return ZV_ERR_MII_MGMT_WRONG_MIND_STATUS when the interface stays busy
   @return ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_ZELVANE_UNINITIALIZED */
ZV_status ZV_SysMiiMgmtRead(ZV_U32 chip, ZV_U32 phy, ZV_U32 reg, ZV_U32 *value);

/* Writes `value` to register `reg` of the PHY; the statuses of the read
   (but the null pointer). */
ZV_status ZV_SysMiiMgmtWrite(ZV_U32 chip, ZV_U32 phy, ZV_U32 reg, ZV_U32 value);

#ifdef __cplusplus
}
#endif

#endif
