/*
 * Statistics bundles (see zvi_iw_bundle.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_stats_bundle"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_bundle.h"

#include <cstdlib>

#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw_tx_binding.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

/* The bundle handle: class 15, the first channel's subtype, the chip, the
   members' port group and the bundle index. */
constexpr ZV_U32 kGroupShift = 14, kGroupMask = 0xF, kIndexMask = 0x3FFF;
// Packs the port group into bits 14 to 17 and the index into bits 0 to 13, below the class,
// subtype and chip that handle_make lays down. Both are masked, so a value too large for its field
// loses its high bits instead of spilling into the neighbouring field.
constexpr ZV_handle bundle_handle(ZV_U32 subtype, ZV_U32 chip, ZV_U32 group, ZV_U32 index)
{
    return zvi::handle_make(ZVI_HANDLE_STATS_BUNDLE, subtype, chip, 0) | (group & kGroupMask) << kGroupShift |
           (index & kIndexMask);
}
// Traced: group 10 shifted by 14 gives 0x28000, index 3 makes it 0x28003, and or-ed onto
// 0x3D540000 for class 15, subtype 21 and chip 1 this is 0x3D568003.
static_assert(bundle_handle(21, 1, 10, 3) == 0x3D568003u);
constexpr ZV_U32 index_of(ZV_handle b) { return b & kIndexMask; }

constexpr ZV_U32 kBound = ZVI_CH_STATE_PQ_COUNT; /* state bit 4: a transmit binding exists */
constexpr ZV_U32 kNoBundleFlag = 0x2;            /* channel flags bit 1: treated as in no bundle */
constexpr ZV_U32 kFramesVbus = 11;
constexpr ZV_U32 kFrameCount = 2;                /* the firmware's queued-frame count (16 bits) */

/* Chip words of the ten counters, in the out-record's order. */
constexpr ZV_U32 kCounterWords[10] = {32, 36, 40, 44, 56, 48, 52, 24, 60, 28};

using Word7 = zvi::qat::Word7; /* bundle index: the high half; counting: bit 12 */

ZVI_iw_bundle_list *list_of(ZV_U32 chip) { return ZVI_RegistryIwBundleListGet(chip); }

/* The bundle entry of a handle in use on its chip, or NULL. */
ZVI_stats_bundle_entry *entry_of(ZV_handle bundle)
{
    if (zvi::handle_class(bundle) != ZVI_HANDLE_STATS_BUNDLE)
        return nullptr;
    ZVI_iw_bundle_list *l = list_of(zvi::handle_chip(bundle));
    const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(zvi::handle_chip(bundle));
    const ZV_U32 index = index_of(bundle);
    // Entries are numbered 1 to count. Index 0 is refused because a zero in a QAT entry means "in
    // no bundle", and the upper bound must hold before the array is touched.
    if (!l || !l->entries || !g || index == 0 || index > l->count)
        return nullptr;
    ZVI_stats_bundle_entry &e = l->entries[index];
    // The whole handle is compared, not just the index, so a wrong subtype or group fails too. A
    // free entry holds 0, which no class-15 handle can equal.
    return e.handle == bundle ? &e : nullptr;
}

/* The bundle's statistics record (host view). */
uintptr_t stats_of(ZV_U32 chip, ZV_U32 index)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    // Gives 0 when the host view is missing, which callers must test. Records are 64 bytes apart,
    // so bundle 3 starts 192 bytes after the base.
    return bases && bases[ZVI_IW_BASE_PHY_STAT + 1] ? bases[ZVI_IW_BASE_PHY_STAT + 1] + uintptr_t{index} * 64 : 0;
}

/* The checks every public call makes on the chip. */
ZV_status chip_checks(ZV_U32 chip)
{
    if (!zvi::find<zvi::slot::IwGlobal>(chip))
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    if (!ZVI_RegistryIwModesCheck(chip, ZVI_IW_MODE_STAT_BUNDLES))
        return ZVI_ERROR(ZV_ERR_IW_MODES_ENHANCED_STAT_OR_FR_STAT_DISABLE);
    return ZV_OK;
}

/* A member channel must exist and carry a transmit binding. */
ZV_status channel_checks(ZV_handle channel)
{
    // The record is found by index alone, so its own handle has to match as well: the slot may
    // belong to another channel by now.
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS) || r->handle != channel)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!(r->state & kBound))
        return ZVI_ERROR(ZV_ERR_IW_CHANNEL_NOT_BOUND);
    return ZV_OK;
}

