/*
 * FTD population and transmit queues of packet channels.
 *
 * Once a transmit channel has an FTD (zvi_ftd.h) it is filled from the
 * channel's shaping type and parameters: the transmit queue (TQ) and packet
 * calendar-wheel slot that serve it, its weight or its rates as wheel
 * intervals, its burst and, for CIR/EIR shaping, its extension FTD.
 *
 * Shaping types and their parameter words (u32 each):
 *   0 WFQ      weight (>= 1), weight fraction in the upper 16 bits of word 1
 *   1 rate     rate (b/s), second rate (negative: none)
 *   2 burst    rate, second rate, burst
 *   3 CIR/EIR  committed rate, second rate (>= 0), committed burst, excess
 *              rate, a negative word, excess burst, then the excess part's
 *              wheel id and TQ in the first two bytes of word 6
 *   4 enhanced-QoS FTD, no parameters
 *
 * A rate becomes the gap between bytes in wheel ticks, a 16.8 fixed-point
 * number kept as interval (u16) and fraction (u8), at most 0x4000.00 and
 * at least 0.01.
 *
 * A device's eight transmit-queue type bytes (0xFF unset, 0 rate-shaped,
 * 1 WFQ) decide which shaping a queue accepts; the first channel on an unset
 * queue sets its type.
 *
 * Everything here runs under the registry lock.
 */
#ifndef ZVI_POPULATE_H
#define ZVI_POPULATE_H

#include <stdint.h>

#include "core/zvi_packet_tables.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_channel_record;
struct ZVI_device_record;
struct ZVI_scheduler;
struct ZVI_tpt;

/* Transmit-queue types of a device. */
#define ZVI_TQ_TYPES 8u
#define ZVI_TQ_UNSET 0xFFu
#define ZVI_TQ_RATE 0u
#define ZVI_TQ_WFQ 1u

/* Channel mode-word bit: the FTD is populated. */
#define ZVI_CH_MODE_FTD_POPULATED 0x4u

/* ---- population ---------------------------------------------------------------- */

/* Fills the FTD at host address `ftd` (and, for type 3, the channel's
   extension). `device` is the channel's device record (the conversion
   context: queue types, queue mode, port and numbers); `value` goes to 0x10;
   the control word is control | flag nibble << 12; rate (type 0 only; 0:
   the packet record's maximum SDU).
   @return ZV_ERR_ZDRV without the packet record
   @return ZV_ERR_BAD_SHAPING_TYPE above 4
   @return ZV_ERR_BAD_SHAPING_PARAMS, ZV_ERR_WFQ_WEIGHT_MUST_BE_GREATER_THAN_OR_EQUAL_TO_ONE
   @return ZV_ERR_PSU_FEATURE_NOT_INITIALIZED, ZV_ERR_NOT_IMPLEMENTED, ZV_ERR_FTD (type 3)
   @return the rate conversion's, wheel lookup's and queue rules' failures */
ZV_status ZVI_PopulateFtd(ZV_U32 chip, struct ZVI_device_record *device, uintptr_t ftd, ZV_U16 value,
                          struct ZVI_channel_record *channel, ZV_U32 rate, ZV_U32 tq, ZV_U32 slot, ZV_U32 wheel,
                          ZV_U16 control, ZV_U8 shaping, const ZV_U32 *params, ZV_U32 port, ZV_U16 device_type,
                          ZV_U8 flag_nibble);
/* The form for channels over FMU shaping groups (TQ = the FMU FIFO); the
   extension is the FTD's second half. With update_only only the rate fields
   are rewritten.
   @return ZV_ERR_BAD_SHAPING_TYPE for types other than 0, 2, 3
   @return ZV_ERR_BAD_SHAPING_PARAMS, ZV_ERR_WFQ_WEIGHT_MUST_BE_GREATER_THAN_OR_EQUAL_TO_ONE,
           ZV_ERR_CHANNEL_WEIGHT_TOO_LARGE, ZV_ERR_FTD, the rate conversion's failures */
ZV_status ZVI_PopulateMixedFtd(ZV_U32 chip, uintptr_t ftd, ZV_U16 value, struct ZVI_channel_record *channel,
                               ZV_U32 rate, ZV_U32 tq, ZV_U32 slot, ZV_U32 wheel, ZV_U16 control, ZV_U8 shaping,
                               const ZV_U32 *params, ZV_U16 device_type, ZV_handle group, ZV_U32 update_only);

