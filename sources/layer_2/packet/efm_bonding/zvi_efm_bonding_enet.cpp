/*
 * EFM bonding over Ethernet: the module's commit, its groups (Ethernet-like
 * devices of class 24, subtype 18) and links (Ethernet devices or G.999
 * streams), the links' rates and weights and their BTPT positions (see
 * zvi_efm_bonding.h).
 */
#define ZVI_SOURCE "../sources/layer_2/packet/efm_bonding/zvi_efm_bonding"
#include "core/zvi_status.h"

#include "layer_2/packet/efm_bonding/zvi_efm_bonding.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "core/zvi_device.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_efm_bonding.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_enet_parts.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_parts.h"
#include "layer_2/packet/efm_bonding/zvi_efm_bonding_records.h"

namespace zvi::efm {

namespace {

// The base is class 24 in the top six bits and subtype 18 in the next six: 24 << 26 | 18 << 20.
// The chip at bit 18 and the index are OR-ed in at commit.
constexpr ZV_U32 kGroupHandleBase = 0x61200000u;
// Both link bases are class 33; they differ in the subtype, 3 for an Ethernet link and 60 for a
// G.999 stream.
constexpr ZV_U32 kEnetLinkBase = 0x84300000u, kG999LinkBase = 0x87C00000u;
constexpr ZV_U32 kMixedFlowKind = 21;
constexpr ZV_U32 kClassValue = 1000;
// Fragment sizes are in bytes and the limits are inclusive: 64 to 448 for transmit, 64 to 512 for
// receive.
constexpr ZV_U32 kMaxTxFrag = 448, kMinFrag = 64, kMaxRxFrag = 512;
constexpr ZV_U32 kRateRatio = 4;
constexpr ZV_U32 kEnetDevSubtype = 10, kG999DevSubtype = 60;
// Group devices get this flow mode at commit, and link add demands it of a link's physical device.
constexpr ZV_U32 kFlowHier = 3;

bool is_group(ZV_handle h)
{
    return zvi::handle_class(h) == ZVI_HANDLE_DEVICE_2 && zvi::handle_subtype(h) == kEnetGroupSubtype;
}
// This tests the form of the handle alone. Whether such a link exists on the chip is decided by
// enet_link_of.
bool is_link(ZV_handle h)
{
    const ZV_U32 sub = zvi::handle_subtype(h);
    return zvi::handle_class(h) == ZVI_HANDLE_BONDING_LINK && (sub == kLinkSubtypeEnet || sub == kLinkSubtypeG999);
}

/* A link's device statistics through the device's family (the Ethernet
   family for an Ethernet device, the multi-class family, which reads a
   stream's own counters, for a G.999 stream). */
ZV_status link_device_stats(const zvi::Site &site, ZV_handle link, void *stats, bool reset)
{
    if (!is_link(link))
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!stats)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    /* Like every over-Ethernet operation it runs under its caller's lock:
       the module answers first, then the state. */
    const ZV_U32 chip = zvi::handle_chip(link);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(chip);
    if (!m)
        return zvi::raise(site, ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (!ZVI_RegistryGlobalLockAfterSysCommit())
        return zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    const zvi::ChipContext ctx = zvi::ChipContext::of(chip);
    if (!ctx)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const ZVI_efm_enet_link *l = enet_link_of(m, link);
    if (!l)
        return zvi::raise(site, ZV_ERR_HANDLE);
    // Both device classes are accepted, since a link may sit on an Ethernet device or on a stream.
    const auto h = zvi::decode(l->device, zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2));
    if (!h)
        return zvi::raise(site, ZV_ERR_DEVICE);
    // The table entry and the record start as null and are filled by one of the two lookups below.
    ZVI_device_ref ref{chip, l->device, nullptr, nullptr};
    const ZVI_device_family *f = zvi::family::device_for_handle(h->cls, h->subtype);
    // If the class and subtype name a family, that family finds its own record. Otherwise the
    // record comes from the chip's device table and names the family.
    if (f) {
        ref.record = f->record_of ? f->record_of(l->device) : nullptr;
    } else {
        ref.record = zvi::device::record(ctx, *h);
        f = ref.record ? ref.record->family : nullptr;
        if (zvi::device::in_range(h->index) && ctx.entry(h->index).object == ref.record)
            ref.entry = &ctx.entry(h->index); /* a device of the table, not a class device */
    }
    // A missing family and a family without the wanted operation end in the same device error.
    const auto verb = f ? (reset ? f->statistics_reset : f->statistics) : nullptr;
    if (!verb)
        return zvi::raise(site, ZV_ERR_DEVICE);
    return verb(&ref, stats);
}

// Undoes the group part of the commit. Empty places in the array are skipped, so it also copes
// with a commit that stopped after making some of the groups.
void free_groups(ZVI_efm_enet_module *m)
{
    if (!m->groups)
        return;
    const zvi::ChipContext c = zvi::ChipContext::of(m->chip);
    for (ZV_U32 n = 0; n < m->max_groups; n++) {
        ZVI_efm_enet_group *g = m->groups[n];
        if (!g)
            continue;
        // Without a chip context the registry entries cannot be reached, but the memory is still
        // freed.
        if (c) {
            ZVI_registry_resource_entry &e = c.entry(ZVI_EFM_ENET_GROUP_FIRST + n);
            // The entry is cleared only while it still points to this group, so an entry that has
            // passed to another object keeps its contents.
            if (e.object == g) {
                e.object = nullptr;
                e.state = 0;
            }
        }
        // These two blocks hang off the group's device record, so they have to go before the group
        // itself.
        free(g->device.efm_shaping);
        free(g->device.head.fmu);
        free(g);
    }
    free(m->groups);
    // enet_group_of tests this pointer, so from here on a group handle resolves to nothing.
    m->groups = nullptr;
}

} // namespace

