/*
 * "core": a chip snapshot written to ELF files (see zvu_core.h): the
 * command, the collection of its sections and the file writer.
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_core"
#include "zeltools/zelvane3/zvu_core.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/zvi_status.h"
#include "zdrv_zeltools.h"
#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zeltools/zelvane3/zvu_console.h"
#include "zeltools/zelvane3/zvu_core_tables.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools/zelvane3/zvu_tb.h"
#include "zeltools/zelvane3/zvu_zelhive.h"
#include "zv_errors.h"
#include "zvl_platform.h"

// POSIX leaves this declaration to the program. compress hands it on so that gzip starts with this
// process's own environment.
extern char **environ;

namespace zvu {

namespace {
const ZVU_option_help core_cmd_option[] = {
    {"-help", "Displays this menu"},
    {"-sh", "Display Short Menu"},
    {"-zip", "Use gzip to compress the output file"},
    {"-memories", "Dump memory buses to output file"},
    {"-size <byte_size>", "Maximum size of the an output file, Default size is 50 MByte"},
};
} // namespace

// The option count is computed from the array, so a new option row needs no second edit here.
const ZVU_cmd_record core_cmd = {"core", "core  <file name> [-help|-sh] [-zip] [-memories] [-size <file size>]",
                                 "Dump entire core to remote output file\n\r\telse - returns error.", core_cmd_option,
                                 sizeof core_cmd_option / sizeof core_cmd_option[0], 0,
                                 "Dump partitions of memory to remote output file"};

} // namespace zvu

namespace zvu {

namespace {

// A row is read only when its chips mask shares a bit with the chip type (see applies). Row 0 has
// a second use: chip_word works out the host address of the register space from it, so its offset
// must stay the one the fill used.
struct RifRow {
    ZV_U32 offset, bytes, chips;
};
constexpr ZV_U32 kSemaphores = 8; /* the hardware semaphores, one word each */
/* The register blocks: offset from the register bus's base, bytes, the chip
   types they exist on (0xF both variants, 0x5 the full chip only). */
constexpr RifRow rif_section[ZVU_CORE_RIF_ROWS] = {
    {0x01000, 0x1900, 0xF}, {0x03000, 0x800, 0xF},  {0x03800, 0x800, 0x5},  {0x04000, 0x1A00, 0xF},
    {0x06400, 0x90, 0xF},   {0x06500, 0x90, 0xF},   {0x06600, 0x90, 0x5},   {0x06700, 0x90, 0x5},
    {0x06600, 0x200, 0x5},  {0x06800, 0xC, 0xF},    {0x07000, 0x1070, 0xF}, {0x08080, 0x1BC, 0xF},
    {0x08280, 0x180, 0xF},  {0x08400, 0x1000, 0xF}, {0x08800, 0x1000, 0xF}, {0x08C00, 0x1000, 0xF},
    {0x09000, 0x1000, 0xF}, {0x09400, 0x1000, 0xF}, {0x0A000, 0x400, 0x5},  {0x0B000, 0x1000, 0xF},
    {0x0C200, 0x100, 0xF},  {0x0C500, 0x100, 0xF},  {0x0C600, 0x14, 0x5},   {0x0C61C, 0xE8, 0x5},
    {0x0C700, 0x14, 0x5},   {0x0C71C, 0xE8, 0x5},   {0x0C800, 0x14, 0x5},   {0x0C81C, 0xE8, 0x5},
    {0x0C900, 0x14, 0x5},   {0x0C91C, 0xE8, 0x5},   {0x0CA00, 0x100, 0xF},  {0x0D000, 0x400, 0x5},
    {0x0FB00, 0x100, 0xF},  {0x0FC00, 0x100, 0x5},  {0x0FD00, 0x300, 0xF},  {0x10000, 0x5C, 0xF},
    {0x10080, 0x5C, 0x5},   {0x10100, 0x100, 0xF},  {0x10200, 0x200, 0xF},  {0x10400, 0x200, 0x5},
    {0x10600, 0x100, 0xF},  {0x10700, 0x8, 0xF},    {0x10750, 0x8, 0xF},    {0x10760, 0x20, 0xF},
    {0x10798, 0x8, 0xF},    {0x107B4, 0x4, 0xF},    {0x107D0, 0x14, 0xF},   {0x107E8, 0x14, 0xF},
    {0x10800, 0x84, 0xF},   {0x1088C, 0x24, 0xF},   {0x108B4, 0x4, 0xF},    {0x108C0, 0x4, 0xF},
    {0x108D0, 0x14, 0xF},   {0x108E8, 0x14, 0xF},   {0x10A00, 0x200, 0xF},  {0x10C00, 0x114, 0x5},
    {0x10D1C, 0xE4, 0x5},   {0x11000, 0x114, 0x5},  {0x1111C, 0xE4, 0x5},   {0x10E00, 0x80, 0xF},
    {0x10E80, 0x40, 0xF},   {0x10F00, 0x80, 0xF},   {0x11400, 0x1D4, 0xF},  {0x115E0, 0x20, 0xF},
    {0x11800, 0x60, 0xF},   {0x12000, 0x1000, 0xF}, {0x14000, 0x1000, 0xF}, {0x16000, 0x1000, 0x5},
    {0x18000, 0x1000, 0x5}, {0x1A000, 0x1000, 0x5}, {0x1C000, 0x1000, 0xF}, {0x1E000, 0x1000, 0xF},
    {0x20000, 0x1000, 0x5}, {0x22000, 0x1000, 0x5}, {0x25000, 0x100, 0xF},  {0x25000, 0x100, 0x5},
    {0x25400, 0x300, 0xF},
};

