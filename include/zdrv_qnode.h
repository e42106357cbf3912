/*
 * Queue nodes: where a channel's received frames go and which buffers they
 * use. Created between ZV_DriverInit and ZV_SysCommit, never deleted; a chip
 * has as many as its system context's max_qnodes, created or failed.
 *
 * Handle: class 5, subtype = the stored kind, the chip, the node's index:
 * 0x14000000 | kind << 20 | chip << 18 | index.
 */
#ifndef ZDRV_QNODE_H
#define ZDRV_QNODE_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Requested kinds (bits 5-0 of ZV_QNodeCreate's type); bits 15-8 are the
   option byte, whose bit 9 (of the type) takes the FIFO of IW, IW overflow
   and weighted queues from the HSPI buffer-pool binding. */
typedef enum ZV_qnode_kind {
    ZV_QNODE_HOST = 1,          /* ZV_qnode_hostq */
    ZV_QNODE_IW = 2,            /* ZV_qnode_iwq */
    ZV_QNODE_IW_MULTICAST = 3,  /* ZV_qnode_iw_mcq: makes its own IW buffer pool */
    ZV_QNODE_IW_OVERFLOW = 4,   /* ZV_qnode_iwq */
    ZV_QNODE_IW_JUMBO = 5,      /* ZV_qnode_iwq: refused on this chip (ZV_ERR_JUMBO_QNODE_IN_ZV2) */
    ZV_QNODE_ATM_SWITCHING = 6, /* ZV_qnode_atmsw */
    ZV_QNODE_ATM_SWITCHING_LARGE = 7, /* ZV_qnode_atmsw, up to 262,140 buffers; stored as 6 */
    ZV_QNODE_AAL2_CID = 8,      /* ZV_qnode_cid */
    ZV_QNODE_TWO_POOL = 9,      /* ZV_qnode_two_pool */
    ZV_QNODE_CES = 10,          /* ZV_qnode_ces, filled by the CES module */
    ZV_QNODE_FR_HOST = 11,      /* ZV_qnode_fr_hostq */
    ZV_QNODE_IW_MODE2 = 12,     /* ZV_qnode_iwq with the second mode flag; stored as 2 */
    ZV_QNODE_IW_LOG = 13,       /* ZV_qnode_iw_log: one per chip */
    ZV_QNODE_IW_HIER = 14,      /* ZV_qnode_iw_hier */
    ZV_QNODE_IW_WEIGHTED = 15   /* ZV_qnode_iw_weighted */
} ZV_qnode_kind;

#define ZV_QNODE_OPTION_HSPI_FBP 0x200u /* type bit 9 */
#define ZV_QNODE_POOLS 4u               /* pools of a weighted queue, BD pools of a hierarchical group */

typedef struct ZV_qnode_hostq {
    ZV_handle buffer_pool;
    ZV_handle ring_pool;
    ZV_U8 flag;
} ZV_qnode_hostq;

typedef struct ZV_qnode_iwq {
    ZV_U8 flag;
    ZV_U32 num_buffers; /* 1 .. 0x7FFFF */
    ZV_handle pool;     /* an IW buffer pool (type 1) of the chip */
} ZV_qnode_iwq;

typedef struct ZV_qnode_iw_mcq {
    ZV_U8 flag;
    ZV_U16 num_buffers;
    ZV_U16 offset;      /* data offset */
    ZV_U16 size;        /* data size */
    ZV_U16 pad;
} ZV_qnode_iw_mcq;

/* ATM-switching queue (kinds 6, 7). Mode 1 shares buffers among the nodes
   of one key; mode 0 makes a host pool of pool_buffers blocks. */
typedef struct ZV_qnode_atmsw {
    ZV_U8 bus;
    ZV_U8 bank;
    ZV_U8 third;
    ZV_U8 mode;             /* 0 or 1 */
    ZV_U32 num_buffers;
    ZV_U32 word;            /* mode 1 */
    ZV_U8 key;              /* mode 1 */
    ZV_U8 selector1;        /* mode 1: 0 or 1 */
    ZV_U8 selector2;        /* mode 1: 0-3, 4 none */
    ZV_U16 value[4];        /* mode 1 */
    ZV_U16 pool_buffers;    /* mode 0 */
} ZV_qnode_atmsw;

typedef struct ZV_qnode_cid {
    ZV_U8 bus;              /* not 2 */
    ZV_U8 bank;
    ZV_U8 third;
    ZV_U16 value1;
    ZV_U16 value2;
    ZV_U16 num_cids;        /* at most 255 */
} ZV_qnode_cid;

