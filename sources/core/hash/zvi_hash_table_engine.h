/*
 * The steps of the 16-byte-entry hash tables (core/hash/zvi_hash_table.h),
 * for the users that count stored results against limits of their own: the
 * interworking's bridging tables count learned addresses against their
 * bridge ports. The steps are templates over that accounting, so a user's
 * limits are looked up inline, where the steps need them, with no call out.
 *
 * An accounting type A gives (a stored key's `result` and `value` are its
 * words at 12 and 14; the accounting may record what either names):
 *     A::Port                          what one stored key counts against
 *     bool on                          whether this operation counts at all
 *     check_new(result, value, Port *) a new key behind `result`: looked up,
 *                                      refused at its limit (before any change)
 *     count(Port &)                    one key more (after the change)
 *     abandon(Port &)                  a new key checked but not stored after all
 *     check_move(old_result, old_value, new_result, new_value, Port *, Port *)
 *                                      an update that may move a key from
 *                                      `old` to `new`: both looked up, the
 *                                      new one refused at its limit
 *     transfer(Port &old, Port &new)   the key counted from old to new
 *     find(result, value, Port *)      the port of a key that goes
 *     release(Port &)                  one key less
 * zvi::hash::NoLimits counts nothing.
 */
#ifndef ZVI_HASH_TABLE_ENGINE_H
#define ZVI_HASH_TABLE_ENGINE_H

#ifndef __cplusplus
#error "core/hash/zvi_hash_table_engine.h is C++ only"
#endif

#include <stdint.h>

#include <cstring>

#include "core/hash/zvi_hash_shadow.h"
#include "core/hash/zvi_hash_table.h"
#include "core/memory/zvi_mem_free_list.h"
#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_crc32.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "zvl_access.h"

namespace zvi::hash {

constexpr ZV_U32 kSlotMask = ZVI_HASH_LEVEL2_SLOTS - 1;

/* One 16-byte entry in chip memory (big-endian fields at fixed offsets),
   read through the host's copy (core/hash/zvi_hash_shadow.h) and written to
   the chip and the copy. Without a copy (m null) every field comes from the
   chip. */
struct Entry {
    uintptr_t at;
    unsigned char *m;

    Entry() : at(0), m(nullptr) {}
    explicit Entry(uintptr_t a) : at(a), m(shadow::entry(a)) {}

    ZV_U32 link() const { return m ? shadow::load32(m + ZVI_HASH_OFF_LINK) : zvl_be_load32(at + ZVI_HASH_OFF_LINK); }
    ZV_U32 key0() const { return m ? shadow::load32(m + ZVI_HASH_OFF_KEY0) : zvl_be_load32(at + ZVI_HASH_OFF_KEY0); }
    ZV_U16 key1() const { return m ? shadow::load16(m + ZVI_HASH_OFF_KEY1) : zvl_be_load16(at + ZVI_HASH_OFF_KEY1); }
    ZV_U16 key2() const { return m ? shadow::load16(m + ZVI_HASH_OFF_KEY2) : zvl_be_load16(at + ZVI_HASH_OFF_KEY2); }
    ZV_U16 result() const
    {
        return m ? shadow::load16(m + ZVI_HASH_OFF_RESULT) : zvl_be_load16(at + ZVI_HASH_OFF_RESULT);
    }
    ZV_U16 tag() const { return m ? shadow::load16(m + ZVI_HASH_OFF_TAG) : zvl_be_load16(at + ZVI_HASH_OFF_TAG); }
    /* Key bytes 8-11 and 4-11 as one word. */
    ZV_U32 key12() const { return m ? shadow::load32(m + ZVI_HASH_OFF_KEY1) : zvl_be_load32(at + ZVI_HASH_OFF_KEY1); }
    std::uint64_t key012() const
    {
        return m ? shadow::load64(m + ZVI_HASH_OFF_KEY0) : zvl_be_load64(at + ZVI_HASH_OFF_KEY0);
    }
    void set_link(ZV_U32 v) const { put32(ZVI_HASH_OFF_LINK, v); }
    void set_key0(ZV_U32 v) const { put32(ZVI_HASH_OFF_KEY0, v); }
    void set_key1(ZV_U16 v) const { put16(ZVI_HASH_OFF_KEY1, v); }
    void set_key2(ZV_U16 v) const { put16(ZVI_HASH_OFF_KEY2, v); }
    void set_result(ZV_U16 v) const { put16(ZVI_HASH_OFF_RESULT, v); }
    void set_tag(ZV_U16 v) const { put16(ZVI_HASH_OFF_TAG, v); }

    Entry slot(ZV_U32 n) const { return Entry{at + n * ZVI_HASH_ENTRY_SIZE}; }
    /* The entry and its copy fetched into the host's caches for writing:
       an insert or a remove touches both once it knows where the key
       lies, and in a large table each is a cache miss of its own. */
    void prefetch() const
    {
        __builtin_prefetch(reinterpret_cast<const void *>(at), 1);
        if (m)
            __builtin_prefetch(m, 1);
    }
    ZV_U32 flags() const { return link() & ZVI_HASH_LINK_FLAGS; }
    /* The link flags as the chip holds them now: the firmware sets and
       clears them in the MAC kinds. */
    ZV_U32 live_flags() const { return zvl_be_load32(at + ZVI_HASH_OFF_LINK) & ZVI_HASH_LINK_FLAGS; }