/* The indirect registers: address and data register offsets, words read,
   the address step between words, the irregular (special) ones, chips. */
constexpr IndirectRow indirect_list[ZVU_CORE_INDIRECT_ROWS] = {
    {0x06008, 0x0600C, 0x7F, 1, 0, 0xF},    {0x06010, 0x06014, 0x200, 1, 0, 0xF},
    {0x06018, 0x0601C, 0x800, 1, 0, 0xF},   {0x06020, 0x06024, 0x400, 1, 0, 0xF},
    {0x06028, 0x0602C, 0x28000, 1, 0, 0xF}, {0x06030, 0x06034, 0x2800, 1, 0, 0xF},
    {0x06038, 0x0603C, 0x200, 1, 0, 0xF},   {0x06040, 0x06044, 0x10, 1, 0, 0xF},
    {0x06048, 0x0604C, 0x8, 1, 0, 0xF},     {0x06054, 0x06058, 0x100, 1, 0, 0xF},
    {0x0605C, 0x06060, 0x10, 1, 0, 0xF},    {0x06064, 0x06068, 0x400, 1, 0, 0xF},
    {0x06108, 0x0610C, 0x7F, 1, 0, 0xF},    {0x06110, 0x06114, 0x200, 1, 0, 0xF},
    {0x06178, 0x0617C, 0x1000, 1, 0, 0xF},  {0x06120, 0x06124, 0x18000, 1, 0, 0xF},
    {0x06128, 0x0612C, 0x1800, 1, 0, 0xF},  {0x06140, 0x06144, 0x1800, 1, 0, 0xF},
    {0x06118, 0x0611C, 0x3000, 1, 0, 0xF},  {0x06148, 0x0614C, 0x100, 1, 0, 0xF},
    {0x06150, 0x06154, 0x40, 1, 0, 0xF},    {0x06180, 0x06184, 0x20, 1, 0, 0xF},
    {0x0618C, 0x06190, 0x20, 1, 0, 0xF},    {0x06194, 0x06198, 0x20, 1, 0, 0xF},
    {0x06168, 0x0616C, 0x400, 1, 0, 0xF},   {0x06170, 0x06174, 0x400, 1, 0, 0xF},
    {0x0619C, 0x061A0, 0x20, 1, 0, 0xF},    {0x061A4, 0x061A8, 0x400, 1, 0, 0xF},
    {0x061AC, 0x061B0, 0x400, 1, 0, 0xF},   {0x061B4, 0x061B8, 0x10, 1, 0, 0xF},
    {0x10D18, 0x10D14, 0x1, 1, 0, 0x5},     {0x11118, 0x11114, 0x14, 1, 0, 0x5},
    {0x10C04, 0x10C00, 0x10, 1, 0, 0x5},    {0x11004, 0x11000, 0x10, 1, 0, 0x5},
    {0x10C0C, 0x10C08, 0x10, 1, 0, 0x5},    {0x1100C, 0x11008, 0x10, 1, 0, 0x5},
    {0x10C14, 0x10C10, 0x10, 1, 0, 0x5},    {0x11014, 0x11010, 0x10, 1, 0, 0x5},
    {0x10C1C, 0x10C18, 0x10, 1, 0, 0x5},    {0x1101C, 0x11018, 0x10, 1, 0, 0x5},
    {0x06400, 0x06404, 0xC000, 1, 0, 0xF},  {0x06500, 0x06504, 0xC000, 1, 0, 0xF},
    {0x06600, 0x06604, 0xC000, 1, 0, 0x5},  {0x06700, 0x06704, 0xC000, 1, 0, 0x5},
    {0x06900, 0x06904, 0x1000, 4, 0, 0xF},  {0x0283C, 0x02800, 0x4000, 1, 0, 0xF},
    {0x0283C, 0x02804, 0x4000, 1, 0, 0xF},  {0x0283C, 0x02808, 0x4000, 1, 0, 0xF},
    {0x0283C, 0x0280C, 0x4000, 1, 0, 0xF},  {0x0A010, 0x0A014, 0x40, 1, 0, 0x5},
    {0x0A040, 0x0A044, 0x80, 1, 0, 0x5},    {0x0A080, 0x0A084, 0x400, 1, 0, 0x5},
    {0x0A0C0, 0x0A0C4, 0x100, 1, 0, 0x5},   {0x0A0C8, 0x0A0CC, 0x2000, 1, 0, 0x5},
    {0x0A0D0, 0x0A0D4, 0x100, 1, 0, 0x5},   {0x0A110, 0x0A114, 0x8000, 1, 0, 0x5},
    {0x0A100, 0x0A104, 0x4000, 1, 0, 0x5},  {0x0A108, 0x0A10C, 0x100, 1, 0, 0x5},
    {0x0A140, 0x0A144, 0x40000, 1, 0, 0x5}, {0x0A148, 0x0A14C, 0x1000, 1, 0, 0x5},
    {0x115FC, 0x115FC, 0x1A, 1, 1, 0xF},    {0x115D4, 0x115DC, 0x400, 4, 0, 0xF},
    {0x058FC, 0x05800, 0x53370, 1, 1, 0xF}, {0x25010, 0x25014, 0xA24, 1, 1, 0xF},
    {0x25110, 0x25014, 0xA24, 1, 1, 0x5},   {0x0C614, 0x0C618, 0x800, 1, 0, 0xF},
    {0x0C714, 0x0C718, 0x800, 1, 0, 0xF},   {0x0C814, 0x0C818, 0x800, 1, 0, 0xF},
    {0x0C914, 0x0C918, 0x800, 1, 0, 0xF},
};

