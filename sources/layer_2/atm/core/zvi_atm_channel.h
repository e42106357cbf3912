/*
 * ATM channels: creation, the channel operations (enable, disable,
 * is-disabled, forced disable, delete) and statistics of the ATM channel
 * family, and the host-side context every ATM channel keeps.
 *
 * Life of a channel:
 *
 *   ZV_ChannelCreate --> ZVI_AtmChannelCreate: protocol creator (AAL0, AAL5)
 *        |               writes the RCPT/TCPT entry; receive: lookup entry
 *        |               with channel value 0xFFFF; transmit: CTDs filled,
 *        |               not handed over; statistics entry cleared
 *        v
 *   created (state bit 0) <--> enabled (bit 1): the enable writes the lookup
 *        |                     value / issues the CTD enables; the disable
 *        v                     undoes them
 *   ZV_ChannelDelete --> ZVI_AtmChannelDelete: forced off, out of the lookup,
 *                        queued descriptors back to their FIFOs, CTDs back
 *                        to their free list; the generic layer frees the record
 *
 * Invariants:
 *  1. A channel's context is the entry of its direction and index in the
 *     chip's context arrays (made on the first create, kept until driver
 *     release); `in_use` is set from a successful create to the delete.
 *  2. A create that fails gives back everything it took: the protocol's ring
 *     or FIFO, the lookup entry it inserted, CTD and QTD nodes, the context;
 *     the generic layer then frees the channel record.
 *  3. The chip's single ZVI_atm_ch_params record is valid during one create
 *     only; the registry lock held by the public call serialises creates.
 *  4. Every descriptor-chain walk stops after at most the number of
 *     descriptors the chip's FIFOs hold and refuses an offset outside its
 *     virtual bus, so a corrupt or cyclic chain ends in ZV_ERR_ZDRV.
 */
#ifndef ZVI_ATM_CHANNEL_H
#define ZVI_ATM_CHANNEL_H

#include <stdint.h>

#include "core/host_io/zvi_bd.h"
#include "core/zvi_family.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_ctd.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "zdrv_atm_channel.h"
#include "zdrv_time.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_qnode_record;
struct ZVI_atm_mq;

/* ATM protocols (channel subtypes). */
#define ZVI_ATM_PROTO_AAL0 0u
#define ZVI_ATM_PROTO_AAL1 1u
#define ZVI_ATM_PROTO_AAL2 2u
#define ZVI_ATM_PROTO_AAL5 5u
#define ZVI_ATM_PROTO_AAL2_SSSAR 10u
#define ZVI_ATM_PROTO_AAL2_SW 11u
#define ZVI_ATM_PROTO_CELL_SWITCH 14u
#define ZVI_ATM_PROTO_NONE 15u
#define ZVI_ATM_PROTO_OAM 16u
#define ZVI_ATM_PROTO_TURNAROUND 17u
#define ZVI_ATM_PROTO_AAL0_GROUP 18u
#define ZVI_ATM_PROTO_AAL0_PDU 19u
#define ZVI_ATM_PROTOCOLS 20u

/* Firmware features of the protocols. */
#define ZVI_ATM_FEATURE_AAL0 12u
#define ZVI_ATM_FEATURE_AAL0_IW 13u
#define ZVI_ATM_FEATURE_AAL5 18u
#define ZVI_ATM_FEATURE_CELL_SWITCH 20u
#define ZVI_ATM_FEATURE_OAM 73u
#define ZVI_ATM_FEATURE_MQ 11u
#define ZVI_ATM_FEATURE_REASSEMBLY_POINTER 149u

/* The protocol word of a context. */
#define ZVI_ATM_PW_SHAPING 0xFu
#define ZVI_ATM_PW_FMU_MODE 0x10u
#define ZVI_ATM_PW_OVER_GROUP 0x20u
#define ZVI_ATM_PW_PROTOCOL_SHIFT 16u
#define ZVI_ATM_PW_STATS 0x01000000u
#define ZVI_ATM_PW_BYTE_STATS 0x02000000u

/* The mode word of a context. */
#define ZVI_ATM_MW_AUTO_DEACTIVATE 0x4u /* the CTD stops when the queue runs empty: each send enables it again */
#define ZVI_ATM_MW_BUFFER_BUS 0xC0u /* bits 7-6: the bus of the channel's buffers */
#define ZVI_ATM_MW_IW 0x800u

