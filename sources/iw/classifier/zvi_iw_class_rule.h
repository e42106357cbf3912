/*
 * Classifier rules (flow type 6): the host record of each rule, the class
 * block of a routing, bridging or NAT system that holds them, and the use
 * counts a rule keeps on aggregations, policers, indirect actions and
 * statistics entries. The rule text is stored, not parsed here: the
 * classifier builds (exact-match hash, multi-field tables) walk the block's
 * lists at system build, lay each rule into the chip, give it its
 * action-entry index and mark it built.
 *
 *   free --create (0x1 | 0x1000; queued on the exact-match or an ordered list)--> new
 *   new --classifier build (0x2, 0x1000 cleared)--> built
 *   built --write-through modify / disable (0x200) / enable--> built
 *   built --deferred modify (multi-field only: 0x1000, block change bit)--> build --> built
 *   any --delete (0x400, index back on the free list; a copy on a removal
 *         list when the chip holds the rule)--> free
 *
 * Invariants:
 *  1. Every handle a rule holds holds one use of its object: the written
 *     side (what the chip entry names) in the first count of the object
 *     (aggregation committed_uses, policer uses[0], indirect action `uses`),
 *     the pending side (what a multi-field rule takes at the next build) in
 *     the second; a statistics handle of extended actions 15 and 16 holds one
 *     use of its entry. A handle of 0 holds none.
 *  2. A rule is on exactly one of the block's lists while queued: exact-match
 *     rules on the exact-match list, others on the IPv4 or IPv6 ordered list
 *     (flag 0x2000); a deleted rule is on none.
 *  3. A removal-list node is a malloc'ed whole copy of a deleted rule with
 *     its own text; it keeps the written references until the build that
 *     takes it off drops them (ZVI_IwClassRuleWrittenRelease) and frees it
 *     (ZVI_IwClassRuleCopyFree).
 *  4. A refused create gives back its index and every use it took; a
 *     refused modify leaves the rule, its counts and the chip as they were.
 *  5. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_IW_CLASS_RULE_H
#define ZVI_IW_CLASS_RULE_H

#include <stdint.h>

#include "zdrv_iw_class.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rule state. */
#define ZVI_CLASS_RULE_IN_USE 0x1u
#define ZVI_CLASS_RULE_BUILT 0x2u      /* laid into the chip by a classifier build */
#define ZVI_CLASS_RULE_DISABLED 0x200u
#define ZVI_CLASS_RULE_DELETED 0x400u
#define ZVI_CLASS_RULE_NEW 0x1000u     /* new or changed since the last build */
#define ZVI_CLASS_RULE_QUEUED 0x2000u  /* on an ordered list */

/* Filter kinds (copied from the filter's type at create). */
#define ZVI_CLASS_KIND_EMC 0x1u
#define ZVI_CLASS_KIND_MFC 0x2u        /* also a rule without filter */
#define ZVI_CLASS_KIND_EXTENDED 0x4u   /* the filter allows extended actions */

/* Action bits of a rule. */
#define ZVI_CLASS_ACT_1 0x1u
#define ZVI_CLASS_ACT_FORWARD 0x2u
#define ZVI_CLASS_ACT_PRIORITY 0x4u
#define ZVI_CLASS_ACT_POLICER 0x8u
#define ZVI_CLASS_ACT_6 0x10u
#define ZVI_CLASS_ACT_MODIFIER 0x20u
#define ZVI_CLASS_ACT_PHS 0x40u
#define ZVI_CLASS_ACT_PREFIX_REMARK 0x80u
#define ZVI_CLASS_ACT_FILTER_MASK 0x100u
#define ZVI_CLASS_ACT_MAC_REPLACE 0x200u
#define ZVI_CLASS_ACT_MPLS_POP 0x400u
#define ZVI_CLASS_ACT_INDIRECT 0x800u
#define ZVI_CLASS_ACT_STATS 0x1000u
#define ZVI_CLASS_ACT_STATS_B 0x2000u
#define ZVI_CLASS_ACT_17 0x4000u

/* Chip action codes the rule code writes (the second form is code + 1). */
#define ZVI_CLASS_CODE_6 0u
#define ZVI_CLASS_CODE_MODIFIER 1u
#define ZVI_CLASS_CODE_1 2u
#define ZVI_CLASS_CODE_PRIORITY 4u
#define ZVI_CLASS_CODE_FORWARD 6u
#define ZVI_CLASS_CODE_POLICER 8u
#define ZVI_CLASS_CODE_INDIRECT 26u

