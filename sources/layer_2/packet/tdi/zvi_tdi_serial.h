/*
 * HDLC (type 1) and Frame Relay (type 9) devices of TDM lines: one device
 * slot per port (resource entry port + 1271), the HDLC code 2 of the port's
 * time-slot map, the HDLC fields of its TPSC and the HDLC program-counter
 * fields of its SICR2. The family is listed in the packet row; it reaches
 * the port record and the TDI registers through hardware/zelvane3/zvi_hw_tdi.h.
 *
 * A slot holds a chain: its head record (the created device, or a
 * placeholder while only ZV_DeviceAlloc has run) and behind it the
 * pre-allocated records and, for a device created before the commit, a
 * copy of the created record; the commit sizes the device's tables over
 * the whole chain (the Frame Relay DLCI table: the largest need).
 *
 *   ZV_DeviceAlloc --> record appended to the chain (no slots, no hardware)
 *   ZV_DeviceCreate --> head filled, slots walked, TMR/TPSC/TCR written,
 *                       a copy appended (before the commit)
 *   ZV_SysCommit (TDI HDLC stage) --> global TCPT, DLCI table, RGPT
 *   ZV_DeviceEnable / Disable --> TCR enables (SICR, status-2 on enable)
 *   ZV_DeviceDelete --> slots freed, the port's HDLC state cleared
 *
 * Record fields the serial channels read: tx_stats holds the transmit bit,
 * rx_stats the receive bit (HDLC: receive bit A), device_byte the HDLC
 * receive bit B, fr_option the Frame Relay device byte, tx_max_sdu the
 * maximum SDU, rx_value the HDLC receive values, the head's flow_mode the
 * transmit mode.
 *
 * Invariants:
 *  1. A create or pre-allocation checks its configuration before it
 *     changes anything; a later failure puts back the port record (protocol
 *     mode, slots, TPSC and program-counter fields), the packet layer's
 *     TDM-line flags and the slot's entry and records (a record it made is
 *     freed, one it filled gets its old contents, a copy it appended leaves
 *     the chain), so the next commit finds the slot as it was and a
 *     corrected create succeeds.
 *  2. A failed enable puts back the enable mirrors it set.
 *  3. The records belong to the family (word0 of the entry stays 0) and are
 *     freed, chain and all, at driver release.
 */
#ifndef ZVI_TDI_SERIAL_H
#define ZVI_TDI_SERIAL_H

#include <stddef.h>

#include "core/zvi_family.h"
#include "layer_2/packet/core/zvi_serial.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_alloc_context;

typedef struct ZVI_tdi_serial_device {
    ZVI_serial_device s;
    ZV_U32 line;             /* TDI number n = port - 4 */
    ZV_U8 iw_bkgnd;          /* the port's */
    ZV_U8 placeholder;       /* 1: a head that stands for no device yet */
    ZV_U8 opmode;            /* Frame Relay: 0 or 1 (1: firmware transmit entry 40 and a ring FIFO) */
    ZV_U8 ch_opmode;         /* Frame Relay: channel operation mode */
    ZV_U16 n_dlci;           /* Frame Relay: configured DLCIs */
    ZV_U8 table_shared;      /* 1: the DLCI table is another record's */
    ZV_U8 tq_types[4];       /* transmit-queue types of the configuration */
    struct ZVI_tdi_serial_device *next; /* the chain behind the slot's head */
} ZVI_tdi_serial_device;

#ifdef __cplusplus
static_assert(offsetof(ZVI_tdi_serial_device, s) == 0, "the serial record comes first");
#endif

extern const ZVI_device_family ZVI_TdiSerialDeviceFamily;

/* Driver release: the chains of the TDM lines' HDLC and Frame Relay slots. */
void ZVI_TdiSerialRecordsRelease(ZV_U32 chip);
/* ZVI_HwResourceAllocate: the two-entry ring FIFO 56 + n of each Frame
   Relay device in operation mode 1 on TDIs 0-4.
   @return ZV_ERR_RESOURCE_ALLOCATION, the FIFO allocation's errors */
ZV_status ZVI_FifoAllocTdmX3(struct ZVI_alloc_context *a);
/* The transmit-queue types of a TDM line's device in transmit mode 1 (the
   generic create's copy); ZV_OK for devices of other ports. */
ZV_status ZVI_TdiSerialTqTypeCopy(struct ZVI_device_record *record, void *config, ZV_U32 type);

/* The statistics of the TDM lines' packet group, added to the caller's
   64-bit counters (ZV_stats_tdi_fr / ZV_stats_tdi_hdlc) from line entry
   `index` and second entry `second`: a TDM line's device at its line for
   both, a multichannel device at its channel index (an HDLC one's second
   entry at its parent's line).
   @return ZV_ERR_STATISTICS for a null record, ZV_ERR_ZDRV without the tables */
ZV_status ZVI_TdiFrStatistics(ZV_U32 chip, ZV_U32 index, ZV_U32 second, void *out);
ZV_status ZVI_TdiHdlcStatistics(ZV_U32 chip, ZV_U32 index, ZV_U32 second, void *out);

#ifdef __cplusplus
}
#endif

#endif
