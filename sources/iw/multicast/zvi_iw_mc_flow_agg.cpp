/*
 * Multicast flow aggregations (types 9 and 28), the FIWT update that keeps
 * them in step with their group, member statistics and the release of
 * replicated buffers (see zvi_iw_multicast.h).
 *
 * FIWT fields of a multicast aggregation: half-word 6 the group's max edit
 * size; word 8 bit 7 enhanced member statistics, bit 10 member statistics,
 * bit 19 generic; half-word 14 the group index; word 20 | 0xC00 | the pool's
 * bus | the node's ring byte << 2; word 32 the chain head (0 while the group
 * has no member or is disabled).
 */
#define ZVI_SOURCE "../sources/iw/multicast/zvi_iw_multicast"
#include "core/zvi_status.h"

#include <cstring>

#include "core/host_io/zvi_shared_buffer.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_list.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/multicast/zvi_iw_multicast.h"
#include "zvl_access.h"

namespace {

// These are byte offsets into the FIWT entry, used in two ways. The image is indexed by offset /
// 4, so half-words 6 and 14 become the low halves of w[1] and w[3]. The group update adds the same
// offsets directly to the entry's host address.
constexpr ZV_U32 kHead = 32, kEditSize = 6, kFlags = 8, kGroupIndex = 14, kQueueWord = 20;
constexpr ZV_U32 kFlagEnhanced = 1u << 7, kFlagMemberStats = 1u << 10, kFlagGeneric = 0x80000u;
constexpr ZV_U32 kVbusFbp = 15;
constexpr ZV_U32 kDescriptorBytes = 16;

#ifdef ZDRV_TEST_HOOKS
// With g_fail_after at 2, two calls pass, the third returns g_fail_status and clears it, and later
// calls pass again. The count moves only while a status is set.
ZV_status g_fail_status = 0;
ZV_U32 g_fail_after = 0;

/* The refusal a test asked for, once its successes are used up. */
ZV_status injected()
{
    if (g_fail_status == 0)
        return ZV_OK;
    if (g_fail_after > 0) {
        g_fail_after--;
        return ZV_OK;
    }
    const ZV_status s = g_fail_status;
    g_fail_status = 0;
    return s;
}
#else
constexpr ZV_status injected() { return ZV_OK; }
#endif

// A view into the record, not a copy, so a caller sees the group's current configuration and must
// not keep the reference beyond the record.
const ZV_iw_mc_group &config_of(const ZVI_iw_mc_group_record &g)
{
    return *reinterpret_cast<const ZV_iw_mc_group *>(g.config);
}

ZV_U32 stat_flags(ZV_U32 group_flags)
{
    return ((group_flags & ZV_IW_MC_GROUP_MEMBER_STATS) ? kFlagMemberStats : 0) |
           ((group_flags & ZV_IW_MC_GROUP_ENHANCED_STATS) ? kFlagEnhanced : 0);
}

/* The record address of the group's first member, 0 for none. */
ZV_U32 chain_head(const ZVI_iw_multicast_block &b, const ZVI_iw_mc_group_record &g)
{
    // The group's `first` is a signed index into the block's member array; a negative value means
    // an empty chain and gives address 0.
    return g.first >= 0 ? b.member[g.first].record : 0;
}

/* The multicast-specific half of the shadow. */
ZV_status ZVI_IwMcSpecificShadow(const ZV_iw_agg_multicast &r, ZVI_fiwt_image &fiwt, bool generic)
{
    // The handle class, the group and its block are checked before the image is touched, so a
    // refusal here leaves the caller's image as it was.
    if (zvi::handle_class(r.group) != ZVI_HANDLE_MC_GROUP)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_iw_mc_group_record *g = ZVI_IwMcGroupInUse(r.group);
    ZVI_iw_multicast_block *b = ZVI_IwMcBlock(zvi::handle_chip(r.group));
    if (!g || !b)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_iw_mc_group &c = config_of(*g);
    // The rule runs one way: a generic aggregation needs a generic group, while a plain
    // aggregation may join either kind.
    if (generic && !(c.group_flags & ZV_IW_MC_GROUP_GENERIC))
        return ZVI_ERROR(ZV_ERR_IW_MC_GENERIC_MC_FLOW_CONNECTED_TO_NON_GENERIC_GROUP);
    // The edit size shares its word with other fields, so only the low 16 bits are replaced.
    fiwt.w[kEditSize / 4] = (fiwt.w[kEditSize / 4] & 0xFFFF0000u) | g->max_edit_size;
    // A disabled group keeps its members but shows the chip an empty chain; enabling it needs only
    // the head written again.
    fiwt.w[kHead / 4] = (g->state & ZVI_MC_GROUP_DISABLED) ? 0 : chain_head(*b, *g);
    fiwt.w[kFlags / 4] |= stat_flags(c.group_flags);
    fiwt.w[kGroupIndex / 4] = (fiwt.w[kGroupIndex / 4] & 0xFFFF0000u) | (r.group & 0xFFFFu);
    // A missing queue node leaves bus and ring at 0, and a node without a pool still supplies its
    // ring. With bus 1 and ring byte 5 the bits ORed in are 0xC00 | 1 | 0x14 = 0xC15.
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(c.qnode);
    const ZV_U32 bus = q && q->pool ? q->pool->bus : 0;
    const ZV_U32 ring = q ? q->fifo : 0;
    fiwt.w[kQueueWord / 4] |= 0xC00u | (bus & 3u) | (ring << 2);
    fiwt.w[28 / 4] = 0;
    return ZV_OK;
}

ZV_status mc_common(const void *config, ZVI_common_fiwt *c)
{
    const auto &r = *static_cast<const ZV_iw_agg_multicast *>(config);
    c->tag = r.tag;
    // The group handle travels in the txfunc field of the common record.
    c->txfunc = r.group;
    c->iw_port = r.iw_port;
    c->interruptqueue = r.interruptqueue;
    // With a pool selector whose low byte is 1, intmode stays as the caller of this callback set
    // it.
    if ((r.pool_selector & 0xFF) != 1)
        c->intmode = r.intmode;
    c->statmode = r.statmode;
    c->timestamp_mode = r.timestamp_mode;
    c->ov_pool_mode = r.ov_pool_mode;
    c->fbp_drop_threshold = r.fbp_drop_threshold;
    c->mtu = r.mtu;
    return ZV_OK;
}

// Modify callback, reached through the entry's modify_cb, which the create sets. The multicast
// fields are refreshed from the group first; if that is refused, the common modify does not run.
ZV_status ZVI_IwMcFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *enhanced,
                    void *config, ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command)
{
    const ZV_U32 type = zvi::handle_subtype(aggregation);
    if (type != ZVI_MC_FLOW_AGG_TYPE && type != ZVI_MC_FLOW_AGG_TYPE_GENERIC)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
    if (ZV_status s = ZVI_IwMcSpecificShadow(*static_cast<const ZV_iw_agg_multicast *>(config), *fiwt,
                                      type == ZVI_MC_FLOW_AGG_TYPE_GENERIC);
        ZV_ERROR_P(s))
        return s;
    return ZVI_IwFlowAggCommonModify(chip, aggregation, fiwt, enhanced, common, binding_command, command);
}

