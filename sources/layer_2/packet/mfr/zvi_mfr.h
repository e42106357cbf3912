/*
 * Multilink Frame Relay: the chip's module record (resource entry 42,
 * zvi::slot::Mfr), its systems (one per port interface), bundles and member
 * links, and the chip tables the firmware reads.
 *
 *   ZV_MfrSystemCreate (before the commit) --> module record + system record
 *   ZV_SysCommit: FIFOs, TGUs (alloc) ... ZVI_MfrCommit (packet commit):
 *       bundle / link / receive-node arrays, RBNT, sequence tables, hash,
 *       and per system the link tables (ZVI_MfrLinkCommit)
 *   ZV_MfrBundleCreate --> ZV_MfrLinkAdd --> uninhibit ... inhibit --> delete
 *
 * Invariants:
 *  1. A system, bundle or link is valid while its self word names it; every
 *     lookup checks that word, and the event dispatch (signal context) reads
 *     records through the same check.
 *  2. Indexes handed in (handles, event words) are bounded by the arrays the
 *     commit made before they reach them.
 *  3. A failed create gives back what it took, in reverse order: the tables
 *     read as before the call.
 */
#ifndef ZVI_MFR_H
#define ZVI_MFR_H

#include <stddef.h>
#include <stdint.h>

#include "zdrv_mfr.h"
#include "zv_types.h"

#include "core/zvi_list.h"
#include "layer_2/packet/core/zvi_serial.h"

struct ZVI_alloc_context;
struct ZVI_channel_record;
struct ZVI_device_family;
struct ZVI_device_record;
struct ZVI_registry_resource_entry;
struct ZVI_serial_bundle_ops;
struct ZVI_event_roles;
struct ZVI_npool;
struct ZVI_qnode_record;
struct ZV_data_unit;

#define ZVI_MFR_SYSTEMS 2u
#define ZVI_MFR_TDI_LINK_TABLE 336u   /* TDM-interface port numbers a TDI link table covers */
#define ZVI_MFR_TDI_FIRST_PORT 4u     /* port handle index of TDM-interface port 0 */
#define ZVI_MFR_TX_DESCRIPTORS 2u     /* transmit descriptors per link */
#define ZVI_MFR_ENTRY_BYTES 64u       /* RLPT, TLPT, link statistics, RBNT, receive statistics */
#define ZVI_MFR_AREA_BYTES 32u        /* descriptor, request and completion entries; RBNT extension */
#define ZVI_MFR_BUNDLE_STATS_BYTES 128u
#define ZVI_MFR_HASH_ENTRY_BYTES 16u
#define ZVI_MFR_BUNDLE_TCPT_FIRST 16u /* the bundles' entries in port group 9's global TCPT */
#define ZVI_MFR_TDI_GROUP 9u
#define ZVI_MFR_FEATURE 78u
#define ZVI_MFR_EMPTY_TSNT 0xEEEEEEEEu
#define ZVI_MFR_DEVICE_FIRST 2205u   /* device entry of bundle 0's device */

/* Subtypes of class-31 handles. */
#define ZVI_MFR_SUBTYPE_SYSTEM 0u
#define ZVI_MFR_SUBTYPE_BUNDLE 1u
#define ZVI_MFR_SUBTYPE_LINK 2u

/* Inhibit bits (link, bundle). */
#define ZVI_MFR_TX_INHIBITED 0x1u
#define ZVI_MFR_RX_INHIBITED 0x2u

/* A chip area: its bus address and its host view. */
struct ZVI_mfr_area {
    ZV_U32 bus;
    uintptr_t host;
};

struct ZVI_mfr_link;
struct ZVI_mfr_bundle;

/* An entry of a system's link table. */
struct ZVI_mfr_link_slot {
    ZV_U32 next;
    ZVI_mfr_link *link;
};

struct ZVI_mfr_system {
    ZVI_mfr_system *self;
    ZV_mfr_system config;
    ZV_U32 port_group;            /* set by the link commit */
    ZV_U32 bundle_count;
    ZV_handle handle;
    ZV_U8 tx_mode;                /* 0: two transmit descriptors per link */
    ZVI_mfr_link_slot *link_table; /* ZMUX: max_links entries; TDI: ZVI_MFR_TDI_LINK_TABLE */
    ZV_U32 link_table_entries;
    ZVI_list_lifo *link_lifo;     /* ZMUX only */
    ZVI_mfr_area rlpt, tlpt, link_stats, tx_bd, tx_req, enqueue, tx_done;
};

