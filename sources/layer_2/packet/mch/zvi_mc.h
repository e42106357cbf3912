/*
 * Multichannel HDLC (type 10) and Frame Relay (type 11) devices: logical
 * channel groups on time slots of a TDM line that a transparent
 * multichannel device (the parent, reached through the transparent row's
 * services, core/system/zvi_mch_trans.h) owns. The firmware serves their
 * channels with two timer-driven threads (one transmit, one receive) that
 * do the bit-level HDLC work byte by byte with lookup tables the commit
 * builds.
 *
 *   ZV_SysInit      --> ZVI_SysMchGlobalInit: the global record (depth 4)
 *   ZV_FeatureInit 19 --> ZVI_FeatureInitMcTxFifo: the transmit depth (2-4)
 *   resource allocation --> ZVI_FifoAllocMch (FIFOs 3, 2, 6 over the channel
 *                       entry area), ZVI_TguAllocMch ("mch_tx", "mch_rx")
 *   transparent commit --> ZVI_MchCommit: base index, line bases, areas,
 *                       lookup tables, TPT entries, thread-arbiter bases
 *   ZV_DeviceCreate(parent, 10 | 11) --> TSAT index, TSAT words, record
 *   enable / disable --> TMR use counts, TSAT slot masks, firmware release
 *   ZV_DeviceDelete --> TSAT words reset, TPT entry reset, TSAT index back
 *
 * Invariants:
 *  1. A device's record lives in device entry 2205 + 64 x parent line +
 *     TSAT index from a successful create to its delete; a create that
 *     fails leaves the entry empty, the parent's TSAT words as they were and
 *     the TSAT index given back.
 *  2. No two devices of one line with the same frame bit share a slot.
 *  3. A TMR information node's use count is the number of transmit-enabled
 *     devices on it; its TMR entry is written when the count leaves or
 *     reaches 0 only.
 *  4. Every wait on the firmware is bounded; a disable that times out
 *     leaves the use counts as they were.
 */
#ifndef ZVI_MC_H
#define ZVI_MC_H

#include <stddef.h>
#include <stdint.h>

#include "core/system/zvi_mch_trans.h"
#include "core/zvi_family.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_alloc_context;
struct ZVI_memory_map;

#define ZVI_MCH_LINES 16u
#define ZVI_MCH_PER_LINE 64u
#define ZVI_MCH_DEVICE_FIRST 2205u /* + 64 x line + TSAT index */
#define ZVI_MCH_DEVICE_LAST 3228u
#define ZVI_MCH_AREA_BYTES 256u    /* per channel index in the receive and transmit areas */
#define ZVI_MCH_TX_ENTRY_BYTES 64u
#define ZVI_MCH_RX_ENTRIES 4u      /* channel entries of each receive channel */
#define ZVI_MCH_DEPTH_DEFAULT 4u

/* modes bits */
#define ZVI_MCH_MODE_7BIT 0x1u  /* 56 kbit/s tables */
#define ZVI_MCH_MODE_8BIT 0x2u  /* 64 kbit/s tables */
#define ZVI_MCH_MODE_HDLC 0x4u  /* multichannel HDLC devices (read by the packet commit) */
#define ZVI_MCH_MODE_FR 0x8u    /* multichannel Frame Relay devices (read by the packet commit) */
#define ZVI_MCH_MODE_HASH 0x10u /* Frame Relay DLCI hash lookup */

typedef ZV_status (*ZVI_mch_channel_create)(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                                            ZV_U32 direction, ZV_U32 type, void *config);

