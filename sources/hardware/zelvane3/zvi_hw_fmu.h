/*
 * The FMU: the chip's transmit queue manager and shaper, as the driver keeps
 * it. Frames wait in FIFOs (L3 groups); eight FIFOs form an L2 group, L2
 * groups hang under L1 groups, and the L1 groups of one device can be
 * gathered under a mask. Each level selects its next child by a select mode
 * and shapes against a minimum and a maximum rate.
 *
 * One ZVI_fmu_state per chip, made at system init (ZVI_FmuInit) and hung on
 * the chip's hardware-device record; every FMU function reaches it there.
 *
 * Invariants:
 *  1. A record that points to a mask holds 16 for none; to an L1 group, 304.
 *  2. A group is free when neither `allocated` nor `in_block` is set; a block
 *     reserves its groups (`in_block`) and only a create placed in that block
 *     takes them.
 *  3. A free group record is all zero except `in_block` (deletes zero it).
 *  4. An L1 group's `child_count` counts the allocated L2 groups whose parent
 *     it is; a mask's `l1_count` the L1 groups connected to it.
 *  5. Every register write goes through the writers of zvi_hw_fmu_reg; the
 *     group code never names a register.
 *
 * Life cycle of a group (L1 and L2 alike):
 *
 *   free --create--> allocated, disabled --enable--> enabled
 *                      ^   |                             |
 *                      |   +--delete--> free            disable
 *                      +------------------------------------+
 *   modify in both allocated states; an implicit L1 group is made and
 *   enabled by the first L2 group under a device and deleted with it.
 */
#ifndef ZVI_HW_FMU_H
#define ZVI_HW_FMU_H

#include <stddef.h>
#include <stdint.h>

#include "zdrv_shaping.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_fmu_fbp_state;

/* ---- limits and markers ---------------------------------------------------------- */

#define ZVI_FMU_MASKS 16u
#define ZVI_FMU_L1_GROUPS 304u
#define ZVI_FMU_L2_GROUPS 2048u   /* at most; FIFO count / 8 */
#define ZVI_FMU_L3_GROUPS 16384u  /* at most; the chip's FIFO count */
#define ZVI_FMU_FIFOS_PER_L2 8u
#define ZVI_FMU_MASK_MAP_WORDS 10u /* (304 + 31) / 32 */
#define ZVI_FMU_TIMERS 136u
#define ZVI_FMU_BASES 8u
#define ZVI_FMU_PRIMES 256u
#define ZVI_FMU_DEFAULTS 8u

#define ZVI_FMU_NO_MASK 16u
#define ZVI_FMU_NO_L1 304u
#define ZVI_FMU_NO_L2 2048u
#define ZVI_FMU_NO_BASE 8u
#define ZVI_FMU_NO_L3 0xFFFFFFFFu  /* no chip has this FIFO */
#define ZVI_FMU_NO_TIMER 0x80001u  /* the timer of a rate that is off */
#define ZVI_FMU_NO_DIVIDER 257u    /* and its divider */
#define ZVI_FMU_BINDING_UNSET 10u
#define ZVI_FMU_MODE_UNSET 2u
#define ZVI_FMU_PROTOCOL_UNSET 31u
#define ZVI_FMU_NO_CLASS 0xFFFFu
#define ZVI_FMU_FIXED_LIMIT 0x1E000u /* credit limit of strict and weighted groups, bits */
#define ZVI_FMU_MAX_THRESHOLD 0x7FFFFFFu

/* Select modes (value = index of zvi_fmu_select_mode_string). */
#define ZVI_FMU_STRICT 0u
#define ZVI_FMU_WFQ_WRR 1u
#define ZVI_FMU_MIN_MAX 2u
#define ZVI_FMU_FIX_MIN_MAX 3u
#define ZVI_FMU_1FIX_7MIN_MAX 4u
#define ZVI_FMU_2FIX_6MIN_MAX 5u
#define ZVI_FMU_1FIX_7WRR 6u
#define ZVI_FMU_2FIX_6WRR 7u
extern const char *const zvi_fmu_select_mode_string[8];

