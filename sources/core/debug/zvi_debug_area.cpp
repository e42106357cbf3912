#define ZVI_SOURCE "../sources/core/debug/zvi_debug_area"
#include "core/debug/zvi_debug_area.h"
#include "core/zvi_status.h"

ZV_status ZVI_DebugCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}
