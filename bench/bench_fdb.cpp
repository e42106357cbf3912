// Bridging systems on the simulated chip at 1 k to 1 M forwarding entries,
// hash size codes 5 to 15: the rule search over the whole table
// (ZV_IwForwardingRuleFindAll, mask 0, a callback that only counts), one
// aging pass that finds every entry seen (and clears the marks), one that
// finds every entry static (reads only), and learning: the simulated
// firmware fills the ring, ZV_IwLearningQueueService drains it and every
// rule is inserted with ZV_IwMacAddressInsert, as the test application does.
//
// Counters: ns_per_entry (walk and aging: time / entries in the table; a
// pass also reads every empty bucket, so a sparse table costs more per
// entry), inserts_per_s (learning drain plus
// insert) beside recorded_elsewhere_inserts_per_s, 11 M/s at 1 M keys (a
// general-purpose software hash's published figure, recorded elsewhere and
// not measured by this program).
#define ZVI_SOURCE "../bench/bench_fdb"
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_packet_bus.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/core/zvi_iw_hash.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv.h"
#include "zdrv_iw_bridging.h"
#include "zsim.h"
#include "zsim_learning.h"
#include "zvl_access.h"

namespace {

constexpr ZV_U32 kPorts = 64;
constexpr ZV_U32 kPacketBus = 1;
constexpr ZV_U32 kPacketBytes = 0x20000000u;
constexpr ZV_U32 kCodes[] = {5, 10, 15};
constexpr ZV_U32 kRing = 1024;
constexpr double kReferenceInsertsPerSecond = 11e6;

/* The driver with the interworking records, one bridging system per size
   code (a learning ring on each) and 63 bridge ports. Built once. */
class Bridge {
public:
    static Bridge &instance()
    {
        static Bridge b;
        return b;
    }
    bool ok() const { return ok_; }
    const char *why() const { return why_; }
    ZV_handle system(ZV_U32 code) const
    {
        for (ZV_U32 i = 0; i < 3; i++)
            if (kCodes[i] == code)
                return zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, i);
        return 0;
    }
    ZVI_iw_bridging &bridging(ZV_handle sys) { return systems_[zvi::handle_index(sys)].bridging; }
    zsim::Learning &firmware() { return *fw_; }

private:
    Bridge()
    {
        if (!big_packet_bus_driver(kPacketBytes, kPacketBus, &why_))
            return;
        ZVI_registry &reg = *ZVI_RegistryGlobalLockGet();
        for (ZV_U32 type = 1; type <= 15; type++)
            reg.chips[0].free_lists[type - 1].threshold = type <= 2 ? 1 : type == 3 ? 2 : 10;
        global_ = static_cast<ZVI_iw_global_record *>(std::calloc(1, sizeof(ZVI_iw_global_record)));
        std::memset(global_->iw_port_tag2h, 0xFF, sizeof(global_->iw_port_tag2h));
        global_->iw_max.bridging_systems = 3;
        global_->iw_max.iw_ports = kPorts;
        global_->iw_max.max_aggs = 32;
        zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, global_);
        const uintptr_t counters = ZVI_host_malloc(0, 25, kPorts * 32, 32);
        std::memset(reinterpret_cast<void *>(counters), 0, kPorts * 32);
        global_->iw_bases[ZVI_IW_BASE_IW_PORT_COUNTERS] = ZVI_get_zelbus_from_host(0, 25, counters);
        global_->iw_bases[ZVI_IW_BASE_IW_PORT_COUNTERS + 1] = counters;

