/*
 * Multicast groups and members (see zvi_iw_multicast.h).
 *
 *   group:  free --create--> in use, enabled <--disable/enable--> disabled
 *           in use --delete (no member, no aggregation)--> free
 *   member: free --add--> in use, enabled <--disable/enable--> disabled
 *           in use --delete--> free
 *
 * Both free lists take from the head and give back at the tail, so a freed
 * index is handed out again only after every other free one.
 */
#define ZVI_SOURCE "../sources/iw/multicast/zvi_iw_multicast"
#include "core/zvi_status.h"

#include "iw/multicast/zvi_iw_multicast.h"

#include <cstdlib>
#include <cstring>

#include "core/features/zvi_dps.h"
#include "core/hash/zvi_new_hash_table.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_channel.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_list.h"
#include "core/zvi_names.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_binding.h"
#include "iw/core/zvi_iw_names.h"
#include "iw/core/zvi_iw_port.h"
#include "iw/core/zvi_iw_pq.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

// group_config and member_config lay these structs over the config words of a record by cast, so
// struct and word count must change together: 28 bytes are 7 words, 16 bytes are 4.
static_assert(sizeof(ZV_iw_mc_group) == ZV_SYS_CONFIG_MC_GROUP_WORDS * 4, "the group copy is 28 bytes");
static_assert(sizeof(ZV_iw_mc_member) == ZV_SYS_CONFIG_MC_MEMBER_WORDS * 4, "the member copy is 16 bytes");

