/*
 * The DFC of an interworking system: its creation and removal, the chip DFC
 * entry, the UPPT free list and the EMC hash's parameters and hash
 * functions. Invariants: the header.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_dfc"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_dfc.h"

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_crc32.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/classifier/zvi_iw_dfc_parser.h"
#include "iw/core/zvi_iw_init_parts.h"
#include "core/memory/zvi_mem_free_list.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_iw_tables.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

#include <cstdlib>
#include <cstring>

// Sets up and tears down the DFC of an interworking system and gives access to its chip entry, its
// EMC hash and the chip's UPPT free list. Calls that take a system handle resolve it through
// place_of, which yields the filter block, the chip entry and the DFCT area as one DfcPlace.
// ZVI_DfcInit has to succeed before the DFCT address can be read or switched, because a zero DFCT
// word counts as no DFC. The EMC hash functions find their way back to the filter block through
// the owner record stored with the hash, since the hashed length depends on the filter.
static_assert(sizeof(ZV_classification_filter) == 68);
static_assert(sizeof(ZV_dfc_sys_info) == 16);
static_assert(sizeof(void *) != 4 || sizeof(ZVI_dfc_filter) == 124);
static_assert(sizeof(void *) != 4 || sizeof(ZVI_dfc_filter_block) <= 64);

namespace zvi::iw::dfc_entry {
/* A system's DFC entry (16 bytes inside its chip record). */
struct EmcHash : zvl::Reg<EmcHash, 0> {}; /* the hash's first word | size code, 0 when none */
// One word carries both the bus address of a DFCT half and four option bits, so a half must start
// on a 16-byte boundary. The two port options are crossed: options bit 0 sets word bit 1, and
// options bit 1 sets word bit 0.
struct Dfct : zvl::Reg<Dfct, 4> {         /* the current DFCT half | option bits */
    static constexpr Field options{0, 4};
    static constexpr Field word2_option{2, 1};
    static constexpr Field option_0{1, 1}; /* set by options bit 0 */
    static constexpr Field option_1{0, 1}; /* set by options bit 1 */
};
struct PortTable : zvl::Reg<PortTable, 8> {}; /* the interworking per-port table */
} // namespace zvi::iw::dfc_entry