/* The AAL option word: AAL0 channels carrying AAL5 PDUs. */
#define ZVI_AAL0_OPTION_PDU 0x4u

#define ZVI_ATM_NO_OAM_ENTRY 0xFFFFFFFFu
#define ZVI_ATM_NO_FTD 0xFFFFFFFFu
#define ZVI_ATM_RAS_COUNT_MASK 0x3FFFFFFFu

/* Channel state-word bits of ATM channels. */
#define ZVI_ATM_CH_ENABLED 0x2u
#define ZVI_ATM_CH_BOUND 0x10u
#define ZVI_ATM_CH_MQ 0x20u

/* What a cell-switching channel keeps: both sides name their queue node;
   a receive side its buffer-management options (bit 0 CBM, bit 1 the node's
   thresholds, bit 2 a transmit channel bound), a transmit side its receive
   channel and the options copied from it. */
typedef struct ZVI_atmsw_channel {
    const struct ZVI_qnode_record *qnode;
    ZV_handle rx;             /* transmit: the receive channel */
    uintptr_t slots;          /* receive, multicast: host address of the first cell slot (a pool block) */
    ZV_U32 abr_refusal;       /* transmit: what an ABR source/destination create answers; 0 accepted */
    ZV_U8 options;
    ZV_U8 fifo;               /* the first FIFO of the queue */
    ZV_U8 unicast;            /* 1 unicast queue, 0 multicast */
    ZV_U8 abr_switching;      /* transmit: header mode 2 */
    ZV_U8 held;               /* receive, unicast: the create took the queue's head */
    ZV_handle upc;            /* receive, policed: the UPC table (a GFR table's single-VC mark is held) */
} ZVI_atmsw_channel;

/* The host-side context of an ATM channel (invariant 1). */
typedef struct ZVI_atm_channel {
    ZV_U8 in_use;
    ZV_U8 tx;                 /* 1: a transmit channel */
    ZV_U8 protocol;           /* the handle's subtype */
    ZV_U8 lookup_inserted;    /* 1: the create inserted a hash entry */
    ZV_time disable_time;     /* the last receive disable */
    ZVI_ind_ring ring;        /* the channel's BD ring; NULL for interworking channels */
    ZV_handle handle;
    ZV_handle device;
    ZV_handle abr;
    ZV_U8 calendar_selector;
    ZV_U8 tq;
    ZV_U16 mode_word;         /* bit 0 configuration, 1 interrupt, 2 auto-deactivate, 5-4 descriptor bus,
                                 7-6 buffer bus, 9-8 queue-node option, 10 device option, 11 interworking */
    ZV_U16 vpi;
    ZV_U32 vci;
    ZVI_atm_desc_node *ctd_list; /* in list order */
    ZVI_atm_desc_node *qtd;
    ZV_U32 ctd_count;
    ZV_U32 ftd;
    ZV_U32 ftd2;              /* a UBR+ channel's second (PCR) FTD, 64 bytes after ftd; ZVI_ATM_NO_FTD: none */
    ZV_U8 ftd_shared;         /* 1: ftd is the channel's slot of its multi-priority device's shared FTD */
    ZV_U32 iw_buffer;         /* interworking transmit: the ZMM FIFO element (AAL0) or FBP descriptor (AAL5) */
    ZV_U32 drained_frames;    /* transmit: the frames a drain a full FIFO interrupted gave back (the record's walk) */
    ZV_U8 drained_first;      /* and 1 when its first queue held descriptors as it began */
    ZV_U32 protocol_word;     /* ZVI_ATM_PW_* */
    ZV_U16 hier_group;
    ZV_U8 ubr_second_selector;
    ZV_U8 ubr_second_tq;      /* packet-scheduled UBR+: the TQ of its second FTD */
    ZV_U32 rx_word;
    ZV_U16 lookup_value;
    ZV_U16 bundle;            /* receive: its statistics bundle + 1; 0 none */
    ZV_U32 ras_timeout_word;  /* bits 29-0: reassembly time-outs; 30 armed, 31 reported (host scan) */
    ZV_handle rto_next;       /* the next channel of its device's time-out list; 0: last */
    ZV_U32 rto_stamp;         /* the time stamp seen at the last host check */
    ZV_U8 stat_ext;           /* 1: the channel has a receive statistics extension entry */
    ZV_U16 rsxt;              /* its number */
    ZV_U16 pm_table;          /* the PM table index while PM is enabled; 0 otherwise */
    ZV_U8 pm_enabled;         /* the PM option */
    ZV_U32 oam_tx_entry;      /* ZVI_ATM_NO_OAM_ENTRY: none */
    ZV_U32 ctd_sched_word;
    ZV_U32 policer;           /* receive: the policer value of its lookup entry */
    ZV_U32 aal_option;
    ZV_handle pwe3_aggregation; /* transmit: the PWE3 aggregation its first egress-hash member named; 0 none */
    ZV_handle mq;
    ZV_U8 mq_queue;
    ZV_U8 mq_kind;
    ZV_U8 mq_sched_mode;
    ZV_U32 switching_word;
    ZV_U32 saved_rate;
    ZV_U32 converted;         /* 1: an AAL5 transmit channel made from an AAL0 configuration */
    ZV_U32 g999_default;
    ZV_handle fmu_group;
    ZV_U8 fmu_shaping[32];
    ZVI_fmu_channel fmu;      /* G.999 transmit channels: the FMU's part (its FIFO, group, mode) */
    struct ZVI_aal0_group *aal0_group; /* protocol 18: the members; NULL before the first */
    ZVI_atmsw_channel atmsw;  /* protocol 14 (zvi_atm_switch.h) */
} ZVI_atm_channel;

