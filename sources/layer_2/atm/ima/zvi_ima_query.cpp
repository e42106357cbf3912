/*
 * The read-only side of IMA: group and link state, statistics and ICP cells,
 * link-set translation, group handles and the delay-buffer search.
 */
#define ZVI_SOURCE "../sources/layer_2/atm/ima/zvi_ima_query"
#include "core/zvi_status.h"

#include <cstring>

#include "core/features/zvi_limits.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "core/zvi_registry_slots.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/ima/zvi_ima_parts.h"
#include "layer_2/atm/upi/zvi_upi_atm.h"

namespace zvi::ima {
namespace {

// Turns the engine's one-hot code into the reported state: 1, 2, 4, 8 become 0, 1, 6, 7. Zero or a
// code with several bits set becomes 8. The values 2 to 5 do not come from here; ZV_ImaLinkState
// fills them in from the far end's octets.
constexpr ZV_U32 state_map(ZV_U32 code) { return code == 1 ? 0 : code == 2 ? 1 : code == 4 ? 6 : code == 8 ? 7 : 8; }

/* The first valid receive link's id, or 32. */
ZV_U32 first_valid_rx(const ZVI_ima_group *g, ZV_U32 valid)
{
    // id_bit(0) is the most significant bit, so the scan runs from the top of the mask downwards.
    for (ZV_U32 id = 0; id < 32; id++)
        if (valid & g->rx_links & id_bit(id))
            return id;
    // 32 lies just past the valid ids, so callers test the result with < 32 before using it as an
    // index.
    return 32;
}

void copy_cell(ZV_ima_icp_cell *out, uintptr_t from)
{
    // A null destination is skipped, which lets ZV_ImaGroupIcp be called for one direction only.
    if (!out)
        return;
    for (ZV_U32 i = 0; i < 52; i++)
        out->octet[i] = zvl_be_load8(from + i);
}

/* The host address of entry e (0-511) of a group's ICP cell area. */
uintptr_t icp_entry(const ZVI_ima_system *s, ZV_U32 g, ZV_U32 e)
{
    // Group areas lie below the common area and grow downwards: group 0 starts one
    // ZVI_IMA_GROUP_AREA below it, group 1 two. Callers use entries 0-255 for transmitted cells
    // and 256-511 for received ones, so received slot 1 is entry 257, 16448 bytes into the area.
    return s->common - uintptr_t{g + 1} * ZVI_IMA_GROUP_AREA + uintptr_t{e} * 64u;
}

ZV_U32 round_ms(ZV_U32 cells, ZV_U32 period)
{
    // Divides by 1000, rounding half up: 30 cells at period 283 give 8490 and return 8, while a
    // product of 8500 returns 9.
    const ZV_U32 p = cells * period;
    return p / 1000 + (p % 1000 > 499 ? 1 : 0);
}

} // namespace

const ZVI_atm_group *atm_group(const ZVI_ima_system *s)
{
    const ZVI_atm_record *atm = find<slot::Atm>(chip_of(s));
    // The interface index is checked against the table size before it selects a group, so callers
    // have only the null result to handle.
    return atm && s->interface_index < ZVI_ATM_VPVC_TABLES ? &atm->group[s->interface_index] : nullptr;
}

uintptr_t ext_stats_entry(const ZVI_ima_system *s, ZV_U32 phy)
{
    const ZVI_atm_record *atm = find<slot::Atm>(chip_of(s));
    const ZVI_atm_group *g = atm_group(s);
    // A non-null g also proves that atm was found, because atm_group looks up the same record; atm
    // is therefore dereferenced below without a test of its own.
    if (!g || g->ext_stats != 1 || !g->phy_ext_stats.host)
        return 0;
    /* The table holds the group's PHYs, or, with a bundle range, the first 257 entries for PHYs. */
    ZV_U32 entries = atm->phy_count[s->interface_index];
    if (g->ext_range != 0 && entries > ZVI_UPI_ATM_BUNDLE_FIRST)
        entries = ZVI_UPI_ATM_BUNDLE_FIRST;
    // A PHY equal to the entry count is already outside the table and yields 0; PHY 3 lies 192
    // bytes past the start.
    return phy < entries ? g->phy_ext_stats.host + uintptr_t{phy} * kExtStatsBytes : 0;
}

} // namespace zvi::ima

