// The simulated chip's register path: every offset reaches the block model
// that owns it (blocks sharing a 256-byte page, a block ending inside a page,
// a block spanning pages) and no other; unowned offsets are plain storage;
// the write log, and a block model's own log, keep at most their limit.
#include <gtest/gtest.h>

#include <memory>

#include "zsim.h"
#include "zsim_fmu.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

/* Answers every read with its own mark and the offset; remembers writes. */
class Probe : public zsim::Block {
public:
    Probe(zsim::Chip &chip, std::uint32_t mark, std::uint32_t base, std::uint32_t size)
        : Block(chip, "probe", zsim::REGISTERS, base, size), mark_(mark)
    {
    }
    std::uint32_t read(std::uint32_t off, unsigned) override { return mark_ << 24 | off; }
    void write(std::uint32_t off, unsigned, std::uint32_t value) override
    {
        last_off = off;
        last_value = value;
    }
    std::uint32_t last_off = ~0u, last_value = 0;

private:
    std::uint32_t mark_;
};

struct Span {
    std::uint32_t mark, base, size;
};
/* Three blocks in one page, one ending mid-page, one over three pages with
   ragged ends, one ending inside a word, in a stretch of the register window
   no model uses. */
constexpr Span kSpans[] = {
    {0xA1, 0x30010, 0x10}, {0xA2, 0x30020, 0x08}, {0xA3, 0x300F0, 0x20},
    {0xA4, 0x30180, 0x40}, {0xA5, 0x30240, 0x2C0}, {0xA6, 0x30560, 0x06},
};

class SimRegisters : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zsim::Chip &chip = zsim::Chip::instance();
        for (const Span &s : kSpans) {
            auto p = std::make_unique<Probe>(chip, s.mark, s.base, s.size);
            probes().push_back(p.get());
            chip.add_block(std::move(p));
        }
    }
    static std::vector<Probe *> &probes()
    {
        static std::vector<Probe *> all;
        return all;
    }
    void SetUp() override
    {
        zsim::install_and_reset();
        base = ZVL_RegBaseGet(0);
        ASSERT_NE(0u, base);
    }
    void TearDown() override { zsim::Chip::instance().reset(); }
    uintptr_t base = 0;
};

TEST_F(SimRegisters, EveryOffsetReachesItsOwnerOnly)
{
    zsim::Chip &chip = zsim::Chip::instance();
    for (std::uint32_t off = 0x30000; off < 0x30600; off += 4) {
        const Span *owner = nullptr;
        for (const Span &s : kSpans)
            if (off >= s.base && off < s.base + s.size)
                owner = &s;
        SCOPED_TRACE(testing::Message() << std::hex << "offset 0x" << off);
        if (owner) {
            EXPECT_EQ(owner->mark << 24 | (off - owner->base), ZVL_RegRead32(base + off));
        } else {
            /* Plain storage: what was written reads back, and the driver's
               value is what the chip holds. */
            ZVL_RegWrite32(base + off, 0x5A000000u | off);
            EXPECT_EQ(0x5A000000u | off, ZVL_RegRead32(base + off));
            EXPECT_EQ(0x5A000000u | off, chip.peek(zsim::REGISTERS, off));
        }
    }
    /* A write reaches the owner at its own offset. */
    ZVL_RegWrite32(base + 0x30024, 7);
    EXPECT_EQ(4u, probes()[1]->last_off);
    EXPECT_EQ(7u, probes()[1]->last_value);
    ZVL_RegWrite32(base + 0x304FC, 9);
    EXPECT_EQ(0x2BCu, probes()[4]->last_off);
}

TEST_F(SimRegisters, TheWriteLogKeepsItsLimit)
{
    zsim::Chip &chip = zsim::Chip::instance();
    const std::size_t start = chip.writes().size();
    chip.set_write_log_limit(start + 3);
    for (std::uint32_t i = 0; i < 5; i++)
        ZVL_RegWrite32(base + 0x30580, i);
    ASSERT_EQ(start + 3, chip.writes().size()); /* the first ones are kept */
    EXPECT_EQ(2u, chip.writes().back().value);
    EXPECT_EQ(4u, chip.peek(zsim::REGISTERS, 0x30580)); /* the register saw every write */

    /* A block model's own access log keeps the same limit: a driver brought
       up again and again in one process must not grow it without end. */
    zsim::Fmu &fmu = chip.block<zsim::Fmu>();
    fmu.clear_log();
    chip.set_write_log_limit(2);
    for (std::uint32_t i = 0; i < 4; i++)
        ZVL_RegWrite32(base + zsim::Fmu::kBase + zsim::Fmu::kGlobals, i);
    (void)ZVL_RegRead32(base + zsim::Fmu::kBase + zsim::Fmu::kGlobals);
    ASSERT_EQ(2u, fmu.log().size());
    EXPECT_EQ(1u, fmu.log().back().value);
    EXPECT_EQ(3u, fmu.global(0)); /* the block saw every write */

    chip.clear_writes();
    fmu.clear_log();
    chip.set_write_log_limit(0);
    ZVL_RegWrite32(base + 0x30580, 1);
    ZVL_RegWrite32(base + zsim::Fmu::kBase + zsim::Fmu::kGlobals, 1);
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_TRUE(fmu.log().empty());

    chip.reset();
    EXPECT_EQ(zsim::Chip::kDefaultLogLimit, chip.write_log_limit());
}

} // namespace
