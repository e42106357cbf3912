/*
 * System-commit hook of the transparent TDM module; see zvi_trans_commit.h.
 */
#include "layer_1/tdi/zvi_trans_commit.h"
#include "zv_errors.h"

extern "C" ZV_status ZVI_TransCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}
