/*
 * UTOPIA/POS-PHY (UPI) hardware: the steps of driver release.
 */
#ifndef ZVI_HW_UPI_H
#define ZVI_HW_UPI_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records the receive / transmit polling address in the UPI port record
   when the record exists. */
ZV_status ZVI_HwUpiSetSaPollingRx(ZV_U32 chip, ZV_U32 port, void *record, ZV_U32 serial);
ZV_status ZVI_HwUpiSetSaPollingTx(ZV_U32 chip, ZV_U32 port, void *record, ZV_U32 serial);
/* Nothing to do on this chip. */
void ZVI_HwUpiDevicesDisable(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
