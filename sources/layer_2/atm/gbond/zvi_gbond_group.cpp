/*
 * G.bond groups and links (see zvi_gbond.h): a group is a virtual ATM
 * device on the bonding port, a link one PHY of a UPI port with the ring
 * through which the host sends its status cells.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/gbond/zvi_gbond"
#include "core/zvi_status.h"

#include "layer_2/atm/gbond/zvi_gbond.h"

#include <cstring>

#include "core/host_io/zvi_host_send.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_node.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_upi.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "layer_2/atm/upi/zvi_upi_atm.h"
#include "zvl_access.h"

namespace {

// A set inhibit bit keeps that direction of the link closed; bit 27 sits in word 0 for direction 0
// and bit 26 in word 2 for direction 1.
constexpr ZV_U32 kInhibit0 = 0x08000000u, kInhibit1 = 0x04000000u;
// Both flags go into words 0 and 2 alike. The second one is set when bits 8 to 15 of the group's
// flags hold 2.
constexpr ZV_U32 kLinkOption = 0x01000000u, kSecondFlag = 0x02000000u;
// What a removed link leaves in words 0 and 2. Word 2 has two idle values, the bonding one for
// port kinds 13 and 14 and for ports in global TCPT mode 2.
constexpr ZV_U32 kIdle0 = 0x10000000u, kIdle2Plain = 0x10000000u, kIdle2Bonding = 0x30000000u;
constexpr ZV_U32 kWord3Active = 0x200u;
// Bit 6 of the halfword at byte 6 of a ring entry, just above the three two-bit bus and bank
// fields in bits 0 to 5.
constexpr ZV_U16 kRingOptionFlag = 0x40u;
// The firmware's group number is ORed into the low bits, so deleting group 3 sends 0x38000083.
constexpr ZV_U32 kDeleteCommand = 0x38000000u;
constexpr ZV_U32 kTptRateOffset = 44;
constexpr ZV_U32 kTcptModeBonding = 2;

constexpr ZV_U32 kPhyStateLinked = 6, kPhyStateUnlinked = 3;

// Selects the link word layout in link_set, and whether adding or removing a link also changes the
// state of the PHY's device entry.
bool per_phy_kind(ZV_U8 kind) { return kind == 13 || kind == 14; }

/* Host address of PHY `phy`'s 64-byte entry in UPI port `port`'s external
   PHY statistics table; 0 when the commit laid out none for it. */
uintptr_t ext_stats_entry(ZV_U32 chip, ZV_U32 port, ZV_U32 phy)
{
    const ZVI_atm_record *atm = zvi::find<zvi::slot::Atm>(chip);
    if (!atm || port >= ZVI_ATM_UPI_PORTS)
        return 0;
    const ZVI_atm_group &g = atm->group[port];
    // The PHY is checked against the number of entries laid out, since the table may be shorter
    // than the port's PHY range. The product is taken in pointer width.
    return g.phy_ext_stats.host && phy < g.phy_ext_entries ? g.phy_ext_stats.host + uintptr_t{phy} * ZVI_UPI_ATM_EXT_BYTES
                                                           : 0;
}

// Bits 8 to 15, the third byte in big-endian order: flags of 0x00000200 give 2.
ZV_U32 third_byte(ZV_U32 flags) { return (flags >> 8) & 0xFFu; }

/* A group handle's record: class 32 with a G.bond subtype, the chip's,
   an index of the system's groups that is in use. */
ZVI_gbond_group *group_of(ZVI_gbond_record *r, ZV_handle group, ZV_U32 *index)
{
    if (!r || zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP || zvi::handle_chip(group) != r->chip)
        return nullptr;
    // These are the values ZVI_GbondGroupSubtype can give: port 0 or 1, plus 5 when the bonding
    // port runs TCPT mode 2.
    const ZV_U32 sub = zvi::handle_subtype(group);
    if (sub != 0 && sub != 1 && sub != 5 && sub != 6)
        return nullptr;
    const ZV_U32 i = zvi::handle_index(group);
    // The lower bound is tested first, so the subtraction cannot wrap. Device index 1695 is group
    // 2 and passes only if max_groups is at least 3.
    if (!r->committed || i < ZVI_GBOND_GROUP_FIRST || i - ZVI_GBOND_GROUP_FIRST >= r->system.max_groups)
        return nullptr;
    ZVI_gbond_group *g = &r->groups[i - ZVI_GBOND_GROUP_FIRST];
    // Comparing the whole handle also turns away one with the right index but another subtype, for
    // instance 0 where the group was created with 1.
    if (!g->in_use || g->handle != group)
        return nullptr;
    // Written on success only; a caller that passes an index and ignores a null result would go on
    // with its old value.
    if (index)
        *index = i - ZVI_GBOND_GROUP_FIRST;
    return g;
}

// The link counterpart of group_of. A link handle carries the plain link number, and the record
// keeps no handle to compare, so class, subtype, chip, range and in_use decide.
ZVI_gbond_link *link_of(ZVI_gbond_record *r, ZV_handle link, ZV_U32 *index)
{
    if (!r || !r->committed || zvi::handle_class(link) != ZVI_HANDLE_BONDING_LINK ||
        zvi::handle_subtype(link) != ZVI_GBOND_LINK_SUBTYPE || zvi::handle_chip(link) != r->chip)
        return nullptr;
    const ZV_U32 n = zvi::handle_index(link);
    if (n >= r->system.max_links || !r->links[n].in_use)
        return nullptr;
    if (index)
        *index = n;
    return &r->links[n];
}

// Inverse of link_of: the number goes into the handle unchanged, without a first-index offset such
// as groups have.
ZV_handle link_handle(ZV_U32 chip, ZV_U32 n)
{
    return zvi::handle_make(ZVI_HANDLE_BONDING_LINK, ZVI_GBOND_LINK_SUBTYPE, chip, n);
}

// Host address of the link's four-word entry in its own port's table; PHY 5 lies at byte 80. It
// depends on port_index and phy, so both must be set before the first use and kept until the last.
uintptr_t link_entry(const ZVI_gbond_record &r, const ZVI_gbond_link &l)
{
    return r.port[l.port_index].link_table.host + uintptr_t{l.phy} * 16u;
}
// Eight bytes per PHY: the ring's block in word 0, the bus fields and ring option in the halfword
// at byte 6. PHY 5 lies at byte 40.
uintptr_t ring_entry(const ZVI_gbond_record &r, const ZVI_gbond_link &l)
{
    return r.port[l.port_index].ring_table.host + uintptr_t{l.phy} * 8u;
}
// Eight words per PHY, so PHY 5 starts at byte 160.
uintptr_t link_stats(const ZVI_gbond_record &r, const ZVI_gbond_link &l)
{
    return r.port[l.port_index].link_stats.host + uintptr_t{l.phy} * 32u;
}

