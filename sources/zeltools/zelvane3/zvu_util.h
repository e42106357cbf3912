/*
 * Utilisation: the data interface ZVU_UTIL, which measures over short
 * windows how busy the chip's memory controllers and buses, internal blocks,
 * security engines, parser, classifier and engines (Zelcores) are, as whole
 * percentages (zvu_util_measure.cpp), and the running figures of the live
 * screens "sysu" and "zcu" (zvu_util.cpp).
 *
 * A measurement programs the chip's shared utilisation monitors: two running
 * at once on one chip disturb each other's windows. Products are taken in
 * 64 bits and a zero divisor gives 0, never a division.
 */
#ifndef ZVU_UTIL_H
#define ZVU_UTIL_H

#include <stdint.h>

#include "zv_types.h"

/* ZVU_UTIL operations. */
#define ZVU_UTIL_ZELCORES 0u /* the engines' figures and count */
#define ZVU_UTIL_ALL_BUS 4u  /* the record cleared; buses, controllers, siu4x, internal, zse, parser, classifier */
#define ZVU_UTIL_INTERNAL 6u /* the internal blocks' figures */

#define ZVU_UTIL_ENGINES 12u

/* Indexes into the record's figure arrays. */
#define ZVU_UTIL_TOTAL 0u /* bus, controller and internal-block figures: total (8-bit sum), read, write */
#define ZVU_UTIL_READ 1u
#define ZVU_UTIL_WRITE 2u
#define ZVU_UTIL_FULL 3u  /* controller figures only */
#define ZVU_UTIL_HALF 4u
#define ZVU_UTIL_EMPTY 5u

/* The memory controllers (siu1, siu2, siu4d) and internal blocks (ZMM3,
   ZMM5, FMU), in the record's order. */
#define ZVU_UTIL_SIU1 0u
#define ZVU_UTIL_SIU2 1u
#define ZVU_UTIL_SIU4D 2u
#define ZVU_UTIL_ZMM3 0u
#define ZVU_UTIL_ZMM5 1u
#define ZVU_UTIL_FMU 2u

/* One measurement; every figure a percentage (29 words). */
typedef struct ZVU_util_record {
    ZV_U8 bus[9];            /* 3 c + total, read, write of controller c's bus */
    ZV_U8 controller[18];    /* 6 c + total, read, write, full, half, empty */
    ZV_U32 siu4x;
    ZV_U32 internal;
    ZV_U8 internal_block[9]; /* 3 b + total, read, write of block b */
    ZV_U32 zse1;
    ZV_U32 zse2;
    ZV_U32 parser;
    ZV_U32 classifier;
    ZV_U32 zelcore[ZVU_UTIL_ENGINES]; /* engine k of engine group g at 3 g + k */
    ZV_U32 zelcore_count;             /* engines measured: 3 per engine group read */
} ZVU_util_record;

#ifdef __cplusplus
static_assert(sizeof(ZVU_util_record) == 29 * 4, "the utilisation record is 29 words");
#endif

/* The host-bus running figures of the Zelcore screen. */
typedef struct ZVU_zbus_util {
    ZV_U32 minimum;
    ZV_U32 maximum;
    ZV_U32 average;
} ZVU_zbus_util;

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the operation on the chip; `reserved` is not read.
   @return ZV_OK for operations 0, 4 and 6
   @return ZV_ERR_ZELTOOLS_INIT for another operation (nothing measured)
   @return ZV_ERR_NULL_PTR without a record
   @return ZV_ERR_ZELTOOLS_INVALID_PARAMETER for a chip whose registers are
           not mapped */
ZV_status ZVU_UTIL(ZV_U32 chip, ZV_U32 reserved, ZV_U32 operation, ZVU_util_record *record);
void ZVU_AllBusUtil(ZV_U32 chip, ZVU_util_record *record);
void ZVU_InternalDetailedUtil(ZV_U32 chip, ZVU_util_record *record);
void ZVU_ZelCoreUtilGet(ZV_U32 chip, ZVU_util_record *record);

/* The two-event measurement on the monitor at host address `monitor`: each
   code is given twice, once for each of its two fields; the first and the
   second pair's percentages. */
void ZVUI_Check2Events(ZV_U32 e1, ZV_U32 e1_again, ZV_U32 q1, ZV_U32 e2, ZV_U32 e2_again, ZV_U32 q2,
                       ZV_U32 *second, ZV_U32 *first, uintptr_t monitor);
/* One event as both codes; the second pair's percentage. */
ZV_U32 ZVUI_Check1Event(ZV_U32 e, ZV_U32 e_again, uintptr_t monitor);
/* The internal blocks' measurement (the monitor's word 1 not cleared). */
void ZVUI_CheckInternal2Events(ZV_U32 e1, ZV_U32 e1_again, ZV_U32 e2, ZV_U32 e2_again, ZV_U32 *second,
                               ZV_U32 *first, uintptr_t monitor);
/* The bus-width factor (2 or 4) of a controller's width block. */
ZV_U32 ZVUI_CheckLb(uintptr_t width_block);

/* ---- the live screens ---- */

/* One system screen of a record the all-bus operation filled (in the long
   view on chip type 4 it also measures the internal blocks into it), and one
   Zelcore screen of a record the Zelcore operation filled. */
void ZVUI_PrintBusUtil(ZV_U32 chip, ZVU_util_record *record);
void ZVUI_PrintZelCoreUtil(ZV_U32 chip, ZVU_util_record *record);

typedef ZV_U8 (*ZVU_util_update)(ZV_U8 *entry, ZV_U32 figure, ZV_U32 cycles);
/* One Avg, Min or Max line of the system screen, its table's entries
   updated. */
void ZVUI_PrintUtil(ZV_U8 *table, const ZVU_util_record *record, ZV_U32 cycles, ZVU_util_update update);
/* The running-figure rules of 8-bit entries (255: no figure yet); each
   takes the figure's low 8 bits and returns the entry. */
ZV_U8 ZVUI_UpdateMinUtil(ZV_U8 *entry, ZV_U32 figure, ZV_U32 cycles);
ZV_U8 ZVUI_UpdateMaxUtil(ZV_U8 *entry, ZV_U32 figure, ZV_U32 cycles);
ZV_U8 ZVUI_UpdateAvgUtil(ZV_U8 *entry, ZV_U32 figure, ZV_U32 cycles);
/* The same rules on 32-bit entries (0xFFFFFFFF: no figure yet). */
void ZVUI_Update_Zbus_Util(ZVU_zbus_util *record, ZV_U32 figure, ZV_U32 cycles);
ZV_U32 ZVUI_UpdateZCMinUtil(ZV_U32 *entry, ZV_U32 figure);
ZV_U32 ZVUI_UpdateZCMaxUtil(ZV_U32 *entry, ZV_U32 figure);
ZV_U32 ZVUI_UpdateZCAvgUtil(ZV_U32 *entry, ZV_U32 figure, ZV_U32 cycles);
void ZVUI_InitializeArray(ZV_U32 *entries, ZV_U32 count, ZV_U32 value);

/* Tests (builds with the tests only): the screens' running figures back to
   their state at load. */
void ZVUI_UtilTestReset(void);

#ifdef __cplusplus
}

#include <csignal>

namespace zvu::util_screen {

/* The stop flags of "sysu" and "zcu": set, the command ends after the screen
   it is drawing (its interrupt handler sets its own). */
extern volatile sig_atomic_t stop_sysu;
extern volatile sig_atomic_t stop_zcu;

} // namespace zvu::util_screen
#endif

#endif
