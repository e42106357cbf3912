// Interworking hash tables (bucket -> level-2 block -> list) and the MAC
// forwarding entries built on them. See the header for the structure and its
// invariants.
#define ZVI_SOURCE "../sources/core/zvi_hash_table"
#include "core/zvi_status.h"

#include "iw/core/zvi_hash_table.h"

#include <algorithm>

#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_crc32.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/system/zvi_module_records.h"
#include "core/zvi_registry_call.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/core/zvi_iw_mem_free_list.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/ima/zvi_ima.h"
#include "zvl_access.h"

extern "C" const ZV_U8 zvi_hash_size_power_of_two[ZVI_HASH_MAX_SIZE_CODE + 1] = {5,  6,  7,  8,  9,  10, 11, 12,
                                                                                  13, 14, 15, 16, 17, 18, 19, 20};

namespace {

constexpr ZV_U32 kSlotMask = ZVI_HASH_LEVEL2_SLOTS - 1;

/* One 16-byte entry in chip memory (big-endian fields at fixed offsets). */
struct Entry {
    uintptr_t at;

    ZV_U32 link() const { return zvl_be_load32(at + ZVI_HASH_OFF_LINK); }
    ZV_U32 key0() const { return zvl_be_load32(at + ZVI_HASH_OFF_KEY0); }
    ZV_U16 key1() const { return zvl_be_load16(at + ZVI_HASH_OFF_KEY1); }
    ZV_U16 key2() const { return zvl_be_load16(at + ZVI_HASH_OFF_KEY2); }
    ZV_U16 result() const { return zvl_be_load16(at + ZVI_HASH_OFF_RESULT); }
    ZV_U16 tag() const { return zvl_be_load16(at + ZVI_HASH_OFF_TAG); }
    void set_link(ZV_U32 v) const { zvl_be_store32(at + ZVI_HASH_OFF_LINK, v); }
    void set_key0(ZV_U32 v) const { zvl_be_store32(at + ZVI_HASH_OFF_KEY0, v); }
    void set_key1(ZV_U16 v) const { zvl_be_store16(at + ZVI_HASH_OFF_KEY1, v); }
    void set_key2(ZV_U16 v) const { zvl_be_store16(at + ZVI_HASH_OFF_KEY2, v); }
    void set_result(ZV_U16 v) const { zvl_be_store16(at + ZVI_HASH_OFF_RESULT, v); }
    void set_tag(ZV_U16 v) const { zvl_be_store16(at + ZVI_HASH_OFF_TAG, v); }

    Entry slot(ZV_U32 n) const { return Entry{at + n * ZVI_HASH_ENTRY_SIZE}; }
    ZV_U32 flags() const { return link() & ZVI_HASH_LINK_FLAGS; }
};

/* The table an operation works on: its chip (and the chip's registry context,
   read once per operation: empty for a chip the driver does not have), kind
   and the host offset of virtual bus 21, on which every level-2 block and
   node lies (the registry's copy of the chip's memory map: 0 without one). A
   search reads neither free lists nor bridge ports: its table has no
   context. */
struct Table {
    ZV_U32 chip = 0;
    ZV_U32 kind = 0;
    uintptr_t offset = 0;
    ZV_U16 empty = 0;
    ZV_U16 pointer = 0;
    zvi::ChipContext ctx;

    Table() = default;
    Table(ZV_U32 c, ZV_U32 k) : Table(c, k, zvi::ChipContext::of(c)) {}
    Table(ZV_U32 c, ZV_U32 k, const zvi::ChipContext &context)
        : chip(c), kind(k), offset(zvi::vbus_offset(c, ZVI_HASH_VBUS)),
          empty(k == ZVI_HASH_KIND_CIRCUIT ? ZVI_HASH_CIRCUIT_EMPTY : ZVI_HASH_MAC_EMPTY),
          pointer(k == ZVI_HASH_KIND_CIRCUIT ? ZVI_HASH_CIRCUIT_POINTER : ZVI_HASH_MAC_POINTER), ctx(context)
    {
    }

    uintptr_t host(ZV_U32 bus) const { return offset + bus; }
    ZV_U32 bus(uintptr_t host_address) const { return static_cast<ZV_U32>(host_address - offset); }
    Entry follow(ZV_U32 link) const { return Entry{host(link & ZVI_HASH_LINK_ADDRESS)}; }
    /* In kind 1 a parked entry (value 0xFFFF) counts as empty too. */
    bool is_empty(Entry e) const { return e.tag() == empty; }
    bool is_pointer(Entry e) const { return e.tag() == pointer; }
    /* The slot a stored entry belongs to. */
    ZV_U32 slot_of(Entry e) const { return (kind == ZVI_HASH_KIND_CIRCUIT ? e.key0() : e.key1()) & kSlotMask; }

