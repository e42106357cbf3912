/*
 * Ethernet hardware common helpers.
 */
#include "hardware/zelvane3/zvi_hw_enet_common.h"

extern "C" {

void ZVI_HwEnetDevicesDisable(ZV_U32 chip) { (void)chip; }

} // extern "C"
