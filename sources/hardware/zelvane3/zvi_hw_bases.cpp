// Register block bases: the table from block id to offset in the register window.
#include "hardware/zelvane3/zvi_hw_bases.h"

#include <array>

namespace {

constexpr ZV_U32 kNone = ZVI_HW_NO_BLOCK;

/* Offset of each block id, in id order. */
constexpr std::array<ZV_U32, ZVI_HW_BLOCK_IDS> kBlockOffset = {
    0x7000,  /*  0 agent arbiter */
    0x6000,  /*  1 CFU */
    0xFB00,  /*  2 */
    0x25400, /*  3 (same block as 4) */
    0x25400, /*  4 clock-recovery DCO */
    0x25400, /*  5 (same block as 4) */
    0x25620, /*  6 clock-recovery mux */
    kNone,   /*  7 */
    0xA000,  /*  8 FMU */
    kNone,   /*  9 */
    0x12000, /* 10 TDI */
    0xC600,  /* 11 UPI */
    kNone,   /* 12 */
    0x14000, /* 13 Zelwire MACs */
    0xD000,  /* 14 XGI */
    0xB000,  /* 15 MII management */
    0xC200,  /* 16 BRGs, scheduler timing */
    0x25000, /* 17 */
    0x3000,  /* 18 ZMM of bus 0 */
    0xC240,  /* 19 */
    0xC280,  /* 20 interrupt controller */
    0x10000, /* 21 */
    0x10100, /* 22 host-bus reset control */
    0x10200, /* 23 bus monitor, bus 0 */
    0x10400, /* 24 bus monitor, bus 1 */
    0x10600, /* 25 bus monitor, bus 2; internal-RAM partition */
    0x10700, /* 26 register-interface monitor */
    0x10800, /* 27 second register-interface monitor */
    0x10A00, /* 28 bus monitor, bus 3; host bus interface unit */
    0x2000,  /* 29 device control */
    0x2800,  /* 30 hardware policers */
    0x5800,  /* 31 */
    0x10E00, /* 32 framer control (board support) */
    0x8000,  /* 33 pin multiplexing */
    0x8280,  /* 34 serdes */
    0x25580, /* 35 global time stamp, PTP */
    0x6400,  /* 36 engine groups */
    0x10C00, /* 37 status blocks */
    0x11400, /* 38 status block */
    0x11800, /* 39 saved around host-bus reset */
    0x10F00, /* 40 function disable */
    0x8288,  /* 41 SyncE serdes clock output */
    0x10F08, /* 42 device identification */
};

static_assert(kBlockOffset[ZVI_HW_BLOCK_FUNCTION_DISABLE] == 0x10F00);
static_assert(kBlockOffset[ZVI_HW_BLOCK_IDENTIFICATION] == 0x10F08);
static_assert(kBlockOffset[7] == kNone && kBlockOffset[9] == kNone && kBlockOffset[12] == kNone);

} // namespace

extern "C" {

ZV_U32 ZVI_HwBaseGet(ZV_U32 id) { return id < kBlockOffset.size() ? kBlockOffset[id] : kNone; }

uintptr_t ZVI_HwZmmBase(uintptr_t window, ZV_U32 n)
{
    return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_ZMM0) + (uintptr_t)n * ZVI_HW_ZMM_STRIDE;
}

uintptr_t ZVI_FunctionDisableBaseGet(uintptr_t window) { return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_FUNCTION_DISABLE); }

uintptr_t ZVI_HwHostBiuGet(uintptr_t window) { return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_BUS_MONITOR_3); }

} // extern "C"
