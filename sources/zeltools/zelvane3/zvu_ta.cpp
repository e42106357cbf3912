/*
 * The thread arbiter: its data interface ZVU_TA, the stuck-TRS test, and the
 * commands "tab" (bases), "taot" (order table), "taom" (order monitor) and
 * "tast" (TRS status). They read live registers while the firmware runs:
 * nothing is locked and one display may mix moments.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_ta"
#include "zeltools/zelvane3/zvu_ta.h"

#include <cstddef>

#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

namespace {

/* Register offsets in the chip's register space. */
constexpr ZV_U32 kBaseRam = 0x1000;
constexpr ZV_U32 kOrderRam = 0x1800;
constexpr ZV_U32 kDevMap = 0x1A00;
constexpr ZV_U32 kQueue = 0x1A80;
constexpr ZV_U32 kTrsStat = 0x1B00;
constexpr ZV_U32 kPc = 0x1D00;
constexpr ZV_U32 kOrderMonitor = 0x1F24;

// Bytes 0 to 22 less the two skipped ones leave 21 entries, exactly ZVU_TA_QUEUE_ENTRIES, so
// read_queue fills the record's queue to its last word and no further. Change the two numbers
// together.
constexpr ZV_U32 kQueueBytes = 23; /* bytes 8 and 12 hold no entry */
constexpr ZV_U32 kEngines = 10;    /* the master a TRS in the engines requests */
// The samples are taken with no delay between them, so this number sets both how long a TRS must
// stay put and how long the test takes.
constexpr unsigned kStuckSamples = 10;

// The position is the master number from bits 3-0 of a status register, so entries must not be
// reordered. The "tab" command also indexes the table with a base's 3-bit SIU field, where 3 gives
// "SIU5" and 7 gives "SIU1"; it shows dashes for 0 to 2.
const char *const master_str[16] = {"FMU TX", "FMU FBP", "IMC1",    "SIU5",    "SIU4",    "SIU3", "SIU2", "SIU1",
                                    "IMC2_A", "ORDER CAM", "ZelCore", "IMC2_B", "PCEA", "POLICER", " ", "AA"};

// These are ANSI terminal sequences. A colour or reverse video stays on until kPlain is printed,
// so each coloured piece of text has to end with it.
const char *const kReverse = "\033[7m";
const char *const kCyan = "\033[36m";
const char *const kRed = "\033[31m";
const char *const kYellow = "\033[33m";
const char *const kGreen = "\033[32m";
const char *const kPlain = "\033[0m";

// The record ta_cmd below gives the length of this array as a literal 2; a new row needs that
// count raised as well.
const ZVU_option_help ta_options[] = {
    {"[base]", "optional, base to be printed"},
    {"-short", "optional, displays only the address without the siu"},
};
const ZVU_option_help ord_options[] = {
    {"-zv_no <zv_no>", "optional - Zelvane number who's order monitor to check."},
};

/* The shared record of the stuck test. */
ZVU_ta_data ta_stuck;

// The offset is in bytes from the chip's register window, which the callers get from
// ZVUI_ZelvaneRegBaseGet.
ZV_U32 read(uintptr_t window, ZV_U32 offset) { return ZVUI_GetWord(window + offset); }

/* The byte-`b` of a run of big-endian words from `offset`. */
ZV_U32 byte_at(uintptr_t window, ZV_U32 offset, ZV_U32 b)
{
    // Byte 0 is the top byte of a word. For b = 5 this reads the word at offset + 4 and shifts it
    // right by 16, which leaves bits 23-16.
    return (read(window, offset + 4 * (b / 4)) >> (24 - 8 * (b % 4))) & 0xFF;
}

void read_base(uintptr_t w, ZVU_ta_data *r, ZV_U32 k)
{
    // One register splits into two fields: 0x0001235D gives address 0x00012358 and SIU 5. The
    // address keeps its place in the word and is not shifted down.
    const ZV_U32 v = read(w, kBaseRam + 4 * k);
    r->bases[k].address = v & ~7u;
    r->bases[k].siu = v & 7u;
}

/* The write kinds' input: the record's words from the order table on (a base
   write runs on past the table into the words that follow). */
