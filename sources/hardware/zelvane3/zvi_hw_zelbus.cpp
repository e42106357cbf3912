/*
 * The chip's internal bus towards the packet engines: nothing to program on
 * this chip.
 */
#include "hardware/zelvane3/zvi_hw_zelbus.h"
#include "zdrv_status.h"

extern "C" void ZVI_HwZelbusZelcoreFunctionEnable(ZV_U32 chip) { (void)chip; }

extern "C" ZV_status ZVI_ZelbusInit(ZV_U32 chip, void **state)
{
    (void)chip;
    (void)state;
    return ZV_OK;
}

extern "C" ZV_status ZVI_ZelbusCommit(void *state)
{
    (void)state;
    return ZV_OK;
}
