/*
 * The serdes bring-up steps both boards share; each board gives its own
 * values by rate (zvx_board_common.h) and checks its own serdes numbers.
 *
 * Block layout (32-bit words from ZVX_SerdesBaseGet):
 *   0x00, 0x04          serdes multiplexer
 *   0x10 + 8s           single serdes s: S0 control, S1 control and status
 *                       (bit 28 set once up)
 *   0x20 + 24(q - 2)    quad serdes q: R0 control, R1-R4 lanes 0-3, R5 status
 *                       (any of 0x1111 set once up)
 *   0x400 s             configuration page of single serdes s
 *   0x980 + 0x400(q-2)  configuration page Q of quad serdes q; lane k's page
 *                       at Q + 0x80(k + 1)
 */
#define ZVI_SOURCE "../board/zeb_common/zvx_serdes_shared"
#include "core/zvi_status.h"

#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"
#include "zvl_platform.h"
#include "zv_errors.h"
#include "zvx_board_common.h"

namespace {

constexpr ZV_U32 kMux0 = 0x00; /* the serdes multiplexer words */
constexpr ZV_U32 kMux1 = 0x04;
constexpr ZV_U32 kFirstQuad = 2; /* serdes 0 and 1 are single-lane */
constexpr unsigned kReadyRounds = 10;
constexpr ZV_U32 kReadyStepUs = 100;

constexpr ZV_U32 single_s0(ZV_U32 s) { return 0x10 + 8 * s; }
constexpr ZV_U32 single_s1(ZV_U32 s) { return 0x14 + 8 * s; }
constexpr ZV_U32 single_page(ZV_U32 s) { return 0x400 * s; }
constexpr ZV_U32 kSingleS0 = 0x1C002;
constexpr ZV_U32 kSingleReady = 1u << 28;

constexpr ZV_U32 quad_r(ZV_U32 q, unsigned n) { return 0x20 + 24 * (q - 2) + 4 * n; }
constexpr ZV_U32 quad_page(ZV_U32 q) { return 0x980 + 0x400 * (q - 2); }
constexpr ZV_U32 lane_page(ZV_U32 q, unsigned k) { return quad_page(q) + 0x80 * (k + 1); }
constexpr unsigned kQuadStatus = 5;
constexpr ZV_U32 kQuadReady = 0x1111;

using zvx::serdes::RegWrite;

void write_all(uintptr_t page, std::span<const RegWrite> writes)
{
    for (const RegWrite &w : writes)
        ZVL_RegWrite32(page + w.offset, w.value);
}

/* Up to ten rounds of 100 us for `ready` bits of the word at reg. */
bool came_up(uintptr_t reg, ZV_U32 ready)
{
    for (unsigned round = 0; round < kReadyRounds; round++) {
        ZVL_Delay(kReadyStepUs);
        if (ZVL_RegRead32(reg) & ready)
            return true;
    }
    return false;
}

} // namespace

namespace zvx::serdes {

bool single_up(uintptr_t base, ZV_U32 s, const SingleRate &r, ZV_U8 lanes)
{
    const uintptr_t s0 = base + single_s0(s), s1 = base + single_s1(s);
    ZVL_RegWrite32(s1, r.s1_run);
    ZVL_RegWrite32(s1, r.s1_reset);
    ZVL_RegWrite32(s1, r.s1_run);
    ZVL_Delay(1);
    write_all(base + single_page(s), r.page);
    ZVL_RegWrite32(s0, kSingleS0);
    ZVL_RegWrite32(s1, lanes ? r.s1_lane_on : r.s1_lane_off);
    return came_up(s1, kSingleReady);
}

bool quad_up(uintptr_t base, ZV_U32 q, const QuadRate &r, ZV_U8 lanes)
{
    const uintptr_t r0 = base + quad_r(q, 0);
    ZVL_RegWrite32(r0, r.r0_run);
    ZVL_RegWrite32(r0, r.r0_reset);
    ZVL_RegWrite32(r0, r.r0_run);
    ZVL_Delay(1);
    if (r.lane_idle)
        for (unsigned k = 0; k < 4; k++)
            ZVL_RegWrite32(base + quad_r(q, 1 + k), r.lane_idle);
    write_all(base + quad_page(q), r.common);
    for (unsigned k = 0; k < 4; k++)
        write_all(base + lane_page(q, k), k == 0 ? r.lane_first : r.lane);
    for (unsigned k = 0; k < 4; k++)
        ZVL_RegWrite32(base + quad_r(q, 1 + k), ((lanes >> k) & 1u) ? r.lane_on : r.lane_off);
    return came_up(base + quad_r(q, kQuadStatus), kQuadReady);
}

ZV_U32 set_mux(ZV_U32 chip, ZV_U32 configuration, std::span<const MuxWords> table)
{
    if (configuration >= table.size())
        return ZV_ERR_BOARD_CONFIGURATION;
    const uintptr_t base = ZVX_SerdesBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return zvx::unreachable_code(chip);
    ZVL_RegWrite32(base + kMux0, table[configuration].word0);
    ZVL_RegWrite32(base + kMux1, table[configuration].word1);
    return 0;
}

ZV_U32 set_single(ZV_U32 chip, ZV_U32 serdes, ZV_U32 rate, ZV_U8 lanes, std::span<const SingleRate, kRates> rates)
{
    if (serdes >= kFirstQuad)
        return ZV_ERR_SERDES_ILLEGAL;
    if (rate >= kRates)
        return ZV_ERR_SERDES_RATE;
    const uintptr_t base = ZVX_SerdesBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return zvx::unreachable_code(chip);
    return single_up(base, serdes, rates[rate], lanes) ? 0 : ZV_ERR_SERDES_INIT;
}

ZV_U32 set_quad(ZV_U32 chip, ZV_U32 serdes, ZV_U32 quads_end, ZV_U32 rate, ZV_U8 lanes,
                std::span<const QuadRate, kRates> rates)
{
    if (serdes < kFirstQuad || serdes >= quads_end)
        return ZV_ERR_SERDES_ILLEGAL;
    if (rate >= kRates)
        return ZV_ERR_SERDES_RATE;
    const uintptr_t base = ZVX_SerdesBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return zvx::unreachable_code(chip);
    return quad_up(base, serdes, rates[rate], lanes) ? 0 : ZV_ERR_SERDES_INIT;
}

ZV_status lane_init(ZV_U32 chip, const PortSerdes &e, ZV_U32 on, ZV_U8 &loopback)
{
    /* The mask changes before the bring-up and stays changed when the serdes
       does not come up: the lane registers were written with it, so the mask
       says what the registers hold. The failure still reaches the caller.
       Only a chip without serdes registers is refused before any write. */
    const ZV_U8 before = loopback;
    loopback = loopback_after(before, e.lane, on);
    const ZV_status s = e.serdes < 2 ? ZVX_SerdesSetSingleLane(chip, e.serdes, e.rate, loopback)
                                     : ZVX_SerdesSetQuadLane(chip, e.serdes, e.rate, loopback);
    if (ZV_ERROR_P(s) && ZVX_SerdesBaseGet(chip) == ZVX_NO_ADDRESS)
        loopback = before;
    return s;
}

} // namespace zvx::serdes

extern "C" uintptr_t ZVX_SerdesBaseGet(ZV_U32 chip) { return zvx::register_block(chip, ZVI_HW_BLOCK_SERDES); }