    /* An entry written whole (six fields, six bus writes) is counted on the
       bus tap at once, its fields written in order with write32/write16:
       they all lie in one bus window. */
    void count_writes(unsigned n) const
    {
        if (ZVL_mem_tap *tap = ZVL_MemTap())
            tap->writes[zvl_mem_bus_of(tap, at)] += n;
    }
    void write32(ZV_U32 off, ZV_U32 v) const
    {
        const ZV_U32 b = ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap32(v);
        std::memcpy(reinterpret_cast<void *>(at + off), &b, 4);
        if (m)
            std::memcpy(m + off, &b, 4);
    }
    void write16(ZV_U32 off, ZV_U16 v) const
    {
        const ZV_U16 b = ZVL_HOST_BIG_ENDIAN ? v : zvl_bswap16(v);
        std::memcpy(reinterpret_cast<void *>(at + off), &b, 2);
        if (m)
            std::memcpy(m + off, &b, 2);
    }

private:
    void put32(ZV_U32 off, ZV_U32 v) const
    {
        zvl_be_store32(at + off, v);
        if (m)
            shadow::store32(m + off, v);
    }
    void put16(ZV_U32 off, ZV_U16 v) const
    {
        zvl_be_store16(at + off, v);
        if (m)
            shadow::store16(m + off, v);
    }
};

/* The table an operation works on: its chip (and the chip's registry context,
   read once per operation: empty for a chip the driver does not have), kind
   and the host offset of virtual bus 21, on which every level-2 block and
   node lies (the registry's copy of the chip's memory map: 0 without one). A
   search reads neither free lists nor its user's limits: its table has no
   context. */
struct Table {
    ZV_U32 chip = 0;
    ZV_U32 kind = 0;
    uintptr_t offset = 0;
    ZV_U16 empty = 0;
    ZV_U16 pointer = 0;
    zvi::ChipContext ctx;
    /* The table's index while an insert or a remove keeps it (MAC kinds):
       every key stored or moved below is noted there. An insert also holds
       the index's free slot for its key and the key's CRC. */
    index::Index *ix = nullptr;
    index::Slot *vacant = nullptr;
    ZV_U32 crc = 0;

    Table() = default;
    Table(ZV_U32 c, ZV_U32 k) : Table(c, k, zvi::ChipContext::of(c)) {}
    Table(ZV_U32 c, ZV_U32 k, const zvi::ChipContext &context)
        : chip(c), kind(k), offset(zvi::vbus_offset(c, ZVI_HASH_VBUS)),
          empty(k == ZVI_HASH_KIND_CIRCUIT ? ZVI_HASH_CIRCUIT_EMPTY : ZVI_HASH_MAC_EMPTY),
          pointer(k == ZVI_HASH_KIND_CIRCUIT ? ZVI_HASH_CIRCUIT_POINTER : ZVI_HASH_MAC_POINTER), ctx(context)
    {
    }

    /* A bus address the driver holds itself (a piece it took, an index slot). */
    uintptr_t host(ZV_U32 bus) const { return offset + bus; }
    ZV_U32 bus(uintptr_t host_address) const { return static_cast<ZV_U32>(host_address - offset); }
    /* A link read from an entry: chip memory, written where the firmware
       writes too (and read from the chip when the host's copy has no page for
       it). It is followed only to `bytes` bytes inside virtual bus 21; else
       ZV_ERR_ZDRV, raised by the conversion, and *out untouched. */
    ZV_status follow(ZV_U32 link, ZV_U32 bytes, Entry *out) const
    {
        uintptr_t at = 0;
        if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_HASH_VBUS, link & ZVI_HASH_LINK_ADDRESS, bytes, &at);
            ZV_ERROR_P(s))
            return s;
        *out = Entry{at};
        return ZV_OK;
    }
    /* A pointer entry's level-2 block. */
    ZV_status block_of(Entry pointer, Entry *out) const { return follow(pointer.link(), ZVI_HASH_BLOCK_SIZE, out); }
    /* In kind 1 a parked entry (value 0xFFFF) counts as empty too. */
    bool is_empty(Entry e) const { return e.tag() == empty; }
    bool is_pointer(Entry e) const { return e.tag() == pointer; }
    /* A kind-1 entry its user switched off (value 0xFFFF) keeps its key
       (non-zero key0): still stored for a remove, which must find it. */
    bool is_parked(Entry e) const
    {
        return kind == ZVI_HASH_KIND_CIRCUIT && e.tag() == ZVI_HASH_CIRCUIT_EMPTY && e.key0() != 0;
    }
    bool holds_key(Entry e) const { return !is_empty(e) || is_parked(e); }
    /* An entry's link flags: the chip's own in the MAC kinds (the firmware
       changes them), the copy's in kind 1 (bare links). */
    ZV_U32 flags_of(Entry e) const { return kind == ZVI_HASH_KIND_CIRCUIT ? e.flags() : e.live_flags(); }
    /* The slot a stored entry belongs to. */
    ZV_U32 slot_of(Entry e) const { return (kind == ZVI_HASH_KIND_CIRCUIT ? e.key0() : e.key1()) & kSlotMask; }

    void clear(Entry e) const
    {
        e.count_writes(6);
        e.write32(ZVI_HASH_OFF_LINK, 0);
        e.write32(ZVI_HASH_OFF_KEY0, 0);
        e.write16(ZVI_HASH_OFF_KEY1, 0);
        e.write16(ZVI_HASH_OFF_KEY2, 0);
        e.write16(ZVI_HASH_OFF_RESULT, 0);
        e.write16(ZVI_HASH_OFF_TAG, empty);
    }
    /* Copies an entry elsewhere: key, result, value and flags; the
       destination's link bits 31-4 become 0. The value goes last but one and
       the link last, so a slot that was a list head stays one until the
       stored key is complete. */
    void copy(Entry from, Entry to) const
    {
        const ZV_U32 key0 = from.key0();
        const ZV_U32 key12 = from.key12();
        const ZV_U16 result = from.result();
        const ZV_U16 tag = from.tag();
        if (ix)
            ix->move((std::uint64_t{key0} << 32) | key12, zvi::crc32_key_words(key0, key12), bus(to.at));
        to.count_writes(6);
        to.write32(ZVI_HASH_OFF_KEY0, key0);
        to.write16(ZVI_HASH_OFF_KEY1, static_cast<ZV_U16>(key12 >> 16));
        to.write16(ZVI_HASH_OFF_KEY2, static_cast<ZV_U16>(key12));
        to.write16(ZVI_HASH_OFF_RESULT, result);
        to.write16(ZVI_HASH_OFF_TAG, tag);
        to.write32(ZVI_HASH_OFF_LINK, flags_of(from));
    }
};

