/*
 * The serdes: two single-lane serdes (0, 1) and three quad serdes (2-4) that
 * carry the Ethernet MACs and XGI interfaces to the board, their multiplexer
 * by board configuration, and which lane serves each Ethernet port.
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
 *
 * Invariants:
 *  1. A bad serdes number or rate is refused before any register is written.
 *  2. serdes_loopback_mode changes only for a port with a serdes, and keeps
 *     its new value only when the serdes came up with it.
 */
#define ZVI_SOURCE "../board/zeb_zelvane3/zvx_serdes"
#include "core/zvi_status.h"

#include <array>
#include <span>

#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"
#include "zvl_platform.h"
#include "zvx_board_internal.h"

extern "C" {
ZV_U8 serdes_loopback_mode[ZVX_SERDES_COUNT] = {0, 0, 0, 0, 0};
}

namespace {

constexpr unsigned kConfigurations = 23; /* 0-22; 21 and 22 lie beyond the last configuration */
constexpr ZV_U32 kFirstPort = 20;        /* Ethernet port identifiers 20-37 */
constexpr ZV_U32 kLastPort = 37;
constexpr unsigned kPorts = kLastPort - kFirstPort + 1;
constexpr unsigned kRates = 2;
constexpr unsigned kReadyRounds = 10;
constexpr ZV_U32 kReadyStepUs = 100;

/* ---- registers ------------------------------------------------------------ */

constexpr ZV_U32 kMux0 = 0x00;
constexpr ZV_U32 kMux1 = 0x04;

constexpr ZV_U32 single_s0(ZV_U32 s) { return 0x10 + 8 * s; }
constexpr ZV_U32 single_s1(ZV_U32 s) { return 0x14 + 8 * s; }
constexpr ZV_U32 single_page(ZV_U32 s) { return 0x400 * s; }
constexpr ZV_U32 kSingleReady = 1u << 28;

constexpr ZV_U32 quad_r(ZV_U32 q, unsigned n) { return 0x20 + 24 * (q - 2) + 4 * n; }
constexpr ZV_U32 quad_page(ZV_U32 q) { return 0x980 + 0x400 * (q - 2); }
constexpr ZV_U32 lane_page(ZV_U32 q, unsigned k) { return quad_page(q) + 0x80 * (k + 1); }
constexpr unsigned kQuadStatus = 5;
constexpr ZV_U32 kQuadReady = 0x1111;

struct RegWrite {
    ZV_U32 offset;
    ZV_U32 value;
};

/* ---- single-lane bring-up by rate ----------------------------------------- */

struct SingleRate {
    ZV_U32 s1_run;     /* S1 out of reset; written, then s1_reset, then again */
    ZV_U32 s1_reset;
    std::span<const RegWrite> page;
    ZV_U32 s1_lane_on;
    ZV_U32 s1_lane_off;
};

constexpr ZV_U32 kSingleS0 = 0x1C002;
constexpr RegWrite kSinglePage0[] = {{0x184, 0x9641}, {0x188, 0x2352}, {0x18C, 0xA600}, {0x30C, 0x0B0F},
                                     {0x484, 0x8300}, {0x480, 0x808A}, {0x48C, 0x0200}};
constexpr RegWrite kSinglePage1[] = {{0x300, 0x3882}, {0x184, 0x9ED5}, {0x188, 0x5E52},
                                     {0x18C, 0xD900}, {0x30C, 0x0F0F}, {0x198, 0x8400},
                                     {0x480, 0x808A}, {0x484, 0x8300}, {0x48C, 0x0200}};
constexpr SingleRate kSingleRates[kRates] = {
    {0x5001, 0x5000, kSinglePage0, 0x95801, 0x15801},
    {0xF001, 0xF000, kSinglePage1, 0x9F801, 0x1F801},
};

/* ---- quad bring-up by rate --------------------------------------------------- */

struct QuadRate {
    ZV_U32 r0_run; /* R0 out of reset; written, then r0_reset, then again */
    ZV_U32 r0_reset;
    ZV_U32 lane_on;
    ZV_U32 lane_off;
};

constexpr QuadRate kQuadRates[kRates] = {
    {0x50000, 0x40000, 0x5638080, 0x5638000},
    {0xD0000, 0xC0000, 0x7638080, 0x7638000},
};
constexpr ZV_U32 kQuadLaneIdle = 0x1600000;                 /* rate 0: every lane first */
constexpr RegWrite kQuadCommon1[] = {{0x08, 0x5E0A}, {0x04, 0x9ED5}, {0x00, 0x009C}, {0x0C, 0xAA00}};
/* Rate 1 lane page words; lane 0 writes them in its own order. */
constexpr RegWrite kQuadLane1[] = {{0x00, 0x3882}, {0x04, 0x726B}, {0x0C, 0x0F14}, {0x10, 0x830C}, {0x14, 0x8000}};
constexpr RegWrite kQuadLane1First[] = {{0x10, 0x830C}, {0x14, 0x8000}, {0x00, 0x3882}, {0x04, 0x726B}, {0x0C, 0x0F14}};

/* ---- configuration tables ----------------------------------------------------- */

/* serdes_mux_configurations: the multiplexer words of each configuration. */
struct MuxWords {
    ZV_U32 word0;
    ZV_U32 word1;
};
constexpr MuxWords kMuxStandard = {0x0000091B, 0x7FFF071C};
constexpr MuxWords kMuxNone = {0, 0};
constexpr std::array<MuxWords, kConfigurations> serdes_mux_configurations = {{
    kMuxStandard,               /*  0 */
    {0x00FFF91B, 0x7FFF071C},   /*  1 */
    kMuxNone,                   /*  2 */
    kMuxNone,                   /*  3 */
    {0x08000249, 0x7FFF04D3},   /*  4 */
    {0x00000F3B, 0x7FFF071C},   /*  5 */
    {0x00000FFF, 0x7FFF071C},   /*  6 */
    {0x00000FFF, 0x7FFF071C},   /*  7 */
    {0x000009FF, 0x7FFF071C},   /*  8 */
    kMuxStandard,               /*  9 */
    kMuxStandard,               /* 10 */
    kMuxStandard,               /* 11 */
    kMuxStandard,               /* 12 */
    kMuxNone,                   /* 13 */
    kMuxNone,                   /* 14 */
    kMuxNone,                   /* 15 */
    {0x00FFFFFF, 0x7FFF04FF},   /* 16 */
    kMuxStandard,               /* 17 */
    {0x00FFFF3F, 0x7FFF071C},   /* 18 */
    {0x00000249, 0x7FFF071C},   /* 19 */
    kMuxNone,                   /* 20 */
    kMuxNone,                   /* 21 */
    kMuxNone,                   /* 22 */
}};

/* The serdes a configuration brings up (lanes disabled) and their rates. */
constexpr ZV_U32 kUnused = ZVX_SERDES_NO_RATE;
struct SerdesRates {
    ZV_U32 single; /* serdes 0 and 1 */
    ZV_U32 quad[3]; /* serdes 2, 3, 4 */
};
constexpr SerdesRates kNoSerdes = {kUnused, {kUnused, kUnused, kUnused}};
constexpr SerdesRates kStandardRates = {0, {1, 0, 0}};
constexpr std::array<SerdesRates, kConfigurations> kSerdesRates = {{
    kStandardRates,              /*  0 */
    kStandardRates,              /*  1 */
    kNoSerdes,                   /*  2 */
    kNoSerdes,                   /*  3 */
    {1, {1, 1, 1}},              /*  4 */
    kStandardRates,              /*  5 */
    kStandardRates,              /*  6 */
    kStandardRates,              /*  7 */
    kStandardRates,              /*  8 */
    kStandardRates,              /*  9 */
    kStandardRates,              /* 10 */
    kNoSerdes,                   /* 11: ports come up one by one */
    kNoSerdes,                   /* 12 */
    kNoSerdes,                   /* 13 */
    kNoSerdes,                   /* 14 */
    kNoSerdes,                   /* 15 */
    kNoSerdes,                   /* 16 */
    {0, {kUnused, kUnused, 1}},  /* 17 */
    kNoSerdes,                   /* 18 */
    {0, {kUnused, 1, 0}},        /* 19 */
    {0, {1, 1, 0}},              /* 20 */
    kNoSerdes,                   /* 21 */
    kNoSerdes,                   /* 22 */
}};

/* port_to_serdes: the serdes lane of each Ethernet port (20-37), 12 bytes
   per entry; {5, 5, 2} means the port has none. */
struct PortSerdes {
    ZV_U32 serdes; /* 0-4, 5 none */
    ZV_U32 lane;   /* 0-3, 4 all four lanes, 5 none */
    ZV_U32 rate;   /* 0, 1; 2 none */
};
static_assert(sizeof(PortSerdes) == 12);
using PortRow = std::array<PortSerdes, kPorts>;

constexpr PortSerdes kNoLane = {ZVX_SERDES_NONE, ZVX_SERDES_NO_LANE, ZVX_SERDES_NO_RATE};

/* The port layout of configuration 11: ports 22-25 on quad 3 (lanes 0, 2,
   1, 3), 26 and 27 on singles 1 and 0, 32-35 on quad 4 lanes 0-3, 36 on all
   lanes of quad 2; the other ports have no serdes. A serdes whose rate is
   kUnused serves no port. */
constexpr PortRow port_row(SerdesRates r)
{
    PortRow row{};
    row.fill(kNoLane);
    auto set = [&row](ZV_U32 port, ZV_U32 serdes, ZV_U32 lane, ZV_U32 rate) {
        if (rate != kUnused)
            row[port - kFirstPort] = {serdes, lane, rate};
    };
    constexpr ZV_U32 quad3_lanes[4] = {0, 2, 1, 3};
    for (ZV_U32 i = 0; i < 4; i++) {
        set(22 + i, 3, quad3_lanes[i], r.quad[1]);
        set(32 + i, 4, i, r.quad[2]);
    }
    set(26, 1, 0, r.single);
    set(27, 0, 0, r.single);
    set(36, 2, ZVX_SERDES_ALL_LANES, r.quad[0]);
    return row;
}

constexpr PortRow kRow11 = port_row(kStandardRates);
constexpr PortRow kNoPorts = port_row(kNoSerdes);
constexpr PortRow kZeroRow{}; /* beyond the last configuration */

/* BOARD DATA TO BE SUPPLIED: the port rows of configurations 0, 1, 4-10,
   12, 13 and 17-20 are not known here. Until supplied they follow
   configuration 11's port layout, with the rates at which the configuration
   brings its serdes up (configurations without serdes of their own use
   configuration 11's rates). */
constexpr std::array<PortRow, kConfigurations> port_to_serdes = {{
    port_row(kSerdesRates[0]),  /*  0 */
    port_row(kSerdesRates[1]),  /*  1 */
    kNoPorts,                   /*  2 */
    kNoPorts,                   /*  3 */
    port_row(kSerdesRates[4]),  /*  4 */
    port_row(kSerdesRates[5]),  /*  5 */
    port_row(kSerdesRates[6]),  /*  6 */
    port_row(kSerdesRates[7]),  /*  7 */
    port_row(kSerdesRates[8]),  /*  8 */
    port_row(kSerdesRates[9]),  /*  9 */
    port_row(kSerdesRates[10]), /* 10 */
    kRow11,                     /* 11 */
    kRow11,                     /* 12 */
    kRow11,                     /* 13 */
    kNoPorts,                   /* 14 */
    kNoPorts,                   /* 15 */
    kNoPorts,                   /* 16 */
    port_row(kSerdesRates[17]), /* 17 */
    kRow11,                     /* 18 */
    port_row(kSerdesRates[19]), /* 19 */
    port_row(kSerdesRates[20]), /* 20 */
    kZeroRow,                   /* 21 */
    kZeroRow,                   /* 22 */
}};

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

extern "C" {

uintptr_t ZVX_SerdesBaseGet(ZV_U32 chip) { return zvx::register_block(chip, ZVI_HW_BLOCK_SERDES); }

ZV_status ZVX_SetSerdesMux(ZV_U32 chip, ZV_U32 configuration)
{
    if (configuration >= kConfigurations)
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    const uintptr_t base = ZVX_SerdesBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    ZVL_RegWrite32(base + kMux0, serdes_mux_configurations[configuration].word0);
    ZVL_RegWrite32(base + kMux1, serdes_mux_configurations[configuration].word1);
    return ZV_OK;
}

ZV_status ZVX_SerdesSetSingleLane(ZV_U32 chip, ZV_U32 serdes, ZV_U32 rate, ZV_U8 lanes)
{
    if (serdes >= 2)
        return ZVI_ERROR(ZV_ERR_SERDES_ILLEGAL);
    if (rate >= kRates)
        return ZVI_ERROR(ZV_ERR_SERDES_RATE);
    const uintptr_t base = ZVX_SerdesBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    const SingleRate &r = kSingleRates[rate];
    const uintptr_t s0 = base + single_s0(serdes), s1 = base + single_s1(serdes);
    ZVL_RegWrite32(s1, r.s1_run);
    ZVL_RegWrite32(s1, r.s1_reset);
    ZVL_RegWrite32(s1, r.s1_run);
    ZVL_Delay(1);
    write_all(base + single_page(serdes), r.page);
    ZVL_RegWrite32(s0, kSingleS0);
    ZVL_RegWrite32(s1, lanes ? r.s1_lane_on : r.s1_lane_off);
    if (!came_up(s1, kSingleReady))
        return ZVI_ERROR(ZV_ERR_SERDES_INIT);
    return ZV_OK;
}

ZV_status ZVX_SerdesSetQuadLane(ZV_U32 chip, ZV_U32 serdes, ZV_U32 rate, ZV_U8 lanes)
{
    if (serdes < 2 || serdes >= ZVX_SERDES_COUNT)
        return ZVI_ERROR(ZV_ERR_SERDES_ILLEGAL);
    if (rate >= kRates)
        return ZVI_ERROR(ZV_ERR_SERDES_RATE);
    const uintptr_t base = ZVX_SerdesBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    const QuadRate &r = kQuadRates[rate];
    const uintptr_t r0 = base + quad_r(serdes, 0);
    ZVL_RegWrite32(r0, r.r0_run);
    ZVL_RegWrite32(r0, r.r0_reset);
    ZVL_RegWrite32(r0, r.r0_run);
    ZVL_Delay(1);
    if (rate == 0) {
        for (unsigned k = 0; k < 4; k++)
            ZVL_RegWrite32(base + quad_r(serdes, 1 + k), kQuadLaneIdle);
    } else {
        write_all(base + quad_page(serdes), kQuadCommon1);
        for (unsigned k = 0; k < 4; k++)
            write_all(base + lane_page(serdes, k), k == 0 ? std::span<const RegWrite>(kQuadLane1First)
                                                          : std::span<const RegWrite>(kQuadLane1));
    }
    for (unsigned k = 0; k < 4; k++)
        ZVL_RegWrite32(base + quad_r(serdes, 1 + k), ((lanes >> k) & 1u) ? r.lane_on : r.lane_off);
    if (!came_up(base + quad_r(serdes, kQuadStatus), kQuadReady))
        return ZVI_ERROR(ZV_ERR_SERDES_INIT);
    return ZV_OK;
}

ZV_status ZVX_SerDesSet(ZV_U32 chip, ZV_U32 configuration)
{
    if (configuration >= kConfigurations)
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    const SerdesRates &r = kSerdesRates[configuration];
    ZV_status s = ZV_OK;
    if (r.single != kUnused)
        for (ZV_U32 serdes = 0; serdes < 2 && !ZV_ERROR_P(s); serdes++)
            s = ZVX_SerdesSetSingleLane(chip, serdes, r.single, 0);
    for (ZV_U32 q = 2; q < ZVX_SERDES_COUNT && !ZV_ERROR_P(s); q++)
        if (r.quad[q - 2] != kUnused)
            s = ZVX_SerdesSetQuadLane(chip, q, r.quad[q - 2], 0);
    if (ZV_ERROR_P(s))
        return s;
    return ZVX_SetSerdesMux(chip, configuration);
}

ZV_status ZVX_BoardSerdesInit(ZV_U32 chip, ZV_U16 port, ZV_U32 on)
{
    if (port < kFirstPort || port > kLastPort || current_configuration >= kConfigurations)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const PortSerdes &e = port_to_serdes[current_configuration][port - kFirstPort];
    if (e.serdes >= ZVX_SERDES_NONE || e.lane >= ZVX_SERDES_NO_LANE || e.rate >= ZVX_SERDES_NO_RATE)
        return ZVI_ERROR(ZV_ERR_CONFIG);

    const ZV_U8 before = serdes_loopback_mode[e.serdes];
    const ZV_U8 bits = e.lane == ZVX_SERDES_ALL_LANES ? 0x0F : static_cast<ZV_U8>(1u << e.lane);
    const ZV_U8 after = on == 1 ? (before | bits) : (before & ~bits);
    serdes_loopback_mode[e.serdes] = after;
    const ZV_status s = e.serdes < 2 ? ZVX_SerdesSetSingleLane(chip, e.serdes, e.rate, after)
                                     : ZVX_SerdesSetQuadLane(chip, e.serdes, e.rate, after);
    if (ZV_ERROR_P(s)) {
        serdes_loopback_mode[e.serdes] = before; /* the serdes did not come up with it */
        return s;
    }
    return ZV_OK;
}

} // extern "C"