/* ---- rates and wheels --------------------------------------------------------------- */

/* A rate as wheel interval and fraction (and, when `burst_out` is given, the
   burst value) on packet wheel `wheel`, whose rate constant is
   numerator_high:numerator_low.
   @return ZV_ERR_CW_NOT_FOUND without that packet wheel
   @return ZV_ERR_RATE_OUT_OF_RANGE outside the wheel's [minimum, maximum],
           or for a rate of less than one byte per second */
ZV_status ZVI_PsuConvertRate(const struct ZVI_scheduler *scheduler, ZV_U32 wheel, ZV_U32 rate, ZV_U32 burst,
                             ZV_U32 numerator_high, ZV_U32 numerator_low, ZV_U32 multiplier, ZV_U16 *interval,
                             ZV_U8 *fraction, ZV_U16 *burst_out, ZV_U16 device_type);
/* The slot and wheel index of packet wheel id `id` (the last matching slot
   of the first wheel that has one).
   @return ZV_ERR_SCHED_NOT_INITIALIZED, ZV_ERR_CW_NOT_FOUND */
ZV_status ZVI_MapPktChToCw(ZV_U32 chip, ZV_U32 *slot, ZV_U32 *wheel, ZV_U8 id);
/* The rate of the packet wheel serving wheel id `id` (mode 1) or slot 0
   (other modes); 0 when none. */
ZV_U32 ZVI_PktScheduledRate(ZV_U32 chip, ZV_U32 mode, ZV_U8 id);

/* ---- transmit queues ------------------------------------------------------------------- */

/* The device's first four queue types from `types`, the last four unset.
   @return ZV_ERR_CONFIG for NULL, or a type other than 1 after a 1 (the
           types before it stay copied) */
ZV_status ZVI_PktTqTypeCopy(const ZV_U8 types[4], struct ZVI_device_record *device);
/* Shaping type s on queue tq: an unset queue takes WFQ for s = 0, rate for
   1-3.
   @return ZV_ERR_BAD_SHAPING_TYPE for s >= 4 (or a queue beyond the eight)
   @return ZV_ERR_INCOMPATIBLE_TRANSMIT_QUEUE when the queue's type differs */
ZV_status ZVI_PktTqCheck(ZV_U32 shaping, ZV_U8 tq, struct ZVI_device_record *device);
/* A queue number as the FTD's queue and control bits (tpt NULL: the chip's
   transmit PHY table).
   @return ZV_ERR_ZDRV for a queue the device's port has no FIFO or TPT
           entry for (the outputs stay) */
ZV_status ZVI_PktConvertTq(ZV_U32 chip, const struct ZVI_tpt *tpt, ZV_U32 *tq, ZV_U16 *control,
                           struct ZVI_device_record *device, ZV_U32 port);
/* Rewrites an FTD's queue for a new TQ (channel modify and move).
   @return ZVI_PktTqCheck's and ZVI_PktConvertTq's failures */
ZV_status ZVI_PktTqModify(ZV_U32 chip, struct ZVI_device_record *device, struct ZVI_channel_record *channel,
                          uintptr_t ftd, ZV_U32 tq);
/* The same for the mixed FTD (host address `ftd`) of a channel over L2
   shaping group `group`: the first half's queue bits 15-2 become FIFO-group
   size x the group's index + tq, its wheel slot bits kept; with an
   extension (the FTD's second half) and shaping parameters, the second
   half's queue word likewise with the excess part's queue (byte 1 of
   parameter word 6). The channel's tx_queue is the caller's.
   @return ZV_ERR_PRIORITY_0_UNSUPPORTED_WITH_WFQ for queue 0 under WFQ
           (shaping type 0), nothing written
   @return ZV_ERR_ZDRV for a NULL channel or FTD */
ZV_status ZVI_PktMixTqModify(ZV_U32 chip, struct ZVI_channel_record *channel, uintptr_t ftd, ZV_U8 tq,
                             const void *shaping_params, ZV_handle group);

/* UPI fields of an FTD pair for transmit mode 1-3 (first and second FTD by
   host address; second 0 for none). */
void ZVI_HwUpiPosPopulateFtd(ZV_U32 chip, const struct ZVI_device_record *device, uintptr_t first, uintptr_t second,
                             ZV_U32 mode, ZV_U16 value1, ZV_U16 value2);

#ifdef __cplusplus
}
#endif

#endif
