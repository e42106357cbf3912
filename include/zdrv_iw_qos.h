/*
 * Interworking QoS: priority-queue and multi-queue blocks, and the
 * interworking (V1) policers.
 *
 * A PQ block reserves a run of consecutive transmit queues of one port for
 * the priorities of interworking traffic; a transmit channel created on the
 * port may take the queue of one priority of the block. An MQ block is a run
 * of 8 queues (levels) on an ATM port, either of its own or inside a PQ
 * block. The runs themselves are laid out by ZV_SysCommit from the port
 * limits, so blocks are created and deleted only after the commit.
 *
 * V1 policers are token-bucket meters in chip memory that the firmware
 * applies to the frames of a flow aggregation or classifier rule naming
 * them: plain policers (one or two rates, one of six action modes) and
 * two-rate three-colour markers whose entry points to a colour table of 16
 * (VLAN priority) or 64 (DSCP) entries. Their counts come from the
 * interworking configuration (policer_mode, max_policers, policer_param_a/b)
 * or from the policer module's V1 limits; the policers exist from
 * ZV_SysCommit on. The generic ZV_Policer* calls reach them as policer type 1.
 *
 * Every call takes the registry lock for its length.
 */
#ifndef ZDRV_IW_QOS_H
#define ZDRV_IW_QOS_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- PQ and MQ blocks ------------------------------------------------------- */

/* A PQ block on the port that `handle` names: a port handle, the IMA port
   handle (class 20, entry 40), a multilink PPP system handle (class 35,
   subtype 5) or a G.bond group handle (class 32). Channel types 0-20 take an
   ATM block, 21 and above a packet block.
   @return the block handle (class 10, subtype = the port's group of the family)
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_HANDLE for any other handle, or one that names no port below 47
   @return ZV_ERR_PQ_CREATE when the port has no queues per block of the
           family, or no block entry is free
   @return ZV_ERR_PQPOOL_EMPTY when the port has no free run of the family */
ZV_handle ZV_IwPQBlockCreate(ZV_handle handle, ZV_U32 channel_type);

/* @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_HANDLE for a handle that names no allocated block
   @return ZV_ERR_INUSE while a channel holds one of the block's queues
   @return ZV_ERR_PQPOOL_FULL when the port's run list cannot take the run
           back (nothing changed) */
ZV_status ZV_IwPQBlockDelete(ZV_handle pq_block);

/* An MQ block of `mq_type` on a port (class 3), the IMA port (class 20) or
   inside a PQ block (class 10) at `offset` (its first level's priority;
   ignored for the other classes).
   @return the block handle (class 11, subtype = the port's ATM group)
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE for types 4 and 5 without firmware
           feature 143
   @return ZV_ERR_HANDLE for another class, a port of 47 and up, or a PQ block
           not allocated
   @return ZV_ERR_MQPOOL_EMPTY when the port has no free run
   @return ZV_ERR_MQ_CREATE when offset + 8 exceeds the PQ block's ATM queues,
           or no block entry is free */
ZV_handle ZV_IwMQBlockCreate(ZV_handle handle, ZV_U32 offset, ZV_U32 mq_type);

/* @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_HANDLE for a handle that names no allocated block
   @return ZV_ERR_MQ_BLOCK_STILL_IN_USE while a channel uses the block
   @return ZV_ERR_PQPOOL_FULL when the port's run list cannot take the run
           back (nothing changed) */
ZV_status ZV_IwMQBlockDelete(ZV_handle mq_block);

/* ---- V1 policers ------------------------------------------------------------ */

/* Bucket sizes and the excess rate, in the firmware's units. */
typedef struct ZV_policer_buckets_v1 {
    ZV_U32 cbs; /* committed bucket */
    ZV_U32 ebs; /* excess bucket (two-rate kinds) */
    ZV_U32 eir; /* excess rate (two-rate kinds), at least 100 */
} ZV_policer_buckets_v1;

/* Policer kinds. */
#define ZV_POLICER_V1_SINGLE_RATE 0u
#define ZV_POLICER_V1_TWO_RATES 1u
#define ZV_POLICER_V1_COUPLED 2u /* two rates, the excess bucket fed by the committed one */