// Makes the channel a member and starts its counting. Each check and the allocation come before
// the first write, so a failure leaves both the list and the QAT entry as they were.
ZV_status ZVI_IwStatisticsBundleInsert(ZVI_stats_bundle_entry &e, ZV_handle bundle, ZV_handle channel)
{
    ZV_U32 group = 0;
    // A bundle spans one chip and one port group, the group being part of its handle. A failed
    // group lookup is answered like a mismatch.
    if (zvi::handle_chip(channel) != zvi::handle_chip(bundle) ||
        ZV_ERROR_P(ZVI_ChannelPortGroupIndexGet(&group, channel)) || group != e.group)
        return ZVI_ERROR(ZV_ERR_STATISTIC_BUNDLE_CHANNEL_ADD_FAILED);
    const uintptr_t qat = ZVI_IwQatEntry(channel);
    if (!qat)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Any non-zero index means the channel already belongs to a bundle, this one included, so
    // adding the same channel twice is refused here.
    if (Word7::high.load(qat) != 0)
        return ZVI_ERROR(ZV_ERR_STATISTIC_BUNDLE_CHANNEL_ADD_FAILED);
    auto *node = static_cast<ZVI_stats_bundle_member *>(std::malloc(sizeof(ZVI_stats_bundle_member)));
    if (!node)
        return ZVI_ERROR(ZV_ERR_STATISTIC_BUNDLE_REG_ALLOC_FAILED);
    node->channel = channel;
    ZVI_stats_bundle_member **at = &e.members;
    // The walk holds the address of a link, not of a node, so inserting at the head needs no
    // special case. With members 5 and 9, channel 7 stops at the link to 9 and goes in before it.
    while (*at && (*at)->channel <= channel)
        at = &(*at)->next;
    node->next = *at;
    *at = node;
    // The index goes in before counting is switched on, so the entry does not count while it names
    // no bundle. The removal clears the two in the reverse order.
    Word7::high.update(qat, index_of(bundle));
    Word7::counting.update(qat, 1);
    return ZV_OK;
}

/* The member node link that holds `channel`, or NULL. */
ZVI_stats_bundle_member **link_of(ZVI_stats_bundle_entry &e, ZV_handle channel)
{
    // Returns the address of the link rather than the node, so that unlink can rewrite the list
    // head or the previous node's next without a second walk.
    for (ZVI_stats_bundle_member **at = &e.members; *at; at = &(*at)->next)
        if ((*at)->channel == channel)
            return at;
    return nullptr;
}

// Afterwards the link at `at` holds the successor, so a caller can pass the same address again
// until it reads NULL.
void unlink(ZVI_stats_bundle_member **at)
{
    ZVI_stats_bundle_member *node = *at;
    *at = node->next;
    std::free(node);
}

/* Takes a member out: its QAT marks cleared, its node freed. */
ZV_status ZVI_IwStatisticsBundleDeleteItem(ZVI_stats_bundle_entry &e, ZV_handle channel)
{
    const uintptr_t qat = ZVI_IwQatEntry(channel);
    if (!qat)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Membership is proven before the marks are cleared; otherwise a channel belonging to another
    // bundle would lose its index while still standing in that bundle's list.
    ZVI_stats_bundle_member **at = link_of(e, channel);
    if (!at)
        return ZVI_ERROR(ZV_ERR_STATISTIC_BUNDLE_CHANNEL_REMOVE_FAILED);
    Word7::counting.update(qat, 0);
    Word7::high.update(qat, 0);
    unlink(at);
    return ZV_OK;
}

/* Empties the list (a member without a QAT entry is unlinked all the same)
   and appends the bundle at the tail of the free list. */
