/*
 * System-commit hooks of the queueing and scheduling module.
 *
 * The scheduling module is not built yet: no calendar wheel, millisecond
 * timer client, software time stamp or TPT entry can have been configured,
 * so there is nothing to lay out and each hook answers ZV_OK; the engine
 * time-stamp commit still needs its record from system init.
 */
#ifndef ZVI_SCHED_COMMIT_H
#define ZVI_SCHED_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_MillisecondTimerCommit(ZV_U32 chip);
ZV_status ZVI_SchedCommit(ZV_U32 chip);
ZV_status ZVI_TptCommit(ZV_U32 chip);
ZV_status ZVI_SwTimestampCommit(ZV_U32 chip);
/* @return ZV_ERR_TS_UNINITIALIZED when the chip has no engine time-stamp record */
ZV_status ZVI_ZelcoreTsCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
