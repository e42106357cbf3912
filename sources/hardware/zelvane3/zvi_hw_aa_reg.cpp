/*
 * Agent-arbiter register accessors: each is one or a few register accesses
 * on the AA block (window + 0x7000), through the field tables of zvi::aa.
 * None fails; arguments are not range-checked here (the record operations in
 * zvi_hw_aa check theirs).
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_aa"
#include "core/zvi_status.h"

#include <algorithm>

#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"

namespace aa = zvi::aa;

namespace {

void masks_from_words(ZV_U32 high, ZV_U32 low, ZV_U16 masks[4])
{
    const ZV_U32 words[2] = {high, low};
    ZVI_AaTrsMaskFill(masks, words);
}

void pair_get(uintptr_t base, ZV_U32 msb, ZV_U32 lsb, ZV_U32 words_out[2])
{
    if (!words_out)
        return;
    words_out[0] = ZVL_RegRead32(base + msb);
    words_out[1] = ZVL_RegRead32(base + lsb);
}

} // namespace

extern "C" {

uintptr_t ZVI_AaRegBaseGet(uintptr_t window) { return window + ZVI_HwBaseGet(ZVI_HW_BLOCK_AA); }

void ZVI_AaTrsMaskFill(ZV_U16 masks_out[4], const ZV_U32 words[2])
{
    masks_out[0] = static_cast<ZV_U16>(words[1] & 0xFFFF);
    masks_out[1] = static_cast<ZV_U16>(words[1] >> 16);
    masks_out[2] = static_cast<ZV_U16>(words[0] & 0xFFFF);
    masks_out[3] = static_cast<ZV_U16>(words[0] >> 16);
}

void ZVI_AaRegisterStlSet(uintptr_t base, ZV_U32 rule, ZV_U32 limit, const ZV_U32 words[2])
{
    ZVL_RegWrite32(base + aa::stl_high(rule), words[0]);
    ZVL_RegWrite32(base + aa::stl_low(rule), words[1]);
    ZVL_RegWrite32(base + aa::stc(rule), aa::stc_limit.of(std::min<ZV_U32>(limit, ZVI_AA_STC_MAX)));
}

void ZVI_AaRegisterStlGet(uintptr_t base, ZV_U32 rule, ZV_U8 *limit_out, ZV_U16 masks_out[4])
{
    if (limit_out)
        *limit_out = static_cast<ZV_U8>(aa::stc_limit.get(ZVL_RegRead32(base + aa::stc(rule))));
    if (masks_out)
        masks_from_words(ZVL_RegRead32(base + aa::stl_high(rule)), ZVL_RegRead32(base + aa::stl_low(rule)),
                         masks_out);
}

void ZVI_AaRegisterPctSet(uintptr_t base, ZV_U32 profile, const ZV_U16 pcs[4])
{
    if (base == 0 || pcs == nullptr)
        return;
    for (ZV_U32 w = 0; w < 2; w++)
        ZVL_RegWrite32(base + aa::pct_word(profile, w), aa::pct_first.of(pcs[2 * w]) | aa::pct_second.of(pcs[2 * w + 1]));
}

void ZVI_AaRegisterPctGet(uintptr_t base, ZV_U32 profile, ZV_U16 pcs_out[4])
{
    for (ZV_U32 w = 0; w < 2; w++) {
        const ZV_U32 word = ZVL_RegRead32(base + aa::pct_word(profile, w));
        pcs_out[2 * w] = static_cast<ZV_U16>(aa::pct_first.get(word));
        pcs_out[2 * w + 1] = static_cast<ZV_U16>(aa::pct_second.get(word));
    }
}

void ZVI_AaRegPctBlockSet(ZV_U32 chip, uintptr_t base, const ZVI_aa *aa, ZV_U32 first, ZV_U32 end)
{
    (void)chip;
    for (ZV_U32 p = first; p < end && p < ZVI_AA_PROFILES; p++) {
        const ZV_U16 pcs[ZVI_AA_ZELHIVES] = {aa->pct[0][p], aa->pct[1][p], aa->pct[2][p], aa->pct[3][p]};
        ZVI_AaRegisterPctSet(base, p, pcs);
    }
}

void ZVI_AaRegPtlBlockSet(uintptr_t base, const ZV_U16 *ptl, ZV_U32 first, ZV_U32 end)
{
    for (ZV_U32 p = first; p < end && p < ZVI_AA_PROFILES; p++)
        ZVL_RegWrite32(base + aa::ptl(p), ptl[p]);
}

void ZVI_AaRegisterPtlGet(uintptr_t base, ZV_U32 profile, ZV_U8 *mask_out, ZV_U8 *count_id_out)
{
    const ZV_U32 word = ZVL_RegRead32(base + aa::ptl(profile));
    if (mask_out)
        *mask_out = static_cast<ZV_U8>(aa::ptl_priority_mask.get(word));
    if (count_id_out)
        *count_id_out = static_cast<ZV_U8>(aa::ptl_count_id.get(word));
}

void ZVI_AaRegisterGmrSet(uintptr_t base, ZV_U32 enable, ZV_U32 groups, ZV_U32 mode)
{
    ZVL_RegWrite32(base + ZVI_AA_REG_GMR, aa::gmr_enable.of(enable) | aa::gmr_groups.of(groups) | aa::gmr_mode.of(mode));
}

void ZVI_AaRegisterGmrGet(uintptr_t base, ZV_U8 *enable_out, ZV_U8 *groups_out, ZV_U8 *mode_out)
{
    const ZV_U32 word = ZVL_RegRead32(base + ZVI_AA_REG_GMR);
    if (enable_out)
        *enable_out = static_cast<ZV_U8>(aa::gmr_enable.get(word));
    if (groups_out)
        *groups_out = static_cast<ZV_U8>(aa::gmr_groups.get(word));
    if (mode_out)
        *mode_out = static_cast<ZV_U8>(aa::gmr_mode.get(word));
}

void ZVI_AaRegisterGmrWatchdogGet(uintptr_t base, ZV_U8 *flag23_out, ZV_U8 *flag22_out)
{
    const ZV_U32 word = ZVL_RegRead32(base + ZVI_AA_REG_GMR);
    if (flag23_out)
        *flag23_out = static_cast<ZV_U8>(aa::gmr_watchdog23.get(word));
    if (flag22_out)
        *flag22_out = static_cast<ZV_U8>(aa::gmr_watchdog22.get(word));
}

ZV_boolean ZVI_IsAaEnabled(uintptr_t base) { return aa::gmr_enable.read(base) ? 1 : 0; }

void ZVI_AaRegisterAgentTrsSet(uintptr_t base, ZV_U32 order, ZV_U32 agent, ZV_U32 rule)
{
    agent %= ZVI_AA_GROUP_AGENTS;
    const uintptr_t reg = base + aa::stcl(order, aa::stcl_word_of(agent));
    ZVL_RegWrite32(reg, aa::stcl_rule(agent).put(ZVL_RegRead32(reg), rule));
}

void ZVI_AaRegisterAgentGroupOrderSet(uintptr_t base, ZV_U32 group, ZV_U32 order, ZV_U32 valid)
{
    aa::order_nibble(group % ZVI_AA_ORDER_NIBBLES).write(base, (valid ? 8u : 0u) | (order & 7u));
}

void ZVI_AaRegisterGroupAgentMapGet(uintptr_t base, ZV_U32 *value_out)
{
    *value_out = ZVL_RegRead32(base + ZVI_AA_REG_AGENT_ADDR);
}

void ZVI_AaRegisterGroupStclMapGet(uintptr_t base, ZV_U32 order, ZV_U32 *msb_out, ZV_U32 *lsb_out)
{
    *msb_out = ZVL_RegRead32(base + aa::stcl(order, 0));
    *lsb_out = ZVL_RegRead32(base + aa::stcl(order, 1));
}

ZV_U8 ZVI_AaRegisterSerCntsGet(uintptr_t base, ZV_U32 agent) { return ZVL_RegRead8(base + ZVI_AA_REG_AGENT_CNT + agent); }

ZV_U32 ZVI_AaRegisterZhCntsGet(uintptr_t base) { return ZVL_RegRead32(base + ZVI_AA_REG_ZH_CNTS); }

void ZVI_AaRegisterTbsrGet(uintptr_t base, ZV_U32 words_out[2])
{
    pair_get(base, ZVI_AA_REG_TRS_BUSY_MSB, ZVI_AA_REG_TRS_BUSY_LSB, words_out);
}

void ZVI_AaRegisterToerGet(uintptr_t base, ZV_U32 words_out[2])
{
    pair_get(base, ZVI_AA_REG_TO_EVENT_MSB, ZVI_AA_REG_TO_EVENT_LSB, words_out);
}

void ZVI_AaRegisterTomrGet(uintptr_t base, ZV_U32 words_out[2])
{
    pair_get(base, ZVI_AA_REG_TO_MASK_MSB, ZVI_AA_REG_TO_MASK_LSB, words_out);
}

void ZVI_AaRegisterTopcGet(uintptr_t base, ZV_U16 *high_out, ZV_U16 *low_out)
{
    const ZV_U32 word = ZVL_RegRead32(base + ZVI_AA_REG_TRS_PRSCL);
    if (high_out)
        *high_out = static_cast<ZV_U16>(aa::prscl_high.get(word));
    if (low_out)
        *low_out = static_cast<ZV_U16>(aa::prscl_low.get(word));
}

} // extern "C"
