/*
 * IMA links: one PHY's ATM device bound to a group in one direction or
 * both. Adding a link prepares its engine block and buffers, posts the
 * link-add command and enables the device; the other operations post the
 * matching commands.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/ima/zvi_ima_link"
#include "core/zvi_status.h"

#include <cstdio>
#include <cstring>

#include "core/system/zvi_modules.h"
#include "core/zvi_device.h"
#include "core/zvi_display.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_2/atm/ima/zvi_ima_parts.h"
#include "zdrv_device.h"

namespace zvi::ima {
namespace {

/* ICP cell offsets spread over the links in bit-reversed order (M / 32 units). */
constexpr ZV_U8 kIcpOffset[32] = {0, 16, 8,  24, 4,  12, 20, 28, 2,  6,  10, 14, 18, 22, 26, 30,
                                  1, 3,  5,  7,  9,  11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31};

// The four UPI ranges of 288 indexes each run from 107 to 1258, so the TDI range starts directly
// after them at 1259. ZVI_ImaLinkPort relies on these bounds not overlapping.
constexpr ZV_U32 kUpiFirst = 107, kUpiPhys = 288, kTdiFirst = 1259, kTdiLast = 1274, kZmuxFirst = 3229,
                 kZmuxLast = 11627;

// Builds word w of the 14-word filler cell. The version picks the label in the top byte of word 1:
// version 1 gives 0x03006A6A, version 0 gives 0x01006A6A. Words 2 to 11 are plain 0x6A fill.
ZV_U32 filler(ZV_U32 w, ZV_U32 version)
{
    const ZV_U32 label = version ? 3 : 1;
    return w == 0 ? 0x0000000Bu : w == 1 ? label << 24 | 0x6A6A : w < 12 ? 0x6A6A6A6Au : w == 12 ? 0x6A6A0000u : 0x100u;
}

// Decides bit 31 of both the transmit and the receive control word, so the two directions of a
// group agree. A version 0 group gets it only through its flag.
bool alt_words(const ZVI_ima_group *g) { return g->version == 1 || (g->flags & ZV_IMA_GROUP_FLAG_ALT_1_0); }

// Version 1 gives 0x80000101. Version 0 gives 0x00200101, or 0x80200101 when the group's flag asks
// for the alternative words.
ZV_U32 tx_control2(const ZVI_ima_group *g)
{
    return (g->version == 1 ? 0x101u : 0x200101u) | (alt_words(g) ? 0x80000000u : 0);
}

/* The device of a link as the generic device layer keeps it. */
struct Device {
    // Null when the handle's index lies outside the device range, so callers test it before
    // reading the state.
    ZVI_registry_resource_entry *entry = nullptr;
    // Null also when the entry exists but its state lacks the record bit.
    ZVI_device_record *record = nullptr;
};

// Looks a device up without raising an error: a bad index or an absent record shows only as null
// pointers, and each caller decides whether that is a refusal.
Device link_device(ZV_U32 chip, ZV_handle device)
{
    Device d;
    const ZV_U32 i = handle_index(device);
    if (i < ZVI_DEVICE_FIRST || i > ZVI_DEVICE_LAST)
        return d;
    const ChipContext c = ChipContext::of(chip);
    d.entry = &c.entry(i);
    d.record = (d.entry->state & ZVI_DEVICE_STATE_RECORD) ? c.find<slot::Device>(i) : nullptr;
    return d;
}

/* Switches a link's device in both directions through its own family. */
ZV_status switch_device(ZVI_ima_system *s, ZVI_ima_link_record *l, bool on)
{
    const ZV_U32 chip = chip_of(s);
    const Device d = link_device(chip, l->device);
    if (!d.entry || !d.record || !d.record->family)
        return ZVI_ERROR(ZV_ERR_IMA_ILLEGAL_LINK_DEVICE);
    const bool enabled = d.entry->state & ZVI_DEVICE_STATE_ENABLED;
    // A device already in the wanted state counts as success. The family is not called again and
    // the mode words below are not rewritten.
    if (enabled == on)
        return ZV_OK;
    const ZVI_device_ref ref{chip, l->device, d.entry, d.record};
    auto verb = on ? d.record->family->enable : d.record->family->disable;
    if (!verb)
        return ZVI_ERROR(ZV_ERR_PORT);
    // The enabled bit changes only after the family's call succeeds, so a failed switch leaves the
    // recorded state as it was.
    if (ZV_status st = verb(&ref, ZV_DIRECTION_BOTH); ZV_ERROR_P(st))
        return st;
    if (on)
        d.entry->state |= ZVI_DEVICE_STATE_ENABLED;
    else
        d.entry->state &= ~ZVI_DEVICE_STATE_ENABLED;
    // Mode 1 links also carry the system's mode word in two places of their block. It is set once
    // the device is on and zeroed once it is off.
    if (l->mode == 1) {
        const uintptr_t b = ZVI_ImaLinkBlock(s, l->number);
        wr(b, lnk::kMode0, on ? s->upi_mode_word : 0);
        wr(b, lnk::kMode52, on ? s->upi_mode_word : 0);
    }
    return ZV_OK;
}

