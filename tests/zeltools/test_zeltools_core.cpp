// "core": the chip snapshot written as ELF32 big-endian files, read back
// here field by field: the headers, each piece at its offset, the register
// guards' empty pieces and notes, the irregular indirect groups' word
// counts, splitting into continuation files, compression by a stand-in gzip
// on PATH, and the chip put back on every way out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zeltools/zelvane3/zvu_core.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_zelhive.h"
#include "zeltools_fixture.h"
#include "zsim_identity.h"
#include "zsim_semaphores.h"

namespace {

using zsim::REGISTERS;

// Runs the core command on a simulated chip and checks the files it leaves. The bytes go from
// slurp through be16 and be32 into phdrs, whose offsets and sizes the tests compare with the
// image, with joined continuation files and with registers set beforehand. The fixture gives each
// test its own directory and resets the command's global options, which otherwise carry over from
// one call to the next. A file that can't be opened reads as an empty vector, and the loops over
// continuation files stop on that.
std::vector<std::uint8_t> slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each byte is widened to ZV_U32 before its shift, so a high byte of 0x80 or more never lands in
// an int's sign bit. at() throws on an image that is too short, which fails the test instead of
// reading past the end.
ZV_U32 be32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return ZV_U32{b.at(at)} << 24 | ZV_U32{b.at(at + 1)} << 16 | ZV_U32{b.at(at + 2)} << 8 | b.at(at + 3);
}
ZV_U32 be16(const std::vector<std::uint8_t> &b, std::size_t at) { return ZV_U32{b.at(at)} << 8 | b.at(at + 1); }

// Four of the eight words of an ELF32 program header, from byte offsets 0, 4, 12 and 16; size is
// the size in the file.
struct Phdr {
    ZV_U32 type, offset, paddr, size;
};

class ZeltoolsCore : public ZeltoolsTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the last line of this method already needs the chip.
        ZeltoolsTest::SetUp();
        // mkdtemp writes the name it chose over the X characters, so this has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/zdrv-core-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        g_MaxFileSize = 0x3200000;
        g_IsZip = 0;
        g_IsMemories = 0;
        // The TRS and trace piece sizes checked below, 3 * 16384 and 3 * 16384 + 124, depend on
        // this count of three.
        chip.block<zsim::Identity>().set_function_disable(0xE00); /* three engine groups */
    }
    void TearDown() override
    {
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(0, std::system(rm.c_str()));
        // The options are reset here as well, so a test that used -zip or -size doesn't pass them
        // on to tests outside this fixture.
        g_MaxFileSize = 0x3200000;
        g_IsZip = 0;
        g_IsMemories = 0;
        ZeltoolsTest::TearDown();
    }
    static std::vector<Phdr> phdrs(const std::vector<std::uint8_t> &image)
    {
        std::vector<Phdr> out;
        // The entry count is the half word at 44, and the 32-byte entries start right after the
        // 52-byte ELF header, so entry 2 is read from 52 + 64 = 116.
        for (ZV_U32 i = 0; i < be16(image, 44); i++) {
            const std::size_t at = 52 + 32 * i;
            out.push_back({be32(image, at), be32(image, at + 4), be32(image, at + 12), be32(image, at + 16)});
        }
        return out;
    }
    std::string dir;
};