/* Level codes of the writers: 1 L1, 2 L2, anything else L3. Slot codes: 0
   the WRR weight, 1 min, 2 and above max. */
#define ZVI_FMU_L1 1u
#define ZVI_FMU_L2 2u
#define ZVI_FMU_L3 3u
#define ZVI_FMU_SLOT_WEIGHT 0u
#define ZVI_FMU_SLOT_MIN 1u
#define ZVI_FMU_SLOT_MAX 2u

/* Handle subtypes of class 42. */
#define ZVI_SHAPING_L1_GROUP 0u
#define ZVI_SHAPING_L2_GROUP 1u
#define ZVI_SHAPING_L1_BLOCK 2u
#define ZVI_SHAPING_L2_BLOCK 3u

/* ---- records --------------------------------------------------------------------- */

/* The FMU record of a device (also the CFU transmit side's request). */
typedef struct ZVI_fmu_device {
    ZV_U8 mask;             /* mask of the device's L1 groups; 16: none */
    ZV_U32 l1_group;        /* the device's own L1 group; 304: none */
    ZV_U32 l2_group;        /* its own L2 group, or the last one made for it */
    ZV_U16 l2_group_count;  /* consecutive L2 groups asked for at commit */
    ZV_U32 select_mode;     /* how its L1 group selects among its L2 groups */
    ZV_U32 l1_group_count;  /* L1 groups created over the device */
} ZVI_fmu_device;

typedef struct ZVI_fmu_mask {
    ZV_U8 allocated;
    ZV_handle l1_block;     /* bound L1 block; 0: none */
    ZV_U8 l1_count;         /* L1 groups and devices put on the mask */
    ZV_U32 select_mode;     /* the mode written to the mask's select bits */
} ZVI_fmu_mask;

typedef struct ZVI_fmu_l1_block {
    ZV_U8 allocated;
    ZV_U16 size;
} ZVI_fmu_l1_block;

typedef struct ZVI_fmu_l2_block {
    ZV_U8 allocated;
    ZV_U16 size;
    ZV_handle pq;           /* priority queue bound to the block */
    ZV_U8 binding_type;     /* 10: not yet set */
    ZV_U32 channel_count;   /* channels transmitting through the block's groups */
    ZV_U8 group_mode;       /* 0 hardware, 1 software, 2 not yet set */
    ZV_U8 protocol;         /* 31: not yet set */
} ZVI_fmu_l2_block;

typedef struct ZVI_fmu_l1_group {
    ZV_U8 allocated;
    ZV_U8 in_block;
    ZV_U8 shaping_type;     /* 5 strict, 6 WFQ, 7 WRR, 8 committed/excess */
    ZV_U32 min_divider;     /* type 8: committed divider; 6, 7: the weight */
    ZV_U32 min_timer;       /* type 8: committed timer; 6, 7: 0x80001 */
    ZV_U32 max_divider;
    ZV_U32 max_timer;
    ZV_U32 min_limit;       /* credit limits, bits */
    ZV_U32 max_limit;
    ZV_U8 min_off;          /* the committed rate or its limit is 0 */
    ZV_U8 max_off;
    ZV_U8 increment_index;  /* shaping-default index */
    ZV_U8 units;            /* 1 bytes, 0 cells */
    ZV_U32 child_select_mode;
    ZV_U16 child_count;
    ZV_handle parent;
    ZV_U32 class_index;     /* multi-class parents; 0xFFFF otherwise */
    ZV_U32 disabled;
    ZV_U32 implicit;        /* made by an L2 group create for its device */
    ZV_U8 protocol;
    ZV_U8 mask;             /* 16: none */
    ZV_U32 rate_limited;
    ZV_handle l1_block;
    ZV_handle l2_block;
} ZVI_fmu_l1_group;

