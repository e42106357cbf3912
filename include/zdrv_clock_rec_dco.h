/*
 * Clock recovery: programming the TDI side's DCOs directly, the divisor
 * calculator, the register read-back, and the statistics of a clock-recovery
 * interface and of CES shaping.
 *
 *   ZV_ClockRecDcoDivisorCalc         nominal divisor and deviation of a service clock
 *   ZV_ClockRecDcoDirectInit          one DCO from the application's values
 *   ZV_ClockRecDcoGlobalDirectInit    the global DCO clock
 *   ZV_ClockRecTdiDcoHwRegRead        the registers of the DCO numbered like an interface
 *   ZV_ClockRecStatistics(Reset)      an interface's counters (and the socket framers' ppb values)
 *
 * Statistics counters are 64 bits wide, kept as two u32 halves, high half
 * first; the chip's 16-bit counters are never cleared by reading, so keep the
 * record between reads and zero it before the first.
 */
#ifndef ZDRV_CLOCK_REC_DCO_H
#define ZDRV_CLOCK_REC_DCO_H

#include "zdrv_clock_rec.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One DCO as ZV_ClockRecDcoDirectInit programs it. */
typedef struct ZV_tdi_dco_params {
    ZV_U32 dco_id;           /* below 16 */
    ZV_U8 mode;              /* line type: 0 T1, 1 E1 */
    ZV_U8 framed;            /* 0, 1 */
    ZV_U8 sync_mode;         /* 0, 1 */
    ZV_U8 sync_active_mode;  /* 0, 1 */
    ZV_U8 nominal_integer;
    ZV_U32 nominal_fraction;
} ZV_tdi_dco_params;

/* The global DCO clock (used when the chip has the global DCO set-up). */
typedef struct ZV_tdi_dco_global_params {
    ZV_U8 sync_delay;        /* below 4 */
    ZV_U8 clock_selection;   /* below 6 */
} ZV_tdi_dco_global_params;

/* The counters of a clock-recovery interface, in the chip entry's order, then
   three values that socket framers fill (0x7FFFFFFF: not available). */
typedef struct ZV_clock_rec_stats {
    ZV_U32 counter[7][2];
    ZV_S32 freq_offset_ppb;
    ZV_S32 diff_socket_ratio_ppb;
    ZV_S32 osc_socket_ratio_ppb;
} ZV_clock_rec_stats;

#define ZV_CLOCK_REC_PPB_NOT_AVAILABLE 0x7FFFFFFF

/* The CES-shaping counters of a shaped channel, in the chip entry's order
   (read through the TDM2PSN statistics of its CESoP aggregation). */
typedef struct ZV_clock_rec_ces_shping_stats {
    ZV_U32 counter[6][2];
} ZV_clock_rec_ces_shping_stats;

/* Nominal divisor N (output = reference / (2 x (N + 1))) of `service_hz` from
   `reference_hz`, and the fraction band of +-`ppm`; both clocks multiples of
   1,000 Hz.
   @return ZV_ERR_CONFIG_FREQ_MODULO_1000, ZV_ERR_CLOCK_REC_DCO_PARAMS_INVALID
           (the band wraps; integer and fraction are written), ZV_ERR_NULL_PTR */
ZV_status ZV_ClockRecDcoDivisorCalc(ZV_U32 service_hz, ZV_U32 reference_hz, ZV_U32 ppm, ZV_U32 *integer,
                                    ZV_U32 *fraction, ZV_U32 *limit);
/* Programs DCO params->dco_id (a DCO without registers is skipped); the
   global values are checked and written only on a chip with the global DCO
   set-up. Every value is checked before the lock is taken.
   @return ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY, _CLK_SOURCE, _ID, _MODE, _FRAMED,
           _SYNC_MODE, _SYNC_ACTIVE_MODE, ZV_ERR_CONFIG (a NULL record) */
ZV_status ZV_ClockRecDcoDirectInit(ZV_U32 chip, const ZV_tdi_dco_params *params,
                                   const ZV_tdi_dco_global_params *global);
/* @return ZV_OK at once on a chip without the global DCO set-up;
           ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY, _CLK_SOURCE, ZV_ERR_CONFIG */
ZV_status ZV_ClockRecDcoGlobalDirectInit(ZV_U32 chip, const ZV_tdi_dco_global_params *global);
/* The registers of the DCO numbered `interface_id` of port interface 2.
   @return ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED, ZV_ERR_CLOCK_REC_IF_ID_INVALID,
           ZV_ERR_CLOCK_REC_DCO_ID (16 or above), ZV_ERR_NULL_PTR */
ZV_status ZV_ClockRecTdiDcoHwRegRead(ZV_U32 chip, ZV_U32 interface_id, ZV_U32 port_interface,
                                     ZV_clock_rec_tdi_dco_hw_reg *regs);
/* This chip keeps no per-device DCO register set: nothing is read. @return ZV_OK */
ZV_status ZV_ClockRecDcoHwRegistersGet(void);

/* @return ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED, ZV_ERR_CLOCK_REC_IF_ID_INVALID, ZV_ERR_NULL_PTR */
ZV_status ZV_ClockRecStatistics(ZV_U32 chip, ZV_U32 interface_id, ZV_clock_rec_stats *stats,
                                ZV_U32 port_interface);
ZV_status ZV_ClockRecStatisticsReset(ZV_U32 chip, ZV_U32 interface_id, ZV_U32 port_interface);

#ifdef __cplusplus
static_assert(sizeof(ZV_tdi_dco_params) == 16, "ZV_tdi_dco_params: four words");
static_assert(sizeof(ZV_tdi_dco_global_params) == 2, "ZV_tdi_dco_global_params: two bytes");
static_assert(sizeof(ZV_clock_rec_stats) == 68, "ZV_clock_rec_stats: 14 + 3 words");
static_assert(sizeof(ZV_clock_rec_ces_shping_stats) == 48, "ZV_clock_rec_ces_shping_stats: 12 words");
}
#endif

#endif
