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

#ifdef __cplusplus
static_assert(sizeof(ZV_feature_tdm_switch) == 8, "ZV_feature_tdm_switch");
}
#endif

#endif
