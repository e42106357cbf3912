/*
 * Interworking systems: the per-chip pools of system indices and the tables
 * of system entries, one per system family.
 *
 * A system handle is 0x40000000 | type << 20 | chip << 18 | index; the type
 * selects the family (0 routing, 1 and 2 bridging, 3 MPLS, 8 NAT, switching
 * 4, 5, 7, 17) and the index the entry in that family's table.
 *
 * Invariants:
 *  1. Each routing, bridging, MPLS and NAT entry holds the common head
 *     ZVI_iw_system_entry; bit 0 of its state is set from a successful create
 *     to the delete, and nothing else of an entry is meaningful without it.
 *  2. The chip block's `iw_systems` word holds the chip's ZVI_iw_system_tables;
 *     a family's table has as many entries as the interworking limits allow.
 */
#ifndef ZVI_IW_SYSTEM_H
#define ZVI_IW_SYSTEM_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_SYSTEM_CREATED 0x1u

/* System types (handle bits 25-20). */
#define ZVI_IW_SYSTEM_ROUTING 0u
#define ZVI_IW_SYSTEM_BRIDGING_1 1u /* VLAN-unaware */
#define ZVI_IW_SYSTEM_BRIDGING_2 2u /* VLAN-aware */
#define ZVI_IW_SYSTEM_MPLS 3u
#define ZVI_IW_SYSTEM_NAT 8u

typedef ZV_status (*ZVI_iw_build_fn)(ZV_handle system);

/* The common head of a system entry. */
typedef struct ZVI_iw_system_entry {
    ZV_U32 state;        /* bit 0: created */
    void *rx_channels;   /* receive channels bound to the system */
    void *rx_devices;    /* devices bound to the system */
    ZVI_iw_build_fn build;
} ZVI_iw_system_entry;

/* A family's pool of system indices. */
typedef struct ZVI_iw_system_pool {
    ZV_U32 initialised;
    ZV_S32 head; /* -1 when empty */
    ZV_S32 tail;
    void *handles;
} ZVI_iw_system_pool;

struct ZVI_iw_bridging_system;

/* The chip's system pools and tables. */
typedef struct ZVI_iw_system_tables {
    ZVI_iw_system_pool routing_pool;
    ZVI_iw_system_pool nat_pool;
    ZVI_iw_system_pool bridging_pool;
    ZVI_iw_system_pool mpls_pool;
    ZVI_iw_system_pool switching_pool;
    void *routing;
    void *nat;
    struct ZVI_iw_bridging_system *bridging; /* iw_max.bridging_systems entries */
    void *switching;
    void *mpls;
} ZVI_iw_system_tables;

#ifdef __cplusplus
}
#endif

#endif
