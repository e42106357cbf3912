// The 32-bit LPM trie: ZVI_LpmNodeInsert and ZVI_LpmNodeRemove over 1 k,
// 16 k, 256 k and 1.08 M prefixes shaped like an Internet routing table
// (mostly /24, then /22-/23, /16-/21, a few short and host-length ones,
// clustered in allocated /16s), generated from a fixed seed.
//
// Then ZV_IwFlowAdd of prefix flows (type 8) to 256 k, through the public
// call on a committed chip.
//
// The figures compared with, recorded elsewhere and not measured by this
// program (a general-purpose software trie's published figures, printed as
// recorded_elsewhere_*): 583 cycles per route at 1.08 M prefixes and
// 104 k cycles per route (the slowest case). Each insert or removal walks
// at most five node levels below the first level, so cycles per route
// should stay within about 2x from 1 k to 1.08 M prefixes.
//
// The node pool lies in host memory with its own bus numbering (the trie
// only follows bus addresses through its pool), sized for the largest run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sys/resource.h>
#include <vector>

#include "bench_context.h"
#include "bench_cycles.h"
#include "bench_packet_bus.h"
#include "bench_routes.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "iw/classifier/zvi_iw_lpm.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "core/memory/zvi_mem_free_list.h"
#include "zdrv_iw.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_lpm.h"

namespace {

constexpr ZV_U32 kMaxPrefixes = 1080000;
constexpr ZV_U32 kPoolNodes = kMaxPrefixes * 3 / 2 + 4096;
constexpr ZV_U32 kPoolBus = 0x40000000u;

ZV_U32 quiet(const char *, const char *, ZV_U32, ZV_U32) { return 0; }

using benchroutes::bgp_prefixes;
using benchroutes::Prefix;

/* The driver brought up once, a first level and the node pool. */
class Trie {
public:
    static Trie &instance()
    {
        static Trie t;
        return t;
    }
    bool ok() const { return ok_; }
    const char *why() const { return why_; }
    const ZVI_lpm_trie &trie() const { return trie_; }

private:
    Trie()
    {
        if (!big_packet_bus_driver(0x4000000u, 1, &why_))
            return;
        (void)ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(quiet));
        ZVI_mem_free_list *l = zvi::find<zvi::slot::FreeList>(0, ZVI_IW_FREE_LIST_LPM16);
        if (!l)
            return;
        *l = ZVI_mem_free_list{};
        l->threshold = 1;
        chip_nodes_.resize(size_t{kPoolNodes} * ZVI_LPM_NODE_32 * sizeof(ZVI_lpm_entry));
        if (ZVI_LpmNodePoolCreate(0, ZVI_LPM_NODE_32, kPoolNodes, reinterpret_cast<uintptr_t>(chip_nodes_.data()),
                                  kPoolBus) != ZV_OK) {
            why_ = "node pool";
            return;
        }
        chip_table_.resize(ZVI_LPM_TABLE_BYTES);
        host_.resize(2 * ZVI_LPM_FIRST_LEVEL_32);
        trie_ = ZVI_lpm_trie{0, 32, reinterpret_cast<uintptr_t>(chip_table_.data()), host_.data(),
                             reinterpret_cast<ZVI_lpm_entry *>(host_.data() + ZVI_LPM_FIRST_LEVEL_32)};
        ok_ = ZVI_InitTree(&trie_, 0, ZV_IW_LPM_MODE_B1, 0) == ZV_OK;
    }
    bool ok_ = false;
    const char *why_ = "no simulated chip";
    std::vector<ZV_U8> chip_nodes_;
    std::vector<ZV_U8> chip_table_;
    std::vector<ZVI_lpm_companion> host_;
    ZVI_lpm_trie trie_{};
};

ZVI_lpm_prefix route(const Prefix &p, ZV_U16 result)
{
    ZVI_lpm_prefix x{};
    x.key_high = p.address;
    x.mask_high = ~0u << (32 - p.len);
    x.result = result;
    x.flags = ZVI_LPM_KIND_PASS;
    return x;
}

