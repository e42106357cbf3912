// The two-level hash engine (see the header for the structure and its
// invariants), and the CRC-32 that its users' hash functions run.
#define ZVI_SOURCE "../sources/core/hash/zvi_new_hash_table"
#include "core/zvi_status.h"

#include "core/hash/zvi_new_hash_table.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/hash/zvi_hash_shadow.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_crc32.h"
#include "core/utility/zvi_utility.h"
#include "core/memory/zvi_mem_free_list.h"
#include "zvl_access.h"

/* The registry's table gives the same register; the eight-bytes-at-a-time
   form reads no registry. */
extern "C" ZV_U32 ZVI_GetCrc32(ZV_U32 initial, const ZV_U8 *data, ZV_U32 n) { return zvi::crc32(initial, data, n); }

namespace {

constexpr ZV_U32 kSlots = 8;
constexpr ZV_U32 kLevel1Align = 32;
constexpr ZV_U32 kVirtualBuses = 55;

bool host_bus(ZV_U32 bus) { return bus == ZVI_HASH_BUS_HOST || bus == ZVI_HASH_BUS_HOST_OWNED; }

/* Blocks and nodes of a chip bus come from and go to the free lists. */
bool recycled_bus(ZV_U32 bus) { return bus < kVirtualBuses && bus != ZVI_HASH_BUS_HOST; }

/*
 * Link values of a host-memory table on a host whose addresses do not fit a
 * 32-bit link word: every allocation gets a run of 256-byte granules in a
 * 32-bit space, and a link value maps back through the granule's host
 * address. Value 0 is never handed out (granule 0 is not used).
 *
 * A freed run is taken again, the last freed first, by the next allocation
 * of exactly its length. The freed runs of one length are chained through
 * their first granule, so mapping and unmapping allocate no host memory once
 * the space has grown to the most granules ever mapped at once (runs of
 * kChainedRuns granules, 16 KiB, or more keep their chain heads in a map).
 */
class LinkSpace {
public:
    static constexpr uintptr_t kGranule = 256;

    /* The link value of a new allocation, 0 when the 32-bit space is full. */
    uintptr_t map(uintptr_t host, ZV_U32 size)
    {
        const ZV_U32 n = static_cast<ZV_U32>((size + kGranule - 1) / kGranule);
        ZV_U32 first = take_free_run(n);
        if (first == 0) {
            if (std::uint64_t{host_.size()} + n > (std::uint64_t{1} << 32) / kGranule)
                return 0;
            first = static_cast<ZV_U32>(host_.size());
            host_.resize(host_.size() + n, 0);
            run_.resize(host_.size(), 0);
            next_free_.resize(host_.size(), 0);
        }
        for (ZV_U32 g = 0; g < n; g++)
            host_[first + g] = host + uintptr_t{g} * kGranule;
        run_[first] = n;
        return uintptr_t{first} * kGranule;
    }
    void unmap(uintptr_t value)
    {
        const uintptr_t first = value / kGranule;
        if (first == 0 || first >= host_.size() || run_[first] == 0)
            return;
        const ZV_U32 n = run_[first];
        for (ZV_U32 g = 0; g < n; g++)
            host_[first + g] = 0;
        run_[first] = 0;
        ZV_U32 &head = free_head(n);
        next_free_[first] = head;
        head = static_cast<ZV_U32>(first);
    }
    uintptr_t host(uintptr_t value) const
    {
        const uintptr_t g = value / kGranule;
        return g < host_.size() && host_[g] ? host_[g] + value % kGranule : 0;
    }

private:
    static constexpr ZV_U32 kChainedRuns = 64;

    ZV_U32 &free_head(ZV_U32 n) { return n < kChainedRuns ? short_heads_[n] : long_heads_[n]; }
    /* A freed run of exactly n granules (the last one freed), 0 when none. */
    ZV_U32 take_free_run(ZV_U32 n)
    {
        if (n >= kChainedRuns && long_heads_.find(n) == long_heads_.end())
            return 0;
        ZV_U32 &head = free_head(n);
        const ZV_U32 first = head;
        if (first != 0)
            head = next_free_[first];
        return first;
    }

    std::vector<uintptr_t> host_{0};  /* granule -> host address; granule 0 unused */
    std::vector<ZV_U32> run_{0};      /* granules of the mapped run that starts here */
    std::vector<ZV_U32> next_free_{0}; /* first granule of the next freed run of the same length */
    std::array<ZV_U32, kChainedRuns> short_heads_{}; /* last freed run of each length, 0 when none */
    std::map<ZV_U32, ZV_U32> long_heads_;
};

/*
 * The host copy of a chip-memory table (see the header): the big-endian
 * image of each entry the engine wrote, by the entry's host address. The
 * level-1 array is one block of the copy; each live block slot and node is
 * its own record. An entry is known (its image is the chip's, but for what
 * the copy is never asked: states, data and link bits outside the mask) or
 * unknown (read from the chip when next reached).
 */
class Shadow {
public:
    static Shadow *make(uintptr_t level1, ZV_U32 entries, ZV_U32 entry_size)
    {
        auto *s = new (std::nothrow) Shadow(level1, entries, entry_size);
        if (!s)
            return nullptr;
        s->image_ = new (std::nothrow) unsigned char[std::size_t{entries} * entry_size];
        s->known_ = new (std::nothrow) bool[entries];
        if (!s->image_ || !s->known_) {
            delete s;
            return nullptr;
        }
        std::memset(s->image_, 0, std::size_t{entries} * entry_size);
        std::memset(s->known_, 0, entries);
        return s;
    }
    ~Shadow()
    {
        delete[] image_;
        delete[] known_;
        for (auto &kv : pieces_)
            delete[] kv.second.bytes;
    }

