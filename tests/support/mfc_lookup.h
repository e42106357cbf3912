// The multi-field classifier's tables read the way the firmware reads them:
// a key of sixteen chunk values through an MFCPT entry's level-0, group,
// combination and rule tables to a rule number, and through a system's MFC
// entry to the action of that rule in the table in service.
#ifndef SUPPORT_MFC_LOOKUP_H
#define SUPPORT_MFC_LOOKUP_H

#include <array>
#include <cstdint>

#include "iw/classifier/zvi_iw_mfc.h"
#include "iw/classifier/zvi_iw_mfc_system.h"
#include "zvl_access.h"

namespace zdrv_test {

using MfcKey = std::array<ZV_U32, 16>;

/* The rule number the tables of the MFCPT entry at host address `e` give
   for `key` (chunk k's value in key[k]). */
inline ZV_U32 mfc_rule_of(ZV_U32 chip, uintptr_t e, const MfcKey &key)
{
    auto at = [&](ZV_U32 offset, ZV_U32 index) {
        return zvl_be_load16(ZVI_MfcTableHost(chip, zvl_be_load32(e + offset)) + 2 * index);
    };
    const bool sixteen = (zvl_be_load16(e + 2) & 0x8000) != 0;
    static constexpr ZV_U32 kShift[4] = {0, 2, 64, 66}, kL0[4] = {40, 44, 104, 108}, kG[4] = {48, 52, 112, 116};
    std::array<ZV_U32, 4> group{};
    for (ZV_U32 g = 0; g < (sixteen ? 4u : 2u); ++g) {
        std::array<ZV_U32, 4> cls{};
        ZV_U32 offset = 0;
        for (ZV_U32 i = 0; i < 4; ++i) {
            const ZV_U32 k = 4 * g + i;
            const uintptr_t slot = e + (k < 8 ? 8 + 4 * k : 72 + 4 * (k - 8));
            const ZV_U32 low = zvl_be_load16(slot), high = zvl_be_load16(slot + 2);
            cls[i] = key[k] < low || key[k] > high ? 0 : at(kL0[g], offset + key[k] - low);
            offset += low < high ? high - low + 1 : 1;
        }
        const ZV_U16 w = zvl_be_load16(e + kShift[g]);
        const ZV_U32 s0 = (w >> 10) & 31, s1 = (w >> 5) & 31, s2 = w & 31;
        group[g] = at(kG[g], (cls[0] << s0) + (cls[1] << s1) + (cls[2] << s2) + cls[3]);
    }
    if (!sixteen)
        return at(60, (group[0] << zvl_be_load8(e + 4)) + group[1]);
    const ZV_U32 c0 = at(56, (group[0] << zvl_be_load8(e + 4)) + group[1]);
    const ZV_U32 c1 = at(120, (group[2] << zvl_be_load8(e + 69)) + group[3]);
    return at(124, (c0 << zvl_be_load8(e + 5)) + c1);
}

/* One action entry: {action word, value} and, in the extended form, the
   two extended results. */
struct MfcAction {
    ZV_U16 word = 0, value = 0, first = 0, second = 0;
    bool operator==(const MfcAction &o) const
    {
        return word == o.word && value == o.value && first == o.first && second == o.second;
    }
};

/* What the firmware does for `key` on a system whose MFC entry is at host
   address `system_entry`: the rule found and its action entry. */
struct MfcHit {
    ZV_U32 rule = 0;
    MfcAction action;
};

inline MfcAction mfc_action_at(ZV_U32 chip, ZV_U32 table, ZV_U32 rule, bool extended)
{
    const uintptr_t at = ZVI_MfcTableHost(chip, table) + (extended ? 8u : 4u) * rule;
    MfcAction a;
    a.word = zvl_be_load16(at);
    a.value = zvl_be_load16(at + 2);
    if (extended) {
        a.first = zvl_be_load16(at + 4);
        a.second = zvl_be_load16(at + 6);
    }
    return a;
}

inline MfcHit mfc_lookup(ZV_U32 chip, uintptr_t system_entry, const MfcKey &key, bool extended)
{
    uintptr_t e = 0;
    if (ZVI_MfcEntryOfIndex(chip, zvl_be_load16(system_entry + 10), &e) != ZV_OK)
        return MfcHit{0xFFFFFFFFu, {}};
    MfcHit hit;
    hit.rule = mfc_rule_of(chip, e, key);
    hit.action = mfc_action_at(chip, zvl_be_load32(system_entry + 12), hit.rule, extended);
    return hit;
}

} // namespace zdrv_test

#endif
