/*
 * Payload header suppression: the module record, its chip tables, the
 * attachments of WiMAX transport aggregations, rules and the classifier use
 * counts (see zvi_phs.h).
 */
#define ZVI_SOURCE "../sources/iw/phs/zvi_phs"
#include "core/zvi_status.h"

#include "iw/phs/zvi_phs.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_stat.h"
#include "iw/core/zvi_registry_iw.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_flow_agg.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

// Chip numbers run from 0 to 3; system creation refuses anything higher before it touches the
// registry.
constexpr ZV_U32 kChips = 4;
/* The allocators align to powers of two: a rule table starts on 16 bytes, its
   entries follow every 80. */
constexpr ZV_U32 kRuleAlign = 16;
// An uplink table is an array of 32-bit words, one for each PHSI.
constexpr ZV_U32 kTableAlign = 4;
constexpr ZV_U32 kSystemHandle = 0x8C800000u; /* class 35, subtype 8 */
// Bytes of statistics for one aggregation in each table. Aggregation index 3 thus starts at byte
// 96 of the first and byte 24 of the second.
constexpr ZV_U32 kFiwstEntry = 32, kGtFiwstEntry = 8;
constexpr ZV_U32 kCountingPause = 100; /* microseconds */

/* Rule entry bytes. */
constexpr ZV_U32 kValid = 0x40, kMaskAt = 4, kFieldAt = 12, kLastWord = 76;

/* A pool of `n` linked records in index order; NULL on allocation failure. */
template <class T> T *chain(ZV_U32 n)
{
    // n must not be 0, and the callers skip empty pools. Zeroed memory also leaves each record's
    // other fields clear.
    T *r = static_cast<T *>(std::calloc(n, sizeof(T)));
    if (!r)
        return nullptr;
    // Three records are linked 0 to 1 to 2, and the last one ends the list with ZVI_PHS_NONE.
    for (ZV_U32 k = 0; k < n; k++)
        r[k].next = k + 1 < n ? static_cast<ZV_S32>(k + 1) : ZVI_PHS_NONE;
    return r;
}

/* Takes the head of a free list of `count` records; -1 when empty. */
template <class T> ZV_S32 take(T *records, ZV_U32 count, ZV_S32 &head, ZV_S32 &tail)
{
    // An empty list has a negative head, which must be caught before the index is cast to unsigned
    // and compared.
    const ZV_S32 k = head;
    if (!records || k < 0 || static_cast<ZV_U32>(k) >= count)
        return ZVI_PHS_NONE;
    head = records[k].next;
    // Taking the last record empties the list, so the tail is reset too. Otherwise the next give
    // would link behind a record that is already in use.
    if (head == ZVI_PHS_NONE)
        tail = ZVI_PHS_NONE;
    records[k].next = ZVI_PHS_NONE;
    return k;
}

/* Appends record k at the tail. */
template <class T> void give(T *records, ZV_S32 k, ZV_S32 &head, ZV_S32 &tail)
{
    // The record must not be on the list already, or the chain would loop. Since take works at the
    // head, a returned record is reused after those that were free before it.
    records[k].next = ZVI_PHS_NONE;
    if (tail == ZVI_PHS_NONE)
        head = k;
    else
        records[tail].next = k;
    tail = k;
}

// Null when no PHS system was created on the chip; callers test for it.
ZVI_phs_module *module_of(ZV_U32 chip) { return zvi::find<zvi::slot::Phs>(chip); }

/* A type-22 aggregation handle of either pool, by its fields. */
bool wimax_handle(ZV_handle h)
{
    // Looks at the handle's bits alone; whether the aggregation is in use is checked later by
    // rule_target.
    const ZV_U32 cls = zvi::handle_class(h);
    return (cls == ZVI_HANDLE_IW_FLOW_AGG || cls == ZVI_HANDLE_IW_FLOW_AGG_2) &&
           zvi::handle_subtype(h) == ZV_IW_FLOW_AGG_WIMAX_TRANSPORT;
}

ZVI_phs_attachment *attachment_of(const ZVI_iw_flow_agg_entry *e)
{
    // Null covers both a missing entry and an aggregation without header suppression.
    return e ? static_cast<ZVI_phs_attachment *>(e->phs_context) : nullptr;
}

