/*
 * The IMA periodic work, run by the application's tick call of ZV_ImaEvent:
 * the one-second statistics, the alarm timing, both engine rings, the SCCI
 * audit and the far-end link-id audit.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/ima/zvi_ima_event"
#include "core/zvi_status.h"

#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_service.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/ima/zvi_ima_parts.h"
#include "zvl_platform.h"

extern "C" {
// Longest duration ZV_ImaEvent has measured for one ZVI_ImaOneSecondStatistics call, in the unit
// ZVI_TimeDelta yields. It is one global for all systems and only rises; nothing here resets it.
ZV_U32 statistics_time = 0;
ZV_U32 alarm_timing_time = 0;
}

namespace zvi::ima {
namespace {

// The entry copied out of the event ring must fit in this many words; the highest words used are
// the group set that starts at word 210.
constexpr ZV_U32 kEntryWords = 256;
// The position in this table is the alarm index used for set_counter, clear_counter, both
// thresholds and kOccurrence, while the value is the bit in alarms, set_requests and
// clear_requests. Index 2 is therefore alarm bit 2, not bit 4.
constexpr ZV_U32 kAlarmBits[3] = {4, 8, 2};
// Masks for the 16-bit value from link_word, by alarm index. A hit means the condition occurred
// since the last entry, even if it is gone again or present again now.
constexpr ZV_U32 kOccurrence[3] = {0x4400, 0x2200, 0x1100};
constexpr ZV_U32 kSetUnavailable = 0xA0200000u, kClearUnavailable = 0xA2200000u;

bool accepted_kind(ZV_U32 kind) { return kind <= 11 && kind != 3 && kind != 5 && kind != 10; }

// Eight links share a word, four bits each, with the lowest number in the top bits. Link 10 is in
// entry[1], shifted right by (7 - 2) * 4 = 20.
ZV_U32 link_status(const ZV_U32 *entry, ZV_U32 n) { return (entry[n / 8] >> ((7 - n % 8) * 4)) & 0xF; }
// Two links share a word from word 42 on, the even one in the upper half. Link 5 is the lower half
// of entry[44].
ZV_U32 link_word(const ZV_U32 *entry, ZV_U32 n)
{
    const ZV_U32 w = entry[42 + n / 2];
    return n % 2 == 0 ? w >> 16 : w & 0xFFFF;
}

/* Runs `f(id, link record, link block)` over the links of `mask`. */
template <typename F> void each(ZVI_ima_system *s, ZVI_ima_group *g, ZV_U32 mask, F f)
{
    // The mask holds link ids within the group, whereas records and blocks are indexed by the
    // physical link number, so link_number translates between them. An id whose number is not
    // below total_links is skipped without an error.
    for (ZV_U32 id = 0; id < 32; id++)
        if (mask & id_bit(id)) {
            const ZV_U32 n = g->link_number[id];
            if (n < s->total_links)
                f(id, s->links[n], ZVI_ImaLinkBlock(s, n));
        }
}

// Visits the groups of group_set that have a record and stops at the first error, so the groups
// after a failing one are not served in that call. A callback that must not hold up the others has
// to return ZV_OK.
template <typename F> ZV_status each_group(ZVI_ima_system *s, F f)
{
    ZV_U32 it[ZVI_IMA_SET_WORDS];
    for (ZV_U32 gi = ZVI_ima_iterator_start(it, s->group_set); gi < ZVI_IMA_NO_GROUP; gi = ZVI_ima_iterator_next(it, gi))
        if (ZVI_ima_group *g = group_of(s, gi))
            if (ZV_status st = f(g, ZVI_ImaGroupBlock(s, gi)); ZV_ERROR_P(st))
                return st;
    return ZV_OK;
}

/* The set and clear requests of alarm a (index 0-2) as one condition reading. */
void alarm_rules(ZVI_ima_link_record &l, ZV_U32 a, bool present, ZV_U32 word)
{
    // Only opens, restarts or drops requests; ZVI_ImaAlarmTiming counts them and changes the alarm
    // itself. A present condition cancels the clearing of a raised alarm, or opens a set request.
    // An absent one drops the set request at once, so an alarm needs an unbroken presence. The
    // clear request is opened once and its counter left running on later readings.
    const ZV_U32 bit = kAlarmBits[a];
    if (present) {
        if (l.alarms & bit) {
            l.clear_counter[a] = 0;
            l.clear_requests &= ~bit;
        } else if (!(l.set_requests & bit)) {
            l.set_requests |= bit;
            l.set_counter[a] = 0;
        } else if (word & kOccurrence[a]) {
            // The condition is present at both readings but occurred anew in between, so the time
            // it has lasted starts again from zero.
            l.set_counter[a] = 0;
        }
    } else {
        if ((l.alarms & bit) && !(l.clear_requests & bit)) {
            l.clear_requests |= bit;
            l.clear_counter[a] = 0;
        }
        l.set_counter[a] = 0;
        l.set_requests &= ~bit;
    }
}

/* Sets or clears bit 30 of a link's receive control word through a ZMM host
   command: the engine writes that word too. */
ZV_status unavailable_mark(ZVI_ima_system *s, ZVI_ima_link_record &l, bool set)
{
    const ZV_U32 chip = chip_of(s);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 zmm = map ? ZVI_MemoryBusOfVirtualBus(map, ZVI_IMA_VBUS_LINKS) : 0;
    ZV_U32 command = set ? kSetUnavailable : kClearUnavailable;
    // The data word is a mask: bit 30 alone for setting, everything but bit 30 for clearing, so
    // the other bits of the control word survive.
    ZV_U32 data = set ? 0x40000000u : 0xBFFFFFFFu;
    ZV_U32 address = s->link_bus + ZV_U32{l.number} * ZVI_IMA_LINK_BLOCK_BYTES + lnk::kRxControl;
    l.uas_bit = set;
    // Only the result 1 counts as done by the platform hook. With any other result the same
    // command goes through the driver's own routine.
    if (ZVL_ZmmHostCmd(chip, zmm, &command, &data, &address) == 1)
        return ZV_OK;
    return ZVI_ZmmHostCmdLocal(chip, zmm, &command, &data, &address);
}

