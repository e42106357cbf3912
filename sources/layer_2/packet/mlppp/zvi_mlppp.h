/*
 * Multilink PPP: the chip's multilink PPP system record (resource entry 39,
 * zvi::slot::Mlppp; absent without a system) and its bundles (entries
 * 1949-2204, zvi::slot::MlpppBundle). Its receive thread runs on one TGU fed
 * by a ZMM FIFO on the bus of virtual bus 19; the system commit's resource
 * allocation grants the TGU and stores it in the record's head (ZVI_mp_head,
 * read through zvi::slot::MlpppHead).
 *
 *   absent --ZV_MpSystemCreate / ZV_McmpSystemCreate (before commit)--> created
 *   created --resource allocation: TGU, then ZVI_FifoAllocMpRx--> FIFO bound
 *   --ZVI_MpSystemCommit (port commit)--> committed: areas, pools, TA bases
 *
 * Chip memory of a committed system (K classes, B bundles, L links):
 *
 *   state area      vbus 19  byte 0 the receive FIFO, then per class 149,504:
 *                            2,048 sequence words, 512 link counter records of
 *                            32, 512 bundle class records of 256 (single class:
 *                            only B records)                             TA 233
 *   link area       vbus 26  per class 16,384: 512 link records of 32 (less
 *                            the records past L)                         TA 234
 *   prefix area     vbus 20  4,096 per bundle slot, 256 per class        TA 241
 *   HP bundle area  vbus 26  per class 512 records of 256 (single: B)    TA 313
 *   HP sequence     vbus 27  per class 32,768: sequence words, then the
 *                            link counters at 2,048                      TA 314
 *
 * A bundle is a device (class 4, subtype 9, device type 7) whose record
 * starts with the generic device head; its member links are HDLC devices
 * whose membership the system's link slots keep (link id = slot index).
 */
#ifndef ZVI_MLPPP_H
#define ZVI_MLPPP_H

#include <stddef.h>
#include <stdint.h>

#include "core/system/zvi_resource_allocate.h"
#include "core/zvi_device.h"
#include "core/zvi_pool.h"
#include "zdrv_mlppp.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_MP_MAX_CLASSES 16u
#define ZVI_MP_LINK_POSITIONS 16u
#define ZVI_MP_LINK_IDS 512u
#define ZVI_MP_BUNDLE_SLOTS 256u    /* the registry's bundle entries */
#define ZVI_MP_DEVICE_TYPE 7u
#define ZVI_MP_BUNDLE_SUBTYPE 9u
#define ZVI_MP_NONE 0xFFFFFFFFu

/* A link slot: the member device and its bundle while taken; the index of
   the next free slot (-1 at the end) while free. */
typedef struct ZVI_mp_link_slot {
    ZV_handle device;
    ZV_handle bundle;
    ZV_S32 next;
} ZVI_mp_link_slot;

/* A chip-memory area: bus address and host view; 0 none. */
typedef struct ZVI_mp_area {
    ZV_U32 bus;
    uintptr_t host;
    ZV_U32 bytes;
} ZVI_mp_area;

typedef struct ZVI_mp_system {
    ZVI_mp_head head;
    ZV_U8 mode;
    ZV_U16 max_bundles;
    ZV_U16 max_links;
    ZV_S32 free_head;         /* -1: no free link slot */
    ZV_S32 free_tail;
    ZVI_mp_link_slot *links;  /* max_links slots */
    ZV_U16 *member_of;        /* by device entry: link id + 1 of the member there, 0 none */
    ZV_U16 link_phy[ZVI_MP_LINK_IDS]; /* link id -> PHY number of the member */
    ZV_U16 buffer_size, num_buffers, num_bds;
    ZV_U32 max_seq_bds;
    ZV_U8 iw_bkgnd;
    ZV_U8 single_link[2];     /* transmit, receive */
    ZVI_linked_pool bd_pool;  /* link descriptors, vbus 19 */
    ZVI_linked_pool buffer_pool; /* link buffers, vbus 20 */
    ZVI_linked_pool seq_pool; /* sequence blocks, vbus 19 */
    ZV_U32 timeout_base;
    ZV_U32 rx_enabled[ZVI_MP_BUNDLE_SLOTS / 32];
    ZV_U32 tx_enabled[ZVI_MP_BUNDLE_SLOTS / 32];
    ZV_U32 rx_enabled_count, tx_enabled_count;
    ZVI_mp_area state, hp_bundles, hp_sequence, link_area, prefix;
    uintptr_t bundle_records; /* state + 18,436 */
    uintptr_t link_counters;  /* state + 2,052 */
    ZV_U32 slots[64];         /* bundle slot n: bit 31 - n % 32 of word n / 32; set = in use */
    ZV_U32 classes;
    ZV_U8 high_performance;
    ZV_U8 committed;
} ZVI_mp_system;

