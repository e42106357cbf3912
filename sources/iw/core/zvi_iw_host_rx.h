/*
 * What the interworking core tells the host receive about its records: flow
 * aggregations and interworking ports by index, each bounded by its table;
 * for the log channel the logging information, the VLAN-aware byte of a
 * bridging system and the filters of its classifier (the IW row's
 * objects.iw_rx, core/host_io/zvi_host_receive.h).
 */
#ifndef ZVI_IW_HOST_RX_H
#define ZVI_IW_HOST_RX_H

#include "core/host_io/zvi_host_receive.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_iw_rx_ops ZVI_IwRxOps;

#ifdef __cplusplus
}
#endif

#endif
