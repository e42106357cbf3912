/*
 * Channel records, groups and handles; see zvi_channel.h for the states and
 * invariants.
 *
 * The layout is planned whole in 32-bit counts (zvi::channels::plan) and
 * checked (fits) before anything is written or allocated, so a limit set
 * that asks for more than a group or a handle can hold fails the commit
 * with nothing changed.
 */
#define ZVI_SOURCE "../sources/core/zvi_channel"
#include "core/zvi_status.h"

#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/zvi_channel.h"
#include "core/zvi_family.h"
#include "core/zvi_device.h"
#include "core/zvi_display.h"
#include "core/zvi_names.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_debug.h"

namespace {

using zvi::channels::Layout;
using zvi::channels::LayoutCounts;

constexpr ZV_U32 kCountMax = 0xFFFF;      /* port-group counts and group records are 16-bit */
constexpr ZV_U32 kGroupAal1 = 23;
constexpr ZV_U32 kGroupHost = 17;
constexpr ZV_U32 kGroupMfrRx = 24;
constexpr ZV_U32 kGroupZmuxTrans = 25;
constexpr ZV_U32 kGroupTdiTrans = 22;
constexpr ZV_U32 kEfmGroupSubtype = 14;    /* bonding-group handles of the EFM groups over UPI links */
constexpr ZV_U32 kGroupPortsEnd = 24;      /* port groups 0-23 */
// Added to port groups 14 and 16 when they already have channels. No group's first is moved for
// them, so they end up on the free list as ordinary records.
constexpr ZV_U32 kExtraRecords = 256;      /* groups 14 and 16 */
constexpr ZV_U32 kMqRun = 8;               /* records of one MQ run */

/* Groups laid out per direction, in array order. */
constexpr ZV_U32 kTxOrder[] = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14, 16, 17, 22, 25};
constexpr ZV_U32 kRxOrder[] = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 22, 24, 25};
/* Groups whose free lists are threaded. */
constexpr ZV_U32 kRxThreaded[] = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 22, 23, 24, 25};
constexpr ZV_U32 kTxThreaded[] = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 22, 23, 25};

// An empty count stays 0 so that an unused group takes no records at all. Otherwise one record is
// added for the free list's tail, which is never handed out: 10 channels need 11 records, 0 need
// 0.
constexpr uint64_t plus_one_if(uint64_t n) { return n ? n + 1 : 0; }

// Narrows without a check. The layout values passed here are used after fits has held every group
// to 0xFFFF records, so no bits are lost.
ZV_U16 l16(ZV_U32 v) { return static_cast<ZV_U16>(v); }

/* ---- allocation -------------------------------------------------------------------------------- */

enum class Mode { FreeList, Phy, Hierarchical };

// Where a channel's record comes from. FreeList takes the head of the group's list, Phy takes the
// record numbered by the device's PHY, and Hierarchical leaves the pick to the device family's
// channel_allocate.
struct Choice {
    ZV_U32 group;
    Mode mode;
};

/* Free list unless the flow mode picks the PHY record. */
constexpr Mode phy_or_list(ZV_U32 flow) { return flow == 0 ? Mode::Phy : Mode::FreeList; }

/* The group and mode of a channel; ZV_ERR_PROTOCOL for none. The flow mode
   and the port's reserved word are read only where the tables need them. */
