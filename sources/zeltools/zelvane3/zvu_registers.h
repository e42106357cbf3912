/*
 * The registers the utility library reads and writes by name, at their
 * offsets in the register space (the register map's MAP_ rows of the same
 * names), declared once with their access kinds. `block` is the host address
 * of a chip's register space (ZVUI_ZelvaneRegBaseGet, never 0 when used).
 */
#ifndef ZVU_REGISTERS_H
#define ZVU_REGISTERS_H

#include "zvl_access.h"

namespace zvu::reg {

/* ---- console UART ---- */
struct UartRbr : zvl::Reg<UartRbr, 0xC500, zvl::RO> { /* MAP_UART_RBR: receive data (RO); a read takes the character */
    static constexpr Field character{0, 8};
};
struct UartLsr : zvl::Reg<UartLsr, 0xC51C, zvl::RO> { /* MAP_UART_LSR: line status (RO) */
    static constexpr Field data_ready{0, 1};            /* a character waits in RBR */
};
static_assert(UartLsr::data_ready.get(0x61u) == 1u && UartRbr::character.get(0x103u) == 3u);

/* ---- engines ---- */
struct FunctionDisable : zvl::Reg<FunctionDisable, 0x10F04, zvl::RO> { /* MAP_FUNCTION_DISABLE_RFD (RO, fuses) */
    static constexpr Field engines{0, 12};                                /* bit e set: engine e absent (bits 1-11) */
};
static_assert(FunctionDisable::engines.get(0xF0000FFEu) == 0xFFEu);

/* ---- engine groups (Zelhives): program-RAM access, one block per group ---- */
inline constexpr uint32_t kZelhiveBlock = 0x100; /* group g's registers at + g x 0x100 */
struct PramAddress : zvl::Reg<PramAddress, 0x6400, zvl::RW, 4, kZelhiveBlock> {}; /* MAP_ZH<g>_PRADD: PRAM read pointer */
struct PramData : zvl::Reg<PramData, 0x6404, zvl::RO, 4, kZelhiveBlock> {};       /* MAP_ZH<g>_PRDATA: PRAM word there */

/* ---- bus monitors: the mode words whose blocking bits the dumps switch off ---- */
/* Blocking: bit 17 and bits 20-23 (mask 0x00F20000) of each mode word. */
#define ZVU_MODE_WORD(name, offset, map_name)                                                       \
    struct name : zvl::Reg<name, offset, zvl::RW> { /* map_name: bus-monitor mode (RW) */           \
        static constexpr Field block_low{17, 1};                                                    \
        static constexpr Field block_high{20, 4};                                                   \
    }
ZVU_MODE_WORD(Siu1HwmMode, 0x10290, MAP_SIU1_REG_HWM_MODE);
ZVU_MODE_WORD(Siu2HwmMode, 0x10490, MAP_SIU2_REG_HWM_MODE);
ZVU_MODE_WORD(Siu3HwmMode, 0x10624, MAP_SIU3_REG_HWM_MODE);
ZVU_MODE_WORD(Siu3iBiuHbm, 0x107F8, MAP_SIU3I_BIU_HBM);
ZVU_MODE_WORD(Siu4dHwmMode, 0x10A90, MAP_SIU4D_REG_HWM_MODE);
ZVU_MODE_WORD(Siu4xBiuHbm, 0x108F8, MAP_SIU4X_BIU_HBM);
ZVU_MODE_WORD(Srio1ErrorMode, 0x10CF8, MAP_SRIO1_REG_ERROR_MODE);
ZVU_MODE_WORD(Srio2ErrorMode, 0x110F8, MAP_SRIO2_REG_ERROR_MODE);
ZVU_MODE_WORD(PcieHbmEMode, 0x1151C, MAP_PCIE_REG_OF_HBM_E_MODE);
#undef ZVU_MODE_WORD
static_assert(Siu1HwmMode::pack(Siu1HwmMode::block_low(1), Siu1HwmMode::block_high(0xF)) == 0x00F20000u);

/* ---- thread arbiter ---- */
inline constexpr uint32_t kTaBaseRam = 0x1000; /* MAP_TA_BASE_RAM: base word n at + 4 n, n 0-511 */
inline constexpr uint32_t kTaBases = 512;

} // namespace zvu::reg

#endif
