/*
 * Clock recovery: the TDI DCOs (zvi_clock_rec_dco.cpp), CES shaping
 * (zvi_clock_rec_ces_shaping.cpp), the statistics and the displays
 * (zvi_clock_rec_stats.cpp). The registry and the tables they read are
 * zvi_clock_rec.h's.
 *
 *   TDM device enable --clock_rec_dco_init--> ZVI_ClockRecDcoInit
 *   TDM device disable --clock_rec_dco_clear--> ZVI_ClockRecRegClear
 *   Ethernet channel create --ces_shaping_check / _channel_init--> ZVI_CesShapingCheck / ChannelInit
 *   wheel timing / enable --ces_shaping_cw_config / _device_init--> ZVI_CesShapingCWConfig / CWDeviceInit
 *   transmit binding --ces_tx_binding_check--> ZVI_CesShapingIwTxBindingCheck
 *   CESoP receive binding, TDM2PSN statistics --> ZVI_CesShapingRxBinding, ZVI_ClockRecCESShapingStats
 *
 * Invariants:
 *  1. Every check of a call comes before its first register or chip-memory
 *     write; a DCO id of 16 or more is refused before the registry lock.
 *  2. A DCO without a register set is not an error: nothing is written.
 *  3. A shaped channel's FTD is taken, filled and remembered only when every
 *     check of its initialisation passed (a refused init gives it back).
 *  4. Counters are extended from the chip's 16-bit counters; reading never
 *     clears them.
 *
 * Everything runs under the registry lock of the public call that leads here.
 */
#ifndef ZVI_CLOCK_REC_DCO_H
#define ZVI_CLOCK_REC_DCO_H

#include <stdint.h>

#include "zdrv_clock_rec_dco.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;
struct ZVI_device_record;
struct ZVI_clock_rec_registry;
struct ZVI_iw_cesop;

#define ZVI_CLOCK_REC_NO_DCO 0xFFFFFFFFu

/* ---- DCOs ---- */

/* The control word of a DCO: line type (0 T1, 1 E1), framed, sync mode and
   sync active mode, clock-out enable, the nominal integer (+1), the FIFO-size
   bit, sync delay and clock selection; bit 31 (enable) is the last write's. */
ZV_U32 ZVI_ClockRecDcoControlWord(ZV_U32 line_type, ZV_U32 framed, ZV_U32 sync_mode, ZV_U32 sync_active,
                                  ZV_U32 integer, ZV_U32 fifo_bit, ZV_U32 sync_delay, ZV_U32 clock_selection);
/* The timestamp clock divider and FIFO-size bit of a TDM line by the FIFO-size
   option (0: 193 framed T1, else 256, bit 1; 1: 800, E1 1,061, bit 0).
   @return ZV_ERR_ZDRV for an option other than 0 or 1 */
ZV_status ZVI_ClockRecDcoDivider(ZV_U32 fifo_option, ZV_U32 line_type, ZV_U32 framed, ZV_U32 *divider,
                                 ZV_U32 *fifo_bit);
/* A TDM line's DCO from the registry of `port_interface` when its transparent
   device is enabled.
   @return ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED, ZV_ERR_ZDRV (line type above 3,
           FIFO option), ZV_ERR_UNIMPLEMENTED (DS3, E3 on a DCO that exists),
           ZV_ERR_CLOCK_REC_DCO_ID */
ZV_status ZVI_ClockRecDcoInit(ZV_U32 chip, ZV_U32 dco, ZV_U32 line_type, ZV_U32 framed, ZV_U32 port_interface);
/* Resets DCO `dco` and clears its timestamp divider; ZVI_CLOCK_REC_NO_DCO does nothing. */
ZV_status ZVI_ClockRecRegClear(ZV_U32 chip, ZV_U32 dco);

/* ---- CES shaping ---- */

/* The wheel values of a differential reference clock: timestamp clocks per
   slot (x = clock x 500 / 10^9 rounded up to a power of two) as log2, and the
   initial offset (low 8 bits of 80,000 / clocks per slot).
   @return ZV_ERR_CONFIG when x is 0 (a clock below 2,000,000 Hz) */
ZV_status ZVI_CesShapingWheelValues(ZV_U32 diff_ref_clock, ZV_U16 *log2, ZV_U8 *offset);
/* Nominal delta timestamp of a packet of `payload` bytes of line type
   `line_type` at `clock` Hz, and its +-ppm range (low 32 bits of 64-bit
   arithmetic). @return ZV_ERR_ZDRV for a line type above 3 */
ZV_status ZVI_ClockRecDetlaTSCalculate(ZV_U32 clock, ZV_U32 line_type, ZV_U32 payload, ZV_U32 ppm, ZV_U32 *nominal,
                                       ZV_U32 *range);
/* A wheel slot holds a shaped channel when its capacity (slots) is at least
   nominal >> log2 + 100. @return ZV_ERR_CES_SHAPING_CW_SIZE_OR_MIN_CH_RATE */