template <typename Flow, typename Reserved>
zvi::Result<Choice> choose(const zvi::Site &site, ZV_U32 s, ZV_U32 t, bool rx, ZV_U32 device_index, Flow flow,
                           Reserved reserved)
{
    const auto protocol = [&] { return zvi::Result<Choice>(zvi::Failure{zvi::raise(site, ZV_ERR_PROTOCOL)}); };
    if (rx) {
        if (s <= 4)
            return Choice{0, Mode::FreeList};
        if (s <= 8) {
            // Of the types on subtypes 5-8, those numbered below HDLC share group 0 and those
            // above it use the port's own list. HDLC has one fixed record per PHY.
            if (t == ZVI_CH_HDLC)
                return Choice{s, Mode::Phy};
            return t < ZVI_CH_HDLC ? Choice{0, Mode::FreeList} : Choice{s, Mode::FreeList};
        }
        if (s == 9) {
            const bool phy = t == ZVI_CH_HDLC && (device_index < 1437 || (device_index >= 2205 && device_index <= 3228));
            return Choice{9, phy ? Mode::Phy : Mode::FreeList};
        }
        if ((s >= 10 && s <= 13) || s == 16 || s == 26) {
            if (t == ZVI_CH_AAL0 || t == ZVI_CH_AAL5 || t == ZVI_CH_OAM)
                return Choice{0, Mode::FreeList};
            const auto f = flow();
            // A failed lookup passes its own status up, so the caller sees the device error and
            // not ZV_ERR_PROTOCOL.
            if (!f)
                return zvi::Failure{f.status()};
            // Subtype 26 has no group of its own here and shares group 10 with subtype 10, in both
            // directions.
            const ZV_U32 g = s == 26 ? 10 : s;
            if (*f == 2 || *f == 3)
                return Choice{g, Mode::Hierarchical};
            return Choice{g, phy_or_list(*f)};
        }
        if (s == 17 || s == 22 || s == 24 || s == 25)
            return Choice{s, Mode::FreeList};
        // Maps 18-21 onto groups 5-8, so 18 becomes 5 and 21 becomes 8. ZVI_ChannelHandleFree
        // applies the same subtraction of 13 and has to stay in step with it.
        if (s >= 18 && s <= 21)
            return Choice{s - 13, Mode::Phy};
        return protocol(); /* 14, 15, 23, and 27 or more */
    }
    // Transmit has no OAM channel. The fixed OAM record exists on the receive side, at local
    // record 0 of group 0.
    if (t == ZVI_CH_OAM)
        return protocol();
    if (s <= 4)
        return Choice{0, Mode::FreeList};
    if (s == 14 || s == 17 || s == 22 || s == 25)
        return Choice{s, Mode::FreeList};
    if (s == 23 || s == 24 || s >= 27)
        return protocol();
    const auto f = flow();
    if (!f)
        return zvi::Failure{f.status()};
    if (s >= 18 && s <= 21)
        return Choice{s - 13, phy_or_list(*f)}; /* HSPI devices: the packet groups of their UPI ports */
    const ZV_U32 g = t == ZVI_CH_AAL5 ? 0 : (s == 26 ? 10 : s);
    if ((s >= 10 && s <= 13) || s == 26) {
        // The flow mode must be asked before reserved: in ZVI_ChannelAllocate it is flow that
        // loads the device record reserved looks at. Asked first, reserved would find no record,
        // answer 1 and rule out the hierarchical mode.
        if (*f == 2 && reserved() == 0)
            return Choice{g, Mode::Hierarchical};
        return Choice{g, phy_or_list(*f)};
    }
    if (s == 16 && *f == 2)
        return Choice{g, Mode::Hierarchical};
    return Choice{g, phy_or_list(*f)}; /* 5-9, 15, 16 */
}

ZV_U32 local_of(const ZVI_channel_group &g, ZV_U32 index) { return index - g.base; }

// The lower bound is tested first because the subtraction is unsigned and would wrap for a smaller
// index. A group with base 100 and limit 20 holds 100 to 119; a group with limit 0 holds nothing.
bool holds(const ZVI_channel_group &g, ZV_U32 index) { return index >= g.base && index - g.base < g.limit; }

} // namespace

/* ---- the layout -------------------------------------------------------------------------------- */