/* Mode byte: bits 6-0 the mode value, bit 7 colour aware (the colour
   configuration is then a ZV_tcm_color_table_config). Mode values 2-5 are
   three-colour (TCM) modes, which need policer mode 2; 8-13 plain modes. */
#define ZV_POLICER_V1_COLOR_AWARE 0x80u
#define ZV_POLICER_V1_MODE_MASK 0x7Fu

typedef struct ZV_policer_v1 {
    ZV_policer_buckets_v1 *buckets; /* read for the bucket and EIR fields a create or modify writes */
    ZV_U32 cir;                     /* committed rate, at least 100 */
    ZV_U8 mode;                     /* mode value and colour-aware bit */
    ZV_U8 kind;                     /* ZV_POLICER_V1_* */
    ZV_U8 option;                   /* bits 1-0 handed to the firmware */
    void *color;                    /* TCM modes: ZV_tcm_color_config or ZV_tcm_color_table_config */
} ZV_policer_v1;

/* Colour fields: which frame field indexes the colour table. */
#define ZV_TCM_COLOR_FIELD_VLAN_PRIORITY 1u /* 16-entry table */
#define ZV_TCM_COLOR_FIELD_DSCP 4u          /* 64-entry table */

/* Compact colour configuration: the entries whose index is the green or
   yellow value are taken as green or yellow input, every other as red; every
   entry gets the same three result actions. */
#define ZV_TCM_FLAG_REMARK 0x1u       /* remark on each result */
#define ZV_TCM_FLAG_RESULT_VALUE 0x2u /* set the result value on each result */
#define ZV_TCM_REMARK_PRIORITY 0x1u   /* values are 3-bit priorities, the VLAN priority is remarked; with
                                         64 entries each value marks 8 entries */
#define ZV_TCM_REMARK_TOS 0x4u        /* the IP TOS field is remarked (precedence with bit 0, else DSCP) */
typedef struct ZV_tcm_color_config {
    ZV_U8 flags;       /* ZV_TCM_FLAG_* */
    ZV_U8 color_field; /* ZV_TCM_COLOR_FIELD_* */
    ZV_U8 remark;      /* ZV_TCM_REMARK_* */
    ZV_U8 green;
    ZV_U8 yellow;
    ZV_U8 red;
} ZV_tcm_color_config;

/* Result action flags. */
#define ZV_TCM_ACTION_RESULT_VALUE 0x2u
#define ZV_TCM_ACTION_VLAN_PRIORITY 0x4u
#define ZV_TCM_ACTION_VLAN_PRIORITY_REMARK 0x8u
#define ZV_TCM_ACTION_DSCP 0x10u
#define ZV_TCM_ACTION_PRIORITY_VALUE 0x20u
#define ZV_TCM_ACTION_REMARK 0x40u
#define ZV_TCM_ACTION_PRECEDENCE 0x80u
#define ZV_TCM_ACTION_EXTRA 0x100u

typedef struct ZV_tcm_result_action {
    ZV_U32 flags;         /* ZV_TCM_ACTION_* */
    ZV_U8 result;         /* with ZV_TCM_ACTION_RESULT_VALUE */
    ZV_U8 vlan_priority;  /* below 8 */
    ZV_U8 remark;         /* DSCP below 64, precedence and priority below 8 */
    ZV_U16 value;         /* 13-bit value beside a priority value */
} ZV_tcm_result_action;

/* Input colours of a full table entry. */
#define ZV_TCM_INPUT_GREEN 0u
#define ZV_TCM_INPUT_YELLOW 1u
#define ZV_TCM_INPUT_RED 2u

typedef struct ZV_tcm_color_entry {
    ZV_U8 input;                     /* ZV_TCM_INPUT_* */
    ZV_tcm_result_action action[3];  /* green, yellow, red result */
} ZV_tcm_color_entry;

/* Full colour configuration (colour-aware mode): the first 16 or all 64
   entries are read. */
typedef struct ZV_tcm_color_table_config {
    ZV_U8 color_field; /* ZV_TCM_COLOR_FIELD_* */
    ZV_tcm_color_entry entry[64];
} ZV_tcm_color_table_config;

/* Two 64-bit frame counters, high word first. The record carries the high
   words from one call to the next: zero it before the first call and read it
   at least once per 32-bit wrap of the chip's counters. */
