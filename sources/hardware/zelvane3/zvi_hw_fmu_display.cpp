/*
 * The FMU displays: the groups, masks, blocks and global registers as the
 * chip holds them (zvi_hw_fmu_display.h). Every register is read through the
 * windows the writers use; a group's fields follow one address write.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_fmu"
#include "core/zvi_status.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/zvi_display.h"
#include "hardware/zelvane3/zvi_hw_fmu_detail.h"
#include "hardware/zelvane3/zvi_hw_fmu_display.h"
#include "zv_errors.h"

using namespace zvi::fmu;

namespace {

/* One preformatted line. */
void line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer first because ZVI_DumpString takes finished text, not a format. The
// format attribute on the declaration lets the compiler check the arguments of callers that pass a
// literal format.
void line(const char *format, ...)
{
    // vsnprintf stops at this size and still terminates the string, so an output line longer than
    // 255 characters is cut short rather than overrunning the buffer.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ZVI_DumpString(text);
}

// Takes the value by copy so that callers can pass a field just extracted from a word:
// ZVI_Dump_unsigned_int wants an address, and the parameter provides one for the length of the
// call.
void show_uint(ZV_U32 level, const char *label, ZV_U32 value) { ZVI_Dump_unsigned_int(level, level, label, &value); }
void text(ZV_U32 level, const char *label, const char *value) { ZVI_Dump_string(level, level, label, value); }
// The mask keeps the table index within 0 to 7 whatever the register field holds; a mode of 9, for
// example, would show entry 1.
const char *mode_name(ZV_U32 mode) { return zvi_fmu_select_mode_string[mode & 7]; }
const char *group_mode_name(ZV_U32 mode) { return mode == 1 ? "ZV_MODE_SW" : mode == 0 ? "ZV_MODE_HW" : "not set"; }

/* The global divider of a timer index; 0 for an index no timer has. */
ZV_U32 global_divider(ZV_U32 timer)
{
    ZV_U32 g = 0;
    // A failed lookup gives 0 whatever the call left in g, so the display goes on with a printable
    // number instead of stopping at a bad timer index.
    return ZV_ERROR_P(ZVI_FmuGlobalDividerValueGet(timer, &g)) ? 0 : g;
}

/* The lines of a rate word; `pad` is what precedes the preformatted
   labels, `labels` the four labels' texts. */
struct RateLabels {
    // The two formats, global and load, must each take exactly two integers, first in hex and then
    // in decimal. They are passed to line() as variables, so a mismatch shows up only in the
    // strings given at the call.
    const char *global;      /* format with 0x%08x (%d) */
    const char *load;
    const char *divider;
    const char *weight;      /* NULL: no weight line */
};

// Decodes one rate word for the L1, L2 and L3 displays alike; only the label texts differ between
// them. The order is fixed: timer index with its global divider, private load, private divider,
// then the optional weight.
void rate(ZV_U32 level, ZV_U32 word, const RateLabels &l)
{
    const ZV_U32 timer = RateWord::timer.get(word), load = RateWord::load.get(word);
    line(l.global, timer, global_divider(timer));
    // The hex number is the field as stored and the decimal one is a step higher: a load field of
    // 7 prints as 0x00000007 (8).
    line(l.load, load, load + 1);
    show_uint(level, l.divider, RateWord::divider.get(word));
    // The callers pass a weight label for the min rate and nullptr for the max rate, so the WRR
    // weight appears only in the min half of a group's display.
    if (l.weight)
        show_uint(level, l.weight, RateWord::weight.get(word));
}

/* A limit word's shaping-default line: the index and the state's default there. */
void default_line(const ZVI_fmu_state &s, ZV_U32 word, const char *byte_format, const char *cell_format)
{
    // The limit word holds only an index; the amount comes from the driver's state tables, not
    // from a register. The word's byte_shape flag decides which table the index refers to, bsd
    // when set and csd when clear, and the label format is switched along with it.
    const ZV_U32 index = LimitWord::default_index.get(word);
    if (LimitWord::byte_shape.get(word))
        line(byte_format, index, s.bsd[index]);
    else
        line(cell_format, index, s.csd[index]);
}

