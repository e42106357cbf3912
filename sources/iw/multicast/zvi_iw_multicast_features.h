/*
 * The chip's multicast block as ZV_SysConfigGet reads it: the table of
 * multicast group records and the table of member records. The multicast
 * module builds and owns the block and hangs it on the chip's registry block
 * (zvi::slot::IwMulticast); only the configuration words that are copied out
 * are declared here, the module completes the records.
 *
 * Invariants:
 *  1. group[0..groups) and member[0..members) are the whole tables: no index
 *     at or beyond the counts names a record.
 *  2. Nothing here takes the registry lock: callers hold it.
 */
#ifndef ZVI_IW_MULTICAST_FEATURES_H
#define ZVI_IW_MULTICAST_FEATURES_H

#include "zdrv_system.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZVI_iw_mc_group_record {
    ZV_U32 config[ZV_SYS_CONFIG_MC_GROUP_WORDS]; /* the group's configuration */
} ZVI_iw_mc_group_record;

typedef struct ZVI_iw_mc_member_record {
    ZV_U32 config[ZV_SYS_CONFIG_MC_MEMBER_WORDS]; /* the member's configuration */
} ZVI_iw_mc_member_record;

typedef struct ZVI_iw_multicast_block {
    ZV_U32 groups;                   /* records in `group` */
    ZVI_iw_mc_group_record *group;   /* indexed by the group handle's index */
    ZV_U32 members;                  /* records in `member` */
    ZVI_iw_mc_member_record *member; /* indexed by (subtype << 18) | index */
} ZVI_iw_multicast_block;

#ifdef __cplusplus
}
#endif

#endif
