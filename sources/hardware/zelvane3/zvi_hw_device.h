/*
 * The hardware device: the chip as a whole. Here: the decoding of the chip's
 * identification registers (block 42) into a revision code.
 *
 * Identification word 0: bit 31 low bit of the revision number R, bits 30-27
 * version V, bits 26-19 family F; word 1 bits 2-0 the upper bits of R.
 * Revision codes: 3 and 4 full-size chips, 5, 6 and 7 reduced ones.
 */
#ifndef ZVI_HW_DEVICE_H
#define ZVI_HW_DEVICE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes the chip's identification registers into its revision code (3-7).
   @return ZV_OK
   @return ZV_ERR_RIF_BUS_UNINITIALIZED when the registers are not mapped
           (revision unwritten) */
ZV_status ZVI_HwDeviceInfoGet(ZV_U32 chip, ZV_U32 *revision);

#ifdef __cplusplus
}

namespace zvi::hw_device {
/* The revision code of two identification words. */
ZV_U32 revision_of(ZV_U32 word0, ZV_U32 word1);
} // namespace zvi::hw_device
#endif

#endif