Layout zvi::channels::plan(const ZVI_port_limit *limits, const ZVI_port_group *groups, const LayoutCounts &counts)
{
    // Works in passes whose order matters: sum the limits into port groups, add fixed and PHY
    // records, add the sentinels, then lay the groups end to end. The middle passes test a count
    // for non-zero to see whether the group is in use, so an addition made too early would turn an
    // unused group into a used one.
    Layout out{};
    auto &pg = out.port_group;
    for (ZV_U32 g = 0; g < ZVI_PORT_GROUPS; g++)
        pg[g] = {groups[g].tx_channels, groups[g].rx_channels, groups[g].atm_extra};
    auto &rx = out.group[Rx];
    auto &tx = out.group[Tx];

    for (ZV_U32 i = 0; i < ZVI_PORT_LIMIT_HOLDERS; i++) {
        const ZV_U16 *w = limits[i].word;
        ZV_U32 l6 = w[ZVI_LIMIT_MQ_BLOCKS];
        const ZV_U32 l7 = w[ZVI_LIMIT_MQ_SHARED];
        // Widened before multiplying, since two 16-bit words promote to int and 65535 times 65535
        // does not fit there. An excessive product then reaches fits as a large number instead of
        // wrapping into a small one.
        const uint64_t blocks = uint64_t{w[ZVI_LIMIT_ATM_PQ_SIZE]} * w[ZVI_LIMIT_ATM_PQ_BLOCKS];
        if (const ZV_U32 g = ZVI_pg_atm[i]; g != ZVI_PORT_GROUP_NONE) {
            // Without this the unsigned difference l6 - l7 below would wrap to a huge count.
            if (l6 < l7)
                l6 = l7; /* every shared MQ block is an MQ block */
            // Each MQ block that is not shared needs a run of 8 records. With 100 ATM channels, 4
            // blocks of 8, 5 MQ blocks and 3 shared ones the sum is 100 + 32 + 8 * 2 = 148.
            pg[g].tx += w[ZVI_LIMIT_ATM_TX] + blocks + uint64_t{kMqRun} * (l6 - l7);
            // The priority-queue records are counted a second time for the extra channels, but
            // only if there are extra channels.
            if (w[ZVI_LIMIT_EXTRA])
                pg[g].atm_extra += w[ZVI_LIMIT_EXTRA] + blocks;
            pg[g].rx += w[ZVI_LIMIT_ATM_RX];
            pg[kGroupAal1].tx += w[ZVI_LIMIT_AAL1_TX];
            pg[kGroupAal1].rx += w[ZVI_LIMIT_AAL1_RX];
        }
        // Kept aside because plan does not write to its input. The commit stores it back once
        // nothing can fail any more.
        out.raised_l6[i] = l16(l6);
        if (const ZV_U32 g = ZVI_pg_pkt[i]; g != ZVI_PORT_GROUP_NONE) {
            pg[g].tx += w[ZVI_LIMIT_PKT_TX] + uint64_t{w[ZVI_LIMIT_PKT_PQ_SIZE]} * w[ZVI_LIMIT_PKT_PQ_BLOCKS];
            if (w[ZVI_LIMIT_EXTRA])
                pg[g].tx += w[ZVI_LIMIT_EXTRA] + blocks;
            pg[g].rx += w[ZVI_LIMIT_PKT_RX];
        }
        // Four transmit and four receive words follow each other in the limit record. They count
        // only when the module reported channels for this holder, so configured limits alone
        // reserve nothing.
        if (const ZV_U32 g = ZVI_pg_trans[i]; g != ZVI_PORT_GROUP_NONE && counts.trans_devices[i]) {
            for (ZV_U32 k = 0; k < 4; k++) {
                pg[g].tx += w[ZVI_LIMIT_TRANS_TX + k];
                pg[g].rx += w[ZVI_LIMIT_TRANS_RX + k];
            }
        }
    }
    /* Local record 0 of Rx group 0 is the OAM channel's. */
    if (pg[0].rx) {
        // With first at 1 the free list starts behind the OAM record, which ZVI_ChannelAllocate
        // takes directly at the group's base.
        pg[0].rx += 1;
        rx[0].first = 1;
    }
    // Has to come before the PHY loop, because a group 9 used for nothing else still needs its PHY
    // records and the loop decides that by the count.
    pg[9].tx += plus_one_if(counts.mfr_tx);
    /* PHY records head the packet groups of UPI and TDI ports. */
    tx[0].first = 0;
    // Raising first by the PHY count keeps those records off the free list. With 256 PHYs and 1000
    // channels, first is 256 and the count 1256. When group 0 has extra ATM channels it also
    // receives a PHY range for each of the five groups, one after the other, and its first is
    // their sum.
    for (ZV_U32 g = 5; g <= 9; g++) {
        const ZV_U32 phys = groups[g].tx_phys;
        if (pg[g].tx) {
            tx[g].first = phys;
            pg[g].tx += phys;
        }
        if (pg[0].atm_extra) {
            pg[0].tx += phys;
            tx[0].first += phys;
        }
    }
    if (pg[14].tx)
        pg[14].tx += kExtraRecords;
    if (pg[16].tx)
        pg[16].tx += kExtraRecords;
    if (pg[16].rx)
        pg[16].rx += kExtraRecords;
    for (ZV_U32 g = 5; g <= 9; g++) {
        if (pg[g].rx) {
            rx[g].first = groups[g].rx_phys;
            pg[g].rx += groups[g].rx_phys;
        }
    }
    /* Local record 0 of the Ethernet Tx groups is reserved. */
    for (ZV_U32 g = 10; g <= 13; g++) {
        if (pg[g].tx) {
            pg[g].tx += 1;
            tx[g].first = 1;
        }
    }
    /* The sentinel of every list. */
    for (ZV_U32 g = 0; g < kGroupPortsEnd; g++) {
        if (pg[g].tx)
            pg[g].tx += 1;
        if (pg[g].rx)
            pg[g].rx += 1;
    }
    // Groups 24 and 25 lie outside the port groups, so the sentinel loop above does not reach them
    // and plus_one_if adds theirs.
    const uint64_t z = plus_one_if(counts.zmux_trans);

    uint64_t base = 0;
    ZV_U32 d = Tx;
    // Puts a group directly behind the previous one. An empty group gets the same base as its
    // successor, so a base alone does not prove that a record belongs to the group. The limit is
    // also stored without the cast in records, which is the copy fits tests. The direction d is
    // captured by reference and switches between the two loops.
    auto place = [&](ZV_U32 g, uint64_t limit) {
        out.group[d][g].base = static_cast<ZV_U32>(base);
        out.group[d][g].limit = static_cast<ZV_U32>(limit);
        out.records[d][g] = limit;
        base += limit;
    };
    for (ZV_U32 g : kTxOrder) {
        const uint64_t limit = g == 0    ? pg[0].tx + (pg[kGroupAal1].tx ? 1 : 0)
                               : g == 25 ? z
                                         : pg[g].tx;
        place(g, limit);
    }
    out.total[Tx] = base;
    base = 0;
    d = Rx;
    for (ZV_U32 g : kRxOrder) {
        uint64_t limit;
        switch (g) {
        case 0: limit = pg[0].rx + (pg[kGroupAal1].rx ? 1 : 0); break;
        case 13: case 14: case 16: limit = pg[g].tx; break; /* their receive side follows the transmit count */
        case kGroupMfrRx: limit = plus_one_if(counts.mfr_rx); break;
        case kGroupZmuxTrans: limit = z; break;
        default: limit = pg[g].rx; break;
        }
        place(g, limit);
    }
    out.total[Rx] = base;
    return out;
}

