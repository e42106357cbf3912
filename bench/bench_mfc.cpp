// The multi-field classifier's table build on the simulated chip, first
// builds and rebuilds after 1 % of the rules changed:
//  - rule sets of 10, 100, 1 k and 10 k rules over 2, 4, 8 and 16 chunks:
//    exact values, ranges and wildcards drawn from eight values per chunk,
//    each rule naming two chunks on average. The chunks vary independently,
//    so group classes grow towards the product of the chunk classes;
//  - 5-tuple rules in the key order of a filter on the IPv4 source and
//    destination, protocol and ports (the 8-chunk form): a firewall's rules
//    over 52 source and 76 destination networks (/16 sites, /24 subnets,
//    /32 hosts; some rules any address), TCP/UDP/ICMP and 27 services.
//
// Printed beside each run: seconds per build, us per rule, the build pool's
// peak bytes, the chip bytes of the tables and the class counts of the
// groups, and the bus traffic of the measured build alone. The anchor
// compared with, recorded elsewhere and not measured by this program (a
// general-purpose packet classifier's rule-set build, printed at 10 k rules
// as recorded_elsewhere_s_per_build): 10 k rules in 0.72 s, 72 us per rule.
// Points and phase 0 are linear in the rules; table sizes follow the
// products of the class counts, so they are shown per group. The chip has
// a 256 MiB parameter bus for the tables; a build that does not fit it or
// the 20 MiB build pool reports the driver's refusal instead of figures
// (the random sets that do not fit are not registered);
// the driver's own report of it goes to standard error, so that standard
// output holds only the benchmark's (any --benchmark_format).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <random>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_context.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "iw/classifier/zvi_iw_mfc.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "zdrv.h"
#include "zv_errors.h"
#include "zdrv_iw.h"
#include "zdrv_system.h"
#include "zsim.h"
#include "zvl_access.h"

namespace {

using Ranges = std::vector<std::pair<ZV_U32, ZV_U32>>;
struct Rule {
    std::array<Ranges, 16> chunks;
};

struct Set {
    std::vector<Rule> rules;
    std::array<ZV_U8, 16> codes{};
    ZV_U32 used = 8;
};

ZV_U32 maximum(const Set &s, ZV_U32 k) { return s.codes[k] == 1 ? 255u : 65535u; }

/* Per chunk, the few values the rules of a set are written with: real
   rule sets name a handful of values per field, and the table sizes follow
   the products of the class counts they make. */
struct Pools {
    std::array<std::vector<ZV_U32>, 16> values;
    Pools(std::mt19937 &rng, const Set &s)
    {
        for (ZV_U32 k = 0; k < 16; ++k) {
            for (ZV_U32 i = 0; i < 8; ++i)
                values[k].push_back(rng() % (maximum(s, k) + 1));
            std::sort(values[k].begin(), values[k].end());
        }
    }
};

/* Exact values, ranges between two values of the chunk's pool, and
   wildcards on the first `chunks` chunks (a rule names two of them on
   average, at most every other one); wildcards on the others. */
Rule random_rule(std::mt19937 &rng, const Set &s, const Pools &pools, ZV_U32 chunks)
{
    Rule r;
    for (ZV_U32 k = 0; k < s.used; ++k) {
        const ZV_U32 m = maximum(s, k);
        const ZV_U32 dice = rng() % 10;
        const std::vector<ZV_U32> &pool = pools.values[k];
        ZV_U32 a = pool[rng() % pool.size()], b = pool[rng() % pool.size()];
        if (a > b)
            std::swap(a, b);
        if (k >= chunks || rng() % std::max(chunks, 4u) >= 2)
            r.chunks[k] = {{0, m}};
        else if (dice < 6)
            r.chunks[k] = {{a, a}};
        else
            r.chunks[k] = {{a, b}};
    }
    return r;
}

/* A firewall's rule set over the key of a filter on the IPv4 source and
   destination (27, 28: chunks 0-1 and 2-3), the protocol (30: the 8-bit
   chunk 4) and the source and destination ports (54, 55: chunks 5, 6):
   the networks and services a site's rules name, combined. */
struct Network {
    ZV_U32 address = 0, length = 0; /* length 0: any */
};

struct FirewallPools {
    std::vector<Network> sources, destinations;
    std::vector<std::pair<ZV_U32, ZV_U32>> services; /* destination port ranges */