TEST_F(ZeltoolsCore, TheFileIsAnElfImageOfEveryPiece)
{
    // The first piece covers registers from 0x1000, so this value has to come back as the first
    // word of that piece's data.
    chip.reg_write(REGISTERS, 0x01000, 0x11223344u);
    chip.reg_write(REGISTERS, 0x082A4, 1u << 16); /* SerDes2 on; the others off */
    // ZVUI_DBCRaddr gives a host address; subtracting the register base turns it into the offset
    // reg_write takes. The value 5 must still be there after the dump.
    const uintptr_t dbcr1 = ZVUI_DBCRaddr(0, 0, 1);
    chip.reg_write(REGISTERS, static_cast<ZV_U32>(dbcr1 - ZVUI_ZelvaneRegBaseGet(0)), 0x00000005u);
    const std::string name = dir + "/dump.elf";
    ASSERT_EQ(ZV_OK, call("core " + name));
    const std::string out = take();
    EXPECT_NE(std::string::npos, out.find("\n\nCore Dump finished successfully !\n\n"));
    EXPECT_NE(std::string::npos, out.find("\nNOTE: SerDes0 Is InActive, Thus Not Dumped To Memory !"));
    EXPECT_EQ(std::string::npos, out.find("\nNOTE: SerDes2 Is InActive"));
    EXPECT_NE(std::string::npos, out.find("\nNOTE: UPI0 Is InActive Thus, The Indirect Register "
                                          "MAP_UPI0_IND_ADDR_REG Wasn't Dump To Memory !"))
        << "no CFU serial in use";
    EXPECT_EQ(std::string::npos, out.find("PCIe Core Is In Reset"));
    EXPECT_NE(std::string::npos, out.find("\n\tRIF\t\t|\t0x"));

    const std::vector<std::uint8_t> image = slurp(name);
    // The headers take 52 + 32 * 148 + 40 = 4828 bytes: the ELF header, the program headers and a
    // single section header. Data starts right behind them.
    ASSERT_GE(image.size(), 4828u);
    EXPECT_EQ((std::vector<std::uint8_t>{0x7F, 'E', 'L', 'F', 1, 2, 1}), std::vector<std::uint8_t>(image.begin(), image.begin() + 7));
    EXPECT_EQ(2u, be16(image, 16));
    EXPECT_EQ(8u, be16(image, 18));
    EXPECT_EQ(52u, be32(image, 28));
    // 148 entries are 77 register pieces, 69 indirect groups, the TRS images and the trace image.
    EXPECT_EQ(148u, be16(image, 44));
    EXPECT_EQ(52u + 32 * 148, be32(image, 32));
    EXPECT_EQ(1u, be16(image, 48));

    const std::vector<Phdr> p = phdrs(image);
    ASSERT_EQ(148u, p.size());
    ZV_U32 offset = 4828, total = 0;
    for (std::size_t i = 0; i < p.size(); i++) {
        // The piece's index decides its type: 0-76 are register blocks, 77-145 indirect groups,
        // 146 the TRS images and 147 the trace.
        const ZV_U32 type = i < 77 ? 1 : i < 146 ? 9 : i == 146 ? 7 : 8;
        EXPECT_EQ(type, p[i].type) << i;
        // Pieces follow one another without gaps. An empty piece keeps its entry and has the same
        // offset as the one after it, so the indexes used below don't shift when a block is
        // skipped.
        EXPECT_EQ(offset, p[i].offset) << i;
        offset += p[i].size;
        total += p[i].size;
    }
    EXPECT_EQ(4828u + total, image.size());
    EXPECT_EQ(0x1900u, p[0].size);
    EXPECT_EQ(0x11223344u, be32(image, p[0].offset)) << "registers in the chip's order";
    EXPECT_EQ(0u, p[13].size) << "SerDes0 off";
    EXPECT_EQ(0x1000u, p[15].size) << "SerDes2 on";
    EXPECT_EQ(0x800u, p[2].size) << "a full-chip row on the full chip";
    // Indirect group n sits at index 77 + n, and its size is a word count times 4: 26 words make
    // 104 bytes here.
    EXPECT_EQ(77u * 0 + 26u * 4, p[77 + 60].size) << "the test-out register";
    EXPECT_EQ(340848u * 4, p[77 + 62].size) << "the PCE's ten blocks";
    EXPECT_EQ(2596u * 4, p[77 + 63].size);
    EXPECT_EQ(2596u * 4, p[77 + 64].size);
    EXPECT_EQ(0u, p[77 + 65].size) << "UPI0 not in use";
    EXPECT_EQ(3u * 16384, p[146].size) << "TRS images of three groups";
    EXPECT_EQ(3u * 16384 + 124, p[147].size);
    /* The trace image starts with its mark; the bytes after it are zeros. */
    EXPECT_EQ(0xAAAAAAAAu, be32(image, p[147].offset));
    EXPECT_EQ(0u, be32(image, p[147].offset + p[147].size - 4));

    EXPECT_EQ(0x00000005u, ZVUI_GetWord(dbcr1)) << "the Zelbus blocks run again";
    EXPECT_EQ(0u, chip.peek(REGISTERS, 0x10290) & 0x00F20000u) << "ZMM blocking back";
}