/* The chip's channel contexts (invariant 1). */
typedef struct ZVI_atm_channels {
    ZVI_atm_channel *context[2]; /* by direction */
    ZV_U32 count[2];
    ZVI_atm_ch_params params;
    struct ZVI_atm_mq *mq;    /* by MQ block index (zvi_atm_mq.h); NULL before the first MQ channel */
    ZV_U32 mq_count;
} ZVI_atm_channels;

/* The context of a channel handle; NULL when the chip has none there. */
ZVI_atm_channel *ZVI_AtmChannelContext(ZV_handle channel);

/* ---- creation ---- */

/* ZV_ChannelCreate on an ATM device, a G.999 device or an FMU L2 shaping
   group: direction 0 receive, 1 transmit; protocol 0-19; config the
   protocol's record. *handle_out gets the channel only when the create
   succeeds (invariant 2). */
ZV_status ZVI_AtmChannelCreate(ZV_handle *handle_out, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                               ZV_U32 direction, ZV_U32 protocol, void *config);

/* What the common create hands a protocol's creator. */
typedef struct ZVI_atm_create {
    ZV_U32 chip;
    ZVI_atm_record *atm;
    ZVI_atm_device *device;     /* a G.999 stream's: the ATM core's record of it (zvi_atm_g999.h) */
    ZV_handle device_handle;    /* the channel records' device: a G.999 stream's main device */
    ZV_handle port;
    ZV_U32 port_id;             /* the port id the channel's state word keeps (ZVI_AtmChannelPortId) */
    ZV_U32 direction;
    ZV_U32 protocol;
    ZV_U8 option;               /* the device option byte */
    ZV_U8 converted;            /* AAL5 made from an AAL0 configuration */
    ZV_U8 packet;               /* the device is packet-scheduled */
    ZV_U8 multi_priority;       /* the device's multi-priority FTD byte */
    ZV_U8 g999;                 /* a channel of a G.999 stream */
    ZV_U32 qnode_kind;
    const struct ZVI_qnode_record *qnode; /* NULL for kinds without one */
    ZV_handle qnode_handle;
    ZVI_atm_ch_params *params;
    /* what the creator took, for the create's give-back */
    ZVI_channel_record *record;
    ZVI_atm_channel *context;
    uintptr_t entry;            /* the channel's RCPT or TCPT entry, and what it held before */
    ZV_U32 saved_entry[8];
    ZV_U8 took_mq_ctd;          /* the channel is its MQ block's first: the block's CTD is this create's */
    ZV_U8 took_mq_qtd;          /* the block's QTD was taken by this create */
    ZV_U8 took_shared_ftd;      /* the multi-priority device's shared FTD was taken by this create */
} ZVI_atm_create;

