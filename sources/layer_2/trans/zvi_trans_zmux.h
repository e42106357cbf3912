/*
 * Transparent devices of the ZMUX interface: one per framer line (ZMUX PHY
 * and device number), each with a receive entry (RCPT), a transmit entry
 * (TCPT), a statistics entry, an idle-pattern entry and, with CAS, a CAS
 * entry in chip memory at its table index; and the transparent channels
 * (type 23) on them, one per direction, each filling its direction's entry.
 *
 *   ZV_PortCreate (ZMUX, extension) --> ZVI_ZmuxTransInit: the chip's registry
 *   ZV_SysCommit (ZMUX port)        --> ZVI_ZmuxTransCommit: the five areas, the
 *                                       device records and their free list, TA 177/178/182
 *   ZV_DeviceCreate(port, line, 2)  --> ZVI_ZmuxTransDeviceCreate (after the commit):
 *                                       a record, the line's lookup entry (not routed)
 *   ZV_DeviceEnable / Disable       --> the entry routed to the transparent protocol / not
 *   ZV_ChannelCreate(device, 23)    --> ZVI_ZmuxTransChannelCreate: TCPT or RCPT entry
 *   ZV_ChannelEnable / Disable      --> the direction's disable bit of the entry cleared / set
 *
 * The family "ZMUX transparent" keeps its records itself (found by handle
 * class 4, subtype 25); other channel kinds of these devices (pseudowire
 * channels) use the same record, the entry accessors and the channel hooks
 * below.
 *
 * Invariants:
 *  1. The registry exists from the port create (extension flag 3 or 4) to
 *     the driver release; its areas and records from the commit on.
 *  2. A record is on the free list or created (state bit 0), never both.
 *  3. The lookup bits mirror the entry's disable bits: the driver changes
 *     the entry only through the hooks, which update both.
 *  4. A device carries at most one transmit and one receive transparent
 *     channel: the direction's entry is the channel's.
 */
#ifndef ZVI_TRANS_ZMUX_H
#define ZVI_TRANS_ZMUX_H

#include <stddef.h>
#include <stdint.h>

#include "core/zvi_device.h"
#include "zdrv_zmux_trans.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;
struct ZVI_qnode_record;

#define ZVI_ZMUX_TRANS_FLAG_CES 0x8u  /* extension flag: circuit emulation (all-ones slot table, DS1 index) */
#define ZVI_ZMUX_TRANS_FLAG_CAS 0x10u /* extension flag: CAS entries */
#define ZVI_ZMUX_TRANS_RCPT_BYTES 64u
#define ZVI_ZMUX_TRANS_TCPT_BYTES 32u
#define ZVI_ZMUX_TRANS_STATS_BYTES 32u
#define ZVI_ZMUX_TRANS_UDP_BYTES 128u
#define ZVI_ZMUX_TRANS_CAS_BYTES 16u

/* Device states. */
#define ZVI_ZMUX_TRANS_CREATED 0x1u
#define ZVI_ZMUX_TRANS_ENABLED 0x2u

/* Lookup-entry bits: a direction's channel is closed while its bit is set. */
#define ZVI_ZMUX_TRANS_TX_OFF 0x1000u
#define ZVI_ZMUX_TRANS_RX_OFF 0x2000u

typedef struct ZVI_zmux_trans_device {
    ZVI_device_record head;  /* type 2, port, handle; the channel counts the generic layer keeps */
    ZV_U32 index;            /* table index */
    ZV_U32 zmux_address;     /* 0x80000000 | device number << 16 | PHY */
    ZV_U16 index_copy;
    ZV_U16 ds1;
    ZV_U16 zmux_line_phy;    /* the line: ZMUX PHY and device number */
    ZV_U16 zmux_line_device;
    ZV_U8 mode, option, tx_size, rx_size; /* the configuration word */
    uintptr_t rcpt, tcpt, stats;          /* host addresses of the entries */
    ZV_U32 udp_bus, cas_bus;              /* chip addresses */
    uintptr_t udp, cas;
    ZV_U32 state;            /* ZVI_ZMUX_TRANS_CREATED, _ENABLED */
    ZV_U32 lookup_bits;      /* invariant 3 */
} ZVI_zmux_trans_device;

#ifdef __cplusplus
static_assert(offsetof(ZVI_zmux_trans_device, head) == 0, "the device head comes first");
#endif

typedef struct ZVI_zmux_trans_area {
    ZV_U32 bus;     /* chip address of the first entry */
    uintptr_t host; /* its host address */
} ZVI_zmux_trans_area;

