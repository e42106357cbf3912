/*
 * Agent arbiter: the chip's record, its entries and agent blocks, and the
 * commit that writes them. The register format is in zvi_hw_aa.h; the state
 * machine and the invariants are at the head of that file.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_aa"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/features/zvi_limits.h"
#include "core/memory/zvi_heap.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_cfu_reg.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"

namespace {

/* Agent groups an entry type may use. */
struct TypeGroups {
    // First group the type may use; the ranges of the five types never overlap, so a group holds
    // blocks of one entry type.
    ZV_U8 first;
    ZV_U8 count;
};

// Both allocators search or check only this range, so changing it here moves an entry type to
// other agents. An agent number follows from the group: type 1 gets group 2, which is agents 2 *
// 16 = 32 to 47.
constexpr TypeGroups groups_of(ZV_U32 type)
{
    switch (type) {
    case ZVI_AA_TYPE_CFU_RX:
        return {0, 2};
    case ZVI_AA_TYPE_CFU_TX:
        return {2, 1};
    case ZVI_AA_TYPE_TDI:
        return {4, 2};
    case ZVI_AA_TYPE_TGU:
        return {3, 1};
    case ZVI_AA_TYPE_SPARE:
        return {6, 1};
    default:
        return {0, 1};
    }
}

/* Engine groups of the chip whose PCT rows a profile install touches. */
ZV_status zelhives(ZV_U32 chip, ZV_U32 *n)
{
    ZV_U16 groups = 0;
    if (ZV_status s = ZVI_Limits(chip, ZVI_LIMIT_ZELHIVES, &groups); ZV_ERROR_P(s))
        return s;
    *n = std::min<ZV_U32>(groups, ZVI_AA_ZELHIVES);
    return ZV_OK;
}

/* Rule (STL entry) of a block: its group's polling order * 16 + its rule number. */
ZV_U32 rule_of(const ZVI_aa *aa, const ZVI_aa_agent_block *block)
{
    // The block must exist, because making a group's first block is what replaces the order
    // ZVI_AA_POLLING_NONE. With order 1 and block rule 2 the result is 1 * 16 + 2 = 18.
    return aa->groups[block->agent_group].polling_order * ZVI_AA_GROUP_AGENTS + block->trs_rule_entry;
}

void entry_free(ZVI_aa_entry *entry)
{
    for (ZVI_aa_agent_block *b = entry->block; b;) {
        // The link is read before the block is freed, since it lies in the freed memory.
        ZVI_aa_agent_block *next = b->next;
        std::free(b);
        b = next;
    }
    // NULL for entries without an internal-switch record, which free accepts.
    std::free(entry->intsw_record);
    std::free(entry);
}

