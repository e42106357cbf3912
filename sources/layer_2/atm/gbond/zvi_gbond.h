/*
 * G.bond: the per-chip system record (installed as the chip's G.bond
 * record, zvi::slot::Gbond, through its operation head), its chip tables,
 * groups and links.
 *
 *   zvi_gbond.cpp        create, delete, the buffer pool, the two timers,
 *                        the commit's table layout, the record's slots
 *   zvi_gbond_group.cpp  groups (a virtual ATM device each, device index
 *                        1693 + group) and links (one PHY of a UPI port with
 *                        its transmit ring), statistics, send and lookups
 *   zvi_gbond_tcpt.cpp   the groups' global TCPT entries on a packet-scheduled
 *                        bonding port (the UPI device commits' slots)
 *
 * Invariants:
 *  1. The record is installed only once every allocation of the create has
 *     succeeded; the registry's entry points at `ops`, the record's first
 *     member, and nothing else holds the record.
 *  2. Group and link free lists are first-in first-out: a create takes the
 *     head, a delete appends at the tail. An index is in use exactly when its
 *     record's `in_use` is 1.
 *  3. The system is deleted only without groups, so the firmware never reads
 *     a table that was freed.
 *  4. Everything runs under the registry lock of the public call.
 */
#ifndef ZVI_GBOND_H
#define ZVI_GBOND_H

#include <stddef.h>
#include <stdint.h>

#include "core/host_io/zvi_bd.h"
#include "core/system/zvi_module_records.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "zdrv_gbond.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_GBOND_SYSTEM_INDEX 41u
#define ZVI_GBOND_SYSTEM_SUBTYPE 1u
#define ZVI_GBOND_GROUP_FIRST 1693u   /* device index of group 0 */
#define ZVI_GBOND_FW_GROUP_FIRST 128u /* the firmware's number of group 0 */
#define ZVI_GBOND_LINK_SUBTYPE 14u
#define ZVI_GBOND_MAX 125u            /* groups and links */
#define ZVI_GBOND_NONE 0xFFFFFFFFu    /* end of a free list */
#define ZVI_GBOND_PORTS 2u            /* UPI ports 1 and 2 */
#define ZVI_GBOND_PORT_PHYS 288u
#define ZVI_GBOND_LINK_PHYS 128u      /* PHYs a link may use */

/* Chip-table sizes. */
#define ZVI_GBOND_FBP_BUFFER 96u
#define ZVI_GBOND_LINK_STATS_BYTES 4096u /* 128 PHYs x 32 */
#define ZVI_GBOND_LINK_TABLE_BYTES 4608u /* 288 PHYs x 16 */
#define ZVI_GBOND_RING_TABLE_BYTES 2304u /* 288 PHYs x 8 */

/* Virtual buses of the tables. */
#define ZVI_GBOND_VBUS_STATS 11u
#define ZVI_GBOND_VBUS_LINKS 13u
#define ZVI_GBOND_VBUS_TABLES 19u
#define ZVI_GBOND_VBUS_SEQ 1u

/* A chip table: host address and bus address. */
typedef struct ZVI_gbond_table {
    uintptr_t host;
    ZV_U32 bus;
} ZVI_gbond_table;

/* One UPI port used for bonding. */
typedef struct ZVI_gbond_port {
    ZVI_gbond_table link_stats;   /* 32 bytes per PHY */
    ZVI_gbond_table link_table;   /* 16 bytes per PHY */
    ZVI_gbond_table ring_table;   /* 8 bytes per PHY */
    ZV_U8 used;                   /* 1: the port bonds */
    ZV_U8 shared_link_table;      /* 1: the table is the port's own (per-PHY ports), not freed here */
    ZV_U8 kind;                   /* the port's UPI mode: 10, 13 or 14 */
    ZV_U8 tcpt_mode;              /* 2: global TCPT mode (an ATM bonding port) */
    ZV_U8 ta_block;               /* the port's thread-arbiter block number */
    ZV_U8 ext_stats;              /* 1: the port keeps external PHY statistics */
    ZV_U32 link_words[ZVI_GBOND_PORT_PHYS][2]; /* words 1 and 3 of each PHY's link entry, as the port keeps them */
} ZVI_gbond_port;

typedef struct ZVI_gbond_group {
    ZV_U32 in_use;
    ZV_U32 next_free;             /* device index of the next free group */
    ZV_U32 group_flags;
    ZV_U32 timeout_us;
    ZV_U32 shaping_mode;
    const ZV_U16 *shaping_table;
    ZV_U32 rate_limit;
    ZV_U32 links;                 /* links in the group */
    ZV_U32 rate_in_force;         /* 0: off */
    ZV_handle handle;
} ZVI_gbond_group;

/* A group's virtual ATM device (registered at device index 1693 + group). */
typedef struct ZVI_gbond_group_device {
    ZVI_atm_device atm;
    ZV_U8 upi2;                   /* 1: the bonding port is UPI port 2 */
    ZV_U8 lookup[3];              /* the port's receive lookup values */
    ZV_U32 rate_limit;            /* in force */
} ZVI_gbond_group_device;

typedef struct ZVI_gbond_link {
    ZV_U32 in_use;
    ZV_U32 next_free;
    ZV_U32 state;                 /* ZV_GBOND_LINK_*: bit 0 direction 0 active, bit 1 direction 1 */
    ZVI_ind_ring ring;            /* the transmit ring (tx) */
    ZV_U32 tag;
    ZV_handle qnode;
    ZV_U8 ring_option, link_option;
    ZV_U8 port_index;             /* 0: UPI port 1's tables, 1: UPI port 2's */
    ZV_handle port;
    ZV_U16 phy;
    ZV_handle group;              /* 0: not in a group */
} ZVI_gbond_link;

