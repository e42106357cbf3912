/*
 * The memory data interface ZVU_MEM and the commands "md", "mf", "mm", "mc".
 *
 * What holds:
 *  1. Every access is one naturally aligned 8-, 16- or 32-bit access through
 *     the library's accessors, inside the range asked for: a range that does
 *     not reach a word boundary is read in halfwords and bytes.
 *  2. A range is served only when it lies whole in the bus window of its
 *     first byte (start + length computed in 64 bits); the first byte's
 *     window is found as the address checks find it.
 *  3. "md" reads at most ZVU_MD_BUFFER bytes at a time: a longer range is
 *     shown piece by piece, as one display.
 *  4. A command that finds a fault of its own ends at once: later chips are
 *     not visited, and nothing written before is undone.
 *  5. A read leaves every hardware semaphore as it found it: the semaphore
 *     registers answer a read by taking a free semaphore, so one of them is
 *     read whole, as its one 32-bit access, and a semaphore the read found
 *     free (it answered 0) is given back at once, as the core dump does.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_mem"
#include "zeltools/zelvane3/zvu_mem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/zvi_status.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_registers.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zv_errors.h"

namespace zvu {

namespace {

// Serves memory reads, fills and single writes on a chip, and builds the display, fill, modify and
// check commands on top. Each command parses its words, then for each chip resolves addresses with
// resolve_address and, except for "mc", passes a ZVU_mem_request to ZVU_MEM. That call picks the
// get, modify or fill routine, which lets host_of check the range and turn it into a host address
// before touching memory. "mc" translates its address itself and reads one word through chip_word.
// Display keeps the layout state of "md", so a range read in pieces prints as one block.
const ZVU_option_help md_options[] = {
    {"-b 1|2|4", "optional two byte or word display type"},
    {"-p", "optional - pointer mode, displays the memory that is being pointed"},
    {"start addr", "optional start address"},
    {"end addr", "optional end address"},
    {":length", "optional memory length to display in bytes"},
};
const ZVU_option_help mf_options[] = {
    {"<start addr>", "block start address"},
    {"<end addr>", "block end address"},
    {"<value>", "value to write"},
};
const ZVU_option_help mm_options[] = {
    {"-b 1|2|4", "optional 1|2|4(default) bytes access"},
    {"addr", "address to modify"},
    {"val", "value to insert"},
};
const ZVU_option_help mc_options[] = {
    {"<addr>", "address"},
    {"<val>", "value to be checked"},
    {"<mask>", "mask to apply to value"},
};

} // namespace

// The 5 equals the number of rows in md_options and has to change with it; the records below pair
// their tables with a 3 in the same way.
const ZVU_cmd_record md_cmd = {"md", "md [-b 1|2|4] [-p] <start addr> [<end addr>] [:<length>]",
                               "Display the contents of memory locations.\n\r\tIf no end address or length is provided, a "
                               "memory block of 0x100 is displayed\n\r",
                               md_options, 5, 0, "Display the contents of memory locations"};

const ZVU_cmd_record mf_cmd = {"mf", "mf <start addr> <end addr> <val>", "Fill a block of memory with a constant value",
                               mf_options, 3, 0, "Fill a block of memory with a constant value"};

const ZVU_cmd_record mm_cmd = {"mm", "mm [-b 1|2|4] <addr> <val>", "Modify the value of memory contents", mm_options, 3,
                               0, "Modify the value of memory contents"};

const ZVU_cmd_record mc_cmd = {"mc", "mc <addr> <val> <mask>",
                               "Check the value of a memory location. The memory address is \n\r\tread, the mask is "
                               "applied (logical and) and the result is compared \n\r\twith the provided value. A "
                               "pass/fail result is provided.",
                               mc_options, 3, 0, "Check the value of a memory location"};

// Turns a typed word into a chip address, or returns false for a null argument or a word that is
// neither a known name nor a number.
bool resolve_address(ZV_U32 chip, const char *word, ZV_U32 *address)
{
    if (word == nullptr || address == nullptr)
        return false;
    // A result of 0 means the name was found. The lookup runs ahead of the number parser, so a
    // word such as b2, which is also valid hexadecimal, is tried as a name first.
    if (ZVUI_GetMemMapAddrByName(chip, word, address) == 0)
        return true;
    return hex_value(word, address);
}

} // namespace zvu

namespace {

/* The first byte of a request as a host address, after the address checks
   and the window check of the whole range. */
