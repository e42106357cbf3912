/*
 * IMA: the chip's IMA system record (resource entry 40, zvi::slot::Ima;
 * absent without an IMA system). The IMA engine runs on two TGUs paced by
 * one BRG, granted by the system commit's resource allocation.
 *
 * The record starts with the head that the resource allocation reads and
 * fills (ZVI_ima_head, read through zvi::slot::ImaHead); the IMA module lays
 * out the rest after it.
 */
#ifndef ZVI_IMA_H
#define ZVI_IMA_H

#include <stddef.h>

#include "core/system/zvi_resource_allocate.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_ima_system {
    ZVI_ima_head head;
    ZV_U8 vpvc_table; /* the ATM VP/VC table (0-5) that the system's lookups use */
} ZVI_ima_system;

#ifdef __cplusplus
static_assert(offsetof(ZVI_ima_system, head) == 0, "the head comes first");
#endif

#ifdef __cplusplus
}
#endif

#endif