// Turns a handle into a group in use, or null. Callers rely on it for the complete check: handle
// form, chip, index range and state.
ZVI_efm_enet_group *enet_group_of(ZVI_efm_enet_module *m, ZV_handle group)
{
    if (!m || !m->groups || !is_group(group) || zvi::handle_chip(group) != m->chip)
        return nullptr;
    const ZV_U32 index = zvi::handle_index(group);
    // Group indexes start at ZVI_EFM_ENET_GROUP_FIRST, so index FIRST + 2 is groups[2]. The first
    // comparison keeps the unsigned subtraction from wrapping.
    if (index < ZVI_EFM_ENET_GROUP_FIRST || index - ZVI_EFM_ENET_GROUP_FIRST >= m->max_groups)
        return nullptr;
    ZVI_efm_enet_group *g = m->groups[index - ZVI_EFM_ENET_GROUP_FIRST];
    // Group records exist from the commit on, even while free, so the in_use flag tells whether
    // the handle is valid.
    return g && g->in_use ? g : nullptr;
}

// Link indexes start at 0 and address the link array directly. Null covers a free entry as well as
// a handle of the wrong form or chip.
ZVI_efm_enet_link *enet_link_of(ZVI_efm_enet_module *m, ZV_handle link)
{
    if (!m || !m->links || !is_link(link) || zvi::handle_chip(link) != m->chip)
        return nullptr;
    const ZV_U32 n = zvi::handle_index(link);
    return n < m->max_links && m->links[n].in_use ? &m->links[n] : nullptr;
}

// Checks a new link's rate and, if it fits, widens the group's range of rates to include it. A
// refused rate leaves the range as it was.
ZV_status enet_rate_check(ZVI_efm_enet_group &g, ZV_U64 rate)
{
    // A rate of 0 could later become the divisor in the ratio test.
    if (rate == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // The first link sets both ends, so a group that has become empty starts its range afresh.
    if (g.link_count == 0) {
        g.lowest_rate = g.highest_rate = rate;
        return ZV_OK;
    }
    /* The firmware spreads a group's fragments by rate: its links may differ by a factor of 4 at most. */
    const auto exceeds = [](ZV_U64 high, ZV_U64 low) {
        // The remainder makes the limit exact without multiplying, which could overflow. Against a
        // lowest rate of 10, 40 passes (quotient 4, remainder 0), 43 fails (4, remainder 3) and 50
        // fails (quotient 5).
        return high / low > kRateRatio || (high / low == kRateRatio && high % low != 0);
    };
    // A rate inside the present range needs no test, as both ends already satisfy the limit. One
    // outside it is compared with the opposite end.
    if (rate < g.lowest_rate) {
        if (exceeds(g.highest_rate, rate))
            return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_TX_RATE_RATIO_EXCEEDED_LIMIT);
        g.lowest_rate = rate;
    } else if (rate > g.highest_rate) {
        if (exceeds(rate, g.lowest_rate))
            return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_TX_RATE_RATIO_EXCEEDED_LIMIT);
        g.highest_rate = rate;
    }
    return ZV_OK;
}

// Divides the rate by the bits of one fragment, rounding down: rate 100000000 with 256-byte
// fragments gives 100000000 / 2048 = 48828. The result is 0 for a size of 0 or a rate below one
// fragment's bits, and callers refuse that value.
ZV_U32 enet_frag_rate(ZV_U64 rate, ZV_U16 tx_frag_size)
{
    return tx_frag_size ? static_cast<ZV_U32>(rate / (ZV_U64{tx_frag_size} * 8u)) : 0;
}

/* Every active link's weight is its fragment rate over the lowest; inactive links weigh 0. */
void enet_weights(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g)
{
    // The places of removed links hold ZVI_EFM_NONE, so the array can have gaps and is walked in
    // full.
    for (ZV_handle h : g.links) {
        ZVI_efm_enet_link *l = h == ZVI_EFM_NONE ? nullptr : enet_link_of(m, h);
        if (!l)
            continue;
        // The division rounds down: with fragment rates 30000 and 70000 the weights are 1 and 2.
        // The test of the lowest rate avoids a division by zero.
        l->weight = static_cast<ZV_S16>(l->tx_state == 0 && g.lowest_frag_rate ? l->frag_rate / g.lowest_frag_rate : 0);
    }
}

// Puts a link into the group's transmit rotation: it takes the next BTPT position, the lowest
// fragment rate and the weights follow, and then the tables are rewritten from them. State 0 means
// active.
ZV_status enet_tx_enable(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l)
{
    if (l.tx_state == 0)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_LINK_ALREADY_ENABLED);
    // An active link's fragment rate can become the divisor of the group's weights, so 0 is
    // refused.
    if (l.frag_rate == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Taken before the count goes up, because highest_position is 0 both for an empty group and
    // for a group with one active link and cannot tell them apart.
    const bool first = g.active_count == 0;
    g.active_count++;
    // New links go at the end: with positions 0 and 1 taken, this one gets 2.
    l.btpt_position = first ? 0 : static_cast<ZV_U8>(g.highest_position + 1);
    g.highest_position = l.btpt_position;
    l.tx_state = 0;
    if (first || l.frag_rate < g.lowest_frag_rate)
        g.lowest_frag_rate = l.frag_rate;
    // A slower newcomer changes the divisor for the other links too, so the weights are worked out
    // again for the whole group. The state and lowest rate set above must be in place first.
    enet_weights(m, g);
    if (ZV_status s = ZVI_EfmBondingOverEnetBtptLinkUpdate(&g, m); ZV_ERROR_P(s))
        return s;
    return ZVI_EfmBondingOverEnetUpdateBtpt(m, g.number < m->max_groups ? &g : nullptr);
}

