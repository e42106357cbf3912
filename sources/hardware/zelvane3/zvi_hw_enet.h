/*
 * Ethernet hardware services of the chip core. Here: the SED query, whether
 * the host operating system itself uses one of chip 0's Ethernet interfaces
 * (recorded in the registry at driver init).
 */
#ifndef ZVI_HW_ENET_H
#define ZVI_HW_ENET_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* enabled = 1 when chip is 0 and the operating system uses its Ethernet
   interface, else 0.
   @return ZV_OK
   @return ZV_ERR_ZDRV before driver init (enabled unwritten) */
ZV_status ZVI_SedIsEnabled(ZV_U32 chip, ZV_U32 *enabled);

/* Multi-class Ethernet devices per block of the chip's multi-class table: a
   class device of handle index i ((port - 20) x 256 + slot) sits in block
   i / 256 + 4, slot i % 256. */
ZV_U32 ZVI_HwEnetMultiClassMaxNumGet(void);

#ifdef __cplusplus
}
#endif

#endif