    /* `sites` /16 networks, each with /24 subnets and /32 hosts in them. */
    static std::vector<Network> networks(std::mt19937 &rng, ZV_U32 sites, ZV_U32 subnets, ZV_U32 hosts)
    {
        std::vector<Network> out;
        for (ZV_U32 s = 0; s < sites; ++s) {
            const ZV_U32 site = (10u << 24) | ((rng() & 0xFFu) << 16);
            out.push_back({site, 16});
            for (ZV_U32 n = 0; n < subnets; ++n) {
                const ZV_U32 subnet = site | ((rng() & 0xFFu) << 8);
                out.push_back({subnet, 24});
                for (ZV_U32 h = 0; h < hosts; ++h)
                    out.push_back({static_cast<ZV_U32>(subnet | (1 + rng() % 254)), 32});
            }
        }
        return out;
    }
    explicit FirewallPools(std::mt19937 &rng)
        : sources(networks(rng, 4, 4, 2)), destinations(networks(rng, 4, 6, 2))
    {
        for (ZV_U32 port : {20, 21, 22, 23, 25, 53, 67, 69, 80, 110, 123, 143, 161, 389, 443, 445, 514, 636, 993,
                            995, 1433, 3306, 3389, 8080})
            services.emplace_back(port, port);
        services.emplace_back(1024, 65535);
        services.emplace_back(6000, 6063);
        services.emplace_back(0, 65535);
    }
};

void put_network(Rule &r, ZV_U32 chunk, const Network &n)
{
    for (ZV_U32 half = 0; half < 2; ++half) {
        const ZV_U32 bits = std::min(16u, n.length > 16 * half ? n.length - 16 * half : 0u);
        const ZV_U32 v = (n.address >> (16 * (1 - half))) & 0xFFFFu;
        const ZV_U32 free = 16 - bits;
        const ZV_U32 low = bits == 0 ? 0 : v & ~((1u << free) - 1);
        r.chunks[chunk + half] = {{low, low + (1u << free) - 1}};
    }
}

Rule five_tuple(std::mt19937 &rng, const FirewallPools &p)
{
    Rule r;
    /* one source in eight and one destination in sixteen is any address */
    put_network(r, 0, rng() % 8 == 0 ? Network{} : p.sources[rng() % p.sources.size()]);
    put_network(r, 2, rng() % 16 == 0 ? Network{} : p.destinations[rng() % p.destinations.size()]);
    const ZV_U32 dice = rng() % 20;
    const ZV_U32 protocol = dice < 12 ? 6 : dice < 18 ? 17 : 1; /* TCP, UDP, ICMP */
    r.chunks[4] = dice == 19 ? Ranges{{0, 255}} : Ranges{{protocol, protocol}};
    r.chunks[5] = rng() % 10 == 0 ? Ranges{{1024, 65535}} : Ranges{{0, 65535}};
    r.chunks[6] = protocol == 1 ? Ranges{{0, 65535}} : Ranges{p.services[rng() % p.services.size()]};
    r.chunks[7] = {{0, 65535}};
    return r;
}

ZV_status parse(void *context, ZV_U32 rule, ZVI_parser_info *info, ZV_U32 default_flag)
{
    const auto *s = static_cast<const Set *>(context);
    for (ZV_U32 k = 0; k < s->used; ++k) {
        info->chunk = static_cast<ZV_U16>(k);
        const Ranges all{{0, maximum(*s, k)}};
        for (auto [low, high] : default_flag ? all : s->rules[rule].chunks[k])
            if (ZV_status st = ZVI_InsertRangeRulePoint(low, high, info); st != ZV_OK)
                return st;
    }
    return ZV_OK;
}

/* The driver's error reports, on standard error. */
ZV_U32 report_to_stderr(const char *file, const char *function, ZV_U32 line, ZV_U32 code)
{
    std::fprintf(stderr, "driver error %s in %s (%s, line %u)\n", code < ZV_TOTAL_ERRORS ? ZV_error_name[code] : "?",
                 function, file, static_cast<unsigned>(line));
    return 0;
}

/* One build of a set into MFCPT entry 0; fresh[i] 1 for the rules to parse. */
struct Builder {
    ZVI_mfc_module *mfc = nullptr;
    ZVI_mfc_rule_point_arrays *points = nullptr;
    benchbus::Meter meter; /* the bus traffic of the measured builds */

