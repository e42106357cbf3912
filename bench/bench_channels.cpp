// Channel records: allocation and release per second on groups of 1,024,
// 16,384 and 65,535 records (the free lists make both constant-time, so the
// figures stay flat across sizes, and nothing is allocated on the way), and
// the commit-time layout and threading of 1 k, 64 k and 1 M records (one pass
// over the limits and one over the records: linear in the records).
//
// The layout figures are those of the planning and threading functions the
// commit runs; a real commit refuses a direction of more than 262,144
// records (the handle's index range), so the 1 M case runs them directly.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_bus_counts.h"
#include "core/system/zvi_driver.h"
#include "core/zvi_channel.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

constexpr ZV_handle kAtmDevice = 0x10000000u | 107; /* class 4, subtype 0: group 0's free list */

/* A driver on the simulated chip whose transmit group 0 holds `records`
   records (the last one the sentinel), threaded. */
class Group {
public:
    explicit Group(ZV_U32 records) : slots_(records)
    {
        zsim::install_and_reset();
        if (ZV_DriverInit() != ZV_OK)
            return;
        ZVI_channel_block &b = ZVI_RegistryGlobalLockGet()->chips[0].tx_channels;
        b = ZVI_channel_block{};
        b.count = records;
        b.slots = slots_.data();
        b.group[0] = ZVI_channel_group{0, 0, records, 0, 0};
        zvi::channels::thread(b.group[0], b.slots);
        ok_ = true;
    }
    ~Group()
    {
        ZVI_RegistryGlobalLockGet()->chips[0].tx_channels = ZVI_channel_block{};
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }

private:
    std::vector<ZVI_channel_slot> slots_;
    bool ok_ = false;
};

/* One record taken and given back. */
void BM_AllocateFree(benchmark::State &state)
{
    Group g(static_cast<ZV_U32>(state.range(0)));
    if (!g.ok()) {
        state.SkipWithError("driver init failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_handle h = ZVI_ChannelAllocate(kAtmDevice, ZVI_CH_HIER_NONE, 1, ZVI_CH_AAL5, nullptr);
        benchmark::DoNotOptimize(h);
        ZVI_ChannelHandleFree(h);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_AllocateFree)->Arg(1024)->Arg(16384)->Arg(65535);

/* The whole group taken, then given back in the order taken. */
void BM_DrainAndRefill(benchmark::State &state)
{
    const ZV_U32 records = static_cast<ZV_U32>(state.range(0));
    Group g(records);
    if (!g.ok()) {
        state.SkipWithError("driver init failed");
        return;
    }
    std::vector<ZV_handle> taken(records - 1);
    benchbus::Scope bus(state);
    for (auto _ : state) {
        for (ZV_handle &h : taken)
            h = ZVI_ChannelAllocate(kAtmDevice, ZVI_CH_HIER_NONE, 1, ZVI_CH_AAL5, nullptr);
        for (ZV_handle h : taken)
            ZVI_ChannelHandleFree(h);
    }
    state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(taken.size()));
}
BENCHMARK(BM_DrainAndRefill)->Arg(1024)->Arg(16384)->Arg(65535);

/* Limits that lay out about `records` records over ten transmit and ten
   receive groups. */
struct Limits {
    std::vector<ZVI_port_limit> holder = std::vector<ZVI_port_limit>(ZVI_PORT_LIMIT_HOLDERS);
    std::vector<ZVI_port_group> group = std::vector<ZVI_port_group>(ZVI_PORT_GROUPS);
    explicit Limits(ZV_U32 records)
    {
        const ZV_U16 per_group = static_cast<ZV_U16>(records / 20);
        for (ZV_U32 h : {0u, 1u, 2u, 3u, 4u, 20u, 38u, 43u, 45u, 46u}) {
            holder[h].word[ZVI_LIMIT_PKT_TX] = per_group;
            holder[h].word[ZVI_LIMIT_PKT_RX] = per_group;
        }
    }
};

/* The layout, the clearing of the two arrays and the threading of every
   group, as the commit does them. The arrays are taken once, outside the
   loop, as the commit takes them once: their first-touch page faults are the
   system's, not the layout's. */
void BM_LayoutAndThreading(benchmark::State &state)
{
    const Limits limits(static_cast<ZV_U32>(state.range(0)));
    const zvi::channels::LayoutCounts counts;
    const zvi::channels::Layout sizes = zvi::channels::plan(limits.holder.data(), limits.group.data(), counts);
    std::vector<ZVI_channel_slot> arrays[2] = {std::vector<ZVI_channel_slot>(sizes.total[0]),
                                               std::vector<ZVI_channel_slot>(sizes.total[1])};
    benchbus::Scope bus(state);
    for (auto _ : state) {
        zvi::channels::Layout layout = zvi::channels::plan(limits.holder.data(), limits.group.data(), counts);
        for (ZV_U32 d : {zvi::channels::Rx, zvi::channels::Tx}) {
            ZVI_channel_slot *slots = arrays[d].data();
            std::memset(slots, 0, arrays[d].size() * sizeof(ZVI_channel_slot));
            for (ZVI_channel_group &g : layout.group[d])
                zvi::channels::thread(g, slots);
            benchmark::DoNotOptimize(slots);
        }
    }
    const auto records = static_cast<int64_t>(sizes.total[0] + sizes.total[1]);
    state.counters["records"] = static_cast<double>(records);
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_LayoutAndThreading)->Arg(1024)->Arg(65536)->Arg(1048576)->Unit(benchmark::kMicrosecond);

} // namespace