namespace {

// The command ZV_IwMcMemberAdd passes down. ZVI_IwMcMemberSet goes by `add` for nearly every
// field, but it reads member_mode from the caller's config just when the mode bit is set, so an
// add needs the full mask.
constexpr ZV_U32 kAll = 0xFFFFFFFFu;
// The subtype a qnode handle must carry before a group can be created on it.
constexpr ZV_U32 kMulticastQnode = 3;
constexpr ZV_U32 kFeatureSourceIp = 219;
// An aggregation of this subtype is the one target that can make a single add take two or four
// entries; see ZV_IwMcMemberAdd.
constexpr ZV_U32 kProtectionType = 29;
// First word of the source-IP hash key, followed by the member's record address and the IP
// address.
constexpr ZV_U32 kSrcIpKeyMark = 0x50000000u;
// Starting value of a group's max_edit_size, which from then on is raised by larger members and
// not lowered when they leave.
constexpr ZV_U16 kInitialEditSize = 4;

/* Member record fields (offsets in the 24-byte record). */
namespace rec {
// Widths matter as much as offsets: next, target and stats are 32-bit words, control and port are
// 16-bit, and edit, gap, stage and selector are single bytes. Use the accessor of the same width,
// or a neighbour is overwritten.
constexpr ZV_U32 next = 0, control = 4, edit = 6, gap = 7, stage = 8, selector = 9, port = 10, target = 12,
                 stats = 16;
}

// Both helpers give a live view and not a copy: an assignment through the reference changes the
// stored configuration at once. That is why ZVI_IwMcMemberSet keeps the old edit size and target
// aside before it overwrites them.
ZV_iw_mc_group &group_config(ZVI_iw_mc_group_record &g) { return *reinterpret_cast<ZV_iw_mc_group *>(g.config); }
ZV_iw_mc_member &member_config(ZVI_iw_mc_member_record &m) { return *reinterpret_cast<ZV_iw_mc_member *>(m.config); }

/* ---- free lists ---------------------------------------------------------------------- */

template <class Record> void list_append(Record *table, ZV_S32 &head, ZV_S32 &tail, ZV_U32 index)
{
    // The entry ends the list, so its link is cleared before the old tail is pointed at it. A tail
    // below 0 means an empty list: appending 0 sets head and tail to 0, and appending 1 then sets
    // table[0].link and tail to 1.
    table[index].link = -1;
    if (tail < 0)
        head = static_cast<ZV_S32>(index);
    else
        table[tail].link = static_cast<ZV_S32>(index);
    tail = static_cast<ZV_S32>(index);
}

// Takes the head index, or gives -1 when the list is empty. The entry keeps its other fields;
// callers reset those themselves.
template <class Record> ZV_S32 list_take(Record *table, ZV_S32 &head, ZV_S32 &tail)
{
    const ZV_S32 i = head;
    if (i < 0)
        return -1;
    head = table[i].link;
    // The last entry has gone, so the tail must go too. With a stale tail, the next list_append
    // would link behind a taken entry and leave head at -1, and the index would be lost.
    if (head < 0)
        tail = -1;
    table[i].link = -1;
    return i;
}

// Undoes a list_take by putting the index back at the head. Several takes are undone in reverse: 5
// and 6 taken from the head come back as 6, then 5, and the list starts 5, 6 again.
template <class Record> void list_push(Record *table, ZV_S32 &head, ZV_S32 &tail, ZV_U32 index)
{
    table[index].link = head;
    head = static_cast<ZV_S32>(index);
    // On an empty list the new head is also the last entry.
    if (tail < 0)
        tail = head;
}

/* ---- handles and records ----------------------------------------------------------------- */

ZVI_iw_mc_member_record *member_of(const ZVI_iw_multicast_block &b, ZV_handle member)
{
    // A missing table and an index beyond it both give null, so callers need one test. Whether the
    // entry is in use, and whether the handle is of the member class, is left to them.
    const ZV_U32 i = ZVI_IwMcMemberIndex(member);
    return b.member && i < b.members ? &b.member[i] : nullptr;
}

// Checks the index alone, not the class, type or state of the handle; GroupCall and
// ZVI_IwMcGroupInUse add those tests.
ZVI_iw_mc_group_record *group_of(const ZVI_iw_multicast_block &b, ZV_handle group)
{
    const ZV_U32 i = zvi::handle_index(group);
    return b.group && i < b.groups ? &b.group[i] : nullptr;
}

// The control word has no copy in the member entry: a change reads it from the record, alters its
// bits and writes it back.
ZV_U16 control_of(const ZVI_iw_mc_member_record &m) { return zvl_be_load16(m.record_host + rec::control); }
void control_set(const ZVI_iw_mc_member_record &m, ZV_U16 v) { zvl_be_store16(m.record_host + rec::control, v); }

/* The record address of the entry after `m` in its chain, 0 for the last. */
ZV_U32 next_address(const ZVI_iw_multicast_block &b, ZV_S32 next)
{
    return next < 0 ? 0 : b.member[next].record;
}

/* ---- the group's chain ----------------------------------------------------------------------- */

void chain_push_front(ZVI_iw_multicast_block &b, ZVI_iw_mc_group_record &g, ZV_U32 index)
{
    // The chain is kept twice: as prev/next indexes for the host and as record addresses in each
    // record's next word. Every chain function has to change both in step.
    ZVI_iw_mc_member_record &m = b.member[index];
    m.prev = -1;
    m.next = g.first;
    /* The new record points at the old head before anything points at it. */
    zvl_be_store32(m.record_host + rec::next, next_address(b, g.first));
    if (g.first >= 0)
        b.member[g.first].prev = static_cast<ZV_S32>(index);
    else
        g.last = static_cast<ZV_S32>(index);
    // No record holds the address of the head, so a new head needs no record write; callers follow
    // with update() to tell the aggregations.
    g.first = static_cast<ZV_S32>(index);
}

void chain_push_back(ZVI_iw_multicast_block &b, ZVI_iw_mc_group_record &g, ZV_U32 index)
{
    // The mirror of chain_push_front. The new record's next word is set to 0 before the old last
    // record points at it, so a walk that arrives there finds the end of the chain and not an old
    // address.
    ZVI_iw_mc_member_record &m = b.member[index];
    m.next = -1;
    m.prev = g.last;
    zvl_be_store32(m.record_host + rec::next, 0);
    if (g.last >= 0) {
        b.member[g.last].next = static_cast<ZV_S32>(index);
        zvl_be_store32(b.member[g.last].record_host + rec::next, m.record);
    } else {
        // The chain was empty, so the entry becomes both first and last, and no record has to
        // point at it.
        g.first = static_cast<ZV_S32>(index);
    }
    g.last = static_cast<ZV_S32>(index);
}

/* Unlinks an entry: its predecessor takes its next address. */
void chain_remove(ZVI_iw_multicast_block &b, ZVI_iw_mc_group_record &g, ZV_U32 index)
{
    ZVI_iw_mc_member_record &m = b.member[index];
    // The predecessor's record skips the entry. The entry's own next word is left as it is;
    // member_clear zeroes it later, or chain_restore writes it again.
    if (m.prev >= 0) {
        b.member[m.prev].next = m.next;
        zvl_be_store32(b.member[m.prev].record_host + rec::next, next_address(b, m.next));
    } else {
        // Removing the head changes g.first alone, as no predecessor record has to be rewritten.
        g.first = m.next;
    }
    if (m.next >= 0)
        b.member[m.next].prev = m.prev;
    else
        g.last = m.prev;
    // in_chain relies on this reset: an unlinked entry has no predecessor and is not the head, so
    // it no longer counts as chained.
    m.prev = m.next = -1;
}

/* The chain words an update can undo: the entry's neighbours as they were. */
struct ChainMark {
    // Has to be taken before chain_remove, which resets the entry's own links. It holds good just
    // as long as neither neighbour is moved or freed in between.
    ZV_S32 prev, next;
};

/* Puts an unlinked entry back where it was. */
void chain_restore(ZVI_iw_multicast_block &b, ZVI_iw_mc_group_record &g, ZV_U32 index, ChainMark mark)
{
    // Reverses chain_remove. With a chain of 4, 7, 9, removing 7 under the mark {4, 9} leaves 4,
    // 9; here 7 is pointed at 9 first and then 4 at 7, so the records form a complete chain at
    // each step.
    ZVI_iw_mc_member_record &m = b.member[index];
    m.prev = mark.prev;
    m.next = mark.next;
    zvl_be_store32(m.record_host + rec::next, next_address(b, mark.next));
    if (mark.prev >= 0) {
        b.member[mark.prev].next = static_cast<ZV_S32>(index);
        zvl_be_store32(b.member[mark.prev].record_host + rec::next, m.record);
    } else {
        g.first = static_cast<ZV_S32>(index);
    }
    if (mark.next >= 0)
        b.member[mark.next].prev = static_cast<ZV_S32>(index);
    else
        g.last = static_cast<ZV_S32>(index);
}

/* Whether the entry is in the group's chain, in constant time: it names the
   group and is linked there (it has a predecessor, or it is the head); its
   own links give the answer a walk of a 65,534-member chain would. */
bool in_chain(const ZVI_iw_multicast_block &b, const ZVI_iw_mc_group_record &g, ZV_U32 index)
{
    const ZVI_iw_mc_member_record &m = b.member[index];
    // The pointer difference is the group's index, so `g` must be an element of b.group and not a
    // copy. The second half rejects an entry that names the group but is not linked, such as one
    // that was just removed.
    return m.group == static_cast<ZV_U32>(&g - b.group) && (m.prev >= 0 || g.first == static_cast<ZV_S32>(index));
}

/* The update after a change; no attached aggregation is success. */
ZV_status update(ZV_handle group)
{
    const ZV_status s = ZVI_IwMcGroupUpdateFlowAggs(group);
    // A group can be filled, emptied and switched before anything uses it. Passing this code on
    // would make each of those calls fail for such a group.
    if (s == ZV_STATUS_OF(ZV_ERR_IW_MC_GROUP_ATTACHED_FLOW_AGG))
        return ZV_OK;
    return s;
}

/* A member entry cleared: statistics, next address, flags. */
void member_clear(ZVI_iw_multicast_block &b, ZV_U32 index)
{
    ZVI_iw_mc_member_record &m = b.member[index];
    /* the target it copied to is free to go */
    if (m.flags & ZVI_MC_MEMBER_IN_USE)
        (void)zvi::names::drop_all(zvi::handle_chip(m.handle), zvi::names::of_handle(m.handle));
    // Statistics slots sit side by side in index order, each stats_size bytes, so entry 3 starts
    // at 3 * stats_size. Clearing them keeps a later member of this index from starting with old
    // counts.
    ZVI_memclr(b.stats_host + uintptr_t{index} * b.stats_size, b.stats_size);
    zvl_be_store32(m.record_host + rec::next, 0);
    // With the in-use flag gone, calls that name the old handle are refused as uninitialized. The
    // other record fields keep their old contents until the next add writes them.
    m.flags = 0;
    m.companion_count = 0;
    std::memset(m.companions, 0, sizeof m.companions);
    m.prev = m.next = -1;
}

/* Gives a member entry back at the tail of the free list. */
void member_free(ZVI_iw_multicast_block &b, ZV_U32 index)
{
    // For deletes. A failed add uses member_clear with list_push instead, which puts the entries
    // back at the head and so leaves the free list in its former order.
    member_clear(b, index);
    list_append(b.member, b.member_head, b.member_tail, index);
}

/* ---- the member's target ------------------------------------------------------------------------- */

ZV_U8 bus_of(ZV_U32 chip, ZV_U32 vbus) { return ZVI_MemoryBusOfVirtualBus(zvi::find<zvi::slot::Memory>(chip), vbus); }

// What a target resolves to, gathered apart from the member so that ZVI_IwMcMemberSet can merge it
// in one place. The target functions write here and not into the member record.
struct Target {
    ZV_U32 word = 0;
    ZV_U16 control = 0;  /* bits of the target */
    ZV_U16 keep_bus = 1; /* 1: bits 0-1 stay as they were */
    ZV_U32 flags = 0;    /* member flags bits 11, 12 */
    ZV_U8 selector = 0;
};

constexpr ZV_U32 kDirectQueued = 2;       /* device flow mode: direct-queued */
constexpr ZV_U8 kAtmQueueModeBus14 = 3;   /* ATM devices: transmit queues on virtual bus 14 */

ZV_status target_channel(ZV_U32 chip, ZV_handle txfunc, Target &t)
{
    // A missing chip context leaves `r` null, so one test covers a missing chip, an unknown index
    // and a channel that does not exist.
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_channel_record *r = c ? c.find<zvi::slot::TxChannel>(zvi::handle_index(txfunc)) : nullptr;
    if (!r || !(r->state & ZVI_CH_STATE_EXISTS))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    t.control |= ZVI_MC_CTL_CHANNEL;
    const ZV_U32 sub = zvi::handle_subtype(txfunc);
    const ZVI_device_record *d = ZVI_DeviceRecordGet(r->device);
    if (sub != 26) {
        /* Queues on virtual bus 14: the packet channels', and those of an
           ATM device whose transmit queues live there (queue-mode byte 3). */
        const bool atm_bus14 =
            d && (d->type == ZVI_DEV_ATM || d->type == ZVI_DEV_ATM_UPI) && d->queue_mode == kAtmQueueModeBus14;
        t.keep_bus = 0;
        // The condition groups as (sub >= 21 || atm_bus14) ? 14 : 10. Subtype 21 takes virtual bus
        // 14, and subtype 5 takes 10 unless it belongs to an ATM device in that queue mode.
        t.control |= bus_of(chip, sub >= 21 || atm_bus14 ? 14 : 10) & ZVI_MC_CTL_BUS;
    }
    ZV_U32 group = 0;
    if (ZV_status s = ZVI_ChannelPortGroupIndexGet(&group, txfunc); ZV_ERROR_P(s))
        return s;
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    // `group` indexes both the port group table and the channel block's group array below, so it
    // is bounded before either is read.
    if (!groups || group >= ZVI_PORT_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Entries in a port group's queue table are numbered from the group's first channel. With a
    // base of 64, channel index 70 uses entry 6.
    const ZV_U32 queue_word =
        groups[group].qat_bus + ZVI_QAT_ENTRY_BYTES * (zvi::handle_index(txfunc) - c.block().tx_channels.group[group].base);
    if (ZVI_ChannelIsFastByHandle(txfunc)) {
        /* A fast channel of a device other than Ethernet and high-speed POS
           is reached only on a direct-queued device. */
        if (d && d->type != ZVI_DEV_ENET && d->type != ZVI_DEV_HSPOS &&
            ZVI_GetDeviceFlowmode(r->device) != kDirectQueued)
            return ZVI_ERROR(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED);
        t.control |= ZVI_MC_CTL_FMU;
        // A queue-only fast channel is reached through the queue table like a slow one, but with
        // the queue and FMU bits set. Other fast channels take their word from the next-stage
        // call, whose extra flags are not used.
        if (r->flags2 & ZVI_CH_FLAGS2_QUEUE_ONLY) {
            t.word = queue_word;
            t.control |= ZVI_MC_CTL_QUEUE;
            return ZV_OK;
        }
        ZV_U32 flags = 0;
        return ZVI_HwFastFlowNextFwStageSet(txfunc, &t.word, &flags);
    }
    // A channel that is not fast also goes through the queue table, with neither the FMU nor the
    // queue bit set.
    t.word = queue_word;
    return ZV_OK;
}

// A priority queue is addressed by its first queue. No channel bit is set, and the bus bits come
// from the transmit channel that holds that queue.
ZV_status target_pq(ZV_U32 chip, ZV_handle pq, Target &t)
{
    const auto found = zvi::iw_pq::entry(ZVI_SITE, pq);
    if (!found)
        return found.status();
    const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
    const ZV_U32 group = zvi::iw_pq::group(*found.value());
    if (!groups || group >= ZVI_PORT_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // ZVI_IwPQueueBase already counts from the start of the port group, so nothing is subtracted
    // as it is in target_channel.
    t.word = groups[group].qat_bus + ZVI_QAT_ENTRY_BYTES * ZV_U32{ZVI_IwPQueueBase(pq)};
    /* Bits 0-1 by the transmit channel at the block's first queue: virtual
       bus 14 above type 20, left alone for the interworking host channel. */
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    const ZVI_channel_block &tx = c.block().tx_channels;
    // Adds the group's base back to get the chip-wide channel index. The sum is made in 64 bits so
    // that it cannot wrap round and pass the comparison with tx.count.
    const uint64_t index = uint64_t{tx.group[group].base} + ZVI_IwPQueueBase(pq);
    // With no slot table, or an index past its end, the subtype is taken as 0, which counts as not
    // above 20 in the bus choice.
    const ZV_U32 sub = tx.slots && index < tx.count ? zvi::handle_subtype(tx.slots[index].record.handle) : 0;
    if (sub != ZVI_CH_IW_HOST) {
        t.keep_bus = 0;
        t.control |= bus_of(chip, sub > 20 ? 14 : 10) & ZVI_MC_CTL_BUS;
    }
    return ZV_OK;
}

ZV_status target_device(ZV_U32 chip, ZV_handle device, Target &t)
{
    t.control |= ZVI_MC_CTL_FMU;
    // A fast device gets its word from the next-stage call, any other its hardware queue. Either
    // may be replaced below, yet a failure here still ends the call.
    ZV_U32 fast = 0;
    if (ZV_status s = ZVI_DeviceIsFast(device, &fast); ZV_ERROR_P(s))
        return s;
    if (fast) {
        ZV_U32 flags = 0;
        if (ZV_status s = ZVI_HwFastFlowNextFwStageSet(device, &t.word, &flags); ZV_ERROR_P(s))
            return s;
    } else if (ZV_status s = ZVI_DeviceHwqGet(device, &t.word); ZV_ERROR_P(s)) {
        return s;
    }
    /* A direct-queued device whose queues are reached through its port
       group's queue table. */
    const ZVI_device_record *d = ZVI_DeviceRecordGet(device);
    if (d && d->type != ZVI_DEV_HSPOS && ZVI_GetDeviceFlowmode(device) == kDirectQueued && d->hw_wred) {
        const ZVI_port_group *groups = zvi::find<zvi::slot::PortGroup>(chip);
        // A device handle carries its port group in the subtype field, so no lookup is needed.
        const ZV_U32 group = zvi::handle_subtype(device);
        if (!groups || group >= ZVI_PORT_GROUPS)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // Replaces the word found above. The queue bit goes with it, as the word now points into
        // the queue table and no longer names a stage or hardware queue.
        t.word = groups[group].qat_bus + ZVI_QAT_ENTRY_BYTES * ZV_U32{d->queue_base};
        t.control |= ZVI_MC_CTL_QUEUE;
    }
    return ZV_OK;
}

ZV_status target_shaping(ZV_U32 chip, ZV_handle group, Target &t)
{
    if (zvi::handle_subtype(group) != 3)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // Any mode other than 0 is refused here, before anything is asked of the hardware layer.
    if (ZVI_FmuL2GroupModeGet(group) != 0)
        return ZVI_ERROR(ZV_ERR_TXFUNC_IS_SHAPING_BLOCK_WITH_SW_SHAPING_GROUP);
    t.control |= ZVI_MC_CTL_FMU;
    ZV_U32 flags = 0;
    if (ZV_status s = ZVI_HwMixedFlowNextFwStageSet(group, &t.word, &flags); ZV_ERROR_P(s))
        return s;
    if (ZVI_FmuL2WredFlagGet(group)) {
        // With the flag set, the group is reached through the queue table entry of its priority
        // queue, so the handle found must really be of that class before target_pq uses it.
        const ZV_handle pq = ZVI_HwPqHandleGet(group);
        if (zvi::handle_class(pq) != ZVI_HANDLE_PRIORITY_QUEUE)
            return ZVI_ERROR(ZV_ERR_HANDLE);
        // A separate Target is used because just the word is wanted: target_pq may also set bus
        // bits and clear keep_bus, and these must not reach the shaping group's result.
        Target q;
        if (ZV_status s = target_pq(chip, pq, q); ZV_ERROR_P(s))
            return s;
        t.word = q.word;
        t.control |= ZVI_MC_CTL_QUEUE;
    }
    return ZV_OK;
}

// Maps an entry's position in a protection member to its selector. ZV_IwMcMemberAdd uses positions
// 0-1, 2-3 or 4-7, which give 4, 5 for the first range, 4, 6 for the second and 4, 6, 5, 7 for the
// third.
ZV_U8 protection_selector(ZV_U32 position)
{
    switch (position) {
    case 1:
    case 6:
        return 5;
    case 3:
    case 5:
        return 6;
    case 7:
        return 7;
    default:
        return 4;
    }
}

ZV_status target_aggregation(ZV_U32 chip, ZV_handle txfunc, bool add, ZV_U32 position, Target &t)
{
    const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(txfunc);
    const uintptr_t fiwt = ZVI_RegistryGetDpsFiwt(txfunc);
    if (!e || !fiwt)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    const ZV_U32 type = zvi::handle_subtype(txfunc);
    // For an aggregation the target word is its plain index and not an address.
    t.word = zvi::handle_index(txfunc);
    // Protection aggregations are marked generic as well, so they are bound by the same rules: the
    // group must have the generic flag, and source-IP filtering is refused.
    if (type == ZVI_FLOW_AGG_TYPE_GENERIC || type == kProtectionType)
        t.flags |= ZVI_MC_MEMBER_GENERIC;
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(chip);
    // Each table entry is 64 bytes, and bits 16 and up of its address supply the bus bits. With a
    // base of 0x30000, index 2 lies at 0x30080, which gives 3. Without a bases table the address
    // is 0, and so are the bus bits.
    const ZV_U32 chip_address =
        bases ? static_cast<ZV_U32>(bases[ZVI_IW_BASE_FIWT]) + 64u * zvi::handle_index(txfunc) : 0;
    t.keep_bus = 0;
    t.control |= ((chip_address >> 16) & ZVI_MC_CTL_BUS) | ZVI_MC_CTL_AGGREGATION;
    if (type == kProtectionType) {
        // A modify cannot turn a member into a protection member: the additional entries such a
        // member may need are taken by an add alone.
        if (!add)
            return ZVI_ERROR(ZV_ERR_IW_MC_PROTECTION_SWITCH_MOD_COMMAND_UNSUPPORTED);
        t.flags |= ZVI_MC_MEMBER_PROTECTION;
        t.selector = protection_selector(position);
    }
    return ZV_OK;
}

// Picks the resolver by handle class. `add` and `position` matter for aggregations alone. A class
// that cannot end a forwarding path is refused with the same error whether it is numbered 43 and
// up or just not listed.
ZV_status target_of(ZV_U32 chip, ZV_handle txfunc, bool add, ZV_U32 position, Target &t)
{
    const ZV_U32 cls = zvi::handle_class(txfunc);
    if (cls >= 43)
        return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_NOT_LAST_AGG);
    switch (cls) {
    case ZVI_HANDLE_TX_CHANNEL:
        return target_channel(chip, txfunc, t);
    case ZVI_HANDLE_DEVICE:
        return target_device(chip, txfunc, t);
    case ZVI_HANDLE_PRIORITY_QUEUE:
        return target_pq(chip, txfunc, t);
    case ZVI_HANDLE_IW_FLOW_AGG:
    case ZVI_HANDLE_IW_FLOW_AGG_2:
        return target_aggregation(chip, txfunc, add, position, t);
    case ZVI_HANDLE_SHAPING_GROUP:
        return target_shaping(chip, txfunc, t);
    default:
        return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_NOT_LAST_AGG);
    }
}

bool is_aggregation(ZV_handle h)
{
    const ZV_U32 cls = zvi::handle_class(h);
    return cls == ZVI_HANDLE_IW_FLOW_AGG || cls == ZVI_HANDLE_IW_FLOW_AGG_2;
}

/* The FIWT aggregation type of an aggregation target (bits 8-15 of word 20). */
ZV_U32 fiwt_type(ZV_handle aggregation)
{
    const uintptr_t f = ZVI_RegistryGetDpsFiwt(aggregation);
    // A word of 0x00000800 gives type 8. Without a table entry the result is 0xFF.
    return f ? (zvl_be_load32(f + 20) >> 8) & 0xFFu : 0xFFu;
}

ZVI_npool *qnode_pool(ZV_U32 qnode)
{
    // Null means that no pool is known for the qnode; callers then skip their size checks against
    // it.
    const ZVI_qnode_record *r = ZVI_RegistryQnodeGet(qnode);
    return r ? r->pool : nullptr;
}

/* Add (`add`, every field) and modify (the fields of `command`) of one entry;
   the mask alone never makes an add. */
ZV_status ZVI_IwMcMemberSet(ZVI_iw_multicast_block &b, ZV_handle group, ZV_handle member, ZV_U32 command,
                     const ZV_iw_mc_member &config, ZV_U32 position, bool add)
{
    // Works in the order port, edit size, mode, target, option, source-IP mode, as later steps
    // test what earlier ones settled. Control and selector are built in locals and written at the
    // very end, while other fields are stored step by step; a failed add therefore relies on its
    // caller's undo.
    const ZV_U32 chip = zvi::handle_chip(group);
    // Dereferenced without a test: both callers have had the group checked by GroupCall and still
    // hold it.
    ZVI_iw_mc_group_record &g = *group_of(b, group);
    ZVI_iw_mc_member_record *mp = member_of(b, member);
    if (!mp || !(mp->flags & ZVI_MC_MEMBER_IN_USE))
        return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_UNINITIALIZED);
    ZVI_iw_mc_member_record &m = *mp;
    ZV_iw_mc_member &cur = member_config(m);
    // An add starts from 0 because the record may still hold the control word of a former member
    // at this index.
    ZV_U16 control = add ? 0 : control_of(m);
    /* A modify keeps the entry's selector (a protection entry keeps its path). */
    ZV_U8 selector = add ? 0 : zvl_be_load8(m.record_host + rec::selector);
    if (add) {
        m.handle = member;
        // The gap belongs to the group and is copied into the record at add time; no modify
        // command rewrites it.
        zvl_be_store8(m.record_host + rec::gap, group_config(g).encaps_gap);
    } else if (command & ZV_IW_MC_MEMBER_CMD_TXFUNC) {
        // A target may be exchanged just while the member is disabled, that is, after
        // ZV_IwMcMemberDisable has set the flag on its entries.
        if (!(m.flags & ZVI_MC_MEMBER_DISABLED))
            return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_NOT_DISABLED);
        if (m.flags & ZVI_MC_MEMBER_PROTECTION)
            return ZVI_ERROR(ZV_ERR_IW_MC_PROTECTION_SWITCH_MOD_COMMAND_UNSUPPORTED);
    }
    const bool set_target = add || (command & ZV_IW_MC_MEMBER_CMD_TXFUNC);
    // When a modify leaves the target alone, the edit-size and mode rules below are checked
    // against the target already in place.
    const ZV_handle txfunc = set_target ? config.txfunc : cur.txfunc;

    if (add || (command & ZV_IW_MC_MEMBER_CMD_IW_PORT)) {
        const ZV_U32 type = group_config(g).group_type;
        // In groups of these types no two members may leave by the same port, and config[2] is the
        // word that holds it. Disabled members count too, since they stay in the chain. The entry
        // being added is not linked yet and cannot match itself.
        if (type == 1 || type == 3)
            for (ZV_S32 i = g.first; i >= 0; i = b.member[i].next)
                if (b.member[i].config[2] == config.iw_port)
                    return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_IW_PORT);
        /* The port the member's copies leave by is not deleted under it (its
           index would go to the next port made). A new entry named no port
           before: what its config words hold is a former member's. */
        const auto port_to = zvi::iw::names::name_of(config.iw_port, ZVI_HANDLE_IW_PORT);
        if (port_to && !zvi::iw::names::live(config.iw_port))
            return ZVI_ERROR(ZV_ERR_HANDLE);
        zvi::names::Retarget port_named(chip, zvi::names::of_handle(member),
                                        add ? std::nullopt : zvi::iw::names::name_of(cur.iw_port, ZVI_HANDLE_IW_PORT),
                                        port_to);
        if (ZV_status s = port_named.take(ZVI_SITE); ZV_ERROR_P(s))
            return s;
        port_named.keep();
        cur.iw_port = config.iw_port;
        // The record holds the low 16 bits of the port handle, while the config words keep the
        // whole handle.
        zvl_be_store16(m.record_host + rec::port, static_cast<ZV_U16>(config.iw_port & 0xFFFF));
        const ZVI_iw_port_entry *p = ZVI_IwPortEntry(chip, zvi::handle_index(config.iw_port));
        // The flag is cleared before it is set again, so moving from a port whose port_word is 1
        // to one where it is not drops it.
        control = static_cast<ZV_U16>((control & ~ZVI_MC_CTL_PORT_FLAG) |
                                      (p && p->port_word == 1 ? ZVI_MC_CTL_PORT_FLAG : 0));
    }
    // Kept for the check further down, which needs the final mode and target before it can accept
    // the size, and puts this value back if it refuses.
    const ZV_U8 old_edit = cur.edit_size;
    const bool set_edit = add || (command & ZV_IW_MC_MEMBER_CMD_EDIT_SIZE);
    if (set_edit) {
        // Both limits are tested before the size is stored: the entry size of the group's pool,
        // when a pool is known, and the fixed maximum.
        const ZVI_npool *pool = qnode_pool(group_config(g).qnode);
        if (pool && config.edit_size > pool->entry_size)
            return ZVI_ERROR(ZV_ERR_IW_MC_BUFFER_SIZE_INSUFFICIENT);
        if (config.edit_size > ZV_IW_MC_EDIT_SIZE_MAX)
            return ZVI_ERROR(ZV_ERR_IW_MC_EDIT_SIZE_EXCCEED_LIMIT);
        cur.edit_size = config.edit_size;
        // The group remembers its largest size. Aggregations of the three types below take that
        // instead of their own: in a group that has seen 12, a type 8 aggregation asking for 6 is
        // given 12.
        if (config.edit_size > g.max_edit_size)
            g.max_edit_size = config.edit_size;
        if (is_aggregation(txfunc)) {
            const ZV_U32 t = fiwt_type(txfunc);
            if (t == 8 || t == ZVI_MC_FLOW_AGG_TYPE || t == ZVI_FLOW_AGG_TYPE_INTER_SYSTEM)
                cur.edit_size = static_cast<ZV_U8>(g.max_edit_size);
        }
    }
    // A new target also brings this step on, because the host bit depends on the target as well as
    // on the mode. If the command names no mode, the stored one applies again.
    if ((command & ZV_IW_MC_MEMBER_CMD_MODE) || set_target) {
        const ZV_U8 mode = (command & ZV_IW_MC_MEMBER_CMD_MODE) ? config.member_mode : cur.member_mode;
        ZV_U32 host = 0;
        if (is_aggregation(txfunc))
            (void)ZVI_IwIsHostTermination(txfunc, &host);
        /* Bits 12 and 4 follow the mode that applies: a member leaving mode 2
           stops asking for it. */
        control &= static_cast<ZV_U16>(~(ZVI_MC_CTL_HOST | ZVI_MC_CTL_MODE_2));
        // Host termination outranks mode 2: a mode 2 member whose target ends at the host gets the
        // host bit and not the mode 2 bit.
        if (mode == 1 || host)
            control |= ZVI_MC_CTL_HOST;
        else if (mode == 2)
            control |= ZVI_MC_CTL_MODE_2;
        if (command & ZV_IW_MC_MEMBER_CMD_MODE)
            cur.member_mode = config.member_mode;
    }
    const ZV_handle old_txfunc = cur.txfunc;
    Target t;
    if (set_target) {
        // These flags describe the old target. They are cleared first, and t.flags brings those of
        // the new one.
        m.flags &= ~(ZVI_MC_MEMBER_GENERIC | ZVI_MC_MEMBER_PROTECTION);
        if (ZV_status s = target_of(chip, txfunc, add, position, t); ZV_ERROR_P(s))
            return s;
        // Every bit that describes a kind of target goes before the new ones are merged; otherwise
        // a member moved from a queue to an aggregation would still carry the queue bit.
        control &= static_cast<ZV_U16>(~(ZVI_MC_CTL_CHANNEL | ZVI_MC_CTL_QUEUE | ZVI_MC_CTL_FMU |
                                         ZVI_MC_CTL_AGGREGATION | ZVI_MC_CTL_GENERIC));
        // When keep_bus stays 1, the target has no say in the bus bits and the present ones
        // remain. The merge below masks them out of t.control for that reason.
        if (!t.keep_bus)
            control = static_cast<ZV_U16>((control & ~ZVI_MC_CTL_BUS) | (t.control & ZVI_MC_CTL_BUS));
        control |= static_cast<ZV_U16>(t.control & ~ZVI_MC_CTL_BUS);
        m.flags |= t.flags;
        if (m.flags & ZVI_MC_MEMBER_GENERIC)
            control |= ZVI_MC_CTL_GENERIC;
        if (add)
            selector = t.selector;
        cur.txfunc = txfunc;
    }
    // Just an aggregation, or a member with the host bit, may have a non-zero edit size. A
    // transmit channel in mode 0 with an edit size of 4 is refused, and the stored size and target
    // go back to their old values.
    if ((set_target || set_edit) && !is_aggregation(txfunc) && !(control & ZVI_MC_CTL_HOST) && cur.edit_size != 0) {
        cur.edit_size = old_edit;
        cur.txfunc = old_txfunc;
        return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_EDIT_SIZE_MUST_BE_ZERO);
    }
    if (set_target) {
        /* The member copies to its target from now on: an aggregation or a
           channel is not deleted under it (the next of its index would get
           the group's copies). A new entry kept no target before. */
        const auto from = add ? std::nullopt : zvi::iw::names::name_of(old_txfunc, zvi::iw::names::kAnyClass);
        zvi::names::Retarget named(chip, zvi::names::of_handle(member), from,
                                   zvi::iw::names::name_of(txfunc, zvi::iw::names::kAnyClass));
        if (ZV_status s = named.take(ZVI_SITE); ZV_ERROR_P(s)) {
            cur.txfunc = old_txfunc;
            return s;
        }
        named.keep();
        // The status of the call is not looked at, so the code starts at 0. Stage and target are
        // written to the record after the name has been taken, so a refused target does not reach
        // the record.
        ZV_U32 code = 0;
        (void)ZVI_IwNextForwardingStage(txfunc, &code);
        zvl_be_store8(m.record_host + rec::stage, static_cast<ZV_U8>(code));
        zvl_be_store32(m.record_host + rec::target, t.word);
    }
    // Written this late because cur.edit_size may have been raised to the group's maximum or
    // refused since it was stored.
    if (set_edit)
        zvl_be_store8(m.record_host + rec::edit, cur.edit_size);
    if (add || (command & ZV_IW_MC_MEMBER_CMD_OPTION)) {
        cur.member_option = config.member_option;
        // Option 1 clears the bit; any other value sets it.
        control = static_cast<ZV_U16>((control & ~ZVI_MC_CTL_OPTION) | (config.member_option != 1 ? ZVI_MC_CTL_OPTION : 0));
    }
    if (add || (command & ZV_IW_MC_MEMBER_CMD_SRC_IP_MODE)) {
        if ((m.flags & ZVI_MC_MEMBER_GENERIC) && config.src_ip_filter_mode != 0)
            return ZVI_ERROR(ZV_ERR_IW_MC_SOURCE_IP_FILTERING_ENABLED_WITH_GENERIC_MEMBER);
        // The mode can be set just while the member has no source-IP entries. An add passes this
        // test because its entry has just been zeroed.
        if (m.src_ip_count != 0)
            return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_SRC_IP_LIST_NOT_EMPTY);
        if (config.src_ip_filter_mode != 0 && !ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeatureSourceIp))
            return ZVI_ERROR(ZV_ERR_DPS_FEATURE_UNAVAILABLE);
        cur.src_ip_filter_mode = config.src_ip_filter_mode;
        control &= static_cast<ZV_U16>(~(ZVI_MC_CTL_SRC_IP_1 | ZVI_MC_CTL_SRC_IP_2));
        // Mode 1 sets the second bit alone, mode 2 sets both, and mode 0 leaves both clear.
        if (config.src_ip_filter_mode == 1)
            control |= ZVI_MC_CTL_SRC_IP_2;
        else if (config.src_ip_filter_mode == 2)
            control |= ZVI_MC_CTL_SRC_IP_1 | ZVI_MC_CTL_SRC_IP_2;
    }
    // A new member starts at class 0 whatever the caller's config says.
    if (add)
        cur.service_class = 0;
    control_set(m, control);
    zvl_be_store8(m.record_host + rec::selector, selector);
    return ZV_OK;
}