    ZV_status build(Set &s, const std::vector<ZV_U8> &fresh, const std::vector<ZV_U32> &old,
                    const std::vector<ZV_U32> &removed, double *seconds, bool metered)
    {
        const uintptr_t e = mfc->mfcpt_host;
        (void)ZVI_MfcDeleteAll(0, e, nullptr);
        std::fill(std::begin(label_array), std::end(label_array), ZV_U16{0});
        for (ZV_U32 o : removed)
            label_array[o] = ZVI_MFC_NO_LABEL;
        if (ZV_status st = ZVI_MfcRenumber(old.data(), static_cast<ZV_U32>(old.size()), label_array); st != ZV_OK)
            return st;
        ZV_U16 low = 0, high = 0;
        for (ZV_U32 k = 0; k < 8; ++k) {
            low = static_cast<ZV_U16>(low | (s.codes[k] << (14 - 2 * k)));
            high = static_cast<ZV_U16>(high | (s.codes[k + 8] << (14 - 2 * k)));
        }
        zvl_be_store16(e + 6, low);
        zvl_be_store16(e + 70, s.used > 8 ? high : 0);
        ZVI_IwMfcInit(&mfc_holder, mfc->build_area, mfc->build_area ? nullptr : &mfc->pool);
        mfc_holder.points = points;
        mfc_holder.labels = label_array;
        const ZVI_mfc_rule_source source{static_cast<ZV_U32>(s.rules.size()), fresh.data(), parse, &s};
        ZVI_mfc_build_result result{};
        if (metered)
            meter.start();
        benchbus::ReadTally tally(metered ? "the build" : nullptr);
        if (metered)
            ZVI_MfcZeroTimes();
        const auto start = std::chrono::steady_clock::now();
        const ZV_status st = ZVI_BuildMfcTables(&mfc_holder, 0, &source, e, &result);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (metered && tally.on()) {
            /* each start and stop of a profiling timer reads the time stamp once */
            std::fprintf(stderr, "profiling timers of the build (starts and stops):\n");
            for (const ZVI_mfc_timer &t : zvi_mfc_times)
                if (t.count != 0)
                    std::fprintf(stderr, "  %-20s %u\n", t.name, static_cast<unsigned>(t.count));
        }
        tally.print();
        if (metered)
            meter.stop();
        if (st == ZV_OK) {
            ZVI_MfcCommitPoints(points);
            (void)ZVI_MfcDeleteRuleActionPtr(result.action_table, 0);
        }
        return st;
    }
};

void run(benchmark::State &state, bool tuples)
{
    const ZV_U32 count = static_cast<ZV_U32>(state.range(0));
    const ZV_U32 chunks = tuples ? 7u : static_cast<ZV_U32>(state.range(1));
    const bool rebuild = state.range(2) != 0;
    zsim::install_and_reset();
    zsim::Chip::instance().set_write_log_limit(0);
    zsim::Chip::instance().layout() = zsim::Layout::large_tables();
    const zvdps::ImageBuilder standin = zvdps::standin();
    std::vector<ZV_U8> image = standin.image();
    std::vector<ZV_U16> pcs = standin.pc_table();
    ZV_int_queue_table queues{};
    ZV_iw_global iw = bench_iw_base();
    iw.mfc_enable = 1;
    ZV_context ctx = bridgedemo_context(image, pcs, queues, reinterpret_cast<unsigned char *>(&iw));
    (void)ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(report_to_stderr));
    if (ZV_DriverInit() != ZV_OK || ZV_SysInit(0, &ctx) != ZV_OK) {
        ZV_DriverRelease();
        state.SkipWithError("system init failed");
        return;
    }
    Builder b;
    b.mfc = zvi::find<zvi::slot::Mfc>(0);
    b.points = ZVI_IwMfcRulePointArraysAllocate(std::max<ZV_U32>(count * 3, 1000));
    Set s;
    s.used = chunks > 8 ? 16 : 8;
    for (ZV_U32 k = 0; k < 16; ++k)
        s.codes[k] = (tuples && k == 4) || (!tuples && k < chunks && k % 4 == 3) ? 1 : 2;
    std::mt19937 rng(count * 31 + chunks);
    const Pools pools(rng, s);
    const FirewallPools firewall(rng);
    auto make = [&] { return tuples ? five_tuple(rng, firewall) : random_rule(rng, s, pools, chunks); };
    for (ZV_U32 i = 0; i < count; ++i)
        s.rules.push_back(make());

