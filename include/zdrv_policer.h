/*
 * Policers: the optional policer module and the one API over its three
 * policer kinds.
 *
 * The application starts the module on a chip between ZV_DriverInit and
 * ZV_SysCommit:
 *
 *     ZV_policer_limits_v2 v2 = {1000, 0, 16};
 *     ZV_module_policer m = {&v2, NULL, NULL, 0};
 *     ZV_ModuleInit(chip_word, ZVI_PolicerModuleInit, &m);
 *
 * (ZVI_PolicerModuleInit: below). Policer kinds:
 *   0 ATM policers (UPC/GCRA, of the ATM core): the only kind that can be
 *     attached to an object and detached from it;
 *   1 V1 policers, of the interworking layer;
 *   2 V2 policers: the chip's token-bucket policers and their action profiles.
 * Each kind takes its own configuration and statistics records; the calls
 * below pass them through to the kind's implementation.
 *
 * Handles are of class 36: subtype 0 ATM policer, 1-3 V1 policers, 4 V2
 * policer, 5 V2 policer action. V2 policers are numbered 0 .. internal count
 * - 1 (internal) and 16384 + 0 .. 16384 + external count - 1 (external); the
 * number is the handle's index.
 *
 * Every call takes the registry lock for its length and needs a driver
 * (before ZV_DriverInit: ZV_ERR_INCORRECT_REGISTRY_STATE). V2 policers and
 * actions exist only after ZV_SysCommit, which lays out their tables.
 */
#ifndef ZDRV_POLICER_H
#define ZDRV_POLICER_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the module's configuration (read once by the module init) ---------- */

typedef enum ZV_policer_type {
    ZV_POLICER_ATM = 0,
    ZV_POLICER_V1 = 1,
    ZV_POLICER_V2 = 2
} ZV_policer_type;

typedef struct ZV_policer_limits_v2 {
    ZV_U32 int_policers;    /* internal policers: at most the chip's internal capacity and 16,384 */
    ZV_U32 ext_policers;    /* external policers, in chip memory: at most 49,152 */
    ZV_U32 action_profiles; /* at most 65,535; at least 1 when there are policers */
} ZV_policer_limits_v2;

/* Handed unchanged to the interworking layer. */
typedef struct ZV_policer_limits_v1 {
    ZV_U16 policers;
    ZV_U16 color_tables_16; /* 16-entry colour tables */
    ZV_U16 color_tables_64; /* 64-entry colour tables */
} ZV_policer_limits_v1;

/* Handed unchanged to the ATM core. */
typedef struct ZV_policer_limits_atm {
    ZV_U16 policer_tables;
    ZV_U16 switching_tables; /* policer tables of cell switching */
} ZV_policer_limits_atm;

typedef struct ZV_module_policer {
    ZV_policer_limits_v2 *limits_v2;   /* NULL: no V2 policers on the chip */
    ZV_policer_limits_v1 *limits_v1;   /* NULL: no V1 policers */
    ZV_policer_limits_atm *limits_atm; /* NULL: no ATM policers */
    ZV_U32 action_flag;                /* 0: every V2 action entry carries control bit 4 */
} ZV_module_policer;

/* ---- V2 policers ------------------------------------------------------------ */

/* Policing methods 0-5; method 3 polices with one rate and one bucket, the
   others with two of each. */
typedef ZV_U32 ZV_policer_method;
#define ZV_POLICER_METHODS 6u
#define ZV_POLICER_METHOD_ONE_RATE 3u

typedef enum ZV_policer_v2_type {
    ZV_POLICER_V2_INTERNAL = 0, /* in the policer block's internal RAM */
    ZV_POLICER_V2_EXTERNAL = 1  /* in a table in chip memory */
} ZV_policer_v2_type;

/* Frame-length correction: 0 or 3. */
typedef ZV_U8 ZV_policer_frm_len_crct;
#define ZV_POLICER_FRM_LEN_CRCT_0 0u
#define ZV_POLICER_FRM_LEN_CRCT_3 3u

