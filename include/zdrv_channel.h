/*
 * Channels: create, delete, enable, disable, modify, move and inspect the
 * channels of every protocol through one set of calls.
 *
 * A channel is created on a device (class 4, 24, 20 or 32) or over an FMU
 * L2 shaping group (class 42, subtype 1) and names a queue node (class 5).
 * Its handle is class 1 (receive) or 2 (transmit), subtype = the channel
 * type (type 31 reads back as 22). Every call but the argument checks needs
 * the system commit done (ZV_ERR_INCORRECT_REGISTRY_STATE otherwise); the
 * owning protocol's own statuses pass through unchanged.
 */
#ifndef ZDRV_CHANNEL_H
#define ZDRV_CHANNEL_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channel types (ZV_ChannelCreate's type, the handle's subtype). */
typedef enum ZV_channel_type {
    ZV_CHANNEL_AAL0 = 0,
    ZV_CHANNEL_AAL1 = 1,
    ZV_CHANNEL_AAL2_CPS = 2,
    ZV_CHANNEL_AAL5 = 5,
    ZV_CHANNEL_AAL2_SSSAR = 10,
    ZV_CHANNEL_AAL2_SWITCHING = 11,
    ZV_CHANNEL_ATM_SWITCHING = 14,
    ZV_CHANNEL_OAM = 16,
    ZV_CHANNEL_ATM_SWITCHING_2 = 17,
    ZV_CHANNEL_HDLC = 21,
    ZV_CHANNEL_ENET = 22,
    ZV_CHANNEL_TRANS = 23,
    ZV_CHANNEL_ITDM = 24,
    ZV_CHANNEL_TDM_SWITCH = 25,
    ZV_CHANNEL_IW_HOST = 26,
    ZV_CHANNEL_FR = 27,
    ZV_CHANNEL_L2_CODE = 28,
    ZV_CHANNEL_IW_LOG = 29,
    ZV_CHANNEL_PWE3_TRANS = 30,
    ZV_CHANNEL_ENET_INTERNAL_SWITCHING = 31
} ZV_channel_type;

/* Items of ZV_ChannelStatus. */
typedef enum ZV_channel_status_item {
    ZV_CHANNEL_STATUS_DISABLED = 0,    /* 1 when the channel is disabled */
    ZV_CHANNEL_STATUS_DEVICE = 1,      /* the channel's device handle (kind 1) */
    ZV_CHANNEL_STATUS_DEVICE_2 = 2,    /* the channel's device handle (kind 2) */
    ZV_CHANNEL_STATUS_TX_UNDERRUN = 3, /* ATM Tx channels of types 0, 1, 5, 14 */
    ZV_CHANNEL_STATUS_FMU_INFO = 4     /* the channel's FMU information */
} ZV_channel_status_item;

/* Creates a channel of `type` on `device` in direction 0 (receive) or 1
   (transmit), with the protocol's configuration record.
   @return the channel handle
   @return ZV_ERR_DEVICE for a device handle of another class (before any
           state check), an IW host or log channel on another device than the
           host device, or a device without a record
   @return ZV_ERR_QNODE for a queue-node handle of another class than 5
           (before any state check)
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_SysCommit
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE when the firmware lacks the
           channel type (23, 26, 29)
   @return ZV_ERR_HANDLE for a shaping group that is not an L2 group
   @return ZV_ERR_PROTOCOL for a device without a channel create (a
           transparent device, for any type but the transparent ones) or a
           type no protocol creates
   @return ZV_ERR_ZDRV for a multi-class device without its record
   A failed create leaves no channel record behind. */
ZV_handle ZV_ChannelCreate(ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U16 direction, ZV_U16 type,
                           void *config);

/* @return ZV_ERR_CHANNEL for a handle that is not a channel (before any
           state check)
   @return ZV_ERR_HANDLE when the handle names no record
   @return ZV_ERR_CH_NOT_INITIALIZED for a channel not created
   @return ZV_ERR_IW_CHANNEL_BOUND while bound to an IW system or while a flow
           aggregation forwards to it (nothing changes)
   @return ZV_ERR_PROTOCOL when the protocol has no delete */
