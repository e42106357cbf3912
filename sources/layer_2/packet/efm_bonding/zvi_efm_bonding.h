/*
 * EFM bonding: the two optional modules (over UPI links, entry 43; over
 * Ethernet, entry 46), their groups and links, and the chip tables the
 * firmware reads to fragment a group's frames over its links and to
 * reassemble them (zvi_efm_bonding_tx.cpp, zvi_efm_bonding_rx.cpp,
 * zvi_efm_bonding_enet.cpp).
 *
 *   ZV_ModuleInit   the record allocated, checked and installed in its entry
 *   ZV_SysCommit    group records (free list 0, 1, 2, ...), transmit tables,
 *                   receive tables, group statistics, link table (free list);
 *                   the resource allocation takes the receive FIFO and TGUs
 *   run time        groups and links come and go; the firmware's class-41
 *                   events reach the application's callbacks
 *   driver release  the record and its host arrays freed
 *
 * Invariants:
 *  1. A group is in use exactly when it is off the free-group list; a link
 *     entry is in use exactly when it is off the free-link list. A handle is
 *     accepted only when it names an entry in use, so nothing is given back
 *     twice.
 *  2. A group's link handles fill positions 0 .. count - 1; a delete moves
 *     the last link into the freed position, and the group's RBNT link set
 *     has exactly the bits 31 - p of those positions.
 *  3. Over Ethernet, the transmit-active links hold BTPT positions
 *     0 .. active - 1; their weights are their fragment rates divided by the
 *     lowest fragment rate of the active links; inactive links weigh 0.
 *  4. Both variants program the same thread-arbiter bases (104, 110, 126,
 *     127): a chip runs at most one of them.
 *  5. An init that fails leaves its entry empty.
 */
#ifndef ZVI_EFM_BONDING_H
#define ZVI_EFM_BONDING_H

#include <stdint.h>

#include "core/system/zvi_module_records.h"
#include "core/zvi_device_enet.h"
#include "zdrv_efm_bonding.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_EFM_MAX_LINKS_PER_GROUP 32u
#define ZVI_EFM_CLASSES 8u
#define ZVI_EFM_GROUP_FIRST 11629u      /* device index of group 0 over UPI links */
#define ZVI_EFM_ENET_GROUP_FIRST 12141u /* over Ethernet */
#define ZVI_EFM_PORT 43u
#define ZVI_EFM_ENET_PORT 46u
#define ZVI_EFM_FEATURE 174u
#define ZVI_EFM_ENET_FEATURE 245u
#define ZVI_EFM_NONE 0xFFFFFFFFu
#define ZVI_EFM_BTPT_NONE 255u
#define ZVI_EFM_STATS_BYTES 64u
#define ZVI_EFM_RBNT_BYTES 64u
#define ZVI_EFM_TOPT_BYTES 16u
#define ZVI_EFM_L2IWT_BYTES 16u
#define ZVI_EFM_BFTD_BYTES 64u
#define ZVI_EFM_BTPT_SLOT_BYTES 24u
#define ZVI_EFM_BTPT_HEADER_BYTES 14u
#define ZVI_EFM_BTPT_HEAD 64u
#define ZVI_EFM_MAX_HEADER 19u

/* Virtual buses of the tables. */
#define ZVI_EFM_VBUS_TABLES 8u   /* BFTD, BTPT */
#define ZVI_EFM_VBUS_RX 14u      /* RBNT, L2IWT, sequence tables */
#define ZVI_EFM_VBUS_DESC 15u    /* descriptors, software queue descriptors */
#define ZVI_EFM_VBUS_TOPT 24u
#define ZVI_EFM_VBUS_STATS 25u

/* Thread-arbiter table bases. */
#define ZVI_EFM_TA_BFTD 101u
#define ZVI_EFM_TA_RBNT 104u
#define ZVI_EFM_TA_QAT 106u
#define ZVI_EFM_TA_TOPT 110u
#define ZVI_EFM_TA_BTPT 112u
#define ZVI_EFM_TA_STATS 126u
#define ZVI_EFM_TA_L2IWT 127u

/* A chip table: chip address and host view. */
typedef struct ZVI_efm_table {
    ZV_U32 bus;
    uintptr_t host;
    ZV_U32 bytes;
} ZVI_efm_table;

