/*
 * Class filters of an interworking system's DFC.
 *
 * A class filter names the packet fields from which the firmware builds a
 * lookup key, the kind of lookup (exact match, or the multi-field tables) and
 * what happens when no rule matches. Filters are added before the system is
 * built; the build writes the filter table to the chip. The handle of a
 * filter is 0x74000000 | which << 20 | chip << 18 | slot (class 29; which 1
 * IPv4 DFC, 2 IPv6 DFC); it does not name its system, so every call takes the
 * system handle beside it.
 *
 * ZV_IwClassFilterAdd answers the filter handle, or ZV_ERR_INCORRECT_REGISTRY_STATE
 * outside the initialised and committed states, ZV_ERR_HANDLE for a handle
 * that is not a created system, ZV_INVALID_IW_DFC_OPERATION for a system
 * without a DFC, ZV_INVALID_IW_CLASS_MAX_NUM_OF_FILTERS_EXCEED for a 33rd
 * filter, ZV_INVALID_IW_CLASS_MFC_FILTER_ALREADY_EXISTS after a multi-field
 * filter (it is always the last), and the refusals of the field, user-field,
 * no-match and type checks; a refused add leaves the DFC as it was.
 */
#ifndef ZDRV_IW_CLASS_H
#define ZDRV_IW_CLASS_H

#include <stdint.h>

#include "zdrv_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The DFC information of a system's configuration (16 bytes). */
struct ZV_dfc_sys_info {
    ZV_S32 hash_size_code; /* -1: no exact-match hash; 0-15: 2^(code + 5) buckets */
    ZV_U32 options;        /* bits 0 and 1: per-port filtering options */
    ZV_U32 word2;          /* 1: DFCT option bit 2 */
    ZV_U32 word3;
};

typedef enum ZV_class_filter_type {
    ZV_CLASS_FILTER_EMC = 1,
    ZV_CLASS_FILTER_MFC = 2,
    ZV_CLASS_FILTER_EMC_EXTENDED = 5,
    ZV_CLASS_FILTER_MFC_EXTENDED = 6
} ZV_class_filter_type;

typedef enum ZV_class_filter_no_match_action {
    ZV_CLASS_NO_MATCH_0 = 0, /* DFCT codes 0x00, 0x10, 0x20, 0x30, 0x60 */
    ZV_CLASS_NO_MATCH_1 = 1,
    ZV_CLASS_NO_MATCH_2 = 2, /* not for multi-field filters */
    ZV_CLASS_NO_MATCH_4 = 4,
    ZV_CLASS_NO_MATCH_8 = 8
} ZV_class_filter_no_match_action;

typedef enum ZV_field_ref_point {
    ZV_FIELD_REF_POINT_1 = 1, /* user-field reference points, codes 0-3 */
    ZV_FIELD_REF_POINT_2 = 2,
    ZV_FIELD_REF_POINT_4 = 4,
    ZV_FIELD_REF_POINT_8 = 8
} ZV_field_ref_point;

#define ZV_CLASS_USER_FIELDS 8u
#define ZV_CLASS_FIELD_IDS 16u
#define ZV_FIELD_ID_LIST_END 73u      /* ends the field_ids list */
#define ZV_CLASS_FIELDS_ID_LIST 0x40000000u /* fields bit 30: the field_ids list is used */

typedef struct ZV_class_user_field {
    ZV_U8 offset; /* bytes from the reference point */
    ZV_U8 size;   /* 1-4 bytes */
} ZV_class_user_field;

typedef struct ZV_class_filter_user_fields_config {
    ZV_U8 count; /* at most 8 */
    ZV_U32 reference_point; /* ZV_field_ref_point */
    ZV_class_user_field fields[ZV_CLASS_USER_FIELDS];
} ZV_class_filter_user_fields_config;