/* Checks the six alarm times; converts them only when all are sound. */
ZV_status ZVI_ImaLinkAlarmTicks(const ZVI_ima_system *s, const ZV_ima_link_alarm *a, ZV_U32 ticks[6])
{
    // The order is set then clear for each alarm, which alarm_store depends on: alarm a has its
    // set time at index 2a and its clear time at 2a + 1.
    const ZV_U32 v[6] = {a->set4, a->clear4, a->set8, a->clear8, a->set2, a->clear2};
    for (ZV_U32 i = 0; i < 6; i++) {
        // ZV_IMA_NONE passes through unconverted and later means that the stored threshold stays.
        if (v[i] == ZV_IMA_NONE) {
            ticks[i] = ZV_IMA_NONE;
            continue;
        }
        // A time must be a nonzero multiple of the tick period. With a period of 25, 100 becomes 4
        // ticks and 110 is refused. On refusal the array may be partly filled, so callers must not
        // use it.
        if (v[i] == 0 || v[i] % s->tick_period != 0)
            return ZVI_ERROR(ZV_ERR_IMA_SYSTEM_INVALID_ALARM_PERIOD);
        ticks[i] = v[i] / s->tick_period;
    }
    return ZV_OK;
}

// Cannot fail, which lets callers validate first and store later. Alarm 1, for example, takes
// ticks[2] as its set and ticks[3] as its clear threshold.
void alarm_store(ZVI_ima_link_record *l, const ZV_U32 ticks[6])
{
    for (ZV_U32 a = 0; a < 3; a++) {
        if (ticks[2 * a] != ZV_IMA_NONE)
            l->set_threshold[a] = ticks[2 * a];
        if (ticks[2 * a + 1] != ZV_IMA_NONE)
            l->clear_threshold[a] = ticks[2 * a + 1];
    }
}

/* Whether link number n's receive side, deleted from the group its record
   names, still waits for the engine's release: until then the engine reads
   the link's block for that group, and the release takes the link's device
   down. */
bool awaits_release(ZVI_ima_system *s, const ZVI_ima_link_record &l, ZV_U32 n)
{
    // The id is checked before it is used as a bit number and array index. The last comparison
    // matters because a record can keep an old group and id after that id has gone to another
    // link, whose pending removal must not block this one.
    const ZVI_ima_group *held = l.id < 32 ? group_of(s, l.group) : nullptr;
    return held && (held->rx_pending_removal & id_bit(l.id)) && held->link_number[l.id] == n;
}

} // namespace

