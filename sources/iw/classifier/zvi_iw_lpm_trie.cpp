/*
 * The LPM multibit trie (invariants: zvi_iw_lpm.h).
 *
 * Every operation runs twice over the trie: a count pass that reads only and
 * says how many nodes the operation takes (and whether a removed prefix is
 * there at all), then, when the free list holds that many, the apply pass.
 * The apply pass builds node copies bottom-up, writes each copy whole into
 * chip memory before its parent points to it, switches first-level entries
 * with one 8-byte store each, and frees the replaced nodes last.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_lpm"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_lpm.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/memory/zvi_mem_free_list.h"
#include "zvl_access.h"

namespace zvi::iw::lpm {
/* A trie entry in chip memory (first levels and nodes alike), 8 bytes. */
struct Pointer : zvl::Reg<Pointer, 0, zvl::RW, ZVI_LPM_FIRST_LEVEL_64, 8> {
    static constexpr Field child{0, 32}; /* child bus address, or a kind-10 result's data pointer */
};
struct Word1 : zvl::Reg<Word1, 4, zvl::RW, ZVI_LPM_FIRST_LEVEL_64, 8> {
    static constexpr Field flags{16, 16};  /* 0x40 result, bits 4-1 kind, 0x100 kind 10 */
    static constexpr Field result{0, 16};  /* the flow aggregation's index */
};
static_assert(Word1::pack(Word1::flags(0x46), Word1::result(0x21)) == 0x00460021u);
} // namespace zvi::iw::lpm

namespace {

namespace ce = zvi::iw::lpm;

struct Geometry {
    ZV_U32 first_bits;
    ZV_U32 stride;
    ZV_U32 node_slots;
    ZV_U32 pool;      /* index in the trees' pools */
    ZV_U32 list_type; /* free list */
};
constexpr Geometry kGeometry32{12, 4, ZVI_LPM_NODE_32, 0, ZVI_IW_FREE_LIST_LPM16};
constexpr Geometry kGeometry64{16, 8, ZVI_LPM_NODE_64, 1, ZVI_IW_FREE_LIST_LPM256};

/* The value a slot takes: a result with its flags and data. */
struct Val {
    ZV_U16 result;
    ZV_U16 flags; /* result flags: bits 4-0 */
    ZV_U32 data;
};

constexpr ZV_U16 kResultFlagBits = 0x1F;
constexpr ZV_U16 kKindData = 0x10; /* bit 4 is set only by kind 10 */

bool is_result(const ZVI_lpm_entry &e) { return (e.flags & ZVI_LPM_FLAG_RESULT) != 0; }

ZVI_lpm_entry result_entry(const ZVI_lpm_entry &old, const Val &v)
{
    const bool data = (v.flags & kKindData) != 0;
    ZVI_lpm_entry e;
    e.pointer = data ? v.data : 0;
    e.flags = static_cast<ZV_U16>((old.flags & ZVI_LPM_FLAG_KEPT) | (v.flags & kResultFlagBits) | ZVI_LPM_FLAG_RESULT |
                                  (data ? ZVI_LPM_FLAG_DATA : 0));
    e.result = v.result;
    return e;
}

ZVI_lpm_entry child_entry(const ZVI_lpm_entry &old, ZV_U32 child)
{
    return ZVI_lpm_entry{child, static_cast<ZV_U16>(old.flags & ZVI_LPM_FLAG_KEPT), 0};
}

/* A slot of the 64-bit trie's last level that holds host routes: not a
   result, yet no child either (nothing lies below bit 64). Its pointer is the
   host-route hash's first word; its result and flags are what a lookup that
   misses in the hash ends on. */
ZVI_lpm_entry hash_entry(const ZVI_lpm_entry &old, ZV_U32 hash_word, const Val &v)
{
    return ZVI_lpm_entry{hash_word, static_cast<ZV_U16>((old.flags & ZVI_LPM_FLAG_KEPT) | (v.flags & kResultFlagBits)),
                         v.result};
}

Val val_of(const ZVI_lpm_entry &e)
{
    const ZV_U16 f = e.flags & kResultFlagBits;
    return Val{e.result, f, (f & kKindData) && is_result(e) ? e.pointer : 0};
}
/* A companion's heap fields (result, flags, data). */
Val ZVI_GetExtFlow(const ZVI_lpm_companion &c)
{
    return Val{c.result, static_cast<ZV_U16>(c.flags & kResultFlagBits), c.data};
}
/* A companion's heap fields (result, flags, data) take v; its covering byte
   belongs to its own slot and stays. mark 0x40 marks a heap record in use. */
void ZVI_SetExtFlow(ZVI_lpm_companion &c, const Val &v, ZV_U8 mark)
{
    c.result = v.result;
    c.flags = static_cast<ZV_U8>(v.flags | mark);
    c.data = v.data;
}
void clear_record(ZVI_lpm_companion &c) { ZVI_SetExtFlow(c, Val{0, 0, 0}, 0); }

/* An entry as the chip holds it: one 64-bit word. */
uint64_t chip_word(const ZVI_lpm_entry &e)
{
    return uint64_t{e.pointer} << 32 | ce::Word1::pack(ce::Word1::flags(e.flags), ce::Word1::result(e.result));
}

/* One entry into chip memory with a single 8-byte store. */
void store_entry(uintptr_t table, ZV_U32 i, const ZVI_lpm_entry &e)
{
    zvl_be_store64(table + uintptr_t{i} * sizeof(ZVI_lpm_entry), chip_word(e));
}

/* n entries into consecutive chip words (a node written whole before its
   parent points to it), 16 at a time. */
void store_entries(uintptr_t chip, const ZVI_lpm_entry *e, ZV_U32 n)
{
    constexpr ZV_U32 kRun = ZVI_LPM_NODE_32;
    uint64_t w[kRun];
    for (ZV_U32 at = 0; at < n; at += kRun) {
        for (ZV_U32 i = 0; i < kRun; i++)
            w[i] = chip_word(e[at + i]);
        zvl_be_store64_run(chip + uintptr_t{at} * sizeof(ZVI_lpm_entry), w, kRun);
    }
}
static_assert(ZVI_LPM_NODE_64 % ZVI_LPM_NODE_32 == 0);

/* A level being worked on: its records, entries and bit range. */
struct Level {
    ZVI_lpm_companion *c;
    ZVI_lpm_entry *e;
    ZV_U32 f;
    ZV_U32 g;
    uintptr_t first_table; /* the first level's chip table (written in place); 0 for a node */