ZV_status host_of(ZV_U32 chip, uintptr_t address, std::uint64_t length, ZV_U32 physical, uintptr_t *host)
{
    // Chip addresses are 32 bits wide, while the request carries a pointer-sized one. The upper
    // bits are refused here, before the cast below would drop them and select a different address.
    if (physical) {
        if (address > 0xFFFFFFFFu) {
            zvu::print("ERROR: 0x%08x Is Not A Valid Physical Address !", static_cast<unsigned>(address));
            return ZVI_ERROR(ZV_ERR_ZELTOOLS);
        }
        const ZV_U32 chip_address = static_cast<ZV_U32>(address);
        if (ZV_status s = ZVUI_GetVirtualFromPhysical(chip, chip_address, host); ZV_ERROR_P(s))
            return s;
        // Translation covers the first byte only, so the whole length is then checked against that
        // byte's bus window. The last argument tells range_in_bus whether it gets a chip address
        // (true) or a host address (false).
        if (!zvu::range_in_bus(chip, zvu::bus_of_physical(chip, chip_address), chip_address, length, true))
            return ZVI_ERROR(ZV_ERR_ZELTOOLS);
        return ZV_OK;
    }
    (void)ZVUI_MmapInit();
    // A host address needs no translation, but it still has to fall in one of the chip's windows;
    // a negative bus means none holds it. The output is written only after both tests pass.
    const int bus = zvu::bus_of_virtual(chip, address);
    if (bus < 0 || !zvu::range_in_bus(chip, bus, address, length, false))
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    *host = address;
    return ZV_OK;
}

/* Whether the host word at `a` (word aligned) is one of the chip's hardware
   semaphore registers. */
bool semaphore_word(ZV_U32 chip, uintptr_t a)
{
    // A zero register base means no address counts as a semaphore. Otherwise the block is half
    // open: 4 bytes per semaphore, with the first address past the last one excluded.
    const uintptr_t registers = ZVUI_ZelvaneRegBaseGet(chip);
    return registers != 0 && a >= registers + ZVL_HW_SEMAPHORE_BASE &&
           a < registers + ZVL_HW_SEMAPHORE_BASE + 4 * ZVL_HW_SEMAPHORES;
}

/* A word of the chip as the memory commands read it (invariant 5). */
ZV_U32 chip_word(ZV_U32 chip, uintptr_t a)
{
    const ZV_U32 w = ZVUI_GetWord(a);
    // Only a 0 from a semaphore means this read took it, and writing 1 gives it back. A nonzero
    // answer means it was already held, and writing then would release another owner's semaphore.
    // Ordinary words that read 0 are left alone.
    if (w == 0 && semaphore_word(chip, a))
        (void)ZVUI_WriteWord(a, 1);
    return w;
}

/* One "md" display: its line headers and groups as the bytes come. */
class Display {
public:
    Display(ZV_U32 width, ZV_U32 start) : width_(width), start_(start) {}