/* The group's own LASR for `links`, or the links wait for the next one. */
ZV_status lasr_or_wait(ZVI_ima_system *s, ZVI_ima_group *g, ZV_U32 links)
{
    // A group has one LASR under way at a time, marked by a nonzero lasr_links. Links that come
    // later collect in waiting, and group_request asks for another run once both sides have
    // started.
    if (g->lasr_links == 0)
        return ZVI_ImaGroupLasr(chip_of(s), g->index, links);
    g->waiting |= links;
    return ZV_OK;
}

/* One entry of the group event ring, for one group. */
ZV_status group_event(ZVI_ima_system *s, ZVI_ima_group *g, uintptr_t block, const ZV_U32 *entry)
{
    // R, A and S collect, by link id, three separate flags of the entry. R also needs the top bit
    // of the link's status nibble to be clear, so a link that still has that bit set asks for no
    // LASR.
    ZV_U32 R = 0, A = 0, S = 0;
    each(s, g, g->tx_links | g->rx_links, [&](ZV_U32 id, ZVI_ima_link_record &l, uintptr_t) {
        const ZV_U32 w = link_word(entry, l.number), bit = id_bit(id);
        if ((w & 0x8000) && !(link_status(entry, l.number) & 0x8))
            R |= bit;
        if (w & 0x0800)
            A |= bit;
        if (w & 0x0080)
            S |= bit;
    });
    // The entry carries a set of the groups it concerns. Only those take the full snapshot, while
    // the link flags gathered above are acted on for every group visited.
    ZV_U32 changed[ZVI_IMA_SET_WORDS];
    ZVI_ima_group_set_make(changed, entry + 210);
    if (ZVI_ima_group_set_member(changed, g->index))
        if (ZV_status st = ZVI_ImaAlarmEventSnapshot(chip_of(s), g->index, entry); ZV_ERROR_P(st))
            return st;
    // True when each receive link has its 0x0800 flag set, and also when the group has no receive
    // links.
    if ((g->rx_links & ~A) == 0)
        g->operational = 0;
    if (R) {
        if (g->operational == 1)
            g->failed &= ~R, g->mismatch &= ~R;
        // Links already in the running LASR have it issued again only while the group is not
        // operational; in an operational group nothing is done for them. If R has no link in
        // common with the running LASR, it starts one or waits.
        if (R & g->lasr_links) {
            if (g->operational == 0)
                if (ZV_status st = ZVI_ImaGroupLasr(chip_of(s), g->index, R); ZV_ERROR_P(st))
                    return st;
        } else if (ZV_status st = lasr_or_wait(s, g, R); ZV_ERROR_P(st)) {
            return st;
        }
    }
    // Restart flags accumulate over entries. A link that is not yet valid, or is waiting for
    // removal, is passed over with its flag left in place, so a later entry can still cycle it.
    g->restart_mask |= S & g->tx_links;
    const ZV_U32 valid = rd(block, blk::kValid);
    g->valid_at_restart_check = valid;
    const ZV_U32 restart = g->restart_mask;
    for (ZV_U32 id = 0; id < 32; id++) {
        const ZV_U32 bit = id_bit(id);
        if (!(restart & bit) || !(valid & bit) || (g->rx_pending_removal & bit))
            continue;
        if (ZV_status st = link_cycle(s, g, 12, g->link_number[id]); ZV_ERROR_P(st))
            return st;
    }
    return ZV_OK;
}

/* One entry of the group request ring. */
ZV_status group_request(ZVI_ima_system *s, ZVI_ima_group *g, uintptr_t block, ZV_U32 wr_, ZV_U32 wt)
{
    // Works through the receive report first and the transmit report second, taking the reported
    // links off the matching to-start mask. X is the mask of the side in hand and O that of the
    // other side. The LASR links as they stood on entry are kept in L0, because lasr_links shrinks
    // during the loop.
    const ZV_U32 L0 = g->lasr_links;
    bool rerun = false;
    // Several conditions may ask for a new run. They only set the flag, so ZVI_ImaGroupLasr is
    // called at most once per request, after both sides have been applied.
    auto flag = [&] { g->lasr_state = 2, rerun = true; };
    bool all_started = false;
    for (int side = 0; side < 2; side++) {
        const ZV_U32 W = side == 0 ? wr_ : wt;
        ZV_U32 &X = side == 0 ? g->rx_to_start : g->tx_to_start;
        ZV_U32 &O = side == 0 ? g->tx_to_start : g->rx_to_start;
        // An empty report means no link started on this side. It asks for another run if a LASR is
        // in state 1 or a restart was noted, and the restart note is used up by this.
        if (W == 0) {
            if (g->lasr_links && g->lasr_state == 1)
                flag();
            if (g->restart == 1)
                g->restart = 0, flag();
            continue;
        }
        X &= ~W;
        // The reported links leave the LASR together, and only if none of them is still to start
        // on the other side. With W = 3 and O = 2 both stay, although one of them has finished.
        if (!(O & W))
            g->lasr_links &= ~W;
        all_started = X == 0 && O == 0;
        // Nothing is left to start on either side, so the LASR ends here. Links that queued up in
        // waiting meanwhile get their own run.
        if (all_started) {
            g->lasr_links = 0;
            g->lasr_state = 0;
            if (g->waiting)
                flag();
            const ZV_U32 fe_id = (rd(block, blk::kFeStatus) >> 8) & 0xFF, own = (rd(block, blk::kIdent) >> 16) & 0xFF;
            // Links had failed and the far end's id byte now equals the group's own. The failure
            // marks are dropped and all links of the group are queued for a fresh LASR.
            if (g->failed && fe_id == own) {
                g->failed = g->mismatch = 0;
                g->waiting = g->tx_links | g->rx_links;
                flag();
            }
        } else if (side == 0) {
            // If the other side still has exactly the links of L0 to start, that alone is no
            // reason for another run; a partly reduced set is.
            if (X || (O && O != L0) || (!(O & W) && g->lasr_links))
                flag();
        } else {
            if ((X && !O) || (!X && O && O != L0))
                flag();
        }
        if (side == 1 && g->lasr_links)
            flag();
    }
    if (rerun)
        return ZVI_ImaGroupLasr(chip_of(s), g->index, 0);
    return ZV_OK;
}

