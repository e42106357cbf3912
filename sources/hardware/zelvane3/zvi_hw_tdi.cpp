/*
 * TDM-interface hardware: the steps of driver release.
 *
 * The TDM interfaces are started by their ports, which are not built yet; a
 * chip on which no TDM port was created has no interface to stop and no
 * polling address to park, so these steps do nothing for now.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_tdi"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_tdi.h"

extern "C" {

ZV_status ZVI_HwTdiDisable(ZV_U32 chip, ZV_U32 n, void *port)
{
    (void)chip, (void)n, (void)port;
    return ZV_OK;
}

ZV_status ZVI_HwTdiSetSaPollingRx(ZV_U32 chip, ZV_U32 n, void *port, ZV_U32 value)
{
    (void)chip, (void)n, (void)port, (void)value;
    return ZV_OK;
}

ZV_status ZVI_HwTdiSetSaPollingTx(ZV_U32 chip, ZV_U32 n, void *port, ZV_U32 value)
{
    (void)chip, (void)n, (void)port, (void)value;
    return ZV_OK;
}

} // extern "C"
