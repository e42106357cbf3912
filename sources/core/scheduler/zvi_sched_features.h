/*
 * Features, commands and modules of queueing, scheduling and shaping that
 * ZV_FeatureInit, ZV_SysCommand and ZV_ModuleInit reach.
 *
 * Until the queueing subsystem is built these have no module behind them.
 * Each gives the answer its module gives when the record it needs is
 * missing: the timing feature ZV_ERR_TS_UNINITIALIZED without a timing record
 * and ZV_ERR_TS_NOT_CHANGED otherwise (nothing can change the prescaler yet),
 * the PSU and CDVT features ZV_ERR_ZDRV, the engine time-stamp feature
 * ZV_ERR_TS_UNINITIALIZED without an engine time-stamp record, the FMU alpha
 * range ZV_ERR_OUT_OF_RANGE (the FMU state holds no WRED parameters to take a
 * range), and the policer module init installs nothing (ZV_ERR_UNIMPLEMENTED).
 */
#ifndef ZVI_SCHED_FEATURES_H
#define ZVI_SCHED_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_TimingWrite(ZV_U32 chip, void *record);                   /* feature 1 */
ZV_status ZVI_SwTimestampInit(ZV_U32 chip, void *record);               /* feature 8 */
ZV_status ZVI_FeaturelInitPsu(ZV_U32 chip, void *record);               /* features 9, 24 */
ZV_status ZVI_FeatureInitAsuCdvtMode(ZV_U32 chip, void *record);        /* feature 18 */
ZV_status ZVI_ExternalZelcoreTimestampConfig(ZV_U32 chip, void *record); /* feature 33 */
ZV_status ZVI_FmuSetAlphaRange(ZV_U32 chip, ZV_U32 alpha_range);         /* system command 7 */
ZV_status ZVI_PolicerModuleInit(ZV_U32 chip, void *configuration);

#ifdef __cplusplus
}
#endif

#endif