TEST_F(ZeltoolsCore, SplittingCompressionAndNames)
{
    /* A maximum splits the data at chunk boundaries into "<name>0", ... */
    const std::string name = dir + "/split.elf";
    // The headers don't count towards the maximum, so the first file holds 4828 bytes plus at
    // least 1000000 bytes of data. The limit is tested after a chunk is written, hence an
    // overshoot of less than 256 bytes.
    ASSERT_EQ(ZV_OK, call("core " + name + " -size 1000000"));
    std::vector<std::uint8_t> whole = slurp(name);
    ASSERT_GE(whole.size(), 4828u + 1000000u) << "the data reaches the maximum";
    EXPECT_LT(whole.size(), 4828u + 1000000u + 256u) << "and stops at the chunk that reached it";
    int parts = 0;
    for (;; parts++) {
        const std::vector<std::uint8_t> more = slurp(name + std::to_string(parts));
        if (more.empty())
            break;
        // Continuation files carry data without headers, so the bound has no 4828 in it.
        EXPECT_LT(more.size(), 1000256u);
        whole.insert(whole.end(), more.begin(), more.end());
    }
    EXPECT_GE(parts, 5);
    ZV_U32 total = 0;
    // The headers in the first file describe the whole image, so their sizes can be summed from
    // the joined bytes.
    for (const Phdr &p : phdrs(whole))
        total += p.size;
    EXPECT_EQ(4828u + total, whole.size()) << "joined in order they are the whole image";

    /* gzip gets each finished file as one argument; no shell reads the name. */
    const std::string log = dir + "/gzip.log";
    {
        std::ofstream fake(dir + "/gzip");
        // Logs its argument count and first argument, then exits with FAKE_GZIP_STATUS, or 0 when
        // that is unset. It leaves the file it was given alone, so the dump can still be read back
        // under its own name.
        fake << "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" << log << "'\nexit ${FAKE_GZIP_STATUS:-0}\n";
    }
    ASSERT_EQ(0, chmod((dir + "/gzip").c_str(), 0755));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The directory goes in front so that this gzip is found before an installed one, while other
    // programs are still found through the old entries.
    setenv("PATH", (dir + ":" + path).c_str(), 1);
    const std::string odd = dir + "/x;true>pwned";
    take();
    EXPECT_EQ(ZV_OK, call("core " + odd + " -zip -size 0"));
    EXPECT_NE(std::string::npos, take().find("Core Dump finished successfully !"));
    EXPECT_EQ(std::vector<std::uint8_t>{}, slurp(dir + "/pwned"));
    EXPECT_FALSE(slurp(odd).empty());
    const std::vector<std::uint8_t> logged = slurp(log);
    // One log line means one gzip run, as -size 0 gave a single file. The count of 1 and the
    // unchanged name show that the characters ; and > passed through as plain text.
    EXPECT_EQ("1:" + odd + "\n", std::string(logged.begin(), logged.end()));

    /* A gzip that fails leaves its file as it is; the dump goes on into
       every continuation file (-zip stays on). */
    setenv("FAKE_GZIP_STATUS", "1", 1);
    const std::string again = dir + "/again.elf";
    EXPECT_EQ(ZV_OK, call("core " + again + " -size 1000000"));
    const std::string said = take();
    EXPECT_NE(std::string::npos, said.find("\nERROR: gzip " + again + " failed"));
    EXPECT_NE(std::string::npos, said.find("\nERROR: gzip " + again + "0 failed"));
    EXPECT_NE(std::string::npos, said.find("Core Dump finished successfully !"));
    std::vector<std::uint8_t> joined = slurp(again);
    for (int n = 0;; n++) {
        const std::vector<std::uint8_t> more = slurp(again + std::to_string(n));
        if (more.empty())
            break;
        joined.insert(joined.end(), more.begin(), more.end());
    }
    ZV_U32 again_total = 0;
    for (const Phdr &p : phdrs(joined))
        again_total += p.size;
    EXPECT_EQ(4828u + again_total, joined.size()) << "every piece written";
    // The environment belongs to the whole test process, so both variables are put back before
    // later commands run.
    unsetenv("FAKE_GZIP_STATUS");
    setenv("PATH", path.c_str(), 1);

    const struct {
        std::string line;
        ZV_status status;
        const char *printed;
    } refusals[] = {
        {"core", ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS, "ERROR: File Name Was Not Given !"},
        {"core " + std::string(80, 'n'), ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS_INVALID_PARAMETER,
         "\nERROR: Argument <"}, /* the shell's own bound on a word keeps names short */
        {"core /nonexistent-dir/dump.elf", ZV_STATUS_ERROR_BITS | ZV_ERR_ZELTOOLS_FILE_OPERATION,
         "\n\tTest:(ptr_file!= NULL)"},
    };
    const uintptr_t dbcr1 = ZVUI_DBCRaddr(0, 1, 1);
    // Read once before the loop: a refused command must leave this word as it was, also when it
    // fails as late as opening the file.
    const ZV_U32 before = ZVUI_GetWord(dbcr1);
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.line);
        take();
        EXPECT_EQ(r.status, call(r.line));
        EXPECT_NE(std::string::npos, take().find(r.printed));
        EXPECT_EQ(before, ZVUI_GetWord(dbcr1)) << "the Zelbus blocks run again";
    }
}

} // namespace