    double total = 0;
    ZV_U32 builds = 0;
    ZV_status st = ZV_OK;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto &p : b.points->kept)
            p.start_count = p.end_count = 0;
        std::vector<ZV_U8> fresh(count, 1);
        std::vector<ZV_U32> old(count, ZVI_MFC_NEW_RULE);
        double seconds = 0;
        std::vector<ZV_U32> removed;
        if (rebuild) { /* first build untimed, then 1 % replaced */
            st = b.build(s, fresh, old, removed, &seconds, false);
            for (ZV_U32 i = 0; i < count; ++i)
                old[i] = i, fresh[i] = 0;
            for (ZV_U32 i = 0; i < std::max<ZV_U32>(count / 100, 1); ++i) {
                const ZV_U32 at = rng() % count;
                if (old[at] != ZVI_MFC_NEW_RULE)
                    removed.push_back(old[at]);
                s.rules[at] = make();
                fresh[at] = 1;
                old[at] = ZVI_MFC_NEW_RULE;
            }
        }
        state.ResumeTiming();
        if (st == ZV_OK)
            st = b.build(s, fresh, old, removed, &seconds, true);
        total += seconds;
        ++builds;
        if (st != ZV_OK)
            break;
    }
    if (st != ZV_OK) {
        const ZV_U32 c = st & 0xFFFFu;
        state.SkipWithError(("does not fit: " + std::string(c <= ZV_TOTAL_ERRORS ? ZV_error_name[c] : "?")).c_str());
    } else {
        uint64_t table_bytes = 2ull * mfc_holder.rule_size;
        for (ZV_U32 g = 0; g < ZVI_MFC_GROUPS; ++g)
            table_bytes += 2ull * mfc_holder.group_size[g];
        table_bytes += 2ull * (mfc_holder.combination_size[0] + mfc_holder.combination_size[1]);
        state.counters["s_per_build"] = total / builds;
        state.counters["us_per_rule"] = 1e6 * total / builds / count;
        state.counters["pool_peak_bytes"] = mfc_holder.memory.peak;
        state.counters["table_bytes"] = static_cast<double>(table_bytes);
        for (ZV_U32 g = 0; g < (s.used > 8 ? 4u : 2u); ++g)
            state.counters["classes_g" + std::to_string(g)] = mfc_holder.classes[ZVI_MFC_LIST_GROUP + g];
        b.meter.report(state, builds);
        if (count == 10000)
            state.counters["recorded_elsewhere_s_per_build"] = 0.72;
    }
    (void)ZVI_MfcDeleteAll(0, b.mfc->mfcpt_host, nullptr);
    ZVI_IwMfcRulePointArraysFree(b.points);
    mfc_holder.points = nullptr;
    ZV_DriverRelease();
    zsim::Chip::instance().reset();
}

void BM_MfcBuild(benchmark::State &state) { run(state, false); }
void BM_MfcBuildFiveTuple(benchmark::State &state) { run(state, true); }

/* The random rule sets that fit the chip: their group classes grow towards
   the product of the chunk classes, and from 1 k rules over 8 chunks (10 k
   over 4, 100 over 16) the tables outgrow the parameter bus (the build's
   refusal: ZV_ERR_IW_MFC_EQ_CLASS_ALLOCATION, ZV_ERR_IW_MFC_OUT_OF_RANGE),
   so those sizes are not run. */
BENCHMARK(BM_MfcBuild)
    ->ArgNames({"rules", "chunks", "rebuild"})
    ->ArgsProduct({{10, 100, 1000, 10000}, {2}, {0}})
    ->ArgsProduct({{10, 100, 1000}, {4}, {0}})
    ->ArgsProduct({{10, 100}, {8}, {0}})
    ->Args({10, 16, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MfcBuildFiveTuple)
    ->ArgNames({"rules", "-", "rebuild"})
    ->ArgsProduct({{10, 100, 1000, 10000}, {0}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
