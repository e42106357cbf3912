/*
 * ATM core services beyond the channels: UPC policing tables, VC groups,
 * OAM performance-monitoring tables, reassembly time-outs, turnaround.
 * Every call takes the registry lock and gives it back on every return.
 */
#ifndef ZDRV_ATM_CORE_H
#define ZDRV_ATM_CORE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- UPC policing tables ---- */

/* Parameter records by police mode: rates in cells a second, CDVT in 10-ns
   units. policer_table 1 asks for an ATM-policer table (honoured once the
   policer module has ATM limits); option_a and option_b go to bits 9 and 10
   of an ATM-policer table's mode word. */
typedef struct ZV_atm_upc_cbr { /* modes 0, 1; also UBR (8, 9) and ABR (14-18) */
    ZV_U32 pcr;
    ZV_U32 cdvt;
    ZV_U8 policer_table;
    ZV_U8 option_a;
    ZV_U8 option_b;
} ZV_atm_upc_cbr;
typedef ZV_atm_upc_cbr ZV_atm_upc_ubr;
typedef ZV_atm_upc_cbr ZV_atm_upc_abr;

typedef struct ZV_atm_upc_vbr { /* modes 2-7 */
    ZV_U32 pcr;
    ZV_U32 cdvt;
    ZV_U32 scr;
    ZV_U32 mbs; /* cells */
    ZV_U8 policer_table;
    ZV_U8 option_a;
    ZV_U8 option_b;
} ZV_atm_upc_vbr;

typedef struct ZV_atm_upc_gfr { /* modes 10-13 */
    ZV_U32 pcr;
    ZV_U32 cdvt;
    ZV_U32 mcr;
    ZV_U32 mbs;
    ZV_U16 mfs;
    ZV_U8 policer_table;
    ZV_U8 option_a;
} ZV_atm_upc_gfr;

/* The policer module's form (ZV_PolicerCreate / ZV_PolicerModify of an ATM policer). */
typedef struct ZV_policer_atm {
    ZV_U32 mode;        /* 0-18 */
    const void *params; /* the record of the mode */
} ZV_policer_atm;

/* Statistics of an ATM-policer table: ten 64-bit counters as {high, low}.
   Keep the record between calls (start it at zero): the low halves are the
   chip's counters at the last read. counter[0] = chip counters 0 + 2,
   [1] = 1 + 3, [2] = 4, [3] = 0 + 1, [4] = 2 + 3, [5]-[8] = 0-3, [9] = 5. */
typedef struct ZV_stats_policer_atm {
    ZV_U32 counter[10][2];
} ZV_stats_policer_atm;

/* A receive channel's extended statistics: RSXT counters 0, 1, 2, 4, 5, 6, 7
   extended to 64 bits as above, then counter 3 as read. */
typedef struct ZV_stats_atm_extension {
    ZV_U32 counter[7][2];
    ZV_U32 counter3;
} ZV_stats_atm_extension;

/* A table on the chip, after the commit. @return the handle
   (0x90000000 | chip << 18 | index), ZV_ERR_INCORRECT_REGISTRY_STATE before
   the commit, ZV_ERR_BAD_POLICEMODE (mode above 18, a rate of 0),
   ZV_ERR_NO_FREE_UPCT, ZV_ERR_FEATURE_UNINITIALIZED without the record */
ZV_handle ZV_UpcTableCreate(ZV_U32 chip, ZV_U32 mode, const void *params);
/* New parameters, the GCRA state kept. @return ZV_ERR_UPCT, ZV_ERR_BAD_POLICEMODE */
ZV_status ZV_UpcTableModify(ZV_handle table, ZV_U32 mode, const void *params);
/* @return ZV_ERR_HANDLE, ZV_ERR_UPCT for a free table */
ZV_status ZV_UpcTableDelete(ZV_handle table);
/* @return ZV_ERR_CHANNEL, ZV_ERR_HANDLE, ZV_ERR_NEED_COMMON_ZVID,
           ZV_ERR_FEATURE_UNINITIALIZED, ZV_ERR_ATMSW_UPCT_INCOMPATIBLE */