/* The chip's ZMUX transparent registry. */
typedef struct ZVI_ZmuxTransRegistry {
    struct ZVI_list_lifo *free_list;  /* from the commit on (NULL before) */
    ZVI_zmux_trans_device *devices;   /* device count records, from the commit on */
    ZVI_zmux_trans_area rcpt, tcpt, stats, udp, cas;
    ZV_U16 devices_count;
    ZV_U16 flags;
    ZV_U16 max_ds1;
    ZV_U16 port;
    ZV_U32 *all1;                     /* one slot mask per DS1 line (flag 3), from the commit on */
} ZVI_ZmuxTransRegistry;

/* The ZMUX part of a transparent channel's record, after the host head
   (kept small: it shares the record's protocol area with that head). */
typedef struct ZVI_zmux_trans_ch {
    uintptr_t udp;           /* host address of the device's idle-pattern entry */
    const struct ZVI_qnode_record *qnode;
    ZV_U32 bd;               /* 0xFFFFFFFF: no ring (circuit emulation sets its own) */
    ZV_U32 tcpt_word6;       /* set by circuit emulation */
    ZV_U32 control[3];       /* control words 1-3 */
    ZV_U32 reserved;
    ZV_U16 ds1;
    ZV_U16 slots;
    ZV_U16 buffer_size, cas_bytes, frames_per_buffer;
    ZV_U16 device_index;
    ZV_U16 bds_per_ring;     /* of the queue node */
    ZV_U16 node_buffer;      /* the queue node's buffer size */
    ZV_U8 created;           /* 1 */
    ZV_U8 multiframe;        /* 0 */
    ZV_U8 unframed;          /* 1: device mode 0 or 4 */
    ZV_U8 option;
} ZVI_zmux_trans_ch;

extern const struct ZVI_device_family ZVI_ZmuxTransDeviceFamily;

/* ---- life cycle (the ZMUX port's services) ---- */

/* @return ZV_ERR_ZMUX_TRANS_DEVICES, ZV_ERR_ZMUX_TRANS_MAX_DS1, ZV_ERR_ZMUX_TRANS_RES_ALLOCATION */
ZV_status ZVI_ZmuxTransInit(ZV_U32 chip, ZV_U32 port, const void *extension);
/* @return ZV_ERR_ZMUX_TRANS_DEVICES, ZV_ERR_ZMUX_TRANS_*_ALLOCATION */
ZV_status ZVI_ZmuxTransCommit(ZV_U32 chip);
/* Driver release. */
void ZVI_ZmuxTransRelease(ZV_U32 chip);

/* ---- accessors (callers hold the registry lock) ---- */

ZVI_ZmuxTransRegistry *ZVI_RegistryZmuxTransGet(ZV_U32 chip);
ZVI_zmux_trans_device *ZVI_RegistryZmuxTransDeviceGet(ZV_U32 chip, ZV_U32 n);
/* The record of the handle's chip and index, NULL for an index not below the device count. */
ZVI_zmux_trans_device *ZVI_RegistryZmuxTransDeviceGetMain(ZV_handle device);
/* 0xFFFF when there is no created record. */
ZV_U32 ZVI_RegistryZmuxTransDeviceGetZmuxPhy(ZV_handle device);
ZV_U32 ZVI_RegistryZmuxTransDeviceGetPhy(ZV_handle device);
ZV_U32 ZVI_ZmuxTransDevicesInitialized(ZV_U32 chip);
ZV_U32 ZVI_ZmuxTransChannels(ZV_U32 chip);
ZV_U32 ZVI_ZmuxTransDevices(ZV_U32 chip);
/* Entry n's host (or chip) address; 0 without registry, area or for n not below the device count. */
uintptr_t ZVI_RegistryZmuxTransRcptGet(ZV_U32 chip, ZV_U32 n);
uintptr_t ZVI_RegistryZmuxTransTcptGet(ZV_U32 chip, ZV_U32 n);
uintptr_t ZVI_RegistryZmuxTransStatsGet(ZV_U32 chip, ZV_U32 n);
uintptr_t ZVI_ZmuxTransUdpEntryGet(ZV_U32 chip, ZV_U32 n);
ZV_U32 ZVI_ZmuxTransDpsUdpEntryGet(ZV_U32 chip, ZV_U32 n);
uintptr_t ZVI_ZmuxTransCasEntryGet(ZV_U32 chip, ZV_U32 n);
ZV_U32 ZVI_ZmuxTransDpsCasEntryGet(ZV_U32 chip, ZV_U32 n);

/* ---- channel hooks ---- */

