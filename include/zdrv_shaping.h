/*
 * Shaping groups and blocks: the transmit shaping tree of a hierarchical
 * Ethernet device (flow mode 3).
 *
 * An L1 group shapes a device (or one class of a multi-class device) and
 * selects among its L2 groups; an L2 group owns eight FIFOs, one per
 * transmit channel, and selects among them. Where groups must sit at chosen
 * consecutive positions (strict and fixed-priority groups must), a block
 * reserves a run of groups first and each group names its index in it:
 *
 *     ZV_handle b = ZV_ShapingBlockCreate(0, 0, 1, 0);        // one L1 group, chip 0
 *     ZV_fmu_shaping_wfq w = {10000};
 *     ZV_shaping_group_type_packet l1 = {0, ZV_FMU_SHAPING_WFQ, &w, 0, b, 0, 0};
 *     ZV_handle g = ZV_ShapingGroupCreate(device, 0, &l1);
 *     ZV_ShapingGroupEnable(g);
 *     ZV_shaping_group_type_packet l2 = {1, ZV_FMU_SHAPING_WFQ, &w, 8, 0, 0, ZV_MODE_HW};
 *     ZV_handle c = ZV_ShapingGroupCreate(g, 0, &l2);
 *     ZV_ShapingGroupEnable(c);
 *
 * Handles are of class 42: 0xA8000000 | chip << 18 | L1 group, 0xA8100000 |
 * ... L2 group, 0xA8200000 | ... first group of an L1 block, 0xA8300000 |
 * ... first group of an L2 block.
 *
 * Rates are bits per second; 0 or all ones switches a rate off. Every call
 * takes the registry lock for its length and needs the chip's system init
 * (its FMU exists from ZV_SysInit on); groups are disabled before they are
 * deleted, L2 groups before their L1 group.
 */
#ifndef ZDRV_SHAPING_H
#define ZDRV_SHAPING_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shaping types (ZV_fmu_shaping_type). */
#define ZV_FMU_SHAPING_STRICT 5u           /* no parameters; only in a block */
#define ZV_FMU_SHAPING_WFQ 6u              /* ZV_fmu_shaping_wfq */
#define ZV_FMU_SHAPING_WRR 7u              /* ZV_fmu_shaping_wrr */
#define ZV_FMU_SHAPING_CIR_EIR 8u          /* ZV_fmu_shaping_cir_eir */
#define ZV_FMU_SHAPING_STRICT_AND_SHAPED 9u /* ZV_fmu_shaping_strict_and_shaped; channels only */

/* Group levels (ZV_shaping_group_level) and L2 group modes (ZV_shaping_group_mode). */
#define ZV_SHAPING_GROUP_LEVEL_1 0u
#define ZV_SHAPING_GROUP_LEVEL_2 1u
#define ZV_MODE_HW 0u
#define ZV_MODE_SW 1u

/* ZV_fmu_shaping_cir_eir mode bits. */
#define ZV_FMU_SHAPING_FIXED_PRIORITY 0x40000u  /* bit 18: fixed-priority selection; in a block only */
/* ZV_fmu_shaping_strict_and_shaped mode bits. */
#define ZV_FMU_SHAPING_TWO_FIXED_FIFOS 0x200000u /* bit 21: two fixed-priority FIFOs instead of one */

typedef struct ZV_fmu_shaping_wfq {
    ZV_U32 weight;
} ZV_fmu_shaping_wfq;

typedef struct ZV_fmu_shaping_wrr {
    ZV_U32 weight;
} ZV_fmu_shaping_wrr;

typedef struct ZV_fmu_shaping_cir_eir {
    ZV_U64 committed_rate;    /* bits per second */
    ZV_U32 committed_limit;   /* committed credit limit, bits */
    ZV_U32 reserved;
    ZV_U64 excess_rate;
    ZV_U32 excess_limit;
    ZV_U32 mode;              /* ZV_FMU_SHAPING_FIXED_PRIORITY */
} ZV_fmu_shaping_cir_eir;

typedef struct ZV_fmu_shaping_strict_and_shaped {
    ZV_U32 inner_type;        /* 5, 6, 7 or 8 */
    const void *inner_params; /* the record of the inner type; NULL for 5 */
    ZV_U32 mode;              /* ZV_FMU_SHAPING_TWO_FIXED_FIFOS */
} ZV_fmu_shaping_strict_and_shaped;

/* The configuration of a packet shaping group (ZV_shaping_group_type 0). */
typedef struct ZV_shaping_group_type_packet {
    ZV_U8 level;              /* 0 L1 group, 1 L2 group */
    ZV_U8 shaping_type;       /* 5-8 */
    const void *params;       /* the type's record; NULL for strict */
    ZV_U16 fifos;             /* L2 groups: 8 */
    ZV_handle block;          /* an L1 (level 0) or L2 (level 1) block handle; anything else: no block */
    ZV_U16 index_in_block;
    ZV_U8 mode;               /* L2 groups: ZV_MODE_HW or ZV_MODE_SW */
} ZV_shaping_group_type_packet;

/* Creates a shaping group under a device (class 4 in flow mode 3, or a
   link-aggregation, EFM-bonding or multi-class device) or, for level 1,
   under an L1 group.
   @return the group's handle
   @return ZV_ERR_BAD_SHAPING_TYPE for a type other than 0, a level other
           than 0 and 1, or a shaping type the level does not take
   @return ZV_ERR_CONFIG for a NULL configuration; ZV_ERR_BAD_SHAPING_PARAMS
           for NULL parameters of types 6-9
   @return ZV_ERR_DEVICE for a device not in flow mode 3; ZV_ERR_HANDLE for a
           parent of another class; ZV_ERR_LOCK; the group code's refusals */
ZV_handle ZV_ShapingGroupCreate(ZV_handle parent, ZV_U16 type, const void *config);

/* New parameters of the group's own type (written whether enabled or not).
   @return ZV_ERR_HANDLE for another handle; ZV_ERR_BAD_SHAPING_PARAMS for
           NULL parameters of a group that needs them */
ZV_status ZV_ShapingGroupModify(ZV_handle group, const void *params);
/* @return ZV_ERR_SHAPING_GROUP_NOT_DISABLED, ZV_ERR_SHAPING_GROUP_NOT_DELETED
           (an L1 group with L2 groups), ZV_ERR_CHANNEL_NOT_DELETED */
ZV_status ZV_ShapingGroupDelete(ZV_handle group);
/* @return ZV_ERR_HANDLE for a handle of another class (the lock untouched)
           or subtype, or a group not allocated */
ZV_status ZV_ShapingGroupEnable(ZV_handle group);
ZV_status ZV_ShapingGroupDisable(ZV_handle group);

/* Reserves `size` consecutive groups of a level (0 L1, 1 L2) on the chip in
   bits 19-18 of `chip_word`; `reserved` is not used.
   @return the block's handle
   @return ZV_ERR_SHAPING_GROUP_INVALID_GROUP_LEVEL; ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG
           (also for a size of 0, nothing changed);
           ZV_ERR_FMU_BLOCK_ALLOCATION (L1) / ZV_ERR_FMU_L2_GROUP_ALLOCATION (L2) */
ZV_handle ZV_ShapingBlockCreate(ZV_U32 chip_word, ZV_U16 level, ZV_U16 size, ZV_U16 reserved);
/* @return ZV_ERR_HANDLE for a handle that is no allocated block;
           ZV_ERR_SHAPING_GROUP_NOT_DELETED while a group of the block exists */
ZV_status ZV_ShapingBlockDelete(ZV_handle block);

#ifdef __cplusplus
}
#endif

#endif
