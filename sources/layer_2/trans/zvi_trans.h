/*
 * Transparent TDM: the transparent devices of TDM ports (one per port, in
 * device entry 1287 + port), their slot pools and slot maps, the chip-wide
 * transparent tables laid out at system commit, the CAS tables, and the
 * transparent channels (type 23) on those devices.
 *
 *   ZV_DeviceCreate(tdm port, type 2) --> ZVI_DeviceCreateTdiTrans
 *       slots taken (TMR walk, or entry 0 of an unchannelised line),
 *       kind set-up (CES: global words, pools), TMR info list, registers
 *   ZV_SysCommit --> ZVI_TransCommit (RGPT, TGPT, statistics, CES areas)
 *               --> device commit (channel-entry areas, TGPT/RGPT entries)
 *   ZV_ChannelCreate(device, type 23) --> ZVI_TransChannelCreate
 *       pool entry (TSAT), slot map, ring, channel entry
 *
 * Invariants:
 *  1. A device record stays in its entry once made: a delete gives back the
 *     slots, pools and TMR info list and keeps the record for the next create.
 *  2. Pools number their entries consecutively over the multiframes of one
 *     direction (first index of multiframe m = sum of the counts before m).
 *  3. The TMR info list holds one node per transparent TMR entry of the
 *     port, in slot order; it is rebuilt whenever the device's slots change.
 *  4. A create or modify that fails gives back what it took in that call.
 */
#ifndef ZVI_TRANS_H
#define ZVI_TRANS_H

#include <stddef.h>
#include <stdint.h>

#include "core/system/zvi_mch_trans.h"
#include "core/zvi_device.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "zdrv_trans.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;
struct ZVI_trans_ces_view;

#define ZVI_TRANS_MULTIFRAMES 4u
#define ZVI_TRANS_VBANKS 45u
#define ZVI_TRANS_ENTRY_BYTES 16u   /* a channel entry, a TGPT or RGPT entry */
#define ZVI_TRANS_STATS_BYTES 32u   /* a line's row of the statistics area; a channel's statistics block */
#define ZVI_TRANS_CES_BYTES 1024u   /* CES area per line and multiframe */
#define ZVI_TRANS_CAS_BLOCK 64u     /* receive extension block per multiframe */
#define ZVI_TRANS_CAS_POSITIONS 32u
#define ZVI_TRANS_CAS_FRAME 32u
#define ZVI_TRANS_CAS_FRAME_STRIDE 64u

/* Device kinds. */
#define ZVI_TRANS_KIND_CES 0u
#define ZVI_TRANS_KIND_MCH 1u
#define ZVI_TRANS_KIND_PWE3 3u
#define ZVI_TRANS_KIND_ITDM 4u

/* Commit states. */
#define ZVI_TRANS_PREALLOCATED 0u
#define ZVI_TRANS_CREATED 1u
#define ZVI_TRANS_COMMITTED 2u

/* Global-word bits (TGPT and RGPT words). */
#define ZVI_TRANS_GW_PWE3_RX 0x10u
#define ZVI_TRANS_GW_PWE3_TX 0x80u
#define ZVI_TRANS_GW_CAS_TX_34 0x100u
#define ZVI_TRANS_GW_CAS_TX 0x200u
#define ZVI_TRANS_GW_MULTIFRAME 0x400u
#define ZVI_TRANS_GW_CAS_SYNC 0x800u
#define ZVI_TRANS_GW_STRUCTURED 0x1000u
#define ZVI_TRANS_GW_CAS_RX_34 0x2000u
#define ZVI_TRANS_GW_E1 0x4000u
#define ZVI_TRANS_GW_UNSTRUCTURED 0x8000u

/* Channel-entry controls the commit writes. */
#define ZVI_TRANS_ENTRY_EVERY4 0x4000u
#define ZVI_TRANS_ENTRY_LAST 0x8000u

