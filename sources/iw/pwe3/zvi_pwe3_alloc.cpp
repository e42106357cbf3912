// Both iTDM allocation steps report success and reserve nothing; the void casts only keep
// compilers from warning about unused parameters.
#define ZVI_SOURCE "../sources/iw/pwe3/zvi_pwe3_alloc"
#include "iw/pwe3/zvi_pwe3_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_FifoAllocItdm(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_TguAllocItdm(ZV_U32 chip, ZVI_resource_table *res, ZVI_tgu_registry *tgu, ZV_U32 *ctx, ZV_U32 phase)
{
    (void)chip;
    (void)res;
    (void)tgu;
    (void)ctx;
    (void)phase;
    return ZV_OK;
}
