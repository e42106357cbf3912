/*
 * System scheduler: calendar wheels of the ATM and packet scheduling units
 * and of interworking multi-queue shaping, and the ATM scheduling unit's
 * public calls.
 */
#ifndef ZDRV_SCHEDULER_H
#define ZDRV_SCHEDULER_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wheel types of ZV_calendar_wheel. */
#define ZV_CW_TYPE_ATM 0u     /* rates in cells per second */
#define ZV_CW_TYPE_PACKET 1u  /* rates in bits per second */
#define ZV_CW_TYPE_MQ 2u      /* interworking multi-queue shaping */
#define ZV_CW_TYPE_PKT_CES 3u /* packet wheel with CES shaping */
#define ZV_CW_TYPE_END 255u   /* ends the list */

/* One calendar wheel; a list ends with an entry of type ZV_CW_TYPE_END. */
typedef struct ZV_calendar_wheel {
    ZV_U8 type;       /* ZV_CW_TYPE_* */
    ZV_U8 identifier; /* unique in the list; the ATM and packet layers name the wheel by it */
    ZV_U32 min_rate;  /* slowest rate the wheel serves (not 0) */
    ZV_U32 max_rate;  /* fastest rate; wheels of one kind with the same maximum share one timer */
} ZV_calendar_wheel;

/* Record of host command 7 (ZV_CMD_SCHED_ROUNDING). */
typedef struct ZV_cmd_sched_rounding {
    ZV_U32 mode; /* 0 round rates up, 1 truncate */
} ZV_cmd_sched_rounding;

/* Record of feature 18 (ZV_FeatureInit). */
typedef struct ZV_feature_asu_cdvt {
    ZV_U32 mode; /* 0 or 1 */
} ZV_feature_asu_cdvt;

/* Describes the chip's calendar wheels (between driver init and system
   commit); a second call replaces the first call's wheels.
   @return ZV_ERR_ZELVANE for a chip out of range
   @return ZV_ERR_INCORRECT_REGISTRY_STATE outside driver init .. system commit
   @return ZV_ERR_CONFIG for a NULL or empty list, more than 8 entries before the end
           marker, not 1-4 ATM/packet wheels, more than 4 MQ wheels, a repeated
           identifier or a rate of 0
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE when the firmware has no ATM (9), packet (10)
           or MQ (143) wheels
   @return ZV_ERR_SCHED_REG_ALLOC_FAILED without host memory (nothing changed) */
ZV_status ZV_SysSchedulerCreate(ZV_U32 chip, const ZV_calendar_wheel *wheels);

/* Start the ATM wheels / the packet wheels / the multi-queue wheels after the system commit.
   @return ZV_ERR_ZELVANE, ZV_ERR_INCORRECT_REGISTRY_STATE before the commit (nothing started),
           ZV_ERR_DEVICE without a scheduler, the timer and CES services' failures */
ZV_status ZV_SysAsuEnable(ZV_U32 chip);
ZV_status ZV_SysPsuEnable(ZV_U32 chip);
ZV_status ZV_SysIwMQShapingEnable(ZV_U32 chip);

/* Statistics of the slow-protocol management module, when one is installed.
   @return ZV_ERR_ZELVANE, ZV_ERR_INCORRECT_REGISTRY_STATE before driver init, the module's status */
ZV_status ZV_SysSlowProManageStatistics(ZV_U32 chip, void *statistics);

/* Flushes the transmit queues of one shaping group of an ATM device as it was
   before the device's last key change. An entry that another group has taken
   since is that group's and is left alone (ZV_OK: the take cleared it).
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before system commit
   @return ZV_ERR_HANDLE for a handle that is not a device
   @return ZV_ERR_DEVICE for a device that is not ATM (types 0, 13, 14)
   @return ZV_ERR_BAD_SHAPING_GROUP for a key that was not a group before the change */
ZV_status ZV_SysAsuHierGroupFlush(ZV_handle device, ZV_U16 key);

#ifdef __cplusplus
}
#endif

#endif
