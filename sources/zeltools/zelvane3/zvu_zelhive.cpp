/*
 * The engine groups' debug and trace control registers (zvu_zelhive.h).
 */
#include "zeltools/zelvane3/zvu_zelhive.h"

#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_console.h"
#include "zeltools/zelvane3/zvu_mmap.h"

namespace {

constexpr ZV_U32 kGroups = 4;
constexpr ZV_U32 kGroupBlock = 0x6400;
constexpr ZV_U32 kGroupStride = 0x100;
constexpr ZV_U32 kDbcr[4] = {0x0C, 0x10, 0x2C, 0x28}; /* DBCR1-4: MAP_ZH<g>_DBCR<n> */
constexpr ZV_U32 kDtcr[4] = {0x1C, 0x20, 0x38, 0x3C}; /* DTCR1-4: MAP_ZH<g>_DTCR<n> */
constexpr ZV_U32 kZelbusStop = 0xE000;                /* DBCR1 bits 15-13 */

uintptr_t group_register(ZV_U32 chip, ZV_U32 group, ZV_U32 n, const ZV_U32 (&offsets)[4])
{
    const uintptr_t window = ZVUI_ZelvaneRegBaseGet(chip);
    if (group >= kGroups || n < 1 || n > 4 || window == 0)
        return ZVU_NO_ADDRESS;
    return window + kGroupBlock + kGroupStride * group + offsets[n - 1];
}

void zelbus(ZV_U32 chip, bool stop)
{
    const ZV_U32 groups = ZVUI_ZelvaneHwGetNumActiveZelhives(chip);
    for (ZV_U32 g = 0; g < groups && g < kGroups; g++) {
        const uintptr_t dbcr1 = ZVUI_DBCRaddr(chip, g, 1);
        if (dbcr1 == ZVU_NO_ADDRESS)
            continue;
        const ZV_U32 v = ZVUI_GetWord(dbcr1);
        ZVUI_WriteWord(dbcr1, stop ? (v | kZelbusStop) : (v & ~kZelbusStop));
    }
}

} // namespace

extern "C" {

uintptr_t ZVUI_DTCRaddr(ZV_U32 chip, ZV_U32 group, ZV_U32 n) { return group_register(chip, group, n, kDtcr); }

uintptr_t ZVUI_DBCRaddr(ZV_U32 chip, ZV_U32 group, ZV_U32 n) { return group_register(chip, group, n, kDbcr); }

ZV_status ZVUI_StopZelbus(ZV_U32 chip)
{
    zelbus(chip, true);
    return ZV_OK;
}

ZV_status ZVUI_ActivateZelbus(ZV_U32 chip)
{
    zelbus(chip, false);
    return ZV_OK;
}

} // extern "C"
