/*
 * The exact-match (EMC) classifier: the action words and extended results of
 * classifier rules, the system-build step that lays exact-match rules into
 * their DFC's EMC hash, and the write-through of a single rule's action.
 *
 * EMC hash entry (chip memory, virtual bus 21, 40 bytes):
 *
 *     0   link word (the hash engine's)
 *     4   action word: bits 31-16 code field, bits 15-0 operand
 *     8   key: 32 bytes, or 28 bytes + the extended result at 36 for filters
 *         that allow extended actions
 *
 * Code field of the basic actions: bits 4-0 the action code, bits 15-5 the
 * rule's WRED value; extended actions with parameters of their own use the
 * whole field.
 *
 * A rule's life in the hash:
 *
 *     created (0x1000) --build--> laid (0x2, image = chip entry)
 *        |                            |  write-through: action word rewritten
 *        |                            |  in place, entry found by lookup
 *        |                            v
 *        |                        deleted --build--> removed, references dropped
 *        +--duplicate key at build--> stays unbuilt (0x1000 kept, 0x2 clear)
 *
 * Invariants:
 *  1. An entry is found for a write-through by lookup, never by insert: a
 *     rule whose key is absent gets ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH and
 *     nothing is written.
 *  2. A key already in the hash is never inserted over: the later rule of the
 *     pair stays unbuilt and the build reports the duplicate after walking the
 *     whole list; the rules after it are laid normally.
 *  3. A rule's image (its 40-byte copy of the chip entry) is the lookup key
 *     for removal and write-through.
 *  4. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_IW_EMC_H
#define ZVI_IW_EMC_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_iw_class_flow; /* a classifier rule's host entry */

#define ZVI_EMC_ENTRY_BYTES 40u
#define ZVI_EMC_ACTION_OFFSET 4u
#define ZVI_EMC_KEY_OFFSET 8u
#define ZVI_EMC_EXTENDED_OFFSET 36u
#define ZVI_EMC_KEY_BYTES 32u
#define ZVI_EMC_EXTENDED_KEY_BYTES 28u

/* Table kind of a write that replaces only the WRED bits of an action. */
#define ZVI_DFC_TABLE_KIND_WRED 0xFFE0u
/* Table kind of a forwarding write. */
#define ZVI_DFC_TABLE_KIND_FORWARD 30u

/* Rule state bits the EMC classifier reads and sets. */
#define ZVI_DFC_RULE_IN_USE 0x1u
#define ZVI_DFC_RULE_BUILT 0x2u
#define ZVI_DFC_RULE_DISABLED 0x200u
#define ZVI_DFC_RULE_DELETED 0x400u
#define ZVI_DFC_RULE_CHANGED 0x1000u

/* Action bits of a rule. */
#define ZVI_DFC_ACTION_1 0x1u
#define ZVI_DFC_ACTION_FORWARD 0x2u
#define ZVI_DFC_ACTION_PRIORITY 0x4u
#define ZVI_DFC_ACTION_POLICER 0x8u
#define ZVI_DFC_ACTION_6 0x10u
#define ZVI_DFC_ACTION_MODIFIER 0x20u
#define ZVI_DFC_ACTION_PHS 0x40u
#define ZVI_DFC_ACTION_PREFIX_REMARK 0x80u
#define ZVI_DFC_ACTION_FILTER_MASK 0x100u
#define ZVI_DFC_ACTION_MAC_REPLACE 0x200u
#define ZVI_DFC_ACTION_MPLS_POP 0x400u
#define ZVI_DFC_ACTION_INDIRECT 0x800u
#define ZVI_DFC_ACTION_STATS_15 0x1000u
#define ZVI_DFC_ACTION_STATS_16 0x2000u
#define ZVI_DFC_ACTION_17 0x4000u

/* What the action encoders read of a rule: its state, action bits and the
   operands of its written side. Handles are whole handles (0: none). */
typedef struct ZVI_dfc_action_source {
    ZV_U32 state;            /* ZVI_DFC_RULE_* */
    ZV_U32 bits;             /* ZVI_DFC_ACTION_* */
    ZV_U16 wred;             /* the rule's WRED value */
    ZV_U32 priority_value;
    ZV_U8 priority_mode;     /* bit 0: value ORed with the field bits, bit 1: value | 0x8000 */
    ZV_U8 priority_type;     /* priority field type bits */
    ZV_handle aggregation;   /* written flow aggregation */
    ZV_handle policer;       /* written policer */
    ZV_handle indirect;      /* written indirect action */
    ZV_U32 phs_value;        /* the PHS value of the rule's PHS index (action 0x40) */
    ZV_U32 filter_mask;      /* the filter mask, already shifted by the filter's index */
    ZV_U32 prefix_remark;    /* the prefix-remark word */
    ZV_U8 mac[6];            /* the MAC replace value, in order */
    ZV_U8 mpls_pop_mode;
    ZV_handle statistics;    /* statistics entry of actions 0x1000 / 0x2000, 0 when none */
    ZV_U8 statistics_level;  /* maintenance-domain level */
    ZV_U8 statistics_flag;   /* 1: the entry counts both directions */
    ZV_U8 action17;          /* the byte of action 0x4000 */
} ZVI_dfc_action_source;