// Takes a link out of the transmit rotation, closes the gap in the positions, finds the lowest
// rate again if needed and rewrites the tables. State 3 means disabled.
ZV_status enet_tx_disable(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l)
{
    if (l.tx_state != 0)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_LINK_ALREADY_DISABLED);
    g.active_count--;
    // Set before the loops below, which look at active links, so the leaving link is neither moved
    // nor counted in the new lowest rate.
    l.tx_state = 3;
    l.weight = 0;
    // Saved before the link's own position is overwritten, since another link may take it over.
    const ZV_U8 freed = l.btpt_position;
    l.btpt_position = ZVI_EFM_BTPT_NONE;
    /* The link in the highest position takes the freed one, so the active links keep 0 .. count - 1. */
    for (ZV_handle h : g.links) {
        // With positions 0, 1 and 2 and position 0 freed, the link at 2 moves to 0 and the one at
        // 1 stays. If the leaving link held the highest position, nothing moves.
        ZVI_efm_enet_link *o = h == ZVI_EFM_NONE ? nullptr : enet_link_of(m, h);
        if (o && o->tx_state == 0 && o->btpt_position == g.highest_position && o->btpt_position > freed)
            o->btpt_position = freed;
    }
    // Positions run from 0, so three active links less one leaves 1 as the highest. An empty group
    // goes back to 0.
    g.highest_position = static_cast<ZV_U8>(g.active_count ? g.active_count - 1 : 0);
    // The minimum can change only when the leaving link had it, so the search is skipped
    // otherwise.
    if (l.frag_rate == g.lowest_frag_rate) {
        ZV_U32 lowest = 0;
        for (ZV_handle h : g.links) {
            const ZVI_efm_enet_link *o = h == ZVI_EFM_NONE ? nullptr : enet_link_of(m, h);
            // A value of 0 stands for "none found yet". That is unambiguous because a link with
            // fragment rate 0 cannot be enabled. With no active link left the lowest rate becomes
            // 0, which enet_weights accepts.
            if (o && o->tx_state == 0 && (lowest == 0 || o->frag_rate < lowest))
                lowest = o->frag_rate;
        }
        g.lowest_frag_rate = lowest;
    }
    enet_weights(m, g);
    if (ZV_status s = ZVI_EfmBondingOverEnetBtptLinkUpdate(&g, m); ZV_ERROR_P(s))
        return s;
    return ZVI_EfmBondingOverEnetUpdateBtpt(m, &g);
}

// Link 5 on chip 1 over Ethernet becomes 0x84300000 | 0x40000 | 5 = 0x84340005.
ZV_handle enet_link_handle(ZV_U32 chip, ZV_U32 n, bool g999)
{
    return (g999 ? kG999LinkBase : kEnetLinkBase) | chip << 18 | n;
}

/* The link entry's part of a link add: the entry filled and placed in the group. */
ZV_status enet_link_place(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZV_U32 n, ZV_handle device, ZV_U64 rate,
                          const ZV_efm_bonding_over_enet_link &config, ZV_handle *link)
{
    // The maximum doubles as "no free place"; the loop ends at the first gap.
    ZV_U32 position = ZVI_EFM_MAX_LINKS_PER_GROUP;
    for (ZV_U32 p = 0; p < ZVI_EFM_MAX_LINKS_PER_GROUP && position == ZVI_EFM_MAX_LINKS_PER_GROUP; p++)
        if (g.links[p] == ZVI_EFM_NONE)
            position = p;
    if (position == ZVI_EFM_MAX_LINKS_PER_GROUP)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_MAX_LINKS_EXCEEDED);
    // This is the last step that can fail, and it may widen the group's rate range, so it comes
    // after the search for a place and before the entry is written.
    if (ZV_status s = enet_rate_check(g, rate); ZV_ERROR_P(s))
        return s;
    ZVI_efm_enet_link &l = m->links[n];
    l.position = static_cast<ZV_U8>(position);
    l.btpt_position = ZVI_EFM_BTPT_NONE;
    l.weight = 0;
    l.qnode = config.qnode;
    l.device = device;
    l.group = g.device.head.handle;
    l.rx_frag_size = config.rx_frag_size;
    l.tx_frag_size = config.tx_frag_size;
    l.header_length = config.header_length;
    // The whole header array is copied; header_length tells how much of it counts.
    memcpy(l.header, config.header, sizeof l.header);
    l.crc_flag = config.crc_flag;
    l.rate = rate;
    l.frag_rate = enet_frag_rate(rate, config.tx_frag_size);
    // A new link starts with both directions disabled, as enet_tx_enable expects, and has no BTPT
    // position until then.
    l.tx_state = l.rx_state = 3;
    for (ZV_handle &c : l.class_channels)
        c = ZVI_EFM_NONE;
    l.rx_made = 0;
    l.rx_bd = 0;
    l.rcpt = l.host_queue = l.stream_entry = 0;
    const ZV_handle h = enet_link_handle(m->chip, n, g.kind == 1);
    // The group keeps the link's handle, not a pointer, and other code goes through enet_link_of
    // to reach the entry.
    g.links[position] = h;
    g.link_count++;
    l.in_use = 1;
    *link = h;
    return ZV_OK;
}

// Reverses enet_link_place and returns the entry to the free list. The link must be out of the
// transmit rotation already, because positions, active count and weights are not adjusted here.
void enet_link_unplace(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l)
{
    // The place is left as a gap; the other links keep theirs, since each stores its own position.
    g.links[l.position] = ZVI_EFM_NONE;
    g.link_count--;
    l.in_use = 0;
    // The list works with indexes, so the entry's index is recovered from its address in the link
    // array.
    list_put(m->free_link_head, m->free_link_tail, m->links, static_cast<ZV_S32>(&l - m->links));
}

