// bridgedemo's routines, compiled once more for bench_lifecycle with this
// header put in front of each source: every call they make into the driver
// (ZV_*) or the board library (ZVX_*) is metered. The program's own road
// then runs unchanged (same arguments, same order, same error discipline),
// and each call leaves one record: its name, the routine it was made from
// and the bus traffic the simulated chip counted while it ran.
//
// A function-like macro per call: inside its own expansion the name is not
// expanded again, so the lambda calls the driver's function itself. The
// public headers are included first, so their declarations stay as they are.
// A call made where the log is off (before and after the table's run) goes
// straight through.
#ifndef ZDRV_BENCH_ROAD_METER_H
#define ZDRV_BENCH_ROAD_METER_H

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "zdrv.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_channel.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_fdb.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_port.h"
#include "zdrv_policer.h"
#include "zsim.h"
#include "zvl_platform.h"
#include "zvx_board.h"

namespace benchroad {

/* One public call as the road made it. `depth` is 0 for a call the
   application made itself, 1 for one it made from a callback the driver ran
   inside another call (whose traffic then includes this one's). `cycles`:
   the chip's virtual time that passed during the call (its delays and
   sleeps; each read of the time counter moves the clock on). */
struct Call {
    const char *name;
    const char *caller;
    int depth;
    zsim::BusCounts traffic;
    std::uint64_t cycles;
};

struct Log {
    bool on = false;
    int depth = 0;
    std::vector<Call> calls;
};

inline Log &log()
{
    static Log l;
    return l;
}

template <class F> decltype(auto) metered(const char *name, const char *caller, F &&call)
{
    Log &l = log();
    if (!l.on)
        return call();
    zsim::Chip &chip = zsim::Chip::instance();
    const zsim::BusCounts before = chip.bus_counts();
    const std::uint64_t start = chip.cycles();
    const std::size_t at = l.calls.size();
    l.calls.push_back(Call{name, caller, l.depth, {}, 0});
    l.depth++;
    struct Done {
        Log &l;
        std::size_t at;
        const zsim::BusCounts &before;
        std::uint64_t start;
        ~Done()
        {
            l.depth--;
            zsim::Chip &chip = zsim::Chip::instance();
            l.calls[at].traffic = chip.bus_counts().since(before);
            l.calls[at].cycles = chip.cycles() - start;
        }
    } done{l, at, before, start};
    return call();
}

} // namespace benchroad

/* The macros themselves only in bridgedemo's sources built for the bench
   (ZVB_METER_CALLS): the benchmarks' own calls stay plain. One per function
   those sources call, generated from them (bench_road_calls.cmake). */
#ifdef ZVB_METER_CALLS
#define ZVB_METERED(name, ...) \
    ::benchroad::metered(#name, __func__, [&]() -> decltype(auto) { return ::name(__VA_ARGS__); })
#include "bench_road_calls.h"
#endif

#endif