ZV_status ZV_UpcTableAttach(ZV_handle channel, ZV_handle table);
ZV_status ZV_UpcTableDetach(ZV_handle channel);
ZV_status ZV_UpcTableStatistics(ZV_handle table, ZV_stats_policer_atm *statistics);
/* @return ZV_ERR_HANDLE, ZV_ERR_STAT_EXTENSION_NOT_ENABLED */
ZV_status ZV_ChannelStatisticsExtension(ZV_handle channel, ZV_stats_atm_extension *statistics);

/* ---- OAM performance monitoring ---- */

#define ZV_PM_FLOW_F5_END_TO_END 0u
#define ZV_PM_FLOW_F5_SEGMENT 1u
#define ZV_PM_FLOW_F4_END_TO_END 2u /* VCI 4 */
#define ZV_PM_FLOW_F4_SEGMENT 3u    /* VCI 3 */

/* A transmit PM table: the flow whose cell stream gets monitoring cells. */
typedef struct ZV_atm_pm {
    ZV_U8 pm_mode; /* bits 3-1 of the entry's first halfword */
    ZV_U8 pm_flag; /* bit 0 */
    ZV_U16 vpi;
    ZV_U16 vci;
    ZV_U16 block_size;
    ZV_U8 flow_type; /* ZV_PM_FLOW_*; above 3: an F4 flow without the VCI check */
} ZV_atm_pm;

/* A receive PM table. */
typedef struct ZV_atm_pm_rx {
    ZV_U16 block_size; /* below 32768 */
} ZV_atm_pm_rx;

/* Statistics, kept by the caller between reads (start at zero); 64-bit
   counters as {high, low}, extended from the chip's 16-bit counters. */
typedef struct ZV_stats_pm_tx {
    ZV_U32 cells_0[2];   /* entry halfword 4 */
    ZV_U32 cells_1[2];   /* halfword 5 */
    ZV_U16 last;         /* halfword 7 as read */
    ZV_U16 sequence;     /* the 12-bit sequence counter, extended */
} ZV_stats_pm_tx;

typedef struct ZV_stats_pm_rx {
    ZV_U32 count_0[2];   /* halfword 0 */
    ZV_U32 count_1[2];   /* halfword 1 */
    ZV_U8 byte_low;      /* halfword 2, low byte */
    ZV_U8 byte_high;     /* and high byte */
    ZV_U16 copy_3;       /* halfwords 3-5 as read */
    ZV_U16 copy_4;
    ZV_U16 copy_5;
    ZV_U32 count_7[2];   /* halfwords 7, 8, 9, 12, 13 */
    ZV_U32 count_8[2];
    ZV_U32 count_9[2];
    ZV_U32 count_12[2];
    ZV_U32 count_13[2];
    ZV_U16 copy_14;      /* halfwords 14, 15 as read */
    ZV_U16 copy_15;
    ZV_U8 spare[4];
    ZV_U32 count_10[2];  /* halfwords 10, 11 */
    ZV_U32 count_11[2];
} ZV_stats_pm_rx;

/* An OAM receive channel (ZV_ChannelCreate, ATM protocol 16, receive only):
   the OAM cells of one VPI/VCI go to the chip's one OAM receive ring. */
typedef struct ZV_ch_oam {
    ZV_U16 vpi;
    ZV_U16 vci;
    ZV_U8 option;     /* bit 0 the ring's mode bit; option >> 1 (from 2 on) the ring's interrupt period */
    ZV_U8 statistics; /* 1: counted (needs receive channel statistics) */
} ZV_ch_oam;

/* direction 1 transmit (ZV_atm_pm), 0 receive (ZV_atm_pm_rx), after the commit.
   @return the handle (0x8C700000 transmit, 0x8C600000 receive | chip << 18 | index),
           ZV_ERR_INCORRECT_REGISTRY_STATE, ZV_ERR_DPS_FEATURE_UNAVAILABLE,
           ZV_ERR_NO_PMTABLE_AVAILABLE, ZV_ERR_OAM_INCOMPATIBLE_VCI, ZV_ERR_CONFIG, ZV_ERR_MODE */