/* A public call after the commit: the lock and the chip's committed system. */
struct Call {
    // Held as a member so that the registry call lasts as long as the Call object; the internal
    // functions called from that scope do not open one of their own.
    zvi::RegistryCall call;
    ZVI_gbond_record *r = nullptr;
    ZV_status status = ZV_OK;
    Call(const zvi::Site &site, ZV_U32 chip, zvi::Phase phase) : call(site, phase, chip)
    {
        // r stays null on this path, so callers must test the object before they use r.
        if (!call) {
            status = call.status();
            return;
        }
        r = ZVI_RegistryGbond(chip);
        // A chip without a system and a system whose tables are not laid out yet get different
        // errors. The second check matters because the table addresses and limits are used only
        // after the commit.
        if (!r)
            status = zvi::raise(site, ZV_ERR_GBOND_SYSTEM_NOT_INITIALIZED);
        else if (!r->committed)
            status = zvi::raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
    }
    explicit operator bool() const { return status == ZV_OK; }
};

/* A public call on one group or link: the call's checks, then the handle
   must name one in use (ZV_ERR_HANDLE). */
template <typename T, T *(*Find)(ZVI_gbond_record *, ZV_handle, ZV_U32 *)>
struct ObjectCall : Call {
    T *object = nullptr;
    ZV_U32 index = 0;
    // The chip comes out of the handle before the handle itself is checked; the base class has to
    // accept that chip before Find looks at the rest.
    ObjectCall(const zvi::Site &site, ZV_handle handle)
        : Call(site, zvi::handle_chip(handle), zvi::Phase::AfterSysCommit)
    {
        // Keeps the first error, and keeps Find from running on a record that is missing or not
        // committed.
        if (status != ZV_OK)
            return;
        object = Find(r, handle, &index);
        if (!object)
            status = zvi::raise(site, ZV_ERR_HANDLE);
    }
};
using GroupCall = ObjectCall<ZVI_gbond_group, group_of>;
using LinkCall = ObjectCall<ZVI_gbond_link, link_of>;

/* Puts group g back at the tail of the free list. */
void group_free(ZVI_gbond_record &r, ZV_U32 g)
{
    // The group free list links device indexes, not group numbers: group 2 is stored as 1695. The
    // link list below stores plain numbers.
    const ZV_U32 d = ZVI_GBOND_GROUP_FIRST + g;
    r.groups[g].in_use = 0;
    r.groups[g].next_free = ZVI_GBOND_NONE;
    // With an empty list the group becomes head and tail at once; otherwise the old tail is made
    // to point at it. Appending at the tail makes a freed group the last to be reused.
    if (r.group_tail == ZVI_GBOND_NONE)
        r.group_head = d;
    else
        r.groups[r.group_tail - ZVI_GBOND_GROUP_FIRST].next_free = d;
    r.group_tail = d;
}

// Appends link n at the tail of its free list in the same way as group_free, but with link numbers
// as the list values. The caller must have shut the link down already.
void link_free(ZVI_gbond_record &r, ZV_U32 n)
{
    r.links[n].in_use = 0;
    r.links[n].next_free = ZVI_GBOND_NONE;
    if (r.link_tail == ZVI_GBOND_NONE)
        r.link_head = n;
    else
        r.links[r.link_tail].next_free = n;
    r.link_tail = n;
}

/* Takes the head of a free list; ZVI_GBOND_NONE when it is empty. */
ZV_U32 take_head(ZV_U32 &head, ZV_U32 &tail, ZV_U32 next)
{
    const ZV_U32 h = head;
    if (h == ZVI_GBOND_NONE)
        return h;
    // The caller reads next from the head's own record before the call, so it must have ruled out
    // an empty list beforehand.
    head = next;
    // Taking the last entry must clear the tail too, or the next free would append behind a record
    // that is in use and the list would have no head.
    if (head == ZVI_GBOND_NONE)
        tail = ZVI_GBOND_NONE;
    return h;
}

/* The group PHY's TPT entry. */
ZV_U32 group_tpt(ZV_U32 chip, const ZVI_gbond_group_device &d)
{
    // Create stores the group's device index in port_id and its virtual PHY in phy, so this is
    // valid only after those fields are filled.
    return ZVI_TptIndexAtm(chip, zvi::find<zvi::slot::Tpt>(chip), d.atm.port_id, d.atm.head.device.phy, 0, 0);
}

// Turns the rate into the scheduler's shaping value and stores it in the group's TPT entry. If the
// conversion or the entry lookup fails, nothing is written; the callers record the rate only after
// success.
ZV_status rate_shaping(ZV_U32 chip, const ZVI_gbond_group_device &d, ZV_U32 rate)
{
    ZV_U32 value = 0;
    if (ZV_status s = ZVI_PsuHierShapingConfig(chip, rate, &value); ZV_ERROR_P(s))
        return s;
    const uintptr_t e = ZVI_TptEntryHost(chip, group_tpt(chip, d));
    if (!e)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    zvl_be_store32(e + kTptRateOffset, value);
    return ZV_OK;
}

/* Group write on a record and index (the public forms check the handle). */
ZV_status group_set(ZVI_gbond_record &r, ZV_U32 g, ZV_U32 command, const ZV_gbond_atm_group &c, bool create)
{
    ZVI_gbond_group &grp = r.groups[g];
    const uintptr_t e16 = r.group16.host + uintptr_t{g} * 16u;
    /* Only the create writes the group from nothing; a modify, whatever its
       command bits, changes the fields they name on the live group. */
    const bool all = create;
    // The tick count is worked out and checked before any table write, so a timeout that is
    // refused leaves the group as it was.
    uint64_t ticks = 0;
    if (all || (command & ZV_GBOND_GROUP_TIMEOUT)) {
        ZV_U32 clock = 0;
        // A clock that cannot be read counts as 0, which makes the tick count 0 for every timeout.
        if (ZV_ERROR_P(ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(r.chip), &clock)))
            clock = 0;
        // The product needs 64 bits before the division. With a clock of 25000000 and a timeout of
        // 2000 microseconds it is 50000000000, which gives 50000 ticks. The result itself must fit
        // the 32-bit word 3.
        ticks = uint64_t{clock} * c.timeout_us / 1000000u;
        if (ticks > 0xFFFFFFFFu)
            return ZVI_ERROR(ZV_ERR_CONFIG);
    }
    // A modify can change a rate limit only while one is in force, which
    // ZVI_GbondAtmFeatureInitGroupRateLimit has to establish first.
    if (!all && (command & ZV_GBOND_GROUP_RATE_LIMIT) && grp.rate_in_force == 0)
        return ZVI_ERROR(ZV_ERR_FEATURE_UNINITIALIZED);
    if (all) {
        grp.group_flags = c.group_flags;
        grp.timeout_us = c.timeout_us;
        grp.shaping_mode = c.shaping_mode;
        grp.shaping_table = c.shaping_table;
        grp.rate_limit = c.rate_limit;
        // Create only remembers the rate limit; no shaping word is written for it until the rate
        // limit feature is switched on for the group.
        grp.rate_in_force = 0;
        // Words 0 and 2 have no other writer in this function, so the clearing is what removes the
        // values of an earlier group in this slot.
        for (ZV_U32 w = 0; w < 4; w++)
            zvl_be_store32(e16 + 4 * w, 0);
        // Each group owns four sequence tables in a row, 8192 bytes in mode 2 and 512 otherwise.
        // Group 3 therefore starts 24576 or 1536 bytes into the area.
        const ZV_U32 seq = r.seq.bus + g * 4u * (r.system.seq_table_mode == 2 ? 2048u : 128u);
        // The group's offset is a multiple of 512, so it leaves bits 0 and 3 of the word free for
        // these flags. Bit 3 follows the same test of the group flags as kSecondFlag in the link
        // words.
        zvl_be_store32(e16 + 4, seq | 1u | (third_byte(c.group_flags) == 2 ? 8u : 0u));
        zvl_be_store32(r.group4.host + uintptr_t{g} * 4u, 0);
    }
    if (all || (command & ZV_GBOND_GROUP_TIMEOUT)) {
        zvl_be_store32(e16 + 12, static_cast<ZV_U32>(ticks));
        grp.timeout_us = c.timeout_us;
    }
    // The TPT entry is written first and the records after it, so a failed write leaves the
    // recorded rate at its former value.
    if (!all && (command & ZV_GBOND_GROUP_RATE_LIMIT)) {
        if (ZV_status s = rate_shaping(r.chip, r.group_devices[g], c.rate_limit); ZV_ERROR_P(s))
            return s;
        grp.rate_limit = grp.rate_in_force = c.rate_limit;
        // The device's copy is the one packet_group_flush hands to the scheduler, so it has to
        // change together with rate_in_force.
        r.group_devices[g].rate_limit = c.rate_limit;
    }
    return ZV_OK;
}

