/*
 * FMU devices and channel FIFOs: how a device's transmit side and its
 * transmit channels take their place in the FMU hierarchy.
 *
 * Two flows. A fast device gets exactly one L1 group and one L2 group at
 * system commit (requested at create, written by its commit); each of its
 * channels takes one FIFO of that L2 group. A hierarchical device starts
 * with no group at all (mask 16, L1 304); the application builds its groups
 * as shaping groups, and each channel names the L2 shaping group it joins.
 *
 * A transmit channel's protocol context (packet or ATM) carries the FMU's
 * part of it, ZVI_fmu_channel, and the channel record points at it once the
 * protocol's create has made it. The FIFO number lives there.
 *
 * Life cycle of a channel FIFO:
 *
 *   free --ZVI_FmuChannelCreate--> allocated --ZVI_FmuChannelSet(0)--> enabled
 *                                   ^    |  ^                           |
 *                                   |    |  +---ZVI_FmuChannelSet(0)----+
 *                                   |    |      ZVI_FmuChannelDisable (put disabled,
 *                                   |    |      no credit, no rate)  <--+
 *                                   |    +--ZVI_HwFastFlowChannelDelete--> free
 *                                   +--modify (same FIFO, put disabled)
 *
 * Invariants:
 *  1. A channel's FIFO is below the chip's FIFO count and 16,384 and
 *     allocated from its create to its delete; every operation that reaches
 *     it by number checks both before it touches anything.
 *  2. While the FIFO-to-channel table exists, its entry for a FIFO holds the
 *     table index of the channel that owns the FIFO, 0 when none.
 *  3. A create that fails gives back the FIFO it took, its record and its
 *     table entry, and leaves the context's FIFO field as it found it.
 *  4. A FIFO that its L2 group owns (software-mode groups, fixed FIFOs) is
 *     never given back by a channel: only its table entry follows the channel.
 *  5. Host records change at create, modify and binding; the FIFO's
 *     registers only at ZVI_FmuChannelSet and ZVI_FmuChannelDisable (and an
 *     MCP modify of an enabled channel).
 */
#ifndef ZVI_HW_FMU_DEVICE_H
#define ZVI_HW_FMU_DEVICE_H

#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_port_head;

/* The FMU's part of a transmit channel's protocol context. */
typedef struct ZVI_fmu_channel {
    ZV_handle handle;        /* the transmit channel */
    ZV_handle device;        /* the device it was created on (a class device as given) */
    ZV_U8 slot;              /* position of its FIFO in the L2 group, 0-7 */
    ZV_U32 fifo;             /* its FIFO; ZVI_FMU_NO_L3 until created */
    ZV_U16 mode;             /* bits 9-8: the channel's second interface value */
    ZV_handle shaping_group; /* hierarchical channels: the L2 shaping group; 0 none */
    ZV_U32 descriptor;       /* software descriptor (FTD or CTD index); 0xFFFFFFFF none */
    ZV_U8 binding_type;      /* drop type the transmit binding gave */
    ZV_U8 block_counted;     /* 1: counted in its L2 block's channel count */
} ZVI_fmu_channel;

#define ZVI_FMU_NO_DESCRIPTOR 0xFFFFFFFFu
#define ZVI_FMU_FWD_VALID 0x80000000u  /* forwarding-stage word: an FMU FIFO */
#define ZVI_FMU_FWD_FIFO 0x00003FFFu   /* and its FIFO */
#define ZVI_FMU_FWD_FLAG 0x08000000u   /* the flags word's FMU bit */
#define ZVI_FMU_DEVICE_CREDIT 0x1E000u /* a device's L1 and L2 credit limit, bytes */

/* ---- device side ------------------------------------------------------------------- */

/* Makes a fast device's FMU record (mask 16, no L1 group yet) and files its
   L1 and single-L2 requests for the FMU commit. Class 4, or class 24
   subtype 60/61.
   @return ZV_ERR_DEVICE without a device record; ZV_ERR_ZDRV without FMU
           state; ZV_ERR_RESOURCE_ALLOCATION (nothing kept) */
ZV_status ZVI_HwFastFlowDeviceCreate(ZV_handle device, ZV_U16 ignored);
/* Writes a fast device's L1 and L2 groups at system commit (after the FMU
   commit allocated them): the device's hardware queue, L1 rate when the
   device is rate-limited, credit limits, time-of-day source, strict L2
   group with its FIFOs marked empty, the L2 group a child of the L1 group.
   @return ZV_ERR_ENET_MULTI_CLASS_NOT_SUPPORTED for a class device
   @return ZV_ERR_DEVICE, ZV_ERR_ZDRV (no FMU record or state, L1 group out
           of range, L2 group not allocated); the writers' and rate errors */