    /* The image of the entry at host address m, read from the chip when not
       known; NULL when the copy has no room for it. */
    unsigned char *entry(uintptr_t m)
    {
        bool *known = nullptr;
        unsigned char *at = find(m, &known);
        if (!at)
            return nullptr;
        if (!*known) {
            for (ZV_U32 w = 0; w < size_ / 4; w++) {
                const ZV_U32 v = zvl_be_load32(m + 4 * w);
                const ZV_U32 b = ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap32(v);
                std::memcpy(at + 4 * w, &b, 4);
            }
            *known = true;
        }
        return at;
    }
    /* The image of a known entry (nothing read); NULL otherwise. */
    unsigned char *known(uintptr_t m)
    {
        bool *k = nullptr;
        unsigned char *at = find(m, &k);
        return at && *k ? at : nullptr;
    }
    /* The entry holding host address x (any of its bytes): its start, 0 when
       the copy has none. */
    uintptr_t start_of(uintptr_t x) const
    {
        if (x - level1_ < uintptr_t{entries_} * size_)
            return x - (x - level1_) % size_;
        for (ZV_U32 back = 0; back < size_; back++)
            if (pieces_.count(x - back))
                return x - back;
        return 0;
    }
    void forget_range(uintptr_t m, uintptr_t length)
    {
        for (uintptr_t x = m; x < m + length;) {
            const uintptr_t start = start_of(x);
            if (start) {
                forget(start);
                x = start + size_;
            } else {
                x += 4;
            }
        }
    }
    void forget(uintptr_t m)
    {
        bool *k = nullptr;
        if (find(m, &k))
            *k = false;
    }
    /* A fresh block or node of n entries at m, all bytes 0 on the chip. */
    void made(uintptr_t m, ZV_U32 n)
    {
        for (ZV_U32 i = 0; i < n; i++) {
            const uintptr_t e = m + uintptr_t{i} * size_;
            auto it = pieces_.find(e);
            if (it == pieces_.end()) {
                auto *bytes = new (std::nothrow) unsigned char[size_];
                if (!bytes)
                    continue; /* left out: read from the chip */
                try {
                    it = pieces_.emplace(e, Piece{bytes, false}).first;
                } catch (...) {
                    delete[] bytes;
                    continue;
                }
            }
            std::memset(it->second.bytes, 0, size_);
            it->second.known = true;
        }
    }
    /* A block or node of n entries given back. */
    void gone(uintptr_t m, ZV_U32 n)
    {
        for (ZV_U32 i = 0; i < n; i++) {
            const auto it = pieces_.find(m + uintptr_t{i} * size_);
            if (it == pieces_.end())
                continue;
            delete[] it->second.bytes;
            pieces_.erase(it);
        }
    }
    /* The level-1 array as a fresh table leaves it: zeros, the state
       half-word at `empty`, every entry known. */
    void fresh_level1(ZV_U16 state_offset, ZV_U16 empty)
    {
        for (ZV_U32 i = 0; i < entries_; i++) {
            unsigned char *e = image_ + std::size_t{i} * size_;
            std::memset(e, 0, size_);
            if (state_offset + 2u <= size_) {
                const ZV_U16 b = ZVL_HOST_BIG_ENDIAN ? empty : zvl_bswap16(empty);
                std::memcpy(e + state_offset, &b, 2);
            }
            known_[i] = true;
        }
    }
    std::size_t bytes() const
    {
        return sizeof(*this) + std::size_t{entries_} * (size_ + 1) + pieces_.size() * (size_ + sizeof(Piece) + 32);
    }

private:
    struct Piece {
        unsigned char *bytes;
        bool known;
    };

    Shadow(uintptr_t level1, ZV_U32 entries, ZV_U32 entry_size)
        : level1_(level1), entries_(entries), size_(entry_size)
    {
    }
    unsigned char *find(uintptr_t m, bool **known)
    {
        const uintptr_t off = m - level1_;
        if (off < uintptr_t{entries_} * size_) {
            if (off % size_)
                return nullptr;
            *known = &known_[off / size_];
            return image_ + off;
        }
        const auto it = pieces_.find(m);
        if (it == pieces_.end())
            return nullptr;
        *known = &it->second.known;
        return it->second.bytes;
    }

    uintptr_t level1_;
    ZV_U32 entries_;
    ZV_U32 size_;
    unsigned char *image_ = nullptr;
    bool *known_ = nullptr;
    std::unordered_map<uintptr_t, Piece> pieces_;
};

Shadow *shadow_of(const ZVI_hash_holder *h) { return static_cast<Shadow *>(h->shadow); }

constexpr bool kWideHost = UINTPTR_MAX > 0xFFFFFFFFu;

LinkSpace *links_of(const ZVI_hash_holder *h) { return static_cast<LinkSpace *>(h->links); }

/* Keeps the compiler from moving a store to an entry past the stores that
   follow it. The firmware reads the tables while the host changes them, so
   where an entry turns valid, invalid or into a pointer the order of the
   stores is part of the change (see Engine::write). */
inline void keep_order() { std::atomic_signal_fence(std::memory_order_seq_cst); }

enum class Kind { kEmpty, kStored, kPointer };

/*
 * The engine over one table. An entry is reached through one address
 * translation: a table address `a` gives the host address `m` of the whole
 * entry (an entry lies in one allocation, so its bytes are contiguous), and
 * every field is read and written at m plus its offset, big-endian.
 */
struct Engine {
    ZVI_hash_holder *h;
    const ZVI_hash_params &p;
    const LinkSpace *space; /* host-memory tables on wide hosts: link values -> host addresses */
    uintptr_t offset;       /* otherwise host address = table address + offset */
    Shadow *sh;             /* chip-memory tables: the host copy, NULL without one */

    /* A holder has a link space exactly when it is a host-memory table on a
       wide host, and offset 0 on the host-memory buses (holder_init): the
       engine takes both as they are, without asking the bus again. */
    explicit Engine(ZVI_hash_holder *holder)
        : h(holder), p(*holder->params), space(kWideHost ? links_of(holder) : nullptr), offset(holder->offset),
          sh(shadow_of(holder))
    {
    }

    uintptr_t host(uintptr_t a) const { return space ? space->host(a) : a + offset; }

    /* ---- the copy: reads of what only the engine writes, writes of all ---- */
    const unsigned char *image(uintptr_t m) const { return sh ? sh->entry(m) : nullptr; }
    ZV_U32 copy32(uintptr_t m, ZV_U32 off) const
    {
        const unsigned char *i = image(m);
        return i ? zvi::hash::shadow::load32(i + off) : zvl_be_load32(m + off);
    }
    ZV_U16 copy16(uintptr_t m, ZV_U32 off) const
    {
        const unsigned char *i = image(m);
        return i ? zvi::hash::shadow::load16(i + off) : zvl_be_load16(m + off);
    }
    /* Stores at m + off of the entry at m: the chip, then a known copy. */
    void put8(uintptr_t m, ZV_U32 off, ZV_U8 v) const
    {
        zvl_be_store8(m + off, v);
        if (unsigned char *i = sh ? sh->known(m) : nullptr)
            i[off] = v;
    }
    void put16(uintptr_t m, ZV_U32 off, ZV_U16 v) const
    {
        zvl_be_store16(m + off, v);
        if (unsigned char *i = sh ? sh->known(m) : nullptr)
            zvi::hash::shadow::store16(i + off, v);
    }
    void put32(uintptr_t m, ZV_U32 off, ZV_U32 v) const
    {
        zvl_be_store32(m + off, v);
        if (unsigned char *i = sh ? sh->known(m) : nullptr)
            zvi::hash::shadow::store32(i + off, v);
    }

    /* ---- fields at an entry's host address m ---- */
    /* The address bits come from the copy; the bits outside link_mask, which
       users keep there, from the chip when a link is written. */
    ZV_U32 link(uintptr_t m) const { return copy32(m, p.link_offset); }
    /* A new link, keeping the word's bits outside link_mask. */
    void set_link(uintptr_t m, uintptr_t to) const
    {
        const ZV_U32 old = zvl_be_load32(m + p.link_offset);
        put32(m, p.link_offset, (old & ~p.link_mask) | (static_cast<ZV_U32>(to) & p.link_mask));
    }
    /* States come from the chip: users set them too. */
    ZV_U16 state(uintptr_t m) const { return zvl_be_load16(m + p.empty_state.offset); }
    void set_state(uintptr_t m, ZV_U16 v) const { put16(m, p.empty_state.offset, v); }
    void mark_empty(uintptr_t m) const { set_state(m, p.empty_state.value); }
    void mark_pointer(uintptr_t m) const { put16(m, p.pointer_state.offset, p.pointer_state.value); }
    ZV_U16 count(uintptr_t m) const { return copy16(m, p.count_offset); }
    void set_count(uintptr_t m, ZV_U16 v) const { put16(m, p.count_offset, v); }
    void count_up(uintptr_t m) const { set_count(m, static_cast<ZV_U16>(count(m) + 1)); }
    void count_down(uintptr_t m) const
    {
        const ZV_U16 c = count(m);
        if (c > 0)
            set_count(m, static_cast<ZV_U16>(c - 1));
    }