typedef struct ZVI_fmu_l2_group {
    ZV_U8 allocated;
    ZV_U8 in_block;
    ZV_U8 shaping_type;
    ZV_U32 min_divider;
    ZV_U32 min_timer;
    ZV_U32 max_divider;
    ZV_U32 max_timer;
    ZV_U32 min_limit;
    ZV_U32 max_limit;
    ZV_U8 min_off;
    ZV_U8 max_off;
    ZV_U8 increment_index;
    ZV_U8 units;
    ZV_U16 parent_l1;
    ZV_handle implicit_l1;  /* the L1 group this group's create made; 0: none */
    ZV_handle l2_block;
    ZV_U32 channel_count;
    ZV_handle device;
    ZV_U32 class_index;
    ZV_U32 disabled;
    ZV_U8 protocol;
    ZV_U8 mode;             /* 0 hardware, 1 software */
    ZV_U32 wred;            /* low byte: the WRED flag */
    ZV_U32 fixed_fifos;     /* channels use the FIFO of their slot */
    ZV_U32 child_select_mode;
} ZVI_fmu_l2_group;

typedef struct ZVI_fmu_l3_group {
    ZV_U8 allocated;
    ZV_U8 shaping_type;
    ZV_U32 min_divider;
    ZV_U32 min_timer;
    ZV_U32 max_divider;
    ZV_U32 max_timer;
    ZV_U32 min_limit;
    ZV_U32 max_limit;
    ZV_U8 min_off;
    ZV_U8 max_off;
    ZV_U8 increment_index;
    ZV_U8 units;
    ZV_U32 parent_l2;
    ZV_U32 wred_on;
    ZV_U32 max_threshold;
    ZV_U8 alpha1;
} ZVI_fmu_l3_group;

typedef struct ZVI_fmu_state {
    ZV_U16 mask_count;
    ZV_U16 l1_count;
    ZV_U16 l2_count;
    ZV_U16 l3_count;
    uintptr_t globals;      /* register block + 0x180 */
    uintptr_t l1_window;    /* + 0x0C0 */
    uintptr_t l2_window;    /* + 0x100 */
    uintptr_t l3_window;    /* + 0x140 */
    uintptr_t fbp_window[3]; /* + 0x000, 0x040, 0x080 */
    struct ZVI_fmu_fbp_state *fbp; /* the free-buffer-pool groups (zvi_hw_fmu_fbp.h) */
    ZVI_fmu_mask masks[ZVI_FMU_MASKS];
    ZVI_fmu_l1_group l1[ZVI_FMU_L1_GROUPS];
    ZVI_fmu_l2_group l2[ZVI_FMU_L2_GROUPS];
    ZVI_fmu_l3_group l3[ZVI_FMU_L3_GROUPS];
    ZV_U32 mask_map[ZVI_FMU_MASKS][ZVI_FMU_MASK_MAP_WORDS];
    ZVI_fmu_l1_block l1_blocks[ZVI_FMU_L1_GROUPS];
    ZVI_fmu_l2_block l2_blocks[ZVI_FMU_L2_GROUPS];
    ZV_U16 next_l1;         /* where the round robin of the L1 allocation starts */
    ZV_U16 next_l2;
    ZVI_fmu_device *l1_requests[ZVI_FMU_L1_GROUPS];
    ZVI_fmu_device *multi_l2_requests[ZVI_FMU_L2_GROUPS];
    ZVI_fmu_device *single_l2_requests[ZVI_FMU_L2_GROUPS];
    ZV_U8 l1_request_count;
    ZV_U8 multi_l2_request_count;
    ZV_U8 single_l2_request_count;
    ZV_U8 base_in_use[ZVI_FMU_BASES];
    ZV_U8 atm_ctd_base;     /* 8: none */
    ZV_U8 pkt_ftd_base;     /* 8: none */
    ZV_U8 qnode_base[ZVI_FMU_BASES]; /* 8: none */
    ZV_U32 bd_base;
    ZV_U16 timer_use[ZVI_FMU_TIMERS];
    ZV_U32 primes[ZVI_FMU_PRIMES];
    ZV_U16 bsd[ZVI_FMU_DEFAULTS]; /* byte-shaping increments, bytes */
    ZV_U16 csd[ZVI_FMU_DEFAULTS]; /* cell-shaping increments, cells */
    ZV_U32 fifo_table_enabled;
    uintptr_t fifo_table;   /* host address of the FIFO-to-channel table */
} ZVI_fmu_state;

