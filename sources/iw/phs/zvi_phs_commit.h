/*
 * System-commit hook of payload header suppression. The module is not built
 * yet (no PHS table can exist): ZV_OK.
 */
#ifndef ZVI_PHS_COMMIT_H
#define ZVI_PHS_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_PhsCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