    /* Empty: the empty state and no link under mask (base_mask on level 1,
       link_mask below); pointer: a link or the pointer state; else stored. */
    Kind kind(uintptr_t m, ZV_U32 mask) const
    {
        const ZV_U32 l = link(m) & mask;
        if (l != 0)
            return Kind::kPointer;
        const ZV_U16 st = state(m);
        if (st == p.empty_state.value)
            return Kind::kEmpty;
        const ZV_U16 pointer =
            p.pointer_state.offset == p.empty_state.offset ? st : zvl_be_load16(m + p.pointer_state.offset);
        return pointer == p.pointer_state.value ? Kind::kPointer : Kind::kStored;
    }
    Kind kind1(uintptr_t m) const { return kind(m, p.base_mask); }
    Kind kind2(uintptr_t m) const { return kind(m, p.link_mask); }

    /* Table addresses: slot n of a block, the entry a link word points to. */
    uintptr_t slot(uintptr_t block, ZV_U32 n) const { return (block & p.link_mask) + uintptr_t{n} * p.entry_size; }
    uintptr_t follow(uintptr_t m) const { return link(m) & p.link_mask; }
    /* The host address of `bytes` bytes at a table address read from a link
       word. A chip-memory table's links lie where the firmware writes too:
       one that leaves the table's bus is refused (ZV_ERR_ZDRV raised, *m
       0) before anything reads through it. The host-memory buses hold only
       what the engine itself wrote there. */
    ZV_status reach(uintptr_t a, ZV_U32 bytes, uintptr_t *m) const
    {
        if (host_bus(h->bus)) {
            *m = host(a);
            return ZV_OK;
        }
        return ZVI_HostOfChipWord(h->chip, h->bus, static_cast<ZV_U32>(a), bytes, m);
    }
    ZV_status reach_block(uintptr_t block, uintptr_t *m) const
    {
        return reach(block & p.link_mask, kSlots * p.entry_size, m);
    }

    /* ---- key and data ---- */
    /* The key sizes of the tables in use are whole 64-bit words (16, 24, 32
       and 48 bytes): those compare word by word with one branch at the end;
       other sizes take whole 64-bit and 32-bit words, then bytes. An equal
       key reads equal in either byte order. */
    template <ZV_U32 kWords> static bool words_equal(uintptr_t at, uintptr_t k)
    {
        std::uint64_t diff = 0;
        for (ZV_U32 i = 0; i < kWords; i++)
            diff |= zvl_be_load64(at + 8 * i) ^ zvl_be_load64(k + 8 * i);
        return diff == 0;
    }
    bool key_equal(uintptr_t m, const ZV_U8 *key) const
    {
        if (const unsigned char *i = image(m))
            return std::memcmp(i + p.key_offset, key, p.key_size) == 0;
        const uintptr_t at = m + p.key_offset;
        const auto k = reinterpret_cast<uintptr_t>(key);
        const ZV_U32 n = p.key_size;
        switch (n) {
        case 16:
            return words_equal<2>(at, k);
        case 24:
            return words_equal<3>(at, k);
        case 32:
            return words_equal<4>(at, k);
        case 48:
            return words_equal<6>(at, k);
        default:
            break;
        }
        ZV_U32 i = 0;
        for (; i + 8 <= n; i += 8)
            if (zvl_be_load64(at + i) != zvl_be_load64(k + i))
                return false;
        if (i + 4 <= n) {
            if (zvl_be_load32(at + i) != zvl_be_load32(k + i))
                return false;
            i += 4;
        }
        for (; i < n; i++)
            if (zvl_be_load8(at + i) != key[i])
                return false;
        return true;
    }
    /* Data bytes compared with the given words taken big-endian: whole words,
       then the bytes of a last partial word. */
    bool data_equal(uintptr_t m, const ZV_U32 *data) const
    {
        const uintptr_t at = m + p.data_offset;
        const ZV_U32 words = p.data_size / 4;
        for (ZV_U32 w = 0; w < words; w++)
            if (zvl_be_load32(at + 4 * w) != (data ? data[w] : 0))
                return false;
        for (ZV_U32 i = 4 * words; i < p.data_size; i++) {
            const ZV_U32 word = data ? data[i / 4] : 0;
            if (zvl_be_load8(at + i) != static_cast<ZV_U8>(word >> (24 - 8 * (i % 4))))
                return false;
        }
        return true;
    }

    /*
     * A key goes in from its end to its start: first the bytes past its last
     * whole word (last byte first), then its whole words from the last to the
     * first. The firmware compares a key from its first bytes, and where the
     * state half-word lies in the key's first word (DFC exact match) those
     * bytes are what makes the entry valid; written last, they appear only
     * once the data and the rest of the key are in place. word(i) and byte(i)
     * give the key's bytes i..i+3 as a big-endian word and byte i.
     */
    template <typename Word, typename Byte> void put_key(uintptr_t m, Word word, Byte byte) const
    {
        const ZV_U32 n = p.key_size;
        const ZV_U32 whole = n & ~3u;
        for (ZV_U32 i = n; i-- > whole;)
            put8(m, p.key_offset + i, byte(i));
        for (ZV_U32 i = whole; i > 0; i -= 4) {
            keep_order();
            put32(m, p.key_offset + i - 4, word(i - 4));
        }
    }
    void write_key(uintptr_t m, const ZV_U8 *key) const
    {
        if (!key)
            return clear_key(m);
        const auto k = reinterpret_cast<uintptr_t>(key);
        put_key(m, [k](ZV_U32 i) { return zvl_be_load32(k + i); }, [key](ZV_U32 i) { return key[i]; });
    }
    void clear_key(uintptr_t m) const
    {
        put_key(m, [](ZV_U32) { return ZV_U32{0}; }, [](ZV_U32) { return ZV_U8{0}; });
    }
    /* Another entry's key, in the same order (the two entries never overlap). */
    void copy_key(uintptr_t to, uintptr_t from) const
    {
        if (const unsigned char *i = image(from)) {
            const unsigned char *src = i + p.key_offset;
            put_key(
                to, [src](ZV_U32 k) { return zvi::hash::shadow::load32(src + k); }, [src](ZV_U32 k) { return src[k]; });
            return;
        }
        const uintptr_t src = from + p.key_offset;
        put_key(to, [src](ZV_U32 i) { return zvl_be_load32(src + i); }, [src](ZV_U32 i) { return zvl_be_load8(src + i); });
    }
    /* data_size / 4 words, first to last. */
    void write_data(uintptr_t m, const ZV_U32 *data) const
    {
        for (ZV_U32 i = 0; i < p.data_size / 4; i++)
            put32(m, p.data_offset + 4 * i, data ? data[i] : 0);
    }
    void copy_data(uintptr_t to, uintptr_t from) const
    {
        const uintptr_t src = from + p.data_offset;
        for (ZV_U32 i = 0; i < p.data_size / 4; i++)
            put32(to, p.data_offset + 4 * i, zvl_be_load32(src + 4 * i));
    }
    /* A new entry: data first, then the key from its end (put_key). */
    void write(uintptr_t m, const ZV_U8 *key, const ZV_U32 *data, bool enabled) const
    {
        if (!enabled)
            return;
        write_data(m, data);
        keep_order();
        write_key(m, key);
    }
    /* state = empty, key and data cleared, state = empty again. */
    void empty_entry(uintptr_t m) const
    {
        mark_empty(m);
        keep_order();
        clear_key(m);
        keep_order();
        write_data(m, nullptr);
        keep_order();
        mark_empty(m);
    }
    ZV_U32 outcome_of(uintptr_t m, const ZV_U32 *data) const
    {
        return data_equal(m, data) ? ZVI_HASH_OUTCOME_SAME_DATA : ZVI_HASH_OUTCOME_OTHER_DATA;
    }
    /* Makes an entry a pointer to `to`: the link first, then the pointer
       state, then the key zeroed and the counter set to n. */
    void make_pointer(uintptr_t m, uintptr_t to, ZV_U16 n) const
    {
        set_link(m, to);
        keep_order();
        mark_pointer(m);
        keep_order();
        clear_key(m);
        keep_order();
        set_count(m, n);
    }
    /* entry_size / 4 words; the word that holds the state half-word last.
       Whole key words come from the copy, every other word from the chip
       (data, states and link bits that users and the firmware write). */
    void copy_entry(uintptr_t to, uintptr_t from) const
    {
        const ZV_U32 words = p.entry_size / 4;
        const ZV_U32 state_word = p.empty_state.offset / 4;
        const unsigned char *i = image(from);
        auto word = [&](ZV_U32 w) {
            const bool key = 4 * w >= p.key_offset && 4 * w + 4 <= p.key_offset + p.key_size &&
                             w != state_word && w != p.pointer_state.offset / 4;
            return i && key ? zvi::hash::shadow::load32(i + 4 * w) : zvl_be_load32(from + 4 * w);
        };
        for (ZV_U32 w = 0; w < words; w++)
            if (w != state_word)
                put32(to, 4 * w, word(w));
        if (state_word < words) {
            keep_order();
            put32(to, 4 * state_word, word(state_word));
        }
    }

