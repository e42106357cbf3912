/*
 * Channel records, groups and handles.
 *
 * Every channel of a chip lives in one of two record arrays of the chip's
 * registry block: the receive array (Rx block) and the transmit array (Tx
 * block). Each array is divided into 27 channel groups (ZVI_channel_group,
 * core/zvi_registry.h): group g occupies records base .. base + limit - 1;
 * its records below `first` are fixed records (PHY, reserved, OAM, run
 * records), the others form its free list from `head` to `tail`, linked by
 * group-local index.
 *
 *   system commit:  ZVI_SysChannelsCommit (sizes, both arrays)
 *                   -> PQ, MQ and AAL1 steps (carve fixed runs off `first`)
 *                   -> ZVI_ChannelBlocksInit (threads the free lists)
 *   run time:       ZVI_ChannelAllocate (record and handle to a protocol's create)
 *                   ZVI_ChannelHandleFree (back to its group's list)
 *
 * Invariants:
 *  1. A list whose head equals its tail is empty: every list keeps one
 *     record, the sentinel, that is never handed out. Allocation takes the
 *     head, release appends at the tail, so a released record is handed out
 *     again only after every record ahead of it.
 *  2. Records below a group's `first` never enter its free list.
 *  3. Every port-group count and every group's record count is at most
 *     65,535 and a direction holds at most ZVI_CHANNEL_INDEX_LIMIT records
 *     (the handle's index range), so group-local indexes fit 16 bits and
 *     every record has a handle of its own; a layout that asks for more
 *     fails with nothing allocated.
 *  4. The arrays are built once per chip, at the commit, and live until
 *     driver release.
 *
 * Everything here runs under the registry lock held by the caller (a public
 * call or the system commit).
 */
#ifndef ZVI_CHANNEL_H
#define ZVI_CHANNEL_H

#include "core/host_io/zvi_channel_host_io.h"
#include "core/zvi_channel_host.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel types (the handle's subtype; type 31 is stored as subtype 22). */
#define ZVI_CH_AAL0 0u
#define ZVI_CH_AAL1 1u
#define ZVI_CH_AAL2_CPS 2u
#define ZVI_CH_AAL5 5u
#define ZVI_CH_OAM 16u /* receive only; one per group, the group's first record */
#define ZVI_CH_HDLC 21u
#define ZVI_CH_ENET 22u
#define ZVI_CH_TRANS 23u
#define ZVI_CH_ITDM 24u
#define ZVI_CH_TDM_SWITCH 25u
#define ZVI_CH_IW_HOST 26u
#define ZVI_CH_FR 27u
#define ZVI_CH_L2_CODE 28u
#define ZVI_CH_IW_LOG 29u
#define ZVI_CH_PWE3_TRANS 30u
#define ZVI_CH_INTSW_ENET 31u

/* State-word bits of a channel record. */
#define ZVI_CH_STATE_EXISTS 0x1u
#define ZVI_CH_STATE_ENABLED 0x2u   /* transparent types 23, 24, 25, 30 */
#define ZVI_CH_STATE_KEEP_OUT 0x2Cu /* bits 2, 3, 5: the record stays out of the free list when released */
#define ZVI_CH_STATE_PQ_COUNT 0x10u
/* tx_shaping of a transmit channel record */
#define ZVI_CH_SHAPE_OWN_RATE 0x20u  /* shapes at its own rate (rate_word) */
#define ZVI_CH_SHAPE_BY_DEVICE 0x01u /* flow mode 4 on a device with its shaping option (rate_byte) */
#define ZVI_CH_STATE_GROUP_SHIFT 26u /* bits 31-26: the channel's port group */
#define ZVI_CH_STATE_DEVICE_SHIFT 8u /* bits 25-8: the device's table index */

