/*
 * The development board's own FPGA work: the board configurations and their
 * FPGA multiplexers, the PLL's modes, the framer and firmware-start pulses
 * and the 10-gigabit PHY's SFP control. What both boards do alike on the
 * FPGA is in the shared board files.
 *
 * Every function that touches an FPGA register opens the FPGA's host-bus
 * window first (the chip does not decode the FPGA until it is open).
 *
 * Invariants:
 *  1. A refused configuration or mode writes nothing.
 *  2. current_configuration changes only when every step of
 *     ZVX_BoardConfigure has succeeded.
 */
#define ZVI_SOURCE "../board/zeb_zelvane3/zvx_board_functions"
#include "core/zvi_status.h"

#include <stdio.h>

#include <array>
#include <span>

#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"
#include "zvl_platform.h"
#include "zvx_board_internal.h"

extern "C" {
// Starts at 0, so until ZVX_BoardConfigure first succeeds, ZVX_BoardSerdesInit looks its ports up
// in configuration 0's row. It is one value, not one per chip: the chip configured last decides
// which row is used.
ZV_U32 current_configuration = 0;
}

namespace {

using namespace zvx;

/* ---- PLL ------------------------------------------------------------------ */

constexpr PllWrite kPllMode0[] = {
    {0x1D, 0x00}, {0x1E, 0x00}, {0x1F, 0x02}, {0x20, 0x00}, {0x65, 0x04}, {0x67, 0x35}, {0x68, 0x0C}, {0x69, 0x06},
    {0x6A, 0x12}, {0x6B, 0x37}, {0x6C, 0x06}, {0x6D, 0x99}, {0x6E, 0x06}, {0x6F, 0x7F}, {0x70, 0x01}, {0x64, 0x08},
    {0x68, 0x00}, {0x64, 0x00}, {0x44, 0x00}, {0x52, 0x11}, {0x57, 0x00}, {0x5C, 0x00}, {0x60, 0xA3},
};
// Mode 0 is sent in three parts because its middle depends on the FPGA's revision register.
// Registers 0x51 and 0x61 take different values per revision, 0x4A and 0x4B are written for
// revision B only, and 0x7E follows last in both cases.
constexpr PllWrite kPllMode0RevisionB[] = {{0x4A, 0xD4}, {0x4B, 0x30}, {0x51, 0x5F}, {0x61, 0x31}};
constexpr PllWrite kPllMode0RevisionA[] = {{0x51, 0x4F}, {0x61, 0x33}};
constexpr PllWrite kPllMode0End[] = {{0x7E, 0x00}};
// Modes 1 to 3 list only one or two registers and run without the reset of mode 0, so they adjust
// the state an earlier mode left. Mode 2 after mode 3, for example, does not write 0x1F back to
// 0x02.
constexpr PllWrite kPllMode1[] = {{0x51, 0x7F}};
constexpr PllWrite kPllMode2[] = {{0x1E, 0x02}, {0x51, 0x7F}};
constexpr PllWrite kPllMode3[] = {{0x1F, 0x00}, {0x51, 0x7F}};
constexpr PllWrite kPllMode4[] = {
    {0x1D, 0x06}, {0x1F, 0x00}, {0x20, 0x01}, {0x2C, 0x00}, {0x2D, 0x00}, {0x38, 0xD4}, {0x39, 0x30}, {0x4A, 0xD4},
    {0x4B, 0x30}, {0x51, 0x7F}, {0x52, 0x11}, {0x65, 0x09}, {0x67, 0xE2}, {0x68, 0x04}, {0x69, 0x0F}, {0x6A, 0x2D},
    {0x6B, 0xC4}, {0x6C, 0x07}, {0x6D, 0x3F}, {0x6E, 0x08}, {0x6F, 0xFF}, {0x70, 0x00}, {0x71, 0xC4}, {0x72, 0x09},
    {0x73, 0x07}, {0x74, 0x17}, {0x75, 0xC4}, {0x76, 0x07}, {0x77, 0x3F}, {0x78, 0x08}, {0x79, 0x7F}, {0x7A, 0x01},
};




/* ---- FPGA multiplexers by configuration ----------------------------------- */

enum class Control : ZV_U8 { Unchanged, Clear, KeepLowBits };
// Lies outside the byte values 0 to 0xFF, so that 0 stays available as a real value to write to a
// multiplexer.
constexpr ZV_S16 kUnchanged = -1;

struct MuxSetting {
    bool accepted;
    Control control; /* FPGA control register */
    ZV_S16 mux_a;    /* value or kUnchanged */
    ZV_S16 mux_b;
};

constexpr MuxSetting kRefused = {false, Control::Unchanged, kUnchanged, kUnchanged};

// Indexed by configuration number. Configuration 12 keeps bits 1-0 of the control register, writes
// 0 to mux_a and 0x1B to mux_b; configurations 8 and 19 are accepted yet write nothing. The
// accepted flags must agree with ZVX_BOARD_CONFIGURATION_MASK: a configuration set in the mask but
// refused here fails only in the last step of ZVX_BoardConfigure, after the PLL, pins and serdes
// have been written.
constexpr std::array<MuxSetting, ZVX_BOARD_CONFIGURATIONS> kMuxSettings = {{
    {true, Control::Clear, 0, kUnchanged},                 /*  0 */
    {true, Control::Clear, 7, kUnchanged},                 /*  1 */
    kRefused,                                              /*  2 */
    kRefused,                                              /*  3 */
    {true, Control::Clear, 0, kUnchanged},                 /*  4 */
    {true, Control::Clear, 1, kUnchanged},                 /*  5 */
    {true, Control::Clear, 7, kUnchanged},                 /*  6 */
    {true, Control::Clear, 1, kUnchanged},                 /*  7 */
    {true, Control::Unchanged, kUnchanged, kUnchanged},    /*  8 */
    {true, Control::Clear, 7, kUnchanged},                 /*  9 */
    {true, Control::Clear, 1, kUnchanged},                 /* 10 */
    {true, Control::Clear, 0, kUnchanged},                 /* 11 */
    {true, Control::KeepLowBits, 0, 0x1B},                 /* 12 */
    {true, Control::Clear, 0, kUnchanged},                 /* 13 */
    kRefused,                                              /* 14 */
    kRefused,                                              /* 15 */
    kRefused,                                              /* 16 */
    {true, Control::Clear, 7, kUnchanged},                 /* 17 */
    {true, Control::Clear, 0, 0x18},                       /* 18 */
    {true, Control::Unchanged, kUnchanged, kUnchanged},    /* 19 */
    {true, Control::Clear, 0, 7},                          /* 20 */
}};

bool configuration_accepted(ZV_U32 n)
{
    // The bound is tested first, which keeps an oversized number from becoming a shift count;
    // shifting a 32-bit value by 32 or more is undefined.
    return n < ZVX_BOARD_CONFIGURATIONS && ((ZVX_BOARD_CONFIGURATION_MASK >> n) & 1u);
}

/* Pulses one bit of the FPGA control register: 0, then 1. */
void control_pulse(uintptr_t fpga_block, ZV_U8 bit)
{
    // Both writes derive from this single read, so the other bits keep their values. With v = 0x03
    // and bit = 0x02 the register takes 0x01, then 0x03. The bit is left at 1 even if it was 0
    // before.
    const ZV_U8 v = ZVL_RegRead8(fpga_block + fpga::control);
    ZVL_RegWrite8(fpga_block + fpga::control, v & ~bit);
    ZVL_RegWrite8(fpga_block + fpga::control, v | bit);
}

/* SFP control before the PHY set-up: other revisions, revision field 1. */
constexpr ZV_U8 kSfpTxXgi[2] = {0x08, 0x0C};
constexpr ZV_U32 kPhySettleUs = 1000;

} // namespace

