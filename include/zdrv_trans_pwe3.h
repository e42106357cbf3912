/*
 * PWE3 transparent channels (channel type 30): circuit-emulation channels
 * of a transparent device of the pseudowire CES kind. A receive channel
 * hands its slots' TDM data to the interworking layer; a transmit channel
 * plays packets out of a jitter buffer (a ring of descriptors) onto the
 * line. The channel is enabled only once the CESoP binding of its direction
 * exists.
 *
 * Statistics counters are 64 bits wide, kept as two u32 halves, high half
 * first; keep the record between reads (the chip's counters are narrower and
 * are extended with it) and zero it before the first.
 */
#ifndef ZDRV_TRANS_PWE3_H
#define ZDRV_TRANS_PWE3_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bit 31 of jitter_buffer_size: the jitter-buffer option. The create clears
   it in the caller's record. */
#define ZV_TRANS_PWE3_JITTER_OPTION 0x80000000u

typedef struct ZV_ch_trans_pwe3 {
    ZV_U32 num_slots;             /* 1-32 on a framed line */
    ZV_U32 *slots;                /* structured devices: the slots, in one 32-slot frame */
    ZV_U8 statmode;               /* 0, 1: per-channel statistics */
    ZV_U16 payload_size;          /* receive: payload bytes per packet, 1-2047 */
    ZV_U32 jitter_buffer_size;    /* transmit: descriptors, a power of two 1-1024; bit 31 the option */
    ZV_U8 dummy_mode;             /* transmit: 0, 1 (play the dummy pattern) */
    ZV_U8 tx_udcas;               /* transmit: underrun CAS nibble, 0-15 */
    ZV_U8 udpattern[32];          /* transmit: underrun byte per slot */
    ZV_U8 dummy_pattern[32];      /* transmit: dummy byte per slot */
} ZV_ch_trans_pwe3;

/* ZV_ChannelModify command bits of a PWE3 channel. */
#define ZV_TRANS_PWE3_MODIFY_TDI_UDCAS 0x2000u    /* transmit, TDM ports: tx_udcas */
#define ZV_TRANS_PWE3_MODIFY_PAYLOAD 0x4000u      /* receive: payload_size */
#define ZV_TRANS_PWE3_MODIFY_JITTER 0x8000u       /* transmit: jitter_buffer_size (the ring resized) */
#define ZV_TRANS_PWE3_MODIFY_DUMMY_MODE 0x20000u  /* transmit */
#define ZV_TRANS_PWE3_MODIFY_UDPATTERN 0x40000u   /* transmit */
#define ZV_TRANS_PWE3_MODIFY_DUMMY_PATTERN 0x80000u /* transmit */
#define ZV_TRANS_PWE3_MODIFY_ZMUX_UDCAS 0x100000u /* transmit, ZMUX devices in a CAS mode: tx_udcas */
#define ZV_TRANS_PWE3_MODIFY_STATMODE 0x200000u   /* both */

/* Channels on transparent devices of TDM ports. */
typedef struct ZV_stats_tdi_trans_pwe3_tx {
    ZV_U32 counter[4][2];
} ZV_stats_tdi_trans_pwe3_tx;
typedef struct ZV_stats_tdi_trans_pwe3_rx {
    ZV_U32 counter[2][2];
} ZV_stats_tdi_trans_pwe3_rx;

/* Channels on transparent devices of ZMUX ports. */
typedef struct ZV_stats_zmux_trans_pwe3_tx {
    ZV_U32 counter[4][2];
} ZV_stats_zmux_trans_pwe3_tx;
typedef struct ZV_stats_zmux_trans_pwe3_rx {
    ZV_U32 counter[4][2];
} ZV_stats_zmux_trans_pwe3_rx;

/* What a ZMUX transparent device's PWE3 channel entries are built from: the
   device's mode (bit 0 framed, bit 1 CAS, bits 3-2 line type), its
   multiframe length in frames and its transmit and receive data-unit sizes. */
typedef struct ZV_zmux_trans_pwe3_device {
    ZV_U8 mode;
    ZV_U8 multiframe_length;
    ZV_U16 tx_size;
    ZV_U16 rx_size;
} ZV_zmux_trans_pwe3_device;

/* Compare the receive (RCPT) or transmit (TCPT) entry of ZMUX transparent
   device `index` with what a fresh PWE3 channel of `channel` would have, and
   print each field that differs.
   @return ZV_OK when every field matches, ZV_ERR_ZDRV otherwise or when the
           device has no entry, ZV_ERR_CONFIG for a NULL record,
           ZV_ERR_TRANS_CH_RX_BUFFERSIZE_NOT_ALIGNED for a payload the CAS
           modes cannot split */
ZV_status ZV_ZmuxTransRcptInitCheck(ZV_U32 chip, ZV_U32 index, ZV_U32 fbp, const ZV_zmux_trans_pwe3_device *device,
                                    const ZV_ch_trans_pwe3 *channel);
ZV_status ZV_ZmuxTransTcptInitCheck(ZV_U32 chip, ZV_U32 index, ZV_U32 bus_bits, ZV_U32 bd_ptr, ZV_U32 data_ptr,
                                    ZV_U32 cas_ptr, const ZV_zmux_trans_pwe3_device *device, ZV_U32 unused,
                                    const ZV_ch_trans_pwe3 *channel);

/* Test hooks of a ZMUX transparent device's PWE3 counters: the transmit hook
   writes 113, 114 and 115 into the chip's three 16-bit transmit counters and
   counters [2], [1] and [3] of the record; the receive hook writes 97 into
   the first receive counter and counter [0].
   @return ZV_ERR_DEVICE (not a ZMUX transparent device), ZV_ERR_STATISTICS (NULL record) */
ZV_status ZV_TransPwe3ChannelTxStatisticsDebug(ZV_handle device, ZV_stats_zmux_trans_pwe3_tx *record);
ZV_status ZV_TransPwe3ChannelRxStatisticsDebug(ZV_handle device, ZV_stats_zmux_trans_pwe3_rx *record);

#ifdef __cplusplus
static_assert(sizeof(void *) != 4 || sizeof(ZV_ch_trans_pwe3) == 84, "ZV_ch_trans_pwe3");
static_assert(sizeof(ZV_stats_tdi_trans_pwe3_tx) == 32, "ZV_stats_tdi_trans_pwe3_tx");
static_assert(sizeof(ZV_stats_tdi_trans_pwe3_rx) == 16, "ZV_stats_tdi_trans_pwe3_rx");
static_assert(sizeof(ZV_stats_zmux_trans_pwe3_tx) == 32, "ZV_stats_zmux_trans_pwe3_tx");
static_assert(sizeof(ZV_stats_zmux_trans_pwe3_rx) == 32, "ZV_stats_zmux_trans_pwe3_rx");
static_assert(sizeof(ZV_zmux_trans_pwe3_device) == 6, "ZV_zmux_trans_pwe3_device");
}
#endif

#endif