/* The action word of a code field and an operand. */
static inline ZV_U32 ZVI_EmcActionWord(ZV_U32 code, ZV_U32 operand)
{
    return (code << 16) | (operand & 0xFFFFu);
}

/* The priority operand of a rule's priority value, mode and field type.
   @return ZV_INVALID_IW_CLASS_PRIORITY_FIELD for a field type with bit 2 or 3
           together with bit 1 under mode bit 0 */
ZV_status ZVI_DfcPriorityOperand(ZV_U32 value, ZV_U8 mode, ZV_U8 type, ZV_U32 *operand);

/* The code field and operand of a rule whose filter does not allow extended
   actions, on a system of type system_type (0 routing, 1 and 2 bridging,
   8 NAT; other types give 0, 0). (0, 0) means no action is written.
   @return the priority operand's error */
ZV_status ZVI_DfcBasicAction(ZV_U32 system_type, const ZVI_dfc_action_source *source, ZV_U32 *code,
                             ZV_U32 *operand);

/* The code field, operand and extended result halves of a rule whose filter
   allows extended actions. Any output may be NULL.
   @return ZV_ERR_NOT_IMPLEMENTED for system types other than 0, 1, 2, 8 and
           for a prefix remark with a priority whose mode lacks bit 1,
           ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE for forward with prefix remark and
           no aggregation, ZV_INVALID_IW_CLASS_PRIORITY_VALUE for such a
           priority above 63, ZV_ERR_FLOW_TYPE_INCOMPATIBLE for action bits
           with no encoding, the priority operand's error */
ZV_status ZVI_DfcExtendedAction(ZV_U32 system_type, const ZVI_dfc_action_source *source, ZV_U32 *code,
                                ZV_U32 *operand, ZV_U32 *high, ZV_U32 *low);

/* ---- on rules -------------------------------------------------------------- */

/* The EMC step of a system build: removes the deleted exact-match rules from
   their hash and lays the new and changed ones in. The second argument is
   not used. Returns ZV_OK or the first error; a duplicate key
   (ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH) and a removal that found nothing
   (ZV_INVALID_IW_EMC_FLOW_DEL_IN_HASH) are reported after the whole list. */
ZV_status ZVI_IwSystemCreateEmc(ZV_handle system, ZV_U32 unused);

/* Writes a rule's action: exact-match rules (filter kind bit 0) into their
   hash entry, other rules into the multi-field action table.
   table_kind ZVI_DFC_TABLE_KIND_WRED: code is the WRED value, the action
   code and operand stay. */
ZV_status ZVI_DfcRuleActionEntryModify(ZV_handle system, ZV_U32 index, ZV_U32 table_kind, ZV_U32 code,
                                       ZV_U32 operand, ZV_U32 operand2, ZV_U32 operand3,
                                       struct ZVI_iw_class_flow *rule);
/* Rewrites the action word of an exact-match rule's chip entry and image.
   which: 1 (IPv4 or the only DFC), 2 (a routing system's IPv6 DFC).
   @return ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED, ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH
           when the rule's key is not in the hash (nothing written) */
ZV_status ZVI_EmcRuleActionEntryModify(ZV_handle system, ZV_U32 table_kind, ZV_U32 code, ZV_U32 operand,
                                       struct ZVI_iw_class_flow *rule, ZV_U32 which);
/* The action word (code, operand) and extended result (high, low) of a rule
   whose filter allows extended actions (ZVI_DfcExtendedAction on the rule's
   fields; the PHS value is read from its aggregation). Outputs may be NULL. */
ZV_status ZVI_DfcRuleExtendedActionCntrModify(ZV_U32 *operand, ZV_U32 *code, ZV_U32 *high, ZV_U32 *low,
                                              const struct ZVI_iw_class_flow *rule, ZV_handle system);
/* Writes the extended result of a rule whose filter allows extended actions.
   @return ZV_INVALID_IW_CLASS_ACTION_TYPE for any other rule */
ZV_status ZVI_DfcRuleExtendedResultModify(ZV_handle system, ZV_U32 high, ZV_U32 low,
                                          struct ZVI_iw_class_flow *rule);
/* The extended result word of an exact-match rule's chip entry and image.
   @return ZV_INVALID_IW_CLASS_ACTION_TYPE (filter kind lacks bits 0 and 2),
           ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED, ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH
           (key not in the hash, nothing written) */
ZV_status ZVI_EmcRuleExtendedResultModify(ZV_U32 high, ZV_U32 low, ZV_handle system, ZV_U32 which,
                                          struct ZVI_iw_class_flow *rule);

/* A two-half action: type 1 {index x 32 + 2, 0}, type 2 {index x 32 + 6,
   value}. @return ZV_INVALID_IW_CLASS_ACTION_TYPE for other types */
ZV_status ZVI_IwSystemDfcCreateFlowAction(ZV_U32 type, ZV_U32 value, ZV_U32 index, ZV_U32 out[2]);

#ifdef __cplusplus
}
#endif

#endif