// Writes the transmit side of a link's block, for a new link or, with reset true, for one already
// in the group. A new link must be set up before the caller updates tx_count and tx_links, because
// both are read here as the group stood without it.
void link_tx_setup(ZVI_ima_system *s, ZVI_ima_group *g, ZVI_ima_link_record *l, bool reset)
{
    const uintptr_t lb = ZVI_ImaLinkBlock(s, l->number), block = ZVI_ImaGroupBlock(s, g->index);
    const ZV_U32 k = g->frame_length, id = l->id;
    // A count of zero means this is the group's first transmit link, so the group's port word is
    // written once and not again for later links.
    if (!reset && g->tx_count == 0)
        wr(block, blk::kTxPort, ZV_U32{s->kind_code} << 19 | 0x4000);
    // Read before the block is cleared, because the reset path writes this value back instead of
    // working it out again.
    const ZV_U32 keep64 = rd(lb, lnk::kTxControl);
    zvi_clear_zelbus(lb + lnk::kTxInit, 20);
    wr(block, blk::kTxLinkNumbers + 4 * id, l->number);
    // Packs link number, link id and ICP offset. The table counts in units of M / 32 cells, so the
    // shift by k scales it to the frame: with k = 2 (M = 128), id 3 gives 24 << 2 = 96, and link 5
    // with that id writes 0x00050360.
    wr(lb, lnk::kTxIdent, ZV_U32{l->number} << 16 | id << 8 | ZV_U32{kIcpOffset[id]} << k);
    // Each link owns eight 64-byte slots in this area and the first four get a filler cell. Link 3
    // starts at slot 24, byte offset 1536.
    for (ZV_U32 e = 0; e < 4; e++)
        for (ZV_U32 w = 0; w < 14; w++)
            wr(s->area2, (ZV_U32{l->number} * 8 + e) * 64 + 4 * w, filler(w, g->version));
    wr(lb, lnk::kTxInit2, 0x101);
    wr(lb, lnk::kTxInit, 1);
    // A reset keeps the old control word and sets 0x40 again if the link is inhibited, so the
    // inhibition survives. A new link needs no such bit, since deletion clears the inhibit masks.
    if (reset) {
        wr(lb, lnk::kTxControl, keep64);
        wr(lb, lnk::kTxControl2, tx_control2(g) | ((g->tx_inhibited & id_bit(id)) ? 0x40u : 0));
        return;
    }
    const ZV_U32 w24 = rd(block, 24), ref = (rd(block, blk::kTimingRef) >> 8) & 0xFF;
    // With tx_clock 0, 0x3B applies only if the group already has transmit links. The first link
    // gets 64 >> k, which is 16 for k = 2.
    const ZV_U32 a = (g->tx_clock == 0 && g->tx_links) ? 0x3Bu : 64u >> k;
    // The reference link, or any link when tx_clock is 1, takes bits 16 to 23 of the group word;
    // the others take bits 8 to 15.
    const ZV_U32 b = (id == ref || g->tx_clock == 1) ? (w24 >> 16) & 0xFF : (w24 >> 8) & 0xFF;
    wr(lb, lnk::kTxControl, (a | b) << 24 | g->index);
    wr(lb, lnk::kTxControl2, tx_control2(g));
}

// Writes the receive side of a link's block. As with link_tx_setup, reset tells a link already in
// the group from a new one.
void link_rx_setup(ZVI_ima_system *s, ZVI_ima_group *g, ZVI_ima_link_record *l, bool reset)
{
    const uintptr_t lb = ZVI_ImaLinkBlock(s, l->number);
    // These words are zeroed only for a new link; a reset leaves their contents standing.
    if (!reset) {
        for (ZV_U32 off = 144; off <= 164; off += 4)
            wr(lb, off, 0);
        for (ZV_U32 off : {192u, 176u, 180u})
            wr(lb, off, 0);
        zvi_clear_zelbus(lb + 76, 52);
    }
    zvi_clear_zelbus(lb + 4, 48);
    wr(lb, lnk::kGroup, ZV_U32{g->index} << 16);
    wr(lb, lnk::kSymmetric, g->symmetry == 0 ? 0x40000000u : 0);
    wr(lb, lnk::kNumber, ZV_U32{l->number} << 16);
    wr(lb, lnk::kDelay, ZV_U32{s->shift} << 16 | s->mask);
    // The links' delay entries lie back to back, depth entries of 64 bytes per link. With a depth
    // of 128, link 3 owns entries 384 to 511. Only the words at 0 and 52 of each entry are zeroed.
    for (ZV_U32 e = 0; e < s->depth; e++) {
        const ZV_U32 at = (ZV_U32{l->number} * s->depth + e) * 64u;
        wr(s->delay, at, 0);
        wr(s->delay, at + 52, 0);
    }
    // Bit 0x40 restores a receive inhibition after a reset; a new link starts without it.
    wr(lb, lnk::kRxControl, ZV_U32{l->id} << 16 | 0x10F | (alt_words(g) ? 0x80000000u : 0) |
                                (reset && (g->rx_inhibited & id_bit(l->id)) ? 0x40u : 0));
}

// Posts the given command for both directions of one link, then takes its device down, resets the
// link and brings the device up again. The first failure ends the sequence, so the link can be
// left with its device disabled.
ZV_status link_cycle(ZVI_ima_system *s, ZVI_ima_group *g, ZV_U32 code, ZV_U32 number)
{
    ZVI_ima_link_record *l = &s->links[number];
    if (ZV_status st = drain(s, g); ZV_ERROR_P(st))
        return st;
    ZVI_ImaCmdWrite(s, g, ZVI_ImaGroupBlock(s, g->index), code, number, number, id_bit(l->id), 0);
    if (ZV_status st = drain(s, g); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_ImaLinkDisable(s, l); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = ZVI_ImaLinkReset(g->handle, number, number); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = drain(s, g); ZV_ERROR_P(st))
        return st;
    return ZVI_ImaLinkEnable(s, l);
}

} // namespace zvi::ima