/* A group over UPI links (host memory, made at commit). */
typedef struct ZVI_efm_group {
    ZV_U32 in_use;
    ZV_S32 next_free;          /* the free-group list */
    ZV_handle handle;
    ZV_U8 number;
    ZV_handle rx_channel;      /* -1: none */
    ZV_U32 rx_flags;           /* receive channel: bit 1 enabled */
    ZV_U32 rx_tag;             /* the application's tag of the receive channel */
    ZV_handle rx_qnode;
    ZV_U16 rx_mode;            /* receive channel's mode halfword */
    ZV_U32 channels;           /* receive and transmit channels of the group */
    ZV_handle links[ZVI_EFM_MAX_LINKS_PER_GROUP];
    ZV_U8 link_count;
    ZV_efm_bonding_group config;
    ZV_U8 rx_shadow[64];       /* the group's receive parameters, copied into each link's RCPT */
    ZV_U32 tpt_index;
    /* What the transmit channels' queue rules read of their device: type,
       the group number as PHY on the module's port, the queue types the
       channels gave (kept here: the group has no device entry). */
    struct ZVI_device_record tx_head;
} ZVI_efm_group;

/* A link over UPI links. */
typedef struct ZVI_efm_link_entry {
    ZV_U32 in_use;
    ZV_S32 next_free;
    ZV_U8 position;
    ZV_handle device;
    ZV_handle group;
    ZV_U8 link_flag;
    ZV_S16 rx_param;
    ZV_S16 tx_param;
    ZV_U32 state;
    /* The member's TCPT words that the add turns into bonding words (at
       0x00, 0x08, 0x10, 0x14 and 0x20), as they stood before it: the remove
       writes them back, since a rebuild of a single-flow device's entry
       rewrites only its queue and control words and the halfword at 0x30. */
    ZV_U32 plain_words[5];
} ZVI_efm_link_entry;

/* The module record over UPI links; the registry holds its head. */
typedef struct ZVI_efm_module {
    ZVI_efm_bonding_ops head;
    ZV_U32 chip;
    ZV_U32 initialised;
    ZV_U32 rx_request, timeout_request; /* their TGU request slots; ZVI_EFM_NONE: none */
    ZV_U8 rx_thread;
    ZV_U8 timeout_tgu;
    ZV_U8 max_groups;
    ZV_U16 max_links;
    ZV_U8 timeout_enable;
    ZV_U32 timeout_period;
    ZV_U16 seq_table_size;
    ZV_U16 max_tx_sdu;
    ZV_U8 rx_bkgnd_mode;
    ZV_S32 free_group_head, free_group_tail;
    ZV_S32 free_link_head, free_link_tail;
    ZVI_efm_table rbnt, l2iwt, seq, topt, bftd, stats, rx_queues;
    ZV_U32 *rx_anchors;        /* per group: the buffer chain of its software receive queue */
    ZV_U32 rx_fifo;            /* the background FIFO; ZVI_EFM_NONE: none */
    ZVI_efm_group *groups;     /* max_groups, after commit */
    ZVI_efm_link_entry *links;       /* max_links, after commit */
    ZV_U32 committed;
} ZVI_efm_module;

/* A group over Ethernet: an Ethernet-like device of the device table. */
typedef struct ZVI_efm_enet_class {
    ZV_U8 in_use;
    ZV_handle qnode;
    ZV_U32 value;              /* 1000 until a transmit binding sets it */
} ZVI_efm_enet_class;

typedef struct ZVI_efm_enet_group {
    ZVI_enet_device_record device; /* what the device layer and the Ethernet channels read */
    ZV_U32 in_use;
    ZV_S32 next_free;
    ZV_U8 number;
    ZV_handle links[ZVI_EFM_MAX_LINKS_PER_GROUP]; /* -1 where free */
    ZV_U8 link_count;
    ZV_U8 active_count;
    ZV_efm_bonding_over_enet_group config;
    ZV_U8 kind;                /* 1: G.999 streams */
    ZV_handle rx_channel;      /* -1: none */
    ZV_U16 rx_size;            /* the receive channel's size parameter */
    /* what the receive channel's create kept for the links' receive sides */
    ZV_handle rx_qnode;
    ZV_U8 rx_iwmode, rx_intmode;
    ZV_U32 rx_word;
    ZV_U8 highest_position;
    ZV_U32 lowest_frag_rate;
    ZV_U64 lowest_rate, highest_rate;
    ZVI_efm_enet_class classes[ZVI_EFM_CLASSES];
} ZVI_efm_enet_group;