    /* ---- blocks and nodes (table addresses) ---- */
    void clear_fresh(uintptr_t a, ZV_U32 size) const;
    ZV_status obtain(bool block, uintptr_t *out) const;
    ZV_status release(bool block, uintptr_t a) const;
    ZV_status two_nodes(uintptr_t *node1, uintptr_t *node2) const;
    /* The block's eight state half-words set empty, then the block released. */
    ZV_status drop_block(uintptr_t block) const
    {
        const uintptr_t m = host(block & p.link_mask);
        for (ZV_U32 k = 0; k < kSlots; k++)
            mark_empty(m + uintptr_t{k} * p.entry_size);
        return release(true, block);
    }
    ZV_status first_in_block(uintptr_t block, uintptr_t *entry) const;
    ZV_status fold(uintptr_t source, uintptr_t destination, bool check) const;

    /* A list from its head: the node that holds the key and its predecessor,
       or without one the last node (the head for an empty list). */
    struct Search {
        uintptr_t previous, previous_m;
        uintptr_t node, node_m;
        bool found;
        ZV_status status; /* ZV_ERR_ZDRV: a link left the bus or the list went round */
    };
    /* The walk stops on a repeat (a self-link or a cycle) with no state per
       node: the address met at each power of two of steps is kept, and a
       walk that meets it again has gone round. */
    Search search(uintptr_t head, uintptr_t head_m, const ZV_U8 *key) const
    {
        Search r{head, head_m, 0, 0, false, ZV_OK};
        uintptr_t kept = head;
        ZV_U32 steps = 0, span = 1;
        for (uintptr_t a = follow(head_m); a != 0;) {
            if (a == kept) {
                r.status = ZVI_ERROR(ZV_ERR_ZDRV);
                return r;
            }
            if (++steps == span) {
                kept = a;
                steps = 0;
                span = span < 0x80000000u ? span << 1 : span;
            }
            uintptr_t m = 0;
            if (ZV_status st = reach(a, p.entry_size, &m); ZV_ERROR_P(st)) {
                r.status = st;
                return r;
            }
            if (key_equal(m, key)) {
                r.node = a;
                r.node_m = m;
                r.found = true;
                return r;
            }
            r.previous = a;
            r.previous_m = m;
            a = follow(m);
        }
        return r;
    }
};

/* A fresh block or node cleared in whole words (bytes of the same value as
   a clear of its bus gives). A clear long enough for the bus clear to pause
   in goes through it. */
void Engine::clear_fresh(uintptr_t a, ZV_U32 size) const
{
    if (size > 4 * ZVI_MEMCLR_PAUSE_WORDS)
        return ZVI_HashMemClr(h, a, size);
    const uintptr_t m = host(a);
    ZV_U32 i = 0;
    for (; i + 8 <= size; i += 8)
        zvl_be_store64(m + i, 0);
    for (; i + 4 <= size; i += 4)
        zvl_be_store32(m + i, 0);
    for (; i < size; i++)
        zvl_be_store8(m + i, 0);
}

ZV_status Engine::obtain(bool block, uintptr_t *out) const
{
    const ZV_U32 size = block ? kSlots * p.entry_size : p.entry_size;
    uintptr_t address = 0;
    ZVI_mem_free_list *list = block ? p.block_free_list : p.node_free_list;
    if (recycled_bus(h->bus) && list) {
        ZV_U32 recycled = 0;
        if (ZV_status s = ZVI_IwMemFreeListGet(&recycled, list, h->chip, 0); ZV_ERROR_P(s))
            return s;
        address = recycled;
    }
    if (address == 0)
        address = ZVI_HashMalloc(h, size, p.entry_size);
    if (address == 0)
        return ZVI_ERROR(ZV_ERR_HASH_ALLOCATION);
    clear_fresh(address, size);
    if (sh)
        sh->made(host(address & (block ? p.link_mask : ~uintptr_t{0})), block ? kSlots : 1);
    if (block) {
        const uintptr_t m = host(address & p.link_mask);
        for (ZV_U32 k = 0; k < kSlots; k++)
            mark_empty(m + uintptr_t{k} * p.entry_size);
    }
    *out = address;
    return ZV_OK;
}

ZV_status Engine::release(bool block, uintptr_t a) const
{
    if (sh)
        sh->gone(host(block ? a & p.link_mask : a), block ? kSlots : 1);
    if (recycled_bus(h->bus)) {
        ZVI_mem_free_list *list = block ? p.block_free_list : p.node_free_list;
        return list ? ZVI_IwMemFreeListPut(static_cast<ZV_U32>(a), list, h->chip, 0) : ZV_status{ZV_OK};
    }
    if (host_bus(h->bus)) {
        const uintptr_t host_address = host(a);
        if (kWideHost && links_of(h))
            links_of(h)->unmap(a);
        if (p.free_fn)
            p.free_fn(host_address);
    }
    return ZV_OK;
}

/* Two cleared nodes, or none. */
ZV_status Engine::two_nodes(uintptr_t *node1, uintptr_t *node2) const
{
    if (ZV_status s = obtain(false, node1); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = obtain(false, node2); ZV_ERROR_P(s)) {
        (void)release(false, *node1);
        return s;
    }
    return ZV_OK;
}

ZV_status Engine::first_in_block(uintptr_t block, uintptr_t *entry) const
{
    const uintptr_t m = host(block & p.link_mask);
    for (ZV_U32 k = 0; k < kSlots; k++) {
        if (kind2(m + uintptr_t{k} * p.entry_size) != Kind::kEmpty) {
            *entry = slot(block, k);
            return ZV_OK;
        }
    }
    return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
}

/* Copies a source entry's key and data into a destination, which becomes a
   stored entry with a zero link. The destination's counter is not touched. */
ZV_status Engine::fold(uintptr_t source, uintptr_t destination, bool check) const
{
    const uintptr_t from = host(source), to = host(destination);
    if (check && kind2(from) == Kind::kEmpty)
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    if (p.usage == ZVI_HASH_USAGE_LPM)
        set_state(to, 1);
    keep_order();
    if (p.usage == ZVI_HASH_USAGE_KEY_FIRST) {
        copy_key(to, from);
        keep_order();
        copy_data(to, from);
    } else {
        copy_data(to, from);
        keep_order();
        copy_key(to, from);
    }
    keep_order();
    put32(to, 0, 0);
    return ZV_OK;
}

/* Level-1 array bytes of a parameter record; 0 when it does not fit 32 bits. */
ZV_U32 table_bytes(const ZVI_hash_params &p)
{
    if (p.size_code > 20 || p.entry_size == 0)
        return 0;
    const uint64_t bytes = uint64_t{p.entry_size} << (p.size_code + 5);
    return bytes > 0xFFFFFFFFu ? 0 : static_cast<ZV_U32>(bytes);
}

ZV_U32 table_entries(const ZVI_hash_params &p) { return 1u << (p.size_code + 5); }

/*
 * Where a key lives: its level-1 bucket, and its slot in a level-2 block.
 * The level-2 hash answers from what the level-1 hash left in the context, so
 * the slot is asked for only when the bucket points to a block: an empty or
 * stored bucket (most of them) needs none. A level-2 function given a context
 * of 0 hashes the key itself and may fail and report on its way (the DFC
 * exact-match function looks up its owner record): it is then asked at once,
 * before the bucket is read, so such a report comes whatever the bucket.
 */
class Place {
public:
    Place(const Engine &e, const ZV_U8 *key) : p_(e.p), key_(key)
    {
        const ZV_U32 i = p_.level1_hash(key, &p_, &context_) & (table_entries(p_) - 1);
        bucket = (e.h->base & p_.base_mask) + uintptr_t{i} * p_.entry_size;
        if (context_ == 0)
            (void)slot();
    }
    ZV_U32 slot()
    {
        if (!known_) {
            slot_ = p_.level2_hash(key_, &p_, &context_) & (kSlots - 1);
            known_ = true;
        }
        return slot_;
    }

