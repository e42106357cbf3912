/*
 * The AAL2 module: its per-chip record (made at the ATM system init, laid
 * out at the ATM commit), the feature records of ZV_FeatureInit, the CPS
 * channels' parameter entries, the AAL2 host command, the MPDT of the CID
 * queues and the CID displays.
 *
 * Invariants:
 *  1. The record lives in host memory kept with the chip's ATM record
 *     (freed at driver release); the chip has one exactly when it has an ATM
 *     module and the firmware offers AAL2.
 *  2. Every check of a create runs before its channel index, pool buffer or
 *     chip word is taken or written; what a create took after the channel
 *     index goes back before it returns a failure.
 *  3. The CID group, receive CID and transmit CID tables chain their free
 *     records through their second word, the last holding -1.
 */
#ifndef ZVI_AAL2_H
#define ZVI_AAL2_H

#include <stdint.h>

#include "core/host_io/zvi_bd.h"
#include "core/host_io/zvi_host_send.h"
#include "core/zvi_pool.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "zdrv_aal2.h"
#include "zdrv_atm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_atm_create;
struct ZVI_alloc_context;

#define ZVI_AAL2_DPS_FEATURE 15u      /* kind 0: the firmware's AAL2 */
#define ZVI_AAL2_FEATURE_CH_OPTION 117u /* kind 5: the channel option of feature 23 */
#define ZVI_AAL2_QSR_TA_RESOURCE 256u
#define ZVI_AAL2_QSR_VBUS 29u
#define ZVI_AAL2_TIMER_VBUS 10u
#define ZVI_AAL2_TIMER_BYTES 64u
#define ZVI_AAL2_ENTRY_BYTES 32u      /* a CID-table, work-pool or queue-descriptor entry */
#define ZVI_AAL2_CID_BUFFER_BYTES 16u
#define ZVI_AAL2_MAX_CIDS 256u        /* the CIDs of one channel */
#define ZVI_AAL2_HOST_CMD 0x44000000u
#define ZVI_AAL2_MPDT_CLOCK 100000000u
#define ZVI_AAL2_FREE_END 0xFFFFFFFFu
#define ZVI_AAL2_PQ_CHANNELS 16u      /* the queues an interworking CPS transmit channel takes of its PQ block */

#define ZVI_AAL2_GROUP_IN_USE 0x1u
#define ZVI_AAL2_GROUP_IMPLICIT 0x2u  /* made for one CID, deleted with it */
#define ZVI_AAL2_GROUP_ENABLE 0x4u    /* enable receive CIDs when they are created */
#define ZVI_AAL2_GROUP_TX_BOUND 0x8u /* option byte: a transmit binding writes to the group's queue */
#define ZVI_AAL2_CID_IN_USE 0x1u      /* a CID's flags */
#define ZVI_AAL2_CID_TX_BOUND 0x4u    /* a transmit CID named by a transmit binding */
#define ZVI_AAL2_RX 1u
#define ZVI_AAL2_TX 2u

/* A CID group (host; the group table holds receive + transmit CIDs records):
   the host record of one CID queue. */
typedef struct ZVI_aal2_group {
    ZV_U32 word0;
    ZV_U32 next_free;
    ZVI_ind_ring ring;        /* types 0 and 1: the indirect ring; NULL: none */
    ZVI_direct_ring *direct;  /* type 3: the direct ring */
    uintptr_t rcqdt;          /* host address of the receive queue descriptor; 0: none */
    uintptr_t tcqdt;          /* host address of the transmit queue descriptor; 0: none */
    ZV_handle qnode;          /* the AAL2 queue node */
    ZV_handle channel;
    ZV_U16 direction;         /* ZVI_AAL2_RX, ZVI_AAL2_TX */
    ZV_U16 type;
    ZV_U8 cids;
    ZV_U8 queue;
    ZV_U8 bus, vbank;
    ZV_U8 flags;              /* ZVI_AAL2_GROUP_* */
    ZV_U8 cid_sssar;          /* the channel's CID-SSSAR byte at creation */
    ZV_U8 cid;                /* a receive queue's CID number */
    ZV_U8 priority;           /* transmit types 0 and 1: the queue's priority (0-7); others 0 */
    ZV_U8 option;             /* ZVI_AAL2_GROUP_TX_BOUND */
    ZVI_host_cid_queue host;  /* transmit: what host send reaches */
    uintptr_t iw_buffer;      /* interworking SSSAR receive: its CID-table-pool buffer (host) */
    ZV_handle fifo_node;      /* switching transmit: the node whose FIFO feeds the queue */
} ZVI_aal2_group;

