/*
 * Debug area: the firmware's debug log in chip memory, laid out at commit and
 * handed to the application's debug-area callback on request.
 */
#ifndef ZVI_DEBUG_AREA_H
#define ZVI_DEBUG_AREA_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* System-commit step: lays the chip's debug area out. */
ZV_status ZVI_DebugCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