/* One pool of channel entries (a direction and multiframe of a device). */
typedef struct ZVI_trans_tsat_pool {
    ZV_U32 count;
    ZV_U32 first;
    ZV_U32 *words; /* low byte 1: taken; a transparent channel ORs its index << 8 */
} ZVI_trans_tsat_pool;

/* The CAS table of a device: a 64-byte block and a 32-position occupancy map
   per multiframe. */
typedef struct ZVI_cas_table {
    ZV_U32 base;                                          /* chip address of the first block */
    uintptr_t block[ZVI_TRANS_MULTIFRAMES];               /* host addresses */
    ZV_U8 used[ZVI_TRANS_MULTIFRAMES][ZVI_TRANS_CAS_POSITIONS];
} ZVI_cas_table;

/* What the kinds keep of their extension, the pools and the chip entries. */
typedef struct ZVI_tdi_trans_resources {
    ZV_U8 tx_bus, tx_vbank, gl_bus, gl_vbank, rx_bus, rx_vbank;
    ZV_U8 rx_bus2, rx_option;
    ZV_U32 rx_cas;      /* 1: receive CAS on (multichannel: transmit channel count) */
    ZV_U32 unframed;    /* 1: the device is the port's one unframed line (multichannel: receive count) */
    ZV_U32 tx_total, rx_total;
    ZVI_trans_tsat_pool tx_pool[ZVI_TRANS_MULTIFRAMES];
    ZVI_trans_tsat_pool rx_pool[ZVI_TRANS_MULTIFRAMES];
    ZV_U32 tx_channels[ZVI_TRANS_MULTIFRAMES];
    ZV_U32 rx_channels[ZVI_TRANS_MULTIFRAMES];
    ZV_U32 tgpt_word, rgpt_word;
    uintptr_t tgpt_area, rgpt_area; /* host addresses of the first transmit and receive channel entry */
    ZV_U16 tgpt_stride;             /* (multiframes + 1) x 64 */
    ZV_U8 pwe3[3];
    uintptr_t tx_global;            /* host address of the transmit global area */
    ZVI_cas_table cas;
    /* multichannel kind */
    ZV_U8 mch_flags, mch_bus, mch_vbank, mch_bus32, mch_opmode, mch_protocol, mch_tgpt_high, mch_lookup;
    ZV_U16 mch_max_sdu;
    ZV_U32 mch_dlcis;
    ZV_U32 mch_tx, mch_rx;          /* transmit and receive channels */
    uintptr_t mch_tx_entries, mch_rx_entries;
    ZV_U32 mch_base;
} ZVI_tdi_trans_resources;

typedef struct ZVI_tdi_trans_device {
    ZVI_device_record head;
    ZV_U32 port_number;  /* TDM port - 4 */
    ZV_U8 iw_bkgnd;
    ZV_U8 multiframes, mode;
    ZV_U8 rx_cas_frames;
    ZVI_tmr_info *tmr;   /* the TMR info list (invariant 3) */
    ZV_U8 commit_state;  /* ZVI_TRANS_PREALLOCATED, _CREATED, _COMMITTED */
    ZV_U8 kind;
    ZV_U8 tx_present, rx_present;
    ZV_U8 tx_cas, rx_cas, rx_cas34;
    ZV_U32 tdm_switch;
    ZV_U32 tx_areas[ZVI_TRANS_VBANKS];     /* by virtual bank: a mark, then the chip address of the area */
    ZV_U32 rx_areas[ZVI_TRANS_VBANKS];
    ZV_U32 rx_ext_areas[ZVI_TRANS_VBANKS];
    ZV_U32 gl_areas[ZVI_TRANS_VBANKS];
    uintptr_t dlci_host;                   /* multichannel DLCI table */
    ZV_U32 dlci_bus, dlci_bytes;
    ZV_U32 hash[3];
    struct ZVI_tdi_trans_device *next;     /* records pre-allocated on the same port */
    ZVI_tdi_trans_resources res;
} ZVI_tdi_trans_device;