/* @return ZV_ERR_ZDRV (no record), the lookup entry's error */
ZV_status ZVI_ZmuxTransDeviceDisableChannel(ZV_handle device, ZV_U32 bits);
ZV_status ZVI_ZmuxTransDeviceEnableChannel(ZV_handle device, ZV_U32 bits);
ZV_status ZVI_ZmuxTransDeviceEntryUpdate(ZV_handle device, ZV_U32 bits, ZV_U32 set);
/* @return ZV_ERR_ZDRV when entry n does not exist */
ZV_status ZVI_ZmuxTransStatsClear(ZV_U32 chip, ZV_U32 n);

/* ---- the all-ones slot table of circuit emulation ---- */

/* The first free run of n slots from slot 0 on in DS1 line d: *mask.
   @return ZV_ERR_CONFIG (n outside 1-32, d not below the line count),
           ZV_ERR_ZMUX_TRANS_CAS_ALLOCATION (no run free) */
ZV_status ZVI_ZmuxTransAll1SlotsAssign(ZV_U32 chip, ZV_U32 d, ZV_U32 n, ZV_U32 *mask);
/* @return ZV_ERR_ZDRV (a bit of mask not taken; nothing changed), ZV_ERR_CONFIG (d out of range) */
ZV_status ZVI_ZmuxTransAll1SlotsClear(ZV_U32 chip, ZV_U32 d, ZV_U32 mask);
/* @return ZV_ERR_CONFIG for a zero mask */
ZV_status ZVI_ZmuxTransAll1SlotsGetFirst(ZV_U32 mask, ZV_U32 *position);

/* ---- displays (empty hooks) ---- */

void ZVI_ZmuxTransRegistryDisplay(ZV_U32 chip);
void ZVI_ZmuxTransDeviceDisplay(ZV_handle device);
void ZVI_ZmuxTransDevicesDisplay(ZV_U32 level, ZV_U32 chip);

/* ---- transparent channels on the devices (dispatched by the type-23 family) ---- */

/* 1 when `device` is a ZMUX transparent device handle. */
ZV_U32 ZVI_ZmuxTransIsDevice(ZV_handle device);
ZV_status ZVI_ZmuxTransChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                                     ZV_U32 direction, void *config, ZV_U32 type);
ZV_status ZVI_ZmuxTransChannelEnable(struct ZVI_channel_record *r, ZV_U32 tx);
ZV_status ZVI_ZmuxTransChannelDisable(struct ZVI_channel_record *r, ZV_U32 tx);
ZV_status ZVI_ZmuxTransChannelModify(struct ZVI_channel_record *r, ZV_U32 tx, ZV_U32 command, void *config);
/* Nothing to give back: the entries stay the device's. */
ZV_status ZVI_ZmuxTransChannelDelete(struct ZVI_channel_record *r);
ZV_status ZVI_ZmuxTransChannelTxStats(ZV_handle device, void *record);
ZV_status ZVI_ZmuxTransChannelRxStats(ZV_handle device, void *record);
/* Clear the transmit (receive) half of the device's statistics entry. @return ZV_ERR_ZDRV */
ZV_status ZVI_ZmuxTransChanneCeslTxStats(const ZVI_zmux_trans_device *device);
ZV_status ZVI_ZmuxTransChanneCeslRxStats(const ZVI_zmux_trans_device *device);
ZV_status ZVI_ZmuxTransChannelTxDisable(struct ZVI_channel_record *r);
ZV_status ZVI_ZmuxTransChannelRxDisable(struct ZVI_channel_record *r);
/* The channel's ZMUX part, NULL for a record of another device kind. */
ZVI_zmux_trans_ch *ZVI_ZmuxTransChannelPart(struct ZVI_channel_record *r);
/* 2 when the device's TCPT word 2 has bit 23. @return ZV_ERR_ZDRV (no entry) */
ZV_status ZVI_ZmuxTransChannelState(struct ZVI_channel_record *r, ZV_U32 *state);

/* Circuit emulation over ZMUX: the entries from the channel's ZMUX part. @return ZV_ERR_ZDRV (BD pointer 0) */
ZV_status ZVI_ZmuxTransCesWriteTcptBdptrCntrl1(struct ZVI_channel_record *r);
ZV_status ZVI_ZmuxTransCesWriteRcptBdptrCntrl1(struct ZVI_channel_record *r);
void ZVI_ZmuxTcptAdapriveFifoCfg(ZVI_zmux_trans_ch *part);
/* cdvt: the circuit emulation's cell-delay tolerance. @return ZV_ERR_ZDRV (no frames per packet) */
ZV_status ZVI_ZmuxTcptTimeCountCdvtCfg(ZVI_zmux_trans_ch *part, ZV_U32 cdvt);

#ifdef __cplusplus
}
#endif

#endif