typedef struct ZV_policer_v2 {
    ZV_policer_method method; /* 0-5 */
    ZV_U32 type;              /* ZV_policer_v2_type */
    ZV_U32 mode_select;       /* 0 or 1 */
    ZV_U32 action_enable;     /* 1: the policer uses the action profile `action` */
    ZV_U32 rate1;             /* first rate, 12 .. 2^29 - 1 at a 400 MHz clock; 0: taken from rate2 */
    ZV_U32 bucket1;           /* below 0x20000; kept in units of 256 */
    ZV_U32 rate2;             /* second rate; 0 only for method 3 */
    ZV_U32 bucket2;           /* below 0x20000 */
    ZV_handle action;         /* action handle (class 36, subtype 5) when action_enable is 1 */
    ZV_policer_frm_len_crct frame_length_correction;
} ZV_policer_v2;

/* Two 64-bit counters as high and low halves, high first. The record is an
   accumulator: ZV_PolicerStatistics adds what the chip counted since the
   previous read of the same record, so it stays right as long as it is read
   at least once per 32-bit wrap of each chip counter. */
typedef struct ZV_stats_policer_v2 {
    ZV_U32 counter1_high;
    ZV_U32 counter1_low;
    ZV_U32 counter2_high;
    ZV_U32 counter2_low;
} ZV_stats_policer_v2;

/* ---- V2 action profiles ----------------------------------------------------- */

/* Bit 0: set the colour's value (mode_value); bit 1: re-mark prefix fields. */
typedef ZV_U32 ZV_policer_action_mode;
#define ZV_POLICER_ACTION_SET_VALUE 1u
#define ZV_POLICER_ACTION_REMARK 2u
#define ZV_POLICER_ACTION_MODES 4u

/* Re-marking types of slots 0-3: 0 leaves the slot empty; 1-3 may stand in
   any slot (values below 16, 8 and 8); 4-6 only in slot 0 (below 8, 2, 16);
   7-9 only in slot 1 (below 8, 2, 16); 10-13 only in slot 3 (below 64, 8, 8,
   any). */
typedef ZV_U8 ZV_policer_action_prefix_remarking_type;
#define ZV_POLICER_REMARK_NONE 0u
#define ZV_POLICER_REMARK_TYPES 14u
#define ZV_POLICER_REMARK_SLOTS 4u

typedef struct ZV_policer_action_prefix_remarking {
    ZV_policer_action_prefix_remarking_type type[ZV_POLICER_REMARK_SLOTS];
    ZV_U8 value[ZV_POLICER_REMARK_SLOTS];
} ZV_policer_action_prefix_remarking;

typedef struct ZV_policer_action_color_params {
    ZV_policer_action_mode mode;                  /* 0-3 */
    ZV_policer_action_prefix_remarking remarking; /* with mode bit 1 */
    ZV_U8 mode_value;                             /* with mode bit 0 */
    ZV_U16 tag;
} ZV_policer_action_color_params;

#define ZV_POLICER_COLORS 3u
typedef struct ZV_policer_action {
    ZV_policer_action_color_params color[ZV_POLICER_COLORS]; /* colour index 0, 1, 2 */
} ZV_policer_action;

/* ---- the calls -------------------------------------------------------------- */

/* A policer of `type` on chip `chip` (0 .. chips - 1) from its kind's record
   (V2: ZV_policer_v2; a V2 record with rate1 0 comes back with rate1 =
   rate2 and bucket1 0).
   @return the policer handle
   @return ZV_ERR_POLICER_TYPE for a type of 3 or more
   @return ZV_ERR_CONFIG for a NULL config, or a V2 configuration the chip
           cannot take (fields out of range, rates that do not convert)
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_POLICER_REGISTRY_UNDEFINED when the module was not started
   @return ZV_ERR_POLICER_TYPE_UNDEFINED when the kind is not configured
   V2: ZV_ERR_POLICER_V2_TYPE (neither internal nor external),
   ZV_ERR_POLICER_V2_NO_FREE_RESOURCES (no such policers configured, or
   before ZV_SysCommit), ZV_ERR_LIST_LIFO_EMPTY (all in use). */
ZV_handle ZV_PolicerCreate(ZV_U32 chip, ZV_policer_type type, void *config);