ZV_handle ZV_PmTableCreate(ZV_U32 chip, ZV_U16 direction, const void *config);
/* @return ZV_ERR_HANDLE (also for a free table) */
ZV_status ZV_PmTableDelete(ZV_handle table);
/* The table (receive tables for receive channels, transmit for transmit)
   into the channel's parameter entry, and out. @return ZV_ERR_HANDLE, ZV_ERR_PROTOCOL */
ZV_status ZV_PmEnable(ZV_handle channel, ZV_handle table);
ZV_status ZV_PmDisable(ZV_handle channel, ZV_handle table);
/* @return ZV_ERR_STATISTICS for a NULL record, ZV_ERR_HANDLE */
ZV_status ZV_PmTableStatistics(ZV_handle table, void *statistics);

/* ---- VC groups ---- */

/* A shaped aggregate of a device in VC-group shaping mode. */
typedef struct ZV_atm_vc_group {
    ZV_U8 shaping_type;         /* ZV_ATM_SHAPING_UNSHAPED, _CBR or _UBR_PLUS (two CTDs) */
    const void *shaping_params; /* the shaping record of that type */
    ZV_U8 calendar_wheel;       /* the (first) CTD's calendar wheel; not used unshaped */
    ZV_U8 tx_queue;
} ZV_atm_vc_group;

#define ZV_VC_GROUP_MOD_SHAPING 0x1u          /* disabled groups */
#define ZV_VC_GROUP_MOD_TX_QUEUE 0x2u         /* disabled groups */
#define ZV_VC_GROUP_MOD_SHAPING_ON_FLY 0x40000000u

#define ZV_VC_GROUP_STATUS_DISABLED 0u /* 1 when none of its CTDs is active */
#define ZV_VC_GROUP_STATUS_DEVICE 1u

/* After the commit, on a device (class 4 or an IMA group) in VC-group shaping mode.
   @return the handle (0x8C400000 | chip << 18 | index), ZV_ERR_DEVICE,
           ZV_ERR_BAD_SHAPING_TYPE, ZV_ERR_CONFIG, ZV_ERR_INCOMPATIBLE_HIER_SHAPING_MODE,
           ZV_ERR_VC_GROUP_UNAVAILABLE, ZV_ERR_TPT_UNAVAILABLE, ZV_ERR_CTD, the
           shaping's errors; a failed create gives back what it took */
ZV_handle ZV_VcGroupCreate(ZV_handle device, const ZV_atm_vc_group *config);
/* Host commands to the scheduler. @return ZV_ERR_HANDLE, the host command's errors */
ZV_status ZV_VcGroupEnable(ZV_handle group);
ZV_status ZV_VcGroupDisable(ZV_handle group);
/* @return ZV_ERR_VC_GROUP_NOT_DISABLED, ZV_ERR_VC_GROUP_MOD_INVALID_COMMAND, ZV_ERR_CONFIG */
ZV_status ZV_VcGroupModify(ZV_handle group, ZV_U32 command, const ZV_atm_vc_group *config);
/* @return ZV_ERR_UNSUPPORTED_COMMAND for a query other than ZV_VC_GROUP_STATUS_* */
ZV_status ZV_VcGroupStatus(ZV_handle group, ZV_U32 query, ZV_U32 *value);
ZV_status ZV_VcGroupFlush(ZV_handle group);
/* @return ZV_ERR_VC_GROUP_NOT_DISABLED */
ZV_status ZV_VcGroupDelete(ZV_handle group);
/* The hierarchical-group key channels name the group by (32768 + index); 0xFFFE for another handle. */
ZV_U16 ZV_VcGroupIndex(ZV_handle group);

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
static_assert(sizeof(ZV_atm_upc_cbr) == 12 && sizeof(ZV_atm_upc_vbr) == 20 && sizeof(ZV_atm_upc_gfr) == 20, "UPC records");
static_assert(sizeof(ZV_ch_oam) == 6, "ZV_ch_oam");
static_assert(sizeof(ZV_atm_pm) == 10 && sizeof(ZV_stats_pm_tx) == 20 && sizeof(ZV_stats_pm_rx) == 88, "PM records");
static_assert(sizeof(ZV_stats_policer_atm) == 80 && sizeof(ZV_stats_atm_extension) == 60, "UPC statistics");
#endif

#endif