/* The channel record of a creator: in the priority-queue block `pq` (at
   `pq_index`) when one is given, else in the device's channel group; fills
   the parameters' handle and index, c->record and c->context (cleared).
   @return ZV_ERR_MQ_NOT_SUPPORTED for a multi-queue channel, ZV_ERR_HANDLE,
           ZV_ERR_MEMORY_ALLOCATION, the allocation's errors */
ZV_status ZVI_AtmChannelAllocate(ZVI_atm_create *c, ZV_handle pq, ZV_U32 pq_index, ZV_handle mq);

/* Whether a live receive channel other than `self` holds the VC (VPI, VCI)
   of `device`: its lookup entry would be the same key (hash) or half-word
   (table). One VC takes one receive channel, enabled or not, so that the
   delete or disable of one never takes the other's lookup away. The
   device's turnaround channel, an OAM channel on VCI 0, an AAL0 group
   channel and a VP-level channel hold no VC; a VP-level pair is no VC. */
ZV_U32 ZVI_AtmRxVcHeld(ZV_U32 chip, const ZVI_atm_device *device, ZV_U32 vpi, ZV_U32 vci,
                       const ZVI_atm_channel *self);

/* The AAL5 creator and its entries.
   @return ZV_ERR_CONFIG, ZV_ERR_INTPERIOD_NOT_ALLOWED, ZV_ERR_INVALID_STAT_MODE,
           ZV_ERR_ATM_STAT_DISABLE, ZV_ERR_QNODE, ZV_ERR_BUFFER_SIZE_LESS_THAN_48,
           ZV_ERR_HANDLE, the allocation's and ring's errors */
/* The OAM receive creator: the chip's OAM receive path (RCPT entry 0 and its
   ring) set up by the first one and shared.
   @return ZV_ERR_OAM_VALID_ONLY_FOR_RX, ZV_ERR_ATM_STAT_DISABLE, ZV_ERR_QNODE,
           the allocation's and ring's errors */
ZV_status ZVI_OamChannelCreate(ZVI_atm_create *c, const struct ZV_ch_oam *config);
/* The OAM receive path's ring record freed (driver release, after the pools). */
void ZVI_OamRxRelease(ZV_U32 chip);
/* After an OAM receive channel's delete: when no other OAM receive channel
   of the chip remains, the shared receive path (RCPT entry 0 and its ring)
   is given back. */
void ZVI_OamRxChannelGone(ZV_U32 chip);
ZV_status ZVI_Aal5ChannelCreate(ZVI_atm_create *c, ZV_ch_aal5 *config);
ZV_status ZVI_Aal5CreateRcpt(ZVI_atm_create *c, const ZV_ch_aal5 *config, ZV_U32 max_sdu);
ZV_status ZVI_Aal5CreateTcpt(ZVI_atm_create *c, uintptr_t entry, const ZV_ch_aal5 *config);
/* Sets bit 14 of the receive channel's RCPT half-word 24 (bound to the PCE);
   the new half-word, or ZV_ERR_HANDLE / ZV_ERR_CONFIG. */
ZV_status ZVI_Aal5BindToPce(ZV_U32 chip, ZV_handle channel);
ZV_U32 ZVI_Aal5ChannelTxUnderrun(ZV_U32 chip, ZV_U32 index, const ZVI_atm_channel *context);

/* The AAL0 creator (protocols 0, 18 and 19; 19 with a ZV_ch_aal5 record).
   @return ZV_ERR_CONFIG, ZV_ERR_NOT_IW_CHANNEL,
           ZV_ERR_PWE3_AAL5_PDU_MAX_SDU_NOT_ALIGNED_48, ZV_ERR_DPS_FEATURE_UNAVAILABLE,
           ZV_ERR_ATM_STAT_DISABLE, ZV_ERR_HANDLE, ZV_ERR_QNODE,
           ZV_ERR_NUM_OF_CELLS_TOO_MUCH, ZV_ERR_NUM_OF_CELLS_NEQ_ONE, ZV_ERR_RAS_TIMEOUT,
           ZV_ERR_ZMM_FIFO_GET, the allocation's and ring's errors */