    uintptr_t bucket;

private:
    const ZVI_hash_params &p_;
    const ZV_U8 *key_;
    ZV_U32 context_ = 0;
    ZV_U32 slot_ = 0;
    bool known_ = false;
};

/* The engine's private copy of a parameter record (and of the DFC usage
   record when asked). */
ZVI_hash_params *params_copy(const ZVI_hash_params &p, bool with_usage_record)
{
    auto *copy = static_cast<ZVI_hash_params *>(ZVI_dirty_malloc(sizeof(ZVI_hash_params)));
    if (!copy)
        return nullptr;
    *copy = p;
    if (with_usage_record && p.usage == ZVI_HASH_USAGE_DFC && p.usage_record) {
        void *record = ZVI_dirty_malloc(ZVI_HASH_USAGE_RECORD_SIZE);
        if (!record) {
            free(copy);
            return nullptr;
        }
        std::memcpy(record, p.usage_record, ZVI_HASH_USAGE_RECORD_SIZE);
        copy->usage_record = record;
    }
    return copy;
}

void params_free(ZVI_hash_params *copy, bool with_usage_record)
{
    if (!copy)
        return;
    if (with_usage_record && copy->usage == ZVI_HASH_USAGE_DFC)
        free(copy->usage_record);
    free(copy);
}

/* A holder for a table of `params` on `bus`, without its level-1 array. */
bool holder_init(ZVI_hash_holder *h, const ZVI_hash_params &params, ZV_U32 bus, ZV_U32 chip, bool usage_copy)
{
    *h = ZVI_hash_holder{};
    h->chip = chip;
    h->bus = static_cast<ZV_U16>(bus);
    h->params = params_copy(params, usage_copy);
    if (!h->params)
        return false;
    if (host_bus(bus)) {
        h->offset = 0;
        if (kWideHost) {
            h->links = new (std::nothrow) LinkSpace;
            if (!h->links) {
                params_free(h->params, usage_copy);
                return false;
            }
        }
    } else {
        h->offset = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), bus);
    }
    return true;
}

void holder_done(ZVI_hash_holder *h, bool usage_copy)
{
    delete shadow_of(h);
    h->shadow = nullptr;
    delete links_of(h);
    h->links = nullptr;
    params_free(h->params, usage_copy);
    h->params = nullptr;
}

/* Every entry of a fresh level-1 array cleared and marked empty. */
void table_clear(ZVI_hash_holder *h)
{
    const Engine e(h);
    const ZV_U32 bytes = table_bytes(e.p);
    const uintptr_t base = h->base & e.p.base_mask;
    ZVI_HashMemClr(h, base, bytes);
    const uintptr_t m = e.host(base);
    for (ZV_U32 i = 0; i < table_entries(e.p); i++)
        e.mark_empty(m + uintptr_t{i} * e.p.entry_size);
}

} // namespace

extern "C" {

/* ---- memory of a table's bus ------------------------------------------------------ */

uintptr_t ZVI_HashHostAddress(const ZVI_hash_holder *holder, uintptr_t address)
{
    if (host_bus(holder->bus))
        return kWideHost && holder->links ? links_of(holder)->host(address) : address;
    return address + holder->offset;
}

uintptr_t ZVI_HashMalloc(ZVI_hash_holder *holder, ZV_U32 size, ZV_U32 alignment)
{
    if (host_bus(holder->bus)) {
        const ZVI_hash_params &p = *holder->params;
        const uintptr_t host = p.alloc_fn ? p.alloc_fn(size, holder->bus, alignment) : 0;
        if (host == 0 || !(kWideHost && holder->links))
            return host;
        const uintptr_t value = links_of(holder)->map(host, size);
        if (value == 0 && p.free_fn)
            p.free_fn(host);
        return value;
    }
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(holder->chip), holder->bus);
    return ZVI_memalloc(vbank, size, alignment);
}

void ZVI_HashMemClr(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 length)
{
    if (host_bus(holder->bus)) {
        std::memset(reinterpret_cast<void *>(ZVI_HashHostAddress(holder, address)), 0, length);
        return;
    }
    ZVI_memclr(address + holder->offset, length);
    /* Entries the clear reached are read from the chip again. */
    if (Shadow *sh = shadow_of(holder))
        sh->forget_range(address + holder->offset, length);
}

/* ---- tables ------------------------------------------------------------------------- */

