/*
 * The TDM switch: time slots moved from one TDM port to another inside the
 * chip, frame by frame. ZV_FeatureInit(chip, ZV_FEATURE_TDM_SWITCH, &feature)
 * before the commit creates the chip's switch; its tables are laid out at
 * ZV_SysCommit. A chip runs either the TDM switch or iTDM, not both.
 */
#ifndef ZDRV_TDM_SWITCH_H
#define ZDRV_TDM_SWITCH_H

#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ZV_FeatureInit type 29. */
typedef struct ZV_feature_tdm_switch {
    ZV_U8 max_tdm;              /* 1..16 TDM ports take part */
    ZV_U8 max_channels_per_tdm; /* 1..16 transmit channels per port and frame */
    ZV_U8 first_tdm;            /* 4..19: the first of them */
    ZV_U8 multi_frame;          /* 0..3: the highest multiframe position */
    ZV_handle iw_qnode;         /* interworking queue node of the chip: the receive buffers */
} ZV_feature_tdm_switch;

/* ZV_ChannelCreate type 25 (ZV_CHANNEL_TDM_SWITCH), direction 0: a receive
   channel takes the whole frame `frame_index` of its port into one buffer of
   the switch's queue node (a connection). */
typedef struct ZV_ch_trans_tdm_switch_rx {
    ZV_U8 frame_index;       /* 0..3, at most the device's multiframes */
    ZV_U8 depth;
    ZV_U8 maxt_tx_threshold; /* 1..depth - 1 */
    ZV_U8 statmode;          /* 0 or 1 */
} ZV_ch_trans_tdm_switch_rx;

/* Direction 1: a transmit channel sends `num_slots` consecutive slots of a
   receive channel's connection on its own port. */
typedef struct ZV_ch_trans_tdm_switch_tx {
    ZV_U8 frame_index;
    ZV_U8 num_slots;         /* 1..32 */
    ZV_U8 spare[2];
    const ZV_U32 *rx_slots;  /* num_slots consecutive slots of the receive connection */
    const ZV_U32 *tx_slots;  /* num_slots consecutive slots of this channel's port */
    ZV_handle rx_channel;    /* the receive channel whose connection is used */
} ZV_ch_trans_tdm_switch_tx;

/* ZV_ChannelStatistics of a receive channel: three counters, high word first. */
typedef struct ZV_stats_tdm_switch_rx {
    ZV_U32 counter[3][2];
} ZV_stats_tdm_switch_rx;

#ifdef __cplusplus
static_assert(sizeof(ZV_feature_tdm_switch) == 8, "ZV_feature_tdm_switch");
static_assert(sizeof(ZV_ch_trans_tdm_switch_rx) == 4, "ZV_ch_trans_tdm_switch_rx");
static_assert(sizeof(ZV_stats_tdm_switch_rx) == 24, "ZV_stats_tdm_switch_rx");
static_assert(sizeof(void *) != 4 || sizeof(ZV_ch_trans_tdm_switch_tx) == 16, "ZV_ch_trans_tdm_switch_tx");
}
#endif

#endif