/* Table kinds of ZVI_DfcRuleActionEntryModify. */
#define ZVI_CLASS_TABLE_ACTION 30u
#define ZVI_CLASS_TABLE_WRED 0xFFE0u

#define ZVI_CLASS_RULE_IMAGE 40u /* bytes of a rule's exact-match hash entry image */

/* One classifier rule (ZVI_iw_class_flow). */
typedef struct ZVI_iw_class_flow {
    ZV_U32 word0;                   /* not used by the rule code */
    ZV_U32 state;                   /* ZVI_CLASS_RULE_* */
    ZV_S32 next_free;               /* free list: next free index, -1 ends it */
    ZV_handle written_agg;          /* aggregation committed_uses */
    ZV_handle pending_agg;          /* aggregation pending_uses */
    ZV_handle written_policer;      /* policer uses[0] */
    ZV_handle pending_policer;      /* policer uses[1] */
    ZV_handle written_indirect;     /* indirect action first use count */
    ZV_handle pending_indirect;     /* indirect action second use count */
    struct ZVI_iw_class_flow *next; /* ordered, exact-match or removal list */
    struct ZVI_iw_class_flow *prev;
    ZV_U32 action_index;            /* set by the classifier build; low 16 bits passed on */
    ZV_U16 priority_value;
    ZV_U16 wred;
    ZV_U32 filter_mask;             /* extended action 9: the mask shifted by the filter's index */
    char *text;                     /* the rule's own copy of the rule text, or NULL */
    ZV_U32 action_bits;             /* ZVI_CLASS_ACT_* */
    ZV_handle flow;                 /* the rule's flow handle */
    ZV_dfc_flow_info filter_info;   /* filter handle and its two words; filter 0 without filter */
    ZV_U32 filter_kind;             /* ZVI_CLASS_KIND_* */
    ZV_U8 image[ZVI_CLASS_RULE_IMAGE]; /* exact-match hash entry as the chip holds it (EMC build) */
    ZV_U8 priority_mode;
    ZV_U8 priority_field_type;
    ZV_U8 phs_written;              /* PHS index of the written side */
    ZV_U8 phs_pending;              /* PHS index of the pending side */
    ZV_U32 prefix_remark;           /* extended action 8, packed */
    ZV_U32 mac_word;                /* extended action 10: first four address bytes */
    ZV_U16 mac_half;                /* extended action 10: last two address bytes */
    ZV_U8 mpls_pop;                 /* extended action 11 */
    ZV_U8 action_17;                /* extended action 17 */
    ZV_handle stats;                /* extended actions 15, 16: statistics entry (one use), or 0 */
    ZV_U32 stats_word;              /* extended actions 15, 16: byte 0 MD level, byte 1 kept, rest kept */
} ZVI_iw_class_flow;

/* The class block of a system (ZVI_iw_class_flow_block). */
typedef struct ZVI_iw_class_flow_block {
    ZV_U32 flags;                   /* ZVI_IW_CLASS_* (zvi_iw_system.h) */
    ZV_S32 head;                    /* free list, -1 when empty */
    ZV_S32 tail;
    ZV_U16 capacity;
    ZVI_iw_class_flow *entries;
    ZVI_iw_class_flow *ipv4_head;   /* ordered multi-field rules */
    ZVI_iw_class_flow *ipv4_tail;
    ZVI_iw_class_flow *ipv6_head;
    ZVI_iw_class_flow *ipv6_tail;
    ZVI_iw_class_flow *ipv4_removal; /* copies of deleted built multi-field rules */
    ZVI_iw_class_flow *ipv6_removal;
    ZVI_iw_class_flow *emc_head;    /* exact-match rules waiting for the build */
    ZVI_iw_class_flow *emc_tail;
    ZVI_iw_class_flow *emc_removal; /* copies of deleted built exact-match rules */
} ZVI_iw_class_flow_block;

/* Class block flags. */
#define ZVI_IW_CLASS_ENABLED 0x1u       /* classifier rules enabled: the entry array exists */
#define ZVI_IW_CLASS_IPV4_CHANGED 0x200u
#define ZVI_IW_CLASS_IPV6_CHANGED 0x800u