    void clear(Entry e) const
    {
        e.set_link(0);
        e.set_key0(0);
        e.set_key1(0);
        e.set_key2(0);
        e.set_result(0);
        e.set_tag(empty);
    }
    /* Copies an entry elsewhere: key, result, value and flags; the
       destination's link bits 31-4 become 0. The value goes last but one and
       the link last, so a slot that was a list head stays one until the
       stored key is complete. */
    void copy(Entry from, Entry to) const
    {
        to.set_key0(from.key0());
        to.set_key1(from.key1());
        to.set_key2(from.key2());
        to.set_result(from.result());
        to.set_tag(from.tag());
        to.set_link(from.flags());
    }
};

bool short_form(ZV_U32 mode)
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
            return zvl_be_load32(e.at + ZVI_HASH_OFF_KEY1) == bytes;
        return zvl_be_load64(e.at + ZVI_HASH_OFF_KEY0) == bytes;
    }
    /* Writes the record into an entry; the value goes last, so the entry is
       complete before it reads as stored. */
    void store(Entry e, ZV_U32 link) const
    {
        e.set_link(link);
        if (short_key) {
            e.set_key0(0);
            e.set_key1(rec.key2);
            e.set_key2(rec.result);
            e.set_result(0);
        } else {
            e.set_key0(rec.key0);
            e.set_key1(rec.key1);
            e.set_key2(rec.key2);
            e.set_result(rec.result);
        }
        e.set_tag(rec.tag);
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

/* ---- bridge-port accounting ------------------------------------------------ */

/* A bridge port's learned-MAC record and the half-word of its counter entry
   that carries the MAC-limit bit (0 when the chip has no counter table). */
struct BridgePort {
    ZVI_iw_bport_entry *rec = nullptr;
    uintptr_t full_word = 0;

    bool full() const { return rec->mac_count >= rec->max_mac_addresses; }
    void mark()
    {
        if (!full_word)
            return;
        ZV_U16 v = zvl_be_load16(full_word);
        v = rec->mac_count == rec->max_mac_addresses ? (v | ZVI_HASH_PORT_FULL_BIT) : (v & ~ZVI_HASH_PORT_FULL_BIT);
        zvl_be_store16(full_word, v);
    }
    /* One more entry behind the port (the caller checked the limit). */
    void count()
    {
        rec->mac_count++;
        if (rec->mac_count == rec->max_mac_addresses)
            mark();
    }
    /* One entry less (never below 0). */
    void release()
    {
        if (rec->mac_count > 0)
            rec->mac_count--;
        if (rec->mac_count != rec->max_mac_addresses)
            mark();
    }
};

/* The chip's bridge-port list and the host address of its port counter
   table (0 when none), read from their registry slots once per operation:
   an update looks up two ports through one read of each. */
struct PortTable {
    const ZVI_iw_port_list *list = nullptr;
    uintptr_t counters = 0;

    explicit PortTable(const zvi::ChipContext &c)
    {
        if (!c)
            return;
        list = c.find<zvi::slot::IwPorts>();
        const ZVI_iw_global_record *global = c.find<zvi::slot::IwGlobal>();
        counters = global ? global->iw_bases[ZVI_IW_BASE_IW_PORT_COUNTERS + 1] : 0;
    }
};

/* Every learned address goes through here: no calls out. */
inline ZV_status ZVI_HashBridgePortGet(const PortTable &ports, ZV_U32 index, BridgePort *out)
{
    const ZVI_iw_port_list *list = ports.list;
    const ZVI_iw_port_entry *port = list && list->entries && index < list->count ? &list->entries[index] : nullptr;
    auto *rec = port ? static_cast<ZVI_iw_bport_entry *>(port->shadow) : nullptr;
    if (!rec) [[unlikely]]
        return ZVI_ERROR(ZV_ERR_CONFIG);
    out->rec = rec;
    out->full_word = ports.counters ? ports.counters + uintptr_t{index} * ZVI_HASH_PORT_COUNTER_ENTRY +
                                          ZVI_HASH_PORT_FULL_OFFSET
                                    : 0;
    return ZV_OK;
}

/* The accounting of one operation: active in kind 0 for modes 1 and 5. Ports
   are looked up and checked before the table changes and counted after. */
struct Accounting {
    const zvi::ChipContext &ctx;
    bool on;

    /* A new key behind port p: refused at the limit. */
    ZV_status check_new(ZV_U32 p, BridgePort *port) const
    {
        if (!on)
            return ZV_OK;
        if (ZV_status s = ZVI_HashBridgePortGet(PortTable(ctx), p, port); ZV_ERROR_P(s))
            return s;
        if (port->full())
            return ZVI_ERROR(ZV_ERR_BPORT_MAX_MAC);
        return ZV_OK;
    }
    void count(BridgePort &port) const
    {
        if (on)
            port.count();
    }
};

/* ---- level-2 blocks and nodes ------------------------------------------------- */

/* The chip's registry list of a type, handed to the free-list calls as a
   given list so that they need not find it again; NULL for a chip the driver
   does not have (the calls then raise their own error for it). */
ZVI_mem_free_list *free_list(const Table &t, ZV_U32 type)
{
    return t.ctx ? t.ctx.find<zvi::slot::FreeList>(type) : nullptr;
}

/* A level-2 block (free list 4) or a node (free list 5): recycled when the
   list gives one, else fresh chip memory on virtual bus 21; cleared. */
ZV_status ZVI_HashPieceGet(const Table &t, ZV_U32 type, ZV_U32 *bus_out)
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
    ZVI_HashClear(t.host(address), size / ZVI_HASH_ENTRY_SIZE, t.empty);
    *bus_out = address;
    return ZV_OK;
}

/* Back to its free list: reused only after the list's delay. */
ZV_status ZVI_HashPiecePut(const Table &t, ZV_U32 type, ZV_U32 address)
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
void ZVI_CreateLinkList(const Table &t, const Key &k, Entry head, Entry old, ZV_U32 node1, ZV_U32 node2)
{
    const Entry n1{t.host(node1)};
    const Entry n2{t.host(node2)};
    t.copy(old, n2);
    k.store(n1, (k.rec.link & ZVI_HASH_LINK_FLAGS) | node2);
    head.set_key1(2);
    head.set_link(node1);
    head.set_tag(t.pointer);
}

/* Walks a list from its head: on a match *node is the matching node and the
   result its predecessor (the head for the first node); otherwise *node is
   empty and the result is the last node. */
Entry ZVI_SearchLinkList(const Table &t, Entry head, const Key &k, Entry *node, bool *found)
{
    Entry previous = head;
    *found = false;
    for (ZV_U32 link = head.link(); (link & ZVI_HASH_LINK_ADDRESS) != 0;) {
        const Entry e = t.follow(link);
        if (k.matches(e)) {
            *node = e;
            *found = true;
            return previous;
        }
        previous = e;
        link = e.link();
    }
    return previous;
}

/* ---- the owner records the lookups read ---------------------------------------- */

bool in(ZV_U32 v, ZV_U32 lo, ZV_U32 hi) { return v >= lo && v <= hi; }

/* The search word of a hit: value in the upper half-word, result in the
   lower; both half-words read as one word and turned about. */
ZV_status search_word(Entry e)
{
    const ZV_U32 w = zvl_be_load32(e.at + ZVI_HASH_OFF_RESULT); /* result, value */
    return (w << 16) | (w >> 16);
}

/* Step 4 of an insert (a search never gets here): the key is in entry e. */
[[gnu::always_inline]] inline ZV_status ZVI_HashMatchUpdate(const Table &t, const Key &k, ZV_U32 mode, Entry e,
                                                            const Accounting &acc)
{
    BridgePort old_port, new_port;
    if (acc.on) {
        const ZV_U32 old_p = e.result();
        const ZV_U32 new_p = k.rec.result;
        const PortTable ports(t.ctx);
        if (ZV_status s = ZVI_HashBridgePortGet(ports, old_p, &old_port); ZV_ERROR_P(s))
            return s;
        if (new_p == old_p)
            new_port = old_port;
        else if (ZV_status s = ZVI_HashBridgePortGet(ports, new_p, &new_port); ZV_ERROR_P(s))
            return s;
        /* The count the new port will have before this key is counted again. */
        ZV_U32 before = new_port.rec->mac_count;
        if (new_p == old_p && before > 0)
            before--;
        if (before >= new_port.rec->max_mac_addresses)
            return ZVI_ERROR(ZV_ERR_BPORT_MAX_MAC);
    }
    if ((mode & ZVI_HASH_MODE_REFUSE_ACTIVE) && t.kind == ZVI_HASH_KIND_CIRCUIT && e.tag() != ZVI_HASH_CIRCUIT_EMPTY)
        return ZVI_ERROR(ZV_ERR_CH_ALREADY_CREATED);
    if (acc.on) {
        old_port.release(); /* the same record when the port stays: its count is unchanged */
        new_port.count();
    }
    k.update(e);
    return ZV_OK;
}

} // namespace

extern "C" {

/* ---- allocation and plain access ----------------------------------------------- */

ZV_status ZVI_HashAllocate(ZV_U32 chip, ZV_U32 count, ZV_U32 *bus_address, uintptr_t *host_address, ZV_U32 clear)
{
    if (ZV_status s = ZVI_GenerateCrc32Table(); ZV_ERROR_P(s))
        return s;
    if (!bus_address || !host_address)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (count == 0 || count > 0xFFFFFFFFu / ZVI_HASH_ENTRY_SIZE)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, ZVI_HASH_VBUS), count * ZVI_HASH_ENTRY_SIZE,
                                    ZVI_HASH_ENTRY_SIZE);
    if (bus == 0)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    *bus_address = bus;
    *host_address = bus + ZVI_MemoryOffsetOfVirtualBus(map, ZVI_HASH_VBUS);
    if (clear)
        ZVI_HashClear(*host_address, count, 0);
    return ZV_OK;
}

