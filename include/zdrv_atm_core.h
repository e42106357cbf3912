/*
 * ATM core services beyond the channels: reassembly time-outs, turnaround.
 * Every call takes the registry lock and gives it back on every return.
 */
#ifndef ZDRV_ATM_CORE_H
#define ZDRV_ATM_CORE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- reassembly time-outs ---- */

/* TGU scan of one port: time-outs in microseconds, deviation in percent (0: 10).
   @return ZV_ERR_GLOBAL_UNINITIALIZED, ZV_ERR_MEMORY_ALLOCATION,
           ZV_ERR_RESOURCE_ALLOCATION, ZV_ERR_PORT,
           ZV_ERR_RAS_SCAN_DEVIATION_EXCEEDS_MAXIMUM (period below 20 ticks a
           channel, or a value above 31 bits) */
ZV_status ZV_TguRasTimeoutInitTimeout(ZV_U32 chip, ZV_U32 timeout1, ZV_U32 timeout2, ZV_U16 port,
                                      ZV_U16 deviation);
/* Calendar wheel over a port (more ports by more calls).
   @return ZV_ERR_GLOBAL_UNINITIALIZED, ZV_ERR_RAS_TIMEOUT (granularity 0, a
           wheel above 2^24 slots), ZV_ERR_RAS_SCAN_DEVIATION_EXCEEDS_MAXIMUM,
           ZV_ERR_PORT, the background task's failure */
ZV_status ZV_CalendarWheelTimeoutInit(ZV_U32 chip, ZV_U16 port, ZV_U32 longest, ZV_U32 granularity);
/* A device (protocol 5) or a receive channel. */
ZV_status ZV_ScanReassemblyTimeout(ZV_handle handle, ZV_U16 protocol);

/* ---- turnaround ---- */

/* Which cells of a receive channel go back out, and with what header. */
typedef struct ZV_atm_turnaround {
    ZV_U16 turnaround_bits; /* set on enable, cleared on disable */
    ZV_U16 vpi;
    ZV_U16 vci;
} ZV_atm_turnaround;

/* After the commit, on a receive channel of a device with a turnaround channel.
   @return ZV_ERR_HANDLE, ZV_ERR_ZELVANE, ZV_ERR_FEATURE_UNINITIALIZED,
           ZV_ERR_CHANNEL, ZV_ERR_NO_ATM_TURNAROUND_CHANNEL, ZV_ERR_NULL_PTR */
ZV_status ZV_AtmTurnaroundEnable(ZV_handle channel, const ZV_atm_turnaround *request);
ZV_status ZV_AtmTurnaroundDisable(ZV_handle channel, const ZV_atm_turnaround *request);
/* The chip (bits 19-18 of the word) turns cells around, or stops.
   @return ZV_ERR_ZELVANE, ZV_ERR_FEATURE_UNINITIALIZED */
ZV_status ZV_AtmTurnaroundGlobalEnable(ZV_U32 chip_word);
ZV_status ZV_AtmTurnaroundGlobalDisable(ZV_U32 chip_word);

#ifdef __cplusplus
}
static_assert(sizeof(ZV_atm_turnaround) == 6, "ZV_atm_turnaround");
#endif

#endif