// Fills the image from the group, sets up the host entry, writes the chip words and then binds the
// aggregation to the group. Both refusals before the entry is marked in use leave host entry and
// FIWT unwritten.
ZV_status ZVI_IwMcFlowAggCreate(ZV_U32 chip, ZV_handle *h, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *, void *config,
                    ZVI_common_fiwt *, ZV_U32 /*binding_command*/, ZV_U32 /*command*/)
{
    const ZV_handle aggregation = *h;
    const ZV_U32 type = zvi::handle_subtype(aggregation);
    const bool generic = type == ZVI_MC_FLOW_AGG_TYPE_GENERIC;
    const auto &r = *static_cast<const ZV_iw_agg_multicast *>(config);
    if (ZV_status s = ZVI_IwMcSpecificShadow(r, *fiwt, generic); ZV_ERROR_P(s))
        return s;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(aggregation);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    // No group is bound yet. The detach callback finds its group through this field, which is why
    // the clean-up after a refused binding below looks the group up from the configuration
    // instead.
    e->binding = -1;
    e->type = type;
    e->tag = r.tag;
    e->delete_cb = ZVI_IwMcGroupFlowAggDetach;
    e->modify_cb = ZVI_IwMcFlowAggModify;
    // Only the create sets the generic bit; the group update later rewrites just the two
    // statistics bits of this word and so keeps it.
    if (generic)
        fiwt->w[kFlags / 4] |= kFlagGeneric;
    ZVI_IwFlowAggregationWrite(entry, fiwt, 8); /* bytes 28-35: words 28 and 32 */
    // The status is held rather than returned at once, because the rest of the entry is cleared
    // and the group's list put right whatever the outcome.
    const ZV_status s = ZVI_IwFiwtBindingCreate(aggregation, r.group, type, chip);
    // Bytes 36-63, which follow directly on the chain head written above.
    std::memset(reinterpret_cast<void *>(entry + 36), 0, 28);
    /* A binding refused after it attached: the group forgets the index the
       refused create gives back. */
    if (ZV_ERROR_P(s))
        if (ZVI_iw_mc_group_record *g = ZVI_IwMcGroupInUse(r.group); g && g->aggregations)
            if (ZVI_list_node *n = ZVI_ListFindElem(g->aggregations, reinterpret_cast<void *>(uintptr_t{aggregation})))
                (void)ZVI_ListNodeDelete(g->aggregations, n);
    return s;
}