/* The device table entry of the link's PHY on its UPI port. */
ZVI_registry_resource_entry &phy_device(const ZVI_gbond_record &r, const ZVI_gbond_link &l)
{
    // With both ports in use the link's own port selects the device range. With one port it is the
    // bonding port, where every link must be, since the add refuses a port outside upi_ports.
    const ZV_U32 upi = (r.system.upi_ports & 3u) == 3u ? l.port_index : ZVI_GbondBondingPort(&r);
    return zvi::ChipContext::of(r.chip).entry(ZVI_DEVICE_FIRST + ZVI_UPI_PHYS * upi + l.phy);
}

/* The state byte a per-PHY port's PHY takes while it carries a link (6) and
   after (3). A device record the application created on the PHY keeps the
   bits that say so, or its own delete would no longer find it. */
void phy_device_state(const ZVI_gbond_record &r, const ZVI_gbond_link &l, ZV_U32 state)
{
    ZVI_registry_resource_entry &e = phy_device(r, l);
    const ZV_U32 own = e.object ? e.state & (ZVI_DEVICE_STATE_RECORD | ZVI_DEVICE_STATE_CREATED) : 0u;
    e.state = state | own;
}

/* The link's words: add, inhibit changes, options, remove. */
ZV_status link_set(ZVI_gbond_record &r, ZVI_gbond_link &l, ZV_U32 command, const ZV_gbond_atm_link *c)
{
    // Runs in two halves: an add builds words 0 and 2 from nothing, any other command edits the
    // ones in the table. Both then meet at the common stores below. The ring option is handled
    // after those stores because it lives in the ring entry.
    const ZVI_gbond_port &port = r.port[l.port_index];
    const uintptr_t e = link_entry(r, l);
    // The add is recognised by the whole command value, whereas the other commands are bits that
    // may be combined.
    const bool add = command == ZV_GBOND_LINK_ADD;
    const bool k1314 = per_phy_kind(port.kind);
    const bool bonding = port.tcpt_mode == kTcptModeBonding;
    ZV_U32 w0, w2;
    if (add) {
        if (!c)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        ZV_U32 g = 0;
        const ZVI_gbond_group *grp = group_of(&r, l.group, &g);
        // The firmware numbers groups from 128, so group 3 appears as 131 in the field at bit 16,
        // which is 0x00830000.
        const ZV_U32 G = ZVI_GBOND_FW_GROUP_FIRST + g;
        const ZV_U32 b = port.ta_block;
        // With both ports bonding, words 0 and 2 of every link carry the first port's block,
        // whichever port the link is on. Words 1 and 3 carry the block of the link's own port.
        const ZV_U32 B = (r.system.upi_ports & 3u) == 3u ? r.port[0].ta_block : b;
        const ZV_U32 common = G << 16 | (grp && third_byte(grp->group_flags) == 2 ? kSecondFlag : 0) | B << 13 |
                              (c->link_option == 1 ? kLinkOption : 0);
        l.tag = c->tag;
        l.qnode = c->qnode;
        l.link_option = c->link_option;
        l.ring_option = c->ring_option;
        // A new link starts with both directions inhibited, so the entry can be written before the
        // ring exists. ZV_GbondAtmLinkUninhibit opens it later.
        w0 = kInhibit0 | (k1314 ? 0x60000000u : 0x40000000u) | common;
        // A port in TCPT mode 2 takes the 0x60000000 form here but not in word 0, where only kinds
        // 13 and 14 do.
        w2 = kInhibit1 | (k1314 || bonding ? 0x60000000u : 0x40000000u) | common;
        // For example, a kind 13 port with block 2 and external statistics gets 2 << 21 | 9, which
        // is 0x00400009; without the statistics the low bits are 1.
        const ZV_U32 w1 = k1314 ? (b << 21 | (port.ext_stats ? 9u : 1u)) : b << 21;
        const ZV_U32 w3 = (k1314 ? (b << 21 | 0x80200u | (port.kind == 14 ? 0x100000u : 0u)) : b << 21) | kWord3Active;
        // Words 1 and 3 are stored ahead of words 0 and 2, so the rest of the entry is in place
        // when word 0 is written.
        zvl_be_store32(e + 4, w1);
        zvl_be_store32(e + 12, w3);
        // The port's copy must follow every change to words 1 and 3; the remove below updates it
        // as well.
        r.port[l.port_index].link_words[l.phy][0] = w1;
        r.port[l.port_index].link_words[l.phy][1] = w3;
        if (k1314)
            phy_device_state(r, l, kPhyStateLinked);
        l.state = ZV_GBOND_LINK_INHIBITED;
    } else {
        // Starting from the words in the table keeps the group number, block and options that the
        // command does not name.
        w0 = zvl_be_load32(e);
        w2 = zvl_be_load32(e + 8);
        // Clears come before sets, so a command that names both for one direction leaves it
        // inhibited.
        if (command & ZV_GBOND_LINK_CLEAR_INHIBIT_0)
            w0 &= ~kInhibit0;
        if (command & ZV_GBOND_LINK_CLEAR_INHIBIT_1)
            w2 &= ~kInhibit1;
        if (command & ZV_GBOND_LINK_SET_INHIBIT_0)
            w0 |= kInhibit0;
        if (command & ZV_GBOND_LINK_SET_INHIBIT_1)
            w2 |= kInhibit1;
        // The state is derived from the resulting words rather than from the command. With
        // direction 0 inhibited and direction 1 open it is 2; with both open it is 3.
        l.state = ((w0 & kInhibit0) ? 0u : 1u) | ((w2 & kInhibit1) ? 0u : 2u);
        // One option serves both directions, so the bit is changed in words 0 and 2 together. Any
        // value other than 1 clears it.
        if (command & ZV_GBOND_LINK_LINK_OPTION) {
            if (!c)
                return ZVI_ERROR(ZV_ERR_CONFIG);
            l.link_option = c->link_option;
            w0 = (w0 & ~kLinkOption) | (c->link_option == 1 ? kLinkOption : 0);
            w2 = (w2 & ~kLinkOption) | (c->link_option == 1 ? kLinkOption : 0);
        }
        // A remove replaces words 0 and 2 by their idle values, so inhibit or option bits named in
        // the same command do not reach the table.
        if (command & ZV_GBOND_LINK_REMOVE) {
            if (k1314) {
                // The active bit goes from the table and from the port's copy alike, so that the
                // two still agree after the link is gone.
                zvl_be_store32(e + 12, zvl_be_load32(e + 12) & ~kWord3Active);
                r.port[l.port_index].link_words[l.phy][1] &= ~kWord3Active;
                phy_device_state(r, l, kPhyStateUnlinked);
            }
            w2 = k1314 || bonding ? kIdle2Bonding : kIdle2Plain;
            (void)ZVI_IndRingDelete(&l.ring, ZVI_RING_TX);
            // The entry held the ring's block, so it is cleared once the ring has been deleted.
            zvl_be_store32(ring_entry(r, l), 0);
            zvl_be_store32(ring_entry(r, l) + 4, 0);
            w0 = kIdle0;
        }
    }
    /* Word 0 last: it opens the link's direction 0 to the firmware. */
    zvl_be_store32(e + 8, w2);
    zvl_be_store32(e, w0);
    // On an add the ring is not there yet. ZV_GbondAtmLinkAdd later rewrites this halfword with
    // the bus fields and the same option flag.
    if (add || (command & ZV_GBOND_LINK_RING_OPTION)) {
        if (!c)
            return ZVI_ERROR(ZV_ERR_CONFIG);
        l.ring_option = c->ring_option;
        const uintptr_t flags = ring_entry(r, l) + 6;
        // Read and written back so that the bus and bank fields survive: 0x0015 becomes 0x0055
        // with the option on and returns to 0x0015 with it off.
        const ZV_U16 v = zvl_be_load16(flags);
        zvl_be_store16(flags, static_cast<ZV_U16>(c->ring_option == 1 ? v | kRingOptionFlag : v & ~kRingOptionFlag));
    }
    return ZV_OK;
}

