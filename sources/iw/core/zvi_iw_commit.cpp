/*
 * System-commit hooks of the interworking core; see zvi_iw_commit.h.
 */
#include "iw/core/zvi_iw_commit.h"
#include "zv_errors.h"

extern "C" {

ZV_status ZVI_IwCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_IwGenericPriorityMapCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

} // extern "C"
