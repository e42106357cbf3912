/*
 * Ethernet channels (type 22): create, the life cycle after it (enable,
 * disable, delete, is-disabled), modify, move and queue queries.
 *
 *   ZV_ChannelCreate --device's channel_create--> ZVI_PktChannelCreate
 *                    --enet_channel_create position--> ZVI_EnetChannelCreate
 *   ZV_ChannelEnable --> ZVI_PktChannelEnable --> ZVI_EnetChannelEnable
 *   ZV_ChannelDisable / Delete / Modify / status --> the Ethernet channel family
 *                    (ZVI_EnetChannelDisable, Delete, Modify, IsDisabled)
 *
 * A channel record (core/zvi_channel.h) keeps what every channel has in its
 * generic fields; the Ethernet channel uses them as follows:
 *   state          bit 0 created, bit 1 enabled, bits 25-8 the device's port
 *                  index, bits 31-26 the device kind (the (main) device
 *                  handle's subtype; G.999 recorded as 10, class-24 subtype
 *                  17 as 15)
 *   flags          the interworking flags (bit 1 QAT mark on FMU disable,
 *                  bit 3 a QAT entry, bit 4 a fast channel was enabled)
 *   packet_mode    bits 3-0 the transmit shaping type, bit 4 and up the FMU
 *                  channel mode (bit 4 an FMU channel), bit 17 CES shaping
 *   mode_word      bit 0 mode bit, 1 interrupt mode, 4 ring bus B, 6 pool
 *                  bus P, 8 queue-node flag Q, 10 the port's interworking
 *                  background (receive), 11 interworking mode
 *   ftd_set[PKT]   the FTD and its extension; 0xFFFFFFFF: none
 *   queue_index    the QAT index (FTD channels; 0 otherwise)
 *   wheel_id, tx_queue, shaping_pkt, shaping_group, qnode, ops
 * and lays its own context (ZVI_enet_channel) in the protocol area.
 *
 * Every call runs under the registry lock of its public call.
 */
#ifndef ZVI_ENET_CHANNEL_H
#define ZVI_ENET_CHANNEL_H

#include <stdint.h>

#include "core/zvi_channel.h"
#include "core/zvi_channel_host.h"
#include "core/zvi_device.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_registry_resource_entry;
struct ZVI_channel_block;

/* Device kinds of the state word (bits 31-26). */
#define ZVI_ENET_CH_KIND_G999 10u     /* G.999 devices (subtype 26) */
#define ZVI_ENET_CH_KIND_VIRTUAL 15u  /* class-24 subtype-17 devices */

/* The four channel bytes of an Ethernet device (ZVI_enet_device::ch_byte),
   255 at device create. */
#define ZVI_ENET_CH_BYTE_CFU_RX 0u          /* 1: transmit channel creates rewrite the CFU receive word */
#define ZVI_ENET_CH_BYTE_CFU_SELECTOR 1u    /* the selector of that word (bits 23-16) */
#define ZVI_ENET_CH_BYTE_CFU_PHY 2u         /* the CFU's copy of the PHY number */
#define ZVI_ENET_CH_BYTE_DESCRIPTOR_MODE 3u /* bits 5-3 of an FTD channel's descriptor word at 48 */

#define ZVI_ENET_CH_CES ZVI_PKT_FLAGS_CES_SHAPING /* packet_mode bit 17: CES shaping */
#define ZVI_ENET_CH_NONE 0xFFFFFFFFu  /* FTD, extension and slot words: none */

/* The Ethernet context of a channel, in the record's protocol area. */
typedef struct ZVI_enet_channel {
    /* first: what host send reads (host.tx.ring: the transmit BD ring of a
       host-mode channel; NULL none) */
    ZVI_channel_host host;
    /* the FMU's part of a fast or hierarchical transmit channel; the record's
       `fmu` points here once the channel is an FMU channel */
    ZVI_fmu_channel fmu;
    /* ring header: the head of the channel's interworking BD chain (a
       receive channel on the L2PI: the host-queue BD); 0 none */
    ZV_U32 chain;
    /* offset of the first interworking BD (virtual bus 15); 0 none */
    ZV_U32 first_bd;
    /* chip address of descriptor 0 of the transmit ring (host.tx.ring) */
    ZV_U32 ring_block;
    /* the PCE interface that holds the channel (pce_flag 1) and its handle */
    ZV_handle pce_handle;
    ZV_U8 pce_flag;
    /* receive: non-zero lets the IW port the channel is bound to keep a
       generic aggregation as its default (the device enable and a receive
       binding's port change refuse that while it is 0); 0 at create */
    ZV_U8 generic_default;
    /* an internal-switching channel: its maximum data-unit size, which its
       TCPT entry takes */
    ZV_U16 du_size;
} ZVI_enet_channel;