typedef struct ZVI_efm_enet_link {
    ZV_U32 in_use;
    ZV_S32 next_free;
    ZV_U8 position;
    ZV_U8 btpt_position;
    ZV_handle qnode;
    ZV_handle device;
    ZV_handle group;
    ZV_S16 weight;
    ZV_U16 rx_frag_size, tx_frag_size;
    ZV_U8 header_length;
    ZV_U8 header[ZVI_EFM_MAX_HEADER];
    ZV_U8 tx_state, rx_state;
    ZV_U32 device_index;
    ZV_U64 rate;               /* the device's rate */
    ZV_U32 frag_rate;
    ZV_U32 saved_rx_word;
    ZV_U8 crc_flag;
    ZV_handle class_channels[ZVI_EFM_CLASSES];
    /* the receive side on the device's PHY (or the stream's): the
       host-queue BD it took, and the RCPT and host-queue entries as they
       were, put back at delete; a G.999 link also its stream-table word */
    ZV_U32 rx_made;
    ZV_U32 rx_bd;
    uintptr_t rcpt, host_queue, stream_entry;
    ZV_U32 rcpt_saved[16], host_queue_saved[8], stream_saved;
} ZVI_efm_enet_link;

typedef struct ZVI_efm_enet_module {
    ZVI_efm_bonding_ops head;
    ZV_U32 chip;
    ZV_U32 initialised;
    ZV_U32 rx_request, timeout_request;
    ZV_U8 rx_thread;
    ZV_U8 timeout_tgu;
    ZV_U8 max_groups;
    ZV_U8 max_links_per_group;
    ZV_U16 max_links;
    ZV_U8 timeout_enable;
    ZV_U32 timeout_period;
    ZV_U16 ras_table_size;
    ZV_U8 rx_bkgnd_mode;
    ZV_U8 classes_per_group;
    ZV_S32 free_group_head, free_group_tail;
    ZV_S32 free_link_head, free_link_tail;
    ZVI_efm_table rbnt, l2iwt, seq, topt, btpt, stats;
    uintptr_t btpt_groups;     /* host address of byte 64 of the BTPT */
    ZV_U32 rx_fifo;
    ZVI_efm_enet_group **groups; /* records kept in the device table */
    ZVI_efm_enet_link *links;
    ZV_U32 committed;
} ZVI_efm_enet_module;

/* ---- the modules of a chip ------------------------------------------------------ */

/* The module of the chip when installed and initialised; NULL otherwise. */
ZVI_efm_module *ZVI_EfmModule(ZV_U32 chip);
ZVI_efm_enet_module *ZVI_EfmEnetModule(ZV_U32 chip);

/* The record of entry 43 (46): ZV_OK and *record, or
   ZV_ERR_ZDRV_MODULE_UNINITIALIZED when absent or not initialised. Release
   gives it back (nothing is held). */
ZV_status ZVI_RegistryEfmBondingGet(ZVI_efm_module **record, ZV_U32 chip);
void ZVI_RegistryEfmBondingRelease(ZVI_efm_module **record);
ZV_status ZVI_RegistryEfmBondingEnetGet(ZVI_efm_enet_module **record, ZV_U32 chip);
void ZVI_RegistryEfmBondingEnetRelease(ZVI_efm_enet_module **record);

ZV_status ZVI_EfmBondingCommit(ZV_U32 chip);
ZV_status ZVI_EfmBondingOverEnetCommit(ZV_U32 chip);
void ZVI_EfmBondingDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 serial, ZV_callback tx,
                                 ZV_callback rx, ZV_callback st);
ZV_U32 ZVI_EfmBondingGetNumOfGroups(const ZVI_efm_bonding_ops *record);
struct ZVI_device_record *ZVI_EfmBondingGetDevOfGroup(ZV_U32 chip, ZV_U32 n);

/* Driver release: the chip's modules and their host arrays. */
void ZVI_EfmBondingRelease(ZV_U32 chip);

/* ---- transmit side -------------------------------------------------------------- */

ZV_status ZVI_EfmBondingTxCommit(ZV_U32 chip, ZVI_efm_module *m);
ZV_status ZVI_EfmBondingTxGroupCreate(ZV_U32 chip, ZVI_efm_module *m, ZV_U32 n);
ZV_status ZVI_EfmBondingTxGroupModify(ZVI_efm_module *m, ZVI_efm_group *g, ZV_U32 command, const void *data);
ZV_status ZVI_EfmBondingTxGroupFlush(ZV_U32 chip, ZVI_efm_group *g);
/* The add keeps the member's TCPT words it turns into bonding words in the
   link entry; the remove writes them back and then rebuilds the entry as
   the member's flow mode asks (whole only in flow mode 1). */
