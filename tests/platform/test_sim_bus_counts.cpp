// The simulated chip's bus counters: register reads and writes by window,
// chip-memory reads and writes through the big-endian accessors by bus,
// host-command round trips; what the models and the tests' own inspection
// touch is not the driver's traffic; the counts clear on demand and at a
// reset, and chip memory is not counted while several threads may run.
#include <gtest/gtest.h>

#include "zsim.h"
#include "zsim_zmm.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

class SimBusCounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        zsim::install_and_reset();
        regs = ZVL_RegBaseGet(0);
        ASSERT_NE(0u, regs);
        for (unsigned b = 0; b < 4; b++) {
            mem[b] = chip.mapped_at(b);
            ASSERT_NE(0u, mem[b]) << "bus " << b;
        }
        chip.clear_bus_counts();
    }
    void TearDown() override { chip.reset(); }
    zsim::Chip &chip = zsim::Chip::instance();
    uintptr_t regs = 0;
    uintptr_t mem[4] = {};
};

TEST_F(SimBusCounts, EachAccessCountsOnceAgainstItsBusAndKind)
{
    ZVL_RegWrite32(regs + 0x30580, 1);
    ZVL_RegWrite16(regs + 0x30584, 2);
    (void)ZVL_RegRead8(regs + 0x30580);
    ZVL_RegUpdate32(regs + 0x30588, 0xF, 3); /* a read and a write */

    zvl_be_store32(mem[0] + 0x100, 1);
    zvl_be_store64(mem[0] + 0x108, 2); /* one access, whatever its width */
    zvl_be_store8(mem[1] + 0x10, 3);
    (void)zvl_be_load16(mem[2] + 0x20);
    (void)zvl_be_load32(mem[3] + 0x40);
    (void)zvl_be_load32(mem[3] + 0x44);
    zvl::Field{0x200, 4, 4}.store(mem[1], 5); /* a record field: read-modify-write */
    alignas(4) unsigned char host_word[4] = {};
    zvl_be_store32(reinterpret_cast<uintptr_t>(host_word), 7); /* outside every bus */

    const zsim::BusCounts c = chip.bus_counts();
    EXPECT_EQ(2u, c.reg_reads[0]);
    EXPECT_EQ(3u, c.reg_writes[0]);
    EXPECT_EQ(0u, c.reg_reads[1] + c.reg_writes[1]);
    const std::uint64_t reads[5] = {0, 1, 1, 2, 0}, writes[5] = {2, 2, 0, 0, 1};
    for (unsigned b = 0; b < 5; b++) {
        EXPECT_EQ(reads[b], c.mem_reads[b]) << "bus " << b;
        EXPECT_EQ(writes[b], c.mem_writes[b]) << "bus " << b;
    }
    EXPECT_EQ(4u, c.memory_reads());
    EXPECT_EQ(5u, c.memory_writes());
    EXPECT_EQ(5u, c.registers());

    /* A snapshot's difference is what happened since. */
    zvl_be_store32(mem[2], 9);
    const zsim::BusCounts d = chip.bus_counts().since(c);
    EXPECT_EQ(1u, d.mem_writes[2]);
    EXPECT_EQ(0u, d.memory_reads() + d.registers());
}

TEST_F(SimBusCounts, ModelAndInspectionTrafficIsNotTheDrivers)
{
    /* The tests' own view of chip memory. */
    chip.set_mem32(zsim::PARAMETER, chip.layout().bus[0].start + 0x40, 5);
    EXPECT_EQ(5u, chip.mem32(zsim::PARAMETER, chip.layout().bus[0].start + 0x40));
    {
        zsim::Unmetered model;
        zvl_be_store32(mem[1], 1);
    }
    /* A ZMM command round trip: whatever the model does in chip memory to
       answer it happens inside the register write and is the model's. */
    chip.clear_bus_counts();
    ZVL_RegWrite32(regs + zsim::Zmm::kBase + zsim::Zmm::kStride + zsim::Zmm::kCommand, zsim::Zmm::kBusy);
    (void)ZVL_RegRead32(regs + zsim::Zmm::kBase + zsim::Zmm::kStride + zsim::Zmm::kCommand);
    const zsim::BusCounts c = chip.bus_counts();
    EXPECT_EQ(1u, c.host_commands);
    EXPECT_EQ(2u, c.registers());
    EXPECT_EQ(0u, c.memory_reads() + c.memory_writes());

    /* A sleep runs the models: their chip-memory traffic is not counted. */
    ASSERT_EQ(ZV_OK, ZVL_Delay(10));
    EXPECT_EQ(0u, chip.bus_counts().memory_writes());
}

TEST_F(SimBusCounts, ClearResetAndThreadedMode)
{
    ZVL_RegWrite32(regs + 0x30580, 1);
    zvl_be_store32(mem[0], 1);
    chip.clear_bus_counts();
    EXPECT_EQ(0u, chip.bus_counts().registers() + chip.bus_counts().memory_writes());

    /* Several threads may call the driver: chip memory is not counted then
       (the registers still are, under the bus lock). */
    chip.set_threaded(true);
    zvl_be_store32(mem[0], 1);
    ZVL_RegWrite32(regs + 0x30580, 1);
    chip.set_threaded(false);
    EXPECT_EQ(0u, chip.bus_counts().memory_writes());
    EXPECT_EQ(1u, chip.bus_counts().registers());
    zvl_be_store32(mem[0], 1);
    EXPECT_EQ(1u, chip.bus_counts().mem_writes[0]);

    chip.reset();
    EXPECT_EQ(0u, chip.bus_counts().registers() + chip.bus_counts().memory_writes());
}

} // namespace
