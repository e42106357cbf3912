// The two-level hash engine (see the header for the structure and its
// invariants), and the CRC-32 that its users' hash functions run.
#define ZVI_SOURCE "../sources/core/zvi_new_hash_table"
#include "core/zvi_status.h"

#include "iw/core/zvi_new_hash_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_crc32.h"
#include "core/utility/zvi_utility.h"
#include "iw/core/zvi_iw_mem_free_list.h"
#include "zvl_access.h"

/* The registry's table gives the same register; the eight-bytes-at-a-time
   form reads no registry. */
extern "C" ZV_U32 ZVI_GetCrc32(ZV_U32 initial, const ZV_U8 *data, ZV_U32 n) { return zvi::crc32(initial, data, n); }

namespace {

// A power of two, because place_of cuts the level-2 hash down with kSlots - 1. The size of a block
// in obtain and the walks over a block use it too, so they change with it.
constexpr ZV_U32 kSlots = 8;
constexpr ZV_U32 kLevel1Align = 32;
constexpr ZV_U32 kVirtualBuses = 55;

// The two host buses share allocation and address translation. They part in ZVI_HashDelete, which
// hands the level-1 array of a ZVI_HASH_BUS_HOST table to free_fn and leaves that of a
// ZVI_HASH_BUS_HOST_OWNED table alone.
bool host_bus(ZV_U32 bus) { return bus == ZVI_HASH_BUS_HOST || bus == ZVI_HASH_BUS_HOST_OWNED; }

/* Blocks and nodes of a chip bus come from and go to the free lists. */
bool recycled_bus(ZV_U32 bus) { return bus < kVirtualBuses && bus != ZVI_HASH_BUS_HOST; }

/*
 * Link values of a host-memory table on a host whose addresses do not fit a
 * 32-bit link word: every allocation gets a run of 256-byte granules in a
 * 32-bit space, and a link value maps back through the granule's host
 * address. Value 0 is never handed out (granule 0 is not used).
 */
class LinkSpace {
public:
    // A link value handed out is a multiple of 256, so its low 8 bits are zero. A link_mask that
    // drops no bits but those loses nothing of the value.
    static constexpr uintptr_t kGranule = 256;

    /* The link value of a new allocation, 0 when the 32-bit space is full. */
    uintptr_t map(uintptr_t host, ZV_U32 size)
    {
        // Rounds up to whole granules: 300 bytes take (300 + 255) / 256 = 2. If the run starts at
        // granule 1, its link value is 256, and byte 280 of the allocation has the value 536,
        // which host() splits into granule 2 and remainder 24, giving host + 256 + 24.
        const ZV_U32 n = static_cast<ZV_U32>((size + kGranule - 1) / kGranule);
        ZV_U32 first = take_free_run(n);
        if (first == 0) {
            // The 32-bit space has 2^32 / 256 = 2^24 granules, counting the unused granule 0. The
            // sum is taken in 64 bits so that it cannot wrap past the limit.
            if (std::uint64_t{host_.size()} + n > (std::uint64_t{1} << 32) / kGranule)
                return 0;
            first = static_cast<ZV_U32>(host_.size());
            host_.resize(host_.size() + n, 0);
            // Both vectors keep the same length, since unmap checks its index against host_ and
            // then reads run_ with it.
            run_.resize(host_.size(), 0);
        }
        // Storing an address for each granule lets host() translate a value in the middle of a run
        // without finding where the run starts.
        for (ZV_U32 g = 0; g < n; g++)
            host_[first + g] = host + uintptr_t{g} * kGranule;
        run_[first] = n;
        return uintptr_t{first} * kGranule;
    }
    // Forgets a run given out by map. Value 0, a value beyond the space, a granule that does not
    // start a run and a run already unmapped are ignored, so a repeated unmap cannot put the same
    // run on the free list twice.
    void unmap(uintptr_t value)
    {
        const uintptr_t first = value / kGranule;
        if (first == 0 || first >= host_.size() || run_[first] == 0)
            return;
        const ZV_U32 n = run_[first];
        for (ZV_U32 g = 0; g < n; g++)
            host_[first + g] = 0;
        run_[first] = 0;
        // The run keeps its length as the map key, because runs are neither split nor joined; a
        // later allocation takes it again if it needs exactly n granules.
        free_runs_[n].push_back(static_cast<ZV_U32>(first));
    }
    // Gives 0 for a value whose granule is not mapped, so a caller sees an unmapped link as a null
    // address.
    uintptr_t host(uintptr_t value) const
    {
        const uintptr_t g = value / kGranule;
        return g < host_.size() && host_[g] ? host_[g] + value % kGranule : 0;
    }

private:
    /* A freed run of exactly n granules (the last one freed), 0 when none. */
    ZV_U32 take_free_run(ZV_U32 n)
    {
        const auto it = free_runs_.find(n);
        if (it == free_runs_.end() || it->second.empty())
            return 0;
        const ZV_U32 first = it->second.back();
        it->second.pop_back();
        return first;
    }

    std::vector<uintptr_t> host_{0}; /* granule -> host address; granule 0 unused */
    std::vector<ZV_U32> run_{0};     /* granules of the run that starts here */
    std::map<ZV_U32, std::vector<ZV_U32>> free_runs_; /* freed runs by length, most recent last */
};

// Where host addresses fit 32 bits, no LinkSpace is made and a link word holds the host address
// itself.
constexpr bool kWideHost = UINTPTR_MAX > 0xFFFFFFFFu;

// Null for a chip bus and for a host with 32-bit addresses; callers test it before they use it,
// except on paths where holder_init has made one.
LinkSpace *links_of(const ZVI_hash_holder *h) { return static_cast<LinkSpace *>(h->links); }

/* The engine over one table. */
struct Engine {
    // The accessors below take table addresses (chip addresses or link values) and translate them
    // through this holder at the moment of access. A host pointer must not be passed to them.
    ZVI_hash_holder *h;
    // Bound to the holder's own copy of the parameters, so an Engine must not be used after
    // holder_done has freed that copy.
    const ZVI_hash_params &p;