ZV_status free_bundle(ZVI_iw_bundle_list &l, ZVI_stats_bundle_entry &e, ZV_U32 index)
{
    ZV_status result = ZV_OK;
    while (e.members) {
        // Each pass takes the head off one way or the other, so the loop ends even when removals
        // fail. The last failure is reported, but the bundle is freed regardless.
        if (ZV_status s = ZVI_IwStatisticsBundleDeleteItem(e, e.members->channel); ZV_ERROR_P(s)) {
            result = s;
            unlink(&e.members);
        }
    }
    e.handle = 0;
    e.next = -1;
    // A tail below 0 means the free list was empty, so the entry becomes head as well. Freeing 2
    // onto the list 4, 7 gives 4, 7, 2, so a freed index is reused last.
    if (l.tail >= 0)
        l.entries[l.tail].next = static_cast<ZV_S32>(index);
    else
        l.head = static_cast<ZV_S32>(index);
    l.tail = static_cast<ZV_S32>(index);
    return result;
}

// Common frame of the calls that take a bundle and one channel: classes, registry call, chip
// checks, entry lookup, then `work` on the entry. `site` is the public call's own, so errors
// raised with it name that call instead of this helper.
ZV_status member_call(ZV_handle bundle, ZV_handle channel, const zvi::Site &site,
                      ZV_status (*work)(ZVI_stats_bundle_entry &, ZV_handle))
{
    if (zvi::handle_class(bundle) != ZVI_HANDLE_STATS_BUNDLE || zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL)
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(bundle));
    if (!call)
        return call.status();
    if (ZV_status s = chip_checks(zvi::handle_chip(bundle)); ZV_ERROR_P(s))
        return s;
    ZVI_stats_bundle_entry *e = entry_of(bundle);
    if (!e)
        return zvi::raise(site, ZV_ERR_HANDLE);
    // The channel's chip has not been compared with the bundle's at this point. The add does that
    // itself, and the other workers look the channel up in the member list.
    return work(*e, channel);
}

// Changes only the counting bit. The bundle index and the list node stay, so a disabled channel
// remains a member and can be enabled again.
ZV_status set_counting(ZVI_stats_bundle_entry &e, ZV_handle channel, ZV_U32 on)
{
    if (!link_of(e, channel))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const uintptr_t qat = ZVI_IwQatEntry(channel);
    if (!qat)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    Word7::counting.update(qat, on);
    return ZV_OK;
}

} // namespace

