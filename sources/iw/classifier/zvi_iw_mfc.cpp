/*
 * The MFC chip tables: chunk codes of a filter, the build of one rule set's
 * tables into an MFCPT entry, their deletion, and the build's profiling
 * timers. Invariants: zvi_iw_mfc.h.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_mfc"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_mfc.h"

#include "core/memory/zvi_memory.h"
#include "core/utility/zvi_service.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_handle.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/classifier/zvi_iw_dfc_fields.h"
#include "iw/core/zvi_iw_chip_list.h"
#include "zvl_access.h"

#include <array>
#include <cstring>

namespace {

using zvi::iw::ChipBlock;

/* Staging of one group's level-0 block. */
ZV_U16 L0Table[ZVI_MFC_L0_STAGING];

/* MFCPT entry words. */
namespace pt {
// Each group word packs three 5-bit shifts in bits 0-14, written by ZVI_BuildLevel0Chunks; bit 15
// stays free for kFlag.
constexpr ZV_U32 kShift[ZVI_MFC_GROUPS] = {0, 2, 64, 66}; /* group shift words */
constexpr ZV_U32 kRowShift8 = 4;                            /* u8: log2 aligned classes of group 1 */
constexpr ZV_U32 kRowShift16 = 5;                           /* u8: log2 aligned classes of combination 1 */
constexpr ZV_U32 kCodesLow = 6;                             /* u16: codes of chunks 0-7 */
constexpr ZV_U32 kLevel0[ZVI_MFC_GROUPS] = {40, 44, 104, 108};
constexpr ZV_U32 kGroup[ZVI_MFC_GROUPS] = {48, 52, 112, 116};
constexpr ZV_U32 kCombination[2] = {56, 120};
constexpr ZV_U32 kRules8 = 60;
constexpr ZV_U32 kRowShiftCombination1 = 69;                /* u8: log2 aligned classes of group 3 */
constexpr ZV_U32 kCodesHigh = 70;                           /* u16: codes of chunks 8-15, 0 in the 8-chunk form */
constexpr ZV_U32 kRules16 = 124;
constexpr ZV_U16 kFlag = 0x8000;                            /* bit 15 of words 0, 2 and 64 */
/* Every word that holds a table address. */
constexpr ZV_U32 kTables[] = {40, 44, 104, 108, 48, 52, 112, 116, 56, 120, 60, 124};
} // namespace pt

// Chunk 0 of a word sits in the top two bits and chunk 7 in the bottom two. Chunk 10, for
// instance, comes from the high word shifted right by 14 - 2 * 2 = 10. ZVI_DfcInitMfcKey packs in
// the same order, so the two must change together.
ZV_U32 chunk_code(uintptr_t entry, ZV_U32 k)
{
    const ZV_U16 word = zvl_be_load16(entry + (k < 8 ? pt::kCodesLow : pt::kCodesHigh));
    return (word >> (14 - 2 * (k % 8))) & 3u;
}

// Code 1 is an 8-bit chunk and codes 2 and 3 are 16-bit ones. Code 0 yields 0, which leaves the
// chunk with a single possible value.
ZV_U32 chunk_maximum(ZV_U32 code) { return code == 1 ? 255u : code >= 2 ? 65535u : 0u; }

const ZVI_memory_map *map_of(ZV_U32 chip) { return ZVI_MemoryMapGet(chip); }

ChipBlock table_alloc(ZV_U32 chip, uint64_t bytes, ZV_U32 align)
{
    return zvi::iw::chip_alloc(map_of(chip), ZVI_MFC_TABLE_VBUS, bytes, align);
}

// The result serves as a shift that replaces a multiplication by the row length, so tables must be
// laid out with the same ZVI_Align row that this rounds to.
ZV_U32 log2_aligned(ZV_U32 count) { return static_cast<ZV_U32>(ZVI_Log2(static_cast<ZV_S32>(ZVI_Align(count)))); }

/* Allocates a table of `entries` u16 entries, stores its bus address at
   `offset` of the entry; 0 with `failure` raised when it cannot be had. */
