// Pool blocks taken and given back per second, on a board of 4 virtual banks
// and on one of 44 (40 empty descriptors ahead of the 4 real banks). Every
// take checks that the new head lies in chip memory, a scan over the
// virtual banks, so the bank count is the variable. Two levels: the public
// calls (registry lock, handle check) and the internal take and give-back.
#include <benchmark/benchmark.h>

#include <array>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_driver.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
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

void BM_PoolAllocFree(benchmark::State &state)
{
    Committed c(state.range(0) == 44);
    if (!c.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const ZV_handle h = c.pool();
    for (auto _ : state) {
        void *a = ZV_PoolAlloc(h);
        void *b = ZV_PoolAlloc(h);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        ZV_PoolFree(h, a);
        ZV_PoolFree(h, b);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["banks"] = c.banks();
}
BENCHMARK(BM_PoolAllocFree)->Arg(4)->Arg(44);

void BM_NpoolAllocFree(benchmark::State &state)
{
    Committed c(state.range(0) == 44);
    if (!c.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    ZVI_npool *s = ZVI_PoolSlotGet(c.pool());
    for (auto _ : state) {
        const ZV_U32 a = ZVI_NpoolAlloc(s);
        const ZV_U32 b = ZVI_NpoolAlloc(s);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        ZVI_NpoolFree(s, a);
        ZVI_NpoolFree(s, b);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["banks"] = c.banks();
}
BENCHMARK(BM_NpoolAllocFree)->Arg(4)->Arg(44);

} // namespace

BENCHMARK_MAIN();