ZV_status ZVI_Aal0ChannelCreate(ZVI_atm_create *c, void *config);
ZV_status ZVI_Aal0CreateRcpt(ZVI_atm_create *c, const ZV_ch_aal0 *config);
ZV_status ZVI_Aal0CreateTcpt(ZVI_atm_create *c, const ZV_ch_aal0 *config);
/* Clears the disabled mode (bits 11-8) of the RCPT half-word 24. */
ZV_status ZVI_Aal0ChannelEnable(ZV_U32 chip, ZV_U32 index);
/* Host command 0x40000000 | TA base << 19 | index: the firmware marks the RCPT disabled. */
ZV_status ZVI_Aal0ChannelDisable(ZV_U32 chip, const ZVI_channel_record *record, ZV_U32 index);
/* The ring goes; ZV_ERR_CH_NOT_DISABLED_BY_DPS until the firmware marked the RCPT disabled. */
ZV_status ZVI_Aal0ChannelDelete(ZVI_atm_channel *context, ZVI_channel_record *record, ZV_U32 index, ZV_U32 chip);
/* ZV_FeatureInit type 2. @return ZV_ERR_CONFIG, ZV_ERR_HANDLE, ZV_ERR_CH_NOT_DISABLED */
ZV_status ZVI_Aal0CppWrite(ZV_handle channel, const ZV_ch_aal0_cpp *record);
ZV_U32 ZVI_Aal0ChannelTxUnderrun(ZV_U32 chip, ZV_U32 index, const ZVI_atm_channel *context);
/* An OAM cell taken from a receive ring: the low 16 bits of its descriptor's
   first word name the receive channel (from the first record of group 0),
   whose tag goes into the segment's info word. ZV_OK; ZV_ERR_ZDRV without
   the chip's receive channels. */
ZV_status ZVI_RxBdReportAal0OAM(const ZVI_bd_pair *pair, ZV_data_segment *segment, ZV_U32 chip);

/* The transmit set-up of a channel of an ATM device (its CTDs, FTD or QTD entry).
   @return ZV_ERR_PROTOCOL, ZV_ERR_BAD_SHAPING_PARAMS, ZV_ERR_DPS_FEATURE_UNAVAILABLE,
           ZV_ERR_BAD_SHAPING_GROUP, ZV_ERR_BAD_SHAPING_TYPE, ZV_ERR_CH_ALREADY_CREATED,
           ZV_ERR_FTD, ZV_ERR_CTD, ZV_ERR_MQ_NOT_SUPPORTED, the population's errors */
ZV_status ZVI_AtmChannelCreateTxSw(ZVI_atm_create *c);

/* What host send reads of a transmit channel, from its context: the CTD
   list and its notification bit, the auto-deactivate bit of the mode word
   (the send's kick) and, on a packet-scheduled device, the FTD. Set by the
   create and again after a modify of the shaping. */
void ZVI_AtmChannelHostTxSet(struct ZVI_channel_record *record, const ZVI_atm_channel *context, ZV_U32 packet);

/* Protocol-word accessors of the FMU channel set-up. */
void ZVI_AtmChannelSetFmuMode(ZVI_atm_channel *context, ZV_U32 mode);
void ZVI_AtmChannelSetFmuChannelMode(ZVI_atm_channel *context, ZV_U32 mode);
ZV_U32 ZVI_AtmChannelOverShapingGroup(const ZVI_atm_channel *context);
/* The same asked by the FMU with its part of an ATM context (the module
   table's forms); nothing for a part that is not an ATM channel's. */
void ZVI_AtmFmuModeSet(ZVI_fmu_channel *fmu, ZV_U32 mode);
void ZVI_AtmFmuChannelModeSet(ZVI_fmu_channel *fmu, ZV_U32 mode);

/* ---- operations ---- */

