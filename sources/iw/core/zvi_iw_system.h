/*
 * Interworking systems: the per-chip pools of system indices and the tables
 * of system entries, one per system family.
 *
 * A system handle is 0x40000000 | type << 20 | chip << 18 | index; the type
 * selects the family (0 routing, 1 and 2 bridging, 3 MPLS, 8 NAT, switching
 * 4, 5, 7, 17) and the index the entry in that family's table.
 *
 * Invariants:
 *  1. Each routing, bridging, MPLS and NAT entry holds the common head
 *     ZVI_iw_system_entry; bit 0 of its state is set from a successful create
 *     to the delete, and nothing else of an entry is meaningful without it.
 *  2. The chip block's `iw_systems` word holds the chip's ZVI_iw_system_tables;
 *     a family's table has as many entries as the interworking limits allow.
 */
#ifndef ZVI_IW_SYSTEM_H
#define ZVI_IW_SYSTEM_H

#include <stdint.h>

#include "iw/classifier/zvi_iw_class_rule.h"
#include "iw/core/zvi_iw_flow.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_SYSTEM_CREATED 0x1u

/* System types (handle bits 25-20). */
#define ZVI_IW_SYSTEM_ROUTING 0u
#define ZVI_IW_SYSTEM_BRIDGING_1 1u /* VLAN-unaware */
#define ZVI_IW_SYSTEM_BRIDGING_2 2u /* VLAN-aware */
#define ZVI_IW_SYSTEM_MPLS 3u
#define ZVI_IW_SYSTEM_NAT 8u
#define ZVI_IW_SYSTEM_PPP_SWITCHING 17u

typedef ZV_status (*ZVI_iw_build_fn)(ZV_handle system);

/* A member of a receive-function list: a receive channel or a device bound
   to the system (host memory; the firmware never reads these lists). */
typedef struct ZVI_iw_rx_func {
    ZV_handle handle;
    struct ZVI_iw_rx_func *next;
} ZVI_iw_rx_func;

/* The common head of a system entry. */
typedef struct ZVI_iw_system_entry {
    ZV_U32 state;        /* bit 0: created */
    ZVI_iw_rx_func *rx_channels; /* receive channels bound to the system, newest first */
    ZVI_iw_rx_func *rx_devices;  /* devices bound to the system, newest first */
    ZVI_iw_build_fn build;
} ZVI_iw_system_entry;

/* One index of a family's pool: its free-list link (-1 ends the list). */
typedef struct ZVI_iw_system_handle {
    ZV_S32 link;
    ZV_handle handle; /* the system's handle while created, else 0 */
} ZVI_iw_system_handle;

/* A family's pool of system indices. */
typedef struct ZVI_iw_system_pool {
    ZV_U32 initialised;
    ZV_S32 head; /* -1 when empty */
    ZV_S32 tail;
    ZVI_iw_system_handle *handles; /* first_index + count records */
} ZVI_iw_system_pool;

struct ZVI_iw_bridging_system;

/* The chip's system pools and tables. */
typedef struct ZVI_iw_system_tables {
    ZVI_iw_system_pool routing_pool;
    ZVI_iw_system_pool nat_pool;
    ZVI_iw_system_pool bridging_pool;
    ZVI_iw_system_pool mpls_pool;
    ZVI_iw_system_pool switching_pool;
    void *routing;
    void *nat;
    struct ZVI_iw_bridging_system *bridging; /* iw_max.bridging_systems entries */
    void *switching;
    void *mpls;
} ZVI_iw_system_tables;

/* The general flow block of a system (routing, bridging, MPLS, NAT): zvi_iw_flow.h. */

/* The class block of a system (routing, bridging, NAT): the classifier-rule
   table (iw/classifier/zvi_iw_class_rule.h). */
#define ZVI_IW_CLASS_FLAGS 0xA00u /* both change bits: the first build builds everything */
#define ZVI_IW_CLASS_ENTRIES 0x1u /* the entry array exists: classifier rules enabled */
#define ZVI_IW_CLASS_BUILT 0x2u   /* the system was built */
typedef ZVI_iw_class_flow_block ZVI_iw_class_block;

/* ---- system families outside bridging --------------------------------------- */

struct ZVI_dfc_filter_block;

/* What the system calls need of a family served by a module row (position
   iw_system_type): routing 0, MPLS 3, switching 4, 5, 7, 17, NAT 8. Every
   family entry embeds the common head ZVI_iw_system_entry. An empty slot
   gives the answer its comment states. */
