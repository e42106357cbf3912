/*
 * Interworking ports: the chip's table of interworking-port entries.
 *
 * An interworking port is the point through which frames enter or leave an
 * interworking system (a bridge port, or a routing port). Each chip keeps one
 * array of port entries with a free list; a port's index is its handle's
 * bits 17-0 and addresses every per-port chip table.
 *
 * Invariants:
 *  1. Index 0 never becomes a port; indices below `count` have an entry.
 *  2. A port's `shadow` points at its record in its system's port table
 *     (for a bridge port, the ZVI_iw_bport_entry with its learned-MAC count
 *     and limit), NULL while the port has none.
 *  3. The chip block's `iw_ports` word holds the chip's ZVI_iw_port_list.
 *  4. A port index is on the chip's free list exactly while no port holds
 *     it; a tag's map entry names a port that exists (a delete unmaps it).
 *  5. A routing or NAT system's port table and a bridging system's pool of
 *     bridge-port records each hand out a record to one port at a time;
 *     `in_use` counts the records handed out.
 *
 *   free index --create (bridge: ZVI_IwBridgingPortCreate, routing:
 *                ZVI_IwRoutingPortCreate)--> state 1
 *   state 1 --ZV_IwPortDelete--> state 2 (index at the tail of the free list)
 *   state 1 --ZV_IwBridgingPortDelete--> entry cleared (index at the tail)
 */
#ifndef ZVI_IW_PORT_H
#define ZVI_IW_PORT_H

#include <stdint.h>

#include "zdrv_iw_port.h"
#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_PORT_STATE_IN_USE 1u
#define ZVI_IW_PORT_STATE_DELETED 2u

/* Every field a bridge-port modify names (the ZV_BPORT_CMD_* bits): what an
   all-ones modify mask stands for, since a modify never creates. */
#define ZVI_BPORT_CMD_EVERY_FIELD                                                                                   \
    (ZV_BPORT_CMD_TAG | ZV_BPORT_CMD_FORWARDING_MODE | ZV_BPORT_CMD_FLOW_AGG | ZV_BPORT_CMD_LEARNING |             \
     ZV_BPORT_CMD_OPTION_A | ZV_BPORT_CMD_OPTION_B | ZV_BPORT_CMD_DEFAULT_VLAN | ZV_BPORT_CMD_MAX_MAC |             \
     ZV_BPORT_CMD_PORT_GROUP | ZV_BPORT_CMD_GROUP_FILTER_MODE | ZV_BPORT_CMD_OPTION_D | ZV_BPORT_CMD_OPTION_E |    \
     ZV_BPORT_CMD_OPTION_F | ZV_BPORT_CMD_FILTER_MASK_1 | ZV_BPORT_CMD_FILTER_MASK_2 | ZV_BPORT_CMD_VLAN_TUNNEL |  \
     ZV_BPORT_CMD_OPTION_H | ZV_BPORT_CMD_OPTION_C | ZV_BPORT_CMD_OPTION_G | ZV_BPORT_CMD_OPTION_I |               \
     ZV_BPORT_CMD_FLAG | ZV_BPORT_CMD_HT_MODE | ZV_BPORT_CMD_PARSING_MODE | ZV_BPORT_CMD_ENET_OAM |                \
     ZV_BPORT_CMD_STAG_ETYPE | ZV_BPORT_CMD_LOG | ZV_BPORT_CMD_MIRROR_INGRESS | ZV_BPORT_CMD_MIRROR_EGRESS |       \
     ZV_BPORT_CMD_PORT_WORD)
/* And every field a routing-port modify names (the ZV_ROUTE_PORT_CMD_* bits). */
#define ZVI_ROUTE_PORT_CMD_EVERY_FIELD                                                                              \
    (ZV_ROUTE_PORT_CMD_TAG | ZV_ROUTE_PORT_CMD_FORWARDING_MODE | ZV_ROUTE_PORT_CMD_FLOW_AGG |                       \
     ZV_ROUTE_PORT_CMD_FILTER_MASK_1 | ZV_ROUTE_PORT_CMD_FILTER_MASK_2 | ZV_ROUTE_PORT_CMD_MIRROR_INGRESS |         \
     ZV_ROUTE_PORT_CMD_MIRROR_EGRESS | ZV_ROUTE_PORT_CMD_INPUT_FLAG)