ZV_status inhibit(const zvi::Site &site, ZV_handle link, ZV_U32 direction, bool on)
{
    // Indexed by direction: 0 and 1 name one direction each, 2 names both.
    static constexpr ZV_U32 kSet[3] = {ZV_GBOND_LINK_SET_INHIBIT_0, ZV_GBOND_LINK_SET_INHIBIT_1,
                                       ZV_GBOND_LINK_SET_INHIBIT_0 | ZV_GBOND_LINK_SET_INHIBIT_1};
    static constexpr ZV_U32 kClear[3] = {ZV_GBOND_LINK_CLEAR_INHIBIT_0, ZV_GBOND_LINK_CLEAR_INHIBIT_1,
                                         ZV_GBOND_LINK_CLEAR_INHIBIT_0 | ZV_GBOND_LINK_CLEAR_INHIBIT_1};
    // Must come before the table lookup below, since the direction is used as an index into three
    // entries.
    if (direction > 2)
        return zvi::raise(site, ZV_ERR_GBOND_WRONG_DIRECTION_VALUE);
    LinkCall c(site, link);
    if (!c)
        return c.status;
    // The commands in the two tables only change inhibit bits, so link_set needs no configuration
    // here.
    return link_set(*c.r, *c.object, on ? kSet[direction] : kClear[direction], nullptr);
}

} // namespace