/* A class filter (68 bytes). */
typedef struct ZV_classification_filter {
    ZV_U32 fields;     /* bit mask of the key's fields; bit 30: field_ids */
    ZV_U32 no_match_action; /* ZV_class_filter_no_match_action */
    ZV_U32 type;       /* ZV_class_filter_type */
    ZV_class_filter_user_fields_config user_fields;
    ZV_U8 field_ids[ZV_CLASS_FIELD_IDS]; /* application field ids, ended by 73 */
    ZV_U32 ip_version; /* 1: the IPv6 DFC of a routing system */
    ZV_U8 src_prefix_length; /* bits */
    ZV_U8 dst_prefix_length;
    ZV_U32 option_prefix;
    ZV_U32 lpm_table;  /* LPM table handle of the LPM field */
} ZV_classification_filter;

#define ZV_CLASS_FILTER_MODIFY_FIELDS 0x1u
#define ZV_CLASS_FILTER_MODIFY_NO_MATCH 0x4u
#define ZV_CLASS_FILTER_MODIFY_TYPE 0x8u

/* Adds a filter: its handle, or an error status (ZV_ERR_CONFIG without a
   record). */
ZV_handle ZV_IwClassFilterAdd(ZV_handle system, const ZV_classification_filter *config);
/* mode 1 (register mode) changes what the next DFCT update writes; mode 0
   changes only the no-match action, in the live table at once. */
ZV_status ZV_IwClassFilterModify(ZV_handle system, ZV_handle filter, ZV_U32 mode, ZV_U32 what,
                                 const ZV_classification_filter *config);
ZV_status ZV_IwClassFilterEnable(ZV_handle system, ZV_handle filter);
ZV_status ZV_IwClassFilterDisable(ZV_handle system, ZV_handle filter);
/* The configuration given at add (field choice updated by register-mode
   modifies). */
ZV_status ZV_IwClassFilterGet(ZV_handle system, ZV_handle filter, ZV_classification_filter *out);

/* ---- classifier rules (flow type 6 of ZV_IwFlowAdd / Insert / Modify) ------------- */

/* The class filter a rule belongs to (12 bytes). */
typedef struct ZV_dfc_flow_info {
    ZV_handle filter; /* class filter handle (class 29) */
    ZV_U32 words[2];  /* kept with the rule */
} ZV_dfc_flow_info;

/* Match actions: bits 6-0 of match_action; bit 7 (ZV_CLASS_RULE_MODIFIER)
   selects the second form of the forward, priority, policer and indirect
   actions, and alone (action 0) is an action of its own. */
#define ZV_CLASS_RULE_ACTION_1 1u        /* no operand */
#define ZV_CLASS_RULE_FORWARD 2u         /* operand: flow aggregation handle */
#define ZV_CLASS_RULE_PRIORITY 4u        /* operand: ZV_CLASS_RULE_PRIORITY_OPERAND */
#define ZV_CLASS_RULE_POLICER 5u         /* operand: policer handle (class 36, subtypes 1-4) */
#define ZV_CLASS_RULE_ACTION_6 6u        /* no operand */
#define ZV_CLASS_RULE_EXTENDED 7u        /* operand: ZV_CLASS_RULE_EXT_COUNT; lists below */
#define ZV_CLASS_RULE_INDIRECT 13u       /* operand: indirect action handle */
#define ZV_CLASS_RULE_MODIFIER 0x80u

/* The operand of the priority action: its first three bytes. */
#define ZV_CLASS_RULE_PRIORITY_OPERAND(value, mode, field_type) \
    (((ZV_U32)(value) << 24) | ((ZV_U32)(mode) << 16) | ((ZV_U32)(field_type) << 8))
/* The operand of the extended action: its first byte, the number of actions. */
#define ZV_CLASS_RULE_EXT_COUNT(n) ((ZV_U32)(n) << 24)