/* ---- initialisation, commit, arithmetic --------------------------------------------- */

/* System init of the chip's FMU: the state (ZVI_FmuResourceInit) and the
   registers (ZVI_FmuHwInit). *state stays NULL on failure.
   @return ZV_ERR_ZDRV for a clock below 1 MHz or more FIFOs than 16,384
   @return ZV_ERR_RESOURCE_ALLOCATION; a capability read's failure */
ZV_status ZVI_FmuInit(ZV_U32 chip, ZVI_fmu_state **state);
ZV_status ZVI_FmuResourceInit(ZV_U32 chip, ZVI_fmu_state **state);
ZV_status ZVI_FmuHwInit(ZVI_fmu_state *state);
/* Frees the state (driver release). */
void ZVI_FmuRelease(ZVI_fmu_state *state);
/* Recomputes the shaping defaults from the clock and writes them.
   @return ZV_ERR_ZDRV for a clock below 1 MHz */
ZV_status ZVI_HwFmuShapingDefaultsInit(ZVI_fmu_state *state);

/* System commit: masks, the requests in filing order, base buses, general
   mode and WRED K 10, the FIFO-to-channel table when asked.
   @return ZV_OK without a state (nothing to commit); the first failing
           allocation; ZV_ERR_MEMORY_ALLOCATION for the table */
ZV_status ZVI_FmuCommit(ZVI_fmu_state *state, ZV_U32 chip);

/* WRED shift K (system command 7).
   @return ZV_ERR_OUT_OF_RANGE outside 1-31; ZV_ERR_ZDRV without FMU state */
ZV_status ZVI_FmuSetAlphaRange(ZV_U32 chip, ZV_U32 range);

/* The select mode of a shaping type at a level (3: FIFO selection).
   @return ZV_ERR_BAD_SHAPING_TYPE outside 5-9, 9 below level 3, a type-9
           inner type other than 6-8 */
ZV_status ZVI_FmuSelectModeValueGet(ZV_U32 level, ZV_U8 type, const void *params, ZV_U32 *value);
/* 1 byte shaping, 0 cell shaping, of a transmit channel's, device's or
   shaping group's device. @return ZV_ERR_ZDRV for another handle */
ZV_status ZVI_FmuShapingUnitsGet(ZV_handle handle, ZV_U8 *units);
/* The smallest shaping default covering `rate` (0 for rate 0).
   @return ZV_ERR_INVALID_RATE_SYSCLOCK_DEPENDED for a rate beyond the largest */
ZV_status ZVI_FmuIncrementIndexGet(const ZVI_fmu_state *state, ZV_U64 rate, ZV_U8 units, ZV_U8 *index);
/* Timer and private divider of `rate` with an increment of `increment` bits;
   rate 0 or all ones: 0x80001 / 257.
   @return ZV_ERR_INVALID_RATE_SYSCLOCK_DEPENDED for a period outside 2048 - 2^27 */
ZV_status ZVI_FmuDividersIndexGet(const ZVI_fmu_state *state, ZV_U64 rate, ZV_U32 increment, ZV_U32 *timer,
                                  ZV_U32 *divider);
/* Global divider G (a timer period) and local divider D (1-256), G x D = the
   period or the largest representable below it. */
