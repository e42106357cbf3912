// The ways to a physical board address: register window, board window, FPGA.
#include "zvx_board_common.h"

#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zv_errors.h"
#include "zvl_access.h"
#include "zvl_platform.h"
#include "zvx_board_data.h"

namespace zvx {

namespace {

constexpr unsigned kRegisterBus = 5;
constexpr unsigned kBoardBus = 6;

/* Is bus `bus` mapped (mapping it now if nothing has) and does it cover
   physical address phys? */
bool bus_covers(unsigned bus, ZV_U32 phys)
{
    ZVL_bus_mapping table[ZVL_BUSES];
    if (ZV_ERROR_P(ZVL_BusesMapGet(table)))
        return false;
    const ZVL_bus_mapping &m = table[bus];
    // The unsigned subtraction checks both bounds at once: with start 0x1000 and size 0x100, phys
    // 0x0FFF wraps to 0xFFFFFFFF and is refused, and 0x10FF gives 0xFF and passes.
    return m.bus == bus && m.size != 0 && phys - m.start < m.size;
}

// Tests the low byte alone, so 0x100 also counts as chip 0.
bool chip_zero(ZV_U32 chip) { return (chip & 0xFFu) == 0; }

} // namespace

ZV_U32 unreachable_code(ZV_U32 chip) { return chip_zero(chip) ? ZV_ERR_RIF_BUS_UNINITIALIZED : ZV_ERR_ZELVANE; }

uintptr_t register_host(ZV_U32 chip, ZV_U32 phys, ZV_U32 *code)
{
    // The chip test comes first, so another chip never causes the buses to be mapped. On success
    // *code is left unwritten.
    if (!chip_zero(chip) || !bus_covers(kRegisterBus, phys)) {
        *code = unreachable_code(chip);
        return 0;
    }
    return static_cast<uintptr_t>(phys) + ZVL_RegOffsetGet(chip);
}

uintptr_t board_host(ZV_U32 chip, ZV_U32 phys, ZV_U32 *code)
{
    if (!chip_zero(chip) || !bus_covers(kBoardBus, phys)) {
        *code = unreachable_code(chip);
        return 0;
    }
    return static_cast<uintptr_t>(phys) + ZVLI_PhysOffsetGet(chip);
}

uintptr_t fpga_open(ZV_U32 chip, ZV_U32 *code)
{
    // Repeated on every open, through bus 5, because the FPGA answers on bus 6 only once this
    // window decodes it.
    ZVX_FpgaMatchRegSet(chip);
    return board_host(chip, ZVX_FPGA_PHYSICAL, code);
}

uintptr_t register_block(ZV_U32 chip, ZV_U32 block_id)
{
    const uintptr_t window = ZVX_AppZvIntRegBaseGet(chip);
    // Without this check, adding the block's base would turn either failure value into a plausible
    // address.
    if (window == 0 || window == ZVX_NO_ADDRESS)
        return ZVX_NO_ADDRESS;
    return window + ZVI_HwBaseGet(block_id);
}

} // namespace zvx

extern "C" void ZVX_FpgaMatchRegSet(ZV_U32 chip)
{
    ZV_U32 code;
    // Writes the match word alone; the mask word after it keeps its value.
    if (const uintptr_t match = zvx::register_host(chip, zvx::kFpgaWindowPhys, &code))
        ZVL_RegWrite32(match, zvx::kFpgaWindowMatch);
}