#define ZVI_CH_DEVICE_RELEASED 0xFFFFFFFFu /* device handle of a released record */
#define ZVI_CH_FAST 0x10u                  /* packet and AAL5 mode words: a fast (FMU hardware) channel */
#define ZVI_CH_HIER_NONE 0xFFFFFFFFu       /* hierarchy argument of every module but Ethernet */
/* The owning protocol's area of a record: room for the largest context (an
   Ethernet channel: host head, FMU part and its own words). */
#define ZVI_CHANNEL_PROTOCOL_WORDS (UINTPTR_MAX == 0xFFFFFFFFu ? 21u : 28u)

struct ZVI_channel_record;
struct ZVI_fmu_channel;
struct ZVI_ftde_element;

/* A channel's transmit descriptors (the packet layer's FTD pools). Every
   record carries two sets: ATM channel types 0-20 use set ZVI_CH_FTD_ATM,
   packet types 21 and up ZVI_CH_FTD_PKT. */
#define ZVI_CH_FTD_ATM 0u
#define ZVI_CH_FTD_PKT 1u
typedef struct ZVI_channel_ftd {
    ZV_U32 ftd;                    /* chip address of the channel's FTD; 0xFFFFFFFF or 0: none */
    ZV_U32 extension;              /* chip address of its extension FTD; 0xFFFFFFFF: none */
    struct ZVI_ftde_element *ftde; /* its FTD extension element; NULL: none */
} ZVI_channel_ftd;


/* Where a delete's give-back walk over the channel's descriptor chain stopped
   when a full FIFO refused a put (the serial descriptor walk, the Ethernet
   release, the ATM transmit drain): the walk's start word names `from`
   since, a descriptor the retry gives back as it stands (no rule for the
   chain's first descriptor applies to it), its secondary or matrix chain
   from `sub` on when that is not 0 (the descriptors before `sub` went back
   already; ZVI_CHANNEL_WALK_SUB_DONE: all of them). Both 0: none. The walks
   set and clear it; ZVI_ChannelHandleFree clears it with the record. */
typedef struct ZVI_channel_walk {
    ZV_U32 from;
    ZV_U32 sub;
} ZVI_channel_walk;
#define ZVI_CHANNEL_WALK_SUB_DONE 0xFFFFFFFFu /* sub: `from`'s secondary chain went back whole */

/* What a bridging receive binding keeps with its channel or device. */
typedef struct ZVI_iw_rx_bridging {
    ZV_handle bport;     /* the input bridge port; 0: none yet */
    ZV_handle system;    /* the bridging system that owned it when it was taken */
    ZV_U16 value;        /* the L2IWT u16 8 value the binding gave */
    ZV_U8 priority;      /* the priority of the last priority modify */
    ZV_U8 priority_set;  /* 0 until one: the port's own priority, as for 255 */
} ZVI_iw_rx_bridging;

/* A channel record as the protocols see it (its protocol view): the fields
   the generic layer and every protocol share, then the owning protocol's
   area. */
