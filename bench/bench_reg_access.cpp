// The cost of the register seam: one register read and write through the
// simulated chip's register bus, one big-endian chip-memory access, and the
// field accesses of the block accessors built on the register descriptors.
#include <benchmark/benchmark.h>

#include "bench_bus_counts.h"
#include "bench_model_share.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zsim.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

uintptr_t mapped_base()
{
    zsim::install_and_reset();
    return ZVL_RegBaseGet(0);
}

void BM_RegisterRoundTrip(benchmark::State &state)
{
    const uintptr_t base = mapped_base();
    const uintptr_t reg = base + 0x10000; /* a plain-storage register */
    uint32_t v = 0;
    benchcycles::PerOp clock;
    clock.start();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        ZVL_RegWrite32(reg, v + 1);
        v = ZVL_RegRead32(reg);
        benchmark::DoNotOptimize(v);
    }
    clock.stop();
    clock.report(state, static_cast<double>(state.iterations()));
    /* The write log fills as the loop runs (up to its limit): its size
       shows whether the figure is the model or the log. */
    state.counters["logged_writes"] = static_cast<double>(zsim::Chip::instance().writes().size());
    benchcycles::ModelShare share;
    share.start();
    for (int i = 0; i < 100000; i++) {
        ZVL_RegWrite32(reg, v + 1);
        v = ZVL_RegRead32(reg);
    }
    share.stop();
    share.report(state, 100000);
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_RegisterRoundTrip);

void BM_ModelledRegisterRead(benchmark::State &state)
{
    const uintptr_t base = mapped_base();
    benchbus::Scope bus(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVL_RegRead32(base + ZVL_TS_COUNTER_HIGH));
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_ModelledRegisterRead);

void BM_ChipMemoryBigEndian(benchmark::State &state)
{
    mapped_base();
    ZVL_bus_mapping e;
    ZVL_GetVbank(1, &e);
    const uintptr_t host = e.start + e.cached_offset;
    uint32_t v = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        zvl_be_store32(host + 64, v + 1);
        v = zvl_be_load32(host + 64);
        benchmark::DoNotOptimize(v);
    }
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_ChipMemoryBigEndian);

/* A field read-modify-write of a repeated word: one read, one write. */
void BM_FieldModifyOrderEntry(benchmark::State &state)
{
    const uintptr_t ta = ZVI_TaRegBaseGet(mapped_base());
    ZV_U32 v = 0;
    benchbus::Scope bus(state);
    for (auto _ : state)
        ZVI_TaRegisterOrderSerialIdSet(ta, 5, ++v);
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_FieldModifyOrderEntry);

/* Three fields packed into one written word, then read back and decoded. */
void BM_FieldsPackAndDecodeGmr(benchmark::State &state)
{
    const uintptr_t aa = ZVI_AaRegBaseGet(mapped_base());
    ZV_U32 v = 0;
    ZV_U8 enable = 0, groups = 0, mode = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        v++;
        ZVI_AaRegisterGmrSet(aa, v & 1, v & 7, 3);
        ZVI_AaRegisterGmrGet(aa, &enable, &groups, &mode);
        benchmark::DoNotOptimize(groups);
    }
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_FieldsPackAndDecodeGmr);

/* A CFU table entry changed through its pointer/data pair. */
void BM_TableEntryModifyPortEnable(benchmark::State &state)
{
    const uintptr_t tx = mapped_base() + 0x6000;
    ZV_U32 v = 0;
    benchbus::Scope bus(state);
    for (auto _ : state)
        ZVI_CfuRegTxPortEnable(tx, 3, ++v % 32, 1);
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_TableEntryModifyPortEnable);

/* A whole transmit port: four words packed (two split fields) and streamed. */
void BM_TableEntryPackTxPort(benchmark::State &state)
{
    const uintptr_t tx = mapped_base() + 0x6000;
    ZVI_cfu_tx_entry e{};
    e.cfu_port_num = 77;
    e.user_defined = 0xDEADBEEF;
    e.fifo_size = 0xABC;
    e.requests_limit = 0x11;
    e.phy_num = 0x1C5;
    e.serial_num = 0x55;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        e.du_size = (e.du_size + 1) & 0xFF;
        ZVI_CfuRegTxPortControlSet(tx, &e);
    }
    zsim::Chip::instance().reset();
}
BENCHMARK(BM_TableEntryPackTxPort);

} // namespace
