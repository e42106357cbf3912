/*
 * The reduced board's own FPGA work: the board configurations it accepts and
 * their FPGA multiplexers, the PLL, the 10-gigabit PHY's SFP control and the
 * board's answers. What both boards do alike on the FPGA is in the shared
 * board files.
 *
 * Every function that touches an FPGA register opens the FPGA's host-bus
 * window first (the chip does not decode the FPGA until it is open).
 *
 * Invariants:
 *  1. A configuration refused by any step is refused before anything is
 *     written: pins, serdes and FPGA stay as they were.
 *  2. current_configuration changes only when every step of
 *     ZVX_BoardConfigure has succeeded.
 */
#define ZVI_SOURCE "../board/zeb_lite_zelvane3/zvx_board_functions"
#include "core/zvi_status.h"

#include <stdio.h>

#include <array>
#include <span>

#include "zvl_access.h"
#include "zvl_platform.h"
#include "zvx_board_internal.h"

extern "C" {
ZV_U32 current_configuration = 0;
}

namespace {

using namespace zvx;

/* ---- FPGA multiplexers by configuration ----------------------------------- */

struct MuxSetting {
    bool accepted;
    bool clear_control; /* FPGA control register = 0 */
    ZV_S16 mux_a;       /* value, or -1 unchanged */
    ZV_S16 mux_b;
};

constexpr MuxSetting kRefused = {false, false, -1, -1};
constexpr MuxSetting kMux0 = {true, true, 0, 0};   /* 0, 4, 11 */
constexpr MuxSetting kMux7 = {true, true, 7, -1};  /* 1, 6, 9, 17 */
constexpr MuxSetting kMux1 = {true, true, 1, -1};  /* 5, 7, 10 */
constexpr MuxSetting kNoMux = {true, false, -1, -1}; /* 8 */

constexpr std::array<MuxSetting, ZVX_LITE_BOARD_CONFIGURATIONS> kMuxSettings = {{
    kMux0,    /*  0 */
    kMux7,    /*  1 */
    kRefused, /*  2 */
    kRefused, /*  3 */
    kMux0,    /*  4 */
    kMux1,    /*  5 */
    kMux7,    /*  6 */
    kMux1,    /*  7 */
    kNoMux,   /*  8 */
    kMux7,    /*  9 */
    kMux1,    /* 10 */
    kMux0,    /* 11 */
    kRefused, /* 12 */
    kRefused, /* 13 */
    kRefused, /* 14 */
    kRefused, /* 15 */
    kRefused, /* 16 */
    kMux7,    /* 17 */
}};

bool mux_accepted(ZV_U32 n) { return n < kMuxSettings.size() && kMuxSettings[n].accepted; }

bool configuration_accepted(ZV_U32 n)
{
    return n < ZVX_LITE_BOARD_CONFIGURATIONS && ((ZVX_LITE_BOARD_CONFIGURATION_MASK >> n) & 1u);
}

/* ---- PLL -------------------------------------------------------------------- */

constexpr ZV_U32 kPllSettleUs = 1000;

/* Every call's base sequence, after the reset and the serial port's idle. */
constexpr PllWrite kPllBase[] = {
    {31, 2},  {32, 0},   {101, 4}, {103, 53}, {104, 12}, {105, 6}, {106, 18}, {107, 55}, {108, 6}, {109, 153},
    {110, 6}, {111, 127}, {112, 1}, {100, 8},  {104, 0},  {100, 0}, {68, 0},   {87, 0},   {92, 0},  {29, 38},
};
constexpr PllWrite kPllRevisionB[] = {{74, 212}, {75, 48}, {81, 127}, {82, 1}, {96, 163}, {97, 17}};
constexpr PllWrite kPllOtherRevisions[] = {{81, 79}, {96, 163}, {97, 51}};
constexpr PllWrite kPllBaseEnd[] = {{126, 0}};

constexpr PllWrite kPllMode1[] = {{30, 0}, {29, 0}, {82, 17}, {81, 127}};
constexpr PllWrite kPllMode2[] = {{30, 2}, {29, 0}, {82, 17}, {81, 127}};
constexpr PllWrite kPllMode3[] = {{29, 0}, {31, 0}, {82, 17}, {81, 127}};
constexpr PllWrite kPllMode4[] = {
    {29, 6},    {31, 0},   {32, 1},   {44, 0},   {45, 0},    {56, 212}, {57, 48},   {74, 212},
    {75, 48},   {81, 127}, {82, 17},  {101, 9},  {103, 226}, {104, 4},  {105, 15},  {106, 45},
    {107, 196}, {108, 7},  {109, 63}, {110, 8},  {111, 255}, {112, 0},  {113, 196}, {114, 9},
    {115, 7},   {116, 23}, {117, 196}, {118, 7}, {119, 63},  {120, 8},  {121, 127}, {122, 1},
};
constexpr std::span<const PllWrite> kPllModes[] = {{}, kPllMode1, kPllMode2, kPllMode3, kPllMode4};
constexpr ZV_U32 kPllModeCount = std::size(kPllModes);

/* ---- 10-gigabit PHY -------------------------------------------------------- */

constexpr ZV_U8 kSfpTxXgi = 10;
constexpr ZV_U32 kPhySettleUs = 1000;
constexpr ZV_U16 kXgiFirst = 36; /* PHY address 1; 37 address 2 */

} // namespace