extern "C" {

// Returns either the new bundle handle or an error status in the same word. Everything that can be
// checked beforehand is checked before a bundle leaves the free list; only the inserts can fail
// after that, and they are undone.
ZV_handle ZV_IwStatisticsBundleCreate(const ZV_handle *channels, ZV_U32 count)
{
    if (!channels || count == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* No handle is read before the count is known to fit: the members are
       distinct transmit channels of one chip, so a count above what a
       direction's records can number names more handles than the caller
       can have given. Within it every handle's class is checked before the
       lock. */
    if (count > ZVI_CHANNEL_INDEX_LIMIT)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    for (ZV_U32 i = 0; i < count; i++)
        if (zvi::handle_class(channels[i]) != ZVI_HANDLE_TX_CHANNEL)
            return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(channels[0]);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    const ZVI_channel_block *table = zvi::find<zvi::slot::TxChannels>(chip);
    // The tighter bound: distinct channels cannot outnumber the records this chip has.
    if (!table || count > table->count)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (ZV_status s = chip_checks(chip); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 i = 0; i < count; i++) {
        if (zvi::handle_chip(channels[i]) != chip)
            return ZVI_ERROR(ZV_ERR_STATISTIC_BUNDLE_CHANNEL_ADD_FAILED);
        if (ZV_status s = channel_checks(channels[i]); ZV_ERROR_P(s))
            return s;
    }
    // The first channel's port group becomes the bundle's; the insert refuses any later channel
    // from another group.
    ZV_U32 group = 0;
    if (ZV_status s = ZVI_ChannelPortGroupIndexGet(&group, channels[0]); ZV_ERROR_P(s))
        return s;
    ZVI_iw_bundle_list *l = list_of(chip);
    if (!l || !l->entries || l->head < 0)
        return ZVI_ERROR(ZV_ERR_NO_FREE_STATISTIC_BUNDLE);
    const ZV_U32 index = static_cast<ZV_U32>(l->head);
    ZVI_stats_bundle_entry &e = l->entries[index];
    // Kept for the undo below, because taking the only free entry resets the tail to -1.
    const ZV_S32 old_tail = l->tail;
    l->head = e.next;
    if (l->head < 0)
        l->tail = -1;
    const ZV_handle bundle = bundle_handle(zvi::handle_subtype(channels[0]), chip, group, index);
    e.handle = bundle;
    e.group = group;
    e.members = nullptr;
    for (ZV_U32 i = 0; i < count; i++) {
        // A channel named twice in the array passes the earlier checks and fails here, since its
        // first insert has already set its QAT index.
        if (ZV_status s = ZVI_IwStatisticsBundleInsert(e, bundle, channels[i]); ZV_ERROR_P(s)) {
            /* Give back what was taken: the inserts, then the bundle at the head. */
            while (e.members)
                (void)ZVI_IwStatisticsBundleDeleteItem(e, e.members->channel);
            e.handle = 0;
            e.next = l->head;
            l->head = static_cast<ZV_S32>(index);
            // If 5 was the only free entry, head and tail both went to -1 and both return to 5.
            // With more entries free the tail never moved, and the old value is simply written
            // back.
            l->tail = old_tail < 0 ? static_cast<ZV_S32>(index) : old_tail;
            return s;
        }
    }
    // Freeing a bundle does not clear its record, so a reused index would otherwise start with the
    // counts of its previous use.
    if (const uintptr_t stats = stats_of(chip, index))
        (void)ZVI_memclr(stats, ZVI_BUNDLE_STATS_BYTES);
    return bundle;
}

ZV_status ZV_IwStatisticsBundleAdd(ZV_handle bundle, ZV_handle channel)
{
    // The lambda captures nothing, which lets it convert to the plain function pointer member_call
    // takes. e.handle equals the caller's bundle handle, as the entry lookup has just compared
    // them.
    return member_call(bundle, channel, ZVI_SITE, [](ZVI_stats_bundle_entry &e, ZV_handle ch) {
        if (zvi::handle_chip(ch) != zvi::handle_chip(e.handle))
            return ZVI_ERROR(ZV_ERR_STATISTIC_BUNDLE_CHANNEL_ADD_FAILED);
        if (ZV_status s = channel_checks(ch); ZV_ERROR_P(s))
            return s;
        return ZVI_IwStatisticsBundleInsert(e, e.handle, ch);
    });
}

ZV_status ZV_IwStatisticsBundleRemove(ZV_handle bundle)
{
    if (zvi::handle_class(bundle) != ZVI_HANDLE_STATS_BUNDLE)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 chip = zvi::handle_chip(bundle);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip);
    if (!call)
        return call.status();
    // Only the global record is required here, not the statistics mode that the other public calls
    // also check.
    if (!zvi::find<zvi::slot::IwGlobal>(chip))
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    ZVI_stats_bundle_entry *e = entry_of(bundle);
    if (!e)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The list can be dereferenced without a test because entry_of found the entry through it
    // under the same registry call.
    return free_bundle(*list_of(chip), *e, index_of(bundle));
}

// Taking out the last member leaves the bundle in use and empty; only the bundle's own remove
// returns it to the free list.
ZV_status ZV_IwStatisticsBundleChannelRemove(ZV_handle bundle, ZV_handle channel)
{
    return member_call(bundle, channel, ZVI_SITE, ZVI_IwStatisticsBundleDeleteItem);
}

ZV_status ZV_IwStatisticsBundleChannelEnable(ZV_handle bundle, ZV_handle channel)
{
    return member_call(bundle, channel, ZVI_SITE,
                       [](ZVI_stats_bundle_entry &e, ZV_handle ch) { return set_counting(e, ch, 1); });
}

ZV_status ZV_IwStatisticsBundleChannelDisable(ZV_handle bundle, ZV_handle channel)
{
    return member_call(bundle, channel, ZVI_SITE,
                       [](ZVI_stats_bundle_entry &e, ZV_handle ch) { return set_counting(e, ch, 0); });
}

ZV_status ZVI_IwBundleStatistics(ZV_handle bundle, ZV_iw_statistics_bundle_stats *stats)
{
    if (!entry_of(bundle))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const uintptr_t record = stats_of(zvi::handle_chip(bundle), index_of(bundle));
    if (!record)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    for (ZV_U32 k = 0; k < 10; k++) {
        const ZV_U32 v = zvl_be_load32(record + kCounterWords[k]);
        // Widens each 32-bit chip counter to a high and a low word. A value below the last one
        // read means a wrap: from 0xFFFFFFF0 to 0x10 the high word gains 1 and the total grows by
        // 0x20. The caller must therefore pass the same record each time, and two wraps between
        // reads count as one.
        if (v < stats->counter[k][1])
            stats->counter[k][0]++;
        stats->counter[k][1] = v;
    }
    return ZV_OK;
}

ZV_status ZVI_IwBundleGetBundleByChannel(ZV_handle channel, ZV_U32 *index)
{
    const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(zvi::handle_chip(channel), zvi::handle_index(channel));
    const uintptr_t qat = ZVI_IwQatEntry(channel);
    if (!r || !qat)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *index = (r->flags & kNoBundleFlag) ? 0 : Word7::high.load(qat);
    return ZV_OK;
}

ZV_status ZVI_IwBundleFrameCountByBundle(ZV_U32 chip, ZV_U32 index, ZV_U32 *count)
{
    // Index 0 succeeds without writing, so the caller has to set *count beforehand.
    if (index == 0)
        return ZV_OK;
    const uintptr_t record = stats_of(chip, index);
    if (!record)
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    *count = zvl_be_load16(record + kFrameCount);
    return ZV_OK;
}

ZV_status ZVI_IwBundleFrameCountByChannel(ZV_handle channel, ZV_U32 *count)
{
    ZV_U32 index = 0;
    if (ZV_status s = ZVI_IwBundleGetBundleByChannel(channel, &index); ZV_ERROR_P(s))
        return s;
    return ZVI_IwBundleFrameCountByBundle(zvi::handle_chip(channel), index, count);
}

ZV_status ZVI_IwBundleGetEnhancedPhyStats(ZV_U32 index, uintptr_t *address, ZV_U32 view, ZV_U32 chip)
{
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    if (!bases || !bases[ZVI_IW_BASE_PHY_STAT])
        return ZVI_ERROR(ZV_ERR_IW_GLOBAL_UNDEFINED);
    *address = bases[ZVI_IW_BASE_PHY_STAT + (view == 1 ? 1 : 0)] + uintptr_t{index} * ZVI_BUNDLE_STATS_BYTES;
    return ZV_OK;
}

ZV_status ZVI_IwBundleChannelDelete(ZV_handle channel, ZV_U32 frames)
{
    const ZV_U32 chip = zvi::handle_chip(channel);
    if (zvi::handle_class(channel) != ZVI_HANDLE_TX_CHANNEL || !list_of(chip) || !ZVI_IwQatEntry(channel))
        return ZV_OK;
    ZV_U32 index = 0;
    // A failed lookup is treated like membership in no bundle, so it does not hold up the
    // channel's delete.
    if (ZV_status s = ZVI_IwBundleGetBundleByChannel(channel, &index); ZV_ERROR_P(s) || index == 0)
        return ZV_OK;
    ZVI_iw_bundle_list *l = list_of(chip);
    // The index was read from a chip word, so it is checked against the list before it selects an
    // entry.
    if (!l->entries || index > l->count || !l->entries[index].handle)
        return ZV_OK;
    if (ZV_status s = ZVI_IwStatisticsBundleDeleteItem(l->entries[index], channel); ZV_ERROR_P(s))
        return s;
    // The queued-frame count is 16 bits wide, so only that much is subtracted: 0x10005 lowers it
    // by 5, and 0x10000 by nothing.
    frames &= 0xFFFF;
    if (frames == 0)
        return ZV_OK;
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    // This is the chip view of the record, because the memory manager does the subtraction, not
    // the host. For bundle 3 the address is the base plus 3 * 64 + 2, that is 194 bytes in. An
    // atomic decrement keeps changes the firmware makes to the same count meanwhile.
    const ZV_U32 address = static_cast<ZV_U32>(bases[ZVI_IW_BASE_PHY_STAT] + index * ZVI_BUNDLE_STATS_BYTES + kFrameCount);
    return ZVI_RuvAtomicDecrementAmount(chip, ZVI_MemoryBusOfVirtualBus(map, kFramesVbus), 1, address, frames);
}

// Frees the member nodes only. QAT entries, handles, the free list and the entry array itself are
// left alone, and a missing list or array is accepted.
void ZVI_IwBundleRelease(ZVI_iw_bundle_list *list)
{
    if (!list || !list->entries)
        return;
    for (ZV_U32 i = 1; i <= list->count; i++)
        while (list->entries[i].members)
            unlink(&list->entries[i].members);
}

} // extern "C"
