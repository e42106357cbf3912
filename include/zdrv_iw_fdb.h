/*
 * Bridging systems: listing the forwarding table, reading the member sets,
 * draining learned addresses and aging.
 *
 * A member-set flow (ZV_IwFlowAdd types 2 and 7) says that bridge port P
 * carries VLAN V through flow aggregation A. Every such flow is kept in two
 * sorted host lists: the list of its bridge port (key: VLAN) and the list of
 * its VLAN (key: bridge-port index). ZV_IwVlanRead and ZV_IwBridgingPortRead
 * hand the first node of one of them to the application's callback (types 34
 * and 35); the application walks on with ZV_IwReadNextEntry.
 *
 * The callbacks of types 33, 34 and 35 run without the driver's lock, so they
 * may call the driver. Each takes one pointer:
 *   33: const ZV_l2_forward *   (one forwarding rule)
 *   34, 35: ZV_iw_member_entry * (the first node of a copy of the list, valid
 *                                 until the callback returns)
 */
#ifndef ZDRV_IW_FDB_H
#define ZDRV_IW_FDB_H

#include <stdint.h>

#include "zdrv_iw.h"
#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callback types (ZV_ControlRegister). */
#define ZV_CALLBACK_FORWARDING_RULE 33u /* void (*)(const ZV_l2_forward *) */
#define ZV_CALLBACK_VLAN_MEMBERS 34u    /* void (*)(ZV_iw_member_entry *): a bridge port's VLANs */
#define ZV_CALLBACK_BPORT_MEMBERS 35u   /* void (*)(ZV_iw_member_entry *): a VLAN's bridge ports */

/* One node of a member list. */
typedef struct ZV_iw_member_entry {
    ZV_U32 key;                       /* VLAN (a bridge port's list) or bridge-port index (a VLAN's list) */
    ZV_U32 value;                     /* the member-set flow's handle */
    struct ZV_iw_member_entry *next;  /* NULL at the end */
} ZV_iw_member_entry;

/* Flow type 2: bridge port `bport` carries `vlan` through `aggregation`. */
typedef struct ZV_bport_learning_rule {
    ZV_U32 bport;        /* bridge-port handle (class 18) */
    ZV_U16 vlan;         /* below 4,096; ignored by a VLAN-unaware system */
    ZV_U32 aggregation;  /* flow aggregation handle (class 13) */
} ZV_bport_learning_rule;

/* Flow type 7: the aggregation's own bridge port carries `vlan`. */
typedef struct ZV_agg_learning_rule {
    ZV_U32 aggregation;  /* flow aggregation handle (class 13) */
    ZV_U16 vlan;
} ZV_agg_learning_rule;

/* Match-mask bits of ZV_IwForwardingRuleFindAll (0 matches every entry). */
#define ZV_FDB_MATCH_MAC 0x001u          /* MAC address */
#define ZV_FDB_MATCH_VLAN 0x002u         /* VLAN identifier (bits 11-0) */
#define ZV_FDB_MATCH_AGGREGATION 0x004u  /* aggregation index; 0 matches the fixed actions */
#define ZV_FDB_MATCH_AGING 0x008u
#define ZV_FDB_MATCH_STATIC 0x010u
#define ZV_FDB_MATCH_BPORT 0x020u        /* bridge port (by tag) */
#define ZV_FDB_MATCH_DENY_SOURCE 0x040u
#define ZV_FDB_MATCH_ADDRESS_TYPE 0x080u /* unknown-unicast / unknown-multicast form */
#define ZV_FDB_MATCH_ACTION 0x100u

#ifdef __cplusplus
static_assert(sizeof(ZV_bport_learning_rule) == 12, "ZV_bport_learning_rule");
static_assert(sizeof(ZV_agg_learning_rule) == 8, "ZV_agg_learning_rule");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZV_iw_member_entry) == 12, "ZV_iw_member_entry on a 32-bit host");
#endif
#endif

/* Reports every forwarding entry of a bridging system that matches `rule`
   under `mask` to callback 33, one call per entry, bucket by bucket. The
   callback runs unlocked; while it runs the system cannot be deleted.
   @return ZV_OK (also at once for a system without a forwarding hash)
   @return ZV_ERR_HANDLE for a handle not of an IW system (class 16), or no
           such bridging system
   @return ZV_ERR_NULL_PTR without a rule
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit (also when the
           driver went away while a callback ran)
   A rule with mask 0x020 and a tag no bridge port of the chip carries
   matches no entry: the callback is not called and the answer is ZV_OK.
   @return ZV_ERR_MEMORY_ALLOCATION when the result queue cannot grow */
ZV_status ZV_IwForwardingRuleFindAll(ZV_handle system, const ZV_l2_forward *rule, ZV_U32 mask);

/* Hands a copy of bridge port `bport`'s member list (its VLANs) to callback 34.
   @return ZV_ERR_HANDLE for a system not of class 16 or a port not of class 18
   @return ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS for a port of another system
   @return ZV_ERR_NO_VLAN when the list is empty
   @return ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZV_IwVlanRead(ZV_handle system, ZV_handle bport);

/* Hands a copy of VLAN `vlan`'s member list (its bridge ports) to callback 35.
   @return ZV_ERR_HANDLE for a system not of class 16 (or no such system)
   @return ZV_ERR_IW_BPORT_INVALID_VLAN for a VLAN of 4,096 or more
   @return ZV_ERR_IW_SYS_NO_MEMBER_SET for a system without a VLAN table
   @return ZV_ERR_NO_BPORT when the list is empty (nothing called)
   @return ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZV_IwBridgingPortRead(ZV_handle system, ZV_U32 vlan);

/* The node after `node` (NULL at the end, or for NULL). No lock taken. */
ZV_iw_member_entry *ZV_IwReadNextEntry(const ZV_iw_member_entry *node);

/* Member sets are made by flows of types 2 and 7: both answer
   ZV_ERR_UNIMPLEMENTED and change nothing. */
ZV_status ZV_IwMemberSetInsert(ZV_handle system, ZV_handle bport, ZV_U32 vlan);
ZV_status ZV_IwMemberSetDelete(ZV_handle system, ZV_handle bport, ZV_U32 vlan);

/* Drains up to `max` learned entries of a bridging system into `entries`,
   in ring order; *count gets their number (0 with learning off).
   @return ZV_ERR_HANDLE for a handle that is not a created bridging system
   @return ZV_ERR_NULL_PTR without count (or without entries for max > 0)
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit */
ZV_status ZV_IwLearningQueueService(ZV_handle system, ZV_l2_forward *entries, ZV_U32 max, ZV_U32 *count);

/* One aging pass over a bridging system's forwarding hash: an entry with its
   aging bit has the bit cleared; a non-static entry without it is removed.
   @return ZV_ERR_HANDLE for a handle that is not a created bridging system
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return the first removal error (removals before it stay done) */
ZV_status ZV_IwAgingUpdate(ZV_handle system);

#ifdef __cplusplus
}
#endif

#endif
