#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_cfu_alloc"
#include "hardware/zelvane3/zvi_hw_cfu_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_FifoAllocCfuTx(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}
