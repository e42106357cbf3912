/*
 * G.bond: ATM-based bonding of several UPI PHYs (the links) into one bonding
 * group. The data path spreads a group's cells over its links and
 * resequences what they receive; the driver owns the per-chip system (the
 * tables the firmware reads, a buffer pool, two timers) and the groups and
 * links.
 *
 *   ZV_GbondAtmSystemCreate            between ZV_SysInit and ZV_SysCommit
 *   (or ZV_ModuleInit(chip_word, ZVI_GbondAtmModuleInit, &system))
 *   ZV_GbondAtmGroupCreate,
 *   ZV_GbondAtmLinkAdd                 after ZV_SysCommit
 *   ZV_GbondAtmLinkUninhibit(link, 2)  both directions active
 *   ZV_HostSend / ZV_HostRecover       on a link handle: the link's cells
 *
 * Handles: the system 0x8C100029 | chip << 18; group g (class 32, index
 * 1693 + g, subtype 0/1 = UPI port 1/2, 5/6 the same with the port's global
 * TCPT mode); link n 0x84E00000 | chip << 18 | n.
 */
#ifndef ZDRV_GBOND_H
#define ZDRV_GBOND_H

#include "zdrv_line_stats.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZV_gbond_atm_system {
    ZV_U16 max_groups;     /* 1-125 */
    ZV_U16 max_links;      /* 1-125 */
    ZV_U8 seq_table_mode;  /* 1: 128 sequence entries per group; 2: 2048 */
    ZV_U8 upi_ports;       /* bit 0 UPI port 1, bit 1 UPI port 2 */
    ZV_U8 spare[2];        /* kept, not used */
    ZV_U32 fbp_buffers;    /* 96-byte buffers of the G.bond buffer pool, 1-65535 */
    ZV_U32 timeout_period; /* period of the group time-out timer, in microseconds */
} ZV_gbond_atm_system;

/* Shaping modes of a group. */
#define ZV_GBOND_SHAPING_NONE 0u
#define ZV_GBOND_SHAPING_HIER 1u   /* ATM hierarchical shaping with shaping_table */
#define ZV_GBOND_SHAPING_PACKET 3u /* packet-scheduler shaping: required on a port with global TCPT mode */

typedef struct ZV_gbond_atm_group {
    ZV_U32 group_flags;            /* kept; its third byte 2 marks the group's sequence word and link words */
    ZV_U32 timeout_us;             /* group time-out */
    ZV_U8 shaping_mode;            /* ZV_GBOND_SHAPING_* */
    ZV_U8 spare[3];
    const ZV_U16 *shaping_table;   /* mode 1: the hierarchical shaping keys, ended by 0xFFFF */
    ZV_U32 rate_limit;             /* packet-scheduler rate of the group's rate limit (bit/s) */
} ZV_gbond_atm_group;

typedef struct ZV_gbond_atm_link {
    ZV_U32 tag;        /* the application's tag, given back with the link's events */
    ZV_handle qnode;   /* host queue node whose pools feed the link's transmit ring */
    ZV_U8 ring_option; /* 1: bit 6 of the link's ring flags */
    ZV_U8 link_option; /* 1: bit 24 of the link's two control words */
    ZV_U8 spare[2];
} ZV_gbond_atm_link;

/* Group modify commands. */
#define ZV_GBOND_GROUP_ALL 0xFFFFFFFEu
#define ZV_GBOND_GROUP_TIMEOUT 0x2u
#define ZV_GBOND_GROUP_RATE_LIMIT 0x4u

/* Link modify commands. */
#define ZV_GBOND_LINK_ADD 0xFFFFFFFEu
#define ZV_GBOND_LINK_REMOVE 0x1u
#define ZV_GBOND_LINK_CLEAR_INHIBIT_0 0x2u
#define ZV_GBOND_LINK_CLEAR_INHIBIT_1 0x4u
#define ZV_GBOND_LINK_SET_INHIBIT_0 0x8u
#define ZV_GBOND_LINK_SET_INHIBIT_1 0x10u
#define ZV_GBOND_LINK_RING_OPTION 0x20u
#define ZV_GBOND_LINK_LINK_OPTION 0x40u

/* Link states: 0 both directions inhibited, 1 direction 0 active, 2 direction 1 active, 3 both. */
#define ZV_GBOND_LINK_INHIBITED 0u
#define ZV_GBOND_LINK_ACTIVE 3u

/* A 64-bit counter as two words, high first. */
typedef struct ZV_gbond_counter {
    ZV_U32 high;
    ZV_U32 low;
} ZV_gbond_counter;

typedef struct ZV_stats_atm_gbond_group {
    ZV_stats_upi_atm phy;        /* the group PHY's ATM statistics */
    ZV_gbond_counter counter[4]; /* the group's four firmware counters */
} ZV_stats_atm_gbond_group;

typedef struct ZV_stats_atm_gbond_link {
    ZV_gbond_counter counter[5]; /* 0 and 1 kept 0; 2-4 the link's firmware counters */
} ZV_stats_atm_gbond_link;

/* The module init for ZV_ModuleInit (chip in bits 19-18 of the first word;
   the configuration a ZV_gbond_atm_system). */
ZV_status ZVI_GbondAtmModuleInit(ZV_U32 chip, void *configuration);

ZV_handle ZV_GbondAtmSystemCreate(ZV_U32 chip, const ZV_gbond_atm_system *config);
ZV_status ZV_GbondAtmSystemDelete(ZV_handle system);

ZV_handle ZV_GbondAtmGroupCreate(ZV_U32 chip, const ZV_gbond_atm_group *config);
ZV_status ZV_GbondAtmGroupModify(ZV_handle group, ZV_U32 command, const ZV_gbond_atm_group *config);
ZV_status ZV_GbondAtmGroupDelete(ZV_handle group);
ZV_status ZV_GbondAtmGroupStatistics(ZV_handle group, ZV_stats_atm_gbond_group *statistics);
ZV_status ZV_GbondAtmGroupStatisticsReset(ZV_handle group, ZV_stats_atm_gbond_group *statistics);

ZV_handle ZV_GbondAtmLinkAdd(ZV_handle group, ZV_handle port, ZV_U32 phy, const ZV_gbond_atm_link *config);
ZV_status ZV_GbondAtmLinkModify(ZV_handle link, ZV_U32 command, const ZV_gbond_atm_link *config);
/* direction 0, 1 or 2 (both) */
ZV_status ZV_GbondAtmLinkInhibit(ZV_handle link, ZV_U32 direction);
ZV_status ZV_GbondAtmLinkUninhibit(ZV_handle link, ZV_U32 direction);
ZV_status ZV_GbondAtmLinkDelete(ZV_handle link);
ZV_status ZV_GbondAtmLinkState(ZV_handle link, ZV_U32 *state);
ZV_status ZV_GbondAtmLinkStatistics(ZV_handle link, ZV_stats_atm_gbond_link *statistics);
ZV_status ZV_GbondAtmLinkStatisticsReset(ZV_handle link, ZV_stats_atm_gbond_link *statistics);

#ifdef __cplusplus
static_assert(sizeof(ZV_gbond_atm_system) == 16, "ZV_gbond_atm_system");
static_assert(sizeof(ZV_gbond_atm_link) == 12, "ZV_gbond_atm_link");
static_assert(sizeof(void *) != 4 || sizeof(ZV_gbond_atm_group) == 20, "ZV_gbond_atm_group");
static_assert(sizeof(ZV_stats_atm_gbond_link) == 40, "ZV_stats_atm_gbond_link");
static_assert(sizeof(ZV_gbond_counter) == 8, "ZV_gbond_counter");
static_assert(sizeof(ZV_stats_atm_gbond_group) == 316, "ZV_stats_atm_gbond_group");
}
#endif

#endif