ZV_status ZVI_HwFastFlowDeviceCommit(ZV_handle device);
/* The device's select mode; 0 when it cannot be read. */
ZV_U32 ZVI_FmuDeviceSelectMode(ZV_handle device);
/* 0 only for a device whose FMU record has neither mask nor L1 group (and
   for one without an FMU record: no source can be programmed for it). */
ZV_U32 ZVI_DeviceTodIsAvailable(struct ZVI_device_record *device);
/* Asks the FMU commit for the FIFO-to-channel table. @return ZV_ERR_ZDRV */
ZV_status ZVI_HwFmuFifoToChannelNumTableEnable(ZV_U32 chip);
/* TCPT marks, ORed in; the word is left as it is on any failure. */
void ZVI_HwFastFlowTcptHwFifoSet(ZV_handle device, ZV_U32 *word, ZV_U32 mask_form, ZV_U8 bit);
void ZVI_HwPktGlobalTcptHwFifoSet(ZV_U32 ignored, const struct ZVI_device_record *device, ZV_U32 ignored2,
                                  ZV_U16 *control, ZV_U16 *flags, ZV_U16 *fifo);
void ZVI_HwPktTcptFmuFifoSet(ZV_U32 ignored, ZV_U32 ignored2, ZV_U16 *control);

/* ---- channel FIFOs ---------------------------------------------------------------- */

/* Creates (modify 0: `owner` is the device, class device or L2 shaping
   group the FIFO is taken from) or re-derives (modify 1: `owner` is the
   channel) a channel FIFO's shaping in its host record. Nothing is written
   to the chip.
   @return ZV_ERR_ZDRV (no FMU state, a channel handle as owner of a create,
           L2 group out of range or not allocated, FIFO out of range)
   @return ZV_ERR_FMU_SHAPING_PARAMS_NOT_NULL, ZV_ERR_UNSUPPORTED (type 7, or
           6/8 on a cell-shaped owner), ZV_ERR_BAD_SHAPING_TYPE, the select
           mode's, allocation's and rate errors */
ZV_status ZVI_FmuChannelCreate(ZVI_fmu_channel *context, ZV_handle owner, ZV_U8 type, const void *params,
                               ZV_U32 modify);
ZV_status ZVI_HwFastFlowChannelCreate(ZVI_fmu_channel *context, ZV_handle device, ZV_U32 type, const void *params);
/* Re-derives and rewrites the same FIFO, left put-disabled. */
ZV_status ZVI_HwFastFlowChannelModify(ZVI_fmu_channel *context, ZV_U32 type, const void *params);
/* Writes an allocated FIFO's configuration and its put-disable bit.
   @return ZV_ERR_ZDRV for a FIFO out of range, not allocated, or of a
           stored type outside 5-8; the writers' errors */
ZV_status ZVI_FmuChannelSet(ZV_U32 chip, ZV_U32 fifo, ZV_U32 put_disable);
ZV_status ZVI_HwFastFlowChannelEnable(ZV_handle channel);
/* Put disabled, credits 0, rates off; the FIFO stays allocated.
   @return ZV_ERR_ZDRV (FIFO out of range or not allocated, unknown type) */
ZV_status ZVI_FmuChannelDisable(ZV_handle channel);
ZV_status ZVI_HwFastFlowChannelDisable(ZV_handle channel);
ZV_status ZVI_HwMixedFlowChannelDisable(ZV_handle channel);
/* Gives the channel's FIFO back and clears its table entry.
   @return ZV_ERR_ZDRV (FIFO out of range or not allocated) */
ZV_status ZVI_HwFastFlowChannelDelete(ZV_handle channel);
/* The channel's FIFO; ZVI_FMU_NO_L3 for any handle without one. */
ZV_U32 ZVI_HwChannelFifoNumGet(ZV_handle channel);
/* A channel's FIFO, or the first FIFO of a device's or shaping group's L2
   group. @return ZV_ERR_ZDRV unless below the FIFO count and allocated */
ZV_status ZVI_HwFastFlowTxFifoStartGet(ZV_handle handle, ZV_U32 ignored, ZV_U16 *fifo);
/* word = bit 31 | FIFO, bit 27 of flags set; word 0 on failure.
   @return ZV_ERR_ZDRV (another kind of handle, FIFO out of range or not allocated) */
ZV_status ZVI_HwFastFlowNextFwStageSet(ZV_handle handle, ZV_U32 *word, ZV_U32 *flags);
/* 1 when the channel's FIFO holds no entry; 0 also on any lookup failure. */
ZV_U32 ZVI_FastFlowIsDisabled(const ZVI_fmu_channel *context, ZV_U32 chip);
/* WRED status of a fast channel's FIFO: alpha 1, alpha 2, WRED shift K.
   @return ZV_ERR_CHANNEL for a channel without a FIFO (not fast, or a receive channel); ZV_ERR_ZDRV */
