/*
 * Agent-arbiter register accessors: each is one or a few register accesses
 * on the AA block (window + 0x7000), through the registers of zvi::aa.
 * None fails; arguments are not range-checked here (the record operations in
 * zvi_hw_aa check theirs).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_aa"
#include "core/zvi_status.h"

#include <algorithm>

#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"

using namespace zvi::aa;

namespace {

// Takes the words as separate arguments, high first, and puts them in the array order that
// ZVI_AaTrsMaskFill expects: index 0 is the high word.
void masks_from_words(ZV_U32 high, ZV_U32 low, ZV_U16 masks[4])
{
    const ZV_U32 words[2] = {high, low};
    ZVI_AaTrsMaskFill(masks, words);
}

/* A 64-bit register pair, most significant word first. */
template <class Msb, class Lsb> void pair_get(uintptr_t base, ZV_U32 words_out[2])
{
    // A null output skips both reads, so the registers are not touched at all.
    if (!words_out)
        return;
    words_out[0] = Msb::read(base);
    words_out[1] = Lsb::read(base);
}

} // namespace

extern "C" {

// The result is the base that the other accessors here take; they add only register offsets to it,
// so passing them the bare window would reach another block.
uintptr_t ZVI_AaRegBaseGet(uintptr_t window) { return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_AA); }

// The words come most significant first, but the masks go out in group order. Groups 0 and 1 are
// therefore taken from words[1], and groups 2 and 3 from words[0].
void ZVI_AaTrsMaskFill(ZV_U16 masks_out[4], const ZV_U32 words[2])
{
    masks_out[0] = static_cast<ZV_U16>(StlLow::group0.get(words[1]));
    masks_out[1] = static_cast<ZV_U16>(StlLow::group1.get(words[1]));
    masks_out[2] = static_cast<ZV_U16>(StlHigh::group2.get(words[0]));
    masks_out[3] = static_cast<ZV_U16>(StlHigh::group3.get(words[0]));
}

// Expects words in the same order as ZVI_AaTrsMaskFill: words[0] goes to the high register and
// words[1] to the low one.
void ZVI_AaRegisterStlSet(uintptr_t base, ZV_U32 rule, ZV_U32 limit, const ZV_U32 words[2])
{
    StlHigh::write(base, rule, words[0]);
    StlLow::write(base, rule, words[1]);
    // A limit above ZVI_AA_STC_MAX is stored as the maximum, without telling the caller, so a
    // later ZVI_AaRegisterStlGet can return less than was asked for.
    Stc::write(base, rule, Stc::limit(std::min<ZV_U32>(limit, ZVI_AA_STC_MAX)));
}

void ZVI_AaRegisterStlGet(uintptr_t base, ZV_U32 rule, ZV_U8 *limit_out, ZV_U16 masks_out[4])
{
    // Each output is optional, and a null one also skips the register reads behind it.
    if (limit_out)
        *limit_out = static_cast<ZV_U8>(Stc::limit.read(base, rule));
    if (masks_out)
        masks_from_words(StlHigh::read(base, rule), StlLow::read(base, rule), masks_out);
}

// A profile takes two consecutive table words with two values each. Profile 5 uses words 10 and
// 11: pcs[0] and pcs[1] go to word 10, pcs[2] and pcs[3] to word 11.
void ZVI_AaRegisterPctSet(uintptr_t base, ZV_U32 profile, const ZV_U16 pcs[4])
{
    if (base == 0 || pcs == nullptr)
        return;
    for (ZV_U32 w = 0; w < 2; w++)
        Pct::write(base, 2 * profile + w, Pct::first(pcs[2 * w]), Pct::second(pcs[2 * w + 1]));
}

// Unpacks the layout written by ZVI_AaRegisterPctSet. Unlike the setter it has no null check, so
// pcs_out must point to four entries.
void ZVI_AaRegisterPctGet(uintptr_t base, ZV_U32 profile, ZV_U16 pcs_out[4])
{
    for (ZV_U32 w = 0; w < 2; w++) {
        const ZV_U32 word = Pct::read(base, 2 * profile + w);
        pcs_out[2 * w] = static_cast<ZV_U16>(Pct::first.get(word));
        pcs_out[2 * w + 1] = static_cast<ZV_U16>(Pct::second.get(word));
    }
}

// Writes the half-open range from first up to but not including end, cut off at ZVI_AA_PROFILES.
// With first equal to or above end nothing is written.
void ZVI_AaRegPctBlockSet(ZV_U32 chip, uintptr_t base, const ZVI_aa *aa, ZV_U32 first, ZV_U32 end)
{
    (void)chip;
    for (ZV_U32 p = first; p < end && p < ZVI_AA_PROFILES; p++) {
        // The record is indexed by table first and profile second, while the register setter wants
        // the four values of one profile together, so they are gathered here.
        const ZV_U16 pcs[ZVI_AA_ZELHIVES] = {aa->pct[0][p], aa->pct[1][p], aa->pct[2][p], aa->pct[3][p]};
        ZVI_AaRegisterPctSet(base, p, pcs);
    }
}

// ptl is indexed by the absolute profile number, not relative to first, so the caller passes the
// start of the whole array even for a partial range.
void ZVI_AaRegPtlBlockSet(uintptr_t base, const ZV_U16 *ptl, ZV_U32 first, ZV_U32 end)
{
    for (ZV_U32 p = first; p < end && p < ZVI_AA_PROFILES; p++)
        Ptl::write(base, p, ptl[p]);
}

