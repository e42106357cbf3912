/*
 * Diagnostics of the MFC build: an MFCPT entry's tables read back the way
 * the firmware walks them, single chip tables, bit sets, rule points and the
 * build's profiling timers, all printed through the driver's dump lines (so
 * a display destination chosen by the application receives them too).
 *
 * Invariants:
 *  1. A dump only reads: chip tables, the build record and the timers are
 *     left as they were.
 *  2. A table dump never reads past what the build allocated: the sizes it
 *     prints are taken from the entry's shift words and the class numbers
 *     found in the tables themselves, which never exceed the counts the
 *     tables were sized for.
 *  3. The one editing helper, ZVI_SwpEQClasses, keeps every set in the hash
 *     bucket of its own contents, so later finds still meet each set once.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_mfc"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_mfc.h"

#include "core/zvi_display.h"
#include "zvl_access.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

/* One formatted line to the dump sinks. */
[[gnu::format(printf, 1, 2)]] void line(const char *format, ...)
{
    char text[ZVI_DUMP_LINE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ZVI_DumpString(text);
}

/* A short formatted title. */
class Title {
public:
    [[gnu::format(printf, 2, 3)]] explicit Title(const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text_.data(), text_.size(), format, args);
        va_end(args);
    }
    operator const char *() const { return text_.data(); }

private:
    std::array<char, 96> text_{};
};

constexpr ZV_U32 kPerLine = 8; /* table entries per dump line */

/* MFCPT entry words the dump reads. */
constexpr ZV_U32 kDumpShift[ZVI_MFC_GROUPS] = {0, 2, 64, 66};
constexpr ZV_U32 kDumpLevel0[ZVI_MFC_GROUPS] = {40, 44, 104, 108};
constexpr ZV_U32 kDumpGroup[ZVI_MFC_GROUPS] = {48, 52, 112, 116};
constexpr ZV_U32 kDumpCombination[2] = {56, 120};
constexpr ZV_U32 kDumpRules8 = 60, kDumpRules16 = 124;
constexpr ZV_U32 kDumpRowShift8 = 4, kDumpRowShift16 = 5, kDumpRowShiftCombination1 = 69;
constexpr ZV_U32 kDumpCodesLow = 6, kDumpCodesHigh = 70;

uintptr_t chunk_slot(uintptr_t entry, ZV_U32 k) { return entry + (k < 8 ? 8 + 4 * k : 72 + 4 * (k - 8)); }

ZV_U32 dump_chunk_code(uintptr_t entry, ZV_U32 k)
{
    const ZV_U16 word = zvl_be_load16(entry + (k < 8 ? kDumpCodesLow : kDumpCodesHigh));
    return (word >> (14 - 2 * (k % 8))) & 3u;
}

/* The largest entry of a u16 chip table + 1: the classes (or rules) it
   names. */
ZV_U32 named(uintptr_t table, ZV_U32 entries)
{
    ZV_U32 top = 0;
    for (ZV_U32 i = 0; i < entries; ++i)
        top = std::max<ZV_U32>(top, zvl_be_load16(table + 2u * i));
    return entries != 0 ? top + 1 : 0;
}

/* Rows of 2^shift entries, `left` rows, the last cut after `right`. */
ZV_U32 dump_cross_entries(ZV_U32 shift, ZV_U32 left, ZV_U32 right)
{
    if (left == 0 || right == 0 || shift >= 32)
        return 0;
    const uint64_t entries = (uint64_t{1} << shift) * (left - 1) + right;
    return entries > 0xFFFFFFFFull ? 0 : static_cast<ZV_U32>(entries);
}

} // namespace

extern "C" {

void ZVI_DumpTable(const char *title, uintptr_t table, ZV_U32 entries)
{
    line("%s (%u %s)\n", title != nullptr ? title : "", static_cast<unsigned>(entries),
         entries == 1 ? "entry" : "entries");
    if (table == 0)
        return;
    for (ZV_U32 i = 0; i < entries; i += kPerLine) {
        char text[ZVI_DUMP_LINE_SIZE];
        int at = std::snprintf(text, sizeof text, "  %6u:", static_cast<unsigned>(i));
        for (ZV_U32 j = i; j < entries && j < i + kPerLine; ++j)
            at += std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), " %5u",
                                static_cast<unsigned>(zvl_be_load16(table + 2u * j)));
        std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), "\n");
        ZVI_DumpString(text);
    }
}

