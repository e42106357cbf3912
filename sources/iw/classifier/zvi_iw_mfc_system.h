/*
 * The MFC tables of an interworking system: build and switch, release, and
 * the write-through of one rule's action entry. Invariants: zvi_iw_mfc.h and
 * zvi_iw_mfc_system.cpp. Everything runs under the registry lock of the
 * public call.
 */
#ifndef ZVI_IW_MFC_SYSTEM_H
#define ZVI_IW_MFC_SYSTEM_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_MFC_SYSTEM_ENTRY 64u /* bytes per system entry of the MACLOOKUP / SYS_INFO tables */

/* Filter kind flags a rule keeps. */
#define ZVI_MFC_KIND_EMC 0x1u
#define ZVI_MFC_KIND_MFC 0x2u
#define ZVI_MFC_KIND_EXTENDED 0x4u

/* What a rule's basic (not extended) action entry is made of. Handles are
   those the entry uses: the pending side for a rule new or changed since
   the last build, else the written side. */
typedef struct ZVI_mfc_action_input {
    ZV_U32 disabled;       /* the rule is disabled */
    ZV_U32 bits;           /* action bits */
    ZV_U16 wred;
    ZV_U16 priority_value;
    ZV_U8 priority_mode;
    ZV_U8 priority_type;
    ZV_handle aggregation;
    ZV_handle policer;
    ZV_handle indirect;
} ZVI_mfc_action_input;

/* The basic action entry {word, value} of a rule on a system of type
   system_type (1, 2 bridging; 0 routing, 8 NAT).
   @return ZV_ERR_FLOW_TYPE_INCOMPATIBLE for action bits the system type
   has no entry for */
ZV_status ZVI_MfcBasicAction(ZV_U32 system_type, const ZVI_mfc_action_input *in, ZV_U16 *word, ZV_U16 *value);
/* The priority word of a rule's priority value, mode and field type. */
ZV_U16 ZVI_MfcPriorityWord(ZV_U16 value, ZV_U8 mode, ZV_U8 type);

/* Brings a system's MFC tables up to date with its class block and puts
   them in service (mode: passed to the extended-action encoding; filter: the
   DFC's MFC filter, 0 when none, subtype 2 selecting a routing system's IPv6
   list). Nothing is built while the list's change bit is clear. The rules of
   the list's ordered list are numbered in list order (new rules parsed, the
   others keeping their points, removed rules' points dropped); only once the
   new tables are in service do the rules take their numbers, pending
   references and built mark, and removed rules give up their uses. A build
   that fails changes none of that, and its parsed points are dropped.
   @return ZV_ERR_BAD_CLASSIFICATION_MODE for a system of another family,
   ZV_ERR_UNIMPLEMENTED for a routing or NAT system no module makes,
   ZV_ERR_MEMORY_ALLOCATION, ZV_ERR_IW_MFC_RULE_POINTS_ALLOCATION,
   ZV_ERR_IW_MAX_MFC_RULES_NUMBER, ZV_ERR_ZDRV for an old rule out of order,
   ZV_ERR_FLOW_TYPE_INCOMPATIBLE for a rule's actions the system has no
   entry for, the parse's and the build's errors (nothing changed), a
   failure to free the old tables after the switch (the new ones in service,
   the change bit left set) */
ZV_status ZVI_IwSystemCreateMfc(ZV_handle system, ZV_U32 mode, ZV_handle filter);
/* The host addresses of a system's MFC entry and of the spare entry:
   bridging systems in their MACLOOKUP entry, routing and NAT systems in
   their SYS_INFO entry (a routing system's IPv6 entry, which 2, at 32).
   @return ZV_ERR_UNIMPLEMENTED (other families, and routing or NAT systems no
   module makes),
   ZV_ERR_IW_GLOBAL_UNDEFINED, ZV_ERR_HANDLE */
