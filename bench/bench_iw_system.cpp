// Bridging-system creation on the simulated chip: the learning ring of 1,024,
// 65,536 and 1,048,576 entries, and the forwarding hash of size codes 5-15
// (1,024 to 1,048,576 buckets), through the bridging creator the public
// create calls (each run gives the system back, untimed).
//
// Counters: per_entry (time / ring entries), per_bucket (time / buckets).
// Flat figures across the sizes mean the cost grows with the size only.
#define ZVI_SOURCE "../bench/bench_iw_system"
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "bench_bus_counts.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv.h"
#include "zsim.h"
#include "bench_packet_bus.h"

namespace {

constexpr ZV_U32 kPacketBus = 1;
constexpr ZV_U32 kPacketBytes = 0x20000000u; /* 512 MiB of simulated packet memory */

/* The driver on a simulated chip with enlarged packet memory (every virtual
   bus above 3 on it), an interworking record with learning and one bridging
   pool. Built once and kept. */
class Chip {
public:
    static Chip &instance()
    {
        static Chip c;
        return c;
    }
    bool ok() const { return ok_; }
    const char *why() const { return why_; }

    /* One create and, untimed, its release. */
    bool cycle(benchmark::State &state, benchbus::Scope &bus, ZV_U32 type, const ZV_iw_sys_bridging &cfg)
    {
        ZV_handle h = 0;
        if (ZVI_IwBridgeSystemCreate(&h, 0, type, &cfg) != ZV_OK)
            return false;
        bus.pause();
        state.PauseTiming();
        const bool released = ZVI_IwBridgeSystemRelease(0, h) == ZV_OK;
        ZVI_IwSystemIndexGive(&tables_.bridging_pool, zvi::handle_index(h));
        state.ResumeTiming();
        bus.resume();
        return released;
    }

private:
    Chip()
    {
        if (!big_packet_bus_driver(kPacketBytes, kPacketBus, &why_))
            return;
        ZVI_registry &reg = *ZVI_RegistryGlobalLockGet();
        global_ = static_cast<ZVI_iw_global_record *>(std::calloc(1, sizeof(ZVI_iw_global_record)));
        global_->iw_max.bridging_systems = 1;
        global_->iw_max.iw_ports = 64;
        global_->iw_modes = ZVI_IW_MODE_LEARNING;
        zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, global_);
        if (ZVI_IwSystemInitialize(1, 0, &tables_.bridging_pool, reinterpret_cast<void **>(&tables_.bridging),
                                   sizeof(ZVI_iw_bridging_system)) != ZV_OK)
            return;
        reg.chips[0].iw_systems = &tables_;
        ok_ = true;
    }

    bool ok_ = false;
    const char *why_ = "no simulated chip";
    ZVI_iw_global_record *global_ = nullptr;
    ZVI_iw_system_tables tables_{};
};

ZV_iw_sys_bridging base()
{
    ZV_iw_sys_bridging c{};
    c.fdb_hash_size = ZV_IW_BRIDGING_NO_HASH;
    c.member_set_hash_size = 0;
    c.learning_int_mode = 1;
    c.learning_int_rate = 16;
    return c;
}

void BM_CreateWithRing(benchmark::State &state)
{
    Chip &chip = Chip::instance();
    if (!chip.ok()) {
        state.SkipWithError(chip.why());
        return;
    }
    ZV_iw_sys_bridging cfg = base();
    cfg.learning = 1;
    cfg.learning_queue_size = static_cast<ZV_U32>(state.range(0));
    benchbus::Scope bus(state);
    for (auto _ : state)
        if (!chip.cycle(state, bus, 1, cfg)) {
            state.SkipWithError("create failed");
            return;
        }
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CreateWithRing)->Arg(1024)->Arg(65536)->Arg(1048576)->Unit(benchmark::kMillisecond);

void BM_CreateWithHash(benchmark::State &state)
{
    Chip &chip = Chip::instance();
    if (!chip.ok()) {
        state.SkipWithError(chip.why());
        return;
    }
    ZV_iw_sys_bridging cfg = base();
    cfg.fdb_hash_size = static_cast<ZV_U8>(state.range(0));
    benchbus::Scope bus(state);
    for (auto _ : state)
        if (!chip.cycle(state, bus, 1, cfg)) {
            state.SkipWithError("create failed");
            return;
        }
    state.counters["per_bucket"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ZVI_HashEntriesGet(cfg.fdb_hash_size),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CreateWithHash)->DenseRange(5, 15)->Unit(benchmark::kMillisecond);

} // namespace
