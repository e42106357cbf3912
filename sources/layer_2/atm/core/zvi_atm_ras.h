/*
 * Reassembly time-outs: a receive channel that stops in the middle of a
 * frame must not hold the partly reassembled frame for ever. Three scans,
 * one chosen per chip:
 *
 *   TGU scan        ZV_TguRasTimeoutInitTimeout: a timer thread walks the
 *                   receive channels of one port against two thresholds
 *   calendar wheel  ZV_CalendarWheelTimeoutInit: the same timer turns a
 *                   wheel of time slots covering ports 0-19
 *   host scan       ZV_ScanReassemblyTimeout: the driver compares the time
 *                   stamps the firmware writes between two calls
 *
 * Life cycle: a set-up between driver init and commit builds the chip's
 * time-out record (a second set-up replaces it; a failed one leaves the
 * old one); the commit's resource allocation takes and starts the timer
 * ("ras_timeout"), the ATM commit lays out the calendar. The record lives in
 * the ATM record's host memory until driver release.
 *
 * Host-scan state: each ATM device keeps a list of its AAL5 receive channels
 * with reassembly time-stamps (rto_first/rto_last, linked through the
 * channels' rto_next); a channel's time-out word holds bit 30 armed, bit 31
 * reported and the count of reported time-outs in its low bits.
 */
#ifndef ZVI_ATM_RAS_H
#define ZVI_ATM_RAS_H

#include <stdint.h>

#include "zdrv_atm.h"
#include "zdrv_atm_core.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_RAS_PORTS 38u
#define ZVI_RAS_ARMED 0x40000000u
#define ZVI_RAS_REPORTED 0x80000000u

typedef struct ZVI_ras_timeout {
    ZV_U32 block_bus;       /* threshold block (TGU scan) or calendar descriptor (after the commit) */
    uintptr_t block_host;
    ZV_U32 port_enable[ZVI_RAS_PORTS]; /* 1: the port is scanned */
    ZV_U32 scan_period;     /* TGU scan: time-stamp ticks; calendar: BRG divisor of one slot */
    ZV_U32 wheel_size;      /* calendar: slots, a power of two */
    ZV_U32 granularity;     /* calendar: microseconds a slot */
    ZV_U32 array_bus;       /* calendar: the per-channel array */
    uintptr_t array_host;
    ZV_U32 wheel_bus;       /* calendar: the wheel */
    ZV_U8 calendar;         /* 1: made by the calendar set-up */
} ZVI_ras_timeout;

struct ZVI_alloc_context;
struct ZVI_atm_device;

/* 1 when the chip's time-out record has a non-zero threshold, or the ATM
   modes ask for calendar time-outs; 0 otherwise (also without ATM). */
ZV_U32 ZVI_TguRasTimeoutIsEnabled(ZV_U32 chip);

/* The resource allocation's position: phase 0 files the "ras_timeout"
   request, phase 1 programs the granted timer and its BRG.
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS, ZV_ERR_ZDRV (no record, no
           period, no port that gives a thread-arbiter base), the serial
           arbiter's and timer's failures */
ZV_status ZVI_TguRasTimeoutAllocTGU(struct ZVI_alloc_context *a);
ZV_status ZVI_TguRasTimeoutInitTGU(struct ZVI_alloc_context *a);

/* The calendar's chip memory (TA resources 258 and 259), from the ATM commit.
   @return ZV_ERR_ZDRV without a calendar record, ZV_ERR_RESOURCE_ALLOCATION,
           ZV_ERR_INSUFFICIENT_CALENDAR_MEMORY, ZV_ERR_RAS_TIMEOUT_ENTRY_ALLOCATION */
ZV_status ZVI_AtmTimeoutCalendarCommit(ZV_U32 chip, ZV_U32 rx_channels);

/* Marks a port for scanning. @return ZV_ERR_GLOBAL_UNINITIALIZED, ZV_ERR_PORT */
ZV_status ZVI_TguRasTimeoutPortEnable(ZV_U32 chip, ZV_U32 port);
/* The port's receive-channel limit - 1. @return ZV_ERR_PORT without receive channels */
ZV_status ZVI_TguRasTimeoutLastRxChannelIdx(ZV_U32 port, ZV_U32 chip, ZV_U16 *last);
/* 1 when the chip has a time-out record that scans `port` (the RCPT time-out bit). */
ZV_U32 ZVI_RasTimeoutPortScanned(ZV_U32 chip, ZV_U32 port);
/* 1 when the firmware's time-out scan watches the channels of `port`: the
   chip's record exists, its table (thresholds or wheel) exists and is not
   empty, and the port is enabled in it; 0 otherwise. */
ZV_U32 ZVI_RasTimeoutChannelWatched(ZV_U32 chip, ZV_U32 port);
/* The wheel slots of an AAL0 channel's time-out of `timeout` microseconds,
   on the chip's calendar. @return ZV_ERR_RAS_TIMEOUT below 3 slots, above
   the wheel or 0xFFFE, or without a calendar record */
ZV_status ZVI_RasTimeoutCalendarCount(ZV_U32 chip, ZV_U32 timeout, ZV_U32 *count);

/* Clears the channel's time stamp. @return ZV_ERR_GLOBAL_UNINITIALIZED without ATM */
ZV_status ZVI_TguRasTimeoutChannelRemove(ZV_U32 chip, ZV_U32 index);

/* The device's list of host-scanned channels (AAL5 receive channels only).
   Adding a listed channel changes nothing; removing an unlisted one (or a
   channel of another protocol) neither.
   @return add: ZV_ERR_PROTOCOL, ZV_ERR_HANDLE; remove: ZV_ERR_DEVICE without
           the channel's ATM device */
ZV_status ZVI_RasTimeoutListAdd(struct ZVI_atm_device *device, ZV_handle channel);
ZV_status ZVI_RasTimeoutListRemove(ZV_handle channel);
/* The ATM device of a channel; NULL for a G.999 device or an unknown channel. */
struct ZVI_atm_device *ZVI_GetDevAtmResource(ZV_handle channel);

/* The host scan. @return ZV_OK, ZV_ERR_RAS_TIMEOUT for a stalled channel,
   ZV_ERR_PROTOCOL, ZV_ERR_RAS_NO_TIMESTAMP_ENABLE_CHANNELS,
   ZV_ERR_CH_NOT_ENABLED, ZV_ERR_DEVICE */
ZV_status ZVI_ScanRasDevice(ZV_U32 chip, struct ZVI_atm_device *device, ZV_U32 protocol, ZV_U16 now);
ZV_status ZVI_ScanRasChannel(ZV_U32 chip, ZV_handle channel, ZV_U16 now);
ZV_status ZVI_CheckRasChannel(ZV_U32 chip, ZV_handle channel);

#ifdef __cplusplus
}
#endif

#endif
