/*
 * PWE3 transparent channels (type 30) on the pseudowire CES devices of TDM
 * ports: the common layer (configuration checks, the transmit jitter-buffer
 * ring, enable after the CESoP binding of the direction, statistics, queue
 * depth, the accessors the pseudowire and clock-recovery code read) and the
 * TDM-port back end (16-byte channel entries chosen by a TSAT number, the
 * pattern slot, the L2IWT entry, the firmware's disable handshakes). The
 * ZMUX back end's chip entries are built by the TCPT/RCPT builders; ZMUX
 * transparent devices themselves belong to the ZMUX device code.
 *
 *   ZV_ChannelCreate(device, type 30) --> pwe3 create
 *       checks, record, TDI entry (TSAT, slot map, pattern slot), ring
 *   CESoP binding --> marks the channel's record (ZVI_CH_FLAG_CESOP_RX/TX,
 *       core/system/zvi_cesop.h; or its "bound to an IW system" flag); CESoP
 *       reaches the channel through services.pwe3_channel (ZVI_TransPwe3CesopOps)
 *   ZV_ChannelEnable --> TMR slots (transmit), word 3 = slot map
 *   ZV_ChannelDisable --> word 3 = 0, disable request, firmware clears it
 *   ZV_ChannelDelete --> ring buffers, block and spare back; TSAT back
 *
 * Invariants:
 *  1. A created channel holds its TSAT number, channel entry, pattern slot,
 *     (receive with CAS) CAS table entry and (transmit) its ring of
 *     jitter-size descriptors, each with one buffer, and one spare buffer.
 *  2. A create that fails gives back everything it took.
 *  3. A ring resize leaves a ring of the old or of the new size, linked in
 *     a circle and named by the channel's QAT entry.
 */
#ifndef ZVI_TRANS_PWE3_H
#define ZVI_TRANS_PWE3_H

#include <stddef.h>
#include <stdint.h>

#include "zdrv_trans_pwe3.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;
struct ZVI_tdi_trans_device;

/* Flags byte of the PWE3 context. */
#define ZVI_PWE3_ZMUX 0x01u       /* ZMUX back end */
#define ZVI_PWE3_TDI 0x02u        /* TDM-port back end */
#define ZVI_PWE3_ABS 0x10u        /* an ABS entry is held */
#define ZVI_PWE3_JB_OPTION 0x20u  /* the jitter-buffer option */

#define ZVI_PWE3_NONE 0xFFFFFFFFu /* no OOBC or ABS index held */
#define ZVI_PWE3_JB_MAX 1024u
#define ZVI_PWE3_BD_BYTES 16u

/* The PWE3 part of a channel record's protocol area. Its first word stays
   NULL: the generic host I/O reads a transmit ring there, and a PWE3 channel
   has none. The back-end area after the common fields is the TDM-port
   back end's or the ZMUX back end's (flags ZVI_PWE3_TDI / ZVI_PWE3_ZMUX). */
typedef struct ZVI_trans_pwe3_channel {
    void *no_host_ring;
    ZV_U32 num_slots;
    ZV_U32 ring_base;        /* transmit: bus address of the first descriptor */
    ZV_U32 spare;            /* transmit: bus address of the spare buffer */
    ZV_U32 oobc_index;       /* receive: the OOBC index held, or ZVI_PWE3_NONE */
    ZV_U32 abs_index;        /* receive: the ABS index held (flags ZVI_PWE3_ABS) */
    ZV_handle flow_agg;      /* transmit: the CESoP aggregation bound, 0: none */
    ZV_U16 bus_bits;         /* transmit: buffer bus << 6 | descriptor bus << 4; receive: buffer bus << 6 */
    ZV_U16 payload_size;
    ZV_U16 jitter_size;
    ZV_U16 jitter_max;
    ZV_U16 rx_fields[2];     /* receive: cleared at create */
    ZV_U8 flags;             /* ZVI_PWE3_* */
    ZV_U8 statmode;
    ZV_U8 cas_size;
    union {
        struct {             /* TDM ports */
            uintptr_t entry;         /* host address of the 16-byte channel entry */
            ZV_U32 tmr_set[2];       /* bit k of word k / 32: TMR entry k holds some of the channel's slots
                                        (two words: the protocol area is only word-aligned on the target) */
            ZV_U32 slot_map;         /* the slot bitmask */
            ZV_U16 tsat;
            ZV_U16 pattern_offset;   /* transmit: the pattern slot's offset in the global area */
            ZV_U8 port;              /* TDM port index - 4 */
        };
        struct {             /* ZMUX devices: shadows of the device's TCPT (transmit) or RCPT (receive) */
            ZV_U32 cb1;              /* control_bits_1 */
            ZV_U32 rrp;              /* receive */
            ZV_U32 cb2;              /* control_bits_2 */
            ZV_U32 cb3;              /* transmit: control_bits_3; receive: iwgap_fbp_bufferlen */
            ZV_U32 last_cas_ptr;     /* receive */
            ZV_U32 db_ptr, cas_ptr;  /* transmit: the UD pattern and CAS entries' chip addresses */
            ZV_U32 psn_sn;           /* transmit: psn_sn_buffer_len */
            ZV_U16 iw_buffer_size;   /* receive */
            ZV_U16 phy;              /* the device's PHY number (its table index): the QAT index */
            ZV_U8 rewrite;           /* 1: the next enable writes the whole entry from the shadows */
        } zmux;
    };
} ZVI_trans_pwe3_channel;

