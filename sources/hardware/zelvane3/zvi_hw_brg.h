/*
 * Baud-rate generators (BRGs): dividers of the system clock. The chip has
 * ten; generator i's divisor register is word i of block 16
 * (window + 0xC200 + 4 i).
 *
 * The chip's BRG record (resource entry 55) is ten entries of { state,
 * divisor }. State: 0 free, 16 kept by the board, any other value in use by a
 * module (ZV_SysClockCreate claims with 1). The divisor word of a generator in
 * use is written to its register at system commit.
 *
 * Life cycle (under the registry lock):
 *
 *   system init   ZVI_BrgInitialize: all free, 8 and 9 kept when the board says so
 *   before commit ZV_SysClockCreate claims generators
 *   commit        ZVI_BrgInventory: free singles and pairs for the TGU allocation
 *                 ZVI_BrgCommit: divisors of the generators in use written
 *   release       ZVI_BrgRelease
 *
 * Invariants:
 *  1. One record per chip from ZVI_BrgInitialize until driver release; every
 *     entry starts free with divisor 0, except generators 8 and 9 when the
 *     board keeps them.
 *  2. ZVI_BrgCommit writes only generators whose state is neither 0 nor 16;
 *     a generator kept by the board is never granted nor written.
 */
#ifndef ZVI_HW_BRG_H
#define ZVI_HW_BRG_H

#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_BRG_COUNT 10u
#define ZVI_BRG_STATE_FREE 0u
#define ZVI_BRG_STATE_IN_USE 1u
#define ZVI_BRG_STATE_BOARD 16u  /* kept by the board: never granted, never written */
#define ZVI_BRG_FIRST_HIGH 5u    /* generators 6-10 are indexes 5-9 */

typedef struct ZVI_brg_entry {
    ZV_U32 state;
    ZV_U32 divisor; /* written to the generator's register at system commit */
} ZVI_brg_entry;

/* Creates the chip's ten entries (system init) and installs them as resource
   entry 55, replacing (and freeing) any record installed before.
   @return ZV_ERR_RESOURCE_ALLOCATION when host memory runs out */
ZV_status ZVI_BrgInitialize(ZV_U32 chip);

/* Fills the TGU record's single-BRG and BRG-pair lists from the free
   generators (pairs 2k, 2k + 1: both free gives the pair, one free gives
   that single) and clears the two lists before them. A generator kept by
   the board counts as taken. @return ZV_OK, ZV_ERR_DEVICE without a BRG record */
ZV_status ZVI_BrgInventory(ZV_U32 chip, ZVI_tgu_registry *record);

/* Writes the divisor of every generator in use to its register (system commit).
   @return ZV_ERR_DEVICE when the chip has no BRG record
   @return the register window's failure */
ZV_status ZVI_BrgCommit(ZV_U32 chip);

/* Frees the chip's BRG record (driver release). */
void ZVI_BrgRelease(ZV_U32 chip);

/* Divisor arithmetic of this chip: factor F, system-clock factor, decrement D. */
ZV_U32 ZVI_HwBrgDivisorFactorGet(void);
ZV_U32 ZVI_HwBrgSysClockDivisorFactorGet(void);
ZV_U32 ZVI_HwBrgDivisorDecrement(void);

/* The longest generator period in microseconds:
   10^6 * factors * (D + 65,535) / the processor clock in Hz. */
ZV_U32 ZVI_BrgMaxPeriod(void);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::brg {

/* Generator i's divisor register: word i of block 16 (the BRG entries' divisor words). */
struct Divisor : zvl::Reg<Divisor, 0x0, zvl::RW, ZVI_BRG_COUNT> {
    static constexpr Field divisor{0, 16};                /* clock divisor - decrement */
    static constexpr Field ces{29, 3};                    /* CES shaping value (its top bit shares bit 31) */
    static constexpr Field enable{31, 1};                 /* runs the generator */
};
static_assert(Divisor::pack(Divisor::enable(1), Divisor::divisor(0x7FF0)) == 0x80007FF0u);

} // namespace zvi::brg
#endif

#endif
