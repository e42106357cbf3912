/*
 * Packet-layer state that the serial arbiter's device services ask: the
 * 10-gigabit long-packet instances (0 and 1, XGI port - 36). The packet
 * layer is not built yet, so no chip has a long-packet record.
 */
#ifndef ZVI_PACKET_SERVICES_H
#define ZVI_PACKET_SERVICES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Enable byte, TGU and FIFO of a long-packet instance (NULL outputs skipped).
   @return ZV_ERR_ZDRV for an instance above 1, or a chip without packet
           global record or long-packet record (every chip, for now) */
ZV_status ZVI_10GLongPacketRegistryGet(ZV_U32 chip, ZV_U32 instance, ZV_U8 *enable, ZV_U8 *tgu, ZV_U8 *fifo);

#ifdef __cplusplus
}
#endif

#endif
