/*
 * System-commit hooks of the interworking core. The interworking core is not
 * built yet (no global record, no priority map can exist): both answer ZV_OK.
 */
#ifndef ZVI_IW_COMMIT_H
#define ZVI_IW_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_IwCommit(ZV_U32 chip);
ZV_status ZVI_IwGenericPriorityMapCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