void ZVI_AaRegisterPtlGet(uintptr_t base, ZV_U32 profile, ZV_U8 *mask_out, ZV_U8 *count_id_out)
{
    // One read serves both outputs, so the mask and the count id belong to the same register
    // value.
    const ZV_U32 word = Ptl::read(base, profile);
    if (mask_out)
        *mask_out = static_cast<ZV_U8>(Ptl::priority_mask.get(word));
    if (count_id_out)
        *count_id_out = static_cast<ZV_U8>(Ptl::count_id.get(word));
}

void ZVI_AaRegisterGmrSet(uintptr_t base, ZV_U32 enable, ZV_U32 groups, ZV_U32 mode)
{
    Gmr::write(base, Gmr::enable(enable), Gmr::groups(groups), Gmr::mode(mode));
}

void ZVI_AaRegisterGmrGet(uintptr_t base, ZV_U8 *enable_out, ZV_U8 *groups_out, ZV_U8 *mode_out)
{
    const ZV_U32 word = Gmr::read(base);
    if (enable_out)
        *enable_out = static_cast<ZV_U8>(Gmr::enable.get(word));
    if (groups_out)
        *groups_out = static_cast<ZV_U8>(Gmr::groups.get(word));
    if (mode_out)
        *mode_out = static_cast<ZV_U8>(Gmr::mode.get(word));
}

void ZVI_AaRegisterGmrWatchdogGet(uintptr_t base, ZV_U8 *flag23_out, ZV_U8 *flag22_out)
{
    const ZV_U32 word = Gmr::read(base);
    if (flag23_out)
        *flag23_out = static_cast<ZV_U8>(Gmr::watchdog23.get(word));
    if (flag22_out)
        *flag22_out = static_cast<ZV_U8>(Gmr::watchdog22.get(word));
}

ZV_boolean ZVI_IsAaEnabled(uintptr_t base) { return Gmr::enable.read(base) ? 1 : 0; }

void ZVI_AaRegisterAgentTrsSet(uintptr_t base, ZV_U32 order, ZV_U32 agent, ZV_U32 rule)
{
    // The agent number wraps to its place within a group before a register is chosen. A remainder
    // of 11 then selects rule[3] of Stcl15to8, since 11 % 8 is 3. The word is modified and not
    // rewritten because it also holds the rules of seven other agents.
    agent %= ZVI_AA_GROUP_AGENTS;
    if (agent < 8)
        Stcl7to0::rule[agent].modify(base, order, rule);
    else
        Stcl15to8::rule[agent % 8].modify(base, order, rule);
}

void ZVI_AaRegisterAgentGroupOrderSet(uintptr_t base, ZV_U32 group, ZV_U32 order, ZV_U32 valid)
{
    group %= ZVI_AA_ORDER_NIBBLES;
    // Any nonzero valid counts as 1. Both fields change in one modify call, since the same
    // register also carries the entries of the other groups.
    AgentAddr::modify(base, AgentAddr::valid[group](valid ? 1 : 0), AgentAddr::order[group](order));
}

void ZVI_AaRegisterGroupAgentMapGet(uintptr_t base, ZV_U32 *value_out) { *value_out = AgentAddr::read(base); }

// Returns the raw words of the row that ZVI_AaRegisterAgentTrsSet edits: agents 15 to 8 in
// msb_out, 7 to 0 in lsb_out. Neither pointer may be null.
void ZVI_AaRegisterGroupStclMapGet(uintptr_t base, ZV_U32 order, ZV_U32 *msb_out, ZV_U32 *lsb_out)
{
    *msb_out = Stcl15to8::read(base, order);
    *lsb_out = Stcl7to0::read(base, order);
}

ZV_U8 ZVI_AaRegisterSerCntsGet(uintptr_t base, ZV_U32 agent)
{
    // The counters are one byte per agent, so the agent number is itself the byte offset; agent 5
    // is read at AgentCount::offset + 5. The number is not wrapped here.
    return ZVL_RegRead8(base + AgentCount::offset + agent);
}

ZV_U32 ZVI_AaRegisterZhCntsGet(uintptr_t base) { return ZhCounts::read(base); }

void ZVI_AaRegisterTbsrGet(uintptr_t base, ZV_U32 words_out[2]) { pair_get<TrsBusyMsb, TrsBusyLsb>(base, words_out); }
void ZVI_AaRegisterToerGet(uintptr_t base, ZV_U32 words_out[2]) { pair_get<ToEventMsb, ToEventLsb>(base, words_out); }
void ZVI_AaRegisterTomrGet(uintptr_t base, ZV_U32 words_out[2]) { pair_get<ToMaskMsb, ToMaskLsb>(base, words_out); }

void ZVI_AaRegisterTopcGet(uintptr_t base, ZV_U16 *high_out, ZV_U16 *low_out)
{
    const ZV_U32 word = TrsPrescaler::read(base);
    if (high_out)
        *high_out = static_cast<ZV_U16>(TrsPrescaler::high.get(word));
    if (low_out)
        *low_out = static_cast<ZV_U16>(TrsPrescaler::low.get(word));
}

} // extern "C"
