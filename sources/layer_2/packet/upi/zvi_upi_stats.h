/*
 * The widening of chip counters into the 64-bit totals of a UPI packet
 * device's statistics record (two u32 halves, high first), and the serial
 * arbiter's six counters at the record's end. C++ only.
 */
#ifndef ZVI_UPI_STATS_H
#define ZVI_UPI_STATS_H

#ifndef __cplusplus
#error "layer_2/packet/upi/zvi_upi_stats.h is C++ only"
#endif

#include <cstring>

#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_enet_stats.h"
#include "zdrv_line_stats.h"
#include "zv_types.h"

namespace zvi::upi_pkt {

/* The total of counter[2] after a read of a `width`-bit (16 or 32) chip counter. */
inline void widen(ZV_U32 (&counter)[2], ZV_U32 value, ZV_U32 width)
{
    const ZV_U64 total = zvi::stats::widen(ZV_U64{counter[0]} << 32 | counter[1], value, width);
    counter[0] = static_cast<ZV_U32>(total >> 32);
    counter[1] = static_cast<ZV_U32>(total);
}

/* The serial arbiter's counters of the record, copied out, handed to fn and
   copied back. */
template <typename Fn> ZV_status serial_counters(ZV_U32 (*serial)[2], Fn fn)
{
    ZVI_cfu_port_statistics sa;
    static_assert(sizeof sa == ZV_STATS_SERIAL_COUNTERS * 8);
    std::memcpy(&sa, serial, sizeof sa);
    const ZV_status s = fn(&sa);
    std::memcpy(serial, &sa, sizeof sa);
    return s;
}

} // namespace zvi::upi_pkt

#endif