extern const struct ZVI_channel_family ZVI_TransPwe3ChannelFamily;
/* What CESoP asks of a PWE3 channel (services.pwe3_channel). */
extern const struct ZVI_pwe3_channel_ops ZVI_TransPwe3CesopOps;

/* ---- the operations (the channel family's verbs call them) ---- */

ZV_status ZVI_TransPwe3ChannelCreate(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode,
                                     ZV_U32 direction, ZV_ch_trans_pwe3 *config);
ZV_status ZVI_TransPwe3ChannelModify(struct ZVI_channel_record *record, ZV_U32 is_tx, ZV_U32 command,
                                     const ZV_ch_trans_pwe3 *config);
ZV_status ZVI_TransPwe3ChannelEnable(ZV_handle channel);
ZV_status ZVI_TransPwe3ChannelDisable(ZV_handle channel);
ZV_status ZVI_TransPwe3ChannelDelete(ZV_handle channel, struct ZVI_channel_record *record, ZV_U32 is_tx);
ZV_status ZVI_TransPwe3ChannelStatistics(ZV_handle channel, void *statistics);
/* Clears the chip's counters and the caller's record (32 bytes, 16 for a
   TDM-port receive channel). @return ZV_ERR_STATISTICS without a record */
ZV_status ZVI_TransPwe3ChannelStatsReset(ZV_handle channel, void *statistics);
ZV_status ZVI_TransPwe3TxChannelQDepth(ZV_handle channel, ZV_U32 *depth);

/* ---- the ring ---- */

ZV_status ZVI_TransPwe3TxChannelBdRingCreate(struct ZVI_channel_record *record);
ZV_status ZVI_TransPwe3TxChannelBdRingModify(struct ZVI_channel_record *record, ZV_U32 size);
ZV_status ZVI_TransPwe3TxChannelBdRingDelete(struct ZVI_channel_record *record);

/* ---- accessors read by the pseudowire and clock-recovery code (no locking) ---- */

