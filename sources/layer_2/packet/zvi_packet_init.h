/*
 * System-init operations of the packet-channel module: the packet-layer
 * global record (resource entry 81), the HSPI global record (65) and the
 * multichannel global record (82).
 *
 * The packet module is not built yet: each installs its record, cleared (no
 * packet port group configured, no long-packet instance, no HSPI queue), so
 * that the records exist where the module will look for them.
 */
#ifndef ZVI_PACKET_INIT_H
#define ZVI_PACKET_INIT_H

#include "layer_2/packet/hspi/zvi_hspi.h" /* the HSPI global record (65) and its init */
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_packet_global {
    ZV_U8 group[8];       /* per packet port group: configuration bits */
    ZV_U32 long_packet_10g;
    ZV_U32 psu_max_sdu;
} ZVI_packet_global;

typedef struct ZVI_mch_global {
    ZV_U32 table;
    ZV_U32 entries;
} ZVI_mch_global;

/* @return ZV_OK, or ZV_ERR_MEMORY_ALLOCATION without host memory */
ZV_status ZVI_SysPacketInit(ZV_U32 chip);
ZV_status ZVI_SysMchGlobalInit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