    explicit Engine(ZVI_hash_holder *holder) : h(holder), p(*holder->params) {}

    // Translation is repeated for each field access, which keeps table addresses free for
    // arithmetic and lets them be stored in link words as they are.
    uintptr_t host(uintptr_t a) const { return ZVI_HashHostAddress(h, a); }
    ZV_U8 rd8(uintptr_t a) const { return zvl_be_load8(host(a)); }
    ZV_U16 rd16(uintptr_t a) const { return zvl_be_load16(host(a)); }
    ZV_U32 rd32(uintptr_t a) const { return zvl_be_load32(host(a)); }
    void wr8(uintptr_t a, ZV_U8 v) const { zvl_be_store8(host(a), v); }
    void wr16(uintptr_t a, ZV_U16 v) const { zvl_be_store16(host(a), v); }
    void wr32(uintptr_t a, ZV_U32 v) const { zvl_be_store32(host(a), v); }

    ZV_U32 link(uintptr_t e) const { return rd32(e + p.link_offset); }
    /* A new link, keeping the word's bits outside link_mask. */
    void set_link(uintptr_t e, uintptr_t to) const
    {
        const ZV_U32 old = link(e);
        // With link_mask 0xFFFFFFE0, an old word 0x00000003 and the target 0x1240, the new word is
        // 0x1243: the low bits belong to someone else and survive.
        wr32(e + p.link_offset, (old & ~p.link_mask) | (static_cast<ZV_U32>(to) & p.link_mask));
    }
    ZV_U16 state(uintptr_t e) const { return rd16(e + p.empty_state.offset); }
    void set_state(uintptr_t e, ZV_U16 v) const { wr16(e + p.empty_state.offset, v); }
    void mark_empty(uintptr_t e) const { set_state(e, p.empty_state.value); }
    void mark_pointer(uintptr_t e) const { wr16(e + p.pointer_state.offset, p.pointer_state.value); }
    ZV_U16 count(uintptr_t e) const { return rd16(e + p.count_offset); }
    void set_count(uintptr_t e, ZV_U16 v) const { wr16(e + p.count_offset, v); }
    // A bucket counts the keys below it, those in lists included; a slot that heads a list counts
    // its nodes. Insert and remove keep both in step, and removal relies on the value 2 to decide
    // when to fold.
    void count_up(uintptr_t e) const { set_count(e, static_cast<ZV_U16>(count(e) + 1)); }
    // Stops at 0, so a counter that is already zero does not wrap to 65535.
    void count_down(uintptr_t e) const
    {
        const ZV_U16 c = count(e);
        if (c > 0)
            set_count(e, static_cast<ZV_U16>(c - 1));
    }

    // Emptiness takes both signs: the state value and no link bits under the mask. An entry that
    // carries the empty state but still has a link is treated as a pointer.
    bool empty_with(uintptr_t e, ZV_U32 mask) const
    {
        return state(e) == p.empty_state.value && (link(e) & mask) == 0;
    }
    // Either sign is enough, a link or the pointer state. Callers test for empty first and for
    // pointer second; an entry that is neither holds a key.
    bool pointer_with(uintptr_t e, ZV_U32 mask) const
    {
        return (link(e) & mask) != 0 || rd16(e + p.pointer_state.offset) == p.pointer_state.value;
    }
    // The forms ending in 1 look at a level-1 bucket through base_mask, those ending in 2 at a
    // level-2 slot through link_mask. Mixing them up would let bits outside the right mask count
    // as a link.
    bool empty1(uintptr_t e) const { return empty_with(e, p.base_mask); }
    bool pointer1(uintptr_t e) const { return pointer_with(e, p.base_mask); }
    bool empty2(uintptr_t e) const { return empty_with(e, p.link_mask); }
    bool pointer2(uintptr_t e) const { return pointer_with(e, p.link_mask); }

    // Masks the address itself, so a raw link word may be passed as the block; insert does so with
    // e.link(b).
    uintptr_t slot(uintptr_t block, ZV_U32 n) const { return (block & p.link_mask) + uintptr_t{n} * p.entry_size; }
    uintptr_t follow(uintptr_t e) const { return link(e) & p.link_mask; }

    /* The key bytes of an entry where the host reaches them: an entry lies
       in one allocation, so its bytes are contiguous behind one translation. */
    const ZV_U8 *key_bytes(uintptr_t e) const { return reinterpret_cast<const ZV_U8 *>(host(e + p.key_offset)); }