/* The memory buses "-memories" adds: parameter, packet, internal. */
constexpr ZV_U32 mem_section[3] = {0, 1, 2};

constexpr ZV_U32 kRegisterBus = 5;
// Exclusive: bus numbers 0 to 6 pass the check in the memory section.
constexpr ZV_U32 kBusLast = 7;
// One engine group therefore takes 16 * 1024 = 16,384 bytes, and four groups take 65,536.
constexpr ZV_U32 kTrsBytes = 1024, kTrsPerGroup = 16;
constexpr ZV_U32 kTraceExtra = 124; /* beyond the 16,384 bytes per group */
// Must stay a multiple of 4, because the copy loop fills the chunk in whole words.
constexpr ZV_U32 kChunk = 256;
// Sizes of the 32-bit ELF file, program and section headers, fixed by the format. Every file
// offset in the dump is computed from them.
constexpr ZV_U32 kEhdr = 52, kPhdr = 32, kShdr = 40;

/* The physical addresses of this dump's rows (the tables keep offsets). */
ZV_U32 rif_physical[ZVU_CORE_RIF_ROWS];
// Holds the addresses of one chip at a time; ZVUI_UpdateRegBaseIntoStructs must run again before
// the next chip is filled.
ZV_U32 indirect_address_physical[ZVU_CORE_INDIRECT_ROWS];
ZV_U32 indirect_data_physical[ZVU_CORE_INDIRECT_ROWS];

// A mask test, not a comparison: a row marked 0x5 applies to types 1 and 4 but not to 2 or 8.
bool applies(ZV_U32 chips) { return (chips & ZVUI_GetChipType()) != 0; }

// Turns a bus address into this process's mapped address; the fills pass its failure straight up,
// which ends the chip's dump.
ZV_status host_of(ZV_U32 chip, ZV_U32 physical, uintptr_t *host)
{
    return ZVUI_GetVirtualFromPhysical(chip, physical, host);
}

/* The pieces of a record in file order, with their types and how their
   bytes are reached: through the chip's accessors (registers and memory
   buses) or from a host buffer of words. */
struct Piece {
    const ZVU_core_section *section;
    ZV_U32 type;
    // True when memory_dump is a mapped chip address, which must be read word by word through
    // chip_word. False when it is a heap buffer whose words were already read and are in host
    // order.
    bool chip_side;
};

// Both the program headers and the data are produced by this one walk, which is what makes header
// n describe data block n. Sections of size 0 are visited too: they get a header but contribute no
// bytes. A new kind of piece must be added here and in piece_count together.
template <typename F> void each_piece(const ZVU_core_memory *r, F f)
{
    for (ZV_U32 i = 0; i < r->rif_count && i < ZVU_CORE_SECTIONS; i++)
        f(Piece{&r->rif[i], ZVU_CORE_PT_RIF, true});
    for (ZV_U32 i = 0; i < r->indirect_count && i < ZVU_CORE_SECTIONS; i++)
        f(Piece{&r->indirect[i], ZVU_CORE_PT_INDIRECT, false});
    f(Piece{&r->trs, ZVU_CORE_PT_TRS, false});
    f(Piece{&r->tb, ZVU_CORE_PT_TB, false});
    for (ZV_U32 i = 0; i < r->memories_count && i < ZVU_CORE_MEMORIES; i++)
        f(Piece{&r->memories[i], ZVU_CORE_PT_MEMORIES, true});
}

// The 2 stands for the TRS and trace pieces, which are present in every record. The sum must equal
// the number of calls each_piece makes, since the place of the section header and of the first
// data byte follows from it; the counts must therefore stay within the array sizes that each_piece
// stops at.
ZV_U32 piece_count(const ZVU_core_memory *r)
{
    return ZV_U32{r->rif_count} + r->indirect_count + r->memories_count + 2;
}

// Stores big-endian whatever the host's byte order: 0x12345678 becomes the bytes 12 34 56 78.
// Headers and dumped words both go through it, matching the byte order the ELF header declares.
void put32(std::uint8_t *p, ZV_U32 v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24), p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8), p[3] = static_cast<std::uint8_t>(v);
}

// Only the low 16 bits are kept, so the piece count written as e_phnum must stay below 65,536.
void put16(std::uint8_t *p, ZV_U32 v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8), p[1] = static_cast<std::uint8_t>(v);
}