    void set(ZV_U32 i, const ZVI_lpm_entry &entry) const
    {
        e[i] = entry;
        if (first_table)
            store_entry(first_table, i, entry);
    }
};

/* Slot i of a level leads to a child node (bit 64 ends the widest trie). */
bool has_child(const Level &l, ZV_U32 i) { return !is_result(l.e[i]) && l.f + l.g < 64; }
bool is_hash(const Level &l, ZV_U32 i) { return !is_result(l.e[i]) && l.f + l.g == 64; }

ZV_U32 slot_of(uint64_t key, ZV_U32 f, ZV_U32 g) { return static_cast<ZV_U32>(key >> (64 - f - g)) & ((1u << g) - 1); }
ZV_U32 heap_index(ZV_U32 k, ZV_U32 slot, ZV_U32 g) { return (1u << k) - 1 + (slot >> (g - k)); }

/* A /0 prefix covers every slot the default covers, and the default record
   (record 0) must outlive it: the /0 is kept in the first level's last
   record, which no heap index reaches (the deepest, k = g - 1, ends at
   2^g - 2). Slots it covers keep covering length 0, as under the default. */
ZV_U32 zero_index(const Level &l) { return (1u << l.g) - 1; }
ZV_U32 record_index(const Level &l, ZV_U32 k, ZV_U32 slot) { return k == 0 ? zero_index(l) : heap_index(k, slot, l.g); }
/* What covers a first-level slot that no prefix of length 1 or more covers. */
Val first_level_floor(const Level &l)
{
    const ZVI_lpm_companion &z = l.c[zero_index(l)];
    return z.flags ? ZVI_GetExtFlow(z) : ZVI_GetExtFlow(l.c[0]);
}

/* A node's block back on its free list (handed out again only after later
   frees), counted as freed. */
ZV_status ZVI_FreeTree(ZV_U32 chip, ZVI_lpm_trees &trees, ZVI_mem_free_list &list, ZV_U32 bus)
{
    trees.trees_freed++;
    return ZVI_IwMemFreeListPut(bus, &list, chip, 0);
}

/* The operation's context: geometry, pool, free list, the nodes it replaced. */
class Op {
public:
    Op(ZV_U32 chip, const Geometry &geo) : chip_(chip), geo_(geo)
    {
        ZVI_lpm_trees *t = ZVI_LpmTrees(chip);
        pool_ = t ? &t->pools[geo.pool] : nullptr;
        trees_ = t;
        if (pool_ && pool_->blocks)
            list_ = zvi::find<zvi::slot::FreeList>(chip, geo.list_type);
    }
    bool ready() const { return pool_ && pool_->blocks && list_; }
    const Geometry &geo() const { return geo_; }

