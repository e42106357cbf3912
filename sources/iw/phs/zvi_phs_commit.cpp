/*
 * System-commit hook of payload header suppression; see zvi_phs_commit.h.
 */
#include "iw/phs/zvi_phs_commit.h"
#include "zv_errors.h"

extern "C" ZV_status ZVI_PhsCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}
