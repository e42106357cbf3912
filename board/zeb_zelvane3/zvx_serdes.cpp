/*
 * The development board's serdes: two single-lane serdes (0, 1) and three
 * quad serdes (2-4) that carry the Ethernet MACs and XGI interfaces to the
 * board, their multiplexer by board configuration, and which lane serves
 * each Ethernet port. The bring-up sequences' steps are shared with the
 * reduced board (zvx_board_common.h); the values here are this board's.
 *
 * Invariants:
 *  1. A bad serdes number or rate is refused before any register is written.
 *  2. serdes_loopback_mode changes only for a port with a serdes, and keeps
 *     its new value whether or not the serdes then comes up with it.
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

using namespace zvx::serdes;

constexpr unsigned kConfigurations = 23; /* 0-22; 21 and 22 lie beyond the last configuration */

/* ---- single-lane bring-up by rate ----------------------------------------- */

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

constexpr ZV_U32 kQuadLaneIdle = 0x1600000; /* rate 0: every lane first */
constexpr RegWrite kQuadCommon1[] = {{0x08, 0x5E0A}, {0x04, 0x9ED5}, {0x00, 0x009C}, {0x0C, 0xAA00}};
/* Rate 1 lane page words; lane 0 writes them in its own order. */
constexpr RegWrite kQuadLane1[] = {{0x00, 0x3882}, {0x04, 0x726B}, {0x0C, 0x0F14}, {0x10, 0x830C}, {0x14, 0x8000}};
constexpr RegWrite kQuadLane1First[] = {{0x10, 0x830C}, {0x14, 0x8000}, {0x00, 0x3882}, {0x04, 0x726B}, {0x0C, 0x0F14}};
constexpr QuadRate kQuadRates[kRates] = {
    {0x50000, 0x40000, kQuadLaneIdle, {}, {}, {}, 0x5638080, 0x5638000},
    {0xD0000, 0xC0000, 0, kQuadCommon1, kQuadLane1First, kQuadLane1, 0x7638080, 0x7638000},
};

/* ---- configuration tables ----------------------------------------------------- */

/* serdes_mux_configurations: the multiplexer words of each configuration. */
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

} // namespace

extern "C" {

ZV_status ZVX_SetSerdesMux(ZV_U32 chip, ZV_U32 configuration)
{
    if (const ZV_U32 code = zvx::serdes::set_mux(chip, configuration, serdes_mux_configurations))
        return ZVI_ERROR(code);
    return ZV_OK;
}

ZV_status ZVX_SerdesSetSingleLane(ZV_U32 chip, ZV_U32 serdes, ZV_U32 rate, ZV_U8 lanes)
{
    if (const ZV_U32 code = zvx::serdes::set_single(chip, serdes, rate, lanes, kSingleRates))
        return ZVI_ERROR(code);
    return ZV_OK;
}

ZV_status ZVX_SerdesSetQuadLane(ZV_U32 chip, ZV_U32 serdes, ZV_U32 rate, ZV_U8 lanes)
{
    if (const ZV_U32 code = zvx::serdes::set_quad(chip, serdes, ZVX_SERDES_COUNT, rate, lanes, kQuadRates))
        return ZVI_ERROR(code);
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
    return zvx::serdes::lane_init(chip, e, on, serdes_loopback_mode[e.serdes]);
}

} // extern "C"
