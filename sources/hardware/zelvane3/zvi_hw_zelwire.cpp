/*
 * Zelwire MAC hardware.
 */
#include "hardware/zelvane3/zvi_hw_zelwire.h"

extern "C" {

void ZVI_HwEnetPollingAddressesClear(ZV_U32 chip) { (void)chip; }

} // extern "C"
