/*
 * IMA: the chip's IMA system record (resource entry 40, ZVI_RegistryIma;
 * NULL without an IMA system). The IMA engine runs on two TGUs paced by one
 * BRG, granted by the system commit's resource allocation.
 *
 * Declared so far: the fields the resource allocation reads and fills. The
 * IMA module completes the record.
 */
#ifndef ZVI_IMA_H
#define ZVI_IMA_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_ima_system {
    ZV_U8 port_interface; /* UPI port number of the system */
    ZV_U16 brg_divisor;   /* computed at system create from the clock and cell rate */
    ZV_U32 brg;           /* granted at commit */
    ZV_U32 tgu;           /* first TGU, granted at commit */
    ZV_U32 tgu2;          /* second TGU, granted at commit */
} ZVI_ima_system;

#ifdef __cplusplus
}
#endif

#endif
