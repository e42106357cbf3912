/*
 * The host's copy of the 16-byte-entry hash tables (core/hash/zvi_hash_table.h).
 *
 * Every chip-memory read crosses the chip's bus, uncached. The driver is the
 * only writer of a table's structure (its buckets' and slots' states, links,
 * counts and keys), so it keeps what it wrote beside the chip: a find walks
 * the copy (in a MAC table it goes through the table's index, below,
 * straight to the entry) and reads of the chip only the half-words the
 * caller gets (result and value); an insert or a remove reads only the link
 * flags the firmware sets and clears (bits 3-0 in the MAC kinds), and only
 * where it copies them.
 *
 * The copy is kept by 4 KiB page of host address, with one "known" bit per
 * 16-byte entry:
 *   - a table cleared through ZVI_HashClear, and a level-2 block or a node
 *     the engine clears, is known from its clearing on, without a read;
 *   - an entry not known yet is read from the chip once, when the engine
 *     first reaches it (a table allocated uncleared and cleared elsewhere);
 *   - every engine write goes to the chip, then to the copy;
 *   - a page that cannot be had leaves its entries unknown: they are then
 *     read from the chip at each access, as without the copy.
 *
 * Memory: 36 to 72 bytes per key of an indexed table (its index: two to
 * four slots of 18 bytes a key), one page (4 KiB and 32 bytes) per 4 KiB of
 * chip memory the tables have touched, at most the chip memory of virtual
 * bus 21, and a table of page pointers (512 KiB on 64-bit hosts, 256 KiB on
 * 32-bit ones) per 256 MiB of host addresses that holds pages; a table's
 * pages and index go when ZVI_HashRelease gives its memory back (and a page
 * table with its last page), and all of them when the driver is released or
 * a chip is set up again.
 *
 * Callers hold the registry lock (the engine's callers do).
 */
#ifndef ZVI_HASH_SHADOW_H
#define ZVI_HASH_SHADOW_H

#ifndef __cplusplus
#error "core/hash/zvi_hash_shadow.h is C++ only"
#endif

#include <stdint.h>

#include <cstring>

#include "core/hash/zvi_hash_table.h"
#include "zvl_access.h"

namespace zvi::hash::shadow {

constexpr uintptr_t kPageBytes = 4096;
constexpr ZV_U32 kPageEntries = kPageBytes / ZVI_HASH_ENTRY_SIZE;
/* Pages are found through one table of page pointers per 256 MiB of host
   address space that holds any. */
constexpr unsigned kChunkShift = 28;
constexpr uintptr_t kChunkPages = (uintptr_t{1} << kChunkShift) / kPageBytes;
constexpr uintptr_t kChunkTableBytes = kChunkPages * sizeof(void *);

struct Page {
    std::uint64_t known[kPageEntries / 64];
    alignas(16) unsigned char bytes[kPageBytes]; /* the chip's big-endian image */
};

/* The page of a host address, made when `make` (entries unknown); NULL when
   there is none (or none can be had, or the copy is off). */
Page *page_of(uintptr_t host, bool make);

/* The page table of the chunk used last, read inline by every entry look-up
   (page_of is the way there once the chunk changes). `chunk` is never a
   real chunk's number while the copy is off. */
struct LastChunk {
    uintptr_t chunk = ~uintptr_t{0};
    Page **pages = nullptr;
};
inline LastChunk last_chunk;

/* The page of host address `at`, made when there is none. */
inline Page *page_at(uintptr_t at)
{
    if ((at >> kChunkShift) == last_chunk.chunk) [[likely]]
        if (Page *p = last_chunk.pages[(at / kPageBytes) & (kChunkPages - 1)]) [[likely]]
            return p;
    return page_of(at, true);
}

/* The copy of the 16-byte entry at host address `at`, read from the chip
   when not known yet; NULL when the copy cannot hold it (or `at` is 0 or
   not 16-aligned): the caller then reads and writes the chip alone. */
unsigned char *entry_made(uintptr_t at);

/* The same, inline where the entry is known in a page of the chunk used
   last (every entry of a table the engine keeps, once it is cleared). */
[[gnu::always_inline]] inline unsigned char *entry(uintptr_t at)
{
    if ((at >> kChunkShift) == last_chunk.chunk && at != 0 && (at & (ZVI_HASH_ENTRY_SIZE - 1)) == 0) [[likely]] {
        if (Page *p = last_chunk.pages[(at / kPageBytes) & (kChunkPages - 1)]) [[likely]] {
            const uintptr_t within = at & (kPageBytes - 1);
            const uintptr_t i = within / ZVI_HASH_ENTRY_SIZE;
            if ((p->known[i / 64] >> (i % 64)) & 1) [[likely]]
                return p->bytes + within;
        }
    }
    return entry_made(at);
}

/* The entries of [host, host + count x 16) written whole: known from now on
   with the given image of each (link 0, key 0, result 0, value `tag`). */
void cleared(uintptr_t host, ZV_U32 count, ZV_U16 tag);
/* Forgets [host, host + bytes): its entries are read from the chip again;
   pages left with no known entry are given back. */
void forget(uintptr_t host, uintptr_t bytes);
/* Every page given back. */
void forget_all();
/* Host memory the copy holds (bytes of its pages). */
uintptr_t bytes_held();
/* With the copy off the engine reads the chip for everything (the plain
   walk); turning it off forgets every page. On by default. */
void enable(bool on);
bool enabled();

/* Big-endian fields of a copy. */
inline ZV_U16 load16(const unsigned char *m)
{
    ZV_U16 v;
    std::memcpy(&v, m, 2);
    return ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap16(v);
}
inline ZV_U32 load32(const unsigned char *m)
{
    ZV_U32 v;
    std::memcpy(&v, m, 4);
    return ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap32(v);
}
inline std::uint64_t load64(const unsigned char *m)
{
    std::uint64_t v;
    std::memcpy(&v, m, 8);
    return ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap64(v);
}
inline void store16(unsigned char *m, ZV_U16 v)
{
    const ZV_U16 b = ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap16(v);
    std::memcpy(m, &b, 2);
}
inline void store32(unsigned char *m, ZV_U32 v)
{
    const ZV_U32 b = ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap32(v);
    std::memcpy(m, &b, 4);
}

} // namespace zvi::hash::shadow

