/*
 * Displays of the interworking core: flows, aggregations, systems and WRED print nothing until the
 * interworking core exists.
 */
#include "core/debug/zvi_handles_display.h"

extern "C" {

void ZVI_IwFlowsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_IwAggregationsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_IwSystemsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

void ZVI_IwWredsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

} // extern "C"