extern "C" {

ZV_U32 ZVI_GbondGroupSubtype(ZV_U32 chip)
{
    const ZVI_gbond_record *r = ZVI_RegistryGbond(chip);
    if (!r)
        return 0;
    const ZV_U32 bp = ZVI_GbondBondingPort(r);
    // A system that bonds over UPI port 2 alone, with that port in mode 2, gives 1 + 5 = 6.
    return bp + (r->port[bp].tcpt_mode == kTcptModeBonding ? 5u : 0u);
}

ZVI_gbond_link *ZVI_GbondAtmFetchLinkRes(ZV_handle link)
{
    return link_of(ZVI_RegistryGbond(zvi::handle_chip(link)), link, nullptr);
}

/* ---- groups ---- */

ZV_handle ZV_GbondAtmGroupCreate(ZV_U32 chip_word, const ZV_gbond_atm_group *config)
{
    const zvi::Site site = ZVI_SITE;
    const ZV_U32 chip = zvi::handle_chip(chip_word);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Call c(site, chip, zvi::Phase::AfterSysCommit);
    if (!c)
        return c.status;
    ZVI_gbond_record &r = *c.r;
    const ZV_U32 bp = ZVI_GbondBondingPort(&r);
    const ZVI_gbond_port &port = r.port[bp];
    const ZVI_upi_port_record *u = zvi::port_record<ZVI_upi_port_record>(chip, bp);
    if (!u)
        return zvi::raise(site, ZV_ERR_ZDRV);
    const bool bonding = port.tcpt_mode == kTcptModeBonding;
    /* Everything that can refuse the group is checked before a slot is taken. */
    if (bonding ? config->shaping_mode != ZV_GBOND_SHAPING_PACKET : config->shaping_mode == ZV_GBOND_SHAPING_PACKET)
        return zvi::raise(site, bonding ? ZV_ERR_NOT_IMPLEMENTED : ZV_ERR_CONFIG);
    // The table is handed to ZVI_AsuHierShapingRegister further down, so a hierarchical group
    // cannot do without one.
    if (config->shaping_mode == ZV_GBOND_SHAPING_HIER && !config->shaping_table)
        return zvi::raise(site, ZV_ERR_CONFIG);
    /* The firmware resequences a group's cells before its VP lookup: the port runs lookup mode 1. */
    if (u->lookup_vp != 1 || u->lookup_uni || u->lookup_hash || u->lookup_ext_header)
        return zvi::raise(site, ZV_ERR_BAD_LOOKUP_MODE);
    const ZV_U32 head = r.group_head;
    if (head == ZVI_GBOND_NONE)
        return zvi::raise(site, ZV_ERR_GBOND_NO_FREE_GROUP);
    // The list value is a device index; 1697 at the head means group 4. The handle and the chip's
    // device table use the index, the group arrays use g.
    const ZV_U32 g = head - ZVI_GBOND_GROUP_FIRST;
    const ZV_handle handle = zvi::handle_make(ZVI_HANDLE_BONDING_GROUP, ZVI_GbondGroupSubtype(chip), chip, head);
    ZVI_gbond_group &grp = r.groups[g];
    // Taking the last free group clears the tail, so the old value is kept for a failure to put
    // back.
    const ZV_U32 old_tail = r.group_tail;
    (void)take_head(r.group_head, r.group_tail, grp.next_free);
    grp.in_use = 1;
    grp.handle = handle;
    grp.links = 0;

    ZVI_gbond_group_device &d = r.group_devices[g];
    // The slot may have served an earlier group. The clearing also sets hier_shaping to 0, which
    // the failure path reads.
    std::memset(&d, 0, sizeof d);
    ZVI_device_record &dev = d.atm.head.device;
    dev.type = ZVI_DEV_ATM_UPI;
    // Groups occupy consecutive virtual PHYs: with a base of 1000, group 3 would be PHY 1003.
    dev.phy = static_cast<ZV_U16>(r.upi_base + g);
    dev.handle = handle;
    d.atm.kind = ZVI_DEV_ATM_UPI;
    d.atm.index = dev.phy; /* the lookups key a device by its PHY on the port */
    d.atm.port_index = bp;
    d.atm.port_kind = ZVI_ATM_PORT_KIND_UPI;
    // The device index rather than the UPI port number; group_tpt uses it to find the group's TPT
    // entry.
    d.atm.port_id = head;
    d.atm.lookup_mode = ZVI_ATM_LOOKUP_TABLE;
    d.atm.vp_lookup = 1;
    d.atm.lookup_group = static_cast<ZV_U8>(bp);
    d.atm.hier_group = ZVI_ATM_NO_HIER_GROUP;
    d.upi2 = bp == 1;
    d.lookup[0] = 1, d.lookup[1] = u->lookup_uni, d.lookup[2] = u->lookup_hash;
    d.atm.ext_stats = port.ext_stats;

    auto fail = [&](ZV_status s) {
        /* A failed create leaves the group free, at the head as it was. */
        grp.in_use = 0;
        grp.handle = 0;
        grp.next_free = r.group_head;
        r.group_head = head;
        // If group 4 was the only free one, head and tail are both 1697 again after a failure.
        r.group_tail = old_tail == ZVI_GBOND_NONE ? head : old_tail;
        // The flag is set only after the shaping registration succeeded, so an earlier failure has
        // nothing to give back.
        if (d.atm.head.hier_shaping)
            (void)ZVI_AsuHierResourceFree(chip, g, &d.atm.head);
        return s;
    };
    // Runs before the scheduler set-up because it can still refuse the timeout, when no shaping
    // resource has been taken yet.
    if (ZV_status s = group_set(r, g, ZV_GBOND_GROUP_ALL, *config, true); ZV_ERROR_P(s))
        return fail(s);
    const ZV_U32 t = group_tpt(chip, d);
    ZVI_tpt *tpt = zvi::find<zvi::slot::Tpt>(chip);
    if (config->shaping_mode == ZV_GBOND_SHAPING_HIER) {
        d.atm.shaping_mode = ZVI_ATM_SHAPING_ASU_HIER;
        d.atm.head.hier.key_capacity = ZVI_ASU_KEY_CAPACITY;
        if (ZV_status s = ZVI_AsuHierShapingRegister(chip, &d.atm.head, config->shaping_table); ZV_ERROR_P(s))
            return fail(s);
        d.atm.head.hier_shaping = 1; /* its flush follows the rate table */
        if (ZV_status s = ZVI_AsuHierShapingConfig(chip, &d.atm.head); ZV_ERROR_P(s))
            return fail(s);
        if (ZV_status s = ZVI_RtptInit(chip, t, &d.atm.head); ZV_ERROR_P(s))
            return fail(s);
    } else {
        // Packet and flat groups need no shaping resources; their TPT entry is only cleared.
        d.atm.shaping_mode = config->shaping_mode == ZV_GBOND_SHAPING_PACKET ? ZVI_ATM_SHAPING_PACKET
                                                                              : ZVI_ATM_SHAPING_FLAT;
        if (ZV_status s = ZVI_TptClear(tpt, chip, t, d.atm.ext_stats, 0, 0); ZV_ERROR_P(s))
            return fail(s);
    }
    /* The group's PHY starts its external statistics from zero; cleared
       once nothing can refuse the group, so a refused create leaves the
       entry as it was. */
    if (d.atm.ext_stats == 1)
        if (const uintptr_t x = ext_stats_entry(chip, bp, dev.phy))
            std::memset(reinterpret_cast<void *>(x), 0, ZVI_UPI_ATM_EXT_BYTES);
    // The device enters the chip's table as the last step, so a failed create never has to take it
    // out. The entry points into group_devices, which must stay in place until the delete clears
    // it.
    ZVI_registry_resource_entry &e = c.call.chip().entry(head);
    e.object = &dev;
    e.state = ZVI_DEVICE_STATE_NEW;
    return handle;
}

ZV_status ZVI_GbondAtmGroupSet(ZV_handle group, ZV_U32 command, const ZV_gbond_atm_group *config)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(zvi::handle_chip(group));
    ZV_U32 g = 0;
    // group_of accepts a missing record, so a chip without a system ends here with a handle error.
    if (!group_of(r, group, &g))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (!config)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    return group_set(*r, g, command, *config, false);
}

ZV_status ZV_GbondAtmGroupModify(ZV_handle group, ZV_U32 command, const ZV_gbond_atm_group *config)
{
    const zvi::Site site = ZVI_SITE;
    Call c(site, zvi::handle_chip(group), zvi::Phase::AfterSysCommit);
    if (!c)
        return c.status;
    // The handle is checked inside this call, under the registry call opened above.
    return ZVI_GbondAtmGroupSet(group, command, config);
}

ZV_status ZVI_GbondAtmFeatureInitGroupRateLimit(ZV_handle group, ZV_U8 enable)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(zvi::handle_chip(group));
    ZV_U32 g = 0;
    if (!group_of(r, group, &g))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_gbond_group_device &d = r->group_devices[g];
    /* The rate is kept against each bonded port's slow-PHY transmit rate. */
    for (ZV_U32 p = 0; p < ZVI_GBOND_PORTS; p++) {
        // Bit 0 stands for UPI port 1 and bit 1 for UPI port 2. Every port that bonds must have
        // its transmit rate set, not just the one the groups live on.
        if (!(r->system.upi_ports & (1u << p)))
            continue;
        const ZVI_upi_port_record *u = zvi::port_record<ZVI_upi_port_record>(r->chip, p);
        if (!u || u->max_tx_bit_rate == 0)
            return ZVI_ERROR(ZV_ERR_UPI_SLOW_PHY_FEATURE_NOT_INITIALIZED);
    }
    /* The firmware reads the rate at channel set-up: it cannot change under channels. */
    if (d.atm.head.device.channels != 0)
        return ZVI_ERROR(ZV_ERR_DEVICE_CHANNELS_EXIST);
    // Any value of enable other than 1 switches the limit off. So does a configured limit of 0,
    // even with enable at 1.
    const ZV_U32 rate = enable == 1 ? r->groups[g].rate_limit : 0;
    if (rate != 0)
        if (ZV_status s = rate_shaping(r->chip, d, rate); ZV_ERROR_P(s))
            return s;
    // The mark follows the shaping value, so the entry is not flagged as limited before its rate
    // is in place. When switching off, only the mark is cleared and the shaping word stays.
    if (ZV_status s = ZVI_GbondGroupRateMark(r, g, rate != 0 ? 1u : 0u); ZV_ERROR_P(s))
        return s;
    // Recorded last, so that a failure above leaves the former rate as the one in force.
    r->groups[g].rate_in_force = rate;
    d.rate_limit = rate;
    return ZV_OK;
}