namespace {

TEST_F(ZeltoolsCore, TheSnapshotLeavesEverySemaphoreAsItFoundIt)
{
    /* The registry lock (semaphore 4) and the others are free; another
       process holds semaphore 2. */
    zsim::HwSemaphores &sem = chip.block<zsim::HwSemaphores>();
    sem.release(2).never();
    sem.hold_by_other(2);
    const std::string name = dir + "/locks.elf";
    ASSERT_EQ(ZV_OK, call("core " + name));
    // Only semaphore 2 may be held afterwards, so the dump has neither kept a semaphore it took
    // nor freed the one held elsewhere.
    for (unsigned n = 0; n < 8; n++)
        EXPECT_EQ(n == 2, sem.held(n)) << n;

    /* The first register block (0x1000, 0x1900 bytes) records each one's
       state: 1 held, 0 free. */
    const std::vector<std::uint8_t> image = slurp(name);
    const Phdr first = phdrs(image)[0];
    ASSERT_EQ(0x1900u, first.size);
    // The piece starts at register 0x1000, so semaphore 2 at 0x1FE8 is byte 0xFE8 of its data, and
    // semaphore 4 is byte 0xFF0.
    EXPECT_EQ(1u, be32(image, first.offset + 0x1FE0 - 0x1000 + 4 * 2));
    EXPECT_EQ(0u, be32(image, first.offset + 0x1FE0 - 0x1000 + 4 * 4));
}

TEST_F(ZeltoolsCore, MemoriesAddTheThreeBusesAsPieces)
{
    ZVU_core_memory record{};
    ZVUI_UpdateRegBaseIntoStructs(0);
    ASSERT_EQ(ZV_OK, ZVUI_FillCoreMemoryMemSection(0, &record));
    EXPECT_EQ(0, record.memories_count) << "without -memories";
    g_IsMemories = 1;
    ASSERT_EQ(ZV_OK, ZVUI_FillCoreMemoryMemSection(0, &record));
    ASSERT_EQ(3, record.memories_count);
    for (ZV_U32 bus = 0; bus < 3; bus++) {
        EXPECT_EQ(ZVUI_GetPhyAddress(0, bus), record.memories[bus].address) << bus;
        EXPECT_EQ(ZVUI_GetBusSize(0, bus), record.memories[bus].size) << bus;
    }
    // Only the memory section was filled above, so the other two counts are set by hand. With the
    // three buses and the two fixed trace pieces the header must announce 77 + 69 + 3 + 2 = 151
    // entries.
    record.rif_count = 77;
    record.indirect_count = 69;
    const std::string name = dir + "/header";
    FILE *f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(ZV_OK, ZVUI_BuildElfGlobalHeader(f, &record));
    // Closing flushes the header to disk before slurp opens the same path.
    std::fclose(f);
    const std::vector<std::uint8_t> h = slurp(name);
    EXPECT_EQ(151u, be16(h, 44));
    EXPECT_EQ(52u + 32 * 151, be32(h, 32));
}

} // namespace