// One table serves both types; the callbacks tell them apart by the subtype in the aggregation
// handle.
constexpr ZVI_flow_agg_type_ops kMulticast{mc_common, ZVI_FlowAggPoolIndex<ZV_iw_agg_multicast>, ZVI_IwMcFlowAggCreate, nullptr};

/* A 64-bit counter (high word, low word) following a chip counter. */
void follow32(ZV_U32 counter[2], ZV_U32 c)
{
    // A chip value below the last one seen counts as one wrap: {0, 0xFFFFFFF0} followed by 0x10
    // becomes {1, 0x10}. A second wrap between two calls can't be noticed.
    if (c < counter[1])
        counter[0]++;
    counter[1] = c;
}

// Same idea for a 16-bit chip counter, whose last value is kept in the low half of the low word.
// From {0, 0x0001FFF0} a reading of 5 first gives 0x00010005, then the wrap adds 0x10000 for
// 0x00020005. The addition is done in 64 bits so that a carry reaches the high word.
void follow16(ZV_U32 counter[2], ZV_U16 c)
{
    const ZV_U16 previous = static_cast<ZV_U16>(counter[1] & 0xFFFF);
    counter[1] = (counter[1] & 0xFFFF0000u) | c;
    if (c < previous) {
        const uint64_t v = ((uint64_t{counter[0]} << 32) | counter[1]) + 0x10000u;
        counter[0] = static_cast<ZV_U32>(v >> 32);
        counter[1] = static_cast<ZV_U32>(v);
    }
}

/* The checks of the statistics calls, under the lock. */
struct StatsCall {
    // The call object lives as long as this struct, so the block and group pointers below are to
    // be used only while the StatsCall is in scope.
    zvi::RegistryCall call;
    ZVI_iw_multicast_block *block = nullptr;
    ZVI_iw_mc_group_record *group = nullptr;
    ZV_status status = ZV_OK;

    // The site comes from the public function, so a refusal raised here is reported against that
    // function and not against this helper.
    StatsCall(const zvi::Site &site, ZV_handle g) : call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(g))
    {
        if (!call) {
            status = call.status();
            return;
        }
        block = ZVI_IwMcBlock(zvi::handle_chip(g));
        group = ZVI_IwMcGroupInUse(g);
        if (!block || !group)
            status = zvi::raise(site, ZV_ERR_IW_MC_GROUP_UNINITIALIZED);
    }
    explicit operator bool() const { return status == ZV_OK && group; }
};

constexpr ZV_U32 kGroupStats = ZV_IW_MC_GROUP_STATS_A | ZV_IW_MC_GROUP_STATS_B;

