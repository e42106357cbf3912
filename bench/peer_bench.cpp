// Peers for the driver's benchmarks, from the packet-framework libraries the
// distribution packages.
//
// For bench_hash and bench_hash_engine: its hash (a cuckoo hash of 8-entry
// buckets with a signature per entry and a hardware CRC-32C where the host
// has one), doing the work those two benchmarks give the driver, on the same
// keys in the same order:
//   BM_PeerMac    8-byte (MAC, VLAN) keys of bench_hash: insert into an empty
//                 table, find of present keys (shuffled), find of absent
//                 keys, remove (shuffled), at 1 Ki, 16 Ki, 64 Ki, 256 Ki and 1 Mi
//                 keys, in a table of 1 Mi entries and in one of as many
//                 entries as keys;
//   BM_PeerEngine 24-byte keys of bench_hash_engine with a data word:
//                 insert, find, find miss, remove, in key order, in a table
//                 of as many entries as keys.
// Tables have extendable buckets, so a full bucket pair never refuses a key.
// One key per call: the driver's calls take one key each, so the peer's
// bulk lookups are not used.
//
// Each pass of the peer is set beside a pass of the same general-purpose
// software hash (std::unordered_map) the driver's benchmarks run, on the
// same keys, in the same iteration, so that the three programs can be read
// on one scale. Counters: peer_ns_per_op, reference_ns_per_op, vs_reference
// (the peer's time over the reference's), time_per_op and cycles_per_op
// (the peer's). scripts/hash-vs-peer runs this program and the driver's two
// hash benchmarks in turn and prints the driver's time per key over the
// peer's.
//
// For bench_pool: BM_PeerPool takes a packet buffer from a buffer pool and
// gives it back, with the pool's per-core cache (the peer's fast path), per
// operation (one take or one give-back, as bench_pool counts).
//
// For bench_lpm's BM_LpmAdd: BM_PeerLpmAdd adds the same routes (the same
// generator, bench_routes.h) to the peer's DIR-24-8 route table, fresh or
// after a shuffled add/delete round of the same routes, per add, at 1 Ki,
// 64 Ki and 1 Mi routes.
//
// For bench_host_io and bench_host_io_rx: BM_PeerFrameLoop, one frame per
// iteration through the peer's ring-and-buffer forwarding loop (a buffer from
// the pool, onto a ring, off it, back to the pool), set beside the driver's
// send + recover + receive of a one-buffer frame (the driver's share).
//
// The library's environment starts without huge pages, PCI devices or
// telemetry, on one core and 1 GiB of its own memory: the driver's tables
// sit on the host's ordinary pages too. Built only where the library's
// development package is installed; never part of the test run.
//
//     peer_bench [--run-prefix=NAME] [--cpu=N] [--benchmark_...]
//
// The environment keeps its run files (its lock and configuration) under a
// prefix: NAME, by default peer_bench_<process id>, so two runs on one
// machine never take each other's files. It runs on CPU N, by default the
// first CPU this process may run on (taskset chooses it too); give two runs
// side by side different CPUs, or they share one core.
#include <benchmark/benchmark.h>

#include <rte_eal.h>
#include <rte_fib.h>
#include <rte_hash.h>
#include <rte_hash_crc.h>
#include <rte_mbuf.h>
#include <rte_ring.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_cycles.h"
#include "bench_reference.h"
#include "bench_routes.h"