    bool key_equal(uintptr_t e, const ZV_U8 *key) const
    {
        // A table without key bytes treats two keys as equal. The test also keeps memcmp from
        // running with size 0.
        return p.key_size == 0 || std::memcmp(key_bytes(e), key, p.key_size) == 0;
    }
    /* Data bytes compared with the given words taken big-endian: whole words,
       then the bytes of a last partial word. */
    bool data_equal(uintptr_t e, const ZV_U32 *data) const
    {
        // Translated once and then indexed, which works because an entry lies inside a single
        // allocation.
        const uintptr_t at = host(e + p.data_offset);
        const ZV_U32 words = p.data_size / 4;
        for (ZV_U32 w = 0; w < words; w++)
            if (zvl_be_load32(at + 4 * w) != (data ? data[w] : 0))
                return false;
        for (ZV_U32 i = 4 * words; i < p.data_size; i++) {
            const ZV_U32 word = data ? data[i / 4] : 0;
            // Takes the bytes of the last word from its high end: with data_size 6 and data[1] =
            // 0xAABBCCDD, byte 4 is compared with 0xAA and byte 5 with 0xBB.
            if (zvl_be_load8(at + i) != static_cast<ZV_U8>(word >> (24 - 8 * (i % 4))))
                return false;
        }
        return true;
    }
    // Runs from the last byte down to byte 0, so the start of the key changes last. A null key
    // writes zeros, which is how entries are cleared and pointers get their blank key.
    void write_key(uintptr_t e, const ZV_U8 *key) const
    {
        const uintptr_t at = host(e + p.key_offset);
        for (ZV_U32 i = p.key_size; i-- > 0;)
            zvl_be_store8(at + i, key ? key[i] : 0);
    }
    // Null data writes zeros, matching data_equal, which reads null as zeros as well; an insert
    // without data therefore compares consistently with an earlier one.
    void write_data(uintptr_t e, const ZV_U32 *data) const
    {
        const uintptr_t at = host(e + p.data_offset);
        for (ZV_U32 i = 0; i < p.data_size / 4; i++)
            zvl_be_store32(at + 4 * i, data ? data[i] : 0);
    }
    /* Another entry's key and data, in the order write_key and write_data
       keep (the two entries never overlap). */
    void copy_key(uintptr_t to, uintptr_t from) const
    {
        const uintptr_t dst = host(to + p.key_offset), src = host(from + p.key_offset);
        for (ZV_U32 i = p.key_size; i-- > 0;)
            zvl_be_store8(dst + i, zvl_be_load8(src + i));
    }
    void copy_data(uintptr_t to, uintptr_t from) const
    {
        const uintptr_t dst = host(to + p.data_offset), src = host(from + p.data_offset);
        for (ZV_U32 i = 0; i < p.data_size / 4; i++)
            zvl_be_store32(dst + 4 * i, zvl_be_load32(src + 4 * i));
    }
    /* Data first, then the key from its last byte. */
    void write(uintptr_t e, const ZV_U8 *key, const ZV_U32 *data, bool enabled) const
    {
        if (!enabled)
            return;
        // No state field is written here. The entry stops being empty when the data or key bytes
        // cover the state, or when a caller marks it.
        write_data(e, data);
        write_key(e, key);
    }
    /* state = empty, key and data cleared, state = empty again. */
    void empty_entry(uintptr_t e) const
    {
        mark_empty(e);
        write_key(e, nullptr);
        write_data(e, nullptr);
        // Clearing the key and data may have run over the state field, so the value is written
        // again; the first write above makes the entry empty before its key starts to disappear.
        mark_empty(e);
    }
    ZV_U32 outcome_of(uintptr_t e, const ZV_U32 *data) const
    {
        return data_equal(e, data) ? ZVI_HASH_OUTCOME_SAME_DATA : ZVI_HASH_OUTCOME_OTHER_DATA;
    }
    /* Makes e a pointer to `to` whose key is zero and whose counter is `n`. */
    void make_pointer(uintptr_t e, uintptr_t to, ZV_U16 n) const
    {
        set_link(e, to);
        mark_pointer(e);
        write_key(e, nullptr);
        // Follows the clearing of the key, so a counter that shares bytes with the key keeps its
        // value.
        set_count(e, n);
    }

