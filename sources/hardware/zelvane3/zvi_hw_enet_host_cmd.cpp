/*
 * The Ethernet host-command mailbox. Not built yet: the PTP FIFO flush that
 * a device disable sends answers ZV_ERR_UNIMPLEMENTED.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_enet_host_cmd"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_enet_mac.h"

extern "C" {

ZV_status ZVI_HwEnetHostCmdFifoFlush(const ZV_U32 *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
