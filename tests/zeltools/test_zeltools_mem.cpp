// The memory data interface ZVU_MEM and what the memory commands do beyond
// their transcripts: window ends, pieces of a long display, pointer mode,
// alignment, and the accesses a short range makes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools_fixture.h"
#include "zsim_semaphores.h"
#include "zsim_uart.h"

namespace {

class ZeltoolsMem : public ZeltoolsTest {
protected:
    ZV_status mem(ZV_U32 op, uintptr_t address, ZV_U32 length, ZV_U8 *data)
    {
        ZVU_mem_request r{address, length, data};
        return ZVU_MEM(0, 0, op, &r);
    }
};

const ZV_status kZeltools = ZV_STATUS_OF(ZV_ERR_ZELTOOLS);
const ZV_status kInit = ZV_STATUS_OF(ZV_ERR_ZELTOOLS_INIT);

TEST_F(ZeltoolsMem, TheInterfaceRefusesWhatItCannotServe)
{
    ZV_U8 data[8] = {};
    EXPECT_EQ(kZeltools, mem(6, 0x1000, 4, data));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZVU_MEM(0, 0, ZVU_MEM_GET_PHYSICAL, nullptr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), mem(ZVU_MEM_GET_PHYSICAL, 0x1000, 4, nullptr));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), mem(ZVU_MEM_FILL_PHYSICAL, 0x1000, 4, nullptr));
    EXPECT_EQ("", take());

    EXPECT_EQ(kZeltools, mem(ZVU_MEM_GET_PHYSICAL, 0x300000, 4, data));
    EXPECT_EQ("ERROR: 0x00300000 Is Not A Valid Physical Address !", take());
    EXPECT_EQ(kZeltools, mem(ZVU_MEM_GET_HOST, 0x300000, 4, data));
    EXPECT_EQ("", take()); /* a host address outside: no message */
    ZVU_mem_request r{0x1000, 4, data};
    EXPECT_EQ(kZeltools, ZVU_MEM(1, 0, ZVU_MEM_GET_PHYSICAL, &r)); /* chip 1 maps nothing */
    take();

    /* Modify: width 1, 2 or 4, aligned to it. */
    for (ZV_U32 width : {0u, 3u, 8u}) {
        ZV_U32 value = 0xFFFFFFFF;
        EXPECT_EQ(kZeltools, mem(ZVU_MEM_MODIFY_PHYSICAL, 0x1000, width, reinterpret_cast<ZV_U8 *>(&value)));
    }
    ZV_U32 value = 0xFFFFFFFF;
    EXPECT_EQ(kZeltools, mem(ZVU_MEM_MODIFY_PHYSICAL, 0x1002, 4, reinterpret_cast<ZV_U8 *>(&value)));
    EXPECT_EQ(0u, *window(0x1000) | *window(0x1002) | *window(0x1005));
}

TEST_F(ZeltoolsMem, GetFillAndModifyWorkInMemoryOrderByEitherAddress)
{
    ZV_U8 fill = 0xA5;
    EXPECT_EQ(ZV_OK, mem(ZVU_MEM_FILL_PHYSICAL, 0x1001, 6, &fill));
    EXPECT_EQ(0u, *window(0x1000));
    EXPECT_EQ(0xA5u, *window(0x1001));
    EXPECT_EQ(0xA5u, *window(0x1006));
    EXPECT_EQ(0u, *window(0x1007));
    EXPECT_EQ(ZV_OK, mem(ZVU_MEM_FILL_PHYSICAL, 0x2000, 0, &fill)); /* length 0 writes nothing */
    EXPECT_EQ(0u, *window(0x2000));

    for (ZV_U32 width : {1u, 2u, 4u}) {
        ZV_U32 value = 0x11223344;
        EXPECT_EQ(ZV_OK, mem(ZVU_MEM_MODIFY_PHYSICAL, 0x3000 + 0x10 * width, width, reinterpret_cast<ZV_U8 *>(&value)));
    }
    EXPECT_EQ("\n\n\n", take()); /* a modify ends its line */
    EXPECT_EQ(0x44u, *window(0x3010));
    EXPECT_EQ(0x33u, *window(0x3020));
    EXPECT_EQ(0x44u, *window(0x3021));
    EXPECT_EQ(0x11u, *window(0x3040));
    EXPECT_EQ(0x44u, *window(0x3043));

    for (ZV_U32 i = 0; i < 16; i++)
        *window(0x4000 + i) = static_cast<ZV_U8>(0x10 + i);
    uintptr_t host;
    ASSERT_EQ(ZV_OK, ZVUI_GetVirtualFromPhysical(0, 0x4000, &host));
    for (ZV_U32 first : {0u, 1u, 2u, 3u}) {
        for (ZV_U32 length : {1u, 2u, 3u, 5u, 11u}) {
            SCOPED_TRACE(testing::Message() << first << "+" << length);
            ZV_U8 data[16];
            std::memset(data, 0xEE, sizeof data);
            ASSERT_EQ(ZV_OK, mem(first % 2 ? ZVU_MEM_GET_HOST : ZVU_MEM_GET_PHYSICAL,
                                 (first % 2 ? host : 0x4000) + first, length, data));
            for (ZV_U32 i = 0; i < length; i++)
                EXPECT_EQ(0x10 + first + i, data[i]) << i;
            EXPECT_EQ(0xEEu, data[length]);
        }
    }
}