    /* Nodes the free list can hand out now. */
    ZV_U32 available() const
    {
        if (list_->count < list_->threshold || list_->threshold == 0)
            return list_->threshold == 0 ? list_->count : 0;
        return list_->count - list_->threshold + 1;
    }

    /* A node's host block (companions, then host entries). Nodes lie at
       node-size steps from the pool's first and their host blocks at twice
       that, so the block is found by arithmetic alone: an operation reaches
       it for every node it reads or writes. */
    ZVI_lpm_companion *companions(ZV_U32 bus) const
    {
        return reinterpret_cast<ZVI_lpm_companion *>(pool_->blocks + size_t{bus - pool_->bus} * 2);
    }
    Level node_level(ZV_U32 bus, ZV_U32 f) const
    {
        ZVI_lpm_companion *c = companions(bus);
        return Level{c, reinterpret_cast<ZVI_lpm_entry *>(c + geo_.node_slots), f, geo_.stride, 0};
    }

    /* A node from the free list (counted first, so it is there). */
    ZV_U32 take()
    {
        ZV_U32 bus = 0;
        (void)ZVI_IwMemFreeListGet(&bus, list_, chip_, 0);
        trees_->trees_allocated++;
        prefetch(ZVI_IwMemFreeListNext(list_));
        return bus;
    }
    /* Where the node at bus address `bus` lies: its host record (twice
       its chip block's size) and its chip block, from the node's own start;
       false for an address outside the pool. */
    struct NodeLines {
        const ZV_U8 *host;
        const ZV_U8 *chip;
        ZV_U32 bytes; /* of the chip block */
    };
    bool node_lines(ZV_U32 bus, NodeLines *at) const
    {
        const ZV_U32 bytes = pool_->slots * ZV_U32(sizeof(ZVI_lpm_entry));
        if (bus < pool_->bus || (bus - pool_->bus) / bytes >= pool_->count)
            return false;
        const size_t start = size_t{(bus - pool_->bus) / bytes} * bytes;
        *at = {pool_->blocks + start * 2, reinterpret_cast<const ZV_U8 *>(pool_->chip_host + start), bytes};
        return true;
    }
    /* The next node's host record and chip block into the caches while this
       one is filled: after churn the free list hands nodes out from all
       over the pool. */
    void prefetch(ZV_U32 bus) const
    {
        NodeLines at{};
        if (!node_lines(bus, &at))
            return;
        for (ZV_U32 i = 0; i < at.bytes * 2; i += 64)
            __builtin_prefetch(at.host + i, 1);
        for (ZV_U32 i = 0; i < at.bytes; i += 64)
            __builtin_prefetch(at.chip + i, 1);
    }
    /* The first n nodes (at most kReady) the free list will hand out, made
       ready before the operation takes them: one load per line of each
       host block, the chip block prefetched, and the list record after
       them read (the last get reads its link). After churn the list hands
       out nodes from all over the pool, each on pages of their own; loads
       issued together wait for those pages and lines once, where the
       operation's own stores, one node after the other, would wait once
       per node (prefetching further ahead did not do it). Reads of host
       memory only: no node changes and the chip sees no access. */
    void make_ready(ZV_U32 n) const
    {
        if (n == 0)
            return;
        auto *r = static_cast<const ZVI_mem_free_list_node *>(list_->head);
        for (ZV_U32 k = 0; k < n && k < kReady && r; k++, r = r->next) {
            NodeLines at{};
            if (!node_lines(r->value, &at))
                continue;
            const volatile ZV_U8 *host = at.host;
            for (ZV_U32 i = 0; i < at.bytes * 2; i += 64)
                (void)host[i];
            for (ZV_U32 i = 0; i < at.bytes; i += 64)
                __builtin_prefetch(at.chip + i, 1);
        }
        if (r)
            (void)*static_cast<const volatile ZV_U32 *>(&r->value);
    }
    /* A replaced node, freed once the operation has switched. */
    void retire(ZV_U32 bus)
    {
        if (retired_count_ < kRetiredInline)
            retired_inline_[retired_count_] = bus;
        else
            retired_more_.push_back(bus);
        retired_count_++;
    }
    /* A node taken by this operation and never made visible. */
    void give_back(ZV_U32 bus) { retire(bus); }