ZVI_hash_holder *ZVI_HashCreate(const ZVI_hash_params *params, ZV_U32 bus, ZV_U32 chip)
{
    if (!params || ZV_ERROR_P(ZVI_GenerateCrc32Table()))
        return nullptr;
    const ZV_U32 bytes = table_bytes(*params);
    if (bytes == 0)
        return nullptr;
    auto *h = static_cast<ZVI_hash_holder *>(ZVI_dirty_malloc(sizeof(ZVI_hash_holder)));
    if (!h)
        return nullptr;
    if (!holder_init(h, *params, bus, chip, true)) {
        free(h);
        return nullptr;
    }
    h->base = ZVI_HashMalloc(h, bytes, kLevel1Align);
    if (h->base == 0) {
        holder_done(h, true);
        free(h);
        return nullptr;
    }
    table_clear(h);
    /* The copy of a chip-memory table starts as the clear left it. */
    if (recycled_bus(bus) && zvi::hash::shadow::enabled()) {
        const ZVI_hash_params &p = *h->params;
        if (Shadow *sh = Shadow::make((h->base & p.base_mask) + h->offset, table_entries(p), p.entry_size)) {
            sh->fresh_level1(p.empty_state.offset, p.empty_state.value);
            h->shadow = sh;
        }
    }
    return h;
}

ZVI_hash_holder *ZVI_HashCreateHc(const ZVI_hash_params *params, ZV_U32 bus, ZV_U32 chip, ZV_U32 count)
{
    if (!params || count == 0 || ZV_ERROR_P(ZVI_GenerateCrc32Table()))
        return nullptr;
    const ZV_U32 bytes = table_bytes(*params);
    if (bytes == 0 || uint64_t{bytes} * count > 0xFFFFFFFFu)
        return nullptr;
    auto *holders = static_cast<ZVI_hash_holder *>(ZVI_dirty_malloc(sizeof(ZVI_hash_holder) * count));
    if (!holders)
        return nullptr;
    ZV_U32 ready = 0;
    auto undo = [&] {
        while (ready > 0)
            holder_done(&holders[--ready], false);
        free(holders);
        return nullptr;
    };
    for (; ready < count; ready++)
        if (!holder_init(&holders[ready], *params, bus, chip, false))
            return undo();
    /* One block for all tables, mapped whole into each holder's link space. */
    uintptr_t block_host = 0;
    uintptr_t block = 0;
    if (host_bus(bus)) {
        block_host = params->alloc_fn ? params->alloc_fn(bytes * count, bus, params->entry_size) : 0;
        if (block_host == 0)
            return undo();
    } else {
        block = ZVI_HashMalloc(&holders[0], bytes * count, params->entry_size);
        if (block == 0)
            return undo();
    }
    for (ZV_U32 i = 0; i < count; i++) {
        if (host_bus(bus)) {
            const uintptr_t table_host = block_host + uintptr_t{i} * bytes;
            holders[i].base = kWideHost ? links_of(&holders[i])->map(table_host, bytes) : table_host;
            if (holders[i].base == 0) {
                if (params->free_fn)
                    params->free_fn(block_host);
                return undo();
            }
        } else {
            holders[i].base = block + uintptr_t{i} * bytes;
        }
        table_clear(&holders[i]);
    }
    return holders;
}

ZV_status ZVI_HashDelete(ZVI_hash_holder *holder)
{
    if (!holder)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZVI_hash_params &p = *holder->params;
    const uintptr_t base = holder->base & p.base_mask;
    ZV_status status = ZV_OK;
    if (holder->bus == ZVI_HASH_BUS_HOST) {
        const uintptr_t host = ZVI_HashHostAddress(holder, base);
        if (p.free_fn)
            p.free_fn(host);
    } else if (holder->bus != ZVI_HASH_BUS_HOST_OWNED) {
        status = ZVI_host_free(holder->chip, holder->bus, base + holder->offset);
    }
    holder_done(holder, true);
    free(holder);
    return status;
}

/* ---- insert, look-up, remove ------------------------------------------------------------- */

ZV_status ZVI_HashInsertEntry(ZVI_hash_holder *holder, const ZV_U8 *key, const ZV_U32 *data, ZV_U32 *outcome,
                              uintptr_t *entry, ZV_U32 write)
{
    if (!holder || !key || !outcome || !entry)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const Engine e(holder);
    const ZVI_hash_params &p = e.p;
    const bool w = write != 0;
    Place place(e, key);
    const uintptr_t b = place.bucket;
    const uintptr_t bm = e.host(b);
    auto placed = [&](uintptr_t at) {
        /* Placed without its bytes: its caller writes them, past the copy. */
        if (!w && e.sh)
            e.sh->forget(e.host(at));
        *outcome = ZVI_HASH_OUTCOME_PLACED;
        *entry = at;
        return ZV_OK;
    };
    auto exists = [&](uintptr_t at, uintptr_t m) {
        *outcome = e.outcome_of(m, data);
        *entry = at;
        return ZV_OK;
    };

    switch (e.kind1(bm)) {
    /* 1. An empty bucket. */
    case Kind::kEmpty:
        e.write(bm, key, data, w);
        return placed(b);
    /* 2. A pointer bucket: its slot. */
    case Kind::kPointer: {
        uintptr_t block_m = 0;
        if (ZV_status st = e.reach_block(e.link(bm), &block_m); ZV_ERROR_P(st))
            return st;
        const uintptr_t sl = e.slot(e.link(bm), place.slot());
        const uintptr_t slm = e.host(sl);
        switch (e.kind2(slm)) {
        case Kind::kEmpty:
            e.write(slm, key, data, w);
            e.count_up(bm);
            return placed(sl);
        case Kind::kPointer: {
            const Engine::Search list = e.search(sl, slm, key);
            if (ZV_ERROR_P(list.status))
                return list.status;
            if (list.found)
                return exists(list.node, list.node_m);
            uintptr_t n = 0;
            if (ZV_status st = e.obtain(false, &n); ZV_ERROR_P(st))
                return st;
            e.write(e.host(n), key, data, w);
            keep_order();
            e.set_link(list.previous_m, n);
            e.count_up(slm);
            e.count_up(bm);
            return placed(n);
        }
        case Kind::kStored:
            break;
        }
        if (e.key_equal(slm, key))
            return exists(sl, slm);
        uintptr_t n1 = 0, n2 = 0;
        if (ZV_status st = e.two_nodes(&n1, &n2); ZV_ERROR_P(st))
            return st;
        const uintptr_t n1m = e.host(n1);
        e.copy_entry(n1m, slm);
        e.write(e.host(n2), key, data, w);
        e.set_link(n1m, n2);
        keep_order();
        e.make_pointer(slm, n1, 2);
        e.count_up(bm);
        return placed(n2);
    }
    /* 3. The bucket holds the key. */
    case Kind::kStored:
        break;
    }
    if (e.key_equal(bm, key))
        return exists(b, bm);

    /* 4. The bucket holds another key: a level-2 block for both. Of the
       stored key the engine knows only its bucket (low bits of the users'
       hashes, while the slot comes from high ones), so its slot is the
       user's level-2 hash of the bytes stored in the bucket, with the
       context word at 0. A slot remembered from the key's own insert could
       not stand in for it: the DFC exact-match function answers slot 0 from
       a zero context once its owner record is gone, and a caller placing
       with write 0 writes the stored bytes itself. */
    const ZV_U32 s = place.slot();
    ZV_U32 old_context = 0;
    const ZV_U32 s_old =
        p.level2_hash(reinterpret_cast<const ZV_U8 *>(bm + p.key_offset), &p, &old_context) & (kSlots - 1);
    uintptr_t block = 0;
    if (ZV_status st = e.obtain(true, &block); ZV_ERROR_P(st))
        return st;
    const uintptr_t sl = e.slot(block, s);
    if (s_old != s) {
        e.copy_entry(e.host(e.slot(block, s_old)), bm);
        e.write(e.host(sl), key, data, w);
        keep_order();
        e.make_pointer(bm, block, 2);
        return placed(sl);
    }
    uintptr_t n1 = 0, n2 = 0;
    if (ZV_status st = e.two_nodes(&n1, &n2); ZV_ERROR_P(st)) {
        (void)e.release(true, block);
        return st;
    }
    const uintptr_t n1m = e.host(n1), slm = e.host(sl);
    e.copy_entry(n1m, bm);
    e.write(e.host(n2), key, data, w);
    e.set_link(n1m, n2);
    e.set_link(slm, n1);
    e.mark_pointer(slm);
    keep_order();
    e.make_pointer(bm, block, 2);
    e.set_count(slm, 2);
    return placed(n2);
}