/* The record of a PWE3 channel handle (created or not), or NULL. */
struct ZVI_channel_record *ZVI_TransPwe3Record(ZV_handle channel);
ZVI_trans_pwe3_channel *ZVI_TransPwe3Context(struct ZVI_channel_record *record);
ZV_U32 ZVI_TransPwe3ChannelGetCasIndex(const ZVI_trans_pwe3_channel *c);
ZV_U8 ZVI_TransPwe3ChannelGetCasSize(const ZVI_trans_pwe3_channel *c);
ZV_U8 ZVI_TransPwe3ChannelGetNumSlots(const ZVI_trans_pwe3_channel *c);
ZV_U16 ZVI_TransPwe3ChannelGetPayloadSize(const ZVI_trans_pwe3_channel *c);
ZV_U8 ZVI_TransPwe3ChannelCasTransSize(const ZVI_trans_pwe3_channel *c, ZV_U32 mask);
ZV_U32 ZVI_TransPwe3ChannelDcoIdGet(const ZVI_trans_pwe3_channel *c);
ZV_U16 ZVI_TransPwe3ChannelGetJitterBufferSize(const ZVI_trans_pwe3_channel *c);
ZV_U32 ZVI_TransPwe3ChannelGetBdBase(const ZVI_trans_pwe3_channel *c);
void ZVI_TransPwe3ChannelSetControl(ZVI_trans_pwe3_channel *c, ZV_U8 bits);
ZV_status ZVI_TransPwe3TxChannelClearFlowAggr(struct ZVI_channel_record *record);
ZV_U32 ZVI_TransPwe3ChannelIsT1(ZV_U32 line_type);
ZV_U32 ZVI_TransPwe3ChannelIsE1(ZV_U32 line_type);
ZV_U32 ZVI_TransPwe3ChannelIsDS3(ZV_U32 line_type);
ZV_U32 ZVI_TransPwe3ChannelIsE3(ZV_U32 line_type);
/* 1 ZMUX, 2 TDM ports, 0 otherwise or for NULL. */
ZV_U32 ZVI_IwCesopGetTransPwe3ChPortInterface(const ZVI_trans_pwe3_channel *c);
ZV_U32 ZVI_TransPwe3ChannelDS1IndexGet(struct ZVI_channel_record *record);
ZV_U32 ZVI_TransPwe3ChannelIsFramed(struct ZVI_channel_record *record, ZV_U32 is_tx);
ZV_U32 ZVI_TransPwe3ChannelModeGet(struct ZVI_channel_record *record);
ZV_U32 ZVI_TransPwe3ChannelUnfrgMode(const ZVI_trans_pwe3_channel *c);
ZV_U16 ZVI_TransPwe3ChannelGetQatIndex(const ZVI_trans_pwe3_channel *c);
/* ZMUX: the device's transmit size; TDM ports: the slot count. */
ZV_U32 ZVI_TransPwe3ChannelTxDuGet(struct ZVI_channel_record *record);
ZV_U32 ZVI_TransPwe3ChannelGetCasBitmap(const ZVI_trans_pwe3_channel *c);
ZV_U32 ZVI_TransPwe3ChannelGetCasPtr(struct ZVI_channel_record *record);
ZV_U32 ZVI_TransPwe3ChannelClockRecIsEnabled(struct ZVI_channel_record *record);
ZV_status ZVI_TransPwe3ChannelClockRecEnable(struct ZVI_channel_record *record, ZV_U32 interface_id, ZV_U32 enable);
/* ZMUX: the size checked against the device and the pool, the TCPT's buffer length and unfragmented bit
   rewritten; TDM ports: the size kept. @return ZV_ERR_IW_CESOP_FLOW_AGG_PAYLOAD_SIZE_INCOMPATIBLE, ZV_ERR_ZDRV */
ZV_status ZVI_TransPwe3TxChannelSetPayload(struct ZVI_channel_record *record, ZV_U16 size, ZV_U32 oobc);
/* The back end's payload check of a clock-recovery master (ZMUX or TDM-port channel). */
ZV_status ZVI_TransPwe3ChannelClockRecCheck(struct ZVI_channel_record *record, ZV_U16 payload);
/* (offset - 36) & 0xFF into the timestamp-offset half-word of `aggregation` (0: the aggregation the channel
   is bound to; none: nothing to write). @return the CESoP table's refusal */
ZV_status ZVI_TransPwe3TxChannelSetTimestampOffsetInGap(struct ZVI_channel_record *record, ZV_handle aggregation,
                                                        ZV_U32 offset);
/* mode 1: the stored maximum from value (0: the jitter size, 0xFFFF: 0, else
   at most the jitter size), written into the bound aggregation's word when
   `agg_word` (host address of its threshold half-word) is given; other
   modes: `aggregation` is bound. */
ZV_status ZVI_TransPwe3TxChannelSetJitterMaxThreshold(ZVI_trans_pwe3_channel *c, ZV_U32 value, ZV_handle aggregation,
                                                       ZV_U32 mode);
/* The send-last-CAS host command's words; a ZMUX channel takes the low two bits of the aggregation chip
   entry's half-word 24 (host address, 0: none). */
ZV_status ZVI_TransPwe3ChannelCommandsSet(ZV_U32 chip, struct ZVI_channel_record *record,
                                          uintptr_t aggregation_entry, ZV_U32 *command, ZV_U32 *parameter);
/* The receive binding's values: a TDM-port channel's L2IWT entry, a ZMUX channel's RCPT (with INTM and INTT). */
ZV_status ZVI_TransPwe3RxChannelUpdate(struct ZVI_channel_record *record, ZV_handle qnode, ZV_U32 gap,
                                       ZV_U16 aggregation, ZV_U32 intm, ZV_U32 intt, ZV_U32 oobc,
                                       ZV_U16 oobc_aggregation);
