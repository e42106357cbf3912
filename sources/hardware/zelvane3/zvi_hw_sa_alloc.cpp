#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_sa_alloc"
#include "hardware/zelvane3/zvi_hw_sa_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_AllocSa(ZV_U32 chip, ZVI_resource_table *entries)
{
    (void)chip;
    (void)entries;
    return ZV_OK;
}
