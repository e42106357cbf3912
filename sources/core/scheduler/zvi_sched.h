/*
 * The system scheduler and its calendar wheels.
 *
 * A chip has two scheduler records, installed empty at system init: the
 * system scheduler (resource entry 89, wheel indices 0-3, shared by the ATM
 * and packet scheduling units) and the multi-queue scheduler (entry 90, its
 * own indices 0-3). ZV_SysSchedulerCreate turns the application's wheel list
 * into wheel groups: one group per kind and maximum rate, of 1, 2 or 4
 * wheels, each served by one TGU thread that one BRG paces.
 *
 *   system init     records installed, no groups
 *   create          groups built (a second create replaces them)
 *   commit          the resource allocation grants each group a TGU and a BRG
 *                   and calls ZVI_CwConfig (timing); ZVI_SchedCommit lays out
 *                   the descriptor table and the wheels
 *   enable          ZVI_SchedEnable starts the groups of one kind
 *   release         groups freed with their record
 *
 * Invariants:
 *  1. A group's wheels are the indices first .. first + count - 1; its wheel
 *     flag is 1 exactly there, and the scheduler's wheel kind there is the
 *     group's kind.
 *  2. Every rate of a built group is non-zero (create refuses 0), so the
 *     timing arithmetic never divides by zero.
 *  3. The groups of a record are owned by it: replaced, released and freed
 *     only through this module.
 *
 * Readers outside the module: the resource allocation files one "ecw" /
 * "shaped ecw" request per group while the record's wheels-present bytes say
 * so, and gives the TGU owner bits from wheel identifiers 0x80-0x87; the
 * serial arbiter gives a CFU transmit entry to the CES block of every packet
 * group with the CES flag.
 */
#ifndef ZVI_SCHED_H
#define ZVI_SCHED_H

#include <stdint.h>

#include "core/zvi_device.h"
#include "zdrv_scheduler.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_CW_WHEELS 4u        /* wheel indices per scheduler */
#define ZVI_CW_MAX_SLOTS 16384u /* slots of the widest wheel */

/* Wheel kinds, as groups and the scheduler record them. */
#define ZVI_CW_KIND_NONE 0u
#define ZVI_CW_KIND_ATM 1u
#define ZVI_CW_KIND_PACKET 2u
#define ZVI_CW_KIND_MQ 3u

/* The device that stands for a CES-shaped packet group: the serial arbiter
   gives it a CFU transmit entry, the FMU a shaping FIFO. */
typedef struct ZVI_ces_block {
    ZVI_device_record device;
    ZV_U32 fifo; /* the CES shaping FIFO, set at commit */
} ZVI_ces_block;

/* One wheel group, served by one TGU thread. */
typedef struct ZVI_cw_group {
    ZV_U32 tgu;                        /* granted at system commit */
    ZV_U32 brg;
    ZV_U8 count;                       /* wheels: 1, 2 or 4 */
    ZV_U8 kind;                        /* ZVI_CW_KIND_* */
    ZV_U8 first;                       /* first wheel index */
    ZV_U8 wheel[ZVI_CW_WHEELS];        /* 1 at the group's own indices */
    ZV_U32 slots[ZVI_CW_WHEELS];       /* slot count by index (a power of two) */
    ZV_U32 slot_rate;                  /* set by ZVI_CwConfig */
    ZV_U32 fine_rate;
    ZV_U32 max_rate[ZVI_CW_WHEELS];    /* all the group's maximum rate */
    ZV_U32 min_rate[ZVI_CW_WHEELS];
    ZV_U8 id[ZVI_CW_WHEELS];           /* the application's identifiers */
    struct ZVI_cw_group *next;         /* creation order */
    ZV_U32 ces;                        /* 1: a group of CES-shaped packet wheels */
    ZVI_ces_block *ces_block;          /* CES groups only */
} ZVI_cw_group;

/* The system scheduler (entry 89) and the multi-queue scheduler (entry 90). */
typedef struct ZVI_scheduler {
    ZV_U8 atm_wheels;                  /* 1: the list held an ATM wheel */
    ZV_U8 pkt_wheels;                  /* 1: the list held a packet wheel */
    ZV_U16 max_sdu;                    /* largest SDU of the scheduled packet devices; 0 none yet */
    ZV_U8 kind[ZVI_CW_WHEELS];         /* wheel kind by index, 0 no wheel */
    ZV_U32 table;                      /* wheel descriptors: chip address (set at commit) */
    uintptr_t table_host;              /* and host address */
    ZVI_cw_group *groups;              /* creation order */
    ZV_U32 cdvt_mode;                  /* system: 0 or 1 (feature 18); multi-queue: 1 */
    ZV_U8 mq_wheels;                   /* multi-queue record: 1 when the list held an MQ wheel */
    ZV_U16 asu_shared[2];              /* system record: the ATM shared hierarchical TPT entries
                                          (TPT kind 0, 1), 0xFFFF until taken */
    ZV_U32 ctd_base;                   /* system record: the chip's CTD area (chip address, bytes, */
    ZV_U32 ctd_size;                   /*   host address) as the ATM layer lays it out; 0 none */
    uintptr_t ctd_host;
} ZVI_scheduler;