/* gzip on a finished file, as one argument (no shell sees the name). */
bool compress(const char *name)
{
    char program[] = "gzip";
    // The argument vector takes non-const pointers, hence the cast.
    char *const argv[] = {program, const_cast<char *>(name), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait. Without the retry, a gzip that is still running would be
    // reported as failed and never be collected.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    // Death by a signal and any non-zero exit code both count as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* A word of the chip's registers as the dump reads it. The hardware
   semaphores answer a read by taking a free semaphore: a semaphore the read
   took (it answered 0, free) is given back at once, so that the snapshot
   leaves every lock as it found it and records each one's state. */
ZV_U32 chip_word(const ZVU_core_memory *record, uintptr_t host)
{
    // This read is the sample that goes into the file; for a semaphore it is also an attempt to
    // take it, so the word must not be read a second time.
    const ZV_U32 v = ZVUI_GetWord(host);
    // Undoes the offset of row 0 to get the host address of the register space. If that row was
    // not filled, its memory_dump is 0 and the difference is meaningless, which is why the next
    // condition tests for 0 first. A non-zero answer means another holder has the semaphore;
    // writing then would release a lock that is not ours.
    const uintptr_t registers = record->rif[0].memory_dump - rif_section[0].offset;
    if (record->rif[0].memory_dump != 0 && host >= registers + ZVL_HW_SEMAPHORE_BASE &&
        host < registers + ZVL_HW_SEMAPHORE_BASE + 4 * kSemaphores && v == 0)
        ZVUI_WriteWord(host, 1);
    return v;
}

/* The name of continuation file n of the chip's file: "<name><n>". */
bool continuation_name(char *out, ZV_U32 n)
{
    // Built from g_FileName and not from the previous continuation, so the numbers do not pile up:
    // "dump" is followed by "dump0", "dump1" and so on. A name that would not fit with its
    // terminator leaves the output untouched and answers false.
    const std::string name = g_FileName + std::to_string(n);
    if (name.size() >= ZVU_CORE_NAME)
        return false;
    std::memcpy(out, name.c_str(), name.size() + 1);
    return true;
}

} // namespace

/* The five pieces of a failed check. */
void assert_report(const char *source, int line, const char *test)
{
    // Only prints. The caller chooses the status, which lets the copying lambda, unable to return
    // one, use it as well as ZVU_ASSERT.
    print("\n********************* Assert Err *************************");
    print("\n\tFile:%s", source);
    print("\n\tLine:%d", line);
    print("\n\tTest:%s", test);
    print("\n**********************************************************");
}

// The row is not range-checked here or in the next two; it must be below ZVU_CORE_INDIRECT_ROWS.
// The two address forms also need ZVUI_UpdateRegBaseIntoStructs to have run for the chip.
const IndirectRow &indirect_row(ZV_U32 row) { return indirect_list[row]; }
ZV_U32 indirect_address_of(ZV_U32 row) { return indirect_address_physical[row]; }
ZV_U32 indirect_data_of(ZV_U32 row) { return indirect_data_physical[row]; }

} // namespace zvu

/* A failed check: its report carries `text`, the condition as the dump's
   readers know it, and the function answers `status`. */
#define ZVU_ASSERT(test, text, status)                                                                                \
    do {                                                                                                               \
        if (!(test)) {                                                                                                 \
            zvu::assert_report("zvu_core", __LINE__, text);                                                           \
            return ZVI_ERROR(status);                                                                                  \
        }                                                                                                              \
    } while (0)

char g_FileName[ZVU_CORE_NAME];
char orig_g_FileName[ZVU_CORE_NAME];
// 0x3200000 is 50 * 1,048,576 bytes. The limit counts section data and not the headers, and 0
// turns splitting off.
ZV_U32 g_MaxFileSize = 0x3200000; /* 50 MByte */
ZV_U32 g_IsZip = 0;
ZV_U32 g_IsMemories = 0;