ZV_status drain_rings(ZVI_ima_system *s)
{
    // Empties the event ring first and the request ring second. The two count differently: event
    // indices run freely and are reduced to a slot on use, while request indices are slot numbers
    // themselves.
    const uintptr_t c = s->common;
    const ZV_U32 write = rd(c, kEventWrite);
    ZV_U32 read = rd(c, kEventRead);
    // The unsigned difference is the number of pending entries even after the write index has
    // wrapped past zero. More than the slot count means unread entries were overwritten.
    if (write - read > ZVI_IMA_EVENT_SLOTS) {
        /* More than the ring holds: the entries are lost; start again from the engine's side. */
        wr(c, kEventRead, write);
        (void)ZVI_ERROR(ZV_ERR_IMA_UNKNOWN_EVENT);
        read = write;
    }
    ZV_U32 entry[kEntryWords];
    while (read != write) {
        // The read index names the last entry consumed, so it is advanced before the slot is
        // computed.
        read++;
        zvi_words_from_zelbus(entry, c + kEventRing + ZVI_IMA_EVENT_ENTRY_BYTES * (read % ZVI_IMA_EVENT_SLOTS),
                              ZVI_IMA_EVENT_ENTRY_BYTES);
        // The slot is given back only after the entry has been copied, since the engine may refill
        // it from then on. Handling comes later, so an entry whose handling fails is not seen
        // again.
        wr(c, kEventRead, read);
        if (ZV_status st = each_group(s, [&](ZVI_ima_group *g, uintptr_t b) { return group_event(s, g, b, entry); });
            ZV_ERROR_P(st))
            return st;
    }
    const ZV_U32 rw = rd(c, kRequestWrite);
    ZV_U32 rr = rd(c, kRequestRead);
    if (rw >= ZVI_IMA_REQUEST_SLOTS || rr >= ZVI_IMA_REQUEST_SLOTS) {
        (void)ZVI_ERROR(ZV_ERR_IMA_UNKNOWN_EVENT);
        // A write index out of range gives no end point for the loop, so the ring is left alone
        // this tick. If only the read index is out of range, it is set to the write index and the
        // pending requests are dropped.
        if (rw >= ZVI_IMA_REQUEST_SLOTS)
            return ZV_OK;
        wr(c, kRequestRead, rw);
        rr = rw;
    }
    while (rr != rw) {
        rr = rr + 1 == ZVI_IMA_REQUEST_SLOTS ? 0 : rr + 1;
        ZV_U32 q[4];
        zvi_words_from_zelbus(q, c + kRequestRing + 16 * rr, 16);
        wr(c, kRequestRead, rr);
        // Word 0 is the group, word 1 the receive links and word 2 the transmit links. The slot is
        // already released here, so a request for a group that no longer exists is simply
        // discarded.
        if (q[0] >= ZVI_IMA_NO_GROUP || !ZVI_ima_group_set_member(s->group_set, q[0]))
            continue;
        if (ZVI_ima_group *g = group_of(s, q[0]))
            if (ZV_status st = group_request(s, g, ZVI_ImaGroupBlock(s, q[0]), q[1], q[2]); ZV_ERROR_P(st))
                return st;
    }
    return ZV_OK;
}

} // namespace
} // namespace zvi::ima

using namespace zvi;
using namespace zvi::ima;