// Reads a single flag from a bitmap that keeps sixteen groups to a word. The upper part of the
// index picks the word and the low four bits pick the bit, so index 37 is bit 5 of word 2. The
// base is joined with OR, so its low bits must be clear over the range of word numbers used.
ZV_U32 bitmap_bit(uintptr_t window, const Pair &p, ZV_U32 base, ZV_U32 index)
{
    // The shift binds tighter than the OR, so this is base | (index >> 4). The seek has to come
    // before next(), which reads at the address set here.
    p.seek(window, base | index >> 4);
    return (p.next(window) >> (index & 15)) & 1u;
}

/* The display's state, or NULL (nothing displayed). */
ZVI_fmu_state *shown(ZV_U32 chip) { return state_of(chip); }

/* A violated precondition: reported, nothing displayed. */
#define ZVI_DISPLAY_REQUIRE(cond)                                                                                   \
    do {                                                                                                            \
        if (!(cond)) {                                                                                              \
            (void)::zvi::fmu::assert_failed(ZVI_SITE);                                                              \
            return;                                                                                                 \
        }                                                                                                           \
    } while (0)

/* "%s [%d] %d " appended for the eight values. */
std::string eight(const ZV_U32 (&v)[8])
{
    std::string s;
    // The values shown are 16-bit halves, so the longest piece is like " [7] 65535 ", eleven
    // characters, well within this size.
    char part[32];
    for (int i = 0; i < 8; i++) {
        std::snprintf(part, sizeof part, " [%d] %d ", i, static_cast<int>(v[i]));
        s += part;
    }
    return s;
}

} // namespace