/* The item of `phsi` for the use counts: an attachment with the PHSI in range. */
ZV_status item_of(ZVI_iw_flow_agg_entry *e, ZV_U32 phsi, ZVI_phs_item **item)
{
    if (!e || !(e->state & ZVI_FLOW_AGG_STATE_IN_USE))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    ZVI_phs_attachment *a = attachment_of(e);
    if (!a || a->highest == 0)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PHS_UNITIALIZED);
    // The highest PHSI is itself valid: the items array holds highest + 1 elements.
    if (phsi > a->highest)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PHS_OUT_OF_RANGE);
    *item = &a->items[phsi];
    return ZV_OK;
}

// Every direction other than uplink selects the downlink pool.
ZVI_phs_pool &pool_by(ZVI_phs_module &m, ZV_U32 direction) { return direction == ZV_PHS_UPLINK ? m.ul : m.dl; }

/* The last set mask bit within `size` bits, -1 for none; bit n is bit 7 - n % 8 of byte n / 8. */
int last_mask_bit(const ZV_U8 *mask, ZV_U32 size)
{
    // The index is signed so that size 0 starts at -1 and skips the loop. For mask byte 0xA0 and
    // size 8, bits 0 and 2 are set and the result is 2.
    for (int n = static_cast<int>(size) - 1; n >= 0; n--)
        if (mask[n / 8] & (0x80u >> (n % 8)))
            return n;
    return -1;
}

/* The rule entry as the firmware reads it, written before it is published. */
void rule_write(uintptr_t entry, const ZV_phs_rule &r)
{
    // Clearing the whole entry also drops its valid bit, so a partly written rule is not marked
    // valid while the fields below are filled in.
    for (ZV_U32 b = 0; b < ZVI_PHS_RULE_BYTES; b += 4)
        zvl_be_store32(entry + b, 0);
    zvl_be_store8(entry + 1, r.phsi);
    // With size 0 the mask may be null, so it is not looked at and the rule is written without
    // field or mask.
    const int last = r.size ? last_mask_bit(r.phsm, r.size) : -1;
    if (last >= 0) {
        // Field bytes after the last masked one are cut off. With size 10 and mask bytes 0xA0
        // 0x00, last is 2 and the effective size 3; only bit 1 is clear within it, so sent is 1.
        const ZV_U32 effective = static_cast<ZV_U32>(last) + 1;
        ZV_U32 sent = 0;
        for (ZV_U32 n = 0; n < effective; n++)
            sent += (r.phsm[n / 8] & (0x80u >> (n % 8))) ? 0 : 1;
        zvl_be_store8(entry + 2, static_cast<ZV_U8>(effective));
        zvl_be_store8(entry + 3, static_cast<ZV_U8>(sent));
        // The field has the 64 bytes from 12 to 75 and the mask the 8 bytes from 4 to 11, so an
        // effective size above 64 would run into the last word.
        for (ZV_U32 n = 0; n < effective; n++)
            zvl_be_store8(entry + kFieldAt + n, r.phsf[n]);
        // Mask bytes are copied whole up to the one holding the last set bit: last = 2 copies one
        // byte, last = 8 copies two.
        for (ZV_U32 n = 0; n <= static_cast<ZV_U32>(last) / 8; n++)
            zvl_be_store8(entry + kMaskAt + n, r.phsm[n]);
    }
    zvl_be_store32(entry + kLastWord, 0);
    // Written last, because this byte makes the entry valid. Bit 7 carries phsv and bit 6 the
    // valid flag: 0xC0 with phsv 1, 0x40 with 0.
    zvl_be_store8(entry, static_cast<ZV_U8>((r.phsv & 1) << 7 | kValid));
}

void module_free(ZVI_phs_module *m)
{
    if (!m)
        return;
    // Each attachment is unlinked before it is freed, so the list head never points at released
    // memory. A half-built module can be passed too, as free accepts null pointers.
    while (ZVI_phs_attachment *a = m->attachments) {
        m->attachments = a->next;
        std::free(a->items);
        std::free(a);
    }
    std::free(m->dl.records);
    std::free(m->ul.records);
    std::free(m->table_records);
    std::free(m);
}

