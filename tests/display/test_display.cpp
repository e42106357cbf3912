// The display printers, the dump line writer and its sinks.
#include <dirent.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/zvi_display.h"
#include "core/zvi_registry.h"

namespace {

// Checks the text the dump printers write, how it reaches standard output, a file and a memory
// buffer, and how the byte table display reads a memory bank. Many checks go through captured,
// which makes a zeroed buffer the only sink, runs a closure and returns the text for comparison.
// The sink selection is state shared by the calls, so the fixture resets it around each test, and
// a local buffer has to be deselected before it goes away. The table tests also replace a bank in
// the global registry and put the old one back afterwards.
std::string address(const void *p)
{
    char text[32];
    snprintf(text, sizeof text, "0x%08" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return text;
}

// A file that cannot be opened gives an empty string, so a missing dump shows up as a failed
// comparison in the caller.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The count includes the entries . and .. and the descriptor that opendir itself holds, so only
// the difference between two calls means anything.
int open_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

/* Every test starts from this module's own state, standard output only. */
class Display : public ::testing::Test {
protected:
    void SetUp() override { ZVI_DumpStateDelete(nullptr); }
    // Also covers a test that stopped at a failed assertion with a file still open or a local
    // buffer still selected.
    void TearDown() override { ZVI_DumpStateDelete(nullptr); }

    /* What `print` sends to a memory sink. */
    std::string captured(const std::function<void()> &print)
    {
        char buffer[2048];
        // The zeros make the result an empty string when print writes nothing, which the "nothing"
        // cases rely on.
        memset(buffer, 0, sizeof buffer);
        // The leading 0 turns standard output off. Otherwise its bytes would count against the
        // buffer's limit too.
        const ZV_display_destination d = {0, nullptr, buffer, sizeof buffer};
        ZVI_DumpInitialize(&d);
        print();
        // Standard output stays off here as well, so a printer called after captured returns
        // writes nowhere until a sink is selected again.
        const ZV_display_destination nowhere = {0, nullptr, nullptr, 0};
        ZVI_DumpInitialize(&nowhere); /* the buffer goes out of scope */
        return buffer;
    }
    // The process id keeps test runs that share the temporary directory from using the same file.
    std::string temp_path(const char *name) { return ::testing::TempDir() + name + std::to_string(getpid()); }
};

TEST_F(Display, PrinterLinesByteForByte)
{
    // Each member lies on its natural boundary, so the printers get past their alignment check and
    // show the value.
    alignas(8) struct {
        // Where char is signed, 0xFF is -1, and a sign-extended print would show 0xffffffff
        // instead of 0xff.
        char c = 'A', c_high = char(0xFF);
        ZV_U8 uc = 7;
        ZV_S8 sc = -5;
        ZV_S16 s = -300;
        ZV_U16 us = 0x12;
        ZV_S32 i = -7;
        ZV_U32 ui = 1;
        ZV_S64 sll = -1;
        // The two halves differ, so swapped words would show as 0x0000000200000001.
        ZV_U64 ull = 0x0000000100000002ull;
    } v;
    // The first number of a printer is its level, and the indent is 4 * level + 1 spaces: 5 at
    // level 1, 9 at level 2, 253 at level 63. In the Dump calls the second number is the highest
    // level that still prints, so level 1 of 5 appears and level 2 of 1 does not.
    struct Case {
        const char *name;
        std::function<void()> print;
        std::string line;
    } cases[] = {
        {"string", [] { ZVI_Dump_string(1, 1, "Name", "fast0"); }, "     Name: fast0\n"},
        {"char", [&] { ZVI_Dump_char(0, 0, "c", &v.c); }, " c: 0x41\n"},
        {"char above 0x7f", [&] { ZVI_Dump_char(0, 0, "c", &v.c_high); }, " c: 0xff\n"},
        {"unsigned char", [&] { ZVI_Dump_unsigned_char(0, 0, "uc", &v.uc); }, " uc: 0x07\n"},
        {"signed char", [&] { ZVI_Dump_signed_char(0, 0, "sc", &v.sc); }, " sc: -5\n"},
        {"short", [&] { ZVI_Dump_short(0, 0, "s", &v.s); }, " s: -300\n"},
        {"unsigned short", [&] { ZVI_Dump_unsigned_short(0, 0, "us", &v.us); }, " us: 0x0012\n"},
        {"int", [&] { ZVI_Dump_int(0, 0, "i", &v.i); }, " i: -7\n"},
        {"unsigned int", [&] { ZVI_Dump_unsigned_int(0, 0, "ui", &v.ui); }, " ui: 0x00000001\n"},
        {"signed long long", [&] { ZVI_Dump_signed_long_long(0, 0, "sll", &v.sll); },
         " sll: 0xffffffffffffffff\n"},
        {"unsigned long long, high word first", [&] { ZVI_Dump_unsigned_long_long(0, 0, "ull", &v.ull); },
         " ull: 0x0000000100000002\n"},
        {"pointer value", [] { ZVI_Dump_pointer_value(0, 0, "p", 0x1234); }, " p: 0x00001234\n"},
        {"level 2: nine spaces", [] { ZVI_UintDisplay(2, "Pool handle", 0x24000000); },
         "         Pool handle: 0x24000000\n"},
        {"level 63: 253 spaces", [] { ZVI_IntDisplay(63, "x", 1); }, std::string(253, ' ') + "x: 1\n"},
        {"level 64 wraps to 0", [] { ZVI_IntDisplay(64, "x", 1); }, " x: 1\n"},
        {"max level above level prints", [&] { ZVI_Dump_int(1, 5, "i", &v.i); }, "     i: -7\n"},
        {"max level below level: nothing", [&] { ZVI_Dump_int(2, 1, "i", &v.i); }, ""},
        {"pointer value below max level: nothing", [] { ZVI_Dump_pointer_value(1, 0, "p", 1); }, ""},
        {"Int of 0 prints", [] { ZVI_IntDisplay(0, "n", 0); }, " n: 0\n"},
        {"Nint of 0: nothing", [] { ZVI_NintDisplay(0, "n", 0); }, ""},
        {"Nint of -1", [] { ZVI_NintDisplay(0, "n", -1); }, " n: -1\n"},
        {"Nuint of 0: nothing", [] { ZVI_NuintDisplay(0, "n", 0); }, ""},
        {"Nuint of 5", [] { ZVI_NuintDisplay(1, "n", 5); }, "     n: 0x00000005\n"},
        {"StringDisplay", [] { ZVI_StringDisplay(1, "ZDRV handles", ""); }, "     ZDRV handles: \n"},
        {"NULL value", [] { ZVI_Dump_unsigned_int(1, 1, "ui", nullptr); },
         "     ui: misaligned pointer value is 0x00000000\n"},
        {"NULL text", [] { ZVI_Dump_string(0, 0, "s", nullptr); }, " s: misaligned pointer value is 0x00000000\n"},
        {"void prints nothing", [&] { ZVI_Dump_void(0, 0, "v", &v); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.line, captured(c.print));
    }
}

TEST_F(Display, MisalignedValuesPrintTheirAddressInPlaceOfTheValue)
{
    // With the array on an 8-byte boundary the offset alone decides the alignment: raw + 4 is
    // wrong for a 64-bit value but right for a 32-bit one.
    alignas(8) unsigned char raw[32] = {};
    struct Case {
        const char *name;
        std::function<void()> print;
        const void *pointer;
        const char *label;
    } cases[] = {
        {"int at 4n + 2", [&] { ZVI_Dump_int(0, 0, "i", reinterpret_cast<ZV_S32 *>(raw + 2)); }, raw + 2, "i"},
        {"unsigned int at 4n + 1",
         [&] { ZVI_Dump_unsigned_int(0, 0, "u", reinterpret_cast<ZV_U32 *>(raw + 1)); }, raw + 1, "u"},
        {"short at 2n + 1", [&] { ZVI_Dump_short(0, 0, "s", reinterpret_cast<ZV_S16 *>(raw + 1)); }, raw + 1, "s"},
        {"u64 at 8n + 4",
         [&] { ZVI_Dump_unsigned_long_long(0, 0, "q", reinterpret_cast<ZV_U64 *>(raw + 4)); }, raw + 4, "q"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The address is padded to at least eight digits, the same form that gives 0x00000000 for
        // a null pointer.
        EXPECT_EQ(std::string(" ") + c.label + ": misaligned pointer value is " + address(c.pointer) + "\n",
                  captured(c.print));
    }
    /* Aligned pointers pass; alignment 1 takes any non-NULL pointer. */
    EXPECT_EQ(" u: 0x00000000\n",
              captured([&] { ZVI_Dump_unsigned_int(0, 0, "u", reinterpret_cast<ZV_U32 *>(raw + 4)); }));
    // The last argument is the required alignment: offset 3 passes for 1 and fails for 2. The
    // captured calls above left no sink selected, so only the results matter here.
    EXPECT_EQ(1u, ZVI_DumpPtrIsOk(0, "b", raw + 3, 1));
    EXPECT_EQ(0u, ZVI_DumpPtrIsOk(0, "b", raw + 3, 2));
}

TEST_F(Display, LongLinesAreCutToTheLineBuffer)
{
    // Longer than the line buffer, yet the cut line still fits the buffer in captured, so the cut
    // seen is the line writer's own.
    const std::string label(700, 'L');
    const std::string line = captured([&] { ZVI_StringDisplay(0, label.c_str(), "v"); });
    // One space and ZVI_DUMP_LINE_SIZE - 2 letters leave one byte for the ending zero. The colon,
    // the value and the newline are lost, so a cut line does not end its row.
    EXPECT_EQ(std::string(" ") + std::string(ZVI_DUMP_LINE_SIZE - 2, 'L'), line);
}

TEST_F(Display, StdoutAndMemorySinkCountTwiceAndTheBufferStopsAtItsLimit)
{
    /* Guard bytes after the 100-byte sink show it is never overrun. */
    char memory[120];
    memset(memory, '#', sizeof memory);
    // The limit given is 100 although the array has 120 bytes, which leaves the last 20 as the
    // guard.
    const ZV_display_destination d = {1, nullptr, memory, 100};
    ZVI_DumpInitialize(&d);
    const std::string a = "         Pool handle: 0x24000000\n"; /* 33 bytes */
    const std::string b = " nn: 0x0000000a\n";                  /* 16 bytes */
    ::testing::internal::CaptureStdout();
    ZVI_UintDisplay(2, "Pool handle", 0x24000000); /* stdout 33; 33 + 33 < 100: taken, 66 */
    ZVI_UintDisplay(0, "nn", 10);                  /* stdout 82; 82 + 16 = 98 < 100: taken, 98 */
    ZVI_DumpString("x");                           /* stdout 99; 99 + 1 reaches 100: dropped */
    ZVI_UintDisplay(0, "nn", 10);                  /* stdout only: 115 */
    EXPECT_EQ(a + b + "x" + b, ::testing::internal::GetCapturedStdout());
    // 33 + 16 = 49 characters and the zero fill bytes 0 to 49. The buffer takes no more although
    // its limit is 100, because the shared count also holds the standard output bytes.
    EXPECT_EQ(a + b + '\0', std::string(memory, a.size() + b.size() + 1));
    EXPECT_EQ(std::string(120 - 50, '#'), std::string(memory + 50, 120 - 50));
    // Terminate returns the shared count: 33 + 16 + 1 + 16 = 66 bytes for standard output and 49
    // for the buffer.
    EXPECT_EQ(115u, ZVI_DumpTerminate());

    /* Memory only: a line is taken while count + len stays below the limit,
       so the text and its zero always fit. */
    char small[12];
    memset(small, '#', sizeof small);
    const ZV_display_destination m = {0, nullptr, small, 10};
    ZVI_DumpInitialize(&m);
    ZVI_DumpString("12345");   /* 0 + 5 < 10 */
    ZVI_DumpString("6789");    /* 5 + 4 < 10: "123456789" and its zero */
    ZVI_DumpString("x");       /* 9 + 1 reaches 10: dropped */
    EXPECT_STREQ("123456789", small);
    // The zero sits at index 9, the last byte within the limit, so index 10 must keep its fill.
    EXPECT_EQ('#', small[10]);
    EXPECT_EQ(9u, ZVI_DumpTerminate());
}

TEST_F(Display, DestinationsSelectTheSinks)
{
    /* The state before any selection, and after NULL: standard output only. */
    ::testing::internal::CaptureStdout();
    ZVI_DumpString("default\n");
    ZVI_DumpInitialize(nullptr);
    ZVI_DumpString("null destination\n");
    ZVI_DumpStdout();
    ZVI_DumpString("stdout\n");
    // The size of 50 has no effect without a buffer pointer.
    const ZV_display_destination none = {0, nullptr, nullptr, 50};
    ZVI_DumpInitialize(&none);
    ZVI_DumpString("nowhere\n");
    // The earlier standard output lines are not in this count, since a new selection restarts it,
    // and a line that reaches no sink adds nothing.
    EXPECT_EQ(0u, ZVI_DumpTerminate());
    EXPECT_EQ("default\nnull destination\nstdout\n", ::testing::internal::GetCapturedStdout());

    /* A fresh registry record starts the same way. */
    ZVI_dump_state *state = ZVI_DumpStateNew();
    ASSERT_NE(nullptr, state);
    EXPECT_EQ(1u, state->to_stdout);
    EXPECT_EQ(nullptr, state->file);
    EXPECT_EQ(nullptr, state->buffer);
    EXPECT_EQ(0u, state->count);
    ZVI_DumpStateDelete(state);
    ZVI_display_record *record = ZVI_DisplayRecordNew();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(0u, record->show_counts);
    EXPECT_EQ(0u, record->show_handles);
    // The caller owns this record and gives it back with free, whereas a dump state goes through
    // ZVI_DumpStateDelete, which also closes its file.
    free(record);
}

TEST_F(Display, FileSinkAppendsFlushesEachLineAndIsClosedOnReselection)
{
    const std::string path = temp_path("zdrv_display_file_");
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the sink opens the file.
        std::ofstream(path) << "kept\n";
    }
    // Baseline for the checks below: one more while a file sink is open, the same again once it is
    // closed.
    const int fds = open_fds();
    ZVI_DumpFile(path.c_str());
    EXPECT_EQ(fds + 1, open_fds());
    ZVI_IntDisplay(1, "Count", 3);
    EXPECT_EQ("kept\n     Count: 3\n", read_file(path)); /* on disk before terminate */

    /* Selecting new sinks closes the old file. */
    const ZV_display_destination again = {0, path.c_str(), nullptr, 0};
    ZVI_DumpInitialize(&again);
    EXPECT_EQ(fds + 1, open_fds());
    ZVI_IntDisplay(0, "Count", 4);
    // Only the 10 bytes of " Count: 4\n" count. The 14 of the line before went with the earlier
    // selection.
    EXPECT_EQ(10u, ZVI_DumpTerminate());
    EXPECT_EQ(fds, open_fds());
    EXPECT_EQ(10u, ZVI_DumpTerminate()); /* nothing left to close */
    EXPECT_EQ("kept\n     Count: 3\n Count: 4\n", read_file(path));

    /* A file and a buffer together; a file that cannot be opened leaves only
       the buffer. */
    char memory[64] = {};
    const ZV_display_destination both = {0, path.c_str(), memory, sizeof memory};
    ZVI_DumpInitialize(&both);
    ZVI_DumpString("both\n");
    // Five bytes to the file and five to the buffer.
    EXPECT_EQ(10u, ZVI_DumpTerminate());
    EXPECT_STREQ("both\n", memory);
    const std::string missing = temp_path("no_such_dir_") + "/dump";
    memset(memory, 0, sizeof memory);
    const ZV_display_destination bad = {0, missing.c_str(), memory, sizeof memory};
    ZVI_DumpInitialize(&bad);
    // The failed open leaves no descriptor behind.
    EXPECT_EQ(fds, open_fds());
    ZVI_DumpString("buffer only\n");
    EXPECT_STREQ("buffer only\n", memory);
    // Twelve bytes counted once, as the file that did not open adds nothing.
    EXPECT_EQ(12u, ZVI_DumpTerminate());
    EXPECT_EQ("kept\n     Count: 3\n Count: 4\nboth\n", read_file(path));

    /* Driver release closes a file still open. */
    ZVI_DumpFile(path.c_str());
    ZVI_DumpStateDelete(nullptr);
    EXPECT_EQ(fds, open_fds());
    std::remove(path.c_str());
}

/* One virtual bank of 64 bytes whose uncached window is host memory here. */
class DpsTable : public Display {
protected:
    void SetUp() override
    {
        Display::SetUp();
        // Each byte holds its own offset, so the big-endian word at offset 16 reads 0x10111213 and
        // a wrong address or byte order is visible in the output.
        for (unsigned i = 0; i < sizeof mem; ++i)
            mem[i] = static_cast<unsigned char>(i);
        ZVI_registry *r = ZVI_RegistryGlobalLockGet();
        // The registry is global and outlives the test, so the fields changed here are saved for
        // TearDown.
        saved_nvbanks = r->nvbanks;
        saved_vbank = r->vbanks[1];
        r->nvbanks = 1;
        r->vbanks[1].base = 0x1000;
        r->vbanks[1].end = 0x1040;
        // Virtual address plus offset gives the host address: 0x1000 maps to mem and 0x103f to mem
        // + 63. The subtraction may wrap, which unsigned arithmetic undoes when the offset is
        // added.
        r->vbanks[1].uncached_offset = reinterpret_cast<uintptr_t>(mem) - 0x1000;
    }
    void TearDown() override
    {
        ZVI_registry *r = ZVI_RegistryGlobalLockGet();
        r->nvbanks = saved_nvbanks;
        r->vbanks[1] = saved_vbank;
        Display::TearDown();
    }
    // The count is in bytes, and the offset is taken from the start of mem.
    std::string table(size_t offset, ZV_U32 count)
    {
        return captured([&] { ZVUI_DpsTableDisplay(0, reinterpret_cast<uintptr_t>(mem) + offset, count, "T"); });
    }
    // Unlike address, this does not pad to eight digits, because the table prints its addresses
    // without padding.
    std::string hex(size_t offset)
    {
        char text[32];
        snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(mem) + offset);
        return text;
    }
    alignas(16) unsigned char mem[64];
    ZV_U32 saved_nvbanks = 0;
    ZVI_vbank saved_vbank = {};
};

TEST_F(DpsTable, RowsOfFourBigEndianWordsThenAShorterRowUnderTheLabel)
{
    // 24 bytes make one full row of 16, headed by its address, and a remainder of two words,
    // headed by the label.
    EXPECT_EQ(" T: " + hex(0) + "\n" +
                  "     " + hex(0) + ": 0x00010203 0x04050607 0x08090a0b 0x0c0d0e0f \n" +
                  "     T: 0x10111213 0x14151617 \n",
              table(0, 24));
    /* A whole number of rows ends without a label row; a count that is not a
       multiple of 4 still shows the word it starts. */
    EXPECT_EQ(" T: " + hex(48) + "\n     " + hex(48) + ": 0x30313233 0x34353637 0x38393a3b 0x3c3d3e3f \n",
              table(48, 16));
    // Five bytes round up to two words, at offsets 4 and 8.
    EXPECT_EQ(" T: " + hex(4) + "\n     T: 0x04050607 0x08090a0b \n", table(4, 5));
    EXPECT_EQ(" T: " + hex(8) + "\n", table(8, 0));
}

TEST_F(DpsTable, AddressesOutsideOneBankOrMisalignedPrintAnErrorLine)
{
    const std::string not_in_bus = "     ERROR: Memory location not in a valid bus\n\n";
    const std::string not_single = "     ERROR: Memory locations are not allocated on a single bus\n\n";
    EXPECT_EQ(not_in_bus, table(64, 4));              /* the bank's end */
    // 0x10 is a multiple of 4, so it is the bank lookup that refuses it.
    EXPECT_EQ(not_in_bus, captured([] { ZVUI_DpsTableDisplay(0, 0x10, 4, "T"); }));
    EXPECT_EQ(not_single, table(48, 17));             /* a fifth word from 64 on */
    EXPECT_EQ(not_single, table(60, 5));
    // Rounding this count up by adding 3 would wrap to 2 in 32 bits and look like an empty table,
    // so the error line shows the size is checked without that loss.
    EXPECT_EQ(not_single, table(0, 0xFFFFFFFFu));
    // Offset 2 lies inside the bank, so only the alignment can fail.
    EXPECT_EQ("     ERROR: pointer must be aligned to 4\n", table(2, 1));
    EXPECT_NE(std::string::npos, table(60, 4).find("0x3c3d3e3f")); /* the bank's last word */

    /* The bank check of value pointers. */
    ZV_U32 valid = 9;
    EXPECT_EQ("", captured([&] { valid = ZVI_DumpPtrIsValid(0, "p", mem + 63); }));
    EXPECT_EQ(1u, valid);
    EXPECT_EQ(" p: invalid pointer value is " + address(mem + 64) + "\n",
              captured([&] { valid = ZVI_DumpPtrIsValid(0, "p", mem + 64); }));
    EXPECT_EQ(0u, valid);

    // The bank still covers the same range but has no uncached window, so its host addresses no
    // longer match. TearDown restores the old bank.
    ZVI_RegistryGlobalLockGet()->vbanks[1].uncached_offset = ZVI_VBANK_NO_WINDOW;
    EXPECT_EQ(not_in_bus, table(0, 4));
}

} // namespace