ZV_status ZVI_HashGetEntryPtr(ZVI_hash_holder *holder, const ZV_U8 *key, uintptr_t *entry)
{
    if (!holder || !key || !entry)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const Engine e(holder);
    Place place(e, key);
    uintptr_t at = place.bucket;
    uintptr_t m = e.host(at);
    Kind k = e.kind1(m);
    if (k == Kind::kPointer) {
        uintptr_t block_m = 0;
        if (ZV_status st = e.reach_block(e.link(m), &block_m); ZV_ERROR_P(st))
            return st;
        at = e.slot(e.link(m), place.slot());
        m = e.host(at);
        k = e.kind2(m);
        if (k == Kind::kPointer) {
            const Engine::Search list = e.search(at, m, key);
            if (ZV_ERROR_P(list.status))
                return list.status;
            if (!list.found)
                return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
            *entry = list.node;
            return ZV_OK;
        }
    }
    if (k == Kind::kStored && e.key_equal(m, key)) {
        *entry = at;
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
}

ZV_status ZVI_HashRemoveEntry(ZVI_hash_holder *holder, const ZV_U8 *key, ZV_U32 *outcome)
{
    if (!holder || !key || !outcome)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const Engine e(holder);
    const ZVI_hash_params &p = e.p;
    Place place(e, key);
    const uintptr_t b = place.bucket;
    const uintptr_t bm = e.host(b);
    *outcome = ZVI_HASH_OUTCOME_ABSENT;
    auto removed = [&](ZV_status st) {
        if (!ZV_ERROR_P(st))
            *outcome = ZVI_HASH_OUTCOME_REMOVED;
        return st;
    };

    /* 1., 2. An empty or stored bucket. */
    const Kind bucket = e.kind1(bm);
    if (bucket == Kind::kEmpty)
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    if (bucket == Kind::kStored) {
        if (!e.key_equal(bm, key))
            return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
        e.empty_entry(bm);
        return removed(ZV_OK);
    }
    const uintptr_t block = e.link(bm) & p.link_mask;
    uintptr_t block_m = 0;
    if (ZV_status st = e.reach_block(block, &block_m); ZV_ERROR_P(st))
        return st;
    const uintptr_t sl = e.slot(block, place.slot());
    const uintptr_t slm = e.host(sl);
    const Kind slot = e.kind2(slm);
    /* 3. An empty slot. */
    if (slot == Kind::kEmpty)
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    /* 4. A stored slot. The bucket's block goes once its last-but-one key
       went: the remaining key is folded up into the bucket. */
    if (slot == Kind::kStored) {
        if (!e.key_equal(slm, key))
            return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
        if (e.count(bm) != 2) {
            e.empty_entry(slm);
            e.count_down(bm);
            return removed(ZV_OK);
        }
        e.mark_empty(slm);
        uintptr_t remaining = 0;
        if (ZV_status st = e.first_in_block(block, &remaining); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = e.fold(remaining, b, true); ZV_ERROR_P(st))
            return st;
        return removed(e.drop_block(block));
    }
    /* 5. A list. */
    const Engine::Search list = e.search(sl, slm, key);
    if (ZV_ERROR_P(list.status))
        return list.status;
    if (!list.found)
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    if (e.count(slm) == 2) {
        const uintptr_t remaining = list.previous == sl ? e.follow(list.node_m) : e.follow(slm);
        /* The node after the one found was not walked: it is bounded too,
           and it may not be the node found or the slot itself. */
        uintptr_t remaining_m = 0;
        if (remaining == 0 || remaining == list.node || remaining == sl)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status st = e.reach(remaining, p.entry_size, &remaining_m); ZV_ERROR_P(st))
            return st;
        (void)e.fold(remaining, sl, false);
        e.mark_empty(list.node_m);
        e.mark_empty(e.host(remaining));
        ZV_status st = e.release(false, list.node);
        const ZV_status st2 = e.release(false, remaining);
        if (!ZV_ERROR_P(st))
            st = st2;
        if (e.count(bm) == 2) {
            if (ZV_status f = e.fold(sl, b, true); ZV_ERROR_P(f))
                return f;
            const ZV_status st3 = e.drop_block(block);
            if (!ZV_ERROR_P(st))
                st = st3;
        } else {
            e.count_down(bm);
        }
        return removed(st);
    }
    /* The node's successor takes its place: a link read from the chip,
       bounded before it is written on. */
    const uintptr_t after = e.follow(list.node_m);
    uintptr_t after_m = 0;
    if (after == list.node)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (after != 0)
        if (ZV_status st = e.reach(after, p.entry_size, &after_m); ZV_ERROR_P(st))
            return st;
    e.set_link(list.previous_m, after);
    keep_order();
    e.mark_empty(list.node_m);
    const ZV_status st = e.release(false, list.node);
    e.count_down(bm);
    e.count_down(slm);
    return removed(st);
}

/* ---- steps ------------------------------------------------------------------------------------ */

uintptr_t ZVI_HashSearchLinkList(ZVI_hash_holder *holder, uintptr_t head, const ZV_U8 *key, uintptr_t *node,
                                 ZV_boolean *found)
{
    const Engine e(holder);
    const Engine::Search list = e.search(head, e.host(head), key);
    /* A refused walk (raised) finds nothing. */
    *found = list.found && !ZV_ERROR_P(list.status) ? 1 : 0;
    if (list.found)
        *node = list.node;
    return list.previous;
}

ZV_status ZVI_HashCreateLinkList(ZVI_hash_holder *holder, uintptr_t *node1, uintptr_t *node2)
{
    return Engine(holder).two_nodes(node1, node2);
}

ZV_status ZVI_HashFindSingleEntryInLevel2(ZVI_hash_holder *holder, uintptr_t block, uintptr_t *entry)
{
    return Engine(holder).first_in_block(block, entry);
}

ZV_status ZVI_HashFoldLinkedList2ToLevel2Entry(ZVI_hash_holder *holder, uintptr_t source, uintptr_t destination)
{
    return Engine(holder).fold(source, destination, false);
}