ZV_status ZVI_FmuDividersGet(const ZVI_fmu_state *state, ZV_U32 period, ZV_U32 *global, ZV_U32 *local);
ZV_status ZVI_FmuGlobalDividerIndexGet(ZV_U32 *global, ZV_U32 *index);
ZV_status ZVI_FmuGlobalDividerValueGet(ZV_U32 index, ZV_U32 *global);
void ZVI_FmuPrimeListGenerate(ZV_U32 *list, ZV_U32 count);
/* @return ZV_ERR_NO_LEGAL_DIVIDERS when a factor lies beyond the list */
ZV_status ZVI_FmuPrimeDividersListGet(ZV_U32 value, const ZV_U32 *primes, ZV_U32 *p, ZV_U32 *e, ZV_U32 *n);
ZV_boolean ZVI_FmuDividersIsInRange(ZV_U32 period, ZV_U32 local);
ZV_status ZVI_FmuClosestPower2(ZV_U32 value, ZV_U32 *out, ZV_U32 down);
/* One more (increment) or one less use of a timer; the enable bit follows
   the count between 0 and nonzero. The count saturates at its top.
   @return ZV_ERR_ZDRV for a timer beyond 135 or a count below 0 */
ZV_status ZVI_FmuTimerUpdate(ZVI_fmu_state *state, ZV_U32 timer, ZV_U32 increment);
ZV_status ZVI_FmuTimersUseCountUpdate(ZVI_fmu_state *state, ZV_U32 timer, ZV_S32 delta, ZV_boolean *in_use);
ZV_boolean ZVI_FmuTimerIsInUse(const ZVI_fmu_state *state, ZV_U32 timer);
/* Alpha 2 (1-1023) of alpha 1 (0-15) at the registry's clock; 0 and
   ZV_ERR_ZDRV raised without a clock of 1 MHz or more. */
ZV_U32 ZVI_FmuWredAlpha2Calc(ZV_U32 alpha1);

/* ---- masks, blocks, requests, small queries -------------------------------------------- */

ZV_status ZVI_FmuMaskAlloc(ZVI_fmu_state *state, ZV_U8 *index);
ZV_status ZVI_FmuConnectDeviceToMask(ZVI_fmu_state *state, struct ZVI_device_record *device);
ZV_status ZVI_FmuMaskL1GroupConnect(ZVI_fmu_state *state, ZV_U8 mask, ZV_U32 l1, ZV_U32 connect);
ZV_status ZVI_FmuSetMaskRateLimit(struct ZVI_device_record *device, ZVI_fmu_l1_group *group);
ZV_status ZVI_FmuMaskCommit(ZVI_fmu_state *state, ZV_U8 mask);
ZVI_fmu_mask *ZVI_ResFmuMaskGet(ZVI_fmu_state *state, ZV_U8 index);

/* Blocks: the chip from bits 19-18 of `chip_word`; the block handle or an
   error status (ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG, ZV_ERR_FMU_BLOCK_ALLOCATION /
   ZV_ERR_FMU_L2_GROUP_ALLOCATION, also for a block of size 0 while block
   record 0 is in use). */
ZV_handle ZVI_FmuL1BlockCreate(ZV_U32 chip_word, ZV_U16 count);
ZV_handle ZVI_FmuL2BlockCreate(ZV_U32 chip_word, ZV_U16 count);
ZV_status ZVI_FmuL1BlockDelete(ZV_handle block);
ZV_status ZVI_FmuL2BlockDelete(ZV_handle block);
ZV_status ZVI_FmuL2BlockBindingTypeGet(ZV_handle block, ZV_U8 *type);
ZV_U8 ZVI_FmuL2BlockProtocolGet(ZV_handle block);
ZV_status ZVI_FmuL2BlockProtocolSet(ZV_handle l2_group, ZV_U32 protocol);
ZVI_fmu_l1_block *ZVI_ResFmuL1BlockGet(ZVI_fmu_state *state, ZV_U32 index);
ZVI_fmu_l2_block *ZVI_ResFmuL2BlockGet(ZVI_fmu_state *state, ZV_U32 index);