ZV_status create(ZV_U32 chip, const ZV_phs_system &c)
{
    // One PHS system per chip; a second create is refused and the first stays in place.
    if (module_of(chip))
        return ZVI_ERROR(ZV_ERR_DUPLICATE);
    auto *m = static_cast<ZVI_phs_module *>(std::calloc(1, sizeof(ZVI_phs_module)));
    if (!m)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    // The zeros from calloc would name record 0 as head, so empty lists need the explicit marker.
    m->dl.head = m->dl.tail = m->ul.head = m->ul.tail = ZVI_PHS_NONE;
    m->table_head = m->table_tail = ZVI_PHS_NONE;
    m->dl.count = c.dl_rules;
    m->ul.count = c.ul_rules;
    m->tables = c.ul_tables;
    m->entries = c.table_entries;
    bool whole = true;
    // A pool without rules is skipped and keeps its empty list, so taking from it finds nothing.
    // After one failed allocation the && skips the later ones, and the cleanup below frees what
    // was obtained.
    for (ZVI_phs_pool *p : {&m->dl, &m->ul}) {
        if (p->count == 0)
            continue;
        whole = whole && (p->records = chain<ZVI_phs_link>(p->count)) != nullptr;
        p->head = 0;
        p->tail = p->count - 1;
        p->ready = 1;
    }
    if (m->tables) {
        whole = whole && (m->table_records = chain<ZVI_phs_table>(m->tables)) != nullptr;
        m->table_head = 0;
        m->table_tail = m->tables - 1;
        m->tables_ready = 1;
    }
    /* Installed only when whole, so a failed create leaves nothing behind
       and a retry works. */
    if (!whole) {
        module_free(m);
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    }
    // The registry does not hold the module if this fails, so it is still freed here.
    if (ZV_status s = zvi::install<zvi::slot::Phs>(ZVI_SITE, chip, m); ZV_ERROR_P(s)) {
        module_free(m);
        return s;
    }
    // Success returns the system's handle, with the chip number merged in, rather than ZV_OK.
    return static_cast<ZV_handle>(kSystemHandle | chip << ZVI_HANDLE_CHIP_SHIFT);
}

/* A chip table of `bytes` on the PHS bus, zeroed. */
ZV_status table_take(ZV_U32 chip, uint64_t bytes, ZV_U32 align, ZV_U32 *address, uintptr_t *host)
{
    // Nothing to allocate is a success, and the outputs keep the zeros they had from the module's
    // creation.
    if (bytes == 0)
        return ZV_OK;
    // The size arrives as 64 bits so that a product too large for the 32-bit allocator is refused
    // here instead of being cut short by the casts.
    if (bytes > UINT32_MAX)
        return ZVI_ERROR(ZV_ERR_PHS_ALLOCATION);
    const uintptr_t h = ZVI_host_malloc(chip, ZVI_PHS_VBUS, static_cast<ZV_U32>(bytes), align);
    // Two addresses come out of one block: the host address for the driver's own accesses, and the
    // bus address that is stored in chip tables.
    if (!h)
        return ZVI_ERROR(ZV_ERR_PHS_ALLOCATION);
    (void)ZVI_memclr(h, static_cast<ZV_U32>(bytes));
    *host = h;
    *address = ZVI_get_zelbus_from_host(chip, ZVI_PHS_VBUS, h);
    return ZV_OK;
}

/* The aggregation's entry and attachment for ZV_PhsAdd / ZV_PhsDelete. */
ZV_status rule_target(ZV_handle h, ZV_U32 phsi, ZVI_phs_attachment **a, ZVI_phs_module **m)
{
    // Checks the entry, then its attachment and PHSI range, then the module. The outputs may be
    // used only after ZV_OK.
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(h);
    if (!e)
        return ZVI_ERROR(ZV_ERR_PHS_FLOW_AGG_UNINITIALIZED);
    *a = attachment_of(e);
    if (!*a || phsi > (*a)->highest)
        return ZVI_ERROR(ZV_ERR_PHS_FLOW_AGG_INCOMPATIBLE);
    if (!(*m = module_of(zvi::handle_chip(h))))
        return ZVI_ERROR(ZV_ERR_PHS_SYSTEM_UNINITIALIZED);
    return ZV_OK;
}