typedef struct ZV_stats_policer_v1 {
    ZV_U32 a_high;
    ZV_U32 a_low;
    ZV_U32 b_high;
    ZV_U32 b_low;
} ZV_stats_policer_v1;

/* Command mask of a modify: which fields are written (all ones: all). */
#define ZV_POLICER_V1_CMD_COLOR_TABLE 0x1u
#define ZV_POLICER_V1_CMD_CBS 0x1000u
#define ZV_POLICER_V1_CMD_EBS 0x2000u
#define ZV_POLICER_V1_CMD_CIR 0x4000u
#define ZV_POLICER_V1_CMD_EIR 0x8000u
#define ZV_POLICER_V1_CMD_ACTION 0x10000u
#define ZV_POLICER_V1_CMD_TWO_RATES 0x40000u
#define ZV_POLICER_V1_CMD_OPTION 0x80000u

/* A policer on chip `chip` (0 .. chips - 1).
   @return the policer handle (class 36; subtype 1 plain, 2 with a 16-entry
           colour table, 3 with a 64-entry one)
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before the policers exist (ZV_SysCommit)
   @return ZV_ERR_IW_GLOBAL_UNDEFINED without an interworking configuration
   @return ZV_ERR_CONFIG for a NULL configuration, a TCM mode without its
           colour configuration, bucket or EIR fields asked for without a
           bucket record, or compact colour values that index no entry
   @return ZV_ERR_IW_MODES_POLICER_DISABLE when policer mode is 0
   @return ZV_ERR_IW_POLICER_BAD_MODE for a mode value not in the mode table,
           or a TCM mode while policer mode is 1
   @return ZV_ERR_IW_TCM_POLICER_INPUT_COLOR_FIELD for a colour field other than 1 and 4
   @return ZV_ERR_NO_FREE_IW_POLICER, ZV_ERR_NO_FREE_IW_POLICER_TCM_TABLE when all are in use
   @return ZV_ERR_COUPLING_FLAG_WITHOUT_TCM_OR_COLOR_AWARE_MODE for the coupled
           kind outside a colour-aware mode 4, 5, 12 or 13
   @return ZV_ERR_CIR_LESS_THAN_MIN, ZV_ERR_EIR_LESS_THAN_MIN for a rate below 100
           (and a coupled policer without an EIR)
   @return ZV_ERR_IW_POLICER_LEAKY_BUCKET_SIZE for a bucket of 2^31 ticks or more
   @return ZV_ERR_COUPLING_FLAG_CIR_EIR_RATIO_BELOW_MIN / _OVER_MAX for a
           CIR/EIR ratio outside 1/256 .. 255
   @return ZV_ERR_IW_TCM_POLICER_BAD_INPUT_COLOR, ZV_INVALID_POLICER_TOS_VALUE,
           ZV_INVALID_POLICER_VLAN_PRIORITY_VALUE for a colour table entry out
           of range
   A failing create gives back what it took and writes no colour table. */
ZV_handle ZV_IwPolicerCreate(ZV_U32 chip, ZV_policer_v1 *config);

/* Rewrites the fields that `command` names (ZV_POLICER_V1_CMD_*).
   @return ZV_OK
   @return ZV_ERR_HANDLE for a handle that is not a policer in use
   @return the refusals of create; a failed modify leaves the chip entry and
           its colour table as they were */
ZV_status ZV_IwPolicerModify(ZV_handle policer, ZV_U32 command, ZV_policer_v1 *config);

/* @return ZV_OK
   @return ZV_ERR_HANDLE for a handle that is not a policer in use
   @return ZV_ERR_IW_POLICER_IN_USE while a flow rule or classifier rule names it */
ZV_status ZV_IwPolicerDelete(ZV_handle policer);

/* Carries the chip's two frame counters into the record (see ZV_stats_policer_v1).
   @return ZV_OK
   @return ZV_ERR_HANDLE for a handle that is not a policer in use
   @return ZV_ERR_CONFIG for a NULL record */
ZV_status ZV_IwPolicerStatistics(ZV_handle policer, ZV_stats_policer_v1 *statistics);

#ifdef __cplusplus
}
#endif

#endif