ZV_status ZVI_EfmBondingTxLinkAdd(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_group *g, ZVI_efm_link_entry *l);
ZV_status ZVI_EfmBondingTxLinkRemove(ZV_U32 chip, ZVI_efm_module *m, void *ignored, ZVI_efm_link_entry *l);
ZV_status ZVI_EfmBondingTxLinkModify(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_link_entry *l, ZV_U32 command,
                                     const ZV_efm_bonding_link *config);
ZV_status ZVI_EfmBondingTxLinkEnable(ZV_U32 chip, ZVI_efm_link_entry *l);
ZV_status ZVI_EfmBondingTxLinkDisable(ZV_U32 chip, ZVI_efm_link_entry *l);
/* 1 disabled (the firmware acknowledged), 0 not, or an error status. */
ZV_status ZVI_EfmBondingTxLinkIsDisabled(ZV_U32 chip, ZVI_efm_link_entry *l);
ZV_status ZVI_EfmBondingTxLinkFlush(ZV_handle link);
ZV_status ZVI_EfmBondingTxLinkSetRateLimit(ZV_handle device, ZV_U32 rate);
/* The host view of the member device's TCPT entry; 0 when it has none. */
uintptr_t ZVI_EfmBondingTcptEntry(ZV_U32 chip, ZV_handle device);

ZV_status ZVI_EfmBondingEnetTxCommit(ZV_U32 chip, ZVI_efm_enet_module *m);
ZV_status ZVI_EfmBondingEnetTxGroupCreate(ZV_U32 chip, ZVI_efm_enet_module *m, ZVI_efm_enet_group *g, ZV_U16 pool,
                                          ZV_U8 subtype2);
ZV_status ZVI_EfmBondingOverEnetTxGroupModify(ZVI_efm_enet_module *m, ZVI_efm_enet_group *g);
ZV_status ZVI_EfmBondingOverEnetTxLinkAdd(ZVI_efm_enet_module *m, ZVI_efm_enet_group *g);
ZV_status ZVI_EfmBondingOverEnetUpdateBtpt(ZVI_efm_enet_module *m, ZVI_efm_enet_group *g);
ZV_status ZVI_EfmBondingOverEnetTxFragUpdate(ZVI_efm_enet_group *g, ZVI_efm_enet_module *m);
ZV_status ZVI_EfmBondingOverEnetBtptLinkUpdate(ZVI_efm_enet_group *g, ZVI_efm_enet_module *m);
/* The host address of group g's BTPT area. */
uintptr_t ZVI_EfmBondingBtptArea(const ZVI_efm_enet_module *m, ZV_U32 group);

/* ---- receive side --------------------------------------------------------------- */

ZV_status ZVI_EfmBondingRxCommit(ZV_U32 chip, ZVI_efm_module *m);
ZV_status ZVI_EfmBondingEnetRxCommit(ZV_U32 chip, ZVI_efm_enet_module *m);
ZV_status ZVI_EfmBondingRxChannelCreate(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_group *g, ZV_handle qnode,
                                        const ZV_ch_efm_bonding *config, ZV_handle *channel);
ZV_status ZVI_EfmBondingRxChannelEnable(ZV_handle channel);
ZV_status ZVI_EfmBondingRxChannelDisable(ZV_handle channel);
/* 1 disabled (confirmed by the firmware), 0 not, or an error status. */
ZV_status ZVI_EfmBondingRxChannelIsDisabled(ZV_handle channel);
ZV_status ZVI_EfmBondingRxChannelModify(ZV_handle channel, ZV_U32 command, const ZV_ch_efm_bonding *config);
ZV_status ZVI_EfmBondingRxChannelDelete(ZV_handle channel);
/* The delete without giving the record back. */
ZV_status ZVI_EfmBondingRxChannelRelease(ZV_handle channel);
ZV_status ZVI_EfmBondingRxChannelGetL2IWT(ZV_handle channel, uintptr_t *address);
ZV_status ZVI_EfmBondingRxHostReceive(ZV_handle channel, struct ZV_data_unit *du);
ZV_status ZVI_EfmBondingRxGroupModify(ZVI_efm_module *m, ZVI_efm_group *g, ZV_U32 command, const void *data);
ZV_status ZVI_EfmBondingRxLinkAdd(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_group *g, ZVI_efm_link_entry *l);
ZV_status ZVI_EfmBondingRxLinkRemove(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_group *g, ZVI_efm_link_entry *l,
                                     ZVI_efm_link_entry *moved);
