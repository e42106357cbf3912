/*
 * ATM OAM fault management: the firmware generates OAM cells on the
 * transmit channels named in its OAM transmit channel table (OTCT) and keeps
 * an OAM defect state per receive channel, paced by a timer of its own.
 *
 * The module runs in one of three modes (bits 1-0 of the feature record's
 * mode byte): 0 firmware generation (tables, timer and OTCT); 1 the parameter
 * table only (firmware with the reduced form); 2 host mode, where OAM cells
 * are the application's. Modes 1 and 2 refuse the per-channel sends and the
 * state query (ZV_ERR_FEATURE_UNAVAILABLE) and the chip-wide generation
 * switch (ZV_ERR_FEATURE_UNINITIALIZED).
 *
 * ZV_FeatureInit type 0 configures the module between system init and
 * commit (ZV_feature_oam_fm); ZV_OamFmModify changes it afterwards.
 */
#ifndef ZDRV_OAM_FM_H
#define ZDRV_OAM_FM_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Send-mask bits an OTCT entry may carry (bits 31-26 and 19-18). */
#define ZV_OAM_SEND_MASK 0xFC0C0000u

/* ZV_OamFmModify flags. */
#define ZV_OAM_FM_MODIFY_PARAMETERS 0x1u /* the four firmware parameters */
#define ZV_OAM_FM_MODIFY_QUEUE 0x2u      /* the interrupt queue (byte 18) */
#define ZV_OAM_FM_MODIFY_REPORT 0x4u     /* reporting to it (byte 17) */

/* The feature record of ZV_FeatureInit type 0 and of ZV_OamFmModify (20 bytes). */
typedef struct ZV_feature_oam_fm {
    ZV_U32 parameter[4]; /* handed to the firmware unchanged; 0xFFFFFFFF each by default */
    ZV_U8 options;       /* bit 0, bit 1, bit 2 (both), bit 4: firmware options; default 1 */
    ZV_U8 report;        /* 0 or 1: report to an interrupt queue */
    ZV_U8 queue;         /* interrupt queue 0-3 */
    ZV_U8 mode;          /* bits 1-0: mode 0, 1 or 2; bit 4: a firmware option */
} ZV_feature_oam_fm;

/* ZV_OamStateQuery: what the firmware is asked for (kind 0-3). */
typedef struct ZV_oam_fm_query {
    ZV_U8 kind;
    ZV_U8 pad[3];
} ZV_oam_fm_query;

/* Starts OAM generation on a transmit channel: type 0 or 1, a non-zero mask
   of ZV_OAM_SEND_MASK bits (bits 19-18 need type 1 and neither bit 26 nor 27).
   @return ZV_ERR_CHANNEL, ZV_ERR_CONFIG, ZV_ERR_INCORRECT_REGISTRY_STATE,
           ZV_ERR_HANDLE, ZV_ERR_FEATURE_UNINITIALIZED, ZV_ERR_FEATURE_UNAVAILABLE,
           ZV_ERR_OAM_FM_OTCT_FULL */
ZV_status ZV_OamSendEnable(ZV_handle channel, ZV_U32 type, ZV_U32 mask);
/* Gives the channel's OTCT entry back.
   @return ZV_ERR_CHANNEL (also: the channel sends no OAM), ZV_ERR_HANDLE,
           ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_FEATURE_UNINITIALIZED,
           ZV_ERR_FEATURE_UNAVAILABLE */
ZV_status ZV_OamSendDisable(ZV_handle channel);
/* Chip-wide generation on and off (chip index in bits 19-18 of `chip`).
   @return ZV_ERR_ZELVANE, ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_FEATURE_UNINITIALIZED */
ZV_status ZV_OamGlobalGenerationEnable(ZV_U32 chip);
ZV_status ZV_OamGlobalGenerationDisable(ZV_U32 chip);
/* Changes the parameters, the interrupt queue or the reporting; a refused
   call changes nothing.
   @return ZV_ERR_CONFIG, ZV_ERR_ZELVANE, ZV_ERR_INCORRECT_REGISTRY_STATE,
           ZV_ERR_RESOURCE_INITIALIZED, ZV_ERR_FEATURE_UNINITIALIZED,
           ZV_ERR_OAM_FM_LB_INTQ_NOT_INITIALIZED */
ZV_status ZV_OamFmModify(ZV_U32 chip, ZV_U32 flags, const ZV_feature_oam_fm *record);
/* Asks the firmware for a snapshot of every receive channel's state (chip: the plain index).
   @return ZV_ERR_CONFIG, ZV_ERR_ZELVANE, ZV_ERR_INCORRECT_REGISTRY_STATE,
           ZV_ERR_FEATURE_UNINITIALIZED, ZV_ERR_FEATURE_UNAVAILABLE (also without
           receive channels), the host command's status */
ZV_status ZV_OamStateQuery(ZV_U32 chip, const ZV_oam_fm_query *query);
/* A receive channel's state from the latest snapshot.
   @return ZV_ERR_CHANNEL, ZV_ERR_NULL_PTR, ZV_ERR_INCORRECT_REGISTRY_STATE,
           ZV_ERR_FEATURE_UNINITIALIZED, ZV_ERR_FEATURE_UNAVAILABLE (no result area) */
ZV_status ZV_OamState(ZV_handle channel, ZV_U16 *state);

#ifdef __cplusplus
static_assert(sizeof(ZV_feature_oam_fm) == 20, "ZV_feature_oam_fm");
}
#endif

#endif
