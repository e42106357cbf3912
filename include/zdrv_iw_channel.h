/*
 * Interworking host channels (channel type 26): the host's own ports into an
 * interworking system, created with ZV_ChannelCreate on the host device and
 * an interworking queue node.
 *
 * - Direction not 0 (an interworking transmit channel, a receive-channel
 *   handle): frames the host sends on it enter the system as if received on
 *   the input port. Configuration ZV_ch_iw_tx.
 * - Direction 0 (an interworking receive channel, a transmit-channel handle):
 *   aggregations forward frames for the host to it; it is bound for transmit
 *   as the binding selector says. Configuration ZV_ch_iw_rx.
 *
 * ZV_ChannelDelete and ZV_ChannelModify (transmit channels, command bit 0x01:
 * the classification-engine interface) reach them; ZV_ChannelEnable and
 * ZV_ChannelDisable answer ZV_ERR_PROTOCOL: the firmware drives them.
 */
#ifndef ZDRV_IW_CHANNEL_H
#define ZDRV_IW_CHANNEL_H

#include <stdint.h>

#include "zdrv_iw_binding.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel number of ZV_ch_iw_tx: take the next automatic number. */
#define ZV_IW_CH_NUMBER_AUTO 0xFFFFu

/* Binding selectors of ZV_ch_iw_rx: the transmit binding types
   ZV_IW_TX_BINDING_PLAIN, _WRED and _ECNG; any other value: no binding. */

/* An interworking transmit channel (host to system). */
typedef struct ZV_ch_iw_tx {
    ZV_handle iw_system;  /* the system the frames enter */
    ZV_U32 reserved;      /* not read */
    ZV_U16 number;        /* the channel number; ZV_IW_CH_NUMBER_AUTO: the next automatic one */
    ZV_handle input_port; /* the interworking port (class 18) the frames arrive on; 0: none */
    ZV_handle pce_if;     /* classification-engine interface; 0: none */
} ZV_ch_iw_tx;

/* An interworking receive channel (system to host). */
typedef struct ZV_ch_iw_rx {
    ZV_handle pq_block;   /* the priority-queue block the channel's queue comes from; 0: none */
    ZV_U16 priority;      /* the priority within the block */
    ZV_U8 binding;        /* the transmit binding's type (0-2); any other value: no binding */
    ZV_tx_binding *tx_binding; /* its configuration; never NULL */
} ZV_ch_iw_rx;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(ZV_ch_iw_tx) == 20, "ZV_ch_iw_tx on 32-bit hosts");
static_assert(sizeof(ZV_ch_iw_rx) == 12, "ZV_ch_iw_rx on 32-bit hosts");
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif
