/*
 * EFM bonding: several physical links bonded into one group, whose frames
 * the firmware fragments over the links and reassembles from them.
 *
 * Two variants, each an optional module started on a chip between
 * ZV_DriverInit and ZV_SysCommit:
 *
 *     ZV_module_efm_bonding m = {...};
 *     ZV_ModuleInit(chip_word, ZVI_EfmBondingModuleInit, &m);
 *
 * - over UPI links (ZVI_EfmBondingModuleInit): the links are HDLC/POS
 *   devices of UTOPIA/POS-PHY ports in slow mode; groups and links are
 *   handled by the ZV_EfmBonding* calls below;
 * - over Ethernet (ZVI_EfmBondingOverEnetModuleInit): the links are Ethernet
 *   devices or the G.999 streams of a multi-class device.
 *
 * The two variants write the same firmware table bases: a chip runs one of
 * them (the second init answers ZV_ERR_RESOURCE_CONFLICT).
 *
 * Groups and links exist only after ZV_SysCommit, which lays out their
 * tables. Handles: group over UPI links 0x80E00000 | chip << 18 | (11629 + n),
 * link 0x84100000 | chip << 18 | n; group over Ethernet 0x61200000 | chip << 18
 * | (12141 + n), link 0x84300000 (Ethernet) or 0x87C00000 (G.999) | chip << 18 | n.
 */
#ifndef ZDRV_EFM_BONDING_H
#define ZDRV_EFM_BONDING_H

#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- module configurations ------------------------------------------------- */

typedef struct ZV_module_efm_bonding {
    ZV_U16 reserved;
    ZV_U16 pkt_limits[5];    /* the bonding port's packet limits; the second is replaced by max_groups */
    ZV_U8 max_groups;        /* not 0 */
    ZV_U8 max_links;         /* links of all groups together; not 0 */
    ZV_U16 seq_table_size;   /* receive sequence-table entries per group: a power of two */
    ZV_U8 rx_bkgnd_mode;     /* non-zero: the receive work runs on a background thread */
    ZV_U8 timeout_enable;    /* non-zero: a reassembly time-out timer runs */
    ZV_U8 reserved2[2];
    ZV_U32 timeout_period;   /* timestamp-clock ticks per thousand of the time-out timer */
    ZV_U16 max_tx_sdu;       /* not 0 */
    ZV_U16 reserved3;
} ZV_module_efm_bonding;

typedef struct ZV_module_efm_bonding_over_enet {
    ZV_U16 pkt_limits[5];     /* the first two are replaced (8 transmit channels and 1 receive channel per group) */
    ZV_U8 max_groups;         /* 1-128 */
    ZV_U8 reserved;
    ZV_U16 max_links;         /* 1 to 288 - max_groups */
    ZV_U8 max_links_per_group; /* at most 32 */
    ZV_U8 reserved2;
    ZV_U16 ras_table_size;    /* reassembly-table entries per group: a power of two */
    ZV_U8 rx_bkgnd_mode;
    ZV_U8 timeout_enable;
    ZV_U32 timeout_period;
} ZV_module_efm_bonding_over_enet;

/* The module inits, for ZV_ModuleInit. */
ZV_status ZVI_EfmBondingModuleInit(ZV_U32 chip, void *configuration);
ZV_status ZVI_EfmBondingOverEnetModuleInit(ZV_U32 chip, void *configuration);

/* ---- groups and links over UPI links ------------------------------------------ */

typedef struct ZV_efm_bonding_group {
    ZV_U8 group_flag;     /* the only field ZV_EfmBondingGroupModify changes (command bit 0) */
    ZV_U8 rx_field;       /* two bits */
    ZV_U8 rx_param;
    ZV_U8 timeout_mode;   /* non-zero: the group has a reassembly time-out; 1 needs the module's time-out */
    ZV_U32 timeout;       /* milliseconds */
    ZV_U8 tx_param;
    ZV_U8 reserved[3];
} ZV_efm_bonding_group;

/* Link states: bit 0 transmit disabled, bit 1 receive disabled. */
typedef ZV_U8 ZV_efm_bonding_link_state;
#define ZV_EFM_BONDING_LINK_ACTIVE 0u
#define ZV_EFM_BONDING_LINK_TX_DISABLED 1u
#define ZV_EFM_BONDING_LINK_RX_DISABLED 2u
#define ZV_EFM_BONDING_LINK_DISABLED 3u

typedef struct ZV_efm_bonding_link {
    ZV_U8 link_flag;      /* 0 or 1 (modify command bit 0) */
    ZV_U8 reserved;
    ZV_S16 rx_param;
    ZV_S16 tx_param;      /* modify command bit 1 */
    ZV_efm_bonding_link_state state; /* modify command bit 2 */
    ZV_U8 reserved2;
} ZV_efm_bonding_link;

#define ZV_EFM_BONDING_GROUP_MOD_FLAG 0x1u
#define ZV_EFM_BONDING_LINK_MOD_FLAG 0x1u
#define ZV_EFM_BONDING_LINK_MOD_TX_PARAM 0x2u
#define ZV_EFM_BONDING_LINK_MOD_STATE 0x4u

/* Counters as 64-bit totals {high, low} that accumulate in the caller's record. */
typedef struct ZV_efm_bonding_counter {
    ZV_U32 high;
    ZV_U32 low;
} ZV_efm_bonding_counter;

