/*
 * System-commit hook of the transparent TDM module. The module is not built
 * yet (no transparent, CES, multichannel or TDM-switch table can exist):
 * ZV_OK.
 */
#ifndef ZVI_TRANS_COMMIT_H
#define ZVI_TRANS_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_TransCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
