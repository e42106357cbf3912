/*
 * What the board files share: the board FPGA's register map, the ways to a
 * physical board address, and the board state kept between calls.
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
 *
 * Invariants:
 *  1. current_configuration only ever holds a configuration that
 *     ZVX_BoardConfigure accepted and completed (0 at load).
 *  2. serdes_loopback_mode[s] is the set of lanes of serdes s enabled by the
 *     ZVX_BoardSerdesInit calls that brought it up; a failed bring-up leaves
 *     it as it was.
 */
#ifndef ZVX_BOARD_INTERNAL_H
#define ZVX_BOARD_INTERNAL_H

#include <stdint.h>

#include "zv_types.h"
#include "zvx_board.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The accepted configuration, read by ZVX_BoardSerdesInit. */
extern ZV_U32 current_configuration;

/* Enabled lanes of each serdes (bit k = lane k), kept between calls. */
extern ZV_U8 serdes_loopback_mode[ZVX_SERDES_COUNT];

#ifdef __cplusplus
}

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
constexpr ZV_U32 pll_serial = 0x30;     /* PLL serial port, bits below */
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

} // namespace zvx

#endif

#endif