namespace {

namespace de = zvi::iw::dfc_entry;

/* The record the EMC hash functions read: which DFC the table belongs to. */
struct HashOwner {
    // Holds the handle and `which` rather than a pointer to the block, so each hash call looks the
    // DFC up afresh and notices when it has gone.
    ZV_U32 system;
    ZV_U32 which;
};
static_assert(sizeof(HashOwner) == 8);

/* Where a system's DFC lives: its filter block, chip DFC entry and DFCT
   area. */
struct DfcPlace {
    ZV_U32 chip = 0;
    ZVI_dfc_filter_block *block = nullptr;
    uintptr_t entry = 0;      /* host address of the system's DFC entry */
    ZV_U32 dfct_bus = 0;      /* first half of the DFC's DFCT area */
    uintptr_t dfct_host = 0;
};

// The amount to add to a bus address on this bus to get its host address. Without a memory map it
// is 0, so bus and host addresses are then taken as equal.
uintptr_t vbus_offset(ZV_U32 chip, ZV_U32 bus)
{
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(chip);
    return map ? map->offset_of_vbus[bus] : 0;
}

/* A routing or NAT system's DFC (its module's filter block): the DFC entry
   in the system's SYS_INFO entry (IPv4 at 16, IPv6 at 48) and its DFCT area
   (1024 bytes per DFC, two per slot with the double-size option). */
ZV_status family_place(const zvi::Handle &h, ZV_handle system, ZV_U32 which, DfcPlace *out)
{
    const ZVI_iw_system_type_ops *ops = ZVI_IwSystemTypeOps(h.subtype);
    if (ops == nullptr || ops->dfc_block == nullptr)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); /* no module makes such systems */
    ZVI_dfc_filter_block *block = nullptr;
    ZV_U32 slot = 0;
    // The system's module supplies both the block and the slot; the slot then selects the SYS_INFO
    // entry and the DFCT area.
    if (ZV_status s = ops->dfc_block(system, which, &block, &slot); s != ZV_OK)
        return s;
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(h.chip);
    const ZVI_dfc_module *dfc = zvi::find<zvi::slot::Dfc>(h.chip);
    if (block == nullptr || bases == nullptr || dfc == nullptr || bases[ZVI_IW_BASE_SYS_INFO + 1] == 0 ||
        dfc->routing_host_ptr == 0)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // Only routing systems have a second DFC, so `which` 2 on a NAT system still selects the entry
    // at 16.
    const bool ipv6 = h.subtype == ZVI_IW_SYSTEM_ROUTING && which == 2;
    const ZV_U32 areas = ZVI_RegistryIwModesCheck(h.chip, ZVI_IW_MODE_DFC_DOUBLE) ? 2u : 1u;
    // With the double-size option, slot 3 starts at 3 * 1024 * 2 = 6144, and its IPv6 area follows
    // at 7168.
    const ZV_U32 area = slot * ZVI_DFC_AREA * areas + (ipv6 ? ZVI_DFC_AREA : 0u);
    out->chip = h.chip;
    out->block = block;
    out->entry = bases[ZVI_IW_BASE_SYS_INFO + 1] + uintptr_t{slot} * ZVI_IW_SYS_INFO_ENTRY +
                 (ipv6 ? ZVI_DFC_ENTRY_OFFSET_IPV6 : ZVI_DFC_ENTRY_OFFSET);
    // The same offset is added to the bus and the host base, so both values name the same memory:
    // one for the chip, one for host access.
    out->dfct_bus = dfc->routing_bus + area;
    out->dfct_host = dfc->routing_host_ptr + area;
    return ZV_OK;
}

/* The DFC of a system handle: a bridging system's own, a routing or NAT
   system's through its module. */
ZV_status place_of(ZV_handle system, ZV_U32 which, DfcPlace *out, ZV_U32 other_type)
{
    const auto h = zvi::decode(system, zvi::class_set(ZVI_HANDLE_IW_SYSTEM));
    if (!h)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The subtype decides where the DFC is kept. `other_type` is the error for subtypes without
    // one, which lets each caller report its own code: ZVI_DfcInit passes ZV_ERR_NULL_PTR, the
    // DFCT accessors ZV_ERR_ZDRV.
    switch (h->subtype) {
    case ZVI_IW_SYSTEM_BRIDGING_1:
    case ZVI_IW_SYSTEM_BRIDGING_2:
        break;
    case ZVI_IW_SYSTEM_ROUTING:
    case ZVI_IW_SYSTEM_NAT:
        return family_place(*h, system, which, out);
    default:
        return ZVI_ERROR(other_type);
    }
    (void)which; /* a bridging system has one DFC */
    ZVI_iw_bridging *b = ZVI_RegistryIwBridging(h->chip, h->index);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(h->chip);
    const ZVI_dfc_module *dfc = zvi::find<zvi::slot::Dfc>(h->chip);
    if (b == nullptr || bases == nullptr || dfc == nullptr || bases[ZVI_IW_BASE_MAC_LOOKUP + 1] == 0 ||
        dfc->bridging_host_ptr == 0)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    /* The system's index must hold this handle (it does from the first step
       of its create). */
    const ZVI_iw_system_tables *tables = zvi::find<zvi::slot::IwSystems>(h->chip);
    // The index alone does not prove the handle is current, so the whole handle is compared with
    // the one the pool holds at that index.
    if (tables == nullptr || tables->bridging_pool.handles == nullptr ||
        tables->bridging_pool.handles[h->index].handle != system)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    out->chip = h->chip;
    out->block = &b->dfc;
    out->entry = bases[ZVI_IW_BASE_MAC_LOOKUP + 1] + h->index * ZVI_IW_MACLOOKUP_ENTRY + ZVI_DFC_ENTRY_OFFSET;
    out->dfct_bus = dfc->bridging_bus + h->index * ZVI_DFC_AREA;
    out->dfct_host = dfc->bridging_host_ptr + h->index * ZVI_DFC_AREA;
    return ZV_OK;
}

