/*
 * ATM cell switching (see zdrv_atm_switch.h): the creator of channel types 14
 * and 17 with their RCPT and TCPT entries, the FIFOs and EBM table of the
 * unicast switch queues given out at commit, the thresholds of ZV_QNodeModify,
 * the end-to-end OAM switch, the queue depth and the transmit underrun.
 *
 * Invariants:
 *  1. A unicast queue node gets its first FIFO and EBM group once, at the
 *     FIFO allocation of ZV_SysCommit; nodes of one FIFO key share the FIFO.
 *  2. A receive channel holds one cell buffer of its FIFO (unicast) or one
 *     pool block carved into its cell ring (multicast) from its create until
 *     its delete, or until a create that fails gives it back.
 *  3. A transmit channel is bound to a live cell-switching receive channel
 *     on the same queue node; the receive channel's option bit 2 says that
 *     one was bound, and its buffers then stay with the transmit side.
 */
#ifndef ZVI_ATM_SWITCH_H
#define ZVI_ATM_SWITCH_H

#include <stdint.h>

#include "core/system/zvi_modules.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "zdrv_atm_switch.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receive option bits of a cell-switching channel. */
#define ZVI_ATMSW_OPT_CBM 0x1u
#define ZVI_ATMSW_OPT_THRESHOLDS 0x2u
#define ZVI_ATMSW_OPT_TX_BOUND 0x4u

/* The creator of protocols 14 and 17 (17 becomes 14). On success the
   channel's record, context and RCPT or TCPT entry are filled; what it took
   is given back by ZVI_AtmSwitchGiveBack when the create fails later.
   @return ZV_ERR_ATM_TURNAROUND_CONFIG, ZV_ERR_ONE_ATM_TURNAROUND_PER_DEVICE,
           ZV_ERR_ATM_TURNAROUND_ONLY_ON_SAME_DEVICE, ZV_ERR_HANDLE,
           ZV_ERR_INTPERIOD_NOT_ALLOWED, ZV_ERR_ATM_STAT_DISABLE, ZV_ERR_QNODE,
           ZV_ERR_MULTICAST_ATMSW_MUST_BE_SHAPED, ZV_ERR_ATMSW_TX_CHANNEL_NEEDS_RX_HANDLE,
           ZV_ERR_ATMSW_TX_AND_RX_CHANNELS_NEED_COMMON_ZVID, ZV_ERR_ATMSW_RX_AND_TX_MUST_SHARE_QNODE,
           ZV_ERR_BAD_ATMSW_HEADERMODE, ZV_ERR_ZMM_FIFO_GET, ZV_ERR_ATMSW_MC_QUEUE_UNAVAILABLE,
           the policer's, the RSXT's and the FIFO get's errors */
ZV_status ZVI_AtmSwitchChannelCreate(ZVI_atm_create *c, ZV_ch_atmsw *config);
/* Gives back what the creator took (a create that fails after it).
   @return the failing put of the queue's head the receive side held */
ZV_status ZVI_AtmSwitchGiveBack(ZVI_atm_create *c);
/* The receive side's part of a delete: the multicast ring's block back to its
   pool; a unicast channel's RSXT entry and, unless a transmit channel is bound
   to it, its cell buffers back to their FIFOs. */
ZV_status ZVI_AtmSwitchRxDelete(ZV_U32 chip, ZV_U32 index, ZVI_atm_channel *context);

/* The transmit side's part of a delete: the queue head its TCPT names goes
   back to its FIFO, unless another live transmit channel of the same
   receive channel still names it (the last one returns it). */
ZV_status ZVI_AtmSwitchTxDelete(ZV_U32 chip, ZV_U32 index, ZVI_atm_channel *context);
/* 1 when a cell-switching transmit channel's receive channel still exists. */
ZV_U32 ZVI_AtmSwitchRxLive(const ZVI_atm_channel *context);

/* The alloc.atm_switch_fifo position: FIFOs and cell buffers of the unicast
   switch queues, their EBM groups and the EBM table (nothing without an ATM
   module or such queue nodes).
   @return ZV_ERR_MEMORY_ALLOCATION, ZV_ERR_ATMSW_EXCESSIVE_PEERGROUPS,
           ZV_ERR_INSUFFICIENT_FIFOS, ZV_ERR_RESOURCE_ALLOCATION,
           ZV_ERR_ATM_EBMT_ALLOCATION, the FIFO set-up's errors */
ZV_status ZVI_FifoAllocAtmSwitch(ZVI_alloc_context *a);

/* The channel_services.atm_qnode_counts position: the sixteen u16 values of
   EBM entry `index`. @return ZV_ERR_CONFIG without the entry */
ZV_status ZVI_AtmSwitchQnodeCounts(ZV_U32 chip, ZV_U32 index, ZV_U16 *values);

/* ZV_HostCommand 8 with a ZV_cmd_atmsw_oam_e2e.
   @return ZV_ERR_NULL_PTR, ZV_ERR_CHANNEL (not a receive handle),
           ZV_ERR_PROTOCOL (not 14 or 15), ZV_ERR_HANDLE (no such channel) */
ZV_status ZVI_AtmSwitchOamE2E(void *record);

/* The queue depth the firmware keeps in the receive channel's RCPT entry
   (a transmit handle reads its receive channel's).
   @return ZV_ERR_HANDLE, ZV_ERR_ATMSW_CBM_NOT_SET */
ZV_status ZVI_AtmSwChannelQDepth(ZV_handle channel, ZV_U32 *depth);

/* 1 when a unicast transmit channel's queue has no cell behind its head. */
ZV_U32 ZVI_AtmSwitchChannelTxUnderrun(ZV_U32 chip, ZV_U32 index, const ZVI_atm_channel *context);

/* The channel family of cell-switching and turnaround channels (types 14, 17). */
extern const ZVI_channel_family ZVI_AtmSwitchChannelFamily;

#ifdef __cplusplus
}
#endif

#endif
