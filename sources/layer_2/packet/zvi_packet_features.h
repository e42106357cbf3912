/*
 * The EFM-bonding module inits, as applications pass them to ZV_ModuleInit.
 * Until those modules are built they install nothing and say so
 * (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_PACKET_FEATURES_H
#define ZVI_PACKET_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_EfmBondingModuleInit(ZV_U32 chip, void *configuration);
ZV_status ZVI_EfmBondingOverEnetModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