/* The filter block behind a hash's owner record; NULL when there is none. */
const ZVI_dfc_filter_block *owner_block(const ZVI_hash_params *params)
{
    const auto *owner = params ? static_cast<const HashOwner *>(params->usage_record) : nullptr;
    if (owner == nullptr)
        return nullptr;
    DfcPlace p;
    if (place_of(owner->system, owner->which, &p, ZV_ERR_INVALID_IW_TYPE) != ZV_OK)
        return nullptr;
    // A block without a filter array counts as no owner, which keeps hashed_bytes from indexing a
    // null array.
    return p.block->filters ? p.block : nullptr;
}

/* The bytes an EMC key is hashed over: 32 for the multicast source keys
   (0x50000000) and for filters whose key is longer than 28 bytes, else 28
   (the last four bytes of an extended filter's entry are its result). */
ZV_U32 hashed_bytes(const ZV_U8 *key, const ZVI_dfc_filter_block *block)
{
    // This test has to come before the slot lookup: a first byte of 0x50 would otherwise select
    // slot 15, as (80 + 31) mod 32 = 15, and take that filter's length.
    if (key[0] == 0x50 && key[1] == 0 && key[2] == 0 && key[3] == 0)
        return 32;
    if (block == nullptr)
        return 28;
    // Key byte 0 is the slot number plus one: 1 gives slot 0 and 32 gives slot 31. The modulo
    // keeps every byte value within the first 32 slots, so 0 also lands on slot 31.
    const ZV_U32 slot = (ZV_U32(key[0]) + 31u) % ZVI_DFC_MAX_FILTERS; /* (byte 0 - 1) mod 32 */
    return block->filters[slot].key_length > 28 ? 32 : 28;
}

// The length comes from the filter's current key_length, so a filter that crosses the 28-byte
// limit while its entries are in the hash would make them hash elsewhere and no longer be found.
ZV_U32 emc_crc(const ZV_U8 *key, const ZVI_hash_params *params)
{
    return zvi::crc32(0xFFFFFFFFu, key, hashed_bytes(key, owner_block(params)));
}

} // namespace

