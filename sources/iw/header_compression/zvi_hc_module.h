/*
 * The header-compression module's row of the module table: the generic
 * header-compression tables at the interworking global init (position
 * iw_compression), the aggregation types 31-34 and their statistics (type
 * 15), the decompression events' user words (class 49), and the release of
 * the chip's header-compression, support, ROHC and IPHC records. ROHC and
 * IPHC systems reach the system commit through their own records
 * (zvi::slot::RohcHead, MmbIphcHead).
 */
#ifndef ZVI_HC_MODULE_H
#define ZVI_HC_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_HcModule;

#ifdef __cplusplus
}
#endif

#endif