extern "C" {

void ZVI_FmuHwDisplay(ZV_U32 level, ZV_U32 chip, ZV_handle handle_or_command)
{
    // The globals command is a plain number sharing the parameter with handles, so it is compared
    // before anything tries to decode it as a handle. Only this path uses the chip argument.
    if (handle_or_command == ZVI_FMU_DISPLAY_GLOBALS) {
        ZVI_FmuHwDisplayGlobals(level, chip);
        return;
    }
    switch (zvi::handle_class(handle_or_command)) {
    case ZVI_HANDLE_TX_CHANNEL:
    case ZVI_HANDLE_DEVICE:
    case ZVI_HANDLE_DEVICE_2:
    case ZVI_HANDLE_SHAPING_GROUP:
        // The chip is taken from the handle itself; the chip argument is ignored here, so a handle
        // is shown on the chip it belongs to even if the caller named another.
        ZVI_FmuHwDisplayHandle(level, zvi::handle_chip(handle_or_command), handle_or_command);
        return;
    default:
        ZVI_DumpString("FMU display: unknown command");
    }
}

// Channels and devices are passed on to their own displays, while shaping groups are split further
// by subtype. The chip argument is used as given and not compared with the chip in the handle, so
// a direct caller must pass a matching one.
void ZVI_FmuHwDisplayHandle(ZV_U32 level, ZV_U32 chip, ZV_handle handle)
{
    switch (zvi::handle_class(handle)) {
    case ZVI_HANDLE_TX_CHANNEL:
        ZVI_FmuHwDisplayTxChannel(level, chip, handle);
        return;
    case ZVI_HANDLE_DEVICE:
    case ZVI_HANDLE_DEVICE_2:
        ZVI_FmuHwDisplayDevice(level, chip, handle);
        return;
    case ZVI_HANDLE_SHAPING_GROUP:
        break;
    default:
        ZVI_DumpString("FMU display: bad handle");
        return;
    }
    const ZV_U32 sub = zvi::handle_subtype(handle);
    // Printed before the subtype check, so a rejected handle still has its value in the output
    // above the error message.
    line("\nDisplaying FMU info for shaping group handle 0x%08x:", handle);
    // This check is what lets the switch below treat its default case as an L2 block. A subtype
    // added above ZVI_SHAPING_L2_BLOCK would be refused here until both places are changed.
    if (sub > ZVI_SHAPING_L2_BLOCK) {
        ZVI_DumpString("FMU display: bad shaping group handle");
        return;
    }
    // The group displays take this bare index; the block displays take the whole handle and
    // extract the index themselves.
    const ZV_U32 index = zvi::handle_index(handle);
    switch (sub) {
    case ZVI_SHAPING_L1_GROUP:
        ZVI_FmuHwDisplayL1Group(level, chip, index);
        break;
    case ZVI_SHAPING_L2_GROUP:
        ZVI_FmuHwDisplayL2Group(level, chip, index);
        break;
    case ZVI_SHAPING_L1_BLOCK:
        ZVI_FmuHwDisplayL1Block(level, chip, handle);
        break;
    default:
        ZVI_FmuHwDisplayL2Block(level, chip, handle);
        break;
    }
}

void ZVI_FmuHwDisplayMask(ZV_U32 level, ZV_U32 chip, ZV_U32 mask)
{
    ZVI_fmu_state *s = shown(chip);
    if (!s)
        return;
    // The index must be below both the count held for this chip and the compile-time maximum. On
    // failure the macro reports the site and returns from this function, so nothing below runs
    // with a bad index.
    ZVI_DISPLAY_REQUIRE(mask < s->mask_count && mask < ZVI_FMU_MASKS);
    line("\n   Displaying FMU Mask #%d:", static_cast<int>(mask));
    ZVI_DumpString("\n   L1 Groups Connected:\n");
    ZV_U32 l1_count = s->l1_count;
    // The count sets how many words are read below, so an excessive one is reported and cut to the
    // maximum instead of ending the display.
    if (l1_count > ZVI_FMU_L1_GROUPS) {
        line(" L1 limit %d is out of range\n", static_cast<int>(l1_count));
        l1_count = ZVI_FMU_L1_GROUPS;
    }
    // Masks start 16 addresses apart, so mask 3 begins at address 48. One seek is enough for the
    // whole map, as the next() calls in the loop step through the following words in order.
    kMaskMap.seek(s->l1_window, mask << 4);
    // The word count is rounded up so that a partly used last word is still read: 40 groups need
    // two words.
    for (ZV_U32 w = 0; w < (l1_count + 31) / 32; w++) {
        const ZV_U32 word = kMaskMap.next(s->l1_window);
        // Bit b of word w stands for group w * 32 + b, so bit 5 of word 1 is L1 group 37.
        for (ZV_U32 b = 0; b < 32; b++)
            if (word >> b & 1u)
                line("      L1 group #%d\n", static_cast<int>(w * 32 + b));
    }
    const ZV_U32 select = MaskSelect::mode[mask].read(s->l1_window);
    text(level + 1, "\nMask Select mode", mode_name(select));
}

// Shows only what the driver's state records for the block; no register is read. The index in the
// handle is both the slot in l1_blocks and the number of the block's first group.
void ZVI_FmuHwDisplayL1Block(ZV_U32 level, ZV_U32 chip, ZV_handle block)
{
    ZVI_fmu_state *s = shown(chip);
    if (!s)
        return;
    const ZV_U32 i = zvi::handle_index(block);
    // The order matters: the two range tests must pass before the l1_blocks entry is touched, and
    // && stops at the first that fails.
    ZVI_DISPLAY_REQUIRE(i < s->l1_count && i < ZVI_FMU_L1_GROUPS && s->l1_blocks[i].allocated);
    ZVI_DumpString("\nDisplaying FMU L1 Block:\n");
    show_uint(level, "First L1 group", i);
    show_uint(level, "Block size    ", s->l1_blocks[i].size);
}

// Works from driver state alone, like the L1 block display, and adds the mode recorded for the
// block's groups.
void ZVI_FmuHwDisplayL2Block(ZV_U32 level, ZV_U32 chip, ZV_handle block)
{
    ZVI_fmu_state *s = shown(chip);
    if (!s)
        return;
    const ZV_U32 i = zvi::handle_index(block);
    // As for L1 blocks, the range tests guard the array access that follows them in the same
    // condition.
    ZVI_DISPLAY_REQUIRE(i < s->l2_count && i < ZVI_FMU_L2_GROUPS && s->l2_blocks[i].allocated);
    const ZVI_fmu_l2_block &b = s->l2_blocks[i];
    ZVI_DumpString("\nDisplaying FMU L2 Block:\n");
    text(level, "L2 group mode ", group_mode_name(b.group_mode));
    show_uint(level, "Block size    ", b.size);
    show_uint(level, "First L2 group", i);
}

// Copies the group's run of fields into an array in one pass, then decodes and prints from the
// copy. The enable and empty flags are not part of that run and are fetched from the bitmaps at
// the end.
void ZVI_FmuHwDisplayL3Group(ZV_U32 level, ZV_U32 chip, ZV_U32 l3)
{
    ZVI_fmu_state *s = shown(chip);
    if (!s)
        return;
    ZVI_DISPLAY_REQUIRE(l3 < s->l3_count && l3 < ZVI_FMU_L3_GROUPS);
    const uintptr_t w = s->l3_window;
    line("\nDisplaying FMU L3 Group #%d:\n", static_cast<int>(l3));
    ZV_U32 f[kL3Fields_n];
    // Groups are 16 addresses apart, so group 5 starts at address 80. The loop must run from the
    // first field without skipping, because each next() yields the field after the previous one
    // and the kL3... indexes count from this start.
    kL3Fields.seek(w, l3 << 4);
    for (ZV_U32 &v : f)
        v = kL3Fields.next(w);
    // The masks drop bits outside the field: 19 bits for the two addresses and the entry counter,
    // 24 for the byte counter, 27 for the size word.
    show_uint(level, "Fifo start address      ", f[0] & 0x7FFFFu);
    show_uint(level, "Fifo end address        ", f[1] & 0x7FFFFu);
    show_uint(level, "Fifo entry counter      ", f[2] & 0x7FFFFu);
    show_uint(level, "Fifo byte counter       ", f[kL3ByteCount] & 0xFFFFFFu);
    show_uint(level, "Fifo max size/avg size  ", f[kL3MaxSize] & 0x7FFFFFFu);
    show_uint(level, "Alpha1                  ", L3Alpha::alpha1.get(f[kL3AlphaField]));
    show_uint(level, "Alpha2                  ", L3Alpha::alpha2.get(f[kL3AlphaField]));
    const ZV_U32 c = f[kL3ControlField];
    show_uint(level, "Base start select       ", L3Control::base_start.get(c));
    show_uint(level, "Base end select         ", L3Control::base_end.get(c));
    show_uint(level, "Busy get                ", L3Control::busy_get.get(c));
    show_uint(level, "Busy put                ", L3Control::busy_put.get(c));
    show_uint(level, "Put disable             ", L3Control::put_disable.get(c));
    rate(level, f[kL3MinRate],
         {" Min global divider      : 0x%08x (%d)\n", " Min private divider load: 0x%08x (%d)\n",
          "Min private divider     ", "WRR load weight         "});
    show_uint(level, "Min credit              ", CreditWord::credit.get(f[kL3MinCredit]));
    show_uint(level, "Min credit limit        ", LimitWord::limit.get(f[kL3MinLimit]));
    show_uint(level, "Byte shape              ", LimitWord::byte_shape.get(f[kL3MinLimit]));
    default_line(*s, f[kL3MinLimit], " Byte shaping default    : 0x%08x (%d)\n", " Cell shaping default    : 0x%08x (%d)\n");
    // At this level the link to an L1 group has a word of its own, one for min and one for max; in
    // an L2 group the same pair of fields sits inside the limit word.
    show_uint(level, "Min credit L1 link      ", L3Link::l1_link.get(f[kL3MinLink]));
    show_uint(level, "Min credit L1 enable    ", L3Link::l1_enable.get(f[kL3MinLink]));
    rate(level, f[kL3MaxRate],
         {" Max global divider      : 0x%08x (%d)\n", " Max private divider load: 0x%08x (%d)\n",
          "Max private divider     ", nullptr});
    show_uint(level, "Max credit              ", CreditWord::credit.get(f[kL3MaxCredit]));
    show_uint(level, "Max credit limit        ", LimitWord::limit.get(f[kL3MaxLimit]));
    show_uint(level, "Byte shape              ", LimitWord::byte_shape.get(f[kL3MaxLimit]));
    default_line(*s, f[kL3MaxLimit], " Byte shaping default    : 0x%08x (%d)\n", " Cell shaping default    : 0x%08x (%d)\n");
    show_uint(level, "Max credit L1 link      ", L3Link::l1_link.get(f[kL3MaxLink]));
    show_uint(level, "Max credit L1 enable    ", L3Link::l1_enable.get(f[kL3MaxLink]));
    // These four flags share one bitmap pair and differ only in base. Each call seeks afresh, so
    // their order does not matter.
    show_uint(level, "Group empty             ", bitmap_bit(w, kL3Bitmaps, kL3Empty, l3));
    show_uint(level, "WRED enable             ", bitmap_bit(w, kL3Bitmaps, kL3Wred, l3));
    show_uint(level, "L3 min divider enable   ", bitmap_bit(w, kL3Bitmaps, kL3MinEnable, l3));
    show_uint(level, "L3 max divider enable   ", bitmap_bit(w, kL3Bitmaps, kL3MaxEnable, l3));
}

// Prints the group's own fields from one sequential read, then its flags, then the L2 groups
// attached to it. The last part goes through the L2 window, so this display needs both windows of
// the state.
void ZVI_FmuHwDisplayL1Group(ZV_U32 level, ZV_U32 chip, ZV_U32 l1)
{
    ZVI_fmu_state *s = shown(chip);
    if (!s)
        return;
    ZVI_DISPLAY_REQUIRE(l1 < s->l1_count && l1 < ZVI_FMU_L1_GROUPS);
    const uintptr_t w = s->l1_window;
    line("\nDisplaying FMU L1 Group #%d:\n", static_cast<int>(l1));
    ZV_U32 f[kL1Fields_n];
    // The stride is 16 addresses, as for L3 groups; the array must be filled in order, since the
    // position in the run is what identifies a field.
    kL1Fields.seek(w, l1 << 4);
    for (ZV_U32 &v : f)
        v = kL1Fields.next(w);
    show_uint(level, "Last L2 selected in min ", L1Mode::last_min.get(f[0]));
    show_uint(level, "Last L2 selected in max ", L1Mode::last_max.get(f[0]));
    text(level, "L2 select mode          ", mode_name(L1Mode::select.get(f[0])));
    show_uint(level, "Private shaping         ", L1Mode::private_shaping.get(f[0]));
    // The low 32 bits of the entry counter, kept until the ninth field supplies the remaining bit
    // for the line further down.
    const ZV_U32 entries_low = f[1];
    show_uint(level, "Min credit              ", CreditWord::credit.get(f[kL1MinCredit]));
    rate(level, f[kL1MinRate],
         {"     Min global divider      : 0x%08x (%d)\n", "     Min private divider load: 0x%08x (%d)\n",
          "Min private divider     ", "WRR load weight         "});
    show_uint(level, "Min credit limit        ", LimitWord::limit.get(f[kL1MinLimit]));
    show_uint(level, "Min Byte shape          ", LimitWord::byte_shape.get(f[kL1MinLimit]));
    default_line(*s, f[kL1MinLimit], "     Min Byte shaping default: 0x%08x (%d)\n",
                 "     Min Cell shaping default: 0x%08x (%d)\n");
    show_uint(level, "Max credit              ", CreditWord::credit.get(f[kL1MaxCredit]));
    rate(level, f[kL1MaxRate],
         {"     Max global divider      : 0x%08x (%d)\n", "     Max private divider load: 0x%08x (%d)\n",
          "Max private divider     ", nullptr});
    show_uint(level, "Max credit limit        ", LimitWord::limit.get(f[kL1MaxLimit]));
    show_uint(level, "Max Byte shape          ", LimitWord::byte_shape.get(f[kL1MaxLimit]));
    default_line(*s, f[kL1MaxLimit], "     Max Byte shaping default: 0x%08x (%d)\n",
                 "     Max Cell shaping default: 0x%08x (%d)\n");
    // The counter is split over two fields, so it is printed as two numbers side by side. The zero
    // padding of the low part keeps its digits in place: a high bit of 1 and a low word of 0x2A
    // give 0x10000002A.
    line("     Entry counter (33 bit)  : 0x%x%08x\n", f[8] & 1u, entries_low);
    show_uint(level, "Group empty             ", bitmap_bit(w, kL1Bitmaps, kL1Empty, l1));
    show_uint(level, "L1 min divider enable   ", bitmap_bit(w, kL1Bitmaps, kL1MinEnable, l1));
    show_uint(level, "L1 max divider enable   ", bitmap_bit(w, kL1Bitmaps, kL1MaxEnable, l1));
    ZVI_DumpString("\n    L2 Groups Connected:\n");
    // The child map is indexed by L1 group but reached through the L2 window. Each L1 group has 64
    // addresses, so group 2 starts at 128.
    kChildMap.seek(s->l2_window, l1 << 6);
    // One word covers 32 L2 groups; a count of 2048 reads 64 words, exactly one group's stride.
    for (ZV_U32 word = 0; word < s->l2_count / 32u; word++) {
        const ZV_U32 bits = kChildMap.next(s->l2_window);
        // Word 3, bit 4 is reported as L2 group 100.
        for (ZV_U32 b = 0; b < 32; b++)
            if (bits >> b & 1u)
                line("        L2 group #%d\n", static_cast<int>(word * 32 + b));
    }
}

// Follows the same pattern as the other levels: one sequential read of the fields, decoding from
// the copy, then the flags from the bitmaps.
void ZVI_FmuHwDisplayL2Group(ZV_U32 level, ZV_U32 chip, ZV_U32 l2)
{
    ZVI_fmu_state *s = shown(chip);
    if (!s)
        return;
    ZVI_DISPLAY_REQUIRE(l2 < s->l2_count && l2 < ZVI_FMU_L2_GROUPS);
    const uintptr_t w = s->l2_window;
    // The mode in the heading comes from the driver's record of the group, whereas the values
    // below it are read from the chip.
    line("\nDisplaying FMU L2 Group #%d (%s):\n", static_cast<int>(l2), group_mode_name(s->l2[l2].mode));
    ZV_U32 f[kL2Fields_n];
    // L2 groups are only 8 addresses apart, half the stride of the other two levels, so group 10
    // starts at 80.
    kL2Fields.seek(w, l2 << 3);
    for (ZV_U32 &v : f)
        v = kL2Fields.next(w);
    show_uint(level, "Last fifo selected in min", L2Mode::last_min.get(f[0]));
    show_uint(level, "Last fifo selected in max", L2Mode::last_max.get(f[0]));
    show_uint(level, "L1 link                  ", L2Mode::l1_link.get(f[0]));
    show_uint(level, "L1 enable                ", L2Mode::l1_enable.get(f[0]));
    text(level, "L3 select mode           ", mode_name(L2Mode::select.get(f[0])));
    show_uint(level, "Private shaping          ", L2Mode::private_shaping.get(f[0]));
    rate(level, f[kL2MinRate],
         {" Min global divider       : 0x%08x (%d)\n", " Min private divider load : 0x%08x (%d)\n",
          "Min private divider      ", "WRR load weight          "});
    show_uint(level, "Min credit               ", CreditWord::credit.get(f[kL2MinCredit]));
    show_uint(level, "Min credit limit         ", LimitWord::limit.get(f[kL2MinLimit]));
    show_uint(level, "Min Byte shape           ", LimitWord::byte_shape.get(f[kL2MinLimit]));
    default_line(*s, f[kL2MinLimit], " Min Byte shaping default : 0x%08x (%d)\n",
                 " Min Cell shaping default : 0x%08x (%d)\n");
    // The limit word also carries the shaper's L1 link and enable, so one field of the array
    // serves five of the lines printed here.
    show_uint(level, "Min shaper L1 link       ", LimitWord::l1_link.get(f[kL2MinLimit]));
    show_uint(level, "Min shaper L1 enable     ", LimitWord::l1_enable.get(f[kL2MinLimit]));
    rate(level, f[kL2MaxRate],
         {" Max global divider       : 0x%08x (%d)\n", " Max private divider load : 0x%08x (%d)\n",
          "Max private divider      ", nullptr});
    show_uint(level, "Max credit               ", CreditWord::credit.get(f[kL2MaxCredit]));
    show_uint(level, "Max credit limit         ", LimitWord::limit.get(f[kL2MaxLimit]));
    show_uint(level, "Max Byte shape           ", LimitWord::byte_shape.get(f[kL2MaxLimit]));
    default_line(*s, f[kL2MaxLimit], " Max Byte shaping default : 0x%08x (%d)\n",
                 " Max Cell shaping default : 0x%08x (%d)\n");
    show_uint(level, "Max shaper L1 link       ", LimitWord::l1_link.get(f[kL2MaxLimit]));
    show_uint(level, "Max shaper L1 enable     ", LimitWord::l1_enable.get(f[kL2MaxLimit]));
    show_uint(level, "L2 min divider enable    ", bitmap_bit(w, kL2Bitmaps, kL2MinEnable, l2));
    show_uint(level, "L2 max divider enable    ", bitmap_bit(w, kL2Bitmaps, kL2MaxEnable, l2));
}

// Needs no index check, as there is one set of these registers per chip. They are read relative to
// the globals base rather than by seeking in a group window.
void ZVI_FmuHwDisplayGlobals(ZV_U32 level, ZV_U32 chip)
{
    ZVI_fmu_state *s = shown(chip);
    if (!s)
        return;
    const uintptr_t g = s->globals;
    ZVI_DumpString("\n\nDisplaying FMU Global registers");
    ZVI_DumpString("\nFMU Limits:\n");
    // The limits are the counts in the driver's state, the same ones the index checks of the other
    // displays use. The dump routine takes the address of a 16-bit value, so these fields are
    // passed directly.
    ZVI_Dump_unsigned_short(level, level, "Masks  ", &s->mask_count);
    ZVI_Dump_unsigned_short(level, level, "L1  ", &s->l1_count);
    ZVI_Dump_unsigned_short(level, level, "L2  ", &s->l2_count);
    ZVI_Dump_unsigned_short(level, level, "L3  ", &s->l3_count);

    // Read once and kept, because the base lines further down take each base's bus selection from
    // this same word.
    const ZV_U32 mode = GeneralMode::read(g);
    ZVI_DumpString("\nFMU General Mode Register:\n");
    show_uint(level, "Stop ZelCore  ", GeneralMode::stop_on_wrong_address.get(mode));
    show_uint(level, "WRED mode     ", GeneralMode::wred_mode.get(mode));
    show_uint(level, "WRED shift (K)", GeneralMode::wred_shift.get(mode));

    ZVI_DumpString("\nFMU Bases:\n");
    // Address and offset are held in units of eight, so both are multiplied before printing: an
    // offset field of 0x200 appears as 0x1000.
    for (ZV_U32 b = 0; b < ZVI_FMU_BASES; b++)
        line("Base [%d]: Address: 0x%08x, Offset: 0x%05x, SIU 0x%x\n", static_cast<int>(b),
             BaseAddress::read(g, b) * 8, BaseOffset::offset.get(BaseOffset::read(g, b)) * 8,
             GeneralMode::base_bus[b].get(mode));

    // Both words are captured before printing, since each one supplies several of the lines below
    // and the TRS value needs a part of each.
    const ZV_U32 info = AddressErrorInfo::read(g), thread = AddressErrorThread::read(g);
    ZVI_DumpString("\nFMU Address Error:\n");
    show_uint(level, "LOCK    ", AddressErrorThread::lock.get(thread));
    show_uint(level, "PUT     ", AddressErrorThread::put.get(thread));
    show_uint(level, "Pointer ", AddressErrorPointer::read(g));
    show_uint(level, "PC      ", AddressErrorInfo::pc.get(info));
    show_uint(level, "Fifo Num", AddressErrorInfo::fifo.get(info));
    // The TRS number is split between the two words, with the high part placed above two low bits:
    // high 1 and low 3 give 7.
    show_uint(level, "TRS     ", AddressErrorInfo::trs_low.get(info) + (AddressErrorThread::trs_high.get(thread) << 2));

    ZVI_DumpString("\nFMU Timer Enable registers:\n");
    for (ZV_U32 i = 0; i < 5; i++) {
        char label[8];
        std::snprintf(label, sizeof label, "[%d]", static_cast<int>(i));
        show_uint(level, label, TimerEnable::read(g, i));
    }

    struct Defaults {
        const char *label;
        // Eight 32-bit registers take 0x20 bytes, so in the tables below a level's byte defaults
        // are followed directly by its cell defaults, and the next level starts 0x40 on.
        ZV_U32 offset;  /* of the level's eight registers */
        // Increment and decrement share a register, low half and high half. A word of 0x00080010
        // shows 16 when this is false and 8 when it is true.
        bool high;      /* the decrement half */
    };
    auto show = [&](const Defaults &d) {
        ZV_U32 v[8];
        for (ZV_U32 i = 0; i < 8; i++) {
            const ZV_U32 word = ZVL_RegRead32(g + d.offset + 4 * i);
            v[i] = d.high ? word >> 16 : word & 0xFFFFu;
        }
        // The string returned by eight() is a temporary that lives until the end of this
        // statement, so its c_str() stays valid during the call but must not be kept.
        text(level, d.label, eight(v).c_str());
    };
    ZVI_DumpString("\nFMU Byte Shape Defaults:\n");
    // Each level appears twice with the same offset, once per half, so its registers are read
    // again for the decrement line.
    for (const Defaults &d : {Defaults{"L1 BSD Increment", 0x000, false}, Defaults{"L1 BSD Decrement", 0x000, true},
                              Defaults{"L2 BSD Increment", 0x040, false}, Defaults{"L2 BSD Decrement", 0x040, true},
                              Defaults{"L3 BSD Increment", 0x080, false}, Defaults{"L3 BSD Decrement", 0x080, true}})
        show(d);
    ZVI_DumpString("\nFMU Cell Shape Defaults:\n");
    // Only the low half is shown for the cell defaults, hence one entry per level.
    for (const Defaults &d : {Defaults{"L1 CSD Increment", 0x020, false}, Defaults{"L2 CSD Increment", 0x060, false},
                              Defaults{"L3 CSD Increment", 0x0A0, false}})
        show(d);
}

} // extern "C"