using namespace zvi;
using namespace zvi::ima;

extern "C" {

// Scans the group's receive links for the extreme delays. A link_id below 32 asks how far that
// link is from the largest delay; 32 or more asks for the spread across the whole group. link_id
// is the id inside the group, not the system-wide link number.
ZV_status ZVI_ImaDifferentialDelay(const ZVI_ima_system *s, const ZVI_ima_group *g, ZV_U32 *result, ZV_U32 link_id)
{
    /* result: differential delay (cells), largest's PHY, smallest's PHY */
    result[0] = result[1] = result[2] = 0;
    // M is a power of two, so mask is a run of low bits: frame_length 0 gives M = 32 and mask
    // 4095, frame_length 3 gives 256 and 32767.
    const ZV_U32 M = 32u << g->frame_length, mask = 128 * M - 1;
    ZV_U32 largest = 0, smallest = 0xFFFFFFFFu, own = 0, count = 0;
    for (ZV_U32 id = 0; id < 32; id++) {
        if (!(g->rx_links & id_bit(id)))
            continue;
        const ZVI_ima_link_record &l = s->links[g->link_number[id]];
        const uintptr_t lb = ZVI_ImaLinkBlock(s, l.number);
        // A link with bit 1, 2 or 5 of its receive control word set is left out of both the
        // extremes and the count.
        if (rd(lb, lnk::kRxControl) & 0x26)
            continue;
        // The same word carries the group number in bits 16-23, so the mask is needed to isolate
        // the delay.
        const ZV_U32 d = rd(lb, lnk::kGroup) & mask;
        // On equal delays the last link is reported as largest and the first as smallest, because
        // one test includes equality and the other does not.
        if (d >= largest)
            largest = d, result[1] = l.phy;
        if (d < smallest)
            smallest = d, result[2] = l.phy;
        if (id == link_id)
            own = d;
        count++;
    }
    // The loop may already have stored PHYs, so they are cleared again; a group that is not
    // operational, or has no counted link, reports three zeros with ZV_OK.
    if (g->operational != 1 || count == 0) {
        result[1] = result[2] = 0;
        return ZV_OK;
    }
    // With delays 100, 140 and 125 the group result is 40, and the link at 125 gets 15.
    result[0] = ((link_id < 32 ? largest - own : largest - smallest)) & mask;
    return ZV_OK;
}

ZV_status ZV_ImaGroupState(ZV_handle group, ZV_ima_group_state_info *info)
{
    const zvi::Site site = ZVI_SITE;
    if (!info)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // The pointer is checked before this, so a bad argument never takes the lock. A refused Op has
    // already given the lock back, hence the plain return; from here on the exit must go through
    // op.done or op.fail.
    Op op(site, group, Op::Group, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    const ZVI_ima_system *s = op.s;
    ZVI_ima_group *g = op.g;
    const uintptr_t b = op.block;
    std::memset(info, 0, sizeof *info);
    const ZV_U32 ident = rd(b, blk::kIdent), fe_status = rd(b, blk::kFeStatus), valid = rd(b, blk::kValid);
    info->group = static_cast<ZV_U16>(ident >> 24);
    info->ima_id = static_cast<ZV_U16>((ident >> 16) & 0xFF);
    // The engine's two-bit symmetry code is numbered differently from the reported one: 0, 1, 2, 3
    // become 2, 3, 1, 0.
    static constexpr ZV_U8 kSym[4] = {2, 3, 1, 0};
    info->symmetry = kSym[(ident >> 14) & 3];
    info->timing_ref_id = static_cast<ZV_U16>((rd(b, blk::kTimingRef) >> 8) & 0xFF);
    // Stays 0xFFFF when no transmit link carries the timing reference id.
    info->timing_ref_phy = 0xFFFF;
    // The reference is named by the id each link transmits, held in bits 8-15 of kTxIdent, so the
    // links' own words are compared rather than the loop index.
    for (ZV_U32 id = 0; id < 32; id++)
        if ((g->tx_links & id_bit(id)) &&
            ((rd(ZVI_ImaLinkBlock(s, g->link_number[id]), lnk::kTxIdent) >> 8) & 0xFF) == info->timing_ref_id) {
            info->timing_ref_phy = s->links[g->link_number[id]].phy;
            break;
        }
    info->frame_length = static_cast<ZV_U8>((rd(b, 28) >> 16) & 0xFF);
    const ZV_U32 clock = rd(b, blk::kTxClock) & 0xFF;
    info->tx_clock = clock == 0 ? 0 : clock == 31 ? 1 : 3;
    info->fe_ima_id = static_cast<ZV_U8>((fe_status >> 8) & 0xFF);
    info->fe_symmetry = static_cast<ZV_U8>((fe_status >> 2) & 3);
    info->fe_frame_length = static_cast<ZV_U8>(fe_status & 3);
    info->fe_flag = static_cast<ZV_U8>((fe_status >> 25) & 1);
    const ZV_U32 w3 = rd(b, blk::kIcpWord3);
    // A test link id of 255 means no link is under test, and the pattern is then reported as 255
    // instead of the byte in the control word.
    info->tx_test_pattern = g->test_link_id == 255 ? 255 : static_cast<ZV_U8>((w3 >> 8) & 0xFF);
    info->rx_test_pattern = static_cast<ZV_U8>(w3 & 0xFF);
    info->test_pattern = g->test_pattern;
    ZV_U32 dd[3];
    // 32 matches no link id and so selects the spread over the whole group.
    ZVI_ImaDifferentialDelay(s, g, dd, 32);
    // The upper 16 bits of cell_period are the whole part that round_ms multiplies by.
    const ZV_U32 period = g->cell_period >> 16;
    info->group_delay = static_cast<ZV_U16>(round_ms(rd(b, blk::kDelay) >> 16, period));
    info->differential_delay = static_cast<ZV_U16>(round_ms(dd[0], period));
    info->differential_delay_cells = static_cast<ZV_U16>(dd[0]);
    info->slowest_phy = static_cast<ZV_U16>(dd[1]);
    info->fastest_phy = static_cast<ZV_U16>(dd[2]);
    info->engine_word_64 = rd(b, blk::kWord64);
    info->engine_word_68 = rd(b, blk::kWord68);
    const ZV_U32 links = rd(b, blk::kLinks);
    info->min_rx_links = static_cast<ZV_U8>((links >> 16) & 0xFF);
    info->min_tx_links = static_cast<ZV_U8>(links >> 24);
    const ZV_U32 state = state_of(b);
    info->state = static_cast<ZV_U16>(state);
    const ZV_U32 first = first_valid_rx(g, valid);
    // When every receive link has alarm 4, the far-end state comes from the first valid link's
    // received information rather than the group word. Values 2 to 7 are accepted; anything else,
    // or no valid link, reports 16. A group without receive links takes the other branch.
    if (g->rx_links && g->rx_links == g->alarm4_links) {
        ZV_U32 nib = 16;
        if (first < 32) {
            const ZV_U32 n = (rd(ZVI_ImaLinkBlock(s, g->link_number[first]), lnk::kRxInfo) >> 4) & 0xF;
            nib = n >= 2 && n <= 7 ? n : 16;
        }
        info->fe_state = static_cast<ZV_U16>(nib);
    } else {
        info->fe_state = static_cast<ZV_U16>(rd(b, blk::kFeState) & 0xFFFF);
    }
    if (info->fe_state == 16)
        info->fe_timing_ref_id = 255;
    else {
        // The slot byte is one past the latest received cell in a ring of 256, so the step back
        // must wrap: 7 gives 6, 0 gives 255.
        const ZV_U32 last = (rd(b, blk::kRxIcpSlot) & 0xFF) == 0 ? 255 : (rd(b, blk::kRxIcpSlot) & 0xFF) - 1;
        info->fe_timing_ref_id = zvl_be_load8(icp_entry(s, g->index, 256 + last) + 12) & 0x1F;
    }
    ZV_U32 ne = g->ne_failure_word;
    if (state == 3)
        ne |= 8;
    // Bit 8 is also raised in state 0 when exactly one receive link is valid but the minimum is
    // above one, for instance one valid link against a minimum of two.
    if (state == 0 && (valid & g->rx_links) && info->min_rx_links > 1 &&
        __builtin_popcount(valid & g->rx_links) == 1)
        ne |= 8;
    const ZV_U32 sent_label = rd(b, blk::kIcpWord1) >> 24;
    bool label_differs = false;
    // One valid link is enough to judge the received label. Without one, the receive links whose
    // control bit 1 is clear are compared until the first difference.
    if (first < 32) {
        label_differs = (rd(ZVI_ImaLinkBlock(s, g->link_number[first]), lnk::kRxIcpOctets) >> 24) != sent_label;
    } else {
        for (ZV_U32 id = 0; id < 32 && !label_differs; id++) {
            if (!(g->rx_links & id_bit(id)))
                continue;
            const uintptr_t lb = ZVI_ImaLinkBlock(s, g->link_number[id]);
            label_differs = !(rd(lb, lnk::kRxControl) & 2) && (rd(lb, lnk::kRxIcpOctets) >> 24) != sent_label;
        }
    }
    if (label_differs) {
        ne |= 32;
        // Replaces the flag taken from the far-end status word earlier, so this must stay after
        // that assignment.
        info->fe_flag = sent_label == 3 ? 0 : 1;
    }
    info->ne_failure = ne;
    info->ne_failure_present = ne ? 2 : 0;
    info->fe_failure = g->fe_failure_word;
    info->fe_failure_present = g->fe_failure_word ? 2 : 0;
    info->engine_state_2 = g->engine_state2;
    info->engine_state_1 = g->engine_state1;
    return op.done(ZV_OK);
}

ZV_status ZV_ImaGroupStatistics(ZV_handle group, ZV_ima_group_statistics *st)
{
    const zvi::Site site = ZVI_SITE;
    if (!st)
        return zvi::raise(site, ZV_ERR_CONFIG);
    // Unlike ZV_ImaGroupState, this does not require the system to be committed.
    Op op(site, group, Op::Group, zvi::Phase::AfterSysCommit, false);
    if (!op)
        return op.status();
    ZVI_ima_group *g = op.g;
    const ZVI_ima_group_device &d = op.s->group_devices[g->index];
    st->ne_failures = g->ne_failures;
    st->fe_failures = g->fe_failures;
    // Stays 0 when the port group or its PHY statistics table does not exist.
    ZV_U32 cells = 0;
    if (const ZVI_atm_group *pg = atm_group(op.s)) {
        const uintptr_t phy = d.atm.head.device.phy;
        if (pg->phy_stats.host)
            cells = rd(pg->phy_stats.host + phy * 32u, 12);
        if (const uintptr_t ext = d.atm.ext_stats == 1 ? ext_stats_entry(op.s, d.atm.head.device.phy) : 0)
            ZVI_ExtPhyStatsGet(st->ext_phy, ext, op.chip());
    }
    // st is input as well as output: rx_cells still holds the caller's previous reading, and a
    // smaller new value counts as a wrap. A previous 4294967290 followed by 4 adds one. The caller
    // must keep the same structure between calls and start with it zeroed, and the comparison must
    // precede the store below.
    if (cells < st->rx_cells)
        st->wrap_count++;
    st->rx_cells = cells;
    st->running_seconds = g->running_seconds;
    st->unavailable_seconds = g->unavailable_seconds;
    return op.done(ZV_OK);
}

ZV_status ZV_ImaGroupStatisticsReset(ZV_handle group, ZV_ima_group_statistics *st)
{
    Op op(ZVI_SITE, group, Op::Group, zvi::Phase::AfterSysCommit, false);
    if (!op)
        return op.status();
    /* The refusal comes before anything is cleared. */
    const ZVI_ima_group_device &d = op.s->group_devices[op.g->index];
    ZV_U16 base = 0;
    // The call is made for its status; the base itself is not used further.
    if (d.atm.ext_stats == 1 && ZV_ERROR_P(ZVI_VirtualTdiBase(op.chip(), &base)))
        return op.fail(ZV_ERR_ZDRV);
    // Zeroing the caller's copy also restarts the wrap check, since no later reading can be below
    // 0.
    if (st)
        std::memset(st, 0, sizeof *st);
    op.g->ne_failures = op.g->fe_failures = 0;
    if (const uintptr_t ext = d.atm.ext_stats == 1 ? ext_stats_entry(op.s, d.atm.head.device.phy) : 0)
        zvi_clear_zelbus(ext, kExtStatsBytes);
    return op.done(ZV_OK);
}

ZV_status ZV_ImaGroupIcp(ZV_handle group, ZV_ima_icp_cell *received, ZV_ima_icp_cell *transmitted, ZV_U32 selector)
{
    Op op(ZVI_SITE, group, Op::Group, zvi::Phase::AfterSysCommit, false);
    if (!op)
        return op.status();
    const ZV_U32 g = op.g->index, low = selector & 0xFF, high = (selector >> 8) & 0xFF;
    const ZV_U32 slot = rd(op.block, blk::kRxIcpSlot) & 0xFF, last = slot == 0 ? 255 : slot - 1;
    const ZV_U32 named = (rd(op.block, blk::kIcpWord2) >> 16) & 0xFF;
    // The second selector byte picks the mode and the low byte a slot. 0xFE takes both cells from
    // that slot, 0xFF the latest received cell and the transmit slot named by the engine, 0xFC the
    // latest received cell and the given transmit slot. Any other value pairs the given receive
    // slot with the named transmit slot. So 0xFE05 copies entries 261 and 5.
    ZV_U32 rx = low, tx = named;
    if (high == 0xFE)
        rx = tx = low;
    else if (high == 0xFF)
        rx = last, tx = named;
    else if (high == 0xFC)
        rx = last, tx = low;
    copy_cell(received, icp_entry(op.s, g, 256 + rx));
    copy_cell(transmitted, icp_entry(op.s, g, tx));
    return op.done(ZV_OK);
}

ZV_status ZV_ImaGroupTranslateLinkSet(ZV_handle system, ZV_U32 group, ZV_U32 links, ZV_U32 kind, ZV_U32 *count,
                                      ZV_U32 *out)
{
    const zvi::Site site = ZVI_SITE;
    // out may be null only for an empty link set; otherwise it needs room for one word per set
    // bit.
    if (!count || (!out && links))
        return zvi::raise(site, ZV_ERR_CONFIG);
    Op op(site, system, Op::System, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    // The range check comes first so that the set lookup is not made with an index past the
    // maximum.
    ZVI_ima_group *g = group < op.s->max_groups && ZVI_ima_group_set_member(op.s->group_set, group)
                           ? group_of(op.s, group)
                           : nullptr;
    if (!g)
        return op.fail(ZV_ERR_IMA_ILLEGAL_N_GROUPS);
    if (kind > 1)
        return op.fail(ZV_ERR_CMD_UNKNOWN);
    ZV_U32 n = 0;
    // Results are packed in ascending id order: links 0xA0000000 selects ids 0 and 2, fills out[0]
    // and out[1], and gives a count of 2. Kind 1 yields handles, kind 0 PHYs.
    for (ZV_U32 id = 0; id < 32; id++)
        if (links & id_bit(id)) {
            const ZVI_ima_link_record &l = op.s->links[g->link_number[id]];
            out[n++] = kind == 1 ? l.handle : l.phy;
        }
    *count = n;
    return op.done(ZV_OK);
}

ZV_status ZV_ImaGroupHandle(ZV_handle system, ZV_U32 index, ZV_handle *group)
{
    const zvi::Site site = ZVI_SITE;
    if (!group)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Op op(site, system, Op::System, zvi::Phase::AfterSysCommit, false);
    if (!op)
        return op.status();
    // Only the range is checked, not membership of the group set, so the handle of a group not in
    // use can be obtained too.
    if (index >= op.s->max_groups)
        return op.fail(ZV_ERR_IMA_ILLEGAL_N_GROUPS);
    *group = op.s->groups[index].handle;
    return op.done(ZV_OK);
}

ZV_status ZV_ImaLinkState(ZV_handle link, ZV_ima_link_state_info *info)
{
    const zvi::Site site = ZVI_SITE;
    if (!info)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Op op(site, link, Op::Link, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    ZVI_ima_system *s = op.s;
    ZVI_ima_link_record &l = *op.l;
    const uintptr_t lb = ZVI_ImaLinkBlock(s, l.number);
    const bool tx = l.state & ZVI_IMA_LINK_IN_TX, rx = l.state & ZVI_IMA_LINK_IN_RX;
    // A link in neither direction has no group; g is then null and the later group-dependent steps
    // test for it.
    ZVI_ima_group *g = (tx || rx) ? group_of(s, l.group) : nullptr;
    std::memset(info, 0, sizeof *info);
    info->group = tx ? rd(lb, lnk::kTxControl) & 0xFF : rx ? (rd(lb, lnk::kGroup) >> 16) & 0xFF : 255;
    info->ima_id = rx && g ? g->ima_id : 255;
    info->fe_ima_id = rx ? (rd(lb, lnk::kFeImaId) >> 8) & 0xFF : 0;
    info->tx_link_id = tx ? (rd(lb, lnk::kTxIdent) >> 8) & 0xFF : 255;
    const ZV_U32 control = rd(lb, lnk::kRxControl);
    // The far-end link id is read only when bit 29 of the control word is set; otherwise 32 stands
    // for unknown, which fe_octet and the alarm test below rely on.
    const ZV_U32 fe_id = (control & 0x20000000u) ? (rd(lb, lnk::kFeLinkId) >> 16) & 0xFF : 32;
    info->fe_link_id = static_cast<ZV_U8>(fe_id);
    info->alarm8 = ((l.alarms | l.set_requests) & 8) ? 2 : 0;
    info->rx_phy = rx ? l.phy : 255;
    info->tx_phy = tx ? l.phy : 255;
    if (g && g->test_active && g->test_link_id == l.id) {
        const ZV_U32 received = rd(lb, lnk::kSymmetric) & 0xFF;
        // The match is latched in the group record, so one matching reading keeps the result at 1
        // even if the pattern changes afterwards.
        if (received == g->test_pattern)
            g->test_matched = 1;
        // Reports 1 after a match or while the test time is still running, and 2 once it has run
        // out unmatched. A link not under test keeps the 0 from the memset.
        info->test_result = g->test_matched || g->test_seconds < s->test_time ? 1 : 2;
    }
    info->rx_test_pattern = static_cast<ZV_U8>(rd(lb, lnk::kSymmetric) & 0xFF);
    info->tx_offset = static_cast<ZV_U8>(rd(lb, lnk::kTxIdent) & 0xFF);
    const ZV_U32 rxw = rd(lb, lnk::kRxState), txw = rd(lb, lnk::kTxState);
    info->rx_detail = (rxw >> 24) & 0xF;
    info->tx_detail = (txw >> 24) & 0xF;
    const ZV_U32 valid = g ? rd(ZVI_ImaGroupBlock(s, g->index), blk::kValid) : 0;
    const bool is_valid = valid & id_bit(l.id);
    ZV_U32 rs = state_map((rxw >> 8) & 0xF), ts = state_map((txw >> 8) & 0xF);
    // A link missing from the group's valid mask reports state 8 both ways, whatever its engine
    // words say.
    if (!is_valid) {
        rs = ts = 8;
    } else {
        // An unknown far-end id (32) reads as 0, which falls outside 2 to 5 and so leaves the
        // state at 1.
        auto fe_octet = [&](ZV_U32 id) { return id < 32 ? ZV_U32{zvl_be_load8(lb + lnk::kFeInfo + id)} : 0u; };
        // State 1 is refined by what the far end reports, crosswise: its transmit bits (5-7)
        // refine our receive state and its receive bits (2-4) our transmit state. An octet of 0x74
        // gives receive 3 and transmit 5.
        if (rs == 1) {
            const ZV_U32 fe_tx = (fe_octet(fe_id) >> 5) & 7;
            if (fe_tx >= 2 && fe_tx <= 5)
                rs = fe_tx;
        }
        if (ts == 1 && g) {
            // With version 1 or the alternate flag, the far end's receive bits are looked up under
            // our own link id instead of the far-end one.
            const bool own = g->version == 1 || (g->flags & ZV_IMA_GROUP_FLAG_ALT_1_0);
            const ZV_U32 fe_rx = (fe_octet(own ? l.id : fe_id) >> 2) & 7;
            if (fe_rx >= 2 && fe_rx <= 5)
                ts = fe_rx;
        }
    }
    info->rx_state = rs, info->tx_state = ts;
    // Pending set requests are shown only while no alarm is active; the indicator tells the two
    // apart, 2 for active and 1 for pending.
    ZV_U32 alarm = l.alarms ? l.alarms : l.set_requests;
    info->alarm_indicator = l.alarms ? 2 : l.set_requests ? 1 : 0;
    // Adds alarm bit 16 when the kScci word differs from the recorded one and the link's far-end
    // IMA id disagrees with the group's, provided the link is valid, in receive detail 1 and has a
    // known far-end id.
    if (g && rx && l.last_scci != rd(lb, lnk::kScci) && info->rx_detail == 1 && is_valid && fe_id != 32 &&
        info->fe_ima_id != ((rd(ZVI_ImaGroupBlock(s, g->index), blk::kFeStatus) >> 8) & 0xFF))
        alarm |= 16;
    info->alarm = static_cast<ZV_U8>(alarm);
    info->failure_indicator = l.failure_flags ? 2 : 0;
    info->failure = static_cast<ZV_U8>(l.failure_flags);
    // Thresholds are kept in ticks and scaled by the tick period. Set and clear times alternate,
    // so alarm 1 occupies entries 2 and 3.
    for (ZV_U32 a = 0; a < 3; a++) {
        info->alarm_times[2 * a] = l.set_threshold[a] * s->tick_period;
        info->alarm_times[2 * a + 1] = l.clear_threshold[a] * s->tick_period;
    }
    if (g && rx) {
        ZV_U32 dd[3];
        ZVI_ImaDifferentialDelay(s, g, dd, l.id);
        info->differential_delay = static_cast<ZV_U16>(round_ms(dd[0], g->cell_period >> 16));
    }
    return op.done(ZV_OK);
}

ZV_status ZV_ImaLinkStatistics(ZV_handle link, ZV_ima_link_statistics *st)
{
    const zvi::Site site = ZVI_SITE;
    if (!st)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Op op(site, link, Op::Link, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    const ZVI_ima_link_record &l = *op.l;
    // A link that belongs to no group in either direction is refused before st is touched.
    if (!(l.state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX)))
        return op.fail(ZV_ERR_ZDRV);
    const uintptr_t lb = ZVI_ImaLinkBlock(op.s, l.number);
    // Six consecutive words from offset 144 to 164; the errored ICP count at 160 is therefore
    // engine[4].
    for (ZV_U32 i = 0; i < 6; i++)
        st->engine[i] = rd(lb, lnk::kIcpCount + 4 * i);
    st->ne_ses = l.ne_ses, st->ne_uas = l.ne_uas;
    st->rx_failure_seconds = l.rx_failure_seconds;
    st->rx_failures = l.rx_failures;
    st->fe_errors = rd(lb, lnk::kFeErrors);
    st->tx_failures = l.tx_failures;
    st->tx_bit9_seconds = l.tx_bit9_seconds;
    st->fe_ses = l.fe_ses, st->fe_uas = l.fe_uas;
    st->engine_176 = rd(lb, 176), st->engine_180 = rd(lb, 180);
    st->tx_failure_seconds = l.tx_failure_seconds;
    st->rx_bit9_seconds = l.rx_bit9_seconds;
    st->rx_bit9_rises = l.rx_bit9_rises;
    st->fe_id_mismatches = l.fe_id_mismatches;
    return op.done(ZV_OK);
}

ZV_status ZV_ImaLinkStatisticsReset(ZV_handle link, ZV_ima_link_statistics *st)
{
    Op op(ZVI_SITE, link, Op::Link, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    ZVI_ima_link_record &l = *op.l;
    if (!(l.state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX)))
        return op.fail(ZV_ERR_ZDRV);
    if (st)
        std::memset(st, 0, sizeof *st);
    // The remembered counter values go back to zero together with the engine counters cleared
    // below, so both sides restart from the same point.
    l.last_errored_icp = l.last_icp = l.last_fe_errors = 0;
    l.uas_bit = l.ne_unavailable = l.fe_unavailable = l.ne_run = l.ne_recovery = l.fe_run = l.fe_recovery = 0;
    l.ne_ses = l.ne_uas = l.fe_ses = l.fe_uas = 0;
    l.rx_failure_seconds = l.tx_failure_seconds = l.tx_bit9_seconds = l.rx_bit9_seconds = 0;
    l.rx_failures = l.fe_id_mismatches = l.rx_bit9_rises = l.tx_failures = 0;
    // The 64 bytes span offsets 144 to 207, which covers every engine word ZV_ImaLinkStatistics
    // reads, including the far-end errors at 192.
    zvi_clear_zelbus(ZVI_ImaLinkBlock(op.s, l.number) + lnk::kIcpCount, 64);
    return op.done(ZV_OK);
}

ZV_status ZV_ImaLinkIcp(ZV_handle link, ZV_ima_icp_cell *cell)
{
    const zvi::Site site = ZVI_SITE;
    if (!cell)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Op op(site, link, Op::Link, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    if (!(op.l->state & ZVI_IMA_LINK_IN_RX))
        return op.fail(ZV_ERR_ZDRV);
    // The 52 octets run from offset 76 to 127 and end right before the kScci word.
    copy_cell(cell, ZVI_ImaLinkBlock(op.s, op.l->number) + lnk::kRxIcp);
    return op.done(ZV_OK);
}

ZV_status ZV_ImaLinkDsSearch(ZV_handle link, ZV_U32 key, ZV_U32 *count)
{
    const zvi::Site site = ZVI_SITE;
    if (!count)
        return zvi::raise(site, ZV_ERR_CONFIG);
    Op op(site, link, Op::Link, zvi::Phase::AfterSysCommit, true);
    if (!op)
        return op.status();
    ZV_U32 n = 0;
    // Each link owns depth consecutive entries of 64 bytes: with a depth of 1024, link 2 starts
    // 131072 bytes in. The number is widened first so that the product is formed in pointer width.
    const uintptr_t base = op.s->delay + uintptr_t{op.l->number} * op.s->depth * 64u;
    // Only the first word of each entry is compared, and the whole buffer is scanned with the lock
    // held, so the time taken grows with depth.
    for (ZV_U32 e = 0; e < op.s->depth; e++)
        if (rd(base, e * 64u) == key)
            n++;
    *count = n;
    return op.done(ZV_OK);
}

} // extern "C"