void ZVI_DumpBitMap(const char *title, const ZVI_BitSet *set)
{
    const char *name = title != nullptr ? title : "";
    if (set == nullptr) {
        line("%s: none\n", name);
        return;
    }
    std::vector<ZV_U32> members;
    if (set->state < 0) {
        for (ZV_S32 i = 0; i < -set->state && i < static_cast<ZV_S32>(ZVI_BITSET_SPARSE); ++i)
            members.push_back(set->bits[i]);
    } else if (set->state > 0 && set->data != nullptr) {
        for (ZV_U32 w = 0; w < set->words; ++w)
            for (ZV_U32 b = 0; b < 32; ++b)
                if ((set->data[w] >> b) & 1u)
                    members.push_back(w * 32 + b);
    }
    const char *form = set->state == 0 ? "empty" : set->state < 0 ? "sparse" : "dense";
    char text[ZVI_DUMP_LINE_SIZE];
    int at = std::snprintf(text, sizeof text, "%s: %s, state %d, %u bits {", name, form, static_cast<int>(set->state),
                           static_cast<unsigned>(members.size()));
    for (std::size_t i = 0; i < members.size(); ++i) {
        /* a line is cut at the buffer's end; the count above stays whole */
        if (at >= static_cast<int>(sizeof text) - 16) {
            at += std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), " ...");
            break;
        }
        at += std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), i == 0 ? "%u" : ", %u",
                            static_cast<unsigned>(members[i]));
    }
    std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), "}\n");
    ZVI_DumpString(text);
}

ZV_status ZVI_DumpMfcTables(ZV_U32 chip, uintptr_t entry)
{
    if (entry == 0)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const bool sixteen = (zvl_be_load16(entry + kDumpShift[1]) & 0x8000u) != 0;
    const bool extended = (zvl_be_load16(entry + (sixteen ? kDumpShift[2] : kDumpShift[0])) & 0x8000u) != 0;
    const ZV_U32 groups = sixteen ? 4u : 2u;
    line("MFCPT entry: %s form, %s action entries\n", sixteen ? "16-chunk" : "8-chunk",
         extended ? "extended" : "basic");
    line("  shift words: 0x%04x 0x%04x 0x%04x 0x%04x\n", zvl_be_load16(entry + kDumpShift[0]),
         zvl_be_load16(entry + kDumpShift[1]), zvl_be_load16(entry + kDumpShift[2]), zvl_be_load16(entry + kDumpShift[3]));
    line("  row shifts: %u %u %u\n", zvl_be_load8(entry + kDumpRowShift8), zvl_be_load8(entry + kDumpRowShift16),
         zvl_be_load8(entry + kDumpRowShiftCombination1));
    line("  chunk codes: 0x%04x 0x%04x\n", zvl_be_load16(entry + kDumpCodesLow), zvl_be_load16(entry + kDumpCodesHigh));
    for (ZV_U32 k = 0; k < 4 * groups; ++k)
        line("  chunk %2u: code %u, low %u, high %u\n", static_cast<unsigned>(k),
             static_cast<unsigned>(dump_chunk_code(entry, k)), zvl_be_load16(chunk_slot(entry, k)),
             zvl_be_load16(chunk_slot(entry, k) + 2));

    auto table_of = [&](ZV_U32 offset) { return ZVI_MfcTableHost(chip, zvl_be_load32(entry + offset)); };

    std::array<ZV_U32, ZVI_MFC_GROUPS> group_classes{};
    for (ZV_U32 g = 0; g < groups; ++g) {
        /* level 0: the four chunks' tables back to back */
        const uintptr_t block = table_of(kDumpLevel0[g]);
        std::array<ZV_U32, 4> classes{};
        if (block == 0) {
            line("  level-0 block %u: none\n", static_cast<unsigned>(g));
        } else {
            line("  level-0 block %u at 0x%08x\n", static_cast<unsigned>(g),
                 static_cast<unsigned>(zvl_be_load32(entry + kDumpLevel0[g])));
            uintptr_t at = block;
            for (ZV_U32 i = 0; i < 4; ++i) {
                const ZV_U32 k = 4 * g + i;
                const ZV_U32 low = zvl_be_load16(chunk_slot(entry, k)), high = zvl_be_load16(chunk_slot(entry, k) + 2);
                const ZV_U32 entries = low < high ? high - low + 1 : 1;
                ZVI_DumpTable(Title("  chunk %u", static_cast<unsigned>(k)), at, entries);
                classes[i] = std::max<ZV_U32>(named(at, entries), 1);
                at += 2u * entries;
            }
        }
        const uintptr_t table = table_of(kDumpGroup[g]);
        if (table == 0 || block == 0) {
            line("  group table %u: none\n", static_cast<unsigned>(g));
            continue;
        }
        const ZV_U16 w = zvl_be_load16(entry + kDumpShift[g]);
        const uint64_t entries = ((uint64_t{classes[0]} - 1) << ((w >> 10) & 31)) +
                                 ((uint64_t{classes[1]} - 1) << ((w >> 5) & 31)) +
                                 ((uint64_t{classes[2]} - 1) << (w & 31)) + classes[3];
        const ZV_U32 n = entries > 0xFFFFFFFFull ? 0u : static_cast<ZV_U32>(entries);
        ZVI_DumpTable(Title("  group table %u at 0x%08x", static_cast<unsigned>(g),
                            static_cast<unsigned>(zvl_be_load32(entry + kDumpGroup[g]))),
                      table, n);
        group_classes[g] = named(table, n);
    }

    /* combination and rule tables: rows of 2^shift entries */
    auto cross = [&](const Title &name, ZV_U32 offset, ZV_U32 shift, ZV_U32 left, ZV_U32 right) {
        const uintptr_t table = table_of(offset);
        if (table == 0) {
            line("%s: none\n", static_cast<const char *>(name));
            return ZV_U32{0};
        }
        const ZV_U32 n = dump_cross_entries(shift, left, right);
        ZVI_DumpTable(Title("%s at 0x%08x", static_cast<const char *>(name),
                            static_cast<unsigned>(zvl_be_load32(entry + offset))),
                      table, n);
        return named(table, n);
    };
    if (sixteen) {
        const ZV_U32 c0 = cross(Title("  combination table 0"), kDumpCombination[0], zvl_be_load8(entry + kDumpRowShift8),
                                group_classes[0], group_classes[1]);
        const ZV_U32 c1 = cross(Title("  combination table 1"), kDumpCombination[1],
                                zvl_be_load8(entry + kDumpRowShiftCombination1), group_classes[2], group_classes[3]);
        (void)cross(Title("  rule table"), kDumpRules16, zvl_be_load8(entry + kDumpRowShift16), c0, c1);
    } else {
        (void)cross(Title("  rule table"), kDumpRules8, zvl_be_load8(entry + kDumpRowShift8), group_classes[0],
                    group_classes[1]);
    }
    return ZV_OK;
}

