/*
 * IP fragmentation and reassembly: per chip a module of fragmentation
 * groups, reassembly groups, reassembly context pools and hash pools; their
 * chip tables (virtual bus 21) and context FIFOs; a group attached to a
 * routing aggregation through its FIWT entry.
 *
 * Life cycle:
 *   ZV_IwIpFragmentationSystemCreate, pool creates (before commit)
 *   ZVI_FifoAllocIwIpDefragContexts (resource allocation)  contexts in FIFOs
 *   ZVI_IwIpFragmentationSystemCommit (interworking commit) group and hash tables
 *   group creates and deletes (after commit), any number of times
 *
 * Invariants:
 *  1. Free lists are walked only through indices below their array's count.
 *  2. An aggregation has at most one group (FIWT half-word 24 bits 10-8);
 *     every FIWT change is made with the aggregation disabled.
 *  3. The host touches a hash pool's buckets only once its last group is
 *     gone and the firmware's scan bit is clear; a bucket chain is followed
 *     at most as far as the pool has contexts, and only through addresses of
 *     the context block.
 *  4. A create that fails gives back what it took.
 */
#ifndef ZVI_IW_IP_FRAG_H
#define ZVI_IW_IP_FRAG_H

#include <stdint.h>

#include "core/system/zvi_modules.h"
#include "zdrv_ip_frag.h"
#include "zv_types.h"

#define ZVI_IP_FRAG_VBUS 21u
#define ZVI_IP_FRAG_FEATURE 122u
#define ZVI_IP_FRAG_NONE (-1)
#define ZVI_IP_FRAG_CONTEXT_BYTES 40u
#define ZVI_IP_FRAG_TA_DEFRAG 222u
#define ZVI_IP_FRAG_TA_FRAG 223u
#define ZVI_IP_DEFRAG_SCAN_COMMAND 0x6C000000u

typedef struct ZVI_ip_frag_group {
    ZV_U32 in_use;
    ZV_S32 next;
    ZV_U16 fragment_size;
    ZV_U8 gap;
    ZV_handle qnode;
    ZV_handle aggregation;
    ZV_U32 qnode_kind;
} ZVI_ip_frag_group;

typedef struct ZVI_ip_defrag_group {
    ZV_U32 in_use;
    ZV_S32 next;
    ZV_handle context_pool;
    ZV_handle hash_pool;
    ZV_handle aggregation;
} ZVI_ip_defrag_group;

typedef struct ZVI_ip_defrag_context_pool {
    ZV_U32 in_use;
    ZV_S32 next;
    ZV_U32 contexts;
    ZV_U8 fifo;
    ZV_U32 address;            /* chip address of the contexts */
    uintptr_t host;
} ZVI_ip_defrag_context_pool;

typedef struct ZVI_ip_defrag_hash_pool {
    ZV_U32 in_use;
    ZV_S32 next;
    ZV_U32 buckets;
    ZV_U32 mask;
    ZV_U32 table;              /* chip address of the hash table (16-byte header, then the buckets) */
    uintptr_t table_host;
    ZV_U32 bucket_array;
    uintptr_t bucket_host;
    ZV_handle context_pool;    /* bound by its first group; 0 for none */
    ZV_U32 groups;
} ZVI_ip_defrag_hash_pool;

/* One kind of object: free list and records. */
template <class T> struct ZVI_ip_frag_list {
    ZV_U8 ready;
    ZV_S32 head, tail;
    T *records;
    ZV_U16 count;
};

/* The chip's module record (registry slot IpFrag). */
struct ZVI_ip_frag_module {
    ZVI_ip_frag_list<ZVI_ip_frag_group> frag;
    ZV_U32 frag_table;
    uintptr_t frag_table_host;
    ZVI_ip_frag_list<ZVI_ip_defrag_group> defrag;
    ZV_U32 defrag_table;
    uintptr_t defrag_table_host;
    ZVI_ip_frag_list<ZVI_ip_defrag_context_pool> contexts;
    ZVI_ip_frag_list<ZVI_ip_defrag_hash_pool> hashes;
    ZV_U8 mode;
};

extern "C" {

/* @return ZV_ERR_INSUFFICIENT_FIFOS, ZV_ERR_RESOURCE_ALLOCATION, the FIFO's failure */
ZV_status ZVI_FifoAllocIwIpDefragContexts(ZVI_alloc_context *a);
/* @return ZV_ERR_IP_FRAG_ALLOCATION */
ZV_status ZVI_IwIpFragmentationSystemCommit(ZV_U32 chip);
/* @return ZV_ERR_IP_FRAG_GROUP_BUFFER_GAP_TOO_SMALL, ZV_ERR_IP_FRAG_GROUP_FRAGMENT_EXCEEDS_MTU */
ZV_status ZVI_IwIpFragParamsCheck(ZV_U32 l2_length, ZV_U32 extra_length, ZV_U32 mtu, ZV_U32 gap, ZV_U32 fragment_size);
/* @return ZV_ERR_HANDLE (type), ZV_ERR_IP_FRAG_FLOW_AGG_ALREADY_USED */
ZV_status ZVI_IwIpFragFiwtCheck(ZV_handle aggregation, uintptr_t fiwt_entry);
/* @return ZV_ERR_HANDLE (type) */
ZV_status ZVI_IwIpDefragFiwtSet(ZV_handle aggregation, uintptr_t fiwt_entry, ZV_handle group, ZV_U32 clear);
/* The binding's WRED queue index into fragmentation group `group` (its
   handle, or its index). @return ZV_ERR_IP_FRAGMENTATION_UNINITIALIZED, ZV_ERR_HANDLE */
ZV_status ZVI_IwIpFragWredIndex(ZV_U32 chip, ZV_U32 group, ZV_U16 index);
/* ZVI_IwIpFragParamsCheck with the gap and fragment size of the
   fragmentation group attached to `aggregation`.
   @return ZV_ERR_IP_FRAGMENTATION_UNINITIALIZED, ZV_ERR_HANDLE (no group on
           it), the check's */
ZV_status ZVI_IwIpFragGroupParamsCheck(ZV_handle aggregation, ZV_U32 l2_length, ZV_U32 extra_length, ZV_U32 mtu);
void ZVI_IwIpFragRelease(ZV_U32 chip);

}

#endif