typedef struct ZVI_channel_record {
    ZV_U32 state;           /* ZVI_CH_STATE_* */
    ZV_U32 flags;           /* bit 0 bound to an IW system, bit 1 holds a WRED statistics entry */
    ZV_handle handle;
    ZV_handle device;       /* the device the channel was created on; ZVI_CH_DEVICE_RELEASED once released */
    ZV_U8 rx_field;         /* 255 once a receive channel is created */
    ZV_U32 link;            /* free list: group-local index of the next free record */
    ZV_U16 queue_index;     /* HDLC and Frame Relay Tx: index in the port group's queue address table */
    ZV_U32 packet_mode;     /* ZVI_CH_FAST: fast HDLC or Ethernet channel */
    ZV_U32 aal5_mode;       /* ZVI_CH_FAST: fast AAL5 channel */
    ZV_handle shaping_group; /* FMU L2 group of a channel created over a shaping group */
    ZV_U32 pq_counter;      /* the priority-queue block entry whose count the channel holds (state bit 4) */
    ZV_U32 wred_index;      /* the channel's WRED statistics entry (flags bit 1) */
    ZV_handle qnode;        /* the queue node given to the create */
    ZV_U16 l2_protocol;     /* channel type 28: the stored layer-2 protocol code */
    ZV_U32 completions[2];  /* Tx: transmit completions awaited before the completion callback (event classes 16, 21); set by the protocol */
    union {
        ZV_U32 protocol[ZVI_CHANNEL_PROTOCOL_WORDS];
        ZVI_channel_host host; /* what host I/O reads: the owning module's head (core/zvi_channel_host.h) */
    };
    ZVI_channel_host_io host_io; /* ring word and chain-receive state (core/host_io/zvi_channel_host_io.h) */
    struct ZVI_fmu_channel *fmu; /* Tx: the FMU part of the protocol's context (its FIFO); NULL: none */
    /* transmit descriptors; packet_mode's bits 3-0 hold the channel's transmit shaping type */
    ZVI_channel_ftd ftd_set[2];  /* by ZVI_CH_FTD_ATM / ZVI_CH_FTD_PKT */
    ZVI_channel_walk walk;       /* an interrupted delete's give-back walk; {0, 0}: none */
    ZV_U16 mode_word;            /* bit 0 mode bit, bit 1 interrupt mode, bit 2 FTD populated, bits 7-6 buffer bus, bit 11 IW mode */
    ZV_U16 rx_max_sdu;           /* Rx AAL5: the reassembly limit its create gave (maximum SDU + 7); Rx SSSAR:
                                    its maximum SDU; 0: none */
    ZV_U32 shaping_pkt[8];       /* the shaping parameters the FTD was populated from: packet set */
    ZV_U32 shaping_atm[7];       /* and ATM set */
    ZV_U8 wheel_id;              /* packet channels over a shaping group: the calendar-wheel id of their FTD */
    ZV_U8 tx_queue;              /* the transmit queue the channel's configuration named (PSU-served channels) */
    ZV_U8 mp_class;              /* Tx of a multilink PPP bundle: its multiclass class */
    /* interworking bindings (iw/core/zvi_iw_binding.h) */
    ZV_U8 wred_enqueue;          /* fast Ethernet channels: WRED-enqueue bit 0 and its recorded bit 1 */
    ZV_U32 flags2;               /* second flag word; bit 17: a bound aggregation reaches the channel as a queue */
    ZV_U32 host_termination;     /* the interworking host channel: the value of the last aggregation bound to it */
    ZV_U8 drop_mode;             /* Tx: the transmit binding's drop mode (0 plain, 1 WRED, 2 ECN-G, 7 MCP, 8 FMU) */
    ZV_U8 binding_status;        /* Tx: cleared by each transmit binding */
    /* Tx: how the channel shapes by itself, as its transmit binding shows it
       in the QAT entry; set by the protocols whose channels shape so (ATM
       channels at their own rate, serial channels through a shaping device) */
    ZV_U8 tx_shaping;            /* ZVI_CH_SHAPE_* */
    ZV_U8 rate_byte;             /* shaped through its device: its rate byte */
    ZV_U16 rate_word;            /* shaped at its own rate: its rate word */
    ZVI_iw_rx_bridging iw_bridging; /* a receive channel bound to a bridging system */
} ZVI_channel_record;
#ifdef __cplusplus
static_assert(sizeof(ZVI_channel_host) <= sizeof(ZV_U32) * ZVI_CHANNEL_PROTOCOL_WORDS, "host head fits the area");
#endif

/* One element of a record array: two leading words (word 0 the application's
   tag), then the record. */
typedef struct ZVI_channel_slot {
    ZV_U32 tag;
    ZV_U32 word;
    ZVI_channel_record record;
} ZVI_channel_slot;

/* ---- commit ------------------------------------------------------------------ */

