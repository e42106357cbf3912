// ZMM host commands per second through the simulated chip: a FIFO put and a
// get of the same element (the path of every host-terminated frame), each
// with its two busy-bit polls, the manager checks and the model's queue in
// chip memory.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_bus_counts.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zsim.h"
#include "zvl_platform.h"

namespace {

constexpr ZV_U8 kZmm = 1;
constexpr ZV_U32 kFifo = 12;
constexpr ZV_U32 kPacketBus = 0x20000000u;

/* A registry with one chip as system init leaves it for the ZMM code. */
class Chip0 {
public:
    Chip0()
    {
        zsim::install_and_reset();
        ZVI_RegistryClear();
        tables_ = static_cast<ZVI_resource_table *>(std::calloc(1, sizeof(ZVI_resource_table)));
        ZVI_RegistryResourcesSet(tables_);
        ZVI_RegistryNZelvanesSet(1);
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
        ZVI_RegistryGlobalLockGet()->os_enet_bus = 5;
        ZVI_RegistryRegisterBaseInstall(0, ZVL_RegBaseGet(0));
        ZVI_CapabilityCreate(0);
        ZVI_CapabilityHwDevice(0);
        for (ZV_U32 bus = 0; bus < 4; bus++)
            ZVI_CapabilitySetIndexed(0, ZVI_CAP_BUS_AVAILABLE, bus, 1);
        ok_ = ZVI_FifoInitialize(0) == ZV_OK &&
              ZVI_ZmmFifoAllocate(0, kZmm, kFifo, 0, 0, 0, 0xFFFF, 7, 0) == ZV_OK;
    }
    ~Chip0()
    {
        const zvi::ChipContext c = zvi::ChipContext::of(0);
        std::free(c.find<zvi::slot::Fifo>());
        c.install<zvi::slot::Fifo>(nullptr);
        ZVI_CapabilityRelease(0);
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
        ZVI_RegistryClear();
        std::free(tables_);
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }

private:
    ZVI_resource_table *tables_ = nullptr;
    bool ok_ = false;
};

void BM_ZmmFifoPutGet(benchmark::State &state)
{
    Chip0 chip0;
    if (!chip0.ok()) {
        state.SkipWithError("ZMM set-up failed");
        return;
    }
    zsim::Chip &chip = zsim::Chip::instance();
    const ZV_U32 element = kPacketBus + 0x1000;
    ZV_U32 taken = 0;
    std::uint64_t n = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (ZVI_ZmmFifoPut(0, kZmm, kFifo, element, 0, 0) != ZV_OK ||
            ZVI_ZmmFifoGet(0, kZmm, kFifo, &taken) != ZV_OK) {
            state.SkipWithError("command failed");
            break;
        }
        benchmark::DoNotOptimize(taken);
        if ((++n & 4095) == 0)
            chip.clear_writes(); /* the register log is not what is measured */
    }
    state.SetItemsProcessed(2 * static_cast<std::int64_t>(state.iterations()));
    state.counters["commands/s"] =
        benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZmmFifoPutGet);

} // namespace