    ZV_status finish()
    {
        ZV_status status = ZV_OK;
        for (size_t i = 0; i < retired_count_; i++) {
            const ZV_U32 bus = i < kRetiredInline ? retired_inline_[i] : retired_more_[i - kRetiredInline];
            if (ZV_status s = ZVI_FreeTree(chip_, *trees_, *list_, bus); ZV_ERROR_P(s) && !ZV_ERROR_P(status))
                status = s;
        }
        retired_count_ = 0;
        retired_more_.clear();
        return status;
    }

    /* The node's host entries into its chip block. */
    void write_node(ZV_U32 bus) const
    {
        store_entries(pool_->chip_host + (bus - pool_->bus), node_level(bus, 0).e, geo_.node_slots);
    }


private:
    ZV_U32 chip_;
    const Geometry &geo_;
    ZVI_lpm_pool *pool_ = nullptr;
    ZVI_lpm_trees *trees_ = nullptr;
    ZVI_mem_free_list *list_ = nullptr;
    /* Nodes made ready ahead: more than an add takes on the longest path
       (one per level below the first), fewer than would push the first
       ones out of the caches before they are taken. */
    static constexpr ZV_U32 kReady = 16;
    /* An add replaces one node per level it passes; only a prefix pushed
       over many nodes replaces more. */
    static constexpr size_t kRetiredInline = 16;
    ZV_U32 retired_inline_[kRetiredInline];
    size_t retired_count_ = 0;
    std::vector<ZV_U32> retired_more_;
};

/* A node from the free list: a copy of node `old`, which is retired; or,
   given a result entry `parent`, a new node whose every slot inherits the
   entry and the parent slot's covering `cov` (old is not read). */
ZV_U32 ZVI_AllocateNewTree(Op &op, ZV_U32 old, const ZVI_lpm_entry *parent = nullptr, ZV_U8 cov = 0)
{
    const ZV_U32 bus = op.take();
    if (!parent) {
        std::memcpy(op.companions(bus), op.companions(old), op.geo().node_slots * 2 * sizeof(ZVI_lpm_entry));
        op.retire(old);
        return bus;
    }
    const Level l = op.node_level(bus, 0);
    const ZVI_lpm_companion blank{0, 0, cov, 0};
    for (ZV_U32 i = 0; i < op.geo().node_slots; i++) {
        l.c[i] = blank;
        l.e[i] = *parent;
    }
    ZVI_SetExtFlow(l.c[0], val_of(*parent), 0);
    return bus;
}

/* Slot i of level l points at child node `child` (a first-level slot is
   written to the chip at once; a node's go with the node). */
void ZVI_IwLpmNodeSetLeafPtr(const Level &l, ZV_U32 i, ZV_U32 child) { l.set(i, child_entry(l.e[i], child)); }

/* ---- count pass ------------------------------------------------------------- */

/* Nodes an update of `bus` (a level starting at bit f) with threshold thr copies. */
ZV_U32 count_update(const Op &op, ZV_U32 bus, ZV_U32 f, ZV_U32 thr)
{
    const Level l = op.node_level(bus, f);
    ZV_U32 n = 1;
    for (ZV_U32 i = 0; i < op.geo().node_slots; i++)
        if (has_child(l, i) && l.c[i].covering <= thr)
            n += count_update(op, l.e[i].pointer, f + l.g, thr);
    return n;
}

/* Nodes an insert takes from level l (bus 0: a level not made yet, all results). */
ZV_U32 count_insert(const Op &op, const Level *l, ZV_U32 f, ZV_U32 g, uint64_t key, ZV_U32 len)
{
    const ZV_U32 v = f + g;
    if (len <= v) {
        if (!l)
            return 0;
        ZV_U32 n = 0;
        const ZV_U32 first = slot_of(key, f, g), count = 1u << (v - len);
        for (ZV_U32 i = first; i < first + count; i++)
            if (has_child(*l, i) && l->c[i].covering <= len)
                n += count_update(op, l->e[i].pointer, v, len);
        return n;
    }
    const ZV_U32 s = op.geo().stride;
    if (!l || is_result(l->e[slot_of(key, f, g)]))
        return 1 + count_insert(op, nullptr, v, s, key, len);
    const Level child = op.node_level(l->e[slot_of(key, f, g)].pointer, v);
    return 1 + count_insert(op, &child, v, s, key, len);
}

/* Nodes a removal takes; false when the prefix is not in the trie. */
bool count_remove(const Op &op, const Level &l, uint64_t key, ZV_U32 len, ZV_U32 *n)
{
    const ZV_U32 v = l.f + l.g, i = slot_of(key, l.f, l.g);
    if (len <= v) {
        const ZV_U32 k = len - l.f;
        if (k < l.g ? l.c[record_index(l, k, i)].flags == 0 : l.c[i].covering != len)
            return false;
        const ZV_U32 count = 1u << (v - len);
        for (ZV_U32 j = i; j < i + count; j++)
            if (has_child(l, j) && l.c[j].covering <= len)
                *n += count_update(op, l.e[j].pointer, v, len);
        return true;
    }
    if (!has_child(l, i))
        return false;
    *n += 1;
    return count_remove(op, op.node_level(l.e[i].pointer, v), key, len, n);
}

/* ---- apply pass ---------------------------------------------------------------- */

ZV_U32 ZVI_UpdateTree(Op &op, ZV_U32 bus, ZV_U32 f, const Val &x, ZV_U32 thr, ZV_U8 cov);

/* Slot i of level l with value x: a result takes it, a host-route slot takes
   it as its miss value, a child node is updated below thr. */
ZVI_lpm_entry with_value(Op &op, const Level &l, ZV_U32 i, const Val &x, ZV_U32 thr, ZV_U8 cov)
{
    const ZVI_lpm_entry &e = l.e[i];
    if (is_result(e))
        return result_entry(e, x);
    if (is_hash(l, i))
        return hash_entry(e, e.pointer, x);
    return child_entry(e, ZVI_UpdateTree(op, e.pointer, l.f + l.g, x, thr, cov));
}

/* Copies node `bus` (a level starting at bit f) with value x over every slot
   covered at most thr (those take covering cov); answers the written copy. */
ZV_U32 ZVI_UpdateTree(Op &op, ZV_U32 bus, ZV_U32 f, const Val &x, ZV_U32 thr, ZV_U8 cov)
{
    const ZV_U32 copy = ZVI_AllocateNewTree(op, bus);
    const Level l = op.node_level(copy, f);
    ZVI_SetExtFlow(l.c[0], x, 0);
    for (ZV_U32 i = 0; i < op.geo().node_slots; i++) {
        if (l.c[i].covering > thr)
            continue;
        l.c[i].covering = cov;
        l.e[i] = with_value(op, l, i, x, thr, cov);
    }
    op.write_node(copy);
    return copy;
}

/* A node whose slots all hold what covers the whole node. */
bool ZVI_IsTreeEmpty(const Op &op, const Level &l)
{
    for (ZV_U32 i = 0; i < op.geo().node_slots; i++)
        if (!is_result(l.e[i]) || l.c[i].covering > l.f)
            return false;
    return true;
}

/* A host route's step at the last level: its /64 slot points at the hash
   (keeping what it held as the miss value), or, hash_word 0, goes back to
   being that value's result entry. */
struct HostStep {
    ZV_U32 hash_word;
};

/* Inserts a prefix of length len with value x at level l and below (leaf
   pushing, copy-on-write below the first level). */
void ZVI_InsertTree(Op &op, const Level &l, uint64_t key, ZV_U32 len, const Val &x, const HostStep *host = nullptr)
{
    const ZV_U32 v = l.f + l.g, i = slot_of(key, l.f, l.g);
    if (len <= v) {
        if (host) {
            const ZVI_lpm_entry &e = l.e[i];
            l.set(i, host->hash_word ? hash_entry(e, host->hash_word, val_of(e)) : result_entry(e, val_of(e)));
            return;
        }
        const ZV_U32 k = len - l.f;
        if (k < l.g)
            ZVI_SetExtFlow(l.c[record_index(l, k, i)], x, ZVI_LPM_FLAG_RESULT);
        const ZV_U32 count = 1u << (v - len);
        for (ZV_U32 j = i; j < i + count; j++) {
            if (l.c[j].covering > len)
                continue; /* a longer prefix covers the whole slot */
            l.c[j].covering = static_cast<ZV_U8>(len);
            l.set(j, with_value(op, l, j, x, len, ZV_U8(len)));
        }
        return;
    }
    const ZV_U32 child = is_result(l.e[i]) ? ZVI_AllocateNewTree(op, 0, &l.e[i], l.c[i].covering)
                                           : ZVI_AllocateNewTree(op, l.e[i].pointer);
    const Level cl = op.node_level(child, v);
    ZVI_InsertTree(op, cl, key, len, x, host);
    if (host && !host->hash_word && ZVI_IsTreeEmpty(op, cl)) {
        /* the last host route of a /64 took the node's reason to exist */
        op.give_back(child);
        l.set(i, result_entry(l.e[i], ZVI_GetExtFlow(cl.c[0])));
        return;
    }
    op.write_node(child);
    ZVI_IwLpmNodeSetLeafPtr(l, i, child);
}

/* Removes a prefix of length len at level l and below: its slots take the next
   shorter prefix, else the level's default; emptied nodes are freed.
   `inherited`: the covering of the level's default (the parent slot's). */
void ZVI_RemoveTree(Op &op, const Level &l, uint64_t key, ZV_U32 len, ZV_U8 inherited)
{
    const ZV_U32 v = l.f + l.g, i = slot_of(key, l.f, l.g);
    if (len <= v) {
        const ZV_U32 k = len - l.f;
        if (k < l.g)
            clear_record(l.c[record_index(l, k, i)]);
        const ZV_U32 count = 1u << (v - len);
        for (ZV_U32 j = i; j < i + count; j++) {
            if (l.c[j].covering > len)
                continue;
            /* The next shorter prefix of this level, else the level's default. */
            Val r = l.f == 0 ? first_level_floor(l) : ZVI_GetExtFlow(l.c[0]);
            ZV_U8 cov = inherited;
            for (ZV_U32 kk = k; kk-- > 1;) {
                const ZVI_lpm_companion &h = l.c[heap_index(kk, j, l.g)];
                if (h.flags) {
                    r = ZVI_GetExtFlow(h);
                    cov = static_cast<ZV_U8>(l.f + kk);
                    break;
                }
            }
            l.c[j].covering = cov;
            l.set(j, with_value(op, l, j, r, len, cov));
        }
        return;
    }
    const ZV_U32 child = ZVI_AllocateNewTree(op, l.e[i].pointer);
    const Level cl = op.node_level(child, v);
    ZVI_RemoveTree(op, cl, key, len, l.c[i].covering);
    if (ZVI_IsTreeEmpty(op, cl)) {
        const Val d = ZVI_GetExtFlow(cl.c[0]);
        op.give_back(child);
        l.set(i, result_entry(l.e[i], d));
        return;
    }
    op.write_node(child);
    ZVI_IwLpmNodeSetLeafPtr(l, i, child);
}

/* ---- shared steps ------------------------------------------------------------- */

const Geometry *geometry_of(const ZVI_lpm_trie *t)
{
    if (!t || !t->companions || !t->entries || !t->table)
        return nullptr;
    return t->key_bits == 32 ? &kGeometry32 : t->key_bits == 64 ? &kGeometry64 : nullptr;
}

Level first_level(const ZVI_lpm_trie &t, const Geometry &g)
{
    return Level{t.companions, t.entries, 0, g.first_bits, t.table};
}

/* The prefix's key (bits outside the mask cleared) and length (0 for a
   zero mask: the /0 that covers every key).
   @return ZV_ERR_IW_LPM_ERROR for a non-contiguous mask, or one wider than
           the trie */
ZV_status prefix_key(const ZVI_lpm_trie &t, const ZVI_lpm_prefix &p, uint64_t *key, ZV_U32 *len)
{
    const uint64_t mask = uint64_t{p.mask_high} << 32 | p.mask_low;
    const ZV_U32 l = ZVI_ConvertMaskToPrefix(p.mask_high, p.mask_low);
    const uint64_t contiguous = l == 0 ? 0 : ~uint64_t{0} << (64 - l);
    if (mask != contiguous || l > t.key_bits)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    *key = (uint64_t{p.key_high} << 32 | p.key_low) & mask;
    *len = l;
    return ZV_OK;
}

} // namespace