ZV_status ZVI_FmuHwGetInfo(ZV_U32 chip, ZV_handle channel, ZV_U32 *out);

/* ---- hierarchical flow ------------------------------------------------------------- */

/* A hierarchical device's FMU record (no mask, no L1 group; time-of-day
   source 6/304). Kinds 1, 2, 4-8, 10-21.
   @return ZV_ERR_ZDRV (kind refused before anything is made, no FMU state),
           ZV_ERR_DEVICE, ZV_ERR_RESOURCE_ALLOCATION */
ZV_status ZVI_HwMixedFlowDeviceCreate(ZV_handle device, ZV_U32 kind);
/* Undoes the FMU record a flow-device create hung on `device` when the
   device's create fails after it: the record's requests are withdrawn, the
   record freed and `previous` (what the device held before) hangs again.
   Nothing when the device still holds `previous`. */
void ZVI_HwFlowDeviceUndo(ZV_U32 chip, struct ZVI_device_record *device, ZVI_fmu_device *previous);

/* What a hierarchical channel's configuration gives the FMU: the channel's
   protocol reads it from its own configuration record (HDLC and Ethernet,
   or ATM) and hands it over. */
typedef struct ZVI_fmu_channel_config {
    ZV_U8 if_mode;           /* interface mode */
    ZV_handle pq;            /* PQ handle */
    ZV_U8 shaping_type;      /* 255: strict, no parameters */
    const void *params;
    ZV_U8 descriptor_byte;   /* handed to the FTD set-up */
    ZV_U8 slot;              /* FIFO slot in the L2 group */
} ZVI_fmu_channel_config;
/* A hierarchical channel on L2 shaping group `group`.
   @return ZV_ERR_ZDRV, ZV_ERR_HANDLE (type not 5/21/22, not an L2 group),
           ZV_ERR_CHANNEL_INTMODE_INCONSISTENT_WITH_DEVICE, ZV_ERR_CONFIG
           (software-mode group on a device without software queues); the
           FIFO create's and the neighbours' errors */
ZV_status ZVI_HwMixedFlowChannelInit(ZV_handle group, ZVI_fmu_channel *context, ZV_U16 type,
                                     const ZVI_fmu_channel_config *config, void *ftd_argument);
ZV_status ZVI_HwMixedFlowChannelCreate(ZVI_fmu_channel *context, ZV_handle group, ZV_U8 type, const void *params,
                                       ZV_handle pq);
/* Enables the channel's FIFO; nothing for a software-mode group. */
ZV_status ZVI_HwMixedFlowChannelEnable(ZV_handle channel);
/* Channel count of an L2 shaping group (never below 0). The release also
   takes `channel` out of its L2 block's count when its binding counted it
   there; a channel no binding counted (or 0) leaves the block as it is.
   @return ZV_ERR_ZDRV */
ZV_status ZVI_HwShapingGroupAssignChannel(ZV_handle group);
ZV_status ZVI_HwShapingGroupReleaseChannel(ZV_handle group, ZV_handle channel);
/* word = bit 31 | FIFO of a channel or the first FIFO of an L2 shaping
   group (allocated or not). @return ZV_ERR_ZDRV */
ZV_status ZVI_HwMixedFlowNextFwStageSet(ZV_handle handle, ZV_U32 *word, ZV_U32 *flags);
/* Tail-drop bindings: `make` 1 creates, 0 modifies what `command` names.
   @return ZV_ERR_FAST_FLOW_TX_BINDING_MOD_INVALID_COMMAND,
           ZV_ERR_INCONSISTENT_TX_BINDING_TYPE, ZV_ERR_ZDRV (ZV_ERR_HANDLE
           for an unallocated FIFO of the mixed binding) */
ZV_status ZVI_HwFastFlowTxBinding(ZV_handle channel, ZV_U32 make, ZV_U32 command, ZV_U8 drop_type,
                                  ZV_U32 threshold);
ZV_status ZVI_HwMixedFlowTxBinding(ZV_handle channel, ZV_U32 make, ZV_U32 command, ZV_U8 drop_type,
                                   ZV_U32 threshold);
/* WRED binding: `make` 1 creates; a modify takes command 1 only. */
ZV_status ZVI_HwMcpTxBinding(ZV_handle channel, ZV_U32 make, ZV_U32 command, ZV_U8 drop_type, ZV_U8 alpha1);
/* FIFO and tail-drop threshold of a device or channel (and its L1 group
   when asked). @return ZV_ERR_ZDRV */