/*
 * The index of a MAC-kind table (kinds 0 and 4): where each key it holds is
 * stored (its bucket, a level-2 slot or a list node), so that a find goes
 * straight to the entry, a miss ends without a walk, and an insert or a
 * remove knows where the key lies before it changes anything. One flat
 * open-addressing table per hash table, of packed 16-byte slots: the key's
 * bytes 4-11, the bus address of its entry on virtual bus 21 and the key's
 * CRC-32, the word whose low bits are its chip bucket. A slot's home is
 * taken from that CRC (no other hash of the key is worked out), spread over
 * the index by a multiply so that keys of one chip bucket spread too.
 * Beside the slots lies a 16-bit tag per slot (another 16 bits of the CRC,
 * 0 for a free slot): a probe reads the tags and a slot only where its tag
 * matches, so a miss reads 2 bytes a slot in an array an eighth of the
 * slots' size, which stays in the host's caches longer. Linear probing, at
 * most half full (it doubles and places every key again past that),
 * removal by backward shift: no slot is ever left marked, so a miss stops
 * at the first free slot however many keys came and went.
 *
 * A table has an index only when it was cleared whole (ZVI_HashAllocate
 * with clearing, or ZVI_HashClear of its entries) while the copy is on; the
 * engine then notes there every key it stores, moves or clears. A table
 * whose index cannot hold what it has (its memory refused, or a state the
 * index does not follow: a stored value that reads as empty or as a
 * pointer, a short key in a table holding full ones) loses it and is walked
 * through the copy, as without one, until it is cleared whole again.
 */
namespace zvi::hash::index {

struct Slot {
    std::uint64_t key; /* bytes 4-11 of the stored entry */
    ZV_U32 where;      /* bus address of the entry (0 in a free slot) */
    ZV_U32 crc;        /* CRC-32 of the key: its home in any size of index */
};
static_assert(sizeof(Slot) == 16);

class Index {
public:
    Index() = default;
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;
    ~Index() { release(); }