ZV_status ZVI_AtmChannelEnable(ZV_handle channel);
ZV_status ZVI_AtmChannelDisable(ZV_handle channel);
/* 1 disabled, 0 enabled; *first and *second get the offsets of up to two enabled CTDs. */
ZV_U32 ZVI_AtmChannelIsDisabled(ZV_handle channel, const ZVI_atm_channel *context, ZV_U32 *first, ZV_U32 *second);
ZV_status ZVI_AtmIssueBruteForceChannelDisable(ZV_handle channel, ZVI_atm_channel *context);
ZV_status ZVI_AutoactivateCheck(ZV_U32 chip, ZV_handle channel, const ZVI_atm_channel *context);
ZV_status ZVI_CtdDisable(ZV_U32 chip, const ZVI_channel_record *record, ZV_U32 index, ZV_U32 ctd_offset);
ZV_U32 ZVI_AtmChannelTxUnderrun(ZV_handle channel, const ZVI_atm_channel *context);
ZV_status ZVI_AtmChannelDelete(ZV_handle channel, ZVI_atm_channel *context, ZV_U32 direction);
/* The delete's refusal of a channel the ATM objects name (an ABR channel
   riding on it, a multicast switched transmit channel sending from its ring,
   a turnaround entry, an AAL2 switching channel or switched CID feeding its
   queues); ZV_OK when none of them does (the channels family's `named`). */
ZV_status ZVI_AtmChannelNamed(const ZVI_channel_ref *c);
ZV_status ZVI_AtmswBufferFree(ZV_U32 chip, ZV_U32 index, ZV_U32 direction, const ZVI_atm_channel *context);
/* Gives back every descriptor of a chain on virtual bus 15 (invariant 4).
   kind 0: AAL0 (every descriptor to its FIFO); 1: AAL5 (multicast buffers to
   their owner). *frames (when given) counts end-of-frame descriptors; a
   non-zero `stop_at_frame` ends the walk after the first frame.
   @return ZV_ERR_ZDRV for an offset outside the bus or a chain longer than the FIFOs */
ZV_status ZVI_AtmDescriptorChainFree(ZV_U32 chip, ZV_U32 first, ZV_U32 kind, ZV_U32 stop_at_frame, ZV_U32 *frames);

/* The policer value of a receive channel's lookup entry (hash modes).
   @return ZV_ERR_CONFIG, ZV_ERR_HANDLE, ZV_ERR_ATM_LOOKUP_INCOMPATIBLE, the hash's errors */
ZV_status ZVI_AtmLookupEntryUpdate(ZV_handle channel, ZV_U32 policer);
/* The live receive channels that police through table index `policer` (0:
   none): what a UPC table delete waits for. */
ZV_U32 ZVI_AtmPolicerChannels(ZV_U32 chip, ZV_U32 policer);

/* Driver release, after the pools: the host records of the rings that live channels still hold. */
void ZVI_AtmChannelsRelease(ZV_U32 chip);

/* ---- statistics ---- */

ZV_status ZVI_AtmChannelStatistics(ZV_handle channel, void *record);
ZV_status ZVI_AtmChannelStatsReset(ZV_handle channel, void *record);
ZV_status ZVI_ClearAtmChannelStats(ZV_handle channel);

/* The channel family of AAL0 and AAL5 channels (types 0, 5, 18; 15 and 19 reach the create). */
extern const ZVI_channel_family ZVI_AtmChannelFamily;

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::atm_cpt {

/* A channel parameter table entry (RCPT or TCPT, 32 bytes, chip memory). */
struct Word0 : zvl::Reg<Word0, 0x0> {};
struct Word4 : zvl::Reg<Word4, 0x4> {
    static constexpr Field cells{8, 8}; /* AAL0 RCPT byte 6 */
};
struct Control : zvl::Reg<Control, 0x8> {
    static constexpr Field queued{22, 1};     /* descriptors queued in the entry (transmit) */
    static constexpr Field reassembly{21, 2}; /* AAL5 receive: 3 while a frame is reassembled */
    static constexpr Field several{18, 1};    /* AAL5 receive: that frame spans more than one descriptor */
};
struct Word12 : zvl::Reg<Word12, 0xC> {};
struct Word16 : zvl::Reg<Word16, 0x10> {};
struct Word20 : zvl::Reg<Word20, 0x14> {};
struct Mode : zvl::Reg<Mode, 0x18> {
    static constexpr Field half{16, 16};
    static constexpr Field code{24, 4};       /* bits 11-8 of the half-word */
    static constexpr Field pce{30, 1};        /* bit 14: bound to the PCE */
};
struct Word28 : zvl::Reg<Word28, 0x1C> {
    static constexpr Field high{16, 16};
    static constexpr Field low{0, 16};
};
constexpr ZV_U32 kEntryBytes = 32;
constexpr ZV_U32 kModeDisabled = 0xD;

} // namespace zvi::atm_cpt
#endif

#endif