#ifdef __cplusplus
static_assert(sizeof(ZVI_enet_channel) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS,
              "the Ethernet context fits the protocol area");
static_assert(offsetof(ZVI_enet_channel, host) == 0, "host send reads the head first");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVI_enet_channel) == 72, "ZVI_enet_channel on a 32-bit host");
#endif
#endif

/* The Ethernet context of a channel record. */
static inline ZVI_enet_channel *ZVI_EnetChannelContext(ZVI_channel_record *record)
{
    return (ZVI_enet_channel *)(void *)record->protocol;
}

/* ---- create ------------------------------------------------------------------ */

/* ZV_ChannelCreate of an Ethernet channel (the enet_channel_create position):
   target: a device, a class device (class 24 subtypes 60, 61), a virtual
   device (class 24 subtypes 17, 18) or an L2 shaping group (class 42);
   direction 0 receive, 1 transmit; config: ZV_ch_enet. *channel gets the
   handle once the record is taken. A failed create gives back everything it
   took (the free transmit count, the record, the receive or transmit slot,
   the FMU FIFO, the FTD, the first BD or ring, the RCPT and host-queue
   entries) and leaves *channel as it was.
   @return ZV_ERR_CONFIG without a configuration
   @return ZV_ERR_HANDLE, ZV_ERR_DEVICE, ZV_ERR_QNODE, ZV_ERR_ZDRV,
           ZV_ERR_BAD_SHAPING_TYPE, ZV_ERR_MORE_THAN_ONE_CHANNEL_OVER_HW_SHAPING_GROUP,
           ZV_ERR_ENET_CH_TX_TQ_OVERFLOW, ZV_ERR_ENET_DEV_TX_CHANNELS_OVERFLOW,
           ZV_ERR_CHANNEL_NOT_ALLOWED, ZV_ERR_ENET_CH_ALREADY_INITIALIZED,
           ZV_ERR_FTD, ZV_ERR_ENET_BAD_FLOWMODE, the G.999 refusals
   @return the failures of the services it calls, unchanged */
ZV_status ZVI_EnetChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle target, ZV_handle qnode, ZV_U32 direction,
                                ZV_U32 type, void *config);

/* Takes the channel record: receive: of the device (class_device: its
   class device, or 0); transmit: of the configuration's priority-queue block
   when it names one and the channel is not fast, else of the device; a fast
   transmit channel takes the record of its transmit-queue number. *block
   gets the direction's channel block. The handle or the error. */
ZV_handle ZVI_EnetChannelAllocate(const ZV_ch_enet *config, ZV_handle device, ZV_handle class_device,
                                  ZV_U32 direction, ZV_U32 type, ZV_U32 fast, struct ZVI_channel_block **block);

/* An EFM-bonding link's class-0 transmit channel on Ethernet device
   `device` (made fast by the link's own shaping groups): a transmit record of
   type 22 with the bonding state word, a fast-flow FMU FIFO of strict
   shaping, one free transmit channel less on the device, assigned to it and
   pointed at `qnode`. The caller binds and enables it; a failure gives back
   everything taken.
   @return ZV_ERR_DEVICE, ZV_ERR_ENET_DEV_TX_CHANNELS_OVERFLOW, ZV_ERR_ZDRV;
           the allocation's, the FMU's and the assignment's refusals */
ZV_status ZVI_EnetEfmLinkChannelCreate(ZV_handle device, ZV_handle qnode, ZV_handle *channel);
/* The enet_g999_stream_get service: a G.999 stream's main device, stream id
   and committed rate. @return ZV_ERR_DEVICE (not an allocated stream) */