uintptr_t entry_table(ZV_U32 chip, uintptr_t entry, ZV_U32 offset, uint64_t entries, ZV_U32 failure,
                      ZV_status *status, const char *function, ZV_U32 line)
{
    const uint64_t bytes = entries * 2;
    // A size that does not fit 32 bits becomes an empty block, so it takes the same failure path
    // as an exhausted chip memory.
    const ChipBlock b = bytes > 0xFFFFFFFFull ? ChipBlock{} : table_alloc(chip, bytes, 4);
    if (!b) {
        *status = ZVI_DebugCallback(ZVI_SOURCE, function, line, failure);
        return 0;
    }
    // The address goes into the entry at once, before the table is filled, so that
    // ZVI_MfcDeleteAll finds the table if a later step of the build fails.
    zvl_be_store32(entry + offset, b.bus);
    return b.host;
}

/* Combination and rule tables: rows of Align(right) entries, the last row
   cut after `right`. */
uint64_t cross_entries(ZV_U32 left, ZV_U32 right)
{
    // With 3 left classes and 5 right classes in rows of 8, the count is 8 * 3 + 5 - 8 = 21: two
    // full rows and 5 entries of the third. The formula needs at least one left class. 64-bit
    // arithmetic lets entry_table see and refuse an oversized product.
    const uint64_t row = ZVI_Align(right);
    return row * left + right - row;
}

} // namespace

