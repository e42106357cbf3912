/*
 * Ethernet hardware common helpers (see zvi_hw_enet_common.h).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_enet_common"
#include "hardware/zelvane3/zvi_hw_enet_common.h"

#include "core/zvi_status.h"
#include "hardware/zelvane3/zvi_hw_debug.h"

namespace {

constexpr bool is_xgi_id(ZV_U32 port) { return port >= ZVI_PORT_XGI_FIRST; }

} // namespace

extern "C" {

ZV_U32 ZVI_HwEnetDeviceFirst(ZV_U32 port) { return is_xgi_id(port) ? port + 92 : port - ZVI_PORT_ENET_FIRST; }
ZV_U32 ZVI_HwEnetMaxDeviceNumber(ZV_U32 port) { return is_xgi_id(port) ? port + 93 : 128; }
ZV_U32 ZVI_HwEnetDeviceOffset(ZV_U32 port) { return is_xgi_id(port) ? 1 : ZVI_HwEnetMaxNumGet(); }
ZV_U32 ZVI_HwEnetDeviceIndexGet(ZV_U32 port, ZV_U32 n)
{
    return is_xgi_id(port) ? port + 1399 : port + 1287 + n * ZVI_HwEnetMaxNumGet();
}
ZV_U32 ZVI_HwEnetMultiClassNumGet(ZV_U32 port) { return is_xgi_id(port) ? 256 : 48; }

void ZVI_HwEnetPortTodModeSet(ZVI_enet_port_record *record) { record->head.tod_mode = 1; }
void ZVI_HwEnetDevicesDisable(ZV_U32 chip) { (void)chip; }
ZV_status ZVI_HwEnetRxRestart(void *) { return ZVI_ERROR(ZV_ERR_UNSUPPORTED); }
ZV_status ZVI_HwEnetFlowmodeCheck(ZV_U8 flowmode)
{
    return flowmode < 2 ? ZVI_ERROR(ZV_ERR_ENET_BAD_FLOWMODE) : ZV_OK;
}

} // extern "C"