ZV_status read_worker(ZV_handle h, void *stats)
{
    if (!ZVI_IwFlowAggEntryInUse(h))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(h));
    // A missing base array is treated like a missing table: both give 0 and report the statistics
    // as disabled.
    const uintptr_t fiwst = bases ? bases[ZVI_IW_BASE_FIWST + 1] : 0;
    const uintptr_t gt = bases ? bases[ZVI_IW_BASE_GT_FIWST + 1] : 0;
    if (!fiwst || !gt)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    const uintptr_t index = zvi::handle_index(h);
    return ZVI_IwPhsFlowStatistics(fiwst + index * kFiwstEntry, gt + index * kGtFiwstEntry,
                                   static_cast<ZV_iw_flow_stats_phs *>(stats));
}

ZV_status reset_worker(ZV_handle h, void *stats)
{
    // Only restores the type of the untyped pointer; the handle and the tables are checked by the
    // function called.
    return ZVI_IwPhsFlowStatisticsReset(h, static_cast<ZV_iw_flow_stats_phs *>(stats));
}

} // namespace

extern "C" {

ZV_handle ZV_PhsSystemCreate(ZV_U32 chip, const ZV_phs_system *config)
{
    if (chip >= kChips)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Creation belongs before the system commit, since the commit sizes the chip tables from the
    // counts recorded here. The call object lives until the return, so it spans the whole of
    // create.
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    return create(chip, *config);
}

// Gives the module its chip memory: a rule table for each direction and one area that is cut into
// the uplink tables. A chip without PHS has nothing to do and succeeds.
ZV_status ZVI_PhsCommit(ZV_U32 chip)
{
    ZVI_phs_module *m = module_of(chip);
    if (!m)
        return ZV_OK;
    for (ZVI_phs_pool *p : {&m->dl, &m->ul})
        if (ZV_status s = table_take(chip, uint64_t{p->count} * ZVI_PHS_RULE_BYTES, kRuleAlign, &p->table,
                                     &p->table_host);
            ZV_ERROR_P(s))
            return s;
    // Each uplink table takes 4 bytes per entry. With 32 entries a slice is 128 bytes, and table 2
    // starts 256 bytes into the area.
    const uint64_t slice = uint64_t{m->entries} * 4;
    if (ZV_status s = table_take(chip, slice * m->tables, kTableAlign, &m->area, &m->area_host); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 k = 0; k < m->tables && m->table_records; k++) {
        m->table_records[k].address = m->area + static_cast<ZV_U32>(slice * k);
        m->table_records[k].host = m->area_host + static_cast<uintptr_t>(slice * k);
    }
    return ZV_OK;
}

// Attaches header suppression to an aggregation. Uplink gets a table of its own, whose words later
// point at rules; downlink gets the address of the shared rule table. The attachment is handed
// back to the caller, as the aggregation's phs_context is not set here.
ZV_status ZVI_PhsTransInit(ZV_U32 chip, ZVI_phs_attachment **attachment, ZV_U32 highest, ZV_U32 direction,
                           ZV_U32 *table, ZV_handle handle)
{
    *attachment = nullptr;
    // Direction 0 means no header suppression: success with a null attachment, and the table
    // address left unwritten.
    if (direction == 0)
        return ZV_OK;
    ZVI_phs_module *m = module_of(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_PHS_SYSTEM_UNINITIALIZED);
    const bool up = direction == ZV_PHS_UPLINK;
    // PHSIs 0 to highest need highest + 1 words, which must fit in one table: 32 entries allow a
    // highest PHSI of 31.
    if (up && (m->ul.count == 0 || highest + 1 > m->entries))
        return ZVI_ERROR(ZV_ERR_PHS_NO_UL_RULES);
    if (!up && m->dl.count == 0)
        return ZVI_ERROR(ZV_ERR_PHS_NO_DL_RULES);
    auto *a = static_cast<ZVI_phs_attachment *>(std::calloc(1, sizeof(ZVI_phs_attachment)));
    // The items are allocated only if the attachment was, so the single null test below covers
    // both failures.
    ZVI_phs_item *items = a ? static_cast<ZVI_phs_item *>(std::calloc(highest + 1, sizeof(ZVI_phs_item))) : nullptr;
    if (!items) {
        std::free(a);
        return ZVI_ERROR(ZV_ERR_FLOW_AGG_PHS_ALLOC);
    }
    a->items = items;
    if (up) {
        const ZV_S32 k = take(m->table_records, m->tables, m->table_head, m->table_tail);
        ZV_U32 refused = k < 0 ? ZV_U32{ZV_ERR_NO_FREE_PHS} : 0u;
        if (k >= 0 && ((m->table_records[k].flags & 1) || !m->table_records[k].host)) {
            /* A refused (or never laid out) table goes back to the list. */
            give(m->table_records, k, m->table_head, m->table_tail);
            refused = ZV_ERR_ZDRV;
        }
        if (refused) {
            std::free(items);
            std::free(a);
            return ZVI_ERROR(refused);
        }
        ZVI_phs_table &t = m->table_records[k];
        t.owner = handle;
        // Slots may still hold the addresses written for an earlier owner, so all of them are
        // cleared before the table is handed out.
        for (ZV_U32 s = 0; s < m->entries; s++)
            zvl_be_store32(t.host + 4 * uintptr_t{s}, 0);
        *table = t.address;
        a->table = static_cast<ZV_U16>(k);
    } else {
        *table = m->dl.table;
        a->table = 0;
    }
    a->highest = static_cast<ZV_U8>(highest);
    a->direction = static_cast<ZV_U8>(direction);
    // Inserted at the front of the module's list. The new attachment's prev stays null from
    // calloc, which marks it as the first.
    a->next = m->attachments;
    if (a->next)
        a->next->prev = a;
    m->attachments = a;
    *attachment = a;
    return ZV_OK;
}

// Detaches header suppression, the reverse of ZVI_PhsTransInit. Every rule must have been removed
// with ZV_PhsDelete first, and an aggregation without an attachment succeeds at once.
ZV_status ZVI_PhsTransDelete(ZV_handle aggregation, ZVI_iw_flow_agg_entry *entry)
{
    ZVI_phs_attachment *a = attachment_of(entry);
    if (!a)
        return ZV_OK;
    ZVI_phs_module *m = module_of(zvi::handle_chip(aggregation));
    if (!m)
        return ZVI_ERROR(ZV_ERR_PHS_SYSTEM_UNINITIALIZED);
    // All items are checked before anything is changed, so a refusal leaves the attachment fully
    // usable.
    for (ZV_U32 k = 0; k <= a->highest; k++)
        if (a->items[k].state & ZVI_PHS_ITEM_USED)
            return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PHS_NOT_EMPTY);
    // Only uplink attachments own a table. The 0 stored for a downlink one is no index and must
    // not be given back.
    if (a->direction == ZV_PHS_UPLINK && a->table < m->tables && m->table_records) {
        m->table_records[a->table].owner = 0;
        give(m->table_records, a->table, m->table_head, m->table_tail);
    }
    (a->prev ? a->prev->next : m->attachments) = a->next;
    if (a->next)
        a->next->prev = a->prev;
    std::free(a->items);
    std::free(a);
    // Without this the entry would keep a pointer to freed memory; cleared, it makes a repeated
    // delete a harmless success.
    entry->phs_context = nullptr;
    return ZV_OK;
}