/* A receive or transmit CID (host); host send reads the head. */
typedef struct ZVI_aal2_cid {
    ZVI_host_cid head;
    ZV_U32 next_free;
    ZV_U32 group;             /* index in the group table */
    ZV_handle group_handle;
    ZV_U8 mode;               /* transmit: the channel's transmit mode field */
    ZV_U8 max_len;            /* transmit types 0 and 1 */
    ZV_U8 in_use;             /* flags: ZVI_AAL2_CID_IN_USE, ZVI_AAL2_CID_TX_BOUND */
} ZVI_aal2_cid;

/* The three pools of an AAL2 queue node, laid out at the ATM commit. */
typedef struct ZVI_aal2_qnode_pools {
    ZV_U8 built;
    ZVI_linked_pool cid_tables;  /* receive CID tables */
    ZVI_linked_pool cid_buffers; /* 16-byte CID buffers */
    ZVI_linked_pool work;        /* transmit channel work buffers (the CID queue tables) */
} ZVI_aal2_qnode_pools;

/* What the module keeps of an AAL2 channel beside its ATM context. */
typedef struct ZVI_aal2_channel {
    ZV_U8 in_use;
    ZV_U8 protocol;           /* 2 CPS, 10 SSSAR, 11 switching */
    ZV_U16 mode;              /* iwmode << 2 | (receive) rx_mode */
    ZV_U8 cid_low, cid_high;
    ZV_U8 abmode, nstfmode, nstf_packets, timer_mode;
    ZV_U8 max_sdu;
    ZV_U8 cid_sssar;          /* feature 10 */
    ZV_U8 queues;             /* CID queues built on the channel */
    ZV_U16 tx_queue_bitmap;   /* bit n: transmit queue n built */
    ZV_U16 rx_param;
    ZV_handle qnode;
    uintptr_t buffer;         /* host address of the CID table (receive) or work buffer (transmit) */
    ZV_U32 rx_used[8];        /* receive: bit n of the CID numbers in use */
    ZV_U8 tx_mode_field;      /* transmit: TCPT word 2 bits 19..16 */
    ZV_U32 qnode_index;
    /* switching and SSSAR transmit channels: the FIFO entry or descriptor
       their create took (0: none), handed back when the ATM create fails */
    ZV_U32 taken;
    ZV_handle taken_node;
    /* an interworking transmit channel on a PQ block: the block's queues 1-15 */
    ZV_handle pq_channels[ZVI_AAL2_PQ_CHANNELS - 1];
    ZV_U8 pq_count;
} ZVI_aal2_channel;

/* The chip's AAL2 record (invariant 1). */
typedef struct ZVI_aal2_record {
    ZV_U32 tx_cids;
    ZV_U32 rx_cids;
    ZV_U32 qsr_table;         /* chip address; 0: none */
    ZV_U32 timer_table;       /* chip address; 0: none */
    uintptr_t qsr_host, timer_host;
    ZV_U16 max_cids;          /* per receive channel; 0: the queue node's */
    ZV_U8 extra_buffer;
    ZV_U8 timer_cu_mode;
    ZV_U8 initialised;
    /* laid out at the ATM commit (invariant 3) */
    ZVI_aal2_group *groups;
    ZVI_aal2_cid *rx, *tx;
    ZV_U32 group_head, group_tail, rx_head, rx_tail, tx_head, tx_tail;
    ZV_U8 tables_ready;
    ZVI_aal2_qnode_pools *pools; /* by queue-node index */
    ZV_U32 pool_count;
    ZVI_aal2_channel *channels[2]; /* by direction */
    ZV_U32 channel_count[2];
} ZVI_aal2_record;

/* The chip's AAL2 record; NULL without one. */
ZVI_aal2_record *ZVI_Aal2Record(ZV_U32 chip);

/* The ATM system init's AAL2 step: the record from the ATM configuration's
   AAL2 values (receive CIDs, transmit CIDs, max CIDs per channel, extra
   buffer), timer CU mode 1. No record without the firmware's AAL2.
   @return ZV_ERR_AAL2_CIDRANGE for a max of 256 or more, ZV_ERR_RESOURCE_ALLOCATION */
ZV_status ZVI_SysAal2Init(ZV_U32 chip, ZVI_atm_record *atm, const void *memory, const ZV_atm_global *config);