extern "C" {

// The position in this array is the timer number that callers pass as a literal, so entries must
// not be reordered. The second value is the nesting depth used for indentation when the times are
// printed.
ZVI_mfc_timer zvi_mfc_times[ZVI_MFC_TIMERS] = {
    {"mfc_system", 0, 0, 0, 0},       {"memset", 1, 0, 0, 0},          {"process_flows", 1, 0, 0, 0},
    {"build_tables", 1, 0, 0, 0},     {"parse_rules", 2, 0, 0, 0},     {"get_field", 3, 0, 0, 0},
    {"insert_point", 3, 0, 0, 0},     {"build_l0_0_3", 2, 0, 0, 0},    {"build_l0_4_7", 2, 0, 0, 0},
    {"l0_sort", 3, 0, 0, 0},          {"l0_merge", 3, 0, 0, 0},        {"l0_points", 3, 0, 0, 0},
    {"l0_find_class", 3, 0, 0, 0},    {"l0_copy_class", 3, 0, 0, 0},   {"l0_copy_temp_table", 3, 0, 0, 0},
    {"l0_memcpy", 3, 0, 0, 0},        {"build_l1_0", 2, 0, 0, 0},      {"build_l1_1", 2, 0, 0, 0},
    {"build_l2", 2, 0, 0, 0},         {"time_1", 2, 0, 0, 0},          {"", 0, 0, 0, 0},
    {"", 0, 0, 0, 0},                 {"", 0, 0, 0, 0},                {"", 0, 0, 0, 0},
};

// Start times are left alone, so a timer that is running while the totals are cleared can still be
// stopped and counts from its old start.
void ZVI_MfcZeroTimes(void)
{
    for (ZVI_mfc_timer &t : zvi_mfc_times) {
        t.count = 0;
        t.total = 0;
    }
}

// Each timer has one start slot, so starting it again before it is stopped discards the first
// start. A failed clock read keeps the previous start value.
void ZVI_MfcStartTime(ZV_U32 timer)
{
    if (timer >= ZVI_MFC_TIMERS)
        return;
    ZV_time now = 0;
    if (ZVI_TimeRead(&now) == ZV_OK)
        zvi_mfc_times[timer].start = now;
}

// The sample is added only when both the clock read and the subtraction succeed; otherwise total
// and count stay in step by both being left unchanged. Error paths that return without stopping a
// timer just lose that sample.
void ZVI_MfcStopTime(ZV_U32 timer)
{
    if (timer >= ZVI_MFC_TIMERS)
        return;
    ZV_time now = 0;
    ZV_U32 elapsed = 0;
    if (ZVI_TimeRead(&now) != ZV_OK || ZVI_TimeDelta(&elapsed, now, zvi_mfc_times[timer].start) != ZV_OK)
        return;
    zvi_mfc_times[timer].total += elapsed;
    ++zvi_mfc_times[timer].count;
}

/* ---- chunk codes ------------------------------------------------------------------ */

ZV_status ZVI_MfcChunkCodes(const ZV_U8 fields[15], const ZV_U8 *user_sizes, ZV_U32 user_fields,
                            ZV_U32 src_prefix, ZV_U32 dst_prefix, ZV_U8 codes[16], ZV_U32 *chunks)
{
    if (fields == nullptr || codes == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The 32 slots exceed the 16 chunks in use. The check on used + m runs before anything is
    // appended, so the array cannot overrun.
    std::array<ZV_U8, 32> c{};
    ZV_U32 used = 0;
    // The scan starts at 1 because entry 0 holds the MFC marker, not a key field. It ends at the
    // exit id or at the end of the list.
    for (ZV_U32 i = 1; i < ZVI_DFC_FIELD_LIST; ++i) {
        const ZV_U32 id = fields[i];
        if (id == ZVI_DPS_FIELD_ID_EXIT_DFC)
            break;
        std::array<ZV_U8, 32> mine{};
        ZV_U32 m = 0;
        const ZV_U32 n = ZVI_DfcGetNumOfMfcFieldsByIndex(id);
        const ZV_U32 s = ZVI_DfcGetFieldSizeByIndex(id);
        // The number of chunks the field table gives for an id selects the rule below. A count of
        // 0 leaves only the user-defined and programmable-prefix fields, whose chunks depend on
        // the filter's configuration.
        if (n == 1) {
            mine[m++] = s <= 15 ? 1 : 2;
        } else if (n == 2) {
            // Two chunks of a field below 32 bits are one 8-bit and one 16-bit chunk. The 8-bit
            // one comes first, except for ids 39 and 42, where it comes second.
            mine[0] = s >= 32 || id == 39 || id == 42 ? 2 : 1;
            mine[1] = s >= 32 ? 2 : (id == 39 || id == 42) ? 1 : 2;
            m = 2;
        } else if (n >= 3) {
            // Only the first chunk can be short. A 40-bit field in 3 chunks gives codes 1, 2, 2
            // because 40 < 48, while a 48-bit field gives 2, 2, 2.
            mine[m++] = s < 16 * n ? 1 : 2;
            while (m < n && m < mine.size())
                mine[m++] = 2;
        } else if (id == ZVI_DPS_FIELD_ID_UPPT) {
            // At most 8 user fields of at most 2 chunks each are taken, so m stays within 16.
            // Without a size list the field adds no chunks.
            for (ZV_U32 u = 0; user_sizes != nullptr && u < user_fields && u < 8u; ++u) {
                switch (user_sizes[u]) {
                case 1: mine[m++] = 1; break;
                case 2: mine[m++] = 2; break;
                // Three bytes are split with the 8-bit chunk in front, the same order as the usual
                // two-chunk field.
                case 3: mine[m++] = 1; mine[m++] = 2; break;
                case 4: mine[m++] = 2; mine[m++] = 2; break;
                // A size of 0 or above 4 has no chunk layout and fails the whole field list.
                default: return ZVI_ERROR(ZV_ERR_ZDRV);
                }
            }
        } else if (id == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA || id == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_DA) {
            // The prefix is cut from its start, so the 8-bit remainder comes last here. A length
            // of 40 gives two 16-bit chunks and, since 40 % 16 is 8, one 8-bit chunk: codes 2, 2,
            // 1.
            const ZV_U32 length = id == ZVI_DPS_FIELD_ID_IPV6_PROG_PREFIX_SA ? src_prefix : dst_prefix;
            for (ZV_U32 k = 0; k < length / 16 && m < 9; ++k)
                mine[m++] = 2;
            if (length % 16 == 8 && m < 9)
                mine[m++] = 1;
        } else {
            return ZVI_ERROR(ZV_ERR_IW_MFC_FIELD_NOT_SUPPORTED);
        }
        /* a field past the last chunk would be left unchecked: refused like
           one that straddles it */
        if (used + m > ZVI_MFC_CHUNKS)
            return ZVI_ERROR(ZV_INVALID_IW_CLASS_NUM_OF_FIELDS_IN_MFC_FLOW);
        for (ZV_U32 k = 0; k < m; ++k)
            c[used++] = mine[k];
    }
    // Unused chunks still get a valid nonzero code. Whether they matter is told by the used count,
    // not by their code.
    for (ZV_U32 k = used; k < ZVI_MFC_CHUNKS; ++k)
        c[k] = 2;
    // The output is written only after every field was accepted, so a failure leaves the caller's
    // codes and chunk count untouched.
    std::memcpy(codes, c.data(), ZVI_MFC_CHUNKS);
    if (chunks != nullptr)
        *chunks = used;
    return ZV_OK;
}

ZV_status ZVI_DfcInitMfcKey(ZV_handle system, uintptr_t entry, ZV_handle filter)
{
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    std::array<ZV_U8, ZVI_MFC_CHUNKS> codes{};
    ZV_U32 used = 0;
    // Without a filter every chunk is coded 2 and used stays 0, so the entry gets 0xAAAA in the
    // low word and 0 in the high one, which selects the 8-chunk form.
    if (filter == 0) {
        codes.fill(2);
    } else {
        ZVI_dfc_filter_block *block = nullptr;
        ZVI_dfc_filter *f = nullptr;
        if (ZV_status s = ZVI_DfcFilterOf(system, filter, &block, &f); ZV_ERROR_P(s))
            return s;
        // The user field sizes live in a separate entry that a filter may lack; a null pointer is
        // then passed on as an empty size list.
        const ZVI_iw_uppt_entry *uppt =
            f->uppt != ZVI_DFC_NO_UPPT ? ZVI_DfcUpptEntry(zvi::handle_chip(system), f->uppt) : nullptr;
        if (ZV_status s = ZVI_MfcChunkCodes(f->fields, uppt ? uppt->sizes : nullptr, uppt ? uppt->fields : 0,
                                            f->config.src_prefix_length, f->config.dst_prefix_length,
                                            codes.data(), &used);
            ZV_ERROR_P(s))
            return s;
    }
    ZV_U16 low = 0, high = 0;
    for (ZV_U32 k = 0; k < 8; ++k) {
        // The first chunk of each half lands in bits 15-14, as chunk_code expects.
        low = static_cast<ZV_U16>(low | (codes[k] << (14 - 2 * k)));
        high = static_cast<ZV_U16>(high | (codes[k + 8] << (14 - 2 * k)));
    }
    zvl_be_store16(entry + pt::kCodesLow, low);
    // The high word doubles as the form switch: build_tables takes any nonzero value as the
    // 16-chunk form. Used chunks have code 1 or 2, so the word is nonzero exactly when more than 8
    // are used.
    zvl_be_store16(entry + pt::kCodesHigh, used > 8 ? high : 0);
    return ZV_OK;
}

/* ---- deletion ---------------------------------------------------------------------- */

uintptr_t ZVI_MfcTableHost(ZV_U32 chip, ZV_U32 bus)
{
    // A zero bus address means that the entry word holds no table, so it is answered with 0
    // without a translation.
    return bus != 0 ? ZVI_get_host_from_zelbus(chip, ZVI_MFC_TABLE_VBUS, bus) : 0;
}

// The rule action table is not named by the MFCPT entry, so ZVI_MfcDeleteAll does not reach it and
// its owner must free it here with the bus address the build returned.
ZV_status ZVI_MfcDeleteRuleActionPtr(ZV_U32 table, ZV_U32 chip)
{
    return zvi::iw::chip_free_address(map_of(chip), ZVI_MFC_TABLE_VBUS, table);
}

// A failed free stops the loop with the remaining words intact, so a repeated call skips the
// cleared words and carries on with the tables still held.
ZV_status ZVI_MfcDeleteAll(ZV_U32 chip, uintptr_t entry, ZVI_mfc_holder *)
{
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    /* each word is cleared once its table is back, so a failed free leaves
       no word naming memory given back */
    for (ZV_U32 offset : pt::kTables) {
        const ZV_U32 bus = zvl_be_load32(entry + offset);
        if (bus == 0)
            continue;
        if (ZV_status s = zvi::iw::chip_free_address(map_of(chip), ZVI_MFC_TABLE_VBUS, bus); ZV_ERROR_P(s))
            return s;
        zvl_be_store32(entry + offset, 0);
    }
    // This wipes the chunk codes and shift words too, not only the addresses. A caller that wants
    // to build in the same entry again has to save the codes first, as ZVI_BuildMfcTables does.
    zvi::iw::chip_clear(entry, ZVI_MFCPT_ENTRY);
    return ZV_OK;
}

/* ---- the build --------------------------------------------------------------------- */

ZV_status ZVI_BuildLevel0Chunks(ZVI_mfc_holder *h, ZV_U32 chip, uintptr_t entry, ZV_U32 first)
{
    // The first chunk must be 0, 4, 8 or 12, since a group is four consecutive chunks; any other
    // value gets the same status as a null argument.
    if (h == nullptr || entry == 0 || first % 4 != 0 || first >= ZVI_MFC_CHUNKS)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 group = first / 4;
    // Running offset into the shared staging array: each chunk's table starts right after the
    // previous one, without padding.
    ZV_U32 staged = 0;
    std::array<ZV_U32, 4> counts{};
    for (ZV_U32 k = first; k < first + 4; ++k) {
        // Class lookup hashes in the record's current table, so the chunk's own table must be
        // selected before its classes are built.
        h->hash_table = k;
        if (ZV_status s = ZVI_BuildEquivClass_Phase0(h, k, L0Table + staged, entry, chunk_maximum(chunk_code(entry, k)),
                                                     &counts[k - first]);
            ZV_ERROR_P(s))
            return s;
        // The range is read after the call, once the chunk's points are known. A range of 10 to 20
        // takes 11 entries; an equal or empty range still takes 1. Four full 16-bit chunks take 4
        // * 65536 = 262144 entries, exactly the size of L0Table.
        staged += h->low[k] < h->high[k] ? h->high[k] - h->low[k] + 1u : 1u;
    }
    std::array<ZV_U32, 3> s{};
    // The four class counts determine the strides of the group table that is built later, so its
    // size is already fixed here.
    const uint64_t entries = ZVI_MfcGroupTableEntries(counts.data(), s.data());
    if (entries == 0)
        return ZVI_ERROR(ZV_ERR_IW_MFC_OUT_OF_RANGE);
    // Strides do not pass 2^31, so each log2 fits in 5 bits: s[2] in bits 0-4, s[1] in bits 5-9,
    // s[0] in bits 10-14. A log2 of 5 for s[1], for example, adds 5 << 5 = 0xA0. Bit 15 comes out
    // clear, ready for the flags set at the end of build_tables.
    const ZV_U16 word = static_cast<ZV_U16>(log2_aligned(s[2]) | (log2_aligned(s[1]) << 5) | (log2_aligned(s[0]) << 10));
    zvl_be_store16(entry + pt::kShift[group], word);
    // build_tables takes the group table's size from here. A saturated value does not get that
    // far, because the byte limit below refuses it.
    h->group_size[group] = entries > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ZV_U32>(entries);
    if (entries * 2 > 0xFFFFFFFFull)
        return ZVI_ERROR(ZV_ERR_IW_MFC_LEVEL1_ALLOCATION_TOO_BIG);

    ZVI_MfcStartTime(14);
    const ChipBlock b = table_alloc(chip, uint64_t{staged} * 2, 4);
    if (!b)
        return ZVI_ERROR(group == 1 ? ZV_ERR_IW_MFC_LEVEL0U_ALLOCATION : ZV_ERR_IW_MFC_LEVEL0L_ALLOCATION);
    ZVI_MfcStartTime(15);
    // The copy goes entry by entry because chip tables are big-endian. It must finish before the
    // next group is built, since that group reuses L0Table from its start.
    for (ZV_U32 i = 0; i < staged; ++i)
        zvl_be_store16(b.host + 2 * i, L0Table[i]);
    ZVI_MfcStopTime(15);
    zvl_be_store32(entry + pt::kLevel0[group], b.bus);
    ZVI_MfcStopTime(14);
    return ZV_OK;
}

// Needs the action list that ZVI_BuildListOfPointsForEachField leaves in the record. *table is set
// only on success, so the caller's initial 0 still means that there is no table after a failure.
ZV_status ZVI_BuildRuleActionTable(ZVI_mfc_holder *h, ZV_U32 chip, ZV_U32 *table)
{
    if (h == nullptr || table == nullptr || h->action_list == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 width = h->extended ? 4u : 2u;
    const ZV_U32 n = h->rules;
    // One entry beyond the n rules is reserved for the filler. With n = 3 and 4-byte entries this
    // is (3 + 1) * 2 * 2 = 16 bytes, and the filler starts at byte 12.
    const ChipBlock b = table_alloc(chip, (uint64_t{n} + 1) * width * 2, 8);
    if (!b)
        return ZVI_ERROR(ZV_ERR_IW_MFC_RULE_ACTION_TABLE_ALLOCATION);
    const auto *actions = static_cast<const ZV_U16 *>(h->action_list);
    for (ZV_U32 i = 0; i < n * width; ++i)
        zvl_be_store16(b.host + 2 * i, actions[i]);
    // Unused rule-table positions carry rule number n, so this entry must directly follow the last
    // real rule.
    const uintptr_t filler = b.host + 2ull * n * width;
    zvl_be_store16(filler, 2);
    for (ZV_U32 i = 1; i < width; ++i)
        zvl_be_store16(filler + 2 * i, 0);
    *table = b.bus;
    return ZV_OK;
}

namespace {

// Each stage consumes the classes of the one before: points, chunk classes, group classes,
// combinations, rules. Any failure returns at once and leaves the tables made so far in the entry;
// the caller does the clean-up.
ZV_status build_tables(ZVI_mfc_holder *h, ZV_U32 chip, const ZVI_mfc_rule_source *source, uintptr_t entry,
                       ZV_U32 *action_table)
{
    ZVI_MfcPhaseStart(h, ZVI_MFC_PHASE_PARSE);
    ZVI_MfcStartTime(4);
    // The timer and the phase are closed before the status is tested, so the phase records stay
    // paired on failure as well.
    ZV_status s = ZVI_BuildListOfPointsForEachField(h, source);
    ZVI_MfcStopTime(4);
    ZVI_MfcPhaseEnd(h, ZVI_MFC_PHASE_PARSE);
    if (ZV_ERROR_P(s))
        return s;
    // This follows the parse because the parse fills the action list. The address goes out through
    // action_table at once, so the caller can free the table if a later stage fails.
    if (s = ZVI_BuildRuleActionTable(h, chip, action_table); ZV_ERROR_P(s))
        return s;

    // The form is read back from the entry, which is why the chunk codes must be written before
    // the build starts.
    const bool sixteen = zvl_be_load16(entry + pt::kCodesHigh) != 0;
    const ZV_U32 groups = sixteen ? 4u : 2u;
    for (ZV_U32 g = 0; g < groups; ++g) {
        ZVI_MfcPhaseStart(h, ZVI_MFC_PHASE_L0 + g);
        // Group 0 has its own timer, while groups 1 to 3 add up in the second one; the group
        // tables below are timed the same way.
        ZVI_MfcStartTime(g == 0 ? 7 : 8);
        s = ZVI_BuildLevel0Chunks(h, chip, entry, 4 * g);
        ZVI_MfcStopTime(g == 0 ? 7 : 8);
        ZVI_MfcPhaseEnd(h, ZVI_MFC_PHASE_L0 + g);
        if (ZV_ERROR_P(s))
            return s;
    }
    // The parse blocks are released only after the last level-0 stage, and after the action list
    // has been copied to chip memory.
    ZVI_MfcFreeInternal(h, ZVI_MFC_PHASE_PARSE, 0);

    std::array<ZV_U32, ZVI_MFC_GROUPS> classes{};
    for (ZV_U32 g = 0; g < groups; ++g) {
        ZVI_MfcPhaseStart(h, ZVI_MFC_PHASE_GROUP + g);
        ZVI_MfcStartTime(g == 0 ? 16 : 17);
        // On failure this returns 0 and puts the status in s. The fill is then skipped, but timer
        // and phase are still closed before the joint test below.
        const uintptr_t table = entry_table(chip, entry, pt::kGroup[g], h->group_size[g],
                                            ZV_ERR_IW_MFC_LEVEL1_ALLOCATION_TOO_BIG, &s, __func__, __LINE__);
        if (table != 0)
            s = ZVI_BuildEquivClassPhaseJ(h, g, &classes[g], table);
        ZVI_MfcStopTime(g == 0 ? 16 : 17);
        ZVI_MfcPhaseEnd(h, ZVI_MFC_PHASE_GROUP + g);
        if (table == 0 || ZV_ERROR_P(s))
            return s;
        // The chunk classes of this group are not needed once its group table is filled, so their
        // blocks can serve the following stages.
        ZVI_MfcFreeInternal(h, ZVI_MFC_PHASE_L0 + g, 0);
    }
    // Writes the shift by which a left class is scaled to its row. An aligned count of 0 has no
    // log2 and is refused before anything is stored.
    auto row_shift = [&](ZV_U32 count, ZV_U32 offset) -> ZV_status {
        if (ZVI_Align(count) == 0)
            return ZVI_ERROR(ZV_ERR_IW_MFC_OUT_OF_RANGE);
        zvl_be_store8(entry + offset, static_cast<ZV_U8>(log2_aligned(count)));
        return ZV_OK;
    };
    // Group 1 is the right-hand side in both forms: of the rule table with 8 chunks, of
    // combination 0 with 16. So this shift is written before the forms part.
    if (s = row_shift(classes[1], pt::kRowShift8); ZV_ERROR_P(s))
        return s;

    ZVI_MfcPhaseStart(h, ZVI_MFC_PHASE_COMBINE);
    ZVI_MfcStartTime(18);
    if (sixteen) {
        if (s = row_shift(classes[3], pt::kRowShiftCombination1); ZV_ERROR_P(s))
            return s;
        std::array<ZV_U32, 2> combined{};
        for (ZV_U32 c = 0; c < 2; ++c) {
            // Combination 0 crosses groups 0 and 1, combination 1 crosses groups 2 and 3. The
            // 64-bit count is passed on to entry_table, which checks the size before allocating.
            const uint64_t entries = cross_entries(classes[2 * c], classes[2 * c + 1]);
            h->combination_size[c] = static_cast<ZV_U32>(entries);
            const uintptr_t table = entry_table(chip, entry, pt::kCombination[c], entries,
                                                ZV_ERR_IW_MFC_RULE_MAP_TABLE_BASE_ALLOC, &s, __func__, __LINE__);
            if (table == 0)
                return s;
            if (s = ZVI_BuildL2Base(h, table, &combined[c], c); ZV_ERROR_P(s))
                return s;
        }
        // The row length of the rule table is the class count of combination 1, known only after
        // both combinations are built.
        if (s = row_shift(combined[1], pt::kRowShift16); ZV_ERROR_P(s))
            return s;
        const uint64_t entries = cross_entries(combined[0], combined[1]);
        h->rule_size = static_cast<ZV_U32>(entries);
        const uintptr_t table = entry_table(chip, entry, pt::kRules16, entries,
                                            ZV_ERR_IW_MFC_RULE_MAP_TABLE_BASE_ALLOC, &s, __func__, __LINE__);
        if (table == 0)
            return s;
        if (s = ZVI_BuildRuleBase16fields(h, table); ZV_ERROR_P(s))
            return s;
    } else {
        // With 8 chunks there is no combination stage: the two group classes index the rule table
        // directly.
        const uint64_t entries = cross_entries(classes[0], classes[1]);
        h->rule_size = static_cast<ZV_U32>(entries);
        const uintptr_t table = entry_table(chip, entry, pt::kRules8, entries,
                                            ZV_ERR_IW_MFC_RULE_MAP_TABLE_BASE_ALLOC, &s, __func__, __LINE__);
        if (table == 0)
            return s;
        if (s = ZVI_BuildRuleBase8fields(h, table); ZV_ERROR_P(s))
            return s;
    }
    ZVI_MfcStopTime(18);
    ZVI_MfcPhaseEnd(h, ZVI_MFC_PHASE_COMBINE);

    // Reads the word back and changes bit 15 alone, so the shifts in the lower bits survive. The
    // flags must follow the level-0 stage, which stores these words whole and would clear them.
    const auto flag = [&](ZV_U32 offset, bool on) {
        const ZV_U16 w = zvl_be_load16(entry + offset);
        zvl_be_store16(entry + offset, static_cast<ZV_U16>(on ? w | pt::kFlag : w & ~pt::kFlag));
    };
    flag(pt::kShift[1], sixteen);
    // The mark for 8-byte action entries sits in word 64 in the 16-chunk form and in word 0 in the
    // 8-chunk form. When not extended it needs no clearing, since level 0 left the bit at 0.
    if (h->extended)
        flag(sixteen ? pt::kShift[2] : pt::kShift[0], true);
    return ZV_OK;
}

} // namespace

// Example: of old rules 0 to 3, rule 1 is removed and a new rule goes in front, so old is {new, 0,
// 2, 3} and labels[1] is ZVI_MFC_NO_LABEL. The result is labels[0] = 1, labels[2] = 2 and
// labels[3] = 3. On an error, labels set before the failing rule stay changed.
ZV_status ZVI_MfcRenumber(const ZV_U32 *old, ZV_U32 count, ZV_U16 *labels)
{
    if ((old == nullptr && count != 0) || labels == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_U32 fresh = 0;   /* new rules so far */
    ZV_U32 dropped = 0; /* removed rules below the scan position, kept running */
    ZV_U32 scanned = 0; /* old numbers below this were counted */
    for (ZV_U32 i = 0; i < count; ++i) {
        const ZV_U32 o = old[i];
        if (o == ZVI_MFC_NEW_RULE) {
            ++fresh;
            continue;
        }
        // Requiring numbers to rise catches a rule listed twice as well as one out of order.
        if (o >= ZVI_MFC_LABELS || o < scanned)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        // The scan position only moves forward, so the labels are walked once over the whole call,
        // not once per rule.
        for (; scanned < o; ++scanned)
            dropped += labels[scanned] == ZVI_MFC_NO_LABEL ? 1u : 0u;
        // Both o - dropped and i - fresh count the kept rules before this one, so they must agree;
        // the sum form avoids unsigned subtraction. In the example, old rule 2 gives 2 + 1 = 2 +
        // 1. Had rule 1 not been marked as removed, dropped would be 0 and the test would fail.
        if (o + fresh != i + dropped)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        labels[o] = static_cast<ZV_U16>(i);
        scanned = o + 1;
    }
    return ZV_OK;
}

ZV_status ZVI_BuildMfcTables(ZVI_mfc_holder *h, ZV_U32 chip, const ZVI_mfc_rule_source *source, uintptr_t entry,
                             ZVI_mfc_build_result *result)
{
    if (h == nullptr || source == nullptr || entry == 0 || result == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The limit keeps rule numbers and labels below 0xFFFF, which is reserved as the dropped
    // label. It is tested before any state changes.
    if (source->count > ZVI_MFC_MAX_RULES)
        return ZVI_ERROR(ZV_ERR_IW_MAX_MFC_RULES_NUMBER);
    // ZVI_InsertNewPoint takes no record argument and fails without a current one, so this must be
    // set before the parse runs.
    g_mfc_holder = h;
    ZVI_MfcStartTime(3);
    ZV_U32 action_table = 0;
    const ZV_status s = build_tables(h, chip, source, entry, &action_table);
    ZVI_MfcStopTime(3);
    ZVI_SetMaxNumOfMemUnits(h);
    // The pool blocks go back on success and failure alike; the finished tables are separate
    // copies in chip memory.
    ZVI_MfcFree(h);
    if (ZV_ERROR_P(s)) {
        /* nothing of a failed build stays: its tables, its action table and
           the points it merged */
        const ZV_U16 codes_low = zvl_be_load16(entry + pt::kCodesLow);
        // Both code words are saved because the deletion below clears the whole entry.
        const ZV_U16 codes_high = zvl_be_load16(entry + pt::kCodesHigh);
        (void)ZVI_MfcDeleteAll(chip, entry, h);
        // The codes describe the filter's key and were there before the build, so restoring them
        // lets a later build use the entry without setting it up again.
        zvl_be_store16(entry + pt::kCodesLow, codes_low);
        zvl_be_store16(entry + pt::kCodesHigh, codes_high);
        (void)ZVI_MfcDeleteRuleActionPtr(action_table, chip);
        // Without this, the points parsed in the failed build would stay in the new parts and be
        // merged a second time when the same rules are parsed again.
        ZVI_MfcDropNewPoints(h->points);
        return s;
    }
    // The result is written only on success; the caller owns the action table from here on.
    result->action_table = action_table;
    return ZV_OK;
}

} // extern "C"