/* ---- the checks of the public calls ------------------------------------------------------------- */

/* The group's record after the class check, the state and the lock. */
struct GroupCall {
    // Being a member, it lives as long as the GroupCall, so the lock is held until the public
    // function returns. Records reached through `block` and `group` must not be used after that.
    zvi::RegistryCall call;
    ZVI_iw_multicast_block *block = nullptr;
    ZVI_iw_mc_group_record *group = nullptr;
    ZV_status status = ZV_OK;

    GroupCall(const zvi::Site &site, ZV_handle g) : call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(g))
    {
        if (!call) {
            status = call.status();
            return;
        }
        block = ZVI_IwMcBlock(zvi::handle_chip(g));
        group = block ? group_of(*block, g) : nullptr;
        // The group type is part of the handle. Comparing it with the stored type refuses an old
        // handle whose index now belongs to a group of another type.
        if (!group || !(group->state & ZVI_MC_GROUP_IN_USE) ||
            zvi::handle_subtype(g) != group_config(*group).group_type) {
            status = zvi::raise(site, ZV_ERR_IW_MC_GROUP_UNINITIALIZED);
            group = nullptr;
        }
    }
    // False means that `status` holds the error to return and that `group` must not be used.
    explicit operator bool() const { return group != nullptr; }
};

