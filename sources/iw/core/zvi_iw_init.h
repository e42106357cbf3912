/*
 * Chip records of the interworking core that exist before the core itself
 * is built: the interworking gap sizes (resource entry 70) and the
 * interworking port extension table (recorded in the global record, 71).
 *
 * The interworking core is not built yet: no operation of its row builds the
 * global record (entry 71 stays empty, so every interworking call that needs
 * it answers ZV_ERR_IW_GLOBAL_UNDEFINED). The gap sizes are complete.
 */
#ifndef ZVI_IW_INIT_H
#define ZVI_IW_INIT_H

#include "core/zvi_iw_gap_size.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif


#define ZVI_IW_FEATURE_WIDE_GAP 214u /* firmware feature: 512-byte alignment, offsets up to 252 */

/* Installs the gap sizes from the chip's firmware features: 512, 32, 252 when
   the firmware offers feature 214, else 256, 32, 128.
   @return ZV_OK, or ZV_ERR_RESOURCE_ALLOCATION without host memory */
ZV_status ZVI_IwGapSizeInit(ZV_U32 chip);

/* Allocates and clears the interworking port extension table (ports x 64
   bytes, ZVI_HwIwPortExtTableAlloc) and records it in the chip's
   interworking base block.
   @return ZV_ERR_IW_GLOBAL_UNDEFINED when the chip has no interworking global
           record (nothing allocated)
   @return ZV_ERR_IW_PORT_EXT_ALLOCATION when it cannot be allocated */
ZV_status ZVI_IwPortExtTableAllocate(ZV_U32 chip, ZV_U32 ports);

#ifdef __cplusplus
}
#endif

#endif