/* Extended action types (one byte per action in ext_types). */
#define ZV_CLASS_EXT_FORWARD 2u       /* words[0]: aggregation */
#define ZV_CLASS_EXT_PHS_FORWARD 3u   /* bytes[0]: PHS index; words[1]: aggregation */
#define ZV_CLASS_EXT_PRIORITY 4u      /* bytes[0] value, bytes[1] mode, bytes[2] field type */
#define ZV_CLASS_EXT_POLICER 5u       /* words[0]: policer */
#define ZV_CLASS_EXT_PREFIX_REMARK 8u /* bytes 0-3 masks, 4-7 values, 8 DSCP flag, 9 DSCP, 10 VLAN-priority flag, 11 priority */
#define ZV_CLASS_EXT_FILTER_MASK 9u   /* words[0]: filter mask */
#define ZV_CLASS_EXT_MAC_REPLACE 10u  /* words[0] and the 16 bits at byte 4 */
#define ZV_CLASS_EXT_MPLS_POP 11u     /* bytes[0]: pop mode 0-5 */
#define ZV_CLASS_EXT_STATS 15u        /* words[0]: statistics handle; bytes[4]: MD level 0-7; words[1] kept */
#define ZV_CLASS_EXT_STATS_B 16u      /* as 15 */
#define ZV_CLASS_EXT_ACTION_17 17u    /* bytes[0] kept */

/* The 12-byte parameter record of one extended action. */
typedef union ZV_class_ext_param {
    ZV_U8 bytes[12];
    ZV_U16 halves[6];
    ZV_U32 words[3];
} ZV_class_ext_param;

/* A classifier rule (28 bytes on a 32-bit host). */
typedef struct ZV_flow_class_rule {
    const char *rule;                      /* rule text, NUL-terminated; may be NULL */
    const ZV_dfc_flow_info *filter_info;   /* NULL: a rule without filter */
    ZV_U16 match_action;                   /* ZV_CLASS_RULE_* */
    ZV_U32 operand;
    const ZV_U8 *ext_types;                /* extended actions: one type byte each */
    const ZV_class_ext_param *ext_params;  /* extended actions: one record each */
    ZV_U16 wred;                           /* written with command ZV_CLASS_RULE_CMD_WRED */
} ZV_flow_class_rule;

/* Command bits of ZV_IwFlowModify for classifier rules. */
#define ZV_CLASS_RULE_CMD_OPERAND 0x1u    /* the present action's aggregation, policer or indirect action */
#define ZV_CLASS_RULE_CMD_ACTION_1 0x8u   /* match action becomes 1 */
#define ZV_CLASS_RULE_CMD_ACTION_6 0x10u  /* match action becomes 6 */
#define ZV_CLASS_RULE_CMD_WRED 0x20u      /* the WRED value */
#define ZV_CLASS_RULE_CMD_PRIORITY 0x40u  /* the priority fields */
#define ZV_CLASS_RULE_CMD_MODIFIER 0x80u  /* match action becomes the bare modifier */
#define ZV_CLASS_RULE_CMD_NONE 0x100u     /* accepted, no effect */
#define ZV_CLASS_RULE_CMD_ACTION 0x200u   /* the configuration's match action */
#define ZV_CLASS_RULE_CMD_STATS 0x400u    /* statistics of extended actions 15, 16 (alone, write-through) */

/* ---- DFC indirect actions ------------------------------------------------------------ */

/* An indirect action is a shared action record that classifier rules of
   match action 13 point to: changing it changes every such rule at once.
   Its handle is 0x78100000 | chip << 18 | index (class 30, subtype 1). The
   table exists from ZV_SysCommit on, when the interworking configuration
   asks for indirect actions (feature flag bit 0) and max_indirect_actions is
   not 0. */

/* Action types. */
#define ZV_DFC_INDIRECT_TYPE_1 1u       /* no parameter */
#define ZV_DFC_INDIRECT_FORWARD 2u      /* words[0]: flow aggregation (class 13); modify: 0 clears */
#define ZV_DFC_INDIRECT_TYPE_6 6u       /* no parameter: clears type 1 */
#define ZV_DFC_INDIRECT_FILTER_MASK 9u  /* words[0]: filter mask */
#define ZV_DFC_INDIRECT_MAC_REPLACE 10u /* bytes 0-5: MAC address; bytes[6] 1: apply */
#define ZV_DFC_INDIRECT_STATS 12u       /* words[0]: flow-rule statistics entry (class 30, subtype 0); modify: 0 clears */
#define ZV_DFC_INDIRECT_LOG 14u         /* halves[0]: log value (needs interworking logging) */
#define ZV_DFC_INDIRECT_TYPE_17 17u     /* bytes[0]: value */