extern "C" {

// Number of unread request slots, for indices below the slot count. With write at 2 and read at
// ZVI_IMA_REQUEST_SLOTS - 3 the result is 5; equal indices give 0.
ZV_U32 ZVI_ImaRequestBacklog(ZV_U32 write, ZV_U32 read)
{
    return write >= read ? write - read : write + ZVI_IMA_REQUEST_SLOTS - read;
}

// A tick runs the statistics once a second, then the alarm timing, the rings, the SCCI audit and
// the link-id audit, and ends at the first error, leaving the later steps for the next tick.
// Timing runs before the rings, so a request opened by a ring entry is first counted on the
// following tick. Other event kinds are only checked.
ZV_status ZV_ImaEvent(ZV_handle system, const ZV_ima_event *event)
{
    const zvi::Site site = ZVI_SITE;
    if (!event)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Op op(site, system, Op::System, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    ZVI_ima_system *s = op.s;
    const ZV_U32 kind = event->event & 0xFF;
    // A tick for a system without groups also comes this way and ends with ZV_OK, because no group
    // number is in the empty set.
    if (kind != ZV_IMA_EVENT_TICK || ZVI_ima_group_set_null(s->group_set)) {
        // The group number is built from two fields: 1 in bits 21 to 23 and 5 in bits 16 to 20
        // give group 37. Only an unaccepted kind for an existing group is an error.
        const ZV_U32 g = ((event->event >> 21) & 7) * 32 + ((event->event >> 16) & 31);
        if (!ZVI_ima_group_set_member(s->group_set, g) || accepted_kind(kind))
            return op.done(ZV_OK);
        return op.fail(ZV_ERR_IMA_UNKNOWN_EVENT);
    }
    // With ticks_per_second at 10, the block runs on every tenth tick.
    if (++s->tick_counter >= s->ticks_per_second) {
        s->tick_counter = 0;
        ZV_time start{}, end{};
        if (ZV_status st = ZVI_TimeRead(&start); ZV_ERROR_P(st))
            return op.done(st);
        if (ZV_status st = ZVI_ImaOneSecondStatistics(op.chip()); ZV_ERROR_P(st))
            return op.done(st);
        ZV_U32 took = 0;
        if (ZVI_TimeRead(&end) == ZV_OK && ZVI_TimeDelta(&took, end, start) == ZV_OK && took > statistics_time)
            statistics_time = took;
    }
    ZV_time start{}, end{};
    (void)ZVI_TimeRead(&start);
    if (ZV_status st = ZVI_ImaAlarmTiming(op.chip()); ZV_ERROR_P(st))
        return op.done(st);
    ZV_U32 took = 0;
    if (ZVI_TimeRead(&end) == ZV_OK && ZVI_TimeDelta(&took, end, start) == ZV_OK && took > alarm_timing_time)
        alarm_timing_time = took;
    if (ZV_status st = drain_rings(s); ZV_ERROR_P(st))
        return op.done(st);
    if (ZV_status st = ZVI_ImaScciAudit(op.chip()); ZV_ERROR_P(st))
        return op.done(st);
    return op.done(ZVI_ImaFeIdAudit(op.chip()));
}

// Takes one reading of a group after an event: near-end and far-end failure, release of links
// waiting for removal, then the alarm conditions of each link. Counters move on a change against
// the stored previous reading, so repeated entries with the same condition count once.
ZV_status ZVI_ImaAlarmEventSnapshot(ZV_U32 chip, ZV_U32 gi, const ZV_U32 *entry)
{
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s || !s->committed)
        return ZVI_ERROR(ZV_ERR_IMA_SYS_COMMIT_NOT_DONE);
    ZVI_ima_group *g = group_of(s, gi);
    if (!g)
        return ZVI_ERROR(ZV_ERR_IMA_GROUP_NOT_INITIALIZED);
    const uintptr_t block = ZVI_ImaGroupBlock(s, gi);
    const ZV_U32 state = state_of(block);
    const ZV_U32 ne_old = g->ne_failure_word;
    switch (state) {
    case 2:
        // Bit 2 of the word belongs to ZVI_ImaOneSecondStatistics and is carried over; bits 4 and
        // 8 follow states 2 and 3. ne_failures rises only when the bit was not set before.
        g->ne_failure_word = (ne_old & 2) | 4;
        if (!(ne_old & 4))
            g->ne_failures++;
        // A countdown already running is not started again, or frequent events would put the
        // restart off for ever. ZVI_ImaAlarmTiming drops it unless the group is in state 1 by
        // then.
        if (!g->restart_active)
            g->restart_active = 1, g->restart_countdown = g->restart_delay;
        break;
    case 3:
        g->ne_failure_word = (ne_old & 2) | 8;
        if (!(ne_old & 8))
            g->ne_failures++;
        g->restart_active = 0;
        break;
    case 1:
        if (!g->restart_active)
            g->restart_active = 1, g->restart_countdown = g->restart_delay;
        break;
    default:
        g->restart_active = 0;
        g->ne_failure_word = ne_old & 2;
        break;
    }
    const ZV_U32 valid = rd(block, blk::kValid);
    const ZV_U32 fe_code = rd(block, blk::kFeState) & 0xFF;
    ZV_U32 fe = g->fe_failure_word;
    // With a nonzero top byte the group's far-end code decides: 0 gives 1, 2 to 7 give 4, 8 gives
    // 8, 9 gives 16, and others give no failure. Otherwise only the first valid receive link is
    // looked at; it can raise 4, and in other cases the previous word stays.
    if (rd(block, blk::kRxIcpInfo) >> 24) {
        fe = fe_code == 0 ? 1 : fe_code >= 2 && fe_code <= 7 ? 4 : fe_code == 8 ? 8 : fe_code == 9 ? 16 : 0;
    } else if (valid & g->rx_links) {
        for (ZV_U32 id = 0; id < 32; id++)
            if (valid & g->rx_links & id_bit(id)) {
                const ZV_U32 nib = (rd(ZVI_ImaLinkBlock(s, g->link_number[id]), lnk::kRxInfo) >> 4) & 0xF;
                if (nib >= 2 && nib <= 7)
                    fe = 4;
                break;
            }
    }
    if (fe && fe != g->fe_failure_word)
        g->fe_failures++;
    g->fe_failure_word = fe;
    // These two are what the one-second statistics use to sort the second, so they hold the state
    // of the last snapshot and not the state at that moment.
    g->last_state = static_cast<ZV_U8>(state);
    g->last_fe_state = static_cast<ZV_U8>(fe_code);
    if (state == 5 && !g->operational)
        g->operational = 1;
    if (g->rx_count == 0)
        return ZV_OK;

    // Links waiting for removal are released once the engine shows receive state 0 for them. The
    // released ids are collected so that the application gets one callback for all of them.
    ZV_U32 released = 0;
    for (ZV_U32 id = 0; id < 32; id++) {
        const ZV_U32 bit = id_bit(id);
        if (!(g->rx_pending_removal & bit))
            continue;
        ZVI_ima_link_record &l = s->links[g->link_number[id]];
        if ((l.state & ZVI_IMA_LINK_REENABLE) || (rd(ZVI_ImaLinkBlock(s, l.number), lnk::kRxState) >> 28) != 0)
            continue;
        /* Command 12 gives the link back: without room for it the link stays
           pending, untouched, and the next tick releases it. */
        if (ZV_status st = ZVI_ImaCmdQueueCheck(g, block); ZV_ERROR_P(st)) {
            if (released)
                defer_callback(ZV_EVENT_IMA_RX_LINKS_RELEASED, gi, released);
            return st;
        }
        g->rx_pending_removal &= ~bit;
        if (ZV_status st = ZVI_ImaLinkDisable(s, &l); ZV_ERROR_P(st))
            return st;
        l.state |= ZVI_IMA_LINK_REENABLE;
        ZVI_ImaCmdWrite(s, g, block, 12, l.number, l.number, bit, 0);
        g->rx_count--;
        g->engine_state1 &= ~bit, g->engine_state2 &= ~bit;
        released |= bit;
    }
    if (released)
        defer_callback(ZV_EVENT_IMA_RX_LINKS_RELEASED, gi, released);
    // Checked again because the releases above may have taken the last receive link, which leaves
    // nothing to evaluate.
    if (g->rx_count == 0)
        return ZV_OK;

    ZV_U32 recover = 0, t7 = 0;
    const ZV_U32 fe_status = rd(block, blk::kFeStatus), group_fe_id = (fe_status >> 8) & 0xFF;
    each(s, g, g->tx_links | g->rx_links, [&](ZV_U32 id, ZVI_ima_link_record &l, uintptr_t lb) {
        const ZV_U32 bit = id_bit(id), word = link_word(entry, l.number);
        const ZV_U32 rx_state = rd(lb, lnk::kRxState), tx_state = rd(lb, lnk::kTxState);
        if ((rx_state >> 28) == 7)
            t7 |= bit;
        // Receive is flag 2 and transmit flag 1, kept from snapshot to snapshot. Flags going 0, 3,
        // 3, 1, 3 count two rises for receive and one for transmit.
        const ZV_U32 flags = (rx_state & 0x200 ? 2u : 0u) | (tx_state & 0x200 ? 1u : 0u);
        if ((flags & 2) && !(l.failure_flags & 2))
            l.rx_bit9_rises++;
        if ((flags & 1) && !(l.failure_flags & 1))
            l.tx_failures++;
        l.failure_flags = flags;
        const ZV_U32 control2 = rd(lb, lnk::kTxControl2);
        if (((control2 >> 16) & 0xFF) != 0x20 && (fe_status & 0x80)) {
            const ZV_U32 link_fe = (rd(lb, lnk::kFeImaId) >> 8) & 0xFF;
            // Counted when the link's id first departs from the group's and not again until the
            // two have agreed in between.
            if (link_fe == group_fe_id) {
                l.fe_mismatch = 0;
            } else if ((valid & g->rx_links & bit) && !l.fe_mismatch) {
                l.fe_mismatch = 1;
                l.fe_id_mismatches++;
                l.rx_failures++;
            }
        }
        const ZV_U32 control = rd(lb, lnk::kRxControl);
        /* alarm 4 */
        const bool c4 = control & 0x4;
        if (c4) {
            g->alarm4_links |= bit;
        } else {
            // Recovery is wanted if the condition has just ended, or came and went between two
            // entries, which only the occurrence flag shows.
            if ((g->alarm4_links & bit) || (word & kOccurrence[0]))
                recover |= bit;
            g->alarm4_links &= ~bit;
            // The all-failed latch opens only when no link has the condition any more; until then
            // ZVI_ImaAlarmTiming does not take the group down again.
            if (!g->alarm4_links)
                g->all_failed = 0;
        }
        alarm_rules(l, 0, c4, word);
        /* alarm 8 */
        const bool c8 = control & 0x8;
        // Must come before alarm_rules, which drops the set request this test looks at.
        if (!c8 && ((l.alarms & 8) || (l.set_requests & 8) || (word & kOccurrence[1])))
            recover |= bit;
        alarm_rules(l, 1, c8, word);
        /* alarm 2: the far end's receive defect indication for the link */
        bool c2 = false;
        if (g->version == 1 || ((control2 >> 16) & 0xFF) != 0x20) {
            const bool own = g->version == 1 || (g->flags & ZV_IMA_GROUP_FLAG_ALT_1_0);
            // The far end's information has one byte per link id. The id is the link's own or the
            // one the far end reported, and a reported id of 32 or more would lie outside the
            // table, so it counts as no indication.
            const ZV_U32 fid = own ? id : (rd(lb, lnk::kFeLinkId) >> 16) & 0xFF;
            c2 = fid < 32 && (zvl_be_load8(block + blk::kFeLinkInfo + fid) & 3) != 0;
        }
        alarm_rules(l, 2, c2, word);
    });
    // Links whose receive state is already 7 need no recovery and are taken out.
    if (const ZV_U32 links = recover & ~t7)
        if (ZV_status st = lasr_or_wait(s, g, links); ZV_ERROR_P(st))
            return st;
    return ZV_OK;
}

// Counts open alarm requests once per tick, then handles groups whose receive links all failed and
// groups waiting for a restart. Thresholds are in ticks: with a threshold of 3 the alarm changes
// on the third tick after the request was opened.
ZV_status ZVI_ImaAlarmTiming(ZV_U32 chip)
{
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s || !s->committed)
        return ZVI_ERROR(ZV_ERR_IMA_SYS_COMMIT_NOT_DONE);
    for (ZV_U32 n = 0; n < s->total_links; n++) {
        ZVI_ima_link_record &l = s->links[n];
        for (ZV_U32 a = 0; a < 3; a++) {
            const ZV_U32 bit = kAlarmBits[a];
            if (l.set_requests & bit) {
                if (++l.set_counter[a] >= l.set_threshold[a]) {
                    l.alarms |= bit;
                    if (bit == 2)
                        l.tx_failures++;
                    else
                        l.rx_failures++;
                    // Both requests are dropped, so an alarm raised here cannot be cleared further
                    // down in the same tick.
                    l.set_requests &= ~bit, l.clear_requests &= ~bit;
                }
            }
            if (l.clear_requests & bit) {
                if (++l.clear_counter[a] >= l.clear_threshold[a]) {
                    l.alarms &= ~bit;
                    l.set_requests &= ~bit, l.clear_requests &= ~bit;
                }
            }
        }
    }
    return each_group(s, [&](ZVI_ima_group *g, uintptr_t block) -> ZV_status {
        if (!g->rx_links)
            return ZV_OK;
        // All receive links show condition 4, and the first of them has had it long enough for the
        // alarm to be raised. The latch makes this take the group out of operation once per
        // episode.
        if (g->rx_links == g->alarm4_links && !g->all_failed) {
            ZV_U32 first = 0;
            while (first < 32 && !(g->rx_links & id_bit(first)))
                first++;
            if (first < 32 && (s->links[g->link_number[first]].alarms & 4))
                g->all_failed = 1, g->operational = 0;
        }
        if (!g->restart_active)
            return ZV_OK;
        if (state_of(block) != 1) {
            g->restart_active = 0;
            return ZV_OK;
        }
        // Ticks on which the command queue has no room are not counted, so the reset is attempted
        // only when its commands can be queued.
        if (ZVI_ImaCmdQueueCheck(g, block) != ZV_OK)
            return ZV_OK; /* reported; the group waits for the next tick */
        // A delay of 3 goes to 2, then 1, and resets on the third tick. Delays of 0 and 1 both
        // reset on the first.
        if (g->restart_countdown <= 1) {
            g->restart_countdown = 0;
            return ZVI_ImaGroupReset(g->handle, s, g, block);
        }
        g->restart_countdown--;
        return ZV_OK;
    });
}