ZV_status ZVI_GbondAtmGroupStatisticsReset(ZV_handle group, ZV_stats_atm_gbond_group *statistics)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(zvi::handle_chip(group));
    ZV_U32 g = 0;
    if (!group_of(r, group, &g))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // The caller's structure is zeroed, not filled; counts from before the reset are not handed
    // back.
    if (statistics)
        std::memset(statistics, 0, sizeof *statistics);
    /* the group PHY's UPI ATM counters, then the group's own */
    if (ZV_status s = ZVI_UpiAtmClearStatistics(r->chip, ZVI_GbondBondingPort(r), r->upi_base + g); ZV_ERROR_P(s))
        return s;
    // All 16 bytes of the group's entry are cleared, although ZV_GbondAtmGroupStatistics reads
    // only the first 8.
    for (ZV_U32 w = 0; w < 4; w++)
        zvl_be_store32(r->group_stats.host + uintptr_t{g} * 16u + 4 * w, 0);
    return ZV_OK;
}

ZV_status ZV_GbondAtmGroupDelete(ZV_handle group)
{
    const zvi::Site site = ZVI_SITE;
    GroupCall c(site, group);
    if (!c)
        return c.status;
    const ZV_U32 g = c.index;
    // Links carry the group's number in their table words, so they have to be deleted before the
    // group.
    if (c.object->links != 0)
        return zvi::raise(site, ZV_ERR_GBOND_BUNDLE_LINKS_EXIST);
    ZVI_gbond_group_device &d = c.r->group_devices[g];
    if (d.atm.head.device.channels != 0)
        return zvi::raise(site, ZV_ERR_DEVICE_CHANNELS_EXIST);
    // Must come before group_free, because the reset looks the group up by its handle and finds
    // only groups in use.
    if (ZV_status s = ZVI_GbondAtmGroupStatisticsReset(group, nullptr); ZV_ERROR_P(s))
        return s;
    if (d.atm.head.hier_shaping) {
        /* A rate table in internal memory is never given back, and the
           free refuses such a device whole; the group goes all the same,
           so it leaves the table where it is and gives back the rest. */
        if (ZVI_AsuHierRateTableUnfreeable(c.r->chip, &d.atm.head))
            d.atm.head.hier.rate_table_flag = 0;
        (void)ZVI_AsuHierResourceFree(c.r->chip, g, &d.atm.head);
    }
    d.atm.head.hier_shaping = 0;
    // The device leaves the chip's table before its slot returns to the free list, so no entry
    // names a slot that a new group could take.
    ZVI_registry_resource_entry &e = c.call.chip().entry(ZVI_GBOND_GROUP_FIRST + g);
    e.object = nullptr;
    e.state = 0;
    // The group is free from here on; the command's status is returned to the caller but does not
    // bring the group back.
    group_free(*c.r, g);
    /* The firmware forgets the group's sequence state. */
    return ZVI_HostCommand(c.r->chip, kDeleteCommand | (ZVI_GBOND_FW_GROUP_FIRST + g), 0);
}

ZV_status ZV_GbondAtmGroupStatistics(ZV_handle group, ZV_stats_atm_gbond_group *statistics)
{
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!statistics)
        return zvi::raise(site, ZV_ERR_INIT);
    GroupCall c(site, group);
    if (!c)
        return c.status;
    std::memset(statistics, 0, sizeof *statistics);
    if (ZV_status s = ZVI_UpiAtmPhyStatistics(c.r->chip, ZVI_GbondBondingPort(c.r), c.r->upi_base + c.index,
                                              &statistics->phy);
        ZV_ERROR_P(s))
        return s;
    const uintptr_t e = c.r->group_stats.host + uintptr_t{c.index} * 16u;
    // The four counters are 16-bit halfwords at bytes 0, 2, 4 and 6. Only the low part is written;
    // the rest stays zero from the memset.
    for (ZV_U32 k = 0; k < 4; k++)
        statistics->counter[k].low = zvl_be_load16(e + 2 * k);
    return ZV_OK;
}

ZV_status ZV_GbondAtmGroupStatisticsReset(ZV_handle group, ZV_stats_atm_gbond_group *statistics)
{
    const zvi::Site site = ZVI_SITE;
    // The internal reset accepts a null structure, which the group delete relies on, so the public
    // call refuses it here.
    if (!statistics)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    Call c(site, zvi::handle_chip(group), zvi::Phase::AfterSysCommit);
    if (!c)
        return c.status;
    return ZVI_GbondAtmGroupStatisticsReset(group, statistics);
}

/* ---- links ---- */