/* Receive timing: mode 0 ABS (an ABS entry taken from CESoP once, written
   with the timestamp constant), mode 1 differential (an ABS entry held goes
   back); a ZMUX channel's timing index selects its RTPT bank and entry (receive) or its transmit
   timestamp entry. @return ZV_ERR_IW_CESOP_ABS_TIMING_NOT_USED, ZV_ERR_CH_NOT_DISABLED,
   ZV_ERR_ZDRV (no CESoP, another mode, no payload size or table entry) */
ZV_status ZVI_TransPwe3ChannelSetTiming(struct ZVI_channel_record *record, ZV_U32 ts_const, ZV_U32 index,
                                        ZV_U32 mode, ZV_U32 is_rx);
ZV_status ZVI_TransPwe3ChannelClearRxTiming(struct ZVI_channel_record *record);
/* ZMUX: the RCPT's bank bit and the line's timestamp lookup bit cleared; TDM ports: nothing. */
ZV_status ZVI_TransPwe3ChannelTsParamsClear(struct ZVI_channel_record *record);

/* ---- TDM-port back end ---- */

ZV_U32 ZVI_TransPwe3DeviceTdiModeGet(const struct ZVI_tdi_trans_device *device);
ZV_U32 ZVI_TransPwe3TdiL2iwtBaseGet(ZV_U32 chip, ZV_U32 port);
ZV_U32 ZVI_TransPwe3TdiQatBaseGet(ZV_U32 chip, ZV_U32 port);
uintptr_t ZVI_TransPwe3TdiL2iwtGet(ZV_U32 chip, const ZVI_trans_pwe3_channel *c, ZV_U32 is_tx);
ZV_U32 ZVI_TdiTransDpsCasEntryGet(ZV_U32 chip, ZV_U32 device_index);
/* The statistics slot of the channel (transmit counters, receive 16 bytes on). */
uintptr_t ZVI_TransPwe3TdiStatsSlot(ZV_U32 chip, const ZVI_trans_pwe3_channel *c);
ZV_status ZVI_TransPwe3ChannelTdiTxStatEnable(struct ZVI_channel_record *record, ZV_U32 enable);
ZV_status ZVI_TransPwe3ChannelTdiClockRecCheck(struct ZVI_channel_record *record, ZV_U16 payload);
/* The CESoP aggregation's payload size into the channel and its QAT entry.
   @return ZV_ERR_ZDRV without a QAT entry */
ZV_status ZVI_TransPwe3TxChannelTdiPayloadSizeModify(struct ZVI_channel_record *record, ZV_U16 size);
/* The pattern slot's underrun and dummy halves, eight words each. */
void ZVI_TransPwe3ChannelUdpatternDisplayTdiTx(struct ZVI_channel_record *record);
void ZVI_TransPwe3RxChannelDisplay(struct ZVI_channel_record *record);

/* ---- ZMUX back end: the chip entries a fresh channel gets ---- */

typedef struct ZVI_pwe3_tcpt {
    ZV_U32 bd_ptr, db_ptr, control_bits_1, control_bits_2, psn_sn_buffer_len, udp, cas_ptr, control_bits_3;
} ZVI_pwe3_tcpt;
typedef struct ZVI_pwe3_rcpt {
    ZV_U32 bd_ptr, db_ptr, control_bits_1, rrp, last_cas_ptr, ts_config;
    ZV_U16 iwbrs, iw_buffer_size;
    ZV_U32 control_bits_2, iwgap_fbp_bufferlen;
} ZVI_pwe3_rcpt;

/* The TCPT of a transmit channel (ring base, UD-pattern and CAS entry
   addresses, bus bits) and its CAS size; with `pattern` (128 bytes) the UD
   pattern entry as well. @return ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID,
   ZV_ERR_ZDRV, ZV_ERR_ZMUX_TRANS_ILLEGAL_NUM_SLOTS_STRUCTURE_SIZE_CONFIG */
ZV_status ZVI_TransPwe3ZmuxTcptBuild(const ZV_zmux_trans_pwe3_device *device, const ZV_ch_trans_pwe3 *config,
                                     ZV_U32 bus_bits, ZV_U32 bd_ptr, ZV_U32 data_ptr, ZV_U32 cas_ptr,
                                     ZVI_pwe3_tcpt *tcpt, ZV_U8 *cas_size, ZV_U8 *pattern);
