/*
 * System-init hook of the ATM core; see zvi_atm_init.h.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/core/zvi_atm_init"
#include "core/zvi_status.h"

#include "layer_2/atm/core/zvi_atm_init.h"

extern "C" ZV_status ZVI_SysAtmInit(ZV_U32 chip, const ZV_atm_global *config)
{
    (void)chip;
    if (config)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    return ZV_OK;
}