ZV_status ZVI_MfcSystemEntries(ZV_handle system, ZV_U32 which, uintptr_t *entry, uintptr_t *spare);
/* The MFCPT entry of an index read from a system entry, bounded by the
   MFCPT's count. @return ZV_ERR_IW_MFC_OUT_OF_RANGE, ZV_ERR_IW_GLOBAL_UNDEFINED */
ZV_status ZVI_MfcEntryOfIndex(ZV_U32 chip, ZV_U32 index, uintptr_t *entry);
/* Puts the tables built in the spare's MFCPT entry in service (four writes
   to the system entry, then the spare takes the old index) and, 100 us
   later, frees the old set. */
ZV_status ZVI_MfcSwitch(ZV_U32 chip, uintptr_t entry, uintptr_t spare, ZV_U32 action_table);
/* Gives back the host records kept for the chip's systems (driver release). */
void ZVI_MfcRelease(ZV_U32 chip);
/* Frees a system's tables at its delete (which: low byte 1 IPv4, else IPv6). */
ZV_status ZVI_MfcFreeAll(ZV_handle system, ZV_U32 which);
/* Host address of the system's rule action table (0: none). */
ZV_status ZVI_MfcRuleActionTableBaseGet(ZV_handle system, ZV_U32 which, uintptr_t *table);
/* Rewrites rule `rule`'s action entry in place. Selector 0xFFE0 replaces
   the parameter bits 15-5 by `code` and nothing else. Otherwise kind (the
   rule's filter kind flags) with ZVI_MFC_KIND_EXTENDED writes the 8-byte
   entry {code, value, first, second}; without it code and value (an odd
   code is refused).
   @return ZV_ERR_IW_MFC_OUT_OF_RANGE for a rule the table in service does not
   have, ZV_INVALID_IW_CLASS_ACTION_TYPE for a kind whose entry form is not
   the table's, ZV_ERR_FLOW_TYPE_INCOMPATIBLE */
ZV_status ZVI_MfcRuleActionEntryModify(ZV_handle system, ZV_U32 rule, ZV_U32 selector, ZV_U32 code, ZV_U32 value,
                                       ZV_U32 which, ZV_U32 first, ZV_U32 second, ZV_U32 kind);
/* The same on an action table at host address `table` of `entries`
   entries (n + 1). */
ZV_status ZVI_MfcActionEntryWrite(uintptr_t table, ZV_U32 entries, ZV_U32 rule, ZV_U32 selector, ZV_U32 code,
                                  ZV_U32 value, ZV_U32 first, ZV_U32 second, ZV_U32 kind);
/* The extended results of rule `rule`'s entry.
   @return ZV_INVALID_IW_CLASS_ACTION_TYPE unless kind has bits 1 and 2 and
   the table in service has the extended form, ZV_ERR_IW_MFC_OUT_OF_RANGE */
ZV_status ZVI_MfcRuleExtendedResultModify(ZV_U32 first, ZV_U32 second, ZV_handle system, ZV_U32 which, ZV_U32 rule,
                                          ZV_U32 kind);

struct ZVI_iw_class_flow;
/* The classifier-rule writes of a built multi-field rule (the MFC module's
   objects.iw_mfc_action_entry and iw_mfc_extended_result): the entry of the
   rule's own number in the table in service of its rule list, of the form
   its filter kind says; `index` is not used, the rule record holds the
   number. Errors as ZVI_MfcRuleActionEntryModify and
   ZVI_MfcRuleExtendedResultModify; ZV_ERR_NULL_PTR without a rule. */
ZV_status ZVI_MfcRuleActionWrite(ZV_handle system, ZV_U32 index, ZV_U32 kind, ZV_U32 code, ZV_U32 operand,
                                 ZV_U32 operand2, ZV_U32 operand3, struct ZVI_iw_class_flow *rule);
ZV_status ZVI_MfcRuleResultWrite(ZV_handle system, ZV_U32 high, ZV_U32 low, struct ZVI_iw_class_flow *rule);

#ifdef __cplusplus
}
#endif

#endif