    ZV_status obtain(bool block, uintptr_t *out) const;
    ZV_status release(bool block, uintptr_t address) const;
    ZV_status fold(uintptr_t source, uintptr_t destination, bool check) const;
};

ZV_status Engine::obtain(bool block, uintptr_t *out) const
{
    // A block is eight entries in one allocation, for example 128 bytes with 16-byte entries; a
    // node is a single entry.
    const ZV_U32 size = block ? kSlots * p.entry_size : p.entry_size;
    uintptr_t address = 0;
    ZVI_mem_free_list *list = block ? p.block_free_list : p.node_free_list;
    if (recycled_bus(h->bus) && list) {
        ZV_U32 recycled = 0;
        if (ZV_status s = ZVI_IwMemFreeListGet(&recycled, list, h->chip, 0); ZV_ERROR_P(s))
            return s;
        address = recycled;
    }
    // Reached with 0 when the bus does not recycle, when the table has no list for this kind, or
    // when the list gave nothing. The bus's own allocator is asked then.
    if (address == 0)
        address = ZVI_HashMalloc(h, size, p.entry_size);
    if (address == 0)
        return ZVI_ERROR(ZV_ERR_HASH_ALLOCATION);
    // Recycled memory still holds its last contents. Clearing it also zeroes the link, which is
    // what ends a list at a new node.
    ZVI_HashMemClr(h, address, size);
    // Slots need the empty state explicitly, since its value need not be zero. A single node is
    // not marked, because it is reached through a link and not tested for emptiness on the way.
    if (block)
        for (ZV_U32 k = 0; k < kSlots; k++)
            mark_empty(slot(address, k));
    *out = address;
    return ZV_OK;
}

ZV_status Engine::release(bool block, uintptr_t address) const
{
    if (recycled_bus(h->bus)) {
        ZVI_mem_free_list *list = block ? p.block_free_list : p.node_free_list;
        // A table without a list for this kind leaves the memory where it is and reports success.
        return list ? ZVI_IwMemFreeListPut(static_cast<ZV_U32>(address), list, h->chip, 0) : ZV_status{ZV_OK};
    }
    if (host_bus(h->bus)) {
        // Translated before unmap, which erases the mapping; afterwards the link value would give
        // 0 instead of the address that free_fn needs.
        const uintptr_t host_address = host(address);
        if (kWideHost && links_of(h))
            links_of(h)->unmap(address);
        if (p.free_fn)
            p.free_fn(host_address);
    }
    return ZV_OK;
}

/* Copies a source entry's key and data into a destination, which becomes a
   stored entry with a zero link. The destination's counter is not touched. */
ZV_status Engine::fold(uintptr_t source, uintptr_t destination, bool check) const
{
    // Asked for by the fold into a bucket, whose source is a slot. An empty source would otherwise
    // replace the pointer in the bucket with a blank entry and lose the block.
    if (check && empty2(source))
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    if (p.usage == ZVI_HASH_USAGE_LPM)
        set_state(destination, 1);
    // The order of the two copies is a property of the table's usage; it decides which field has
    // the last word where the hardware or the layout makes the two depend on each other.
    if (p.usage == ZVI_HASH_USAGE_KEY_FIRST) {
        copy_key(destination, source);
        copy_data(destination, source);
    } else {
        copy_data(destination, source);
        copy_key(destination, source);
    }
    wr32(destination, 0);
    return ZV_OK;
}

/* Level-1 array bytes of a parameter record; 0 when it does not fit 32 bits. */
ZV_U32 table_bytes(const ZVI_hash_params &p)
{
    // The limit on the code keeps the shift at 25 or less, so table_entries stays within 32 bits
    // too.
    if (p.size_code > 20 || p.entry_size == 0)
        return 0;
    // Computed in 64 bits to catch overflow. Entries of 16 bytes with size_code 3 give 16 << 8 =
    // 4096 bytes for 256 entries; entries of 128 bytes with size_code 20 give 2^32 and are
    // refused.
    const uint64_t bytes = uint64_t{p.entry_size} << (p.size_code + 5);
    return bytes > 0xFFFFFFFFu ? 0 : static_cast<ZV_U32>(bytes);
}

ZV_U32 table_entries(const ZVI_hash_params &p) { return 1u << (p.size_code + 5); }

/* Where a key lives: its level-1 bucket and its slot in a level-2 block. The
   level-2 hash may read what the level-1 hash left in the context. */
struct Place {
    uintptr_t bucket;
    ZV_U32 slot;
};
Place place_of(const Engine &e, const ZV_U8 *key)
{
    const ZVI_hash_params &p = e.p;
    ZV_U32 context = 0;
    // The entry count is a power of two, so the mask acts as a remainder. With size_code 0 there
    // are 32 buckets, and a hash of 0x1234 selects bucket 20, which is 320 bytes from the base
    // when entries have 16 bytes.
    const ZV_U32 i = p.level1_hash(key, &p, &context) & (table_entries(p) - 1);
    // Must run after the level-1 hash, because both share the context word.
    const ZV_U32 s = p.level2_hash(key, &p, &context) & (kSlots - 1);
    return {(e.h->base & p.base_mask) + uintptr_t{i} * p.entry_size, s};
}

/* The engine's private copy of a parameter record (and of the DFC usage
   record when asked). */
ZVI_hash_params *params_copy(const ZVI_hash_params &p, bool with_usage_record)
{
    auto *copy = static_cast<ZVI_hash_params *>(ZVI_dirty_malloc(sizeof(ZVI_hash_params)));
    if (!copy)
        return nullptr;
    *copy = p;
    // Without the record copy, the new parameters keep pointing at the caller's usage record,
    // which must then outlive the holder.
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
    // The flag must be the one given to params_copy; with another value the caller's record would
    // be freed or the private copy would leak.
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
        // Chip addresses are kept relative to the virtual bus, and this offset is added at each
        // access.
        h->offset = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), bus);
    }
    return true;
}

void holder_done(ZVI_hash_holder *h, bool usage_copy)
{
    // Destroys the link mappings, so host addresses still needed have to be translated beforehand.
    // The level-1 array is not freed here; that is up to the caller.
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
    // Zeroing alone would not make the buckets empty when the empty state has a value other than
    // zero, hence the loop that marks them.
    ZVI_HashMemClr(h, base, bytes);
    for (ZV_U32 i = 0; i < table_entries(e.p); i++)
        e.mark_empty(base + uintptr_t{i} * e.p.entry_size);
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
        // Table code sees the link value from here on, while free_fn needs the host address;
        // release and ZVI_HashDelete translate back before they free.
        const uintptr_t value = links_of(holder)->map(host, size);
        // The link space is full. The memory has no value by which it could be reached later, so
        // it goes back at once.
        if (value == 0 && p.free_fn)
            p.free_fn(host);
        return value;
    }
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(holder->chip), holder->bus);
    return ZVI_memalloc(vbank, size, alignment);
}

void ZVI_HashMemClr(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 length)
{
    if (host_bus(holder->bus))
        std::memset(reinterpret_cast<void *>(ZVI_HashHostAddress(holder, address)), 0, length);
    else
        ZVI_memclr(address + holder->offset, length);
}

/* ---- tables ------------------------------------------------------------------------- */