// Must pass before any planned count is narrowed or allocated. A first equal to the record count
// is accepted: that is an empty list, which thread handles.
bool zvi::channels::fits(const Layout &layout)
{
    for (const auto &c : layout.port_group)
        if (c.tx > kCountMax || c.rx > kCountMax || c.atm_extra > kCountMax)
            return false;
    for (ZV_U32 d : {Rx, Tx})
        for (ZV_U32 g = 0; g < ZVI_CHANNEL_GROUPS; g++)
            if (layout.records[d][g] > kCountMax || layout.group[d][g].first > layout.records[d][g])
                return false;
    return layout.total[Rx] <= ZVI_CHANNEL_INDEX_LIMIT && layout.total[Tx] <= ZVI_CHANNEL_INDEX_LIMIT;
}

// Links are local numbers, counted from the group's base. With first 1 and limit 5 the head is 1,
// the tail 4 and the links run 1-2-3-4; records 1, 2 and 3 can be taken, then head equals tail and
// the list is empty. The tail's link of 5 names no record of the group and is overwritten when a
// freed record is appended.
void zvi::channels::thread(ZVI_channel_group &g, ZVI_channel_slot *slots)
{
    g.head = l16(g.first);
    // No record lies behind the fixed ones, so head and tail are made equal, which reads as empty,
    // and no link is written.
    if (g.first >= g.limit) {
        g.tail = l16(g.first);
        return;
    }
    g.tail = l16(g.limit - 1);
    ZVI_channel_slot *s = slots + g.base;
    for (ZV_U32 k = g.first; k < g.limit; k++)
        s[k].record.link = k + 1;
}

namespace {

/* A cleared record array of n records; NULL for none or no memory. */
ZVI_channel_slot *new_array(ZV_U32 n)
{
    if (n == 0)
        return nullptr;
    // The clearing matters: allocation tests the EXISTS bit in state, and leftover memory could
    // make a free record look taken.
    auto *a = static_cast<ZVI_channel_slot *>(ZVI_dirty_malloc(size_t{n} * sizeof(ZVI_channel_slot)));
    if (a)
        memset(a, 0, size_t{n} * sizeof(ZVI_channel_slot));
    return a;
}

// Collects the module answers up front, so plan depends on its arguments and the port-group tables
// and calls no module.
LayoutCounts counts_of(ZV_U32 chip)
{
    LayoutCounts counts;
    for (ZV_U32 i = 0; i < ZVI_PORT_LIMIT_HOLDERS; i++)
        counts.trans_devices[i] = ZVI_pg_trans[i] != ZVI_PORT_GROUP_NONE &&
                                  zvi::module_value<&ZVI_service_ops::trans_ces_channels_exist>(0, chip, i) != 0;
    counts.mfr_tx = zvi::module_value<&ZVI_service_ops::mfr_tx_channels>(0, chip);
    counts.mfr_rx = zvi::module_value<&ZVI_service_ops::mfr_rx_channels>(0, chip);
    counts.zmux_trans = zvi::module_value<&ZVI_service_ops::zmux_trans_channels>(0, chip);
    return counts;
}

} // namespace

