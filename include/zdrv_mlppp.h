/*
 * Multilink PPP, its multiclass form and PPPmux.
 *
 *   ZV_MpSystemCreate / ZV_McmpSystemCreate (before ZV_SysCommit)  the chip's
 *       multilink system; the commit lays out its areas and pools
 *   ZV_FeatureInit(16, ZV_feature_mp_single_link *), (17, ...)      options
 *   ZV_MpBundleCreate(port, ZV_device_mp_bundle *)   a bundle device (class 4,
 *       subtype 9); its channels through ZV_ChannelCreate (type 21)
 *   ZV_MpLinkAdd(bundle, hdlc_device, ZV_mp_link *)   a member link
 *   ZV_PPPMuxSystemCreate (before ZV_SysCommit), then transmit and receive
 *       groups per bundle slot
 *
 * Counters are 64-bit totals held as {high, low} that the caller passes back
 * on the next read. Record layouts are fixed: each size is asserted for the
 * 32-bit target.
 */
#ifndef ZDRV_MLPPP_H
#define ZDRV_MLPPP_H

#include <stdint.h>

#include "zdrv_serial.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- system ------------------------------------------------------------------ */

#define ZV_MP_IW_LIMITS 5
#define ZV_MCMP_MAX_CLASSES 16

typedef struct ZV_mp {
    ZV_U8 mode;            /* 0-4 */
    ZV_U8 reserved0;
    ZV_U16 max_bundles;    /* not 0 */
    ZV_U16 max_links;      /* member-link slots; not 0 */
    ZV_U16 buffer_size;    /* bytes of each link receive buffer */
    ZV_U16 num_buffers;    /* link receive buffers */
    ZV_U16 num_bds;        /* 16-byte link descriptors */
    ZV_U32 max_seq_bds;    /* largest sequence window of a bundle class */
    ZV_U8 reserved1[6];
    ZV_U8 iw_bkgnd;        /* must be 1 */
    ZV_U8 reserved2;
    ZV_U32 clock_rate;     /* timeout base: clock_rate / (clock_divider x 8) */
    ZV_U16 clock_divider;  /* not 0 */
    ZV_U16 iw_limits[ZV_MP_IW_LIMITS]; /* interworking queue limits of the multilink port */
} ZV_mp;

typedef struct ZV_mcmp_system {
    ZV_mp mp;
    ZV_U32 num_classes;    /* 1-16 */
} ZV_mcmp_system;

/* ZV_FeatureInit type 16: single-link handling of transmit and receive links. */
typedef struct ZV_feature_mp_single_link {
    ZV_U8 tx;
    ZV_U8 rx;
} ZV_feature_mp_single_link;

/* ZV_FeatureInit type 17. */
typedef struct ZV_feature_mp_high_performance {
    ZV_U8 enable;
} ZV_feature_mp_high_performance;

ZV_handle ZV_MpSystemCreate(ZV_U32 chip, ZV_mp *config);
ZV_handle ZV_McmpSystemCreate(ZV_U32 chip, ZV_mcmp_system *config);

/* ---- bundles ----------------------------------------------------------------- */

typedef struct ZV_device_mp_bundle {
    ZV_U32 device_info;
    ZV_U32 seq_bds;        /* sequence window of each class; at most the system's max_seq_bds */
    ZV_U16 max_rx_unit;
    ZV_U8 long_seq;        /* 1: long sequence numbers */
    ZV_U8 reserved0;
    ZV_U32 timeout_rate;   /* divisor of the system's timeout base; 0: no timeout */
    ZV_U16 max_sdu;
    ZV_U8 flow_mode;       /* 0 or 1 */
    ZV_U8 tq_types[4];     /* flow mode 1: after a 1 every later entry is 1 */
    ZV_U8 tx_option;
    ZV_handle qnode;       /* interworking queue node (subtype 2) on the link buffers' bus */
    ZV_U8 gap_size;        /* 64 up to the interworking gap-size limit */
    ZV_U8 rx_option;
    ZV_U8 reserved1[2];
} ZV_device_mp_bundle;

