/*
 * Interworking priority maps: DSCP maps (types 1 and 3) and VLAN priority
 * maps (types 2 and 4) in the chip's DSCP-map and VLAN-priority-map tables.
 *
 * A map handle is 0xA0000000 | type << 20 | chip << 18 | index (class 40);
 * its subtype is the map type given at create.
 *
 * ZV_IwPriorityMapCreate answers the handle, or ZV_ERR_INCORRECT_REGISTRY_STATE
 * before driver initialisation, ZV_ERR_IW_GLOBAL_UNDEFINED for a chip
 * without interworking, ZV_ERR_NO_FREE_DSCPMT / ZV_ERR_NO_FREE_VPMT when the
 * table is full, ZV_INVALID_PRIORITY_MAP_TYPE for a type other than 1-4,
 * ZV_ERR_CONFIG without entries and ZV_INVALID_IW_DSCPMT_VLAN_PRIORITY_VALUE
 * for a type-1 priority of 8 or more (the map is not created, its index is
 * free again). ZV_IwPriorityMapModify and ZV_IwPriorityMapDelete refuse a
 * handle of class 40 whose subtype is no map type (1-4) with
 * ZV_INVALID_PRIORITY_MAP_TYPE, and any other handle that is not a created
 * map with ZV_ERR_HANDLE; a refused modify
 * leaves the words before the refused entry written. A deleted map's index
 * is reused after every index that was free before it.
 */
#ifndef ZDRV_IW_PRIORITY_MAP_H
#define ZDRV_IW_PRIORITY_MAP_H

#include "zdrv_iw_flow_agg.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_IW_DSCP_MAP_ENTRIES 64u  /* records of a DSCP map */
#define ZV_IW_VPMT_RECORDS 8u       /* records of a VLAN map half: type 2 one array, type 4 two */
#define ZV_IW_DSCP_MAP_NONE 0xFFu   /* a type-3 value that sets nothing */

/* Priority map types (the map handle's subtype). */
typedef enum ZV_iw_priority_map_type {
    ZV_IW_PRIORITY_MAP_DSCP = 1,
    ZV_IW_PRIORITY_MAP_VLAN = 2,
    ZV_IW_PRIORITY_MAP_DSCP_B = 3,
    ZV_IW_PRIORITY_MAP_VLAN_B = 4
} ZV_iw_priority_map_type;

/* DSCP map input, type 1: 64 entries. */
typedef struct ZV_iw_dscp_map_entry {
    ZV_U32 mode;
    ZV_U8 value;
    ZV_U8 vlan_priority;      /* 0-7 */
    ZV_U16 second_value;      /* low 11 bits */
} ZV_iw_dscp_map_entry;

/* DSCP map input, type 3: 64 entries. */
typedef struct ZV_iw_dscp_map_entry_b {
    ZV_U8 first_value;        /* 0xFF: none */
    ZV_U8 reserved_a[3];
    ZV_U32 mode;
    ZV_U8 second_value;
    ZV_U8 third_value;
    ZV_U8 reserved_b[2];
} ZV_iw_dscp_map_entry_b;

/* One priority of a VLAN priority map (6 bytes). */
typedef struct ZV_priority_vpmt_entry {
    ZV_U16 new_value;
    ZV_U8 mode;           /* 2: the pass-through form */
    ZV_U8 unused;
    ZV_U16 second_value;
} ZV_priority_vpmt_entry;

/* Priority maps (class 40). */
ZV_handle ZV_IwPriorityMapCreate(ZV_U32 chip, ZV_U32 type, void *entries);
ZV_status ZV_IwPriorityMapModify(ZV_handle map, ZV_U32 command, void *entries);
ZV_status ZV_IwPriorityMapDelete(ZV_handle map);

#ifdef __cplusplus
static_assert(sizeof(ZV_iw_dscp_map_entry) == 8, "ZV_iw_dscp_map_entry");
static_assert(sizeof(ZV_iw_dscp_map_entry_b) == 12, "ZV_iw_dscp_map_entry_b");
static_assert(sizeof(ZV_priority_vpmt_entry) == 6, "ZV_priority_vpmt_entry");
}
#endif

#endif