/* What a bundle keeps per class. */
typedef struct ZVI_mp_class {
    uintptr_t record;         /* bundle class record (state area) */
    uintptr_t hp;             /* high-performance class record */
    uintptr_t links;          /* the class's link table (link area + class x 16,384) */
    ZV_U32 seq_bus;           /* sequence block; 0 none */
    uintptr_t seq_host;
    ZV_U32 seq_entries;       /* the window the block was laid out for: its valid bytes and
                                 offsets; a window change frees the block with it */
    ZV_U8 tx_queue;           /* transmit queue of the class's channels */
    ZV_U8 tx_channels;        /* transmit channels of the class */
} ZVI_mp_class;

typedef struct ZVI_mlppp_bundle {
    ZVI_device_record head;   /* type 7; phy = first virtual TDI port + slot */
    ZV_U8 iw_bkgnd;
    ZV_handle tx_channel;     /* flow mode 0: the transmit channel; ZVI_MP_NONE none */
    ZV_handle rx_channel;     /* ZVI_MP_NONE none */
    ZV_U32 device_info;       /* the bundle's tag in events */
    ZV_U16 slot;
    ZV_U8 tx_option, long_seq, rx_option, flow_mode;
    ZV_U32 seq_bds;
    ZV_U16 max_sdu, max_rx_unit;
    ZV_U32 timeout_rate;
    ZV_U8 links;              /* member links */
    ZV_U16 positions;         /* position p: bit 0x8000 >> p */
    ZV_U16 tx_mask, rx_mask;  /* loaded at enable */
    ZVI_mp_class cls[ZVI_MP_MAX_CLASSES];
    ZV_handle link_channel[ZVI_MP_LINK_POSITIONS];
    ZV_handle link_device[ZVI_MP_LINK_POSITIONS];
    ZV_handle qnode;
    ZV_U8 qnode_byte13, gap_size;
    ZV_U32 returned;          /* sequence descriptors returned at reconfiguration */
    ZV_U32 classes;           /* 1 for a multilink PPP bundle */
    ZV_U32 tx_poll_rate;
    uintptr_t prefix;         /* 4,096-byte prefix block */
    ZV_U8 muxed;              /* PPPmux transmit multiplexing on */
} ZVI_mlppp_bundle;

#ifdef __cplusplus
static_assert(offsetof(ZVI_mp_system, head) == 0, "the head comes first");
static_assert(offsetof(ZVI_mlppp_bundle, head) == 0, "the device head comes first");
#endif

/* The member links' slots of the serial-bundle record (zvi_serial_bundle.h). */
struct ZVI_serial_bundle_ops;
extern const struct ZVI_serial_bundle_ops ZVI_MlpppSerialBundle;

/* Feature callbacks (ZV_FeatureInit 16, 17). */
ZV_status ZVI_FeatureInitMpSystemMpSingleLink(ZV_handle handle, void *record);
ZV_status ZVI_FeatureInitMpSystemHighPerformance(ZV_handle handle, void *record);
/* Resource allocation: the receive FIFO of the system's TGU. */
ZV_status ZVI_FifoAllocMpRx(ZV_U32 chip, void *ignored, const struct ZVI_memory_map *map);
/* Port commit. @return ZV_ERR_MLPPP_UNINITIALIZED without a system */
ZV_status ZVI_MpSystemCommit(ZV_U32 chip);
ZV_U32 ZVI_MpMcmpClassesGet(ZV_U32 chip);
ZV_U32 ZVI_MpBundlesGet(ZV_U32 chip);
ZV_handle ZVI_MpSystemCreate(ZV_U32 chip, const ZV_mp *config, ZV_U32 classes);
void ZVI_MlpppDisplay(void);
void ZVI_MlpppsDisplay(void);
void ZVI_MlpppBundleDisplay(void);

/* The PHY number of a device: its second PHY word when the PHY-mode word is
   negative, else its device number. */
ZV_U32 ZVI_PhyNumberGetByDevice(const ZVI_device_record *device);

ZV_handle ZVI_MpBundleCreate(ZV_handle port, const ZV_device_mp_bundle *config, const ZV_device_mcmp_bundle *mcmp);
ZV_status ZVI_MpBundleState(ZV_handle bundle, ZV_U32 cls, ZV_mp_bundle_state *state);
ZV_status ZVI_MpBundleStatistics(ZV_handle bundle, ZV_U32 cls, ZV_stats_mp_bundle *stats);
/* Returns a class's sequence block: its held descriptors to their FIFOs, the block to the pool. */
ZV_status ZVI_MpBdFree(ZV_U32 chip, const struct ZVI_memory_map *map, ZVI_mp_system *system, ZVI_mlppp_bundle *bundle,
                       ZV_U32 cls);