#ifdef __cplusplus
static_assert(offsetof(ZVI_tdi_trans_device, head) == 0, "the device head comes first");
#endif

/* An area of CAS frames; bus 0: none. */
typedef struct ZVI_trans_frames {
    ZV_U32 bus;      /* chip address */
    uintptr_t host;
    ZV_U32 bytes;
} ZVI_trans_frames;

#define ZVI_TRANS_UPI_PORTS 4u

/* The chip-wide transparent tables (laid out by ZVI_TransCommit), and the
   CAS frame areas the frame calls reach. Circuit emulation records its
   areas before the transparent commit runs (ZVI_TransCesFramesRecord); the
   transparent commit keeps them and lays out the pseudowire devices' frames
   only when circuit emulation laid out none for the TDM lines. */
typedef struct ZVI_trans_global {
    ZV_U32 ports;                 /* n: TDM ports covered by the RGPT and TGPT tables */
    ZV_U32 lines;                 /* L: the chip's TDM-line limit */
    ZV_U32 ces_multiframes;       /* A: the largest multiframes of plain CES devices */
    ZV_U32 rgpt_bus, tgpt_bus, stats_bus, ces_bus;
    uintptr_t rgpt, tgpt, stats, ces;
    ZVI_trans_frames cas_frames;  /* TDM lines' frames, 64 bytes a line and multiframe (thread-arbiter base 115) */
    ZV_U8 ces_frames;             /* 1: cas_frames are circuit emulation's, 0: the pseudowire devices' (or none) */
    ZVI_trans_frames host_cas_frames;                   /* TDM lines' host frames, 32 bytes each */
    ZVI_trans_frames upi_cas_frames[ZVI_TRANS_UPI_PORTS]; /* by UTOPIA port: the frames of the emulation it serves */
    ZV_U16 tx_channels, rx_channels;
} ZVI_trans_global;

/* What circuit emulation records for the CAS frame calls (kind: which area). */
#define ZVI_TRANS_FRAMES_TDM 0u  /* the CAS frames of TDM lines */
#define ZVI_TRANS_FRAMES_HOST 1u /* the host CAS frames of TDM lines */
#define ZVI_TRANS_FRAMES_UPI 2u  /* the CAS frames a UTOPIA port's group names (port: the port) */

extern const struct ZVI_device_family ZVI_TdiTransDeviceFamily;
extern const struct ZVI_channel_family ZVI_TransChannelFamily;

/* ---- slot pools, TMR info, slot maps ---- */

/* Pool m of `pools` with `count` entries numbered on from pool m - 1.
   @return ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_TransTsatsInit(ZVI_trans_tsat_pool *pools, ZV_U32 m, ZV_U32 count);
void ZVI_TransTsatsFree(ZVI_trans_tsat_pool *pools, ZV_U32 m);
/* The lowest free entry's number. @return ZV_ERR_NO_FREE_CHANNEL */
ZV_status ZVI_TransTsatGet(ZVI_trans_tsat_pool *pool, ZV_U32 *number);
/* @return ZV_ERR_TRANS_CHANNEL_FREE for a number outside the pool */
ZV_status ZVI_TransTsatFree(ZVI_trans_tsat_pool *pool, ZV_U32 number);
/* A node for TMR entry `entry` of `port` (NULL when host memory runs out). */
ZVI_tmr_info *ZVI_TransTmrInfoCreate(const ZVI_tdi_port_record *port, ZV_U32 restricted, ZV_U32 entry,
                                     ZV_U32 first_slot, ZV_U32 offset);
void ZVI_TransTmrInfoFree(ZVI_tmr_info **list);
/* A channel's TMR slots (tmr_set: bit k of word k / 32 for TMR entry k) on the device's nodes: up switches
   on each slot whose first user the channel is (with `cas_field` ORed into its flags when not 0) and
   counts the channel in; down counts it out and switches off each slot whose last user it was (clearing
   `off_bits`). @return the first register write's failure (every node still counted) */
