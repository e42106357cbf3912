/*
 * The policer module: an optional module that an application starts on a
 * chip with ZV_ModuleInit(chip word, ZVI_PolicerModuleInit, &ZV_module_policer),
 * and the one policer API (include/zdrv_policer.h) over its three kinds:
 *
 *   kind  type block filled by              when its limits are given
 *   0     the ATM core (UPC policers)       ATM step of the init
 *   1     the interworking layer            V1 step
 *   2     the hardware policers             V2 step (hardware/zelvane3/zvi_hw_policer)
 *
 * The module also owns the wrap-prevention thread of the V2 policers: a
 * firmware thread (entry point 104) that a TGU starts periodically, paced by
 * one BRG or a chained pair, so that every policer's 32-bit counters are
 * visited before they wrap.
 *
 * Life cycle of a chip's module (under the registry lock):
 *
 *   (none) --ZVI_PolicerModuleInit--> installed --ZV_SysCommit--> committed
 *     ^        (V2, V1, ATM steps;       allocation: wrap_prevention(0), (1)
 *     |         a failing step removes   commit: V2 tables, wrap prevention
 *     |         everything it made)
 *     +------------------ driver release (ZVI_PolicerRelease) -----------+
 *
 * Invariants:
 *  1. A chip has a module exactly when its registry entry holds a record
 *     made here; a failed init leaves no record and no storage behind.
 *  2. A type block's empty slot is answered once, by the dispatch here:
 *     ZV_ERR_POLICER_TYPE_UNDEFINED for the public slots,
 *     ZV_ERR_POLICER_FUNCTION_NOT_SUPPORTED for the internal ones, ZV_ERR_ZDRV
 *     for the V2 action and commit slots. No kind writes a stand-in.
 *  3. Every V2 path tests the data's V2 state to learn whether V2 policing is
 *     on; the block of a kind whose limits were not given stays empty.
 *  4. Nothing here waits or blocks; the public calls hold the registry lock,
 *     the internal entry points and the commit run under their callers'.
 */
#ifndef ZVI_POLICER_H
#define ZVI_POLICER_H

#include <stdint.h>

#include "core/system/zvi_module_records.h"
#include "zdrv_policer.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_POLICER_TYPES 3u
#define ZVI_POLICER_SUBTYPES 6u
#define ZVI_POLICER_SUBTYPE_ATM 0u
#define ZVI_POLICER_SUBTYPE_V2 4u
#define ZVI_POLICER_SUBTYPE_ACTION 5u
#define ZVI_POLICER_EXT_OFFSET 16384u /* first external V2 policer number */

struct ZVI_hw_policer_registry;

/* The operations of one policer kind, filled by the kind's implementation;
   an empty slot is answered by the dispatch (invariant 2). */
typedef struct ZVI_policer_type_ops {
    ZV_handle (*create)(ZV_U32 chip, void *config);                     /* handle or status */
    ZV_status (*remove)(ZV_handle policer);                             /* delete */
    ZV_status (*modify)(ZV_handle policer, ZV_U32 command, void *config);
    ZV_status (*statistics)(ZV_handle policer, void *statistics);
    ZV_status (*statistics_reset)(ZV_handle policer);
    void (*display)(ZV_U32 level, ZV_handle policer);
    ZV_status (*attach)(ZV_handle object, ZV_handle policer);
    ZV_status (*detach)(ZV_handle object);
    ZV_status (*commit)(ZV_U32 chip);
    ZV_handle (*action_create)(ZV_U32 chip, ZV_policer_action *action, ZV_U32 flag); /* handle or status */
    ZV_status (*action_modify)(ZV_handle action_handle, ZV_policer_action *action);
    ZV_status (*action_delete)(ZV_handle action_handle);
    ZV_status (*pce_increment)(ZV_handle policer);
    ZV_status (*pce_decrement)(ZV_handle policer);
    ZV_handle (*action_handle_get)(ZV_handle policer); /* the action handle, 0 for none, or a status */
    ZV_status (*action_pce_increment)(ZV_handle action_handle);
    ZV_status (*action_pce_decrement)(ZV_handle action_handle);
    ZV_status (*frame_length_correction)(ZV_handle policer, ZV_U8 *value);
} ZVI_policer_type_ops;

/* V2 policing on a chip: the limits, the wrap-prevention thread, the hardware
   registry. Fields after the limits start 0 and are set by the allocation
   and the commit. */
