/*
 * Display of multilink PPP: empty in this system.
 */
#include "core/debug/zvi_handles_display.h"

extern "C" {

void ZVI_MlpppsDisplay(ZV_U32 level, ZV_U32 chip)
{
    (void)level;
    (void)chip;
}

} // extern "C"