void ZVI_HashClear(uintptr_t host_address, ZV_U32 count, ZV_U16 tag)
{
    for (ZV_U32 i = 0; i < count; i++) {
        const uintptr_t e = host_address + uintptr_t{i} * ZVI_HASH_ENTRY_SIZE;
        zvl_be_store32(e, 0);
        zvl_be_store32(e + 4, 0);
        zvl_be_store32(e + 8, 0);
        zvl_be_store32(e + 12, tag);
    }
}

ZV_U32 ZVI_HashEntriesGet(ZV_U32 size_code)
{
    return size_code <= ZVI_HASH_MAX_SIZE_CODE ? 1u << zvi_hash_size_power_of_two[size_code] : 0;
}

ZV_U16 ZVI_HashReadShort(uintptr_t address) { return zvl_be_load16(address); }

ZV_U32 ZVI_HashReadLong(uintptr_t address) { return zvl_be_load32(address); }

uintptr_t ZVI_HashReadLongPtr(ZV_U32 chip, uintptr_t address)
{
    const ZV_U32 link = zvl_be_load32(address);
    return link ? ZVI_get_host_from_zelbus(chip, ZVI_HASH_VBUS, link) : 0;
}

ZV_U32 ZVI_update_crc32(const ZV_U8 key[8])
{
    /* The registry's table is still built (its users read it), but the value
       comes from the eight-bytes-at-a-time form: the same CRC. */
    const ZVI_registry *reg = ZVI_RegistryGlobalLockGet();
    if (!reg->crc32_ready)
        (void)ZVI_GenerateCrc32Table();
    return zvi::crc32_key8(key);
}

/* ---- finding the table ---------------------------------------------------------------- */

uintptr_t ZVI_GetVpVcHashPtr(ZV_handle handle, ZV_U32 chip, void *atm_record)
{
    const auto *atm = static_cast<const ZVI_atm_record *>(atm_record);
    if (!atm)
        return 0;
    switch (zvi::handle_class(handle)) {
    case ZVI_HANDLE_PORT: {
        const ZV_U32 index = zvi::handle_index(handle);
        if (index <= 3)
            return atm->vpvc[index];
        if (in(index, 4, 19))
            return atm->vpvc[4];
        if (in(index, 20, 35))
            return atm->vpvc[5];
        return 0;
    }
    case ZVI_HANDLE_IMA_GROUP: {
        const ZVI_ima_system *ima = zvi::find<zvi::slot::Ima>(chip);
        return ima && ima->vpvc_table < ZVI_ATM_VPVC_TABLES ? atm->vpvc[ima->vpvc_table] : 0;
    }
    case ZVI_HANDLE_BONDING_GROUP: {
        const ZVI_gbond_ops *gbond = zvi::find<zvi::slot::Gbond>(chip);
        if (!gbond || !gbond->port_interface)
            return 0;
        return (gbond->port_interface(chip) & 1u) ? atm->vpvc[0] : atm->vpvc[1];
    }
    default:
        return 0;
    }
}

ZV_status ZVI_GetDlciHashPtr(ZV_handle handle, void *owner, ZVI_hash_table_ref *out)
{
    const auto *device = static_cast<const ZVI_hash_device_owner *>(owner);
    if (!device || !out)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (zvi::handle_subtype(handle) == 22) {
        out->table = device->dlci_table_2;
        out->mask = device->dlci_mask_2;
    } else {
        out->table = device->dlci_table;
        out->mask = device->dlci_mask;
    }
    return ZV_OK;
}

} // extern "C"