typedef struct ZVI_policer_v2_state {
    ZV_U32 int_policers;
    ZV_U32 ext_policers;
    ZV_U32 action_profiles;
    ZV_U32 tgu;           /* the wrap-prevention TGU */
    ZV_U32 brg_count;     /* BRGs pacing it: 1, or 2 chained */
    ZV_U32 brg;           /* first BRG */
    ZV_U32 brg2;          /* second BRG, with brg_count 2 */
    uintptr_t wrap_host;  /* wrap-prevention parameter block: host address */
    ZV_U32 wrap_chip;     /* and chip address */
    struct ZVI_hw_policer_registry *hw;
} ZVI_policer_v2_state;

typedef struct ZVI_policer_module_data {
    ZV_U32 action_flag;                /* copy of ZV_module_policer.action_flag */
    ZV_policer_limits_atm *limits_atm; /* host copies; NULL when not given */
    ZV_policer_limits_v1 *limits_v1;
    ZVI_policer_v2_state *v2;          /* NULL: no V2 policing (invariant 3) */
    ZVI_policer_type_ops type[ZVI_POLICER_TYPES]; /* by ZV_policer_type */
} ZVI_policer_module_data;

/* The record in the chip's policer entry. Its head is what the system commit
   and the resource allocation call; the slots after it serve the other
   subsystems (flow aggregations, protection switching, classification). */
typedef struct ZVI_policer_module {
    ZVI_policer_ops ops; /* commit (ZVI_PolicerCommit), wrap_prevention (ZVI_PolicerWrapPreventionTguAlloc) */
    void (*display)(ZV_U32 level, ZV_handle handle);
    ZV_status (*pce_increment)(ZV_handle policer);
    ZV_status (*pce_decrement)(ZV_handle policer);
    ZV_handle (*action_get)(ZV_handle policer);
    ZV_status (*action_pce_increment)(ZV_handle action_handle);
    ZV_status (*action_pce_decrement)(ZV_handle action_handle);
    ZV_status (*frame_length_correction)(ZV_handle policer, ZV_U8 *value);
    ZVI_policer_module_data *data;
} ZVI_policer_module;

/* ---- module init, release ------------------------------------------------------ */

/* ZVI_PolicerModuleInit, the init that applications pass to ZV_ModuleInit:
   include/zdrv_policer.h. */

/* Driver release: frees everything the module holds for the chip and
   empties its entry (only a record made here). */
void ZVI_PolicerRelease(ZV_U32 chip);

/* The chip's module data; NULL when the module was not started. */
ZVI_policer_module_data *ZVI_PolicerResourcesGet(ZV_U32 chip);

/* ---- allocation and commit ------------------------------------------------------ */

/* The wrap-prevention period in microseconds for the state's policer count. */
ZV_U32 ZVI_PolicerWrapPrevPeriod(const ZVI_policer_v2_state *state);

/* Phase 0 files the request "policer wrap prev" (a TGU with one BRG, or with
   a chained pair when the period is longer than one BRG gives); phase 1
   takes the grant (TGU owner 30, BRGs state 4). Without V2 policing: ZV_OK,
   nothing done.
   @return ZV_ERR_POLICER_REGISTRY_UNDEFINED without the module
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS when the request table is full
           (phase 0) or the request was not granted (phase 1) */
ZV_status ZVI_PolicerWrapPreventionTguAlloc(ZVI_alloc_context *a, ZV_U32 phase);

/* The V2 tables (ZVI_HwPolicerCommit), then the wrap-prevention thread: its
   16-byte parameter block on virtual bus 2, entry point 104 for the TGU's
   serial, the TGU's mode and the BRG divisors. Without V2 policing: ZV_OK.
   @return ZV_ERR_POLICER_V2_WRAP_PREV_PARAMS_TABLE_ALLOCATION, ZV_ERR_ZDRV
           (a divisor that does not fit), and the failures of the services */
ZV_status ZVI_PolicerCommit(ZV_U32 chip);

/* ---- internal entry points (no lock of their own) ---------------------------------- */

ZV_status ZVI_PolicerIncrementPceResCount(ZV_handle policer);
ZV_status ZVI_PolicerDecrementPceResCount(ZV_handle policer);
/* The policer's action handle; 0 when it uses none (action_enable 0). */
ZV_handle ZVI_PolicerGetPolicerAction(ZV_handle policer);
ZV_status ZVI_PolicerActionIncrementPceResCount(ZV_handle action_handle);
ZV_status ZVI_PolicerActionDecrementPceResCount(ZV_handle action_handle);
/* V2 policers only (else ZV_ERR_POLICER_TYPE); callers treat the value 3 specially. */
ZV_status ZVI_PolicerGetFrameLengthCorrection(ZV_handle policer, ZV_U8 *value);
/* Display hooks: they print nothing. */
void ZVI_PolicerDisplay(ZV_U32 level, ZV_handle handle);
void ZVI_PolicerGlobalDisplay(ZV_U32 level, ZV_handle handle);

#ifdef __cplusplus
}
#endif

#endif
