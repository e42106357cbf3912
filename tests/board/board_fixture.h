// The board tests' fixture: a fresh simulated board, board state at load,
// the failures raised, and expected register logs written from the board's
// register map.
#ifndef BOARD_FIXTURE_H
#define BOARD_FIXTURE_H

#include <cstdio>
#include <string>
#include <vector>

#include "core/zvi_status.h"
#include "support/error_capture.h"
#include "zsim_board_chipselect.h"
#include "zsim_board_fpga.h"
#include "zsim_board_pinmux.h"
#include "zsim_board_serdes.h"
#include "zsim_fixture.h"
#include "zvl_platform.h"
#include "zvx_board.h"
#include "zvx_board_internal.h"

namespace board_test {

using zsim::Access;
using zsim::BOARD;
using zsim::REGISTERS;

/* Window offsets of the default layout (both windows start at 0x1E000000). */
constexpr std::uint32_t kFpga = 0x1F100000u - 0x1E000000u;  /* in the board window */
constexpr std::uint32_t kWindows = 0x10810;                 /* chip-select windows, both windows */
constexpr std::uint32_t kPinmux = 0x8000;                   /* register window */
constexpr std::uint32_t kSerdes = 0x8280;

/* Expected register writes. */
inline Access fpga_open() { return {REGISTERS, kWindows + 8, 4, 0x1F101007u}; }
inline Access fpga8(std::uint32_t off, std::uint32_t v) { return {BOARD, kFpga + off, 1, v}; }
inline Access fpga32(std::uint32_t off, std::uint32_t v) { return {BOARD, kFpga + off, 4, v}; }
inline Access pinmux(std::uint32_t off, std::uint32_t v) { return {REGISTERS, kPinmux + off, 4, v}; }
inline Access serdes(std::uint32_t off, std::uint32_t v) { return {REGISTERS, kSerdes + off, 4, v}; }

/* One PLL register write on the serial port, bit by bit. */
inline void add_pll_frame(std::vector<Access> &log, std::uint8_t reg, std::uint8_t value)
{
    const std::uint32_t port = zsim::BoardFpga::kPllSerial;
    log.push_back(fpga_open());
    log.push_back(fpga8(port, 0x08));
    log.push_back(fpga8(port, 0x0A));
    for (int b = 6; b >= 0; b--) {
        log.push_back(fpga8(port, 0x08 | ((reg >> b) & 1)));
        log.push_back(fpga8(port, 0x0A | ((reg >> b) & 1)));
    }
    for (int b = 7; b >= 0; b--) {
        log.push_back(fpga8(port, 0x08 | ((value >> b) & 1)));
        log.push_back(fpga8(port, 0x0A | ((value >> b) & 1)));
    }
    log.push_back(fpga8(port, 0x0C));
}

inline std::string show(const Access &a)
{
    char buf[64];
    snprintf(buf, sizeof buf, "bus %u +0x%x/%u = 0x%x", a.bus, a.offset, a.width, a.value);
    return buf;
}

inline bool same(const Access &a, const Access &b)
{
    return a.bus == b.bus && a.offset == b.offset && a.width == b.width && a.value == b.value;
}

/* The whole log, entry by entry; reports the first difference. */
inline ::testing::AssertionResult logs_equal(const std::vector<Access> &expected, const std::vector<Access> &actual)
{
    const std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; i++)
        if (!same(expected[i], actual[i]))
            return ::testing::AssertionFailure() << "write " << i << ": expected " << show(expected[i]) << ", got "
                                                 << show(actual[i]);
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << expected.size() << " writes expected, " << actual.size()
                                             << " made; first extra: "
                                             << show(n < actual.size() ? actual[n] : expected[n]);
    return ::testing::AssertionSuccess();
}

class BoardTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        current_configuration = 0;
        for (ZV_U8 &m : serdes_loopback_mode)
            m = 0;
    }

    zsim::BoardFpga &fpga() { return chip.block<zsim::BoardFpga>(); }
    zsim::Serdes &serdes_model() { return chip.block<zsim::Serdes>(); }
    zsim::PinMux &pinmux_model() { return chip.block<zsim::PinMux>(); }
    zsim::ChipSelect &windows() { return chip.block<zsim::ChipSelect>(); }

    /* FPGA register storage, without side effects and whatever the window. */
    void set_fpga8(std::uint32_t off, std::uint8_t v) { zsim::plain_write(chip, BOARD, kFpga + off, 1, v); }
    std::uint8_t fpga_reg(std::uint32_t off) { return fpga().reg8(off); }

    /* Host address of the FPGA's register block (maps the buses). */
    std::uintptr_t fpga_host()
    {
        ZVL_bus_mapping t[ZVL_BUSES];
        EXPECT_EQ(0u, ZVL_BusesMapGet(t));
        return chip.mapped_at(BOARD) + kFpga;
    }

    static ZV_status error(ZV_U32 code) { return ZV_STATUS_ERROR_BITS | code; }

    /* The failures raised during the test, in order. */
    zdrv_test::ErrorCapture raised;
};

} // namespace board_test

#endif
