// Copies between host words and big-endian chip memory (and registers): how
// many words move, in which byte order, and the alignment refusals.
#include <vector>

#include "memory_fixture.h"

namespace {

constexpr ZV_U32 kVbus = 1; /* packet bus */

// Gives each test a 256-byte block on the packet bus with two addresses: host_ goes to the copy
// calls, bus_ reads the simulated chip directly, so a result is not checked with the code that
// made it.
class MemoryCopy : public MemoryTest {
protected:
    void SetUp() override
    {
        MemoryTest::SetUp();
        ASSERT_TRUE(bring_up());
        host_ = ZVI_host_malloc(0, kVbus, 256, 16);
        ASSERT_NE(0u, host_);
        bus_ = ZVI_get_zelbus_from_host(0, kVbus, host_);
        // Bytes still 0xEE after a copy were not written, which is how the tests see where a copy
        // stopped.
        std::memset(chip_bytes(kVbus, bus_), 0xEE, 256);
    }
    std::uint32_t word(ZV_U32 i) { return chip_word(kVbus, bus_ + 4 * i); }
    std::uint8_t byte(ZV_U32 i) { return chip_bytes(kVbus, bus_)[i]; }
    uintptr_t host_ = 0;
    ZV_U32 bus_ = 0;
};

TEST_F(MemoryCopy, WordsRoundUpAndLandBigEndian)
{
    const ZV_U32 words[4] = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
    struct Case {
        ZV_U32 length, words;
    };
    // Lengths are in bytes and round up to whole words: 6 moves two words, 0 moves none. The fill
    // is renewed per row, so words left by the row before cannot pass for this row's copy.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{4, 1}, Case{6, 2}, Case{12, 3}}) {
        SCOPED_TRACE(c.length);
        std::memset(chip_bytes(kVbus, bus_), 0xEE, 256);
        ZVI_memcpy_pc_to_win(host_, words, c.length);
        for (ZV_U32 i = 0; i < c.words; i++)
            EXPECT_EQ(words[i], word(i));
        EXPECT_EQ(0xEEEEEEEEu, word(c.words));

        ZV_U32 back[5] = {0, 0, 0, 0, 0xFFFFFFFF};
        ZVI_memcpy_win_to_pc(host_, back, c.length);
        for (ZV_U32 i = 0; i < c.words; i++)
            EXPECT_EQ(words[i], back[i]);
        EXPECT_EQ(0u, back[c.words]);
    }
    EXPECT_EQ(0x01, byte(0)); /* the most significant byte first */

    /* Chip to chip: the bytes move unchanged. */
    ZVI_mem_copy(host_ + 64, host_, 7);
    // 7 bytes round up to two words; offset 64 is word 16, so word 18 at offset 72 is the first
    // one left alone.
    EXPECT_EQ(words[0], word(16));
    EXPECT_EQ(words[1], word(17));
    EXPECT_EQ(0xEEEEEEEEu, word(18));
}

TEST_F(MemoryCopy, HalfWordsRoundUpAndCountThemselves)
{
    const ZV_U16 halves[3] = {0xA1B2, 0xC3D4, 0xE5F6};
    ZVI_memcpy_pc_to_win16(host_ + 2, halves, 3); /* two half-words, at a 2-byte boundary */
    // Starting 2 bytes in, the first half-word is the low half of word 0 and the second the high
    // half of word 1; the other halves keep their fill.
    EXPECT_EQ(0xEEEEA1B2u, word(0));
    EXPECT_EQ(0xC3D4EEEEu, word(1));

    ZV_U16 back[3] = {0, 0, 0x5555};
    // The length is in bytes, the result in half-words: 4 bytes give 2, and back[2] keeps its
    // mark.
    EXPECT_EQ(2u, ZVI_win16_to_pc(host_ + 2, back, 4));
    EXPECT_EQ(0xA1B2, back[0]);
    EXPECT_EQ(0xC3D4, back[1]);
    EXPECT_EQ(0x5555, back[2]);
    EXPECT_EQ(0u, ZVI_win16_to_pc(host_, back, 0));
}

TEST_F(MemoryCopy, ArrayGetsCopyOnlyAlignedAddresses)
{
    for (ZV_U32 i = 0; i < 4; i++)
        chip.set_mem32(bus_of(kVbus), bus_ + 4 * i, 0x10203040 + i);
    alignas(4) ZV_U32 got[5] = {0, 0, 0, 0, 0};

    ZVI_MEM_ARRAY_GET(got, host_ + 2, 3); /* source 2 past a multiple of 4: nothing */
    EXPECT_EQ(0u, got[0]);
    // Here the destination is 2 bytes off a word boundary and the source is aligned; alignas(4) on
    // got makes that offset certain.
    ZVI_MEM_ARRAY_GET(reinterpret_cast<ZV_U32 *>(reinterpret_cast<std::uint8_t *>(got) + 2), host_, 1);
    EXPECT_EQ(0u, got[0]);
    EXPECT_EQ(0u, got[1]);
    ZVI_MEM_ARRAY_GET(got, host_, 3);
    EXPECT_EQ(0x10203040u, got[0]);
    EXPECT_EQ(0x10203042u, got[2]);
    EXPECT_EQ(0u, got[3]);

    /* Registers: the thread arbiter's base registers 0-3. */
    const uintptr_t regs = chip.mapped_at(zsim::REGISTERS) + 0x1000;
    for (ZV_U32 i = 0; i < 4; i++)
        chip.poke(zsim::REGISTERS, 0x1000 + 4 * i, 0xB0000000 + i);
    ZV_U32 reg_words[4] = {0, 0, 0, 0};
    ZVI_REG_ARRAY_GET(reg_words, regs + 2, 2);
    EXPECT_EQ(0u, reg_words[0]);
    // The count is in words: two words from register 1 are registers 1 and 2.
    ZVI_REG_ARRAY_GET(reg_words, regs + 4, 2);
    EXPECT_EQ(0xB0000001u, reg_words[0]);
    EXPECT_EQ(0xB0000002u, reg_words[1]);
    EXPECT_EQ(0u, reg_words[2]);

    alignas(4) ZV_U16 shorts[4] = {0, 0, 0, 0};
    ZVI_REG_SHORT_ARRAY_GET(shorts, regs + 1, 2);
    EXPECT_EQ(0u, shorts[0]);
    ZVI_REG_SHORT_ARRAY_GET(shorts, regs + 4, 3);
    EXPECT_EQ(0xB000, shorts[0]); /* the upper half of the register first */
    EXPECT_EQ(0x0001, shorts[1]);
    EXPECT_EQ(0xB000, shorts[2]);
    EXPECT_EQ(0u, shorts[3]);
}

TEST_F(MemoryCopy, SplitWordsSitAtTwoByteBoundaries)
{
    // The word goes as two half-words, the upper one first: 0x1234 ends word 0 and 0x5678 begins
    // word 1.
    ZVI_SplitWordWrite(host_ + 2, 0x12345678);
    EXPECT_EQ(0xEEEE1234u, word(0));
    EXPECT_EQ(0x5678EEEEu, word(1));
    ZV_U32 value = 0;
    ZVI_SplitWordRead(&value, host_ + 2);
    EXPECT_EQ(0x12345678u, value);
}

} // namespace