void enet_release(ZV_U32 chip)
{
    ZVI_efm_enet_module *m = enet_slot(chip);
    if (!m)
        return;
    // The registered operations record lies inside the module, so it is withdrawn before the
    // memory goes, and only if the registry still points to this module.
    if (zvi::find<zvi::slot::EfmBondingEnet>(chip) == &m->head)
        (void)zvi::install<zvi::slot::EfmBondingEnet>(ZVI_SITE, chip, nullptr);
    free_groups(m);
    free(m->links);
    free(m);
    // Clearing the chip's slot keeps later lookups from reaching the freed module.
    enet_slot(chip) = nullptr;
}

} // namespace zvi::efm

using namespace zvi::efm;

namespace {

/* The receive side of a group modify: the group flag into its RBNT entry. */
void ZVI_EfmBondingOverEnetRxGroupModify(ZVI_efm_enet_module *m, const ZVI_efm_enet_group &g)
{
    // The RBNT holds one entry of ZVI_EFM_RBNT_BYTES per group, addressed by the group number.
    // Only the lowest bit of the stored flag is written.
    if (m->rbnt.host)
        rbnt::Word56::group_flag.update(m->rbnt.host + g.number * ZVI_EFM_RBNT_BYTES, g.config.group_flag & 1);
}

/* A link's direction (0-2) switched on or off: the transmit side through
   its group, then the receive side, which refuses a second switch the same
   way. */
ZV_status enet_link_switch(const zvi::Site &site, ZV_handle link, ZV_U32 direction, bool on)
{
    if (direction > ZV_EFM_BONDING_BOTH)
        return zvi::raise(site, ZV_ERR_DIRECTION);
    if (!is_link(link))
        return zvi::raise(site, ZV_ERR_HANDLE);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(zvi::handle_chip(link));
    if (!m)
        return zvi::raise(site, ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    ZVI_efm_enet_link *l = enet_link_of(m, link);
    // An unknown link and a link whose group is not in use both leave g null and give the same
    // handle error.
    ZVI_efm_enet_group *g = l ? enet_group_of(m, l->group) : nullptr;
    if (!g)
        return zvi::raise(site, ZV_ERR_HANDLE);
    // An error on the transmit side returns before the receive state is looked at.
    if (direction != ZV_EFM_BONDING_RX)
        if (ZV_status s = on ? enet_tx_enable(m, *g, *l) : enet_tx_disable(m, *g, *l); ZV_ERROR_P(s))
            return s;
    if (direction != ZV_EFM_BONDING_TX) {
        // True when the receive side is already in the wanted state: with rx_state 3 and a request
        // to switch off, both sides of the comparison are false, so the call is refused.
        if ((l->rx_state == 0) == on)
            return zvi::raise(site, on ? ZV_ERR_EFM_BONDING_LINK_ALREADY_ENABLED
                                       : ZV_ERR_EFM_BONDING_OVER_ENET_LINK_ALREADY_DISABLED);
        l->rx_state = on ? 0 : 3;
        enet_link_rx_active(*l, on);
    }
    return ZV_OK;
}

/* The groups' statistics table at commit. */
ZV_status ZVI_EfmBondingEnetAllocateGroupStats(ZV_U32 chip, ZVI_efm_enet_module &m)
{
    // One block per group, found later by the group's number.
    m.stats = chip_table(chip, ZVI_EFM_VBUS_STATS, m.max_groups * ZVI_EFM_STATS_BYTES, 64);
    if (!m.stats.host)
        return zvi::raise(zvi::Site{ZVI_SOURCE, "ZVI_EfmBondingEnetAllocateGroupStats", __LINE__}, ZV_ERR_MEMORY_ALLOCATION);
    return ta_set(chip, ZVI_EFM_TA_STATS, m.stats.bus);
}

} // namespace

extern "C" {

// The caller holds just the operations record, so the module is found by comparing its address
// with the record in each chip's module. An unknown record gives 0 groups.
ZV_U32 ZVI_EfmBondingGetNumOfGroups(const ZVI_efm_bonding_ops *record)
{
    for (ZV_U32 chip = 0; chip < 4; chip++)
        if (const ZVI_efm_enet_module *m = enet_slot(chip); m && &m->head == record)
            return m->max_groups;
    return 0;
}

ZVI_device_record *ZVI_EfmBondingGetDevOfGroup(ZV_U32 chip, ZV_U32 n)
{
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(chip);
    if (!m || !m->groups)
        return nullptr;
    // Accepts a plain group number or a handle. A value below ZVI_EFM_ENET_GROUP_FIRST is taken as
    // the number; otherwise the index part less that base is used. A masked index below the base
    // wraps to a large value and fails the range test.
    const ZV_U32 index = n < ZVI_EFM_ENET_GROUP_FIRST ? n : (n & ZVI_HANDLE_INDEX_MASK) - ZVI_EFM_ENET_GROUP_FIRST;
    return index < m->max_groups && m->groups[index] ? &m->groups[index]->device.head : nullptr;
}

// Builds the chip's tables in a fixed order: the groups with their registry entries, the
// free-group list, the transmit side, the receive side, the statistics and last the links. A
// repeated call after success returns at once.
ZV_status ZVI_EfmBondingOverEnetCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (m->committed)
        return ZV_OK;
    /* multilink Frame Relay points the same thread-arbiter table bases (104,
       126, 127) at its own tables: a chip carries one of the two */
    if (zvi::find<zvi::slot::Mfr>(chip))
        return ZVI_ERROR(ZV_ERR_CONFIG);
    // Zeroed so that free_groups can tell places that were never filled.
    m->groups = static_cast<ZVI_efm_enet_group **>(calloc(m->max_groups, sizeof(ZVI_efm_enet_group *)));
    if (!m->groups)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    for (ZV_U32 n = 0; n < m->max_groups; n++) {
        auto *g = static_cast<ZVI_efm_enet_group *>(calloc(1, sizeof(ZVI_efm_enet_group)));
        if (!g)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        m->groups[n] = g;
        // The registry entry makes the group reachable by its index like other devices;
        // free_groups clears it again.
        ZVI_registry_resource_entry &e = c.entry(ZVI_EFM_ENET_GROUP_FIRST + n);
        e.object = g;
        e.state = ZVI_DEVICE_STATE_NEW;
        g->number = static_cast<ZV_U8>(n);
        g->next_free = -1;
        g->rx_channel = ZVI_EFM_NONE;
        for (ZVI_efm_enet_class &k : g->classes) {
            k.in_use = 1;
            k.value = kClassValue;
        }
        ZVI_device_record &d = g->device.head;
        d.type = ZVI_DEV_ENET; /* read by the Ethernet channels and the FMU shaping as an Ethernet device */
        d.family = &ZVI_EfmBondingOverEnetGroupFamily; /* its channels are made through the group */
        // The index part is the same number as the registry entry above, so handle and table
        // agree. On chip 1 the handle is 0x61240000 plus that index.
        d.handle = kGroupHandleBase | chip << 18 | (ZVI_EFM_ENET_GROUP_FIRST + n);
        d.field_255 = 0xFF;
        d.if_mode = d.if_mode2 = 0xFF;
        d.flow_mode = kFlowHier;
        d.rate_limit_high = d.rate_limit_low = 0xFFFFFFFFu;
        d.tod_kind = 3;
        // Each group owns a run of ZVI_EFM_CLASSES transmit channels: group 0 starts at 0, group 1
        // at ZVI_EFM_CLASSES.
        g->device.enet.first_tx = n * ZVI_EFM_CLASSES;
        /* one transmit channel per class, as the Ethernet channels count them */
        g->device.enet.tx_channels = g->device.enet.tx_channels2 = ZVI_EFM_CLASSES;
        g->device.enet.rx_channel = ZVI_EFM_NONE;
        // The device is created by its handle, so this has to follow the assignment above.
        if (ZV_status s = ZVI_HwMixedFlowDeviceCreate(d.handle, kMixedFlowKind); ZV_ERROR_P(s))
            return s;
    }
    /* The free-group list, in increasing order. */
    m->free_group_head = m->free_group_tail = -1;
    for (ZV_U32 n = 0; n < m->max_groups; n++) {
        m->groups[n]->next_free = -1;
        // A tail of -1 means the list is empty, so the first group becomes the head. Each later
        // one is linked behind the tail.
        if (m->free_group_tail < 0)
            m->free_group_head = static_cast<ZV_S32>(n);
        else
            m->groups[m->free_group_tail]->next_free = static_cast<ZV_S32>(n);
        m->free_group_tail = static_cast<ZV_S32>(n);
    }
    if (ZV_status s = ZVI_EfmBondingEnetTxCommit(chip, m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_EfmBondingEnetRxCommit(chip, m); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_EfmBondingEnetAllocateGroupStats(chip, *m); ZV_ERROR_P(s))
        return s;
    m->links = static_cast<ZVI_efm_enet_link *>(calloc(m->max_links, sizeof(ZVI_efm_enet_link)));
    if (!m->links)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    for (ZV_U32 n = 0; n < m->max_links; n++) {
        // Links start out disabled, matching the state a delete requires before it returns them.
        m->links[n].tx_state = m->links[n].rx_state = 3;
        for (ZV_handle &ch : m->links[n].class_channels)
            ch = ZVI_EFM_NONE;
        list_put(m->free_link_head, m->free_link_tail, m->links, static_cast<ZV_S32>(n));
    }
    // Set as the last step, so a commit that stopped early does not count as done.
    m->committed = 1;
    return ZV_OK;
}

/* ---- groups -------------------------------------------------------------------- */

ZV_handle ZVI_EfmBondingOverEnetGroupCreate(ZV_U32 handle, ZV_U32 type, const ZV_efm_bonding_over_enet_group *config)
{
    // The return value carries either the new group's handle or an error status, so callers have
    // to test it before using it as a handle.
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (config->iw_qnode == 0)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_IW_QNODE_NULL);
    const ZV_U32 chip = zvi::handle_chip(handle);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (!ZVI_RegistryGlobalLockAfterSysCommit())
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    if (config->timeout_mode == 1 && !m->timeout_enable)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_TIMEOUT_DISABLED);
    // Two kinds of queue node are accepted, subtypes 2 and 14; they keep their pool byte in
    // different places, which matters further down.
    const ZV_U32 qsub = zvi::handle_subtype(config->iw_qnode);
    if (zvi::handle_class(config->iw_qnode) != ZVI_HANDLE_QNODE || (qsub != 2 && qsub != 14))
        return ZVI_ERROR(ZV_ERR_QNODE);
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(config->iw_qnode);
    if (m->free_group_head < 0)
        return ZV_STATUS_OF(ZV_ERR_EFM_BONDING_NO_FREE_GROUP); /* an answer, not a fault */
    const ZV_S32 n = m->free_group_head;
    ZVI_efm_enet_group *g = m->groups[n];
    if (!g)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (!q)
        return ZVI_ERROR(ZV_ERR_QNODE);
    // The group is taken from the head only after the checks on it and on the queue node have
    // passed, so those refusals leave the list unchanged.
    m->free_group_head = g->next_free;
    // When the last free group goes, the tail must be cleared too. Otherwise the next delete would
    // link its group behind one that is in use.
    if (m->free_group_head < 0)
        m->free_group_tail = -1;
    g->next_free = -1;
    g->in_use = 1;
    // The record is reused from group to group, so what an earlier holder left in it is reset
    // here.
    for (ZV_handle &l : g->links)
        l = ZVI_EFM_NONE;
    g->rx_channel = ZVI_EFM_NONE;
    g->link_count = g->active_count = 0;
    g->highest_position = 0;
    g->lowest_frag_rate = 0;
    g->lowest_rate = g->highest_rate = 0;
    g->config = *config;
    // Type 1 makes an Ethernet group (kind 0), any other type a group of G.999 streams (kind 1).
    // Link add refuses a device of the other sort.
    g->kind = type != 1 ? 1 : 0;
    g->device.head.port = zvi::handle_make(ZVI_HANDLE_PORT, 3, chip, 20);
    if (ZV_status s = ZVI_HwEfmBondingOverEnetInitShapingInfo(g->device.head.handle); ZV_ERROR_P(s))
        return s;
    // Clears the counters of an earlier group with this number. The result is ignored, so a failed
    // clear does not stop the create.
    if (const uintptr_t block = group_stats_block(m->stats, g->number))
        (void)ZVI_memclr(block, ZVI_EFM_STATS_BYTES);
    /* The BTPT header's pool byte: the node's FIFO byte, or, for a
       hierarchical node, the FBP group of its first pool. */
    const ZV_U16 pool = qsub == 2 ? ZV_U16{q->fifo} : ZV_U16{q->body.hier.group[0].fifo[0]};
    if (ZV_status s = ZVI_EfmBondingEnetTxGroupCreate(chip, m, g, pool, qsub == 2); ZV_ERROR_P(s))
        return s;
    return g->device.head.handle;
}

