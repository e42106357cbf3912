/*
 * TDM-interface (TDI) hardware: the steps of driver release.
 */
#ifndef ZVI_HW_TDI_H
#define ZVI_HW_TDI_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stops TDM interface n; `port` (may be NULL) is its port record. */
ZV_status ZVI_HwTdiDisable(ZV_U32 chip, ZV_U32 n, void *port);
/* The serial-arbiter receive / transmit polling value of TDI n. */
ZV_status ZVI_HwTdiSetSaPollingRx(ZV_U32 chip, ZV_U32 n, void *port, ZV_U32 value);
ZV_status ZVI_HwTdiSetSaPollingTx(ZV_U32 chip, ZV_U32 n, void *port, ZV_U32 value);

#ifdef __cplusplus
}
#endif

#endif