typedef struct ZV_mcmp_prefix {
    ZV_U8 length;
    ZV_U8 prefix[255];
} ZV_mcmp_prefix;

typedef struct ZV_device_mcmp_bundle {
    ZV_device_mp_bundle mp;
    ZV_U32 num_classes;    /* 1 to the system's classes; at most 4 with short sequence numbers */
    ZV_U32 tx_poll_rate;   /* 1, 2, 4, 8 or 16 */
    ZV_mcmp_prefix prefixes[ZV_MCMP_MAX_CLASSES];
} ZV_device_mcmp_bundle;

/* ZV_MpBundleModify flags (ZV_MP_BUNDLE_MODIFY_ALL: everything, as at creation). */
#define ZV_MP_BUNDLE_MODIFY_MAX_RX_UNIT 0x1u
#define ZV_MP_BUNDLE_MODIFY_TX_OPTION 0x2u
#define ZV_MP_BUNDLE_MODIFY_LONG_SEQ 0x4u
#define ZV_MP_BUNDLE_MODIFY_NUM_CLASSES 0x8u
#define ZV_MP_BUNDLE_MODIFY_TX_POLL_RATE 0x10u
#define ZV_MP_BUNDLE_MODIFY_PREFIX 0x20u
#define ZV_MP_BUNDLE_MODIFY_TIMEOUT_RATE 0x10000u
#define ZV_MP_BUNDLE_MODIFY_SEQ_BDS 0x1000000u
#define ZV_MP_BUNDLE_MODIFY_ALL 0xFFFFFFFFu

/* Directions of the enable and disable calls. */
#define ZV_MP_RX 0u
#define ZV_MP_TX 1u
#define ZV_MP_BOTH 2u

typedef struct ZV_mp_link_entry {
    ZV_handle link;        /* the member's HDLC device */
    ZV_U8 link_id;         /* low byte of the link id */
    ZV_U8 valid;
    ZV_U8 reserved[2];
} ZV_mp_link_entry;

typedef struct ZV_mp_bundle_state {
    ZV_mp_link_entry tx_links[16];
    ZV_mp_link_entry rx_links[16];
    ZV_U32 rx_link_words[16]; /* the class's per-link word of each receive position */
    ZV_U32 state;          /* bit 0 transmit links, bit 1 receive links, bits 2-3 the firmware's */
    ZV_U32 sequence;       /* the class's sequence word */
    ZV_U32 firmware_word;
} ZV_mp_bundle_state;

/* Counters 0-7 from the class, 8 the descriptors returned at reconfiguration. */
typedef struct ZV_stats_mp_bundle {
    ZV_U32 counter[9][2];
} ZV_stats_mp_bundle;

ZV_handle ZV_MpBundleCreate(ZV_handle port, ZV_device_mp_bundle *config);
ZV_handle ZV_McmpBundleCreate(ZV_handle port, ZV_device_mcmp_bundle *config);
ZV_status ZV_MpBundleModify(ZV_handle bundle, ZV_U32 flags, ZV_device_mp_bundle *config);
ZV_status ZV_McmpBundleModify(ZV_handle bundle, ZV_U32 flags, ZV_device_mcmp_bundle *config);
ZV_status ZV_MpBundleEnable(ZV_handle bundle, ZV_U32 direction);
ZV_status ZV_MpBundleDisable(ZV_handle bundle, ZV_U32 direction);
ZV_status ZV_MpBundleState(ZV_handle bundle, ZV_mp_bundle_state *state);
ZV_status ZV_McmpBundleState(ZV_handle bundle, ZV_U32 cls, ZV_mp_bundle_state *state);
ZV_status ZV_MpBundleStatistics(ZV_handle bundle, ZV_stats_mp_bundle *stats);
ZV_status ZV_McmpBundleStatistics(ZV_handle bundle, ZV_U32 cls, ZV_stats_mp_bundle *stats);
ZV_status ZV_MpBundleDelete(ZV_handle bundle);

