/*
 * System-commit hooks of the ATM core; see zvi_atm_commit.h.
 */
#include "layer_2/atm/core/zvi_atm_commit.h"
#include "zv_errors.h"

extern "C" {

ZV_status ZVI_SysAbrChannelsCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_AtmCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_AbrChannelsCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

} // extern "C"
