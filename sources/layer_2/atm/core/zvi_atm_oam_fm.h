/*
 * OAM fault management: the module record (one per chip, on the ATM record's
 * oam_fm), its chip tables and timer, and the OTCT entries of transmit
 * channels.
 *
 * OTCT (one u32 per transmit channel number 0..T): send mask (bits 31-26,
 * 19-18), send type (bit 25), block-end mark 0x20000 on every entry 31
 * modulo 32, last-entry mark 0x30000 on the highest entry in use (entry 0
 * when none), channel index in bits 15-0 (0xFFFF: none). The firmware scans
 * up to the first last-entry mark, so entries above it are never read; every
 * change is one 32-bit store, and a growing table gets its new mark before
 * the old one goes.
 *
 * Free OTCT indexes are kept as a stack: ascending at commit, the most
 * recently freed handed out first.
 */
#ifndef ZVI_ATM_OAM_FM_H
#define ZVI_ATM_OAM_FM_H

#include <stdint.h>

#include "core/system/zvi_modules.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "zdrv_oam_fm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_OAM_FM_MODE_FIRMWARE 0u
#define ZVI_OAM_FM_MODE_REDUCED 1u
#define ZVI_OAM_FM_MODE_HOST 2u
#define ZVI_OAM_FM_FEATURE_FULL 55u
#define ZVI_OAM_FM_FEATURE_REDUCED 62u

#define ZVI_OTCT_LAST 0x30000u
#define ZVI_OTCT_BLOCK_END 0x20000u
#define ZVI_OTCT_NO_CHANNEL 0xFFFFu
#define ZVI_OTCT_EMPTY 0x0003FFFFu

typedef struct ZVI_oam_fm_record {
    ZVI_atm_table parameters;  /* 32 bytes + the query table (query_length) */
    ZVI_atm_table otct;
    ZVI_atm_table shadow;
    ZVI_atm_table query;       /* parameters + 32 */
    ZVI_atm_table descriptor;  /* 12 bytes {query table, result area, entries - 1} */
    ZVI_atm_table result;      /* query_length bytes, virtual bus 33 */
    ZV_U16 *free_index;        /* stack of free OTCT indexes */
    ZV_U32 free_count;
    ZV_U32 busy_count;
    ZV_U32 otct_entries;       /* T + 1 */
    ZV_U32 rx_channels;        /* R of the commit */
    ZV_U32 parameter[4];
    ZV_U32 last;               /* the OTCT index with the last-entry mark */
    ZV_U32 mode_word;          /* bits 1-0 mode, 24, 28-26 options, 30-29 queue, 31 report */
    ZV_U8 tgu, brg_a, brg_b;   /* the timer: BRG A divides the clock, BRG B gates it */
    ZV_U8 timer;               /* 1 once the TGU was granted */
    ZV_U32 request;            /* the TGU request's index */
    ZV_U32 query_length;
} ZVI_oam_fm_record;

/* The chip's record; NULL without one. */
ZVI_oam_fm_record *ZVI_OamFmRecord(ZV_U32 chip);

/* System init: mode 2 with firmware feature 55, 1 with 62, else no record.
   @return ZV_ERR_FEATURE_DUPLICATE, ZV_ERR_OAM_FM_ZDRV_MEMORY_ALLOCATION */
ZV_status ZVI_SysOamFmInit(ZV_U32 chip, ZVI_atm_record *atm);
/* ZV_FeatureInit type 0. */
ZV_status ZVI_OamFmInitialize(ZV_U32 chip, ZV_U32 type, void *record);
/* The "oam_fm" TGU, both passes of the resource allocation. */
ZV_status ZVI_OamFmTguAlloc(ZVI_alloc_context *a, ZV_U32 phase);
/* From the ATM commit: tables, TA slots and (mode 0) the timer. */
ZV_status ZVI_OamFmCommit(ZV_U32 chip, ZV_U32 tx_count, ZV_U32 rx_count, ZVI_oam_fm_record *record);

/* Channel enable and disable: the channel's index, or none, in its OTCT entry.
   @return ZV_ERR_FEATURE_UNINITIALIZED, ZV_ERR_FEATURE_UNAVAILABLE, ZV_ERR_CHANNEL (no entry) */
ZV_status ZVI_OamSendEnable(ZV_U32 chip, ZV_U32 index, ZVI_atm_channel *context);
ZV_status ZVI_OamSendDisable(ZV_U32 chip, ZVI_atm_channel *context);
/* Gives the channel's OTCT entry back (send disable, channel delete). */
ZV_status ZVI_OamOtctEntryDelete(ZV_U32 chip, ZV_U32 index, ZVI_atm_channel *context);
/* Channel creation: the shadow entry of a transmit channel (mode 0). Always ZV_OK. */
ZV_status ZVI_OamFmOtctShadowSetCtd(ZVI_oam_fm_record *record, ZV_U32 index, ZV_U32 value, ZV_U32 flag,
                                    ZV_U32 ctd_index);
/* 1 when OAM cells are the host's: no record, or mode 2. */
ZV_U32 ZVI_OamFmHostMode(const ZVI_oam_fm_record *record);

#ifdef __cplusplus
}
#endif

#endif