// Command 1 is the one supported change, and its data is a single byte, the new group flag.
ZV_status ZVI_EfmBondingOverEnetGroupModify(ZV_handle group, ZV_U32 command, const void *data)
{
    if (!is_group(group))
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_INVALID_GROUP_HANDLE);
    if (command != 1)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    if (!data)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(zvi::handle_chip(group));
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    ZVI_efm_enet_group *g = enet_group_of(m, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Stored first, because the receive update below reads the flag from the group's config.
    g->config.group_flag = *static_cast<const ZV_U8 *>(data);
    if (ZV_status s = ZVI_EfmBondingOverEnetTxGroupModify(m, g); ZV_ERROR_P(s))
        return s;
    ZVI_EfmBondingOverEnetRxGroupModify(m, *g);
    return ZV_OK;
}

ZV_status ZVI_EfmBondingOverEnetGroupDelete(ZV_handle group)
{
    if (!is_group(group))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(zvi::handle_chip(group));
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    ZVI_efm_enet_group *g = enet_group_of(m, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The links refer to the group by handle, so they have to be deleted before it.
    if (g->link_count)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_GROUP_LINKS_EXIST);
    /* The group device's channels would pass to the next group of this number. */
    if (g->device.head.channels)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_GROUP_CHANNELS_EXIST);
    for (ZVI_efm_enet_class &k : g->classes)
        k.in_use = 0;
    g->in_use = 0;
    g->next_free = -1;
    // The freed number goes to the tail, so it is reused after the groups that were already free.
    // The record itself stays allocated until the module is released.
    if (m->free_group_tail < 0)
        m->free_group_head = g->number;
    else
        m->groups[m->free_group_tail]->next_free = g->number;
    m->free_group_tail = g->number;
    return ZV_OK;
}

