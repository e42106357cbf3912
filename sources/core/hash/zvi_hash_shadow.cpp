// The host's copy of the 16-byte-entry hash tables (see the header): its
// pages by host address.
#define ZVI_SOURCE "../sources/core/hash/zvi_hash_shadow"
#include "core/zvi_status.h"

#include "core/hash/zvi_hash_shadow.h"
#include "core/memory/zvi_heap.h"

#include <cstdlib>
#include <iterator>
#include <new>
#include <unordered_map>

namespace zvi::hash::shadow {

namespace {

/* Pages are found through a table per 256 MiB of host address space (made
   when the first page in it is, freed with its last page), so a look-up is
   two array reads once its chunk is the last one used. */
struct Chunk {
    Page **pages = nullptr;
    uintptr_t used = 0;
};

struct Pages {
    std::unordered_map<uintptr_t, Chunk> chunks;
    uintptr_t last_key = ~uintptr_t{0};
    Chunk *last = nullptr;
    uintptr_t count = 0; /* pages held */
    bool on = true;

    ~Pages() { drop_all(); }

    Chunk *chunk(uintptr_t host, bool make)
    {
        const uintptr_t key = host >> kChunkShift;
        if (key == last_key)
            return last;
        auto it = chunks.find(key);
        if (it == chunks.end()) {
            if (!make)
                return nullptr;
            auto **pages = static_cast<Page **>(std::calloc(kChunkPages, sizeof(Page *)));
            if (!pages)
                return nullptr;
            try {
                it = chunks.emplace(key, Chunk{pages, 0}).first;
            } catch (...) {
                std::free(pages);
                return nullptr;
            }
        }
        last_key = key;
        last = &it->second;
        last_chunk = LastChunk{key, last->pages};
        return last;
    }
    void drop_all()
    {
        for (auto &kv : chunks) {
            for (uintptr_t i = 0; kv.second.used && i < kChunkPages; i++)
                if (Page *p = kv.second.pages[i]) {
                    delete p;
                    kv.second.used--;
                }
            std::free(kv.second.pages);
        }
        std::unordered_map<uintptr_t, Chunk>().swap(chunks);
        last_key = ~uintptr_t{0};
        last = nullptr;
        last_chunk = LastChunk{};
        count = 0;
    }
    /* The page holding host address `host` given back; its chunk with its
       last page. */
    void drop(uintptr_t host)
    {
        Chunk *c = chunk(host, false);
        if (!c)
            return;
        Page *&slot = c->pages[(host / kPageBytes) & (kChunkPages - 1)];
        if (!slot)
            return;
        delete slot;
        slot = nullptr;
        count--;
        if (--c->used == 0) {
            std::free(c->pages);
            chunks.erase(host >> kChunkShift);
            last_key = ~uintptr_t{0};
            last = nullptr;
            last_chunk = LastChunk{};
            if (chunks.empty())
                std::unordered_map<uintptr_t, Chunk>().swap(chunks);
        }
    }
};

Pages &pages()
{
    static Pages p;
    return p;
}

bool none_known(const Page &p)
{
    for (std::uint64_t w : p.known)
        if (w)
            return false;
    return true;
}

} // namespace

Page *page_of(uintptr_t host, bool make)
{
    Pages &ps = pages();
    if (!ps.on)
        return nullptr;
    Chunk *c = ps.chunk(host, make);
    if (!c)
        return nullptr;
    Page *&slot = c->pages[(host / kPageBytes) & (kChunkPages - 1)];
    if (slot || !make)
        return slot;
    Page *p = new (std::nothrow) Page;
    if (!p)
        return nullptr;
    for (std::uint64_t &w : p->known)
        w = 0;
    slot = p;
    c->used++;
    ps.count++;
    return p;
}

unsigned char *entry_made(uintptr_t at)
{
    if (at == 0 || (at & (ZVI_HASH_ENTRY_SIZE - 1)) != 0)
        return nullptr;
    Page *p = page_at(at);
    if (!p)
        return nullptr;
    const uintptr_t within = at & (kPageBytes - 1);
    const ZV_U32 i = static_cast<ZV_U32>(within / ZVI_HASH_ENTRY_SIZE);
    unsigned char *m = p->bytes + within;
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (!(p->known[i / 64] & bit)) {
        const std::uint64_t w0 = zvl_be_load64(at), w1 = zvl_be_load64(at + 8);
        const std::uint64_t b0 = ZVL_HOST_BIG_ENDIAN ? w0 : zvl_bswap64(w0);
        const std::uint64_t b1 = ZVL_HOST_BIG_ENDIAN ? w1 : zvl_bswap64(w1);
        std::memcpy(m, &b0, 8);
        std::memcpy(m + 8, &b1, 8);
        p->known[i / 64] |= bit;
    }
    return m;
}

void cleared(uintptr_t host, ZV_U32 count, ZV_U16 tag)
{
    if (!pages().on || (host & (ZVI_HASH_ENTRY_SIZE - 1)) != 0)
        return forget(host, uintptr_t{count} * ZVI_HASH_ENTRY_SIZE);
    /* A run of entries in one page at a time: a level-2 block or a whole
       table is cleared with one page look-up per page. */
    for (ZV_U32 n = 0; n < count;) {
        const uintptr_t at = host + uintptr_t{n} * ZVI_HASH_ENTRY_SIZE;
        const ZV_U32 first = static_cast<ZV_U32>((at & (kPageBytes - 1)) / ZVI_HASH_ENTRY_SIZE);
        const ZV_U32 run = count - n < kPageEntries - first ? count - n : kPageEntries - first;
        n += run;
        Page *p = page_at(at);
        if (!p)
            continue; /* left unknown: read from the chip when reached */
        unsigned char *m = p->bytes + uintptr_t{first} * ZVI_HASH_ENTRY_SIZE;
        std::memset(m, 0, uintptr_t{run} * ZVI_HASH_ENTRY_SIZE);
        for (ZV_U32 i = first; i < first + run; i++, m += ZVI_HASH_ENTRY_SIZE) {
            store16(m + ZVI_HASH_OFF_TAG, tag);
            p->known[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
}

void forget(uintptr_t host, uintptr_t bytes)
{
    Pages &ps = pages();
    if (bytes == 0 || ps.count == 0)
        return;
    const uintptr_t first = host & ~(ZVI_HASH_ENTRY_SIZE - uintptr_t{1});
    const uintptr_t end = host + bytes;
    for (uintptr_t page = first / kPageBytes; page * kPageBytes < end; page++) {
        Page *p = page_of(page * kPageBytes, false);
        if (!p)
            continue;
        const uintptr_t from = page * kPageBytes > first ? page * kPageBytes : first;
        const uintptr_t to = (page + 1) * kPageBytes < end ? (page + 1) * kPageBytes : end;
        for (uintptr_t at = from; at < to; at += ZVI_HASH_ENTRY_SIZE) {
            const ZV_U32 i = static_cast<ZV_U32>((at & (kPageBytes - 1)) / ZVI_HASH_ENTRY_SIZE);
            p->known[i / 64] &= ~(std::uint64_t{1} << (i % 64));
        }
        if (none_known(*p))
            ps.drop(page * kPageBytes);
    }
}

void forget_all()
{
    pages().drop_all();
    index::drop_all();
}

uintptr_t bytes_held()
{
    const Pages &ps = pages();
    return ps.count * sizeof(Page) + uintptr_t{ps.chunks.size()} * kChunkPages * sizeof(Page *) +
           index::bytes_held();
}

void enable(bool on)
{
    Pages &ps = pages();
    ps.drop_all();
    index::drop_all();
    ps.on = on;
}

bool enabled() { return pages().on; }

} // namespace zvi::hash::shadow

namespace zvi::hash::index {

namespace {

constexpr unsigned kFirstBits = 6; /* 64 slots */

/* Host memory the indexes' slots take, over every table. */
uintptr_t slot_bytes = 0;

/* A table cleared whole: its extent and its index. */
struct Record {
    uintptr_t end;
    ZV_U32 entries;
    Index ix;
};

std::unordered_map<uintptr_t, Record> &tables()
{
    static std::unordered_map<uintptr_t, Record> t;
    return t;
}

void forget_last() { last = Last{}; }

} // namespace

void Index::release()
{
    if (slots_) {
        slot_bytes -= bytes();
        std::free(slots_);
    }
    slots_ = nullptr;
    tags_ = nullptr;
    mask_ = 0;
    bits_ = 0;
    shift_ = 32;
    count_ = 0;
    wide_ = 0;
}

void Index::disable()
{
    release();
    on_ = false;
    if (last.ix == this)
        forget_last();
}

/* Twice the slots (64 at first), every key placed again from its home. */
bool Index::grow()
{
    if (!on_ || bits_ >= 31)
        return false;
    const unsigned bits = slots_ ? bits_ + 1 : kFirstBits;
    const ZV_U32 n = ZV_U32{1} << bits;
    /* Zeroed, mapped now, on large pages when the host gives them: a probe
       of a large index then costs no page-table walk. */
    auto *fresh_slots = static_cast<Slot *>(ZVI_paged_calloc(size_t{n} * (sizeof(Slot) + sizeof(std::uint16_t))));
    if (!fresh_slots)
        return false;
    auto *fresh_tags = reinterpret_cast<std::uint16_t *>(fresh_slots + n);
    const ZV_U32 mask = n - 1;
    for (ZV_U32 i = 0; slots_ && i <= mask_; i++) {
        if (tags_[i] == 0)
            continue;
        ZV_U32 j = home_of(slots_[i].crc, bits);
        while (fresh_tags[j] != 0)
            j = (j + 1) & mask;
        fresh_slots[j] = slots_[i];
        fresh_tags[j] = tags_[i];
    }
    if (slots_) {
        slot_bytes -= bytes();
        std::free(slots_);
    }
    slots_ = fresh_slots;
    tags_ = fresh_tags;
    mask_ = mask;
    bits_ = bits;
    shift_ = 32 - bits;
    slot_bytes += bytes();
    return true;
}

void Index::erase(Slot *s)
{
    count_--;
    wide_ -= (s->key >> 32) != 0;
    /* Backward shift: each later key of the run moves into the hole when
       its home does not lie between the hole and where it sits. */
    ZV_U32 hole = static_cast<ZV_U32>(s - slots_);
    for (ZV_U32 j = (hole + 1) & mask_; tags_[j] != 0; j = (j + 1) & mask_) {
        const ZV_U32 k = home(slots_[j].crc);
        if (((j - k) & mask_) >= ((j - hole) & mask_)) {
            slots_[hole] = slots_[j];
            tags_[hole] = tags_[j];
            hole = j;
        }
    }
    slots_[hole].where = 0;
    tags_[hole] = 0;
}

Index *of_table(uintptr_t base, ZV_U32 entries)
{
    auto &t = tables();
    auto it = t.find(base);
    Index *ix = it != t.end() && it->second.entries == entries && it->second.ix.on() ? &it->second.ix : nullptr;
    last = Last{base, entries, ix};
    return ix;
}

Index *containing(uintptr_t at)
{
    for (auto &kv : tables())
        if (at >= kv.first && at < kv.second.end)
            return kv.second.ix.on() ? &kv.second.ix : nullptr;
    return nullptr;
}

void drop(uintptr_t host, uintptr_t bytes)
{
    auto &t = tables();
    if (t.empty() || bytes == 0)
        return;
    forget_last();
    const uintptr_t end = host + bytes;
    for (auto it = t.begin(); it != t.end();)
        it = it->first < end && host < it->second.end ? t.erase(it) : std::next(it);
}

void fresh(uintptr_t host, ZV_U32 entries)
{
    const uintptr_t bytes = uintptr_t{entries} * ZVI_HASH_ENTRY_SIZE;
    drop(host, bytes);
    if (!shadow::enabled() || entries == 0 || (host & (ZVI_HASH_ENTRY_SIZE - 1)) != 0)
        return;
    forget_last();
    try {
        const auto [at, made] = tables().try_emplace(host);
        if (made) {
            at->second.end = host + bytes;
            at->second.entries = entries;
        }
    } catch (...) {
        /* No record: the table is walked. */
    }
}

void drop_all()
{
    forget_last();
    std::unordered_map<uintptr_t, Record>().swap(tables());
}

uintptr_t bytes_held() { return slot_bytes; }

} // namespace zvi::hash::index
