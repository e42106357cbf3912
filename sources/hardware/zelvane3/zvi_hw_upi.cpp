/*
 * UPI hardware: the steps of driver release.
 *
 * The polling addresses live in the UPI port records, which are not built
 * yet; without a record there is nothing to record.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_upi"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_upi.h"

extern "C" {

ZV_status ZVI_HwUpiSetSaPollingRx(ZV_U32 chip, ZV_U32 port, void *record, ZV_U32 serial)
{
    (void)chip, (void)port, (void)record, (void)serial;
    return ZV_OK;
}

ZV_status ZVI_HwUpiSetSaPollingTx(ZV_U32 chip, ZV_U32 port, void *record, ZV_U32 serial)
{
    (void)chip, (void)port, (void)record, (void)serial;
    return ZV_OK;
}

void ZVI_HwUpiDevicesDisable(ZV_U32 chip) { (void)chip; }

} // extern "C"