ZV_status ZVI_EnetG999StreamGet(ZV_handle stream, ZV_handle *main, ZV_U32 *stream_id, ZV_U64 *rate);
/* The enet_efm_g999_link_create service: the stream's own groups (kept in
   its EFM shaping info, for the link's delete) and its bound, enabled
   transmit channel. @return ZV_ERR_DEVICE, ZV_ERR_RESOURCE_ALLOCATION, the
   shaping's refusals */
ZV_status ZVI_EnetEfmG999LinkCreate(ZV_handle stream, ZV_handle qnode, ZV_handle aggregation, ZV_handle *channel);

/* Takes one BD from ZMM FIFO `fifo` of virtual bus 15's bus, records it as
   the channel's first interworking BD (ring header cleared) and initialises
   it: word 0 = 0, the low byte of word 1 cleared, word 2 = fifo << 18 | the
   bus of the queue node's pool << 16. *bd (may be NULL) gets its offset.
   @return ZV_ERR_ZMM_FIFO_GET for an empty FIFO; the FIFO get's failure */
ZV_status ZVI_EnetChannelFirstBDInit(ZV_U32 chip, const ZVI_qnode_record *qnode, ZV_U32 fifo, ZV_U32 *bd,
                                     ZVI_channel_record *record);

/* ---- life cycle ---------------------------------------------------------------- */

/* Marks the channel enabled (state bit 1).
   @return ZV_ERR_CH_NOT_INITIALIZED for a record not created */
ZV_status ZVI_EnetChannelEnable(ZV_handle channel);
/* The is_disabled slot: 1 disabled; 0 still active (*ftd or *extension gets
   the active descriptor); or the multi-class lookup's failure. */
ZV_U32 ZVI_EnetChannelIsDisabled(ZV_handle channel, ZVI_channel_record *record, ZV_U32 *ftd, ZV_U32 *extension);
/* The disable slot. @return ZV_ERR_CH_ALREADY_DISABLED, ZV_ERR_DEVICE, ZV_ERR_NULL_PTR */
ZV_status ZVI_EnetChannelDisable(ZV_handle channel);
/* The delete slot (tx: 0 receive, 1 transmit): gives back everything the
   channel holds; the generic delete frees the record afterwards.
   @return ZV_ERR_CH_NOT_DISABLED (nothing released) */
ZV_status ZVI_EnetChannelDelete(ZV_handle channel, ZVI_channel_record *record, ZV_U32 tx);
/* Gives a chain of interworking BDs (and their sub-chains) back to their
   FIFOs or the multicast free list. @return ZV_ERR_ZDRV for a bad link */
ZV_status ZVI_ReleaseAllIwBds(ZV_U32 chip, ZV_U32 first_bd);

/* ---- modify, move, queries ------------------------------------------------------- */

/* The modify slot: command ZV_CH_ENET_MOD_*, config ZV_ch_enet.
   @return ZV_ERR_ENET_CH_TX_TQ_OVERFLOW for a traffic-queue change to a
           queue at or past the device's transmit channel count (the
           descriptor left as it was)
   @return ZV_ERR_CH_MOD_INVALID_COMMAND, ZV_ERR_CH_NOT_DISABLED, ... */
ZV_status ZVI_EnetChannelModify(ZV_handle channel, ZVI_channel_record *record, ZV_U32 command, void *config);
/* ZV_ChannelMove of a hierarchical transmit channel to software-mode L2 group `group`. */
ZV_status ZVI_EnetChannelMove(ZV_handle group, ZV_handle channel, ZVI_channel_record *record);
/* ZV_ChannelQDepth of a transmit channel: the QAT counter of a channel
   that has a QAT entry or is not an FMU channel, else its FMU FIFO's depth. */
ZV_status ZVI_EnetChannelQDepth(ZV_handle channel, ZV_U32 *depth);
/* ZVI_ChannelSwQueueForce: the interworking bit of the device's RCPT entry.
   @return ZV_ERR_PHY without the entry */
ZV_status ZVI_EnetChannelSwQueueForce(ZV_U32 chip, struct ZVI_registry_resource_entry *device, ZV_U32 force);

#ifdef __cplusplus
}
#endif

#endif