/* Lays out both channel blocks of the chip from its port limits and the
   counts the modules report, and allocates the record arrays (cleared).
   @return ZV_ERR_CHANNEL_REG_ALLOC_FAILED when host memory runs out, a
           port-group count or a group's record count exceeds 65,535, or a
           direction exceeds ZVI_CHANNEL_INDEX_LIMIT records (nothing is
           changed then)
   @return ZV_ERR_ZELVANE for a chip the driver does not have */
ZV_status ZVI_SysChannelsCommit(ZV_U32 chip);
/* Threads the free lists of every laid-out group of both blocks; ZV_OK. */
ZV_status ZVI_ChannelBlocksInit(ZVI_resource_table *table, ZVI_registry_chip *chip);
/* The same for one group of one block; ZV_OK. */
ZV_status ZVI_ChannelGroupInit(ZVI_channel_block *block, ZV_U32 group);
/* Carves n records for a sub-group out of the free range of `source`:
   answers the source's old first index, or 0xFFFFFFFF (nothing changed) when
   source.first + n exceeds source.limit. The sub-group's limit is a local
   end index. */
ZV_U32 ZVI_SysChannelsGet(ZVI_channel_group *source, ZVI_channel_group *destination, ZV_U32 n);

/* ---- run time ---------------------------------------------------------------- */

/* A record of the group that the device, direction and channel type choose,
   and its handle. The record is not marked: the caller sets state bit 0 when
   its create succeeds and calls ZVI_ChannelHandleFree when it fails after
   this. *block (when given) is set to the direction's block first.
   @return ZV_ERR_PROTOCOL for a device subtype without a group in that
           direction, or a transmit OAM channel
   @return ZV_ERR_DEVICE for a device handle that names no device
   @return ZV_ERR_ZDRV when the direction has no record array
   @return ZV_ERR_NO_FREE_CHANNEL when the group is exhausted, or the OAM or
           PHY record is in use
   @return ZV_ERR_CHANNEL for a PHY not below the group's record count
   @return the failure of the Ethernet module's hierarchical allocation */
ZV_handle ZVI_ChannelAllocate(ZV_handle device, ZV_U32 hierarchy, ZV_U16 direction, ZV_U16 type,
                              ZVI_channel_block **block);
/* Gives a record back: device handle set to released, flags and state
   cleared, and, unless state bits 2, 3 or 5 were set or it is an OAM record
   or a fixed record, appended to its group's free list.
   @return ZV_ERR_ZDRV for a handle of another class, an index beyond the
           array, or a record in no group */
ZV_status ZVI_ChannelHandleFree(ZV_handle channel);
/* Takes the head record of a group's free list, overwrites its state with
   group << 8 and answers its handle; ZV_ERR_NO_FREE_CHANNEL when empty. */
ZV_handle ZVI_ChannelHandleGet(ZV_U32 cls, ZV_U32 subtype, ZV_U32 chip, ZVI_channel_block *block, ZV_U32 group);
/* 1 when `channel` is not the handle the record's live channel was created
   under (the handle of a deleted channel whose index another channel took):
   every call through it is refused with ZV_ERR_HANDLE. 0 for a record that
   holds no channel, or NULL. */
ZV_U32 ZVI_ChannelHandleStale(const ZVI_channel_record *record, ZV_handle channel);
/* The channel's port group (state bits 31-26). @return ZV_ERR_ZDRV */
ZV_status ZVI_ChannelPortGroupIndexGet(ZV_U32 *group, ZV_handle channel);
/* 1 when the channel counts as disabled (its family's is_disabled verb;
   transparent channels by their enabled bit), else 0. */
ZV_U32 ZVI_ChannelIsDisabled(ZV_handle channel, ZVI_channel_record *record);
/* 1 for a fast HDLC, Ethernet or AAL5 channel, else 0 (and for NULL). */
ZV_U32 ZVI_ChannelIsFastByRes(const ZVI_channel_record *record);
ZV_U32 ZVI_ChannelIsFastByHandle(ZV_handle channel);