// Shared worker of the member statistics read and reset. The caller's record is also the memory of
// the last chip values, so the same record, zeroed or reset at the start, must be passed on each
// read; a fresh one would lose the wraps counted so far.
ZV_status member_stats(const zvi::Site &site, ZV_handle group, ZV_handle member, ZV_iw_mc_member_stats *stats,
                       bool reset)
{
    if (zvi::handle_class(group) != ZVI_HANDLE_MC_GROUP || zvi::handle_class(member) != ZVI_HANDLE_MC_MEMBER)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!stats)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    StatsCall c(site, group);
    if (!c)
        return c.status;
    const ZV_U32 index = ZVI_IwMcMemberIndex(member);
    // The index comes from the caller's handle, so it is bounded before it is used on the member
    // array.
    if (index >= c.block->members || !(c.block->member[index].flags & ZVI_MC_MEMBER_IN_USE))
        return zvi::raise(site, ZV_ERR_IW_MC_MEMBER_UNINITIALIZED);
    const ZV_U32 flags = config_of(*c.group).group_flags;
    // Either member statistics flag is enough; without them, both group statistics flags together
    // also admit the call.
    if (!(flags & (ZV_IW_MC_GROUP_MEMBER_STATS | ZV_IW_MC_GROUP_ENHANCED_STATS)) && (flags & kGroupStats) != kGroupStats)
        return zvi::raise(site, ZV_ERR_IW_MC_MEMBER_STAT_DISABLE);
    const ZV_U32 chip = zvi::handle_chip(group);
    /* The member record in chip memory names its statistics record: bounded
       before it is read or cleared. */
    const ZV_U32 address = zvl_be_load32(c.block->member[index].record_host + 16);
    const bool wide_record = c.block->stats_size == ZVI_MC_STATS_ENHANCED;
    uintptr_t r = 0;
    // The length checked follows the chip's record size, not the group's flags, and covers the
    // furthest byte read below: offset 43 in a wide record, 11 in a short one.
    if (ZV_status s = ZVI_HostOfChipWord(chip, ZVI_MC_STATS_VBUS, address, wide_record ? ZVI_MC_STATS_ENHANCED : 12, &r);
        ZV_ERROR_P(s))
        return s;
    /* The enhanced layout exists only in the chip's 44-byte records. */
    const bool enhanced = wide_record && (flags & ZV_IW_MC_GROUP_ENHANCED_STATS);
    // The caller's record and the chip counters are cleared together, so the next reading doesn't
    // take the drop to zero for a wrap. The clear starts at byte 4 and leaves the record's first
    // word alone.
    if (reset) {
        std::memset(stats, 0, sizeof *stats);
        (void)ZVI_memclr(r + 4, enhanced ? 40 : 8);
        return ZV_OK;
    }
    auto &k = stats->counter;
    follow32(k[3], zvl_be_load32(r + 8));
    // This counter depends on the wide record alone, so it is followed even when the group itself
    // has no enhanced statistics.
    if (wide_record)
        follow16(k[15], zvl_be_load16(r + 42));
    if (!enhanced)
        return ZV_OK;
    // Pairs of counter index and byte offset of the 16-bit chip counters. Offsets 8 and 36 hold
    // 32-bit counters and are followed separately.
    const struct {
        ZV_U32 counter, offset;
    } narrow[] = {{4, 12}, {5, 14}, {6, 16}, {7, 18}, {10, 20}, {12, 22}, {13, 26}, {8, 32}, {9, 34}, {14, 40}};
    for (const auto &n : narrow)
        follow16(k[n.counter], zvl_be_load16(r + n.offset));
    follow32(k[11], zvl_be_load32(r + 36));
    return ZV_OK;
}

ZV_status group_stats(const zvi::Site &site, ZV_handle group)
{
    if (zvi::handle_class(group) != ZVI_HANDLE_MC_GROUP)
        return zvi::raise(site, ZV_ERR_HANDLE);
    StatsCall c(site, group);
    if (!c)
        return c.status;
    if ((config_of(*c.group).group_flags & kGroupStats) != kGroupStats)
        return zvi::raise(site, ZV_ERR_IW_MC_STAT_DISABLE);
    return ZV_OK;
}

} // namespace

