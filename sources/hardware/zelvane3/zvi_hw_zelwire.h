/*
 * Zelwire MAC hardware: the register side of the MAC ports (ids 20-35) and
 * of their devices. Eight blocks, each serving two ports: group 0 (the even
 * id, PHYs 0-3) and group 1 (the odd id, PHYs 4-11); block k = (id - 20) / 2
 * at register window + 0x14000 + k x 0x2000 (zvi_hw_zelwire_reg.h).
 *
 * Each MAC port keeps a host image of its block; values are composed in the
 * image and copied to the chip:
 *
 *   ZVI_HwEnetPortCreate     image cleared, group create values, TBI block, code
 *   ZVI_HwEnetDeviceCreate   PHY chosen; its ifm / mac2 create values
 *   ZVI_HwEnetPortCommit     frequency check, service table, both images merged
 *                            and the block control, service table, speed,
 *                            frame-setting and TBI control words written
 *   ZVI_HwEnetDeviceCommit   the PHY's registers (ifm pulsed on a first commit)
 *   ZVI_HwZelwireCommitFinal gap, half-duplex, frame, test, class and TBI words
 *   group / device enable    tbic bit 15; mac1 bits 0 and 2
 *
 * Invariants:
 *  1. The two ports of a block share its registers: a write of a shared
 *     register (zwc1, zwc2, ts1, ts2, both groups' pairs) is composed from
 *     both ports' images.
 *  2. A failing step stops; registers already written stay written.
 *  3. Every entry that touches a record runs under the registry lock.
 */
#ifndef ZVI_HW_ZELWIRE_H
#define ZVI_HW_ZELWIRE_H

#include <stdint.h>

#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "hardware/zelvane3/zvi_hw_zelwire_reg.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_registry_resource_entry;
struct ZVI_resource_table;

/* ---- ports ---------------------------------------------------------------- */

/* The port create's checks of an interface mode: mode 17 passes; 0, 3, 9 and
   above 17 are refused; the chip must offer the mode on the port; mode 13
   takes the whole block.
   @return ZV_ERR_ZDRV without the registry lock
   @return ZV_ERR_ENET_BAD_INTERFACE_MODE, ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS */
ZV_status ZVI_HwEnetCheckPortConflicts(ZV_U32 chip, ZV_U32 port, ZV_U32 mode);

/* When the operating system uses chip 0's first Ethernet interface, port 20
   must keep the interface code it set up (mode 4: code 0, mode 5: code 1).
   @return ZV_ERR_SED_IF_MODE_CONFLICT for a code that disagrees
   @return ZV_ERR_ENET_PORT_IN_USE_BY_BSP for any other mode
   @return the register window's failure */
ZV_status ZVI_HwEnetSedCheck(ZV_U32 chip, ZV_U32 port, ZV_U32 mode);

/* Hardware half of the port create: interface mode and option, image, create
   values, TBI block, available PHYs, the hardware operations.
   @return ZV_ERR_ZDRV without the lock or when the image cannot be had
   @return ZV_ERR_ENET_BAD_FLOWMODE for a record without a flow mode
   @return ZV_ERR_ENET_BAD_INTERFACE_MODE for a mode the MAC refuses */
ZV_status ZVI_HwEnetPortCreate(ZV_U32 chip, ZV_U32 port, const struct ZV_port_enet *config,
                               struct ZVI_enet_port_record *record);

/* Port modify: command bit 0x2 rewrites the group's interface code, TBI block,
   frame settings (0x2000) and speed value from the config's interface byte;
   the record keeps its mode. Other bits do nothing.
   @return ZV_ERR_ENET_BAD_PORT_NUM for an id outside 20-35
   @return ZV_ERR_ENET_BAD_INTERFACE_MODE (bit 7 of the byte set included) */
ZV_status ZVI_HwEnetPortModify(ZV_U32 chip, ZV_U32 port, struct ZVI_enet_port_record *record, ZV_U32 mask,
                               const struct ZV_port_enet *config);

/* Port commit (index = id - 20; the flag is not used).
   @return ZV_ERR_ZDRV without the lock, or for a service table of 16 entries
   @return ZV_ERR_ENET_TOO_MANY_PHYS_FOR_FREQ when the clock is too slow
   @return ZV_ERR_ENET_PORT_WITHOUT_DEVICE when this port or its partner has none
   @return ZV_ERR_ENET_INTERFACE_MODE_CONFLICTS for 2 or more PHYs on a single-PHY group
   @return ZV_ERR_ENET_BAD_PHY_NUMBER for 5 or more (group 0) or 9 or more (group 1) */
ZV_status ZVI_HwEnetPortCommit(ZV_U32 chip, uintptr_t window, struct ZVI_enet_port_record *record, ZV_U32 index,
                               ZV_U32 flag);

/* End of the system commit: the final update of every MAC port with a record.
   @return ZV_ERR_ZDRV without the lock; the first failure */
ZV_status ZVI_HwZelwireCommitFinal(ZV_U32 chip);
ZV_status ZVI_HwZelwirePortFinalUpdate(ZV_U32 chip, uintptr_t window, struct ZVI_enet_port_record *record,
                                       ZV_U32 index);

/* Group enable (tbic bit 15 cleared) and disable (set), chip and image; the
   direction is not used. @return the register window's failure */
ZV_status ZVI_HwZelwireGroupEnable(ZV_handle port, ZV_U32 direction, struct ZVI_enet_port_record *record);
ZV_status ZVI_HwZelwireGroupDisable(ZV_handle port, ZV_U32 direction, struct ZVI_enet_port_record *record);