ZV_status ZV_ChannelDelete(ZV_handle channel);

/* @return ZV_ERR_HANDLE for a handle that is not a channel (before any state
           check) or that names no record
   @return ZV_ERR_PROTOCOL when the protocol has no enable / disable
   Whether the channel was created is not checked here: the protocol's own
   answer for a record it never made is returned.
   An IW host channel is enabled and disabled without any action. */
ZV_status ZV_ChannelEnable(ZV_handle channel);
ZV_status ZV_ChannelDisable(ZV_handle channel);

/* Changes a channel's configuration; commands with bits 0-15 or 31 need a
   disabled channel (but for HDLC, Ethernet and IW host channels).
   @return `channel` unchanged, nothing raised, for a handle that is not a
           channel (an error status included)
   @return ZV_ERR_HANDLE for a channel handle that names no record
   @return ZV_ERR_CH_NOT_INITIALIZED for a channel not created
   @return ZV_ERR_CH_MOD_CHANNEL_NOT_DISABLED (bit 31), ZV_ERR_CH_NOT_DISABLED
           for an enabled channel: an ATM transmit channel the forced
           disable cannot stop, or any enabled channel of another protocol
   @return ZV_ERR_TDM_SWITCH_NO_CH_MODIFY for a TDM-switch channel
   @return ZV_ERR_CH_MOD_INVALID_COMMAND when the protocol has no modify */
ZV_status ZV_ChannelModify(ZV_handle channel, ZV_U32 command, void *config);

/* Moves a disabled transmit channel (HDLC and Ethernet channels enabled as
   well) to another device or shaping group.
   @return `channel` unchanged, nothing raised, for a handle that is not a
           channel (an error status included)
   @return ZV_ERR_HANDLE for a channel handle that names no record
   @return ZV_ERR_ZDRV for a receive channel
   @return ZV_ERR_CH_NOT_INITIALIZED, ZV_ERR_CH_NOT_DISABLED
   @return ZV_ERR_CHANNEL for a type that does not move */
ZV_status ZV_ChannelMove(ZV_handle destination, ZV_handle channel);

/* Statistics of a channel (ATM, transparent, TDM-switch, PWE3 and Frame
   Relay types) or of a flow aggregation whose output is a Frame Relay Tx
   channel.
   @return ZV_ERR_ITDM_NO_CHANNEL_STATISTICS for an iTDM channel
   @return ZV_ERR_PROTOCOL for any other channel type
   @return ZV_ERR_HANDLE for an aggregation without a Frame Relay output
   @return ZV_ERR_CHANNEL for any other class */
ZV_status ZV_ChannelStatistics(ZV_handle handle, void *statistics);
/* By the handle's subtype: ATM types, TDM switch and PWE3; every other
   subtype ZV_ERR_PROTOCOL. */
ZV_status ZV_ChannelStatisticsReset(ZV_handle channel, ZV_U32 argument);

/* The queue depth of a transmit channel, an ATM-switching receive channel
   or an AAL2 CID (classes 6, 8); written on success only.
   @return ZV_ERR_HANDLE for any other handle (before any state check) */
ZV_status ZV_ChannelQDepth(ZV_handle handle, ZV_U32 *depth);
/* The largest queue depth of an AAL2 CID (classes 6, 8); written on success
   only. @return ZV_ERR_HANDLE for any other handle */
ZV_status ZV_ChannelMaxQDepth(ZV_handle handle, ZV_U32 *depth);

/* One word of the channel's status (ZV_channel_status_item); an item above 4
   writes nothing and succeeds.
   @return ZV_ERR_CH_STATUS_BAD_CHANNEL for a handle that is not a channel or
           a channel not created
   @return ZV_ERR_NULL_PTR for a NULL out with items 0-4
   @return ZV_ERR_CHANNEL for item 3 of a channel that is not an ATM Tx
           channel of type 0, 1, 5 or 14 */
ZV_status ZV_ChannelStatus(ZV_handle channel, ZV_U32 item, ZV_U32 *out);

#ifdef __cplusplus
}
#endif

#endif