namespace {

static_assert(ZVI_HASH_VBUS < ZVI_VIRTUAL_BUSES);

/* Everything one operation needs of its table, worked out once per call: the
   table record (chip, kind, bus-21 offset), entry 0 and the key's bucket and
   slot. */
struct Lookup {
    Table t;
    uintptr_t base = 0;
    ZV_U32 bucket = 0;
    ZV_U32 slot = 0;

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
    out->bucket = zvi::crc32_key_words(word0, (ZV_U32{half1} << 16) | half2) & mask;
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

/* A bridging system's forwarding table (search, modes 1 and 5) or member-set
   table (modes 2 and 4): its bus address and size code, false when the
   handle or the owner has none (nothing raised here). */
[[gnu::always_inline]] inline bool bridging_table(ZV_handle handle, ZV_U32 op, const void *owner, ZV_U32 *address,
                                                  ZV_U32 *code)
{
    const ZV_U32 subtype = zvi::handle_subtype(handle);
    if (subtype != ZVI_IW_SYSTEM_BRIDGING_1 && subtype != ZVI_IW_SYSTEM_BRIDGING_2)
        return false;
    const auto *bridging = static_cast<const ZVI_iw_bridging *>(owner);
    const bool member = op == ZVI_HASH_MODE_MEMBER_INSERT || op == ZVI_HASH_MODE_MEMBER_REMOVE;
    ZV_U32 word = 0;
    *code = ZVI_IW_NO_HASH;
    if (!bridging) {
    } else if (member) {
        word = bridging->member_set_hash;
        *code = bridging->member_set_size_code;
    } else if (op == ZVI_HASH_MODE_SEARCH || op == ZVI_HASH_MODE_MAC_INSERT || op == ZVI_HASH_MODE_MAC_REMOVE) {
        word = bridging->fdb_hash;
        *code = bridging->fdb_size_code;
    }
    *address = word & ~ZVI_IW_HASH_CODE_MASK;
    return *address != 0 && *code <= ZVI_HASH_MAX_SIZE_CODE;
}

/* The lookup of a key in a bridging table found by bridging_table. */
[[gnu::always_inline]] inline void bridging_place(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 op,
                                                  ZV_U32 address, ZV_U32 code, const zvi::ChipContext &context,
                                                  Lookup *out)
{
    const bool member = op == ZVI_HASH_MODE_MEMBER_INSERT || op == ZVI_HASH_MODE_MEMBER_REMOVE;
    out->t = Table(zvi::handle_chip(handle), ZVI_HASH_KIND_BRIDGING, context);
    out->base = out->t.host(address);
    /* 2^(code + 5) buckets (zvi_hash_size_power_of_two), the shift formed
       without reading the table. */
    place(out, key, (2u << (code + 4)) - 1, member);
}

/* The lookups every learned address goes through: the handle is decoded
   once, the bus offset read from the registry's copy and nothing else of the
   registry is walked (the chip's context only for an insert or a remove). */
[[gnu::always_inline]] inline ZV_status locate_bridging(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 op,
                                                        void *owner, Lookup *out)
{
    ZV_U32 address = 0, code = 0;
    if (!bridging_table(handle, op, owner, &address, &code))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    crc_table_ready();
    bridging_place(handle, key, op, address, code, zvi::ChipContext::of(zvi::handle_chip(handle)), out);
    return ZV_OK;
}

/* The table of any other handle: ATM VP/VC and Frame Relay DLCI tables, the
   PWE3 egress table, an Ethernet device's MAC table. */
[[gnu::noinline]] ZV_status locate_other(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 mode, void *owner,
                                         Lookup *out)
{
    const ZV_U32 cls = zvi::handle_class(handle);
    const ZV_U32 subtype = zvi::handle_subtype(handle);
    const ZV_U32 chip = zvi::handle_chip(handle);
    ZVI_hash_table_ref ref{0, 0};
    ZV_U32 k = ZVI_HASH_KIND_CIRCUIT;

    switch (cls) {
    case ZVI_HANDLE_PORT:
    case ZVI_HANDLE_IMA_GROUP:
    case ZVI_HANDLE_BONDING_GROUP:
        ref = {ZVI_GetVpVcHashPtr(handle, chip, owner), 0xFFFFu};
        break;
    case ZVI_HANDLE_DEVICE:
        if (in(subtype, 5, 9) || subtype == 24) {
            if (ZV_status s = ZVI_GetDlciHashPtr(handle, owner, &ref); ZV_ERROR_P(s))
                return s;
        } else if (in(subtype, 10, 13)) {
            k = ZVI_HASH_KIND_DEVICE;
            const auto *device = static_cast<const ZVI_hash_device_owner *>(owner);
            if (device && (device->type == ZVI_HASH_DEVICE_TYPE_ENET || device->type == ZVI_HASH_DEVICE_TYPE_ENET_CLASS))
                ref = {device->mac_table, 0xFFFFu};
        } else {
            return ZVI_ERROR(ZV_ERR_HANDLE);
        }
        break;
    case ZVI_HANDLE_IW_FLOW_AGG: {
        if (subtype != ZVI_FLOW_AGG_TYPE_PWE3)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        const auto *global = static_cast<const ZVI_iw_global_record *>(owner);
        const ZVI_iw_pwe3_hash *pwe3 = global ? global->pwe3_hash : nullptr;
        if (pwe3 && pwe3->size)
            ref = {pwe3->host, pwe3->size - 1};
        break;
    }
    default:
        return ZVI_ERROR(ZV_ERR_HANDLE);
    }
    if (ref.table == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    crc_table_ready();
    out->t = Table(chip, k);
    out->base = ref.table;
    place(out, key, ref.mask, k != ZVI_HASH_KIND_CIRCUIT && short_form(mode));
    return ZV_OK;
}

/* The table, kind, bucket and slot of a key (the rules of ZVI_GetHashParams). */
[[gnu::always_inline]] inline ZV_status locate(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 mode,
                                               void *owner, Lookup *out)
{
    if (zvi::handle_class(handle) == ZVI_HANDLE_IW_SYSTEM)
        return locate_bridging(handle, key, mode & 0xFFu & ~ZVI_HASH_MODE_REFUSE_ACTIVE, owner, out);
    return locate_other(handle, key, mode, owner, out);
}

/* A search: reads only. The bucket, then its level-2 slot, then the slot's
   list. */
[[gnu::always_inline]] inline ZV_status ZVI_HashSearch(const Lookup &l, const Key &k, ZV_status absent, uintptr_t *found)
{
    const Table &t = l.t;
    const Entry b = l.bucket_entry();
    Entry hit{0};
    if (t.is_empty(b))
        return absent;
    if (!t.is_pointer(b)) {
        if (!k.matches(b))
            return absent;
        hit = b;
    } else {
        const Entry s = t.follow(b.link()).slot(l.slot);
        if (t.is_empty(s))
            return absent;
        if (t.is_pointer(s)) {
            bool listed = false;
            (void)ZVI_SearchLinkList(t, s, k, &hit, &listed);
            if (!listed)
                return absent;
        } else if (k.matches(s)) {
            hit = s;
        } else {
            return absent;
        }
    }
    *found = hit.at;
    return search_word(hit);
}

/* A forwarding lookup that cannot go the short way: a handle or owner
   without a table (raised here) or the CRC table not built yet. */
[[gnu::noinline, gnu::cold]] ZV_status ZVI_HashSearchBridgingChecked(ZV_handle handle, const ZVI_hash_entry &key,
                                                                    uintptr_t *entry, void *owner)
{
    Lookup at;
    if (ZV_status s = locate_bridging(handle, key, ZVI_HASH_MODE_SEARCH, owner, &at); ZV_ERROR_P(s))
        return s;
    return ZVI_HashSearch(at, Key(key, false), 0, entry);
}

/* The forwarding lookup, on its own short path: apart from the worker's
   entry, so that an insert passing through that entry saves no registers
   for it. Anything that would raise or call out goes to the checked path
   before the lookup starts, so this one calls nothing and keeps its values
   in registers that need no saving. */
[[gnu::noinline]] ZV_status ZVI_HashSearchBridging(ZV_handle handle, const ZVI_hash_entry &key, uintptr_t *entry,
                                                   void *owner)
{
    ZV_U32 address = 0, code = 0;
    if (!bridging_table(handle, ZVI_HASH_MODE_SEARCH, owner, &address, &code) || !zvi::crc32_table_ready())
        [[unlikely]]
        return ZVI_HashSearchBridgingChecked(handle, key, entry, owner);
    Lookup at;
    bridging_place(handle, key, ZVI_HASH_MODE_SEARCH, address, code, zvi::ChipContext{}, &at);
    return ZVI_HashSearch(at, Key(key, false), 0, entry);
}

/* A search in any table but a bridging system's: apart, so that the
   forwarding lookup's frame holds no record of the general locate. */
[[gnu::noinline]] ZV_status ZVI_HashSearchOther(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 mode,
                                                uintptr_t *entry, void *owner)
{
    Lookup at;
    if (ZV_status s = locate_other(handle, key, mode, owner, &at); ZV_ERROR_P(s))
        return s;
    return ZVI_HashSearch(at, Key(key, false), at.t.kind == ZVI_HASH_KIND_CIRCUIT ? 0xFFFFu : 0u, entry);
}

/* The lowest occupied slot of a pointer bucket back into the bucket. */
ZV_status pop_to_bucket(const Table &t, Entry b)
{
    const ZV_U32 occupied = b.key0() & 0xFFu;
    if (occupied == 0)
        return ZVI_ERROR(ZV_ERR_INCONSISTENT_HASH_TABLE);
    const ZV_U32 n = static_cast<ZV_U32>(__builtin_ctz(occupied));
    const ZV_U32 block = b.link() & ZVI_HASH_LINK_ADDRESS;
    t.copy(Entry{t.host(block)}.slot(n), b);
    return ZVI_HashPiecePut(t, ZVI_IW_FREE_LIST_MAC_BLOCKS, block);
}

} // namespace

extern "C" {

ZV_status ZVI_GetHashParams(ZV_handle handle, const ZVI_hash_entry *key, uintptr_t *table, ZV_U32 *kind,
                            ZV_U32 *bucket, ZV_U32 *slot, ZV_U32 mode, void *owner)
{
    Lookup l;
    if (ZV_status s = locate(handle, *key, mode, owner, &l); ZV_ERROR_P(s))
        return s;
    *table = l.base;
    *kind = l.t.kind;
    *bucket = l.bucket;
    *slot = l.slot;
    return ZV_OK;
}

/* ---- workers ---------------------------------------------------------------------------- */

} // extern "C"

namespace {

/* 2b. A new key at the end of a slot's list (after `last`). */
[[gnu::noinline]] ZV_status ZVI_HashListAppend(const Table &t, const Key &k, const Accounting &acc, Entry b, Entry s,
                                               Entry last)
{
    /* A node carries the record's flags; in kind 1 its link is bare. */
    const ZV_U32 node_link = t.kind == ZVI_HASH_KIND_CIRCUIT ? 0 : (k.rec.link & ZVI_HASH_LINK_FLAGS);
    BridgePort port;
    if (ZV_status st = acc.check_new(k.rec.result, &port); ZV_ERROR_P(st))
        return st;
    Pieces pieces{t};
    if (ZV_status st = ZVI_HashPieceGet(t, ZVI_IW_FREE_LIST_MAC_NODES, &pieces.node[0]); ZV_ERROR_P(st))
        return st;
    k.store(Entry{t.host(pieces.node[0])}, node_link);
    last.set_link((last.link() & ZVI_HASH_LINK_FLAGS) | pieces.node[0]);
    pieces.kept = true;
    s.set_key1(static_cast<ZV_U16>(s.key1() + 1));
    b.set_key1(static_cast<ZV_U16>(b.key1() + 1));
    acc.count(port);
    return ZV_OK;
}

/* 2d. A new key in a slot that holds another: the slot becomes a list of two. */
[[gnu::noinline]] ZV_status ZVI_HashSlotToList(const Table &t, const Key &k, const Accounting &acc, Entry b, Entry s)
{
    BridgePort port;
    if (ZV_status st = acc.check_new(k.rec.result, &port); ZV_ERROR_P(st))
        return st;
    Pieces pieces{t};
    for (ZV_U32 &n : pieces.node)
        if (ZV_status st = ZVI_HashPieceGet(t, ZVI_IW_FREE_LIST_MAC_NODES, &n); ZV_ERROR_P(st))
            return st;
    ZVI_CreateLinkList(t, k, s, s, pieces.node[0], pieces.node[1]);
    pieces.kept = true;
    b.set_key1(static_cast<ZV_U16>(b.key1() + 1));
    acc.count(port);
    return ZV_OK;
}

/* 3. A new key in a bucket that holds another: both go to a new level-2
   block, the bucket's link, value and counts last. */
[[gnu::noinline]] ZV_status ZVI_HashBucketToBlock(const Table &t, const Key &k, const Accounting &acc, Entry b,
                                                  ZV_U32 slot)
{
    BridgePort port;
    if (ZV_status s = acc.check_new(k.rec.result, &port); ZV_ERROR_P(s))
        return s;
    Pieces pieces{t};
    if (ZV_status s = ZVI_HashPieceGet(t, ZVI_IW_FREE_LIST_MAC_BLOCKS, &pieces.block); ZV_ERROR_P(s))
        return s;
    const Entry l{t.host(pieces.block)};
    const ZV_U32 s_old = t.slot_of(b);
    ZV_U32 mask;
    if (s_old != slot) {
        t.copy(b, l.slot(s_old));
        k.store(l.slot(slot), k.rec.link);
        mask = (1u << s_old) | (1u << slot);
    } else {
        for (ZV_U32 &n : pieces.node)
            if (ZV_status s = ZVI_HashPieceGet(t, ZVI_IW_FREE_LIST_MAC_NODES, &n); ZV_ERROR_P(s))
                return s;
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
[[gnu::always_inline]] inline ZV_status ZVI_HashInsertAt(const Lookup &at, const Key &k, ZV_U32 mode)
{
    const ZVI_hash_entry *key = &k.rec;
    const Table &t = at.t;
    const ZV_U32 kind = t.kind;
    const ZV_U32 slot = at.slot;
    const ZV_U32 op = mode & 0xFFu & ~ZVI_HASH_MODE_REFUSE_ACTIVE;
    const Accounting acc{t.ctx, kind == ZVI_HASH_KIND_BRIDGING && op == ZVI_HASH_MODE_MAC_INSERT};
    const Entry b = at.bucket_entry();
    BridgePort port;
    Entry hit{0};

    if (t.is_empty(b)) {
        /* 1. An empty bucket takes the key. */
        if (ZV_status s = acc.check_new(key->result, &port); ZV_ERROR_P(s))
            return s;
        k.store(b, key->link);
        acc.count(port);
        return ZV_OK;
    }
    if (t.is_pointer(b)) {
        /* 2. A pointer bucket: its level-2 slot. */
        const Entry s = t.follow(b.link()).slot(slot);
        if (t.is_empty(s)) {
            if (ZV_status st = acc.check_new(key->result, &port); ZV_ERROR_P(st))
                return st;
            /* A parked circuit entry there is counted already. */
            const bool parked = kind == ZVI_HASH_KIND_CIRCUIT && s.key0() != 0;
            k.store(s, key->link);
            b.set_key0(b.key0() | (1u << slot));
            if (!parked)
                b.set_key1(static_cast<ZV_U16>(b.key1() + 1));
            acc.count(port);
            return ZV_OK;
        }
        if (t.is_pointer(s)) {
            bool found = false;
            const Entry last = ZVI_SearchLinkList(t, s, k, &hit, &found);
            if (!found)
                return ZVI_HashListAppend(t, k, acc, b, s, last);
        } else if (k.matches(s)) {
            hit = s;
        } else {
            return ZVI_HashSlotToList(t, k, acc, b, s);
        }
    } else if (k.matches(b)) {
        /* 4. The bucket holds the key. */
        hit = b;
    } else {
        /* 3. The bucket holds another key: both go to a new level-2 block. */
        return ZVI_HashBucketToBlock(t, k, acc, b, slot);
    }
    return ZVI_HashMatchUpdate(t, k, mode, hit, acc);
}

/* Every mode but search: located and applied in one frame, apart from the
   forwarding lookup's short path. */
[[gnu::noinline]] ZV_status ZVI_HashInsert(ZV_handle handle, const ZVI_hash_entry &key, ZV_U32 mode, void *owner)
{
    Lookup at;
    if (ZV_status s = locate(handle, key, mode, owner, &at); ZV_ERROR_P(s))
        return s;
    return ZVI_HashInsertAt(at, Key(key, short_form(mode)), mode);
}

/* A learned address (mode 1 on a bridging system's forwarding table): the
   same steps with the mode, kind and key form known, so that none of the
   other modes' choices is made again at run time. */
[[gnu::noinline]] ZV_status ZVI_HashInsertForwarding(ZV_handle handle, const ZVI_hash_entry &key, void *owner)
{
    Lookup at;
    if (ZV_status s = locate_bridging(handle, key, ZVI_HASH_MODE_MAC_INSERT, owner, &at); ZV_ERROR_P(s))
        return s;
    return ZVI_HashInsertAt(at, Key(key, false), ZVI_HASH_MODE_MAC_INSERT);
}

} // namespace

extern "C" {

ZV_status ZVI_IwMacAddressInsert(ZV_handle handle, const ZVI_hash_entry *key, ZV_U32 mode, uintptr_t *entry,
                                 void *owner)
{
    if (!key || !entry)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *entry = 0;
    const ZV_U32 op = mode & 0xFFu & ~ZVI_HASH_MODE_REFUSE_ACTIVE;
    const bool bridging = zvi::handle_class(handle) == ZVI_HANDLE_IW_SYSTEM;
    if (op == ZVI_HASH_MODE_SEARCH)
        return bridging ? ZVI_HashSearchBridging(handle, *key, entry, owner)
                        : ZVI_HashSearchOther(handle, *key, mode, entry, owner);
    if (mode == ZVI_HASH_MODE_MAC_INSERT && bridging)
        return ZVI_HashInsertForwarding(handle, *key, owner);
    return ZVI_HashInsert(handle, *key, mode, owner);
}

ZV_status ZVI_IwPopToL2(ZV_U32 chip, uintptr_t bucket, ZV_U32 kind)
{
    return pop_to_bucket(Table(chip, kind), Entry{bucket});
}

} // extern "C"

namespace {

/* A remove once the key record is there. kForwarding: mode 5 on a bridging
   system (a learned address going), with the mode, kind and key form known. */
template <bool kForwarding>
[[gnu::always_inline]] inline ZV_status remove_key(ZV_handle handle, const ZVI_hash_entry *key, ZV_U32 mode,
                                                   void *owner)
{
    const ZV_U32 op = mode & 0xFFu & ~ZVI_HASH_MODE_REFUSE_ACTIVE;
    /* The record is filled here for a bridging table and copied in for any
       other, so that no call out can reach it and it stays in registers. */
    Lookup at;
    if (kForwarding || zvi::handle_class(handle) == ZVI_HANDLE_IW_SYSTEM) {
        if (ZV_status s = locate_bridging(handle, *key, op, owner, &at); ZV_ERROR_P(s))
            return s;
    } else {
        Lookup other;
        if (ZV_status s = locate_other(handle, *key, mode, owner, &other); ZV_ERROR_P(s))
            return s;
        at = other;
    }
    const Table t = at.t;
    const ZV_U32 kind = t.kind;
    const ZV_U32 slot = at.slot;
    const Key k(*key, short_form(mode));
    const bool accounting =
        kind == ZVI_HASH_KIND_BRIDGING && (op == ZVI_HASH_MODE_MAC_INSERT || op == ZVI_HASH_MODE_MAC_REMOVE);
    const Entry b = at.bucket_entry();
    BridgePort port;
    /* The port of the entry found, looked up before anything changes. */
    auto port_of = [&](Entry e) -> ZV_status {
        return accounting ? ZVI_HashBridgePortGet(PortTable(t.ctx), e.result(), &port) : ZV_status{ZV_OK};
    };
    auto release = [&] {
        if (accounting)
            port.release();
    };
    /* After a key went from below a pointer bucket: pop at 2, else count down. */
    auto bucket_done = [&]() -> ZV_status {
        if (b.key1() == 2)
            return pop_to_bucket(t, b);
        b.set_key1(static_cast<ZV_U16>(b.key1() - 1));
        return ZV_OK;
    };

    if (t.is_pointer(b)) {
        const Entry s = t.follow(b.link()).slot(slot);
        if (t.is_pointer(s)) {
            Entry node{0};
            bool found = false;
            const Entry previous = ZVI_SearchLinkList(t, s, k, &node, &found);
            if (!found)
                return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
            if (ZV_status st = port_of(node); ZV_ERROR_P(st))
                return st;
            const ZV_U32 gone = t.bus(node.at);
            previous.set_link((previous.link() & ZVI_HASH_LINK_FLAGS) | (node.link() & ZVI_HASH_LINK_ADDRESS));
            release();
            t.clear(node);
            ZV_status put = ZVI_HashPiecePut(t, ZVI_IW_FREE_LIST_MAC_NODES, gone);
            if (s.key1() == 2) {
                const ZV_U32 last = s.link() & ZVI_HASH_LINK_ADDRESS;
                t.copy(Entry{t.host(last)}, s);
                const ZV_status put_last = ZVI_HashPiecePut(t, ZVI_IW_FREE_LIST_MAC_NODES, last);
                const ZV_status done = bucket_done();
                return ZV_ERROR_P(put) ? put : ZV_ERROR_P(put_last) ? put_last : done;
            }
            s.set_key1(static_cast<ZV_U16>(s.key1() - 1));
            b.set_key1(static_cast<ZV_U16>(b.key1() - 1));
            return put;
        }
        if (!t.is_empty(s) && k.matches(s)) {
            if (ZV_status st = port_of(s); ZV_ERROR_P(st))
                return st;
            b.set_key0(b.key0() & ~(1u << slot));
            release();
            t.clear(s);
            return bucket_done();
        }
        return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
    }
    if (!t.is_empty(b) && k.matches(b)) {
        if (ZV_status st = port_of(b); ZV_ERROR_P(st))
            return st;
        release();
        t.clear(b);
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_NOT_EXIST_IN_HASH);
}

[[gnu::noinline]] ZV_status remove_forwarding(ZV_handle handle, const ZVI_hash_entry *key, void *owner)
{
    return remove_key<true>(handle, key, ZVI_HASH_MODE_MAC_REMOVE, owner);
}

[[gnu::noinline]] ZV_status remove_any(ZV_handle handle, const ZVI_hash_entry *key, ZV_U32 mode, void *owner)
{
    return remove_key<false>(handle, key, mode, owner);
}

} // namespace

extern "C" {

ZV_status ZVI_IwMacAddressRemove(ZV_handle handle, const ZVI_hash_entry *key, ZV_U32 mode, void *owner)
{
    if (!key)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (mode == ZVI_HASH_MODE_MAC_REMOVE && zvi::handle_class(handle) == ZVI_HANDLE_IW_SYSTEM)
        return remove_forwarding(handle, key, owner);
    return remove_any(handle, key, mode, owner);
}

/* ---- circuit users ---------------------------------------------------------------------- */

namespace {

/* The owner of an ATM or PWE3 table: the interworking global record for a
   flow aggregation, the chip's ATM record for ports, IMA and bonding groups. */
ZV_status ZVI_AtmHashOwnerGet(ZV_handle handle, void **owner)
{
    const ZV_U32 chip = zvi::handle_chip(handle);
    switch (zvi::handle_class(handle)) {
    case ZVI_HANDLE_IW_FLOW_AGG: {
        const auto global = zvi::get<zvi::slot::IwGlobal>(ZVI_SITE, chip);
        if (!global)
            return global.status();
        *owner = global.value();
        break;
    }
    case ZVI_HANDLE_PORT:
    case ZVI_HANDLE_IMA_GROUP:
    case ZVI_HANDLE_BONDING_GROUP:
        *owner = zvi::find<zvi::slot::Atm>(chip);
        break;
    default:
        *owner = nullptr;
        break;
    }
    if (!*owner)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    return ZV_OK;
}

ZVI_hash_entry atm_key(const ZVI_atm_hash_param &p)
{
    return ZVI_hash_entry{0, p.key_word, p.key_ext, p.key_half, p.result, p.value};
}

ZVI_hash_entry fr_key(const ZVI_fr_hash_param &p)
{
    return ZVI_hash_entry{0, p.key_word, 0, p.key_half, p.result, p.value};
}

ZV_status ZVI_FrHashOwnerGet(ZV_handle device, void **owner)
{
    const auto record = zvi::get<zvi::slot::Device>(ZVI_SITE, zvi::handle_chip(device), zvi::handle_index(device));
    if (!record)
        return record.status();
    *owner = record.value();
    return ZV_OK;
}

} // namespace

ZV_status ZVI_AtmHashEntryInsert(ZV_handle handle, const ZVI_atm_hash_param *param, ZV_U32 update)
{
    if (!param)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    void *owner = nullptr;
    if (ZV_status s = ZVI_AtmHashOwnerGet(handle, &owner); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = atm_key(*param);
    uintptr_t entry = 0;
    return ZVI_IwMacAddressInsert(handle, &key, update ? ZVI_HASH_MODE_ATM_INSERT : ZVI_HASH_MODE_ATM_CREATE, &entry,
                                  owner);
}

ZV_status ZVI_AtmHashEntryRemove(ZV_handle handle, const ZVI_atm_hash_param *param)
{
    if (!param)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    void *owner = nullptr;
    if (ZV_status s = ZVI_AtmHashOwnerGet(handle, &owner); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = atm_key(*param);
    const ZV_status s = ZVI_IwMacAddressRemove(handle, &key, ZVI_HASH_MODE_ATM_REMOVE, owner);
    return s == ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH) ? ZV_status{ZV_OK} : s;
}

ZV_status ZVI_FrHashEntryInsert(ZV_handle device, const ZVI_fr_hash_param *param)
{
    if (!param)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    void *owner = nullptr;
    if (ZV_status s = ZVI_FrHashOwnerGet(device, &owner); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = fr_key(*param);
    uintptr_t entry = 0;
    return ZVI_IwMacAddressInsert(device, &key, ZVI_HASH_MODE_FR_INSERT, &entry, owner);
}

ZV_status ZVI_FrHashEntryRemove(ZV_handle device, const ZVI_fr_hash_param *param)
{
    if (!param)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    void *owner = nullptr;
    if (ZV_status s = ZVI_FrHashOwnerGet(device, &owner); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = fr_key(*param);
    return ZVI_IwMacAddressRemove(device, &key, ZVI_HASH_MODE_FR_REMOVE, owner);
}

} // extern "C"

/* ---- MAC forwarding entries --------------------------------------------------------------- */

namespace {

constexpr ZV_U16 kVlanMask = 0x0FFF;
constexpr ZV_U16 kVlanBroadcast = 0x1000;
constexpr ZV_U16 kVlanMulticast = 0x2000;
constexpr ZV_U32 kMinAggregationInsert = 4;
constexpr ZV_U32 kMinAggregationModify = ZVI_FLOW_AGG_RESERVED;

enum class Call { Insert, Modify };

bool mac_all_ones(const ZV_l2_forward &r)
{
    return std::all_of(r.mac, r.mac + sizeof(r.mac), [](ZV_U8 b) { return b == 0xFF; });
}

bool group_address(const ZV_l2_forward &r)
{
    return r.address_type == ZV_L2_ADDRESS_BROADCAST || r.address_type == ZV_L2_ADDRESS_MULTICAST;
}

/* The VLAN field: 12 bits, with the address type's bit when asked. */
ZV_U16 vlan_field(const ZV_l2_forward &r, bool with_type)
{
    ZV_U16 v = r.vlan & kVlanMask;
    if (with_type && r.address_type == ZV_L2_ADDRESS_BROADCAST)
        v |= kVlanBroadcast;
    if (with_type && r.address_type == ZV_L2_ADDRESS_MULTICAST)
        v |= kVlanMulticast;
    return v;
}

/* What the entry does, as its stored value: the aggregation's index, or a
   fixed action (never 0 or 1, the empty and pointer markers). */
ZV_U16 action_value(const ZV_l2_forward &r)
{
    switch (r.forward_type) {
    case ZV_L2_FORWARD_PASS:
        return static_cast<ZV_U16>(r.aggregation & 0xFFFFu);
    case ZV_L2_FORWARD_DENY:
        return 3;
    case ZV_L2_FORWARD_DIRECT:
        return 2;
    case ZV_L2_FORWARD_RES_MC:
        return 6;
    case ZV_L2_FORWARD_SVL:
        return 15;
    default:
        return 0;
    }
}

/* The key record of a rule. Each flag takes one bit, so the link's address
   bits stay clear whatever the record holds. */
ZVI_hash_entry mac_key(const ZV_l2_forward &r, ZV_U16 port, bool with_type)
{
    ZVI_hash_entry e{};
    e.link = (r.hit_flag & 1u) | ((r.static_flag & 1u) << 1) | ((r.aux_flag & 1u) << 2);
    e.key0 = (ZV_U32{r.mac[0]} << 24) | (ZV_U32{r.mac[1]} << 16) | (ZV_U32{r.mac[2]} << 8) | r.mac[3];
    e.key1 = static_cast<ZV_U16>((r.mac[4] << 8) | r.mac[5]);
    e.key2 = vlan_field(r, with_type);
    e.result = port;
    e.tag = action_value(r);
    return e;
}

/* Checks of a rule that need no registry (steps 2-4); 0 when it is to be
   applied, else the code to raise. *skip: forward_type 255, nothing to do. */
ZV_U32 rule_check(const ZV_l2_forward &r, Call call, bool *skip)
{
    *skip = r.forward_type == ZV_L2_FORWARD_NONE;
    if (*skip)
        return 0;
    if (group_address(r) && !mac_all_ones(r))
        return ZV_ERR_BROADCAST_MAC_EXPECTED;
    const ZV_U32 index = r.aggregation & 0xFFFFu;
    switch (r.forward_type) {
    case ZV_L2_FORWARD_PASS:
        if (index < (call == Call::Insert ? kMinAggregationInsert : kMinAggregationModify))
            return ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE;
        return 0;
    case ZV_L2_FORWARD_SVL:
        return r.aggregation != 0 ? ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE : 0;
    case ZV_L2_FORWARD_DENY:
    case ZV_L2_FORWARD_DIRECT:
    case ZV_L2_FORWARD_RES_MC:
        return 0;
    default:
        return ZV_ERR_INVALID_PROCESS_MODE;
    }
}

/* The bridging part of a created bridging system (subtype 1 or 2).
   @return ZV_ERR_ZDRV for another system type, ZV_ERR_HANDLE when there is
           no such system */
ZV_status ZVI_IwMacBridgingGet(ZV_handle system, ZVI_iw_bridging **out)
{
    const ZV_U32 type = zvi::handle_subtype(system);
    if (type != ZVI_IW_SYSTEM_BRIDGING_1 && type != ZVI_IW_SYSTEM_BRIDGING_2)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto h = zvi::decode(system, ZVI_HANDLE_ANY_CLASS);
    ZVI_iw_bridging *bridging = h ? ZVI_RegistryIwBridging(h->chip, h->index) : nullptr;
    if (!bridging || !(bridging->head.state & ZVI_IW_SYSTEM_CREATED))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *out = bridging;
    return ZV_OK;
}

/* The bridge port index of a tag; the port must exist on the chip. */
ZV_status ZVI_IwMacBridgePortIndex(ZV_U32 chip, ZV_U16 tag, ZV_U16 *index)
{
    const ZV_U16 *tags = ZVI_RegistryIwGlobalIwPortTag2HGet(chip);
    if (!tags)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    const ZV_U16 port = tags[tag];
    if (port == ZVI_IW_PORT_TAG_NONE || !ZVI_RegistryIwPort(chip, port))
        return ZVI_ERROR(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS);
    *index = port;
    return ZV_OK;
}

/* The bridging type an inter-system aggregation leads to: the type of the
   bridging system it is bound to (0 while it is bound to none). */
ZV_status ZVI_IwMacAggregationBridgingType(ZV_handle aggregation, ZV_U32 *type)
{
    const ZVI_iw_flow_agg_entry *entry =
        ZVI_RegistryFiwt(zvi::handle_chip(aggregation), zvi::handle_index(aggregation));
    const bool in_use = entry && (entry->state & ZVI_FLOW_AGG_STATE_IN_USE);
    const ZV_U32 bound = in_use ? static_cast<ZV_U32>(entry->binding) : 0;
    if (!in_use)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE);
    *type = zvi::handle_class(bound) == ZVI_HANDLE_IW_SYSTEM ? zvi::handle_subtype(bound) : 0;
    return ZV_OK;
}

/* Steps 6-8 of insert and modify, under the registry lock. */
ZV_status ZVI_IwMacAddressApply(ZV_handle system, const ZV_l2_forward &r, Call call)
{
    const ZV_U32 chip = zvi::handle_chip(system);
    void *owner = nullptr;
    ZV_U16 port = r.bport_tag; /* a device's MAC table keeps the tag as it is */
    if (zvi::handle_class(system) == ZVI_HANDLE_IW_SYSTEM) {
        ZVI_iw_bridging *bridging = nullptr;
        if (ZV_status s = ZVI_IwMacBridgingGet(system, &bridging); ZV_ERROR_P(s))
            return s;
        if (bridging->fdb_size_code == ZVI_IW_NO_HASH)
            return ZVI_ERROR(ZV_ERR_IW_SYS_NO_FORWARDING_TABLE);
        if (ZV_status s = ZVI_IwMacBridgePortIndex(chip, r.bport_tag, &port); ZV_ERROR_P(s))
            return s;
        if (call == Call::Insert) {
            BridgePort bport;
            if (ZV_status s = ZVI_HashBridgePortGet(PortTable(zvi::ChipContext::of(chip)), port, &bport);
                ZV_ERROR_P(s))
                return s;
            if (bport.full())
                return ZVI_ERROR(ZV_ERR_BPORT_MAX_MAC);
            if (zvi::handle_class(r.aggregation) == ZVI_HANDLE_IW_FLOW_AGG &&
                zvi::handle_subtype(r.aggregation) == ZVI_FLOW_AGG_TYPE_GENERIC)
                return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED);
        }
        if ((r.forward_type == ZV_L2_FORWARD_PASS || r.forward_type == ZV_L2_FORWARD_SVL) &&
            zvi::handle_subtype(r.aggregation) == ZVI_FLOW_AGG_TYPE_INTER_SYSTEM) {
            ZV_U32 type = 0;
            if (ZV_status s = ZVI_IwMacAggregationBridgingType(r.aggregation, &type); ZV_ERROR_P(s))
                return s;
            if (type != zvi::handle_subtype(system))
                return ZVI_ERROR(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM);
        }
        owner = bridging;
    } else {
        const auto device = zvi::get<zvi::slot::Device>(ZVI_SITE, chip, zvi::handle_index(system));
        if (!device)
            return device.status();
        owner = device.value();
    }
    const ZVI_hash_entry key = mac_key(r, port, true);
    uintptr_t entry = 0;
    return ZVI_IwMacAddressInsert(system, &key, ZVI_HASH_MODE_MAC_INSERT, &entry, owner);
}

bool mac_table_class(ZV_handle h)
{
    const ZV_U32 cls = zvi::handle_class(h);
    return cls == ZVI_HANDLE_IW_SYSTEM || cls == ZVI_HANDLE_DEVICE;
}

/* The public insert and modify: failures are raised at the public call's site. */
ZV_status insert_or_modify(const zvi::Site &site, ZV_handle system, const ZV_l2_forward *rule, Call kind)
{
    if (!mac_table_class(system))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!rule)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    bool skip = false;
    if (ZV_U32 code = rule_check(*rule, kind, &skip); code != 0)
        return zvi::raise(site, code);
    if (skip)
        return ZV_OK;
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    /* A device's MAC table is reached through its resource entry: a handle
       whose chip or index names no entry is the caller's bad handle. */
    if (zvi::handle_class(system) == ZVI_HANDLE_DEVICE) {
        const auto device =
            zvi::decode(site, system, zvi::class_set(ZVI_HANDLE_DEVICE), ZVI_RESOURCE_ENTRIES, ZV_ERR_HANDLE);
        if (!device)
            return device.status();
    }
    return ZVI_IwMacAddressApply(system, *rule, kind);
}

} // namespace

extern "C" {

ZV_status ZV_IwMacAddressInsert(ZV_handle system, const ZV_l2_forward *rule)
{
    return insert_or_modify(ZVI_SITE, system, rule, Call::Insert);
}

ZV_status ZV_IwMacAddressModify(ZV_handle system, const ZV_l2_forward *rule)
{
    return insert_or_modify(ZVI_SITE, system, rule, Call::Modify);
}

ZV_status ZV_IwMacAddressRemove(ZV_handle system, const ZV_l2_forward *rule)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!rule)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    if (group_address(*rule) && !mac_all_ones(*rule))
        return ZVI_ERROR(ZV_ERR_BROADCAST_MAC_EXPECTED);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    ZVI_iw_bridging *bridging = nullptr;
    if (ZV_status s = ZVI_IwMacBridgingGet(system, &bridging); ZV_ERROR_P(s))
        return s;
    ZVI_hash_entry key = mac_key(*rule, 0, true);
    key.link = 0;
    key.tag = 0;
    return ZVI_IwMacAddressRemove(system, &key, ZVI_HASH_MODE_MAC_REMOVE, bridging);
}

ZV_status ZVI_IwMacAddressFind(ZV_handle system, const ZV_l2_forward *rule, uintptr_t *entry, ZV_U32 flags)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!rule || !entry)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *entry = 0;
    const bool with_type = (flags & ZVI_MAC_FIND_ADDRESS_TYPE) != 0;
    if (with_type && group_address(*rule) && !mac_all_ones(*rule))
        return ZVI_ERROR(ZV_ERR_BROADCAST_MAC_EXPECTED);
    ZVI_iw_bridging *bridging = nullptr;
    if (ZV_status s = ZVI_IwMacBridgingGet(system, &bridging); ZV_ERROR_P(s))
        return s;
    const ZVI_hash_entry key = mac_key(*rule, rule->bport_tag, with_type);
    /* The worker's entry would check again what is checked above (handle
       class, record and entry pointers, *entry cleared): straight to the
       forwarding lookup. */
    return ZVI_HashSearchBridging(system, key, entry, bridging);
}

} // extern "C"
