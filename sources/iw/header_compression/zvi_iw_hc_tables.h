/*
 * What the files of the generic header-compression layer share (C++): the
 * free lists of its host tables and the lookups of a handle's entry.
 *
 * A lookup bounds the handle's index by its table's count and checks the
 * entry's in-use mark before anything reads the entry (zvi_iw_hc.h,
 * invariant 3).
 */
#ifndef ZVI_IW_HC_TABLES_H
#define ZVI_IW_HC_TABLES_H

#ifndef __cplusplus
#error "iw/header_compression/zvi_iw_hc_tables.h is C++ only"
#endif

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/header_compression/zvi_iw_hc.h"

namespace zvi::hc {

/* The record the public calls and events use: NULL until the chip's tables are laid out. */
inline ZVI_comp_record *record_of(ZV_U32 chip)
{
    ZVI_comp_record *r = zvi::find<zvi::slot::Iphc>(chip);
    return r && r->ready ? r : nullptr;
}

/* The handle of table entry `index` of subtype `sub` on `chip` (class 30). */
constexpr ZV_handle object_handle(ZV_U32 sub, ZV_U32 chip, ZV_U32 index)
{
    return zvi::handle_make(ZVI_HANDLE_IW_OBJECT, sub, chip, index);
}
static_assert(object_handle(ZVI_HC_SUB_POOL, 1, 2) == 0x78640002u);
static_assert(object_handle(ZVI_HC_SUB_COMP_GROUP, 0, 0) == 0x78300000u);

/* Threads indices 0 .. count - 1 into an empty list, in order. */
template <typename Entry> void list_build(ZVI_comp_list &list, Entry *entries, ZV_U32 count)
{
    list.head = list.tail = ZVI_HC_LIST_END;
    for (ZV_U32 i = 0; i < count; i++) {
        entries[i].link = i + 1 < count ? static_cast<ZV_S32>(i + 1) : ZVI_HC_LIST_END;
        if (list.head == ZVI_HC_LIST_END)
            list.head = static_cast<ZV_S32>(i);
        list.tail = static_cast<ZV_S32>(i);
    }
    list.count = count;
    list.initialised = count ? 1 : 0;
}

/* The head index, taken off the list; -1 for an empty list. */
template <typename Entry> ZV_S32 list_take(ZVI_comp_list &list, Entry *entries)
{
    const ZV_S32 i = list.head;
    if (i == ZVI_HC_LIST_END || static_cast<ZV_U32>(i) >= list.count)
        return ZVI_HC_LIST_END;
    list.head = entries[i].link;
    if (list.head == ZVI_HC_LIST_END)
        list.tail = ZVI_HC_LIST_END;
    entries[i].link = ZVI_HC_LIST_END;
    return i;
}

/* Appends an index at the tail. */
template <typename Entry> void list_append(ZVI_comp_list &list, Entry *entries, ZV_U32 index)
{
    entries[index].link = ZVI_HC_LIST_END;
    if (list.tail == ZVI_HC_LIST_END)
        list.head = static_cast<ZV_S32>(index);
    else
        entries[list.tail].link = static_cast<ZV_S32>(index);
    list.tail = static_cast<ZV_S32>(index);
}

/* Puts an index just taken back at the head: a create that failed after
   taking it leaves the list as it found it. */
template <typename Entry> void list_restore(ZVI_comp_list &list, Entry *entries, ZV_U32 index)
{
    entries[index].link = list.head;
    if (list.head == ZVI_HC_LIST_END)
        list.tail = static_cast<ZV_S32>(index);
    list.head = static_cast<ZV_S32>(index);
}

/* The entry of a handle of subtype `sub` on the record's chip when its
   index lies in the table and the entry is in use; NULL otherwise. */
template <typename Entry>
Entry *entry_of(const ZVI_comp_list &list, Entry *entries, ZV_handle handle, ZV_U32 sub, ZV_U32 chip)
{
    if (zvi::handle_class(handle) != ZVI_HANDLE_IW_OBJECT || zvi::handle_subtype(handle) != sub ||
        zvi::handle_chip(handle) != chip || !list.initialised || !entries)
        return nullptr;
    const ZV_U32 i = zvi::handle_index(handle);
    if (i >= list.count)
        return nullptr;
    Entry *e = &entries[i];
    if constexpr (requires { e->flags; })
        return (e->flags & ZVI_HC_POOL_IN_USE) ? e : nullptr;
    else
        return e->in_use ? e : nullptr;
}

inline ZVI_comp_pool_entry *pool_of(ZVI_comp_record &r, ZV_handle pool, ZV_U32 chip)
{
    return entry_of(r.pools, r.pool, pool, ZVI_HC_SUB_POOL, chip);
}

/* A pool's slot of `cid`: the offset of the CID in the pool's range, when
   the CID lies in it; -1 otherwise. */
inline ZV_S32 pool_slot(const ZVI_comp_pool_entry &p, ZV_U32 cid)
{
    if (cid < p.first_cid || cid > p.last_cid || cid - p.first_cid >= p.count)
        return -1;
    return static_cast<ZV_S32>(cid - p.first_cid);
}

} // namespace zvi::hc

#endif
