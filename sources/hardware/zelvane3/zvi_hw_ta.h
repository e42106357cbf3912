/*
 * The thread arbiter (TA): its register block and the steps of driver
 * release that touch it.
 *
 * Register block at window + 0x1000 (ZVI_TaRegBaseGet); byte offsets below
 * are from there; 32-bit registers.
 */
#ifndef ZVI_HW_TA_H
#define ZVI_HW_TA_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_TA_REG_ORDER 0x800u        /* order entries, four 6-bit entries a word */
#define ZVI_TA_ORDER_WORDS 96u         /* 384 entries */
#define ZVI_TA_REG_TS_PRESCALER 0xF80u /* bits 14-0 prescaler - 1, bit 15 stops the timer */
#define ZVI_TA_TS_STOP 0x8000u

/* The TA register block of a register window. */
uintptr_t ZVI_TaRegBaseGet(uintptr_t window);

/* 1 while the time-stamp timer runs (prescaler bit 15 clear). */
ZV_boolean ZVI_TaIsTsEnable(uintptr_t regs);

/* Clears all 384 order entries (driver release). The register window's
   failure is returned. */
ZV_status ZVI_TaDecommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