namespace {

using benchcycles::Span;

enum Op : int64_t { kInsert, kFindHit, kFindMiss, kRemove };

/* Where the environment keeps its run files and the CPU it runs on, from
   the command line (main). */
struct Placement {
    std::string run_prefix;
    std::string cpu;
};

Placement &placement()
{
    static Placement p;
    return p;
}

/* The library's environment, started once for the whole run. */
bool environment()
{
    static const bool ok = [] {
        const Placement &p = placement();
        const std::string prefix = "--file-prefix=" + p.run_prefix;
        const char *args[] = {"peer_bench", "--no-huge", "--no-pci", "-m", "1024", "--no-telemetry",
                              "--log-level=error", "-l", p.cpu.c_str(), prefix.c_str()};
        return rte_eal_init(static_cast<int>(std::size(args)), const_cast<char **>(args)) >= 0;
    }();
    return ok;
}

/* A table of at least `entries` keys of `key_len` bytes; destroyed with the
   object. */
class PeerTable {
public:
    PeerTable(uint32_t entries, uint32_t key_len)
    {
        static unsigned serial = 0;
        const std::string name = "peer" + std::to_string(serial++);
        rte_hash_parameters p{};
        p.name = name.c_str();
        p.entries = entries;
        p.key_len = key_len;
        p.hash_func = rte_hash_crc;
        p.socket_id = 0;
        p.extra_flag = RTE_HASH_EXTRA_FLAGS_EXT_TABLE;
        h_ = rte_hash_create(&p);
    }
    ~PeerTable()
    {
        if (h_)
            rte_hash_free(h_);
    }
    PeerTable(const PeerTable &) = delete;
    PeerTable &operator=(const PeerTable &) = delete;

    explicit operator bool() const { return h_ != nullptr; }
    rte_hash *get() const { return h_; }

private:
    rte_hash *h_ = nullptr;
};

/* ---- the MAC keys of bench_hash ------------------------------------------------------ */

constexpr uint32_t kPorts = 64;

/* One (MAC, VLAN) key as bench_hash makes it, and what an entry stores
   beside it. */
struct MacKey {
    uint64_t word; /* key0 << 32 | key1 << 16 | key2 */
    uint16_t result;
    uint16_t tag;
    uint32_t link;
};

std::vector<MacKey> mac_keys(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<MacKey> keys(n);
    for (auto &k : keys) {
        const uint64_t r = rng();
        const uint64_t key0 = static_cast<uint32_t>(r), key1 = static_cast<uint16_t>(r >> 32), key2 = (r >> 48) & 0xFFF;
        k.word = key0 << 32 | key1 << 16 | key2;
        k.result = static_cast<uint16_t>(1 + (r >> 60) % (kPorts - 1) % 15 + ((r >> 20) & 3) * 15);
        k.tag = 40;
        k.link = 1;
    }
    return keys;
}

std::vector<MacKey> shuffled(std::vector<MacKey> keys)
{
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(9));
    return keys;
}

/* The stored word: result, tag and flags, as the data pointer's value. */
void *stored(const MacKey &k)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(k.result) << 16 | k.tag | uintptr_t{k.link} << 32);
}

/* bench_hash's reference, on the same words. */
std::uint64_t reference_word(const MacKey &k) { return k.word; }
using MacReference = benchref::WordReference<MacKey, reference_word>;

bool peer_insert(rte_hash *h, const std::vector<MacKey> &keys)
{
    bool ok = true;
    for (const auto &k : keys)
        ok &= rte_hash_add_key_data(h, &k.word, stored(k)) == 0;
    return ok;
}
size_t peer_find(rte_hash *h, const std::vector<MacKey> &keys)
{
    size_t hits = 0;
    for (const auto &k : keys) {
        void *data = nullptr;
        hits += rte_hash_lookup_data(h, &k.word, &data) >= 0;
        benchmark::DoNotOptimize(data);
    }
    return hits;
}
bool peer_remove(rte_hash *h, const std::vector<MacKey> &keys)
{
    bool ok = true;
    for (const auto &k : keys)
        ok &= rte_hash_del_key(h, &k.word) >= 0;
    return ok;
}

void report(benchmark::State &state, const benchcycles::PerOp &clock, const Span &peer, const Span &reference,
            double ops)
{
    if (ops <= 0 || reference.ns() <= 0)
        return;
    clock.report(state, ops);
    state.counters["peer_ns_per_op"] = peer.ns() / ops;
    state.counters["reference_ns_per_op"] = reference.ns() / ops;
    state.counters["vs_reference"] = peer.ns() / reference.ns();
}