ZV_status ZVI_CesShapingWheelCapacityCheck(ZV_U32 slots, ZV_U32 nominal, ZV_U32 log2);
/* The checks of an Ethernet channel asking for CES shaping (the shaping type
   already without bit 7), in order: type, direction, L2PI, flow mode, group
   mode, interworking mode. `group_mode` is the Ethernet create's: 0 none,
   1 hardware, 2 software. */
ZV_status ZVI_CesShapingCheck(const void *config, ZV_U32 direction, ZV_U32 l2pi, ZV_handle qnode, ZV_U8 wheel,
                              ZV_U32 flow_mode, ZV_U32 group_mode, ZV_U32 iw_mode);
ZV_status ZVI_CesShapingChannelInit(ZV_U32 chip, const void *config, struct ZVI_device_record *device,
                                    struct ZVI_channel_record *record, ZV_U32 bd, ZV_U32 slot, ZV_handle group,
                                    ZV_handle qnode);
/* *shaped 1 for a transmit channel carrying the CES-shaping flag; 0 for other handles.
   @return ZV_ERR_HANDLE for a transmit channel without a record */
ZV_status ZVI_CesShapingChannel_P(ZV_handle channel, ZV_U32 *shaped);
/* Binding type 9 needs a CES-shaped channel. @return ZV_ERR_CES_SHAPING_IW_TX_FUNC */
ZV_status ZVI_CesShapingIwTxBindingCheck(ZV_handle channel, ZV_U32 type);
ZV_status ZVI_CesShapingCWConfig(ZV_U32 chip, ZV_U32 *divisor, ZV_U32 *input, ZV_U32 brg);
ZV_status ZVI_CesShapingCWDeviceInit(ZV_U32 chip, struct ZVI_device_record *device);
/* CESoP receive binding of a PSN2TDM aggregation whose transmit channel is
   CES-shaped: the aggregation's timing word and bound transmit channel, the
   PWE3 receive channel and the binding's queue node. */
ZV_status ZVI_CesShapingRxBinding(ZV_U32 chip, ZV_handle aggregation, ZV_handle channel, ZV_handle qnode);
/* Before a CESoP receive binding changes anything: whether a CES-shaping aggregation's transmit channel is
   CES-shaped (*is_shaped 1: ZVI_CesShapingRxBinding completes its FTD), and then every check that completion
   makes, with the PWE3 receive channel and the binding's queue node (a port group without a QAT:
   ZV_ERR_CONFIG, the port does not shape CES traffic). */
ZV_status ZVI_CesShapingRxBindingCheck(ZV_handle aggregation, ZV_handle channel, ZV_handle qnode, ZV_U32 *is_shaped);
ZV_status ZVI_ClockRecCESShapingStats(ZV_handle aggregation, ZV_clock_rec_ces_shping_stats *stats);
ZV_status ZVI_ClockRecCESShapingStatsReset(ZV_handle aggregation);
void ZVI_ClockRecCESShapingChannelDisplay(ZV_handle channel);

/* ---- statistics and displays ---- */

/* The caller's 64-bit counter {high, low} extended by the chip's 16-bit counter c. */
void ZVI_ClockRecCounterExtend16(ZV_U32 *counter, ZV_U16 c);
/* The socket framers' ppb values of ZV_ClockRecStatistics from the last
   divisor D, the nominal divisor N and the ratio timestamp record's two
   deltas (NULL deltas: no record, the ratios not available). */
void ZVI_ClockRecSocketPpb(ZV_U64 last, ZV_U64 nominal, const ZV_U32 *diff_delta, const ZV_U32 *osc_delta,
                           ZV_U32 diff_ref_clock, ZV_U32 reg_dco_clock, ZV_clock_rec_stats *stats);

/* Debug displays (nothing printed for what is absent). */
void ZVI_ClockRecRegistryDisplay(ZV_U32 level, const struct ZVI_clock_rec_registry *registry);
void ZVI_TdiDiffGlobalTimingDisplay(ZV_U32 level, const struct ZVI_iw_cesop *cesop);
/* `which` bit 1: the receive events, bit 0: the transmit events (chips with timestamp logic). */
void ZVI_ClockRecTdiEventsDisplay(ZV_U32 level, ZV_U32 chip, ZV_U32 dco, ZV_U32 which);
void ZVI_ClockRecInterfaceDisplay(ZV_U32 level, ZV_U32 chip, ZV_U32 interface_id, ZV_U32 flags);
void ZVI_ClockRecDisplay(ZV_U32 level, ZV_U32 chip);
/* @return the socket-mode query's failure */
ZV_status ZVI_TimingInterfaceDisplay(ZV_U32 level, ZV_U32 chip, ZV_U32 timing_index);

#ifdef __cplusplus
}
#endif

#endif
