// The interworking hash tables on the simulated chip: insert, find and
// remove of N random (MAC, VLAN) keys in forwarding tables of 1,024, 65,536
// and 1,048,576 buckets, through the worker the public calls use (mode 1
// with bridge-port accounting, chip memory big-endian); the longest list a
// table grows; the chip memory that the delayed-reuse free lists hold once
// every key is gone; keys that all fall into one bucket and slot; the public
// call with its registry lock; and, for scale, a general-purpose software
// hash (std::unordered_map) doing the same inserts. Also: search of absent
// keys, insert of present keys moving to another port (modify), and steady
// churn (one remove and one insert per step) at each size. Besides the three
// table sizes every key count runs in, 16 Ki and 256 Ki keys also run in
// tables of about as many buckets as keys (size codes 9 and 13; 1 Ki and
// 1 Mi keys have theirs in codes 5 and 15), so that costs can be followed
// from 1 Ki keys up while the table still fits in the host's caches, without
// the 1 Mi-bucket table spreading even a few keys over one page each.
// Finds, inserts and removes locate a key through the table's host index
// (where each key lies) and walk the host's copy of the tables' structure
// where they change it, so a find reads of chip memory only the hit's result
// and value (mem_rd/op 1 for a hit, 0 for a miss); host_copy_bytes (find) is
// what the copy and the indexes hold then.
// BM_FindBeforeRemove searches the keys BM_Remove removes, in the same state
// and order (inserted again, untimed, before each pass): a remove's cost
// beyond it is the remove's own.
//
// Insert, find, find miss and remove also run a general-purpose software
// hash (std::unordered_map keyed by the same eight key bytes as one word,
// holding what an entry stores beside its key, buckets reserved for every
// key up front) over the same keys in the same order, one pass of it before
// every pass of the driver's, so that both see the same load on the machine.
// BM_Insert starts from empty free lists 4 and 5 (as BM_Find, BM_FindMiss,
// BM_Remove and BM_Churn do): level-2 blocks and nodes then come back from
// its own untimed round (a search's table takes fresh ones),
// not from a queue that earlier benchmarks left hundreds of thousands deep,
// whose oldest blocks are cold in the host's caches and would make its
// figures depend on the order the benchmarks run in. BM_InsertBehindFlush
// measures that case on purpose: inserts whose blocks and nodes come from
// the back of a queue that a flush of 1 Mi keys filled.
//
// Counters: time_per_op (time / N), longest_list (most keys under one level-2
// slot), deepest_bucket (most keys under one bucket), free_list_bytes (chip
// memory queued on free lists 4 and 5 after the last removes of the run),
// recorded_elsewhere_reference_ns (insert only, not measured by this
// program: what a general-purpose software hash with its own 1 Mi-entry
// table took per key on the same keys, taken earlier on the development
// host; on another machine compare ratios, not values; the same run's
// figure is reference_ns_per_op, and peer_bench measures the peer's);
// driver_ns_per_op and reference_ns_per_op (insert, find, find miss,
// remove: the driver's time per key and the software hash's, in the same
// run, on one clock) and vs_reference (the driver's over the reference's: at
// or below 1 the driver is as fast); queued_blocks (BM_InsertBehindFlush:
// level-2 blocks still queued on free list 4 after its last pass).
#define ZVI_SOURCE "../bench/bench_hash"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "bench_bus_counts.h"
#include "bench_cycles.h"
#include "bench_reference.h"
#include "core/memory/zvi_memory.h"
#include "iw/core/zvi_iw_hash.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "iw/core/zvi_registry_iw.h"
#include "core/memory/zvi_mem_free_list.h"
#include "zdrv.h"
#include "zsim.h"
#include "bench_packet_bus.h"
#include "zvl_access.h"
#include "core/zvi_registry_slots.h"

namespace {

constexpr ZV_U32 kPorts = 64;          /* keys are spread over 63 bridge ports */
constexpr ZV_U32 kPacketBus = 1;
constexpr ZV_U32 kPacketBytes = 0x20000000u; /* 512 MiB of simulated packet memory */
constexpr ZV_U32 kCodes[] = {5, 11, 15};      /* 1,024 / 65,536 / 1,048,576 buckets */
/* Tables of about as many buckets as keys, beside codes 5 and 15: 16,384 and
   262,144 buckets (256 KiB and 4 MiB of chip memory). */
constexpr ZV_U32 kMatchedCodes[] = {9, 13};
constexpr ZV_U32 kSystems = std::size(kCodes) + std::size(kMatchedCodes);

/* The driver on a simulated chip with enlarged packet memory, the
   interworking records and one bridging system per table size. Built once,
   on first use, and kept for the whole run. */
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
        for (ZV_U32 i = 0; i < kSystems; i++)
            if (code_of(i) == code)
                return zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, i);
        return 0;
    }
    static ZV_U32 code_of(ZV_U32 system)
    {
        return system < std::size(kCodes) ? kCodes[system] : kMatchedCodes[system - std::size(kCodes)];
    }
    ZVI_iw_bridging *bridging(ZV_handle sys) { return &systems_[zvi::handle_index(sys)].bridging; }
    ZVI_mem_free_list &list(ZV_U32 type) { return ZVI_RegistryGlobalLockGet()->chips[0].free_lists[type - 1]; }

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
        global_->iw_max.bridging_systems = kSystems;
        global_->iw_max.iw_ports = kPorts;
        zvi::install<zvi::slot::IwGlobal>(ZVI_SITE, 0, global_);
        const uintptr_t counters = ZVI_host_malloc(0, 25, kPorts * 32, 32);
        std::memset(reinterpret_cast<void *>(counters), 0, kPorts * 32);
        global_->iw_bases[ZVI_IW_BASE_IW_PORT_COUNTERS] = ZVI_get_zelbus_from_host(0, 25, counters);
        global_->iw_bases[ZVI_IW_BASE_IW_PORT_COUNTERS + 1] = counters;

        ports_.count = kPorts;
        ports_.entries = entries_.data();
        reg.chips[0].iw_ports = &ports_;
        for (ZV_U32 p = 1; p < kPorts; p++) {
            bports_[p].max_mac_addresses = 0xFFFF;
            entries_[p].shadow = &bports_[p];
            entries_[p].state = ZVI_IW_PORT_STATE_IN_USE;
            global_->iw_port_tag2h[p] = static_cast<ZV_U16>(p);
        }
        tables_.bridging = systems_.data();
        reg.chips[0].iw_systems = &tables_;
        for (ZV_U32 i = 0; i < kSystems; i++) {
            ZVI_iw_bridging &b = systems_[i].bridging;
            const ZV_U32 code = code_of(i);
            b.head.state = ZVI_IW_SYSTEM_CREATED;
            b.vlan_aware = 1;
            b.fdb_size_code = static_cast<ZV_U8>(code);
            b.member_set_size_code = ZVI_IW_NO_HASH;
            ZV_U32 bus = 0;
            uintptr_t host = 0;
            if (ZVI_HashAllocate(0, ZVI_HashEntriesGet(code), &bus, &host, 1) != ZV_OK)
                return;
            b.fdb_hash = bus | code;
        }
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT);
        ok_ = true;
    }

    bool ok_ = false;
    const char *why_ = "no simulated chip";
    ZVI_iw_global_record *global_ = nullptr;
    ZVI_iw_port_list ports_{};
    std::array<ZVI_iw_port_entry, kPorts> entries_{};
    std::array<ZVI_iw_bport_entry, kPorts> bports_{};
    ZVI_iw_system_tables tables_{};
    std::array<ZVI_iw_bridging_system, kSystems> systems_{};
};

/* N random keys (48-bit MAC, 12-bit VLAN), each behind one of the ports. */
std::vector<ZVI_hash_entry> random_keys(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<ZVI_hash_entry> keys(n);
    for (auto &k : keys) {
        const std::uint64_t r = rng();
        k.link = ZVI_HASH_FLAG_ACTIVE;
        k.key0 = static_cast<ZV_U32>(r);
        k.key1 = static_cast<ZV_U16>(r >> 32);
        k.key2 = static_cast<ZV_U16>((r >> 48) & 0xFFF);
        k.result = static_cast<ZV_U16>(1 + (r >> 60) % (kPorts - 1) % 15 + ((r >> 20) & 3) * 15);
        k.tag = 40;
    }
    return keys;
}

std::vector<ZVI_hash_entry> shuffled(std::vector<ZVI_hash_entry> keys)
{
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(9));
    return keys;
}

/* Keys that all fall into one bucket and one slot of a table. */
std::vector<ZVI_hash_entry> one_bucket_keys(size_t n, ZV_U32 buckets)
{
    std::vector<ZVI_hash_entry> keys;
    ZV_U32 target = 0xFFFFFFFFu;
    for (std::uint64_t m = 0; keys.size() < n; m++) {
        ZVI_hash_entry k{};
        k.key0 = static_cast<ZV_U32>(m >> 13) | 0x02000000u;
        k.key1 = static_cast<ZV_U16>(((m & 0x1FFF) << 3) | 5); /* slot 5 */
        k.key2 = 1;
        const ZV_U8 bytes[8] = {static_cast<ZV_U8>(k.key0 >> 24), static_cast<ZV_U8>(k.key0 >> 16),
                                static_cast<ZV_U8>(k.key0 >> 8),  static_cast<ZV_U8>(k.key0),
                                static_cast<ZV_U8>(k.key1 >> 8),  static_cast<ZV_U8>(k.key1),
                                0,                                1};
        const ZV_U32 bucket = ZVI_update_crc32(bytes) & (buckets - 1);
        if (target == 0xFFFFFFFFu)
            target = bucket;
        if (bucket != target)
            continue;
        k.link = ZVI_HASH_FLAG_ACTIVE;
        k.result = 1;
        k.tag = 40;
        keys.push_back(k);
    }
    return keys;
}

[[gnu::noinline]] void insert_all(ZV_handle sys, ZVI_iw_bridging *owner, const std::vector<ZVI_hash_entry> &keys,
                benchmark::State &state)
{
    for (const auto &k : keys) {
        uintptr_t entry = 0;
        if (ZVI_IwMacAddressInsert(sys, &k, ZVI_HASH_MODE_MAC_INSERT, &entry, owner) != ZV_OK) {
            state.SkipWithError("insert failed");
            return;
        }
    }
}

[[gnu::noinline]] void remove_all(ZV_handle sys, ZVI_iw_bridging *owner, const std::vector<ZVI_hash_entry> &keys,
                benchmark::State &state)
{
    for (const auto &k : keys)
        if (ZVI_IwMacAddressRemove(sys, &k, ZVI_HASH_MODE_MAC_REMOVE, owner) != ZV_OK) {
            state.SkipWithError("remove failed");
            return;
        }
}

/* The shape of a table: most keys under one slot and under one bucket. */
void shape(ZV_U32 code, ZVI_iw_bridging *b, benchmark::State &state)
{
    const uintptr_t table = ZVI_get_host_from_zelbus(0, ZVI_HASH_VBUS, b->fdb_hash & ~0xFu);
    ZV_U32 longest = 1, deepest = 0;
    for (ZV_U32 i = 0; i < ZVI_HashEntriesGet(code); i++) {
        const uintptr_t e = table + uintptr_t{i} * 16;
        const ZV_U16 tag = zvl_be_load16(e + 14);
        if (tag == ZVI_HASH_MAC_EMPTY)
            continue;
        if (tag != ZVI_HASH_MAC_POINTER) {
            deepest = std::max<ZV_U32>(deepest, 1);
            continue;
        }
        deepest = std::max<ZV_U32>(deepest, zvl_be_load16(e + 8));
        const uintptr_t block = ZVI_get_host_from_zelbus(0, ZVI_HASH_VBUS, zvl_be_load32(e) & ~0xFu);
        for (ZV_U32 s = 0; s < 8; s++)
            if (zvl_be_load16(block + s * 16 + 14) == ZVI_HASH_MAC_POINTER)
                longest = std::max<ZV_U32>(longest, zvl_be_load16(block + s * 16 + 8));
    }
    state.counters["longest_list"] = longest;
    state.counters["deepest_bucket"] = deepest;
}

void per_op(benchmark::State &state, size_t n)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["time_per_op"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/* Gives the blocks queued on free lists 4 and 5 back to the chip heap, so
   that what they hold afterwards belongs to one benchmark. */
void drain_free_lists(Bridge &br)
{
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_HASH_VBUS);
    for (ZV_U32 type : {ZVI_IW_FREE_LIST_MAC_BLOCKS, ZVI_IW_FREE_LIST_MAC_NODES}) {
        ZVI_mem_free_list &list = br.list(type);
        for (auto *n = static_cast<ZVI_mem_free_list_node *>(list.head); n; n = n->next)
            (void)ZVI_free(vbank, n->value);
        ZVI_IwMemFreeListRelease(&list);
    }
}

/* The reference: a general-purpose software hash with its buckets reserved
   for every key, keyed by the eight key bytes (MAC and VLAN field) as one
   word and holding what an entry stores beside its key. */
std::uint64_t reference_word(const ZVI_hash_entry &k)
{
    return (std::uint64_t{k.key0} << 32) | (std::uint64_t{k.key1} << 16) | k.key2;
}
using Reference = benchref::WordReference<ZVI_hash_entry, reference_word>;

using benchcycles::Span;

/* The driver's time per key beside the reference's. */
void versus(benchmark::State &state, const Span &driver, const Span &reference, double ops)
{
    if (ops <= 0 || reference.ns() <= 0)
        return;
    state.counters["driver_ns_per_op"] = driver.ns() / ops;
    state.counters["reference_ns_per_op"] = reference.ns() / ops;
    state.counters["vs_reference"] = driver.ns() / reference.ns();
}

/* Insert figures of a general-purpose software hash (1 Mi-entry table, the
   same 8-byte keys), ns per key; 0 where none was taken. */
double reference_insert_ns(size_t keys)
{
    switch (keys) {
    case 1u << 10:
        return 26;
    case 1u << 18:
        return 58;
    case 1u << 20:
        return 188;
    default:
        return 0;
    }
}

/* Insert of N keys into an empty table (removed again, untimed). */
void BM_Insert(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_U32 code = static_cast<ZV_U32>(state.range(1));
    const ZV_handle sys = br.system(code);
    const auto keys = random_keys(n, 1);
    /* One untimed round first, from empty free lists: the memory is touched
       and the free lists primed with this table's own blocks and nodes. */
    drain_free_lists(br);
    insert_all(sys, br.bridging(sys), keys, state);
    remove_all(sys, br.bridging(sys), keys, state);
    Reference reference(n);
    Span driver_span, reference_span;
    bool ok = true;
    benchcycles::PerOp clock;
    for (auto _ : state) {
        state.PauseTiming();
        reference_span.start();
        ok &= reference.insert_all(keys);
        reference_span.stop();
        reference.clear();
        state.ResumeTiming();
        clock.start();
        driver_span.start();
        insert_all(sys, br.bridging(sys), keys, state);
        driver_span.stop();
        clock.stop();
        state.PauseTiming();
        remove_all(sys, br.bridging(sys), keys, state);
        state.ResumeTiming();
    }
    if (!ok)
        state.SkipWithError("the reference found a key present");
    per_op(state, n);
    clock.report(state, static_cast<double>(state.iterations()) * n);
    versus(state, driver_span, reference_span, static_cast<double>(state.iterations()) * n);
    if (const double ref = reference_insert_ns(n); ref > 0)
        state.counters["recorded_elsewhere_reference_ns"] = ref;
    insert_all(sys, br.bridging(sys), keys, state);
    shape(code, br.bridging(sys), state);
    remove_all(sys, br.bridging(sys), keys, state);
}

/* BM_Insert behind a flush: 1 Mi keys were inserted into the 1 Mi-bucket
   table and removed again first (untimed), so free lists 4 and 5 queue the
   blocks and nodes of a whole table and every block or node an insert takes
   is one freed long before: cold in the host's caches. */
void BM_InsertBehindFlush(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_handle sys = br.system(static_cast<ZV_U32>(state.range(1)));
    const ZV_handle flushed = br.system(15);
    const auto flush = random_keys(1u << 20, 11);
    const auto keys = random_keys(n, 1);
    drain_free_lists(br);
    insert_all(flushed, br.bridging(flushed), flush, state);
    remove_all(flushed, br.bridging(flushed), flush, state);
    benchcycles::PerOp clock;
    for (auto _ : state) {
        clock.start();
        insert_all(sys, br.bridging(sys), keys, state);
        clock.stop();
        state.PauseTiming();
        remove_all(sys, br.bridging(sys), keys, state);
        state.ResumeTiming();
    }
    per_op(state, n);
    clock.report(state, static_cast<double>(state.iterations()) * n);
    state.counters["queued_blocks"] = br.list(ZVI_IW_FREE_LIST_MAC_BLOCKS).count;
}

/* Searches each key once; the keys found. */
size_t find_all(ZV_handle sys, ZVI_iw_bridging *bridging, const std::vector<ZVI_hash_entry> &keys)
{
    size_t hits = 0;
    for (const auto &k : keys) {
        uintptr_t entry = 0;
        ZVI_IwMacAddressInsert(sys, &k, ZVI_HASH_MODE_SEARCH, &entry, bridging);
        hits += entry != 0;
    }
    return hits;
}

/* The driver's and the reference's hits over a benchmark's searches. */
struct Hits {
    size_t driver = 0;
    size_t reference = 0;
};

/* Searches `which` in every iteration: the reference's pass first, with the
   benchmark's timing paused and on a span of its own, then the driver's;
   reports the driver's figures and the two set beside each other. */
Hits search_rounds(benchmark::State &state, ZV_handle sys, ZVI_iw_bridging *bridging, const Reference &reference,
                   const std::vector<ZVI_hash_entry> &which)
{
    Span driver_span, reference_span;
    benchcycles::PerOp clock;
    Hits hits;
    for (auto _ : state) {
        state.PauseTiming();
        reference_span.start();
        hits.reference += reference.find_all(which);
        reference_span.stop();
        state.ResumeTiming();
        clock.start();
        driver_span.start();
        hits.driver += find_all(sys, bridging, which);
        driver_span.stop();
        clock.stop();
    }
    const double ops = static_cast<double>(state.iterations()) * static_cast<double>(which.size());
    clock.report(state, ops);
    versus(state, driver_span, reference_span, ops);
    return hits;
}

/* Search in a table holding N keys: of those keys, shuffled (not in the
   order the lists grew), or of N absent ones. */
void search_benchmark(benchmark::State &state, bool present)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_handle sys = br.system(static_cast<ZV_U32>(state.range(1)));
    const auto keys = random_keys(n, 2);
    const auto which = present ? shuffled(keys) : random_keys(n, 12);
    /* From empty free lists 4 and 5, as BM_Insert: the table's blocks and
       nodes are its own, not the oldest of a queue an earlier benchmark's
       larger table left, spread over its chip memory. */
    drain_free_lists(br);
    insert_all(sys, br.bridging(sys), keys, state);
    Reference reference(n);
    reference.insert_all(keys);
    const Hits hits = search_rounds(state, sys, br.bridging(sys), reference, which);
    const size_t expected = present ? state.iterations() * n : 0;
    if (hits.driver != expected || hits.reference != expected)
        state.SkipWithError(present ? "a key was not found" : "an absent key was found");
    if (present)
        per_op(state, n);
    /* What the host copy of the chip's hash memory holds while the keys
       are in (every table of the run: the 1 Mi-bucket one alone is 16 MiB). */
    state.counters["host_copy_bytes"] = static_cast<double>(ZVI_HashShadowBytes());
    remove_all(sys, br.bridging(sys), keys, state);
}

/* Search of N present keys. */
void BM_Find(benchmark::State &state) { search_benchmark(state, true); }

/* The keys BM_Remove removes and the order it removes them in (not the
   order the lists grew), after one untimed round from drained free lists;
   BM_FindBeforeRemove starts from the same state. */
struct RemoveRound {
    std::vector<ZVI_hash_entry> keys, order;
};
RemoveRound remove_round(Bridge &br, ZV_handle sys, size_t n, benchmark::State &state)
{
    RemoveRound r{random_keys(n, 3), {}};
    r.order = shuffled(r.keys);
    drain_free_lists(br);
    insert_all(sys, br.bridging(sys), r.keys, state);
    remove_all(sys, br.bridging(sys), r.order, state);
    return r;
}

/* Remove of N keys (inserted again, untimed); the chip memory the free lists
   then hold. */
void BM_Remove(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_handle sys = br.system(static_cast<ZV_U32>(state.range(1)));
    const auto [keys, order] = remove_round(br, sys, n, state);
    Reference reference(n);
    Span driver_span, reference_span;
    bool ok = true;
    benchcycles::PerOp clock;
    for (auto _ : state) {
        state.PauseTiming();
        ok &= reference.insert_all(keys);
        reference_span.start();
        ok &= reference.remove_all(order);
        reference_span.stop();
        insert_all(sys, br.bridging(sys), keys, state);
        state.ResumeTiming();
        clock.start();
        driver_span.start();
        remove_all(sys, br.bridging(sys), order, state);
        driver_span.stop();
        clock.stop();
    }
    if (!ok)
        state.SkipWithError("the reference did not hold every key once");
    per_op(state, n);
    clock.report(state, static_cast<double>(state.iterations()) * n);
    versus(state, driver_span, reference_span, static_cast<double>(state.iterations()) * n);
    state.counters["free_list_bytes"] =
        br.list(ZVI_IW_FREE_LIST_MAC_BLOCKS).count * ZVI_HASH_BLOCK_SIZE +
        br.list(ZVI_IW_FREE_LIST_MAC_NODES).count * ZVI_HASH_ENTRY_SIZE;
}

/* A search of N present keys in the state BM_Remove removes them from:
   inserted again (untimed) before each pass, searched in the same order,
   removed (untimed) after. What a remove costs beyond this is its own. */
