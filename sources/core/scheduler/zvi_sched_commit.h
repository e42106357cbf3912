/*
 * The engine time-stamp step of the system commit: it needs the record that
 * system init installed. The commits of the queueing and scheduling module
 * (millisecond timer, scheduler, TPT, software time stamp) are positions of
 * the module table (core/system/zvi_modules.h).
 */
#ifndef ZVI_SCHED_COMMIT_H
#define ZVI_SCHED_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @return ZV_ERR_TS_UNINITIALIZED when the chip has no engine time-stamp record */
ZV_status ZVI_ZelcoreTsCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