/* The 8-byte parameter record of one action. */
typedef union ZV_dfc_indirect_param {
    ZV_U8 bytes[8];
    ZV_U16 halves[4];
    ZV_U32 words[2];
} ZV_dfc_indirect_param;

/* An indirect action's configuration (12 bytes on a 32-bit host). */
typedef struct ZV_dfc_indirect_action {
    ZV_U8 count;                          /* actions, at least 1 */
    const ZV_U8 *types;                   /* ZV_DFC_INDIRECT_* */
    const ZV_dfc_indirect_param *params;  /* one record per action */
} ZV_dfc_indirect_action;

/* Command bits of ZV_IwDfcIndirectActionModify: the action types a modify
   rewrites (a listed type whose bit is clear is skipped). */
#define ZV_DFC_INDIRECT_CMD_FORWARD 0x1u
#define ZV_DFC_INDIRECT_CMD_STATS 0x2u
#define ZV_DFC_INDIRECT_CMD_FILTER_MASK 0x4u
#define ZV_DFC_INDIRECT_CMD_LOG 0x8u
#define ZV_DFC_INDIRECT_CMD_TYPE_1 0x10u
#define ZV_DFC_INDIRECT_CMD_TYPE_6 0x20u
#define ZV_DFC_INDIRECT_CMD_MAC_REPLACE 0x40u
#define ZV_DFC_INDIRECT_CMD_TYPE_17 0x80u

/* Creates an indirect action and writes its chip entry.
   @return the handle (class 30, subtype 1)
   @return ZV_ERR_CONFIG for a NULL configuration or NULL lists
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit, and while
           the chip has no table (before ZV_SysCommit, feature off, maximum 0)
   @return ZV_ERR_IW_NO_FREE_DFC_INDIRECT_ACTION_TABLE when every action is taken
   @return ZV_INVALID_IW_NUM_OF_ACTIONS_IN_FLOW for a count of 0
   @return ZV_INVALID_IW_DFC_OPERATION for an unknown type
   @return ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE / ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE
           for a forward / statistics handle that is not an aggregation /
           statistics entry in use
   @return ZV_ERR_IW_LOG_MODULE_IS_DISABLED for a log action without logging
   @return ZV_ERR_IW_MAC_REPLACE_CANT_BE_ASSOCIATED_WITH_FILTER_MASK
   A refused create takes nothing. */
ZV_handle ZV_IwDfcIndirectActionCreate(ZV_U32 chip, const ZV_dfc_indirect_action *config);
/* Rewrites the listed actions whose command bit is set.
   @return ZV_OK
   @return ZV_ERR_HANDLE for a handle not of class 30 subtype 1, outside the
           table or not in use
   @return the refusals of the create; a refused modify changes nothing */
ZV_status ZV_IwDfcIndirectActionModify(ZV_handle action, ZV_U32 command, const ZV_dfc_indirect_action *config);
/* Gives an action back (its chip entry stays as it was).
   @return ZV_OK
   @return ZV_ERR_HANDLE as for the modify
   @return ZV_ERR_DFC_RULES_NOT_DELETED_FOR_THIS_ACTION while a rule uses it */
ZV_status ZV_IwDfcIndirectActionDelete(ZV_handle action);

#ifdef __cplusplus
static_assert(sizeof(ZV_dfc_flow_info) == 12, "ZV_dfc_flow_info");
static_assert(sizeof(ZV_class_ext_param) == 12, "ZV_class_ext_param");
static_assert(sizeof(ZV_dfc_indirect_param) == 8, "ZV_dfc_indirect_param");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_flow_class_rule) == 28, "ZV_flow_class_rule on a 32-bit host");
static_assert(sizeof(ZV_dfc_indirect_action) == 12, "ZV_dfc_indirect_action on a 32-bit host");
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif
