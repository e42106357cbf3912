// The two-level hash engine on its own: a table of 2^k level-1 entries with
// the session layout (32-byte entries, 24-byte keys, one data word), filled
// to one key per level-1 entry, then insert, find of present keys, find of
// absent keys and remove, at 1 Ki, 16 Ki, 256 Ki and 1 Mi keys. The level-1
// index is the CRC-32 of the key, the level-2 slot three of its high bits, as
// the engine's users hash. Two kinds of memory: host memory from the table's
// own allocator, and chip memory on virtual bus 21 of the simulated chip
// (big-endian entries, level-2 blocks and nodes through the delayed-reuse
// free lists 8 and 9, as the DFC and NAT tables have them). Figures per key,
// in nanoseconds and host cycles.
//
// Beside them, in the same run and on the same keys: a general-purpose
// software hash (std::unordered_map over the 24 key bytes with a general
// hash of them, buckets reserved for every key up front) doing the same
// work: insert with the data word, find of present keys, find of absent
// keys, remove. The engine's own passes and the reference's alternate in
// every iteration, so both see the same load on the machine. Counters:
// engine_ns_per_op and reference_ns_per_op (time per key of each, on one
// clock) and vs_reference (the engine's time over the reference's: at or
// below 1 the engine is as fast).
#define ZVI_SOURCE "../bench/bench_hash_engine"
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_cycles.h"
#include "bench_reference.h"
#include "bench_packet_bus.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_registry_slots.h"
#include "core/memory/zvi_mem_free_list.h"
#include "core/hash/zvi_new_hash_table.h"

namespace {

constexpr ZV_U32 kKeyBytes = 24;

ZV_U32 level1(const ZV_U8 *key, const ZVI_hash_params *p, ZV_U32 *context)
{
    const ZV_U32 crc = ZVI_GetCrc32(0xFFFFFFFFu, key, p->key_size);
    *context = crc | 1u; /* never 0: 0 asks the level-2 function to hash */
    return crc & ((1u << (p->size_code + 5)) - 1);
}

ZV_U32 level2(const ZV_U8 *key, const ZVI_hash_params *p, ZV_U32 *context)
{
    const ZV_U32 crc = *context ? *context : (ZVI_GetCrc32(0xFFFFFFFFu, key, p->key_size) | 1u);
    return crc >> 29;
}

uintptr_t host_alloc(ZV_U32 size, ZV_U32, ZV_U32) { return reinterpret_cast<uintptr_t>(std::malloc(size)); }
void host_free(uintptr_t address) { std::free(reinterpret_cast<void *>(address)); }

ZVI_hash_params session_layout(ZV_U32 keys)
{
    ZVI_hash_params p{};
    ZV_U32 code = 0;
    while ((1u << (code + 5)) < keys)
        code++;
    p.size_code = code;
    p.entry_size = 32;
    p.key_size = kKeyBytes;
    p.data_size = 4;
    p.key_offset = 8;
    p.data_offset = 4;
    p.empty_state = {4, 0xDDDD};
    p.pointer_state = {4, 0xDEAF};
    p.count_offset = 8;
    p.link_mask = 0xFFFFFFFFu;
    p.base_mask = 0xFFFFFFFFu;
    p.level1_hash = level1;
    p.level2_hash = level2;
    p.alloc_fn = host_alloc;
    p.free_fn = host_free;
    p.usage = ZVI_HASH_USAGE_NAT;
    return p;
}

std::vector<ZV_U8> random_keys(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<ZV_U8> keys(n * kKeyBytes);
    for (size_t i = 0; i < keys.size(); i += 8) {
        const std::uint64_t r = rng();
        std::memcpy(&keys[i], &r, 8);
    }
    return keys;
}

enum Memory { kHost, kChip };

ZV_U32 quiet(const char *, const char *, ZV_U32, ZV_U32) { return 0; }

constexpr ZV_U32 kChipBus = 21;
constexpr ZV_U32 kPacketBytes = 0x10000000u; /* 256 MiB of simulated packet memory */

/* The driver on a simulated chip with an enlarged packet bus, brought up
   once and kept for the whole run, and the free lists of its two-level
   tables (threshold 10, as the interworking set-up gives them). */
class ChipMemory {
public:
    static ChipMemory &instance()
    {
        static ChipMemory c;
        return c;
    }
    bool ok() const { return ok_; }
    const char *why() const { return why_; }
    ZVI_mem_free_list *list(ZV_U32 type) const { return zvi::find<zvi::slot::FreeList>(0, type); }

private:
    ChipMemory()
    {
        if (!big_packet_bus_driver(kPacketBytes, 1, &why_))
            return;
        zsim::Chip::instance().set_write_log_limit(0);
        /* A search that misses is answered with a raised status: the default
           error callback would print a report per missing key. */
        (void)ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, reinterpret_cast<ZV_callback>(quiet));
        for (ZV_U32 type : {ZVI_IW_FREE_LIST_HASH_NODES, ZVI_IW_FREE_LIST_HASH_BLOCKS}) {
            ZVI_mem_free_list *l = list(type);
            if (!l)
                return;
            *l = ZVI_mem_free_list{};
            l->threshold = 10;
        }
        ok_ = true;
    }
    bool ok_ = false;
    const char *why_ = "no simulated chip";
};

ZVI_hash_params layout_for(ZV_U32 keys, Memory memory)
{
    ZVI_hash_params p = session_layout(keys);
    if (memory == kChip) {
        p.node_free_list = ChipMemory::instance().list(ZVI_IW_FREE_LIST_HASH_NODES);
        p.block_free_list = ChipMemory::instance().list(ZVI_IW_FREE_LIST_HASH_BLOCKS);
    }
    return p;
}

class Table {
public:
    Table(ZV_U32 keys, Memory memory)
        : p_(layout_for(keys, memory)), t_(ZVI_HashCreate(&p_, memory == kChip ? kChipBus : ZVI_HASH_BUS_HOST, 0))
    {
    }
    ~Table()
    {
        if (t_)
            ZVI_HashDelete(t_);
    }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    ZVI_hash_holder *get() const { return t_; }

private:
    ZVI_hash_params p_;
    ZVI_hash_holder *t_;
};

bool insert_all(ZVI_hash_holder *t, const std::vector<ZV_U8> &keys)
{
    bool ok = true;
    for (size_t i = 0; i < keys.size(); i += kKeyBytes) {
        const ZV_U32 data = 0x12340000u | static_cast<ZV_U32>(i / kKeyBytes & 0xFFFF);
        ZV_U32 outcome = 0;
        uintptr_t entry = 0;
        ok &= ZVI_HashInsertEntry(t, &keys[i], &data, &outcome, &entry, 1) == ZV_OK;
    }
    return ok;
}

bool remove_all(ZVI_hash_holder *t, const std::vector<ZV_U8> &keys)
{
    bool ok = true;
    for (size_t i = 0; i < keys.size(); i += kKeyBytes) {
        ZV_U32 outcome = 0;
        ok &= ZVI_HashRemoveEntry(t, &keys[i], &outcome) == ZV_OK;
    }
    return ok;
}

/* The reference: a general-purpose software hash with its buckets reserved
   for every key, keyed by the 24 bytes and holding the data word. */
using Reference = benchref::BytesReference<kKeyBytes>;

enum Op { kInsert, kFindHit, kFindMiss, kRemove };

using benchcycles::Span;

/* One pass of op over the reference, timed by clock alone. */
bool reference_pass(Op op, Reference &r, const std::vector<ZV_U8> &keys, const std::vector<ZV_U8> &absent,
                    Span &clock)
{
    bool ok = true;
    switch (op) {
    case kInsert:
        clock.start();
        ok &= r.insert_all(keys);
        clock.stop();
        ok &= r.remove_all(keys);
        break;
    case kRemove:
        ok &= r.insert_all(keys);
        clock.start();
        ok &= r.remove_all(keys);
        clock.stop();
        break;
    case kFindHit:
    case kFindMiss: {
        const auto &which = op == kFindHit ? keys : absent;
        clock.start();
        const size_t hits = r.find_all(which);
        clock.stop();
        ok &= hits == (op == kFindHit ? keys.size() / kKeyBytes : 0);
        break;
    }
    }
    return ok;
}

void BM_Engine(benchmark::State &state)
{
    const Op op = static_cast<Op>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    const Memory memory = static_cast<Memory>(state.range(2));
    if (memory == kChip && !ChipMemory::instance().ok())
        return state.SkipWithError(ChipMemory::instance().why());
    Table table(static_cast<ZV_U32>(n), memory);
    ZVI_hash_holder *t = table.get();
    if (!t)
        return state.SkipWithError("no table");
    const auto keys = random_keys(n, 1);
    const auto absent = random_keys(n, 2);
    benchcycles::PerOp clock;
    Span engine_span, reference_span;
    Reference reference(n);
    bool ok = true;
    if (op == kFindHit || op == kFindMiss) {
        ok &= insert_all(t, keys);
        ok &= reference.insert_all(keys);
    }
    for (auto _ : state) {
        state.PauseTiming();
        ok &= reference_pass(op, reference, keys, absent, reference_span);
        state.ResumeTiming();
        switch (op) {
        case kInsert:
            clock.start();
            engine_span.start();
            ok &= insert_all(t, keys);
            engine_span.stop();
            clock.stop();
            state.PauseTiming();
            ok &= remove_all(t, keys);
            state.ResumeTiming();
            break;
        case kRemove:
            state.PauseTiming();
            ok &= insert_all(t, keys);
            state.ResumeTiming();
            clock.start();
            engine_span.start();
            ok &= remove_all(t, keys);
            engine_span.stop();
            clock.stop();
            break;
        case kFindHit:
        case kFindMiss: {
            const auto &which = op == kFindHit ? keys : absent;
            size_t hits = 0;
            clock.start();
            engine_span.start();
            for (size_t i = 0; i < which.size(); i += kKeyBytes) {
                uintptr_t entry = 0;
                hits += ZVI_HashGetEntryPtr(t, &which[i], &entry) == ZV_OK;
            }
            engine_span.stop();
            clock.stop();
            ok &= hits == (op == kFindHit ? n : 0);
            break;
        }
        }
    }
    if (op == kFindHit || op == kFindMiss)
        ok &= remove_all(t, keys);
    if (!ok)
        state.SkipWithError("an operation did not give the expected answer");
    const double ops = static_cast<double>(state.iterations()) * n;
    clock.report(state, ops);
    if (ops > 0 && reference_span.ns() > 0) {
        state.counters["engine_ns_per_op"] = engine_span.ns() / ops;
        state.counters["reference_ns_per_op"] = reference_span.ns() / ops;
        state.counters["vs_reference"] = engine_span.ns() / reference_span.ns();
    }
}
BENCHMARK(BM_Engine)
    ->ArgNames({"op", "keys", "chip_memory"})
    ->ArgsProduct({{kInsert, kFindHit, kFindMiss, kRemove}, {1 << 10, 1 << 14, 1 << 18, 1 << 20}, {kHost, kChip}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