/* @return ZV_OK
   @return ZV_ERR_HANDLE for a handle of another class, or (V2) a policer
           that does not exist
   @return ZV_ERR_POLICER_TYPE for a subtype of 6 or more
   @return ZV_ERR_POLICER_REGISTRY_UNDEFINED, _TYPE_UNDEFINED as for create
   V2: ZV_ERR_POLICER_USED_BY_PCE_RESULTS while classification results use it */
ZV_status ZV_PolicerDelete(ZV_handle policer);

/* Replaces a policer's whole configuration (V2: command 0xFFFFFFFF only,
   else ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED; the internal/external kind stays
   the one it was created with). Statuses as for create and delete. */
ZV_status ZV_PolicerModify(ZV_handle policer, ZV_U32 command, void *config);

/* Adds to the kind's statistics record (V2: ZV_stats_policer_v2) what the
   chip counted since it was last read into that record. Statuses as for
   delete; ZV_ERR_CONFIG for a NULL record. */
ZV_status ZV_PolicerStatistics(ZV_handle policer, void *statistics);

/* Clears the chip's counters of the policer. Statuses as for delete. */
ZV_status ZV_PolicerStatisticsReset(ZV_handle policer);

/* Binds an ATM policer to an ATM receive channel or AAL0 group, and unbinds it.
   @return ZV_ERR_UNSUPPORTED for a V1 or V2 policer; else as for delete */
ZV_status ZV_PolicerAttach(ZV_handle object, ZV_handle policer);
ZV_status ZV_PolicerDetach(ZV_handle object, ZV_handle policer);

/* A V2 action profile on chip `chip`.
   @return the action handle (class 36, subtype 5)
   @return ZV_ERR_CONFIG for a NULL action or a colour mode of 4 or more
   @return ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_TYPE for a re-marking type of
           14 or more, or in a slot it may not stand in
   @return ZV_ERR_POLICER_ACTION_PROFILE_ILLEGAL_VALUE for a value out of its
           type's range
   @return ZV_ERR_ZELVANE, ZV_ERR_POLICER_REGISTRY_UNDEFINED as for create
   @return ZV_ERR_POLICER_NOT_SUPPORTED when the chip has no V2 policing
   @return ZV_ERR_ZDRV before ZV_SysCommit (no action table yet)
   @return ZV_ERR_POLICER_ACTION_NO_FREE_RESOURCES when all are in use */
ZV_handle ZV_PolicerActionCreate(ZV_U32 chip, ZV_policer_action *action);

/* Rewrites an action profile, with the checks of create.
   @return ZV_ERR_HANDLE for a handle that is not a live action profile;
           else as for create */
ZV_status ZV_PolicerActionModify(ZV_handle action_handle, ZV_policer_action *action);

/* @return ZV_ERR_POLICER_ACTION_USED_BY_PCE_RESULTS while classification
           results use it; else as for modify */
ZV_status ZV_PolicerActionDelete(ZV_handle action_handle);

/* The init that applications pass to ZV_ModuleInit: the chip is bits 19-18
   of zvid; module is a ZV_module_policer. Steps V2, V1, ATM, each only when
   its limits are given; the first failing step ends the init and removes
   everything the init made.
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_CONFIG for a NULL module record
   @return ZV_ERR_ZDRV_MODULE_ALREADY_INITIALIZED for a second init on a chip
   @return ZV_ERR_POLICER_MODULE_ALLOCATION when host memory runs out
   @return V2: ZV_ERR_POLICER_NOT_SUPPORTED on a chip without hardware
           policers; the limit checks of ZVI_HwPolicerInitialize
   @return V1: the interworking layer's answer (ZV_ERR_IW_GLOBAL_UNDEFINED
           while no interworking global record exists)
   @return ATM: the ATM core's answer (ZV_ERR_DPS_FEATURE_UNAVAILABLE without
           firmware feature 84, ZV_ERR_FEATURE_UNINITIALIZED without an ATM
           policer record) */
ZV_status ZVI_PolicerModuleInit(ZV_U32 zvid, void *module);

#ifdef __cplusplus
}
#endif

#endif
