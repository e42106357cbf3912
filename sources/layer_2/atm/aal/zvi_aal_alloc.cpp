// Reserves nothing: both arguments are ignored, so *free_fifos keeps the caller's value.
#define ZVI_SOURCE "../sources/layer_2/atm/aal/zvi_aal_alloc"
#include "layer_2/atm/aal/zvi_aal_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_FifoAllocAal2Switch(ZV_U32 chip, ZV_U32 *free_fifos)
{
    (void)chip;
    (void)free_fifos;
    return ZV_OK;
}
