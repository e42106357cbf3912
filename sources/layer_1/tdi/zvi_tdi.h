/*
 * TDM-interface (TDI) ports 4-19: the port record (resource entry p). It
 * starts with the port head; the serial arbiter learns the rest through the
 * module's sa.port operation (ZVI_TdiPortParams).
 */
#ifndef ZVI_TDI_H
#define ZVI_TDI_H

#include <stddef.h>

#include "core/zvi_port.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_tdi_port_record {
    ZVI_port_head head;
    ZV_U8 flag; /* 1: the receive serial takes the larger TRS limit */
} ZVI_tdi_port_record;

#ifdef __cplusplus
static_assert(offsetof(ZVI_tdi_port_record, head) == 0, "the port head comes first");
#endif

/* The sa.port operation of the TDI module: 1 and the port's parameters for a
   TDI port whose entry is in use and has a record; 0 otherwise. */
ZV_U32 ZVI_TdiPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *params);

#ifdef __cplusplus
}
#endif

#endif