ZV_status ZVI_SwpEQClasses(ZVI_mfc_holder *h, ZV_U32 list, ZV_U32 a, ZV_U32 b)
{
    if (h == nullptr || list >= ZVI_MFC_CLASS_LISTS)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    std::vector<ZVI_EquivClass *> classes;
    for (ZVI_EquivClass *c = h->lists[list]; c != nullptr; c = c->next)
        classes.push_back(c);
    auto numbered = [&](ZV_U32 number) {
        return std::find_if(classes.begin(), classes.end(), [&](ZVI_EquivClass *c) { return c->number == number; });
    };
    const auto x = numbered(a), y = numbered(b);
    if (x == classes.end() || y == classes.end())
        return ZVI_ERROR(ZV_ERR_IW_MFC_OUT_OF_RANGE);
    if (x == y)
        return ZV_OK;
    /* The records trade numbers and places in the list rather than sets:
       the class numbered a then holds b's set, and each set stays in the
       hash bucket its contents hash to. */
    std::swap((*x)->number, (*y)->number);
    std::iter_swap(x, y);
    for (std::size_t i = 0; i + 1 < classes.size(); ++i)
        classes[i]->next = classes[i + 1];
    classes.back()->next = nullptr;
    h->lists[list] = classes.front();
    classes.front()->tail = classes.back();
    return ZV_OK;
}

void ZVI_PrintRulePoint(const char *title, const ZVI_mfc_rule_point *points, ZV_U32 count)
{
    line("-------------%s------------ (%d)\n", title != nullptr ? title : "", static_cast<int>(count));
    for (ZV_U32 i = 0; points != nullptr && i < count; ++i)
        line("%x %x\n", points[i].label, points[i].value);
}

void ZVI_MfcPrintTimes(void)
{
    for (const ZVI_mfc_timer &t : zvi_mfc_times) {
        const int depth = static_cast<int>(t.depth * 3);
        char total[24];
        if (t.total < 1000)
            std::snprintf(total, sizeof total, "%9u", static_cast<unsigned>(t.total));
        else
            std::snprintf(total, sizeof total, "%5u,%03u", static_cast<unsigned>(t.total / 1000),
                          static_cast<unsigned>(t.total % 1000));
        line("%*s%-24s%*s%s %6u\n", depth + 1, "", t.name != nullptr ? t.name : "", 12 - depth, "", total,
             static_cast<unsigned>(t.count));
    }
}

} // extern "C"