/* One pass of the peer and one of the reference per iteration, the
   reference's first (as the driver's benchmarks order them).
   `reference_pass` times its own operation on the span it is given and
   does its own set-up and clean-up around it; `before` and `after` run
   untimed around the peer's pass. A pass returns false on a wrong answer. */
template <class Peer, class Reference, class Before, class After>
void rounds(benchmark::State &state, double ops_per_pass, Peer peer_pass, Reference reference_pass, Before before,
            After after)
{
    Span peer_span, reference_span;
    benchcycles::PerOp clock;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        ok &= reference_pass(reference_span);
        ok &= before();
        state.ResumeTiming();
        clock.start();
        peer_span.start();
        ok &= peer_pass();
        peer_span.stop();
        clock.stop();
        state.PauseTiming();
        ok &= after();
        state.ResumeTiming();
    }
    if (!ok)
        state.SkipWithError("a pass gave a wrong answer");
    report(state, clock, peer_span, reference_span, static_cast<double>(state.iterations()) * ops_per_pass);
}

/* Runs `work` on `span`; its answer. */
template <class Work>
auto timed(Span &span, Work work)
{
    span.start();
    auto answer = work();
    span.stop();
    return answer;
}

constexpr auto nothing = [] { return true; };

/* Keys of either table kind through the peer: insert and remove answer
   whether every key was taken, find the hits. */
template <class Keys> using PeerWork = bool (*)(rte_hash *, const Keys &);
template <class Keys> using PeerFind = size_t (*)(rte_hash *, const Keys &);

/* Finds of `which` (expected hits each pass), the keys first put into the
   peer's table and the reference. */
template <class Keys, class Reference>
void find_rounds(benchmark::State &state, double ops, rte_hash *h, PeerWork<Keys> insert, PeerFind<Keys> find,
                 Reference &reference, const Keys &keys, const Keys &which, size_t expected)
{
    insert(h, keys);
    reference.insert_all(keys);
    rounds(
        state, ops, [&] { return find(h, which) == expected; },
        [&](Span &span) { return timed(span, [&] { return reference.find_all(which); }) == expected; }, nothing,
        nothing);
}

/* Removes in `order` from a full table; the keys go back in untimed. */
template <class Keys, class Reference>
void remove_rounds(benchmark::State &state, double ops, rte_hash *h, PeerWork<Keys> insert, PeerWork<Keys> remove,
                   Reference &reference, const Keys &keys, const Keys &order)
{
    rounds(
        state, ops, [&] { return remove(h, order); },
        [&](Span &span) {
            return reference.insert_all(keys) && timed(span, [&] { return reference.remove_all(order); });
        },
        [&] { return insert(h, keys); }, nothing);
}

void BM_PeerMac(benchmark::State &state)
{
    if (!environment())
        return state.SkipWithError("the library's environment did not start");
    const auto op = static_cast<Op>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    PeerTable table(static_cast<uint32_t>(state.range(2)), sizeof(uint64_t));
    if (!table)
        return state.SkipWithError("the peer's table was not created");
    rte_hash *h = table.get();
    MacReference reference(n);
    const auto ops = static_cast<double>(n);
    /* The keys and orders bench_hash uses for each operation. */
    switch (op) {
    case kInsert: {
        const auto keys = mac_keys(n, 1);
        /* One untimed round first: the memory is touched. Keys are removed
           between passes (as the driver's are), not the table reset, which
           would clear all of it and leave it cold in the host's caches. */
        peer_insert(h, keys);
        peer_remove(h, keys);
        rounds(
            state, ops, [&] { return peer_insert(h, keys); },
            [&](Span &span) {
                const bool fresh = timed(span, [&] { return reference.insert_all(keys); });
                reference.clear();
                return fresh;
            },
            nothing, [&] { return peer_remove(h, keys); });
        break;
    }
    case kFindHit:
    case kFindMiss: {
        const auto keys = mac_keys(n, 2);
        const auto which = op == kFindHit ? shuffled(keys) : mac_keys(n, 12);
        find_rounds(state, ops, h, peer_insert, peer_find, reference, keys, which, op == kFindHit ? n : 0);
        break;
    }
    case kRemove: {
        const auto keys = mac_keys(n, 3);
        const auto order = shuffled(keys);
        peer_insert(h, keys);
        peer_remove(h, order);
        remove_rounds(state, ops, h, peer_insert, peer_remove, reference, keys, order);
        break;
    }
    }
}