ZV_status ZVI_MpBundleEnable(ZV_handle bundle, ZV_U32 direction, ZV_U32 count);
ZV_status ZVI_MpBundleDisable(ZV_handle bundle, ZV_U32 direction, ZV_U32 count);
/* The bundle of entry 1949 + slot; NULL none. */
ZVI_mlppp_bundle *ZVI_MpBundleOf(ZV_U32 chip, ZV_U32 slot);
/* Class 22 events: the tag (device_info) of bundle slot n; ZV_ERR_HANDLE without it. */
ZV_status ZVI_MpBundleTag(ZV_U32 chip, ZV_U32 n, ZV_U32 *tag);

/* Member links: a modify of a joined link's classes cls (all ones: every
   class); all flags modify every field, through the same checks. The join
   is ZV_MpLinkInit / ZV_MpLinkAdd's own. */
ZV_status ZVI_MpLinkModify(ZV_handle bundle, ZV_handle device, ZV_U32 cls, ZV_U32 flags, const ZV_mp_link *config);
ZV_status ZVI_MpLinkEnable(ZV_handle bundle, ZV_handle device, ZV_U32 direction);
ZV_status ZVI_MpLinkDisable(ZV_handle bundle, ZV_handle device, ZV_U32 direction);
ZV_status ZVI_MpLinkStatistics(ZV_handle bundle, ZV_handle device, ZV_U32 cls, ZV_stats_mp_link *stats);
/* The lowest free position; ZV_ERR_MP_BUNDLE_IS_FULL with 16 links. */
ZV_status ZVI_MpLinkIndexGet(ZV_handle bundle, ZV_U32 *position);
/* The position whose class-0 link id is id; ZV_ERR_MP_LINK_NOT_IN_BUNDLE. */
ZV_status ZVI_MpLinkIndexGetByLinkId(ZV_handle bundle, ZV_U32 id, ZV_U32 *position, ZV_U32 chip);
ZV_status ZVI_MpLinkIdGetByLinkIndex(ZV_handle bundle, ZV_U32 *id, ZV_U32 position, ZV_U32 chip);
/* An interworking receive binding on a member link's device: every class
   of its bundle takes the high byte of the binding's buffer size; nothing
   for a device no bundle holds. */
void ZVI_MpLinkIwBufferSizeSet(ZV_handle device, ZV_U16 buffer_size);
/* The target of a member's receive on/off command: TGU control field and serial id. */
ZV_U32 ZVI_MpLinkHostCommandFormat(ZV_U32 chip, const ZVI_device_record *device, ZV_U32 phy);
/* The member's transmit channel, on a direct ring of ring_bds descriptors. */
ZV_status ZVI_MpHdlcChannelInit(ZV_handle bundle, ZV_handle device, ZV_U32 ring_bds, ZV_handle *channel);
/* Waits, bounded (1,000 polls 100 us apart), for the firmware to let go of
   the member's receive side; ZV_OK also when it has not by then.
   @return ZV_ERR_DEVICE, ZV_ERR_ZDRV when the member's entry is not found */
ZV_status ZVI_MpPollForMpfClear(const ZVI_device_record *device);

/* Channels of a bundle (ZV_ChannelCreate type 21 on a bundle device). */
ZV_status ZVI_MpChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle bundle, ZV_handle qnode, ZV_U32 direction,
                              ZV_U32 type, void *config);
/* A bundle channel's delete: what its create took. Without it a bundle
   that ever had a channel could never be deleted. */
ZV_status ZVI_MpChannelDelete(struct ZVI_channel_record *record, ZV_U32 tx);
/* A member's direct descriptor ring: count descriptors of the system's
   descriptor pool, each with a buffer of its buffer pool, closed into a ring
   whose first descriptor's bus address is reported. The ring record goes
   into *slot. */
ZV_status ZVI_BdRingDirectCreateMp(uintptr_t *slot, ZV_U32 kind, ZV_U32 count, ZV_U32 status, ZVI_linked_pool *bds,
                                   ZVI_linked_pool *buffers, ZV_U32 chip, ZV_U32 *first);
ZV_status ZVI_BdRingDirectDeleteMp(uintptr_t *slot, ZVI_linked_pool *bds, ZVI_linked_pool *buffers, ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
