/*
 * TDM-interface ports as the serial arbiter sees them: port p (4-19) is
 * resource entry p. So far only the byte that selects the receive TRS limit
 * is declared; the TDM port module completes the record.
 */
#ifndef ZVI_TDI_SA_H
#define ZVI_TDI_SA_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_tdi_port_record {
    ZV_U8 flag; /* 1: the receive serial takes the larger TRS limit */
} ZVI_tdi_port_record;

#ifdef __cplusplus
}
#endif

#endif