extern "C" {

// Asks, plans, checks and allocates both arrays before it stores the layout. It is meant to run
// once on a set of port groups: plan adds the limits to the counts already there and the sums are
// written back, so a second run would count them twice.
ZV_status ZVI_SysChannelsCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    ZVI_port_limit *limits = c.find<zvi::slot::PortLimit>();
    ZVI_port_group *groups = c.find<zvi::slot::PortGroup>();
    if (!limits || !groups)
        return ZVI_ERROR(ZV_ERR_CHANNEL_REG_ALLOC_FAILED);

    /* The PHY counts of the packet groups come from the packet module. */
    for (ZV_U32 u = 0; u <= ZVI_PORT_UPI_LAST; u++)
        zvi::module_each<&ZVI_service_ops::packet_port_phys>(chip, u, &groups[ZVI_pg_pkt[u]]);
    zvi::module_each<&ZVI_service_ops::packet_port_phys>(chip, ZVI_PORT_TDI_FIRST, &groups[ZVI_pg_pkt[ZVI_PORT_TDI_FIRST]]);

    const Layout layout = zvi::channels::plan(limits, groups, counts_of(chip));
    if (!zvi::channels::fits(layout))
        return ZVI_ERROR(ZV_ERR_CHANNEL_REG_ALLOC_FAILED);
    ZVI_channel_block *blocks[2] = {&c.block().rx_channels, &c.block().tx_channels};
    ZVI_channel_slot *arrays[2] = {};
    for (ZV_U32 d : {zvi::channels::Rx, zvi::channels::Tx}) {
        arrays[d] = new_array(static_cast<ZV_U32>(layout.total[d]));
        if (layout.total[d] && !arrays[d]) {
            // When the receive array itself failed this pointer is null, which free ignores. When
            // the transmit array failed it releases the receive one.
            free(arrays[zvi::channels::Rx]);
            return ZVI_ERROR(ZV_ERR_CHANNEL_REG_ALLOC_FAILED);
        }
    }
    for (ZV_U32 i = 0; i < ZVI_PORT_LIMIT_HOLDERS; i++)
        if (ZVI_pg_atm[i] != ZVI_PORT_GROUP_NONE)
            limits[i].word[ZVI_LIMIT_MQ_BLOCKS] = layout.raised_l6[i];
    for (ZV_U32 g = 0; g < ZVI_PORT_GROUPS; g++) {
        groups[g].tx_channels = l16(layout.port_group[g].tx);
        groups[g].rx_channels = l16(layout.port_group[g].rx);
        groups[g].atm_extra = l16(layout.port_group[g].atm_extra);
    }
    for (ZV_U32 d : {zvi::channels::Rx, zvi::channels::Tx}) {
        ZVI_channel_block &b = *blocks[d];
        // Replaces the whole group record, head and tail included, so the lists have to be
        // threaded after this point; ZVI_ChannelBlocksInit does that.
        for (ZV_U32 g = 0; g < ZVI_CHANNEL_GROUPS; g++)
            b.group[g] = layout.group[d][g];
        // A direction without records keeps its slots pointer as it was. While that is null,
        // ZVI_ChannelAllocate answers ZV_ERR_ZDRV for the direction.
        if (layout.total[d]) {
            free(b.slots); /* never there before the one commit; kept safe all the same */
            b.slots = arrays[d];
            b.count = static_cast<ZV_U32>(layout.total[d]);
        }
    }
    return ZV_OK;
}

// Threads one group. Without a record array the list is made empty by setting head equal to tail;
// a null block or a group out of range is passed over and still gives ZV_OK.
ZV_status ZVI_ChannelGroupInit(ZVI_channel_block *block, ZV_U32 group)
{
    if (block && group < ZVI_CHANNEL_GROUPS && block->slots)
        zvi::channels::thread(block->group[group], block->slots);
    else if (block && group < ZVI_CHANNEL_GROUPS)
        block->group[group].head = block->group[group].tail = l16(block->group[group].first);
    return ZV_OK;
}

// Belongs after the commit and before the first allocation. Threading puts every record from first
// onwards back on the list, whether or not it is in use.
ZV_status ZVI_ChannelBlocksInit(ZVI_resource_table *, ZVI_registry_chip *chip)
{
    if (!chip)
        return ZV_OK;
    for (ZV_U32 g : kRxThreaded)
        (void)ZVI_ChannelGroupInit(&chip->rx_channels, g);
    for (ZV_U32 g : kTxThreaded)
        (void)ZVI_ChannelGroupInit(&chip->tx_channels, g);
    return ZV_OK;
}

// Splits n records off the front of source. With first 1, limit 100 and n 10, destination covers
// local 1 to 10 (first 1, limit 11), source goes on from 11, and 1 is returned. Both keep the same
// base, so local numbers stay valid. Heads and tails are not touched, so the groups need threading
// afterwards. On failure neither group changes.
ZV_U32 ZVI_SysChannelsGet(ZVI_channel_group *source, ZVI_channel_group *destination, ZV_U32 n)
{
    if (uint64_t{source->first} + n > source->limit)
        return 0xFFFFFFFFu;
    const ZV_U32 first = source->first;
    destination->base = source->base;
    destination->first = first;
    destination->limit = first + n;
    source->first = first + n;
    return first;
}