/* A range runs only inside the window of its first byte. */
TEST_F(ZeltoolsMem, ARangeMustEndInTheWindowOfItsFirstByte)
{
    ZV_U8 data[8];
    std::memset(data, 0xEE, sizeof data);
    const ZV_U32 last_word = kWindowSize - 4;
    EXPECT_EQ(ZV_OK, mem(ZVU_MEM_GET_PHYSICAL, last_word, 4, data));
    EXPECT_EQ(kZeltools, mem(ZVU_MEM_GET_PHYSICAL, last_word, 5, data));
    ZV_U8 fill = 0x77;
    EXPECT_EQ(kZeltools, mem(ZVU_MEM_FILL_PHYSICAL, last_word, 0xFFFFFFFF, &fill));
    EXPECT_EQ(0u, *window(last_word));
    /* The register space and the board window meet at the same chip address:
       a range from the one does not run into the other. */
    const ZV_U32 register_end = registers() + chip.layout().bus[zsim::REGISTERS].size;
    EXPECT_EQ(kZeltools, mem(ZVU_MEM_GET_PHYSICAL, register_end - 4, 8, data));
    EXPECT_EQ("", take());
}

/* A short get beginning inside a word reads only its own bytes: each read of
   the console's receive word takes a character. */
TEST_F(ZeltoolsMem, AShortRangeReadsNothingOutsideIt)
{
    auto &uart = chip.block<zsim::Uart>();
    uart.type("xyz");
    ZV_U8 data[2] = {};
    EXPECT_EQ(ZV_OK, mem(ZVU_MEM_GET_PHYSICAL, registers() + 0xC501, 1, data));
    EXPECT_EQ(1u, uart.taken());
    EXPECT_EQ(ZV_OK, mem(ZVU_MEM_GET_PHYSICAL, registers() + 0xC4FE, 2, data));
    EXPECT_EQ(1u, uart.taken());
    EXPECT_EQ(ZV_OK, mem(ZVU_MEM_GET_PHYSICAL, registers() + 0xC502, 2, data));
    EXPECT_EQ(2u, uart.taken());
    EXPECT_EQ('y', data[1]);
}

/* The hardware semaphores answer a read by taking a free semaphore: "md",
   "mc" and the get leave each one as they found it (a free one is given
   back, one another owner holds stays held) and show what the read found:
   0 free, 1 held. */