    void feed(ZV_U32 address, ZV_U8 byte)
    {
        // Only the first byte can open a misaligned group; later groups begin at multiples of the
        // width.
        const bool first = address == start_;
        if (width_ == 1) {
            // Single bytes have no grouping, so lines break after every 16 bytes shown, whatever
            // the start address.
            if (shown_ % 16 == 0)
                header(address);
            zvu::print(" 0x%02x", byte);
        } else if (first && width_ == 2 && address % 2 != 0) {
            header(address); /* a lone first byte stands for a halfword */
            zvu::print("   0x%02x", byte);
            // The lone byte takes the room of a full halfword and is counted as two columns. From
            // 0x1001 the first line holds that byte and 0x1002 to 0x100F, and the next header is
            // at 0x1010.
            columns_ = 2;
        } else if (first && width_ == 4 && address % 4 != 0) {
            header(address); /* the leading part of a word, right-aligned in its group */
            static constexpr const char *kPad[4] = {"", "       0x", "     0x", "   0x"};
            // The index is the number of bytes left in the word, 1 to 3, and the padding makes the
            // group as wide as a full one. From 0x1002 two bytes remain, so five spaces and 0x
            // precede four digits: 11 characters, the same as a space, 0x and eight digits.
            zvu::print("%s", kPad[4 - address % 4]);
            zvu::print("%02x", byte);
            partial_ = true;
        } else if (partial_ && address % 4 != 0) {
            // Further bytes of the leading partial word follow without a prefix, until the address
            // reaches a word boundary.
            zvu::print("%02x", byte);
        } else {
            if (partial_) {
                partial_ = false;
                // The partial word counts as a full group of four columns however few bytes it
                // had. From 0x1002 the byte at 0x1004 therefore starts at column 4, and the next
                // header comes at 0x1010.
                columns_ = 4;
            }
            // Columns count bytes, including those credited to a leading partial group, so a line
            // breaks after 16. An aligned start has zero columns and gets its header here.
            if (columns_ % 16 == 0)
                header(address);
            // The prefix opens a group at each multiple of the width; the bytes between only add
            // digits. A range that ends inside a group leaves that group short.
            if (address % width_ == 0)
                zvu::print(" 0x");
            zvu::print("%02x", byte);
            columns_++;
        }
        shown_++;
    }

private:
    static void header(ZV_U32 address) { zvu::print("\n0x%08x: ", address); }

    ZV_U32 width_;
    ZV_U32 start_;
    ZV_U32 shown_ = 0;
    ZV_U32 columns_ = 0;
    bool partial_ = false;
};

bool present(const ZVU_parse_item &item) { return item.present != 0; }

bool width_ok(ZV_U32 width) { return width == 1 || width == 2 || width == 4; }

// Reports the failure and supplies the status, so a command can return the call directly.
ZV_status parse_failed()
{
    zvu::print("\nERROR: Parsing Failed\n");
    return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
}

ZV_status incorrect_address()
{
    zvu::print("ERROR: Incorrect Address was given !");
    return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
}

/* "md" of one chip, from its resolved start on. */
ZV_status md_chip(ZV_U32 chip, ZV_U32 width, ZV_U32 start, std::int64_t end)
{
    if (!ZVUI_IsValidPhysicalAddress(chip, start)) {
        zvu::print("ERROR: Illegal Start Address!");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    }
    // An end just below the start gives a count of 0: after the checks nothing is read and only
    // the closing newline is printed.
    const std::int64_t count = std::max<std::int64_t>(end - start + 1, 0);
    // The end must fit in 32 bits before it is cast for the validity check. A start of 0 with
    // length 0 gives end -1 and is refused here.
    const bool end_valid = end >= 0 && end <= 0xFFFFFFFF && ZVUI_IsValidPhysicalAddress(chip, static_cast<ZV_U32>(end));
    // Both ends being valid is not enough, since they could lie in different windows; the range
    // check demands one window for the whole span.
    if (!end_valid || !zvu::range_in_bus(chip, zvu::bus_of_physical(chip, start), start, count, true)) {
        zvu::print("ERROR: Illegal End Address!");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    }
    ZV_U8 buffer[ZVU_MD_BUFFER];
    Display display(width, start);
    for (std::int64_t done = 0; done < count;) {
        // A range of 0x4000 bytes (16384) takes two passes, of 10000 and 6384 bytes.
        const ZV_U32 n = static_cast<ZV_U32>(std::min<std::int64_t>(count - done, ZVU_MD_BUFFER));
        const ZV_U32 at = start + static_cast<ZV_U32>(done);
        ZVU_mem_request request{at, n, buffer};
        // A failed piece ends the display, with the earlier pieces already printed.
        if (ZV_status s = ZVU_MEM(chip, 0, ZVU_MEM_GET_PHYSICAL, &request); ZV_ERROR_P(s))
            return s;
        for (ZV_U32 i = 0; i < n; i++)
            display.feed(at + i, buffer[i]);
        done += n;
    }
    zvu::print("\n");
    return ZV_OK;
}

} // namespace

