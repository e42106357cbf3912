// The output sink, the output file and the register accessors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "zeltools/zelvane3/zvu_access.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools_fixture.h"
#include "zsim_uart.h"

namespace {

class ZeltoolsOutput : public ZeltoolsTest {
protected:
    // Runs after a failed assertion as well, so the temporary files do not outlive their test.
    void TearDown() override
    {
        for (const std::string &p : files_)
            unlink(p.c_str());
        ZeltoolsTest::TearDown();
    }
    std::string temp_file()
    {
        // mkstemp writes the chosen name into this array, so it must be writable. The descriptor
        // is closed at once because the code under test opens the file by name.
        char path[] = "/tmp/zvu_output_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        close(fd);
        files_.push_back(path);
        return path;
    }
    static std::string contents(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    template <class F> static std::string on_stdout(F &&f)
    {
        // Flushed before the capture so that text already buffered does not end up in it, and
        // again before the result is taken so that nothing of f's output is left behind.
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        f();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> files_;
};

TEST_F(ZeltoolsOutput, TheSinkTakesTheTextUnchangedAndStandardOutputWithoutOne)
{
    // The percent signs show that the text is not used as a format. The result is the number of
    // characters, 7 here and 8 below with the newline.
    EXPECT_EQ(7, ZVU_Dump("100% %s"));
    EXPECT_EQ("100% %s", take());

    ChangeDumpFunction(nullptr);
    int written = 0;
    EXPECT_EQ("100% %s\n", on_stdout([&] { written = ZVU_Dump("100% %s\n"); }));
    EXPECT_EQ(8, written);
    EXPECT_EQ("", take());
    EXPECT_EQ("zeltools must get an argument.\nTry `zeltools --help' for more information.\n\n",
              on_stdout([&] { (void)ZVU_ZeltoolsCall(""); }));
}

TEST_F(ZeltoolsOutput, PrintToFileNeedsANameFirst)
{
    // Starts at -1 so that the 0 checked below must come from PrintToFile. The message appears
    // only while no file name is set, so a name must not carry over from another test.
    int n = -1;
    EXPECT_EQ("no file was defined, use InsertFileName function", on_stdout([&] { n = PrintToFile("lost"); }));
    EXPECT_EQ(0, n);
}

TEST_F(ZeltoolsOutput, PrintToFileEmptiesTheFileOnceAndAppendsABlankToEachText)
{
    const std::string path = temp_file();
    {
        // The unnamed stream closes at the end of this statement, so the old text is in the file
        // before PrintToFile empties it.
        std::ofstream(path) << "old contents";
    }
    InsertFileName(path.c_str());
    EXPECT_EQ(6, PrintToFile("first"));
    EXPECT_EQ(7, PrintToFile("second"));
    // Read back before a new name closes the file, so each call has to leave its text readable at
    // once.
    EXPECT_EQ("first second ", contents(path));

    /* A new name closes the file: the next text opens the new one. */
    const std::string next = temp_file();
    InsertFileName(next.c_str());
    EXPECT_EQ(6, PrintToFile("third"));
    EXPECT_EQ("first second ", contents(path));
    EXPECT_EQ("third ", contents(next));
}

TEST_F(ZeltoolsOutput, AFileThatCannotBeOpenedGetsNothing)
{
    InsertFileName("/nonexistent-dir/zeltools.out");
    int n = -1;
    EXPECT_EQ("cannot open the output file /nonexistent-dir/zeltools.out\n",
              on_stdout([&] { n = PrintToFile("lost"); }));
    EXPECT_EQ(0, n);
}

/* Memory windows hold big-endian bytes, register windows the block models'
   words: one accessor reads both as the chip does. */
TEST_F(ZeltoolsOutput, TheAccessorsReachMemoryAndRegistersAsTheChipHoldsThem)
{
    uintptr_t host;
    ASSERT_EQ(ZV_OK, ZVUI_GetVirtualFromPhysical(0, 0x1000, &host));
    // The high byte goes to the lowest address: 0x11 at 0x1000, 0x44 at 0x1003. The narrower
    // writes keep only the low bits of their value, 0x5566 of 0xABCD5566 and 0xFF of 0x1FF.
    ZVUI_WriteWord(host, 0x11223344);
    ZVUI_WriteShort(host + 4, 0xABCD5566);
    ZVUI_WriteByte(host + 6, 0x1FF);
    EXPECT_EQ(0x11u, *window(0x1000));
    EXPECT_EQ(0x44u, *window(0x1003));
    EXPECT_EQ(0x55u, *window(0x1004));
    EXPECT_EQ(0xFFu, *window(0x1006));
    ZV_U32 v = 0;
    // The Read forms return 0 and give the value through the pointer, widened without a sign: 0xFF
    // is 255. The Get forms below return the value itself.
    EXPECT_EQ(0u, ZVUI_ReadByte(host + 6, &v));
    EXPECT_EQ(255u, v);
    EXPECT_EQ(0u, ZVUI_ReadShort(host + 2, &v));
    EXPECT_EQ(0x3344u, v);
    EXPECT_EQ(0u, ZVUI_ReadWord(host, &v));
    EXPECT_EQ(0x11223344u, v);
    EXPECT_EQ(0x5566u, ZVUI_GetShort(host + 4));
    EXPECT_EQ(0x11u, ZVUI_GetByte(host));
    EXPECT_EQ(0x11223344u, ZVUI_GetPointerWord(host));

    const uintptr_t regs = ZVUI_ZelvaneRegBaseGet(0);
    ASSERT_NE(0u, regs);
    chip.block<zsim::Uart>().type("k");
    EXPECT_EQ(1u, ZVUI_GetWord(regs + 0xC51C)); /* the UART model answers: a character waits */
    // The character is the low byte of the receive word at 0xC500, which in the chip's byte order
    // is the last one, at 0xC503.
    EXPECT_EQ(static_cast<ZV_U8>('k'), ZVUI_GetByte(regs + 0xC503));
    // The model holds this register as a number, yet a byte read at the same address gives 0xCA,
    // its high byte, just as a memory window would.
    ZVUI_WriteWord(regs + 0x1010, 0xCAFE0001);
    EXPECT_EQ(0xCAFE0001u, chip.peek(zsim::REGISTERS, 0x1010));
    EXPECT_EQ(0xCAu, ZVUI_GetByte(regs + 0x1010));
}

} // namespace