ZV_handle ZV_GbondAtmLinkAdd(ZV_handle group, ZV_handle port, ZV_U32 phy, const ZV_gbond_atm_link *config)
{
    const zvi::Site site = ZVI_SITE;
    if (zvi::handle_class(port) != ZVI_HANDLE_PORT)
        return zvi::raise(site, ZV_ERR_PORT);
    if (zvi::handle_class(group) != ZVI_HANDLE_BONDING_GROUP)
        return zvi::raise(site, ZV_ERR_HANDLE);
    if (!config)
        return zvi::raise(site, ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(group);
    Call c(site, chip, zvi::Phase::AfterSysCommit);
    if (!c)
        return c.status;
    ZVI_gbond_record &r = *c.r;
    ZV_U32 g = 0;
    ZVI_gbond_group *grp = group_of(&r, group, &g);
    if (!grp)
        return zvi::raise(site, ZV_ERR_HANDLE);
    /* The port must be one the system bonds over, on the group's chip. */
    const ZV_U32 pi = zvi::handle_index(port);
    // The index is tested against the port count before it is used as a shift. With only UPI port
    // 2 bonding, upi_ports is 2 and index 0 is refused.
    if (zvi::handle_chip(port) != chip || pi >= ZVI_GBOND_PORTS || !(r.system.upi_ports & (1u << pi)))
        return zvi::raise(site, ZV_ERR_PORT);
    // The tables have room for 288 PHYs, but a link may use only the first 128.
    if (phy >= ZVI_GBOND_LINK_PHYS)
        return zvi::raise(site, ZV_ERR_PHY);
    // A PHY can carry one link per port; the same PHY number on the other port is a different link
    // and is allowed.
    for (ZV_U32 n = 0; n < r.system.max_links; n++)
        if (r.links[n].in_use && r.links[n].group && r.links[n].port == port && r.links[n].phy == phy)
            return zvi::raise(site, ZV_ERR_GBOND_LINK_IS_ALREADY_USED);
    // The link's transmit ring is built from the queue node's ring, so the node must be in use, of
    // the host kind and have a ring slot.
    ZVI_qnode_record *node = ZVI_RegistryQnodeGet(config->qnode);
    if (!node || !(node->in_use & ZVI_QNODE_IN_USE) || node->kind != ZVI_QNODE_KIND_HOST ||
        !node->body.host.ring_slot)
        return zvi::raise(site, ZV_ERR_QNODE);
    const ZV_U32 n = r.link_head;
    if (n == ZVI_GBOND_NONE)
        return zvi::raise(site, ZV_ERR_GBOND_NO_FREE_LINK);
    ZVI_gbond_link &l = r.links[n];
    const ZV_U32 old_tail = r.link_tail;
    (void)take_head(r.link_head, r.link_tail, l.next_free);
    // Comes after next_free has been read for the new list head, since it wipes that field too.
    l = ZVI_gbond_link{};
    l.in_use = 1;
    l.port = port;
    l.port_index = static_cast<ZV_U8>(pi);
    l.phy = static_cast<ZV_U16>(phy);
    l.group = group;
    // Looked up only now because it depends on port_index and phy. The state is saved before
    // link_set changes it, so that a failure can restore it.
    ZVI_registry_resource_entry &phy_entry = phy_device(r, l);
    const auto phy_state = phy_entry.state;
    auto fail = [&](ZV_status s) {
        /* A failed add gives back the slot, the ring and the entry it wrote,
           and the PHY's device entry its state. */
        phy_entry.state = phy_state;
        // The ring exists only if the failure came after its creation.
        if (l.ring.tx)
            (void)ZVI_IndRingDelete(&l.ring, ZVI_RING_TX);
        for (ZV_U32 w = 0; w < 4; w++)
            zvl_be_store32(link_entry(r, l) + 4 * w, 0);
        zvl_be_store32(ring_entry(r, l), 0);
        zvl_be_store32(ring_entry(r, l) + 4, 0);
        // The record is wiped after the table entries, whose addresses are computed from its
        // port_index and phy.
        l = ZVI_gbond_link{};
        l.next_free = r.link_head;
        r.link_head = n;
        r.link_tail = old_tail == ZVI_GBOND_NONE ? n : old_tail;
        return s;
    };
    if (ZV_status s = link_set(r, l, ZV_GBOND_LINK_ADD, config); ZV_ERROR_P(s))
        return fail(s);
    ZV_U32 block = 0;
    // Only host nodes reach this point, so body.host is the valid part of the node.
    if (ZV_status s = ZVI_IndRingCreate(&l.ring, ZVI_RING_TX, node->body.host.ring_slot, nullptr, 0, 0, 0, 0, &block);
        ZV_ERROR_P(s))
        return fail(zvi::raise(site, s));
    const uintptr_t re = ring_entry(r, l);
    const ZVI_qnode_host &h = node->body.host;
    zvl_be_store32(re, block);
    // Packs the bus fields two bits each. Ring bus 1, ring bank 2, buffer bus 3 and option 1 give
    // 1 + 8 + 48 + 64 = 121, or 0x79.
    zvl_be_store16(re + 6, static_cast<ZV_U16>((h.ring_bus & 3u) | (h.ring_bank & 3u) << 2 | (h.buffer_bus & 3u) << 4 |
                                               (config->ring_option == 1 ? kRingOptionFlag : 0)));
    // Counted only when nothing can fail any more, so the failure path has no count to undo. The
    // group delete refuses while this is not 0.
    grp->links++;
    return link_handle(chip, n);
}

ZV_status ZVI_GbondAtmLinkSet(ZV_handle link, ZV_U32, ZV_handle, ZV_U32 command, const ZV_gbond_atm_link *config,
                              ZV_handle)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(zvi::handle_chip(link));
    ZVI_gbond_link *l = link_of(r, link, nullptr);
    if (!l)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    return link_set(*r, *l, command, config);
}

ZV_status ZV_GbondAtmLinkModify(ZV_handle link, ZV_U32 command, const ZV_gbond_atm_link *config)
{
    const zvi::Site site = ZVI_SITE;
    LinkCall c(site, link);
    if (!c)
        return c.status;
    /* Adding and removing are the add and delete calls' own. */
    if (command == ZV_GBOND_LINK_ADD || (command & ZV_GBOND_LINK_REMOVE))
        return zvi::raise(site, ZV_ERR_CONFIG);
    return link_set(*c.r, *c.object, command, config);
}

ZV_status ZV_GbondAtmLinkInhibit(ZV_handle link, ZV_U32 direction) { return inhibit(ZVI_SITE, link, direction, true); }

ZV_status ZV_GbondAtmLinkUninhibit(ZV_handle link, ZV_U32 direction)
{
    return inhibit(ZVI_SITE, link, direction, false);
}

ZV_status ZVI_GbondAtmLinkStatisticsReset(ZV_handle link, ZV_stats_atm_gbond_link *statistics)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(zvi::handle_chip(link));
    ZVI_gbond_link *l = link_of(r, link, nullptr);
    if (!l)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    if (statistics)
        std::memset(statistics, 0, sizeof *statistics);
    // Eight words make up the 32 bytes that each PHY has in the statistics table.
    for (ZV_U32 w = 0; w < 8; w++)
        zvl_be_store32(link_stats(*r, *l) + 4 * w, 0);
    return ZV_OK;
}

ZV_status ZV_GbondAtmLinkDelete(ZV_handle link)
{
    const zvi::Site site = ZVI_SITE;
    LinkCall c(site, link);
    if (!c)
        return c.status;
    ZVI_gbond_link *l = c.object;
    const ZV_U32 n = c.index;
    // Direction 1 is closed in a step of its own before the remove rewrites the entry and deletes
    // the ring.
    if (ZV_status s = link_set(*c.r, *l, ZV_GBOND_LINK_SET_INHIBIT_1, nullptr); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = link_set(*c.r, *l, ZV_GBOND_LINK_REMOVE, nullptr); ZV_ERROR_P(s))
        return s;
    // Needs l->group, so it comes before that field is cleared. The count is not taken below 0.
    if (ZVI_gbond_group *grp = group_of(c.r, l->group, nullptr); grp && grp->links)
        grp->links--;
    // Finds the link by its handle, so it must run while in_use is still 1.
    if (ZV_status s = ZVI_GbondAtmLinkStatisticsReset(link, nullptr); ZV_ERROR_P(s))
        return s;
    l->group = 0;
    link_free(*c.r, n);
    return ZV_OK;
}

ZV_status ZV_GbondAtmLinkState(ZV_handle link, ZV_U32 *state)
{
    const zvi::Site site = ZVI_SITE;
    LinkCall c(site, link);
    if (!c)
        return c.status;
    const ZVI_gbond_link *l = c.object;
    // The handle is checked first, so a bad handle together with a null pointer reports the handle
    // error.
    if (!state)
        return zvi::raise(site, ZV_ERR_NULL_PTR);
    *state = l->state;
    return ZV_OK;
}

ZV_status ZV_GbondAtmLinkStatistics(ZV_handle link, ZV_stats_atm_gbond_link *statistics)
{
    const zvi::Site site = ZVI_SITE;
    if (!statistics)
        return zvi::raise(site, ZV_ERR_INIT);
    LinkCall c(site, link);
    if (!c)
        return c.status;
    const ZVI_gbond_link *l = c.object;
    std::memset(statistics, 0, sizeof *statistics);
    const uintptr_t e = link_stats(*c.r, *l);
    // Reads the words at bytes 16, 20 and 24 into counters 2, 3 and 4; the other counters stay
    // zero.
    for (ZV_U32 k = 0; k < 3; k++)
        statistics->counter[2 + k].low = zvl_be_load32(e + 16 + 4 * k);
    return ZV_OK;
}