typedef struct ZVI_gbond_record {
    ZVI_gbond_ops ops;            /* what the registry holds; first */
    ZV_U32 chip;
    ZV_handle handle;
    ZV_U32 config[4];             /* the creation record as four words */
    ZV_gbond_atm_system system;
    ZV_U16 upi_base;              /* the first virtual UPI PHY */
    ZV_U8 committed;              /* 1: every table laid out */
    ZVI_gbond_port port[ZVI_GBOND_PORTS];
    ZVI_gbond_table group_stats;  /* 16 bytes per group */
    ZVI_gbond_table link_records; /* 16 bytes per link */
    ZVI_gbond_table group4, group16, group8;
    ZVI_gbond_table seq;          /* 4 x (128 or 2048) bytes per group */
    ZVI_gbond_table fbp;          /* the buffer pool's buffers */
    ZV_U32 group_head, group_tail;
    ZVI_gbond_group *groups;
    ZV_U32 link_head, link_tail;
    ZVI_gbond_link *links;
    ZV_U32 rx_request, timeout_request; /* the allocation's requests */
    ZV_U32 rx_timer, timeout_timer;
    ZVI_gbond_group_device *group_devices;
} ZVI_gbond_record;

#ifdef __cplusplus
static_assert(offsetof(ZVI_gbond_record, ops) == 0, "the operation head comes first");
#endif

/* The UPI port the groups live on (0: UPI port 1, when the system bonds over it; else 1). */
static inline ZV_U32 ZVI_GbondBondingPort(const ZVI_gbond_record *r)
{
    return (r->system.upi_ports & 1u) ? 0u : 1u;
}

/* The subtype of the chip's group handles: the bonding port (0 or 1), plus 5
   when its device runs the packet-scheduled global TCPT mode 2; 0 without
   a system. */
ZV_U32 ZVI_GbondGroupSubtype(ZV_U32 chip);

/* 1 when UPI port `port` (0 or 1) keeps external PHY statistics (its ATM
   configuration asked for them before the commit); else 0. */
ZV_U8 ZVI_GbondPortExtStats(ZV_U32 chip, ZV_U32 port);
/* The chip's record; NULL without a system. */
ZVI_gbond_record *ZVI_RegistryGbond(ZV_U32 chip);
/* Driver release: the record and the host side of its links' rings. */
void ZVI_GbondRelease(ZV_U32 chip);
/* The record of a device index of the chip's device table; NULL when none is registered. */
struct ZVI_device_record *ZVI_GbondAtmFetchUpiRes(ZV_U32 chip, ZV_U32 device);
/* A link's record; NULL for a handle that names none in use. */
ZVI_gbond_link *ZVI_GbondAtmFetchLinkRes(ZV_handle link);

/* The operation slots. */
ZV_status ZVI_GbondAtmSystemCommit(ZV_U32 chip);
ZV_status ZVI_GbondAtmFbpCreate(ZVI_alloc_context *a);
ZV_status ZVI_TguAtmGbondAllocTGU(ZVI_alloc_context *a);
ZV_status ZVI_TguAtmGbondInitTGU(ZVI_alloc_context *a);
ZV_status ZVI_GBondAtmLinkSend(ZV_handle link, struct ZV_data_unit *du);
ZV_status ZVI_GbondAtmFeatureInitGroupRateLimit(ZV_handle group, ZV_U8 enable);
ZV_U32 ZVI_GbondAtmGetLinkTag(ZV_U32 chip, ZV_U32 phy, ZV_U32 port_index, ZV_U32 *tag);
ZV_U32 ZVI_GbondPortInterfaceGet(ZV_U32 chip);
ZV_U32 ZVI_GbondMaxGroupsGet(ZV_U32 chip);
ZV_status ZVI_GbondBdBlockGet(ZV_handle link, struct ZVI_host_ring **ring);
/* Slot 10: the global TCPT (ATM half) of UPI port `port` into its port group: on the bonding port the
   virtual UPI base + the groups, on the other port its own PHYs. */
ZV_status ZVI_GbondAtmDeviceCommit(ZV_U32 chip, ZV_U32 port, struct ZVI_port_group *group);
/* Slot 11: on the bonding port, each group's global TCPT entry (its TPT index, no channel);
   @return ZV_ERR_PKT_GLOBAL_TCPT_UNAVAILABLE when the table does not reach a group's entry */
ZV_status ZVI_GbondPktDeviceCommit(ZV_U32 chip, ZV_U32 port);
/* Sets (on 1) or clears bit 12 of group g's global TCPT entry: the group's rate limit; nothing
   without the table. */
ZV_status ZVI_GbondGroupRateMark(const ZVI_gbond_record *r, ZV_U32 g, ZV_U32 on);

/* The group devices, found by their handles (class 32): subtypes 0 and 1,
   and the packet-scheduled bonding port's 5 and 6. */
extern const struct ZVI_device_family ZVI_GbondGroupDeviceFamily;
extern const struct ZVI_device_family ZVI_GbondPacketGroupDeviceFamily;

/* Internal writers. */
ZV_status ZVI_GbondAtmGroupSet(ZV_handle group, ZV_U32 command, const ZV_gbond_atm_group *config);
ZV_status ZVI_GbondAtmLinkSet(ZV_handle link, ZV_U32 phy, ZV_handle group, ZV_U32 command,
                              const ZV_gbond_atm_link *config, ZV_handle port);
ZV_status ZVI_GbondAtmGroupStatisticsReset(ZV_handle group, ZV_stats_atm_gbond_group *statistics);
ZV_status ZVI_GbondAtmLinkStatisticsReset(ZV_handle link, ZV_stats_atm_gbond_link *statistics);

#ifdef __cplusplus
}
#endif

#endif
