/*
 * Queue nodes: where a channel's received frames go and which buffers they
 * use. One table of records per chip (the registry's queue-node block,
 * zvi::slot::QNodes); a created node's handle is class 5, subtype = its
 * kind, index = its record's index in the table.
 *
 * ZVI_qnode_record is the head of every queue-node record: the fields that
 * the driver core and the chip-variant hooks read and write (the common
 * part, the FIFO byte, the two buffer-pool pointers, the descriptor areas,
 * the group list of the hierarchical queue (kind 14) and the option-mode
 * block). The queue-node module lays out each kind's full record with this
 * head as its first member (offset 0, asserted where the full record is
 * declared); the table's record_size is the size of its records, and the
 * core never reads past the head.
 *
 * Invariants:
 *  1. `in_use` bit 0 is set once the create has completed; nothing reads the
 *     body of a record without it.
 *  2. A kind-14 node has at most ZVI_QNODE_GROUPS groups of at most
 *     ZVI_QNODE_GROUP_MEMBERS members each.
 *  3. `opt_mode` is NULL until ZVI_QnodeInsertOptModes gives the record its
 *     one-byte block; a record never gets a second one.
 */
#ifndef ZVI_NODE_H
#define ZVI_NODE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_npool;

#define ZVI_QNODE_IN_USE 0x1u         /* in_use: the create has completed */
#define ZVI_QNODE_OPTION 0x1u         /* option_bits: the FMU option mode is present */
#define ZVI_QNODE_GROUPS 2u           /* groups of a hierarchical queue */
#define ZVI_QNODE_GROUP_MEMBERS 8u    /* members of one group */

/* Stored kinds with a meaning outside the queue-node module. */
#define ZVI_QNODE_KIND_HOST 1u
#define ZVI_QNODE_KIND_IW 2u
#define ZVI_QNODE_KIND_IW_OVERFLOW 4u
#define ZVI_QNODE_KIND_IW_LOG 13u
#define ZVI_QNODE_KIND_IW_HIER 14u
#define ZVI_QNODE_KIND_IW_WEIGHTED 15u

/* A member of a hierarchical queue's group: an index in the firmware's
   per-index byte table and the bits the node contributes there. */
typedef struct ZVI_qnode_member {
    ZV_U32 index;
    ZV_U32 value;
} ZVI_qnode_member;

typedef struct ZVI_qnode_group {
    ZV_U32 member_count;
    ZVI_qnode_member member[ZVI_QNODE_GROUP_MEMBERS];
} ZVI_qnode_group;

typedef struct ZVI_qnode_record {
    ZV_U32 in_use;              /* bit 0: created */
    ZV_U16 kind;                /* the stored kind, the handle's subtype */
    ZV_U8 option_bits;          /* the create's option byte | 1 */
    ZV_S32 link;                /* free list: next free record, -1 at the end */
    ZV_U8 fifo;                 /* FIFO byte: 255 IW nodes, 15 IW overflow nodes */
    struct ZVI_npool *pool;     /* first buffer pool */
    struct ZVI_npool *pool2;    /* second buffer pool */
    ZV_U32 bd_area;             /* bus address of the descriptor area (kinds other than 15) */
    ZV_U32 weighted_bd_area;    /* bus address of the descriptor area of a kind-15 node */
    ZV_U32 group_count;         /* kind 14 */
    ZVI_qnode_group group[ZVI_QNODE_GROUPS];
    ZV_U8 *opt_mode;            /* the one-byte option-mode block (holds 8), or NULL */
} ZVI_qnode_record;

#ifdef __cplusplus
}
#endif

#endif