// Returns a channel handle or an error status through the same value. The record is not marked
// here: a free-list record is off its list at once, but an OAM or PHY record counts as taken only
// when its state gets the EXISTS bit, so the caller has to set that before asking for the same one
// again.
ZV_handle ZVI_ChannelAllocate(ZV_handle device, ZV_U32 hierarchy, ZV_U16 direction, ZV_U16 type,
                              ZVI_channel_block **out)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, device,
                               zvi::class_set(ZVI_HANDLE_DEVICE) | zvi::class_set(ZVI_HANDLE_DEVICE_2) |
                                   zvi::class_set(ZVI_HANDLE_IMA_GROUP) | zvi::class_set(ZVI_HANDLE_BONDING_GROUP),
                               0, ZV_ERR_DEVICE);
    if (!h)
        return h.status();
    /* Bonding groups holding channels: the EFM groups over UPI links (subtype
       14, transmit records of port group 14) and the ATM bonding groups
       (subtypes 0, 1, 5, 6: ATM channels, allocated by subtype as any device's). */
    if (h->cls == ZVI_HANDLE_BONDING_GROUP && h->subtype != kEfmGroupSubtype && h->subtype > 1 && h->subtype != 5 &&
        h->subtype != 6)
        return zvi::raise(site, ZV_ERR_DEVICE);
    const zvi::ChipContext c = zvi::ChipContext::of(h->chip);
    const bool rx = direction == 0;
    // Class DEVICE_2 numbers two subtypes differently: its 17 and 18 are 15 and 16 in the tables
    // of choose. Unshifted, 17 would select group 17.
    ZV_U32 s = h->subtype;
    if (h->cls == ZVI_HANDLE_DEVICE_2 && (s == 17 || s == 18))
        s -= 2;

    ZVI_device_record *record = nullptr;
    // Looked up on first use and then kept, so types and subtypes that need no device data do not
    // fail for lack of a record.
    auto device_record = [&]() -> zvi::Result<ZVI_device_record *> {
        if (!record)
            record = zvi::device::record(c, *h);
        if (!record)
            return zvi::Failure{zvi::raise(site, ZV_ERR_DEVICE)};
        return record;
    };
    // For the two ATM device types the record's own flow_mode is ignored and the ATM mode stands
    // in.
    auto flow = [&]() -> zvi::Result<ZV_U32> {
        const auto r = device_record();
        if (!r)
            return zvi::Failure{r.status()};
        return (r->type == ZVI_DEV_ATM || r->type == ZVI_DEV_ATM_UPI) ? ZVI_FLOW_MODE_ATM : ZV_U32{r->flow_mode};
    };
    // Relies on flow having loaded the record. A missing record or port gives 1, which steers
    // choose away from the hierarchical mode.
    auto reserved = [&]() -> ZV_U32 {
        const ZVI_port_head *p = record ? c.find<zvi::slot::Port>(zvi::handle_index(record->port)) : nullptr;
        return p ? p->reserved : 1u;
    };
    const auto choice = choose(site, s, type, rx, h->index, flow, reserved);
    if (!choice)
        return choice.status();
    ZV_U32 g = choice->group;
    if (type == ZVI_CH_AAL1)
        g = kGroupAal1;

    ZVI_channel_block &b = rx ? c.block().rx_channels : c.block().tx_channels;
    if (out)
        *out = &b;
    if (!b.slots)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_channel_group &grp = b.group[g];
    ZV_U32 index;
    if (type == ZVI_CH_OAM) {
        // The limit is tested first because an empty group's base is the first record of the next
        // group, whose state must not be read for this one.
        if (grp.limit == 0 || (b.slots[grp.base].record.state & ZVI_CH_STATE_EXISTS))
            return zvi::raise(site, ZV_ERR_NO_FREE_CHANNEL);
        index = grp.base;
    } else if (choice->mode == Mode::Hierarchical) {
        const auto r = device_record();
        if (!r)
            return r.status();
        ZV_U32 found = 0;
        const ZVI_device_family *f = r.value()->family;
        if (!f || !f->channel_allocate)
            return zvi::raise(site, ZV_ERR_UNIMPLEMENTED);
        if (ZV_status st = f->channel_allocate(r.value(), hierarchy, ZV_U32{direction}, grp.base, b.slots, &grp, &found);
            ZV_ERROR_P(st))
            return st;
        if (!holds(grp, found))
            return zvi::raise(site, ZV_ERR_ZDRV); /* the module's index must name a record of the group */
        index = found;
    } else if (choice->mode == Mode::FreeList) {
        // Head equal to tail means empty even though the tail record itself is unused. Otherwise
        // the head is taken and its link, a local number, becomes the new head: base 300 and head
        // 1 give index 301.
        if (grp.head == grp.tail)
            return zvi::raise(site, ZV_ERR_NO_FREE_CHANNEL);
        index = grp.base + grp.head;
        grp.head = l16(b.slots[index].record.link);
    } else {
        const auto r = device_record();
        if (!r)
            return r.status();
        // A multiplexed device goes by its zmux_phy. The number is checked against the group's
        // limit, since beyond it base + phy would name a record of another group.
        const ZV_U32 phy = (r->multi_phy & ZVI_MULTI_PHY_ZMUX) ? ZV_U32{r->zmux_phy} : r->phy;
        if (phy >= grp.limit)
            return zvi::raise(site, ZV_ERR_CHANNEL);
        if (b.slots[grp.base + phy].record.state & ZVI_CH_STATE_EXISTS)
            return zvi::raise(site, ZV_ERR_NO_FREE_CHANNEL);
        index = grp.base + phy;
    }
    // Internally switched Ethernet channels carry the plain Ethernet subtype in their handle, so
    // later lookups by subtype treat both alike.
    const ZV_U32 subtype = type == ZVI_CH_INTSW_ENET ? ZVI_CH_ENET : type;
    return zvi::handle_make(rx ? ZVI_HANDLE_RX_CHANNEL : ZVI_HANDLE_TX_CHANNEL, subtype, h->chip, index);
}

