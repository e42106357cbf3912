/*
 * Interworking priority maps: DSCP maps (types 1 and 3) and VLAN priority
 * maps (types 2 and 4) in the chip's DSCP-map and VLAN-priority-map tables.
 *
 * A map handle is 0xA0000000 | type << 20 | chip << 18 | index (class 40);
 * its subtype is the map type given at create.
 */
#ifndef ZDRV_IW_PRIORITY_MAP_H
#define ZDRV_IW_PRIORITY_MAP_H

#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Map types (the handle's subtype). */
#define ZV_IW_PRIORITY_MAP_DSCP 1u      /* 64 ZV_iw_dscp_map_entry */
#define ZV_IW_PRIORITY_MAP_VLAN 2u      /* 8 ZV_priority_vpmt_entry, used for both halves */
#define ZV_IW_PRIORITY_MAP_DSCP_3 3u    /* 64 ZV_iw_dscp_map_entry_3 */
#define ZV_IW_PRIORITY_MAP_VLAN_DEI 4u  /* 16 ZV_priority_vpmt_entry: entries 0-7, then 8-15 */

#define ZV_IW_DSCP_MAP_ENTRIES 64u
#define ZV_IW_VPMT_RECORDS 8u
#define ZV_IW_DSCP_MAP_NONE 0xFFu /* a type-3 value that sets nothing */

/* One DSCP value of a type-1 map (8 bytes). */
typedef struct ZV_iw_dscp_map_entry {
    ZV_U32 mode;          /* 2: the pass-through form; else bits 0, 2, 3 are options */
    ZV_U8 value;
    ZV_U8 vlan_priority;  /* 0-7 */
    ZV_U16 second_value;  /* its low 11 bits are used */
} ZV_iw_dscp_map_entry;

/* One DSCP value of a type-3 map (12 bytes). */
typedef struct ZV_iw_dscp_map_entry_3 {
    ZV_U8 first_value;    /* ZV_IW_DSCP_MAP_NONE: none */
    ZV_U8 unused[3];
    ZV_U32 mode;          /* 2: the pass-through form */
    ZV_U8 second_value;   /* ZV_IW_DSCP_MAP_NONE: none */
    ZV_U8 third_value;    /* ZV_IW_DSCP_MAP_NONE: none */
    ZV_U8 unused_2[2];
} ZV_iw_dscp_map_entry_3;

/* One priority of a VLAN priority map (6 bytes). */
typedef struct ZV_priority_vpmt_entry {
    ZV_U16 new_value;
    ZV_U8 mode;           /* 2: the pass-through form */
    ZV_U8 unused;
    ZV_U16 second_value;
} ZV_priority_vpmt_entry;

/* Creates a map of `type` on `chip` from `entries` (the record array of the
   type, above).
   @return the map handle
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before driver initialisation
   @return ZV_ERR_IW_GLOBAL_UNDEFINED for a chip without interworking
   @return ZV_ERR_NO_FREE_DSCPMT / ZV_ERR_NO_FREE_VPMT when the table is full
   @return ZV_INVALID_PRIORITY_MAP_TYPE for a type other than 1-4
   @return ZV_INVALID_IW_DSCPMT_VLAN_PRIORITY_VALUE for a type-1 priority of
           8 or more (the map is not created) */
ZV_handle ZV_IwPriorityMapCreate(ZV_U32 chip, ZV_U32 type, const void *entries);

/* Rewrites a map from `entries`; `command` is handed to the VLAN map writer.
   @return ZV_ERR_HANDLE for a handle that is not a created map
   @return ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_IW_GLOBAL_UNDEFINED,
           ZV_INVALID_IW_DSCPMT_VLAN_PRIORITY_VALUE (the words before the
           refused entry are written) */
ZV_status ZV_IwPriorityMapModify(ZV_handle map, ZV_U32 command, const void *entries);

/* Resets a map's table words and gives its index back (reused after every
   index that was free before it).
   @return ZV_ERR_HANDLE for a handle that is not a created map
   @return ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_IW_GLOBAL_UNDEFINED */
ZV_status ZV_IwPriorityMapDelete(ZV_handle map);

#ifdef __cplusplus
}
#endif

#endif