using namespace zvi;
using namespace zvi::ima;

extern "C" {

uintptr_t ZVI_ImaLinkBlock(const ZVI_ima_system *s, ZV_U32 link)
{
    return s->link_blocks + uintptr_t{link} * ZVI_IMA_LINK_BLOCK_BYTES;
}

// Returns 1 for a port mode of 9 and 3 for anything else. The 1 is what makes switch_device write
// the extra mode words.
ZV_U32 ZVI_ImaUpiPortMode(ZV_U32 chip, ZV_U32 upi)
{
    return module_value<&ZVI_service_ops::upi_port_mode>(0, chip, upi) == 9 ? 1 : 3;
}

// Translates a device handle into link number, mode and PHY by the range its index falls in. Each
// output pointer may be null, and nothing is written through them on failure.
ZV_status ZVI_ImaLinkPort(ZV_handle device, ZV_U32 *link, ZV_U32 *mode, ZV_U32 *phy)
{
    const ZV_U32 chip = handle_chip(device), i = handle_index(device);
    const ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED);
    ZV_U32 n = 0, m = 0, p = 0;
    if (i >= kUpiFirst && i < kUpiFirst + 4 * kUpiPhys) {
        // Index 400 is 293 past the first, which gives UPI 1 and PHY 5; the link number is then
        // first_link[1] + 5.
        const ZV_U32 u = (i - kUpiFirst) / kUpiPhys;
        p = (i - kUpiFirst) % kUpiPhys;
        n = s->first_link[u] + p;
        m = ZVI_ImaUpiPortMode(chip, u);
    } else if (i >= kTdiFirst && i <= kTdiLast) {
        // Mode stays 0 in this range, and the link number equals the PHY.
        p = n = i - kTdiFirst;
    } else if (i >= kZmuxFirst && i <= kZmuxLast) {
        const ZVI_device_record *r = link_device(chip, device).record;
        if (!r)
            return ZVI_ERROR(ZV_ERR_IMA_ILLEGAL_LINK_DEVICE);
        n = r->phy;
        // A zmux_phy of 0xFFFF means none is set, so the record's own PHY serves for both values.
        p = r->zmux_phy == 0xFFFF ? r->phy : r->zmux_phy;
        m = 2;
    } else {
        return ZVI_ERROR(ZV_ERR_IMA_ILLEGAL_LINK_DEVICE);
    }
    if (link)
        *link = n;
    if (mode)
        *mode = m;
    if (phy)
        *phy = p;
    return ZV_OK;
}

ZV_status ZVI_ImaLinkEnable(ZVI_ima_system *s, ZVI_ima_link_record *l) { return switch_device(s, l, true); }
ZV_status ZVI_ImaLinkDisable(ZVI_ima_system *s, ZVI_ima_link_record *l) { return switch_device(s, l, false); }

// Converts all six times before storing any, so a refused configuration leaves the link's
// thresholds untouched.
ZV_status ZVI_ImaLinkCheckAlarmConfig(const ZVI_ima_system *s, ZVI_ima_link_record *l, const ZV_ima_link_alarm *alarm)
{
    ZV_U32 ticks[6];
    if (ZV_status st = ZVI_ImaLinkAlarmTicks(s, alarm, ticks); ZV_ERROR_P(st))
        return st;
    alarm_store(l, ticks);
    return ZV_OK;
}