#ifdef __cplusplus
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZVI_iw_class_flow) == 148, "ZVI_iw_class_flow on a 32-bit host");
static_assert(sizeof(ZVI_iw_class_flow_block) == 56, "ZVI_iw_class_flow_block on a 32-bit host");
#endif
#endif

/* ---- the class block -------------------------------------------------------------- */

/* Lays out a class block of `capacity` rules, all free and linked in
   ascending order, both change bits set; enabled when capacity > 0.
   @return ZV_ERR_CLASS_REG_ALLOC_FAILED without host memory (nothing kept) */
ZV_status ZVI_IwClassInitialize(ZVI_iw_class_flow_block *block, ZV_U32 capacity);
/* Frees the rule array, the rules' texts and the copies on the removal lists. */
void ZVI_IwClassRelease(ZVI_iw_class_flow_block *block);
/* ZV_OK when no rule is in use, queued or waiting on a removal list.
   @return ZV_ERR_IW_SYSTEM_NOT_EMPTY otherwise */
ZV_status ZVI_IwClassEmpty(const ZVI_iw_class_flow_block *block);
/* 1 when rules wait for a classifier build: queued on the exact-match or an
   ordered list, or copies on a removal list; else 0. */
ZV_U32 ZVI_IwClassRulesWaiting(const ZVI_iw_class_flow_block *block);

/* The class block of a routing, bridging or NAT system (enabled or not).
   @return ZV_ERR_HANDLE for a system the chip does not have
   @return ZV_ERR_FLOW_TYPE_INCOMPATIBLE for a family without classifier rules
           (and for routing and NAT systems no module makes) */
ZV_status ZVI_IwClassBlockGet(ZV_handle system, ZVI_iw_class_flow_block **out);
/* The rule of a flow handle: the system's chip, an index inside the table
   and a rule in use.
   @return ZV_ERR_HANDLE otherwise; the errors of ZVI_IwClassBlockGet */
ZV_status ZVI_IwClassFlowGet(ZV_handle system, ZV_handle flow, ZVI_iw_class_flow **out);

/* ---- the rules ------------------------------------------------------------------------ */

/* Creates (`flow` 0) or modifies a rule; the worker of flow type 6.
   @return the flow handle, or an error status */
ZV_handle ZVI_IwFlowClassRuleModify(ZV_handle system, ZV_handle flow, ZV_U32 mode, ZV_U32 command,
                                    const ZV_flow_class_rule *config);
/* Deletes a rule (the flow API's type-6 delete). */
ZV_status ZVI_IwFlowClassRuleDelete(ZV_handle system, ZV_handle flow);
/* Queues a rule: exact-match rules on the exact-match list, others at the
   tail of their ordered list or, with `before` not 0, before that rule.
   @return ZV_INVALID_IW_INSERT_FLOW_OF_DIFF_CLASS_TYPES mixing an exact-match
           and a multi-field rule; ZV_ERR_HANDLE for a foreign `before` */
ZV_status ZVI_IwClassRuleSchedule(ZV_handle system, ZV_handle flow, ZV_handle before);

/* Checks a forward action's aggregation (class 13, not type 27, matching a
   bridging system's VLAN mode) and, on a write-through modify of a built,
   enabled rule, writes it into the rule's action entry and moves the
   rule's written references onto it. Nothing written on a create (mode
   255), a deferred modify (mode 1) or a disabled rule. */
ZV_status ZVI_DfcRuleFlowAggEntryModify(ZV_handle system, ZV_U32 index, ZV_U32 table, ZV_U32 code,
                                        ZV_handle aggregation, ZVI_iw_class_flow *rule, ZV_U32 command,
                                        ZV_U32 action_bits, ZV_U32 mode);

/* ---- what the classifier builds call ------------------------------------------------- */

/* Drops every written reference of a rule or a removal-list copy
   (aggregation with its PHS use of kind 1, policer, indirect action,
   statistics entry) and clears the handles. */
void ZVI_IwClassRuleWrittenRelease(ZVI_iw_class_flow *rule);
/* A multi-field build's move of a rule's pending references to the written
   side: the old written ones dropped, the pending ones counted as written. */
void ZVI_IwClassRulePendingCommit(ZVI_iw_class_flow *rule);
/* Frees a removal-list copy and its text (references already dropped). */
void ZVI_IwClassRuleCopyFree(ZVI_iw_class_flow *copy);

#ifdef __cplusplus
}
#endif

#endif