/* Flags of ZVI_FmuGroupAllocRequest. */
#define ZVI_FMU_REQUEST_L1 0x4u
#define ZVI_FMU_REQUEST_MULTI_L2 0x10u
#define ZVI_FMU_REQUEST_SINGLE_L2 0x20u
/* Files the record for the commit's allocation (between init and commit).
   @return ZV_ERR_RESOURCE_ALLOCATION when a list holds 255 requests already
           (nothing filed); ZV_ERR_ZDRV without FMU state */
ZV_status ZVI_FmuGroupAllocRequest(ZV_U32 chip, ZVI_fmu_device *record, ZV_U32 flags);
/* Takes a record's requests out of every list (a create that failed after
   filing them); the lists keep their order. */
void ZVI_FmuGroupAllocRequestWithdraw(ZV_U32 chip, const ZVI_fmu_device *record);
ZV_U32 ZVI_FmuFreeBaseGet(ZVI_fmu_state *state);
/* The FMU base of the queue node a transmit channel names; 8 when it has none. */
ZV_U32 ZVI_FmuBaseIndexGet(ZV_handle channel);
ZV_U32 ZVI_FmuMaxThresholdGet(void);
ZV_U32 ZVI_FmuTaildropBindingIsEnabled(void);
ZV_U32 ZVI_FmuL3ShapingIsEnabled(void);
ZV_U32 ZVI_FmuShapingTypeIsStrict(ZV_U8 type, const void *params);

/* ---- L1 groups --------------------------------------------------------------------- */

ZV_handle ZVI_FmuL1GroupCreate(ZV_handle parent, ZV_U8 type, const void *params, ZV_handle block,
                               ZV_U16 index_in_block, ZV_U8 protocol);
/* New shaping parameters of the group's type into its record; an enabled
   group's are written to the FMU at once, a disabled group's at its next
   enable (the group stays stopped in the chip until then). */
ZV_status ZVI_FmuL1GroupModify(ZV_handle group, const void *params);
ZV_status ZVI_FmuL1GroupEnable(ZV_handle group);
ZV_status ZVI_FmuL1GroupDisable(ZV_U32 chip, ZV_U32 index);
ZV_status ZVI_FmuL1GroupDelete(ZV_U32 chip, ZV_U32 index);
ZV_status ZVI_FmuL1GroupSet(ZVI_fmu_state *state, ZV_U32 index, ZV_U8 private_shaping, ZV_U32 mode);
ZV_status ZVI_FmuL1SelectModeSet(ZV_U8 type, const void *params, ZV_handle parent);
ZV_status ZVI_FmuL1GroupAlloc(ZVI_fmu_state *state, ZV_U32 *index);
ZV_status ZVI_FmuL1GroupSpecificAlloc(ZVI_fmu_state *state, ZV_U32 index);
ZV_U8 ZVI_FmuL1GroupIsValid(ZV_handle group);
/* The device's (or transmit channel's device's) L1 group; 304 for any other
   handle or a failed lookup. */
ZV_U32 ZVI_FmuL1GroupIndexGet(ZV_handle handle);
ZVI_fmu_l1_group *ZVI_ResFmuL1GroupGet(ZVI_fmu_state *state, ZV_U32 index);

/* ---- L2 and L3 groups ----------------------------------------------------------------- */

ZV_handle ZVI_FmuL2GroupCreate(ZV_handle parent, ZV_U8 type, const void *params, ZV_U16 fifos, ZV_handle block,
                               ZV_U16 index_in_block, ZV_U8 protocol, ZV_U8 mode);
/* As ZVI_FmuL1GroupModify: a disabled group's parameters wait for its enable. */
ZV_status ZVI_FmuL2GroupModify(ZV_handle group, const void *params);
ZV_status ZVI_FmuL2GroupEnable(ZV_handle group);
ZV_status ZVI_FmuL2GroupDisable(ZV_U32 chip, ZV_U32 index);
ZV_status ZVI_FmuL2GroupDelete(ZV_U32 chip, ZV_U32 index);
ZV_status ZVI_FmuL2GroupSet(ZVI_fmu_state *state, ZV_U32 index, ZV_U8 private_shaping, ZV_U8 l1_enable,
                            ZV_U16 l1, ZV_U32 mode, ZV_U8 mark_empty);
