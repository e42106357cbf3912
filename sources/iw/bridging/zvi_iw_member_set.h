/*
 * Member-set flows of bridging systems (flow types 2 and 7) and their host
 * member lists.
 *
 * A member-set flow occupies a general flow entry of its system's flow block
 * and an 8-byte side record {word, VLAN, bridge-port index}. It appears in
 * two sorted lists of ZV_iw_member_entry nodes: its bridge port's (key: VLAN,
 * head in the bridge-port record) and, when the system keeps a VLAN table,
 * its VLAN's (key: bridge-port index, head in the VLAN's record). Its hash
 * entry (type 2) or port transmit word (type 1 with learning) is written by
 * the flow build.
 *
 * Invariants:
 *  1. A list's first node is the first one inserted while the list was
 *     empty; every later node is kept behind it in ascending key order.
 *  2. Per list, a key is held by at most one node: a create onto a held key
 *     is refused, and a modify first refuses a {VLAN, port} another flow
 *     holds, so no refusal leaves a half-moved flow.
 *  3. Use counts balance: a flow holds one pending use of its pending
 *     aggregation and one committed use of its committed one.
 */
#ifndef ZVI_IW_MEMBER_SET_H
#define ZVI_IW_MEMBER_SET_H

#include "iw/bridging/zvi_iw_bridging.h"
#include "zdrv_iw_bridging.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The side record of a member-set flow. */
typedef struct ZVI_iw_member_flow {
    ZV_U32 word;   /* left 0 */
    ZV_U16 vlan;   /* 0 in a VLAN-unaware system */
    ZV_U16 bport;  /* bridge-port index */
} ZVI_iw_member_flow;

#ifdef __cplusplus
static_assert(sizeof(ZVI_iw_member_flow) == 8, "member-set side record");
#endif

/* General flow flags a member-set flow uses. */
#define ZVI_IW_FLOW_IN_USE 0x0001u
#define ZVI_IW_FLOW_WRITTEN 0x0002u
#define ZVI_IW_FLOW_AGG_PENDING 0x1000u
#define ZVI_IW_FLOW_QUEUED 0x2000u
#define ZVI_IW_MEMBER_FLOW_CREATED (ZVI_IW_FLOW_IN_USE | ZVI_IW_FLOW_AGG_PENDING) /* 0x1001 */

#define ZVI_IW_MEMBER_FLOW_TYPE_BPORT 2u /* ZV_bport_learning_rule */
#define ZVI_IW_MEMBER_FLOW_TYPE_AGG 7u   /* ZV_agg_learning_rule */

/* Creates (`flow` 0) or modifies `flow` (mask bit 0: the aggregation) a
   member-set flow of flow type 2 or 7. Registry lock held.
   @return the flow handle (0x30200000 | chip << 18 | index)
   @return ZV_ERR_UNSUPPORTED_COMMAND, ZV_ERR_IW_SYS_NO_MEMBER_SET,
           ZV_ERR_IW_BPORT_INVALID_VLAN, ZV_ERR_IW_PORT,
           ZV_ERR_IW_SYS_LEARNING_DISABLED, ZV_ERR_FLOW_TYPE_INCOMPATIBLE,
           ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE, ZV_ERR_IW_FLOW_AGG_UNSUPPORTED,
           ZV_ERR_NO_FREE_FLOW, ZV_ERR_INPUT_BPORT_HANDLE,
           ZV_ERR_IW_BPORT_CHANGE_IS_FORBIDDEN, ZV_ERR_IW_BPORT_FLOW_ALREADY_EXIST
           (type 1), ZV_ERR_IW_BPORT_VLAN_FLOW_ALREADY_EXIST (type 2),
           ZV_ERR_IW_LINKED_LIST_ALLOCATION, ZV_ERR_HANDLE (no such system or
           flow) */
ZV_handle ZVI_IwBridgeFlowModify(ZV_handle system, ZV_handle flow, ZV_U32 type, ZV_U32 mask, const void *config);

/* Inserts {key, value} into a sorted member list (see invariant 1).
   @return ZV_ERR_IW_LINKED_LIST_ALLOCATION without host memory
   @return on create (`create` true; a modify may hold the key) onto a held
           key: ZV_ERR_IW_BPORT_FLOW_ALREADY_EXIST (system type 1) or
           ZV_ERR_IW_BPORT_VLAN_FLOW_ALREADY_EXIST (type 2) */
ZV_status ZVI_LinkedListInsert(bool create, ZV_U32 system_type, ZV_U32 key, ZV_U32 value, ZV_iw_member_entry **list);
/* Unlinks and frees the first node with the key.
   @return ZV_ERR_NOT_IN_LIST when there is none */
ZV_status ZVI_LinkedListDelete(ZV_U32 key, ZV_iw_member_entry **list);
/* The node holding `key`, NULL when none. */
ZV_iw_member_entry *ZVI_LinkedListFind(ZV_iw_member_entry *list, ZV_U32 key);
/* Frees every node of a list and empties it. */
void ZVI_LinkedListFree(ZV_iw_member_entry **list);

/* The head of a bridge port's member list (its VLANs), NULL without the
   record; the head of a VLAN's member list (its bridge ports), NULL without
   a VLAN table or for a VLAN of 4,096 or more. */
ZV_iw_member_entry **ZVI_IwBPortMemberList(ZV_U32 chip, ZV_U32 bport);
ZV_iw_member_entry **ZVI_IwVlanMemberList(ZVI_iw_bridging *bridging, ZV_U32 vlan);

/* The entry of a created bridging system (class 16, subtype 1 or 2, a chip
   the driver has, an index within the chip's table), NULL otherwise. */
ZVI_iw_bridging_system *ZVI_IwBridgingSystemOf(ZV_handle system);

/* The application's callback of a type (33, 34, 35), NULL when none. Read
   under the registry lock, called after it is released. */
typedef void (*ZVI_iw_list_callback)(void *record);
ZVI_iw_list_callback ZVI_IwListCallbackGet(ZV_U32 type);

/* Port transmit table of a type-1 system with learning: word `bport` gets the
   aggregation handle / is cleared.
   @return ZV_ERR_IW_BPORT_FLOW_ALREADY_EXIST when the word is not 0
   @return ZV_ERR_IW_PORT for a port beyond the table or a system without one */
ZV_status ZVI_IwTxBPortBindingCreate(ZVI_iw_bridging *bridging, ZV_U32 bport, ZV_handle aggregation);
ZV_status ZVI_IwTxBPortBindingDelete(ZVI_iw_bridging *bridging, ZV_U32 bport);

#ifdef __cplusplus
}
#endif

#endif
