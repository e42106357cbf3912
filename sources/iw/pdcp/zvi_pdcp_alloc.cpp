// Two allocation steps that succeed at once, leaving the chip and the caller's FIFO count alone.
#define ZVI_SOURCE "../sources/iw/pdcp/zvi_pdcp_alloc"
#include "iw/pdcp/zvi_pdcp_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_FifoAllocIwIpDefragContexts(ZV_U32 chip, ZV_U32 *free_fifos)
{
    (void)chip;
    (void)free_fifos;
    return ZV_OK;
}

ZV_status ZVI_AllocPdcpFbps(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}