/* The RCPT of a receive channel with FBP number `fbp`; buffer_size 0 skips
   the pool check. @return ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID,
   ZV_ERR_TRANS_CH_NUM_SLOTS_INVALID,
   ZV_ERR_ZMUX_TRANS_ILLEGAL_NUM_SLOTS_STRUCTURE_SIZE_CONFIG */
ZV_status ZVI_TransPwe3ZmuxRcptBuild(const ZV_zmux_trans_pwe3_device *device, const ZV_ch_trans_pwe3 *config,
                                     ZV_U32 fbp, ZV_U32 bus_bits, ZV_U32 buffer_size, ZVI_pwe3_rcpt *rcpt,
                                     ZV_U8 *cas_size);
/* Receive timing on an RCPT: mode 0 ABS (timing index = ABS index), mode 1
   differential (index 64 and up: bank bit 7, RTPT entry index - 64).
   @return ZV_ERR_ZDRV (another mode), ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID */
ZV_status ZVI_TransPwe3ZmuxRxTiming(const ZV_zmux_trans_pwe3_device *device, ZV_U16 payload, ZVI_pwe3_rcpt *rcpt,
                                    ZV_U32 index, ZV_U32 mode, ZV_U32 *rtpt_entry);

/* The public checks' comparison of an expected entry with an entry (host
   address; 0: none), printing each field that differs.
   @return ZV_ERR_ZDRV on a difference or without an entry */
ZV_status ZVI_TransPwe3ZmuxRcptCompare(const ZVI_pwe3_rcpt *expected, uintptr_t entry);
ZV_status ZVI_TransPwe3ZmuxTcptCompare(const ZVI_pwe3_tcpt *expected, uintptr_t entry);

/* ---- ZMUX back end (the device's TCPT and RCPT, zvi_trans_pwe3_zmux_ch.cpp) ---- */

struct ZVI_zmux_trans_device;
/* The TCPT, UD pattern and CAS entries of a transmit channel whose ring exists.
   @return ZV_ERR_TRANS_CH_NUM_INVALID (the device has its transmit channel), the builder's, ZV_ERR_ZDRV */
ZV_status ZVI_TransPwe3ChannelCreateTcpt(struct ZVI_zmux_trans_device *device, struct ZVI_channel_record *record,
                                         const ZV_ch_trans_pwe3 *config);
/* The RCPT of a receive channel (its payload and slots already in the context). */
ZV_status ZVI_TransPwe3ChannelCreateRcpt(ZV_U32 fbp, ZV_U8 statmode, struct ZVI_zmux_trans_device *device,
                                         struct ZVI_channel_record *record);
ZV_status ZVI_TransPwe3ChannelModifyTcpt(struct ZVI_channel_record *record, ZV_U32 command,
                                         const ZV_ch_trans_pwe3 *config);
ZV_status ZVI_TransPwe3ChannelModifyRcpt(struct ZVI_channel_record *record, ZV_U32 command,
                                         const ZV_ch_trans_pwe3 *config);
ZV_status ZVI_TransPwe3ChannelZmuxTxEnable(struct ZVI_channel_record *record);
ZV_status ZVI_TransPwe3ChannelZmuxRxEnable(struct ZVI_channel_record *record);
ZV_status ZVI_TransPwe3ChannelZmuxTxDisable(struct ZVI_channel_record *record);
ZV_status ZVI_TransPwe3ChannelZmuxRxDisable(struct ZVI_channel_record *record);
ZV_status ZVI_TransPwe3ChannelZmuxTxDelete(struct ZVI_channel_record *record);
/* Gives back the receive descriptors the RCPT still holds once the firmware stopped fetching. */
ZV_status ZVI_TransPwe3ChannelZmuxRxDelete(struct ZVI_channel_record *record);
/* The matrix descriptors an RCPT (host address) holds, bd_ptr its current one; each descriptor back on
   the FIFO its word 8 names. */
ZV_status ZVI_TransPwe3FreeMatrixBds(ZV_U32 chip, uintptr_t rcpt, ZV_U32 bd_ptr);
ZV_status ZVI_TransPwe3FreeMatrixBdsHelper(ZV_U32 chip, uintptr_t bd, ZV_U32 offset);
ZV_status ZVI_TransPwe3ChannelZmuxTxStats(ZV_handle device, ZV_stats_zmux_trans_pwe3_tx *statistics);
ZV_status ZVI_TransPwe3ChannelZmuxRxStats(ZV_handle device, ZV_stats_zmux_trans_pwe3_rx *statistics);
ZV_status ZVI_TransPwe3ChannelClearZmuxTxStats(const struct ZVI_zmux_trans_device *device);
ZV_status ZVI_TransPwe3ChannelClearZmuxRxStats(const struct ZVI_zmux_trans_device *device);
/* Receive timing on the RCPT: mode 0 ABS (the channel's ABS index), mode 1 differential (index 64 and up
   the second bank). @return ZV_ERR_ZDRV, ZV_ERR_TRANS_CH_RX_BUFFERSIZE_INVALID */