/* Displays: the hooks print nothing; ZVI_ChannelDisplay prints the handle. */
void ZVI_RxChannelDisplay(ZV_U32 level, ZV_handle channel);
void ZVI_TxChannelDisplay(ZV_U32 level, ZV_handle channel);
void ZVI_ChannelsDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_ChannelDisplay(ZV_U32 level, ZV_handle channel);

#ifdef __cplusplus
}

#include <stdint.h>

#include <array>

namespace zvi::channels {

/* What the layout reads besides the port limits, as the modules report it. */
struct LayoutCounts {
    std::array<bool, 47> trans_devices{}; /* holder i carries a transparent device of kind 0, 3 or 4 */
    ZV_U32 mfr_tx = 0;                    /* multilink Frame Relay transmit channels */
    ZV_U32 mfr_rx = 0;                    /* and receive channels */
    ZV_U32 zmux_trans = 0;                /* ZMUX transparent channels */
};

/* Rx or Tx. */
enum Direction : ZV_U32 { Rx = 0, Tx = 1 };

/* The layout of both blocks: the port-group counts it leaves and the 27
   descriptors per direction (head and tail 0). Counts and record numbers are
   summed in 64 bits, so no sum of limits wraps before it is checked; the
   descriptors hold them cut to 32 bits and are good only when fits(). */
struct Layout {
    struct Counts {
        uint64_t tx = 0, rx = 0, atm_extra = 0;
    };
    std::array<Counts, 24> port_group{};
    std::array<std::array<ZVI_channel_group, ZVI_CHANNEL_GROUPS>, 2> group{};
    std::array<std::array<uint64_t, ZVI_CHANNEL_GROUPS>, 2> records{}; /* each group's record count */
    std::array<uint64_t, 2> total{};
    std::array<ZV_U16, 47> raised_l6{}; /* limit word 6 of each holder after the layout */
};

/* Computes the layout from the port limits (47 holders), the port groups as
   they stand (counts and PHY counts) and the modules' counts. Pure. */
Layout plan(const ZVI_port_limit *limits, const ZVI_port_group *groups, const LayoutCounts &counts);
/* true when every count and record total of the layout fits (invariant 3). */
bool fits(const Layout &layout);
/* Threads one group's free list (the records must exist). */
void thread(ZVI_channel_group &group, ZVI_channel_slot *slots);

/* Where the secondary chain of main descriptor `at` goes on for a walk
   resumed where `resumed` says: true, with *sub (0: none left), when `at` is
   the descriptor the interrupted walk stopped at inside its secondary chain
   or after it; false: the chain is `at`'s own, from its start. */
inline bool walk_resumes_sub(const ZVI_channel_walk &resumed, ZV_U32 at, ZV_U32 *sub)
{
    if (at != resumed.from || resumed.sub == 0)
        return false;
    *sub = resumed.sub == ZVI_CHANNEL_WALK_SUB_DONE ? 0 : resumed.sub;
    return true;
}

/* Where a give-back walk stopped when a put refused descriptor `offset`:
   the main descriptor `main` not given back and where its secondary chain
   (first descriptor `sub_first`, 0 for none) goes on. `resumed` is where
   the walk started from: a refusal in the same secondary chain before the
   place it resumed at keeps that place. */
inline ZVI_channel_walk walk_stopped(ZV_U32 main, ZV_U32 offset, ZV_U32 sub_first, const ZVI_channel_walk &resumed)
{
    ZVI_channel_walk w{main, offset != main ? (offset == sub_first ? ZV_U32{0} : offset)
                             : sub_first != 0 ? ZVI_CHANNEL_WALK_SUB_DONE
                                              : ZV_U32{0}};
    if (w.sub == 0 && main == resumed.from)
        w.sub = resumed.sub;
    return w;
}

} // namespace zvi::channels
#endif

#endif
