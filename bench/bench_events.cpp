// Draining an event queue: ZV_PollEvents (polled path, under the registry
// lock) and ZVI_IntEventService (interrupt path) over 64, 1,024 and 4,096
// entries of mixed classes (0, 17, 32, 48) to callbacks that do nothing, on a
// system committed on the simulated chip. The entries are written between
// timed drains; items_per_second is events per second, so the cost per event
// is its inverse and should not grow with the queue's size.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bus_counts.h"
#include "core/events/zvi_event_dispatch.h"
#include "core/events/zvi_event_service.h"
#include "bench_context.h"
#include "firmware/dps_image_builder.h"
#include "zdrv.h"
#include "zdrv_events.h"
#include "zsim.h"
#include "zsim_event_queues.h"

namespace {

constexpr ZV_U32 kQueue = 1;          /* the polled queue the benchmark drains */
constexpr ZV_U32 kService = 0x200000; /* its service bit */
constexpr ZV_U32 kTdiId = 100;        /* a TDI serial: the port lookups of class 17 run */

void nothing(ZV_U32, ZV_U32, ZV_U32) {}

/* A committed chip whose queue 1 is polled with `entries` entries. */
class System {
public:
    explicit System(ZV_U16 entries)
    {
        zsim::install_and_reset();
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, iw_config_);
        queues_.queue[kQueue] = ZV_int_queue_entry{entries, 0};
        ok_ = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK && ZV_SysCommit() == ZV_OK;
        for (ZV_U32 type : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 10u, 31u})
            ok_ = ok_ && ZV_ControlRegister(type, reinterpret_cast<ZV_callback>(nothing)) == ZV_OK;
    }
    ~System()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }

    /* n entries, the classes in turn. */
    static void fill(ZV_U32 n)
    {
        static constexpr ZV_U32 kWords[] = {0x00000001u, 0x11000000u | kTdiId << 16 | 0x2000u, 0x20002000u,
                                            0x30002000u};
        zsim::EventQueues &q = zsim::Chip::instance().block<zsim::EventQueues>();
        for (ZV_U32 i = 0; i < n; i++)
            q.write_entry(kQueue, kWords[i % 4], i & 3u);
    }

private:
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    alignas(8) unsigned char iw_config_[256] = {};
    bool ok_ = false;
};

void BM_PollEvents(benchmark::State &state)
{
    const auto n = static_cast<ZV_U32>(state.range(0));
    System system(static_cast<ZV_U16>(n));
    if (!system.ok()) {
        state.SkipWithError("system commit failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        bus.pause();
        state.PauseTiming();
        System::fill(n);
        state.ResumeTiming();
        bus.resume();
        if (ZV_PollEvents(0, kQueue, n) != ZV_OK) {
            state.SkipWithError("poll failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_PollEvents)->Arg(64)->Arg(1024)->Arg(4096);

void BM_IntEventService(benchmark::State &state)
{
    const auto n = static_cast<ZV_U32>(state.range(0));
    System system(static_cast<ZV_U16>(n));
    if (!system.ok()) {
        state.SkipWithError("system commit failed");
        return;
    }
    benchbus::Scope bus(state);
    for (auto _ : state) {
        bus.pause();
        state.PauseTiming();
        System::fill(n - 1); /* the service stops at the first free entry: one stays free */
        state.ResumeTiming();
        bus.resume();
        ZVI_IntEventService(0, kService);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (n - 1));
}
BENCHMARK(BM_IntEventService)->Arg(64)->Arg(1024)->Arg(4096);

} // namespace
