/*
 * PTP timestamp units (zvi_hw_ptp.cpp): the register writers of the chip's
 * two PTP clock units, numbered 1 and 2, each with a DCO driving a time
 * counter, a 1PPS output, a timestamp capture and control interface and a
 * match/mask comparator. The PTP clock domains of the timing subsystem call
 * them.
 *
 * Every writer takes (chip, unit, ...) and answers:
 *   ZV_ERR_PTP_CLOCK_DOMAIN_ID for a unit other than 1 or 2,
 *   the register window's failure,
 *   ZV_ERR_NULL_PTR for a missing out pointer,
 *   and the errors named at each.
 */
#ifndef ZVI_HW_PTP_H
#define ZVI_HW_PTP_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_PTP_UNIT_FIRST 1u
#define ZVI_PTP_UNIT_LAST 2u
#define ZVI_PTP_1PPS_WIDTH_LIMIT 1000000000u /* widths are below one second */
#define ZVI_PTP_SOURCE_SYSTEM 7u             /* the clock source a bypass cannot take */

/* The 1PPS pulse width in nanoseconds: 0 and 500,000,000 write 0, any other
   width width * 2 + 1.
   @return ZV_ERR_PTP_1PPS_WIDTH_VAL for a width of one second or more */
ZV_status ZVI_HwPTP1PPSWidthSet(ZV_U32 chip, ZV_U32 unit, ZV_U32 width);

/* The timestamp match value and mask (48-bit seconds as 16 + 32 bits, 32-bit
   nanoseconds). */
ZV_status ZVI_HwPTPTSMatchMaskSet(ZV_U32 chip, ZV_U32 unit, ZV_U16 match_high, ZV_U32 match_middle,
                                  ZV_U32 match_low, ZV_U16 mask_high, ZV_U32 mask_middle, ZV_U32 mask_low);

/* The unit's DCO: clock source and clock mode (3 bits each), the DCO mode
   (2 sets bit 31), the dividers, the two clock parameters (the second
   written / 256); the DCO is enabled last. With `bypass` the dividers are
   taken as 0.
   @return ZV_ERR_PTP_DCO_CANT_BYPASS_SYSTEM for a bypass of clock source 7
   @return ZV_ERR_PTP_DCO_VALUE without bypass for an integer divider of 0,
           or of 1 with a fraction */
ZV_status ZVI_HwPTPGlobalDCOClockSet(ZV_U32 chip, ZV_U32 unit, ZV_U32 clock_source, ZV_U32 dco_mode,
                                     ZV_U32 clock_mode, ZV_U16 integer_divider, ZV_U32 fraction,
                                     ZV_U16 parameter16, ZV_U32 parameter, ZV_U32 bypass);

/* The unit's DCO dividers; the control word's upper half is kept.
   @return ZV_ERR_PTP_DCO_VALUE for an integer divider of 0, or of 1 with a
           fraction */
ZV_status ZVI_HwPTPDCODividerSet(ZV_U32 chip, ZV_U32 unit, ZV_U16 integer_divider, ZV_U32 fraction);

/* A timestamp control command: kind 1, 2, 3, 4 write command 3, 7, 1, 2,
   then the time value.
   @return ZV_ERR_UNSUPPORTED_COMMAND for another kind (nothing written) */
ZV_status ZVI_HwPTPTimestampControl(ZV_U32 chip, ZV_U32 unit, ZV_U32 kind, ZV_U16 high, ZV_U32 middle,
                                    ZV_U32 low);

/* 1 when the last timestamp control command is done, else 0. */
ZV_status ZVI_HwPTPTimestampControlDone(ZV_U32 chip, ZV_U32 unit, ZV_U32 *done);

/* The captured timestamp. */
ZV_status ZVI_HwPTPTSRead(ZV_U32 chip, ZV_U32 unit, ZV_U16 *high, ZV_U32 *middle, ZV_U32 *low);

#ifdef __cplusplus
}
#endif

#endif