TEST_F(ZeltoolsMem, ReadsLeaveTheHardwareSemaphoresAsTheyFoundThem)
{
    zsim::HwSemaphores &sem = chip.block<zsim::HwSemaphores>();
    sem.release(2).never();
    sem.hold_by_other(2);
    const auto as_found = [&](const std::string &what) {
        for (unsigned n = 0; n < 8; n++)
            EXPECT_EQ(n == 2, sem.held(n)) << what << ": semaphore " << n;
    };
    char line[64];
    std::snprintf(line, sizeof line, "md 0x%x :32", registers() + 0x1FE0);
    EXPECT_EQ(ZV_OK, call(line));
    EXPECT_NE(std::string::npos, take().find(" 0x00000000 0x00000000 0x00000001 0x00000000")) << "0 free, 1 held";
    as_found("md of the eight");
    std::snprintf(line, sizeof line, "md 0x%x", registers() + 0x1F00);
    EXPECT_EQ(ZV_OK, call(line));
    take();
    as_found("md of the block around them");
    std::snprintf(line, sizeof line, "md -b 1 0x%x :1", registers() + 0x1FF3);
    EXPECT_EQ(ZV_OK, call(line));
    take();
    as_found("md of one byte of semaphore 4");
    std::snprintf(line, sizeof line, "mc 0x%x 0 1", registers() + 0x1FF0);
    EXPECT_EQ(ZV_OK, call(line));
    EXPECT_NE(std::string::npos, take().find("PASSED")) << "semaphore 4 found free";
    as_found("mc of semaphore 4");
    ZV_U8 data[6] = {};
    EXPECT_EQ(ZV_OK, mem(ZVU_MEM_GET_PHYSICAL, registers() + 0x1FE9, 6, data));
    EXPECT_EQ(1u, data[2]) << "the low byte of semaphore 2";
    EXPECT_EQ(0u, data[5]) << "a byte of semaphore 3";
    as_found("a get across semaphores 2 and 3");
}

/* A range longer than the display buffer shows as one display: every byte in
   order, one header per 16 columns. */
TEST_F(ZeltoolsMem, ALongDisplayIsShownInPiecesAsOne)
{
    const ZV_U32 start = 0x1002, count = 10000 + 40;
    for (ZV_U32 i = 0; i < count; i++)
        *window(start + i) = static_cast<ZV_U8>(i * 7 + 3);
    ASSERT_EQ(ZV_OK, call("md 0x1002 :" + std::to_string(count)));
    const std::string out = take();

    /* Headers out (their addresses kept), then every hexadecimal pair after a "0x" or another pair. */
    std::vector<ZV_U32> headers;
    const std::regex header(R"(\n0x([0-9a-f]{8}): )");
    for (std::sregex_iterator m(out.begin(), out.end(), header), end; m != end; ++m)
        headers.push_back(static_cast<ZV_U32>(std::stoul((*m)[1].str(), nullptr, 16)));
    const std::string rest = std::regex_replace(out, header, "");
    std::string digits;
    for (std::size_t i = 0; i < rest.size(); i++) {
        if (rest.compare(i, 2, "0x") == 0) {
            i++;
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(rest[i])))
            digits += rest[i];
    }
    ASSERT_EQ(2 * count, digits.size());
    for (ZV_U32 i = 0; i < count; i++) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<ZV_U8>(i * 7 + 3));
        ASSERT_EQ(pair, digits.substr(2 * i, 2)) << i;
    }
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(start, headers[0]);
    for (std::size_t i = 1; i < headers.size(); i++)
        ASSERT_EQ(0x1004u + 16 * (i - 1) + 12, headers[i]) << i;
    EXPECT_EQ(1 + (count - 14 + 15) / 16, headers.size()); /* the first line: 2 + 12 bytes */
}

TEST_F(ZeltoolsMem, PointerModeShowsWhereAWordPoints)
{
    for (ZV_U32 i = 0; i < 4; i++)
        *window(0x2010 + i) = static_cast<ZV_U8>(0xA0 + i);
    ASSERT_EQ(ZV_OK, call("mm 0x2000 0x2010"));
    take();
    EXPECT_EQ(ZV_OK, call("md -p 0x2000 :4"));
    EXPECT_EQ("\n0x00002010:  0xa0a1a2a3\n\n", take());

    /* Where the word is kept does not matter: one kept in a base word of the
       thread arbiter is shown where it points, its low bits and all. */
    ASSERT_EQ(ZV_OK, call("mm b5 0x2013"));
    take();
    EXPECT_EQ(ZV_OK, call("md -b 1 -p b5 :4"));
    EXPECT_EQ("\n0x00002013:  0xa3 0x00 0x00 0x00\n\n", take());

    EXPECT_EQ(kZeltools, call("md -p 0x300000"));
    EXPECT_EQ("ERROR: 0x00300000 Is Not A Valid Physical Address !\n", take());
}

/* A word pointing into the base words of the mapped register window (its
   base + 0x1000 to + 0x1800, both ends included) loses its three low bits;
   the display starts where the start was taken. */
