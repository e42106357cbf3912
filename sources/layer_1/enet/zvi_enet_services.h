/*
 * Ethernet and XGI port facts that the serial arbiter's device services ask:
 * the thread-arbiter table base of a port and the PHY index of a device.
 */
#ifndef ZVI_ENET_SERVICES_H
#define ZVI_ENET_SERVICES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ENET_TA_BASE 16u

/* Thread-arbiter base-register number of an Ethernet / XGI port: 16. */
ZV_U32 ZVI_HwEnetTaBaseGet(ZV_U32 port);
ZV_U32 ZVI_HwXgiTaBaseGet(ZV_U32 port);

/* PHY index of an Ethernet device (class 4) or multi-class class device
   (class 24) within its MAC block: the device record's PHY number; other
   (when given) is 0.
   @return ZV_ERR_ZDRV when neither output is given, or for another handle
           class or a class device without multi-class table
   @return ZV_ERR_DEVICE when the handle names no device */
ZV_status ZVI_HwEnetPhyIndexGet(ZV_handle device_handle, ZV_U32 *phy, ZV_U32 *other);

#ifdef __cplusplus
}
#endif

#endif