ZV_status ZVI_FmuL2GroupAlloc(ZVI_fmu_state *state, ZV_U16 n, ZV_U16 n_again, ZV_U32 *index);
ZV_status ZVI_FmuL2GroupSetTxQueues(ZV_handle group, ZV_U32 n);
ZV_status ZVI_FmuL2SelectModeSet(ZV_U8 type, const void *params, ZV_handle handle);
ZVI_fmu_l2_group *ZVI_ResFmuL2GroupGet(ZVI_fmu_state *state, ZV_U32 index);
ZV_status ZVI_FmuL3GroupAlloc(ZVI_fmu_state *state, ZV_U32 l2, ZV_U8 type, const void *params, ZV_U32 slot,
                              ZV_U32 *fifo);
ZV_status ZVI_FmuL3GroupFirstFreeAlloc(ZVI_fmu_state *state, ZV_U32 l2, ZV_U32 count, ZV_U32 *fifo);
ZV_status ZVI_FmuL3GroupStrictAlloc(ZVI_fmu_state *state, ZV_U32 l2, ZV_U32 limit, ZV_U32 slot, ZV_U32 *fifo);
ZV_status ZVI_FmuL3GroupSet(ZVI_fmu_state *state, ZV_U32 fifo);
ZV_status ZVI_FmuL3SelectModeSet(ZV_U8 type, const void *params, ZV_handle handle);
ZVI_fmu_l3_group *ZVI_ResFmuL3GroupGet(ZVI_fmu_state *state, ZV_U32 fifo);
/* One binding type per priority-queue entry and per L2 block.
   @return ZV_ERR_INCONSISTENT_TX_BINDING_TYPE */
ZV_status ZVI_FmuDropModeCheck(ZVI_fmu_state *state, ZV_handle channel, ZV_U8 type);
/* Channels bound through an L2 block; the last one out unsets its binding type. */
ZV_status ZVI_HwL2BlockChCounterIncrement(ZV_handle handle);
ZV_status ZVI_HwL2BlockChCounterDecrement(ZV_handle handle);

/* Lookups by handle (failure values in the comments). */
ZV_U32 ZVI_FmuL2GroupIndexGet(ZV_handle handle);       /* 2048, or 0xFFFFFFFF for another kind */
ZV_U32 ZVI_FmuL3GroupIndexGet(ZV_handle handle);       /* ZVI_FMU_NO_L3 */
ZV_U8 ZVI_FmuL2GroupIsValid(ZV_handle group);          /* 0 */
ZV_U8 ZVI_FmuL2GroupModeGet(ZV_handle group);          /* 0 (hardware) */
ZV_U32 ZVI_FmuL2GroupNumOfChannelsGet(ZV_handle group); /* 0 */
ZV_handle ZVI_FmuL2GroupDeviceHandleGet(ZV_handle group);
ZV_U8 ZVI_FmuL2WredFlagGet(ZV_handle group);
void ZVI_FmuL2WredFlagSet(ZV_handle group, ZV_U8 flag);

/* ---- the CFU transmit side's request -------------------------------------------------- */

/* Files an L1 request for the CFU transmit side; its `l1_group` is the input
   a transmit port drains to in a graceful disable.
   @return ZV_ERR_RESOURCE_ALLOCATION; ZV_ERR_ZDRV without CFU or FMU state */
ZV_status ZVI_FifoAllocCfuTx(ZV_U32 chip);

/* ---- public-call workers ------------------------------------------------------------ */

ZV_handle ZVI_FmuPktGroupCreate(ZV_handle parent, const ZV_shaping_group_type_packet *config);
ZV_U8 ZVI_ShapingGroupIsValid(ZV_handle group);

#ifdef __cplusplus
}

static_assert(offsetof(ZVI_fmu_device, l1_group) == 4, "the CFU drain input is the request's second word");
#endif

#endif
