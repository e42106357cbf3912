/*
 * Features of the interworking core: multi-buffer chaining (ZV_FeatureInit
 * type 31). The GPE module's init is in zdrv_gpe.h.
 */
#ifndef ZVI_IW_FEATURES_H
#define ZVI_IW_FEATURES_H

#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Multi-buffer chaining: the two queue nodes' FIFOs and pools go to bytes
   52-56 of the firmware global block (at its commit, and at once when it
   exists already) and the registry's chaining byte is set.
   @return ZV_ERR_CONFIG without a record, for a chip above 3, for handles
           that are not created queue nodes of subtype 2 (second: 2 or 15)
           on this chip, or a node without the buffer pool it needs
   @return ZV_ERR_ZDRV without the chip's firmware global record */
ZV_status ZVI_IwMbcFeatureInit(ZV_U32 chip, const ZV_iw_mbc_feature_init *record);

#ifdef __cplusplus
}
#endif

#endif