const ZV_U32 *write_area(const ZVU_ta_data *r)
{
    // The order table starts at word 64 + 2 * 512 = 1088 of the record. A write of all 512 bases
    // therefore reads words 1088 to 1599, past the 384 order entries and into pc, queue, the
    // monitor words and status, but still inside the 1,944 words. The bases array is never the
    // source of a write, and moving a member of the record changes what a base write sends.
    return reinterpret_cast<const ZV_U32 *>(r) + offsetof(ZVU_ta_data, order) / sizeof(ZV_U32);
}

void read_order(uintptr_t w, ZVU_ta_data *r, ZV_U32 k) { r->order[k] = byte_at(w, kOrderRam, k) & 0x3F; }

/* An order write ORs the entry into its byte: bits already set stay set. */
void write_order(uintptr_t w, ZV_U32 k, ZV_U32 value)
{
    // The register is written as a whole word, so it is read first to keep the other three
    // entries. For k = 6 the word is at 0x1804 and the shift is 8, which puts the entry in bits
    // 13-8.
    const uintptr_t word = w + kOrderRam + 4 * (k / 4);
    ZVUI_WriteWord(word, ZVUI_GetWord(word) | ((value & 0x3F) << (24 - 8 * (k % 4))));
}

void read_monitor(uintptr_t w, ZVU_ta_data *r)
{
    // The kind bits are tested from bit 10 down to bit 8 and the first one set wins: 0xE05 has
    // bits 11, 10 and 9 set and gives kind 2 for TRS 5. The kind stays 0 when the error bit is
    // clear or when no kind bit comes with it. The TRS number is stored in either case, so it
    // means something only together with monitor_error.
    const ZV_U32 v = read(w, kOrderMonitor);
    r->monitor_error = (v >> 11) & 1u;
    r->monitor_kind = 0;
    if (r->monitor_error) {
        if (v & (1u << 10))
            r->monitor_kind = 2;
        else if (v & (1u << 9))
            r->monitor_kind = 1;
        else if (v & (1u << 8))
            r->monitor_kind = 3;
    }
    r->monitor_trs = v & 0x3F;
}

void read_status(uintptr_t w, ZVU_ta_data *r)
{
    // Bits 29-21 hold one number whose meaning bit 31 decides; it goes to port or to serial and
    // the other is set to 0. For example 0x80A0001A gives cfu 0, serial 5, port 0, flags 4, master
    // 10 and transmit 0.
    for (ZV_U32 t = 0; t < ZVU_TA_TRS; t++) {
        const ZV_U32 v = read(w, kTrsStat + 4 * t);
        ZVU_ta_trs_status &s = r->status[t];
        const bool aa = (v >> 31) & 1u;
        const ZV_U32 number = (v >> 21) & 0x1FF;
        s.cfu = aa ? 0 : 1;
        s.master = v & 0xF;
        // The three bits are mirrored on the way: bit 4 becomes 4, bit 5 becomes 2 and bit 6
        // becomes 1. ZVU_TRSStat picks its colours by these values, so a plain shift and mask
        // would swap red and yellow.
        s.flags = ((v >> 4) & 1u ? 4 : 0) + ((v >> 5) & 1u ? 2 : 0) + ((v >> 6) & 1u ? 1 : 0);
        s.port = aa ? 0 : number;
        s.serial = aa ? number : 0;
        s.transmit = (v >> 30) & 1u;
    }
}

void read_pc(uintptr_t w, ZVU_ta_data *r)
{
    for (ZV_U32 t = 0; t < ZVU_TA_TRS; t++)
        r->pc[t] = read(w, kPc + 4 * t) & 0xFFFF;
}

void read_queue(uintptr_t w, ZVU_ta_data *r)
{
    // The index n advances only for bytes that hold an entry, so the result has no gaps: byte 9
    // lands in queue[8], byte 13 in queue[11] and byte 22 in queue[20].
    ZV_U32 n = 0;
    for (ZV_U32 b = 0; b < kQueueBytes; b++)
        if (b != 8 && b != 12)
            r->queue[n++] = byte_at(w, kQueue, b);
}

void read_device_map(uintptr_t w, ZVU_ta_data *r)
{
    // Entries start at the low end of each word here, the reverse of byte_at. Entry 5 is in bits
    // 12-8 of the word at 0x1A04.
    for (ZV_U32 i = 0; i < ZVU_TA_TRS; i++)
        r->device_map[i] = (read(w, kDevMap + 4 * (i / 4)) >> (8 * (i % 4))) & 0x1F;
}

