/*
 * Clock-recovery DCO hardware (zvi_hw_clock_rec.cpp): the 16 DCOs of the TDI
 * side that adaptive and differential clock recovery steer, and the TDI
 * timestamp clock source of the global time-stamp register. The
 * clock-recovery subsystem is their caller.
 *
 * DCO register set: 24 bytes per DCO at register block 4 + id x 24:
 *   0x00 control   bit 31 enable; 26-24 clock select; 23 FIFO size;
 *                  22-21 sync delay; 20 mode; 19 sync mode; 18 sync active;
 *                  17 clock-out enable; 16 framed; 15-0 integer divisor
 *   0x04 fractional divisor   0x08 clock divider (bits 15-0)
 *   0x14 FIFO events (bit 3 RX underrun, 2 RX overrun, 1 TX underrun, 0 TX overrun)
 */
#ifndef ZVI_HW_CLOCK_REC_H
#define ZVI_HW_CLOCK_REC_H

#include "zdrv_clock_rec.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_CLOCK_REC_DCO_STRIDE 24u
#define ZVI_CLOCK_REC_DCO_CLEARED 0x5000000u /* clock select 5, disabled */
#define ZVI_CLOCK_REC_NO_BASE 0xFFFFFFFFu

/* ---- checks: ZV_OK or the error named, tested in the order given ---- */

/* sync delay < 4 (ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY), clock source < 6
   (_CLK_SOURCE), sync mode < 2 (_SYNC_MODE), sync active < 2
   (_SYNC_ACTIVE_MODE), FIFO size < 2 (_FIFO_SIZE). */
ZV_status ZVI_HwClockRecDcoCheck(ZV_U32 sync_delay, ZV_U32 clock_source, ZV_U32 sync_mode, ZV_U32 sync_active,
                                 ZV_U32 fifo_size);
/* DCO id < 16 (ZV_ERR_CLOCK_REC_DCO_ID), mode < 2 (_MODE), framed < 2
   (_FRAMED), sync mode < 2, sync active < 2. */
ZV_status ZVI_HwClockRecDcoDirectCheck(ZV_U8 sync_mode, ZV_U8 sync_active, ZV_U32 dco, ZV_U8 mode, ZV_U8 framed);
/* sync delay < 4, clock source < 6. */
ZV_status ZVI_HwClockRecDcoGlobalDirectCheck(ZV_U32 sync_delay, ZV_U32 clock_source);
/* source < 8, else ZV_ERR_GLOBAL_TS_TDI_SOURCE. */
ZV_status ZVI_HwTdiClockSourceCheck(ZV_U32 source);
/* Accepts every parameter set. */
ZV_status ZVI_HwClockRecParamsCheck(const void *params);

/* ---- control-word image setters: one field each, the value masked to it ---- */
void ZVI_HwClockRecDcoSetMode(ZV_U32 value, ZV_U32 *image);        /* bit 20 */
void ZVI_HwClockRecDcoSetFramed(ZV_U32 value, ZV_U32 *image);      /* bit 16 */
void ZVI_HwClockRecDcoSetSyncMode(ZV_U32 value, ZV_U32 *image);    /* bit 19 */
void ZVI_HwClockRecDcoSetSyncActive(ZV_U32 value, ZV_U32 *image);  /* bit 18 */
void ZVI_HwClockRecDcoSetFifoSize(ZV_U32 value, ZV_U32 *image);    /* bit 23 */
void ZVI_HwClockRecDcoSetSyncDelay(ZV_U32 value, ZV_U32 *image);   /* bits 22-21 */
void ZVI_HwClockRecDcoSetClockSelect(ZV_U32 value, ZV_U32 *image); /* bits 26-24 */
void ZVI_HwClockRecDcoSetClkOutEn(ZV_U32 *image);                  /* sets bit 17 */
void ZVI_HwClockRecDcoSetEnableOn(ZV_U32 *image);                  /* sets bit 31 */
void ZVI_HwClockRecDcoSetEnableOff(ZV_U32 *image);                 /* clears bit 31 */
void ZVI_HwClockRecDcoSetNominalInt(ZV_U32 value, ZV_U32 *image);  /* bits 15-0: value + 1 */
void ZVI_HwClockRecTsSetClockDivider(ZV_U32 value, ZV_U32 *image); /* clock-divider image bits 15-0 */
/* The global time-stamp image with the TDI timestamp source in bits 19-17
   and the load strobe (bit 16) set. */
void ZVI_TdiTsSourceSet(ZV_U32 *image, ZV_U32 source);

/* ---- the registers; a DCO id of 16 or more is refused with
        ZV_ERR_CLOCK_REC_DCO_ID, the register window's failure returned ---- */

/* Control with its clock-select bits only, the whole image, the fractional
   divisor, the clock divider, then the image with bit 31 (the DCO starts). */
ZV_status ZVI_HwClockRecDcoInit(ZV_U32 chip, ZV_U32 dco, ZV_U32 control, ZV_U32 fraction, ZV_U32 clock_divider);
/* Control 0x5000000, fractional divisor 0. */
ZV_status ZVI_HwClockRecDcoClear(ZV_U32 chip, ZV_U32 dco);
/* Clock divider 0. */
ZV_status ZVI_HwClockRecTsClkDivClear(ZV_U32 chip, ZV_U32 dco);
/* The DCO's register set as virtual bus 2 addresses it (for the firmware);
   ZVI_CLOCK_REC_NO_BASE for a refused id or without a register window. */
ZV_U32 ZVI_HwClockRecDcoGetBase(ZV_U32 chip, ZV_U32 dco);
/* The TDI timestamp clock source (bits 19-17 of the global time-stamp
   register), then the load strobe (bit 16); the source is masked to 3 bits.
   @return ZV_ERR_ZDRV without the chip's registry records */
ZV_status ZVI_HwTdiTsClockSet(ZV_U32 chip, ZV_U32 source);
/* The DCO's registers; ZV_ERR_NULL_PTR without `out`. */
ZV_status ZVI_HwClockRecTdiDcoRegDispatch(ZV_U32 chip, ZV_U32 dco, ZV_clock_rec_tdi_dco_hw_reg *out);
/* The DCO's FIFO events (low 4 bits); ZV_ERR_NULL_PTR without `events`. */
ZV_status ZVI_HwClockRecTdiEventsDispatch(ZV_U32 chip, ZV_U32 dco, ZV_U32 *events);

/* Stores `value` in `out`. @return ZV_OK */
ZV_status ZVI_HwClockRecDcoClkSelectAdjust(ZV_U8 *out, ZV_U8 value);
/* Nothing to do on this chip. @return ZV_OK */
ZV_status ZVI_HwClockRecSetClock(void);
ZV_status ZVI_HwClockRecDcoDirectMode(void);

/* ---- displays ---- */
void ZVI_HwClockRecTdiDcoRegDisplay(ZV_U32 level, const ZV_clock_rec_tdi_dco_hw_reg *regs);
/* `directions` bit 1: the RX events, bit 0: the TX events. */
void ZVI_HwClockRecTdiEventsDisplay(ZV_U32 level, const ZV_U32 *events, ZV_U32 directions);

#ifdef __cplusplus
}
#endif

#endif