inline bool short_form(ZV_U32 mode)
{
    const ZV_U32 op = mode & ~ZVI_HASH_MODE_REFUSE_ACTIVE & 0xFFu;
    return op == ZVI_HASH_MODE_MEMBER_INSERT || op == ZVI_HASH_MODE_MEMBER_REMOVE;
}

/* A key record in the form its mode gives it, with the bytes a stored entry
   holds for it as whole words: bytes 4-11 (key0, key1, key2) of a full key,
   bytes 8-11 (key1, key2) of a short one. */
struct Key {
    const ZVI_hash_entry &rec;
    bool short_key;
    uint64_t bytes; /* the full key's bytes 4-11, or the short key's 8-11 */

    Key(const ZVI_hash_entry &r, bool short_form_key)
        : rec(r), short_key(short_form_key),
          bytes(short_form_key ? (ZV_U32{r.key2} << 16) | r.result
                               : (uint64_t{r.key0} << 32) | (uint64_t{r.key1} << 16) | r.key2)
    {
    }

    bool matches(Entry e) const
    {
        if (short_key)
            return e.key12() == bytes;
        return e.key012() == bytes;
    }
    /* Writes the record into an entry; the value goes last, so the entry is
       complete before it reads as stored. */
    void store(Entry e, ZV_U32 link) const
    {
        e.count_writes(6);
        e.write32(ZVI_HASH_OFF_LINK, link);
        if (short_key) {
            e.write32(ZVI_HASH_OFF_KEY0, 0);
            e.write16(ZVI_HASH_OFF_KEY1, rec.key2);
            e.write16(ZVI_HASH_OFF_KEY2, rec.result);
            e.write16(ZVI_HASH_OFF_RESULT, 0);
        } else {
            e.write32(ZVI_HASH_OFF_KEY0, rec.key0);
            e.write16(ZVI_HASH_OFF_KEY1, rec.key1);
            e.write16(ZVI_HASH_OFF_KEY2, rec.key2);
            e.write16(ZVI_HASH_OFF_RESULT, rec.result);
        }
        e.write16(ZVI_HASH_OFF_TAG, rec.tag);
    }
    /* Updates a stored entry: its flags; result and value (full) or value
       (short). The key and the link bits 31-4 stay. */
    void update(Entry e) const
    {
        e.set_link((e.link() & ZVI_HASH_LINK_ADDRESS) | (rec.link & ZVI_HASH_LINK_FLAGS));
        if (!short_key)
            e.set_result(rec.result);
        e.set_tag(rec.tag);
    }
};

/* A new key written into an entry, and into the free slot of the table's
   index that the insert holds for it. */
[[gnu::always_inline]] inline void store_key(const Table &t, const Key &k, Entry e, ZV_U32 link)
{
    k.store(e, link);
    if (t.ix)
        t.ix->fill(t.vacant, k.bytes, t.bus(e.at), t.crc);
}

/* The accounting of a user without limits. */
struct NoLimits {
    struct Port {};
    static constexpr bool on = false;
    ZV_status check_new(ZV_U32, ZV_U32, Port *) const { return ZV_OK; }
    void count(Port &) const {}
    void abandon(Port &) const {}
    ZV_status check_move(ZV_U32, ZV_U32, ZV_U32, ZV_U32, Port *, Port *) const { return ZV_OK; }
    void transfer(Port &, Port &) const {}
    ZV_status find(ZV_U32, ZV_U32, Port *) const { return ZV_OK; }
    void release(Port &) const {}
};

/* ---- level-2 blocks and nodes ------------------------------------------------- */

