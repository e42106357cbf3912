/*
 * Register block bases of the chip.
 *
 * Every hardware function reaches a register as
 *     register window + ZVI_HwBaseGet(block id) + register offset
 * where the window is the host address of the chip's mapped register bus
 * (zvi::window). The block ids are fixed; an id without a
 * block answers ZVI_HW_NO_BLOCK, which callers must not add to a window.
 *
 * Invariants:
 *  1. ZVI_HwBaseGet is a pure table lookup: 43 ids (0-42), no side effects.
 *  2. Ids 7, 9, 12 and every id above 42 have no block.
 */
#ifndef ZVI_HW_BASES_H
#define ZVI_HW_BASES_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HW_NO_BLOCK 0xFFFFFFFFu
#define ZVI_HW_BLOCK_IDS 43u

/* Block ids with a user, by what sits at the offset (ids 2, 3, 5, 17, 19,
   21 and 31 have a block but no user). */
typedef enum ZVI_hw_block_id {
    ZVI_HW_BLOCK_AA = 0,                 /* agent arbiter */
    ZVI_HW_BLOCK_CFU = 1,
    ZVI_HW_BLOCK_CLOCK_REC_DCO = 4,
    ZVI_HW_BLOCK_CLOCK_REC_MUX = 6,      /* SyncE time-stamp source */
    ZVI_HW_BLOCK_FMU = 8,
    ZVI_HW_BLOCK_TDI = 10,
    ZVI_HW_BLOCK_UPI = 11,
    ZVI_HW_BLOCK_ZELWIRE = 13,           /* Ethernet MACs */
    ZVI_HW_BLOCK_XGI = 14,               /* 10-gigabit interfaces */
    ZVI_HW_BLOCK_MII = 15,               /* MII management (MDIO) */
    ZVI_HW_BLOCK_BRG = 16,               /* baud-rate generators, scheduler timing */
    ZVI_HW_BLOCK_ZMM0 = 18,              /* ZMM of memory bus 0 (bus n at + n * 0x800) */
    ZVI_HW_BLOCK_INTERRUPT = 20,         /* interrupt controller */
    ZVI_HW_BLOCK_HOST_BUS_RESET = 22,
    ZVI_HW_BLOCK_BUS_MONITOR_0 = 23,     /* parameter memory */
    ZVI_HW_BLOCK_BUS_MONITOR_1 = 24,     /* packet memory */
    ZVI_HW_BLOCK_BUS_MONITOR_2 = 25,     /* internal memory; internal-RAM partition */
    ZVI_HW_BLOCK_RIF_MONITOR = 26,       /* register interface */
    ZVI_HW_BLOCK_RIF_MONITOR_2 = 27,
    ZVI_HW_BLOCK_BUS_MONITOR_3 = 28,     /* host memory; host bus interface unit */
    ZVI_HW_BLOCK_DEVICE_CONTROL = 29,
    ZVI_HW_BLOCK_POLICER = 30,           /* hardware policers */
    ZVI_HW_BLOCK_FRAMER_CONTROL = 32,    /* written directly by the board support */
    ZVI_HW_BLOCK_PINMUX = 33,            /* pin multiplexing */
    ZVI_HW_BLOCK_SERDES = 34,
    ZVI_HW_BLOCK_PTP = 35,               /* global time stamp and PTP */
    ZVI_HW_BLOCK_ZELHIVES = 36,          /* engine groups, 0x100 bytes each */
    ZVI_HW_BLOCK_STATUS_A = 37,          /* two status blocks, +0 and +0x400 */
    ZVI_HW_BLOCK_STATUS_B = 38,
    ZVI_HW_BLOCK_SAVED = 39,             /* saved around the host-bus reset pulse */
    ZVI_HW_BLOCK_FUNCTION_DISABLE = 40,  /* word 1: the function-disable word */
    ZVI_HW_BLOCK_SYNCE_CLOCK_OUT = 41,
    ZVI_HW_BLOCK_IDENTIFICATION = 42     /* device identification registers */
} ZVI_hw_block_id;

/* Blocks outside the table, at fixed offsets of the window. */
#define ZVI_HW_TA_OFFSET 0x1000u       /* thread arbiter */
#define ZVI_HW_TGU_OFFSET 0x6200u      /* timing unit t at + 32 * t */
#define ZVI_HW_TGU_STRIDE 0x20u
#define ZVI_HW_ZMM_STRIDE 0x800u       /* ZMM of memory bus n at ZMM0 + n * stride */

/* Offset of a block in the register window, or ZVI_HW_NO_BLOCK. */
ZV_U32 ZVI_HwBaseGet(ZV_U32 id);

/* Register block of the ZMM that serves memory bus n (0-3). */
uintptr_t ZVI_HwZmmBase(uintptr_t window, ZV_U32 n);

/* The function-disable registers (word 1 is the function-disable word). */
uintptr_t ZVI_FunctionDisableBaseGet(uintptr_t window);

/* The host bus interface unit. */
uintptr_t ZVI_HwHostBiuGet(uintptr_t window);

#ifdef __cplusplus
}
#endif

#endif