extern "C" {

// Fills data with the bytes in address order, the most significant byte of each word or halfword
// first, whatever the byte order of the host. A null data pointer is accepted only with length 0,
// and the address is still checked then.
ZV_status ZVU_MemGet(ZV_U32 chip, ZVU_mem_request *request, ZV_U32 physical)
{
    if (request == nullptr || (request->data == nullptr && request->length != 0))
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    uintptr_t host;
    if (ZV_status s = host_of(chip, request->address, request->length, physical, &host); ZV_ERROR_P(s))
        return s;
    ZV_U8 *data = request->data;
    // Each pass takes the widest access that alignment and the remaining length allow. Seven bytes
    // from a host address ending in 1 are read as a byte, a halfword and a word.
    for (ZV_U32 i = 0; i < request->length;) {
        const uintptr_t a = host + i;
        const ZV_U32 left = request->length - i;
        // This test comes before the width choice, because a byte or halfword access to a
        // semaphore could take it without the give-back in chip_word. The address is rounded down,
        // so a range starting in the middle of the register is caught too.
        if (const uintptr_t word = a & ~uintptr_t{3}; semaphore_word(chip, word)) {
            /* A semaphore register is read whole (invariant 5); the bytes
               asked for come from that one read. */
            const ZV_U32 w = chip_word(chip, word);
            // Copies just the bytes of this word that lie in the range. The byte at offset 0 comes
            // from bits 31 to 24 and the one at offset 2 from a shift by 8.
            for (; i < request->length && host + i < word + 4; i++)
                data[i] = static_cast<ZV_U8>(w >> (8 * (3 - (host + i - word))));
        } else if (a % 4 == 0 && left >= 4) {
            const ZV_U32 w = ZVUI_GetWord(a);
            data[i] = static_cast<ZV_U8>(w >> 24);
            data[i + 1] = static_cast<ZV_U8>(w >> 16);
            data[i + 2] = static_cast<ZV_U8>(w >> 8);
            data[i + 3] = static_cast<ZV_U8>(w);
            i += 4;
        } else if (a % 2 == 0 && left >= 2) {
            const ZV_U16 h = ZVUI_GetShort(a);
            data[i] = static_cast<ZV_U8>(h >> 8);
            data[i + 1] = static_cast<ZV_U8>(h);
            i += 2;
        } else {
            data[i] = ZVUI_GetByte(a);
            i += 1;
        }
    }
    return ZV_OK;
}

// Writes the first byte of data over the whole length, one byte access at a time. Data must be
// non-null even for length 0, and nothing is written unless the whole range passes host_of.
ZV_status ZVU_MemFill(ZV_U32 chip, ZVU_mem_request *request, ZV_U32 physical)
{
    if (request == nullptr || request->data == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    uintptr_t host;
    if (ZV_status s = host_of(chip, request->address, request->length, physical, &host); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 i = 0; i < request->length; i++)
        (void)ZVUI_WriteByte(host + i, request->data[0]);
    return ZV_OK;
}

// Here the request's length is the access width, not a byte count, and exactly one write is made.
ZV_status ZVU_MemModify(ZV_U32 chip, ZVU_mem_request *request, ZV_U32 physical)
{
    if (request == nullptr || request->data == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    const ZV_U32 width = request->length;
    // Rejecting other widths first also keeps a zero width out of the remainder below.
    if (!width_ok(width))
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    uintptr_t host;
    if (ZV_status s = host_of(chip, request->address, width, physical, &host); ZV_ERROR_P(s))
        return s;
    if (host % width != 0)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS); /* one access of its width, aligned to it */
    ZV_U32 value;
    // Four bytes are copied whatever the width, so data must point to a full 32-bit value in the
    // host's own byte order, unlike the most-significant-first bytes that ZVU_MemGet delivers.
    // Copying also spares data any alignment requirement.
    std::memcpy(&value, request->data, sizeof value);
    switch (width) {
    case 1:
        (void)ZVUI_WriteByte(host, value);
        break;
    case 2:
        (void)ZVUI_WriteShort(host, value);
        break;
    // Only width 4 can arrive here, as width_ok has refused the rest.
    default:
        (void)ZVUI_WriteWord(host, value);
        break;
    }
    zvu::print("\n");
    return ZV_OK;
}

// Operations come in pairs, one taking a chip address and one a host address. The comparison in
// each call becomes the physical flag that host_of acts on. An unknown operation is refused
// without looking at the request.
ZV_status ZVU_MEM(ZV_U32 chip, ZV_U32 reserved, ZV_U32 op, ZVU_mem_request *request)
{
    (void)reserved;
    switch (op) {
    case ZVU_MEM_GET_PHYSICAL:
    case ZVU_MEM_GET_HOST:
        return ZVU_MemGet(chip, request, op == ZVU_MEM_GET_PHYSICAL);
    case ZVU_MEM_MODIFY_PHYSICAL:
    case ZVU_MEM_MODIFY_HOST:
        return ZVU_MemModify(chip, request, op == ZVU_MEM_MODIFY_PHYSICAL);
    case ZVU_MEM_FILL_PHYSICAL:
    case ZVU_MEM_FILL_HOST:
        return ZVU_MemFill(chip, request, op == ZVU_MEM_FILL_PHYSICAL);
    default:
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    }
}

ZV_status ZVU_Md(ZV_U32 argc, char **argv)
{
    enum { START, END, WIDTH, LENGTH, POINTER, HELP, SHORT, ITEMS };
    // The entries stand in the order of the enum, whose names index them afterwards; a new item
    // has to be added to both at the same place.
    ZVU_parse_item items[ITEMS] = {
        zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_TEXT),  zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_TEXT),
        zvu::item(ZVU_ITEM_VALUES, "-b", 1, ZVU_VALUE_DECIMAL), zvu::item(ZVU_ITEM_PREFIX, ":", 0, ZVU_VALUE_DECIMAL),
        zvu::item(ZVU_ITEM_FLAG, "-p"),                         zvu::item(ZVU_ITEM_FLAG, "-help"),
        zvu::item(ZVU_ITEM_FLAG, "-sh"),
    };
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc)))
        return parse_failed();
    // Help is answered before any other check, so it works without an address or a chip.
    if (present(items[HELP]) || present(items[SHORT]))
        return ZVUI_Help(&zvu::md_cmd, present(items[HELP]));
    const ZV_U32 width = present(items[WIDTH]) ? items[WIDTH].values[0].value : 4;
    if (!width_ok(width)) {
        zvu::print("\nERROR: Incorrect Byte Size !\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    // With no chips the command succeeds, even if the start address was left out.
    if (chips == 0)
        return ZV_OK;
    if (!present(items[START])) {
        zvu::print("\nERROR: No address specified\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    // Words are resolved again for each chip, since the name lookup takes the chip number. A fault
    // on a later chip leaves the output of the earlier ones standing.
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        ZV_U32 start;
        if (!zvu::resolve_address(chip, items[START].values[0].text, &start))
            return incorrect_address();
        if (present(items[POINTER])) {
            /* The start holds the address to show. A pointer into the
               thread arbiter's base words of the mapped register window
               (both ends included) loses its three low bits; where the
               pointer itself is kept does not matter. */
            ZV_U8 word[4];
            ZVU_mem_request request{start, sizeof word, word};
            if (ZV_status s = ZVU_MEM(chip, 0, ZVU_MEM_GET_PHYSICAL, &request); ZV_ERROR_P(s))
                return s;
            const uintptr_t bases = ZVUI_ZelvaneRegBaseGet(chip) + zvu::reg::kTaBaseRam;
            // ZVU_MEM delivers the bytes most significant first, so they are joined in that order:
            // 12 34 56 78 becomes 0x12345678.
            const ZV_U32 pointer = ZV_U32{word[0]} << 24 | ZV_U32{word[1]} << 16 | ZV_U32{word[2]} << 8 | word[3];
            const bool in_bases = pointer >= bases && pointer <= bases + 4 * zvu::reg::kTaBases;
            // Clearing three bits rounds down to a multiple of 8, so an address ending in 0xD
            // becomes one ending in 8.
            start = in_bases ? pointer & ~7u : pointer;
        }
        std::int64_t end;
        if (present(items[LENGTH])) {
            if (present(items[END])) {
                zvu::print("\nERROR: You Used Both Length And End Address, You Should Use Only One Of Them !\n");
                return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
            }
            // The sum is made in 64 bits so that it cannot wrap. Start 0xFFFFFFF0 with length 32
            // gives 0x10000000F, which md_chip refuses as an illegal end.
            end = std::int64_t{start} + items[LENGTH].values[0].value - 1;
        } else if (present(items[END])) {
            if (present(items[POINTER])) {
                zvu::print("\nERROR: Destination Address Isn't allowed in pointer mode !\n");
                return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
            }
            ZV_U32 last;
            if (!zvu::resolve_address(chip, items[END].values[0].text, &last))
                return incorrect_address();
            // The explicit end is inclusive, so an end equal to the start shows one byte.
            if (last < start) {
                zvu::print("\nERROR: End Address Must Be >= Then Start Address  !\n");
                return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
            }
            end = last;
        } else {
            // Without an end or a length, 0x100 bytes are shown: from 0x1000 the last is 0x10FF.
            end = std::int64_t{start} + ZVU_MD_DEFAULT - 1;
        }
        if (ZV_status s = md_chip(chip, width, start, end); ZV_ERROR_P(s))
            return s;
    }
    return ZV_OK;
}

// Fills the same range on each chip in turn. Chips already filled stay filled if a later one stops
// the command.
ZV_status ZVU_Mf(ZV_U32 argc, char **argv)
{
    enum { START, END, VALUE, HELP, SHORT, ITEMS };
    ZVU_parse_item items[ITEMS] = {
        zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_TEXT), zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_TEXT),
        zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_HEX),  zvu::item(ZVU_ITEM_FLAG, "-help"),
        zvu::item(ZVU_ITEM_FLAG, "-sh"),
    };
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc)))
        return parse_failed();
    if (present(items[HELP]) || present(items[SHORT]))
        return ZVUI_Help(&zvu::mf_cmd, present(items[HELP]));
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    if (chips == 0)
        return ZV_OK;
    if (!present(items[START]) || !present(items[END]) || !present(items[VALUE])) {
        zvu::print("\nERROR: Missing Argument !\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        ZV_U32 start, end;
        if (!zvu::resolve_address(chip, items[START].values[0].text, &start) ||
            !zvu::resolve_address(chip, items[END].values[0].text, &end))
            return incorrect_address();
        /* The end names the last word: the fill runs to end + 3. */
        const std::int64_t length = std::int64_t{end} - start + 4;
        if (length <= 0) {
            zvu::print("\nERROR: End Address Must Be >= Then Start Address  !\n");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
        }
        // An invalid start gives bus -1 and skips the range message, leaving the refusal to
        // ZVU_MEM, after which the loop goes on to the next chip. A valid start whose range leaves
        // its window ends the command.
        const int bus = ZVUI_IsValidPhysicalAddress(chip, start) ? zvu::bus_of_physical(chip, start) : -1;
        if (bus >= 0 && !zvu::range_in_bus(chip, bus, start, static_cast<std::uint64_t>(length), true)) {
            zvu::print("ERROR: Illegal End Address!");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS);
        }
        // Only the low byte of the typed value is used: 0x1234 fills with 0x34.
        ZV_U8 byte = static_cast<ZV_U8>(items[VALUE].values[0].value);
        // The request holds a 32-bit length. Start 0 with end 0xFFFFFFFF makes 0x100000003, which
        // a plain cast would cut to 3; the cap keeps it large.
        ZVU_mem_request request{start, static_cast<ZV_U32>(std::min<std::int64_t>(length, 0xFFFFFFFF)), &byte};
        (void)ZVU_MEM(chip, 0, ZVU_MEM_FILL_PHYSICAL, &request); /* a start outside the windows was reported */
    }
    return ZV_OK;
}

