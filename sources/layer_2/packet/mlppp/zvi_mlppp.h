/*
 * Multilink PPP: the chip's multilink PPP system record (resource entry 39,
 * ZVI_RegistryMlppp; NULL without a system). Its receive thread runs on one
 * TGU fed by a ZMM FIFO on the bus of virtual bus 19; the system commit's
 * resource allocation grants the TGU and stores it here.
 *
 * Declared so far: the fields the resource allocation writes. The multilink
 * PPP module completes the record.
 */
#ifndef ZVI_MLPPP_H
#define ZVI_MLPPP_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The TGU field until the commit assigns one. */
#define ZVI_MP_TGU_UNSET 0xDEFACED4u

typedef struct ZVI_mp_system {
    ZV_U32 tgu;     /* receive TGU */
    ZV_U8 rx_fifo;  /* the ZMM FIFO that feeds it */
} ZVI_mp_system;

#ifdef __cplusplus
}
#endif

#endif
