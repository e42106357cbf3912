/*
 * Queue nodes: where a channel's received frames go and which buffers they
 * use. One table of records per chip (the registry's queue-node block,
 * zvi::slot::QNodes); a created node's handle is class 5, subtype = its
 * kind, index = its record's index in the table.
 *
 * ZVI_qnode_record holds what every kind shares (the common part, the FIFO
 * byte, the two buffer-pool slots, the descriptor areas, the parameter pairs
 * of a hierarchical queue (kind 14) and the option-mode block), read by the
 * driver core and the chip-variant hooks, and then the kind's own body
 * (ZVI_qnode_body), filled by ZV_QNodeCreate (core/zvi_node.cpp).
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

/* Stored kinds. */
#define ZVI_QNODE_KIND_HOST 1u
#define ZVI_QNODE_KIND_IW 2u
#define ZVI_QNODE_KIND_IW_MULTICAST 3u
#define ZVI_QNODE_KIND_IW_OVERFLOW 4u
#define ZVI_QNODE_KIND_ATM_SWITCHING 6u
#define ZVI_QNODE_KIND_AAL2_CID 8u
#define ZVI_QNODE_KIND_TWO_POOL 9u
#define ZVI_QNODE_KIND_CES 10u
#define ZVI_QNODE_KIND_FR_HOST 11u
#define ZVI_QNODE_KIND_IW_LOG 13u
#define ZVI_QNODE_KIND_IW_HIER 14u
#define ZVI_QNODE_KIND_IW_WEIGHTED 15u

#define ZVI_QNODE_FIFO_NONE 255u      /* FIFO byte of a node whose FIFO the firmware picks */
#define ZVI_QNODE_FIFO_OVERFLOW 15u   /* FIFO byte of an IW overflow node */
#define ZVI_QNODE_POOLS 4u            /* pools of a weighted queue, BD pools of a hierarchical group */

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

/* ---- each kind's body (fields a kind does not list stay as the create found them) ---- */

/* Host queue (1). The pool handles are the application's; not class-checked. */
typedef struct ZVI_qnode_host {
    struct ZVI_npool *buffer_slot;
    struct ZVI_npool *ring_slot;
    ZV_handle buffer_pool;
    ZV_U8 ring_bus, ring_bank;
    ZV_U8 buffer_bus, buffer_bank;
    ZV_U8 flag;
    ZV_U16 data_size;           /* the buffer pool's */
    ZV_U16 ring_count;          /* the ring pool's */
} ZVI_qnode_host;

/* IW and IW overflow queues (2, 4); the pool's slot is the record's `pool`. */
typedef struct ZVI_qnode_iw {
    ZV_U8 flag;
    ZV_U8 jumbo;
    ZV_U8 second_mode;          /* requested kind 12 */
    ZV_U32 num_buffers;
    ZV_handle pool;
    ZV_U8 zero;                 /* 0 */
    ZV_U8 mark;                 /* 238 */
} ZVI_qnode_iw;

/* Multicast queue (3) over the IW buffer pool it made; slot in `pool`. */
typedef struct ZVI_qnode_multicast {
    ZV_U8 flag;
    ZV_U8 zero;
    ZV_U32 num_buffers;
    ZV_handle pool;
} ZVI_qnode_multicast;

struct ZVI_linked_pool;

/* ATM-switching queue (6; requested 7 is its large variant). */
typedef struct ZVI_qnode_atmsw {
    ZV_U8 bus, bank, third, mode;
    ZV_U32 num_buffers;
    /* mode 1 */
    ZV_U32 word;
    ZV_U8 key, selector1, selector2;
    ZV_U16 value[4];
    ZV_U8 any_selector;         /* selector1 is 1 or selector2 is not 4 */
    ZV_U8 second_flag;          /* selector2 is not 4 */
    ZV_U8 first_flag;           /* selector1 is 1 */
    ZV_U8 atm_fifo;             /* 255 until the ATM module assigns one */
    ZV_U16 atm_index;           /* 0xFFFF until assigned: the ATM record's buffer-count entry */
    ZV_U8 large;                /* requested kind 7 */
    /* mode 0 */
    struct ZVI_linked_pool *host_pool;
    ZV_U16 pool_buffers;
} ZVI_qnode_atmsw;

/* AAL2 CID queue (8). */
typedef struct ZVI_qnode_cid {
    ZV_U16 value1, value2, num_cids, zero;
    ZV_U8 bus, vbank, third, sixteen;
} ZVI_qnode_cid;

/* Two-pool queue (9). */
typedef struct ZVI_qnode_two_pool {
    struct ZVI_npool *slot_a;   /* NULL in mode 2 */
    struct ZVI_npool *slot_b;   /* NULL in mode 2 */
    ZV_handle pool_a;
    ZV_U32 word;                /* mode 2, else 0 */
    ZV_U32 zero;
    ZV_U16 data_size;           /* pool A's */
    ZV_U16 mode;
    ZV_U8 bus_b;                /* 0 in mode 2 */
    ZV_U8 bus;                  /* pool A's, or the configured one in mode 2 */
    ZV_U8 vbank;
} ZVI_qnode_two_pool;