/* The chip's multichannel record (zvi::slot::MchGlobal). */
typedef struct ZVI_mch_global {
    ZV_U32 tx_per_line[ZVI_MCH_LINES]; /* channels the transparent multichannel device of line n reserved */
    ZV_U32 rx_per_line[ZVI_MCH_LINES];
    ZV_U32 tx_channels;                /* their sums; 0 = no multichannel transmit */
    ZV_U32 rx_channels;
    ZV_U32 base;                       /* first channel index of the multichannel range in port group 9 */
    ZV_U32 modes;                      /* ZVI_MCH_MODE_* */
    ZV_U8 depth;                       /* transmit-area entries per channel, 2-4 */
    uintptr_t rx_area;                 /* host addresses of the areas (256 bytes per channel index); 0 none */
    uintptr_t tx_area;
    ZV_U32 rx_area_bus;                /* and their chip addresses */
    ZV_U32 tx_area_bus;
    ZV_S32 line_base[ZVI_MCH_LINES];   /* first channel index of line n; -1 without devices */
    ZV_U32 hash_size;                  /* the TDM group's DLCI hash (modes bit 4) */
    ZV_U32 hash_bus;
    uintptr_t hash_host;
    ZVI_mch_channel_create channel_create; /* what every multichannel device's channels are made by */
    ZV_U32 tables[4];                  /* chip addresses of the lookup tables of kinds 0-3; 0 not built */
    ZV_U32 entry_area;                 /* chip address of the channel entry area; 0 none */
    ZV_U32 entries;                    /* its entries */
    ZV_U32 area_channels;              /* channel indexes of the areas (the lines' shares) */
    ZV_U32 tgu_request[2];             /* TGU requests of transmit and receive; 0xFF none */
} ZVI_mch_global;

/* A multichannel device's record: the serial device the HDLC and Frame
   Relay channels read, then what the multichannel code keeps. */
typedef struct ZVI_mch_device {
    ZVI_serial_device s;       /* head.phy: the channel index v */
    ZV_handle parent;          /* the transparent multichannel device */
    ZV_U32 parent_index;
    ZV_U32 line;               /* the parent's line */
    ZV_U32 tsat;               /* TSAT index on the line */
    ZV_U32 tx_tsat;            /* chip addresses of the parent's TSAT entries of this index */
    ZV_U32 rx_tsat;
    uintptr_t host_offset;     /* the parent's memory */
    ZV_U8 mem_bus;
    ZV_U8 frame_bit;
    ZV_U8 opmode;
    ZV_U8 tsat_bit;
    ZV_U8 whole_line;          /* 1: the device takes every slot of its parent */
    ZV_U8 ch_opmode;
    ZV_U8 tq_types[4];
    ZV_U16 n_dlci;
    ZV_U32 n_slots;
    ZV_U32 mask;               /* bit s: slot s */
    ZV_U32 n_nodes;
    ZVI_tmr_info *nodes[32];   /* the parent's TMR information nodes the slots use */
} ZVI_mch_device;

#ifdef __cplusplus
static_assert(offsetof(ZVI_mch_device, s) == 0, "the serial record comes first");
#endif

extern const ZVI_device_family ZVI_MchDeviceFamily;

/* ZV_SysInit: the global record, zero-filled, depth 4, channel create set.
   @return ZV_ERR_RESOURCE_ALLOCATION when it cannot be allocated */
ZV_status ZVI_SysMchGlobalInit(ZV_U32 chip);
/* ZV_FeatureInit type 19 (ZV_feature_mchdlc_tx_fifo).
   @return ZV_ERR_CONFIG for a depth other than 2, 3 and 4, or no record */
ZV_status ZVI_FeatureInitMcTxFifo(ZV_U32 chip, ZV_U32 type, void *record);
/* 1 when the chip has multichannel transmit or receive channels. */
ZV_U32 ZVI_MchInitialized(ZV_U32 chip);
/* The TDM group's counts: the multichannel transmit and receive channels. */
void ZVI_MchPhyAdditions(ZV_U32 chip, ZV_U16 *tx, ZV_U16 *rx);
/* A transparent multichannel device's share of the global record before the
   commit: the operation mode and protocol bits (opmode 0 -> 8-bit tables,
   1 -> 7-bit, 2 -> both; protocol 0 HDLC, 1 Frame Relay, 2 both), the DLCI
   hash, the line's counts when still 0, added to the chip totals.
   @return ZV_ERR_MCH_OPMODE_INVALID, ZV_ERR_MCH_PROTOCOL_INVALID,
           ZV_ERR_MCH_DEVICES_OVERFLOW (a total above 1,024; nothing written),
           ZV_ERR_ZDRV (no record) */