ZV_status ZVI_EfmBondingOverEnetGroupStats(ZV_handle group, ZV_efm_bonding_over_enet_group_stats *stats)
{
    // Only the class is tested here; enet_group_of below checks the subtype, and a device of
    // another kind ends in the same handle error.
    if (zvi::handle_class(group) != ZVI_HANDLE_DEVICE_2)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!stats)
        return ZVI_ERROR(ZV_ERR_STATISTICS);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(zvi::handle_chip(group));
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    ZVI_efm_enet_group *g = enet_group_of(m, group);
    const uintptr_t block = g ? group_stats_block(m->stats, g->number) : 0;
    if (!block)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    group_totals(block, stats->counter);
    // Counters 12 and 13 come straight from the big-endian 32-bit words at bytes 4 and 36 of the
    // group's block.
    extend32(stats->counter[12], zvl_be_load32(block + 4));
    extend32(stats->counter[13], zvl_be_load32(block + 36));
    return ZV_OK;
}

ZV_status ZVI_EfmBondingOverEnetGroupStatsReset(ZV_handle group, ZV_efm_bonding_over_enet_group_stats *stats)
{
    if (zvi::handle_class(group) != ZVI_HANDLE_DEVICE_2)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(zvi::handle_chip(group));
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    ZVI_efm_enet_group *g = enet_group_of(m, group);
    const uintptr_t block = g ? group_stats_block(m->stats, g->number) : 0;
    if (!block)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The caller's record is optional here, unlike in the read above; when given, it is zeroed
    // together with the hardware block.
    if (stats)
        memset(stats, 0, sizeof *stats);
    return ZVI_memclr(block, ZVI_EFM_STATS_BYTES);
}

/* ---- links --------------------------------------------------------------------- */