extern "C" {

/* ---- configuration --------------------------------------------------------- */

ZV_status ZVX_BoardConfigure(ZV_U32 chip, ZV_U32 configuration)
{
    /* A configuration the FPGA-mux step would refuse is refused here, before
       the PLL, pins and serdes are touched for it. */
    if (!configuration_accepted(configuration) || !mux_accepted(configuration))
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    ZV_status s = ZVX_BoardZarlinkPllConfig(chip, 0);
    if (!ZV_ERROR_P(s))
        s = ZVX_PinMuxSet(chip, configuration);
    if (!ZV_ERROR_P(s))
        s = ZVX_SerDesSet(chip, configuration);
    if (!ZV_ERROR_P(s))
        s = ZVX_FpgaUpdateMux(chip, configuration);
    if (ZV_ERROR_P(s))
        return s;
    current_configuration = configuration;
    return s;
}

ZV_status ZVX_FpgaUpdateMux(ZV_U32 chip, ZV_U32 configuration)
{
    if (!mux_accepted(configuration))
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    ZV_U32 code;
    const uintptr_t f = fpga_open(chip, &code);
    if (!f)
        return ZVI_ERROR(code);
    const MuxSetting &m = kMuxSettings[configuration];
    if (m.clear_control)
        ZVL_RegWrite8(f + fpga::control, 0);
    if (m.mux_a >= 0)
        ZVL_RegWrite8(f + fpga::mux_a, static_cast<ZV_U8>(m.mux_a));
    if (m.mux_b >= 0)
        ZVL_RegWrite8(f + fpga::mux_b, static_cast<ZV_U8>(m.mux_b));
    return ZV_OK;
}

/* ---- PLL -------------------------------------------------------------------- */

ZV_status ZVX_BoardZarlinkPllConfig(ZV_U32 chip, ZV_U32 mode)
{
    ZV_U32 code;
    const uintptr_t f = fpga_open(chip, &code);
    if (!f)
        return ZVI_ERROR(code);
    ZVL_RegWrite8(f + fpga::pll_reset, 0);
    ZVL_Delay(10);
    ZVL_RegWrite8(f + fpga::pll_reset, 1);
    ZVL_Delay(kPllSettleUs);
    ZVL_RegWrite8(f + fpga::pll_serial, fpga::pll_serial_idle);
    ZVL_Delay(kPllSettleUs);
    const bool revision_b = ZVL_RegRead8(f + fpga::revision) & fpga::revision_b;
    pll_write_all(chip, kPllBase);
    if (revision_b)
        pll_write_all(chip, kPllRevisionB);
    else
        pll_write_all(chip, kPllOtherRevisions);
    pll_write_all(chip, kPllBaseEnd);

    /* A revision-B board answers every mode but 0 with its own warning,
       before the mode is looked at. */
    ZV_status s = ZV_OK;
    if (mode != 0 && revision_b)
        printf("Warning! APLL_125 configuration support should be added for REVB !\n");
    else if (mode >= kPllModeCount)
        printf("Warning! Worng configuration for Zarlink PLL!\n");
    else
        pll_write_all(chip, kPllModes[mode]);
    /* Nothing was set up for a mode beyond the table: say so, after the warning. */
    if (mode >= kPllModeCount)
        s = ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    ZVL_Delay(kPllSettleUs);
    return s;
}

/* ---- FPGA --------------------------------------------------------------------- */

void ZVX_FpgaFirmwareInitializationStart(ZV_U32 chip) { (void)chip; }

/* ---- 10-gigabit PHY -------------------------------------------------------------- */

ZV_status ZVX_BoardPhyAel2005Config(ZV_U32 chip, ZV_U16 interface)
{
    ZV_U32 code;
    const uintptr_t f = fpga_open(chip, &code);
    if (!f)
        return ZVI_ERROR(code);
    ZVL_RegWrite8(f + fpga::sfp_tx, kSfpTxXgi);
    ZVL_Delay(kPhySettleUs);
    if (interface != kXgiFirst && interface != kXgiFirst + 1)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return phy_setup(static_cast<ZV_U8>(interface - kXgiFirst + 1));
}

} // extern "C"