ZV_status ZVI_TransTmrUp(ZV_U32 chip, struct ZVI_tdi_trans_device *device, ZVI_tdi_port_record *port,
                         const ZV_U32 *tmr_set, ZV_U8 cas_field);
void ZVI_TransTmrDown(ZV_U32 chip, struct ZVI_tdi_trans_device *device, ZVI_tdi_port_record *port,
                      const ZV_U32 *tmr_set, ZV_U8 off_bits);
/* Slots over the TMR info list: the nodes that hold them (at most 32) and
   the slot map. @return ZV_ERR_TRANS_SLOTS_ALLOCATION (more than 32 slots,
   or a slot no node holds; nothing written), ZV_ERR_TRANS_CH_SLOTS_NOT_IN_ONE_FRAME */
ZV_status ZVI_MapSlotsToReg(ZVI_tmr_info *list, ZV_U32 count, const ZV_U32 *slots, ZVI_tmr_info **nodes,
                            ZV_U32 *node_count, ZV_U32 *slot_map);
/* The device's TMR info list from the port's transparent entries, and the
   mode's slot limits. @return ZV_ERR_MEMORY_ALLOCATION,
   ZV_ERR_NO_MULTI_PROTOCOLS_WITH_TRANS_MULTIFRAME, ZV_ERR_TRANS_SLOTS_ALLOCATION */
ZV_status ZVI_CollectTransSlots(ZVI_tdi_port_record *port, ZV_handle port_handle, ZVI_tdi_trans_device *device);

/* ---- CAS tables ---- */

/* The channel's slots (slot map) entered in multiframe m's table by `mode`:
   *position = the run's first position. @return ZV_ERR_CAS_SLOTS_OVERFLOW,
   ZV_ERR_CONFIG (m beyond the table) */
ZV_status ZVI_CasTableEntrySet(ZVI_cas_table *table, ZV_U32 m, ZV_U32 mode, ZV_U32 slot_map, ZV_U32 *position);
/* Frees the run starting at `position`, up to the byte flagged last. */
ZV_status ZVI_CasTableEntryClear(ZVI_cas_table *table, ZV_U32 m, ZV_U32 position);
/* A 64-byte aligned area on a virtual bank: its chip address, or 0. */
ZV_U32 ZVI_CasFrameAllocate(ZV_U32 vbank, ZV_U32 bytes);

/* ---- records ---- */

/* The chip's transparent tables (NULL for a chip outside the driver). */
ZVI_trans_global *ZVI_TransGlobal(ZV_U32 chip);
/* The transparent device of entry `index` (NULL: none). */
ZVI_tdi_trans_device *ZVI_RegistryDeviceTransGet(ZV_U32 chip, ZV_U32 index);
ZVI_tdi_trans_resources *ZVI_RegistryDeviceTdiTransGet(ZV_U32 chip, ZV_U32 index);
ZVI_tdi_trans_device *ZVI_RegistryDeviceMainTdiTransGet(ZV_handle device);
/* Element-wise maximum of the two four-entry arrays. */
void ZVI_SetTransLimits(ZV_port_trans_limits *dst, const ZV_port_trans_limits *src);
ZV_U16 ZVI_TdiTransTxChannels(ZV_U32 chip);
ZV_U16 ZVI_TdiTransRxChannels(ZV_U32 chip);
/* 1 when TDM port `port`'s device entry holds a device of kind 0, 3 or 4. */
ZV_U32 ZVI_TransCesChannelsExist(ZV_U32 chip, ZV_U32 port);

/* ---- channels ---- */

/* 2 when transmit channel `channel`'s entry is running (word 2 bit 8), else 0.
   @return ZV_ERR_CHANNEL (a receive channel), ZV_ERR_HANDLE (no channel) */
ZV_status ZVI_TransChannelState(ZV_handle channel, ZV_U32 *state);
/* The circuit-emulation side of a TDM port's transparent channel (the ZMUX
   ones: ZVI_TransCesChannel). @return ZV_ERR_CHANNEL, ZV_ERR_ZDRV, ZV_ERR_CONFIG */