ZV_status ZVI_EfmBondingRxLinkEnable(ZV_U32 chip, ZVI_efm_link_entry *l);
ZV_status ZVI_EfmBondingRxLinkDisable(ZV_U32 chip, ZVI_efm_link_entry *l);
ZV_status ZVI_EfmBondingRxLinkModify(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_link_entry *l, ZV_U32 command,
                                     const ZV_efm_bonding_link *config);
/* The member device's RCPT entry (host view); 0 when it has none. */
uintptr_t ZVI_EfmBondingRcptEntry(ZV_U32 chip, ZV_handle device);

/* Resource allocation hooks of both modules. */
ZV_status ZVI_EfmBondingRxFifoAllocate(ZVI_alloc_context *a);
ZV_status ZVI_EfmBondingRxTguAllocate(ZVI_alloc_context *a);
ZV_status ZVI_EfmBondingRxTguInit(ZVI_alloc_context *a);
ZV_status ZVI_EfmBondingOverEnetRxFifoAllocate(ZVI_alloc_context *a);
ZV_status ZVI_EfmBondingOverEnetRxTguAllocate(ZVI_alloc_context *a);
ZV_status ZVI_EfmBondingOverEnetRxTguInit(ZVI_alloc_context *a);

/* ---- the group channels (over UPI links) ------------------------------------------
   The receive channel (direction 0) is the group's own (class 1, subtype
   28, no record). A transmit channel (any other direction) is a type-28
   record of port group 14 with a flow transmit descriptor that queues into
   the group's TPT entry; the group's channel calls below reach both by the
   handle's class. The generic enable, disable, modify and is-disabled reach
   a transmit channel through the type-28 family (ZVI_EfmBondingChannelFamily). */

ZV_status ZVI_EfmBondingChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle group, ZV_handle qnode,
                                      ZV_U32 direction, const ZV_ch_efm_bonding *config);
ZV_status ZVI_EfmBondingChannelEnable(ZV_handle channel);
ZV_status ZVI_EfmBondingChannelDisable(ZV_handle channel);
ZV_status ZVI_EfmBondingChannelDelete(ZV_handle channel);
ZV_status ZVI_EfmBondingChannelModify(ZV_handle channel, ZV_U32 command, const ZV_ch_efm_bonding *config);
/* Receive channel: 1 disabled, 0 not (or an error status); a transmit channel answers 0. */
ZV_status ZVI_EfmBondingChannelIsDisabled(ZV_handle channel);
ZV_status ZVI_EfmBondingLinkFlush(ZV_handle link);

/* The transmit channel's steps (zvi_efm_bonding_txch.cpp). Create writes
   *channel as soon as the record is taken and gives everything back when a
   later step fails. */
ZV_status ZVI_EfmBondingTxChannelCreate(ZV_U32 chip, ZVI_efm_module *m, ZVI_efm_group *g, ZV_handle qnode,
                                        const ZV_ch_efm_bonding *config, ZV_handle *channel);
ZV_status ZVI_EfmBondingTxChannelModify(ZV_U32 chip, ZV_handle channel, ZV_U32 flags, const ZV_ch_efm_bonding *config);
ZV_status ZVI_EfmBondingTxChannelEnable(ZV_handle channel);
ZV_status ZVI_EfmBondingTxChannelDisable(ZV_handle channel);
ZV_status ZVI_EfmBondingTxChannelDelete(ZV_handle channel);
/* The delete without giving the record back (ZV_ChannelDelete gives it back
   itself after the family's part). */
ZV_status ZVI_EfmBondingTxChannelRelease(ZV_handle channel);
void ZVI_EfmBondingTxChannelDisplay(ZV_handle channel);
/* Driver release, while the chip's channel records stand: the ring of every
   host-mode transmit channel still there goes back (the record alone
   points to it). */
void ZVI_EfmBondingTxChannelsRelease(ZV_U32 chip);
/* 1 while the transmit channel is marked enabled (enable to disable); 0 otherwise. */
ZV_U32 ZVI_EfmBondingTxChannelIsEnabled(ZV_handle channel);
/* The group channels' family (type 28): the generic enable, disable, modify,
   is-disabled, delete and host receive of a group's channels reach the
   group's channel calls. */
