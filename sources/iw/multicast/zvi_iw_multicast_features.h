/*
 * The chip's multicast block: the table of multicast group records, the
 * table of member records, their free lists and the chip areas of the member
 * records (virtual bus 23, 24 bytes each) and member statistics (virtual bus
 * 11, 12 or 44 bytes each). The multicast module builds and owns the block
 * and hangs it on the chip's registry block (zvi::slot::IwMulticast);
 * ZV_SysConfigGet copies the configuration words out.
 *
 * Invariants:
 *  1. group[0..groups) and member[0..members) are the whole tables: no index
 *     at or beyond the counts names a record.
 *  2. Member index i owns member record i and statistics record i for its
 *     whole life; an index is on its free list exactly while its flags are 0.
 *  3. A group's member chain (first / last, linked through prev / next) is
 *     the order of the chip chain: record i's next address is the record
 *     address of next, 0 for the last.
 *  4. Nothing here takes the registry lock: callers hold it.
 */
#ifndef ZVI_IW_MULTICAST_FEATURES_H
#define ZVI_IW_MULTICAST_FEATURES_H

#include <stdint.h>

#include "zdrv_system.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_list;

typedef struct ZVI_iw_mc_group_record {
    ZV_U32 config[ZV_SYS_CONFIG_MC_GROUP_WORDS]; /* the group's ZV_iw_mc_group */
    ZV_U32 state;                /* bit 0 in use, bit 9 disabled */
    ZV_S32 link;                 /* free list */
    struct ZVI_list *aggregations; /* handles of the attached aggregations, or NULL */
    ZV_S32 first, last;          /* the member chain, -1 when empty */
    ZV_U16 member_count;         /* enabled main entries */
    ZV_U16 max_edit_size;        /* 4 at create, never lowered */
} ZVI_iw_mc_group_record;

typedef struct ZVI_iw_mc_member_record {
    ZV_U32 config[ZV_SYS_CONFIG_MC_MEMBER_WORDS]; /* the member's ZV_iw_mc_member */
    ZV_U32 flags;                /* bit 0 in use, 9 disabled, 11 generic, 12 protection entry */
    ZV_U32 handle;
    ZV_S32 link;                 /* free list */
    ZV_S32 prev, next;           /* the group's chain */
    ZV_U32 group;                /* the owning group's index */
    ZV_U32 record;               /* chip address of member record i */
    uintptr_t record_host;
    ZV_S32 src_ip_count;
    ZV_U8 companion_count;
    ZV_U32 companions[3];        /* member handles */
} ZVI_iw_mc_member_record;

typedef struct ZVI_iw_multicast_block {
    ZV_U32 groups;                   /* records in `group` */
    ZVI_iw_mc_group_record *group;   /* indexed by the group handle's index */
    ZV_U32 members;                  /* records in `member` */
    ZVI_iw_mc_member_record *member; /* indexed by (subtype << 18) | index */
    ZV_U32 ready;                    /* 1 when the module built the block (records carry their in-use bits) */
    ZV_S32 group_head, group_tail;   /* free groups, -1 when empty */
    ZV_S32 member_head, member_tail; /* free members */
    uintptr_t records_host;          /* member records (virtual bus 23) */
    uintptr_t stats_host;            /* statistics records (virtual bus 11) */
    ZV_U32 stats_size;               /* 12 or 44 */
} ZVI_iw_multicast_block;

#ifdef __cplusplus
}
#endif

#endif
