/*
 * Displays of bridging: bridge ports print nothing until bridging exists; VP mapping tables have no
 * display in this system.
 */
#include "core/debug/zvi_handles_display.h"

extern "C" {

void ZVI_IwBridgePortsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_VpmtsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

} // extern "C"