bool group_class(ZV_handle g) { return zvi::handle_class(g) == ZVI_HANDLE_MC_GROUP; }
bool member_class(ZV_handle m) { return zvi::handle_class(m) == ZVI_HANDLE_MC_MEMBER; }

/* The main entry of a member handle in use in the group. */
ZV_status main_entry(const zvi::Site &site, GroupCall &c, ZV_handle member, ZVI_iw_mc_member_record **out)
{
    ZVI_iw_mc_member_record *m = member_of(*c.block, member);
    // The table is that of the group's chip, so a member handle from another chip could land on a
    // valid index here. Comparing the whole handle refuses it.
    if (!m || !(m->flags & ZVI_MC_MEMBER_IN_USE) || m->handle != member)
        return zvi::raise(site, ZV_ERR_IW_MC_MEMBER_UNINITIALIZED);
    *out = m;
    return ZV_OK;
}

/* The member belongs to the named group. */
ZV_status belongs(const zvi::Site &site, const GroupCall &c, const ZVI_iw_mc_member_record &m)
{
    // m.group holds the index stored at add time, and the pointer difference is the index of the
    // group named in the call.
    if (m.group != static_cast<ZV_U32>(c.group - c.block->group))
        return zvi::raise(site, ZV_ERR_IW_MC_MEMBER_NOT_IN_GROUP);
    return ZV_OK;
}