/* A link's control queue (one per direction). */
struct ZVI_mfr_ctrl_queue {
    ZV_U32 chip;
    uintptr_t offset;    /* host offset of virtual bus 15 */
    ZV_U8 fifo;          /* the queue node's FIFO */
    ZV_U8 bus;           /* physical bus of virtual bus 15 */
    ZV_U8 data_bus;      /* the buffer pool's bus */
    ZV_U16 buffer_size;
    ZV_U32 first;        /* bus address of the first descriptor; 0: none */
    uintptr_t current;   /* host address of the current descriptor; 0: none */
    ZVI_npool *pool;
    ZVI_npool *pool2;
};

struct ZVI_mfr_link {
    ZVI_mfr_link *next;  /* the bundle's member list */
    ZVI_mfr_link *self;
    union {
        ZV_mfr_link_zmux zmux;
        ZV_mfr_link_tdm tdm;
    } config;
    ZV_handle handle;
    ZV_handle port;
    ZVI_mfr_ctrl_queue tx_queue;
    ZV_U32 tx_word_bus;  /* bus address of TLPT word 9 */
    ZVI_mfr_ctrl_queue rx_queue;
    ZV_U32 rx_count_bus; /* bus address of RLPT byte 18 */
    ZV_U8 inhibit;
    ZV_U8 slot;
    ZV_U8 kind;          /* 1 TDI, 0 ZMUX */
    ZV_U32 number;       /* index in its system's tables */
    ZV_U32 first_tx_bd;
    ZVI_mfr_bundle *bundle;
    ZV_U32 zmux_phy;     /* the ZMUX PHY a ZMUX link holds */
    uintptr_t tlpt;
    uintptr_t rlpt;
    uintptr_t rx_current;
    ZV_U32 rx_count;
    ZV_U32 tx_npool_buffers[ZVI_MFR_TX_DESCRIPTORS][2]; /* IW, host adjunct buffers of each request */
    /* A release a full FIFO interrupted past the transmit descriptors'
       frames (in the TLPT entry's frame or queue, the receive control queue
       or the partial receive frame): 1 + the chain it stopped in (0: none;
       the chains before it are back), and the descriptor the rest of that
       chain starts at. The transmit descriptors' own words name what is left
       of their frames. */
    ZV_U8 release_at;
    ZV_U32 release_from;
    ZV_U8 port_stopped; /* a delete stopped the port; its retry does not stop it again */
};

/* A node of a bundle's receive-channel list. */
struct ZVI_mfr_rx_node {
    ZVI_mfr_rx_node *next;
    void *channel;
};

struct ZVI_mfr_bundle {
    ZV_U32 next;
    ZVI_mfr_bundle *self;
    ZV_mfr_bundle config;
    ZV_handle handle;
    void *device;
    ZVI_mfr_system *system;
    ZVI_mfr_link *links;
    ZV_U8 link_count;
    ZV_U8 inhibit;
    ZV_U8 tlpt_code;
    ZV_U8 tx_stat_mode;
    ZV_U8 tx_header_type;
    ZV_U8 rx_stat_mode;
    ZV_U8 rx_link_flag;
    ZV_U8 largest_gap;
    ZVI_npool *host_pool;
    ZVI_npool *iw_pool;
    ZV_U32 rx_channel_count;
    ZV_U32 command;
    ZV_U16 slots;        /* slot p is bit 0x8000 >> p */
    ZV_U16 active;       /* same order: links uninhibited for reception */
    ZVI_mfr_rx_node *rx_channels;
};

/* A bundle device: the Frame Relay device the channel code reads (head
   first), and what the bundle keeps of its configuration. */
struct ZVI_mfr_device {
    ZVI_serial_device serial;
    ZV_handle owner;         /* the bundle handle */
    ZVI_mfr_bundle *bundle;
    struct ZVI_qnode_record *qnode;
    ZV_U32 index_words[2];
    ZV_U32 hash_bus;
    uintptr_t hash_host;
    ZV_U32 hash_mask;
    ZV_handle dummy_tx;      /* class 4, subtype 9: the transmit channels' group */
    ZV_handle dummy_rx;      /* class 4, subtype 24: the receive channels' group */
    ZV_U16 fr_param;
    ZV_U8 fr_byte;
    ZV_U8 tx_statmode;
    ZV_U8 rx_statmode;
    ZV_U8 rx_link_flag;
    ZV_U8 created;
};