/* The workers of ZVU_TA. The bases and the order table are read or written
   whole (index kAll) or one entry at a time; every worker answers 0. */
constexpr ZV_S32 kAll = -1;

// The worker checks neither the chip nor the index; ZVU_TA has refused an unmapped chip and an
// index past the table before it calls.
ZV_status ZVUI_getTaBases(ZV_U32 chip, ZVU_ta_data *r, bool write, ZV_S32 index)
{
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    const ZV_U32 *in = write_area(r);
    // Both cases become one half-open range: kAll gives 0 to 512, index 7 gives 7 to 8.
    const ZV_U32 first = index == kAll ? 0 : static_cast<ZV_U32>(index);
    const ZV_U32 end = index == kAll ? ZVU_TA_BASES : first + 1;
    for (ZV_U32 k = first; k < end; k++) {
        // The word goes out unchanged, so the caller must already have combined address and SIU
        // bits in it.
        if (write)
            ZVUI_WriteWord(w + kBaseRam + 4 * k, in[k]);
        else
            read_base(w, r, k);
    }
    return ZV_OK;
}

ZV_status ZVUI_getTaOrderTable(ZV_U32 chip, ZVU_ta_data *r, bool write, ZV_S32 index)
{
    const uintptr_t w = ZVUI_ZelvaneRegBaseGet(chip);
    const ZV_U32 *in = write_area(r);
    const ZV_U32 first = index == kAll ? 0 : static_cast<ZV_U32>(index);
    const ZV_U32 end = index == kAll ? ZVU_TA_ORDER_ENTRIES : first + 1;
    // In a full write each table word is read and written four times, once for each of its
    // entries, because write_order handles a single byte.
    for (ZV_U32 k = first; k < end; k++) {
        if (write)
            write_order(w, k, in[k]);
        else
            read_order(w, r, k);
    }
    return ZV_OK;
}

ZV_status ZVUI_getTaOrderMonior(ZV_U32 chip, ZVU_ta_data *r)
{
    read_monitor(ZVUI_ZelvaneRegBaseGet(chip), r);
    return ZV_OK;
}

ZV_status ZVUI_getTaTrsStatus(ZV_U32 chip, ZVU_ta_data *r)
{
    read_status(ZVUI_ZelvaneRegBaseGet(chip), r);
    return ZV_OK;
}

ZV_status ZVUI_getTaTrsQueue(ZV_U32 chip, ZVU_ta_data *r)
{
    read_queue(ZVUI_ZelvaneRegBaseGet(chip), r);
    return ZV_OK;
}

ZV_status ZVUI_getTaDeviceMap(ZV_U32 chip, ZVU_ta_data *r)
{
    read_device_map(ZVUI_ZelvaneRegBaseGet(chip), r);
    return ZV_OK;
}

ZV_status ZVUI_getTaPc(ZV_U32 chip, ZVU_ta_data *r)
{
    read_pc(ZVUI_ZelvaneRegBaseGet(chip), r);
    return ZV_OK;
}

/* "Zelvane%d" and its ending, printed only when the system has several chips. */
void chip_label(ZV_U32 chips, ZV_U32 chip, const char *format)
{
    // The format must contain exactly one %d. The callers choose the ending, some with a colon.
    if (chips > 1)
        print(format, static_cast<int>(chip));
}

} // namespace

const ZVU_cmd_record ta_cmd = {"tab", "tab [base] [-short]",
                               "TAB = Thread Arbiter Base table\n\r\tPrints the thread arbiter base registers", ta_options,
                               2, 0, "Prints the thread arbiter base registers"};

const ZVU_cmd_record ord_cmd = {
    "taom", "taom [-zv_no <zv_no>]",
    "TAOM = Thread Arbiter Order Monitor.\n\r\tChecks the order monitor register for order or coherency problems.\n\r\t"
    "Returns the error type and the TRS number for the first error occurred",
    ord_options, 1, 0, "Check the order monitor for order or coherency problems"};

const ZVU_cmd_record ta_order_cmd = {"taot", "taot",
                                     "TAOT = Thread Arbiter Order Table\n\r\tPrints the thread arbiter order registers",
                                     nullptr, 0, 0, "Prints the thread arbiter order registers"};