ZV_status ZV_GbondAtmLinkStatisticsReset(ZV_handle link, ZV_stats_atm_gbond_link *statistics)
{
    const zvi::Site site = ZVI_SITE;
    if (!statistics)
        return zvi::raise(site, ZV_ERR_STATISTICS);
    Call c(site, zvi::handle_chip(link), zvi::Phase::AfterSysCommit);
    if (!c)
        return c.status;
    return ZVI_GbondAtmLinkStatisticsReset(link, statistics);
}

/* ---- the slots host I/O and the event dispatch call ---- */

ZV_status ZVI_GBondAtmLinkSend(ZV_handle link, ZV_data_unit *du)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(zvi::handle_chip(link));
    ZVI_gbond_link *l = link_of(r, link, nullptr);
    if (!l)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    // A link without a ring has nowhere to queue the cell.
    if (!l->ring.tx)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The cell is queued before the count goes up, so the count does not announce a cell that is
    // not in the ring. If the send fails, the count stays as it is.
    if (ZV_status s = ZVI_SendBuffer(r->chip, l->ring.tx, du); ZV_ERROR_P(s))
        return s;
    /* Word 2 counts the cells waiting on the link; the firmware takes them down. */
    const ZVI_memory_map *map = ZVI_MemoryMapGet(r->chip);
    const ZV_U8 zmm = map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_GBOND_VBUS_LINKS) : 0;
    // The increment goes by bus address, unlike the host accesses elsewhere. Word 2 of PHY 5 is at
    // byte 5 × 16 + 8 = 88 of the table.
    const ZV_U32 address = r->port[l->port_index].link_table.bus + ZV_U32{l->phy} * 16u + 8u;
    return ZVI_ZmmAtomicIncrement(r->chip, zmm, 4, address, nullptr);
}

ZV_status ZVI_GbondBdBlockGet(ZV_handle link, ZVI_host_ring **ring)
{
    if (zvi::handle_class(link) != ZVI_HANDLE_BONDING_LINK)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_gbond_link *l = ZVI_GbondAtmFetchLinkRes(link);
    // A null ring pointer is reported with the same error as a bad handle.
    if (!l || !ring)
        return ZVI_ERROR(ZV_ERR_HANDLE);
    *ring = l->ring.tx;
    return ZV_OK;
}

/* Signal context: reads only. */
ZV_U32 ZVI_GbondAtmGetLinkTag(ZV_U32 chip, ZV_U32 phy, ZV_U32 port_index, ZV_U32 *tag)
{
    // The chip number comes in as a plain value rather than from a handle, so it is bounded before
    // the registry lookup.
    const ZVI_gbond_record *r = chip < ZVI_CHIPS_MAX ? ZVI_RegistryGbond(chip) : nullptr;
    if (!r || !r->committed)
        return 0;
    for (ZV_U32 n = 0; n < r->system.max_links; n++) {
        const ZVI_gbond_link &l = r->links[n];
        // At most one link can match, because the add refuses a second one on the same port and
        // PHY. A return of 0 means that none was found and the tag was not written.
        if (l.in_use && l.group && l.port_index == port_index && l.phy == phy) {
            if (tag)
                *tag = l.tag;
            return 1;
        }
    }
    return 0;
}

} // extern "C"

namespace {

/* A group device found by its handle (class 32, the subtypes of an ATM
   bonding port): its record while the group is in use. Channels on the
   group count on it by this record whatever subtype their device handle
   carries. */
ZVI_device_record *group_device_record(ZV_handle device)
{
    ZVI_gbond_record *r = ZVI_RegistryGbond(zvi::handle_chip(device));
    const ZV_U32 i = zvi::handle_index(device);
    // The same range test as in group_of, but without comparing the stored handle, so the caller's
    // subtype makes no difference here.
    if (!r || !r->committed || i < ZVI_GBOND_GROUP_FIRST || i - ZVI_GBOND_GROUP_FIRST >= r->system.max_groups)
        return nullptr;
    const ZV_U32 g = i - ZVI_GBOND_GROUP_FIRST;
    return r->groups[g].in_use ? &r->group_devices[g].atm.head.device : nullptr;
}

/* The group's transmit queues, by the group's own shaping entry; a handle
   that names no group in use names no device. */
ZV_status group_flush(const ZVI_device_ref *d)
{
    if (!d || !d->record || !group_of(ZVI_RegistryGbond(d->chip), d->handle, nullptr))
        return ZVI_ERROR(ZV_ERR_DEVICE);
    return ZVI_DeviceFlushAtm(d);
}

/* A group of the packet-scheduled bonding port is flushed as a packet
   device: its own entry (keyed by its index, as its global TCPT entry names
   it) gives back its descriptors and is cleared with the shaping word of
   the rate limit in force, then its flow descriptor is stopped. */
ZV_status packet_group_flush(const ZVI_device_ref *d)
{
    // d may be null, so the record is fetched only when it is there; the check below then rejects
    // a null d before any use of it.
    ZVI_gbond_record *r = d ? ZVI_RegistryGbond(d->chip) : nullptr;
    ZV_U32 g = 0;
    if (!d || !d->record || !group_of(r, d->handle, &g))
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const ZV_U32 index =
        ZVI_TptIndexPkt(d->chip, zvi::find<zvi::slot::Tpt>(d->chip), zvi::handle_index(d->handle), d->record->phy, 0);
    // The rate in force is passed along so that clearing the entry does not lose the group's
    // limit; it is 0 when no limit is in force.
    if (ZV_status s = ZVI_PsuSwTqFlush(d->chip, index, r->group_devices[g].rate_limit); ZV_ERROR_P(s))
        return s;
    return zvi::module_call<&ZVI_service_ops::pkt_gftd_flush>(ZV_status{ZV_OK}, d->chip, zvi::handle_subtype(d->handle),
                                                              d->record);
}

/* The group devices of one kind of bonding port, found by their handles. */
ZVI_device_family group_family(const char *name, ZV_U8 first, ZV_U8 last, ZV_status (*flush)(const ZVI_device_ref *))
{
    // Value-initialised, so any field of the family that is not set below is zero or null.
    ZVI_device_family f{};
    f.name = name;
    f.handle_class = ZVI_HANDLE_BONDING_GROUP;
    f.subtype_first = first;
    f.subtype_last = last;
    f.flush = flush;
    f.record_of = group_device_record;
    return f;
}

} // namespace

extern "C" {

/* Groups of a bonding port that carries ATM cells (subtypes 0 and 1). */
extern const ZVI_device_family ZVI_GbondGroupDeviceFamily = group_family("G.bond group", 0, 1, group_flush);

/* Groups of a packet-scheduled bonding port (subtypes 5 and 6). */
extern const ZVI_device_family ZVI_GbondPacketGroupDeviceFamily =
    group_family("G.bond group, packet-scheduled", 5, 6, packet_group_flush);

} // extern "C"