/* The chip's registry list of a type, handed to the free-list calls as a
   given list so that they need not find it again; NULL for a chip the driver
   does not have (the calls then raise their own error for it). */
inline ZVI_mem_free_list *free_list(const Table &t, ZV_U32 type)
{
    return t.ctx ? t.ctx.find<zvi::slot::FreeList>(type) : nullptr;
}

/* count entries from `host` written empty (link 0, key 0, result 0, value
   `tag`: four bus writes each), on the chip and in the host's copy. A
   level-2 block or a node is not a table of its own: no index starts here. */
inline void clear_entries(uintptr_t host, ZV_U32 count, ZV_U16 tag)
{
    if (ZVL_mem_tap *tap = ZVL_MemTap())
        tap->writes[zvl_mem_bus_of(tap, host)] += std::uint64_t{count} * 4;
    const ZV_U32 last = ZVL_HOST_BIG_ENDIAN ? ZV_U32{tag} : zvl_bswap32(tag);
    for (ZV_U32 i = 0; i < count; i++) {
        const uintptr_t e = host + uintptr_t{i} * ZVI_HASH_ENTRY_SIZE;
        const ZV_U32 words[4] = {0, 0, 0, last};
        std::memcpy(reinterpret_cast<void *>(e), words, sizeof words);
    }
    shadow::cleared(host, count, tag);
}

/* A level-2 block (free list 4) or a node (free list 5): recycled when the
   list gives one, else fresh chip memory on virtual bus 21; cleared. */
inline ZV_status ZVI_HashPieceGet(const Table &t, ZV_U32 type, ZV_U32 *bus_out)
{
    ZV_U32 address = 0;
    ZVI_mem_free_list *list = free_list(t, type);
    if (ZV_status s = ZVI_IwMemFreeListGet(&address, list, t.chip, list ? 0 : type); ZV_ERROR_P(s))
        return s;
    const ZV_U32 size = type == ZVI_IW_FREE_LIST_MAC_BLOCKS ? ZVI_HASH_BLOCK_SIZE : ZVI_HASH_ENTRY_SIZE;
    /* The list hands out its oldest piece, freed long ago and cold in the
       host's caches (after a mass removal, hundreds of thousands queue):
       the one the next get will hand out is fetched now, for writing, so
       that its clearing then does not wait for memory. */
    if (const ZV_U32 next = ZVI_IwMemFreeListNext(list)) {
        const uintptr_t at = t.host(next);
        __builtin_prefetch(reinterpret_cast<const void *>(at), 1);
        __builtin_prefetch(reinterpret_cast<const void *>(at + size - 1), 1);
        if (size > 64)
            __builtin_prefetch(reinterpret_cast<const void *>(at + 64), 1);
    }
    if (address == 0) {
        const uintptr_t host = ZVI_host_malloc(t.chip, ZVI_HASH_VBUS, size, ZVI_HASH_ENTRY_SIZE);
        if (host == 0)
            return ZVI_ERROR(ZV_ERR_IW_MACLOOKUP_ALLOCATION);
        address = t.bus(host);
    }
    clear_entries(t.host(address), size / ZVI_HASH_ENTRY_SIZE, t.empty);
    *bus_out = address;
    return ZV_OK;
}

/* Back to its free list: reused only after the list's delay. */
inline ZV_status ZVI_HashPiecePut(const Table &t, ZV_U32 type, ZV_U32 address)
{
    ZVI_mem_free_list *list = free_list(t, type);
    return ZVI_IwMemFreeListPut(address, list, t.chip, list ? 0 : type);
}

/* Pieces taken for one insert: given back unless the insert keeps them. */
struct Pieces {
    const Table &t;
    ZV_U32 block = 0;
    ZV_U32 node[2] = {0, 0};
    bool kept = false;

    ~Pieces()
    {
        if (kept)
            return;
        for (ZV_U32 n : node)
            if (n)
                (void)ZVI_HashPiecePut(t, ZVI_IW_FREE_LIST_MAC_NODES, n);
        if (block)
            (void)ZVI_HashPiecePut(t, ZVI_IW_FREE_LIST_MAC_BLOCKS, block);
    }
};

/* A list of two under `head`: node 1 holds the record and links to node 2, a
   copy of `old`. The head's link and value go last. */
inline void ZVI_CreateLinkList(const Table &t, const Key &k, Entry head, Entry old, ZV_U32 node1, ZV_U32 node2)
{
    const Entry n1{t.host(node1)};
    const Entry n2{t.host(node2)};
    t.copy(old, n2);
    store_key(t, k, n1, (k.rec.link & ZVI_HASH_LINK_FLAGS) | node2);
    head.set_key1(2);
    head.set_link(node1);
    head.set_tag(t.pointer);
}

/* Node `node` holds the record and goes after `last`, the end of a list. A
   node carries the record's flags; in kind 1 its link is bare. */
inline void ZVI_IwInsertHashLinkList(const Table &t, const Key &k, Entry last, ZV_U32 node)
{
    const ZV_U32 node_link = t.kind == ZVI_HASH_KIND_CIRCUIT ? 0 : (k.rec.link & ZVI_HASH_LINK_FLAGS);
    store_key(t, k, Entry{t.host(node)}, node_link);
    last.set_link(t.flags_of(last) | node);
}