bool insert_all(const ZVI_lpm_trie &t, const std::vector<Prefix> &ps)
{
    bool ok = true;
    for (size_t i = 0; i < ps.size(); i++) {
        const ZVI_lpm_prefix x = route(ps[i], static_cast<ZV_U16>(32 + i % 4000));
        ok &= ZVI_LpmNodeInsert(&t, &x) == ZV_OK;
    }
    return ok;
}

bool remove_all(const ZVI_lpm_trie &t, const std::vector<Prefix> &ps)
{
    bool ok = true;
    for (const Prefix &p : ps) {
        const ZVI_lpm_prefix x = route(p, 0);
        ok &= ZVI_LpmNodeRemove(&t, &x) == ZV_OK;
    }
    return ok;
}

/* The timed adds of BM_LpmAdd, apart from the set-up's (a profiler told to
   count only inside this function sees the measured adds alone:
   valgrind --tool=callgrind --cache-sim=yes --toggle-collect='*timed_adds*'). */
[[gnu::noinline]] bool timed_adds(const ZVI_lpm_trie &t, const std::vector<Prefix> &ps) { return insert_all(t, ps); }

enum Op { kInsert, kRemove };

void BM_Lpm(benchmark::State &state)
{
    const Op op = static_cast<Op>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    Trie &trie = Trie::instance();
    if (!trie.ok())
        return state.SkipWithError(trie.why());
    const ZVI_lpm_trie &t = trie.trie();
    const std::vector<Prefix> ps = bgp_prefixes(n);
    benchcycles::PerOp clock;
    bool ok = true;
    for (auto _ : state) {
        if (op == kInsert) {
            clock.start();
            ok &= insert_all(t, ps);
            clock.stop();
            state.PauseTiming();
            ok &= remove_all(t, ps);
            state.ResumeTiming();
        } else {
            state.PauseTiming();
            ok &= insert_all(t, ps);
            state.ResumeTiming();
            clock.start();
            ok &= remove_all(t, ps);
            clock.stop();
        }
    }
    if (!ok)
        state.SkipWithError("an insert or removal was refused");
    clock.report(state, static_cast<double>(state.iterations()) * n);
    state.counters["recorded_elsewhere_cycles_at_1.08M"] = 583;
    state.counters["recorded_elsewhere_cycles_slowest"] = 104000;
}
BENCHMARK(BM_Lpm)
    ->ArgNames({"op", "prefixes"})
    ->ArgsProduct({{kInsert, kRemove}, {1000, 16000, 256000, kMaxPrefixes}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/* ---- an add on a fresh and on a churned node pool ---------------------------
   The same N route adds (ZVI_LpmNodeInsert), timed per add, on a pool of
   nodes for four times N routes: fresh, the pool just made (the free list
   hands nodes out in address order), or churned, the pool after routes were
   added and removed in shuffled order until its free list hands nodes out
   from all over the pool, as on a router that has run for a while. Each
   iteration starts from its pool state again (the removal after the timed
   adds is untimed and shuffled too, so a churned pool stays churned).
   Printed beside the time: the nodes taken and the chip-memory writes per
   add. */
enum PoolState { kFresh, kChurned };

/* The process's minor page faults so far: an add that reaches host memory
   not yet paged in shows here. */
long minor_faults()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

class AddPool {
public:
    /* A pool for n routes; the trie benchmark's pool and first level are
       made again. */
    static bool make(ZV_U32 nodes)
    {
        Trie &trie = Trie::instance();
        if (!trie.ok())
            return false;
        ZVI_lpm_trees *t = ZVI_LpmTrees(0);
        ZVI_mem_free_list *l = zvi::find<zvi::slot::FreeList>(0, ZVI_IW_FREE_LIST_LPM16);
        if (!t || !l)
            return false;
        std::free(t->pools[0].blocks);
        t->pools[0] = ZVI_lpm_pool{};
        ZVI_IwMemFreeListRelease(l);
        l->threshold = 1;
        ChipNodes &chip = chip_nodes();
        chip.reset(static_cast<ZV_U8 *>(ZVI_paged_calloc(size_t{nodes} * ZVI_LPM_NODE_32 * sizeof(ZVI_lpm_entry))));
        return chip && ZVI_LpmNodePoolCreate(0, ZVI_LPM_NODE_32, nodes, reinterpret_cast<uintptr_t>(chip.get()),
                                             kPoolBus) == ZV_OK &&
               ZVI_InitTree(&trie.trie(), 0, ZV_IW_LPM_MODE_B1, 0) == ZV_OK;
    }

private:
    /* The nodes' chip blocks stand in host memory laid out as the driver
       lays its node records (ZVI_paged_calloc): the add's cost is the
       driver's, not the translation misses of a stand-in chip memory. */
    struct Free {
        void operator()(ZV_U8 *p) const { std::free(p); }
    };
    using ChipNodes = std::unique_ptr<ZV_U8, Free>;
    static ChipNodes &chip_nodes()
    {
        static ChipNodes v;
        return v;
    }
};

void BM_LpmAdd(benchmark::State &state)
{
    const PoolState pool = static_cast<PoolState>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    Trie &trie = Trie::instance();
    if (!trie.ok())
        return state.SkipWithError(trie.why());
    const ZVI_lpm_trie &t = trie.trie();
    const std::vector<Prefix> ps = bgp_prefixes(n);
    std::vector<Prefix> shuffled = ps;
    std::mt19937 rng(7);
    const ZV_U32 nodes = static_cast<ZV_U32>(n * 6 + 4096);
    bool ok = AddPool::make(nodes);
    if (ok && pool == kChurned)
        for (int round = 0; round < 4; round++) { /* each round moves the free list's head a quarter on */
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            ok &= insert_all(t, shuffled);
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            ok &= remove_all(t, shuffled);
        }
    benchcycles::PerOp clock;
    ZVI_lpm_trees *trees = ZVI_LpmTrees(0);
    std::uint64_t taken = 0;
    long faults = 0;
    for (auto _ : state) {
        if (pool == kFresh) {
            state.PauseTiming();
            ok &= AddPool::make(nodes);
            state.ResumeTiming();
        }
        const std::uint64_t before = trees ? trees->trees_allocated : 0;
        const long faults_before = minor_faults();
        clock.start();
        ok &= timed_adds(t, ps);
        clock.stop();
        faults += minor_faults() - faults_before;
        taken += (trees ? trees->trees_allocated : 0) - before;
        state.PauseTiming();
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        ok &= remove_all(t, shuffled);
        state.ResumeTiming();
    }
    if (!ok)
        state.SkipWithError("an insert or removal was refused");
    const double adds = static_cast<double>(state.iterations()) * static_cast<double>(n);
    clock.report(state, adds);
    state.counters["nodes/add"] = static_cast<double>(taken) / adds;
    state.counters["page_faults/add"] = static_cast<double>(faults) / adds;
}
BENCHMARK(BM_LpmAdd)
    ->ArgNames({"churned", "routes"})
    ->ArgsProduct({{kFresh, kChurned}, {1024, 65536, 1048576}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

/* ---- an add on a pool made for 1 Mi routes ------------------------------------
   A driver's node pool is sized for the most routes it will ever hold, not
   for the table of the moment: the same N adds as BM_LpmAdd on a pool for
   1 Mi routes (1.5 nodes per route and 4,096 more, about 580 MiB of host
   and chip blocks). Fresh: the pool as made, its free list handing nodes out
   in address order (made again only once an iteration would reach nodes
   already used). Churned: the pool after 1 Mi routes were added and removed
   again in shuffled order, so that the free list hands nodes out from all
   over it, as on a router whose table once was full; the removal after each
   timed pass is shuffled too, so the pool stays churned. */
constexpr ZV_U32 kLargePoolRoutes = 1u << 20;
constexpr ZV_U32 kLargePoolNodes = kLargePoolRoutes / 2 * 3 + 4096;

/* What the adds reach of the nodes they take, from one more pass of the
   same adds after the timed ones (untimed: the free list is read ahead of
   it). Per add: the distinct 64-byte lines and 4 KiB pages of the taken
   nodes' host records, chip blocks and free-list records (a node the add
   copies from is the add's own earlier work or a node of the trie, which
   the timed passes keep warm).

   Then the memory's own share, without the trie (`memory_ns/add`): as many
   nodes as that pass took, the next ones on the free list (as cold as the
   ones the adds took), each reached through its list record and filled the
   way an add fills a node it takes (its host record written whole from a
   record in the caches and read back, its chip block written whole), with
   every node's lines fetched four nodes ahead; timed per add of the pass.
   What an add costs on top of that is the trie's own work. The nodes are
   free, so what is written in them is never read. With `chained`, the node
   four ahead is found as the driver finds it, through the list records from
   the current one (`memory_chained_ns/add`, on the nodes after those):
   without it, through the list's order copied beforehand into an array. */
double memory_per_add(const ZVI_lpm_pool &pool, const std::vector<const ZVI_mem_free_list_node *> &order,
                      size_t from, size_t nodes, size_t adds, bool chained)
{
    constexpr size_t kAhead = 4;
    const size_t chip_bytes = size_t{pool.slots} * sizeof(ZVI_lpm_entry);
    if (adds == 0 || nodes == 0 || from + nodes + kAhead > order.size() || chip_bytes > 256)
        return 0;
    alignas(64) ZV_U8 record[512] = {};
    alignas(64) ZV_U8 words[256] = {};
    auto fetch = [&](const ZVI_mem_free_list_node *r) {
        const size_t at = r->value - pool.bus;
        for (size_t i = 0; i < 2 * chip_bytes; i += 64)
            __builtin_prefetch(pool.blocks + at * 2 + i, 1);
        for (size_t i = 0; i < chip_bytes; i += 64)
            __builtin_prefetch(reinterpret_cast<const ZV_U8 *>(pool.chip_host + at) + i, 1);
    };
    unsigned sum = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t k = from; k < from + nodes; k++) {
        if (chained) {
            const ZVI_mem_free_list_node *r = order[k];
            for (size_t d = 0; d < kAhead && r; d++)
                r = r->next;
            if (r)
                fetch(r);
        } else
            fetch(order[k + kAhead]);
        const size_t at = order[k]->value - pool.bus;
        ZV_U8 *host = pool.blocks + at * 2;
        std::memcpy(host, record, 2 * chip_bytes);
        sum += host[k % (2 * chip_bytes)];
        std::memcpy(words, host + chip_bytes, chip_bytes);
        std::memcpy(reinterpret_cast<ZV_U8 *>(pool.chip_host + at), words, chip_bytes);
    }
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(adds);
}

bool count_touched(benchmark::State &state, const ZVI_lpm_trie &t, const std::vector<Prefix> &ps,
                   std::vector<Prefix> &shuffled, std::mt19937 &rng)
{
    ZVI_lpm_trees *trees = ZVI_LpmTrees(0);
    const ZVI_mem_free_list *l = zvi::find<zvi::slot::FreeList>(0, ZVI_IW_FREE_LIST_LPM16);
    if (!trees || !l)
        return false;
    const ZVI_lpm_pool &pool = trees->pools[0];
    const size_t chip_bytes = size_t{pool.slots} * sizeof(ZVI_lpm_entry);
    /* The free list's order up to more nodes than the pass can take. */
    std::vector<const ZVI_mem_free_list_node *> order;
    for (auto *r = static_cast<const ZVI_mem_free_list_node *>(l->head); r && order.size() < ps.size() * 12;
         r = r->next)
        order.push_back(r);
    std::set<uintptr_t> lines, pages;
    double line_sum = 0, page_sum = 0;
    size_t next = 0;
    bool ok = true;
    for (size_t i = 0; i < ps.size(); i++) {
        const std::uint64_t before = trees->trees_allocated;
        const ZVI_lpm_prefix x = route(ps[i], static_cast<ZV_U16>(32 + i % 4000));
        ok &= ZVI_LpmNodeInsert(&t, &x) == ZV_OK;
        lines.clear();
        pages.clear();
        for (std::uint64_t k = trees->trees_allocated - before; k && next < order.size(); k--, next++) {
            const size_t at = order[next]->value - pool.bus;
            const uintptr_t host = reinterpret_cast<uintptr_t>(pool.blocks) + at * 2;
            const uintptr_t chip = pool.chip_host + at;
            const uintptr_t record = reinterpret_cast<uintptr_t>(order[next]);
            for (uintptr_t a = host; a < host + 2 * chip_bytes; a += 64)
                lines.insert(a >> 6);
            for (uintptr_t a = chip; a < chip + chip_bytes; a += 64)
                lines.insert(a >> 6);
            lines.insert(record >> 6);
            for (uintptr_t a : {host, host + 2 * chip_bytes - 1, chip, chip + chip_bytes - 1, record})
                pages.insert(a >> 12);
        }
        line_sum += static_cast<double>(lines.size());
        page_sum += static_cast<double>(pages.size());
    }
    const double memory = memory_per_add(pool, order, next, next, ps.size(), false);
    const double chained = memory_per_add(pool, order, 2 * next, next, ps.size(), true);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    ok &= remove_all(t, shuffled);
    state.counters["memory_ns/add"] = memory;
    state.counters["memory_chained_ns/add"] = chained;
    state.counters["lines/add"] = line_sum / static_cast<double>(ps.size());
    state.counters["pages/add"] = page_sum / static_cast<double>(ps.size());
    return ok;
}

void BM_LpmAddLargePool(benchmark::State &state)
{
    const PoolState pool = static_cast<PoolState>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    Trie &trie = Trie::instance();
    if (!trie.ok())
        return state.SkipWithError(trie.why());
    const ZVI_lpm_trie &t = trie.trie();
    const std::vector<Prefix> ps = bgp_prefixes(n);
    std::vector<Prefix> shuffled = ps;
    std::mt19937 rng(7);
    bool ok = AddPool::make(kLargePoolNodes);
    if (ok && pool == kChurned) {
        std::vector<Prefix> all = bgp_prefixes(kLargePoolRoutes);
        std::shuffle(all.begin(), all.end(), rng);
        ok &= insert_all(t, all);
        std::shuffle(all.begin(), all.end(), rng);
        ok &= remove_all(t, all);
    }
    benchcycles::PerOp clock;
    ZVI_lpm_trees *trees = ZVI_LpmTrees(0);
    std::uint64_t taken = 0, last = 0, unused = kLargePoolNodes;
    long faults = 0;
    for (auto _ : state) {
        if (pool == kFresh && last > unused) {
            state.PauseTiming();
            ok &= AddPool::make(kLargePoolNodes);
            unused = kLargePoolNodes;
            state.ResumeTiming();
        }
        const std::uint64_t before = trees ? trees->trees_allocated : 0;
        const long faults_before = minor_faults();
        clock.start();
        ok &= timed_adds(t, ps);
        clock.stop();
        faults += minor_faults() - faults_before;
        last = (trees ? trees->trees_allocated : 0) - before;
        taken += last;
        unused -= std::min(unused, last);
        state.PauseTiming();
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        ok &= remove_all(t, shuffled);
        unused -= std::min(unused, (trees ? trees->trees_allocated : 0) - before - last);
        state.ResumeTiming();
    }
    if (ok)
        ok &= count_touched(state, t, ps, shuffled, rng);
    if (!ok)
        state.SkipWithError("an insert or removal was refused");
    const double adds = static_cast<double>(state.iterations()) * static_cast<double>(n);
    clock.report(state, adds);
    state.counters["nodes/add"] = static_cast<double>(taken) / adds;
    state.counters["page_faults/add"] = static_cast<double>(faults) / adds;
}
BENCHMARK(BM_LpmAddLargePool)
    ->ArgNames({"churned", "routes"})
    ->ArgsProduct({{kFresh, kChurned}, {1024, 65536, 1048576}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

/* ---- ZV_IwFlowAdd of prefix flows ----------------------------------------------
   Prefix flows (type 8) added to an LPM table through the public call, on a
   chip brought up with bridgedemo's context plus LPM for class filters
   (flow records for 256 k prefixes, nodes for twice as many) and committed.
   Each iteration adds N flows to an empty table and deletes them again
   (untimed). The cycles per route beside the trie alone show what the flow
   records, the aggregation checks and the lock cost. */

constexpr ZV_U32 kFlowPrefixes = 256000;

class FlowChip {
public:
    static FlowChip &instance()
    {
        static FlowChip c;
        return c;
    }
    bool ok() const { return ok_; }
    const char *why() const { return why_; }
    ZV_handle table() const { return table_; }
    ZV_handle aggregation() const { return aggregation_; }

private:
    FlowChip()
    {
        ZV_DriverRelease(); /* the trie benchmark's driver, when it ran first */
        zsim::install_and_reset();
        zsim::Chip &chip = zsim::Chip::instance();
        chip.set_write_log_limit(0);
        chip.layout().bus[zsim::PACKET].size = 0x10000000u;
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pcs_ = standin.pc_table();
        iw_.max_aggs = 40;
        iw_.max_bridging_systems = 1;
        iw_.iw_bkgd_entries = 1000;
        iw_.host_port_limits[0] = 1;
        iw_.host_port_limits[3] = 1;
        iw_.max_iw_ports = 4;
        iw_.uppt_entries = 32;
        iw_.lpm_mode = ZV_IW_LPM_DFC | ZV_IW_LPM_IPV4;
        iw_.lpm_bridging_limit = 1;
        iw_.lpm_dfc_size = kFlowPrefixes;  /* flow records */
        iw_.lpm_ipv4_size = kFlowPrefixes; /* more nodes: a BGP-shaped table takes ~1.5 per route */
        ZV_context ctx = bridgedemo_context(image_, pcs_, queues_, nullptr);
        ctx.iw_data = &iw_;
        if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK || ZV_SysCommit() != ZV_OK) {
            why_ = "bring-up failed";
            return;
        }
        (void)ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(quiet));
        aggregation_ = ZVI_GetFlowAggHandle(0, 0, 1);
        ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation_);
        if (!e) {
            why_ = "no aggregation";
            return;
        }
        e->state |= ZVI_FLOW_AGG_STATE_IN_USE; /* as its create leaves it */
        e->type = 1;
        ZV_iw_ipv4_lpm_dfc cfg{ZV_IW_LPM_MODE_B1, 0, 0};
        table_ = ZV_IwLpmTableCreate(0, 0, &cfg);
        if (ZV_ERROR_P(table_)) {
            why_ = "table create failed";
            return;
        }
        ok_ = true;
    }
    bool ok_ = false;
    const char *why_ = "no simulated chip";
    ZV_iw_global iw_{};
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pcs_;
    ZV_int_queue_table queues_{};
    ZV_handle table_ = 0;
    ZV_handle aggregation_ = 0;
};

void BM_LpmFlowAdd(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    FlowChip &chip = FlowChip::instance();
    if (!chip.ok())
        return state.SkipWithError(chip.why());
    const std::vector<Prefix> ps = bgp_prefixes(n);
    std::vector<ZV_handle> flows(n);
    benchcycles::PerOp clock;
    bool ok = true;
    for (auto _ : state) {
        clock.start();
        for (size_t i = 0; i < n; i++) {
            ZV_iw_lpm_flow f{chip.aggregation(), ps[i].address, ~0u << (32 - ps[i].len), ZV_IW_LPM_MODE_PASS, 0};
            flows[i] = ZV_IwFlowAdd(chip.table(), 8, &f);
        }
        clock.stop();
        state.PauseTiming();
        for (ZV_handle f : flows) {
            ok &= !ZV_ERROR_P(f);
            if (!ZV_ERROR_P(f))
                ok &= ZV_IwFlowDelete(chip.table(), f) == ZV_OK;
        }
        state.ResumeTiming();
    }
    if (!ok)
        state.SkipWithError("a flow add or delete was refused");
    clock.report(state, static_cast<double>(state.iterations()) * n);
    state.counters["recorded_elsewhere_cycles_at_1.08M"] = 583;
}
BENCHMARK(BM_LpmFlowAdd)
    ->ArgName("prefixes")
    ->Arg(1000)
    ->Arg(16000)
    ->Arg(kFlowPrefixes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