/* CES queue (10), filled by the CES module: its pools, the bus bytes of
   their memory and its underrun-pattern buffers (600 bytes each, a free list
   threaded through their first words). */
typedef struct ZVI_qnode_ces {
    struct ZVI_npool *buffer_slot;
    struct ZVI_npool *bd_slot;
    ZV_handle buffer_pool;
    ZV_U8 bd_bus, bd_vbank, buffer_bus, buffer_vbank;
    ZV_U8 attribute;
    ZV_U16 buffer_size;         /* the buffer pool's */
    ZV_U32 udp_total, udp_head, udp_tail, udp_free;
    ZV_U32 udp_area;            /* chip address of buffer 0; 0: none */
    uintptr_t udp_host;         /* its host address */
} ZVI_qnode_ces;

/* Frame Relay host queue (11); slot in `pool`. */
typedef struct ZVI_qnode_fr_host {
    ZV_U8 flag;
    ZV_U16 value;
    ZV_handle pool;
} ZVI_qnode_fr_host;

/* IW logging queue (13); slot in `pool`. */
typedef struct ZVI_qnode_log {
    ZV_U8 flag2, flag1;
    ZV_U32 num_buffers;
    ZV_handle pool;
} ZVI_qnode_log;

/* Hierarchical IW queue (14); its parameter pairs are the record's `group`. */
typedef struct ZVI_qnode_hier {
    ZV_U32 groups;
    ZV_U32 mode;                /* 1 one group, 2 one group of one pool, 0 two groups */
    struct {
        ZV_U32 count;
        ZV_handle bd_pool[ZVI_QNODE_POOLS];
        struct ZVI_npool *bd_slot[ZVI_QNODE_POOLS];
        struct ZVI_npool *data_slot[ZVI_QNODE_POOLS];
        ZV_U8 fifo[ZVI_QNODE_POOLS]; /* the pool's FBP L3 group; 255 before the commit */
        ZV_U8 ring_fifo[ZVI_QNODE_POOLS]; /* ZMM FIFO of its FIFO-linked ring; 255: none */
        ZV_U32 flags;
        ZV_U32 value[2];        /* the group's pair, with the node's flag word 1 */
    } group[2];
    ZV_U32 flags;               /* the node's flag word */
    ZV_U16 min_offset;          /* smallest data offset of the data pools */
} ZVI_qnode_hier;

/* Weighted IW queue (15). */
typedef struct ZVI_qnode_weighted {
    ZV_U8 flag;
    ZV_U32 weight_sum;
    ZV_U32 count;
    ZV_U32 weight[ZVI_QNODE_POOLS];
    ZV_handle pool[ZVI_QNODE_POOLS];
    struct ZVI_npool *slot[ZVI_QNODE_POOLS];
    ZV_U16 min_offset;
} ZVI_qnode_weighted;

typedef union ZVI_qnode_body {
    ZVI_qnode_host host;
    ZVI_qnode_iw iw;
    ZVI_qnode_multicast multicast;
    ZVI_qnode_atmsw atmsw;
    ZVI_qnode_cid cid;
    ZVI_qnode_two_pool two_pool;
    ZVI_qnode_ces ces;
    ZVI_qnode_fr_host fr_host;
    ZVI_qnode_log log;
    ZVI_qnode_hier hier;
    ZVI_qnode_weighted weighted;
} ZVI_qnode_body;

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
    ZVI_qnode_body body;        /* the kind's own fields */
} ZVI_qnode_record;

/* ---- the queue-node table (core/zvi_node.cpp; public calls in zdrv_qnode.h) ---- */

/* The record of a class-5 handle (the in-use word not checked); NULL for
   another class, a chip or index the table does not have. */
ZVI_qnode_record *ZVI_RegistryQnodeGet(ZV_handle qnode);
/* The node's FIFO byte and its pool's data offset.
   @return ZV_ERR_NULL_PTR when the handle yields no record or the node has no pool */
ZV_status ZVI_QnodeFbpOffset(ZV_handle qnode, ZV_U8 *fifo, ZV_U16 *offset);
/* A BD pool of a hierarchical (14) node that has a FIFO-linked ring: the
   ring's ZMM FIFO on virtual bus 15's bus, the data pool its descriptors
   carry buffers of and that pool's handle. */
typedef struct ZVI_qnode_ring_pool {
    ZV_U8 fifo;
    struct ZVI_npool *data;
    ZV_handle handle;
} ZVI_qnode_ring_pool;
/* The pool of a hierarchical node whose ring is ZMM FIFO `fifo`; with
   ZVI_QNODE_FIFO_NONE the node's first pool (groups, then pools, in order)
   that has a ring at all: the one that serves the host's receive channels.
   @return 1 and *out filled; 0 for another kind or no such pool */
ZV_U32 ZVI_QnodeHierRingPool(const ZVI_qnode_record *node, ZV_U32 fifo, ZVI_qnode_ring_pool *out);
/* "Number of allocated Qnodes", "Number of initialized Qnodes" and a
   "Qnode handle" line per created node, as the display settings allow. */
void ZVI_QnodesDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_QnodeDisplay(ZV_U32 level, ZV_handle qnode);

#ifdef __cplusplus
}
#endif

#endif