/* ZV_ChannelCreate (type 21) of a multiclass bundle's transmit channel: the
   HDLC channel configuration and the channel's class. */
typedef struct ZV_ch_hdlc_mcmp {
    ZV_ch_hdlc hdlc;
    ZV_U32 cls;
} ZV_ch_hdlc_mcmp;

/* ---- links ------------------------------------------------------------------- */

typedef struct ZV_mp_link {
    ZV_U16 link_word;
    ZV_U16 reserved0;
    ZV_U16 ring_bds;       /* descriptors of the member's fragment ring: 1-3 */
    ZV_U8 acfc;            /* 1: address and control fields omitted */
    ZV_U8 pfc;             /* 1: protocol field compressed */
    ZV_U8 link_option;
    ZV_U8 reserved1[3];
} ZV_mp_link;

#define ZV_MP_LINK_MODIFY_ACFC 0x1u
#define ZV_MP_LINK_MODIFY_PFC 0x2u
#define ZV_MP_LINK_MODIFY_LINK_OPTION 0x4u
#define ZV_MP_LINK_MODIFY_LINK_WORD 0x10u

typedef struct ZV_stats_mp_link {
    ZV_U32 counter[7][2];
} ZV_stats_mp_link;

ZV_status ZV_MpLinkAdd(ZV_handle bundle, ZV_handle device, ZV_mp_link *config);
ZV_status ZV_MpLinkInit(ZV_handle bundle, ZV_handle device, ZV_mp_link *config);
ZV_status ZV_MpLinkModify(ZV_handle bundle, ZV_handle device, ZV_U32 flags, ZV_mp_link *config);
ZV_status ZV_McmpLinkModify(ZV_handle bundle, ZV_handle device, ZV_U32 cls, ZV_U32 flags, ZV_mp_link *config);
ZV_status ZV_MpLinkEnable(ZV_handle bundle, ZV_handle device, ZV_U32 direction);
ZV_status ZV_MpLinkDisable(ZV_handle bundle, ZV_handle device, ZV_U32 direction);
ZV_status ZV_MpLinkDelete(ZV_handle bundle, ZV_handle device);
ZV_status ZV_MpLinkStatistics(ZV_handle bundle, ZV_handle device, ZV_stats_mp_link *stats);
ZV_status ZV_McmpLinkStatistics(ZV_handle bundle, ZV_handle device, ZV_U32 cls, ZV_stats_mp_link *stats);

/* ---- PPPmux ------------------------------------------------------------------ */

typedef struct ZV_pppmux_system {
    ZV_U16 num_tx_groups;  /* at most 255 */
    ZV_U16 num_rx_groups;  /* at most 255 */
    ZV_U8 num_hw_queues;
    ZV_U8 reserved[3];
} ZV_pppmux_system;

typedef struct ZV_pppmux_tx_group {
    ZV_handle bundle;
    ZV_U32 timeout;        /* microseconds; 0 none, else 64-4000000 */
    ZV_U16 max_subframe;
    ZV_U16 max_mux_frame;
    ZV_U16 tx_word_a;
    ZV_U16 tx_word_b;
    ZV_handle qnode;       /* interworking queue node whose FIFO takes the group's descriptors */
    ZV_U8 tx_flag_a;
    ZV_U8 tx_flag_b;
    ZV_U8 tx_flag_c;
    ZV_U8 use_hw_queue;
} ZV_pppmux_tx_group;

typedef struct ZV_pppmux_rx_group {
    ZV_handle bundle;
    ZV_U16 max_subframe;
    ZV_U16 max_mux_frame;
    ZV_U16 rx_word_a;
    ZV_U16 rx_word_b;
    ZV_U8 rx_flag_a;
    ZV_U8 rx_flag_b;
    ZV_U8 rx_flag_c;
    ZV_U8 reserved;
} ZV_pppmux_rx_group;