ZVI_hash_holder *ZVI_HashCreate(const ZVI_hash_params *params, ZV_U32 bus, ZV_U32 chip)
{
    // The CRC table is built before a table can exist, so hash functions that use it find it
    // ready.
    if (!params || ZV_ERROR_P(ZVI_GenerateCrc32Table()))
        return nullptr;
    const ZV_U32 bytes = table_bytes(*params);
    // Covers a size code above 20, a zero entry size and an array that does not fit 32 bits.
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
        // The flag matches the one given to holder_init above, so the private usage record is
        // freed as well.
        holder_done(h, true);
        free(h);
        return nullptr;
    }
    table_clear(h);
    return h;
}

ZVI_hash_holder *ZVI_HashCreateHc(const ZVI_hash_params *params, ZV_U32 bus, ZV_U32 chip, ZV_U32 count)
{
    if (!params || count == 0 || ZV_ERROR_P(ZVI_GenerateCrc32Table()))
        return nullptr;
    const ZV_U32 bytes = table_bytes(*params);
    // Since bytes * count is computed in 32 bits below, the product is checked in 64 bits first.
    if (bytes == 0 || uint64_t{bytes} * count > 0xFFFFFFFFu)
        return nullptr;
    auto *holders = static_cast<ZVI_hash_holder *>(ZVI_dirty_malloc(sizeof(ZVI_hash_holder) * count));
    if (!holders)
        return nullptr;
    // Counts the holders that are initialised, so undo takes down exactly those, last one first,
    // whether it runs in the middle of the loop or after it.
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
        // The first holder stands for the others here, as they share chip, bus and parameters.
        block = ZVI_HashMalloc(&holders[0], bytes * count, params->entry_size);
        if (block == 0)
            return undo();
    }
    for (ZV_U32 i = 0; i < count; i++) {
        if (host_bus(bus)) {
            const uintptr_t table_host = block_host + uintptr_t{i} * bytes;
            // Each holder has a link space of its own, so tables of one block may get equal link
            // values without clashing. A table is mapped from its own start: with 1024-byte
            // tables, holder 2 begins 2048 bytes into the block.
            holders[i].base = kWideHost ? links_of(&holders[i])->map(table_host, bytes) : table_host;
            if (holders[i].base == 0) {
                // The block belongs to none of the holders yet, and undo does not know about it,
                // so it is freed first.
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
    // The reference points into the holder, so it is used up before holder_done frees the
    // parameters.
    const ZVI_hash_params &p = *holder->params;
    const uintptr_t base = holder->base & p.base_mask;
    ZV_status status = ZV_OK;
    if (holder->bus == ZVI_HASH_BUS_HOST) {
        // Has to come before holder_done, which deletes the link space that this translation
        // reads.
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
    const auto [b, s] = place_of(e, key);
    // A placed entry is new. With write 0 its address is returned without key or data, yet links
    // and counters are already updated, so the caller must fill it for later look-ups to find it.
    auto placed = [&](uintptr_t at) {
        *outcome = ZVI_HASH_OUTCOME_PLACED;
        *entry = at;
        return ZV_OK;
    };
    // A key that is already stored is reported and left unchanged, even when the data differ; the
    // outcome tells the caller which case it is, and the address lets it update the data.
    auto exists = [&](uintptr_t at) {
        *outcome = e.outcome_of(at, data);
        *entry = at;
        return ZV_OK;
    };

    /* 1. An empty bucket. */
    if (e.empty1(b)) {
        // A bucket holding one key directly uses no counter, so none is set here.
        e.write(b, key, data, w);
        return placed(b);
    }
    /* 2. A pointer bucket: its slot. */
    if (e.pointer1(b)) {
        const uintptr_t sl = e.slot(e.link(b), s);
        if (e.empty2(sl)) {
            e.write(sl, key, data, w);
            // One more key under the bucket: the first free slot used after a split takes the
            // bucket's counter from 2 to 3.
            e.count_up(b);
            return placed(sl);
        }
        if (e.pointer2(sl)) {
            uintptr_t node = 0;
            ZV_boolean found = 0;
            // When the key is missing, the return value is the last node, which is where the new
            // one is attached.
            const uintptr_t last = ZVI_HashSearchLinkList(holder, sl, key, &node, &found);
            if (found)
                return exists(node);
            uintptr_t n = 0;
            if (ZV_status st = e.obtain(false, &n); ZV_ERROR_P(st))
                return st;
            // Filled before it is linked, so the list does not lead to a node without its key when
            // write is set. The node came cleared from obtain, so its zero link ends the list.
            e.write(n, key, data, w);
            e.set_link(last, n);
            e.count_up(sl);
            e.count_up(b);
            return placed(n);
        }
        if (e.key_equal(sl, key))
            return exists(sl);
        uintptr_t n1 = 0, n2 = 0;
        // Both nodes are obtained before the slot is touched; a failed allocation leaves the table
        // as it was.
        if (ZV_status st = ZVI_HashCreateLinkList(holder, &n1, &n2); ZV_ERROR_P(st))
            return st;
        // Saves the stored entry before make_pointer blanks the key in the slot. The slot then
        // counts its 2 nodes, while the bucket goes up by 1, because the old key was counted
        // already.
        ZVI_HashCopyEntry(holder, n1, sl);
        e.write(n2, key, data, w);
        e.set_link(n1, n2);
        e.make_pointer(sl, n1, 2);
        e.count_up(b);
        return placed(n2);
    }
    /* 3. The bucket holds the key. */
    if (e.key_equal(b, key))
        return exists(b);

    /* 4. The bucket holds another key: a level-2 block for both. The level-2
       hash reads the stored key where it lies. */
    ZV_U32 old_context = 0;
    const ZV_U32 s_old = p.level2_hash(e.key_bytes(b), &p, &old_context) & (kSlots - 1);
    uintptr_t block = 0;
    if (ZV_status st = e.obtain(true, &block); ZV_ERROR_P(st))
        return st;
    // The two keys part at level 2. If the old one hashes to slot 2 and the new one to slot 5,
    // each is stored directly in its slot, and the bucket becomes a pointer with counter 2.
    if (s_old != s) {
        // The bucket is copied while it still holds its key; make_pointer overwrites it two steps
        // later.
        ZVI_HashCopyEntry(holder, e.slot(block, s_old), b);
        e.write(e.slot(block, s), key, data, w);
        e.make_pointer(b, block, 2);
        return placed(e.slot(block, s));
    }
    uintptr_t n1 = 0, n2 = 0;
    if (ZV_status st = ZVI_HashCreateLinkList(holder, &n1, &n2); ZV_ERROR_P(st)) {
        (void)e.release(true, block);
        return st;
    }
    const uintptr_t sl = e.slot(block, s);
    ZVI_HashCopyEntry(holder, n1, b);
    e.write(n2, key, data, w);
    e.set_link(n1, n2);
    // The slot comes from a fresh block, so its key is already clear and the link, state and
    // counter are enough to make it a pointer.
    e.set_link(sl, n1);
    e.mark_pointer(sl);
    // Turning the bucket into a pointer replaces the old key, so it follows the copy to n1. Both
    // counters end at 2: the bucket has two keys, and they sit in one list.
    e.make_pointer(b, block, 2);
    e.set_count(sl, 2);
    return placed(n2);
}

ZV_status ZVI_HashGetEntryPtr(ZVI_hash_holder *holder, const ZV_U8 *key, uintptr_t *entry)
{
    if (!holder || !key || !entry)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const Engine e(holder);
    auto [at, s] = place_of(e, key);
    // Walks the levels in the order insert uses: bucket, slot, list. Emptiness is tested before
    // the key, since an emptied entry still has key bytes that might compare equal.
    if (!e.empty1(at) && e.pointer1(at)) {
        at = e.slot(e.link(at), s);
        if (!e.empty2(at) && e.pointer2(at)) {
            ZV_boolean found = 0;
            uintptr_t node = 0;
            (void)ZVI_HashSearchLinkList(holder, at, key, &node, &found);
            if (found) {
                *entry = node;
                return ZV_OK;
            }
            return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
        }
        if (!e.empty2(at) && e.key_equal(at, key)) {
            *entry = at;
            return ZV_OK;
        }
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    }
    if (!e.empty1(at) && e.key_equal(at, key)) {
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
    const auto [b, s] = place_of(e, key);
    *outcome = ZVI_HASH_OUTCOME_ABSENT;
    // The outcome starts as absent and turns to removed when the status is no error.
    auto removed = [&](ZV_status st) {
        if (!ZV_ERROR_P(st))
            *outcome = ZVI_HASH_OUTCOME_REMOVED;
        return st;
    };
    /* The bucket's block goes once its last-but-one key went: the remaining
       key is folded up into the bucket. */
    auto fold_block = [&](uintptr_t block) -> ZV_status {
        // Leaves the slots marked empty before the block goes to a free list or back to its
        // allocator.
        for (ZV_U32 k = 0; k < kSlots; k++)
            e.mark_empty(e.slot(block, k));
        return e.release(true, block);
    };

    /* 1., 2. An empty or stored bucket. */
    if (e.empty1(b))
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    if (!e.pointer1(b)) {
        if (!e.key_equal(b, key))
            return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
        e.empty_entry(b);
        return removed(ZV_OK);
    }
    const uintptr_t block = e.link(b) & p.link_mask;
    const uintptr_t sl = e.slot(block, s);
    /* 3. An empty slot. */
    if (e.empty2(sl))
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    /* 4. A stored slot. */
    if (!e.pointer2(sl)) {
        if (!e.key_equal(sl, key))
            return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
        // With other than 2 keys under the bucket, at least two remain or the block stays in use,
        // so the slot is cleared and the counter follows.
        if (e.count(b) != 2) {
            e.empty_entry(sl);
            e.count_down(b);
            return removed(ZV_OK);
        }
        // A stored slot has no link bits, so the state alone makes it empty. This must precede the
        // search below, which would otherwise return the removed entry as the remaining one.
        e.mark_empty(sl);
        uintptr_t remaining = 0;
        // A bucket counter of 2 means that the other key is stored directly in a slot: a list
        // holds at least two keys and would have brought the counter to 3 or more.
        if (ZV_status st = ZVI_HashFindSingleEntryInLevel2(holder, block, &remaining); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_HashFoldLevel2ToLevel1Entry(holder, remaining, b); ZV_ERROR_P(st))
            return st;
        return removed(fold_block(block));
    }
    /* 5. A list. */
    uintptr_t node = 0;
    ZV_boolean found = 0;
    const uintptr_t previous = ZVI_HashSearchLinkList(holder, sl, key, &node, &found);
    if (!found)
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    // Removing one of two nodes ends the list, and the survivor moves up into the slot. That keeps
    // a list from ever having a single node.
    if (e.count(sl) == 2) {
        // If the removed node is the first, the survivor is the one after it; otherwise the
        // survivor is the first node, reached from the slot.
        const uintptr_t remaining = previous == sl ? e.follow(node) : e.follow(sl);
        (void)ZVI_HashFoldLinkedList2ToLevel2Entry(holder, remaining, sl);
        e.mark_empty(node);
        e.mark_empty(remaining);
        // Both nodes are released even if the first release fails, and the first error is the one
        // kept.
        ZV_status st = e.release(false, node);
        const ZV_status st2 = e.release(false, remaining);
        if (!ZV_ERROR_P(st))
            st = st2;
        // The bucket had no keys outside this list, so the survivor goes up one more level and the
        // block is given back. With 3 keys under the bucket, the block stays and the counter drops
        // to 2.
        if (e.count(b) == 2) {
            if (ZV_status f = ZVI_HashFoldLevel2ToLevel1Entry(holder, sl, b); ZV_ERROR_P(f))
                return f;
            const ZV_status st3 = fold_block(block);
            if (!ZV_ERROR_P(st))
                st = st3;
        } else {
            e.count_down(b);
        }
        return removed(st);
    }
    // Bypasses the node before it is released. When the node is the first one, previous is the
    // slot itself, so the slot's link moves on to the next node.
    e.set_link(previous, e.follow(node));
    e.mark_empty(node);
    const ZV_status st = e.release(false, node);
    e.count_down(b);
    e.count_down(sl);
    return removed(st);
}

/* ---- steps ------------------------------------------------------------------------------------ */

uintptr_t ZVI_HashSearchLinkList(ZVI_hash_holder *holder, uintptr_t head, const ZV_U8 *key, uintptr_t *node,
                                 ZV_boolean *found)
{
    const Engine e(holder);
    // Starts as the head, so the caller gets the slot back when the match is the first node and
    // can relink either case the same way. The node result is written on a match and left
    // untouched otherwise.
    uintptr_t previous = head;
    *found = 0;
    for (uintptr_t at = e.follow(head); at != 0; at = e.follow(at)) {
        if (e.key_equal(at, key)) {
            *node = at;
            *found = 1;
            return previous;
        }
        previous = at;
    }
    return previous;
}

ZV_status ZVI_HashCreateLinkList(ZVI_hash_holder *holder, uintptr_t *node1, uintptr_t *node2)
{
    const Engine e(holder);
    if (ZV_status s = e.obtain(false, node1); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = e.obtain(false, node2); ZV_ERROR_P(s)) {
        (void)e.release(false, *node1);
        // The first node goes back, so the caller has nothing to release on failure.
        return s;
    }
    return ZV_OK;
}

ZV_status ZVI_HashFindSingleEntryInLevel2(ZVI_hash_holder *holder, uintptr_t block, uintptr_t *entry)
{
    const Engine e(holder);
    for (ZV_U32 k = 0; k < kSlots; k++) {
        // Stops at the first slot in use; the answer is meaningful when the caller knows that just
        // one is left.
        const uintptr_t at = e.slot(block, k);
        if (!e.empty2(at)) {
            *entry = at;
            return ZV_OK;
        }
    }
    return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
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
    Engine(holder).write_key(entry, key);
}

void ZVI_HashWriteData(ZVI_hash_holder *holder, uintptr_t entry, const ZV_U32 *data)
{
    Engine(holder).write_data(entry, data);
}

void ZVI_HashClearData(ZVI_hash_holder *holder, uintptr_t entry) { Engine(holder).write_data(entry, nullptr); }

void ZVI_HashCopyEntry(ZVI_hash_holder *holder, uintptr_t destination, uintptr_t source)
{
    const Engine e(holder);
    const ZV_U32 words = e.p.entry_size / 4;
    // The word with the state is copied last, so the destination does not take on the source's
    // state before the other words are in place.
    const ZV_U32 state_word = e.p.empty_state.offset / 4;
    for (ZV_U32 w = 0; w < words; w++)
        if (w != state_word)
            e.wr32(destination + 4 * w, e.rd32(source + 4 * w));
    // A state offset beyond the entry's whole words is skipped instead of writing outside the
    // entry.
    if (state_word < words)
        e.wr32(destination + 4 * state_word, e.rd32(source + 4 * state_word));
}

void ZVI_HashWriteEntry(ZVI_hash_holder *holder, uintptr_t source, uintptr_t destination)
{
    const Engine e(holder);
    // Copies in plain ascending order, without holding back the state word as ZVI_HashCopyEntry
    // does. Note that the source comes before the destination in this parameter list.
    for (ZV_U32 w = 0; w < e.p.entry_size / 4; w++)
        e.wr32(destination + 4 * w, e.rd32(source + 4 * w));
}

void ZVI_HashClearEntry(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    e.empty_entry(entry);
    e.wr32(entry, 0);
}

// Returns a table address, not a host pointer; it still needs ZVI_HashHostAddress before memory is
// read.
uintptr_t ZVI_HashGetKey(ZVI_hash_holder *holder, uintptr_t entry) { return entry + holder->params->key_offset; }

uintptr_t ZVI_HashGetData(ZVI_hash_holder *holder, uintptr_t entry) { return entry + holder->params->data_offset; }

uintptr_t ZVI_HashGetPtrWithOffset(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 i)
{
    return (address & holder->params->link_mask) + uintptr_t{i} * holder->params->entry_size;
}

uintptr_t ZVI_HashGetHighLevelPtrWithOffset(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 i)
{
    // Uses base_mask for the level-1 array, where the function above uses link_mask for blocks.
    return (address & holder->params->base_mask) + uintptr_t{i} * holder->params->entry_size;
}

ZV_boolean ZVI_HashIsEntryValid(ZVI_hash_holder *holder, uintptr_t entry) { return !Engine(holder).empty2(entry); }

ZV_boolean ZVI_HashHighLevelIsEntryValid(ZVI_hash_holder *holder, uintptr_t entry)
{
    return !Engine(holder).empty1(entry);
}

ZV_boolean ZVI_HashIsCollision(ZVI_hash_holder *holder, uintptr_t entry) { return Engine(holder).pointer2(entry); }

ZV_boolean ZVI_HashHighLevelIsCollision(ZVI_hash_holder *holder, uintptr_t entry)
{
    return Engine(holder).pointer1(entry);
}

void ZVI_HashMarkValid(ZVI_hash_holder *holder, uintptr_t entry) { Engine(holder).set_state(entry, 1); }

void ZVI_HashMarkNonValid(ZVI_hash_holder *holder, uintptr_t entry) { Engine(holder).mark_empty(entry); }

void ZVI_HashMarkCollision(ZVI_hash_holder *holder, uintptr_t entry) { Engine(holder).mark_pointer(entry); }

void ZVI_HashSetEntryCount(ZVI_hash_holder *holder, uintptr_t entry, ZV_U16 count)
{
    Engine(holder).set_count(entry, count);
}

ZV_U16 ZVI_HashGetEntryCount(ZVI_hash_holder *holder, uintptr_t entry) { return Engine(holder).count(entry); }

void ZVI_HashCleanEntryCount(ZVI_hash_holder *holder, uintptr_t entry) { Engine(holder).set_count(entry, 0); }

// Two is the smallest count of a pointer entry, as blocks and lists are created when a second key
// arrives.
void ZVI_InitEntryCount(ZVI_hash_holder *holder, uintptr_t entry) { Engine(holder).set_count(entry, 2); }

void ZVI_HashIncreaseEntryCount(ZVI_hash_holder *holder, uintptr_t entry) { Engine(holder).count_up(entry); }

void ZVI_HashDecreaseEntryCount(ZVI_hash_holder *holder, uintptr_t entry) { Engine(holder).count_down(entry); }

ZV_boolean ZVI_HashIsMatch(ZVI_hash_holder *holder, uintptr_t entry, const ZV_U8 *key, ZV_U32 length)
{
    if (length == 0)
        return 1;
    // Compares from the address given and adds no key offset, so the caller passes the address of
    // the key itself, as ZVI_HashGetKey returns it.
    const auto *at = reinterpret_cast<const ZV_U8 *>(ZVI_HashHostAddress(holder, entry));
    return std::memcmp(at, key, length) == 0 ? 1 : 0;
}

// These six take host addresses that are already translated, and store values big-endian whatever
// the host's byte order.
ZV_U8 ZVI_HashNewReadByte(uintptr_t host) { return zvl_be_load8(host); }
ZV_U16 ZVI_HashNewReadShort(uintptr_t host) { return zvl_be_load16(host); }
ZV_U32 ZVI_HashNewReadLong(uintptr_t host) { return zvl_be_load32(host); }
void ZVI_HashNewWriteByte(uintptr_t host, ZV_U8 value) { zvl_be_store8(host, value); }
void ZVI_HashNewWriteShort(uintptr_t host, ZV_U16 value) { zvl_be_store16(host, value); }
void ZVI_HashNewWriteLong(uintptr_t host, ZV_U32 value) { zvl_be_store32(host, value); }

ZV_U32 ZVI_HashNewReadLongPtr(ZVI_hash_holder *holder, uintptr_t address)
{
    // Address 0 means no entry: the read gives 0 without touching memory, and the write below is
    // dropped.
    return address ? Engine(holder).rd32(address) : 0;
}

void ZVI_HashNewWriteLongPtr(ZVI_hash_holder *holder, uintptr_t address, ZV_U32 value)
{
    if (address)
        Engine(holder).wr32(address, value);
}

void ZVI_HashClearNextPtr(ZVI_hash_holder *holder, uintptr_t address) { ZVI_HashNewWriteLongPtr(holder, address, 0); }

ZV_U32 ZVI_HashSaveNextPtrBits(ZVI_hash_holder *holder, uintptr_t entry)
{
    const Engine e(holder);
    // Returns the bits that set_link preserves. With link_mask 0xFFFFFFE0, a link word 0x1243
    // gives 0x3.
    return e.link(entry) & ~e.p.link_mask;
}

void ZVI_HashRestoreNextPtrBits(ZVI_hash_holder *holder, uintptr_t entry, ZV_U32 bits)
{
    const Engine e(holder);
    // The reverse of set_link: the target stays and the bits outside link_mask are replaced. Link
    // bits in the argument are masked away, so a whole saved word may be passed.
    e.wr32(entry + e.p.link_offset, (e.link(entry) & e.p.link_mask) | (bits & ~e.p.link_mask));
}

void ZVI_HashCopyNextPtrBits(ZVI_hash_holder *holder, uintptr_t destination, uintptr_t source)
{
    ZVI_HashRestoreNextPtrBits(holder, destination, ZVI_HashSaveNextPtrBits(holder, source));
}

// Sizes that do not divide evenly give 0 and are not rounded: 6 bytes are 3 words, 7 bytes give 0.
// The four-byte form below does the same, with 12 giving 3 and 10 giving 0.
ZV_U32 ZVI_HashGetSizeInWords(ZV_U32 n) { return n % 2 == 0 ? n / 2 : 0; }

ZV_U32 ZVI_HashGetSizeInLongs(ZV_U32 n) { return n % 4 == 0 ? n / 4 : 0; }

ZV_status ZVI_HashDumpEntry(ZVI_hash_holder *holder, uintptr_t entry)
{
    (void)holder;
    (void)entry;
    return ZV_OK;
}

} // extern "C"
