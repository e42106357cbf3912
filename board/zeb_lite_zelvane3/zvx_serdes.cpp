/*
 * The reduced board's serdes: single-lane serdes 0 and 1 and quad serdes 2,
 * their multiplexer by board configuration, and which lane serves each
 * Ethernet port. The bring-up sequences' steps are shared with the
 * development board (zvx_board_common.h); the values here are this board's.
 *
 * Invariants:
 *  1. A bad serdes number or rate is refused before any register is written.
 *  2. serdes_loopback_mode changes only for a port with a serdes, and keeps
 *     its new value whether or not the serdes then comes up with it.
 */
#define ZVI_SOURCE "../board/zeb_lite_zelvane3/zvx_serdes"
#include "core/zvi_status.h"

#include <array>

#include "zvl_access.h"
#include "zvx_board_internal.h"

extern "C" {
ZV_U8 serdes_loopback_mode[ZVX_LITE_SERDES_COUNT] = {0, 0, 0};
}

namespace {

using namespace zvx::serdes;

constexpr unsigned kConfigurations = 23; /* 0-22; 18-22 lie beyond the last configuration */
constexpr ZV_U32 kQuad = 2;

/* ---- single-lane bring-up by rate ----------------------------------------- */

/* Rate 0 writes 0x48C before 0x480 on this board. */
constexpr RegWrite kSinglePage0[] = {{0x184, 0x9641}, {0x188, 0x2352}, {0x18C, 0xA600}, {0x30C, 0x0B0F},
                                     {0x484, 0x8300}, {0x48C, 0x0200}, {0x480, 0x808A}};
constexpr RegWrite kSinglePage1[] = {{0x300, 0x3882}, {0x184, 0x9ED5}, {0x188, 0x5E52},
                                     {0x18C, 0xD900}, {0x30C, 0x0F0F}, {0x198, 0x8400},
                                     {0x480, 0x808A}, {0x484, 0x8300}, {0x48C, 0x0200}};
constexpr SingleRate kSingleRates[kRates] = {
    {0x5001, 0x5000, kSinglePage0, 0x95801, 0x15801},
    {0xF001, 0xF000, kSinglePage1, 0x9F801, 0x1F801},
};

/* ---- quad bring-up by rate --------------------------------------------------- */

constexpr RegWrite kQuadCommon1[] = {{0x08, 0x5E0A}, {0x04, 0x9ED5}, {0x00, 0x009C}, {0x0C, 0xAA00}};
constexpr RegWrite kQuadLane1[] = {{0x00, 0x3882}, {0x04, 0x726B}, {0x0C, 0x0F14}, {0x10, 0x830C}, {0x14, 0x8000}};
constexpr QuadRate kQuadRates[kRates] = {
    {0x50000, 0x40000, 0x1600000, {}, {}, {}, 0x5638080, 0x5638000},
    {0xD0000, 0xC0000, 0, kQuadCommon1, kQuadLane1, kQuadLane1, 0x7638080, 0x7638000},
};

/* ---- configuration tables ----------------------------------------------------- */

/* serdes_mux_configurations: the multiplexer words of each configuration. */
constexpr MuxWords kMuxUsed = {0x09489FFF, 0x00000FFF};
constexpr std::array<MuxWords, kConfigurations> serdes_mux_configurations = [] {
    std::array<MuxWords, kConfigurations> t{};
    for (unsigned n : {0u, 1u, 8u, 11u})
        t[n] = kMuxUsed;
    return t;
}();

/* Configurations that bring serdes 0, 1 and 2 up (lanes off, rate 0). */
constexpr ZV_U32 kSerdesConfigurations = 0x1803; /* 0, 1, 11, 12 */
constexpr unsigned kSerdesConfigurationLimit = 13;

/* port_to_serdes: the serdes lane of each Ethernet port (20-37);
   {3, 5, 2} means the port has none. */
using PortRow = std::array<PortSerdes, kPorts>;
constexpr PortSerdes kNoLane = {ZVX_LITE_SERDES_NONE, 5, 2};

constexpr PortRow port_row(bool quad_ports, bool single_ports)
{
    PortRow row{};
    row.fill(kNoLane);
    auto set = [&row](ZV_U32 port, PortSerdes e) { row[port - kFirstPort] = e; };
    if (quad_ports) {
        set(20, {kQuad, 2, 0});
        set(21, {kQuad, 3, 0});
    }
    if (single_ports) {
        set(28, {0, 0, 0});
        set(29, {1, 0, 0});
        set(30, {kQuad, 0, 0});
        set(31, {kQuad, 1, 0});
    }
    return row;
}

constexpr PortRow kRowAll = port_row(true, true); /* 0, 1, 11 */
constexpr PortRow kRow8 = port_row(false, true);
constexpr PortRow kNoPorts = port_row(false, false);
constexpr PortRow kZeroRow{}; /* beyond the last configuration */

constexpr std::array<PortRow, kConfigurations> port_to_serdes = {{
    kRowAll,  /*  0 */
    kRowAll,  /*  1 */
    kNoPorts, /*  2 */
    kNoPorts, /*  3 */
    kNoPorts, /*  4 */
    kNoPorts, /*  5 */
    kNoPorts, /*  6 */
    kNoPorts, /*  7 */
    kRow8,    /*  8 */
    kNoPorts, /*  9 */
    kNoPorts, /* 10 */
    kRowAll,  /* 11 */
    kNoPorts, /* 12 */
    kNoPorts, /* 13 */
    kNoPorts, /* 14 */
    kNoPorts, /* 15 */
    kNoPorts, /* 16 */
    kNoPorts, /* 17 */
    kZeroRow, /* 18 */
    kZeroRow, /* 19 */
    kZeroRow, /* 20 */
    kZeroRow, /* 21 */
    kZeroRow, /* 22 */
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
    if (const ZV_U32 code = zvx::serdes::set_quad(chip, serdes, kQuad + 1, rate, lanes, kQuadRates))
        return ZVI_ERROR(code);
    return ZV_OK;
}

ZV_status ZVX_SerDesSet(ZV_U32 chip, ZV_U32 configuration)
{
    if (configuration >= kConfigurations)
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    if (configuration < kSerdesConfigurationLimit && ((kSerdesConfigurations >> configuration) & 1u)) {
        ZV_status s = ZVX_SerdesSetSingleLane(chip, 0, 0, 0);
        if (!ZV_ERROR_P(s))
            s = ZVX_SerdesSetSingleLane(chip, 1, 0, 0);
        if (!ZV_ERROR_P(s))
            s = ZVX_SerdesSetQuadLane(chip, kQuad, 0, 0);
        if (ZV_ERROR_P(s))
            return s;
    }
    return ZVX_SetSerdesMux(chip, configuration);
}

ZV_status ZVX_BoardSerdesInit(ZV_U32 chip, ZV_U16 port, ZV_U32 on)
{
    if (port < kFirstPort || port > kLastPort || current_configuration >= kConfigurations)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const PortSerdes &e = port_to_serdes[current_configuration][port - kFirstPort];
    if (e.serdes >= ZVX_LITE_SERDES_COUNT || e.lane > kAllLanes || e.rate >= kRates)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return zvx::serdes::lane_init(chip, e, on, serdes_loopback_mode[e.serdes]);
}

} // extern "C"