/* The entries of a member in call order: companions first, the main entry last. */
ZV_U32 entries_of(const ZVI_iw_mc_member_record &main, ZV_handle self, ZV_handle out[4])
{
    // Empty companion slots are skipped, because a delete clears them one at a time. With the main
    // entry last, a delete that stops halfway leaves the member's handle valid, and a second call
    // finds just what remains.
    ZV_U32 n = 0;
    for (ZV_U32 k = 0; k < 3; k++)
        if (main.companions[k])
            out[n++] = main.companions[k];
    out[n++] = self;
    return n;
}

/* The member table, its chip records (virtual bus 23) and statistics
   (virtual bus 11), every index on the free list in ascending order. */
ZV_status ZVI_IwMcMembersInitialize(ZV_U32 chip, ZVI_iw_multicast_block &block, ZV_U32 members)
{
    ZVI_iw_multicast_block *b = &block;
    // No members is a valid setup: the free list stays empty, and an add fails with no free
    // member.
    if (members == 0)
        return ZV_OK;
    b->member = static_cast<ZVI_iw_mc_member_record *>(std::calloc(members, sizeof(ZVI_iw_mc_member_record)));
    b->records_host = ZVI_host_malloc(chip, ZVI_MC_RECORD_VBUS, members * ZVI_MC_RECORD_BYTES, 8);
    b->stats_host = ZVI_host_malloc(chip, ZVI_MC_STATS_VBUS, members * b->stats_size, 4);
    if (!b->member || !b->records_host || !b->stats_host)
        return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_ALLOC_FAILED);
    // Set after all three allocations have succeeded; until then member_of refuses every index.
    b->members = members;
    (void)ZVI_memclr(b->records_host, members * ZVI_MC_RECORD_BYTES);
    (void)ZVI_memclr(b->stats_host, members * b->stats_size);
    // Each area has two addresses: the bus address stored in records for the chip and the host
    // address used for access here. Both advance in the same steps, so entry 2 lies two record
    // lengths from either base.
    const ZV_U32 records = ZVI_get_zelbus_from_host(chip, ZVI_MC_RECORD_VBUS, b->records_host);
    const ZV_U32 stats = ZVI_get_zelbus_from_host(chip, ZVI_MC_STATS_VBUS, b->stats_host);
    for (ZV_U32 i = 0; i < members; i++) {
        ZVI_iw_mc_member_record &m = b->member[i];
        m.record = records + ZVI_MC_RECORD_BYTES * i;
        m.record_host = b->records_host + uintptr_t{ZVI_MC_RECORD_BYTES} * i;
        // A placeholder until ZV_IwMcMemberAdd builds the real handle.
        m.handle = i;
        m.prev = m.next = -1;
        // Written once, here. Adding and clearing a member leave this word alone, so it stays
        // right for the life of the table.
        zvl_be_store32(m.record_host + rec::stats, stats + b->stats_size * i);
        list_append(b->member, b->member_head, b->member_tail, i);
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_U32 ZVI_IwMcMemberIndex(ZV_handle member)
{
    // Member indexes can outgrow the handle's index field, so the subtype carries the bits from 18
    // up: subtype 1 with index 5 is member 262149.
    return (zvi::handle_subtype(member) << 18) | zvi::handle_index(member);
}

ZV_handle ZVI_IwMcMemberHandle(ZV_U32 chip, ZV_U32 index)
{
    // The inverse of ZVI_IwMcMemberIndex; the two must split the index at the same bit.
    return zvi::handle_make(ZVI_HANDLE_MC_MEMBER, index >> 18, chip, index & ZVI_HANDLE_INDEX_MASK);
}

ZVI_iw_multicast_block *ZVI_IwMcBlock(ZV_U32 chip)
{
    ZVI_iw_multicast_block *b = zvi::find<zvi::slot::IwMulticast>(chip);
    return b && b->ready ? b : nullptr;
}

ZVI_iw_mc_group_record *ZVI_IwMcGroupInUse(ZV_handle group)
{
    // A lookup that returns null instead of raising an error. Unlike GroupCall it takes no
    // registry call and does not compare the group type.
    if (!group_class(group))
        return nullptr;
    ZVI_iw_multicast_block *b = ZVI_IwMcBlock(zvi::handle_chip(group));
    ZVI_iw_mc_group_record *g = b ? group_of(*b, group) : nullptr;
    return g && (g->state & ZVI_MC_GROUP_IN_USE) ? g : nullptr;
}

ZV_status ZVI_IwMcGroupsInitialize(ZV_U32 chip, const ZV_iw_global *config)
{
    // An earlier setup is released first, so initialization can be run again. This comes before
    // the limit check, so it also happens when the new configuration is then refused.
    ZVI_IwMcRelease(chip);
    const ZV_U32 groups = config->max_mc_groups, members = config->max_mc_members;
    if (members > ZV_IW_MC_MAX_MEMBERS)
        return ZVI_ERROR(ZV_ERR_IW_MC_TOO_MANY_MEMBERS);
    auto *b = static_cast<ZVI_iw_multicast_block *>(std::calloc(1, sizeof(ZVI_iw_multicast_block)));
    if (!b)
        return ZVI_ERROR(ZV_ERR_IW_MC_GROUP_REG_ALLOC_FAILED);
    // Calloc leaves 0 here, which would name entry 0; an empty list is -1.
    b->group_head = b->group_tail = b->member_head = b->member_tail = -1;
    // Chosen once per block. The statistics area is laid out with this size and member_clear steps
    // by it, so it must not change while the block is in use.
    b->stats_size = config->enhanced_mc_member_stats ? ZVI_MC_STATS_ENHANCED : ZVI_MC_STATS_BASIC;
    b->ready = 1;
    if (ZV_status s = zvi::install<zvi::slot::IwMulticast>(ZVI_SITE, chip, b); ZV_ERROR_P(s)) {
        // Until the install succeeds the block belongs to this function. After that the slot holds
        // it, so the later error returns do not free it.
        std::free(b);
        return s;
    }
    if (groups > 0) {
        b->group = static_cast<ZVI_iw_mc_group_record *>(std::calloc(groups, sizeof(ZVI_iw_mc_group_record)));
        if (!b->group)
            return ZVI_ERROR(ZV_ERR_IW_MC_GROUP_REG_ALLOC_FAILED);
        b->groups = groups;
        for (ZV_U32 i = 0; i < groups; i++) {
            // An empty chain is -1 at both ends; the zeroed record would point at member 0.
            b->group[i].first = b->group[i].last = -1;
            list_append(b->group, b->group_head, b->group_tail, i);
        }
    }
    return ZVI_IwMcMembersInitialize(chip, *b, members);
}

/* ---- groups ------------------------------------------------------------------------------------ */

} // extern "C"

