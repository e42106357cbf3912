/*
 * The host's copy of the 16-byte-entry hash tables (core/hash/zvi_hash_table.h).
 *
 * Every chip-memory read crosses the chip's bus, uncached. The driver is the
 * only writer of a table's structure (its buckets' and slots' states, links,
 * counts and keys), so it keeps what it wrote beside the chip: a find walks
 * the copy and reads of the chip only the half-words the caller gets (result
 * and value); an insert or a remove reads only the link flags the firmware
 * sets and clears (bits 3-0 in the MAC kinds), and only where it copies them.
 *
 * The copy is kept by 4 KiB page of host address, with one "known" bit per
 * 16-byte entry:
 *   - a table cleared through ZVI_HashClear (a new table, a level-2 block or
 *     a node) is known from its clearing on, without a read;
 *   - an entry not known yet is read from the chip once, when the engine
 *     first reaches it (a table allocated uncleared and cleared elsewhere);
 *   - every engine write goes to the chip, then to the copy;
 *   - a page that cannot be had leaves its entries unknown: they are then
 *     read from the chip at each access, as without the copy.
 *
 * Memory: one page (4 KiB and 32 bytes) per 4 KiB of chip memory the tables
 * have touched, at most the chip memory of virtual bus 21, and a table of
 * page pointers (512 KiB on 64-bit hosts, 256 KiB on 32-bit ones) per
 * 256 MiB of host addresses that holds pages; a table's pages go when
 * ZVI_HashRelease gives its memory back (and a page table with its last
 * page), and all of them when the driver is released or a chip is set up
 * again.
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

/* The copy of the 16-byte entry at host address `at` (16-aligned), read from
   the chip when not known yet; NULL when the copy cannot hold it: the caller
   then reads and writes the chip alone. */
inline unsigned char *entry(uintptr_t at)
{
    if (at == 0 || (at & (ZVI_HASH_ENTRY_SIZE - 1)) != 0)
        return nullptr;
    Page *p = page_of(at, true);
    if (!p)
        return nullptr;
    const ZV_U32 i = static_cast<ZV_U32>((at & (kPageBytes - 1)) / ZVI_HASH_ENTRY_SIZE);
    unsigned char *m = p->bytes + uintptr_t{i} * ZVI_HASH_ENTRY_SIZE;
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

#endif
