/*
 * The bridging receive binding: the words of a channel's (or device's)
 * L2IWT entry that a bridging system owns, and the VLAN priority maps.
 *
 * The receive-binding code builds a new 16-byte L2IWT entry on the host and
 * merges it into the chip entry; the functions here fill that host image:
 * eight 16-bit words in host order, word k being bytes 2k and 2k + 1 of the
 * chip entry (ZVI_L2IWT_WORDS).
 *
 * What a binding keeps with the channel or device (ZVI_iw_rx_bridging in
 * its record): the input bridge port, the L2IWT u16 8 value and the
 * priority byte that `ZV_IwRxBindingPriorityModify` last gave.
 *
 * VLAN map life cycle (one VPMT index):
 *
 *     free --ZV_IwVlanPriorityMapCreate--> in use --ZV_IwVlanPriorityMapDelete--> free (tail)
 *
 * Invariant: an index is on the VPMT free list exactly while its map entry's
 * in-use word is 0; modify and delete refuse a free or out-of-table index,
 * so no index reaches the list twice.
 */
#ifndef ZVI_IW_BRIDGING_RX_H
#define ZVI_IW_BRIDGING_RX_H

#include <stdint.h>

#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_port.h"
#include "zdrv_iw_bridging.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_L2IWT_WORDS 8u /* 16-bit words of an L2IWT entry */

/* Fills the bridging words of the new L2IWT entry `l2iwt` for a receive
   channel (class 1) or a device (class 4) bound to the bridging system
   `system_index` of `chip` (system type 1 or 2) under `command`; `create`
   says the binding is made (its command names every field). `queue_value`, `extra_value` and `base_value` make u16 6 with the
   system's gap; the gap is also answered through `gap_out`.
   @return ZV_ERR_UNIMPLEMENTED for another handle class
   @return ZV_ERR_BAD_ENCAP_MODE, ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE,
           ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED, ZV_ERR_INPUT_BPORT_HANDLE,
           ZV_ERR_NULL_PTR (device without record), the bridge-port words'
           errors */
ZV_status ZVI_IwBridgeRxBindingCreate(ZV_handle channel, ZV_U32 queue_value, ZV_U32 system_type,
                                      ZV_U32 system_index, ZV_U32 chip, ZV_U32 extra_value, ZV_U32 base_value,
                                      ZV_U8 *gap_out, ZV_U16 *l2iwt, ZV_U32 command, bool create,
                                      const ZV_rx_binding_bridging *config);

/* Writes the L2IWT words that depend on the input bridge port `port` (its
   interworking-port entry, whose shadow is the bridge-port record) and on
   the system's bridging part. Also used for the interworking host channel.
   @return ZV_ERR_IW_SYS_NO_MEMBER_SET, ZV_ERR_IW_SYS_LEARNING_DISABLED,
           ZV_ERR_IW_SYS_NO_FORWARDING_TABLE, ZV_ERR_NULL_PTR without the
           records a command 0x80 needs */
ZV_status ZVI_IwBridgingL2iwtCommonModify(ZV_U32 chip, ZV_U32 system_type, ZV_U32 system_index,
                                          const ZVI_iw_bridging *bridging, ZV_U32 bport_index,
                                          const ZVI_iw_port_entry *port, ZV_U16 *l2iwt, ZV_U32 command);

/* Stores `priority` (0-7, 255: the port's own) with the channel or device
   and sets u16 10 of `l2iwt` from the input port's default VLAN.
   @return ZV_ERR_UNIMPLEMENTED for another handle class, ZV_ERR_NULL_PTR
           without the records */
ZV_status ZVI_IwBridgeRxBindingPriorityModify(ZV_handle channel, ZV_U32 chip, ZV_U16 *l2iwt, ZV_U32 priority);

#ifdef __cplusplus
}
#endif

#endif