/* A receive channel's bundle state, by receive index. */
struct ZVI_mfr_rx_channel {
    ZVI_channel_record *channel; /* NULL: free */
    ZV_U32 index;
    ZV_U32 dlci;
    ZV_U32 bundle;
    ZV_handle device;
    ZV_U16 flags;                /* the hash entry's flags */
    ZV_U32 fifo;
    ZV_U32 fifo_group;
    ZV_U32 bd_offset;
    uintptr_t bd_host;
    ZV_U32 seq_bus;
    uintptr_t seq_host;
    uintptr_t rbnt;
    uintptr_t ext;
    ZV_U32 ext_count_bus;        /* the received-frame count of the extension entry */
    ZV_U32 w9, w13, w15;         /* the RBNT words a re-enable writes again */
    ZV_U32 reinit;
    ZV_U32 node;
};

struct ZVI_mfr_module {
    ZV_U32 reserved;
    ZVI_mfr_system *systems[ZVI_MFR_SYSTEMS];
    ZV_U32 system_count;
    ZV_U32 total_bundles;
    ZV_U32 first_bundle;
    ZVI_list_lifo *bundle_lifo;
    ZVI_mfr_bundle *bundles;
    ZV_U32 total_links;
    ZVI_list_lifo *link_lifo;
    ZVI_mfr_link *links;
    ZV_U32 total_rx;
    ZVI_mfr_rx_node *rx_nodes;
    ZVI_list_lifo *rx_lifo;
    ZV_U32 largest_seq;
    ZV_U32 total_tx;
    ZVI_mfr_area rbnt, rbnt_ext, tsnt, gtcpt, bundle_stats, rx_stats;
    ZV_U32 largest_hash;
    ZV_U32 hash_entries;
    ZVI_mfr_area hash;
    ZV_U32 seq_bytes;
    ZVI_mfr_area seq;
    ZV_U8 tx_timer;
    ZV_U8 rx_timer;
    ZV_U8 committed;     /* the commit made the arrays and tables */
    ZV_U32 devices_made; /* bundle device records the commit made (bundles 0 to this - 1), freed with the module */
    ZVI_mfr_rx_channel *rx; /* total_rx entries, made at commit */
};