extern "C" {

// A template that ZVI_DfcInit copies and completes; the size code of -1 is no usable size. The
// layout fills the 40-byte entry exactly: the link word at 0, the 4-byte result at 4 and the
// 32-byte key from 8 to 39.
const ZVI_hash_params ZVI_DfcHashParamsHolder = {
    .size_code = ZV_U32(-1),
    .entry_size = 40,
    .key_size = 32,
    .data_size = 4,
    .key_offset = 8,
    .data_offset = 4,
    .empty_state = {8, 0},
    .pointer_state = {8, 0},
    .count_offset = 0x10,
    .count_unused = 0,
    .link_offset = 0,
    .link_mask = 0xFFFFFFFFu,
    .base_mask = 0xFFFFFFF0u,
    .level1_hash = ZVI_HashFunctionEmcLevel1,
    .level2_hash = ZVI_HashFunctionEmcLevel2,
    .alloc_fn = nullptr,
    .free_fn = nullptr,
    .node_free_list = nullptr,
    .block_free_list = nullptr,
    .usage = ZVI_HASH_USAGE_DFC,
    .usage_record = nullptr,
};

// Leaves the full CRC in `context`, when one is given, so that level 2 can use it without hashing
// the key again.
ZV_U32 ZVI_HashFunctionEmcLevel1(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *context)
{
    const ZV_U32 crc = emc_crc(key, params);
    if (context)
        *context = crc;
    // Size code 0 keeps 5 bits (32 values) and the largest, 15, keeps 20 bits. Level 2 takes bits
    // 29 to 31, so the two levels never share CRC bits.
    return crc & ((1u << (params->size_code + 5)) - 1u);
}

ZV_U32 ZVI_HashFunctionEmcLevel2(const ZV_U8 *key, const ZVI_hash_params *params, ZV_U32 *context)
{
    ZV_U32 crc = context ? *context : 0;
    // Zero stands for no CRC passed on. A key whose CRC really is zero ends up here too, but both
    // ways out then give 0, the same answer.
    if (crc == 0) {
        if (owner_block(params) == nullptr)
            return 0;
        crc = emc_crc(key, params);
    }
    return crc >> 29;
}

ZV_U32 ZVI_DfcGetMaxNumOfFilters(void) { return ZVI_DFC_MAX_FILTERS; }

// Clears the output before the lookup, so after a failure the caller holds NULL and not an old
// pointer.
ZV_status ZVI_RegistryIwDfcFilterBlockGet(ZVI_dfc_filter_block **block, ZV_handle system, ZV_U32 which)
{
    if (block == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *block = nullptr;
    DfcPlace p;
    if (ZV_status s = place_of(system, which, &p, ZV_ERR_HANDLE); s != ZV_OK)
        return s;
    if (p.block->filters == nullptr)
        return ZVI_ERROR(ZV_INVALID_IW_DFC_OPERATION);
    *block = p.block;
    return ZV_OK;
}

// NULL covers a system that could not be resolved as well as a DFC without filters; a caller that
// needs to know which uses ZVI_RegistryIwDfcFilterBlockGet.
ZVI_dfc_filter_block *ZVI_DfcFilterBlockFind(ZV_handle system, ZV_U32 which)
{
    DfcPlace p;
    if (place_of(system, which, &p, ZV_ERR_HANDLE) != ZV_OK)
        return nullptr;
    return p.block->filters != nullptr ? p.block : nullptr;
}

ZV_status ZVI_RegistryIwDfcFilterHandleGet(ZV_handle classifier, ZV_U32 number, ZV_handle *filter)
{
    const ZV_U32 type = zvi::handle_subtype(classifier);
    if (type != ZVI_IW_SYSTEM_BRIDGING_1 && type != ZVI_IW_SYSTEM_BRIDGING_2)
        return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
    ZVI_dfc_filter_block *block = nullptr;
    if (ZV_status s = ZVI_RegistryIwDfcFilterBlockGet(&block, classifier, 1); s != ZV_OK)
        return s;
    // Only the low byte counts: 0x105 means slot 5. Values from 64 to 255 pass the mask and are
    // refused by the range test.
    const ZV_U32 slot = number & 0xFFu;
    if (slot >= ZVI_DFC_FILTER_SLOTS)
        return ZVI_ERROR(ZV_INVALID_IW_DFC_OPERATION);
    *filter = block->filters[slot].handle;
    return ZV_OK;
}

// Builds the host side first (filter array, then hash) and the chip entry after it. Called again
// for the same system, it drops the old filters and hash before making new ones.
ZV_status ZVI_DfcInit(ZV_handle system, const ZV_dfc_sys_info *info, ZV_U32 which)
{
    DfcPlace p;
    if (ZV_status s = place_of(system, which, &p, ZV_ERR_NULL_PTR); s != ZV_OK)
        return s;
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(p.chip);
    ZVI_hash_params params = ZVI_DfcHashParamsHolder;
    params.node_free_list = zvi::find<zvi::slot::FreeList>(p.chip, ZVI_IW_FREE_LIST_EMC_NODES);
    params.block_free_list = zvi::find<zvi::slot::FreeList>(p.chip, ZVI_IW_FREE_LIST_EMC_BLOCKS);

    ZVI_dfc_filter_block &b = *p.block;
    // Has to run before the free, because the UPPT sets to give back are recorded in the filters
    // themselves.
    ZVI_DfcFiltersRelease(p.chip, &b); /* a DFC made again replaces the one it had */
    std::free(b.filters);
    if (b.emc != nullptr)
        (void)ZVI_HashDelete(b.emc);
    // Forgets the freed pointers at once, so a failed allocation below leaves an empty block and
    // not one pointing at freed memory.
    b = ZVI_dfc_filter_block{};
    b.filters = static_cast<ZVI_dfc_filter *>(std::calloc(ZVI_DFC_FILTER_SLOTS, sizeof(ZVI_dfc_filter)));
    if (b.filters == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_DFC_FILTERS_ALLOCATION);
    // The zeroed array would read as UPPT index 0, which is not the value for none, so each slot
    // is marked explicitly.
    for (ZV_U32 i = 0; i < ZVI_DFC_FILTER_SLOTS; ++i)
        b.filters[i].uppt = ZVI_DFC_NO_UPPT;
    b.max_filters = ZVI_DFC_MAX_FILTERS;
    b.valid = 1;
    if (info == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);

    // A size code of -1 asks for a DFC without an EMC hash; otherwise only 0 to 15 is accepted,
    // the range that fits in four bits.
    if (info->hash_size_code != -1) {
        if (info->hash_size_code < 0 || info->hash_size_code > 15)
            return ZVI_ERROR(ZV_ERR_IW_DFC_HASH_ALLOCATION);
        HashOwner owner{system, which};
        params.size_code = ZV_U32(info->hash_size_code);
        params.usage_record = &owner; /* the engine keeps its own copy */
        b.emc = ZVI_HashCreate(&params, ZVI_DFC_EMC_VBUS, p.chip);
        if (b.emc == nullptr)
            return ZVI_ERROR(ZV_ERR_IW_DFC_HASH_ALLOCATION);
        // The size code goes into the low four bits, which base_mask leaves out of the table
        // address: base 0x12340 with size code 3 is stored as 0x12343.
        de::EmcHash::store(p.entry, ZV_U32(b.emc->base) | params.size_code);
    }

    const ZV_U32 port_table = bases ? ZV_U32(bases[ZVI_IW_BASE_PFMT]) : 0;
    ZV_U32 dfct = p.dfct_bus | de::Dfct::pack(de::Dfct::word2_option(info->word2 == 1));
    if (port_table != 0)
        de::PortTable::store(p.entry, port_table);
    // Both port options rely on the per-port table, so either is refused when the chip has none.
    if (info->options & 0x1u) {
        if (port_table == 0)
            return ZVI_ERROR(ZV_ERR_IW_PORT_FILTERING_DISABLED);
        dfct |= de::Dfct::pack(de::Dfct::option_0(1));
    }
    if (info->options & 0x2u) {
        if (port_table == 0)
            return ZVI_ERROR(ZV_ERR_IW_PORT_FILTERING_DISABLED);
        dfct |= de::Dfct::pack(de::Dfct::option_1(1));
    }
    // Written after the option checks, so a refused option never gets as far as this word. A new
    // DFC starts on the first half of its area.
    de::Dfct::store(p.entry, dfct);
    b.present = 0;
    b.last = 0;
    return ZV_OK;
}

ZV_status ZVI_IwClassGetDfct(ZV_handle system, uintptr_t *dfct, ZV_U32 which)
{
    DfcPlace p;
    if (ZV_status s = place_of(system, which, &p, ZV_ERR_ZDRV); s != ZV_OK)
        return s;
    // A zero word means ZVI_DfcInit has not completed or the DFC was deleted. Otherwise the option
    // bits are masked off and the rest is turned from a bus into a host address.
    const ZV_U32 word = de::Dfct::load(p.entry);
    if (word == 0)
        return ZVI_ERROR(ZV_INVALID_IW_DFC_OPERATION);
    *dfct = (word & ~0xFu) + vbus_offset(p.chip, ZVI_DFC_TABLE_VBUS);
    return ZV_OK;
}

ZV_status ZVI_IwClassSetDfct(ZV_handle system, uintptr_t dfct, ZV_U32 which)
{
    DfcPlace p;
    if (ZV_status s = place_of(system, which, &p, ZV_ERR_ZDRV); s != ZV_OK)
        return s;
    const ZV_U32 word = de::Dfct::load(p.entry);
    if (word == 0)
        return ZVI_ERROR(ZV_INVALID_IW_DFC_OPERATION);
    const ZV_U32 bus = ZV_U32(dfct - vbus_offset(p.chip, ZVI_DFC_TABLE_VBUS));
    // Address and options go out in a single store, so the firmware sees either the old half or
    // the new one. With the word at 0x40005 and the other half at bus 0x40200, the result is
    // 0x40205.
    de::Dfct::store(p.entry, (bus & ~0xFu) | de::Dfct::options.get(word));
    return ZV_OK;
}

// A failing hash delete does not stop the removal: its status is kept and returned after the chip
// entry and the block have been cleared.
ZV_status ZVI_IwDfcDelete(ZV_handle system, ZV_U32 which)
{
    DfcPlace p;
    if (ZV_status s = place_of(system, which, &p, ZV_ERR_INVALID_IW_TYPE); s != ZV_OK)
        return s;
    ZVI_dfc_filter_block &b = *p.block;
    ZVI_DfcFiltersRelease(p.chip, &b);
    std::free(b.filters);
    ZV_status s = ZV_OK;
    if (b.emc != nullptr)
        s = ZVI_HashDelete(b.emc);
    de::EmcHash::store(p.entry, 0);
    de::Dfct::store(p.entry, 0);
    de::PortTable::store(p.entry, 0);
    // With the filter pointer back to NULL, later lookups report that the system has no DFC.
    b = ZVI_dfc_filter_block{};
    return s;
}

ZVI_iw_uppt_entry *ZVI_DfcUpptEntry(ZV_U32 chip, ZV_U16 index)
{
    ZVI_iw_uppt_block *u = ZVI_RegistryIwUpptBlockGet(chip);
    // Valid indices run from 1 to count inclusive, so index 0 is refused and the entry at count is
    // in use.
    if (u == nullptr || u->entries == nullptr || index == 0 || index > u->count)
        return nullptr;
    return &u->entries[index];
}

ZV_status ZVI_DfcUpptTake(ZV_U32 chip, ZV_U16 *index)
{
    ZVI_iw_uppt_block *u = ZVI_RegistryIwUpptBlockGet(chip);
    if (u == nullptr)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    // An empty list has its head at 0xFFFF. A head of 0 or beyond count is also treated as nothing
    // free, so it is never used as an index.
    if (!u->initialised || u->entries == nullptr || u->head == 0xFFFF || u->head == 0 || u->head > u->count)
        return ZVI_ERROR(ZV_ERR_IW_NO_FREE_PROGRAMMABLE_FILTER);
    const ZV_U16 taken = u->head;
    ZVI_iw_uppt_entry &e = u->entries[taken];
    u->head = static_cast<ZV_U16>(e.next);
    // The tail follows the head to 0xFFFF when the last entry goes, because ZVI_DfcUpptGive tells
    // an empty list by its tail. With 3 -> 7 free, the first take moves the head to 7 and the
    // second empties both.
    if (u->head == 0xFFFF)
        u->tail = 0xFFFF;
    const ZV_U32 next = 0xFFFF;
    e = ZVI_iw_uppt_entry{};
    e.next = next;
    *index = taken;
    return ZV_OK;
}

// Appends at the tail, so an entry given back is reused after those already free. The index must
// be off the list: giving the current tail again would link that entry to itself.
void ZVI_DfcUpptGive(ZV_U32 chip, ZV_U16 index)
{
    ZVI_iw_uppt_block *u = ZVI_RegistryIwUpptBlockGet(chip);
    if (u == nullptr || u->entries == nullptr || index == 0 || index > u->count)
        return;
    u->entries[index].next = 0xFFFF;
    if (u->tail == 0xFFFF)
        u->head = index;
    else
        u->entries[u->tail].next = index;
    u->tail = index;
}

} // extern "C"