extern "C" {

ZVI_lpm_trees *ZVI_LpmTrees(ZV_U32 chip) { return zvi::find<zvi::slot::LpmTrees>(chip); }

ZVI_lpm_trees *ZVI_LpmTreesMake(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return nullptr;
    if (ZVI_lpm_trees *t = c.find<zvi::slot::LpmTrees>())
        return t;
    auto *t = static_cast<ZVI_lpm_trees *>(std::calloc(1, sizeof(ZVI_lpm_trees)));
    if (t)
        c.install<zvi::slot::LpmTrees>(t);
    return t;
}

ZVI_lpm_companion *ZVI_LpmNodeCompanions(ZV_U32 chip, ZV_U32 slots, ZV_U32 bus)
{
    ZVI_lpm_trees *t = ZVI_LpmTrees(chip);
    if (!t)
        return nullptr;
    const ZVI_lpm_pool &p = t->pools[slots == ZVI_LPM_NODE_32 ? 0 : 1];
    const ZV_U32 bytes = p.slots * sizeof(ZVI_lpm_entry);
    if (!p.blocks || bus < p.bus || (bus - p.bus) % bytes || (bus - p.bus) / bytes >= p.count)
        return nullptr;
    return reinterpret_cast<ZVI_lpm_companion *>(p.blocks + size_t{(bus - p.bus) / bytes} * bytes * 2);
}

uintptr_t ZVI_ReadLongPtrAdaptor(ZV_U32 chip, ZV_U32 slots, ZV_U32 bus)
{
    ZVI_lpm_trees *t = ZVI_LpmTrees(chip);
    if (!t)
        return 0;
    const ZVI_lpm_pool &p = t->pools[slots == ZVI_LPM_NODE_32 ? 0 : 1];
    if (!p.blocks || bus < p.bus || bus - p.bus >= p.count * p.slots * sizeof(ZVI_lpm_entry))
        return 0;
    return p.chip_host + (bus - p.bus);
}

ZV_status ZVI_LpmNodePoolCreate(ZV_U32 chip, ZV_U32 slots, ZV_U32 count, uintptr_t chip_host, ZV_U32 bus)
{
    if ((slots != ZVI_LPM_NODE_32 && slots != ZVI_LPM_NODE_64) || count == 0)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    ZVI_lpm_trees *trees = ZVI_LpmTreesMake(chip);
    if (!trees)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    ZVI_lpm_pool &p = trees->pools[slots == ZVI_LPM_NODE_32 ? 0 : 1];
    if (p.blocks)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION); /* one pool per node size */
    const uint64_t chip_bytes = uint64_t{count} * slots * sizeof(ZVI_lpm_entry);
    if (chip_bytes > UINT32_MAX)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    if (!chip_host) {
        chip_host = ZVI_host_malloc(chip, ZVI_LPM_VBUS, ZV_U32(chip_bytes), 8);
        if (!chip_host)
            return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
        bus = ZVI_get_zelbus_from_host(chip, ZVI_LPM_VBUS, chip_host);
    }
    /* The host records, paged in here (on large pages where the host has
       them): an add finds its nodes' records mapped wherever the free list's
       order takes them from (memory paged in lazily would fault on the add
       that first reaches a page, and after churn that is any add), and
       nodes scattered over the pool share a few address translations. */
    const size_t host_bytes = size_t(chip_bytes * 2);
    if (uint64_t{host_bytes} != chip_bytes * 2)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION); /* beyond a 32-bit host's reach */
    auto *blocks = static_cast<ZV_U8 *>(ZVI_paged_calloc(host_bytes));
    if (!blocks)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ALLOCATION);
    p = ZVI_lpm_pool{slots, count, bus, chip_host, blocks,
                     slots == ZVI_LPM_NODE_32 ? ZVI_IW_FREE_LIST_LPM16 : ZVI_IW_FREE_LIST_LPM256};
    for (ZV_U32 i = 0; i < count; i++)
        if (ZV_status s = ZVI_IwMemFreeListPut(bus + i * slots * ZV_U32(sizeof(ZVI_lpm_entry)), nullptr, chip,
                                               p.list_type);
            ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_U16 ZVI_LpmResultFlags(ZV_U32 options)
{
    ZV_U16 f = (options & ZV_IW_LPM_MODE_DATA) ? ZVI_LPM_KIND_DATA : (options & ZV_IW_LPM_MODE_PASS) ? ZVI_LPM_KIND_PASS : 0;
    if (options & ZV_IW_LPM_MODE_B1)
        f |= 2;
    if (options & ZV_IW_LPM_MODE_B7)
        f |= 1;
    return f;
}

ZV_U32 ZVI_ConvertMaskToPrefix(ZV_U32 mask_high, ZV_U32 mask_low)
{
    const uint64_t m = uint64_t{mask_high} << 32 | mask_low;
    return m == 0 ? 0 : 64 - static_cast<ZV_U32>(__builtin_ctzll(m));
}

ZV_status ZVI_InitTree(const ZVI_lpm_trie *trie, ZV_U16 result, ZV_U32 options, ZV_U32 data)
{
    const Geometry *g = geometry_of(trie);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    const ZV_U16 flags = ZVI_LpmResultFlags(options);
    if ((options & ZV_IW_LPM_MODE_DATA) && !(options & ZV_IW_LPM_MODE_PASS))
        result = 0;
    if (!(options & ZV_IW_LPM_MODE_DATA))
        data = 0;
    const Val d{result, flags, data};
    const ZV_U32 n = 1u << g->first_bits;
    std::memset(trie->companions, 0, n * sizeof(ZVI_lpm_companion));
    ZVI_SetExtFlow(trie->companions[0], d, 0);
    const ZVI_lpm_entry e = result_entry(ZVI_lpm_entry{}, d);
    for (ZV_U32 i = 0; i < n; i++) {
        trie->entries[i] = e;
        store_entry(trie->table, i, e);
    }
    return ZV_OK;
}

ZV_status ZVI_LpmNodeInsert(const ZVI_lpm_trie *trie, const ZVI_lpm_prefix *prefix)
{
    const Geometry *g = geometry_of(trie);
    if (!g || !prefix)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    uint64_t key = 0;
    ZV_U32 len = 0;
    if (ZV_status s = prefix_key(*trie, *prefix, &key, &len); ZV_ERROR_P(s))
        return s;
    Op op(trie->chip, *g);
    const Level top = first_level(*trie, *g);
    const ZV_U32 n = count_insert(op, &top, 0, g->first_bits, key, len);
    if (n && (!op.ready() || n > op.available()))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    op.make_ready(n);
    ZVI_InsertTree(op, top, key, len, Val{prefix->result, static_cast<ZV_U16>(prefix->flags & kResultFlagBits), prefix->data});
    return op.finish();
}

ZV_status ZVI_LpmNodeRemove(const ZVI_lpm_trie *trie, const ZVI_lpm_prefix *prefix)
{
    const Geometry *g = geometry_of(trie);
    if (!g || !prefix)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    uint64_t key = 0;
    ZV_U32 len = 0;
    if (ZV_status s = prefix_key(*trie, *prefix, &key, &len); ZV_ERROR_P(s))
        return s;
    Op op(trie->chip, *g);
    const Level top = first_level(*trie, *g);
    ZV_U32 n = 0;
    if (!count_remove(op, top, key, len, &n))
        return ZV_OK; /* not in the trie: nothing changes */
    if (n && (!op.ready() || n > op.available()))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    op.make_ready(n);
    ZVI_RemoveTree(op, top, key, len, 0);
    return op.finish();
}

ZV_status ZVI_LpmHostSlotSet(const ZVI_lpm_trie *trie, ZV_U32 key_high, ZV_U32 key_low, ZV_U32 hash_word)
{
    const Geometry *g = geometry_of(trie);
    if (!g || trie->key_bits != 64)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    const uint64_t key = uint64_t{key_high} << 32 | key_low;
    Op op(trie->chip, *g);
    const Level top = first_level(*trie, *g);
    /* The path of the /64: every node on it is copied (or made). */
    const ZV_U32 n = count_insert(op, &top, 0, g->first_bits, key, 64);
    if (n && (!op.ready() || n > op.available()))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    op.make_ready(n);
    const HostStep step{hash_word};
    ZVI_InsertTree(op, top, key, 64, Val{}, &step);
    return op.finish();
}

ZV_status ZVI_IwSetDefaultAction(const ZVI_lpm_trie *trie, ZV_U16 result, ZV_U16 flags, ZV_U32 data)
{
    const Geometry *g = geometry_of(trie);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    const Level top = first_level(*trie, *g);
    if (top.c[zero_index(top)].flags) {
        /* A /0 covers every slot the default would: the default shows again
           when the /0 leaves. */
        ZVI_SetExtFlow(top.c[0], Val{result, static_cast<ZV_U16>(flags & kResultFlagBits),
                                     (flags & kKindData) ? data : 0}, 0);
        return ZV_OK;
    }
    Op op(trie->chip, *g);
    const ZV_U32 n = 1u << g->first_bits;
    ZV_U32 need = 0;
    for (ZV_U32 i = 0; i < n; i++)
        if (has_child(top, i) && top.c[i].covering == 0)
            need += count_update(op, top.e[i].pointer, g->first_bits, 0);
    if (need && (!op.ready() || need > op.available()))
        return ZVI_ERROR(ZV_ERR_IW_LPM_ERROR);
    op.make_ready(need);
    const Val d{result, static_cast<ZV_U16>(flags & kResultFlagBits), (flags & kKindData) ? data : 0};
    ZVI_SetExtFlow(top.c[0], d, 0);
    for (ZV_U32 i = 0; i < n; i++) {
        if (top.c[i].covering != 0)
            continue;
        top.set(i, with_value(op, top, i, d, 0, 0));
    }
    return op.finish();
}

} // extern "C"
