// Answers each TGU and FIFO allocation request for interworking with ZV_OK, reading and writing
// none of its arguments, so the calls share no state and depend on no order.
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_alloc"
#include "iw/core/zvi_iw_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_TguAllocIwBkgnd(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem, ZVI_tgu_registry *tgu,
                              ZV_U32 *ctx, ZV_U32 phase)
{
    (void)chip;
    (void)res;
    (void)mem;
    (void)tgu;
    (void)ctx;
    (void)phase;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocIwBkgnd(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem)
{
    (void)chip;
    (void)res;
    (void)mem;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocL2Bkgnd(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem)
{
    (void)chip;
    (void)res;
    (void)mem;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocIwOverflow(ZV_U32 chip, ZVI_resource_table *res)
{
    (void)chip;
    (void)res;
    return ZV_OK;
}

// The count behind free_fifos stays exactly as passed, so a caller sees no FIFO taken; the pointer
// is never read, and null is therefore accepted.
ZV_status ZVI_FifoAllocIwgpBkgnd(ZV_U32 chip, ZV_U32 *free_fifos)
{
    (void)chip;
    (void)free_fifos;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocIw(ZV_U32 chip, ZV_U32 *free_fifos)
{
    (void)chip;
    (void)free_fifos;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocIwHostTx(ZV_U32 chip, ZV_U32 *free_fifos, ZVI_tgu_registry *tgu)
{
    (void)chip;
    (void)free_fifos;
    (void)tgu;
    return ZV_OK;
}