extern "C" {

// Must run before the register and indirect fills, which take their addresses from these tables
// and would otherwise use zeros or those of the previous chip.
void ZVUI_UpdateRegBaseIntoStructs(ZV_U32 chip)
{
    using namespace zvu;
    const ZV_U32 base = ZVUI_GetPhyAddress(chip, kRegisterBus);
    for (ZV_U32 i = 0; i < ZVU_CORE_RIF_ROWS; i++)
        rif_physical[i] = base + rif_section[i].offset;
    for (ZV_U32 i = 0; i < ZVU_CORE_INDIRECT_ROWS; i++) {
        indirect_address_physical[i] = base + indirect_list[i].address;
        indirect_data_physical[i] = base + indirect_list[i].data;
    }
}

ZV_status ZVUI_FillCoreMemoryRifSection(ZV_U32 chip, ZVU_core_memory *record)
{
    using namespace zvu;
    std::memset(record->rif, 0, sizeof record->rif);
    // Counts every table row, including those that do not apply to this chip. Such rows stay
    // zeroed and appear in the dump as empty pieces, so a piece's position always equals its table
    // row.
    record->rif_count = ZVU_CORE_RIF_ROWS;
    for (ZV_U32 i = 0; i < ZVU_CORE_RIF_ROWS; i++) {
        if (!applies(rif_section[i].chips))
            continue;
        ZVU_core_section &s = record->rif[i];
        s.address = rif_physical[i];
        const ZV_status status = host_of(chip, s.address, &s.memory_dump);
        if (status != ZV_OK)
            return status;
        // The address is kept even when the block is unavailable. With size 0, no word of it is
        // read later, while its header still shows where it would be.
        s.size = ZVUI_IsAvailableMemorySection(chip, s.memory_dump) == 1 ? rif_section[i].bytes : 0;
    }
    return ZV_OK;
}

// The buffer belongs to the record as soon as it is stored, so a failure part way through needs no
// cleanup here; ZVUI_FreeCoreMemoryStruct releases it.
ZV_status ZVUI_FillCoreMemoryTrsDumpSection(ZV_U32 chip, ZVU_core_memory *record)
{
    using namespace zvu;
    const ZV_U32 groups = ZVUI_ZelvaneHwGetNumActiveZelhives(chip);
    ZVU_core_section &s = record->trs;
    s.address = 0;
    // Two active groups give 2 * 16 * 1024 = 32,768 bytes, covering TRS 0 to 31. TRSs of groups
    // that are not counted are neither read nor given room.
    s.size = groups * kTrsPerGroup * kTrsBytes;
    s.memory_dump = reinterpret_cast<uintptr_t>(std::calloc(s.size ? s.size : 1, 1));
    ZVU_ASSERT(s.memory_dump != 0, "CoreMemory->trs.memory_dump != NULL", ZV_ERR_ZELTOOLS);
    auto *words = reinterpret_cast<ZV_U32 *>(s.memory_dump);
    // TRS t lands at word t * 256, so the buffer is ordered by TRS number. One failed read gives
    // up the whole section.
    for (ZV_U32 t = 0; t < groups * kTrsPerGroup; t++)
        if (ZVU_TRS(chip, t, 0, words + t * (kTrsBytes / 4)) != ZV_OK)
            return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    return ZV_OK;
}

ZV_status ZVUI_FillCoreMemoryTraceDumpSection(ZV_U32 chip, ZVU_core_memory *record)
{
    using namespace zvu;
    const ZV_U32 groups = ZVUI_ZelvaneHwGetNumActiveZelhives(chip);
    ZVU_core_section &s = record->tb;
    s.address = 0;
    // With four groups this is 65,536 + 124 = 65,660 bytes. ZVU_PrintTraceToMem is not told the
    // size, so the buffer must be at least as large as what it writes.
    s.size = groups * kTrsPerGroup * kTrsBytes + kTraceExtra;
    /* Zeroed: the bytes after the image are written too. */
    s.memory_dump = reinterpret_cast<uintptr_t>(std::calloc(s.size, 1));
    ZVU_ASSERT(s.memory_dump != 0, "CoreMemory->tb.memory_dump != NULL", ZV_ERR_ZELTOOLS);
    return ZVU_PrintTraceToMem(chip, reinterpret_cast<ZV_U32 *>(s.memory_dump));
}

ZV_status ZVUI_FillCoreMemoryIndirectSection(ZV_U32 chip, ZVU_core_memory *record)
{
    using namespace zvu;
    // Clears the pointers without freeing them, so the record must not still own buffers from an
    // earlier fill. Zeroed pointers also let the release run after a fill that stopped half way.
    std::memset(record->indirect, 0, sizeof record->indirect);
    record->indirect_count = ZVU_CORE_INDIRECT_ROWS;
    for (ZV_U32 i = 0; i < ZVU_CORE_INDIRECT_ROWS; i++) {
        const IndirectRow &row = indirect_list[i];
        ZVU_core_section &s = record->indirect[i];
        // The piece is identified by the physical address of its address register, not of its data
        // register. Several rows share one address register, for example the four at 0x0283C, and
        // so show the same address.
        s.address = indirect_address_physical[i];
        uintptr_t address_reg = 0, data_reg = 0;
        ZV_status status = host_of(chip, s.address, &address_reg);
        if (status == ZV_OK)
            status = host_of(chip, indirect_data_physical[i], &data_reg);
        if (status != ZV_OK)
            return status;
        // Tested before anything is allocated or written, so a row that is absent on this chip has
        // neither buffer nor register access.
        if (ZVUI_IsAvailableMemorySection(chip, address_reg) != 1 || !applies(row.chips)) {
            s.size = 0;
            continue;
        }
        s.size = row.words * 4;
        s.memory_dump = reinterpret_cast<uintptr_t>(std::calloc(s.size, 1));
        ZVU_ASSERT(s.memory_dump != 0, "CoreMemory->indirect[i].memory_dump != NULL", ZV_ERR_ZELTOOLS);
        // Irregular rows are filled by their own routine, which finds the row by its index. It
        // needs the size and the buffer set above.
        if (row.special) {
            status = ZVUI_DumpSpecialIndirect(chip, record, i);
            if (status != ZV_OK)
                return status;
            continue;
        }
        auto *words = reinterpret_cast<ZV_U32 *>(s.memory_dump);
        for (ZV_U32 j = 0; j < row.words; j++) {
            // The address register selects the word that the data register then returns, so the
            // write must come before each read, and nothing else may use the pair meanwhile. With
            // step 4 and 0x1000 words, the addresses run from 0 to 0x3FFC. The register is left at
            // the last address used.
            ZVUI_WriteWord(address_reg, row.step * j);
            words[j] = ZVUI_GetWord(data_reg);
        }
    }
    return ZV_OK;
}

ZV_status ZVUI_FillCoreMemoryMemSection(ZV_U32 chip, ZVU_core_memory *record)
{
    using namespace zvu;
    std::memset(record->memories, 0, sizeof record->memories);
    // Without "-memories" the count is 0, so neither the headers nor the data mention the buses.
    if (g_IsMemories != 1) {
        record->memories_count = 0;
        return ZV_OK;
    }
    record->memories_count = 3;
    for (ZV_U32 i = 0; i < 3; i++) {
        const ZV_U32 bus = mem_section[i];
        ZVU_ASSERT(bus < kBusLast, "(BusNum<ZVI_BUS_LAST)&&(BusNum>=ZV_BUS_PARAM)", ZV_ERR_ZELTOOLS);
        ZVU_core_section &s = record->memories[i];
        s.address = ZVUI_GetPhyAddress(chip, bus);
        s.size = ZVUI_GetBusSize(chip, bus);
        // This is an address in the uncached mapping, not a copy: the memory is read only while
        // the file is written, and the pointer must never be freed. A bus of size 0 gets 0 instead
        // of an address that maps nothing.
        s.memory_dump = s.size != 0 ? s.address + ZVUI_GetUncachedOffset(chip, bus) : 0;
    }
    return ZV_OK;
}

// Frees only what the fills allocated; the register and memory pieces point into chip mappings.
// Each pointer is zeroed after its release, so a second call does no harm, and null pointers from
// skipped rows are accepted by free.
void ZVUI_FreeCoreMemoryStruct(ZVU_core_memory *record)
{
    if (record == nullptr)
        return;
    for (ZVU_core_section &s : record->indirect) {
        std::free(reinterpret_cast<void *>(s.memory_dump));
        s.memory_dump = 0;
    }
    std::free(reinterpret_cast<void *>(record->trs.memory_dump));
    std::free(reinterpret_cast<void *>(record->tb.memory_dump));
    record->trs.memory_dump = record->tb.memory_dump = 0;
}

ZV_status ZVUI_FillCoreMemoryStruct(ZV_U32 chip, ZVU_core_memory *record)
{
    if (record == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZVUI_GetSerialMappingInfo(chip);
    // The steps share one signature and run in this order; the first failure stops the rest. What
    // was already allocated stays in the record for the caller to release.
    for (auto fill : {ZVUI_FillCoreMemoryRifSection, ZVUI_FillCoreMemoryTrsDumpSection,
                      ZVUI_FillCoreMemoryTraceDumpSection, ZVUI_FillCoreMemoryIndirectSection,
                      ZVUI_FillCoreMemoryMemSection}) {
        const ZV_status s = fill(chip, record);
        if (s != ZV_OK)
            return s;
    }
    return ZV_OK;
}

ZV_status ZVUI_BuildElfGlobalHeader(FILE *file, const ZVU_core_memory *record)
{
    using namespace zvu;
    // Headers are placed from byte 0, so the output must be seekable; a pipe fails here.
    ZVU_ASSERT((std::fseek(file, 0, SEEK_SET) == 0), "(status == 0)", ZV_ERR_ZELTOOLS_IO);
    const ZV_U32 n = piece_count(record);
    // After the four magic bytes come 1 for 32-bit, 2 for big-endian and 1 for the ELF version;
    // the remaining identification bytes stay zero.
    std::uint8_t h[kEhdr] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
    put16(h + 16, 2);                   /* e_type */
    put16(h + 18, 8);                   /* e_machine */
    put32(h + 20, 1);                   /* e_version */
    put32(h + 24, 0);                   /* e_entry */
    put32(h + 28, kEhdr);               /* e_phoff */
    // The section header follows the program headers directly. With 10 pieces it starts at 52 + 10
    // * 32 = 372, and the data starts at 372 + 40 = 412.
    put32(h + 32, kEhdr + kPhdr * n);   /* e_shoff */
    put32(h + 36, 0);                   /* e_flags */
    put16(h + 40, kEhdr);               /* e_ehsize */
    put16(h + 42, kPhdr);               /* e_phentsize */
    put16(h + 44, n);                   /* e_phnum */
    put16(h + 46, kShdr);               /* e_shentsize */
    put16(h + 48, 1);                   /* e_shnum */
    put16(h + 50, 0);                   /* e_shstrndx */
    const std::size_t num_write = std::fwrite(h, 1, sizeof h, file);
    ZVU_ASSERT((num_write == sizeof h), "(num_write == sizeof(ZVU_elf32_ehdr))", ZV_ERR_ZELTOOLS_IO);
    return ZV_OK;
}

// Relies on the file position left by the global header, and leaves it where the section header
// belongs.
ZV_status ZVUI_BuildElfProgramHeaders(FILE *file, const ZVU_core_memory *record)
{
    using namespace zvu;
    // Offsets are laid out as if the whole dump were one file, even when it is split. The
    // continuation files carry data only, so in a split dump these offsets hold for the
    // uncompressed files joined in order.
    ZV_U32 offset = kEhdr + kPhdr * piece_count(record) + kShdr;
    bool written = true;
    each_piece(record, [&](const Piece &p) {
        std::uint8_t h[kPhdr] = {};
        put32(h + 0, p.type);
        put32(h + 4, offset);
        put32(h + 8, static_cast<ZV_U32>(p.section->memory_dump)); /* the host address's low 32 bits */
        put32(h + 12, p.section->address);
        put32(h + 16, p.section->size);
        put32(h + 20, p.section->size);
        put32(h + 24, 7);
        put32(h + 28, 0);
        // After a failed write the walk goes on but writes nothing more; the failure is reported
        // once, after the walk, because the lambda cannot return from the function.
        if (written)
            written = std::fwrite(h, sizeof h, 1, file) == 1;
        offset += p.section->size;
    });
    const std::size_t num_write = written ? 1 : 0;
    ZVU_ASSERT((num_write == 1), "(num_write == 1)", ZV_ERR_ZELTOOLS_IO);
    return ZV_OK;
}

// One all-zero entry, the null section that ELF reserves as index 0. It also fills the 40 bytes
// that the program headers' offsets allow for.
ZV_status ZVUI_BuildElfSectionHeaders(FILE *file, const ZVU_core_memory * /*record*/)
{
    const std::uint8_t h[zvu::kShdr] = {};
    const std::size_t num_write = std::fwrite(h, sizeof h, 1, file);
    ZVU_ASSERT((num_write == 1), "(num_write == 1)", ZV_ERR_ZELTOOLS_IO);
    return ZV_OK;
}

// Writes the data in the walk order of the headers and moves to a new file when the limit is
// reached. The file pointer is passed by address because the stream may be replaced on the way; on
// return it is null if this function closed the last one.
ZV_status ZVUI_DumpMemoryToElf(FILE **file, const ZVU_core_memory *record)
{
    using namespace zvu;
    print("\n\n\n\tType\t\t|\tAddress\t\t|\tBytes");
    print("\n");
    repeat('-', 64);
    ZV_U32 in_file = 0; /* data bytes written into the current file */
    ZV_U32 next = 0;    /* the next continuation file's number */
    char name[ZVU_CORE_NAME];
    std::snprintf(name, sizeof name, "%s", g_FileName);
    ZV_status result = ZV_OK;
    // Closing comes first so that gzip sees all buffered bytes. It compresses the file called
    // `name`, so it must run before that buffer receives the next name.
    auto finish = [&]() {
        std::fclose(*file);
        *file = nullptr;
        /* A file gzip could not take stays as it is, uncompressed: the dump
           goes on, so that every piece is written. */
        if (g_IsZip && !compress(name))
            print("\nERROR: gzip %s failed", name);
    };
    std::uint8_t chunk[kChunk];
    each_piece(record, [&](const Piece &p) {
        // The walk itself cannot be stopped, so after an error each remaining piece is skipped
        // here.
        if (result != ZV_OK)
            return;
        // Indexed by the piece's type value, so the position of each text must match its
        // ZVU_CORE_PT_ constant; the empty entries hold the unused numbers.
        static const char *const kLine[] = {"", "\n\tRIF\t\t|\t0x%08x\t|\t%d", "", "", "", "", "",
                                            "\n\tTRS\t\t|\t0x%08x\t|\t%d", "\n\tTB\t\t|\t0x%08x\t|\t%d",
                                            "\n\tINDIRECT\t|\t0x%08x\t|\t%d", "\n\tMEMORIES\t|\t0x%08x\t|\t%d"};
        const ZVU_core_section &s = *p.section;
        print(kLine[p.type], s.address, static_cast<int>(s.size));
        for (ZV_U32 done = 0; done < s.size && result == ZV_OK; done += kChunk) {
            // Checked before a chunk and not within it, so a file can pass the limit by less than
            // one chunk. With a limit of 1000 and full chunks, the file closes at 1024 bytes. A
            // new file is opened only when more data follows, so no empty continuation is made.
            if (g_MaxFileSize != 0 && in_file >= g_MaxFileSize) {
                finish();
                // If no name fits, the open is not tried and the stream is still null from finish,
                // so nothing is closed twice.
                if (!continuation_name(name, next++) || (*file = std::fopen(name, "wb")) == nullptr) {
                    assert_report("zvu_core", __LINE__, "(ptr_file!= NULL)");
                    result = ZVI_ERROR(ZV_ERR_ZELTOOLS_FILE_OPERATION);
                    return;
                }
                in_file = 0;
            }
            // The last chunk of a piece may be shorter: 0x1BC bytes are written as 256 and then
            // 188.
            const ZV_U32 write_size = s.size - done < kChunk ? s.size - done : kChunk;
            /* Words in the chip's order: read through the accessors where
               the piece is the chip's own registers or memory. */
            for (ZV_U32 w = 0; w < write_size; w += 4) {
                const ZV_U32 v = p.chip_side ? chip_word(record, s.memory_dump + done + w)
                                             : reinterpret_cast<const ZV_U32 *>(s.memory_dump)[(done + w) / 4];
                put32(chunk + w, v);
            }
            const std::size_t num_write = std::fwrite(chunk, 1, write_size, *file);
            if (num_write != write_size) {
                assert_report("zvu_core", __LINE__, "(num_write == write_size)");
                result = ZVI_ERROR(ZV_ERR_ZELTOOLS_IO);
                return;
            }
            in_file += write_size;
        }
    });
    // Finishes the last file, including after an error, so what was written is closed and can be
    // compressed. When no data was written and nothing failed, the stream stays open and the
    // caller closes it.
    if (*file != nullptr && (in_file > 0 || result != ZV_OK))
        finish();
    return result;
}

// Takes over the open stream and closes it on every path, so the caller must not use it
// afterwards. The header steps rely on each other's file position, hence the fixed order; after a
// failure the later steps are skipped.
ZV_status ZVU_UtilCoreDump(FILE *file, ZVU_core_memory *record)
{
    ZV_status status = ZVUI_BuildElfGlobalHeader(file, record);
    // Updated after each step that runs, so the message below points at the step that failed.
    int line = __LINE__;
    if (status == ZV_OK) {
        status = ZVUI_BuildElfProgramHeaders(file, record);
        line = __LINE__;
    }
    if (status == ZV_OK) {
        status = ZVUI_BuildElfSectionHeaders(file, record);
        line = __LINE__;
    }
    if (status == ZV_OK) {
        status = ZVUI_DumpMemoryToElf(&file, record);
        line = __LINE__;
    }
    // Null when ZVUI_DumpMemoryToElf already closed the last file; after a failed header step the
    // stream is still open here.
    if (file != nullptr)
        std::fclose(file);
    if (status != ZV_OK)
        zvu::print("\nChk Err: File:%s Line:%d Status:%d\n", "zvu_core", line, static_cast<int>(status));
    return status;
}

// For each chip the blocks are stopped, the record is filled, the file is written from it, and the
// chip's state is put back before the next one starts. A failed fill or open ends the command; a
// failed write is printed and the next chip follows.
ZV_status ZVU_CoreDump(ZV_U32 argc, char **argv)
{
    using namespace zvu;
    // Used as indexes into the items below, so the two lists must keep the same order.
    enum { HELP, SHORT_HELP, ZIP, MEMORIES, NAME, SIZE, ITEMS };
    ZVU_parse_item items[ITEMS] = {
        item(ZVU_ITEM_FLAG, "-help"),
        item(ZVU_ITEM_FLAG, "-sh"),
        item(ZVU_ITEM_FLAG, "-zip"),
        item(ZVU_ITEM_FLAG, "-memories"),
        item(ZVU_ITEM_POSITIONAL, "", 0, ZVU_VALUE_TEXT),
        item(ZVU_ITEM_VALUES, "-size", 1, ZVU_VALUE_DECIMAL),
    };
    if (ZV_ERROR_P(ZVUI_Generic_Parsing(items, ITEMS, argv, argc))) {
        print("ERROR: Parsing Failed");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    }
    if (items[HELP].present || items[SHORT_HELP].present)
        return ZVUI_Help(&core_cmd, items[HELP].present);
    if (!items[NAME].present || items[NAME].values[0].text[0] == '\0') {
        print("ERROR: File Name Was Not Given !");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    }
    const ZV_U32 chips = ZVU_GetNumOfZelvanes();
    /* The longest name a dump makes: the chip suffix and a continuation
       number must still fit the name buffers. */
    const char *given = items[NAME].values[0].text;
    // Reserves 8 characters for "_zelvane", 3 for the chip number and 10 for the largest 32-bit
    // continuation number; ">=" leaves room for the terminator. Checking here avoids cutting a
    // name short after the chip has been stopped.
    if (std::strlen(given) + std::strlen("_zelvane") + 3 + 10 >= ZVU_CORE_NAME) {
        print("ERROR: File Name Too Long !");
        return ZVI_ERROR(ZV_ERR_ZELTOOLS_INVALID_PARAMETER);
    }
    std::snprintf(g_FileName, sizeof g_FileName, "%s", given);
    std::snprintf(orig_g_FileName, sizeof orig_g_FileName, "%s", g_FileName);
    if (items[SIZE].present)
        g_MaxFileSize = items[SIZE].values[0].value;
    if (items[ZIP].present)
        g_IsZip = 1;
    if (items[MEMORIES].present)
        g_IsMemories = 1;

    // Static because a local class such as Restore cannot use automatic variables of the enclosing
    // function. One array serves all chips, since each restores its values before the next saves
    // its own.
    static ZV_U32 saved_dbcr1[ZVU_TRACE_GROUPS];
    for (ZV_U32 chip = 0; chip < chips; chip++) {
        ZVUI_DisableZmmBlocking(chip);
        // The clamp keeps the group index inside saved_dbcr1, and Restore uses the same count, so
        // it writes back exactly the registers saved here. They are read before the stop so that
        // the running values are the ones kept.
        const ZV_U32 groups = std::min<ZV_U32>(ZVUI_ZelvaneHwGetNumActiveZelhives(chip), ZVU_TRACE_GROUPS);
        for (ZV_U32 g = 0; g < groups; g++)
            saved_dbcr1[g] = ZVUI_GetWord(ZVUI_DBCRaddr(chip, g, 1));
        (void)ZVUI_StopZelbus(chip);
        // Declared before the guard and therefore destroyed after it, so the guard's reference is
        // still valid when it frees the buffers.
        ZVU_core_memory record{};
        /* Whatever way the chip's dump ends, its buffers go, its Zelbus
           blocks run again and its ZMM blocking is back. */
        struct Restore {
            ZV_U32 chip, groups;
            ZVU_core_memory &record;
            ~Restore()
            {
                ZVUI_FreeCoreMemoryStruct(&record);
                for (ZV_U32 g = 0; g < groups; g++)
                    ZVUI_WriteWord(ZVUI_DBCRaddr(chip, g, 1), saved_dbcr1[g]);
                ZVUI_EnableZmmBlocking(chip);
            }
        } restore{chip, groups, record};
        ZVUI_UpdateRegBaseIntoStructs(chip);
        const ZV_status filled = ZVUI_FillCoreMemoryStruct(chip, &record);
        if (filled != ZV_OK)
            return filled;
        if (chips > 1) {
            /* "a.b.c" -> "a.b_zelvane<chip>.c"; "dump" -> "dump_zelvane<chip>". */
            const std::string orig = orig_g_FileName;
            const std::size_t dot = orig.rfind('.');
            const std::string suffix = "_zelvane" + std::to_string(chip);
            const std::string named = dot == std::string::npos ? orig + suffix
                                                               : orig.substr(0, dot) + suffix + orig.substr(dot);
            std::snprintf(g_FileName, sizeof g_FileName, "%s", named.c_str());
        }
        // Opened only after the record is complete, so a failed fill leaves no file behind and
        // does not overwrite an earlier dump.
        FILE *file = std::fopen(g_FileName, "wb");
        if (file == nullptr) {
            assert_report("zvu_core", __LINE__, "(ptr_file!= NULL)");
            return ZVI_ERROR(ZV_ERR_ZELTOOLS_FILE_OPERATION);
        }
        // Must finish while the guard is alive: the heap buffers are still needed, and the chip's
        // registers and memories are read during this call, not before.
        if (ZVU_UtilCoreDump(file, &record) != ZV_OK)
            print("\n\nCore Dump failed !\n\n");
        else
            print("\n\nCore Dump finished successfully !\n\n");
    }
    return ZV_OK;
}

} // extern "C"