TEST_F(ZeltoolsMem, PointerModeAlignsAPointerIntoTheBaseWords)
{
    const uintptr_t base = ZVUI_ZelvaneRegBaseGet(0);
    if (base + 0x1807 > 0xFFFFFFFFu)
        GTEST_SKIP() << "the register window is mapped where no chip word can point";
    struct Case {
        uintptr_t pointer, start;
    };
    const Case cases[] = {
        {base + 0x1005, base + 0x1000},
        {base + 0x1000, base + 0x1000},
        {base + 0x17FF, base + 0x17F8},
        {base + 0x1800, base + 0x1800},
        {base + 0x0FFF, base + 0x0FFF},
        {base + 0x1801, base + 0x1801},
    };
    for (const Case &c : cases) {
        char line[64], header[32];
        std::snprintf(line, sizeof line, "mm 0x2000 0x%x", static_cast<unsigned>(c.pointer));
        ASSERT_EQ(ZV_OK, call(line));
        take();
        EXPECT_EQ(ZV_OK, call("md -p 0x2000 :4"));
        std::snprintf(header, sizeof header, "\n0x%08x: ", static_cast<unsigned>(c.start));
        EXPECT_EQ(0u, take().find(header)) << std::hex << c.pointer;
    }
}

TEST_F(ZeltoolsMem, MmWritesOnlyAtAnAddressAlignedToItsWidth)
{
    EXPECT_EQ(kInit, call("mm 0x1002 5"));
    EXPECT_EQ("\nERROR: The address is not aligned to 4 bytes!\n\n", take());
    EXPECT_EQ(kInit, call("mm -b 2 0x1001 5"));
    EXPECT_EQ("\nERROR: The address is not aligned to 2 bytes!\n\n", take());
    EXPECT_EQ(ZV_OK, call("mm -b 1 0x1001 0x1f5"));
    EXPECT_EQ(0xF5u, *window(0x1001));
    EXPECT_EQ(0u, *window(0x1000) | *window(0x1002));
}

TEST_F(ZeltoolsMem, MfRefusesAnEndTooFarBelowItsStartOrPastItsWindow)
{
    EXPECT_EQ(ZV_OK, call("mf 0x1008 0x1005 0xab")); /* end - start + 4 = 1 byte */
    EXPECT_EQ(0xABu, *window(0x1008));
    EXPECT_EQ(0u, *window(0x1009));
    take();
    EXPECT_EQ(kInit, call("mf 0x1008 0x1004 0xab"));
    EXPECT_EQ("\nERROR: End Address Must Be >= Then Start Address  !\n\n", take());
    EXPECT_EQ(kZeltools, call("mf 0xffff0 0x100000 0xab"));
    EXPECT_EQ("ERROR: Illegal End Address!\n", take());
    EXPECT_EQ(0u, *window(0xFFFF0));
}

TEST_F(ZeltoolsMem, AddressWordsAreNamesOrHexadecimalNumbers)
{
    ASSERT_EQ(ZV_OK, call("mm 0X1F00 0xc0ffee"));
    EXPECT_EQ(0xEEu, *window(0x1F03));
    take();
    EXPECT_EQ(ZV_OK, call("md MAP_TA_BASE_RAM :4"));
    EXPECT_EQ("\n0x1e001000:  0x00000000\n\n", take());
    EXPECT_EQ(ZV_OK, call("md b100 :4"));
    EXPECT_EQ("\n0x1e001190:  0x00000000\n\n", take());
    EXPECT_EQ(ZV_OK, call("md b1000 :4")); /* 1000 is no base: the hexadecimal address */
    EXPECT_EQ("\n0x000b1000:  0x00000000\n\n", take());
    EXPECT_EQ(ZV_OK, call("md beef :4")); /* "b" with no digit after it: base 0 */
    EXPECT_EQ("\n0x1e001000:  0x00000000\n\n", take());
    ASSERT_EQ(ZV_OK, call("mm -b 1 0xbeef 0x12"));
    EXPECT_EQ(0x12u, *window(0xBEEF));
    take();
    for (const char *word : {"1F00zz", "0x", "-4", "0x100000000", "MAP_NO_SUCH"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(kInit, call(std::string("md ") + word));
        EXPECT_EQ("ERROR: Incorrect Address was given !\n", take());
    }
}

} // namespace
