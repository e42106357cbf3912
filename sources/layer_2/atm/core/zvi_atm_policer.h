/*
 * UPC policing tables: GCRA parameter sets that the firmware applies to the
 * cells of the connections referring to them, in one index space a chip.
 *
 *   index 0                 never handed out (a channel with index 0 is not policed)
 *   1 .. P                  ATM-policer tables (policer module's ATM limits),
 *                           with a statistics entry each
 *   F = P + 1 .. F + S - 1  tables of cell-switching channels
 *
 * The statistics table also holds the receive statistics extension entries
 * (RSXT) from F on. Life cycle: the record is made at system init when the
 * firmware polices ATM (features 20 or 84); the policer module's ATM limits
 * may replace P and S before the commit; the commit lays out the free lists
 * (first in, first out) and chip memory; tables and RSXT entries are taken
 * and given back after it. The record lives until driver release.
 */
#ifndef ZVI_ATM_POLICER_H
#define ZVI_ATM_POLICER_H

#include "layer_2/atm/core/zvi_atm.h"
#include "zdrv_atm_core.h"
#include "zdrv_policer.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_UPC_NONE 0xFFFFFFFFu
#define ZVI_UPC_MODES 19u
#define ZVI_UPC_IN_USE 0x1u

typedef struct ZVI_upc_slot {
    ZV_U32 flags;     /* bit 0: in use */
    ZV_U32 next;      /* next free slot; ZVI_UPC_NONE last */
    ZV_U8 mode;       /* police mode */
    ZV_U8 single_vc;  /* 1 once a GFR table is referred to by a cell-switching channel */
} ZVI_upc_slot;

typedef struct ZVI_upc_slots {
    ZV_U32 head, tail; /* ZVI_UPC_NONE: empty */
    ZV_U32 base;       /* index = base + slot */
    ZV_U32 count;
    ZVI_upc_slot *slot;
} ZVI_upc_slots;

typedef struct ZVI_atm_policer {
    ZV_U32 policer_tables;   /* P */
    ZV_U32 switching_tables; /* S */
    ZV_U32 rsxt_entries;     /* R */
    ZV_U32 first_switching;  /* F */
    ZVI_upc_slots policer;   /* F slots, slot 0 never free */
    ZVI_upc_slots switching;
    ZVI_upc_slots rsxt;      /* only flags and next are used */
    ZVI_atm_table upct;      /* (F + S) x 32 bytes */
    ZVI_atm_table stats;     /* (F + R) x 32 bytes */
    ZV_U8 limits_set;        /* the policer module's ATM block is live */
    ZV_U8 committed;
} ZVI_atm_policer;

/* System init: the record when the firmware offers feature 20 or 84.
   @return ZV_ERR_RESOURCE_ALLOCATION */
ZV_status ZVI_SysAtmPolicerInit(ZV_U32 chip, ZVI_atm_record *atm, const ZV_atm_global *config);
/* The policer module's ATM limits; fills its ATM block.
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE, ZV_ERR_FEATURE_UNINITIALIZED */
ZV_status ZVI_SysAtmPolicerSetLimits(ZV_U32 chip, const ZV_policer_limits_atm *limits, struct ZVI_policer_type_ops *ops);
/* The ATM commit's part. @return ZV_ERR_UPCT_REG_ALLOC_FAILED, ZV_ERR_RSXT_ALLOCATION,
   ZV_ERR_ATM_UPCT_ALLOCATION, ZV_ERR_STATEXT_ALLOC_FAILED */
ZV_status ZVI_AtmPolicerCommit(ZV_U32 chip, ZVI_atm_policer *policer);

/* The policer module's ATM block (registry lock held by the caller). */
ZV_handle ZVI_AtmPolicerCreate(ZV_U32 chip, void *config);
/* @return ZV_ERR_IW_POLICER_IN_USE while a live receive channel polices through the table (nothing
   changed) */
ZV_status ZVI_AtmPolicerDelete(ZV_handle table);
ZV_status ZVI_AtmPolicerModify(ZV_handle table, ZV_U32 command, void *config);
ZV_status ZVI_AtmPolicerStatistics(ZV_handle table, void *statistics);
ZV_status ZVI_AtmPolicerStatisticsReset(ZV_handle table);
void ZVI_AtmPolicerDisplay(ZV_U32 level, ZV_handle table);
ZV_status ZVI_AtmPolicerAttach(ZV_handle channel, ZV_handle table);
ZV_status ZVI_AtmPolicerDetach(ZV_handle channel);

/* Computes and writes a table's entry; `fresh` (create) also clears its GCRA state.
   @return ZV_ERR_BAD_POLICEMODE (mode above 18, a rate of 0), ZV_ERR_UPCT */
ZV_status ZVI_UpcTableWrite(ZV_handle table, ZV_U32 mode, ZV_U32 fresh, const void *params);
/* Binds a policer table index to a receive channel (0 unbinds).
   @return ZV_ERR_FEATURE_UNINITIALIZED, ZV_ERR_ATMSW_UPCT_INCOMPATIBLE */
ZV_status ZVI_AtmPolicerEntryUpdate(ZV_handle channel, ZV_U32 index);
/* Limit 1 of a CDVT in 10-ns units: saturates at 0x7FFFFFFF. */
ZV_U32 ZVI_UpcCdvtCalculate(ZV_U32 cdvt, ZV_U32 clock);

/* A cell-switching channel's reference to a table: its index.
   @return ZV_ERR_UPCT, ZV_ERR_GFR_UPCT_MUST_BE_FOR_SINGLE_VC, ZV_ERR_GFR_UPCT_REQUIRES_EPD_OR_PPD */
ZV_status ZVI_UpcTableCheck(ZVI_atm_record *atm, ZV_handle table, ZV_U32 discard_mode, ZV_U16 *index);

/* RSXT entries. @return ZV_ERR_NO_FREE_RSXT; deallocate refuses a
   number outside the set or already free (ZV_ERR_CONFIG) */
/* Gives back the single-VC mark a cell-switching channel took on GFR table h
   (other tables keep none); nothing for a table not in use. */
void ZVI_UpcTableRelease(ZVI_atm_record *atm, ZV_handle h);
ZV_status ZVI_RsxtAllocate(ZV_U32 chip, ZV_U16 *number);
ZV_status ZVI_RsxtDeallocate(ZV_U32 chip, ZV_U32 number);
/* Clears a taken RSXT entry's 32 counter bytes (a statistics reset).
   @return ZV_ERR_CONFIG for a number outside the set or free */
ZV_status ZVI_RsxtClear(ZV_U32 chip, ZV_U32 number);

void ZVI_UpctsDisplay(ZV_U32 level, ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