#define ZV_PPPMUX_TX_MODIFY_FLAG_A 0x1u
#define ZV_PPPMUX_TX_MODIFY_FLAG_B 0x2u
#define ZV_PPPMUX_TX_MODIFY_TIMEOUT 0x4u
#define ZV_PPPMUX_TX_MODIFY_MAX_SUBFRAME 0x8u
#define ZV_PPPMUX_TX_MODIFY_WORD_A 0x10u
#define ZV_PPPMUX_TX_MODIFY_WORD_B 0x20u
#define ZV_PPPMUX_TX_MODIFY_QNODE 0x40u
#define ZV_PPPMUX_TX_MODIFY_FLAG_C 0x80u
#define ZV_PPPMUX_TX_MODIFY_MAX_MUX_FRAME 0x100u

#define ZV_PPPMUX_RX_MODIFY_MAX_SUBFRAME 0x1u
#define ZV_PPPMUX_RX_MODIFY_MAX_MUX_FRAME 0x2u
#define ZV_PPPMUX_RX_MODIFY_WORD_A 0x4u
#define ZV_PPPMUX_RX_MODIFY_WORD_B 0x8u
#define ZV_PPPMUX_RX_MODIFY_FLAG_A 0x20u
#define ZV_PPPMUX_RX_MODIFY_FLAG_B 0x40u
#define ZV_PPPMUX_RX_MODIFY_FLAG_C 0x80u

typedef struct ZV_stats_pppmux_tx {
    ZV_U32 counter[2][2];
} ZV_stats_pppmux_tx;

typedef struct ZV_stats_pppmux_rx {
    ZV_U32 counter[4][2];
} ZV_stats_pppmux_rx;

ZV_handle ZV_PPPMuxSystemCreate(ZV_U32 chip, ZV_pppmux_system *config);
ZV_handle ZV_PPPMuxTxGroupCreate(ZV_handle system, ZV_pppmux_tx_group *config);
ZV_status ZV_PPPMuxTxGroupModify(ZV_handle group, ZV_U32 flags, ZV_pppmux_tx_group *config);
ZV_status ZV_PPPMuxTxGroupEnable(ZV_handle group);
ZV_status ZV_PPPMuxTxGroupDisable(ZV_handle group);
ZV_status ZV_PPPMuxTxGroupDelete(ZV_handle group);
ZV_status ZV_PPPMuxTxGroupStatistics(ZV_handle group, ZV_stats_pppmux_tx *stats);
ZV_handle ZV_PPPMuxRxGroupCreate(ZV_handle system, ZV_pppmux_rx_group *config);
ZV_status ZV_PPPMuxRxGroupModify(ZV_handle group, ZV_U32 flags, ZV_pppmux_rx_group *config);
ZV_status ZV_PPPMuxRxGroupEnable(ZV_handle group);
ZV_status ZV_PPPMuxRxGroupDisable(ZV_handle group);
ZV_status ZV_PPPMuxRxGroupDelete(ZV_handle group);
ZV_status ZV_PPPMuxRxGroupStatistics(ZV_handle group, ZV_stats_pppmux_rx *stats);

#ifdef __cplusplus
}

static_assert(sizeof(ZV_mp) == 40, "ZV_mp layout");
static_assert(sizeof(ZV_mcmp_system) == 44, "ZV_mcmp_system layout");
static_assert(sizeof(ZV_device_mp_bundle) == 32, "ZV_device_mp_bundle layout");
static_assert(sizeof(ZV_device_mcmp_bundle) == 40 + 16 * 256, "ZV_device_mcmp_bundle layout");
static_assert(sizeof(ZV_mp_bundle_state) == 332, "ZV_mp_bundle_state layout");
static_assert(sizeof(ZV_mp_link) == 12, "ZV_mp_link layout");
static_assert(sizeof(ZV_pppmux_tx_group) == 24, "ZV_pppmux_tx_group layout");
static_assert(sizeof(ZV_pppmux_rx_group) == 16, "ZV_pppmux_rx_group layout");
#endif

#endif