// Writes one value of 1, 2 or 4 bytes, 4 by default, at the same address word on each chip.
ZV_status ZVU_Mm(ZV_U32 argc, char **argv)
{
    enum { ADDRESS, VALUE, WIDTH, HELP, SHORT, ITEMS };
    ZVU_parse_item items[ITEMS] = {
        zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_TEXT),  zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_HEX),
        zvu::item(ZVU_ITEM_VALUES, "-b", 1, ZVU_VALUE_DECIMAL), zvu::item(ZVU_ITEM_FLAG, "-help"),
        zvu::item(ZVU_ITEM_FLAG, "-sh"),
    };
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc)))
        return parse_failed();
    if (present(items[HELP]) || present(items[SHORT]))
        return ZVUI_Help(&zvu::mm_cmd, present(items[HELP]));
    const ZV_U32 width = present(items[WIDTH]) ? items[WIDTH].values[0].value : 4;
    if (!width_ok(width)) {
        zvu::print("\nERROR: Incorrect Byte Size !\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    if (chips == 0)
        return ZV_OK;
    if (!present(items[ADDRESS]) || !present(items[VALUE])) {
        zvu::print("\nERROR: Missing Arguments !\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        ZV_U32 address;
        if (!zvu::resolve_address(chip, items[ADDRESS].values[0].text, &address))
            return incorrect_address();
        // Checked on the chip address so the user gets a message; ZVU_MemModify tests the host
        // address again and refuses silently. The width is known to be nonzero by now.
        if (address % width != 0) {
            zvu::print("\nERROR: The address is not aligned to %u bytes!\n", width);
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
        }
        ZV_U32 value = items[VALUE].values[0].value;
        // The full 32-bit value is handed over in host order, as ZVU_MemModify expects, even when
        // the width is 1 or 2.
        ZVU_mem_request request{address, width, reinterpret_cast<ZV_U8 *>(&value)};
        (void)ZVU_MEM(chip, 0, ZVU_MEM_MODIFY_PHYSICAL, &request); /* an address outside the windows was reported */
    }
    return ZV_OK;
}

// Compares one word per chip under a mask. A mismatch is only printed: the command continues with
// the next chip and still returns ZV_OK.
ZV_status ZVU_Mc(ZV_U32 argc, char **argv)
{
    enum { ADDRESS, VALUE, MASK, HELP, SHORT, ITEMS };
    ZVU_parse_item items[ITEMS] = {
        zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_TEXT), zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_HEX),
        zvu::item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_HEX),  zvu::item(ZVU_ITEM_FLAG, "-help"),
        zvu::item(ZVU_ITEM_FLAG, "-sh"),
    };
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc)))
        return parse_failed();
    if (present(items[HELP]) || present(items[SHORT]))
        return ZVUI_Help(&zvu::mc_cmd, present(items[HELP]));
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    if (chips == 0)
        return ZV_OK;
    if (!present(items[ADDRESS]) || !present(items[VALUE]) || !present(items[MASK])) {
        zvu::print("\nERROR: Missing Arguments !\n");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
    }
    const ZV_U32 value = items[VALUE].values[0].value;
    const ZV_U32 mask = items[MASK].values[0].value;
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        ZV_U32 address;
        if (!zvu::resolve_address(chip, items[ADDRESS].values[0].text, &address))
            return incorrect_address();
        // Validity is tested before translation, so a bad address gets this command's own message
        // and ends it.
        if (!ZVUI_IsValidPhysicalAddress(chip, address)) {
            zvu::print("ERROR: Illegal Address Was Entered!");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS);
        }
        uintptr_t host;
        if (ZV_status s = ZVUI_GetVirtualFromPhysical(chip, address, &host); ZV_ERROR_P(s))
            return s;
        // Alignment is tested on the host address because that is the one chip_word reads. Going
        // through chip_word also gives back a semaphore that the check found free.
        if (host % 4 != 0) {
            zvu::print("\nERROR: The address is not aligned to 4 bytes!\n");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_INIT);
        }
        const ZV_U32 word = chip_word(chip, host);
        // The exclusive or marks the differing bits and the mask keeps those that matter. Word
        // 0x12345678 against value 0x5600 with mask 0xFF00 leaves 0 and passes. A mask of 0 passes
        // for any word.
        if (((word ^ value) & mask) == 0)
            zvu::print("\nAddr: 0x%08x  Value: 0x%08x  Mask: 0x%08x  PASSED\n", address, value, mask);
        else
            zvu::print("\nAddr: 0x%08x  Value: 0x%08x  Mask: 0x%08x  FAILED 0x%08x\n", address, value, mask, word);
        zvu::print("\n");
    }
    return ZV_OK;
}

} // extern "C"