// Finds the record's group, clears the record and appends it to that group's free list. All checks
// come before the first write, so a rejected handle leaves its record as it was.
ZV_status ZVI_ChannelHandleFree(ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, channel,
                               zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL), 0,
                               ZV_ERR_ZDRV);
    if (!h)
        return h.status();
    const zvi::ChipContext c = zvi::ChipContext::of(h->chip);
    ZVI_channel_block &b = h->cls == ZVI_HANDLE_RX_CHANNEL ? c.block().rx_channels : c.block().tx_channels;
    if (!b.slots || h->index >= b.count)
        return zvi::raise(site, ZV_ERR_ZDRV);
    ZVI_channel_record &r = b.slots[h->index].record;

    /* The record's group: AAL1 channels are group 23's; the others the port
       group of their state word, where their record lies. HSPI channels
       (port groups 18-21) live in groups 5-8, and any record whose state
       names a group that does not hold it goes back to the group that does:
       no list is ever threaded through a group it is not in. */
    ZV_U32 g = h->subtype == ZVI_CH_AAL1 ? kGroupAal1 : r.state >> ZVI_CH_STATE_GROUP_SHIFT;
    if (g >= 18 && g <= 21)
        g -= 13;
    if (g >= ZVI_CHANNEL_GROUPS || !holds(b.group[g], h->index)) {
        g = ZVI_CHANNEL_GROUPS;
        // Empty groups cannot match, as holds needs an index below the limit. An index that no
        // group holds is refused here.
        for (ZV_U32 k = 0; k < ZVI_CHANNEL_GROUPS; k++)
            if (k != kGroupAal1 && holds(b.group[k], h->index))
                g = k;
        if (g == ZVI_CHANNEL_GROUPS)
            return zvi::raise(site, ZV_ERR_ZDRV);
    }
    ZVI_channel_group &grp = b.group[g];

    /* The record goes: every name it kept goes with it. */
    (void)zvi::names::drop_all(h->chip, zvi::names::of_handle(channel));
    r.iw_bridging = ZVI_iw_rx_bridging{}; /* the next channel of the index names no input port of this one */
    r.device = ZVI_CH_DEVICE_RELEASED;
    r.fmu = nullptr; /* the context it pointed into goes with the protocol's channel */
    r.walk = ZVI_channel_walk{};
    // Read before state is cleared below, which would lose the bit. Clearing state also drops
    // EXISTS, and that alone makes a fixed OAM or PHY record available again.
    const bool keep_out = (r.state & ZVI_CH_STATE_KEEP_OUT) || h->subtype == ZVI_CH_OAM;
    r.flags = 0;
    r.state = 0;
    const ZV_U32 local = local_of(grp, h->index);
    if (keep_out || local < grp.first)
        return ZV_OK; /* fixed records and records kept out never join the list */
    // The old tail becomes usable and the freed record takes over as sentinel, so records are
    // reused in the order they were freed. With head 3, tail 4 and link 3-4, freeing 1 gives
    // 3-4-1: the next two allocations return 3 and 4. A record may be appended once per
    // allocation, or it would be on the list twice.
    b.slots[grp.base + grp.tail].record.link = local;
    grp.tail = l16(local);
    return ZV_OK;
}