#ifdef __cplusplus
extern "C" {
#endif

/* ---- module record (zvi_mfr.cpp) ---- */
ZV_status ZVI_MfrRegistryInit(ZV_U32 chip, ZVI_mfr_module **module);
ZV_status ZVI_MfrRegistryRelease(ZV_U32 chip, ZVI_mfr_module *module);
ZV_status ZVI_MfrSystemReleaseResources(ZV_U32 chip, ZVI_mfr_module *module, ZVI_mfr_system *system,
                                        ZV_U32 port_interface);
ZV_U32 ZVI_MfrInitialized(ZV_U32 chip);
ZV_U32 ZVI_MfrRxChannels(ZV_U32 chip);
ZV_U32 ZVI_MfrTxChannels(ZV_U32 chip);
ZV_U32 ZVI_MfrReservedPhys(ZV_U32 chip);
void ZVI_MfrUpdateFirstBundleIndex(ZV_U32 chip, ZV_U32 count);
ZV_status ZVI_MfrHashParamsGet(const ZVI_mfr_module *module, ZV_U32 *bus, uintptr_t *host, ZV_U32 *entries);
ZV_U32 ZVI_MfrSystemGetReqBufferCount(const ZVI_mfr_system *system);
void ZVI_MfrDisplay(ZV_U32 x, ZV_handle handle);

/* ---- resources, commit and events (zvi_mfr.cpp) ---- */
ZV_status ZVI_FifoAllocMfr(ZV_U32 chip);
ZV_status ZVI_TguAllocMfr(struct ZVI_alloc_context *a, ZV_U32 pass);
ZV_status ZVI_MfrCommit(ZV_U32 chip);
ZV_status ZVI_MfrLinkCommit(ZV_U32 chip, ZVI_mfr_module *module, ZV_U32 port_interface, ZV_U32 group);
ZV_U32 ZVI_MfrDispatchEvent(ZV_U32 chip, ZV_U32 word0, ZV_U32 word1, ZV_U32 serial,
                            const struct ZVI_event_roles *roles);

/* ---- bundles (zvi_mfr_bundle.cpp) ---- */
ZV_status ZVI_MfrBundleRegistry(ZV_handle bundle, ZVI_mfr_module **module, ZVI_mfr_bundle **record, ZV_U32 *index);
ZV_status ZVI_MfrBundleAllocLink(ZVI_mfr_bundle *bundle, ZV_U8 *slot);
ZV_status ZVI_MfrBundleAddLink(ZVI_mfr_bundle *bundle, ZVI_mfr_link *link);
ZV_status ZVI_MfrBundleRemoveLink(ZVI_mfr_bundle *bundle, ZVI_mfr_link *link);
ZV_status ZVI_MfrBundleUpdateLinkBitmap(ZVI_mfr_bundle *bundle, ZVI_mfr_link *link, ZV_U32 operation);
ZV_status ZVI_MfrBundleInhibit(ZV_handle bundle, ZV_U32 direction);
ZV_status ZVI_MfrBundleUninhibit(ZV_handle bundle, ZV_U32 direction);
ZV_status ZVI_MfrBundleUpdateIwGap(ZVI_mfr_bundle *bundle, ZV_U32 gap);
ZV_status ZVI_MfrBundleUpdateDebugStats(ZVI_mfr_bundle *bundle, ZV_U32 mode);
/* The bundle's device record (NULL when the device goes). */
void ZVI_MfrBundleDeviceUpdate(ZVI_mfr_bundle *bundle, void *device);
ZV_status ZVI_MfrBundleUpdate(ZVI_mfr_bundle *bundle, void *device, ZV_U32 tx_stat_mode, ZV_U32 tx_header_type,
                              ZV_U32 rx_stat_mode, ZV_U32 rx_link_flag);
ZV_U32 ZVI_MfrBundleGetTxFrHeaderType(const ZVI_mfr_bundle *bundle);
ZV_U32 ZVI_MfrBundlePsuCommandGet(ZV_U32 chip, ZV_U32 index);
bool ZVI_MfrBundleValid(const ZVI_mfr_module *module, const ZVI_mfr_bundle *bundle);

/* ---- links (zvi_mfr_link.cpp) ---- */
ZV_status ZVI_MfrLinkRegistry(ZV_handle link, ZVI_mfr_module **module, ZVI_mfr_link **record, ZV_U32 *index);
ZV_status ZVI_MfrLinkInhibit(ZVI_mfr_link *link, ZV_U32 direction, ZV_U32 from_bundle);
ZV_status ZVI_MfrLinkUninhibit(ZVI_mfr_link *link, ZV_U32 direction, ZV_U32 from_bundle);
ZV_status ZVI_MfrLinkUpdate(ZVI_mfr_link *link, ZV_U32 tx_stat_mode, ZV_U32 tx_header_type, ZV_U32 rx_stat_mode,
                            ZV_U32 rx_link_flag);
ZV_status ZVI_MfrLinkUpdateIwGap(ZVI_mfr_link *link, ZV_U32 gap);
ZV_status ZVI_MfrLinkUpdateMaxSdu(ZVI_mfr_link *link, ZV_U32 max_sdu);
ZV_status ZVI_MfrLinkUpdateDebugStats(ZVI_mfr_link *link, ZV_U32 mode);
ZV_status ZVI_MfrLinkRxChannelDisable(ZVI_mfr_link *link, ZV_U32 channel);
void ZVI_MfrLinkDisplay(ZV_handle link);

/* ---- bundle devices (zvi_mfr_device.cpp) ---- */
extern const struct ZVI_device_family ZVI_MfrDeviceFamily;
ZV_status ZVI_MfrDeviceAllocate(ZV_U32 chip, ZV_U32 index);
void ZVI_MfrDeviceRelease(ZV_U32 chip, ZV_U32 index);
ZV_handle ZVI_MfrDeviceHandleCreate(ZV_U32 chip, ZV_U32 index);
ZV_handle ZVI_MfrDeviceCreate(ZV_handle bundle, const ZV_device_mfr_fr *config);
ZVI_mfr_device *ZVI_MfrDeviceGet(struct ZVI_registry_resource_entry *entry);
ZVI_mfr_bundle *ZVI_MfrDeviceGetBundle(const ZVI_mfr_device *device);
ZV_status ZVI_MfrDummyDeviceGet(struct ZVI_registry_resource_entry *entry, ZV_U32 selector, ZV_handle *handle,
                                struct ZVI_device_record **device);
ZV_status ZVI_MfrDeviceUpdateIwGap(ZV_handle device, ZV_U32 gap);
ZV_U32 ZVI_MfrDeviceGetPhy(const ZVI_mfr_device *device);
ZV_U32 ZVI_MfrDeviceGetRxMaxsdu(const ZVI_mfr_device *device);
ZV_U32 ZVI_MfrDeviceGetRxStatmode(const ZVI_mfr_device *device);
ZV_U32 ZVI_MfrDeviceGetTxStatmode(const ZVI_mfr_device *device);
ZV_status ZVI_MfrDeviceAssignRxChannel(ZVI_mfr_device *device, void *channel, ZV_U32 *node_index);
ZV_status ZVI_MfrDeviceUnassignRxChannel(ZVI_mfr_device *device, void *channel, ZV_U32 node_index);
ZV_status ZVI_MfrDeviceRxChannelDisable(ZVI_mfr_device *device, ZV_U32 channel);

/* ---- channels (zvi_mfr_channel.cpp) ---- */
extern const struct ZVI_serial_bundle_ops ZVI_MfrSerialBundleOps;
ZV_U32 ZVI_MfrChannel(struct ZVI_channel_record *channel);
ZV_status ZVI_MfrTxChannelClearGCHD(struct ZVI_channel_record *channel);
/* The transmit side's display: an MFR transmit channel has nothing of its
   own to show (the Frame Relay transmit display passes nothing on). */
void ZVI_MfrTxChannelDisplay(struct ZVI_channel_record *channel);
/* One channel's share of a bundle-wide or device-wide change: the active-link
   bitmap into bits 31-16 of RBNT word 13; the statistics mode (bit 29) and
   max SDU / 64 (bits 23-16) into RBNT word 15; the statistics mode into bit
   28 of TCPT-area word 9. Each keeps the word's other bits and its host copy.
   @return ZV_ERR_ZDRV for a NULL channel or a channel without its RBNT or TCPT area */
ZV_status ZVI_MfrRxChannelUpdateLinkBitmap(struct ZVI_channel_record *channel, ZV_U32 bitmap);
ZV_status ZVI_MfrChannelModifyRbntControlBits(struct ZVI_channel_record *channel, ZV_U32 mode, ZV_U32 max_sdu);
ZV_status ZVI_MfrChannelModifyTcptPhyStatmode(struct ZVI_channel_record *channel, ZV_U32 mode);
ZV_status ZVI_MfrTxChannelsStatmode(ZVI_mfr_device *device, ZV_U32 mode);
ZV_status ZVI_MfrBundleModifyRbnt(ZVI_mfr_bundle *bundle, ZV_U32 mode, ZV_U32 max_sdu);
ZV_status ZVI_MfrRxChannelsLinkBitmap(ZVI_mfr_bundle *bundle);
ZV_status ZVI_MfrBundleAssignRxChannel(ZVI_mfr_bundle *bundle, void *channel, ZV_U32 *node_index);
ZV_status ZVI_MfrBundleUnassignRxChannel(ZVI_mfr_bundle *bundle, void *channel, ZV_U32 node_index);
ZV_status ZVI_MfrBundleRxChannelDisable(ZVI_mfr_bundle *bundle, ZV_U32 channel);

/* ---- link control frames (zvi_mfr_link_host_io.cpp) ---- */
ZV_status ZVI_MfrLinkSend(ZV_handle link, struct ZV_data_unit *unit);
ZV_status ZVI_MfrLinkReceive(ZV_handle link, struct ZV_data_unit *unit);

#ifdef __cplusplus
}