        pools_[0].entries = aggs_.data();
        pools_[0].initialised = 1;
        aggs_[40].state = ZVI_FLOW_AGG_STATE_IN_USE;
        aggs_[40].type = 2;
        reg.chips[0].fiwt = pools_.data();
        ports_.count = kPorts;
        ports_.entries = entries_.data();
        reg.chips[0].iw_ports = &ports_;
        for (ZV_U32 p = 1; p < kPorts; p++) {
            bports_[p].max_mac_addresses = 0xFFFF;
            entries_[p].shadow = &bports_[p];
            entries_[p].state = ZVI_IW_PORT_STATE_IN_USE;
            entries_[p].tag = p;
            global_->iw_port_tag2h[p] = static_cast<ZV_U16>(p);
        }
        tables_.bridging = systems_.data();
        reg.chips[0].iw_systems = &tables_;
        /* The learning table: one 8-byte entry per system. */
        const uintptr_t table = ZVI_host_malloc(0, ZVI_IW_LEARNING_VBUS, 3 * 8, 8);
        const ZV_U32 table_bus = ZVI_get_zelbus_from_host(0, ZVI_IW_LEARNING_VBUS, table);
        fw_ = new zsim::Learning(zsim::Chip::instance());
        for (ZV_U32 i = 0; i < 3; i++) {
            ZVI_iw_bridging &b = systems_[i].bridging;
            b.head.state = ZVI_IW_SYSTEM_CREATED;
            b.vlan_aware = 1;
            b.learning = 1;
            b.fdb_size_code = static_cast<ZV_U8>(kCodes[i]);
            b.member_set_size_code = ZVI_IW_NO_HASH;
            ZV_U32 bus = 0;
            uintptr_t host = 0;
            if (ZVI_HashAllocate(0, ZVI_HashEntriesGet(kCodes[i]), &bus, &host, 1) != ZV_OK)
                return;
            b.fdb_hash = bus | kCodes[i];
            /* A ring of kRing entries in a circle. */
            const uintptr_t ring = ZVI_host_malloc(0, ZVI_IW_LEARNING_VBUS, kRing * 16, 16);
            if (!ring)
                return;
            const ZV_U32 ring_bus = ZVI_get_zelbus_from_host(0, ZVI_IW_LEARNING_VBUS, ring);
            for (ZV_U32 e = 0; e < kRing; e++) {
                std::memset(reinterpret_cast<void *>(ring + e * 16), 0, 16);
                zvl_be_store32(ring + e * 16, ring_bus + ((e + 1) % kRing) * 16);
            }
            zvl_be_store32(table + i * 8, ring_bus);
            b.learning_ring = b.learning_read = ring;
            b.learning_queue_size = kRing; /* as the system create records it */
            const ZV_U32 learning_bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_IW_LEARNING_VBUS);
            fw_->attach_ring(i, learning_bus, table_bus);
        }
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
        ok_ = true;
    }

    bool ok_ = false;
    const char *why_ = "no simulated chip";
    ZVI_iw_global_record *global_ = nullptr;
    std::array<ZVI_flow_agg_pool, ZVI_FLOW_AGG_POOLS> pools_{};
    std::array<ZVI_iw_flow_agg_entry, 64> aggs_{};
    ZVI_iw_port_list ports_{};
    std::array<ZVI_iw_port_entry, kPorts> entries_{};
    std::array<ZVI_iw_bport_entry, kPorts> bports_{};
    ZVI_iw_system_tables tables_{};
    std::array<ZVI_iw_bridging_system, 3> systems_{};
    zsim::Learning *fw_ = nullptr;
};

/* N random forwarding rules (PASS to aggregation 40), spread over all 63
   bridge ports: a port holds at most 65,535 entries (its count is 16 bits),
   so 1 M entries need more than 16 ports. */
std::vector<ZV_l2_forward> random_rules(size_t n, unsigned seed, ZV_U8 is_static, ZV_U8 hit)
{
    std::mt19937_64 rng(seed);
    std::vector<ZV_l2_forward> rules(n);
    for (auto &r : rules) {
        const std::uint64_t v = rng();
        for (int i = 0; i < 6; i++)
            r.mac[i] = static_cast<ZV_U8>(v >> (8 * i));
        r.mac[0] &= 0xFE;
        r.vlan = static_cast<ZV_U16>((v >> 48) & 0xFFF);
        r.bport_tag = static_cast<ZV_U16>(1 + rng() % (kPorts - 1));
        r.aggregation = 0x34200028u;
        r.static_flag = is_static;
        r.hit_flag = hit;
    }
    return rules;
}

bool insert_all(ZV_handle sys, const std::vector<ZV_l2_forward> &rules)
{
    for (const auto &r : rules)
        if (ZV_IwMacAddressInsert(sys, &r) != ZV_OK)
            return false;
    return true;
}

void remove_all(ZV_handle sys, const std::vector<ZV_l2_forward> &rules)
{
    for (const auto &r : rules)
        (void)ZV_IwMacAddressRemove(sys, &r);
}

std::uint64_t g_reported = 0;
void count_rule(const ZV_l2_forward *) { g_reported++; }

