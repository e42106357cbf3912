// Answers each request for the back-pressure TGU and the log FIFO with ZV_OK alone; ctx and
// free_fifos are not written, so a caller reading them must set them first.
#define ZVI_SOURCE "../sources/iw/bridging/zvi_bridging_alloc"
#include "iw/bridging/zvi_bridging_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_TguBPressureAllocTGU(ZV_U32 chip, ZVI_tgu_registry *tgu, ZV_U32 *ctx)
{
    (void)chip;
    (void)tgu;
    (void)ctx;
    return ZV_OK;
}

ZV_status ZVI_TguBPressureInitTGU(ZV_U32 chip, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg, ZV_U32 ctx)
{
    (void)chip;
    (void)tgu;
    (void)brg;
    (void)ctx;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocLogIw(ZV_U32 chip, ZV_U32 *free_fifos)
{
    (void)chip;
    (void)free_fifos;
    return ZV_OK;
}
