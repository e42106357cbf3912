/*
 * System-init hooks of the interworking core: the interworking global record
 * (resource entry 71) and the interworking gap sizes (70).
 *
 * The interworking core is not built yet. ZVI_IwGlobalInit accepts the
 * application's configuration but builds nothing: entry 71 stays empty, so
 * every interworking call that needs the global record answers
 * ZV_ERR_IW_GLOBAL_UNDEFINED. The gap sizes are complete.
 */
#ifndef ZVI_IW_INIT_H
#define ZVI_IW_INIT_H

#include "zdrv_system.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The chip's interworking gap sizes (entry 70), in this order. */
typedef struct ZVI_iw_gap_size {
    ZV_U16 alignment;       /* interworking buffer alignment */
    ZV_U16 second;          /* 32 */
    ZV_U16 max_data_offset; /* largest interworking buffer data offset */
} ZVI_iw_gap_size;

#define ZVI_IW_FEATURE_WIDE_GAP 214u /* firmware feature: 512-byte alignment, offsets up to 252 */

/* @return ZV_OK; ZV_ERR_NULL_PTR for a NULL configuration */
ZV_status ZVI_IwGlobalInit(ZV_U32 chip, const ZV_iw_global *config);
/* Installs the gap sizes from the chip's firmware features: 512, 32, 252 when
   the firmware offers feature 214, else 256, 32, 128.
   @return ZV_OK, or ZV_ERR_RESOURCE_ALLOCATION without host memory */
ZV_status ZVI_IwGapSizeInit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