void per_entry(benchmark::State &state, size_t n)
{
    state.counters["ns_per_entry"] = benchmark::Counter(static_cast<double>(state.iterations() * n) / 1e9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/* The rule search over a table of N entries. */
void BM_Walk(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_handle sys = br.system(static_cast<ZV_U32>(state.range(1)));
    const auto rules = random_rules(n, 1, 1, 0);
    if (!insert_all(sys, rules))
        return state.SkipWithError("insert failed");
    (void)ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, reinterpret_cast<ZV_callback>(count_rule));
    const ZV_l2_forward any{};
    g_reported = 0;
    benchbus::Scope bus(state);
    for (auto _ : state)
        if (ZV_IwForwardingRuleFindAll(sys, &any, 0) != ZV_OK)
            state.SkipWithError("search failed");
    if (g_reported != state.iterations() * n)
        state.SkipWithError("not every entry reported");
    per_entry(state, n);
    remove_all(sys, rules);
}

/* One aging pass: every entry seen since the last (the pass clears the
   marks; they are set again untimed), or every entry static (reads only). */
void BM_Aging(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_handle sys = br.system(static_cast<ZV_U32>(state.range(1)));
    const bool is_static = state.range(2) != 0;
    const auto rules = random_rules(n, 2, is_static ? 1 : 0, 1);
    if (!insert_all(sys, rules))
        return state.SkipWithError("insert failed");
    benchbus::Scope bus(state);
    for (auto _ : state) {
        if (ZV_IwAgingUpdate(sys) != ZV_OK)
            state.SkipWithError("aging failed");
        if (!is_static) {
            bus.pause();
            state.PauseTiming();
            for (const auto &r : rules)
                (void)br.firmware().seen(zvi::handle_index(sys), r.mac, r.vlan);
            state.ResumeTiming();
            bus.resume();
        }
    }
    per_entry(state, n);
    remove_all(sys, rules);
}

/* Learning at the application's pace: the firmware fills the ring (untimed),
   the host drains it and inserts every rule, until N entries are in the
   table; then they are removed again (untimed). */
void BM_LearnAndInsert(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_handle sys = br.system(static_cast<ZV_U32>(state.range(1)));
    const unsigned index = zvi::handle_index(sys);
    const auto rules = random_rules(n, 3, 0, 1);
    std::vector<ZV_l2_forward> out(kRing);
    std::uint64_t inserted = 0;
    benchbus::Scope bus(state);
    for (auto _ : state) {
        for (size_t done = 0; done < n;) {
            bus.pause();
            state.PauseTiming();
            size_t filled = 0;
            for (; filled < kRing && done + filled < n; filled++) {
                const ZV_l2_forward &r = rules[done + filled];
                zsim::Learning::Address a;
                std::memcpy(a.mac, r.mac, 6);
                a.vlan_word = r.vlan;
                a.bport = r.bport_tag; /* tag p is port p */
                a.aggregation = 40;
                (void)br.firmware().learn(index, a);
            }
            state.ResumeTiming();
            bus.resume();
            ZV_U32 count = 0;
            if (ZV_IwLearningQueueService(sys, out.data(), kRing, &count) != ZV_OK || count != filled) {
                remove_all(sys, rules);
                return state.SkipWithError("learning service failed");
            }
            for (ZV_U32 i = 0; i < count; i++) {
                out[i].static_flag = 1;
                out[i].hit_flag = 0;
                if (ZV_IwMacAddressInsert(sys, &out[i]) != ZV_OK) {
                    remove_all(sys, rules);
                    return state.SkipWithError("insert failed");
                }
            }
            done += count;
            inserted += count;
        }
        bus.pause();
        state.PauseTiming();
        remove_all(sys, rules);
        state.ResumeTiming();
        bus.resume();
    }
    state.counters["inserts_per_s"] = benchmark::Counter(static_cast<double>(inserted), benchmark::Counter::kIsRate);
    state.counters["recorded_elsewhere_inserts_per_s"] = kReferenceInsertsPerSecond;
}

void sizes(benchmark::internal::Benchmark *b, bool with_static)
{
    for (ZV_U32 code : kCodes)
        for (int64_t n : {1 << 10, 1 << 14, 1 << 18, 1 << 20})
            for (int s = 0; s <= (with_static ? 1 : 0); s++) {
                /* Beyond 512 entries a bucket the inserts that fill the
                   table, not the pass, would dominate the run. */
                if (n / ZVI_HashEntriesGet(code) > 512)
                    continue;
                if (with_static)
                    b->Args({n, code, s});
                else
                    b->Args({n, code});
            }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Walk)->Apply([](benchmark::internal::Benchmark *b) { sizes(b, false); });
BENCHMARK(BM_Aging)->Apply([](benchmark::internal::Benchmark *b) { sizes(b, true); });
BENCHMARK(BM_LearnAndInsert)->Apply([](benchmark::internal::Benchmark *b) { sizes(b, false); })->Iterations(1);

} // namespace
