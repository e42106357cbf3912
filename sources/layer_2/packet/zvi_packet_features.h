/*
 * Features of the packet channels and of multilink PPP, and the EFM-bonding
 * module inits, as ZV_FeatureInit and ZV_ModuleInit reach them.
 *
 * Until those modules are built: the multichannel transmit FIFO refuses a
 * missing record (ZV_ERR_CONFIG) and otherwise answers ZV_ERR_ZDRV, the
 * enhanced-QoS feature ZV_ERR_ZDRV, the multilink PPP features
 * ZV_ERR_MLPPP_UNINITIALIZED (no multilink PPP module), and the EFM-bonding
 * module inits install nothing (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_PACKET_FEATURES_H
#define ZVI_PACKET_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_FeatureInitMcTxFifo(ZV_U32 chip, void *record);                  /* feature 19 */
ZV_status ZVI_FeatureInitPktEnhancedQoS(ZV_U32 chip);                          /* feature 26 */
ZV_status ZVI_FeatureInitMpSystemMpSingleLink(ZV_U32 chip, void *record);      /* feature 16 */
ZV_status ZVI_FeatureInitMpSystemHighPerformance(ZV_U32 chip, void *record);   /* feature 17 */
ZV_status ZVI_EfmBondingModuleInit(ZV_U32 chip, void *configuration);
ZV_status ZVI_EfmBondingOverEnetModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