// Runs in two halves: everything that can be refused is checked first, then the record is claimed,
// each direction is set up and command 1 is posted. Only the device enable can still fail after
// that, and it undoes the add. The return value is the new link's handle or an error status.
ZV_handle ZV_ImaLinkAdd(ZV_handle group, ZV_handle tx_device, ZV_handle rx_device, const ZV_ima_link *link)
{
    const zvi::Site site = ZVI_SITE;
    if (!link)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Op op(site, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    if (!find<slot::Atm>(op.chip()))
        return op.fail(ZV_ERR_ZDRV);
    ZVI_ima_system *s = op.s;
    ZVI_ima_group *g = op.g;
    const ZV_U32 rate = ZVI_ImaLinkRate(g);
    if (s->remaining < rate)
        return op.fail(ZV_ERR_IMA_SYSTEM_BANDWIDTH_EXCEEDED);
    if (ZV_status st = ZVI_ImaCmdQueueCheck(g, op.block); ZV_ERROR_P(st))
        return op.done(st);
    ZV_U32 id = link->link_id;
    /* A receive side deleted but not yet released by the engine keeps its
       id: the release finds the link by it. */
    const ZV_U32 used = g->tx_links | g->rx_links | g->rx_pending_removal;
    // Takes the lowest free id: with ids 0, 1 and 3 used, the new link gets 2.
    if (id == ZV_IMA_LINK_ID_ANY) {
        id = 0;
        while (id < 32 && (used & id_bit(id)))
            id++;
        if (id == 32)
            return op.fail(ZV_ERR_IMA_LINK_ID_IN_USE);
    } else if (id >= 32) {
        return op.fail(ZV_ERR_IMA_LINK_ID_INVALID);
    } else if (used & id_bit(id)) {
        return op.fail(ZV_ERR_IMA_LINK_ID_IN_USE);
    }
    const ZV_U32 dir = link->direction;
    ZV_handle device;
    // A link in both directions must name the same device twice; two different handles fall
    // through to the refusal at the end.
    if (dir == 2 && tx_device == rx_device)
        device = tx_device;
    else if (dir == 1)
        device = rx_device;
    else if (dir == 0)
        device = tx_device;
    else
        return op.fail(ZV_ERR_IMA_ILLEGAL_LINK_DEVICE);
    if (zvi::handle_chip(device) != op.chip())
        return op.fail(ZV_ERR_IMA_ILLEGAL_LINK_DEVICE);
    const Device dev = link_device(op.chip(), device);
    // An index outside the device range yields no entry and passes here, but ZVI_ImaLinkPort then
    // refuses it.
    if (dev.entry && (dev.entry->state & ZVI_DEVICE_STATE_ENABLED))
        return op.fail(ZV_ERR_DEVICE_NOT_DISABLED);
    ZV_U32 n = 0, mode = 0, phy = 0;
    if (ZV_status st = ZVI_ImaLinkPort(device, &n, &mode, &phy); ZV_ERROR_P(st))
        return op.done(st);
    // The number indexes the links array next, so it must be in range first.
    if (n >= s->total_links)
        return op.fail(ZV_ERR_IMA_PORT_EXCEEDS_ALLOCATION);
    const bool tx = dir == 0 || dir == 2, rx = dir == 1 || dir == 2;
    ZVI_ima_link_record *l = &s->links[n];
    /* Every refusal comes before the record or the engine changes. */
    ZV_U32 ticks[6];
    if (ZV_status st = ZVI_ImaLinkAlarmTicks(s, &link->alarm, ticks); ZV_ERROR_P(st))
        return op.done(st);
    /* One record holds a link number in one group: a link bound in either
       direction is refused in both, or another group would take its record
       over while the first still drives its block. */
    if (l->state & ZVI_IMA_LINK_IN_TX)
        return op.fail(ZV_ERR_IMA_LINK_ALLOCATION_TX);
    if ((l->state & ZVI_IMA_LINK_IN_RX) || awaits_release(s, *l, n))
        return op.fail(ZV_ERR_IMA_LINK_ALLOCATION_RX);

    const ZV_U8 keep_reenable = (l->state & ZVI_IMA_LINK_REENABLE) && l->device == device;
    (void)keep_reenable;
    l->device = device;
    l->group = g->index;
    l->id = static_cast<ZV_U8>(id);
    l->number = static_cast<ZV_U16>(n);
    l->phy = static_cast<ZV_U16>(phy);
    l->rx = rx, l->tx = tx;
    l->mode = static_cast<ZV_U8>(mode);
    // Assigning rather than or-ing drops all earlier state bits. The re-enable bit makes the
    // receive branch below switch the device on.
    l->state = ZVI_IMA_LINK_REENABLE;
    // Maps the id back to the link number; awaits_release and ZVI_ImaLinkDelete find the link
    // through it.
    g->link_number[id] = static_cast<ZV_U16>(n);
    // System defaults go in first, so a time given as ZV_IMA_NONE ends up with the default, not
    // with a value from the record's previous use.
    for (ZV_U32 a = 0; a < 3; a++)
        l->set_threshold[a] = s->alarm_set, l->clear_threshold[a] = s->alarm_clear;
    alarm_store(l, ticks);
    const ZV_U32 bit = id_bit(id);
    if (tx) {
        link_tx_setup(s, g, l, false);
        g->tx_awaiting |= bit, g->tx_links |= bit;
        l->state |= ZVI_IMA_LINK_IN_TX;
        g->tx_count++;
        ZVI_ImaSetAsuLoopLimit(s, g);
    }
    // A zero count marks the group's first receive link, which writes the group's lookup word; the
    // count goes up only further down.
    if (rx) {
        if (g->rx_count == 0)
            wr(op.block, blk::kLookup, ZVI_ImaLookupWord(s, g->index, mode != 0));
        const ZV_U32 keep_device = l->device;
        const ZV_handle keep_handle = l->handle;
        const ZV_U16 number = l->number, lphy = l->phy;
        const ZV_U8 lg = l->group, lid = l->id, ltx = l->tx, lrx = l->rx, lmode = l->mode, lstate = l->state;
        ZV_U32 set[3], clr[3];
        std::memcpy(set, l->set_threshold, sizeof set), std::memcpy(clr, l->clear_threshold, sizeof clr);
        // Wipes the record except for the fields saved above. A new field that must outlive this
        // point has to be saved and restored as well. The saved state includes the transmit bit
        // set just before.
        std::memset(l, 0, sizeof *l);
        l->device = keep_device, l->handle = keep_handle, l->number = number, l->phy = lphy;
        l->group = lg, l->id = lid, l->tx = ltx, l->rx = lrx, l->mode = lmode, l->state = lstate;
        std::memcpy(l->set_threshold, set, sizeof set), std::memcpy(l->clear_threshold, clr, sizeof clr);
        link_rx_setup(s, g, l, false);
        g->rx_awaiting |= bit, g->rx_links |= bit;
        l->state |= ZVI_IMA_LINK_IN_RX;
        g->rx_count++;
        if (l->state & ZVI_IMA_LINK_REENABLE) {
            // The device comes up only after its receive block is ready.
            if (ZV_status st = ZVI_ImaLinkEnable(s, l); ZV_ERROR_P(st)) {
                /* The add did not happen: its masks and counts go back. */
                g->rx_awaiting &= ~bit, g->rx_links &= ~bit, g->rx_count--;
                if (tx) {
                    g->tx_awaiting &= ~bit, g->tx_links &= ~bit, g->tx_count--;
                    ZVI_ImaSetAsuLoopLimit(s, g);
                }
                l->state = 0;
                return op.done(st);
            }
            l->state &= ~ZVI_IMA_LINK_REENABLE;
        }
    }
    // Follows every change to the masks and counts and comes before the command, so the engine is
    // told of the link after the group's counts are written.
    write_link_counts(s, g);
    // Remembers the rate per id so that deleting the group returns exactly this amount.
    g->link_rate[id] = rate;
    // A direction the link does not carry is passed as kNoLink.
    ZVI_ImaCmdWrite(s, g, op.block, 1, tx ? n : kNoLink, rx ? n : kNoLink, bit, 0);
    l->handle = zvi::handle_make(ZVI_HANDLE_IMA_LINK, s->interface_index, op.chip(), n);
    return op.done(l->handle);
}

/* The link (low 8 bits of its handle) of a group operation. */
static ZVI_ima_link_record *group_link(Op &op, ZV_handle link, ZV_status &st)
{
    // On failure the status is already set through op.fail, so callers return st as it is.
    const ZV_U32 n = link & 0xFF;
    if (zvi::handle_class(link) != ZVI_HANDLE_IMA_LINK) {
        st = op.fail(ZV_ERR_HANDLE);
        return nullptr;
    }
    // The number comes from the caller's handle, so it is bounded before it indexes the links
    // array.
    if (n == 255 || n >= op.s->total_links) {
        st = op.fail(ZV_ERR_IMA_LINK_NOT_INITIALIZED);
        return nullptr;
    }
    ZVI_ima_link_record *l = &op.s->links[n];
    /* a link of another chip's system is none of this group's */
    if (zvi::handle_chip(link) != op.chip() || l->group != op.g->index ||
        !(l->state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX))) {
        st = op.fail(ZV_ERR_IMA_LINK_NOT_IN_GROUP);
        return nullptr;
    }
    return l;
}