/* A walk of a list's links stops on a repeat (a self-link or a cycle) with
   no state per node: the address met at each power of two of steps is kept,
   and a walk that meets it again has gone round. A cycle is met within
   twice the nodes before it and in it. */
struct RepeatGuard {
    ZV_U32 kept;
    ZV_U32 steps = 0;
    ZV_U32 span = 1;

    explicit RepeatGuard(ZV_U32 head_bus) : kept(head_bus) {}
    /* The next link of the walk: true when its address was met before. */
    bool again(ZV_U32 link)
    {
        const ZV_U32 a = link & ZVI_HASH_LINK_ADDRESS;
        if (a == kept)
            return true;
        if (++steps == span) {
            kept = a;
            steps = 0;
            span = span < 0x80000000u ? span << 1 : span;
        }
        return false;
    }
};

/* Walks a list from its head: on a match *node is the matching node and
   *previous its predecessor (the head for the first node); otherwise *node
   is untouched and *previous the last node.
   @return ZV_ERR_ZDRV when a link leaves virtual bus 21 or the list goes
           round (raised), before anything is changed */
inline ZV_status ZVI_SearchLinkList(const Table &t, Entry head, const Key &k, Entry *previous, Entry *node,
                                    bool *found)
{
    *previous = head;
    *found = false;
    RepeatGuard guard(t.bus(head.at));
    for (ZV_U32 link = head.link(); (link & ZVI_HASH_LINK_ADDRESS) != 0;) {
        if (guard.again(link))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        Entry e;
        if (ZV_status s = t.follow(link, ZVI_HASH_ENTRY_SIZE, &e); ZV_ERROR_P(s))
            return s;
        if (k.matches(e)) {
            *node = e;
            *found = true;
            return ZV_OK;
        }
        *previous = e;
        link = e.link();
    }
    return ZV_OK;
}

/* The last node of a list (a key known absent is appended there): links
   only, no key compared; refused as ZVI_SearchLinkList. */
