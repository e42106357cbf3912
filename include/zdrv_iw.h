/*
 * Interworking: static forwarding rules of bridging systems (and MAC entries
 * of an Ethernet device's own table).
 *
 * A rule names a MAC address and VLAN, the bridge port behind which the
 * address lives (by the port's tag) and what the data path does with frames
 * sent to it: forward to a flow aggregation or one of four fixed actions.
 */
#ifndef ZDRV_IW_H
#define ZDRV_IW_H

#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a forwarding entry does with a frame. */
typedef enum ZV_l2_forward_type {
    ZV_L2_FORWARD_PASS = 0,   /* to `aggregation` */
    ZV_L2_FORWARD_DENY = 1,   /* discard */
    ZV_L2_FORWARD_DIRECT = 2, /* to the host */
    ZV_L2_FORWARD_RES_MC = 3, /* reserved multicast */
    ZV_L2_FORWARD_SVL = 4,    /* shared-VLAN learning; `aggregation` must be 0 */
    ZV_L2_FORWARD_NONE = 255  /* nothing to do */
} ZV_l2_forward_type;

/* Address types: a broadcast or multicast rule has MAC ff:ff:ff:ff:ff:ff. */
typedef enum ZV_l2_address_type {
    ZV_L2_ADDRESS_ORDINARY = 0,
    ZV_L2_ADDRESS_BROADCAST = 1, /* unknown unicast: VLAN field bit 12 */
    ZV_L2_ADDRESS_MULTICAST = 2  /* unknown multicast: VLAN field bit 13 */
} ZV_l2_address_type;

/* A forwarding rule (24 bytes). */
typedef struct ZV_l2_forward {
    ZV_U8 mac[6];
    ZV_U16 bport_tag;    /* tag of the bridge port behind which the address lives */
    ZV_U16 vlan;         /* low 12 bits used */
    ZV_U16 reserved;
    ZV_U32 aggregation;  /* flow aggregation handle (PASS), 0 with SVL */
    ZV_U8 static_flag;   /* 1: never aged */
    ZV_U8 hit_flag;      /* initial activity flag */
    ZV_U8 forward_type;  /* ZV_l2_forward_type */
    ZV_U8 aux_flag;      /* third entry flag, passed to the data path */
    ZV_U8 address_type;  /* ZV_l2_address_type */
    ZV_U8 reserved_2[3];
} ZV_l2_forward;

#ifdef __cplusplus
static_assert(sizeof(ZV_l2_forward) == 24, "ZV_l2_forward is 24 bytes");
#endif

/* Inserts or updates a forwarding rule of a bridging system (handle class
   16, subtype 1 or 2) or a MAC entry of an Ethernet device (class 4).
   @return ZV_OK (also at once for forward_type 255)
   @return ZV_ERR_HANDLE for another handle class, or no such system
   @return ZV_ERR_NULL_PTR without a rule
   @return ZV_ERR_BROADCAST_MAC_EXPECTED for a broadcast or multicast rule
           whose MAC is not ff:ff:ff:ff:ff:ff
   @return ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE for PASS with an aggregation
           index below 4, or SVL with a non-zero aggregation
   @return ZV_ERR_INVALID_PROCESS_MODE for a forward_type outside 0-4 and 255
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit
   @return ZV_ERR_ZDRV for a system handle of another system type
   @return ZV_ERR_IW_SYS_NO_FORWARDING_TABLE when the system has none
   @return ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS for a tag no bridge port carries
   @return ZV_ERR_BPORT_MAX_MAC when the bridge port holds its limit of
           entries (also for an address already behind it)
   @return ZV_ERR_IW_FLOW_AGG_UNSUPPORTED for a generic aggregation (type 27)
   @return ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM for an
           inter-system aggregation bound to a bridging system of the other
           type
   @return ZV_ERR_IW_MACLOOKUP_ALLOCATION when the table cannot grow */
ZV_status ZV_IwMacAddressInsert(ZV_handle system, const ZV_l2_forward *rule);

/* As ZV_IwMacAddressInsert, for a rule that exists (it is inserted when it
   does not): the aggregation index must be at least 32, and a bridge port at
   its limit is refused only when the rule moves to it from another port. */
ZV_status ZV_IwMacAddressModify(ZV_handle system, const ZV_l2_forward *rule);

/* Removes a forwarding rule of a bridging system; only mac, vlan and
   address_type are read. The bridge port behind it gives back one entry.
   @return ZV_ERR_NOT_EXIST_IN_HASH when there is no such rule
   @return ZV_ERR_HANDLE, ZV_ERR_NULL_PTR, ZV_ERR_BROADCAST_MAC_EXPECTED,
           ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_ZDRV as for insert */
ZV_status ZV_IwMacAddressRemove(ZV_handle system, const ZV_l2_forward *rule);

#ifdef __cplusplus
}
#endif

#endif