ZV_status ZVI_HashFoldLevel2ToLevel1Entry(ZVI_hash_holder *holder, uintptr_t source, uintptr_t destination)
{
    return Engine(holder).fold(source, destination, true);
}

/* ---- entry access ---------------------------------------------------------------------------- */

void ZVI_HashWriteKey(ZVI_hash_holder *holder, uintptr_t entry, const ZV_U8 *key)
{
    const Engine e(holder);
    e.write_key(e.host(entry), key);
}

void ZVI_HashWriteData(ZVI_hash_holder *holder, uintptr_t entry, const ZV_U32 *data)
{
    const Engine e(holder);
    e.write_data(e.host(entry), data);
}

void ZVI_HashClearData(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    e.write_data(e.host(entry), nullptr);
}

void ZVI_HashCopyEntry(ZVI_hash_holder *holder, uintptr_t destination, uintptr_t source)
{
    const Engine e(holder);
    e.copy_entry(e.host(destination), e.host(source));
}

void ZVI_HashWriteEntry(ZVI_hash_holder *holder, uintptr_t source, uintptr_t destination)
{
    const Engine e(holder);
    const uintptr_t to = e.host(destination), from = e.host(source);
    for (ZV_U32 w = 0; w < e.p.entry_size / 4; w++)
        e.put32(to, 4 * w, zvl_be_load32(from + 4 * w));
}

void ZVI_HashClearEntry(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    const uintptr_t m = e.host(entry);
    e.empty_entry(m);
    keep_order();
    e.put32(m, 0, 0);
}

uintptr_t ZVI_HashGetKey(ZVI_hash_holder *holder, uintptr_t entry) { return entry + holder->params->key_offset; }

uintptr_t ZVI_HashGetData(ZVI_hash_holder *holder, uintptr_t entry) { return entry + holder->params->data_offset; }

uintptr_t ZVI_HashGetPtrWithOffset(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 i)
{
    return (address & holder->params->link_mask) + uintptr_t{i} * holder->params->entry_size;
}

uintptr_t ZVI_HashGetHighLevelPtrWithOffset(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 i)
{
    return (address & holder->params->base_mask) + uintptr_t{i} * holder->params->entry_size;
}

ZV_boolean ZVI_HashIsEntryValid(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    return e.kind2(e.host(entry)) != Kind::kEmpty;
}

ZV_boolean ZVI_HashHighLevelIsEntryValid(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    return e.kind1(e.host(entry)) != Kind::kEmpty;
}

/* A pointer by its link or pointer state alone, empty or not. */
ZV_boolean ZVI_HashIsCollision(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    const uintptr_t m = e.host(entry);
    return (e.link(m) & e.p.link_mask) != 0 || zvl_be_load16(m + e.p.pointer_state.offset) == e.p.pointer_state.value;
}

ZV_boolean ZVI_HashHighLevelIsCollision(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    const uintptr_t m = e.host(entry);
    return (e.link(m) & e.p.base_mask) != 0 || zvl_be_load16(m + e.p.pointer_state.offset) == e.p.pointer_state.value;
}

void ZVI_HashMarkValid(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    e.set_state(e.host(entry), 1);
}

void ZVI_HashMarkNonValid(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    e.mark_empty(e.host(entry));
}

void ZVI_HashMarkCollision(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    e.mark_pointer(e.host(entry));
}

void ZVI_HashSetEntryCount(ZVI_hash_holder *holder, uintptr_t entry, ZV_U16 count)
{
    const Engine e(holder);
    e.set_count(e.host(entry), count);
}

ZV_U16 ZVI_HashGetEntryCount(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    return e.count(e.host(entry));
}

void ZVI_HashCleanEntryCount(ZVI_hash_holder *holder, uintptr_t entry) { ZVI_HashSetEntryCount(holder, entry, 0); }

void ZVI_InitEntryCount(ZVI_hash_holder *holder, uintptr_t entry) { ZVI_HashSetEntryCount(holder, entry, 2); }

void ZVI_HashIncreaseEntryCount(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    e.count_up(e.host(entry));
}

void ZVI_HashDecreaseEntryCount(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    e.count_down(e.host(entry));
}

ZV_boolean ZVI_HashIsMatch(ZVI_hash_holder *holder, uintptr_t entry, const ZV_U8 *key, ZV_U32 length)
{
    if (length == 0)
        return 1;
    const auto *at = reinterpret_cast<const ZV_U8 *>(ZVI_HashHostAddress(holder, entry));
    return std::memcmp(at, key, length) == 0 ? 1 : 0;
}

ZV_U8 ZVI_HashNewReadByte(uintptr_t host) { return zvl_be_load8(host); }
ZV_U16 ZVI_HashNewReadShort(uintptr_t host) { return zvl_be_load16(host); }
ZV_U32 ZVI_HashNewReadLong(uintptr_t host) { return zvl_be_load32(host); }
void ZVI_HashNewWriteByte(uintptr_t host, ZV_U8 value) { zvl_be_store8(host, value); }
void ZVI_HashNewWriteShort(uintptr_t host, ZV_U16 value) { zvl_be_store16(host, value); }
void ZVI_HashNewWriteLong(uintptr_t host, ZV_U32 value) { zvl_be_store32(host, value); }

ZV_U32 ZVI_HashNewReadLongPtr(ZVI_hash_holder *holder, uintptr_t address)
{
    return address ? zvl_be_load32(Engine(holder).host(address)) : 0;
}

void ZVI_HashNewWriteLongPtr(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 value)
{
    if (!address)
        return;
    const Engine e(holder);
    const uintptr_t m = e.host(address);
    const uintptr_t start = e.sh ? e.sh->start_of(m) : 0;
    if (start)
        e.put32(start, static_cast<ZV_U32>(m - start), value);
    else
        zvl_be_store32(m, value);
}

void ZVI_HashClearNextPtr(ZVI_hash_holder *holder, uintptr_t address) { ZVI_HashNewWriteLongPtr(holder, address, 0); }

ZV_U32 ZVI_HashSaveNextPtrBits(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    return zvl_be_load32(e.host(entry) + e.p.link_offset) & ~e.p.link_mask;
}

void ZVI_HashRestoreNextPtrBits(ZVI_hash_holder *holder, uintptr_t entry, ZV_U32 bits)
{
    const Engine e(holder);
    const uintptr_t m = e.host(entry);
    e.put32(m, e.p.link_offset, (e.link(m) & e.p.link_mask) | (bits & ~e.p.link_mask));
}

void ZVI_HashCopyNextPtrBits(ZVI_hash_holder *holder, uintptr_t destination, uintptr_t source)
{
    ZVI_HashRestoreNextPtrBits(holder, destination, ZVI_HashSaveNextPtrBits(holder, source));
}

ZV_U32 ZVI_HashGetSizeInWords(ZV_U32 n) { return n % 2 == 0 ? n / 2 : 0; }

ZV_U32 ZVI_HashGetSizeInLongs(ZV_U32 n) { return n % 4 == 0 ? n / 4 : 0; }

ZV_status ZVI_HashDumpEntry(ZVI_hash_holder *holder, uintptr_t entry)
{
    (void)holder;
    (void)entry;
    return ZV_OK;
}

} // extern "C"
