/*
 * What host I/O reads of a channel's protocol area: the head that every
 * protocol module lays first in the area of the channels it gives a host
 * path (core/zvi_channel.h keeps the area as a union of these heads and its
 * raw words). The module fills the head when it creates the channel; the
 * host send and recover paths only read it, and move the queue tail of
 * descriptor-chain channels.
 */
#ifndef ZVI_CHANNEL_HOST_H
#define ZVI_CHANNEL_HOST_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_host_ring;
struct ZVI_npool;

/* Transmit kick modes: bits 3-2 of a transmit channel record's mode word.
   Bit 2 is what the channel's creator sets when its descriptor stops by
   itself once its queue runs empty (a populated FTD of a packet channel, an
   auto-deactivating CTD of an ATM channel): a send must hand it back. */
#define ZVI_TX_KICK_SHIFT 2u
#define ZVI_TX_KICK_MASK 0x3u
#define ZVI_TX_KICK_NONE 0u
#define ZVI_TX_KICK_FTD 1u /* 2 and 3: CTD enable */

/* One descriptor of a transmit channel (an ATM channel's CTDs): its chip
   offset, which is the bus address the firmware's commands name. */
typedef struct ZVI_ctd_node {
    ZV_U32 offset;
    struct ZVI_ctd_node *next;
} ZVI_ctd_node;

/* Head of a transmit channel's protocol area (class 2). The kick mode and
   the two FTD words are the record's own (mode_word, ftd_set), which the
   FTD population and the ATM create keep. */
typedef struct ZVI_channel_host_tx {
    struct ZVI_host_ring *ring;  /* the transmit ring; NULL: none */
    uintptr_t fr_tail;           /* Frame Relay: host address of the descriptor that ends the queue */
    struct ZVI_npool *fbp_pool;  /* Frame Relay: the channel's free-buffer pool */
    const ZVI_ctd_node *ctd_list; /* ATM: the channel's CTDs in list order (its context's list) */
    ZV_U8 ctd_bit;               /* the CTD notification bit: register bit (byte + 16) mod 32 */
    ZV_U8 fbp_fifo;              /* Frame Relay: the ZMM FIFO of its free-buffer pool */
    ZV_U8 queue_offset;          /* fast channels: the channel's queue below the device's queue base */
} ZVI_channel_host_tx;

/* Head of an interworking host channel's protocol area (class 1, subtype 26). */
typedef struct ZVI_channel_host_iw {
    ZV_U32 iw_port;              /* the interworking port word (a class-18 handle when bound) */
    ZV_U32 port_mode;            /* 1 or 2: the port value goes into untagged frames */
    ZV_U16 tag;                  /* the channel tag the firmware reports */
    ZV_U16 port_value;
    ZV_U8 ready;                 /* 1: frames are handed over ready (bit 31 of the first descriptor) */
} ZVI_channel_host_iw;

/* The heads, by channel kind. */
typedef union ZVI_channel_host {
    ZVI_channel_host_tx tx;
    ZVI_channel_host_iw iw;
} ZVI_channel_host;

/* A channel record's state bit 5: the channel has a CTD list notified per send. */
#define ZVI_CH_STATE_CTD_NOTIFY 0x20u

#ifdef __cplusplus
}
#endif

#endif
