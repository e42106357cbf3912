// The host's copy of the 16-byte-entry hash tables (see the header): its
// pages by host address.
#define ZVI_SOURCE "../sources/core/hash/zvi_hash_shadow"
#include "core/zvi_status.h"

#include "core/hash/zvi_hash_shadow.h"

#include <cstdlib>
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

void cleared(uintptr_t host, ZV_U32 count, ZV_U16 tag)
{
    if (!pages().on || (host & (ZVI_HASH_ENTRY_SIZE - 1)) != 0)
        return forget(host, uintptr_t{count} * ZVI_HASH_ENTRY_SIZE);
    for (ZV_U32 n = 0; n < count; n++) {
        const uintptr_t at = host + uintptr_t{n} * ZVI_HASH_ENTRY_SIZE;
        Page *p = page_of(at, true);
        if (!p)
            continue; /* left unknown: read from the chip when reached */
        const ZV_U32 i = static_cast<ZV_U32>((at & (kPageBytes - 1)) / ZVI_HASH_ENTRY_SIZE);
        unsigned char *m = p->bytes + uintptr_t{i} * ZVI_HASH_ENTRY_SIZE;
        std::memset(m, 0, ZVI_HASH_ENTRY_SIZE);
        store16(m + ZVI_HASH_OFF_TAG, tag);
        p->known[i / 64] |= std::uint64_t{1} << (i % 64);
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

void forget_all() { pages().drop_all(); }

uintptr_t bytes_held()
{
    const Pages &ps = pages();
    return ps.count * sizeof(Page) + uintptr_t{ps.chunks.size()} * kChunkPages * sizeof(Page *);
}

void enable(bool on)
{
    Pages &ps = pages();
    ps.drop_all();
    ps.on = on;
}

bool enabled() { return pages().on; }

} // namespace zvi::hash::shadow
