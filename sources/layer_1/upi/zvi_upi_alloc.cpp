// Placeholder FIFO allocators that report success whatever they are given, so a caller cannot take
// ZV_OK as proof that a FIFO was reserved.
#define ZVI_SOURCE "../sources/layer_1/upi/zvi_upi_alloc"
#include "layer_1/upi/zvi_upi_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_FifoAllocUpiTq(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem)
{
    (void)chip;
    (void)res;
    (void)mem;
    return ZV_OK;
}

// The free_fifos counts are neither read nor lowered, so a null pointer is accepted here.
ZV_status ZVI_FifoAllocHspiTq(ZV_U32 chip, ZV_U32 *free_fifos)
{
    (void)chip;
    (void)free_fifos;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocHspiRxQueue(ZV_U32 chip, ZVI_resource_table *res)
{
    (void)chip;
    (void)res;
    return ZV_OK;
}
