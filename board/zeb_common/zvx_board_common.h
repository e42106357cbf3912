/*
 * What the board libraries share: the board FPGA's register map, the ways to
 * a physical board address and the serdes bring-up sequences. Each board
 * library (the development board's and the reduced variant's) compiles these
 * with its own tables and state (its zvx_board_internal.h).
 *
 * Addresses. The board is reached through two of the chip's buses:
 *  - the register window (bus 5): host = physical + ZVL_RegOffsetGet(chip);
 *    the chip-select windows of the host bus sit there;
 *  - the board window (bus 6): host = physical + ZVLI_PhysOffsetGet(chip);
 *    the FPGA sits there once chip-select window 1 decodes it.
 * Board set-up runs before driver init, so the helpers map the buses first
 * when nothing has. A physical address is used only when its bus is mapped
 * and covers it; otherwise the helpers answer a status code (not raised) and
 * the caller raises it or, if it returns nothing, does nothing.
 */
#ifndef ZVX_BOARD_COMMON_H
#define ZVX_BOARD_COMMON_H

#include <stdint.h>

#include <span>

#include "zv_types.h"
#include "zvx_board.h"

namespace zvx {

/* Board FPGA registers: offsets from ZVX_FPGA_PHYSICAL. */
namespace fpga {
constexpr ZV_U32 reboot = 0x02;         /* write 1 */
constexpr ZV_U32 pll_reset = 0x08;      /* 0 then 1 */
constexpr ZV_U32 mux_a = 0x12;
constexpr ZV_U32 mux_b = 0x14;
constexpr ZV_U32 mux3 = 0x16;           /* clock-recovery selection id 21 */
constexpr ZV_U32 control = 0x1A;        /* bits below */
constexpr ZV_U32 sfp_tx = 0x1C;         /* SFP transmit control */
constexpr ZV_U32 revision = 0x22;       /* bits 5-4 revision field */
constexpr ZV_U32 pll_serial = 0x30;     /* PLL serial port: 8 idle (port enabled) */
constexpr ZV_U8 pll_serial_idle = 0x08;
constexpr ZV_U32 mdio_word0 = 0x38;     /* u32 */
constexpr ZV_U32 mdio_word1 = 0x3C;     /* u32 */
constexpr ZV_U32 mdio_word2 = 0x40;     /* u32 */
constexpr ZV_U32 mdio_status = 0x44;    /* u32, bit 8 busy */
constexpr ZV_U32 mdio_start = 0x4C;     /* 1 sends the frame, 0 after */
constexpr ZV_U32 brg_mux = 0x50;        /* clock-recovery selection id 14 */
constexpr ZV_U32 pps_fclk = 0x52;       /* id 15 */
constexpr ZV_U32 sma_direction = 0x54;  /* id 16 */
constexpr ZV_U32 pll_source = 0x58;     /* id 22 */

/* Control register bits, each pulsed by writing it 0 and then 1. */
constexpr ZV_U8 control_firmware_init = 0x01;
constexpr ZV_U8 control_framer_reset = 0x02;

/* Revision register: bit 5 revision B, bits 5-4 the revision field. */
constexpr ZV_U8 revision_b = 0x20;
constexpr unsigned revision_field(ZV_U8 r) { return (r >> 4) & 3u; }
} // namespace fpga

/* Chip-select windows of the host bus: {match, mask} pairs. */
constexpr ZV_U32 kWindow0Phys = 0x1E010810u;
constexpr ZV_U32 kFpgaWindowPhys = 0x1E010818u; /* window 1 */
constexpr ZV_U32 kFpgaWindowMatch = 0x1F101007u;

/* Status codes (not raised) when a physical address cannot be reached. */
ZV_U32 unreachable_code(ZV_U32 chip);

/* Host address of physical address phys through the register window (bus 5)
   or the board window (bus 6): 0 and the code in *code when unreachable. */
uintptr_t register_host(ZV_U32 chip, ZV_U32 phys, ZV_U32 *code);
uintptr_t board_host(ZV_U32 chip, ZV_U32 phys, ZV_U32 *code);

/* Host address of the FPGA's register block, with its window opened:
   0 and the code in *code when unreachable. */
uintptr_t fpga_open(ZV_U32 chip, ZV_U32 *code);

/* Host address of a block of the chip's register window (pin multiplexing,
   serdes), or ZVX_NO_ADDRESS. */
uintptr_t register_block(ZV_U32 chip, ZV_U32 block_id);

/* ---- PLL and 10-gigabit PHY, shared by the boards' own sequences --------- */

/* One PLL register write of a sequence. */
struct PllWrite {
    ZV_U8 reg;
    ZV_U8 value;
};

/* The writes in order, each a ZVX_BoardWriteZarlinkPllReg frame. */
void pll_write_all(ZV_U32 chip, std::span<const PllWrite> writes);

/* The PHY set-up after its SFP control: reset, preamble, control, the 280
   program words from 0xCC00, start; 294 clause-45 writes on PHY address
   `port`, settling 1 ms where the PHY needs it. The first failed write's
   status (raised where it failed). */
ZV_status phy_setup(ZV_U8 port);

/* ---- serdes bring-up, shared by the boards' own tables -------------------- */

namespace serdes {

struct RegWrite {
    ZV_U32 offset;
    ZV_U32 value;
};

constexpr ZV_U32 kFirstPort = 20; /* Ethernet port identifiers 20-37 */
constexpr ZV_U32 kLastPort = 37;
constexpr unsigned kPorts = kLastPort - kFirstPort + 1;
constexpr unsigned kRates = 2;

/* A single-lane serdes at one rate: S1 written run, reset, run; the page
   words; S0; S1 with the lane on or off. */
struct SingleRate {
    ZV_U32 s1_run;
    ZV_U32 s1_reset;
    std::span<const RegWrite> page;
    ZV_U32 s1_lane_on;
    ZV_U32 s1_lane_off;
};

/* A quad serdes at one rate: R0 written run, reset, run; then either every
   lane word idle (rate 0) or the common page and each lane's page; then each
   lane word on or off. */
struct QuadRate {
    ZV_U32 r0_run;
    ZV_U32 r0_reset;
    ZV_U32 lane_idle;                          /* 0: no idle step */
    std::span<const RegWrite> common;          /* quad page words */
    std::span<const RegWrite> lane_first;      /* lane 0's page words */
    std::span<const RegWrite> lane;            /* lanes 1-3 */
    ZV_U32 lane_on;
    ZV_U32 lane_off;
};

/* The lane of an Ethernet port in one configuration; a serdes, lane or rate
   beyond the board's means the port has none. */
struct PortSerdes {
    ZV_U32 serdes;
    ZV_U32 lane; /* 0-3, 4 all four lanes */
    ZV_U32 rate;
};
static_assert(sizeof(PortSerdes) == 12);
constexpr ZV_U32 kAllLanes = 4;

/* The two serdes multiplexer words of a configuration. */
struct MuxWords {
    ZV_U32 word0;
    ZV_U32 word1;
};

/* ZVX_SetSerdesMux, ZVX_SerdesSetSingleLane and ZVX_SerdesSetQuadLane on a
   board's own tables and serdes numbers (single-lane serdes 0 and 1, quads
   first_quad to quads_end - 1): 0, or the status code the board's call
   raises (a refused argument writes nothing). */
ZV_U32 set_mux(ZV_U32 chip, ZV_U32 configuration, std::span<const MuxWords> table);
ZV_U32 set_single(ZV_U32 chip, ZV_U32 serdes, ZV_U32 rate, ZV_U8 lanes, std::span<const SingleRate, kRates> rates);
ZV_U32 set_quad(ZV_U32 chip, ZV_U32 serdes, ZV_U32 quads_end, ZV_U32 rate, ZV_U8 lanes,
                std::span<const QuadRate, kRates> rates);

/* The bring-ups of single serdes s and quad serdes q (registers as laid
   out in the serdes block; arguments already checked): true once it came up
   within ten polls of 100 us. */
bool single_up(uintptr_t base, ZV_U32 s, const SingleRate &rate, ZV_U8 lanes);
bool quad_up(uintptr_t base, ZV_U32 q, const QuadRate &rate, ZV_U8 lanes);

/* Turns the port's lane on (on == 1) or off in the serdes's loopback byte and
   brings the serdes up again with it (single-lane below serdes 2, else quad);
   the byte keeps the change even when the serdes does not come up, as the
   lane registers do (a chip without serdes keeps the byte it had). The
   bring-up's status (raised there). */
ZV_status lane_init(ZV_U32 chip, const PortSerdes &e, ZV_U32 on, ZV_U8 &loopback);

/* The loopback byte of a serdes after the port's lane is turned on (on == 1)
   or off (any other value). */
constexpr ZV_U8 loopback_after(ZV_U8 before, ZV_U32 lane, ZV_U32 on)
{
    const ZV_U8 bits = lane == kAllLanes ? 0x0F : static_cast<ZV_U8>(1u << lane);
    return on == 1 ? (before | bits) : static_cast<ZV_U8>(before & ~bits);
}

} // namespace serdes

} // namespace zvx


#endif