inline ZV_status last_node(const Table &t, Entry head, Entry *last)
{
    *last = head;
    RepeatGuard guard(t.bus(head.at));
    for (ZV_U32 link = head.link(); (link & ZVI_HASH_LINK_ADDRESS) != 0; link = last->link()) {
        if (guard.again(link))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status s = t.follow(link, ZVI_HASH_ENTRY_SIZE, last); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

/* The search word of a hit: value in the upper half-word, result in the
   lower; both half-words read as one word and turned about. */
inline ZV_status search_word(uintptr_t at)
{
    const ZV_U32 w = zvl_be_load32(at + ZVI_HASH_OFF_RESULT); /* result, value */
    return (w << 16) | (w >> 16);
}

/* Everything one operation needs of its table, worked out once per call: the
   table record (chip, kind, bus-21 offset), entry 0 and the key's bucket and
   slot. */
struct Lookup {
    Table t;
    uintptr_t base = 0;
    ZV_U32 mask = 0;
    ZV_U32 crc = 0; /* of the key's eight hashed bytes; the bucket is its low bits */
    ZV_U32 bucket = 0;
    ZV_U32 slot = 0;

    /* The table's index (MAC kinds), NULL without one. */
    index::Index *indexed() const
    {
        return t.kind == ZVI_HASH_KIND_CIRCUIT ? nullptr : index::of(base, mask + 1);
    }
    Entry bucket_entry() const { return Entry{base + uintptr_t{bucket} * ZVI_HASH_ENTRY_SIZE}; }
};

/* The bucket and slot of a key in a located table: the eight hashed key bytes
   as two words, most significant first, through the CRC in one step. */
[[gnu::always_inline]] inline void place(Lookup *out, const ZVI_hash_entry &key, ZV_U32 mask, bool short_key)
{
    const bool circuit = out->t.kind == ZVI_HASH_KIND_CIRCUIT;
    const ZV_U32 word0 = circuit ? key.key0 : short_key ? 0 : key.key0;
    const ZV_U16 half1 = circuit ? 0 : short_key ? key.key2 : key.key1;
    const ZV_U16 half2 = circuit ? key.key2 : short_key ? key.result : key.key2;
    out->mask = mask;
    out->crc = zvi::crc32_key_words(word0, (ZV_U32{half1} << 16) | half2);
    out->bucket = out->crc & mask;
    out->slot = (circuit ? key.key0 : short_key ? key.key2 : key.key1) & kSlotMask;
}

/* The registry's byte table is still built for its other readers. The flag
   is read in place: a call here would make every lookup keep its values in
   saved registers across it. */
inline void crc_table_ready()
{
    if (!zvi::crc32_table_ready()) [[unlikely]]
        (void)ZVI_GenerateCrc32Table();
}

/* A search: reads only. The bucket, then its level-2 slot, then the slot's
   list. */
[[gnu::always_inline]] inline ZV_status ZVI_HashSearch(const Lookup &l, const Key &k, ZV_status absent, uintptr_t *found)
{
    const Table &t = l.t;
    if (const index::Index *ix = l.indexed()) {
        /* Straight to the entry: of the chip only its result and value. */
        const index::Slot *s = ix->find(k.bytes, l.crc);
        if (!s)
            return absent;
        *found = t.host(s->where);
        return search_word(*found);
    }
    const Entry b = l.bucket_entry();
    Entry hit{0};
    if (t.is_empty(b))
        return absent;
    if (!t.is_pointer(b)) {
        if (!k.matches(b))
            return absent;
        hit = b;
    } else {
        /* A broken link (raised by the walk) finds nothing. */
        Entry block;
        if (ZV_ERROR_P(t.block_of(b, &block)))
            return absent;
        const Entry s = block.slot(l.slot);
        if (t.is_empty(s))
            return absent;
        if (t.is_pointer(s)) {
            bool listed = false;
            Entry previous;
            if (ZV_ERROR_P(ZVI_SearchLinkList(t, s, k, &previous, &hit, &listed)) || !listed)
                return absent;
        } else if (k.matches(s)) {
            hit = s;
        } else {
            return absent;
        }
    }
    *found = hit.at;
    return search_word(hit.at);
}

/* The lowest occupied slot of a pointer bucket back into the bucket. */
inline ZV_status pop_to_bucket(const Table &t, Entry b)
{
    const ZV_U32 occupied = b.key0() & 0xFFu;
    if (occupied == 0)
        return ZVI_ERROR(ZV_ERR_INCONSISTENT_HASH_TABLE);
    const ZV_U32 n = static_cast<ZV_U32>(__builtin_ctz(occupied));
    Entry block;
    if (ZV_status s = t.block_of(b, &block); ZV_ERROR_P(s))
        return s;
    t.copy(block.slot(n), b);
    return ZVI_HashPiecePut(t, ZVI_IW_FREE_LIST_MAC_BLOCKS, t.bus(block.at));
}

/* ---- insert ----------------------------------------------------------------------- */

/* Step 4 of an insert (a search never gets here): the key is in entry e. */
template <typename A>
[[gnu::always_inline]] inline ZV_status ZVI_HashMatchUpdate(const Table &t, const Key &k, ZV_U32 mode, Entry e,
                                                            const A &acc)
{
    typename A::Port old_port, new_port;
    if (acc.on) {
        if (ZV_status s = acc.check_move(e.result(), e.tag(), k.rec.result, k.rec.tag, &old_port, &new_port);
            ZV_ERROR_P(s))
            return s;
    }
    if ((mode & ZVI_HASH_MODE_REFUSE_ACTIVE) && t.kind == ZVI_HASH_KIND_CIRCUIT && e.tag() != ZVI_HASH_CIRCUIT_EMPTY) {
        if (acc.on)
            acc.abandon(new_port);
        return ZVI_ERROR(ZV_ERR_CH_ALREADY_CREATED);
    }
    if (acc.on)
        acc.transfer(old_port, new_port);
    k.update(e);
    return ZV_OK;
}

/* 2b. A new key at the end of a slot's list (after `last`). */
template <typename A>
[[gnu::noinline]] ZV_status ZVI_HashListAppend(const Table &t, const Key &k, const A &acc, Entry b, Entry s,
                                               Entry last)
{
    typename A::Port port;
    if (ZV_status st = acc.check_new(k.rec.result, k.rec.tag, &port); ZV_ERROR_P(st))
        return st;
    Pieces pieces{t};
    if (ZV_status st = ZVI_HashPieceGet(t, ZVI_IW_FREE_LIST_MAC_NODES, &pieces.node[0]); ZV_ERROR_P(st)) {
        acc.abandon(port);
        return st;
    }
    ZVI_IwInsertHashLinkList(t, k, last, pieces.node[0]);
    pieces.kept = true;
    s.set_key1(static_cast<ZV_U16>(s.key1() + 1));
    b.set_key1(static_cast<ZV_U16>(b.key1() + 1));
    acc.count(port);
    return ZV_OK;
}

/* 2d. A new key in a slot that holds another: the slot becomes a list of two. */
template <typename A>
[[gnu::noinline]] ZV_status ZVI_HashSlotToList(const Table &t, const Key &k, const A &acc, Entry b, Entry s)
{
    typename A::Port port;
    if (ZV_status st = acc.check_new(k.rec.result, k.rec.tag, &port); ZV_ERROR_P(st))
        return st;
    Pieces pieces{t};
    for (ZV_U32 &n : pieces.node)
        if (ZV_status st = ZVI_HashPieceGet(t, ZVI_IW_FREE_LIST_MAC_NODES, &n); ZV_ERROR_P(st)) {
            acc.abandon(port);
            return st;
        }
    ZVI_CreateLinkList(t, k, s, s, pieces.node[0], pieces.node[1]);
    pieces.kept = true;
    b.set_key1(static_cast<ZV_U16>(b.key1() + 1));
    acc.count(port);
    return ZV_OK;
}

/* 3. A new key in a bucket that holds another: both go to a new level-2
   block, the bucket's link, value and counts last. */
template <typename A>
[[gnu::noinline]] ZV_status ZVI_HashBucketToBlock(const Table &t, const Key &k, const A &acc, Entry b, ZV_U32 slot)
{
    typename A::Port port;
    if (ZV_status s = acc.check_new(k.rec.result, k.rec.tag, &port); ZV_ERROR_P(s))
        return s;
    Pieces pieces{t};
    if (ZV_status s = ZVI_HashPieceGet(t, ZVI_IW_FREE_LIST_MAC_BLOCKS, &pieces.block); ZV_ERROR_P(s)) {
        acc.abandon(port);
        return s;
    }
    const Entry l{t.host(pieces.block)};
    const ZV_U32 s_old = t.slot_of(b);
    ZV_U32 mask;
    if (s_old != slot) {
        t.copy(b, l.slot(s_old));
        store_key(t, k, l.slot(slot), k.rec.link);
        mask = (1u << s_old) | (1u << slot);
    } else {
        for (ZV_U32 &n : pieces.node)
            if (ZV_status s = ZVI_HashPieceGet(t, ZVI_IW_FREE_LIST_MAC_NODES, &n); ZV_ERROR_P(s)) {
                acc.abandon(port);
                return s;
            }
        ZVI_CreateLinkList(t, k, l.slot(slot), b, pieces.node[0], pieces.node[1]);
        mask = 1u << slot;
    }
    pieces.kept = true;
    b.set_link(pieces.block);
    b.set_tag(t.pointer);
    b.set_key0(mask);
    b.set_key1(2);
    acc.count(port);
    return ZV_OK;
}

/* An insert or update (any mode but search) once the key is located. The
   walk comes first: a key already stored is updated in one place, whichever
   level holds it; a new key goes where the walk stopped. */
template <typename A>
[[gnu::always_inline]] inline ZV_status ZVI_HashInsertAt(const Lookup &at, const Key &k, ZV_U32 mode, const A &acc)
{
    const ZVI_hash_entry *key = &k.rec;
    Table t = at.t;
    const Entry b = at.bucket_entry();
    b.prefetch();
    /* With an index the key is found there, or known absent: the walk
       below then only finds where it goes, comparing no key. */
    bool absent = false;
    if (index::Index *ix = at.indexed()) [[likely]] {
        bool found = false;
        index::Slot *held = nullptr;
        if ((k.short_key && ix->wide()) || key->tag == t.empty || key->tag == t.pointer ||
            !(held = ix->probe(k.bytes, at.crc, &found))) [[unlikely]] {
            /* A state the index does not follow, or no room for the key:
               the table is walked from now on. */
            ix->disable();
        } else if (found) {
            /* 4. The key is stored: updated where it lies. */
            return ZVI_HashMatchUpdate(t, k, mode, Entry{t.host(held->where)}, acc);
        } else {
            t.ix = ix;
            t.vacant = held;
            t.crc = at.crc;
            absent = true;
        }
    }
    const ZV_U32 kind = t.kind;
    const ZV_U32 slot = at.slot;
    typename A::Port port;
    Entry hit{0};

    if (t.is_empty(b)) {
        /* 1. An empty bucket takes the key. */
        if (ZV_status s = acc.check_new(key->result, key->tag, &port); ZV_ERROR_P(s))
            return s;
        store_key(t, k, b, key->link);
        acc.count(port);
        return ZV_OK;
    }
    if (t.is_pointer(b)) {
        /* 2. A pointer bucket: its level-2 slot. */
        Entry block;
        if (ZV_status st = t.block_of(b, &block); ZV_ERROR_P(st))
            return st;
        const Entry s = block.slot(slot);
        if (t.is_empty(s)) {
            if (ZV_status st = acc.check_new(key->result, key->tag, &port); ZV_ERROR_P(st))
                return st;
            /* A parked circuit entry there is counted already. */
            const bool parked = kind == ZVI_HASH_KIND_CIRCUIT && s.key0() != 0;
            store_key(t, k, s, key->link);
            b.set_key0(b.key0() | (1u << slot));
            if (!parked)
                b.set_key1(static_cast<ZV_U16>(b.key1() + 1));
            acc.count(port);
            return ZV_OK;
        }
        if (t.is_pointer(s)) {
            Entry last;
            if (absent) {
                if (ZV_status st = last_node(t, s, &last); ZV_ERROR_P(st))
                    return st;
                return ZVI_HashListAppend(t, k, acc, b, s, last);
            }
            bool found = false;
            if (ZV_status st = ZVI_SearchLinkList(t, s, k, &last, &hit, &found); ZV_ERROR_P(st))
                return st;
            if (!found)
                return ZVI_HashListAppend(t, k, acc, b, s, last);
        } else if (!absent && k.matches(s)) {
            hit = s;
        } else {
            return ZVI_HashSlotToList(t, k, acc, b, s);
        }
    } else if (!absent && k.matches(b)) {
        /* 4. The bucket holds the key. */
        hit = b;
    } else {
        /* 3. The bucket holds another key: both go to a new level-2 block. */
        return ZVI_HashBucketToBlock(t, k, acc, b, slot);
    }
    return ZVI_HashMatchUpdate(t, k, mode, hit, acc);
}

/* ---- remove ----------------------------------------------------------------------- */

/* A remove once the key is located. */
template <typename A>
[[gnu::always_inline]] inline ZV_status ZVI_HashRemoveAt(const Lookup &at, const Key &k, const A &acc)
{
    Table t = at.t;
    const ZV_U32 slot = at.slot;
    const Entry b = at.bucket_entry();
    b.prefetch();
    typename A::Port port;
    /* The port of the entry found, looked up before anything changes. */
    auto port_of = [&](Entry e) -> ZV_status {
        return acc.on ? acc.find(e.result(), e.tag(), &port) : ZV_status{ZV_OK};
    };
    auto release = [&] {
        if (acc.on)
            acc.release(port);
    };
    /* After a key went from below a pointer bucket: pop at 2, else count down. */
    auto bucket_done = [&]() -> ZV_status {
        if (b.key1() == 2)
            return pop_to_bucket(t, b);
        b.set_key1(static_cast<ZV_U16>(b.key1() - 1));
        return ZV_OK;
    };

    /* Where the key lies: the bucket itself, its level-2 slot, or a node of
       the slot's list (with the entry linking to it). The index names the
       entry; without one the structure is walked and keys compared. */
    enum class Place { bucket, slot, node };
    Place place;
    Entry s, node, previous;
    index::Slot *held = nullptr;
    if (index::Index *ix = at.indexed()) [[likely]] {
        if (k.short_key && ix->wide()) [[unlikely]] {
            ix->disable();
        } else if (!(held = ix->find_stored(k.bytes, at.crc))) {
            return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
        } else {
            t.ix = ix;
            t.crc = at.crc;
        }
    }
    if (held) {
        const ZV_U32 where = held->where;
        if (where == t.bus(b.at)) {
            place = Place::bucket;
        } else {
            Entry{t.host(where)}.prefetch();
            Entry block;
            if (ZV_status st = t.block_of(b, &block); ZV_ERROR_P(st))
                return st;
            s = block.slot(slot);
            if (where == t.bus(s.at)) {
                place = Place::slot;
            } else {
                /* A list node: the entry linking to it is the one before. */
                place = Place::node;
                node = Entry{t.host(where)};
                previous = s;
                RepeatGuard guard(t.bus(s.at));
                for (ZV_U32 link = s.link(); (link & ZVI_HASH_LINK_ADDRESS) != where; link = previous.link()) {
                    if ((link & ZVI_HASH_LINK_ADDRESS) == 0) [[unlikely]]
                        return ZVI_ERROR(ZV_ERR_INCONSISTENT_HASH_TABLE);
                    if (guard.again(link)) [[unlikely]]
                        return ZVI_ERROR(ZV_ERR_ZDRV);
                    if (ZV_status st = t.follow(link, ZVI_HASH_ENTRY_SIZE, &previous); ZV_ERROR_P(st))
                        return st;
                }
            }
        }
    } else if (t.is_pointer(b)) {
        Entry block;
        if (ZV_status st = t.block_of(b, &block); ZV_ERROR_P(st))
            return st;
        s = block.slot(slot);
        if (t.is_pointer(s)) {
            bool found = false;
            if (ZV_status st = ZVI_SearchLinkList(t, s, k, &previous, &node, &found); ZV_ERROR_P(st))
                return st;
            if (!found)
                return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
            place = Place::node;
        } else if (t.holds_key(s) && k.matches(s)) {
            place = Place::slot;
        } else {
            return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
        }
    } else if (t.holds_key(b) && k.matches(b)) {
        place = Place::bucket;
    } else {
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    }
    /* The key's slot of the index goes before any other key moves. */
    auto unindex = [&] {
        if (held)
            t.ix->erase(held);
    };

    switch (place) {
    case Place::bucket:
        if (ZV_status st = port_of(b); ZV_ERROR_P(st))
            return st;
        release();
        unindex();
        t.clear(b);
        return ZV_OK;
    case Place::slot:
        if (ZV_status st = port_of(s); ZV_ERROR_P(st))
            return st;
        b.set_key0(b.key0() & ~(1u << slot));
        release();
        unindex();
        t.clear(s);
        return bucket_done();
    case Place::node:
        break;
    }
    if (ZV_status st = port_of(node); ZV_ERROR_P(st))
        return st;
    /* A list of two keeps one node, which goes up into the slot: the node
       left is reached before anything changes (the first, or the one after
       the node going). */
    const bool folds = s.key1() == 2;
    Entry kept;
    if (folds) {
        const ZV_U32 rest = previous.at == s.at ? node.link() : s.link();
        if ((rest & ZVI_HASH_LINK_ADDRESS) == t.bus(node.at) || (rest & ZVI_HASH_LINK_ADDRESS) == t.bus(s.at))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status st = t.follow(rest, ZVI_HASH_ENTRY_SIZE, &kept); ZV_ERROR_P(st))
            return st;
    }
    const ZV_U32 gone = t.bus(node.at);
    previous.set_link(t.flags_of(previous) | (node.link() & ZVI_HASH_LINK_ADDRESS));
    release();
    unindex();
    t.clear(node);
    ZV_status put = ZVI_HashPiecePut(t, ZVI_IW_FREE_LIST_MAC_NODES, gone);
    if (folds) {
        const ZV_U32 last = t.bus(kept.at);
        t.copy(kept, s);
        const ZV_status put_last = ZVI_HashPiecePut(t, ZVI_IW_FREE_LIST_MAC_NODES, last);
        const ZV_status done = bucket_done();
        return ZV_ERROR_P(put) ? put : ZV_ERROR_P(put_last) ? put_last : done;
    }
    s.set_key1(static_cast<ZV_U16>(s.key1() - 1));
    b.set_key1(static_cast<ZV_U16>(b.key1() - 1));
    return put;
}

} // namespace zvi::hash

#endif
