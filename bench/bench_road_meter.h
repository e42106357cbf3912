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

#define ZVB_METERED(name, ...) \
    ::benchroad::metered(#name, __func__, [&]() -> decltype(auto) { return ::name(__VA_ARGS__); })

#define ZV_ChannelCreate(...) ZVB_METERED(ZV_ChannelCreate, __VA_ARGS__)
#define ZV_ChannelEnable(...) ZVB_METERED(ZV_ChannelEnable, __VA_ARGS__)
#define ZV_ChannelStatistics(...) ZVB_METERED(ZV_ChannelStatistics, __VA_ARGS__)
#define ZV_ControlRegister(...) ZVB_METERED(ZV_ControlRegister, __VA_ARGS__)
#define ZV_DeviceCreate(...) ZVB_METERED(ZV_DeviceCreate, __VA_ARGS__)
#define ZV_DeviceEnable(...) ZVB_METERED(ZV_DeviceEnable, __VA_ARGS__)
#define ZV_DeviceStatistics(...) ZVB_METERED(ZV_DeviceStatistics, __VA_ARGS__)
#define ZV_Display(...) ZVB_METERED(ZV_Display, __VA_ARGS__)
#define ZV_DriverInit(...) ZVB_METERED(ZV_DriverInit, __VA_ARGS__)
#define ZV_DriverRelease(...) ZVB_METERED(ZV_DriverRelease, __VA_ARGS__)
#define ZV_ErrorString(...) ZVB_METERED(ZV_ErrorString, __VA_ARGS__)
#define ZV_FeatureInit(...) ZVB_METERED(ZV_FeatureInit, __VA_ARGS__)
#define ZV_HostReceive(...) ZVB_METERED(ZV_HostReceive, __VA_ARGS__)
#define ZV_HostRecover(...) ZVB_METERED(ZV_HostRecover, __VA_ARGS__)
#define ZV_HostSend(...) ZVB_METERED(ZV_HostSend, __VA_ARGS__)
#define ZV_IwClassFilterAdd(...) ZVB_METERED(ZV_IwClassFilterAdd, __VA_ARGS__)
#define ZV_IwFlowAdd(...) ZVB_METERED(ZV_IwFlowAdd, __VA_ARGS__)
#define ZV_IwFlowAggregationCreate(...) ZVB_METERED(ZV_IwFlowAggregationCreate, __VA_ARGS__)
#define ZV_IwFlowAggregationModify(...) ZVB_METERED(ZV_IwFlowAggregationModify, __VA_ARGS__)
#define ZV_IwFlowStatistics(...) ZVB_METERED(ZV_IwFlowStatistics, __VA_ARGS__)
#define ZV_IwForwardingRuleFindAll(...) ZVB_METERED(ZV_IwForwardingRuleFindAll, __VA_ARGS__)
#define ZV_IwLearningQueueService(...) ZVB_METERED(ZV_IwLearningQueueService, __VA_ARGS__)
#define ZV_IwMacAddressInsert(...) ZVB_METERED(ZV_IwMacAddressInsert, __VA_ARGS__)
#define ZV_IwPortCreate(...) ZVB_METERED(ZV_IwPortCreate, __VA_ARGS__)
#define ZV_IwPortStatistics(...) ZVB_METERED(ZV_IwPortStatistics, __VA_ARGS__)
#define ZV_IwRxBindingCreate(...) ZVB_METERED(ZV_IwRxBindingCreate, __VA_ARGS__)
#define ZV_IwStatistics(...) ZVB_METERED(ZV_IwStatistics, __VA_ARGS__)
#define ZV_IwSystemBuild(...) ZVB_METERED(ZV_IwSystemBuild, __VA_ARGS__)
#define ZV_IwSystemCreate(...) ZVB_METERED(ZV_IwSystemCreate, __VA_ARGS__)
#define ZV_IwTxBindingCreate(...) ZVB_METERED(ZV_IwTxBindingCreate, __VA_ARGS__)
#define ZV_MemoryAvailable(...) ZVB_METERED(ZV_MemoryAvailable, __VA_ARGS__)
#define ZV_ModuleInit(...) ZVB_METERED(ZV_ModuleInit, __VA_ARGS__)
#define ZV_PoolAlloc(...) ZVB_METERED(ZV_PoolAlloc, __VA_ARGS__)
#define ZV_PoolCreate(...) ZVB_METERED(ZV_PoolCreate, __VA_ARGS__)
#define ZV_PoolFree(...) ZVB_METERED(ZV_PoolFree, __VA_ARGS__)
#define ZV_PortCreate(...) ZVB_METERED(ZV_PortCreate, __VA_ARGS__)
#define ZV_PortEnable(...) ZVB_METERED(ZV_PortEnable, __VA_ARGS__)
#define ZV_QNodeCreate(...) ZVB_METERED(ZV_QNodeCreate, __VA_ARGS__)
#define ZV_ShapingBlockCreate(...) ZVB_METERED(ZV_ShapingBlockCreate, __VA_ARGS__)
#define ZV_ShapingGroupCreate(...) ZVB_METERED(ZV_ShapingGroupCreate, __VA_ARGS__)
#define ZV_ShapingGroupEnable(...) ZVB_METERED(ZV_ShapingGroupEnable, __VA_ARGS__)
#define ZV_SysCommit(...) ZVB_METERED(ZV_SysCommit, __VA_ARGS__)
#define ZV_SysInit(...) ZVB_METERED(ZV_SysInit, __VA_ARGS__)
#define ZV_SysPsuEnable(...) ZVB_METERED(ZV_SysPsuEnable, __VA_ARGS__)
#define ZV_SysSchedulerCreate(...) ZVB_METERED(ZV_SysSchedulerCreate, __VA_ARGS__)
#define ZVX_BoardConfigure(...) ZVB_METERED(ZVX_BoardConfigure, __VA_ARGS__)
#define ZVX_BoardSerdesInit(...) ZVB_METERED(ZVX_BoardSerdesInit, __VA_ARGS__)

#endif
