/*
 * Console polling and engine groups (see zvu_console.h).
 */
#include "zeltools/zelvane3/zvu_console.h"

#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_registers.h"
#include "zdrv_zeltools.h"

namespace {

constexpr ZV_U32 kCtrlC = 3;
constexpr ZV_U32 kEngineBits = 0xFFE;     /* engines 1-11 */
constexpr ZV_U32 kGroups23Engines = 0xFC0; /* engines 6-11: groups 2 and 3 */
// Bit n stands for engine n, so 0x038 is engines 3-5. Engines 1 and 2 are in no entry because
// group 0 is counted without a test.
constexpr ZV_U32 kGroupEngines[] = {0x038, 0x1C0, 0xE00}; /* groups 1, 2, 3 */

} // namespace

namespace zvu {

// On type 8, a disable word of 0x008 becomes 0xFC8, and its complement within 0xFFE is 0x036:
// engines 1, 2, 4 and 5. active_groups then answers 2, since engines 4 and 5 keep group 1 alive.
ZV_U32 engine_mask(ZV_U32 disable_word, ZV_U32 type)
{
    if (type == 8 || type == 16)
        disable_word |= kGroups23Engines;
    return ~disable_word & kEngineBits;
}

ZV_U32 active_groups(ZV_U32 mask)
{
    ZV_U32 groups = 1; /* group 0 always counts */
    for (ZV_U32 engines : kGroupEngines)
        if (mask & engines)
            groups++;
    return groups;
}

} // namespace zvu

extern "C" {

// Takes at most one character per chip and call, so a Ctrl-C queued behind other input is found
// only by a later call. The line status is read first because the receive register holds no new
// character until data is ready.
int ZVUI_SysIO_CheckForCtrlC(void)
{
    using namespace zvu::reg;
    for (ZV_U32 chip = 0; chip < ZVU_GetNumOfZelvanes(); chip++) {
        const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
        if (base == 0 || UartLsr::data_ready.get(UartLsr::read(base)) == 0)
            continue;
        if (UartRbr::character.get(UartRbr::read(base)) == kCtrlC)
            return 1;
    }
    return 0;
}

int ZVUI_SysIO_CheckForInput(void)
{
    using namespace zvu::reg;
    for (ZV_U32 chip = 0; chip < ZVU_GetNumOfZelvanes(); chip++) {
        const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
        if (base != 0 && UartLsr::data_ready.get(UartLsr::read(base)) != 0)
            return 1;
    }
    return 0;
}

ZV_U32 ZVUI_ZelvaneGetZelcoresOption(ZV_U32 chip)
{
    const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
    if (base == 0)
        return 0; /* nothing mapped: no engine is known to be there */
    return zvu::engine_mask(zvu::reg::FunctionDisable::read(base), ZVUI_GetChipType());
}

ZV_U32 ZVUI_ZelvaneHwGetNumActiveZelhives(ZV_U32 chip)
{
    return zvu::active_groups(ZVUI_ZelvaneGetZelcoresOption(chip));
}

} // extern "C"