// Updates the per-second counters of groups and links and judges availability for both ends. The
// group callback returns ZV_OK throughout, so trouble with one link's mark does not keep other
// groups from being counted.
ZV_status ZVI_ImaOneSecondStatistics(ZV_U32 chip)
{
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s || !s->committed)
        return ZVI_ERROR(ZV_ERR_IMA_SYS_COMMIT_NOT_DONE);
    ZV_status result = ZV_OK;
    (void)each_group(s, [&](ZVI_ima_group *g, uintptr_t block) -> ZV_status {
        if (g->test_active && g->test_seconds < s->test_time)
            g->test_seconds++;
        const ZV_U32 valid = rd(block, blk::kValid);
        // Compares bit 29 of the received and the own word. The difference counts only with a
        // valid receive link and a nonzero top byte in kRxIcpInfo; otherwise the bit is cleared.
        const bool clock_differs = ((rd(block, blk::kRxIcpWord) ^ rd(block, blk::kIcpWord3)) & 0x20000000u) != 0;
        if (clock_differs && (valid & g->rx_links) && (rd(block, blk::kRxIcpInfo) >> 24))
            g->ne_failure_word |= 2;
        else
            g->ne_failure_word &= ~2u;
        // A second in state 5 whose far-end state is not 10 counts as both running and
        // unavailable.
        if (g->last_state == 5) {
            g->running_seconds++;
            if (g->last_fe_state != 10)
                g->unavailable_seconds++;
        } else {
            g->unavailable_seconds++;
        }
        if (!g->rx_links)
            return ZV_OK;
        each(s, g, g->tx_links | g->rx_links, [&](ZV_U32 id, ZVI_ima_link_record &l, uintptr_t lb) {
            const ZV_U32 bit = id_bit(id), tx = rd(lb, lnk::kTxState), rx = rd(lb, lnk::kRxState);
            g->engine_state1 = (tx >> 28) == 7 ? g->engine_state1 | bit : g->engine_state1 & ~bit;
            if ((tx >> 28) == 2)
                l.tx_failure_seconds++;
            if (tx & 0x200)
                l.tx_bit9_seconds++;
            g->engine_state2 = (rx >> 28) == 7 ? g->engine_state2 | bit : g->engine_state2 & ~bit;
            if ((rx >> 28) == 2)
                l.rx_failure_seconds++;
            if (rx & 0x200)
                l.rx_bit9_seconds++;
        });
        each(s, g, g->rx_links, [&](ZV_U32, ZVI_ima_link_record &l, uintptr_t lb) {
            /* far end */
            const ZV_U32 V = rd(lb, lnk::kFeErrors);
            const bool fe_errored = V != l.last_fe_errors || (l.alarms & 2) || (l.set_requests & 2);
            l.last_fe_errors = V;
            // Nine errored seconds in a row count as severely errored; the tenth starts
            // unavailability. Twelve in a row give fe_ses 9 and fe_uas 3.
            if (!l.fe_unavailable) {
                if (fe_errored) {
                    if (++l.fe_run < 10) {
                        l.fe_ses++;
                    } else {
                        l.fe_unavailable = 1, l.fe_uas++;
                        l.fe_run = l.fe_recovery = 0;
                    }
                } else {
                    l.fe_run = 0;
                }
            } else if (fe_errored) {
                // Good seconds during unavailability are held back in fe_recovery. An errored
                // second before the tenth turns them into unavailable ones: four good and one
                // errored add five. After ten good ones the period ends and they are not added.
                l.fe_uas += l.fe_recovery;
                l.fe_recovery = 0;
                l.fe_uas++;
            } else if (++l.fe_recovery >= 10) {
                l.fe_unavailable = 0, l.fe_recovery = 0, l.fe_run = 0;
            }
            /* near end */
            bool by_alarm = false;
            // Only alarms 4 and 8 speak for the near end; index 2 comes from the far end and is
            // judged above. An alarm already on its way to being cleared does not count.
            for (ZV_U32 a = 0; a < 2; a++) {
                const ZV_U32 bit = kAlarmBits[a];
                if (((l.alarms & bit) || (l.set_requests & bit)) && !(l.clear_requests & bit))
                    by_alarm = true;
            }
            bool ses = by_alarm, judged = by_alarm;
            if (!by_alarm) {
                l.ne_run = 0;
                const ZV_U32 icp = rd(lb, lnk::kIcpCount), err = rd(lb, lnk::kErroredIcp);
                // Without new cells the second is left unjudged, which also keeps the division
                // from having a zero divisor.
                if (icp != l.last_icp) {
                    // Severely errored from 31 percent on, rounded down: 40 of 128 gives 31 and
                    // qualifies, 39 gives 30 and does not. The 64-bit product cannot overflow, and
                    // unsigned differences stay right when a counter wraps.
                    ses = uint64_t{err - l.last_errored_icp} * 100u / (icp - l.last_icp) >= 31;
                    judged = true;
                    l.last_icp = icp, l.last_errored_icp = err;
                }
            }
            if (!judged)
                return;
            if (ses) {
                if (l.ne_unavailable && l.ne_recovery) {
                    l.ne_uas += l.ne_recovery;
                    l.ne_recovery = 0;
                }
                if (!l.ne_unavailable) {
                    if (++l.ne_run < 10) {
                        l.ne_ses++;
                    } else {
                        l.ne_unavailable = 1;
                        l.ne_uas++;
                    }
                } else {
                    l.ne_uas++;
                }
                // uas_bit remembers the last mark asked for, so the host command is issued on a
                // change and not every second.
                if (!l.uas_bit)
                    result = unavailable_mark(s, l, true);
            } else if (l.ne_unavailable) {
                if (++l.ne_recovery >= 10) {
                    l.ne_unavailable = 0, l.ne_run = l.ne_recovery = 0;
                    if (l.uas_bit)
                        result = unavailable_mark(s, l, false);
                }
            } else if (l.uas_bit) {
                result = unavailable_mark(s, l, false);
            }
        });
        return ZV_OK;
    });
    return result;
}