ZV_status ZVI_HwFastFlowReturnFifoInfo(ZV_handle handle, ZV_U32 *l1, ZV_U32 *fifo, ZV_U32 *threshold);
/* @return ZV_ERR_INCOMPATIBLE_BINDING_MODE (types 7, 8 take only mode 27), ZV_ERR_ZDRV */
ZV_status ZVI_FmuFiwtBindingCheck(ZV_handle handle, ZV_U32 mode);
/* The PQ handle of an L2 block; 0 for an index outside the chip's blocks. */
ZV_handle ZVI_HwPqHandleGet(ZV_handle block);
/* The FMU commit of one UPI device (after the FMU commit).
   @return ZV_ERR_ZDRV, ZV_ERR_NO_FREE_FMU_BASES, ZV_ERR_MISSING_FMU_QNODE_OPT_MODE; the group errors */
ZV_status ZVI_HwUpiDeviceFmuCommit(struct ZVI_port_head *port, struct ZVI_device_record *device, ZV_U32 ignored,
                                   ZV_U32 ignored2);
/* A UPI device's FMU record (no mask) with its L1 and L2 requests.
   @return ZV_ERR_ZDRV, ZV_ERR_RESOURCE_ALLOCATION */
ZV_status ZVI_UpiTqFmuFifoAlloc(ZV_U32 chip, struct ZVI_device_record *device, ZV_U32 ignored);
void ZVI_HwUpiTqIndexFind(ZV_U32 *queue_index, ZV_U32 *queue, ZV_U32 index, const struct ZVI_device_record *device);
ZV_status ZVI_HwFmuHdlcDeviceRateModify(struct ZVI_device_record *device);

/* ---- special FIFOs ------------------------------------------------------------------- */

#define ZVI_FMU_PTP_THRESHOLD 64u
#define ZVI_HOST_CMD_FMU_FIFO_GET 0x3E000002u
#define ZVI_HOST_CMD_FMU_FIFO_PUT 0x3E000102u

/* The PTP FIFO: first FIFO of an L2 group of its own. @return ZV_ERR_ZDRV; the allocation's */
ZV_status ZVI_FmuPtpChannelCreate(ZV_U32 chip, ZV_U16 *fifo);
ZV_status ZVI_FmuPtpFifoEnable(ZV_U32 chip, ZV_U32 fifo);
ZV_status ZVI_FmuPtpFifoDisable(ZV_U32 chip, ZV_U32 fifo);
/* The CES shaping FIFO: own L1, L2 and strict FIFO, enabled at once.
   @return ZV_ERR_RESOURCE_ALLOCATION, ZV_ERR_ZDRV; the groups', time-of-day's
           and FIFO write's errors */
ZV_status ZVI_FmuCESShapingFIFOCreate(ZV_U32 chip, struct ZVI_device_record *record, ZV_U32 *fifo);
/* FIFO get and put by host command.
   @return ZV_ERR_ZDRV, ZV_ERR_PREVIOUS_HOST_CMD_FAILED, ZV_ERR_HOST_CMD_FAILED; the host command's */
ZV_status ZVI_HwHostCmdFmuFifoGet(ZV_U32 chip, ZV_U32 option1, ZV_U32 option2, ZV_U32 option3, ZV_U32 data,
                                  ZV_U32 *value);
ZV_status ZVI_HwHostCmdFmuFifoPut(ZV_U32 chip, ZV_U32 option, ZV_U32 data, ZV_U32 *value);

#ifdef __cplusplus
}

#include "hardware/zelvane3/zvi_hw_fmu_detail.h"

namespace zvi::fmu {

inline bool fifo_in_range(const ZVI_fmu_state &s, ZV_U32 fifo) { return fifo < s.l3_count && fifo < ZVI_FMU_L3_GROUPS; }
inline bool fifo_ok(const ZVI_fmu_state &s, ZV_U32 fifo) { return fifo_in_range(s, fifo) && s.l3[fifo].allocated; }
inline bool l2_in_range(const ZVI_fmu_state &s, ZV_U32 l2) { return l2 < s.l2_count && l2 < ZVI_FMU_L2_GROUPS; }
inline bool l1_in_range(const ZVI_fmu_state &s, ZV_U32 l1) { return l1 < s.l1_count && l1 < ZVI_FMU_L1_GROUPS; }

/* The FMU part of a transmit channel's context; NULL for another handle or
   a channel without one. */
ZVI_fmu_channel *channel_of(ZV_handle channel);
/* The FIFO-to-channel entry of a FIFO, when the table exists. */
void fifo_table_set(ZVI_fmu_state &s, ZV_U32 fifo, ZV_U32 value);
ZV_U32 fifo_table_get(const ZVI_fmu_state &s, ZV_U32 fifo);
/* Put disabled, credits 0, rates off, of a FIFO found at `site` (checked there). */
ZV_status fifo_disable(const Site &site, ZVI_fmu_state &s, ZV_U32 fifo);
/* The device behind a device or class-device handle, whatever its FMU record. */
ZVI_device_record *device_record(ZV_handle device);

} // namespace zvi::fmu
#endif

#endif