const ZVU_cmd_record trs_stat_cmd = {"tast", "tast",
                                     "TAST = Thread Arbiter Status Table\n\r\tPrints the current status of the TRSs\n\r\t"
                                     "Prints the device each TRS requested when last entered the TA.",
                                     nullptr, 0, 0, "Prints the current status of the TRSs"};

} // namespace zvu

extern "C" {

// The bound is tested before the lookup, so callers may pass any number.
const char *ZVUI_TaMasterName(ZV_U32 master) { return master < 16 ? zvu::master_str[master] : "Unknown"; }

ZV_status ZVU_TA(ZV_U32 chip, ZV_U32 index, ZV_U32 kind, ZVU_ta_data *record)
{
    using namespace zvu;
    // The kind is tested first, so a bad kind is reported as such even when the record is NULL
    // too.
    if (kind > ZVU_TA_READ_PC_AND_STATUS)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    if (!record)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    // The index matters only to the four single-entry kinds; the others ignore it and callers pass
    // 0. The limit depends on the table: index 400 is good for a base and refused for an order
    // entry.
    const bool one_base = kind == ZVU_TA_READ_BASE || kind == ZVU_TA_WRITE_BASE;
    const bool one_entry = kind == ZVU_TA_READ_ORDER_ENTRY || kind == ZVU_TA_WRITE_ORDER_ENTRY;
    if ((one_base && index >= ZVU_TA_BASES) || (one_entry && index >= ZVU_TA_ORDER_ENTRIES))
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    if (ZVUI_ZelvaneRegBaseGet(chip) == 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    switch (kind) {
    case ZVU_TA_READ_BASES:
        return ZVUI_getTaBases(chip, record, false, kAll);
    case ZVU_TA_WRITE_BASES:
        return ZVUI_getTaBases(chip, record, true, kAll);
    case ZVU_TA_READ_BASE:
        return ZVUI_getTaBases(chip, record, false, static_cast<ZV_S32>(index));
    case ZVU_TA_WRITE_BASE:
        return ZVUI_getTaBases(chip, record, true, static_cast<ZV_S32>(index));
    case ZVU_TA_READ_ORDER:
        return ZVUI_getTaOrderTable(chip, record, false, kAll);
    case ZVU_TA_WRITE_ORDER:
        return ZVUI_getTaOrderTable(chip, record, true, kAll);
    case ZVU_TA_READ_ORDER_ENTRY:
        return ZVUI_getTaOrderTable(chip, record, false, static_cast<ZV_S32>(index));
    case ZVU_TA_WRITE_ORDER_ENTRY:
        return ZVUI_getTaOrderTable(chip, record, true, static_cast<ZV_S32>(index));
    case ZVU_TA_READ_MONITOR:
        return ZVUI_getTaOrderMonior(chip, record);
    case ZVU_TA_READ_STATUS:
        return ZVUI_getTaTrsStatus(chip, record);
    case ZVU_TA_READ_QUEUE:
        return ZVUI_getTaTrsQueue(chip, record);
    case ZVU_TA_READ_DEVICE_MAP:
        return ZVUI_getTaDeviceMap(chip, record);
    case ZVU_TA_READ_PC:
        return ZVUI_getTaPc(chip, record);
    // The kind was bounded above, so only 13 arrives here. Program counters are read in one pass
    // and statuses in a second, so the two values for a TRS are close in time but not
    // simultaneous.
    default: /* ZVU_TA_READ_PC_AND_STATUS */
        (void)ZVUI_getTaPc(chip, record);
        return ZVUI_getTaTrsStatus(chip, record);
    }
}

// The answer shares its type with the error codes: callers must test ZV_ERROR_P before they read
// it as 1 or 0. Every call samples into the one record ta_stuck, so calls must not overlap.
ZV_status ZVUI_checkForStuckTrs(ZV_U32 chip, ZV_U32 t)
{
    using namespace zvu;
    if (t >= ZVU_TA_TRS)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    unsigned counted = 0;
    ZV_U32 pc = 0;
    for (unsigned sample = 0; sample < kStuckSamples; sample++) {
        const ZV_status s = ZVU_TA(chip, 0, ZVU_TA_READ_PC_AND_STATUS, &ta_stuck);
        if (ZV_ERROR_P(s))
            return s;
        // The first sample of a run supplies the program counter that the rest must match.
        if (counted == 0)
            pc = ta_stuck.pc[t];
        // A mismatch drops the count to 0, and a full count needs all ten samples. If the fifth
        // one differs, the count falls from 4 to 0 and can reach 5 at most, so the answer is 0.
        if (ta_stuck.status[t].master == kEngines && ta_stuck.pc[t] == pc)
            counted++;
        else
            counted = 0;
    }
    return counted == kStuckSamples ? 1 : 0;
}

ZV_status ZVU_TARegs(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    enum { BASE, SHORT_FORM, HELP, SHORT_HELP, ITEMS };
    // The rows must stand in the order of the enum, whose names index the parsed results. A flag
    // must equal the whole word, so "-short" is not taken for "-sh".
    ZVU_parse_item items[ITEMS] = {
        item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_FLAG, "-short"),
        item(ZVU_ITEM_FLAG, "-help"),
        item(ZVU_ITEM_FLAG, "-sh"),
    };
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        print("\nERROR: Parsing Failed\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    }
    // Help is answered before any register is read. When both words are given, "-help" wins
    // because its flag selects the full form.
    if (items[HELP].present || items[SHORT_HELP].present)
        return ZVUI_Help(&ta_cmd, items[HELP].present);
    const bool short_form = items[SHORT_FORM].present;
    static ZVU_ta_data ta;
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        chip_label(chips, chip, "Zelvane%d\n");
        (void)ZVU_TA(chip, 0, ZVU_TA_READ_BASES, &ta);
        if (items[BASE].present) {
            const ZV_U32 n = items[BASE].values[0].value;
            // The number comes straight from the command line and is checked here before it
            // indexes the 512 bases; 511 is the last good one.
            if (n >= ZVU_TA_BASES) {
                print("Base %d is invalid, Must Be Less Or Equal To %d!\n", static_cast<int>(n),
                      static_cast<int>(ZVU_TA_BASES - 1));
                return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
            }
            if (short_form) {
                print("\nbase %u: 0x%08x\n", n, ta.bases[n].address);
            } else {
                print("\nbase %u:\n\taddress: 0x%08x", n, ta.bases[n].address);
                // SIU values 0 to 2 print as dashes; from 3 on the name comes from master_str.
                if (ta.bases[n].siu >= 3)
                    print("\tsiu:     %s\n", master_str[ta.bases[n].siu]);
                else
                    print("\tsiu:     ----\n");
            }
        } else {
            print("\n-------------------");
            print("-------------%sZelCore Thread Arbiter Registers%s", kReverse, kPlain);
            print("-------------------------\n");
            if (short_form) {
                for (ZV_U32 i = 0; i < ZVU_TA_BASES; i++) {
                    if (i % 7 == 0)
                        print("\n[b%-3d-b%-3d] ", static_cast<int>(i), static_cast<int>(i + 6));
                    print("0x%08x ", ta.bases[i].address);
                }
            } else {
                print("\n             Address   : %sSiu%s     Address   : %sSiu%s     Address   : %sSiu%s     "
                      "Address   : %sSiu%s     ",
                      kCyan, kPlain, kCyan, kPlain, kCyan, kPlain, kCyan, kPlain);
                print("\n%s", "-----------------------------------------------------------------------------------------");
                for (ZV_U32 i = 0; i < ZVU_TA_BASES; i++) {
                    // Four bases fill a row, to match the four column pairs of the heading above.
                    if (i % 4 == 0)
                        print("\n[b%-3d-b%-3d] ", static_cast<int>(i), static_cast<int>(i + 3));
                    print("0x%08x : ", ta.bases[i].address);
                    if (ta.bases[i].siu < 3)
                        print("%s----%s   ", kCyan, kPlain);
                    else
                        print("%s%s%s   ", kCyan, master_str[ta.bases[i].siu], kPlain);
                }
            }
        }
        print("\n");
    }
    return ZV_OK;
}

ZV_status ZVU_OrdMonReg(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    enum { CHIP, HELP, SHORT_HELP, ITEMS };
    ZVU_parse_item items[ITEMS] = {
        item(ZVU_ITEM_VALUES, "-zv_no", 1, ZVU_VALUE_DECIMAL),
        item(ZVU_ITEM_FLAG, "-help"),
        item(ZVU_ITEM_FLAG, "-sh"),
    };
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        print("ERROR: Parsing Failed");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    }
    if (items[HELP].present || items[SHORT_HELP].present)
        return ZVUI_Help(&ord_cmd, items[HELP].present);
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    // The chips to visit are first up to but not including last. Without "-zv_no" that is all of
    // them; "-zv_no 1" on a two-chip system gives 1 to 2.
    ZV_U32 first = 0, last = chips;
    if (items[CHIP].present) {
        first = items[CHIP].values[0].value;
        // Checking against the chip count first also keeps first + 1 from overflowing.
        if (first >= chips)
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
        last = first + 1;
    }
    ZVU_ta_data monitor{};
    for (ZV_U32 chip = first; chip < last; chip++) {
        (void)ZVU_TA(chip, 0, ZVU_TA_READ_MONITOR, &monitor);
        // The label is left out when the user named the chip.
        if (!items[CHIP].present)
            chip_label(chips, chip, "Zelvane%d\n");
        if (!monitor.monitor_error) {
            print("No ordering error.\n");
            continue;
        }
        const int trs = static_cast<int>(monitor.monitor_trs);
        // The numbers are those read_monitor assigns, not bit positions. Kind 0, an error with no
        // kind bit, prints no message.
        switch (monitor.monitor_kind) {
        case 1:
            print("Ordering Error: Order lock (or unlock goes to pending) while in coherency in TRS %d\n", trs);
            break;
        case 2:
            print("Ordering Error: Coherency unlock without previously locking the resource in TRS %d\n", trs);
            break;
        case 3:
            print("Ordering Error: coherency event while the TRS is in coherency in TRS %d\n", trs);
            break;
        default:
            break;
        }
    }
    return ZV_OK;
}