void BM_FindBeforeRemove(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_handle sys = br.system(static_cast<ZV_U32>(state.range(1)));
    const auto [keys, order] = remove_round(br, sys, n, state);
    size_t hits = 0;
    benchcycles::PerOp clock;
    for (auto _ : state) {
        state.PauseTiming();
        insert_all(sys, br.bridging(sys), keys, state);
        state.ResumeTiming();
        clock.start();
        hits += find_all(sys, br.bridging(sys), order);
        clock.stop();
        state.PauseTiming();
        remove_all(sys, br.bridging(sys), order, state);
        state.ResumeTiming();
    }
    if (hits != state.iterations() * n)
        state.SkipWithError("a key was not found");
    per_op(state, n);
    clock.report(state, static_cast<double>(state.iterations()) * n);
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (ZV_U32 code : kCodes)
        for (int64_t n : {1 << 10, 1 << 14, 1 << 18, 1 << 20})
            b->Args({n, code});
    b->ArgNames({"keys", "size_code"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
/* 16 Ki, 64 Ki and 256 Ki keys in tables of about their own size (1 Ki and
   1 Mi keys have theirs in sizes: codes 5 and 15). */
void matched(benchmark::internal::Benchmark *b)
{
    b->Args({1 << 14, kMatchedCodes[0]})->Args({1 << 16, 11})->Args({1 << 18, kMatchedCodes[1]});
    b->ArgNames({"keys", "size_code"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
/* Search of N absent keys in a table holding N keys. */
void BM_FindMiss(benchmark::State &state) { search_benchmark(state, false); }

/* Insert of N present keys with a new bridge port: the entry is updated in
   place and the two ports' counts move. */
void BM_Modify(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_handle sys = br.system(static_cast<ZV_U32>(state.range(1)));
    const auto keys = random_keys(n, 6);
    auto moved = shuffled(keys);
    for (auto &k : moved)
        k.result = static_cast<ZV_U16>(1 + k.result % (kPorts - 2));
    insert_all(sys, br.bridging(sys), keys, state);
    benchcycles::PerOp clock;
    clock.start();
    for (auto _ : state)
        insert_all(sys, br.bridging(sys), (state.iterations() & 1) ? keys : moved, state);
    clock.stop();
    clock.report(state, static_cast<double>(state.iterations()) * n);
    remove_all(sys, br.bridging(sys), keys, state);
}

/* Steady churn at N live keys: each step removes the oldest key and inserts
   a fresh one, so level-2 blocks and nodes go round the delayed-reuse free
   lists (thresholds 10). Counted per remove + insert pair. */
void BM_Churn(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_handle sys = br.system(static_cast<ZV_U32>(state.range(1)));
    ZVI_iw_bridging *owner = br.bridging(sys);
    const auto pool = random_keys(2 * n, 8);
    drain_free_lists(br);
    for (size_t i = 0; i < n; i++) {
        uintptr_t entry = 0;
        ZVI_IwMacAddressInsert(sys, &pool[i], ZVI_HASH_MODE_MAC_INSERT, &entry, owner);
    }
    size_t oldest = 0, next = n, steps = 0;
    bool ok = true;
    benchcycles::PerOp clock;
    clock.start();
    for (auto _ : state) {
        ok &= ZVI_IwMacAddressRemove(sys, &pool[oldest], ZVI_HASH_MODE_MAC_REMOVE, owner) == ZV_OK;
        uintptr_t entry = 0;
        ok &= ZVI_IwMacAddressInsert(sys, &pool[next], ZVI_HASH_MODE_MAC_INSERT, &entry, owner) == ZV_OK;
        oldest = oldest + 1 == pool.size() ? 0 : oldest + 1;
        next = next + 1 == pool.size() ? 0 : next + 1;
        steps++;
    }
    clock.stop();
    if (!ok)
        state.SkipWithError("a remove or insert failed");
    clock.report(state, static_cast<double>(steps));
    state.counters["free_list_bytes"] = br.list(ZVI_IW_FREE_LIST_MAC_BLOCKS).count * ZVI_HASH_BLOCK_SIZE +
                                        br.list(ZVI_IW_FREE_LIST_MAC_NODES).count * ZVI_HASH_ENTRY_SIZE;
    for (size_t i = 0; i < n; i++, oldest = oldest + 1 == pool.size() ? 0 : oldest + 1)
        (void)ZVI_IwMacAddressRemove(sys, &pool[oldest], ZVI_HASH_MODE_MAC_REMOVE, owner);
}

BENCHMARK(BM_Insert)->Apply(sizes)->Apply(matched);
BENCHMARK(BM_InsertBehindFlush)->Apply(matched);
BENCHMARK(BM_Find)->Apply(sizes)->Apply(matched);
BENCHMARK(BM_FindMiss)->Apply(sizes)->Apply(matched);
BENCHMARK(BM_Modify)->Apply(sizes)->Apply(matched);
BENCHMARK(BM_Remove)->Apply(sizes)->Apply(matched);
/* The sizes whose tables fit the host's caches or whose lists stay short:
   1 Mi keys in 1 Ki buckets would only measure the lists. */
void remove_sizes(benchmark::internal::Benchmark *b)
{
    b->Args({1 << 10, 5})->Args({1 << 10, 15})->Args({1 << 14, 11})->Args({1 << 14, 15});
    b->Args({1 << 18, 15})->Args({1 << 20, 15});
    b->ArgNames({"keys", "size_code"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_FindBeforeRemove)->Apply(remove_sizes)->Apply(matched);
BENCHMARK(BM_Churn)->Apply(sizes)->Apply(matched);

/* Adversarial: every key in one bucket and one slot of a 1,024-bucket
   table, so every operation walks the one list. */
void BM_OneSlot(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const size_t n = static_cast<size_t>(state.range(0));
    const ZV_handle sys = br.system(5);
    const auto keys = one_bucket_keys(n, 1024);
    const auto order = shuffled(keys);
    benchbus::Meter bus;
    for (auto _ : state) {
        bus.start();
        insert_all(sys, br.bridging(sys), keys, state);
        for (const auto &k : order) {
            uintptr_t entry = 0;
            ZVI_IwMacAddressInsert(sys, &k, ZVI_HASH_MODE_SEARCH, &entry, br.bridging(sys));
        }
        remove_all(sys, br.bridging(sys), order, state);
        bus.stop();
    }
    per_op(state, 3 * n);
    bus.report(state, static_cast<double>(state.iterations()) * 3 * n);
    insert_all(sys, br.bridging(sys), keys, state);
    shape(5, br.bridging(sys), state);
    remove_all(sys, br.bridging(sys), keys, state);
}
BENCHMARK(BM_OneSlot)->Arg(256)->Arg(1024)->Arg(4096)->ArgNames({"keys"})->Unit(benchmark::kMillisecond);

/* The public call: argument checks, registry lock, accounting checks. */
void BM_PublicInsertRemove(benchmark::State &state)
{
    Bridge &br = Bridge::instance();
    if (!br.ok())
        return state.SkipWithError(br.why());
    const ZV_handle sys = br.system(15);
    const auto keys = random_keys(1 << 14, 4);
    std::vector<ZV_l2_forward> rules(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        ZV_l2_forward &r = rules[i];
        r.mac[0] = keys[i].key0 >> 24;
        r.mac[1] = keys[i].key0 >> 16;
        r.mac[2] = keys[i].key0 >> 8;
        r.mac[3] = keys[i].key0;
        r.mac[4] = keys[i].key1 >> 8;
        r.mac[5] = keys[i].key1;
        r.vlan = keys[i].key2;
        r.bport_tag = keys[i].result;
        r.forward_type = ZV_L2_FORWARD_DIRECT;
    }
    benchbus::Meter bus;
    for (auto _ : state) {
        bus.start();
        for (const auto &r : rules)
            if (ZV_IwMacAddressInsert(sys, &r) != ZV_OK)
                return state.SkipWithError("insert failed");
        for (const auto &r : rules)
            if (ZV_IwMacAddressRemove(sys, &r) != ZV_OK)
                return state.SkipWithError("remove failed");
        bus.stop();
    }
    per_op(state, 2 * rules.size());
    bus.report(state, static_cast<double>(state.iterations()) * 2 * rules.size());
}
BENCHMARK(BM_PublicInsertRemove)->Unit(benchmark::kMillisecond);

/* For scale: a general-purpose software hash inserting the same keys. */
void BM_SoftwareHashInsert(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const auto keys = random_keys(n, 1);
    // Metered like the driver's inserts so the two rows read alike: the
    // host's own map reaches no chip, so every bus count is 0 here.
    benchbus::Meter bus;
    for (auto _ : state) {
        bus.start();
        std::unordered_map<std::uint64_t, ZV_U32> map;
        for (const auto &k : keys)
            map[(std::uint64_t{k.key0} << 28) ^ (std::uint64_t{k.key1} << 12) ^ k.key2] = k.tag;
        benchmark::DoNotOptimize(map.size());
        bus.stop();
    }
    per_op(state, n);
    bus.report(state, static_cast<double>(state.iterations()) * n);
}
BENCHMARK(BM_SoftwareHashInsert)->Arg(1 << 20)->ArgNames({"keys"})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
