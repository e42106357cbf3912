// Pool blocks taken and given back, on a board of 4 virtual banks and on one
// of 44 (40 empty descriptors ahead of the 4 real banks): a take checks that
// the new head lies in chip memory, so the bank count must not show. Two
// levels: the public calls (registry lock, handle check) and the internal
// take and give-back. Then the bare cost of a public call: the registry lock
// taken and released, by one thread and by two at once. Every figure is per
// operation (one take or one give-back, one lock round), with the simulated
// chip's share of the time. The public pool figures also carry the lock's
// part measured beside them (lock_cycles_per_op, above_lock_cycles_per_op,
// lock_share): the lock is the chip's hardware semaphore, so its register
// read and write are the floor of every public call.
#define ZVI_SOURCE "../bench/bench_pool"
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "bench_bus_counts.h"
#include "core/memory/zvi_memory.h"
#include "core/system/zvi_driver.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "bench_model_share.h"
#include "zdrv.h"
#include "zdrv_pool.h"
#include "zsim.h"
#include "zvl_platform.h"

namespace {

constexpr ZV_U32 kEmptyBanks = 40;

ZV_U32 one_chip() { return 1; }

/* The platform's banks after kEmptyBanks descriptors of no bus. */
ZV_U32 many_banks(ZV_U8 index, ZVL_bus_mapping *out)
{
    if (index < kEmptyBanks) {
        *out = ZVL_bus_mapping{};
        out->bus = 5;
        return 0;
    }
    return ZVL_GetVbank((ZV_U8)(index - kEmptyBanks), out);
}

const ZVI_board_answers kManyBanks = {one_chip, many_banks};

/* A driver on the simulated chip with one committed host buffer pool. */
class Committed {
public:
    explicit Committed(bool forty_four)
    {
        zsim::install_and_reset();
        zsim::Chip::instance().set_write_log_limit(0); /* the log would grow for the whole run */
        ZVI_DriverBoardAnswersSet(forty_four ? &kManyBanks : nullptr);
        if (ZV_DriverInit() != ZV_OK)
            return;
        banks_ = ZVI_RegistryMemoryNvBanksGet();
        std::array<ZV_bus_bank, ZV_VIRTUAL_BUSES> table{};
        for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
            table[v] = ZV_bus_bank{static_cast<ZV_U8>(v < 4 ? v : 1), 0};
        if (ZVI_MemoryVirtualBusesSet(ZVI_MemoryMapGet(0), table.data()) != ZV_OK)
            return;
        ZVI_registry &reg = *ZVI_RegistryGlobalLockGet();
        reg.chips[0].pools.max = 4;
        if (ZVI_PoolBlockInitialize(&reg.chips[0].pools) != ZV_OK)
            return;
        reg.resources[0].chip_state |= 1;
        const ZV_pool_buffer_data d{256, 0, 2048, 0, 3, 0};
        pool_ = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &d);
        if (ZV_ERROR_P(pool_))
            return;
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
        ok_ = true;
    }
    ~Committed()
    {
        ZV_DriverRelease();
        ZVI_DriverBoardAnswersSet(nullptr);
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZV_handle pool() const { return pool_; }
    ZV_U32 banks() const { return banks_; }

private:
    bool ok_ = false;
    ZV_handle pool_ = 0;
    ZV_U32 banks_ = 0;
};

/* The committed driver of a benchmark that may run on several threads:
   made by thread 0 before the timed loop, dropped by it after. */
std::unique_ptr<Committed> shared;

void BM_PoolAllocFree(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        shared = std::make_unique<Committed>(state.range(0) == 44);
        zsim::Chip::instance().set_threaded(state.threads() > 1);
    }
    if (state.thread_index() == 0 && !shared->ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    /* Threads other than 0 reach the fixture only once the loop has started
       (thread 0 has made it by then). */
    ZV_handle h = 0;
    benchcycles::PerOp clock;
    clock.start();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (h == 0)
            h = shared->pool();
        void *a = ZV_PoolAlloc(h);
        void *b = ZV_PoolAlloc(h);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        ZV_PoolFree(h, a);
        ZV_PoolFree(h, b);
    }
    bus.pause(); /* the model-share loop and the release below are not the loop's */
    clock.stop();
    clock.report(state, static_cast<double>(state.iterations()) * 4);
    state.SetItemsProcessed(state.iterations() * 2);
    if (state.thread_index() != 0)
        return; /* thread 0 alone reads and drops the fixture after the loop */
    state.counters["banks"] = shared->banks();
    if (state.threads() == 1) {
        /* The floor under every public call: its registry lock, which is the
           chip's hardware semaphore (one register read to take it, one write
           to give it back). Public calls and bare lock rounds are timed in
           alternating batches, so both see the same machine. */
        benchcycles::PerOp calls, locks;
        for (int batch = 0; batch < 10; batch++) {
            calls.start();
            for (int i = 0; i < 500; i++) {
                void *a = ZV_PoolAlloc(h);
                benchmark::DoNotOptimize(a);
                ZV_PoolFree(h, a);
            }
            calls.stop();
            locks.start();
            for (int i = 0; i < 1000; i++) {
                zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
                benchmark::DoNotOptimize(static_cast<bool>(call));
            }
            locks.stop();
        }
        const double call_cycles = calls.cycles() / 10000.0;
        const double lock_cycles = locks.cycles() / 10000.0;
        state.counters["lock_cycles_per_op"] = lock_cycles;
        state.counters["above_lock_cycles_per_op"] = call_cycles - lock_cycles;
        state.counters["lock_share"] = call_cycles > 0 ? lock_cycles / call_cycles : 0;
        /* A short second pass with the model's profiling on. */
        benchcycles::ModelShare share;
        share.start();
        for (int i = 0; i < 10000; i++) {
            void *a = ZV_PoolAlloc(h);
            ZV_PoolFree(h, a);
        }
        share.stop();
        share.report(state, 20000);
    }
    shared.reset();
}
BENCHMARK(BM_PoolAllocFree)->ArgNames({"banks"})->Arg(4)->Arg(44);
BENCHMARK(BM_PoolAllocFree)->ArgNames({"banks"})->Arg(4)->Threads(2)->UseRealTime();