typedef struct ZV_qnode_two_pool {
    ZV_handle pool_a;
    ZV_handle pool_b;
    ZV_U32 word;            /* mode 2 */
    ZV_U8 bus;              /* mode 2: not 5 */
    ZV_U8 bank;
    ZV_U16 mode;            /* 0-3 */
} ZV_qnode_two_pool;

/* CES queue (kind 10): the data buffers and descriptors of CES rings, and
   underrun-pattern buffers of 600 bytes in the buffer pool's bank. */
typedef struct ZV_qnode_ces {
    ZV_handle buffer_pool;  /* host buffers of the chip */
    ZV_handle bd_pool;      /* a ring pool of 16-byte descriptors */
    ZV_U8 attribute;        /* bits 9-8 of the attribute half-word of the node's AAL1 channels */
    ZV_U8 pad[3];
    ZV_U32 udp_buffers;     /* underrun-pattern buffers */
} ZV_qnode_ces;

typedef struct ZV_qnode_fr_hostq {
    ZV_U8 flag;
    ZV_U16 value;
    ZV_handle pool;         /* an IW buffer pool of the chip */
} ZV_qnode_fr_hostq;

typedef struct ZV_qnode_iw_log {
    ZV_U16 num_buffers;
    ZV_handle pool;         /* a host buffer pool (type 0) with data offset 0, stride at most 8191 */
    ZV_U8 flag1;
    ZV_U8 flag2;
} ZV_qnode_iw_log;

/* One group of a hierarchical queue: one to four IW BD pools. */
typedef struct ZV_qnode_iw_group {
    ZV_U32 num_bd_pools;
    ZV_handle bd_pool[ZV_QNODE_POOLS];
    ZV_U32 flags;                         /* 1: the parameter pairs below are taken */
    const ZV_U32 *param[ZV_QNODE_POOLS];  /* per pool: two words, or NULL */
} ZV_qnode_iw_group;

typedef struct ZV_qnode_iw_hier {
    ZV_U32 num_groups;                    /* 1 or 2 */
    ZV_qnode_iw_group group[2];
    ZV_U32 flags;                         /* 1: the per-group pairs below are taken */
    const ZV_U32 *group_param[2];         /* per group: two words, or NULL */
} ZV_qnode_iw_hier;

typedef struct ZV_qnode_iw_weighted {
    ZV_U8 flag;
    ZV_U32 num_pools;                     /* 1-4 */
    ZV_U32 weight[ZV_QNODE_POOLS];
    ZV_handle pool[ZV_QNODE_POOLS];       /* IW buffer pools of the chip */
} ZV_qnode_iw_weighted;

/* ZV_QNodeStatus item 0 of a hierarchical queue. */
typedef struct ZV_qnode_hier_status {
    struct {
        ZV_U32 counter[ZV_QNODE_POOLS];   /* FMU L3 counter of each pool position; 0 when empty */
        ZV_U32 l3[ZV_QNODE_POOLS];        /* its L3 index; 255 when empty */
        ZV_U32 value;                     /* the group's first parameter word */
    } group[2];
    ZV_U32 value;                         /* the node's flag word */
} ZV_qnode_hier_status;

/* Creates a queue node on chip (0-3).
   @return the handle
   @return ZV_ERR_INCORRECT_REGISTRY_STATE outside driver init .. system commit
   @return ZV_ERR_ZELVANE for a chip the driver does not have
   @return ZV_ERR_CONFIG for a NULL configuration or a configuration the kind refuses
   @return ZV_ERR_QNODE for kind 0; ZV_ERR_NODE for kinds 16-63
   @return ZV_ERR_ZELVANE_UNINITIALIZED before ZV_SysInit of the chip
   @return ZV_ERR_NO_FREE_NODE when every record of the chip has been used
   @return ZV_ERR_POOL for a pool handle that is not a live pool of the chip
   @return ZV_ERR_QNODE_CONFIG_MISMATCH for a weighted queue of more than 4
           pools (before anything is written), and the kinds' own refusals
   A create that fails once it has taken its record uses that record up. */
ZV_handle ZV_QNodeCreate(ZV_U32 chip, ZV_U32 type, void *config);

/* Item 0: the fill level of the node's FIFOs (a ZV_U32), or for a
   hierarchical queue a ZV_qnode_hier_status; items 1 and 2: buffer counts of
   an ATM-switching node in mode 1 (ZV_U32).
   @return ZV_ERR_QNODE for a handle that is not a created node of the chip
           (before any state check for another class)
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_CONFIG for item 3 and above, or an ATM node on a chip
           without its ATM record
   @return ZV_ERR_NULL_PTR for a NULL out */
ZV_status ZV_QNodeStatus(ZV_handle qnode, ZV_U32 item, void *out);

#ifdef __cplusplus
}
#endif

#endif