extern "C" {

/* ---- configuration --------------------------------------------------------- */

ZV_status ZVX_BoardConfigure(ZV_U32 chip, ZV_U32 configuration)
{
    if (!configuration_accepted(configuration))
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    // From here a step runs only if the one before it succeeded, and the first failure is what the
    // caller gets. Nothing is rolled back: registers written by completed steps keep their new
    // values.
    ZV_status s = ZVX_BoardZarlinkPllConfig(chip, 0);
    if (!ZV_ERROR_P(s))
        s = ZVX_PinMuxPadControlSet(chip);
    if (!ZV_ERROR_P(s))
        s = ZVX_PinMuxSet(chip, configuration);
    if (!ZV_ERROR_P(s))
        s = ZVX_SerDesSet(chip, configuration);
    if (!ZV_ERROR_P(s))
        s = ZVX_FpgaUpdateMux(chip, configuration);
    if (ZV_ERROR_P(s))
        return s;
    // After a failed step the previous number stays, so ZVX_BoardSerdesInit goes on using the row
    // of the last configuration that completed.
    current_configuration = configuration;
    return ZV_OK;
}

ZV_status ZVX_FpgaUpdateMux(ZV_U32 chip, ZV_U32 configuration)
{
    // Tests the table's own flag, not the mask, because this function can also be called without
    // ZVX_BoardConfigure. The size test must come first, as it guards the index.
    if (configuration >= kMuxSettings.size() || !kMuxSettings[configuration].accepted)
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    const MuxSetting &m = kMuxSettings[configuration];
    ZV_U32 code;
    const uintptr_t f = fpga_open(chip, &code);
    if (!f)
        return ZVI_ERROR(code);
    switch (m.control) {
    // Zeroes the whole register that control_pulse works on, so a bit that a pulse left at 1 goes
    // back to 0.
    case Control::Clear:
        ZVL_RegWrite8(f + fpga::control, 0);
        break;
    // Reading 0xA7 here, for example, writes back 0x03.
    case Control::KeepLowBits:
        ZVL_RegWrite8(f + fpga::control, ZVL_RegRead8(f + fpga::control) & 0x03);
        break;
    case Control::Unchanged:
        break;
    }
    if (m.mux_a != kUnchanged)
        ZVL_RegWrite8(f + fpga::mux_a, static_cast<ZV_U8>(m.mux_a));
    if (m.mux_b != kUnchanged)
        ZVL_RegWrite8(f + fpga::mux_b, static_cast<ZV_U8>(m.mux_b));
    return ZV_OK;
}

/* ---- PLL -------------------------------------------------------------------- */

ZV_status ZVX_BoardZarlinkPllConfig(ZV_U32 chip, ZV_U32 mode)
{
    static const char dashes[] = "-----------------------------------------------------";
    // The mode is checked before the FPGA window is opened, so a refused mode leaves the hardware
    // untouched.
    if (mode > 4) {
        printf("\n%s\n", dashes);
        printf("- Warning! Wrong configuration for Zarlink PLL!(%d) -\n", (int)mode);
        printf("%s\n", dashes);
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    }
    ZV_U32 code;
    const uintptr_t f = fpga_open(chip, &code);
    if (!f)
        return ZVI_ERROR(code);
    switch (mode) {
    case 0:
        // Only mode 0 resets the PLL. The reset is held at 0, released, and the serial lines are
        // put in their idle state, with a wait after each step, before the first register is sent.
        ZVL_RegWrite8(f + fpga::pll_reset, 0);
        ZVL_Delay(10);
        ZVL_RegWrite8(f + fpga::pll_reset, 1);
        ZVL_Delay(1000);
        ZVL_RegWrite8(f + fpga::pll_serial, fpga::pll_serial_idle);
        ZVL_Delay(1000);
        pll_write_all(chip, kPllMode0);
        if (ZVL_RegRead8(f + fpga::revision) & fpga::revision_b)
            pll_write_all(chip, kPllMode0RevisionB);
        else
            pll_write_all(chip, kPllMode0RevisionA);
        pll_write_all(chip, kPllMode0End);
        break;
    case 1:
        pll_write_all(chip, kPllMode1);
        break;
    case 2:
        pll_write_all(chip, kPllMode2);
        break;
    case 3:
        pll_write_all(chip, kPllMode3);
        break;
    // Only mode 4 arrives here, since larger values were refused above.
    default:
        pll_write_all(chip, kPllMode4);
        break;
    }
    ZVL_Delay(1000);
    return ZV_OK;
}

/* ---- FPGA --------------------------------------------------------------------- */

void ZVX_Qbx8HwReset(ZV_U32 chip)
{
    ZV_U32 code;
    if (const uintptr_t f = fpga_open(chip, &code))
        control_pulse(f, fpga::control_framer_reset);
}

// Sets up the framer registers first and pulses the FPGA bit last. If the framer block has no
// address the function returns without a pulse; if the FPGA cannot be opened, the framer changes
// remain and no pulse follows. Neither case is reported to the caller.
void ZVX_FpgaFirmwareInitializationStart(ZV_U32 chip)
{
    const uintptr_t framer = register_block(chip, ZVI_HW_BLOCK_FRAMER_CONTROL);
    if (framer == ZVX_NO_ADDRESS)
        return;
    // The second argument selects the bits to change and the third gives their new values: 0x0FF
    // becomes 0x37F.
    ZVL_RegUpdate32(framer + 0x0, 0x380, 0x300); /* clear bit 7, set bits 9-8 */
    ZVL_RegUpdate32(framer + 0x4, 0x300, 0x000); /* clear bits 9-8 */
    ZV_U32 code;
    if (const uintptr_t f = fpga_open(chip, &code))
        control_pulse(f, fpga::control_firmware_init);
}

/* ---- 10-gigabit PHY -------------------------------------------------------------- */

ZV_status ZVX_BoardXgiConfig(ZV_U32 chip, ZV_U16 interface)
{
    return ZVX_BoardPhyAel2005Config(chip, interface);
}

ZV_status ZVX_BoardPhyAel2005Config(ZV_U32 chip, ZV_U16 interface)
{
    ZV_U32 code;
    const uintptr_t f = fpga_open(chip, &code);
    if (!f)
        return ZVI_ERROR(code);
    const bool revision_1 = fpga::revision_field(ZVL_RegRead8(f + fpga::revision)) == 1;
    // The comparison result serves as the index: false picks 0x08, true picks 0x0C.
    ZVL_RegWrite8(f + fpga::sfp_tx, kSfpTxXgi[revision_1]);
    ZVL_Delay(kPhySettleUs);
    // This test comes after the SFP write and the wait, so a refused interface still leaves sfp_tx
    // set.
    if (interface != ZVX_XGI_FIRST_INTERFACE && interface != ZVX_XGI_FIRST_INTERFACE + 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Maps the two accepted interfaces to PHY ports 1 and 2.
    const ZV_U8 port = static_cast<ZV_U8>(interface - ZVX_XGI_FIRST_INTERFACE + 1);

    return phy_setup(port);
}

} // extern "C"
