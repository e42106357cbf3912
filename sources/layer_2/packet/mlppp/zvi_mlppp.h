/*
 * Multilink PPP: the chip's multilink PPP system record (resource entry 39,
 * zvi::slot::Mlppp; absent without a system). Its receive thread runs on one
 * TGU fed by a ZMM FIFO on the bus of virtual bus 19; the system commit's
 * resource allocation grants the TGU and stores it in the record's head
 * (ZVI_mp_head, read through zvi::slot::MlpppHead); the multilink PPP module
 * lays out the rest after it.
 */
#ifndef ZVI_MLPPP_H
#define ZVI_MLPPP_H

#include <stddef.h>

#include "core/system/zvi_resource_allocate.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_mp_system {
    ZVI_mp_head head;
} ZVI_mp_system;

#ifdef __cplusplus
static_assert(offsetof(ZVI_mp_system, head) == 0, "the head comes first");
#endif

#ifdef __cplusplus
}
#endif

#endif
