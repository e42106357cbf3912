/*
 * Bridge ports: the interworking ports of bridging systems. Each holds an
 * interworking-port entry of the chip (zvi_iw_port.h) and a record of its
 * system's bridge-port pool (ZVI_iw_bport_entry) with the bridging options.
 */
#ifndef ZVI_IW_BPORT_H
#define ZVI_IW_BPORT_H

#include "iw/core/zvi_iw_port.h"
#include "zdrv_iw_port.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a bridge port of bridging system `system` (registry lock held).
   @return the port handle, or the refusals of ZV_IwBridgingPortCreate; a
           refused create gives back the index, the record and the tag's
           earlier mapping */
ZV_handle ZVI_IwBridgingPortCreate(ZV_handle system, const ZV_bridge_port *config);

/* Applies the fields `mask` selects (all ones: every field a modify may
   change, ZVI_BPORT_CMD_EVERY_FIELD) to bridge port `index` of `system`
   (registry lock held). Stops at the first refused field; those before it
   stay applied.
   @return ZV_OK or the refusals of ZV_IwBridgingPortModify */
ZV_status ZVI_IwBridgingPortModify(ZV_handle system, ZV_U32 mask, ZVI_iw_port_entry *entry, ZV_U32 index,
                                   const ZV_bridge_port *config);

/* ZV_OK unless forwarding entries still name the port or the Ethernet OAM
   module still counts uses of it.
   @return ZV_ERR_IW_PORT_NOT_EMPTY */
ZV_status ZVI_IwBridgingPortEmpty(ZV_U32 chip, const ZVI_iw_port_entry *entry);

#ifdef __cplusplus
}
#endif

#endif