    /* The slot holding `key` (of CRC `crc`), NULL when none does. */
    Slot *find(std::uint64_t key, ZV_U32 crc) const
    {
        if (!slots_) [[unlikely]]
            return nullptr;
        const std::uint16_t tag = tag_of(crc);
        for (ZV_U32 i = home(crc);; i = (i + 1) & mask_) {
            const std::uint16_t t = tags_[i];
            if (t == 0)
                return nullptr;
            if (t == tag && slots_[i].key == key)
                return &slots_[i];
        }
    }
    /* The slot holding `key`, or the free slot where it will go (*found
       false); room for one key more is made first. NULL when the index
       cannot grow. */
    Slot *probe(std::uint64_t key, ZV_U32 crc, bool *found)
    {
        if (!slots_ || std::uint64_t{count_ + 1} * 2 > std::uint64_t{mask_} + 1) [[unlikely]]
            if (!grow())
                return nullptr;
        const std::uint16_t tag = tag_of(crc);
        for (ZV_U32 i = home(crc);; i = (i + 1) & mask_) {
            const std::uint16_t t = tags_[i];
            if (t == 0 || (t == tag && slots_[i].key == key)) {
                *found = t != 0;
                return &slots_[i];
            }
        }
    }
    /* The same for a key expected to be there (a remove's, a moved one's):
       the slots alone are read, where the key then lies, so its probe
       reads no tags. A key not there still ends at the first free slot. */
    Slot *find_stored(std::uint64_t key, ZV_U32 crc) const
    {
        if (!slots_) [[unlikely]]
            return nullptr;
        for (ZV_U32 i = home(crc);; i = (i + 1) & mask_) {
            Slot &s = slots_[i];
            if (s.where == 0)
                return nullptr;
            if (s.key == key)
                return &s;
        }
    }
    /* A free slot from probe() takes a key newly stored at `where`. */
    void fill(Slot *s, std::uint64_t key, ZV_U32 where, ZV_U32 crc)
    {
        *s = Slot{key, where, crc};
        tags_[s - slots_] = tag_of(crc);
        count_++;
        wide_ += (key >> 32) != 0;
    }
    /* A stored key copied to another entry. */
    void move(std::uint64_t key, ZV_U32 crc, ZV_U32 where)
    {
        if (Slot *s = find_stored(key, crc))
            s->where = where;
    }
    /* A stored key cleared: its slot freed, the run behind it closed up. */
    void erase(Slot *s);
    /* Keys whose bytes 4-7 are not zero (stored in the full form). */
    ZV_U32 wide() const { return wide_; }
    ZV_U32 size() const { return count_; }
    bool on() const { return on_; }
    /* Given up: its memory back; the table is walked from now on. */
    void disable();
    uintptr_t bytes() const { return slots_ ? (uintptr_t{mask_} + 1) * (sizeof(Slot) + sizeof(std::uint16_t)) : 0; }
    /* The home slot of a key of CRC `crc` in an index of 2^bits slots. */
    static ZV_U32 home_of(ZV_U32 crc, unsigned bits) { return (crc * 0x9E3779B1u) >> (32 - bits); }

private:
    /* Only while there are slots (at least 64). */
    ZV_U32 home(ZV_U32 crc) const { return (crc * 0x9E3779B1u) >> shift_; }
    /* Never 0 (a free slot's). */
    static std::uint16_t tag_of(ZV_U32 crc) { return static_cast<std::uint16_t>(((crc * 0x85EBCA6Bu) >> 16) | 1u); }
    bool grow();
    void release();

    Slot *slots_ = nullptr;
    std::uint16_t *tags_ = nullptr; /* after the slots, in one allocation */
    ZV_U32 mask_ = 0;
    unsigned bits_ = 0;
    unsigned shift_ = 32; /* 32 - bits_ */
    ZV_U32 count_ = 0;
    ZV_U32 wide_ = 0;
    bool on_ = true;
};

/* The index last asked for, by the table's entry 0 and entry count (NULL
   for a table without one, or whose index was given up). */
struct Last {
    uintptr_t base = 0;
    ZV_U32 entries = 0;
    Index *ix = nullptr;
};
inline Last last;

Index *of_table(uintptr_t base, ZV_U32 entries);
/* The index of the table at `base` of `entries` entries; NULL when it has
   none (or lost it). */
inline Index *of(uintptr_t base, ZV_U32 entries)
{
    if (base == last.base && entries == last.entries && base != 0) [[likely]]
        return last.ix;
    return of_table(base, entries);
}
/* The index of the table whose entries hold host address `at`. */
Index *containing(uintptr_t at);
/* [host, host + entries x 16) cleared whole: a table with an empty index
   from now on (when the copy is on); indexes of tables it overlaps go. */
void fresh(uintptr_t host, ZV_U32 entries);
/* The indexes of tables overlapping [host, host + bytes) go. */
void drop(uintptr_t host, uintptr_t bytes);
void drop_all();
/* Host memory the indexes hold. */
uintptr_t bytes_held();

} // namespace zvi::hash::index

#endif