// Adds one rule to an aggregation: takes a free rule record, writes its chip entry, links it for
// uplink and marks the PHSI used. The chip argument is ignored, as the handle names the chip.
ZV_status ZV_PhsAdd(ZV_U32, ZV_handle aggregation, const ZV_phs_rule *rule)
{
    // The field and mask pointers may be null only when the size is 0.
    if (!rule || rule->size > ZV_PHS_MAX_SIZE || (rule->size && (!rule->phsf || !rule->phsm)))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!wimax_handle(aggregation))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(aggregation));
    if (!call)
        return call.status();
    ZVI_phs_attachment *a = nullptr;
    ZVI_phs_module *m = nullptr;
    if (ZV_status s = rule_target(aggregation, rule->phsi, &a, &m); ZV_ERROR_P(s))
        return s;
    ZVI_phs_item &item = a->items[rule->phsi];
    if (item.state & ZVI_PHS_ITEM_USED)
        return ZVI_ERROR(ZV_ERR_PHS_FLOW_AGG_PHSI_ALREADY_USED);
    ZVI_phs_pool &pool = pool_by(*m, a->direction);
    // The rule table has no host address until the commit has allocated it; that case is reported
    // like an exhausted pool, without taking a record.
    const ZV_S32 k = pool.table_host ? take(pool.records, pool.count, pool.head, pool.tail) : ZVI_PHS_NONE;
    if (k < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_PHS);
    pool.records[k].in_use = 1;
    const uintptr_t entry = pool.table_host + uintptr_t(k) * ZVI_PHS_RULE_BYTES;
    rule_write(entry, *rule);
    // The rule is complete before the uplink slot points to it. The slot holds a bus address:
    // record 2 lies 2 * 80 = 160 bytes into the rule table.
    if (a->direction == ZV_PHS_UPLINK) {
        const ZVI_phs_table &t = m->table_records[a->table];
        zvl_be_store32(t.host + 4 * uintptr_t{rule->phsi}, pool.table + ZV_U32(k) * ZVI_PHS_RULE_BYTES);
    }
    // Remembers the pool index, which ZV_PhsDelete needs to find the entry and ZVI_GetPhsiIndex
    // returns.
    item.rule = static_cast<ZV_U16>(k);
    item.state = ZVI_PHS_ITEM_USED;
    return ZV_OK;
}