// Transmit membership ends at once, while the receive side moves to the pending mask and keeps its
// id reserved until the engine releases it. The device is not switched off here.
ZV_status ZV_ImaLinkDelete(ZV_handle group, ZV_handle link)
{
    Op op(ZVI_SITE, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    ZV_status st = ZV_OK;
    ZVI_ima_link_record *l = group_link(op, link, st);
    if (!l)
        return st;
    if (ZV_status q = ZVI_ImaCmdQueueCheck(op.g, op.block); ZV_ERROR_P(q))
        return op.done(q);
    ZVI_ima_group *g = op.g;
    const ZV_U32 bit = id_bit(l->id);
    // Both directions are noted before their state bits are cleared, because the command at the
    // end still needs them.
    const bool tx = l->state & ZVI_IMA_LINK_IN_TX, rx = l->state & ZVI_IMA_LINK_IN_RX;
    if (tx) {
        l->state &= ~ZVI_IMA_LINK_IN_TX;
        g->tx_links &= ~bit, g->tx_inhibited &= ~bit;
        g->tx_count--;
        ZVI_ImaSetAsuLoopLimit(op.s, g);
    }
    if (rx) {
        l->state &= ~ZVI_IMA_LINK_IN_RX;
        g->rx_pending_removal |= bit;
        g->rx_links &= ~bit, g->rx_inhibited &= ~bit, g->alarm4_links &= ~bit;
    }
    g->tx_awaiting &= ~bit, g->rx_awaiting &= ~bit, g->lasr_links &= ~bit, g->waiting &= ~bit;
    ZVI_ImaCmdWrite(op.s, g, op.block, 2, tx ? l->number : kNoLink, rx ? l->number : kNoLink, bit, 0);
    return op.done(ZV_OK);
}

// Records the inhibition in the group's masks and posts command 3 to set it or 4 to lift it. The
// masks must stay right, since a later link reset rebuilds the 0x40 control bits from them.
static ZV_status link_inhibit(ZV_handle group, ZV_handle link, bool on)
{
    Op op(ZVI_SITE, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    /* Uninhibiting a link that carries neither direction names no link at all. */
    if (!on && zvi::handle_class(link) == ZVI_HANDLE_IMA_LINK && (link & 0xFF) < op.s->total_links &&
        !(op.s->links[link & 0xFF].state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX)))
        return op.fail(ZV_ERR_IMA_LINK_NOT_INITIALIZED);
    ZV_status st = ZV_OK;
    ZVI_ima_link_record *l = group_link(op, link, st);
    if (!l)
        return st;
    if (ZV_status q = ZVI_ImaCmdQueueCheck(op.g, op.block); ZV_ERROR_P(q))
        return op.done(q);
    const ZV_U32 bit = id_bit(l->id);
    const bool tx = l->state & ZVI_IMA_LINK_IN_TX, rx = l->state & ZVI_IMA_LINK_IN_RX;
    // Only directions the link carries are touched, so a one-way link leaves the other mask alone.
    if (tx)
        op.g->tx_inhibited = on ? op.g->tx_inhibited | bit : op.g->tx_inhibited & ~bit;
    if (rx)
        op.g->rx_inhibited = on ? op.g->rx_inhibited | bit : op.g->rx_inhibited & ~bit;
    ZVI_ImaCmdWrite(op.s, op.g, op.block, on ? 3 : 4, tx ? l->number : kNoLink, rx ? l->number : kNoLink, bit, 0);
    return op.done(ZV_OK);
}

ZV_status ZV_ImaLinkInhibit(ZV_handle group, ZV_handle link) { return link_inhibit(group, link, true); }
ZV_status ZV_ImaLinkUninhibit(ZV_handle group, ZV_handle link) { return link_inhibit(group, link, false); }

ZV_status ZV_ImaLinkSetDefect(ZV_handle link, ZV_U32 defect)
{
    const zvi::Site site = ZVI_SITE;
    if (defect > 1)
        return zvi::raise(site, ZV_ERR_PARAMETER);
    Op op(site, link, Op::Link, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    // The group comes from the link's record, which can still name one after deletion; the state
    // bits show whether the link is really bound.
    ZVI_ima_group *g = group_of(op.s, op.l->group);
    if (!g || !(op.l->state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX)))
        return op.fail(ZV_ERR_IMA_LINK_NOT_INITIALIZED);
    return op.done(post(op.s, g, 11, defect, op.l->number, 0, 0));
}

// Updates only the thresholds in the link's record; times given as ZV_IMA_NONE keep their present
// values.
ZV_status ZV_ImaLinkReconfigure(ZV_handle link, const ZV_ima_link_alarm *alarm)
{
    const zvi::Site site = ZVI_SITE;
    if (!alarm)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Op op(site, link, Op::Link, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    if (!(op.l->state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX)))
        return op.fail(ZV_ERR_ZDRV);
    return op.done(ZVI_ImaLinkCheckAlarmConfig(op.s, op.l, alarm));
}

// Sets up a link's blocks again and posts command 1 for it, without touching the masks or counts.
// A number at or above total_links skips its direction.
ZV_status ZVI_ImaLinkReset(ZV_handle group_handle, ZV_U32 t, ZV_U32 r)
{
    if (zvi::handle_class(group_handle) != ZVI_HANDLE_IMA_GROUP || is_system(group_handle))
        return ZVI_ERROR(ZV_ERR_HANDLE);
    ZVI_ima_system *s = ZVI_ImaSystemOf(zvi::handle_chip(group_handle));
    if (!s)
        return ZVI_ERROR(ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED);
    if (!s->committed)
        return ZVI_ERROR(ZV_ERR_IMA_SYS_COMMIT_NOT_DONE);
    ZVI_ima_group *g = group_of(s, group_index(group_handle));
    if (!g)
        return ZVI_ERROR(ZV_ERR_IMA_GROUP_NOT_INITIALIZED);
    const uintptr_t block = ZVI_ImaGroupBlock(s, g->index);
    if (ZV_status st = ZVI_ImaCmdQueueCheck(g, block); ZV_ERROR_P(st))
        return st;
    // The command carries a single id bit. If both directions are given the receive link's id
    // wins, so t and r should name the same link, as link_cycle does.
    ZV_U32 id = kNoLink;
    if (t < s->total_links) {
        link_tx_setup(s, g, &s->links[t], true);
        id = s->links[t].id;
    }
    if (r < s->total_links) {
        link_rx_setup(s, g, &s->links[r], true);
        id = s->links[r].id;
    }
    // Still unset when both directions were skipped, so no command is posted for nothing.
    if (id >= 32)
        return ZVI_ERROR(ZV_ERR_IMA_LINK_NOT_INITIALIZED);
    ZVI_ImaCmdWrite(s, g, block, 1, t < s->total_links ? t : kNoLink, r < s->total_links ? r : kNoLink, id_bit(id), 0);
    // If the group's test runs on this link, its pattern is posted again after the reset.
    if (g->test_active && g->test_link_id == id)
        return post(s, g, 9, id, g->test_pattern, 0, 0);
    return ZV_OK;
}

// Works on a whole group, not one link: it returns the rates of all its links and disables the
// devices of those with a receive side, present or pending. The group's masks stay as they are.
ZV_status ZVI_ImaLinkDelete(ZV_U32 chip, ZV_U32 gi)
{
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s)
        return ZVI_ERROR(ZV_ERR_IMA_SYSTEM_NOT_INITIALIZED);
    if (!s->committed)
        return ZVI_ERROR(ZV_ERR_IMA_SYS_COMMIT_NOT_DONE);
    ZVI_ima_group *g = group_of(s, gi);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IMA_GROUP_NOT_INITIALIZED);
    for (ZV_U32 id = 0; id < 32; id++) {
        const ZV_U32 bit = id_bit(id);
        if (!((g->tx_links | g->rx_links | g->rx_pending_removal) & bit))
            continue;
        /* Every link still in the group gives its rate back: a transmit-only
           link too, and a link pending removal, which waits for the engine's
           release a deleted group never gets. */
        s->remaining += g->link_rate[id];
        // Zeroed so that a second call, after a disable failed midway, does not return the same
        // rate twice.
        g->link_rate[id] = 0;
        if (!((g->rx_links | g->rx_pending_removal) & bit))
            continue;
        ZVI_ima_link_record *l = &s->links[g->link_number[id]];
        if (ZV_status st = ZVI_ImaLinkDisable(s, l); ZV_ERROR_P(st))
            return st;
        // Marks the link as one whose device was taken down here.
        l->state |= ZVI_IMA_LINK_REENABLE;
    }
    return ZV_OK;
}

void ZVI_ImaLinkDisplay(ZV_U32 level, ZV_handle link)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(link));
    ZVI_Dump_string(level, level, "Ima link handle", text);
    const ZVI_ima_system *s = ZVI_ImaSystemOf(zvi::handle_chip(link));
    // The two headings appear only if the chip has an IMA system and the handle's subtype matches
    // its interface.
    if (s && zvi::handle_subtype(link) == s->interface_index) {
        ZVI_Dump_string(level, level, "Tx link", "");
        ZVI_Dump_string(level, level, "Rx link", "");
    }
}

void ZVI_ImaTxLinkDisplay(ZV_U32, ZV_handle) {}
void ZVI_ImaRxLinkDisplay(ZV_U32, ZV_handle) {}

} // extern "C"