#include "core/zvi_registry_slots.h"

namespace zvi::mfr {

/* The module record of a chip; NULL without one (never raises). */
inline ZVI_mfr_module *module(ZV_U32 chip) { return zvi::find<zvi::slot::Mfr>(chip); }

/* The bundle at array index i when it exists (self word right). */
inline ZVI_mfr_bundle *bundle_at(const ZVI_mfr_module *m, ZV_U32 i)
{
    if (!m || !m->bundles || i >= m->total_bundles)
        return nullptr;
    ZVI_mfr_bundle *b = &m->bundles[i];
    return b->self == b ? b : nullptr;
}

/* The system a record names when it is one of the module's and valid. */
inline bool system_valid(const ZVI_mfr_module *m, const ZVI_mfr_system *s)
{
    return m && s && s->self == s && (m->systems[0] == s || m->systems[1] == s);
}

inline bool link_valid(const ZVI_mfr_link *l) { return l && l->self == l; }

/* The link's max_tx_ctrl_frames, by its kind. */
inline ZV_U32 max_tx_ctrl_frames(const ZVI_mfr_link &l)
{
    return l.kind ? l.config.tdm.max_tx_ctrl_frames : l.config.zmux.max_tx_ctrl_frames;
}

} // namespace zvi::mfr
#endif

#endif
