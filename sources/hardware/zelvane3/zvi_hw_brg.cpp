/*
 * Baud-rate generators: the chip's record, its inventory and its commit.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_brg"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

// The only two generators that ZVI_BrgInitialize can mark as belonging to the board.
constexpr ZV_U32 kBoardBrg8 = 8, kBoardBrg9 = 9;
constexpr ZV_U32 kDivisorStride = 4; /* generator i's register: word i of the block */
constexpr ZV_U32 kDivisorMax = 0xFFFF;
constexpr ZV_U32 kMicroseconds = 1000000;

// Does no bounds check. ZVI_BrgInventory appends at most one member per even/odd pair, so a list
// needs room for half of ZVI_BRG_COUNT.
void list_append(ZVI_tgu_list &list, ZV_U32 member) { list.member[list.count++] = (ZV_U8)member; }

} // namespace

extern "C" {

ZV_U32 ZVI_HwBrgDivisorFactorGet(void) { return 1; }
ZV_U32 ZVI_HwBrgSysClockDivisorFactorGet(void) { return 1; }
ZV_U32 ZVI_HwBrgDivisorDecrement(void) { return 0; }

ZV_U32 ZVI_BrgMaxPeriod(void)
{
    // With the factors above, the second argument is 1 * 1 * (0 + 65535) = 65535. Its product with
    // 1000000 is 65535000000, which does not fit in 32 bits, so plain ZV_U32 arithmetic would
    // wrap.
    return zvi_32x32_32(kMicroseconds,
                        ZVI_HwBrgSysClockDivisorFactorGet() * ZVI_HwBrgDivisorFactorGet() *
                            (ZVI_HwBrgDivisorDecrement() + kDivisorMax),
                        ZVI_RegistrySystemClock());
}

ZV_status ZVI_BrgInitialize(ZV_U32 chip)
{
    auto *brg = static_cast<ZVI_brg_entry *>(ZVI_dirty_malloc(ZVI_BRG_COUNT * sizeof(ZVI_brg_entry)));
    if (!brg)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // Only the state of generators 8 and 9 may be set below, so every other field relies on this
    // clearing.
    memset(brg, 0, ZVI_BRG_COUNT * sizeof(ZVI_brg_entry));
    // Both start as available, so a generator is marked only when the platform call sets its flag
    // to 0.
    ZV_U32 brg8 = 1, brg9 = 1;
    ZVL_BrgAvailability(chip, &brg8, &brg9);
    if (brg8 == 0)
        brg[kBoardBrg8].state = ZVI_BRG_STATE_BOARD;
    if (brg9 == 0)
        brg[kBoardBrg9].state = ZVI_BRG_STATE_BOARD;
    // The old record is fetched before the install replaces it in the slot, and freed only once
    // that has succeeded. On failure the new array is freed instead and the old one is left alone.
    ZVI_brg_entry *old = zvi::find<zvi::slot::Brg>(chip);
    if (ZV_status s = zvi::install<zvi::slot::Brg>(ZVI_SITE, chip, brg); ZV_ERROR_P(s)) {
        free(brg);
        return s;
    }
    free(old);
    return ZV_OK;
}

// Sorts the free generators by even/odd pair. If 8 and 9 are both free, only 8 is listed, under
// pairs; if 9 is taken, 8 goes to the singles. A pair with neither free adds nothing.
ZV_status ZVI_BrgInventory(ZV_U32 chip, ZVI_tgu_registry *record)
{
    const ZVI_brg_entry *brg = zvi::find<zvi::slot::Brg>(chip);
    if (!brg || !record)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    /* The two lists before the single BRGs are only cleared. */
    record->list[ZVI_TGU_LIST_SINGLE_BRGS - 2].count = 0;
    record->list[ZVI_TGU_LIST_SINGLE_BRGS - 1].count = 0;
    ZVI_tgu_list &singles = record->list[ZVI_TGU_LIST_SINGLE_BRGS];
    ZVI_tgu_list &pairs = record->list[ZVI_TGU_LIST_BRG_PAIRS];
    // Resetting the counts lets a repeated call rebuild the lists instead of appending to them.
    singles.count = pairs.count = 0;
    for (ZV_U32 even = 0; even < ZVI_BRG_COUNT; even += 2) {
        const bool free_even = brg[even].state == ZVI_BRG_STATE_FREE;
        const bool free_odd = brg[even + 1].state == ZVI_BRG_STATE_FREE;
        if (free_even && free_odd)
            list_append(pairs, even);
        else if (free_even)
            list_append(singles, even);
        else if (free_odd)
            list_append(singles, even + 1);
    }
    return ZV_OK;
}

// Needs the record from ZVI_BrgInitialize. Both lookups are checked before the loop, so an error
// return means no divisor was written.
ZV_status ZVI_BrgCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_brg_entry *brg = c ? c.find<zvi::slot::Brg>() : nullptr;
    if (!brg)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    const uintptr_t block = *window + ZVI_HwBaseGet(ZVI_HW_BLOCK_BRG);
    // Free and board generators are skipped, leaving their registers as they are. Generator 3 is
    // written at block + 12, which is window + 0xC20C.
    for (ZV_U32 i = 0; i < ZVI_BRG_COUNT; i++)
        if (brg[i].state != ZVI_BRG_STATE_FREE && brg[i].state != ZVI_BRG_STATE_BOARD)
            ZVL_RegWrite32(block + kDivisorStride * i, brg[i].divisor);
    return ZV_OK;
}

void ZVI_BrgRelease(ZV_U32 chip)
{
    ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(chip, ZVI_RES_BRG);
    if (e)
        ZVI_ResourceRelease(e);
}

} // extern "C"