typedef struct ZV_efm_bonding_group_stats {
    ZV_efm_bonding_counter counter[14];
} ZV_efm_bonding_group_stats;

typedef struct ZV_efm_bonding_upi_link_stats {
    ZV_efm_bonding_counter counter[13];
} ZV_efm_bonding_upi_link_stats;

/* The group's channels (ZVI_EfmBondingChannelCreate's configuration). */
typedef struct ZV_ch_efm_bonding {
    ZV_U8 intmode;
    ZV_U8 iwmode;
    ZV_U16 rx_size;       /* receive: RBNT byte 57 = rx_size / 64 */
    ZV_U16 rx_queue_word; /* receive: halfword 2 (bytes 4-5) of the group's software queue descriptor */
    ZV_U16 reserved;
    ZV_U32 pq_block;      /* transmit: priority-queue block, 0 = none */
    ZV_U16 pq_param;
    ZV_U8 tx_shaping_type;
    ZV_U8 reserved2;
    void *tx_shaping_params; /* transmit: the shaping type's parameter record, as for HDLC channels */
    ZV_U8 cwid;
    ZV_U8 tx_queue;
    ZV_U8 reserved3[2];
} ZV_ch_efm_bonding;

ZV_handle ZV_EfmBondingGroupCreate(ZV_U32 handle, const ZV_efm_bonding_group *config);
ZV_status ZV_EfmBondingGroupModify(ZV_handle group, ZV_U32 command, const void *data);
ZV_status ZV_EfmBondingGroupDelete(ZV_handle group);
ZV_status ZV_EfmBondingGroupStatistics(ZV_handle group, ZV_efm_bonding_group_stats *stats);
ZV_status ZV_EfmBondingGroupStatisticsReset(ZV_handle group, ZV_efm_bonding_group_stats *stats);
ZV_handle ZV_EfmBondingLinkAdd(ZV_handle group, ZV_handle device, const ZV_efm_bonding_link *config);
ZV_status ZV_EfmBondingLinkDelete(ZV_handle link);
ZV_status ZV_EfmBondingLinkEnable(ZV_handle link);
ZV_status ZV_EfmBondingLinkDisable(ZV_handle link);
ZV_status ZV_EfmBondingLinkModify(ZV_handle link, ZV_U32 command, const ZV_efm_bonding_link *config);
ZV_status ZV_EfmBondingLinkStatistics(ZV_handle link, ZV_efm_bonding_upi_link_stats *stats);
ZV_status ZV_EfmBondingLinkStatisticsReset(ZV_handle link, ZV_efm_bonding_upi_link_stats *stats);

/* ---- bonding over Ethernet ---------------------------------------------------- */

typedef struct ZV_efm_bonding_over_enet_group {
    ZV_U8 group_flag;
    ZV_U8 rx_field;
    ZV_U8 rx_param;
    ZV_U8 timeout_mode;
    ZV_U8 timeout;        /* milliseconds */
    ZV_U8 tx_param;
    ZV_U8 reserved[2];
    ZV_handle iw_qnode;   /* class 5, subtype 2 or 14; not 0 */
} ZV_efm_bonding_over_enet_group;

typedef struct ZV_efm_bonding_over_enet_link {
    ZV_handle qnode;        /* the queue node of the link's transmit binding */
    ZV_U16 rx_frag_size;    /* 64-512 */
    ZV_U16 tx_frag_size;    /* 64-448 */
    ZV_U8 header_length;    /* at most 19 */
    ZV_U8 header[19];
    ZV_U8 crc_flag;         /* 0: the driver turns the MAC's CRC off while the device is a link */
    ZV_U8 reserved[3];
} ZV_efm_bonding_over_enet_link;

typedef struct ZV_efm_bonding_over_enet_group_stats {
    ZV_efm_bonding_counter counter[14];
} ZV_efm_bonding_over_enet_group_stats;

/* Link directions of the over-Ethernet enable and disable. */
#define ZV_EFM_BONDING_RX 0u
#define ZV_EFM_BONDING_TX 1u
#define ZV_EFM_BONDING_BOTH 2u

#ifdef __cplusplus
}

static_assert(sizeof(ZV_module_efm_bonding) == 28, "ZV_module_efm_bonding layout");
static_assert(sizeof(ZV_module_efm_bonding_over_enet) == 24, "ZV_module_efm_bonding_over_enet layout");
static_assert(sizeof(ZV_efm_bonding_group) == 12, "ZV_efm_bonding_group layout");
static_assert(sizeof(ZV_efm_bonding_link) == 8, "ZV_efm_bonding_link layout");
static_assert(sizeof(ZV_efm_bonding_group_stats) == 112, "ZV_efm_bonding_group_stats layout");
static_assert(sizeof(ZV_efm_bonding_upi_link_stats) == 104, "ZV_efm_bonding_upi_link_stats layout");
static_assert(sizeof(void *) != 4 || sizeof(ZV_ch_efm_bonding) == 24, "ZV_ch_efm_bonding layout on a 32-bit host");
static_assert(sizeof(ZV_efm_bonding_over_enet_group) == 12, "ZV_efm_bonding_over_enet_group layout");
static_assert(sizeof(ZV_efm_bonding_over_enet_link) == 32, "ZV_efm_bonding_over_enet_link layout");
#endif

#endif
