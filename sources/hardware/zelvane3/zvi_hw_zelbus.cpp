/*
 * The chip's internal bus towards the packet engines: nothing to program on
 * this chip.
 */
#include "hardware/zelvane3/zvi_hw_zelbus.h"

extern "C" void ZVI_HwZelbusZelcoreFunctionEnable(ZV_U32 chip) { (void)chip; }
