/*
 * IP fragmentation and reassembly on routing flow aggregations (types 0, 16,
 * 20 and 21): the firmware fragments packets leaving an aggregation with a
 * fragmentation group and reassembles fragments arriving on one with a
 * reassembly group.
 *
 *   ZV_IwIpFragmentationSystemCreate (before ZV_SysCommit)  group and pool counts
 *   ZV_IwIpDefragHashPoolCreate, ZV_IwIpDefragContextPoolCreate (before commit)
 *   ZV_SysCommit   the group tables, hash tables and context FIFOs
 *   ZV_IwIpFragGroupCreate/Modify/Delete/Statistics    (after commit)
 *   ZV_IwIpDefragGroupCreate/Delete/Statistics         (after commit)
 *   ZV_IwIpDefragTimeoutScan   the reassembly time-out scan of a hash pool;
 *                              the application calls it periodically
 *
 * Systems and pools are never deleted. Counters are 64-bit totals held as
 * {high, low} that the caller passes back on the next read.
 */
#ifndef ZDRV_IP_FRAG_H
#define ZDRV_IP_FRAG_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZV_iw_ip_fragmentation_system {
    ZV_U16 frag_groups;
    ZV_U16 defrag_groups;
    ZV_U16 context_pools;
    ZV_U16 hash_pools;
    ZV_U8 mode;                 /* 1: token-thread registry, any destination on fragmentation groups */
} ZV_iw_ip_fragmentation_system;

/* A hash pool of 2^(size + 5) buckets, size 6 to 11. */
typedef struct ZV_iw_ip_defrag_hash {
    ZV_U32 size;
} ZV_iw_ip_defrag_hash;

typedef struct ZV_iw_ip_defrag_context {
    ZV_U32 contexts;
} ZV_iw_ip_defrag_context;

typedef struct ZV_iw_ip_frag_group {
    ZV_handle qnode;            /* queue node of kind 2 or 15 */
    ZV_U16 fragment_size;       /* a multiple of 8 */
    ZV_U8 gap;                  /* room before the packet */
} ZV_iw_ip_frag_group;

#define ZV_IP_FRAG_CMD_FRAGMENT_SIZE 0x1u

typedef struct ZV_iw_ip_defrag_group {
    ZV_handle context_pool;     /* 0 */
    ZV_handle hash_pool;        /* 4 */
    ZV_handle qnode;            /* 8: queue node of kind 2 or 15 */
    ZV_U8 flags;                /* 12: bit 0 */
    ZV_U8 gap;                  /* 13 */
    ZV_U8 timeout;              /* 14: seconds */
    ZV_U8 scan_shift;           /* 15: 0 to 5 */
    ZV_U16 mru;                 /* 16 */
    ZV_U16 reserved_18;
} ZV_iw_ip_defrag_group;

typedef struct ZV_stats_iw_ip_frag_group {
    ZV_U32 counter[4][2];
} ZV_stats_iw_ip_frag_group;

typedef struct ZV_stats_iw_ip_defrag_group {
    ZV_U32 counter[6][2];
} ZV_stats_iw_ip_defrag_group;

ZV_handle ZV_IwIpFragmentationSystemCreate(ZV_U32 chip, const ZV_iw_ip_fragmentation_system *config);
ZV_handle ZV_IwIpDefragHashPoolCreate(ZV_handle system, const ZV_iw_ip_defrag_hash *config);
ZV_handle ZV_IwIpDefragContextPoolCreate(ZV_handle system, const ZV_iw_ip_defrag_context *config);
ZV_handle ZV_IwIpFragGroupCreate(ZV_handle system, ZV_handle aggregation, const ZV_iw_ip_frag_group *config);
ZV_status ZV_IwIpFragGroupModify(ZV_handle group, ZV_U32 command, const ZV_iw_ip_frag_group *config);
ZV_status ZV_IwIpFragGroupDelete(ZV_handle group);
ZV_status ZV_IwIpFragGroupStatistics(ZV_handle group, ZV_stats_iw_ip_frag_group *stats);
ZV_handle ZV_IwIpDefragGroupCreate(ZV_handle system, ZV_handle aggregation, const ZV_iw_ip_defrag_group *config);
ZV_status ZV_IwIpDefragGroupDelete(ZV_handle group);
ZV_status ZV_IwIpDefragGroupStatistics(ZV_handle group, ZV_stats_iw_ip_defrag_group *stats);
ZV_status ZV_IwIpDefragTimeoutScan(ZV_handle hash_pool);

#ifdef __cplusplus
}
static_assert(sizeof(ZV_iw_ip_defrag_group) == 20, "ZV_iw_ip_defrag_group layout");
static_assert(sizeof(ZV_iw_ip_frag_group) == 8, "ZV_iw_ip_frag_group layout");
static_assert(sizeof(ZV_stats_iw_ip_defrag_group) == 48, "ZV_stats_iw_ip_defrag_group layout");
#endif

#endif