/* ZV_FeatureInit type 6 on the chip word.
   @return ZV_ERR_ZDRV without the registry lock, ZV_ERR_ZELVANE, ZV_ERR_NULL_PTR,
           ZV_ERR_CONFIG without an AAL2 record, ZV_ERR_AAL2_CIDRANGE,
           ZV_ERR_FEATURE_ALREADY_INITIALIZED */
ZV_status ZVI_FeatureInitAal2(ZV_U32 chip, const ZV_feature_aal2 *record);
/* Type 10 on an AAL2 CPS channel; the byte back. @return ZV_ERR_ZDRV, ZV_ERR_NULL_PTR, ZV_ERR_HANDLE */
ZV_status ZVI_FeatureInitCidSssar(ZV_handle channel, const ZV_feature_cid_sssar *record);
ZV_status ZVI_FeatureCheckCidSssar(ZV_handle channel, ZV_U8 *byte);
/* Types 11 and 22 on an AAL2 queue node, before the commit lays its pools out.
   @return ZV_ERR_ZDRV, ZV_ERR_NULL_PTR, ZV_ERR_QNODE, ZV_ERR_FEATURE_ALREADY_INITIALIZED */
ZV_status ZVI_FeatureInitQnodeAal2(ZV_handle qnode, ZV_U32 type, const ZV_feature_qnode_aal2 *record);
/* Type 23 on a disabled receive AAL2 CPS channel: RCPT word 2 bit 18; other types do nothing.
   @return ZV_ERR_ZDRV, ZV_ERR_NULL_PTR, ZV_ERR_HANDLE, ZV_ERR_DPS_FEATURE_UNAVAILABLE,
           ZV_ERR_CH_NOT_DISABLED */
ZV_status ZVI_FeatureInitAal2Channel(ZV_handle channel, ZV_U32 type, const ZV_feature_ch_aal2 *record);

/* The ATM commit's AAL2 step: CID tables, the QSR and timer tables, the
   queue nodes' pools (invariant 3).
   @return ZV_ERR_CHANNEL_REG_ALLOC_FAILED, ZV_ERR_AAL2_QSR_ALLOCATION,
           ZV_ERR_AAL2_ATCT_ALLOCATION, ZV_ERR_AAL2_SSSAR_IW_CIDRANGE,
           ZV_ERR_AAL2_CIDRANGE, ZV_ERR_POOL */
ZV_status ZVI_Aal2ResourceInitialize(ZV_U32 chip, ZVI_aal2_record *aal2, const void *memory);

/* The CPS channel creator (protocol 2), called by the ATM channel create.
   @return ZV_ERR_CONFIG, ZV_ERR_INTPERIOD_NOT_ALLOWED, ZV_ERR_QNODE,
           ZV_ERR_ATM_STAT_DISABLE, ZV_ERR_AAL2IW_NEEDS_IWBG,
           ZV_ERR_AAL2_AB_CANNOT_BE_ENABLED_WITH_NSTFMODE, ZV_ERR_AAL2_TIMERCU_MODE,
           ZV_ERR_BAD_SHAPING_TYPE, ZV_ERR_BAD_SHAPING_PARAMS,
           ZV_ERR_AAL2_RCQDT_ALLOCATION, ZV_ERR_AAL2_QSR_ALLOCATION,
           ZV_ERR_AAL2_ATCT_ALLOCATION, ZV_ERR_ZDRV, the allocation's errors */
ZV_status ZVI_Aal2ChannelCreate(struct ZVI_atm_create *c, const void *config);
/* The switching channel creator (protocol 11); the transmit side runs on
   one entry of its switching node's FIFO.
   @return ZV_ERR_CONFIG, ZV_ERR_INTPERIOD_NOT_ALLOWED, ZV_ERR_QNODE,
           ZV_ERR_ATM_STAT_DISABLE, ZV_ERR_AAL2SW_TX_AND_RX_CHANNELS_NEED_COMMON_ZVID,
           ZV_ERR_AAL2SW_RX_CID_NEEDS_TX_CHANNEL_HANDLE, ZV_ERR_AAL2SW_RX_TXCHANNEL_SUBTYPE,
           ZV_ERR_AAL2SW_RX_TXCHANNEL, ZV_ERR_AAL2SW_RX_TX_QUEUE_NUMBER, ZV_ERR_AAL2SW_FBP */
