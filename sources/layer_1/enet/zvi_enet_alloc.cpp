// Reports success for every chip; neither pointer is dereferenced, so null arguments also succeed.
#define ZVI_SOURCE "../sources/layer_1/enet/zvi_enet_alloc"
#include "layer_1/enet/zvi_enet_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_EnetTqFifoAlloc(ZV_U32 chip, ZVI_resource_table *res, ZVI_memory_map *mem)
{
    (void)chip;
    (void)res;
    (void)mem;
    return ZV_OK;
}
