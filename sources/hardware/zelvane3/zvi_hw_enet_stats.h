/*
 * Ethernet device statistics, the MAC half, and the running 64-bit totals
 * every statistics record of the Ethernet and packet-interface code keeps.
 *
 * A record is a run of 64-bit counters, each two 32-bit halves, high first
 * (ZV_stats_enet and the other API statistics records). A chip counter of w
 * bits is added to its total by replacing the total's low w bits with the
 * chip's value; a value below the bits it replaces means the chip counter
 * wrapped once since the last read, and 2^w is added. The value is masked to
 * w bits first, so bits above the counter's width (whatever the chip leaves
 * there) never reach the total.
 *
 * The MAC counters of a device's PHY p lie in its block at 0x400 + 0x100 p:
 * 43 registers, counter k of the record at register k, widths 16, 22, 25 or
 * 31 bits (kMacCounters). Reading them never clears them; the device's reset
 * pulses ifm bit 8, which does.
 */
#ifndef ZVI_HW_ENET_STATS_H
#define ZVI_HW_ENET_STATS_H

#include <stdint.h>

#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_ENET_MAC_COUNTERS 43u        /* counters 0-42 of ZV_stats_enet */
#define ZVI_ENET_MAC_COUNTER_BLOCK 0x400u /* + 0x100 x PHY in the MAC block */
#define ZVI_ENET_MAC_COUNTER_STRIDE 0x100u
#define ZVI_ENET_STATS_SERIAL 57u        /* first serial-arbiter counter of a MAC port's record */

/* Adds the device's MAC counters (0-42) into the record. The window is the
   chip's register window, port the device's port identifier (20-35).
   @return ZV_ERR_ZDRV without the registry lock, or for a port that is not
           a MAC port
   @return ZV_ERR_ENET_DEV_UNINITIALIZED when the handle names no created
           Ethernet device (nothing read) */
ZV_status ZVI_HwZelwireStatistics(ZV_handle device, uintptr_t window, ZV_U32 port, void *record);
/* Clears the record (all 63 counters) and the PHY's MAC counters: ifm of
   the PHY written with bit 7 cleared, then bit 8 set, then bit 7 restored
   from the device's interface option 5, then bit 8 cleared.
   @return as ZVI_HwZelwireStatistics (the record is cleared first) */
ZV_status ZVI_HwZelwireStatisticsReset(ZV_handle device, uintptr_t window, ZV_U32 port, void *record);

#ifdef __cplusplus
}

#include <cstddef>
#include <cstring>

namespace zvi::stats {

/* Counter k of a record of 64-bit counters (two halves, high first). */
inline ZV_U64 get(const void *record, ZV_U32 k)
{
    ZV_U32 w[2];
    std::memcpy(w, static_cast<const char *>(record) + 8 * k, sizeof w);
    return (ZV_U64)w[0] << 32 | w[1];
}
inline void set(void *record, ZV_U32 k, ZV_U64 v)
{
    const ZV_U32 w[2] = {(ZV_U32)(v >> 32), (ZV_U32)v};
    std::memcpy(static_cast<char *>(record) + 8 * k, w, sizeof w);
}
/* Counters first .. first + n - 1 back to 0. */
inline void clear(void *record, ZV_U32 first, ZV_U32 n)
{
    std::memset(static_cast<char *>(record) + 8 * first, 0, 8 * (size_t)n);
}

/* The total after a read of a `width`-bit chip counter (1-32 bits). */
constexpr ZV_U64 widen(ZV_U64 total, ZV_U32 value, ZV_U32 width)
{
    const ZV_U64 mask = width >= 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
    const ZV_U64 now = value & mask;
    ZV_U64 next = (total & ~mask) | now;
    if (now < (total & mask))
        next += mask + 1;
    return next;
}
static_assert(widen(0xFFF0, 0x0005, 16) == 0x10005);          /* a 16-bit wrap adds 0x15 */
static_assert(widen(0x1FFFFFF, 0x3, 25) == 0x2000003);        /* a 25-bit wrap */
static_assert(widen(0x1'FFFFFFFF, 0x1, 32) == 0x2'00000001);  /* the carry reaches the high half */
static_assert(widen(0x10, 0xFFFF0020, 16) == 0x20);           /* bits above the width never count */

inline void add(void *record, ZV_U32 k, ZV_U32 value, ZV_U32 width)
{
    set(record, k, widen(get(record, k), value, width));
}

/* Register offset and width of MAC counter k (0-42). */
struct MacCounter {
    ZV_U8 offset;
    ZV_U8 width;
};
inline constexpr MacCounter kMacCounters[ZVI_ENET_MAC_COUNTERS] = {
    {0x00, 25}, {0x04, 25}, {0x08, 25}, {0x0C, 25}, {0x10, 25}, {0x14, 25}, {0x18, 25}, {0x1C, 31}, /* 0-7 */
    {0x20, 25}, {0x24, 16}, {0x28, 25}, {0x2C, 22}, {0x30, 25}, {0x34, 16}, {0x38, 16}, {0x3C, 16}, /* 8-15 */
    {0x40, 16}, {0x44, 16}, {0x48, 16}, {0x4C, 16}, {0x50, 16}, {0x54, 16}, {0x58, 16}, {0x5C, 16}, /* 16-23 */
    {0x60, 31}, {0x64, 25}, {0x68, 25}, {0x6C, 31}, {0x70, 16}, {0x74, 16}, {0x78, 16}, {0x7C, 16}, /* 24-31 */
    {0x80, 16}, {0x84, 16}, {0x88, 16}, {0x8C, 16}, {0x90, 16}, {0x94, 16}, {0x98, 16}, {0x9C, 16}, /* 32-39 */
    {0xA0, 16}, {0xA4, 16}, {0xA8, 16},                                                             /* 40-42 */
};
static_assert(offsetof(ZV_stats_enet, rx_packets) == 8 * 8 && kMacCounters[8].offset == 0x20);
static_assert(offsetof(ZV_stats_enet, tx_undersize) == 8 * 42 && kMacCounters[42].offset == 0xA8);
static_assert(offsetof(ZV_stats_enet, rx_host_frames) == 8 * 44);
static_assert(offsetof(ZV_stats_enet, serial_stats) == 8 * ZVI_ENET_STATS_SERIAL);
constexpr bool offsets_in_order()
{
    for (ZV_U32 k = 0; k < ZVI_ENET_MAC_COUNTERS; k++)
        if (kMacCounters[k].offset != 4 * k)
            return false;
    return true;
}
static_assert(offsets_in_order());

} // namespace zvi::stats
#endif

#endif