/* Wheel descriptor (chip memory, 16 bytes, big-endian); the table holds the
   system scheduler's four then the multi-queue scheduler's four. */
#define ZVI_CW_DESC_SIZE 16u
#define ZVI_CW_TABLE_SIZE 128u
#define ZVI_CW_MQ_OFFSET 64u
#define ZVI_TA_CW_TABLE 225u /* thread-arbiter base register of the table */

/* ---- records ---------------------------------------------------------------- */

/* System init: the scheduler records, installed empty (the groups of an
   earlier init are freed). @return ZV_ERR_SCHED_REG_ALLOC_FAILED without host memory */
ZV_status ZVI_SchedulerInitialize(ZV_U32 chip);
ZV_status ZVI_MqSchedulerInitialize(ZV_U32 chip);

/* Frees the groups of both records of the chip (driver release). */
void ZVI_SchedulerRelease(ZV_U32 chip);

/* Clears a record's flags, SDU, kinds and group list. */
void ZVI_SchedulerSetup(ZVI_scheduler *record);

/* The MQ part of ZV_SysSchedulerCreate: the MQ wheels in list order, ended
   by type 255. Called under the registry lock. */
ZV_status ZVI_MqSchedulerCreate(ZV_U32 chip, const ZV_calendar_wheel *list);

/* ---- lookups of the ATM and packet layers (under their caller's lock) ----- */

/* @return ZV_ERR_SCHED_NOT_INITIALIZED without packet wheels, ZV_ERR_CW_NOT_FOUND */
ZV_status ZVI_FindPSUSchedCW(ZV_U32 chip, ZV_U8 identifier, ZVI_cw_group **group, ZV_U32 *index);
/* @return ZV_ERR_CW_NOT_FOUND when no group of that kind has the wheel */
ZV_status ZVI_FindMinMaxRate(const ZVI_scheduler *s, ZV_U32 index, ZV_U32 kind, ZV_U32 *minimum, ZV_U32 *maximum);
ZV_status ZVI_FindSchedRate(const ZVI_scheduler *s, ZV_U32 index, ZV_U32 kind, ZV_U32 *slot_rate,
                            ZV_U64 *fine_rate, ZV_U32 *slots);

/* Host command 7. @return ZV_ERR_CONFIG for a NULL record or a mode of 2 or more */
ZV_status ZVI_SchedRoundingSet(void *record);

/* ---- timing, tables and enables ------------------------------------------------ */

/* Timing of every group of the system (which 1) or MQ (2) scheduler: BRG
   divisor, slot counts, slot and fine rates, TGU words, program counter and
   thread mode. Called by the resource allocation once the groups have their
   TGU and BRG.
   @return ZV_ERR_PSU_REQUIRES_SCHEDULED_PKT_DEVICE, ZV_ERR_CW_RANGE_TOO_WIDE, ZV_ERR_ZDRV,
           the CES and serial-arbiter services' failures */
ZV_status ZVI_CwConfig(ZV_U32 chip, ZV_U32 which);

/* System commit: descriptor table (TA base 225) and wheels.
   @return ZV_ERR_DEVICE, ZV_ERR_RESOURCE_ALLOCATION, ZV_ERR_INSUFFICIENT_CALENDAR_MEMORY */
ZV_status ZVI_SchedCommit(ZV_U32 chip);

/* Starts the groups of one kind (1 ATM, 2 packet, 3 MQ). Groups without a
   granted TGU (before the commit) are not touched.
   @return ZV_ERR_ZELVANE_UNINITIALIZED, ZV_ERR_DEVICE, the register window's failure */
ZV_status ZVI_SchedEnable(ZV_U32 chip, ZV_U32 kind);

/* Feature 18. @return ZV_ERR_CONFIG, ZV_ERR_ZELVANE, ZV_ERR_SCHED_NOT_INITIALIZED */
ZV_status ZVI_FeatureInitAsuCdvtMode(ZV_U32 zvid, ZV_U32 type, void *record);

/* ---- displays ------------------------------------------------------------------ */

void ZVI_SchedulersDisplay(ZV_U32 level, ZV_U32 chip);
void ZVI_CalendarWheelDisplay(ZV_U32 level, uintptr_t descriptor);
/* What the ASU and PSU displays share, for the wheels of `kind`: "Number of
   <unit> calendar wheels", each wheel's "Calendar Wheel[i]" with its
   descriptor, and "Number of <unit> schedulers" (groups of that kind). */
void ZVI_SchedUnitDisplay(ZV_U32 level, ZV_U32 chip, ZV_U32 kind, const char *unit);
void ZVI_SchedDisplay(void);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::cw {

/* A wheel descriptor, at the table + 16 x wheel index (+ 64 for the MQ scheduler). */
struct Zero : zvl::Reg<Zero, 0x0> {};                     /* 0 */
struct Counter : zvl::Reg<Counter, 0x4> {};               /* slot counter, kept by the firmware; 0 at start */
struct Wheel : zvl::Reg<Wheel, 0x8> {};                   /* chip address of the wheel */
struct Size : zvl::Reg<Size, 0xC> {};                     /* slot count - 1 */

} // namespace zvi::cw
#endif

#endif