ZV_status ZVI_Aal2USwChannelCreate(struct ZVI_atm_create *c, const void *config);
/* The transmit side of a switching channel: one entry of its node's FIFO.
   @return ZV_ERR_AAL2SW_FBP (no FIFO laid out, or none left), the allocation's errors */
/* The ATM channel create and delete of protocol 10 (SSSAR).
   @return ZV_ERR_QNODE (transmit not on an interworking node), ZV_ERR_CONFIG,
           ZV_ERR_INTPERIOD_NOT_ALLOWED, ZV_ERR_ATM_STAT_DISABLE, the FIFO's errors */
ZV_status ZVI_Aal2USssarChannelCreate(struct ZVI_atm_create *c, const void *config);
/* The transmit side's descriptor chain back to its pools. A chain refused
   whole gives nothing back and the channel keeps naming it; a put refused
   partway leaves the entry naming the first descriptor not given back.
   @return ZV_ERR_HANDLE, ZV_ERR_ZDRV, the chain's refusal, the failing put */
ZV_status ZVI_Aal2USssarChannelDelete(ZV_U32 chip, ZV_handle channel, ZV_U32 index);
ZV_status ZVI_Aal2USwTxCreate(struct ZVI_atm_create *c, const ZV_ch_aal2u_sw *config);
/* ATM channel delete of a switching channel: a transmit channel's entries
   back to the FIFO, as ZVI_Aal2SwChainPut; the channel's entry names what
   did not go back.
   @return ZV_ERR_HANDLE, the chain's refusal, the failing put */
ZV_status ZVI_Aal2USwChannelDelete(ZV_U32 chip, ZV_handle channel, ZV_U32 index);
/* Resource allocation: a FIFO of 96-byte entries for each switching queue node.
   @return ZV_ERR_INSUFFICIENT_FIFOS, ZV_ERR_RESOURCE_ALLOCATION, the FIFO's errors */
ZV_status ZVI_FifoAllocAal2Switch(struct ZVI_alloc_context *a);
/* What a failed or deleted CPS channel gives back: its CID table or work
   buffer; of a switching or SSSAR channel whose ATM create failed after its
   creator: the FIFO entry or descriptor the creator took, through its chain
   give-back. A refused chain keeps the channel's part naming what did not
   go back and is answered before anything else is given back.
   @return the chain give-back's refusal or failing put */
ZV_status ZVI_Aal2ChannelGiveBack(ZV_U32 chip, ZV_U32 direction, ZV_U32 index);
/* A switching or SSSAR transmit creator keeps what it took (FIFO entry or
   descriptor) for the give-back. The creator calls it with 0 before its
   take, so that the part that holds what it takes exists by then; a part
   that cannot be had after all hands `taken` back here.
   @return ZV_ERR_MEMORY_ALLOCATION, the hand-back's refusal or failing put */
ZV_status ZVI_Aal2TookEntry(struct ZVI_atm_create *c, ZV_U32 taken);
/* The switching or SSSAR channel's delete: nothing is left to give back. */
void ZVI_Aal2TookForget(ZV_U32 chip, ZV_U32 direction, ZV_U32 index);
/* One entry of switching node `node`'s FIFO, its link cleared.
   @return ZV_ERR_AAL2SW_FBP (no FIFO laid out, or none left) */
ZV_status ZVI_Aal2SwEntryTake(ZV_U32 chip, ZV_handle node, ZV_U32 *entry);
/* The chain of entries from `first` (0: none) back to their FIFOs, read
   whole first: a link outside the node's entries or to an entry met before
   (ZV_ERR_ZDRV), or an entry whose put would be refused (the put's status),
   gives nothing back. A put refused after those checks (a full FIFO) ends
   the walk, that entry as it was. *rest (may be NULL) names what did not go
   back: `first` after a refusal, the refused entry with those behind it
   after a failing put, 0 once all went back.
   @return ZV_ERR_QNODE, ZV_ERR_ZDRV, the put's status, the failing put */
ZV_status ZVI_Aal2SwChainPut(ZV_U32 chip, ZV_handle node, ZV_U32 first, ZV_U32 *rest);
/* A free-buffer-pool descriptor chain back to its pools, the firmware's bit
   cleared first, read whole and checked as ZVI_Aal2SwChainPut's; *rest (may
   be NULL) names what did not go back, as there.
   @return ZV_ERR_ZDRV, the put's status, the failing put */
ZV_status ZVI_Aal2FbpChainFree(ZV_U32 chip, ZV_U32 first, ZV_U32 *rest);

