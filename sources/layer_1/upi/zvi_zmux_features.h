/*
 * The ZMUX peripheral init of the line interfaces, as ZV_SysPeripheralInit
 * reaches it. Until ZMUX ports are built no chip has a ZMUX record to store
 * the word in, and it answers ZV_ERR_ZDRV.
 */
#ifndef ZVI_ZMUX_FEATURES_H
#define ZVI_ZMUX_FEATURES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_ZmuxPeripheralInit(ZV_handle port, void *record); /* peripheral type 3 */

#ifdef __cplusplus
}
#endif

#endif
