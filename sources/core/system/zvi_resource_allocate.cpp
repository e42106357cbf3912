#define ZVI_SOURCE "../sources/core/system/zvi_resource_allocate"
#include "core/system/zvi_resource_allocate.h"
#include "core/zvi_status.h"

ZV_status ZVI_HwResourceAllocate(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}
