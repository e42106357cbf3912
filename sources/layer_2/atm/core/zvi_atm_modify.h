/*
 * ATM channel modify and move.
 *
 * A modify names its changes by the bits of a command mask; each protocol and
 * direction accepts a fixed set of bits, and a mask with any other bit is
 * refused before anything changes. The accepted changes are applied in the
 * protocol's own order and are not rolled back: a failure in the middle of a
 * mask leaves the changes made before it (the mask's order is the contract).
 *
 * A move hands a disabled transmit channel's CTDs to another ATM device of
 * its chip: their queue words are looked up again against the new device.
 */
#ifndef ZVI_ATM_MODIFY_H
#define ZVI_ATM_MODIFY_H

#include <stdint.h>

#include "core/scheduler/zvi_asu.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_device.h"
#include "zdrv_atm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Command-mask bits of ZV_ChannelModify on ATM channels. */
#define ZVI_ATM_MOD_TQ 0x00000001u
#define ZVI_ATM_MOD_SHAPING 0x00000004u
#define ZVI_ATM_MOD_VPI_VCI 0x00000010u
#define ZVI_ATM_MOD_AAL0_SINGLE_CELL 0x00001000u   /* AAL0 receive: the single-cell flag */
#define ZVI_ATM_MOD_AAL0_CELL_VALUE 0x00002000u    /* AAL0 receive: the single-cell value */
#define ZVI_ATM_MOD_AAL5_MAX_SDU 0x00002000u       /* AAL5 receive */
#define ZVI_ATM_MOD_CELLS 0x00004000u              /* AAL0 receive: cells per buffer */
#define ZVI_ATM_MOD_AAL5_RAS 0x00004000u           /* AAL5 receive: reassembly time-out */
#define ZVI_ATM_MOD_AAL5_TX_OPTION 0x00008000u     /* AAL5 transmit */
#define ZVI_ATM_MOD_AAL0_PACKING 0x00020000u       /* AAL0 receive */
#define ZVI_ATM_MOD_MQ_WEIGHT 0x01000000u
#define ZVI_ATM_MOD_MQ_SHAPING 0x02000000u
#define ZVI_ATM_MOD_EXT_HEADER 0x04000000u
#define ZVI_ATM_MOD_SHAPING_ON_THE_FLY 0x08000000u
#define ZVI_ATM_MOD_STATS 0x20000000u
#define ZVI_ATM_MOD_INTERRUPT 0x40000000u

/* The settling time after a receive disable, in timer units. */
#define ZVI_ATM_MODIFY_SETTLE 2000u

/* ZV_ChannelModify of an ATM channel (context NULL: the channel's own).
   @return ZV_ERR_ZDRV, ZV_ERR_HANDLE, ZV_ERR_CONFIG (no ATM module),
           ZV_ERR_CH_MOD_INVALID_COMMAND, ZV_ERR_AAL0_GROUP_FOR_RX_ONLY,
           ZV_ERR_INTPERIOD_NOT_ALLOWED, ZV_ERR_ATM_STAT_DISABLE,
           ZV_ERR_ATM_EXTHEADER_DISABLE, ZV_ERR_NUM_OF_CELLS_TOO_MUCH,
           ZV_ERR_NUM_OF_CELLS_NEQ_ONE, ZV_ERR_ATM_MODES_TIMESTAMP_DISABLE,
           the lookup's, shaping's and TQ's errors */
ZV_status ZVI_AtmChannelModify(ZV_handle channel, ZVI_atm_channel *context, ZV_U32 command, void *config);

/* A receive channel's move to a new VPI/VCI (the modify's bit 4, for the
   adaptation layers that modify their own entries): the pair checked
   against the device's tables and the VCs other channels hold, then the
   channel's lookup entry moved with it (the hash key its create placed, or
   an enabled channel's entry), the context's pair last.
   @return ZV_ERR_HANDLE, ZV_ERR_DEVICE, ZV_ERR_CH_ALREADY_CREATED, the
           check's and the lookup's errors */
ZV_status ZVI_AtmRxVpiVciMove(ZV_handle channel, ZVI_atm_channel *context, ZV_U32 vpi, ZV_U32 vci);

/* New shaping of a transmit channel's CTDs (a multi-queue member: its
   block's CTDs; a packet-scheduled device's channel: its FTD); on the fly
   keeps each CTD's class bits and cells per slot.
   @return ZV_ERR_CONFIG (a type other than the channel's),
           ZV_ERR_ILLEGAL_DYNAMIC_SHAPING_CHANGE, ZV_ERR_MQ_NOT_SUPPORTED (a
           multi-queue on a packet-scheduled device), ZV_ERR_NOT_IMPLEMENTED
           (on the fly on a packet-scheduled device), ZV_ERR_ZDRV, the CTD
           modify's and the FTD population's errors */
ZV_status ZVI_AtmShapingModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_atm_channel *context, const void *shaping,
                               ZV_U32 type, ZV_U32 selector, ZV_U32 cps_mode, ZV_U32 no_auto_deactivate,
                               ZV_U32 on_the_fly);

/* One CTD's shaping fields; on the fly a change of any class bit (0x0B47)
   is refused and the CTD left alone.
   @return ZV_ERR_ILLEGAL_DYNAMIC_SHAPING_CHANGE, the wheel mapping's and
           ZVI_CalcAtmShapingParams' errors */
ZV_status ZVI_CtdModify(ZV_U32 chip, ZVI_atm_device *device, const ZVI_scheduler *scheduler, uintptr_t ctd,
                        ZV_U32 type, const void *shaping, ZV_U32 selector, ZV_U32 second, ZV_U32 on_the_fly,
                        ZV_U32 cps_mode, ZV_U32 no_auto_deactivate, ZV_U16 *mode_word, ZV_U32 *sched_word);

/* The shaped multi-queue's QTD entry of a channel.
   @return ZV_ERR_CONFIG (no ATM module), the wheel mapping's and
           ZVI_CalcQtdShapingParams' errors */
ZV_status ZVI_AtmMQShapingModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_atm_channel *context,
                                 const ZV_atm_mq_shaping_pcr *record);

/* A new transmit queue for every CTD of the channel (the first of a UBR+
   channel takes the record's PCR queue), or on a packet-scheduled device
   for its FTDs; the context keeps the new TQ only when every descriptor
   took it.
   @return ZV_ERR_DEVICE, ZV_ERR_BAD_TRANSMIT_QUEUE (another TQ for a
           multi-priority device's channel), ZVI_AtmTqReassign's and the
           packet row's TQ errors */
ZV_status ZVI_AtmTqModify(ZV_U32 chip, ZVI_atm_device *device, ZVI_atm_channel *context, ZV_U32 tq,
                          const void *shaping);

/* One CTD's queue word for `tq` on `device`.
   @return ZVI_TqIndexFind's errors (the CTD unchanged) */
ZV_status ZVI_AtmTqReassign(ZVI_atm_device *device, ZV_U32 hier_group, uintptr_t ctd, ZV_U32 tq, ZV_U32 second);

/* ZV_ChannelMove of an ATM transmit channel to another ATM device of its
   chip scheduled as its own (packet-scheduled devices' FTDs take the new
   device's queue of their TQ, other channels' CTDs theirs).
   @return ZV_ERR_DEVICE (not a device of the channel's kind, a
           multi-priority device's channel or device), ZV_ERR_CHANNEL, the
           forced disable's, ZVI_AtmTqReassign's and the packet row's errors */
ZV_status ZVI_AtmChannelMove(ZV_handle device, ZV_handle channel, ZVI_atm_channel *context);

#ifdef __cplusplus
}
#endif

#endif
