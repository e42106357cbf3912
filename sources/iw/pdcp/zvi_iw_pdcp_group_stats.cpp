/*
 * GTP/PDCP statistics groups: the block of groups in chip 0's interworking
 * global record, the chip table of the commit, the group handles and the
 * aggregations' membership (see zvi_iw_pdcp.h).
 *
 *   group: free --create--> in use --delete (no member)--> free (at the tail)
 */
#define ZVI_SOURCE "../sources/iw/pdcp/zvi_iw_pdcp"
#include "core/zvi_status.h"

#include "iw/pdcp/zvi_iw_pdcp.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_service.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_flow.h"
#include "iw/core/zvi_iw_stat.h"
#include "zvl_access.h"

namespace {

namespace pg = zvi::pdcp::group;

// The flag that separates a created group from one in the free list; group_of accepts no group
// without it.
constexpr ZV_U32 kInUse = 1;
// The highest value the 16-bit member count can hold.
constexpr ZV_U32 kMaxMembers = 0xFFFF;
// Counter words read for each kind. The larger one also sizes the local copy and marks the last
// snapshot word, which GTP reads set to 0.
constexpr ZV_U32 kPdcpWords = 5, kGtpWords = 4;
constexpr ZV_U32 kGroupTableAlign = 32;

// Null both when the chip has no interworking record and when no group block was created; the
// commit takes null as nothing to do, the other callers as an error.
ZVI_iw_gtp_pdcp_group_stats *block_of(ZV_U32 chip)
{
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(chip);
    return g ? g->gtp_pdcp_group_stats : nullptr;
}

/* The group a handle's index names, in use; NULL otherwise. */
ZVI_gtp_pdcp_group *group_of(ZVI_iw_gtp_pdcp_group_stats &b, ZV_handle h)
{
    const ZV_U32 index = zvi::handle_index(h);
    // The range is tested before the flags are read, because the index comes straight from a
    // caller's handle.
    if (!b.groups || index >= b.count || !(b.groups[index].flags & kInUse))
        return nullptr;
    return &b.groups[index];
}

// Puts the group at the end of the list, so a deleted index is reused as late as possible. With
// groups 0, 1 and 2 free, creating one and deleting it leaves the order 1, 2, 0.
void append_free(ZVI_iw_gtp_pdcp_group_stats &b, ZV_U32 index)
{
    b.groups[index].next = ZVI_GTP_PDCP_GROUP_NONE;
    // In an empty list the group becomes the head as well as the tail.
    if (b.free_tail == ZVI_GTP_PDCP_GROUP_NONE)
        b.free_head = index;
    else
        b.groups[b.free_tail].next = index;
    b.free_tail = index;
}

// Tests only the kind of handle; the chip and the index are left to the later steps.
bool group_handle(ZV_handle h)
{
    return zvi::handle_class(h) == ZVI_HANDLE_GTP_PDCP_STATS && zvi::handle_subtype(h) == ZVI_GTP_PDCP_SUBTYPE;
}

/* Step 1 of the calls on a group: the block of a committed chip. */
ZV_status committed_block(ZV_U32 chip, ZVI_iw_gtp_pdcp_group_stats **out)
{
    *out = block_of(chip);
    // The block exists from the system create on, its table only from the commit on, so each
    // missing step has its own error.
    if (!*out || !(*out)->created)
        return ZVI_ERROR(ZV_ERR_GTP_PDCP_GROUP_STATS_IW_NOT_ENABLED);
    if (!(*out)->table_host)
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    return ZV_OK;
}

// Changes the member count that ZV_IwGtpPdcpGroupStatsDelete relies on to refuse a group still in
// use. It opens no registry call itself.
ZV_status membership(ZV_handle group, int delta)
{
    ZVI_iw_gtp_pdcp_group_stats *b = block_of(zvi::handle_chip(group));
    if (!b || !b->created)
        return ZVI_ERROR(ZV_ERR_GTP_PDCP_GROUP_STATS_IW_NOT_ENABLED);
    ZVI_gtp_pdcp_group *g = group_of(*b, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Without these limits 65535 + 1 would wrap to 0 and make a full group look deletable, and 0 -
    // 1 would make an empty one look full.
    if ((delta > 0 && g->members == kMaxMembers) || (delta < 0 && g->members == 0))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    g->members = static_cast<ZV_U16>(g->members + delta);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZV_IwGtpPdcpGroupStatsSystemCreate(ZV_U32 chip, ZV_U32 count)
{
    if (chip >= ZVI_PDCP_CHIPS)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    // Only the low 16 bits count: 0x10000 becomes 0 and is refused, while 0x10001 asks for one
    // group.
    count &= 0xFFFF;
    if (count == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    /* The block lives in chip 0's interworking record whatever the chip. */
    ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(0);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (g->gtp_pdcp_group_stats)
        return ZVI_ERROR(ZV_ERR_GTP_PDCP_GROUP_STATS_SYSTEM_ALREADY_CREATED);
    /* One allocation: a failure leaves nothing installed. */
    auto *b = static_cast<ZVI_iw_gtp_pdcp_group_stats *>(
        std::calloc(1, sizeof(ZVI_iw_gtp_pdcp_group_stats) + count * sizeof(ZVI_gtp_pdcp_group)));
    if (!b)
        return ZVI_ERROR(ZV_ERR_GTP_PDCP_GROUP_STATS_ALLOC_FAILED);
    // The groups follow the block in the same allocation, so they must never be freed on their
    // own.
    b->groups = reinterpret_cast<ZVI_gtp_pdcp_group *>(b + 1);
    // Must precede the loop: the zero left by calloc is a valid group index, and append_free would
    // take it for an existing tail.
    b->free_head = b->free_tail = ZVI_GTP_PDCP_GROUP_NONE;
    b->count = count;
    for (ZV_U32 k = 0; k < count; k++)
        append_free(*b, k);
    b->created = 1;
    // Installed last, so the record never points at a block with a half-built free list.
    g->gtp_pdcp_group_stats = b;
    return ZV_OK;
}

// Gives the groups their counter table in chip memory. Without a block from the system create it
// succeeds and does nothing.
ZV_status ZVI_IwGtpPdcpGroupStatsSystemCommit(ZV_U32 chip)
{
    ZVI_iw_gtp_pdcp_group_stats *b = block_of(chip);
    if (!b)
        return ZV_OK;
    ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(chip);
    if (!ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 bytes = b->count * ZVI_GTP_PDCP_GROUP_BYTES;
    const uintptr_t host = ZVI_host_malloc(chip, ZVI_GTP_PDCP_GROUP_VBUS, bytes, kGroupTableAlign);
    if (!host)
        return ZVI_ERROR(ZV_ERR_GTP_PDCP_GROUP_STATS_ALLOC_FAILED);
    (void)ZVI_memclr(host, bytes);
    // The driver reads and clears counters through the host address, while the chip is given the
    // bus address of the same memory.
    b->table_host = host;
    b->table = ZVI_get_zelbus_from_host(chip, ZVI_GTP_PDCP_GROUP_VBUS, host);
    return ZVI_TaResBSet(ta, ZVI_GTP_PDCP_GROUP_TA, b->table);
}

// Returns the new group's handle, or an error status in the same value, so the caller must test it
// before use.
ZV_handle ZV_IwGtpPdcpGroupStatsCreate(ZV_U32 chip_word)
{
    // The chip is taken from the chip field of a handle-shaped word, not from a plain chip number.
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, chip, zvi::state_first);
    if (!call)
        return call.status();
    ZVI_iw_gtp_pdcp_group_stats *b = nullptr;
    if (ZV_status s = committed_block(chip, &b); ZV_ERROR_P(s))
        return s;
    if (b->free_head == ZVI_GTP_PDCP_GROUP_NONE)
        return ZVI_ERROR(ZV_ERR_NO_GTP_PDCP_GROUP_STATS);
    const ZV_U32 index = b->free_head;
    ZVI_gtp_pdcp_group &g = b->groups[index];
    b->free_head = g.next;
    // Taking the last free group must clear the tail too, or the next append would link behind a
    // group that is in use.
    if (b->free_head == ZVI_GTP_PDCP_GROUP_NONE)
        b->free_tail = ZVI_GTP_PDCP_GROUP_NONE;
    // This wipes the link as well, which is why the head was moved on first.
    g = ZVI_gtp_pdcp_group{};
    g.next = ZVI_GTP_PDCP_GROUP_NONE;
    g.first_read = 1;
    g.flags = kInUse;
    const uintptr_t entry = b->table_host + uintptr_t{index} * ZVI_GTP_PDCP_GROUP_BYTES;
    // Clears the counts left by the index's previous owner; a delete does not touch the table.
    for (ZV_U32 k = 0; k < ZVI_GTP_PDCP_GROUP_BYTES; k += 4)
        zvl_be_store32(entry + k, 0);
    return zvi::handle_make(ZVI_HANDLE_GTP_PDCP_STATS, ZVI_GTP_PDCP_SUBTYPE, chip, index);
}

ZV_status ZV_IwGtpPdcpGroupStatsDelete(ZV_handle group)
{
    if (!group_handle(group))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_iw_gtp_pdcp_group_stats *b = nullptr;
    if (ZV_status s = committed_block(zvi::handle_chip(group), &b); ZV_ERROR_P(s))
        return s;
    ZVI_gtp_pdcp_group *g = group_of(*b, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Each member added must have been removed before the group can go back to the free list.
    if (g->members)
        return ZVI_ERROR(ZV_ERR_GTP_PDCP_GROUP_STATS_FLOW_AGGS_NOT_DELETED);
    g->flags = 0;
    append_free(*b, zvi::handle_index(group));
    return ZV_OK;
}

// Adds the chip's counters to the caller's totals and reports the change and the time since the
// previous read. The caller's record must be of the type that the kind names.
ZV_status ZV_IwGtpPdcpGroupStatsRetrieve(ZV_handle group, ZV_U32 kind, void *stats)
{
    if (!group_handle(group))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!stats)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::handle_chip(group), zvi::state_first);
    if (!call)
        return call.status();
    ZVI_iw_gtp_pdcp_group_stats *b = nullptr;
    if (ZV_status s = committed_block(zvi::handle_chip(group), &b); ZV_ERROR_P(s))
        return s;
    ZVI_gtp_pdcp_group *g = group_of(*b, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Any kind other than PDCP is handled as GTP.
    const bool pdcp = kind == ZV_GTP_PDCP_GROUP_STATS_PDCP;
    const ZV_U32 n = pdcp ? kPdcpWords : kGtpWords;
    auto *p = static_cast<ZV_iw_pdcp_group_stats *>(stats);
    auto *t = static_cast<ZV_iw_gtp_group_stats *>(stats);
    ZV_U32(*counters)[2] = pdcp ? p->counter : t->counter;
    ZV_U32 *differences = pdcp ? p->difference : t->difference;
    ZV_U32 *elapsed = pdcp ? p->elapsed : t->elapsed;

    const uintptr_t entry = b->table_host + uintptr_t{zvi::handle_index(group)} * ZVI_GTP_PDCP_GROUP_BYTES;
    ZV_U32 words[kPdcpWords] = {};
    // The copy in words serves the total, the difference and the snapshot, so all three agree even
    // if the chip counts on meanwhile.
    for (ZV_U32 k = 0; k < n; k++) {
        words[k] = pg::Counter::load(entry, k); /* each word read once */
        ZVI_IwStat32Extend(counters[k], words[k]);
    }
    ZVI_time64 now{};
    // The first read after a create has nothing to compare with: it only sets the baseline and
    // writes no differences.
    if (g->first_read) {
        for (ZV_U32 k = 0; k < n; k++)
            g->snapshot[k] = words[k];
        std::memset(g->spare, 0, sizeof g->spare);
        if (!pdcp)
            g->snapshot[kPdcpWords - 1] = 0;
        g->first_read = 0;
        if (pdcp)
            elapsed[0] = elapsed[1] = 0;
        if (ZV_status s = ZVI_Time64Read(&now); ZV_ERROR_P(s))
            return s;
        g->last_read[0] = now.high;
        g->last_read[1] = now.low;
        return ZV_OK;
    }
    // Unsigned subtraction stays right across one wrap of the counter: a snapshot of 0xFFFFFFF0
    // and a word of 0x10 give 0x20.
    for (ZV_U32 k = 0; k < n; k++)
        differences[k] = words[k] - g->snapshot[k];
    if (ZV_status s = ZVI_Time64Read(&now); ZV_ERROR_P(s))
        return s;
    const ZVI_time64 then{g->last_read[0], g->last_read[1]};
    ZVI_time64 delta{};
    if (ZV_status s = ZVI_Time64Delta(&delta, &now, &then); ZV_ERROR_P(s))
        return s;
    elapsed[0] = delta.high;
    elapsed[1] = delta.low;
    // The baseline moves only after both time calls have succeeded, so after a failure here the
    // next read still measures from the old one.
    for (ZV_U32 k = 0; k < n; k++)
        g->snapshot[k] = words[k];
    if (!pdcp)
        g->snapshot[kPdcpWords - 1] = 0;
    std::memset(g->spare, 0, sizeof g->spare);
    g->last_read[0] = now.high;
    g->last_read[1] = now.low;
    return ZV_OK;
}

// Each successful add needs a matching remove, or the group can never be deleted.
ZV_status ZVI_IwGtpPdcpGroupStatsAdd(ZV_handle group) { return membership(group, +1); }

ZV_status ZVI_IwGtpPdcpGroupStatsRemove(ZV_handle group) { return membership(group, -1); }

} // extern "C"