ZV_status ZVI_TransPwe3RxChannelZmuxTiming(struct ZVI_channel_record *record, ZV_U32 index, ZV_U32 mode);
/* Index 64 and up: LeapSize Integer (kept in the shadow as well) and the TS config fractions. */
ZV_status ZVI_TransPwe3RxChannelZmuxTsConfigInit(struct ZVI_channel_record *record, ZV_U32 index);
/* Index 64 and up: clock recovery's RTP timestamp entry index - 64. */
ZV_status ZVI_TransPwe3RxChannelZmuxRtptInit(struct ZVI_channel_record *record, ZV_U32 index);
/* Clock recovery's transmit timestamp entry index + 1. @return ZV_ERR_ZDRV (no device, no CESoP, a ZMUX port
   mode other than 8, 15, 18) */
ZV_status ZVI_TransPwe3TxChannelZmuxTiming(struct ZVI_channel_record *record, ZV_U32 ts_const, ZV_U32 index,
                                           ZV_U32 mode);
ZV_status ZVI_TransPwe3RxChannelZmuxClearTiming(struct ZVI_channel_record *record);
ZV_status ZVI_TransPwe3ChannelZmuxTsParamsClear(struct ZVI_channel_record *record);
/* The receive binding's values into the RCPT. @return ZV_ERR_ZDRV,
   ZV_ERR_PWE3_QBX2_PAYLOAD_SIZE_PLUS_GAP_MORE_THAN_BUFFER_SIZE, ZV_ERR_CONFIG */
ZV_status ZVI_TransPwe3RxChannelUpdateRcpt(struct ZVI_channel_record *record, ZV_U32 gap, ZV_U16 aggregation,
                                           ZV_U32 intm, ZV_U32 intt, ZV_U32 oobc, ZV_U16 oobc_aggregation,
                                           ZV_U32 buffer_size);
/* Delta-timestamp timing of a CES-shaped pseudowire: 0x00010280 ORed into control_bits_1 of the RCPT (and
   its shadow). @return ZV_ERR_ZDRV (not a ZMUX channel, no RCPT) */
ZV_status ZVI_TransPwe3RxChannelZmuxTimingDeltaTSSet(struct ZVI_channel_record *record);
/* 1 when the channel's ZMUX port runs the interworking background. */
ZV_U32 ZVI_TransPwe3RxChannelCheckIwbgMode(struct ZVI_channel_record *record);
ZV_status ZVI_TransPwe3ChannelTcptClockRecCheck(struct ZVI_channel_record *record, ZV_U16 payload);
ZV_status ZVI_TransPwe3ChannelTcptClockRecEnable(struct ZVI_channel_record *record, ZV_U32 interface_id,
                                                 ZV_U32 enable);
ZV_U32 ZVI_TransPwe3ChannelZmuxClockRecIsEnabled(struct ZVI_channel_record *record);
ZV_status ZVI_TransPwe3ChannelZmuxCommandsSet(ZV_U32 chip, struct ZVI_channel_record *record,
                                              uintptr_t aggregation_entry, ZV_U32 *command, ZV_U32 *parameter);
/* @return ZV_ERR_IW_CESOP_FLOW_AGG_PAYLOAD_SIZE_INCOMPATIBLE, ZV_ERR_ZDRV */
ZV_status ZVI_TransPwe3TxChannelZmuxPayloadValidate(struct ZVI_channel_record *record, ZV_U16 size);
ZV_status ZVI_TransPwe3ChannelUpdateTcpt(struct ZVI_channel_record *record, ZV_U16 size, ZV_U32 oobc);
/* The device's RCPT and TCPT with their fields, and its UD pattern entry (32 words). */
void ZVI_TransPwe3ChannelRcptDisplay(struct ZVI_channel_record *record);
void ZVI_TransPwe3ChannelTcptDisplay(struct ZVI_channel_record *record);
void ZVI_TransPwe3ChannelUdpatternDisplayZmux(struct ZVI_channel_record *record);

#ifdef __cplusplus
}
#endif

#endif