/* 0 for an even port, 4 for an odd one. ZV_OK. */
ZV_status ZVI_HwEnetFirstPhyIndexGet(ZV_handle port, ZV_U16 *phy);

/* 1 when the record exists and its interface option bit is 0, else 0. */
ZV_U32 ZVI_HwEnetDiscardShortFrame(const struct ZVI_enet_port_record *record);

/* Displays: every register of the port's block by name, then the twelve PHYs'
   registers; and the same registers into array[word index] (ZV_ERR_ZDRV
   raised without the lock). */
void ZVI_HwZelwirePortDisplay(ZV_U32 level, ZV_handle port);
void ZVI_HwReadZelwireRegs(ZV_handle port, ZV_U32 *array);

/* Frees a port's image (driver release of the port record). */
void ZVI_HwZelwireImageFree(struct ZVI_enet_port_record *record);

/* Nothing to do on this chip. */
void ZVI_HwEnetPollingAddressesClear(ZV_U32 chip);

/* ---- devices -------------------------------------------------------------- */

/* Hardware half of a device create: PHY, interface rate, rate check, create
   values.
   @return ZV_ERR_ENET_BAD_PHY_NUMBER, ZV_ERR_ENET_BAD_INTERFACE_MODE,
           ZV_ERR_ENET_HIGH_TX_BIT_RATE */
ZV_status ZVI_HwEnetDeviceCreate(ZV_handle port, ZV_U32 number, const struct ZV_device_enet *config,
                                 struct ZVI_device_record *device, struct ZVI_enet_port_record *record,
                                 struct ZVI_resource_table *table);

/* Device commit (modify 1: only registers that differ from the chip).
   @return ZV_ERR_ZDRV for a null device or a missing port
   @return ZV_ERR_UNSUPPORTED for duplex 0 outside modes 1, 4, 5, 10, 11
   @return ZV_ERR_ENET_OPERATING_SPEED for a speed other than 1 or 2 on mode 1
   @return the PTP module's absence for receive time-stamp types 12 and 13 */
ZV_status ZVI_HwEnetDeviceCommit(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 index, ZV_U32 modify);

/* Device enable and disable: direction 0 receive (mac1 bit 2), 1 transmit
   (bit 0), any other value both.
   @return ZV_ERR_ZDRV without the lock, device or port
   @return ZV_ERR_DEVICE_NOT_CREATED (enable) when the PHY has no device
   @return ZV_ERR_PORT_NOT_ENABLED (enable) when the port's side is off; mac1 unchanged */
ZV_status ZVI_HwEnetDeviceEnable(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 direction);
ZV_status ZVI_HwEnetDeviceDisable(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZV_U32 direction);

/* The transmit rate-limit factor of a device (0: no limit); prints the two
   debug lines when a factor is set. ZV_OK. */
ZV_status ZVI_HwZelwireRateLimitSet(const struct ZVI_device_record *device, ZV_U32 *factor);

/* G.999 settings of a device in its port's image.
   @return ZV_ERR_ENET_G999_STREAM_CONFIGURATION for an encapsulated device
           whose stream mode is not 1 or whose parameters are not 7 and 12 */
ZV_status ZVI_HwEnetSetZelwireG999Modes(struct ZVI_device_record *device);

/* zwc1 bit 1 of the image = the device's duplicate state (the chip sees it at
   the next device commit of PHY 0). @return ZV_ERR_ZDRV without a created device */
ZV_status ZVI_HwEnetUpdateDuplicateState(ZV_U32 chip, struct ZVI_resource_table *table, ZV_U32 index);

/* zwc2 bit 14 set and bit 12 = (type >= 2) in an image. */
void ZVI_HwZelwireRxTimestampZWC2Set(ZVI_zelwire_image *image, ZV_U32 tx_type);

/* The device's receive and transmit time-stamp types to the MAC's, in place.
   @return ZV_ERR_TS_INVALID_TYPE for 7 and above (nothing changed) */
ZV_status ZVI_HwTimestampSourceZelwireReMap(ZV_U8 *rx_type, ZV_U8 *tx_type);

/* ---- constants and empty hooks of this chip ------------------------------- */

void ZVI_ZelbusSecurityTODMode(ZV_U32 chip);
void ZVI_ZelbusUPITODMode(ZV_U32 chip);
void ZVI_HwEnetDeviceBaseShift(ZV_handle port, ZV_U8 *shift);    /* writes 0 */
ZV_U32 ZVI_HwEnetHighInterfaceIndex(ZV_U32 port);                 /* 0: no high-speed interface */
ZV_U32 ZVI_HwEnetQnodeCompatibleCheck(ZV_handle device);          /* 0 */
ZV_status ZVI_HwEnetPollingAddrGet(ZV_U32 chip, ZV_U32 port, ZV_U16 *address); /* writes 0 */
void ZVI_HwEnetMaxTxTqGet(ZV_U8 flow_mode, ZV_U8 *max);           /* 16 for flow mode 2, else 8 */
ZV_U32 ZVI_HwEnetTaBaseGet(ZV_U32 port);                          /* 16 */
ZV_status ZVI_HwTimestampModify(ZV_U32 chip, struct ZVI_device_record *device); /* ZV_OK */
ZV_U32 ZVI_HwEnetRxChannelOffsetInGroupGet(ZV_U32 index);         /* its argument */

#ifdef __cplusplus
}
#endif

#endif
