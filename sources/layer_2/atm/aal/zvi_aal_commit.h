/*
 * System-commit hook of the ATM adaptation module. The module is not built
 * yet (no AAL1 channel can exist): ZV_OK.
 */
#ifndef ZVI_AAL_COMMIT_H
#define ZVI_AAL_COMMIT_H

#include "core/zvi_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_Aal1ChannelsInit(ZV_U32 chip, ZVI_resource_table *resources, ZVI_registry_chip *block);

#ifdef __cplusplus
}
#endif

#endif