// Two supervisions per group: a change of far-end state announced by the links leads to a group
// reset once it has held for fe_time ticks, and a timing reference link in trouble is cycled after
// five seconds if another link can serve.
ZV_status ZVI_ImaScciAudit(ZV_U32 chip)
{
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s || !s->committed)
        return ZVI_ERROR(ZV_ERR_IMA_SYS_COMMIT_NOT_DONE);
    const ZV_U32 tps = s->ticks_per_second;
    return each_group(s, [&](ZVI_ima_group *g, uintptr_t block) -> ZV_status {
        const ZV_U32 ref = (rd(block, blk::kTimingRef) >> 8) & 0xFF;
        const ZV_U32 valid = rd(block, blk::kValid);
        auto supervise = [&](ZV_U32 id) {
            g->ref_active = 1, g->ref_id = static_cast<ZV_U8>(id);
            // Five seconds in ticks, kept in eight bits, which holds up to 51 ticks per second.
            g->ref_timer = static_cast<ZV_U8>(5 * tps);
        };
        // A reference already under supervision is not started again, as that would reload its
        // timer on every tick.
        if (ref < 32 && !(valid & id_bit(ref)) && (!g->ref_active || g->ref_id != ref))
            supervise(ref);
        const ZV_U32 V = valid & g->rx_links;
        const ZV_U32 fe_word = rd(block, blk::kFeState), fe_code = fe_word & 0xFF;
        const ZV_U32 group_fe_id = (rd(block, blk::kFeStatus) >> 8) & 0xFF;
        ZV_U32 agreeing = 0, confirmed = 0, changers = 0, changed = 0;
        ZV_U32 proposed = 0xFF;
        bool permit = false;
        // True when the running countdown has just covered a whole second: with 10 ticks per
        // second and fe_time 30, at 20 and at 10. Testing tps first avoids a remainder by zero.
        const bool countdown_moved = g->scci_pending && g->fe_countdown != g->fe_time && tps && g->fe_countdown % tps == 0;
        each(s, g, V, [&](ZV_U32 id, ZVI_ima_link_record &l, uintptr_t lb) {
            const ZV_U32 bit = id_bit(id), C = rd(lb, lnk::kScci);
            // With long ticks the SCCI is compared on each audit. With short ones it need not have
            // moved between two ticks, so a link passes as changed except at whole-second marks,
            // where a value equal to the last one disqualifies it.
            if (s->tick_period > 100) {
                if (C != l.last_scci)
                    l.last_scci = C, changed |= bit;
            } else {
                changed |= bit;
                if (countdown_moved) {
                    if (C == l.last_scci)
                        changed &= ~bit;
                    else
                        l.last_scci = C;
                }
            }
            const bool bit5 = rd(lb, lnk::kRxControl) & 0x20;
            if (id == ref) {
                if (bit5 && (!g->ref_active || g->ref_id != id))
                    supervise(id);
                else if (!bit5)
                    g->ref_active = 0;
            } else if (!bit5) {
                permit = true;
            }
            const ZV_U32 info = rd(lb, lnk::kRxInfo), nib = (info >> 4) & 0xF;
            bool changer = nib != fe_code;
            bool agree = ((info >> 8) & 0xFF) == group_fe_id || (nib < 2 && (fe_word >> 24) == 0);
            if (g->flags & ZV_IMA_GROUP_FLAG_SCCI_ALL) {
                if (agree && nib == fe_code && ((info >> 8) & 0xFF) != group_fe_id)
                    changer = true;
                agree = true;
            }
            // The first differing link sets the proposed state. Later links confirm only if they
            // show the same one, so links that disagree block the change.
            if (changer) {
                if (!changers)
                    proposed = nib;
                changers |= bit;
            }
            if (agree)
                agreeing |= bit;
            if (agree && changer && (changed & bit) && nib == proposed)
                confirmed |= bit;
        });
        // A proposal is remembered on one audit, armed on the next and then counted down. With
        // fe_time 2 the reset comes on the fourth audit; with 0 it comes on the second. An
        // agreeing link that fails to confirm, or a new proposal, starts the sequence over.
        const ZV_U32 Q = V & agreeing;
        if (!Q) {
            g->scci_pending = 0;
        } else if (proposed != g->remembered_fe_state) {
            g->remembered_fe_state = static_cast<ZV_U8>(proposed);
            g->scci_pending = 0;
        } else if ((Q & ~confirmed) == 0) {
            if (!g->scci_pending) {
                g->scci_pending = 1;
                g->fe_countdown = g->fe_time;
                if (g->fe_time == 0)
                    return ZVI_ImaGroupReset(g->handle, s, g, block);
            } else if (ZVI_ImaCmdQueueCheck(g, block) == ZV_OK) {
                if (g->fe_countdown == 0 || --g->fe_countdown == 0)
                    return ZVI_ImaGroupReset(g->handle, s, g, block);
            }
        } else {
            g->scci_pending = 0;
        }
        // The timer runs only while another valid link has bit 5 clear, so the reference is not
        // cycled when no other link could take over.
        if (Q && g->ref_active && permit && g->ref_id < 32 && (g->rx_links & id_bit(g->ref_id))) {
            if (g->ref_timer == 0 || --g->ref_timer == 0) {
                g->ref_active = 0;
                if (ZV_status st = link_cycle(s, g, 2, g->link_number[g->ref_id]); ZV_ERROR_P(st))
                    return st;
            }
        }
        // No receive link is valid and the group has failure 4, so the audit above has nothing to
        // work with. The first link with a changed SCCI is examined instead, and a matching top
        // byte with a state below 2 resets the group. Links after it keep their old last_scci and
        // get their turn on a later tick.
        if (!V && (g->ne_failure_word & 4) && g->rx_links) {
            for (ZV_U32 id = 0; id < 32; id++) {
                if (!(g->rx_links & id_bit(id)))
                    continue;
                ZVI_ima_link_record &l = s->links[g->link_number[id]];
                const uintptr_t lb = ZVI_ImaLinkBlock(s, l.number);
                const ZV_U32 C = rd(lb, lnk::kScci);
                if (C == l.last_scci)
                    continue;
                l.last_scci = C;
                const ZV_U32 nib = (rd(lb, lnk::kRxInfo) >> 4) & 0xF;
                if (nib < 2 && (rd(lb, lnk::kRxIcpOctets) >> 24) == (rd(block, blk::kIcpWord1) >> 24))
                    return ZVI_ImaGroupReset(g->handle, s, g, block);
                break;
            }
        }
        return ZV_OK;
    });
}