/* One interworking-port entry (68 bytes on a 32-bit host). */
typedef struct ZVI_iw_port_entry {
    ZV_U32 word0;
    ZV_U32 state;        /* 1 while the port exists, 2 after a delete */
    ZV_U32 next_free;    /* next index on the chip's free list, 0xFFFFFFFF ends it */
    ZV_U32 tag;          /* the application's port tag */
    ZV_U32 system;       /* handle of the owning interworking system */
    ZV_U32 port_word;
    ZV_U8 mode;          /* forwarding mode */
    ZV_U8 byte_unused;
    ZV_U16 pce_refs;     /* classification-engine results naming this port */
    ZV_U32 input_port;
    ZV_U32 handle;       /* the port's own handle */
    void *shadow;        /* the port's record in its system's port table */
    ZV_U32 filter_mask_1;
    ZV_U32 filter_mask_2;
    ZV_U32 words_unused[2];
    ZV_U32 mirror_qnode;
    ZV_U32 type_specific[2];
} ZVI_iw_port_entry;

/* The chip's list of interworking ports. */
typedef struct ZVI_iw_port_list {
    ZV_U32 initialised;
    ZV_U32 head;  /* 0xFFFFFFFF when empty */
    ZV_U32 tail;
    ZV_U16 count; /* entries in `entries` */
    ZVI_iw_port_entry *entries;
} ZVI_iw_port_list;

/* A routing or NAT port's record in its system's port table (8 bytes). */
typedef struct ZVI_iw_route_port_shadow {
    ZV_U32 link;       /* next free index while free, 0xFFFFFFFF ends the list */
    ZV_U8 options[2];  /* written by the routing module */
    ZV_U8 flag;        /* the routing system's flag byte at create (NAT: 0) */
    ZV_U8 spare;
} ZVI_iw_route_port_shadow;

/* A routing or NAT system's table of port records. */
typedef struct ZVI_iw_port_table {
    ZV_U32 initialised;
    ZV_U32 head; /* 0xFFFFFFFF when empty */
    ZV_U32 tail;
    ZV_U16 capacity;
    ZV_U16 in_use;
    ZVI_iw_route_port_shadow *shadows;
} ZVI_iw_port_table;

/* The interworking Ethernet OAM module's record (registry slot IwEnetOam),
   as far as the ports use it. */
typedef struct ZVI_iw_enet_oam_module {
    /* a bridge port was created or changed: the module refreshes its view */
    ZV_status (*port_update)(ZV_U32 chip, ZV_U32 port_index);
    /* the port's OAM parameters (the application's record, first byte 1) */
    ZV_status (*port_params)(ZV_U32 chip, ZV_U32 port_index, const void *params);
} ZVI_iw_enet_oam_module;

/* Byte sizes of a port's entries in the per-port chip tables. */
#define ZVI_IW_PORT_STATS_BYTES 96u
#define ZVI_IW_PORT_COUNTER_BYTES 32u
#define ZVI_IW_PORT_COUNTER_RESET_BYTES 28u /* bytes 28-31 keep the MAC-limit bit and the group word */
#define ZVI_IW_PORT_EXT_BYTES 64u
#define ZVI_IW_PORT_PFMT_BYTES 16u

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(ZVI_iw_port_entry) == 68, "interworking-port entry");
#endif
#endif
#ifdef __cplusplus
static_assert(sizeof(ZVI_iw_route_port_shadow) == 8, "routing-port record");
#endif

/* ---- ports of a system ------------------------------------------------------------ */

/* The port table of a new system: routing (0) and NAT (8) systems a table of
   their configuration's port count, bridging systems (1, 2) their pool of
   bridge-port records; other types none.
   @return ZV_ERR_ROUTE_PORT_REG_ALLOC_FAILED / ZV_ERR_BPORT_REG_ALLOC_FAILED
           without host memory */
ZV_status ZVI_IwSystemPortsAlloc(ZV_handle iw_system, const void *system_config);
/* Frees the port table of a system being deleted. @return ZV_OK */
ZV_status ZVI_IwSystemPortsDelete(ZV_handle iw_system);

/* Lays out a routing or NAT system's port table of `count` records.
   @return ZV_ERR_ROUTE_PORT_REG_ALLOC_FAILED without host memory
   @return the routing module's refusal when the system has no table */
