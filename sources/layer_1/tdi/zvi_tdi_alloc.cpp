// Placeholder allocation hook: both arguments are ignored and every call succeeds.
#define ZVI_SOURCE "../sources/layer_1/tdi/zvi_tdi_alloc"
#include "layer_1/tdi/zvi_tdi_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_FifoAllocTdmX3(ZV_U32 chip, ZVI_memory_map *mem)
{
    (void)chip;
    (void)mem;
    return ZV_OK;
}
