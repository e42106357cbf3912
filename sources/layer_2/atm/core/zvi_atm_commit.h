/*
 * System-commit hooks of the ATM core. The ATM core is not built yet (no ATM
 * global record, ATM channel or ABR channel can exist): each answers ZV_OK.
 */
#ifndef ZVI_ATM_COMMIT_H
#define ZVI_ATM_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_SysAbrChannelsCommit(ZV_U32 chip);
ZV_status ZVI_AtmCommit(ZV_U32 chip);
ZV_status ZVI_AbrChannelsCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
