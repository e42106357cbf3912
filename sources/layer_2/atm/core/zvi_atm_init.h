/*
 * System-init hook of the ATM core: the ATM global record (resource entry 64).
 * The ATM core is not built yet: a chip without ATM configuration is set up
 * (nothing to do); an ATM configuration is refused with ZV_ERR_UNIMPLEMENTED
 * rather than accepted and ignored.
 */
#ifndef ZVI_ATM_INIT_H
#define ZVI_ATM_INIT_H

#include "zdrv_system.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @return ZV_OK for a NULL configuration; ZV_ERR_UNIMPLEMENTED otherwise */
ZV_status ZVI_SysAtmInit(ZV_U32 chip, const ZV_atm_global *config);

#ifdef __cplusplus
}
#endif

#endif