namespace {

/* What a group create and a group modify share. `create` is said by the
   create: only it lays the group out; a modify changes what its command
   names. Everything is checked before anything is kept. */
ZV_status ZVI_IwMcGroupSet(ZVI_iw_mc_group_record &g, ZV_handle group, ZV_U32 command, const ZV_iw_mc_group *config,
                           bool create)
{
    // Holds for a create too, which is why ZV_IwMcGroupCreate sets the state before it calls this.
    if (!(g.state & ZVI_MC_GROUP_IN_USE))
        return ZVI_ERROR(ZV_ERR_IW_MC_GROUP_UNINITIALIZED);
    if (create) {
        const ZVI_npool *pool = qnode_pool(config->qnode);
        // The encapsulation gap has to fit in front of the data in a pool buffer. An offset of 32
        // allows a gap of up to 32.
        if (pool && config->encaps_gap > pool->data_offset)
            return ZVI_ERROR(ZV_ERR_IW_MC_ENCAPS_GAP_LARGER_THAN_BUFFER_OFFSET);
    }
    if ((create || (command & ZV_IW_MC_GROUP_CMD_CLASSES)) && config->classes_config != 0)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
    if (create) {
        g.first = g.last = -1;
        g.member_count = 0;
        g.max_edit_size = kInitialEditSize;
        g.aggregations = nullptr;
        ZV_iw_mc_group &c = group_config(g);
        c = *config;
        // The parameter has a meaning for group types 2 and 3 alone; for others the caller's value
        // is replaced by all ones.
        if (c.group_type != 2 && c.group_type != 3)
            c.type_parameter = 0xFFFFFFFFu;
        return ZV_OK; /* no aggregation names a new group yet */
    }
    if (command & ZV_IW_MC_GROUP_CMD_FLAGS) {
        ZV_iw_mc_group &cfg = group_config(g);
        // The XOR leaves the flags that differ. Changing from statistics A to B flips both bits
        // and calls for an update; switching A on by itself flips one and does not. Either of the
        // other two statistics flags is enough alone.
        const ZV_U32 changed = cfg.group_flags ^ config->group_flags;
        cfg.group_flags = config->group_flags;
        const ZV_U32 stats = ZV_IW_MC_GROUP_STATS_A | ZV_IW_MC_GROUP_STATS_B;
        if ((changed & (ZV_IW_MC_GROUP_MEMBER_STATS | ZV_IW_MC_GROUP_ENHANCED_STATS)) || (changed & stats) == stats)
            (void)ZVI_IwMcGroupUpdateFlowAggs(group);
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_handle ZV_IwMcGroupCreate(ZV_U32 chip, const ZV_iw_mc_group *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    /* The registry state before the chip: before init and after release
       there is no chip to name. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit, chip, zvi::state_first);
    if (!call)
        return call.status();
    if (zvi::handle_class(config->qnode) != ZVI_HANDLE_QNODE || zvi::handle_subtype(config->qnode) != kMulticastQnode)
        return ZVI_ERROR(ZV_ERR_QNODE);
    ZVI_iw_multicast_block *b = ZVI_IwMcBlock(chip);
    const ZV_S32 i = b ? list_take(b->group, b->group_head, b->group_tail) : -1;
    if (i < 0)
        return ZVI_ERROR(ZV_ERR_IW_MC_NO_FREE_GROUP);
    ZVI_iw_mc_group_record &g = b->group[i];
    // The type must fit the subtype field of the handle. If bits were cut off, GroupCall would
    // find a mismatch and refuse the handle.
    if (config->group_type > ZVI_HANDLE_SUBTYPE_MASK) {
        list_append(b->group, b->group_head, b->group_tail, static_cast<ZV_U32>(i));
        return ZVI_ERROR(ZV_ERR_CONFIG);
    }
    const ZV_handle h = zvi::handle_make(ZVI_HANDLE_MC_GROUP, config->group_type, chip, static_cast<ZV_U32>(i));
    g.state = ZVI_MC_GROUP_IN_USE;
    if (ZV_status s = ZVI_IwMcGroupSet(g, h, 0xFFFFFFFFu, config, true); ZV_ERROR_P(s)) {
        // Back to free, with the index at the tail of the list. The result is either a handle or
        // an error code, so callers must test it before use.
        g.state = 0;
        list_append(b->group, b->group_head, b->group_tail, static_cast<ZV_U32>(i));
        return s;
    }
    return h;
}

ZV_status ZV_IwMcGroupModify(ZV_handle group, ZV_U32 command, const ZV_iw_mc_group *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!group_class(group))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (command > 3)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    GroupCall c(ZVI_SITE, group);
    if (!c)
        return c.status;
    return ZVI_IwMcGroupSet(*c.group, group, command, config, false);
}

ZV_status ZV_IwMcGroupDelete(ZV_handle group)
{
    if (!group_class(group))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    GroupCall c(ZVI_SITE, group);
    if (!c)
        return c.status;
    ZVI_iw_mc_group_record &g = *c.group;
    // Both conditions are needed: an attached aggregation still refers to the group, and a chained
    // member still stores its index.
    if (g.aggregations && g.aggregations->count)
        return ZVI_ERROR(ZV_ERR_IW_MC_GROUP_ATTACHED_FLOW_AGG);
    if (g.first >= 0)
        return ZVI_ERROR(ZV_ERR_IW_MC_GROUP_NOT_EMPTY);
    // The list must be released before the record is wiped, as the record holds the pointer to it.
    ZVI_ListFree(g.aggregations);
    g = ZVI_iw_mc_group_record{};
    // The wipe leaves 0 in both ends, which would read as a chain starting at member 0.
    g.first = g.last = -1;
    list_append(c.block->group, c.block->group_head, c.block->group_tail, zvi::handle_index(group));
    return ZV_OK;
}

static ZV_status group_enable(const zvi::Site &site, ZV_handle group, bool enable)
{
    if (!group_class(group))
        return zvi::raise(site, ZV_ERR_HANDLE);
    GroupCall c(site, group);
    if (!c)
        return c.status;
    ZVI_iw_mc_group_record &g = *c.group;
    const bool disabled = (g.state & ZVI_MC_GROUP_DISABLED) != 0;
    if (enable && !disabled)
        return zvi::raise(site, ZV_ERR_IW_MC_ALREADY_ENABLE);
    if (!enable && disabled)
        return zvi::raise(site, ZV_ERR_IW_MC_ALREADY_DISABLE);
    const ZV_U32 before = g.state;
    // update() is given just the handle, so the new state must be in the record before the call.
    // On failure the saved state is put back.
    g.state = enable ? g.state & ~ZVI_MC_GROUP_DISABLED : g.state | ZVI_MC_GROUP_DISABLED;
    if (ZV_status s = update(group); ZV_ERROR_P(s)) {
        g.state = before;
        return s;
    }
    return ZV_OK;
}

ZV_status ZV_IwMcGroupEnable(ZV_handle group) { return group_enable(ZVI_SITE, group, true); }
ZV_status ZV_IwMcGroupDisable(ZV_handle group) { return group_enable(ZVI_SITE, group, false); }

/* ---- members ------------------------------------------------------------------------------------ */

ZV_handle ZV_IwMcMemberAdd(ZV_handle group, const ZV_iw_mc_member *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!group_class(group))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    GroupCall c(ZVI_SITE, group);
    if (!c)
        return c.status;
    ZVI_iw_multicast_block &b = *c.block;
    ZVI_iw_mc_group_record &g = *c.group;
    const ZV_U32 chip = zvi::handle_chip(group);
    // member_count counts enabled members and not entries: a protection member made of four
    // entries counts once, and a disabled member not at all.
    if (g.member_count >= group_config(g).max_members)
        return ZVI_ERROR(ZV_ERR_IW_MC_NO_FREE_MEMBER);

    ZV_U32 n = 1, p = 0;
    if (zvi::handle_class(config->txfunc) == ZVI_HANDLE_IW_FLOW_AGG &&
        zvi::handle_subtype(config->txfunc) == kProtectionType)
        if (const ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntryInUse(config->txfunc)) {
            // The low two bits choose the number of entries and the first position: 0 gives one
            // entry at 0, 1 gives two from 0, 2 gives two from 2, and 3 gives four from 4.
            const ZV_U8 h = e->service.ps_hierarchy & 3u;
            n = h == 3 ? 4 : h ? 2 : 1;
            p = h == 3 ? 4 : h == 2 ? 2 : 0;
        }

    // `taken` holds the indexes in the order they left the free list; the first `linked` of them
    // are already in the chain.
    ZV_U32 taken[4] = {};
    ZV_U32 linked = 0;
    ChainMark marks[4] = {};
    /* Everything taken goes back: the linked entries unlinked (last first). */
    const auto undo = [&](ZV_U32 count) {
        // `linked` and `count` differ when an entry fails before it is chained: it has to go back
        // to the free list but must not be unlinked.
        for (ZV_U32 k = linked; k-- > 0;)
            chain_remove(b, g, taken[k]);
        /* back at the head, in the order they were taken: the list as before */
        for (ZV_U32 k = count; k-- > 0;) {
            member_clear(b, taken[k]);
            list_push(b.member, b.member_head, b.member_tail, taken[k]);
        }
    };
    // All entries are taken before the first one is linked, so running short leaves the group's
    // chain untouched.
    for (ZV_U32 k = 0; k < n; k++) {
        const ZV_S32 i = list_take(b.member, b.member_head, b.member_tail);
        if (i < 0) {
            undo(k);
            return ZVI_ERROR(ZV_ERR_IW_MC_NO_FREE_MEMBER);
        }
        taken[k] = static_cast<ZV_U32>(i);
        ZVI_iw_mc_member_record &m = b.member[i];
        // The two record addresses belong to the table slot and not to the member. They are
        // carried over the wipe, as nothing would compute them again.
        const ZV_U32 record = m.record;
        const uintptr_t record_host = m.record_host;
        m = ZVI_iw_mc_member_record{};
        m.record = record;
        m.record_host = record_host;
        m.link = m.prev = m.next = -1;
        m.flags = ZVI_MC_MEMBER_IN_USE;
        m.handle = ZVI_IwMcMemberHandle(chip, static_cast<ZV_U32>(i));
        m.group = zvi::handle_index(group);
    }
    for (ZV_U32 k = 0; k < n; k++) {
        ZVI_iw_mc_member_record &m = b.member[taken[k]];
        // The record is filled in before the entry is chained, so the chain does not lead to a
        // half-written record. Whether the member is generic is known just after this call has
        // resolved the target.
        if (ZV_status s = ZVI_IwMcMemberSet(b, group, m.handle, kAll, *config, p + k, true); ZV_ERROR_P(s)) {
            undo(n);
            return s;
        }
        if (m.flags & ZVI_MC_MEMBER_GENERIC) {
            if (!(group_config(g).group_flags & ZV_IW_MC_GROUP_GENERIC)) {
                undo(n);
                return ZVI_ERROR(ZV_ERR_IW_MC_GROUP_GENERIC_MEMBER_ON_NON_GENERIC_GROUP);
            }
            // Generic entries go to the front and the others to the back. Several generic entries
            // of one member therefore end up in reverse: the last one taken comes first.
            chain_push_front(b, g, taken[k]);
        } else {
            chain_push_back(b, g, taken[k]);
        }
        marks[k] = ChainMark{m.prev, m.next};
        linked = k + 1;
        if (ZV_status s = update(group); ZV_ERROR_P(s)) {
            undo(n);
            (void)update(group); /* the aggregations see the chain as before */
            return s;
        }
    }
    // The first entry stands for the whole member: its handle is returned, and it lists the others
    // so that later calls can reach them.
    ZVI_iw_mc_member_record &main = b.member[taken[0]];
    main.companion_count = static_cast<ZV_U8>(n - 1);
    for (ZV_U32 k = 1; k < n; k++)
        main.companions[k - 1] = b.member[taken[k]].handle;
    g.member_count++;
    return main.handle;
}

ZV_status ZV_IwMcMemberModify(ZV_handle group, ZV_handle member, ZV_U32 command, const ZV_iw_mc_member *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    if (!group_class(group) || !member_class(member))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (command > 0xFF)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED_COMMAND);
    GroupCall c(ZVI_SITE, group);
    if (!c)
        return c.status;
    ZVI_iw_mc_member_record *main = nullptr;
    if (ZV_status s = main_entry(ZVI_SITE, c, member, &main); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = belongs(ZVI_SITE, c, *main); ZV_ERROR_P(s))
        return s;
    ZV_handle entries[4];
    // Each entry receives the same command. The position passed below is 0 because a modify keeps
    // the selector and refuses a change of target on protection entries.
    const ZV_U32 n = entries_of(*main, member, entries);
    for (ZV_U32 k = 0; k < n; k++)
        if (ZV_status s = ZVI_IwMcMemberSet(*c.block, group, entries[k], command, *config, 0, false); ZV_ERROR_P(s))
            return s;
    return ZV_OK;
}

ZV_status ZV_IwMcMemberDelete(ZV_handle group, ZV_handle member)
{
    if (!group_class(group) || !member_class(member))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    GroupCall c(ZVI_SITE, group);
    if (!c)
        return c.status;
    ZVI_iw_multicast_block &b = *c.block;
    ZVI_iw_mc_group_record &g = *c.group;
    ZVI_iw_mc_member_record *main = nullptr;
    if (ZV_status s = main_entry(ZVI_SITE, c, member, &main); ZV_ERROR_P(s))
        return s;
    ZV_handle entries[4];
    const ZV_U32 n = entries_of(*main, member, entries);
    for (ZV_U32 k = 0; k < n; k++) {
        const ZV_U32 index = ZVI_IwMcMemberIndex(entries[k]);
        ZVI_iw_mc_member_record *m = member_of(b, entries[k]);
        if (!m || !(m->flags & ZVI_MC_MEMBER_IN_USE))
            return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_UNINITIALIZED);
        // The source-IP keys contain the member's record address. If they outlived the member,
        // they would apply to the next one given this record.
        if (m->src_ip_count != 0)
            return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_SRC_IP_LIST_NOT_EMPTY);
        if (!in_chain(b, g, index))
            return ZVI_ERROR(ZV_ERR_IW_MC_MEMBER_NOT_IN_GROUP);
        const ChainMark mark{m->prev, m->next};
        chain_remove(b, g, index);
        // A disabled member left the count when it was disabled, and companions were never in it,
        // so just an enabled main entry lowers it.
        const bool counted = m == main && !(m->flags & ZVI_MC_MEMBER_DISABLED);
        if (counted)
            g.member_count--;
        // The entry is freed after the aggregations have been updated to a chain without it;
        // clearing it earlier would empty a record they might still reach.
        if (ZV_status s = update(group); ZV_ERROR_P(s)) {
            /* The chain and the count as they were: the record is still whole. */
            chain_restore(b, g, index, mark);
            if (counted)
                g.member_count++;
            (void)update(group);
            return s;
        }
        member_free(b, index);
        // The slot is cleared as each companion goes, so a repeated delete does not look for
        // entries that are already free.
        if (m != main) {
            for (ZV_U32 &h : main->companions)
                if (h == entries[k])
                    h = 0;
            main->companion_count--;
        }
    }
    return ZV_OK;
}

