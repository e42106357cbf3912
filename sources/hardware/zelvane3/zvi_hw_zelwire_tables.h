/*
 * What the Zelwire MAC code derives from an interface mode and from the PHYs
 * in use, as constant tables and pure functions (no registry, no chip):
 * interface codes and PHY masks, TBI values, gigabit classification, the
 * frequency a block needs, the service (timeslot) tables, interface rates,
 * the transmit rate-limit factor and the time-stamp type remap.
 *
 * Service tables are 16-byte rows of PHY numbers in service order ended by
 * 0xFF; row r serves a group with r + 1 PHYs in use.
 */
#ifndef ZVI_HW_ZELWIRE_TABLES_H
#define ZVI_HW_ZELWIRE_TABLES_H

#ifndef __cplusplus
#error "hardware/zelvane3/zvi_hw_zelwire_tables.h is C++ only"
#endif

#include <array>
#include <bit>
#include <cstddef>
#include <optional>

#include "zv_types.h"

namespace zvi::zelwire {

inline constexpr ZV_U32 kModes = 17;                  /* interface modes 0-16 */
inline constexpr ZV_U8 kNoCode = 0xFF;

/* Interface code of a mode in zwc2 (kNoCode: a mode the MAC refuses). */
inline constexpr std::array<ZV_U8, kModes> kInterfaceCode = {
    kNoCode, 2, 4, kNoCode, 0, 1, 6, 5, 5, kNoCode, 7, 7, 7, 7, 7, 4, 4,
};
constexpr bool mode_accepted(ZV_U32 mode) { return mode < kModes && kInterfaceCode[mode] != kNoCode; }

/* PHYs a port of the mode may use, by group. */
constexpr ZV_U32 available_phys(ZV_U32 mode, ZV_U32 group)
{
    switch (mode) {
    case 1: return group == 0 ? 0x00Fu : 0x0F0u;
    case 4: case 5: return group == 0 ? 0x00Fu : 0xFF0u;
    case 13: return group == 0 ? 0x001u : 0u;
    case 2: case 6: case 7: case 8: case 10: case 11: case 12: case 14: case 15: case 16:
        return group == 0 ? 0x001u : 0x010u;
    default: return 0;
    }
}

/* Speed register (g0p / g1p) value of a mode. */
constexpr ZV_U32 speed_value(ZV_U32 mode) { return mode == 10 ? 0x320000u : mode == 11 ? 0x320010u : 0x320020u; }

/* The TBI words a port create (and a modify) writes for its group. */
struct TbiValues {
    ZV_U32 tcntr;
    ZV_U32 tanad; /* 0: not written */
    ZV_U32 tbic;
};
constexpr bool tbi_serdes_mode(ZV_U32 mode) { return mode == 8 || (mode >= 10 && mode <= 16); }
constexpr TbiValues tbi_values(ZV_U32 mode)
{
    if (tbi_serdes_mode(mode)) {
        const ZV_U32 tcntr = (mode == 14 || mode == 16) ? 0x9200u
                                                        : 0x8000u | (mode == 10 ? 0u : mode == 11 ? 0x2000u : 0x40u);
        return {tcntr, 0x1A0u, 0x8020u};
    }
    return {(mode == 1 || mode == 4 || mode == 5) ? 0xA000u : 0x8040u, 0u, 0x8030u};
}
static_assert(tbi_values(12).tcntr == 0x8040u && tbi_values(12).tbic == 0x8020u);
static_assert(tbi_values(4).tcntr == 0xA000u && tbi_values(4).tbic == 0x8030u);

/* Multi-PHY (fast) groups are those of modes 1, 4 and 5. */
constexpr bool multi_phy(ZV_U32 mode) { return mode == 1 || mode == 4 || mode == 5; }
/* A PHY of the port itself counts as gigabit in these modes... */
constexpr bool own_gigabit(ZV_U32 mode) { return mode < 15 && ((0x5384u >> mode) & 1u); }
/* ...and a PHY of the partner port unless the partner is multi-PHY. */
constexpr bool partner_gigabit(ZV_U32 mode) { return !multi_phy(mode); }

inline constexpr ZV_U64 kGigabitHz = 125000000, kFastHz = 25000000, kBaseHz = 7500000, kMode13Hz = 320000000;

/* The system clock a block needs: this port's mode and PHYs in use, the
   partner's when there is one. */
constexpr ZV_U64 needed_clock(ZV_U32 mode, ZV_U32 phys, std::optional<ZV_U32> partner_mode, ZV_U32 partner_phys)
{
    if (mode == 13)
        return kMode13Hz;
    ZV_U64 giga = 0, fast = 0;
    const ZV_U64 own = std::popcount(phys & 0xFFFu);
    (own_gigabit(mode) ? giga : fast) += own;
    if (partner_mode) {
        const ZV_U64 other = std::popcount(partner_phys & 0xFFFu);
        (partner_gigabit(*partner_mode) ? giga : fast) += other;
    }
    return kGigabitHz * giga + kFastHz * fast + kBaseHz;
}
static_assert(needed_clock(2, 0x001, 2, 0x010) == 257500000u);
static_assert(needed_clock(4, 0x00F, 4, 0xFF0) == 307500000u);
static_assert(needed_clock(15, 0x001, 15, 0x010) == 25000000u + 125000000u + 7500000u);

/* ---- service tables ---- */

inline constexpr ZV_U8 kEnd = 0xFF;
inline constexpr std::size_t kRowBytes = 16;
inline constexpr std::size_t kMaxEntries = 15;
using Row = std::array<ZV_U8, kRowBytes>;

template <std::size_t N> constexpr Row row(const ZV_U8 (&entries)[N])
{
    static_assert(N < kRowBytes, "a row keeps room for its end mark");
    Row r{};
    for (auto &b : r)
        b = kEnd;
    for (std::size_t i = 0; i < N; i++)
        r[i] = entries[i];
    return r;
}

inline constexpr std::array<Row, 1> g0_giga = {row({0})};
inline constexpr std::array<Row, 1> g1_giga = {row({4})};
inline constexpr std::array<Row, 4> g0_fast = {row({0}), row({0, 1}), row({0, 1, 2}), row({0, 1, 2, 3})};
inline constexpr std::array<Row, 8> g1_fast = {
    row({4}), row({4, 5}), row({4, 5, 6}), row({4, 5, 6, 7}), row({4, 5, 6, 7, 8}), row({4, 5, 6, 7, 8, 9}),
    row({4, 5, 6, 7, 8, 9, 10}), row({4, 5, 6, 7, 8, 9, 10, 11}),
};
inline constexpr std::array<Row, 1> g0_giga_g1_giga = {row({0, 4})};
inline constexpr std::array<Row, 4> g0_fast_g1_giga = {
    row({4, 0}), row({4, 0, 4, 1}), row({4, 0, 4, 1, 4, 2}), row({4, 0, 4, 1, 4, 2, 4, 3}),
};
inline constexpr std::array<Row, 8> g0_giga_g1_fast = {
    row({0, 4}),
    row({0, 4, 0, 5}),
    row({0, 4, 0, 5, 0, 6}),
    row({0, 4, 0, 5, 0, 6, 0, 7}),
    row({0, 4, 0, 5, 0, 6, 0, 7, 0, 8}),
    row({0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 9}),
    row({0, 4, 0, 5, 6, 0, 7, 0, 8, 0, 9, 10}),
    row({0, 4, 5, 0, 6, 0, 7, 8, 0, 9, 0, 10, 11}),
};

/* Entries of a row before its end mark. */
constexpr std::size_t entries(const Row &r)
{
    std::size_t n = 0;
    while (n < r.size() && r[n] != kEnd)
        n++;
    return n;
}
static_assert(entries(g0_giga_g1_fast[2]) == 6 && entries(g0_giga_g1_fast[7]) == 13);

/* One group as the service table sees it. */
struct GroupLoad {
    bool present;
    bool single; /* a single-PHY (giga) group */
    ZV_U32 count; /* PHYs in use */
};

/* How a table choice fails. */
enum class TableError { none, single_with_many, too_many_phys, too_long };

struct Table {
    TableError error = TableError::none;
    ZV_U8 entry[kRowBytes] = {};
    std::size_t count = 0;
};

/* The service table for the groups given (at least one present, each present
   group with a count of 1 or more). */
constexpr Table service_table(GroupLoad g0, GroupLoad g1)
{
    Table t;
    for (const GroupLoad &g : {g0, g1})
        if (g.present && g.single && g.count >= 2) {
            t.error = TableError::single_with_many;
            return t;
        }
    if ((g0.present && !g0.single && g0.count >= 5) || (g1.present && !g1.single && g1.count >= 9)) {
        t.error = TableError::too_many_phys;
        return t;
    }
    auto append = [&t](const Row &r) {
        for (std::size_t i = 0; i < entries(r); i++) {
            if (t.count == kRowBytes) {
                t.error = TableError::too_long;
                return;
            }
            t.entry[t.count++] = r[i];
        }
    };
    if (g0.present && g1.present) {
        if (!g0.single && g1.single)
            append(g0_fast_g1_giga[g0.count - 1]);
        else if (!g0.single && !g1.single) {
            append(g0_fast[g0.count - 1]);
            append(g1_fast[g1.count - 1]);
        } else if (g0.single && !g1.single)
            append(g0_giga_g1_fast[g1.count - 1]);
        else
            append(g0_giga_g1_giga[0]);
    } else if (g0.present) {
        append(g0.single ? g0_giga[0] : g0_fast[g0.count - 1]);
    } else {
        append(g1.single ? g1_giga[0] : g1_fast[g1.count - 1]);
    }
    if (t.error == TableError::none && t.count > kMaxEntries)
        t.error = TableError::too_long;
    return t;
}
static_assert(service_table({true, true, 1}, {true, false, 3}).count == 6);
static_assert(service_table({true, false, 4}, {true, false, 8}).count == 12);

/* ---- devices ---- */

/* Interface rate in Mb/s of a device (0: a mode the MAC refuses). */
constexpr ZV_U32 interface_rate(ZV_U32 mode, ZV_U32 operating_speed)
{
    switch (mode) {
    case 2: case 8: case 12: case 13: case 14: case 15: case 16: return 1000;
    case 4: case 5: case 6: case 10: case 11: return 100;
    case 1: case 7: return (operating_speed == 3 || operating_speed == 255) ? 1000 : operating_speed == 2 ? 100 : 10;
    default: return 0;
    }
}

inline constexpr ZV_U32 kNoLimit = 0xFFFFFFFFu;

/* The largest factor the MAC holds (ifm bits 16-27). */
inline constexpr ZV_U32 kRateLimitFactorMax = 0xFFF;

/* Transmit rate-limit factor for a limit of `rate` b/s on an interface of
   `if_mbps`; f is the quotient the factor comes from (0 when none). The MAC
   then sends at if_mbps x 100 / (100 + factor). A limit slower than the MAC
   can go gets the largest factor, its slowest rate: masking a larger factor
   to the field's 12 bits would send faster, not slower. */
struct RateLimit {
    ZV_U32 factor;
    ZV_U32 f;
};
constexpr RateLimit rate_limit(ZV_U32 if_mbps, ZV_U32 rate_high, ZV_U32 rate_low)
{
    const ZV_U64 rate = (ZV_U64)rate_high << 32 | rate_low;
    if (rate < 1000000u || (rate_high == kNoLimit && rate_low == kNoLimit))
        return {0, 0};
    const ZV_U64 q = ((ZV_U64)if_mbps * 100000000u) / rate;
    const ZV_U32 f = q > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZV_U32)q;
    if (f < 100)
        return {0, f};
    return {f - 100 > kRateLimitFactorMax ? kRateLimitFactorMax : f - 100, f};
}
static_assert(rate_limit(1000, 0, 500000000).factor == 100);
static_assert(rate_limit(1000, 0, 999999).factor == 0);
static_assert(rate_limit(100, 0, 1000000000).factor == 0);

/* Time-stamp type of the application to the MAC's (nullopt: 7 and above). */
constexpr std::optional<ZV_U8> timestamp_remap(ZV_U8 type)
{
    constexpr ZV_U8 kMap[] = {2, 0, 1, 4, 5, 12, 13};
    if (type >= sizeof kMap)
        return std::nullopt;
    return kMap[type];
}

} // namespace zvi::zelwire

#endif