void BM_NpoolAllocFree(benchmark::State &state)
{
    Committed c(state.range(0) == 44);
    if (!c.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    ZVI_npool *s = ZVI_PoolSlotGet(c.pool());
    benchcycles::PerOp clock;
    clock.start();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const ZV_U32 a = ZVI_NpoolAlloc(s);
        const ZV_U32 b = ZVI_NpoolAlloc(s);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        ZVI_NpoolFree(s, a);
        ZVI_NpoolFree(s, b);
    }
    bus.pause(); /* the model-share loop and the release below are not the loop's */
    clock.stop();
    clock.report(state, static_cast<double>(state.iterations()) * 4);
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["banks"] = c.banks();
}
BENCHMARK(BM_NpoolAllocFree)->ArgNames({"banks"})->Arg(4)->Arg(44);

/* The registry lock of a public call, taken and released with nothing done
   under it: by one thread, and by two threads taking turns. */
void BM_PublicCallLock(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        shared = std::make_unique<Committed>(false);
        zsim::Chip::instance().set_threaded(state.threads() > 1);
    }
    if (state.thread_index() == 0 && !shared->ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    benchcycles::PerOp clock;
    clock.start();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
        benchmark::DoNotOptimize(static_cast<bool>(call));
    }
    bus.pause(); /* the model-share loop and the release below are not the loop's */
    clock.stop();
    clock.report(state, static_cast<double>(state.iterations()));
    if (state.thread_index() == 0 && state.threads() == 1) {
        benchcycles::ModelShare share;
        share.start();
        for (int i = 0; i < 10000; i++) {
            zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
            benchmark::DoNotOptimize(static_cast<bool>(call));
        }
        share.stop();
        share.report(state, 10000);
    }
    if (state.thread_index() == 0)
        shared.reset();
}
BENCHMARK(BM_PublicCallLock)->Threads(1)->Threads(2)->UseRealTime();

} // namespace
