/*
 * Clock recovery: the records of the TDI side's 16 digitally controlled
 * oscillators (DCOs, ids 0-15) that the application reads back.
 */
#ifndef ZDRV_CLOCK_REC_H
#define ZDRV_CLOCK_REC_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_CLOCK_REC_DCOS 16u

/* The registers of one DCO as read back. */
typedef struct ZV_clock_rec_tdi_dco_hw_reg {
    ZV_U32 control;       /* bit 31 enable, bits 26-24 clock select, bits 15-0 integer divisor */
    ZV_U32 fraction;      /* fractional divisor */
    ZV_U32 clock_divider; /* timestamp clock divider (bits 15-0) */
    ZV_U32 fifo_events;   /* bit 3 RX underrun, 2 RX overrun, 1 TX underrun, 0 TX overrun */
} ZV_clock_rec_tdi_dco_hw_reg;

#ifdef __cplusplus
static_assert(sizeof(ZV_clock_rec_tdi_dco_hw_reg) == 16, "ZV_clock_rec_tdi_dco_hw_reg: four words");
}
#endif

#endif
