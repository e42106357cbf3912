// What reads the registry: the CRC-32 table, the revision decode through the
// registers, the SED query.
#include <gtest/gtest.h>

#include "caps_fixture.h"
#include "core/utility/zvi_utility.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_enet.h"
#include "zv_errors.h"

namespace {

// Checks driver code whose answers depend on the registry or on mapped registers: the CRC-32 table
// cached in the registry, the revision read through the register window, and the SED query. The
// tests build on RegistryTest and change its state directly, through registry fields or the
// simulated identity, before calling the driver. Order matters in two places: the CRC table is
// generated before it is read, and the register window is installed before the revision is asked
// for.
const ZV_U8 kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

using Crc32 = RegistryTest;

TEST_F(Crc32, TableIsTheGeneratorMsbFirst)
{
    ASSERT_EQ(ZVI_GenerateCrc32Table(), 0u);
    EXPECT_EQ(ZVI_RegistryGlobalLockCrc32Table(0), 0u);
    // For byte 1 the set bit starts at bit 24, reaches bit 31 after seven shifts and drops out on
    // the eighth, which leaves just the generator.
    EXPECT_EQ(ZVI_RegistryGlobalLockCrc32Table(1), 0x04C11DB7u);
    EXPECT_EQ(ZVI_RegistryGlobalLockCrc32Table(255), 0xB1F740B4u);
    /* Entry i is the CRC of the byte i: the register after shifting i in. */
    for (ZV_U32 i = 0; i < 256; i++) {
        ZV_U32 v = i << 24;
        for (int bit = 0; bit < 8; bit++)
            v = (v << 1) ^ ((v & 0x80000000u) ? 0x04C11DB7u : 0u);
        ASSERT_EQ(ZVI_RegistryGlobalLockCrc32Table(i), v) << i;
    }
}

TEST_F(Crc32, CheckValues)
{
    ASSERT_EQ(ZVI_GenerateCrc32Table(), 0u);
    // The seed is the caller's and no final inversion is applied, so the same nine digits give a
    // different value for each seed.
    EXPECT_EQ(ZVI_GetCrc32(0xFFFFFFFFu, kDigits, 9), 0x0376E6E7u);
    EXPECT_EQ(ZVI_GetCrc32(0, kDigits, 9), 0x89A1897Fu);
    EXPECT_EQ(~ZVI_GetCrc32(0, kDigits, 9), 0x765E7680u); /* the POSIX check value after inversion */
    // With no bytes to process the seed comes back unchanged.
    EXPECT_EQ(ZVI_GetCrc32(0x12345678u, kDigits, 0), 0x12345678u);
    /* The CRC runs on: two pieces give the CRC of the whole. */
    EXPECT_EQ(ZVI_GetCrc32(ZVI_GetCrc32(0xFFFFFFFFu, kDigits, 4), kDigits + 4, 5), 0x0376E6E7u);
}

TEST_F(Crc32, BuiltOnceUntilTheRegistryForgetsIt)
{
    ASSERT_EQ(ZVI_GenerateCrc32Table(), 0u);
    ZVI_registry *reg = ZVI_RegistryGlobalLockGet();
    EXPECT_EQ(reg->crc32_ready, 1u);
    // Spoiling one entry makes a rebuild visible: while crc32_ready is set, the next generate call
    // must leave the wrong value alone.
    reg->crc32_table[7] = 0xDEADBEEF; /* a second build would rewrite it */
    ASSERT_EQ(ZVI_GenerateCrc32Table(), 0u);
    EXPECT_EQ(reg->crc32_table[7], 0xDEADBEEFu);
    reg->crc32_ready = 0; /* as each system init does */
    ASSERT_EQ(ZVI_GenerateCrc32Table(), 0u);
    // The table is linear over XOR, so entry 7 is entries 1, 2 and 4 combined: 0x04C11DB7 ^
    // 0x09823B6E ^ 0x130476DC = 0x1E475005.
    EXPECT_EQ(reg->crc32_table[7], 0x1E475005u);
}

class HwDeviceInfo : public RegistryTest {};

TEST_F(HwDeviceInfo, DecodesTheIdentificationRegisters)
{
    // Without the window the query fails with a bus error, as the next test shows.
    install_register_window();
    for (ZV_U32 revision = 3; revision <= 7; revision++) {
        identity().set_revision(revision);
        // Cleared on each pass so that a revision left from the previous one cannot satisfy the
        // check.
        ZV_U32 got = 0;
        ASSERT_EQ(ZVI_HwDeviceInfoGet(0, &got), 0u);
        EXPECT_EQ(got, revision);
    }
    /* Raw words: F = 3, V = 1 with R = 1, 2, 0; F = 4, V = 1, R = 0. */
    struct Case {
        ZV_U32 word0, word1, revision;
    };
    const Case cases[] = {
        {0x80000000u | (1u << 27) | (3u << 19), 0, 3},
        {(1u << 27) | (3u << 19), 1, 4},
        {(1u << 27) | (3u << 19), 0, 3},
        {(1u << 27) | (4u << 19), 0, 5},
        {0, 0, 3},
    };
    for (const Case &c : cases) {
        identity().set_identification(c.word0, c.word1);
        ZV_U32 got = 0;
        ASSERT_EQ(ZVI_HwDeviceInfoGet(0, &got), 0u);
        EXPECT_EQ(got, c.revision) << std::hex << c.word0 << " " << c.word1;
    }
    /* The driver reads the registers, it does not write them. */
    for (const zsim::Access &a : chip.writes())
        EXPECT_FALSE(a.bus == zsim::REGISTERS && a.offset >= 0x10F00 && a.offset < 0x10F10) << std::hex << a.offset;
}

TEST_F(HwDeviceInfo, UnmappedRegistersLeaveTheRevisionUnwritten)
{
    // A marker value: both failures must leave the output alone. An unmapped chip 0 and the index
    // 4 are told apart by their status codes.
    ZV_U32 got = 0xAAAA;
    EXPECT_EQ(ZVI_HwDeviceInfoGet(0, &got), ZV_STATUS_OF(ZV_ERR_RIF_BUS_UNINITIALIZED));
    EXPECT_EQ(ZVI_HwDeviceInfoGet(4, &got), ZV_STATUS_OF(ZV_ERR_ZELVANE));
    EXPECT_EQ(got, 0xAAAAu);
}

TEST_F(HwDeviceInfo, SimulatedFusesIgnoreWritesAndReadByByte)
{
    install_register_window();
    identity().set_revision(6);
    identity().set_function_disable(0x12345678);
    // Taken before the writes, as the reference that the later read is compared with.
    const std::uint32_t w0 = identity().identification(0);
    chip.reg_write(zsim::REGISTERS, 0x10F08, 0);
    chip.reg_write(zsim::REGISTERS, 0x10F04, 0);
    EXPECT_EQ(chip.reg_read(zsim::REGISTERS, 0x10F08), w0);
    EXPECT_EQ(chip.reg_read(zsim::REGISTERS, 0x10F04), 0x12345678u);
    EXPECT_EQ(chip.reg_read(zsim::REGISTERS, 0x10F04, 1), 0x12u); /* big-endian byte lanes */
    EXPECT_EQ(chip.reg_read(zsim::REGISTERS, 0x10F06, 2), 0x5678u);
    // Reset clears the function-disable word and brings back the default revision, dropping the 6
    // set above.
    chip.reset();
    EXPECT_EQ(identity().function_disable(), 0u);
    EXPECT_EQ(zvi::hw_device::revision_of(identity().identification(0), identity().identification(1)),
              zsim::Identity::kDefaultRevision);
}

using SedQuery = RegistryTest;

TEST_F(SedQuery, OnlyChipZeroCanBeTheOperatingSystems)
{
    ZVI_registry *reg = ZVI_RegistryGlobalLockGet();
    ZV_U32 enabled = 7;
    reg->os_enet_usage = 1;
    EXPECT_EQ(ZVI_SedIsEnabled(0, &enabled), 0u);
    EXPECT_EQ(enabled, 1u);
    // Other indices are not an error, not even 4, which the revision query refuses: the call
    // succeeds and writes 0 although os_enet_usage is still set.
    for (ZV_U32 chip_index : {1u, 3u, 4u}) {
        enabled = 7;
        EXPECT_EQ(ZVI_SedIsEnabled(chip_index, &enabled), 0u);
        EXPECT_EQ(enabled, 0u);
    }
    reg->os_enet_usage = 0;
    EXPECT_EQ(ZVI_SedIsEnabled(0, &enabled), 0u);
    EXPECT_EQ(enabled, 0u);

    // With the driver state at none the query fails before it writes, so the 7 survives.
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
    enabled = 7;
    EXPECT_EQ(ZVI_SedIsEnabled(0, &enabled), ZV_STATUS_OF(ZV_ERR_ZDRV));
    EXPECT_EQ(enabled, 7u);
}

} // namespace
