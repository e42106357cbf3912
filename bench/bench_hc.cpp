// Header compression on the simulated chip.
//
// BM_HcClassifierInsertDelete: one flow inserted into and deleted from a
// compression classifier's 65,536-entry hash that already holds 1 k, 16 k or
// 60 k flows (keys of a 6-byte header field and the bound group's index),
// through the public calls with their registry lock. An insert and a delete
// touch one bucket, its level-2 block and list: the time per pair should
// stay flat as the hash fills (at 60 k flows most buckets hold a key, so the
// new key often lands in a block or list).
//
// BM_RohcSystemCreate: a ROHC system of 1 k to 64 k compression and
// decompression contexts (16 compressors and decompressors) created and, out
// of the timing, taken down again. Its free lists thread every context once,
// so the time should grow linearly with the contexts, and items_per_second
// (contexts of both kinds per second) stay about the same.
//
// The simulator's virtual time does not advance the wall clock; the figures
// are the driver's work plus the simulated memory accesses.
#define ZVI_SOURCE "../bench/bench_hc"
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "iw/iphc/zvi_iw_iphc.h"
#include "iw/rohc/zvi_iw_rohc.h"
#include "zdrv.h"
#include "zsim.h"

namespace {

/* A committed chip with the generic header-compression layer (one
   classifier bound to a compression group) on the large parameter bus,
   every virtual bus but 0-3 on it (its heap takes back what a ROHC system
   take-down frees). One chip serves every benchmark of the process: a
   256 MiB bus mapped again for each run would soon find no room below 2 GiB
   in a sanitized process. */
class HcChip {
public:
    HcChip()
    {
        zsim::install_and_reset();
        zsim::Chip &chip = zsim::Chip::instance();
        chip.set_write_log_limit(0);
        chip.layout() = zsim::Layout::large_tables();
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        iw_ = bench_iw_base();
        iw_.compression_limits = &limits_;
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        for (ZV_U32 v = 4; v < ZV_VIRTUAL_BUSES; v++)
            ctx.bus_bank[v] = ZV_bus_bank{0, 0};
        ctx.iw_data = &iw_;
        ok_ = ZV_DriverInit() == ZV_OK && ZV_SysInit(0, &ctx) == ZV_OK && ZV_SysCommit() == ZV_OK;
        if (!ok_)
            return;
        static const ZV_U8 field[] = {6, 0, ZV_IW_COMP_KEY_END, ZV_IW_COMP_KEY_END};
        ZV_iw_comp_classifier c{};
        c.lookup_keys[0] = field;
        classifier_ = ZV_IwCompClassifierCreate(0, &c);
        const ZV_iw_comp_context_pool p{16, 0, 0, 0};
        ZV_iw_comp_group g{};
        g.context_pool = ZV_IwCompPoolCreate(0, &p);
        g.last_cid = 15;
        g.classifier_enable = 1;
        g.classifier = classifier_;
        ok_ = !ZV_ERROR_P(classifier_) && !ZV_ERROR_P(ZV_IwCompGroupCreate(0, &g));
    }
    ~HcChip()
    {
        ZV_DriverRelease();
        zsim::Chip::instance().reset();
    }
    bool ok() const { return ok_; }
    ZV_handle classifier() const { return classifier_; }
    /* Flows 0 to filled() - 1 are in the classifier's hash. */
    ZV_U32 &filled() { return filled_; }

private:
    ZV_iw_compression_limits limits_{1, 0, 1, 1, 0};
    ZV_iw_global iw_{};
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_handle classifier_ = 0;
    ZV_U32 filled_ = 0;
    bool ok_ = false;
};

HcChip &hc_chip()
{
    static HcChip chip;
    return chip;
}

/* The header of flow n: its number in the keyed field. */
std::array<ZV_U8, 8> header_of(ZV_U32 n)
{
    return {static_cast<ZV_U8>(n >> 24), static_cast<ZV_U8>(n >> 16), static_cast<ZV_U8>(n >> 8),
            static_cast<ZV_U8>(n), 0x5A, static_cast<ZV_U8>(n * 7), 0, 0};
}

void BM_HcClassifierInsertDelete(benchmark::State &state)
{
    HcChip &chip = hc_chip();
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    /* The hash keeps the flows of the smaller runs: fill up to this run's. */
    const ZV_U32 flows = static_cast<ZV_U32>(state.range(0));
    for (ZV_U32 &n = chip.filled(); n < flows; n++) {
        const auto h = header_of(n);
        const ZV_iw_comp_classifier_entry e{0, h.data(), static_cast<ZV_U16>(n)};
        if (ZV_IwCompClassifierEntryInsert(chip.classifier(), &e) != ZV_OK) {
            state.SkipWithError("fill failed");
            return;
        }
    }
    ZV_U32 next = 1u << 24; /* above every filled flow */
    benchbus::Scope bus(state);
    for (auto _ : state) {
        const auto h = header_of(next++);
        const ZV_iw_comp_classifier_entry e{0, h.data(), 1};
        if (ZV_IwCompClassifierEntryInsert(chip.classifier(), &e) != ZV_OK ||
            ZV_IwCompClassifierEntryDelete(chip.classifier(), &e) != ZV_OK) {
            state.SkipWithError("insert or delete failed");
            break;
        }
    }
    state.counters["pairs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HcClassifierInsertDelete)->ArgName("flows")->Arg(1000)->Arg(16000)->Arg(60000)->Unit(
    benchmark::kMicrosecond);

/* Takes a ROHC system down again: its areas back to their heaps, its host
   records freed (a chip keeps its system until release otherwise). */
void rohc_take_down()
{
    ZVI_rohc_module *m = zvi::find<zvi::slot::Rohc>(0);
    if (!m)
        return;
    ZVI_rohc_system_record &r = *m->system;
    for (ZVI_hc_area *a :
         {&r.system, &r.compressors.records, &r.compressors.statistics, &r.decompressors.records,
          &r.decompressors.statistics, &r.compression_contexts.area, &r.decompression_contexts.area,
          &r.classifier_hash, &r.compressor_hash, &r.decompressor_hash, &r.compression_table, &r.debug})
        zvi::hc::area_free(0, *a);
    ZVI_RohcRelease(0);
}

void BM_RohcSystemCreate(benchmark::State &state)
{
    HcChip &chip = hc_chip();
    if (!chip.ok()) {
        state.SkipWithError("bring-up failed");
        return;
    }
    const ZV_U32 contexts = static_cast<ZV_U32>(state.range(0));
    const ZV_rohc_system s{0xFFFF, 0xF, 16, 16, contexts, contexts, {0, 0}};
    /* One untimed create first: the simulated bus's pages are touched for the
       first time there, which would otherwise dominate a run of few
       iterations at the large sizes. */
    if (ZV_ERROR_P(ZV_RohcSystemCreate(0, &s))) {
        state.SkipWithError("create failed");
        return;
    }
    rohc_take_down();
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (ZV_ERROR_P(ZV_RohcSystemCreate(0, &s))) {
            state.SkipWithError("create failed");
            break;
        }
        bus.pause();
        state.PauseTiming();
        rohc_take_down();
        state.ResumeTiming();
        bus.resume();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * contexts);
}
BENCHMARK(BM_RohcSystemCreate)->ArgName("contexts")->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(
    benchmark::kMicrosecond);

} // namespace