extern const struct ZVI_channel_family ZVI_EfmBondingChannelFamily;
/* The group devices over UPI links, as the device table holds them from
   the commit on (index 11629 + group number): ZV_ChannelCreate on a group
   reaches ZVI_EfmBondingChannelCreate. */
extern const struct ZVI_device_family ZVI_EfmBondingGroupFamily;
/* The transmit channel record `channel` names when it is one of the
   module's (type 28 on a group of the module); NULL otherwise. */
struct ZVI_channel_record *ZVI_EfmBondingTxChannelRecord(ZV_handle channel);

/* ---- over Ethernet: the operations of the module record ---------------------------- */

ZV_handle ZVI_EfmBondingOverEnetGroupCreate(ZV_U32 handle, ZV_U32 type, const ZV_efm_bonding_over_enet_group *config);
ZV_status ZVI_EfmBondingOverEnetGroupDelete(ZV_handle group);
ZV_status ZVI_EfmBondingOverEnetGroupModify(ZV_handle group, ZV_U32 command, const void *data);
ZV_status ZVI_EfmBondingOverEnetGroupStats(ZV_handle group, ZV_efm_bonding_over_enet_group_stats *stats);
ZV_status ZVI_EfmBondingOverEnetGroupStatsReset(ZV_handle group, ZV_efm_bonding_over_enet_group_stats *stats);
ZV_handle ZVI_EfmBondingOverEnetLinkAdd(ZV_handle group, ZV_handle device, const ZV_efm_bonding_over_enet_link *config);
ZV_status ZVI_EfmBondingOverEnetLinkDelete(ZV_handle link);
ZV_status ZVI_EfmBondingOverEnetLinkModify(ZV_handle link, ZV_U32 command, const ZV_efm_bonding_over_enet_link *config);
ZV_status ZVI_EfmBondingOverEnetLinkEnable(ZV_handle link, ZV_U32 direction);
ZV_status ZVI_EfmBondingOverEnetLinkDisable(ZV_handle link, ZV_U32 direction);
/* A link's counters are its device's: the device's own statistics (a
   ZV_stats_enet for an Ethernet device, the stream's for a G.999 stream),
   read or reset through the device's family under the registry lock.
   @return ZV_ERR_HANDLE (not a link in use), ZV_ERR_STATISTICS (no record),
           ZV_ERR_DEVICE (the device is gone), the device's answer */
ZV_status ZVI_EfmBondingOverEnetLinkStatistics(ZV_handle link, void *stats);
ZV_status ZVI_EfmBondingOverEnetLinkStatisticsReset(ZV_handle link, void *stats);

/* ---- over Ethernet: the group's channels and the links' channels ------------------
   The group device's family (its channel create) and the module's
   transmit binding; the channels are Ethernet channels (type 22) made by
   the Ethernet channel family, whose verbs serve them afterwards. */

extern const struct ZVI_device_family ZVI_EfmBondingOverEnetGroupFamily;
/* ZV_ChannelCreate on a group device (receive) or on an L2 shaping group
   of one (transmit).
   @return ZV_ERR_ZDRV_MODULE_UNINITIALIZED, ZV_ERR_DEVICE, ZV_ERR_QNODE,
           ZV_ERR_CONFIG, ZV_ERR_EFM_BONDING_MATRIX_BD_NOT_SUPPORTED (a
           receive limit not below the queue node's buffer size), the
           Ethernet channel create's refusals */
ZV_status ZVI_EfmBondingOverEnetChannelCreate(ZV_handle *out, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                                              ZV_U32 direction, ZV_U32 type, void *config);
ZV_status ZVI_EfmBondingOverEnetChannelEnable(ZV_handle channel);
/* The fast transmit binding of a group's transmit channel: `value` becomes
   its class's value. @return ZV_ERR_ZDRV_MODULE_UNINITIALIZED,
   ZV_ERR_BAD_TX_BINDING_TYPE (kind not 0), ZV_ERR_DEVICE (not a group's) */
ZV_status ZVI_EfmBIwTxBindingCreate(struct ZVI_channel_record *record, ZV_U32 kind, ZV_U32 value);

#ifdef __cplusplus
}

static_assert(offsetof(ZVI_efm_module, head) == 0, "the kind's record comes first");
static_assert(offsetof(ZVI_efm_enet_module, head) == 0, "the kind's record comes first");
static_assert(offsetof(ZVI_efm_enet_group, device) == 0, "the device head comes first");
#endif

#endif
