// The hash tables of 16-byte entries (bucket -> level-2 block -> list): the
// tables' memory and the workers on a table its user found. See the header
// for the structure and its invariants, zvi_hash_table_engine.h for the steps.
#define ZVI_SOURCE "../sources/core/hash/zvi_hash_table"
#include "core/zvi_status.h"

#include "core/hash/zvi_hash_table.h"

#include "core/hash/zvi_hash_shadow.h"
#include "core/hash/zvi_hash_table_engine.h"
#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_crc32.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_registry.h"
#include "zvl_access.h"

extern "C" const ZV_U8 zvi_hash_size_power_of_two[ZVI_HASH_MAX_SIZE_CODE + 1] = {5,  6,  7,  8,  9,  10, 11, 12,
                                                                                  13, 14, 15, 16, 17, 18, 19, 20};

static_assert(ZVI_HASH_VBUS < ZVI_VIRTUAL_BUSES);

namespace {

using namespace zvi::hash;

/* The lookup of a key in a found table (the CRC table built first). */
[[gnu::always_inline]] inline ZV_status located(const ZVI_hash_place &p, const ZVI_hash_entry &key, ZV_U32 mode,
                                                Lookup *out)
{
    if (p.ref.table == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    crc_table_ready();
    out->t = Table(p.chip, p.kind);
    out->base = p.ref.table;
    place(out, key, p.ref.mask, p.kind != ZVI_HASH_KIND_CIRCUIT && short_form(mode));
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
    /* Memory that held another table (or anything else) before: what the
       host's copy knew of it is stale. */
    zvi::hash::index::drop(*host_address, uintptr_t{count} * ZVI_HASH_ENTRY_SIZE);
    zvi::hash::shadow::forget(*host_address, uintptr_t{count} * ZVI_HASH_ENTRY_SIZE);
    if (clear)
        ZVI_HashClear(*host_address, count, 0);
    return ZV_OK;
}

void ZVI_HashClear(uintptr_t host_address, ZV_U32 count, ZV_U16 tag)
{
    zvi::hash::clear_entries(host_address, count, tag);
    /* A table cleared whole holds no key: its index starts empty. */
    zvi::hash::index::fresh(host_address, count);
}

void ZVI_HashRelease(uintptr_t host_address, ZV_U32 count)
{
    zvi::hash::index::drop(host_address, uintptr_t{count} * ZVI_HASH_ENTRY_SIZE);
    zvi::hash::shadow::forget(host_address, uintptr_t{count} * ZVI_HASH_ENTRY_SIZE);
}

uintptr_t ZVI_HashShadowBytes(void) { return zvi::hash::shadow::bytes_held(); }

void ZVI_HashShadowRelease(void) { zvi::hash::shadow::forget_all(); }

ZV_U32 ZVI_HashEntriesGet(ZV_U32 size_code)
{
    return size_code <= ZVI_HASH_MAX_SIZE_CODE ? 1u << zvi_hash_size_power_of_two[size_code] : 0;
}

ZV_U16 ZVI_HashReadShort(uintptr_t address) { return zvl_be_load16(address); }

ZV_U32 ZVI_HashReadLong(uintptr_t address) { return zvl_be_load32(address); }

uintptr_t ZVI_HashReadLongPtr(ZV_U32 chip, uintptr_t address)
{
    const ZV_U32 link = zvl_be_load32(address);
    if (link == 0)
        return 0;
    uintptr_t host = 0;
    if (ZV_ERROR_P(ZVI_HostOfChipWord(chip, ZVI_HASH_VBUS, link & ZVI_HASH_LINK_ADDRESS, ZVI_HASH_ENTRY_SIZE, &host)))
        return 0;
    return host + (link & ZVI_HASH_LINK_FLAGS);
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

/* ---- workers on a found table ------------------------------------------------------ */

ZV_status ZVI_HashPlaceInsert(const ZVI_hash_place *p, const ZVI_hash_entry *key, ZV_U32 mode, uintptr_t *entry)
{
    if (!p || !key || !entry)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *entry = 0;
    Lookup at;
    if (ZV_status s = located(*p, *key, mode, &at); ZV_ERROR_P(s))
        return s;
    if ((mode & 0xFFu & ~ZVI_HASH_MODE_REFUSE_ACTIVE) == ZVI_HASH_MODE_SEARCH)
        return ZVI_HashSearch(at, Key(*key, false), at.t.kind == ZVI_HASH_KIND_CIRCUIT ? 0xFFFFu : 0u, entry);
    return ZVI_HashInsertAt(at, Key(*key, short_form(mode)), mode, NoLimits{});
}

ZV_status ZVI_HashPlaceRemove(const ZVI_hash_place *p, const ZVI_hash_entry *key, ZV_U32 mode)
{
    if (!p || !key)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    Lookup at;
    if (ZV_status s = located(*p, *key, mode, &at); ZV_ERROR_P(s))
        return s;
    return ZVI_HashRemoveAt(at, Key(*key, short_form(mode)), NoLimits{});
}

ZV_status ZVI_IwPopToL2(ZV_U32 chip, uintptr_t bucket, ZV_U32 kind)
{
    Table t(chip, kind);
    if (kind != ZVI_HASH_KIND_CIRCUIT)
        t.ix = zvi::hash::index::containing(bucket);
    return pop_to_bucket(t, Entry{bucket});
}

} // extern "C"