ZV_handle ZVI_EfmBondingOverEnetLinkAdd(ZV_handle group, ZV_handle device, const ZV_efm_bonding_over_enet_link *config)
{
    if (!is_group(group))
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_INVALID_GROUP_HANDLE);
    const ZV_U32 dcls = zvi::handle_class(device), dsub = zvi::handle_subtype(device);
    if (dcls != ZVI_HANDLE_DEVICE && dcls != ZVI_HANDLE_DEVICE_2)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_DEVICE_HANDLE);
    // Class and subtype are tested separately at this point, so an Ethernet class with the stream
    // subtype still passes. The pairing is checked once the group is known.
    if ((dsub != kEnetDevSubtype && dsub != kG999DevSubtype) || zvi::handle_chip(group) != zvi::handle_chip(device))
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (config->tx_frag_size > kMaxTxFrag)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MAX_TX_FRAG_SIZE);
    if (config->tx_frag_size < kMinFrag)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MIN_TX_FRAG_SIZE);
    if (config->rx_frag_size < kMinFrag)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MIN_RX_FRAG_SIZE);
    if (config->rx_frag_size > kMaxRxFrag)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MAX_RX_FRAG_SIZE);
    if (config->header_length > ZVI_EFM_MAX_HEADER)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(group);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(chip);
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    if (!ZVI_RegistryGlobalLockAfterSysCommit())
        return ZVI_ERROR(ZV_ERR_INCORRECT_REGISTRY_STATE);
    ZVI_efm_enet_group *g = enet_group_of(m, group);
    if (!g)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_INVALID_GROUP_HANDLE);
    // Two limits apply: the size of the group's link array and the number configured for the
    // module.
    if (g->link_count >= ZVI_EFM_MAX_LINKS_PER_GROUP || g->link_count >= m->max_links_per_group)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_MAX_LINKS_EXCEEDED);
    const bool enet = dcls == ZVI_HANDLE_DEVICE && dsub == kEnetDevSubtype;
    const bool g999 = dcls == ZVI_HANDLE_DEVICE_2 && dsub == kG999DevSubtype;
    if (!enet && !g999)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if ((enet && g->kind != 0) || (g999 && g->kind != 1))
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_INVALID_GROUP_HANDLE);
    // Order of calls: the group's receive channel must exist before the first link is added.
    if (enet_group_rx_channel(m, *g) == ZVI_EFM_NONE)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_RX_CHANNEL_NOT_CREATED_OVER_GROUP);
    ZVI_device_record *d = ZVI_DeviceRecordGet(device);
    if (!d)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    /* A stream is checked on its main device and runs at its committed rate. */
    ZV_U64 rate = ZV_U64{d->rate_limit_high} << 32 | d->rate_limit_low;
    ZV_U32 stream_id = 0;
    const ZVI_device_record *phys = d;
    if (g999) {
        ZV_handle main = 0;
        // For a stream the service supplies the main device, the stream number and the rate,
        // replacing the rate read from the record above.
        if (ZV_status s = zvi::module_call<&ZVI_service_ops::enet_g999_stream_get>(
                zvi::unconfigured(ZVI_SITE, "ZVI_RegistryEnetMultiClassGet", ZV_ERR_DEVICE), device, &main, &stream_id,
                &rate);
            ZV_ERROR_P(s))
            return s;
        phys = ZVI_DeviceRecordGet(main);
        if (!phys)
            return ZVI_ERROR(ZV_ERR_DEVICE);
    }
    if (phys->flow_mode != kFlowHier)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_PORT_FLOWMODE_NOT_FMU_HIER);
    /* A device a link-aggregation group holds sends for that group. */
    if (const ZVI_link_aggregation_ops *lag = zvi::find<zvi::slot::LinkAggregation>(chip);
        lag && lag->member && lag->member(chip, phys->handle))
        return ZVI_ERROR(ZV_ERR_LA_LINK_ALREADY_EXISTS);
    const ZVI_enet_device_record *ed = zvi::enet_device(phys);
    if (!ed)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    // A device may carry one link on the chip, so the search covers the links of the other groups
    // as well.
    for (ZV_U32 k = 0; k < m->max_links; k++)
        if (m->links[k].in_use && m->links[k].device == device)
            return ZVI_ERROR(ZV_ERR_EFM_BONDING_LINK_ALREADY_EXISTS);
    // This looks at the added device itself, so for a stream its own channels count, not those of
    // the main device.
    if (d->channels != 0)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_CHANNEL_EXIST_OVER_DEVICE);
    /* What a stream's receive side needs, checked before anything is taken:
       the group's class-0 queue node (its transmit channel's). */
    if (g999 && !ZVI_RegistryQnodeGet(g->classes[0].qnode))
        return ZVI_ERROR(ZV_ERR_QNODE);
    // A link entry is held from here on, so each failure below has to give it back.
    const ZV_S32 n = list_take(m->free_link_head, m->free_link_tail, m->links);
    if (n < 0)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_NO_FREE_LINK);
    ZV_handle link = 0;
    if (ZV_status s = enet_link_place(m, *g, static_cast<ZV_U32>(n), device, rate, *config, &link); ZV_ERROR_P(s)) {
        // The entry was never placed in the group, so it goes back to the list directly. Later
        // failures use enet_link_unplace, which does both.
        list_put(m->free_link_head, m->free_link_tail, m->links, n);
        return s;
    }
    ZVI_efm_enet_link &l = m->links[n];
    l.device_index = ed->enet.phy_index;
    /* The link's own shaping groups; a failure takes the link out again. */
    if (enet) {
        // The same record serves the CRC reset and the restore after a later failure.
        ZVI_efm_link hw{};
        hw.device = device;
        // With crc_flag 0 the MAC's CRC setting is changed for this link, so each undo below, and
        // the delete, restores it under the same test.
        if (!config->crc_flag)
            if (ZV_status s = ZVI_HwEfmBondingOverEnetCrcInMac2Reset(device, &hw); ZV_ERROR_P(s)) {
                enet_link_unplace(m, *g, l);
                return s;
            }
        // The groups are made before the link's channel, which sits on them, and are removed after
        // it.
        if (ZV_status s = ZVI_HwEfmBondingOverEnetCreateShapingGroupsOnLink(device); ZV_ERROR_P(s)) {
            if (!config->crc_flag)
                (void)ZVI_HwEfmBondingOverEnetCrcInMac2Restore(device, &hw);
            enet_link_unplace(m, *g, l);
            return s;
        }
        /* The link's class-0 channel and receive side; a failure takes the
           link out again, its groups and the MAC's CRC with it. */
        if (ZV_status s = ZVI_EfmBondingOverEnetLinkChannelCreate(m, *g, l); ZV_ERROR_P(s)) {
            (void)ZVI_HwEfmBondingOverEnetDeleteShapingGroupsOnLink(device);
            if (!config->crc_flag)
                (void)ZVI_HwEfmBondingOverEnetCrcInMac2Restore(device, &hw);
            enet_link_unplace(m, *g, l);
            return s;
        }
    } else if (ZV_status s = enet_g999_link_channels(m, *g, l, stream_id); ZV_ERROR_P(s)) {
        enet_link_unplace(m, *g, l);
        return s;
    }
    // The group's link slots are written again from its complete link array, so this has to follow
    // the placing of the link.
    if (m->rbnt.host)
        rbnt_link_slots(m->rbnt.host + g->number * ZVI_EFM_RBNT_BYTES, g->links, ZVI_EFM_MAX_LINKS_PER_GROUP);
    // The link is returned with both directions disabled; traffic needs a separate enable.
    return link;
}