static ZV_status member_enable(const zvi::Site &site, ZV_handle group, ZV_handle member, bool enable)
{
    if (!group_class(group) || !member_class(member))
        return zvi::raise(site, ZV_ERR_HANDLE);
    GroupCall c(site, group);
    if (!c)
        return c.status;
    ZVI_iw_multicast_block &b = *c.block;
    ZVI_iw_mc_group_record &g = *c.group;
    ZVI_iw_mc_member_record *main = nullptr;
    if (ZV_status s = main_entry(site, c, member, &main); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = belongs(site, c, *main); ZV_ERROR_P(s))
        return s;
    const bool disabled = (main->flags & ZVI_MC_MEMBER_DISABLED) != 0;
    if (!enable && disabled)
        return zvi::raise(site, ZV_ERR_IW_MC_ALREADY_DISABLE);
    if (enable && !disabled)
        return zvi::raise(site, ZV_ERR_IW_MC_ALREADY_ENABLE);
    // A disabled member gives up its place in the count. With a limit of 2, disabling one member
    // and adding another fills the group, and the first cannot be enabled until a place is free
    // again.
    if (enable && g.member_count >= group_config(g).max_members)
        return zvi::raise(site, ZV_ERR_IW_MC_NO_FREE_MEMBER);
    ZV_handle entries[4];
    const ZV_U32 n = entries_of(*main, member, entries);
    // Entries stay in the chain in both directions; the control bit and the member flag alone
    // change. The count moves once, with the main entry.
    for (ZV_U32 k = 0; k < n; k++) {
        ZVI_iw_mc_member_record *m = member_of(b, entries[k]);
        if (!m || !(m->flags & ZVI_MC_MEMBER_IN_USE))
            return zvi::raise(site, ZV_ERR_IW_MC_MEMBER_UNINITIALIZED);
        const bool is_main = m == main;
        if (!enable) {
            /* Set in the record before the aggregations hear of it. */
            control_set(*m, static_cast<ZV_U16>(control_of(*m) | ZVI_MC_CTL_DISABLED));
            if (is_main)
                g.member_count--;
            if (ZV_status s = update(group); ZV_ERROR_P(s)) {
                if (is_main)
                    g.member_count++;
                return s;
            }
            m->flags |= ZVI_MC_MEMBER_DISABLED;
        } else {
            // The reverse order of a disable: the control bit and the flag are cleared after the
            // update has succeeded, so a failed enable leaves the entry marked as disabled.
            if (is_main)
                g.member_count++;
            if (ZV_status s = update(group); ZV_ERROR_P(s)) {
                if (is_main)
                    g.member_count--;
                return s;
            }
            control_set(*m, static_cast<ZV_U16>(control_of(*m) & ~ZVI_MC_CTL_DISABLED));
            m->flags &= ~ZVI_MC_MEMBER_DISABLED;
        }
    }
    return ZV_OK;
}