ZV_status ZV_PhsDelete(ZV_U32, ZV_handle aggregation, ZV_U32 phsi)
{
    if (!wimax_handle(aggregation))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(aggregation));
    if (!call)
        return call.status();
    ZVI_phs_attachment *a = nullptr;
    ZVI_phs_module *m = nullptr;
    if (ZV_status s = rule_target(aggregation, phsi, &a, &m); ZV_ERROR_P(s))
        return s;
    ZVI_phs_item &item = a->items[phsi];
    if (!(item.state & ZVI_PHS_ITEM_USED))
        return ZVI_ERROR(ZV_ERR_PHS_FLOW_AGG_PHSI_NOT_USED);
    // Classifier rules of either kind still refer to this PHSI, so they have to go first.
    if (item.uses[0] || item.uses[1])
        return ZVI_ERROR(ZV_ERR_PHS_FLOW_AGG_DFC_RULES_NOT_DELETED_FOR_THIS_PHSI);
    ZVI_phs_pool &pool = pool_by(*m, a->direction);
    // Undone in the reverse order of adding: the uplink slot stops pointing at the rule, then the
    // rule loses its valid bit, and only then can its record be taken again.
    if (a->direction == ZV_PHS_UPLINK)
        zvl_be_store32(m->table_records[a->table].host + 4 * uintptr_t{phsi}, 0);
    // Clearing byte 0 is enough, because rule_write zeroes the whole entry when the record is
    // reused.
    zvl_be_store8(pool.table_host + uintptr_t{item.rule} * ZVI_PHS_RULE_BYTES, 0);
    pool.records[item.rule].in_use = 0;
    give(pool.records, item.rule, pool.head, pool.tail);
    item.state = 0;
    return ZV_OK;
}

ZV_status ZVI_GetPhsiIndex(ZV_handle aggregation, ZV_U32 phsi, ZV_U16 *rule)
{
    // The lookup alone does not show that the entry is live; item_of tests for null and for the
    // in-use state. On failure the caller's rule index is not written.
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    ZVI_phs_item *item = nullptr;
    if (ZV_status s = item_of(e, phsi, &item); ZV_ERROR_P(s))
        return s;
    if (!(item->state & ZVI_PHS_ITEM_USED))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PHS_NOT_INITIALIZED);
    *rule = item->rule;
    return ZV_OK;
}

ZV_status ZVI_IncPhsiIndexCount(ZVI_iw_flow_agg_entry *entry, ZV_U32 phsi, ZV_U32 kind)
{
    ZVI_phs_item *item = nullptr;
    if (ZV_status s = item_of(entry, phsi, &item); ZV_ERROR_P(s))
        return s;
    // Kind 1 is counted in uses[0] and any other kind in uses[1]. The same kind must be given when
    // counting down, or ZV_PhsDelete would go on seeing a use.
    ZV_U16 &n = item->uses[kind == 1 ? 0 : 1];
    if (n == ZVI_PHS_COUNT_MAX)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_PHS_MAX_DFC_RULES_REACHED);
    n++;
    return ZV_OK;
}