/* Host command 0x44000000 | sub-command << 16 | low bits | the TGU control
   field of the channel's port thread-arbiter base, with the parameter word. */
ZV_status ZVI_Aal2HostCmd(ZV_U32 chip, ZV_U32 low, ZV_handle channel, ZV_U32 sub_command, ZV_U32 parameter);

/* rate / (100,000,000 / value) of the channel's calendar wheel as a u16
   (0xFFFF for a larger quotient).
   @return ZV_ERR_CONFIG for value 0 or above 100,000,000, the wheel's errors */
ZV_status ZVI_CalcMpdt(ZV_U32 chip, ZV_handle channel, ZV_U16 *result, ZV_U32 value);

/* The channel's RCPT entry (host address), 0 when unavailable. */
uintptr_t ZVI_Aal2GetRcpt(ZV_handle channel);

/* The module's part of a created AAL2 CPS channel; NULL otherwise. */
ZVI_aal2_channel *ZVI_Aal2CpsChannel(ZV_handle channel);

/* What switched traffic names: the transmit channel `target` and, for a CPS
   channel, the CID group of its queue `queue`; both stay while `holder` (a
   switching receive channel, or the receive group of a switched CID) feeds
   them. The names are taken whole or not at all; the holder's delete drops
   them (zvi::names::drop_all).
   @return ZV_OK, ZV_ERR_MEMORY_ALLOCATION (nothing taken) */
ZV_status ZVI_Aal2SwitchTargetName(ZV_U32 chip, ZV_handle holder, ZV_handle target, ZV_U32 queue);

/* Receive CID `cid`: bits 15..13 of its queue descriptor's word 3 := its type.
   @return ZV_ERR_HANDLE, ZV_ERR_INUSE */
ZV_status ZVI_Aal2CidEnable(ZV_handle cid);
/* What an interworking receive binding reads of a receive CID group (class
   6) or receive CID (class 7): the L2IWT entry of an interworking SSSAR
   queue (0 for other types), the queue descriptor, the buffer mode (types
   0, 1: descriptor word 3 bits 3..2; type 4: bits 1..0; others 0) and the
   channel's maximum SDU. Outs may be NULL.
   @return ZV_ERR_HANDLE (no such group or channel, a transmit group),
           ZV_ERR_INUSE (no such CID), ZV_ERR_NOT_IW_CHANNEL (types 0 and 1
           off the interworking path, type 4 on a channel without iwmode) */
ZV_status ZVI_Aal2CidIw(ZV_handle cid, uintptr_t *entry, uintptr_t *descriptor, ZV_U32 *bd_mode, ZV_U32 *max_sdu);
/* A bound receive CID, or the CID of a receive group, starts receiving (its
   group enables CIDs made later too). @return ZV_ERR_HANDLE, ZV_ERR_INUSE */
ZV_status ZVI_Aal2CidBindEnable(ZV_handle cid);
/* What a transmit binding reads of a transmit CID group (class 6) or
   transmit CID (class 8), and its marks (ZVI_CID_TX_MARK_*).
   @return ZV_ERR_INUSE (no such CID in use), ZV_ERR_HANDLE (no such group in
           use, a receive group, another class) */
ZV_status ZVI_Aal2CidTx(ZV_handle cid, struct ZVI_cid_tx *out);
ZV_status ZVI_Aal2CidTxMark(ZV_handle cid, ZV_U32 marks);
/* ZV_ChannelQDepth / ZV_ChannelMaxQDepth of CID handles (classes 6, 8).
   @return ZV_ERR_HANDLE, ZV_ERR_INUSE */
ZV_status ZVI_Aal2ChannelQDepth(ZV_handle handle, ZV_U32 *depth);
ZV_status ZVI_Aal2ChannelMaxQDepth(ZV_handle handle, ZV_U32 *depth);
/* The services host I/O asks: transmit CID `index`'s head; the rings of a CID group or receive CID. */
struct ZVI_host_cid *ZVI_Aal2TxCid(ZV_U32 chip, ZV_U32 index);
ZV_status ZVI_Aal2CidRx(ZV_U32 chip, ZV_U32 cls, ZV_U32 index, struct ZVI_cid_rx *out);

/* Driver release, after the pools and before the ATM record goes: the host
   records of the rings that live CID queues still hold. */
void ZVI_Aal2Release(ZV_U32 chip);

/* The handles display's CID lines. */
void ZVI_CidsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_CidGroupsDisplay(ZV_U32 level, ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