// Cycles a valid link that has stayed in the audited receive condition for five seconds. It
// applies only to groups of version 1 or with the ALT_1_0 flag.
ZV_status ZVI_ImaFeIdAudit(ZV_U32 chip)
{
    ZVI_ima_system *s = ZVI_ImaSystemOf(chip);
    if (!s || !s->committed)
        return ZVI_ERROR(ZV_ERR_IMA_SYS_COMMIT_NOT_DONE);
    return each_group(s, [&](ZVI_ima_group *g, uintptr_t block) -> ZV_status {
        if (g->version != 1 && !(g->flags & ZV_IMA_GROUP_FLAG_ALT_1_0))
            return ZV_OK;
        const ZV_U32 valid = rd(block, blk::kValid) & (g->tx_links | g->rx_links);
        for (ZV_U32 id = 0; id < 32; id++) {
            if (!(valid & id_bit(id)))
                continue;
            ZVI_ima_link_record &l = s->links[g->link_number[id]];
            const uintptr_t lb = ZVI_ImaLinkBlock(s, l.number);
            const bool audit = !(rd(lb, lnk::kRxControl) & 0x20000000u) && ((rd(lb, lnk::kRxState) >> 8) & 0xF) == 8;
            // One reading outside the condition ends the supervision, so the five seconds must be
            // unbroken.
            if (!audit) {
                l.audit_active = 0;
                continue;
            }
            if (!l.audit_active) {
                l.audit_active = 1;
                l.audit_timer = static_cast<ZV_U8>(5 * s->ticks_per_second);
                continue;
            }
            // With 10 ticks per second the timer starts at 50, reaches 1 after 49 further ticks,
            // and the link is cycled on the 50th.
            if (l.audit_timer > 1) {
                l.audit_timer--;
                continue;
            }
            // The engine has not taken the earlier command. This link waits another full five
            // seconds, and the group's remaining links are left for the next tick.
            if (ZVI_ima_wait_for_command_to_execute(s, g, block) != 0) {
                l.audit_timer = static_cast<ZV_U8>(5 * s->ticks_per_second);
                return ZV_OK;
            }
            l.audit_active = 0;
            if (ZV_status st = link_cycle(s, g, 2, l.number); ZV_ERROR_P(st))
                return st;
        }
        return ZV_OK;
    });
}

} // extern "C"