/* The arbiter's record, allocated and cleared. */
ZV_status ZVI_AaInitializeResources(ZVI_aa **aa)
{
    *aa = static_cast<ZVI_aa *>(ZVI_dirty_malloc(sizeof(ZVI_aa)));
    if (*aa == nullptr)
        return ZVI_DebugCallback(ZVI_SOURCE, "ZVI_AaInitializeResources", __LINE__, ZV_ERR_RESOURCE_ALLOCATION);
    // The clearing gives the empty lists, the zero counters and the PCT rows of 0 that
    // ZVI_AaProfilePcSet takes as unused.
    std::memset(*aa, 0, sizeof **aa);
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_AaInitialize(ZV_U32 chip, ZVI_aa **aa_out)
{
    ZVI_aa *aa = nullptr;
    if (ZV_status s = ZVI_AaInitializeResources(&aa); ZV_ERROR_P(s))
        return s;

    const auto window = zvi::window(ZVI_SITE, chip);
    // No entries hang on the record yet, so a plain free undoes everything done so far.
    if (!window) {
        std::free(aa);
        return window.status();
    }
    aa->registers = ZVI_AaRegBaseGet(*window);

    // The cleared record is not enough here: a polling order of 0 would count as a real order, and
    // a high mark of 0 would leave almost no room in the group.
    for (ZVI_aa_group &g : aa->groups)
        g = ZVI_aa_group{0, ZVI_AA_GROUP_AGENTS - 1, 0, ZVI_AA_POLLING_NONE};
    std::fill(std::begin(aa->ptl), std::end(aa->ptl), ZV_U16(ZVI_AA_PTL_DEFAULT));

    const ZV_U32 empty[2] = {0, 0};
    for (ZV_U32 r = 0; r < ZVI_AA_RULES; r++)
        ZVI_AaRegisterStlSet(aa->registers, r, 0, empty);
    ZVI_AaRegisterGmrSet(aa->registers, 0, 0, ZVI_AA_GMR_MODE);
    *aa_out = aa;
    return ZV_OK;
}

void ZVI_AaRelease(ZVI_aa *aa)
{
    if (aa == nullptr)
        return;
    // Every entry is put on this list when it is created, so the walk also reaches entries that
    // were never allocated or configured.
    for (ZVI_aa_entry *e = aa->entries; e;) {
        ZVI_aa_entry *next = e->next;
        entry_free(e);
        e = next;
    }
    std::free(aa);
}

ZV_status ZVI_AaEntryCreate(ZVI_aa *aa, ZV_U32 type, ZVI_aa_entry **entry_out, ZV_U32 intsw)
{
    if (aa == nullptr || entry_out == nullptr || type >= ZVI_AA_ENTRY_TYPES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    auto *entry = static_cast<ZVI_aa_entry *>(ZVI_dirty_malloc(sizeof(ZVI_aa_entry)));
    if (entry == nullptr)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    std::memset(entry, 0, sizeof *entry);
    // Only the value 1 makes a receive entry with its own record; with another value both intsw
    // fields stay 0 and NULL from the clearing above.
    if (intsw == 1) {
        auto *record = static_cast<ZVI_cfu_intsw_agent *>(ZVI_dirty_malloc(sizeof(ZVI_cfu_intsw_agent)));
        if (record == nullptr) {
            std::free(entry);
            return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
        }
        record->word[0] = 0; /* the raw second register word */
        entry->intsw = 1;
        entry->intsw_record = record;
    }
    // The index is taken only after both allocations have succeeded, so a failed call leaves no
    // gap in the numbering of its type.
    entry->index = aa->entry_count[type]++;
    entry->type = type;
    // New entries go to the head of the list, so ZVI_AaCommit writes the newest entry first.
    entry->next = aa->entries;
    aa->entries = entry;
    entry->state = ZVI_AA_ENTRY_CREATED;
    *entry_out = entry;
    return ZV_OK;
}

// Only the block count and the polling order of the group change here; the caller moves the low or
// high mark and hooks the block to its entry, which then owns it.
ZV_status ZVI_AaAgentBlockAllocate(ZVI_aa *aa, ZV_U32 group, ZV_U32 count, ZV_U32 start,
                                   ZVI_aa_agent_block **block_out)
{
    if (group >= ZVI_AA_GROUPS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_aa_group &g = aa->groups[group];
    /* The block's rule number is a 4-bit field of its agents. */
    if (g.blocks >= ZVI_AA_GROUP_AGENTS)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_ALLOCATION_FAILED);
    auto *block = static_cast<ZVI_aa_agent_block *>(ZVI_dirty_malloc(sizeof(ZVI_aa_agent_block)));
    if (block == nullptr)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    // The count before the increment is the rule number, so the first block gets rule 0 and the
    // sixteenth rule 15. A failed allocation above uses up no number.
    block->trs_rule_entry = g.blocks++;
    block->agent_group = static_cast<ZV_U8>(group);
    block->block_size = static_cast<ZV_U8>(count);
    // Despite its name the field holds a chip-wide agent number: group 2 with a low mark of 3
    // gives 2 * 16 + 3 = 35. The mark value 255 cannot be mistaken for an agent, as the highest is
    // 6 * 16 + 15 = 111.
    block->start_index = static_cast<ZV_U8>(start == ZVI_AA_FROM_LOW ? group * ZVI_AA_GROUP_AGENTS + g.low : start);
    block->next = nullptr;
    // Orders follow the first use and not the group number: if group 4 gets a block before group
    // 0, group 4 has order 0 and group 0 order 1.
    if (g.polling_order == ZVI_AA_POLLING_NONE)
        g.polling_order = aa->groups_ordered++;
    *block_out = block;
    return ZV_OK;
}

ZV_status ZVI_AaEntryAlloc(ZVI_aa *aa, ZVI_aa_entry *entry, ZV_U32 count, ZV_U32 from_top)
{
    // A second block would replace the pointer to the first one, which could then be neither
    // committed nor freed.
    if (entry->block != nullptr)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    if (count == 0 || count > ZVI_AA_GROUP_AGENTS)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_ALLOCATION_FAILED);
    const TypeGroups tg = groups_of(entry->type);
    for (ZV_U32 group = tg.first; group < ZV_U32(tg.first + tg.count); group++) {
        ZVI_aa_group &g = aa->groups[group];
        // Signed copies let high + 1 - n go below 0 and fail the comparison instead of wrapping to
        // a large index.
        const int low = g.low, high = g.high, n = static_cast<int>(count);
        int index;
        if (from_top == 0) {
            // The block may end exactly at the high mark: with low 6 and high 11, six agents fit
            // (12 is not above 12) and seven do not.
            if (low + n > high + 1 || low + n > int(ZVI_AA_GROUP_AGENTS))
                continue;
            index = low;
        } else {
            /* Blocks from the top stay in the upper half of the group. */
            index = high + 1 - n;
            // Four agents from a high mark of 15 start at 12, and four more at 8; the next four
            // would start at 4, so the search goes on to the type's next group.
            if (index < low || index < int(ZVI_AA_GROUP_AGENTS / 2))
                continue;
        }
        ZVI_aa_agent_block *block = nullptr;
        // A failure here ends the search at once, before a mark or the entry has been touched.
        if (ZV_status s = ZVI_AaAgentBlockAllocate(aa, group, count, group * ZVI_AA_GROUP_AGENTS + index, &block);
            ZV_ERROR_P(s))
            return s;
        // Low becomes the first index after the block and high the last one before it, so after
        // four agents from the top high goes from 15 to 11.
        if (from_top == 0)
            g.low = static_cast<ZV_U8>(low + n);
        else
            g.high = static_cast<ZV_U8>(high - n);
        entry->block = block;
        entry->blocks_count = 1;
        entry->state |= ZVI_AA_ENTRY_ALLOCATED;
        return ZV_OK;
    }
    return ZVI_ERROR(ZV_ERR_AA_ENTRY_ALLOCATION_FAILED);
}

// The block takes one of the group's 16 rule numbers like any other, and can give the group its
// polling order.
ZV_status ZVI_AaEntrySpecificAlloc(ZVI_aa *aa, ZVI_aa_entry *entry, ZV_U32 agent)
{
    const TypeGroups tg = groups_of(entry->type);
    // Agent 35 lies in group 35 / 16 = 2, which only an entry of type 1 may use.
    const ZV_U32 group = agent / ZVI_AA_GROUP_AGENTS;
    if (group < tg.first || group >= ZV_U32(tg.first + tg.count))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (entry->block != nullptr)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    ZVI_aa_agent_block *block = nullptr;
    if (ZV_status s = ZVI_AaAgentBlockAllocate(aa, group, 1, agent, &block); ZV_ERROR_P(s))
        return s;
    entry->block = block;
    entry->state |= ZVI_AA_ENTRY_ALLOCATED;
    return ZV_OK;
}

ZV_status ZVI_AaEntryConfig(ZVI_aa *aa, ZVI_aa_entry *entry, const ZVI_aa_entry_config *config)
{
    (void)aa;
    // The check comes before the first store, so a refused limit leaves the earlier configuration
    // and state as they were.
    if (config->max_trs > ZVI_TrsNumGet())
        return ZVI_ERROR(ZV_ERR_TRS_LIMIT_TOO_HIGH);
    entry->max_trs = config->max_trs;
    entry->trs_mask_high = config->trs_mask_high;
    entry->trs_mask_low = config->trs_mask_low;
    // The bit is added to the others, so configuring and allocating may come in either order. The
    // values reach the chip only with the next commit of the entry.
    entry->state |= ZVI_AA_ENTRY_CONFIGURED;
    return ZV_OK;
}

ZV_status ZVI_AaEntryConfigGet(ZVI_aa *aa, ZVI_aa_entry *entry, ZV_U8 *limit_out, ZV_U16 masks_out[4])
{
    if (entry->block == nullptr)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    // This reads the registers and not the record, so a configuration that has not been committed
    // does not show.
    ZVI_AaRegisterStlGet(aa->registers, rule_of(aa, entry->block), limit_out, masks_out);
    return ZV_OK;
}

ZV_status ZVI_AaEntryCommit(ZVI_aa *aa, ZVI_aa_entry *entry, ZV_U32 agents)
{
    if (!(entry->state & ZVI_AA_ENTRY_CONFIGURED) || !(entry->state & ZVI_AA_ENTRY_ALLOCATED) ||
        entry->block == nullptr)
        return ZVI_ERROR(ZV_ERR_AA_ENTRY_WRONG_STATE);
    for (const ZVI_aa_agent_block *b = entry->block; b; b = b->next) {
        // The agent map is chosen by polling order, not by group number, and takes indexes 0-15;
        // hence the modulo below, which turns agents 35 and 36 into 3 and 4.
        const ZV_U32 order = aa->groups[b->agent_group].polling_order;
        if (agents)
            for (ZV_U32 i = 0; i < b->block_size; i++)
                ZVI_AaRegisterAgentTrsSet(aa->registers, order, (b->start_index + i) % ZVI_AA_GROUP_AGENTS,
                                          b->trs_rule_entry);
        const ZV_U32 words[2] = {entry->trs_mask_high, entry->trs_mask_low};
        ZVI_AaRegisterStlSet(aa->registers, rule_of(aa, b), entry->max_trs, words);
    }
    return ZV_OK;
}

ZV_status ZVI_AaCommit(ZV_U32 chip, ZVI_aa *aa, ZVI_cfu *cfu)
{
    const uintptr_t base = aa->registers;
    /* The internal-switch port tables exist for this commit only. */
    ZV_U32 *port_table = nullptr;
    ZV_U32 *port_masks = nullptr;
    auto tables_free = [&] {
        std::free(port_table);
        std::free(port_masks);
    };

    // Entries that are only created, or only half prepared, are passed over without an error;
    // ZVI_AaEntryCommit would refuse them and stop the whole commit.
    const ZV_U8 both = ZVI_AA_ENTRY_ALLOCATED | ZVI_AA_ENTRY_CONFIGURED;
    for (ZVI_aa_entry *e = aa->entries; e; e = e->next) {
        if ((e->state & both) != both)
            continue;
        ZV_status s = ZVI_AaEntryCommit(aa, e, 1);
        if (!ZV_ERROR_P(s) && e->intsw == 1) /* 2 marks the internal-switch transmit entry */
            s = ZVI_CfuIntswRxAgentRegisterSet(cfu, e, &port_table, &port_masks);
        if (ZV_ERROR_P(s)) {
            tables_free();
            return s;
        }
    }
    // The pointer is still NULL when no internal-switch receive entry was committed, and then the
    // CFU's global words and the enable register are left alone.
    if (port_table != nullptr) {
        ZV_status s = ZVI_CfuTxIntswGlobalRegistersSet(cfu, port_table, port_masks);
        tables_free();
        if (ZV_ERROR_P(s))
            return s;
        zvi::aa::CfuRxAgentSwEn::write(base, aa->intsw_agents);
    }

    ZVI_AaRegPctBlockSet(chip, base, aa, 0, ZVI_AA_PROFILES);
    ZVI_AaRegPtlBlockSet(base, aa->ptl, 0, ZVI_AA_PROFILES);

    // The map has eight nibbles but there are seven groups, so the range test must come first to
    // keep nibble 7 from reading past the array. Unused nibbles get order 7, which no group can
    // have, with the valid bit clear.
    for (ZV_U32 g = 0; g < ZVI_AA_ORDER_NIBBLES; g++) {
        const bool ordered = g < ZVI_AA_GROUPS && aa->groups[g].polling_order != ZVI_AA_POLLING_NONE;
        ZVI_AaRegisterAgentGroupOrderSet(base, g, ordered ? aa->groups[g].polling_order : 7u, ordered ? 1 : 0);
    }

    // The enable comes last, once rules, tables and maps are written, so the arbiter does not
    // start on half of them. The groups field is the count minus one, with a floor of 3: two
    // ordered groups give 3, five give 4.
    if (aa->groups_ordered == 0)
        ZVI_AaRegisterGmrSet(base, 0, 0, ZVI_AA_GMR_MODE);
    else /* at least four groups are polled once the arbiter runs */
        ZVI_AaRegisterGmrSet(base, 1, aa->groups_ordered < 4 ? 3u : aa->groups_ordered - 1u, ZVI_AA_GMR_MODE);
    return ZV_OK;
}

// Needs only the register window, not the record, which keeps its entries and tables.
ZV_status ZVI_AaDecommit(uintptr_t window)
{
    const uintptr_t base = ZVI_AaRegBaseGet(window);
    const ZV_U32 empty[2] = {0, 0};
    for (ZV_U32 r = 0; r < ZVI_AA_RULES; r++)
        ZVI_AaRegisterStlSet(base, r, 0, empty);
    zvi::aa::Gmr::write(base, 0);
    return ZV_OK;
}

ZV_status ZVI_AaProfilePcSet(ZV_U32 chip, ZVI_aa *aa, const ZV_U16 pcs[4], const ZV_U16 pcs2[4], ZV_U32 profile,
                             ZV_S32 profile2, ZV_U32 mode)
{
    ZV_U32 n = 0;
    if (ZV_status s = zelhives(chip, &n); ZV_ERROR_P(s))
        return s;
    if (pcs == nullptr || profile >= ZVI_AA_PROFILES)
        return ZVI_ERROR(ZV_ERR_SA_PCT_FULL);
    // Mode 2 alone is not enough; a missing array or a negative profile2 quietly reduces the call
    // to the first profile.
    const bool second = mode == 2 && pcs2 != nullptr && profile2 >= 0;
    if (second && ZV_U32(profile2) >= ZVI_AA_PROFILES)
        return ZVI_ERROR(ZV_ERR_SA_PCT_FULL);

    /* A row keeps the entry points it was given first. */
    for (ZV_U32 g = 0; g < n; g++) {
        // All groups are checked before the loop below stores anything, so a refusal leaves no
        // half-written row. A stored 0x120 accepts 0x120 again but refuses 0x130, and also 0, so a
        // row cannot be cleared this way.
        const ZV_U16 have = aa->pct[g][profile];
        if (have != 0 && have != pcs[g])
            return ZVI_ERROR(ZV_ERR_SA_PCT_FULL);
        if (second) {
            const ZV_U16 have2 = aa->pct[g][profile2];
            if (have2 != 0 && have2 != pcs2[g])
                return ZVI_ERROR(ZV_ERR_SA_PCT_FULL);
        }
    }
    for (ZV_U32 g = 0; g < n; g++) {
        aa->pct[g][profile] = pcs[g];
        if (second)
            aa->pct[g][profile2] = pcs2[g];
    }
    // Before system commit storing is enough, because ZVI_AaCommit writes all rows from the
    // record. Afterwards the row is written here from the caller's array, which needs all four
    // elements even on a chip with fewer engine groups.
    if (ZVI_RegistryGlobalLockAfterSysCommit() == 1) {
        ZVI_AaRegisterPctSet(aa->registers, profile, pcs);
        if (second)
            ZVI_AaRegisterPctSet(aa->registers, ZV_U32(profile2), pcs2);
    }
    return ZV_OK;
}

ZV_status ZVI_AaSpecificAgentPtlUpdate(ZV_U32 profile, ZV_U32 value, ZVI_aa *aa)
{
    if (profile >= ZVI_AA_PROFILES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Only the two agent bits change: the default 0x800 with value 3 becomes 0xB00. The chip gets
    // the word when ZVI_AaCommit writes the PTL rows.
    aa->ptl[profile] = static_cast<ZV_U16>(zvi::aa::Ptl::agent.put(aa->ptl[profile], value));
    return ZV_OK;
}

ZV_U32 ZVI_AaAgentsPerType(ZV_U32 type)
{
    // Must agree with groups_of: two groups of 16 give 32, one gives 16. The spare type answers 0
    // although it has a group.
    switch (type) {
    case ZVI_AA_TYPE_CFU_RX:
    case ZVI_AA_TYPE_TDI:
        return 32;
    case ZVI_AA_TYPE_CFU_TX:
    case ZVI_AA_TYPE_TGU:
        return 16;
    default:
        return 0;
    }
}

// Agents taken from the top or by ZVI_AaEntrySpecificAlloc do not move the low mark and are not
// counted.
ZV_U32 ZVI_AaUsedAgentsGet(ZVI_aa *aa, ZV_U32 group) { return group < ZVI_AA_GROUPS ? aa->groups[group].low : 0; }

void ZVI_AaDoubleTrsNumber(ZVI_aa_entry *entry)
{
    // The bound is (63 + 1) / 2 = 32: a value of 31 becomes 62, 32 becomes 63, and 64 stays 64.
    // Only the record changes, so the entry must be committed again for the chip to follow.
    if (entry->max_trs < (ZVI_AA_STC_MAX + 1) / 2)
        entry->max_trs = static_cast<ZV_U8>(2 * entry->max_trs);
    else
        entry->max_trs = std::max<ZV_U8>(entry->max_trs, ZVI_AA_STC_MAX);
}

} // extern "C"