ZV_status ZVI_MchLineReserve(ZV_U32 chip, ZV_U32 line, ZV_U32 tx, ZV_U32 rx, ZV_U32 opmode, ZV_U32 protocol,
                             ZV_U32 hash);
/* The line's first channel index (-1: none) and the transmit depth. @return ZV_ERR_ZDRV */
ZV_status ZVI_MchLineBase(ZV_U32 chip, ZV_U32 line, ZV_S32 *base, ZV_U32 *depth);
/* Kind 1: the device's class-24 handle; any other: its parent's handle;
   ZV_ERR_DEVICE raised when entry `index` holds no multichannel device. */
ZV_handle ZVI_MchDeviceHandleCreate(ZV_U32 chip, ZV_U32 index, ZV_U32 kind);

/* The family's verbs (ZV_DeviceCreate of types 10, 11 and the calls on
   their class-24 handles). */
ZV_handle ZVI_MchDeviceCreate(ZV_handle parent, ZV_U32 type, void *config);
ZV_status ZVI_MchDeviceModify(ZV_handle device, ZV_U32 mask, void *config);
ZV_status ZVI_MchDeviceEnable(ZV_U32 chip, ZVI_mch_device *device, ZV_U32 direction);
ZV_status ZVI_MchDeviceDisable(ZV_U32 chip, ZVI_mch_device *device, ZV_U32 direction);
ZV_status ZVI_MchDeviceDelete(ZV_U32 chip, struct ZVI_registry_resource_entry *entry, ZVI_mch_device *device);
/* Driver release: records of devices never deleted. */
void ZVI_MchRecordsRelease(ZV_U32 chip);

/* ---- resources and commit ---- */

/* FIFOs 3 (transmit work) and 2 (receive work) empty, the channel entry
   area (n = tx x depth + rx x 4 entries of 16 bytes, linked) and FIFO 6
   full of it. Nothing without multichannel channels.
   @return ZV_ERR_RESOURCE_ALLOCATION without room, the FIFO service's errors */
ZV_status ZVI_FifoAllocMch(struct ZVI_alloc_context *a);
/* Phase 0 files the "mch_tx" / "mch_rx" requests of the directions with
   channels; phase 1 programs the granted TGUs.
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS without a free TGU or grant */
ZV_status ZVI_TguAllocMch(struct ZVI_alloc_context *a, ZV_U32 phase);
/* The multichannel commit (run by the transparent commit).
   @return ZV_ERR_ZDRV when port group 9 has fewer channel indexes than the
           multichannel channels or no line has a share
   @return ZV_ERR_TRANS_RESOURCE_ALLOCATION without room for an area or a table */
ZV_status ZVI_MchCommit(ZV_U32 chip, struct ZVI_memory_map *memory, const ZVI_mch_commit_record *record);

/* ---- lookup tables ---- */

#define ZVI_MCH_TX_TABLE_WORDS 0x4000u
#define ZVI_MCH_RX_TABLE_WORDS 0xC000u
/* Words of a table of kind 0-3 (0 for another kind). */
ZV_U32 ZVI_MchLookupWords(ZV_U32 kind);
/* Fills a table of kind 0-3 at its host address (big-endian words); other kinds do nothing. */
void ZVI_MchLookupCreate(uintptr_t table, ZV_U32 kind);
/* The receive table's hunting parts (part 1: words 0x4000-0x77FF, part 2:
   0x7800-0x7FFF), and its in-frame parts (start flag 0: from word 0,
   start flag 1: from word 0x8000). */
void ZVI_MchRxLookupStateCreate(ZV_U32 kind, ZV_U32 part, uintptr_t table);
void ZVI_MchRxLookup64StateCreateInframe(ZV_U32 kind, ZV_U32 start, uintptr_t table);

#ifdef __cplusplus
}
#endif

#endif