ZV_status ZV_IwMcMemberEnable(ZV_handle group, ZV_handle member) { return member_enable(ZVI_SITE, group, member, true); }
ZV_status ZV_IwMcMemberDisable(ZV_handle group, ZV_handle member)
{
    return member_enable(ZVI_SITE, group, member, false);
}

/* ---- source-IP entries --------------------------------------------------------------------------- */

static ZV_status src_ip(const zvi::Site &site, ZV_handle system, ZV_handle member, ZV_U32 ip, bool add)
{
    if (zvi::handle_class(system) != ZVI_HANDLE_IW_SYSTEM)
        return zvi::raise(site, ZV_ERR_HANDLE);
    const ZV_U32 type = zvi::handle_subtype(system);
    if (type != ZVI_IW_SYSTEM_BRIDGING_1 && type != ZVI_IW_SYSTEM_BRIDGING_2)
        return zvi::raise(site, ZV_ERR_INVALID_IW_SYSTEM_TYPE);
    if (!member_class(member))
        return zvi::raise(site, ZV_ERR_HANDLE);
    zvi::RegistryCall call(site, zvi::Phase::AfterDriverInit, zvi::handle_chip(member));
    if (!call)
        return call.status();
    ZVI_iw_multicast_block *b = ZVI_IwMcBlock(zvi::handle_chip(member));
    ZVI_iw_mc_member_record *m = b ? member_of(*b, member) : nullptr;
    if (!m || !(m->flags & ZVI_MC_MEMBER_IN_USE))
        return zvi::raise(site, ZV_ERR_IW_MC_MEMBER_UNINITIALIZED);
    // Applies to deletes too. This strands nothing, as ZVI_IwMcMemberSet does not let the mode
    // change while entries exist.
    if (member_config(*m).src_ip_filter_mode == 0)
        return zvi::raise(site, ZV_ERR_IW_MC_MEMBER_SRC_IP_MODE_IS_DISABLED);
    ZVI_dfc_filter_block *dfc = nullptr;
    if (ZVI_RegistryIwDfcFilterBlockGet(&dfc, system, 1) != ZV_OK || !dfc || !dfc->emc)
        return zvi::raise(site, ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED);
    // Just the first 12 bytes are filled and the rest stay zero. Add and delete must build the
    // same bytes, or an entry could not be found again.
    ZV_U8 key[64] = {};
    // The record address makes the key specific to one member, so the same IP address can be
    // entered for several members.
    const ZV_U32 words[3] = {kSrcIpKeyMark, m->record, ip};
    for (ZV_U32 w = 0; w < 3; w++)
        zvl_be_store32(reinterpret_cast<uintptr_t>(key) + 4 * w, words[w]);
    ZV_U32 outcome = 0;
    if (add) {
        uintptr_t entry = 0;
        /* The engine writes the key (no data): a placed key no one wrote
           would be neither found again nor removable. */
        if (ZV_status s = ZVI_HashInsertEntry(dfc->emc, key, nullptr, &outcome, &entry, 1); ZV_ERROR_P(s))
            return s;
        // The insert can succeed as a call and still not place the key. An address already entered
        // ends here, and the count stays as it was.
        if (outcome != ZVI_HASH_OUTCOME_PLACED)
            return zvi::raise(site, ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH);
        // The count stands for the keys held in the hash. It is what stops a delete of the member
        // or a change of its filter mode while any remain.
        m->src_ip_count++;
        return ZV_OK;
    }
    if (ZV_status s = ZVI_HashRemoveEntry(dfc->emc, key, &outcome); ZV_ERROR_P(s))
        return s;
    // A key that was not there is reported as an error, and the count is not lowered for it.
    if (outcome != ZVI_HASH_OUTCOME_REMOVED)
        return zvi::raise(site, ZV_INVALID_IW_EMC_FLOW_DEL_IN_HASH);
    if (m->src_ip_count <= 0)
        return zvi::raise(site, ZV_ERR_ZDRV);
    m->src_ip_count--;
    return ZV_OK;
}

ZV_status ZV_IwMcMemberSrcIpAdd(ZV_handle iw_system, ZV_handle member, ZV_U32 source_ip)
{
    return src_ip(ZVI_SITE, iw_system, member, source_ip, true);
}

ZV_status ZV_IwMcMemberSrcIpDelete(ZV_handle iw_system, ZV_handle member, ZV_U32 source_ip)
{
    return src_ip(ZVI_SITE, iw_system, member, source_ip, false);
}

} // extern "C"
