/*
 * The chip's multicast block as ZV_SysConfigGet reads it: the table of
 * multicast group records and the table of member records. The multicast
 * module builds and owns the block and hangs it on the chip's registry block
 * (`iw_multicast`); only the configuration words that are copied out are
 * declared here, the module completes the records.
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

/* The chip's multicast block.
   @return ZV_ERR_HANDLE for a chip without a block (or beyond the chip count) */
ZV_status ZVI_RegistryIwMulticastGet(ZV_U32 lock, ZVI_iw_multicast_block **out, ZV_U32 chip);
ZV_status ZVI_RegistryIwMulticastRelease(ZV_U32 lock, ZVI_iw_multicast_block **out);
/* Hangs the block on the chip (NULL takes it off); the caller keeps owning it.
   @return ZV_ERR_ZELVANE for a chip beyond the chip count */
ZV_status ZVI_RegistryIwMulticastInstall(ZV_U32 chip, ZVI_iw_multicast_block *block);

#ifdef __cplusplus
}
#endif

#endif