typedef struct ZVI_iw_system_type_ops {
    /* bytes of one entry of the family's table, laid out by system init */
    ZV_U32 entry_size;
    /* takes an index of the family's pool and fills its entry; the handle (or the refusal) in *system. A
       refused create has given back everything it took, its index included */
    ZV_status (*create)(ZV_handle *system, ZV_U32 chip, ZV_U32 type, void *config);
    /* a create refused after the family's create (its port table): the entry released, the index back */
    void (*undo)(ZV_handle system);
    /* the common head of an entry; NULL for an index the chip has no entry of */
    ZVI_iw_system_entry *(*head)(ZV_handle system);
    /* ZVI_IwGetSystemBlock: the family's block of a flow kind (NULL and ZV_OK: none) */
    ZV_status (*block)(ZV_handle system, void **out, ZV_U32 kind);
    /* the general flow block of a kind; empty: ZV_ERR_FLOW_TYPE_INCOMPATIBLE */
    ZV_status (*flow_block)(ZV_handle system, ZV_U32 kind, ZVI_iw_general_flow_block **out);
    /* ZVI_IwGetClassBlock; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*class_block)(ZV_handle system, void **out);
    /* the DFC filter block of `which` (1 IPv4, 2 IPv6) and the system's slot in the chip tables routing and
       NAT systems share (SYS_INFO entries, DFCT areas); empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*dfc_block)(ZV_handle system, ZV_U32 which, struct ZVI_dfc_filter_block **out, ZV_U32 *slot);
    /* ZV_IwSystemModify of the family's command bits: checked with apply 0 (nothing written; *gap the new
       buffer gap), applied with apply 1; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*modify)(ZV_handle system, ZV_U32 command, const void *config, ZV_U32 apply, ZV_U8 *gap);
    /* ZV_IwSystemDelete of a created system without receive functions: refuses one with flows or class
       entries (ZV_ERR_IW_SYSTEM_NOT_EMPTY), else releases what the family took; empty: ZV_ERR_UNIMPLEMENTED */
    ZV_status (*remove)(ZV_handle system);
    /* driver release: the host storage the `count` entries of the family's table keep */
    void (*release)(void *entries, ZV_U32 count);
    /* ZVI_GetFiwtIndex of a flow the family keeps in a table of its own (switching flows, types 4 and 5):
       the index of the flow's aggregation; empty: the family keeps no such flows */
    ZV_status (*flow_fiwt_index)(ZV_handle system, ZV_U32 flow_index, ZV_U32 *out);
} ZVI_iw_system_type_ops;

/* The operations of system type `type` from the first row that serves it;
   NULL for bridging types and types no row serves. */
const ZVI_iw_system_type_ops *ZVI_IwSystemTypeOps(ZV_U32 type);

/* The modify slot of a family whose systems change the buffer gap only: `entry_gap` the entry's gap field
   (NULL: no entry), `config_gap` the configuration's gap byte (NULL: no configuration). Nothing but the
   gap bit is accepted; *gap gets the new gap, and with apply the entry takes it.
   @return ZV_ERR_HANDLE without an entry, then ZV_ERR_UNSUPPORTED_COMMAND for another bit, then
   ZV_ERR_CONFIG without a configuration */
ZV_status ZVI_IwSystemGapModify(ZV_U8 *entry_gap, ZV_U32 command, const ZV_U8 *config_gap, ZV_U32 apply, ZV_U8 *gap);

/* ---- pools ------------------------------------------------------------- */

/* Prepares one family's pool: cleared {initialised 0, head and tail -1, no
   array}; with count 0 nothing more; else *entries gets a cleared host array
   of (first + count) entries of `entry_size` bytes, the pool a handle array
   as long, indices first .. first + count - 1 linked in order (masked to 18
   bits), and the pool is marked initialised.
   @return ZV_ERR_IW_SYS_REG_ALLOC_FAILED without host memory (nothing kept) */
ZV_status ZVI_IwSystemInitialize(ZV_U32 count, ZV_U32 first, ZVI_iw_system_pool *pool, void **entries,
                                 ZV_U32 entry_size);
/* Takes the pool's first free index. @return ZV_ERR_NO_FREE_IW_SYS when none */
ZV_status ZVI_IwSystemIndexTake(ZVI_iw_system_pool *pool, ZV_U32 *index);
/* Appends an index at the tail of the pool's free list. */
void ZVI_IwSystemIndexGive(ZVI_iw_system_pool *pool, ZV_U32 index);

/* ---- systems --------------------------------------------------------------- */

/* The worker of ZV_IwSystemCreate (registry lock held). */
ZV_handle ZVI_IwSystemCreate(ZV_U32 chip, ZV_U32 type, void *config);
/* 1 while `system` is a created system of the chip (the system its pool's
   index holds now), else 0. */
ZV_U32 ZVI_IwSystemLive(ZV_handle system);

/* Receive channels (class 1) and devices (class 4) joining and leaving a
   routing, bridging or MPLS system (other families: ZV_OK, nothing kept).
   @return ZV_ERR_HANDLE for other classes, ZV_ERR_UNIMPLEMENTED for CID
           classes 6 and 7 (add), ZV_ERR_IW_RXFUNC_ALREADY_SYSTEM_MEMBER,
           ZV_ERR_IW_RXFUNC_NOT_SYSTEM_MEMBER, ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_IwSystemRxFuncAdd(ZV_handle system, ZV_handle rx);
ZV_status ZVI_IwSystemRxFuncRemove(ZV_handle system, ZV_handle rx);
/* Driver release: the list records of the receive functions a system still
   holds (the family's release calls it for its entries). */
void ZVI_IwSystemRxFuncsFree(ZVI_iw_system_entry *head);

/* The flow block of a system (bridging: the entry itself, whose first member
   is its flow block; switching 4, 5, 7: NULL).
   @return ZV_ERR_UNIMPLEMENTED for families without one, ZV_ERR_HANDLE for a
           system the chip does not have */
ZV_status ZVI_IwGetSystemBlock(ZV_handle system, void **out, ZV_U32 kind);
/* The class block of a routing, bridging or NAT system.
   @return ZV_ERR_UNIMPLEMENTED for other families */
ZV_status ZVI_IwGetClassBlock(ZV_handle system, void **out);
/* ZVI_IwClassInitialize / ZVI_IwClassRelease: iw/classifier/zvi_iw_class_rule.h. */
/* Prints nothing; ZV_OK. */
ZV_status ZVI_IwDebugPrintRxFuncList(void);

#ifdef __cplusplus
}
#endif

#endif