ZV_status ZVI_IwRoutingPortInitialize(ZV_handle iw_system, ZV_U32 count);
/* Creates a routing or NAT port (registry lock held).
   @return the port handle, or ZV_ERR_NO_FREE_IW_PORT, ZV_ERR_MAX_TAG_64K,
           ZV_ERR_NO_FREE_ROUTE_PORT, the routing module's refusals; a refused
           create gives back the index and the record it took */
ZV_handle ZVI_IwRoutingPortCreate(ZV_handle iw_system, const ZV_iw_route_port *config);

/* ---- a port's chip entries ------------------------------------------------------------ */

/* Host views of the port's entries (0 when the chip has no such table). */
uintptr_t ZVI_IwPortStatsEntry(ZV_U32 chip, ZV_U32 index);
uintptr_t ZVI_IwPortCounterEntry(ZV_U32 chip, ZV_U32 index);
uintptr_t ZVI_IwPortExtEntry(ZV_U32 chip, ZV_U32 index);
/* The port's 16-byte port-flow-mapping entry, found through its tag; 0 when
   the chip has no port flow mapping table. */
uintptr_t ZVI_IwPortPfmtEntry(const ZVI_iw_port_entry *entry, ZV_U32 chip);

/* Writes filter mask 1 (`which` 1) or 2 into the port's flow-mapping entry
   and its host copy; the caller checked that the table exists. @return ZV_OK */
ZV_status ZVI_IwPortSetFilterMask(ZVI_iw_port_entry *entry, ZV_U32 chip, ZV_U32 mask, ZV_U32 which);
/* Packs ten 2-bit reserved-multicast actions into the port's mode word (in
   its bridge-port record and the 4-byte flow-mapping part). @return ZV_OK */
ZV_status ZVI_IwPortSetHtMcTable(ZVI_iw_port_entry *entry, ZV_U32 chip, const ZV_U32 *modes);
/* The port's S-tag Ethernet type.
   @return ZV_ERR_IW_PORT_STAG_ETYPE_DISABLED for a nonzero type without the
           S-tag IW mode */
ZV_status ZVI_IwPortStagVlanEtypeSet(ZV_U16 ethertype, ZV_U32 port_index, ZVI_iw_port_entry *entry, ZV_U32 chip);

/* ---- port-group filtering of a bridge port ---------------------------------------- */

/* @return ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG for a tag the mode's
           scheme does not take */
ZV_status ZVI_IwPortGroupFilterTagCheck(ZV_U16 tag, ZV_U8 mode);
/* Checks the tag and gives its encoding for the port's counter entry.
   @return as ZVI_IwPortGroupFilterTagCheck */
ZV_status ZVI_IwBridgingPortGroupInfoPrepare(ZV_U16 tag, ZV_U8 mode, ZV_U16 *encoded);
/* The filter mode (mask 0x400) and group tag (mask 0x200) of a bridge port;
   `counter_entry` is the host view of its counter entry (0: none). A modify
   (`create` false) may not switch between the single and the dual scheme.
   @return ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG */
ZV_status ZVI_IwPortGroupFilterParamsSet(ZVI_iw_port_entry *entry, const ZV_bridge_port *config,
                                         uintptr_t counter_entry, ZV_U32 command_mask, ZV_U32 create);

/* Port `index` goes (its delete, once it asked the ledger): the
   aggregations that name it as their input bridge port (back-links) name
   none from now on, and every name its record kept goes. */
void ZVI_IwPortNamesRelease(ZV_U32 chip, ZV_U32 index);

/* Moves port `index` to `tag`: the old tag's mapping is taken off (unless
   another port has taken it over), the new one names the port.
   @return ZV_ERR_MAX_TAG_64K for a tag of 65,536 or more (nothing changed) */
ZV_status ZVI_IwPortTagMove(ZV_U32 chip, ZV_U32 index, ZV_U32 tag);

/* The index of a port handle.
   @return ZV_ERR_NO_FREE_IW_PORT for a handle not of class 18 */
ZV_status ZVI_IwPortIndex(ZV_handle handle, ZV_U32 *index);

/* The port (chip, index) a handle names, NULL beyond the chip's list or at
   index 0. */
ZVI_iw_port_entry *ZVI_IwPortEntry(ZV_U32 chip, ZV_U32 index);

#ifdef __cplusplus
}
#endif

#endif