ZV_status ZVI_DecPhsiIndexCount(ZVI_iw_flow_agg_entry *entry, ZV_U32 phsi, ZV_U32 kind)
{
    ZVI_phs_item *item = nullptr;
    if (ZV_status s = item_of(entry, phsi, &item); ZV_ERROR_P(s))
        return s;
    ZV_U16 &n = item->uses[kind == 1 ? 0 : 1];
    // Refused at 0, as the 16-bit count would otherwise wrap to 65535 and block the rule's
    // deletion.
    if (n == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    n--;
    return ZV_OK;
}

ZV_status ZVI_IwPhsFlowStatistics(uintptr_t fiwst, uintptr_t gt_fiwst, ZV_iw_flow_stats_phs *stats)
{
    /* Counter 0 and 5 are the 8-byte block's words; the rest 16-bit counters. */
    constexpr ZV_U8 kWord0 = 0xF0, kWord1 = 0xF4;
    // The two markers lie beyond the 32-byte block, so they can't be mistaken for one of its
    // offsets. Their distance from kWord0 is the byte to read: counter 5 has 0xF4 - 0xF0 = 4.
    constexpr ZV_U8 kFrom[10] = {kWord0, 4, 6, 8, 10, kWord1, 18, 16, 20, 22};
    for (ZV_U32 k = 0; k < 10; k++) {
        if (kFrom[k] == kWord0 || kFrom[k] == kWord1)
            ZVI_IwStat32Extend(stats->counter[k], zvl_be_load32(gt_fiwst + (kFrom[k] - kWord0)));
        else
            ZVI_IwStat16Merge(stats->counter[k], zvl_be_load16(fiwst + kFrom[k]));
    }
    return ZV_OK;
}

// Zeroes the caller's totals and the chip counters together, so that old chip values are not added
// to the fresh totals at the next read.
ZV_status ZVI_IwPhsFlowStatisticsReset(ZV_handle aggregation, ZV_iw_flow_stats_phs *stats)
{
    namespace fw = zvi::fiwt;
    if (!ZVI_IwFlowAggEntryInUse(aggregation))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(zvi::handle_chip(aggregation));
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!bases || !bases[ZVI_IW_BASE_FIWST + 1] || !bases[ZVI_IW_BASE_GT_FIWST + 1] || !entry)
        return ZVI_ERROR(ZV_ERR_IW_MODES_FLOW_STATS_DISABLE);
    // Done after all checks, so a refused reset keeps the caller's totals.
    std::memset(stats, 0, sizeof *stats);
    const uintptr_t index = zvi::handle_index(aggregation);
    const uintptr_t fiwst = bases[ZVI_IW_BASE_FIWST + 1] + index * kFiwstEntry;
    const uintptr_t gt = bases[ZVI_IW_BASE_GT_FIWST + 1] + index * kGtFiwstEntry;
    // Words are big-endian, so half-word 24 is the upper half of the word at byte 24 and its bit 0
    // becomes bit 16.
    constexpr ZV_U32 kCounting = 1u << 16; /* half-word 24 bit 0 */
    const ZV_U32 word = fw::Word6::load(entry);
    const bool statmode = fw::Word6::statmode.get(word);
    // Counting is switched off and given time to settle before the clear, so that a late update
    // does not bring an old value back. Without statmode the bit is left alone.
    if (statmode) {
        fw::Word6::store(entry, word & ~kCounting);
        (void)ZVL_Delay(kCountingPause);
    }
    for (ZV_U32 k = 0; k < kFiwstEntry; k += 4)
        zvl_be_store32(fiwst + k, 0);
    for (ZV_U32 k = 0; k < kGtFiwstEntry; k += 4)
        zvl_be_store32(gt + k, 0);
    // The word is read again so that only the counting bit is put back and the other fields keep
    // their present contents.
    if (statmode) /* bit 0 is also the interrupt queue's low bit: back as it was */
        fw::Word6::store(entry, (fw::Word6::load(entry) & ~kCounting) | (word & kCounting));
    return ZV_OK;
}

// Maps a statistics type to its worker: the reset one if reset is nonzero, otherwise the reader.
// Null tells the caller that the type is not handled here.
ZV_status (*ZVI_IwPhsFlowStatisticsType(ZV_U32 type, ZV_U32 reset))(ZV_handle, void *)
{
    if (type == ZV_IW_STAT_PHS)
        return reset ? reset_worker : read_worker;
    return nullptr;
}

void ZVI_PhsRelease(ZV_U32 chip)
{
    // A chip without a PHS system is skipped, and the emptied slot makes a second release do
    // nothing and lets the system be created again.
    if (ZVI_phs_module *m = module_of(chip)) {
        module_free(m); /* its chip memory goes with the driver's */
        (void)zvi::install<zvi::slot::Phs>(ZVI_SITE, chip, nullptr);
    }
}

} // extern "C"