extern "C" {

const ZVI_flow_agg_type_ops *ZVI_IwMcFlowAggType(ZV_U32 type)
{
    return type == ZVI_MC_FLOW_AGG_TYPE || type == ZVI_MC_FLOW_AGG_TYPE_GENERIC ? &kMulticast : nullptr;
}

// Adds the aggregation to the group's list, which is created on first use. If the insert fails, a
// new list stays behind empty, and the group update treats that like no list.
ZV_status ZVI_IwMcGroupFlowAggAttach(ZV_handle group, ZV_handle aggregation)
{
    ZVI_iw_mc_group_record *g = ZVI_IwMcGroupInUse(group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!g->aggregations && !(g->aggregations = ZVI_ListNew()))
        return ZVI_ERROR(ZV_ERR_NO_FREE_LIST_NODE);
    if (!ZVI_ListInsert(g->aggregations, nullptr, reinterpret_cast<void *>(uintptr_t{aggregation})))
        return ZVI_ERROR(ZV_ERR_NO_FREE_LIST_NODE);
    return ZV_OK;
}

// Delete callback of the aggregation entry. The group is found through the entry's binding, so
// this must run while the binding still names the group.
ZV_status ZVI_IwMcGroupFlowAggDetach(ZV_handle aggregation)
{
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(aggregation);
    ZVI_iw_mc_group_record *g = e ? ZVI_IwMcGroupInUse(static_cast<ZV_handle>(e->binding)) : nullptr;
    ZVI_list_node *n = g && g->aggregations
                           ? ZVI_ListFindElem(g->aggregations, reinterpret_cast<void *>(uintptr_t{aggregation}))
                           : nullptr;
    if (!n)
        return ZVI_ERROR(ZV_ERR_LIST);
    (void)ZVI_ListNodeDelete(g->aggregations, n);
    return ZV_OK;
}

// Brings the FIWT entry of each attached aggregation in line with the group's chain head, edit
// size and statistics flags. To be called after a change to any of these, since the entries hold
// copies.
ZV_status ZVI_IwMcGroupUpdateFlowAggs(ZV_handle group)
{
    ZVI_iw_multicast_block *b = ZVI_IwMcBlock(zvi::handle_chip(group));
    ZVI_iw_mc_group_record *g = ZVI_IwMcGroupInUse(group);
    if (!b || !g)
        return ZVI_ERROR(ZV_ERR_IW_MC_GROUP_UNINITIALIZED);
    if (!g->aggregations || g->aggregations->count == 0)
        return ZV_STATUS_OF(ZV_ERR_IW_MC_GROUP_ATTACHED_FLOW_AGG); /* told, not raised */
    if (ZV_status s = injected(); ZV_ERROR_P(s))
        return s;
    // Checked before the loop, so a refusal leaves all the entries unchanged.
    const ZV_U32 flags = config_of(*g).group_flags;
    if ((flags & ZV_IW_MC_GROUP_ENHANCED_STATS) &&
        !ZVI_RegistryIwModesCheck(zvi::handle_chip(group), ZVI_IW_MODE_ENHANCED_MC_STATS))
        return ZVI_ERROR(ZV_ERR_IW_MODES_ENHANCED_MC_MEMBER_STAT_DISABLED);
    const ZV_U32 head = (g->state & ZVI_MC_GROUP_DISABLED) ? 0 : chain_head(*b, *g);
    for (ZVI_list_node *n = g->aggregations->head; n; n = n->next) {
        // The list stores the handle itself in the data pointer, not an address. An aggregation
        // without a FIWT entry is passed over and the others are still updated.
        const uintptr_t f = ZVI_RegistryGetDpsFiwt(static_cast<ZV_handle>(reinterpret_cast<uintptr_t>(n->data)));
        if (!f)
            continue;
        if (zvl_be_load32(f + kHead) != head)
            zvl_be_store32(f + kHead, head); /* one store: the old chain or the new */
        if (zvl_be_load16(f + kEditSize) != g->max_edit_size)
            zvl_be_store16(f + kEditSize, g->max_edit_size);
        const ZV_U32 word = zvl_be_load32(f + kFlags);
        // Both statistics bits are cleared before the group's are set, so a flag that was switched
        // off disappears too. For a group with enhanced statistics only, 0x00080400 becomes
        // 0x00080080, the generic bit surviving.
        const ZV_U32 next = (word & ~(kFlagEnhanced | kFlagMemberStats)) | stat_flags(flags);
        if (next != word)
            zvl_be_store32(f + kFlags, next);
    }
    return ZV_OK;
}

#ifdef ZDRV_TEST_HOOKS
void ZVI_IwMcTestFailUpdate(ZV_U32 successes, ZV_status status)
{
    g_fail_after = successes;
    g_fail_status = status;
}
#endif

// Releases one replicated copy: counts it in the shared header, returns the buffer element if it
// was the last, then returns the copy's own descriptor to the given FIFO. It must run once per
// copy, as each run advances the count.
ZV_status ZVI_IwMcBuffersFree(ZV_U32 chip, uintptr_t bd, ZV_U32 fifo, ZV_U32 bus)
{
    bus &= 0xFF;
    fifo &= 0xFF;
    const ZVI_memory_map *map = zvi::find<zvi::slot::Memory>(chip);
    const ZV_U8 fbp = ZVI_MemoryBusOfVirtualBus(map, kVbusFbp);
    const uintptr_t fbp_offset = ZVI_MemoryOffsetOfVirtualBus(map, kVbusFbp);
    /* Descriptor word 16 and the shared header's word 1 are the firmware's:
       both are bounded before anything is counted or given back. */
    uintptr_t header = 0, element_host = 0;
    if (ZV_status s = ZVI_BdSharedBuffer(chip, bd, bus, &header, &element_host); ZV_ERROR_P(s))
        return s;
    // The low byte of the descriptor word is not part of the buffer's address.
    const ZV_U32 buffer = zvl_be_load32(bd + 16) & ~0xFFu;
    const ZV_U32 element = zvl_be_load32(header + 4);
    ZV_U32 old = 0;
    if (ZV_status s = ZVI_RuvAtomicIncrement(chip, bus, 4, buffer + 8, &old); ZV_ERROR_P(s))
        return s;
    // The increment returns the earlier value, so the new one is rebuilt here. The high half is
    // the number to reach and the low half the releases so far: old 0x00030001 gives 2 of 3 and
    // only the descriptor goes back, old 0x00030002 gives 3 of 3. As the increment is atomic, just
    // one releaser sees the halves meet.
    const ZV_U32 now = old + 1;
    if ((now >> 16) == (now & 0xFFFF)) {
        /* The last copy: the buffer element goes back to its own FIFO first. */
        if (!element_host && ZV_ERROR_P(ZVI_HostOfChipWord(chip, kVbusFbp, element, kDescriptorBytes, &element_host)))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The element's FIFO number is in bits 20-23 of the header's first word, so the header is
        // read before the element is given back.
        const ZV_U32 element_fifo = (zvl_be_load32(header) >> 20) & 0xF;
        if (ZV_status s = ZVI_RuvFifoPut(chip, fbp, element_fifo, element, element_host, 1); ZV_ERROR_P(s))
            return s;
    }
    // The FIFO takes a chip address, obtained by subtracting the bus offset from the host address;
    // bd must therefore lie on that same bus.
    return ZVI_RuvFifoPut(chip, fbp, fifo, static_cast<ZV_U32>(bd - fbp_offset), bd, 1);
}

ZV_status ZV_IwMcMemberStatistics(ZV_handle group, ZV_handle member, ZV_iw_mc_member_stats *stats)
{
    return member_stats(ZVI_SITE, group, member, stats, false);
}

ZV_status ZV_IwMcMemberStatisticsReset(ZV_handle group, ZV_handle member, ZV_iw_mc_member_stats *stats)
{
    return member_stats(ZVI_SITE, group, member, stats, true);
}

ZV_status ZV_IwMcStatistics(ZV_handle group) { return group_stats(ZVI_SITE, group); }
ZV_status ZV_IwMcStatisticsReset(ZV_handle group) { return group_stats(ZVI_SITE, group); }

} // extern "C"
