// The host's copy of the 16-byte-entry hash tables (see the header): its
// pages by host address.
#define ZVI_SOURCE "../sources/core/hash/zvi_hash_shadow"
#include "core/zvi_status.h"

#include "core/hash/zvi_hash_shadow.h"

#include <new>
#include <unordered_map>

namespace zvi::hash::shadow {

namespace {

struct Pages {
    std::unordered_map<uintptr_t, Page *> map;
    uintptr_t last_key = ~uintptr_t{0};
    Page *last = nullptr;
    bool on = true;

    ~Pages() { drop_all(); }

    void drop_all()
    {
        for (auto &kv : map)
            delete kv.second;
        std::unordered_map<uintptr_t, Page *>().swap(map);
        last_key = ~uintptr_t{0};
        last = nullptr;
    }
    void drop(uintptr_t key)
    {
        const auto it = map.find(key);
        if (it == map.end())
            return;
        delete it->second;
        map.erase(it);
        if (last_key == key) {
            last_key = ~uintptr_t{0};
            last = nullptr;
        }
        /* The last page gone: the map's own memory too. */
        if (map.empty())
            std::unordered_map<uintptr_t, Page *>().swap(map);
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
    const uintptr_t key = host / kPageBytes;
    if (key == ps.last_key)
        return ps.last;
    if (!ps.on)
        return nullptr;
    Page *p = nullptr;
    if (const auto it = ps.map.find(key); it != ps.map.end()) {
        p = it->second;
    } else {
        if (!make)
            return nullptr;
        p = new (std::nothrow) Page;
        if (!p)
            return nullptr;
        for (std::uint64_t &w : p->known)
            w = 0;
        try {
            ps.map.emplace(key, p);
        } catch (...) {
            delete p;
            return nullptr;
        }
    }
    ps.last_key = key;
    ps.last = p;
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
    if (bytes == 0 || ps.map.empty())
        return;
    const uintptr_t first = host & ~(ZVI_HASH_ENTRY_SIZE - uintptr_t{1});
    const uintptr_t end = host + bytes;
    for (uintptr_t page = first / kPageBytes; page * kPageBytes < end; page++) {
        const auto it = ps.map.find(page);
        if (it == ps.map.end())
            continue;
        Page &p = *it->second;
        const uintptr_t from = page * kPageBytes > first ? page * kPageBytes : first;
        const uintptr_t to = (page + 1) * kPageBytes < end ? (page + 1) * kPageBytes : end;
        for (uintptr_t at = from; at < to; at += ZVI_HASH_ENTRY_SIZE) {
            const ZV_U32 i = static_cast<ZV_U32>((at & (kPageBytes - 1)) / ZVI_HASH_ENTRY_SIZE);
            p.known[i / 64] &= ~(std::uint64_t{1} << (i % 64));
        }
        if (none_known(p))
            ps.drop(page);
    }
}

void forget_all() { pages().drop_all(); }

uintptr_t bytes_held() { return uintptr_t{pages().map.size()} * sizeof(Page); }

void enable(bool on)
{
    Pages &ps = pages();
    ps.drop_all();
    ps.on = on;
}

bool enabled() { return pages().on; }

} // namespace zvi::hash::shadow