ZV_status ZVI_EfmBondingOverEnetLinkEnable(ZV_handle link, ZV_U32 direction)
{
    // Passing the site on makes an error name this function rather than the shared helper.
    return enet_link_switch(ZVI_SITE, link, direction, true);
}

ZV_status ZVI_EfmBondingOverEnetLinkDisable(ZV_handle link, ZV_U32 direction)
{
    return enet_link_switch(ZVI_SITE, link, direction, false);
}

ZV_status ZVI_EfmBondingOverEnetLinkStatistics(ZV_handle link, void *stats)
{
    return link_device_stats(ZVI_SITE, link, stats, false);
}

ZV_status ZVI_EfmBondingOverEnetLinkStatisticsReset(ZV_handle link, void *stats)
{
    return link_device_stats(ZVI_SITE, link, stats, true);
}

ZV_status ZVI_EfmBondingOverEnetLinkModify(ZV_handle link, ZV_U32 command, const ZV_efm_bonding_over_enet_link *config)
{
    if (!is_link(link))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Command 2 changes the transmit fragment size and nothing else; the other fields of the
    // config are not used.
    if (command != 2)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (config->tx_frag_size > kMaxTxFrag)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MAX_TX_FRAG_SIZE);
    if (config->tx_frag_size < kMinFrag)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_MIN_TX_FRAG_SIZE);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(zvi::handle_chip(link));
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    ZVI_efm_enet_link *l = enet_link_of(m, link);
    ZVI_efm_enet_group *g = l ? enet_group_of(m, l->group) : nullptr;
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return enet_frag_modify(m, *g, *l, config->tx_frag_size);
}

ZV_status ZVI_EfmBondingOverEnetLinkDelete(ZV_handle link)
{
    if (!is_link(link))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_efm_enet_module *m = ZVI_EfmEnetModule(zvi::handle_chip(link));
    if (!m)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    ZVI_efm_enet_link *l = enet_link_of(m, link);
    ZVI_efm_enet_group *g = l ? enet_group_of(m, l->group) : nullptr;
    if (!g)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Both directions must be off, which also means the link holds no BTPT position and no share
    // in the active count when it is unplaced.
    if (l->tx_state != 3 || l->rx_state != 3)
        return ZVI_ERROR(ZV_ERR_EFM_BONDING_OVER_ENET_LINK_NOT_DISABLED);
    // The teardown runs to its end even if a step fails, and s keeps the first error: a later
    // status replaces it only while it is not an error.
    ZV_status s = enet_link_channels_remove(m, *g, *l);
    /* The link's own groups (a stream's too), once the channel on them is gone. */
    if (ZV_status d = ZVI_HwEfmBondingOverEnetDeleteShapingGroupsOnLink(l->device); !ZV_ERROR_P(s))
        s = d;
    // Streams skip this step, as link add changes the MAC's CRC for Ethernet links alone.
    if (zvi::handle_subtype(link) == kLinkSubtypeEnet) {
        if (!l->crc_flag) {
            ZVI_efm_link hw{};
            hw.device = l->device;
            (void)ZVI_HwEfmBondingOverEnetCrcInMac2Restore(l->device, &hw);
        }
    }
    // The entry goes back to the free list here, so what the steps above need from it, such as its
    // device, has to be read before.
    enet_link_unplace(m, *g, *l);
    /* The link's bit goes from the group's link set. */
    if (m->rbnt.host)
        rbnt_link_slots(m->rbnt.host + g->number * ZVI_EFM_RBNT_BYTES, g->links, ZVI_EFM_MAX_LINKS_PER_GROUP);
    // Runs after the link has left the group, so the table is built from the remaining links.
    if (ZV_status b = ZVI_EfmBondingOverEnetBtptLinkUpdate(g, m); !ZV_ERROR_P(s))
        s = b;
    return s;
}

} // extern "C"

namespace zvi::efm {

ZV_status enet_frag_modify(ZVI_efm_enet_module *m, ZVI_efm_enet_group &g, ZVI_efm_enet_link &l, ZV_U16 tx_frag_size)
{
    /* Checked before anything is stored: a refused size leaves the link's. */
    const ZV_U32 rate = enet_frag_rate(l.rate, tx_frag_size);
    // A rate of 0 means the link's rate does not fill one fragment of this size in the rate's time
    // unit.
    if (rate == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    l.tx_frag_size = tx_frag_size;
    l.frag_rate = rate;
    // An active link that falls below the lowest rate becomes the divisor for the whole group, so
    // the other links' weights change too.
    if (l.tx_state == 0 && l.frag_rate < g.lowest_frag_rate) {
        g.lowest_frag_rate = l.frag_rate;
        enet_weights(m, g);
    } else if (l.tx_state == 0 && g.lowest_frag_rate) {
        // The divisor stays the same here, so this link's weight is enough: 70000 over a lowest
        // rate of 30000 gives 2. An inactive link keeps weight 0 until it is enabled.
        l.weight = static_cast<ZV_S16>(l.frag_rate / g.lowest_frag_rate);
    }
    return ZVI_EfmBondingOverEnetTxFragUpdate(&g, m);
}

} // namespace zvi::efm