ZV_status ZVU_TAOrder(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    ZV_U32 code = 0;
    // A code of 0 means the help was printed and the command ends well; any other code is raised
    // here as the command's own error.
    if (!runs_without_words(ta_order_cmd, argc, argv, ZV_ERR_ZELTOOLS_INVALID_PARAMETER, &code))
        return code ? ZVI_ERROR(code) : ZV_status{ZV_OK};
    static ZVU_ta_data ta;
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        chip_label(chips, chip, "Zelvane%d:\n");
        (void)ZVU_TA(chip, 0, ZVU_TA_READ_ORDER, &ta);
        print("TA order table");
        // The 384 entries make 48 rows of eight. The label is the index of the row's first entry
        // in hexadecimal, so the last row is 0x178.
        for (ZV_U32 k = 0; k < ZVU_TA_ORDER_ENTRIES; k++) {
            if (k % 8 == 0)
                print("\n[0x%03x] ", k);
            print("0x%08x ", ta.order[k]);
        }
        print("\n\n");
    }
    return ZV_OK;
}

ZV_status ZVU_TRSStat(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    ZV_U32 code = 0;
    if (!runs_without_words(trs_stat_cmd, argc, argv, ZV_ERR_ZELTOOLS_INVALID_PARAMETER, &code))
        return code ? ZVI_ERROR(code) : ZV_status{ZV_OK};
    static ZVU_ta_data ta;
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        chip_label(chips, chip, "Zelvane%d:\n");
        (void)ZVU_TA(chip, 0, ZVU_TA_READ_STATUS, &ta);
        print("TRS status table:");
        for (ZV_U32 t = 0; t < ZVU_TA_TRS; t++) {
            const ZVU_ta_trs_status &s = ta.status[t];
            if (t % 4 == 0)
                print("\n[TRS %-2d-%-2d] ", static_cast<int>(t), static_cast<int>(t + 3));
            print(s.transmit ? "Tx " : "Rx ");
            if (s.cfu)
                print("CFU port %3d(", static_cast<int>(s.port));
            else
                print("AA serial %3d(", static_cast<int>(s.serial));
            // The flags are compared as a whole value: exactly 4 is red, exactly 1 is yellow, and
            // every other value, such as 6, is green.
            print("%s", s.flags == 4 ? kRed : s.flags == 1 ? kYellow : kGreen);
            print("%s%s)  ", master_str[s.master & 0xF], kPlain);
        }
        print("\n\n");
    }
    return ZV_OK;
}

} // extern "C"
