/*
 * The PTP module init of pseudowire emulation and timing, as applications
 * pass it to ZV_ModuleInit. Until the PTP module is built it installs nothing
 * and says so (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_PWE3_FEATURES_H
#define ZVI_PWE3_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_PtpModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