ZV_status ZVI_TransTdiCes(struct ZVI_channel_record *r, ZV_U32 tx, ZV_U32 op, struct ZVI_trans_ces_view *view);
/* channel_services.trans_ces_channel. @return ZV_ERR_CHANNEL for a handle that is no transparent channel */
ZV_status ZVI_TransCesChannel(ZV_handle channel, ZV_U32 op, struct ZVI_trans_ces_view *view);
/* Driver release: the host records of the rings of channels never deleted. */
void ZVI_TransChannelsRelease(ZV_U32 chip);
/* The record index of the channel of TSAT `tsat` of the port's device. */
ZV_status ZVI_TransEventChannel(ZV_U32 chip, ZV_U32 port, ZV_U32 tx, ZV_U32 tsat, ZV_U32 n, ZV_U32 *index);

/* ---- the commit ---- */

/* Circuit emulation's commit hands over an area it laid out (ZVI_TRANS_FRAMES_*;
   `port` for a UTOPIA port's); the frame calls reach it from then on. Nothing
   for a chip outside the driver or a port beyond the four. */
void ZVI_TransCesFramesRecord(ZV_U32 chip, ZV_U32 kind, ZV_U32 port, ZV_U32 bus, uintptr_t host, ZV_U32 bytes);
/* The tables, and the pseudowire devices' CAS frames when circuit emulation
   laid out none for the TDM lines. A failure gives back every area taken.
   @return ZV_ERR_ZDRV, ZV_ERR_TRANS_RESOURCE_ALLOCATION, the TDM-line
   limit's, the thread arbiter's, the multichannel and TDM-switch commits' */
ZV_status ZVI_TransCommit(ZV_U32 chip);
/* The device list's channel-entry areas, then the head record's commit;
   a failure gives back the areas taken. */
ZV_status ZVI_DeviceCommitTdiTrans(ZV_U32 chip, ZV_U32 index);
/* The port's two pseudowire bits take the device's first two pseudowire options. */
void ZVI_DeviceTdiTransCesPwe3UpdateHwRegs(const ZVI_tdi_trans_device *device, ZVI_tdi_port_record *port);
/* Driver release: device records, pools, lists and the chip's tables record. */
void ZVI_TransRelease(ZV_U32 chip);

/* ---- the circuit-emulation peripheral record (zvi_trans_ces.cpp) ---- */

/* ZV_SysPeripheralInit of a TDM port (type 1, host CAS): the chip's
   transparent CES record, made on first use, takes the record's two words.
   @return ZV_ERR_ZDRV before the driver's registry
   @return ZV_ERR_PERIPHERAL_UNSUPPORTED for another type
   @return ZV_ERR_PORT when no port record is at the handle's port entry
   @return ZV_ERR_NULL_PTR for a missing record
   @return ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_TransCesPeripheralInit(ZV_handle port, ZV_U32 type, const ZV_U32 *data);
/* The chip's transparent CES record's two words; NULL before the peripheral init. */
const ZV_U32 *ZVI_TransCesPeripheral(ZV_U32 chip);
void ZVI_TransCesRelease(ZV_U32 chip);
void ZVI_TransDevicesRelease(ZV_U32 chip);

#ifdef __cplusplus
}

namespace zvi {
struct Site;
}
/* A channel record of `type` for the device's direction, its protocol area
   cleared, its handle and device set: *out the handle, *record the record,
   *tag where the caller's tag goes once the create succeeds (a failed create
   leaves the record to the generic layer, which frees the handle).
   @return ZVI_ChannelAllocate's status, ZV_ERR_HANDLE for a handle without a record */
ZV_status ZVI_TransChannelRecordTake(const zvi::Site &site, ZV_handle device, ZV_U32 direction, ZV_U32 type,
                                     ZV_handle *out, struct ZVI_channel_record **record, ZV_U32 **tag);
#endif

#endif