void mac_sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t op : {kInsert, kFindHit, kFindMiss, kRemove})
        for (int64_t n : {1 << 10, 1 << 14, 1 << 16, 1 << 18, 1 << 20}) {
            b->Args({op, n, 1 << 20});
            if (n != 1 << 20)
                b->Args({op, n, n});
        }
    b->ArgNames({"op", "keys", "entries"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_PeerMac)->Apply(mac_sizes);

/* ---- the 24-byte keys of bench_hash_engine ---------------------------------------------- */

constexpr size_t kKeyBytes = 24;

std::vector<uint8_t> engine_keys(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> keys(n * kKeyBytes);
    for (size_t i = 0; i < keys.size(); i += 8) {
        const uint64_t r = rng();
        std::memcpy(&keys[i], &r, 8);
    }
    return keys;
}

using EngineReference = benchref::BytesReference<kKeyBytes>;

bool engine_insert(rte_hash *h, const std::vector<uint8_t> &keys)
{
    bool ok = true;
    uintptr_t data = 0;
    for (size_t i = 0; i < keys.size(); i += kKeyBytes)
        ok &= rte_hash_add_key_data(h, &keys[i], reinterpret_cast<void *>(data++)) == 0;
    return ok;
}
size_t engine_find(rte_hash *h, const std::vector<uint8_t> &keys)
{
    size_t hits = 0;
    for (size_t i = 0; i < keys.size(); i += kKeyBytes) {
        void *data = nullptr;
        hits += rte_hash_lookup_data(h, &keys[i], &data) >= 0;
        benchmark::DoNotOptimize(data);
    }
    return hits;
}
bool engine_remove(rte_hash *h, const std::vector<uint8_t> &keys)
{
    bool ok = true;
    for (size_t i = 0; i < keys.size(); i += kKeyBytes)
        ok &= rte_hash_del_key(h, &keys[i]) >= 0;
    return ok;
}

void BM_PeerEngine(benchmark::State &state)
{
    if (!environment())
        return state.SkipWithError("the library's environment did not start");
    const auto op = static_cast<Op>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    PeerTable table(static_cast<uint32_t>(n), kKeyBytes);
    if (!table)
        return state.SkipWithError("the peer's table was not created");
    rte_hash *h = table.get();
    const auto keys = engine_keys(n, 1);
    const auto absent = engine_keys(n, 2);
    EngineReference reference(n);
    const auto ops = static_cast<double>(n);
    /* As bench_hash_engine: every key in order, insert into an empty table,
       remove from a full one. */
    switch (op) {
    case kInsert:
        rounds(
            state, ops, [&] { return engine_insert(h, keys); },
            [&](Span &span) {
                return timed(span, [&] { return reference.insert_all(keys); }) && reference.remove_all(keys);
            },
            nothing, [&] { return engine_remove(h, keys); });
        break;
    case kFindHit:
    case kFindMiss: {
        const auto &which = op == kFindHit ? keys : absent;
        find_rounds(state, ops, h, engine_insert, engine_find, reference, keys, which, op == kFindHit ? n : 0);
        break;
    }
    case kRemove:
        remove_rounds(state, ops, h, engine_insert, engine_remove, reference, keys, keys);
        break;
    }
}
BENCHMARK(BM_PeerEngine)
    ->ArgNames({"op", "keys"})
    ->ArgsProduct({{kInsert, kFindHit, kFindMiss, kRemove}, {1 << 10, 1 << 14, 1 << 18, 1 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/* ---- bench_pool's take and give-back --------------------------------------------------- */

void BM_PeerPool(benchmark::State &state)
{
    if (!environment())
        return state.SkipWithError("the library's environment did not start");
    static rte_mempool *pool =
        rte_pktmbuf_pool_create("peer_pool", 8191, 256, 0, RTE_MBUF_DEFAULT_BUF_SIZE, 0);
    if (!pool)
        return state.SkipWithError("the peer's pool was not created");
    benchcycles::PerOp clock;
    bool ok = true;
    clock.start();
    for (auto _ : state) {
        rte_mbuf *m = rte_pktmbuf_alloc(pool);
        ok &= m != nullptr;
        benchmark::DoNotOptimize(m);
        rte_pktmbuf_free(m);
    }
    clock.stop();
    if (!ok)
        state.SkipWithError("the pool was empty");
    clock.report(state, 2.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PeerPool);

/* ---- bench_lpm's route add (BM_LpmAdd) ------------------------------------------------ */

/* The peer's DIR-24-8 table for `routes` routes, 2-byte next hops (the
   driver's route result is 16 bits); destroyed with the object. */
class PeerRoutes {
public:
    explicit PeerRoutes(size_t routes)
    {
        static unsigned serial = 0;
        const std::string name = "routes" + std::to_string(serial++);
        rte_fib_conf c{};
        c.type = RTE_FIB_DIR24_8;
        c.default_nh = 0;
        c.max_routes = static_cast<int>(routes);
        c.dir24_8.nh_sz = RTE_FIB_DIR24_8_2B;
        c.dir24_8.num_tbl8 = (1u << 15) - 1; /* the most 2-byte entries can name */
        f_ = rte_fib_create(name.c_str(), 0, &c);
    }
    ~PeerRoutes()
    {
        if (f_)
            rte_fib_free(f_);
    }
    PeerRoutes(const PeerRoutes &) = delete;
    PeerRoutes &operator=(const PeerRoutes &) = delete;

    explicit operator bool() const { return f_ != nullptr; }
    rte_fib *get() const { return f_; }

private:
    rte_fib *f_ = nullptr;
};

/* The results bench_lpm gives the same routes. */
bool routes_add(rte_fib *f, const std::vector<benchroutes::Prefix> &ps)
{
    bool ok = true;
    for (size_t i = 0; i < ps.size(); i++)
        ok &= rte_fib_add(f, ps[i].address, ps[i].len, 32 + i % 4000) == 0;
    return ok;
}
bool routes_delete(rte_fib *f, const std::vector<benchroutes::Prefix> &ps)
{
    bool ok = true;
    for (const auto &p : ps)
        ok &= rte_fib_delete(f, p.address, p.len) == 0;
    return ok;
}

/* The same N adds as BM_LpmAdd, timed per add, into a table made again
   (untimed) before each pass: fresh, or churned by one round of adding and
   deleting the same routes in shuffled order first. A table is never reused
   across passes: once routes longer than /24 have been deleted from it, the
   peer's table refuses such routes for want of groups (out of space) in
   later rounds, and at 1 Mi routes already after the churning round; that
   case then reports the refusal instead of a time. */
void BM_PeerLpmAdd(benchmark::State &state)
{
    if (!environment())
        return state.SkipWithError("the library's environment did not start");
    const bool churned = state.range(0) != 0;
    const size_t n = static_cast<size_t>(state.range(1));
    const auto ps = benchroutes::bgp_prefixes(n);
    auto shuffled = ps;
    std::mt19937 rng(7);
    std::unique_ptr<PeerRoutes> table;
    benchcycles::PerOp clock;
    bool ok = true, refused = false;
    for (auto _ : state) {
        state.PauseTiming();
        table.reset();
        table = std::make_unique<PeerRoutes>(n);
        ok &= static_cast<bool>(*table);
        if (ok && churned) {
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            ok &= routes_add(table->get(), shuffled);
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            ok &= routes_delete(table->get(), shuffled);
        }
        state.ResumeTiming();
        if (!ok)
            break;
        clock.start();
        refused |= !routes_add(table->get(), ps);
        clock.stop();
        if (refused)
            break;
    }
    if (!ok)
        return state.SkipWithError("the peer's table was not created or refused a route while churning");
    if (refused)
        return state.SkipWithError("the peer's table refused a route (out of groups)");
    clock.report(state, static_cast<double>(state.iterations()) * static_cast<double>(n));
}
BENCHMARK(BM_PeerLpmAdd)
    ->ArgNames({"churned", "routes"})
    ->ArgsProduct({{0, 1}, {1024, 65536, 1048576}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

/* ---- bench_host_io's send + recover + receive of one single-buffer frame ---------------- */

/* One frame through the peer's forwarding loop: a buffer from its pool (with
   the per-core cache) holding a 64-byte frame, enqueued on a ring, dequeued,
   and given back; the ring is the library's general one (safe for several
   producers and consumers, as the driver's calls are under its lock). */
void BM_PeerFrameLoop(benchmark::State &state)
{
    if (!environment())
        return state.SkipWithError("the library's environment did not start");
    static rte_mempool *pool =
        rte_pktmbuf_pool_create("peer_frames", 8191, 256, 0, RTE_MBUF_DEFAULT_BUF_SIZE, 0);
    static rte_ring *ring = rte_ring_create("peer_ring", 1024, 0, 0);
    if (!pool || !ring)
        return state.SkipWithError("the peer's pool or ring was not created");
    benchcycles::PerOp clock;
    bool ok = true;
    clock.start();
    for (auto _ : state) {
        rte_mbuf *m = rte_pktmbuf_alloc(pool);
        ok &= m != nullptr && rte_pktmbuf_append(m, 64) != nullptr;
        ok &= rte_ring_enqueue(ring, m) == 0;
        void *out = nullptr;
        ok &= rte_ring_dequeue(ring, &out) == 0;
        benchmark::DoNotOptimize(out);
        rte_pktmbuf_free(static_cast<rte_mbuf *>(out));
    }
    clock.stop();
    if (!ok)
        state.SkipWithError("a frame was lost");
    clock.report(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PeerFrameLoop);

/* The first CPU this process may run on. */
std::string first_allowed_cpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(cpu, &set))
                return std::to_string(cpu);
    return "0";
}

bool is_count(const std::string &s)
{
    return !s.empty() && s.size() < 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/* A run-file prefix the environment can put in a file name. */
bool is_prefix(const std::string &s)
{
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    });
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv); /* takes the --benchmark_... flags out */
    Placement &p = placement();
    p.run_prefix = "peer_bench_" + std::to_string(static_cast<long>(getpid()));
    p.cpu = first_allowed_cpu();
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg.rfind("--run-prefix=", 0) == 0 && is_prefix(arg.substr(13))) {
            p.run_prefix = arg.substr(13);
        } else if (arg.rfind("--cpu=", 0) == 0 && is_count(arg.substr(6))) {
            p.cpu = arg.substr(6);
        } else {
            std::fprintf(stderr,
                         "peer_bench: unknown or malformed argument '%s'\n"
                         "usage: peer_bench [--run-prefix=NAME] [--cpu=N] [--benchmark_...]\n"
                         "  NAME: letters, digits, '_' and '-' (default peer_bench_<process id>)\n"
                         "  N: the CPU to run on (default the first this process may use)\n",
                         argv[i]);
            return 2;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