// Takes the head of a group the caller names, with no device involved and the class and subtype
// used as given.
ZV_handle ZVI_ChannelHandleGet(ZV_U32 cls, ZV_U32 subtype, ZV_U32 chip, ZVI_channel_block *block, ZV_U32 group)
{
    if (!block || !block->slots || group >= ZVI_CHANNEL_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_channel_group &g = block->group[group];
    if (g.head == g.tail)
        return ZVI_ERROR(ZV_ERR_NO_FREE_CHANNEL);
    const ZV_U32 index = g.base + g.head;
    ZVI_channel_record &r = block->slots[index].record;
    g.head = l16(r.link);
    // The state word is replaced whole, which leaves the group number as its sole content.
    r.state = group << 8;
    return zvi::handle_make(cls, subtype, chip, index);
}

// A missing record or one without the EXISTS bit also gives 0, so 0 does not prove that the handle
// is live.
ZV_U32 ZVI_ChannelHandleStale(const ZVI_channel_record *record, ZV_handle channel)
{
    return record && (record->state & ZVI_CH_STATE_EXISTS) && record->handle != channel ? 1u : 0u;
}

// Reports the group written in the state word, not the one that holds the record. HSPI channels
// can give 18-21 while their records lie in groups 5-8, so the result is no index into the block's
// group array. On failure the output is left alone.
ZV_status ZVI_ChannelPortGroupIndexGet(ZV_U32 *group, ZV_handle channel)
{
    const zvi::Site site = ZVI_SITE;
    const auto h = zvi::decode(site, channel,
                               zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL), 0,
                               ZV_ERR_ZDRV);
    if (!h)
        return h.status();
    const ZVI_channel_record *r = h->cls == ZVI_HANDLE_RX_CHANNEL ? zvi::find<zvi::slot::RxChannel>(h->chip, h->index)
                                                                  : zvi::find<zvi::slot::TxChannel>(h->chip, h->index);
    if (!r)
        return zvi::raise(site, ZV_ERR_ZDRV);
    *group = r->state >> ZVI_CH_STATE_GROUP_SHIFT;
    return ZV_OK;
}

// Four types are judged by the ENABLED bit of the record, and a missing record counts as disabled.
// The others ask their family; there a missing record or function gives 0, not disabled. The two
// values the family call fills are dropped.
ZV_U32 ZVI_ChannelIsDisabled(ZV_handle channel, ZVI_channel_record *record)
{
    const ZV_U32 t = zvi::handle_subtype(channel);
    if (t == ZVI_CH_TRANS || t == ZVI_CH_ITDM || t == ZVI_CH_TDM_SWITCH || t == ZVI_CH_PWE3_TRANS)
        return record && (record->state & ZVI_CH_STATE_ENABLED) ? 0 : 1;
    const ZVI_channel_family *f = zvi::family::channel(t);
    if (!record || !f || !f->is_disabled)
        return 0;
    ZV_U32 a = 0xFFFFFFFFu, b = 0xFFFFFFFFu;
    const ZVI_channel_ref ref{zvi::handle_chip(channel), channel,
                              zvi::handle_class(channel) == ZVI_HANDLE_TX_CHANNEL ? 1u : 0u, record};
    return f->is_disabled(&ref, &a, &b) ? 1 : 0;
}

// The type comes from the handle stored in the record and decides which mode word holds the fast
// bit. Types other than HDLC, Ethernet and AAL5 give 0.
ZV_U32 ZVI_ChannelIsFastByRes(const ZVI_channel_record *record)
{
    if (!record)
        return 0;
    const ZV_U32 t = zvi::handle_subtype(record->handle);
    if (t == ZVI_CH_HDLC || t == ZVI_CH_ENET)
        return (record->packet_mode & ZVI_CH_FAST) ? 1 : 0;
    if (t == ZVI_CH_AAL5)
        return (record->aal5_mode & ZVI_CH_FAST) ? 1 : 0;
    return 0;
}

// A handle of another class gives 0, and so does one without a record, through the null test in
// ZVI_ChannelIsFastByRes.
ZV_U32 ZVI_ChannelIsFastByHandle(ZV_handle channel)
{
    const auto h = zvi::decode(channel, zvi::class_set(ZVI_HANDLE_RX_CHANNEL) | zvi::class_set(ZVI_HANDLE_TX_CHANNEL));
    if (!h)
        return 0;
    return ZVI_ChannelIsFastByRes(h->cls == ZVI_HANDLE_RX_CHANNEL ? zvi::find<zvi::slot::RxChannel>(h->chip, h->index)
                                                                  : zvi::find<zvi::slot::TxChannel>(h->chip, h->index));
}

void ZVI_RxChannelDisplay(ZV_U32, ZV_handle) {}
void ZVI_TxChannelDisplay(ZV_U32, ZV_handle) {}
void ZVI_ChannelsDisplay(ZV_U32, ZV_U32) {}
void ZVI_ChannelDisplay(ZV_U32 level, ZV_handle channel) { ZVI_UintDisplay(level, "Channel handle", channel); }

} // extern "C"
