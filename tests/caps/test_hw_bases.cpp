// Register block bases, per-chip constants and the revision decode.
#include <gtest/gtest.h>

#include <map>

#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "zsim_identity.h"

namespace {

// Pins the fixed numbers of the chip layer: block offsets by id, per-chip limits, the segment
// count for a RAM size, and the revision decoded from two identification words. The tests set up
// no chip or registry and share no state, so each can run alone. Identification words come either
// from word0() and word1() or from the simulator, and both kinds go through the same
// revision_of().
TEST(HwBases, EveryBlockIdHasItsOffset)
{
    const std::map<ZV_U32, ZV_U32> expected = {
        {0, 0x7000},   {1, 0x6000},   {2, 0xFB00},   {3, 0x25400},  {4, 0x25400},  {5, 0x25400},
        {6, 0x25620},  {8, 0xA000},   {10, 0x12000}, {11, 0xC600},  {13, 0x14000}, {14, 0xD000},
        {15, 0xB000},  {16, 0xC200},  {17, 0x25000}, {18, 0x3000},  {19, 0xC240},  {20, 0xC280},
        {21, 0x10000}, {22, 0x10100}, {23, 0x10200}, {24, 0x10400}, {25, 0x10600}, {26, 0x10700},
        {27, 0x10800}, {28, 0x10A00}, {29, 0x2000},  {30, 0x2800},  {31, 0x5800},  {32, 0x10E00},
        {33, 0x8000},  {34, 0x8280},  {35, 0x25580}, {36, 0x6400},  {37, 0x10C00}, {38, 0x11400},
        {39, 0x11800}, {40, 0x10F00}, {41, 0x8288},  {42, 0x10F08},
    };
    // Walking ids 0 to 63 covers the gaps as well: 7, 9, 12 and everything from 43 up must give
    // ZVI_HW_NO_BLOCK, so a block added to the driver fails here until the map lists it. Ids 3, 4
    // and 5 share one offset.
    for (ZV_U32 id = 0; id < 64; id++) {
        auto it = expected.find(id);
        const ZV_U32 want = it == expected.end() ? ZVI_HW_NO_BLOCK : it->second;
        EXPECT_EQ(ZVI_HwBaseGet(id), want) << "block id " << id;
    }
    // Ids with the top bit set would be negative in a signed comparison and slip under an upper
    // bound, so they are tried separately.
    EXPECT_EQ(ZVI_HwBaseGet(0xFFFFFFFFu), ZVI_HW_NO_BLOCK);
    EXPECT_EQ(ZVI_HwBaseGet(0x80000000u), ZVI_HW_NO_BLOCK);
}

TEST(HwBases, HelpersAddTheirBlockToTheWindow)
{
    const uintptr_t window = 0x40000000u;
    // Instances lie 0x800 apart, counted from the offset of block 18: instance 3 is at 0x3000 + 3
    // * 0x800 = 0x4800.
    EXPECT_EQ(ZVI_HwZmmBase(window, 0), window + 0x3000);
    EXPECT_EQ(ZVI_HwZmmBase(window, 2), window + 0x4000);
    EXPECT_EQ(ZVI_HwZmmBase(window, 3), window + 0x4800);
    EXPECT_EQ(ZVI_FunctionDisableBaseGet(window), window + 0x10F00);
    EXPECT_EQ(ZVI_HwHostBiuGet(window), window + 0x10A00);
}

TEST(HwConstants, FiguresOfTheChipFamily)
{
    EXPECT_EQ(ZVI_HwGetSysclk(), 450000000u);
    EXPECT_EQ(ZVI_HwEnetMaxNumGet(), 16u);
    EXPECT_EQ(ZVI_HwXgiMaxNumGet(), 2u);
    EXPECT_EQ(ZVI_HwUpiMaxNumGet(), 4u);
    EXPECT_EQ(ZVI_HwTdmMaxNumGet(), 16u);
    ZV_U16 phys = 0;
    ZVI_HwUpiMaxPhyNumGet(&phys);
    EXPECT_EQ(phys, 288u);
    EXPECT_EQ(ZVI_HwTguMaxNumGet(), 16u);
    EXPECT_EQ(ZVI_NumZelcoresPerZelhive(), 3u);
    EXPECT_EQ(ZVI_HwHspiType(), 0xC4u);
    EXPECT_EQ(ZVI_HwEthernetDpsType(), 0xC4u);
    EXPECT_EQ(ZVI_HwDpsIwGlobalStatsTables(), 96u);
    EXPECT_EQ(ZVI_DebugDumpSizeGet(), 0x10000u);
    EXPECT_EQ(ZVI_QnodeIwMinBufSize(), 768u);
    EXPECT_EQ(ZVI_HwIwFbpMaxBuffers(), 0x7FFFFu);
    EXPECT_EQ(ZVI_FmuFifoGroupSizeGet(), 8u);
    EXPECT_EQ(ZVI_HwPolicerSupported(), 1u);
    EXPECT_EQ(ZVI_PktShapingGroupTqCheck(), 0u);
    EXPECT_EQ(ZVI_HwFbpBusCheck(3), 0u);
    EXPECT_EQ(ZVI_HwClockRecDcoRegistersGet(), 0u);
    EXPECT_EQ(ZVI_HwLagDeviceCommit(nullptr), 0u);
    EXPECT_EQ(ZVI_DpsPlacementCheck(), 0u);
    // Preloaded with a nonzero value, so the zero expected below proves that the call wrote the
    // depth.
    ZV_U32 depth = 0xDEAD;
    EXPECT_EQ(ZVI_HwFlowChannelQDepth(0x08000001u, nullptr, &depth, 1), 0u);
    EXPECT_EQ(depth, 0u);
    EXPECT_EQ(ZVI_GetMasterKeyOffset(0), 1u);
    EXPECT_EQ(ZVI_GetMasterKeyOffset(7), 15u);
}

TEST(HwConstants, PceInternalRamSegments)
{
    struct Case {
        ZV_U32 size, segments, overflow;
    };
    // The count is size / 4096 + 1, capped at 8, and overflow is set once it exceeds 5. An exact
    // multiple therefore takes one more segment: 20479 gives 4 + 1 = 5 without overflow, 20480
    // gives 5 + 1 = 6 with it.
    const Case cases[] = {
        {0, 1, 0},     {4095, 1, 0},  {4096, 2, 0},  {20479, 5, 0},
        {20480, 6, 1}, {28671, 7, 1}, {28672, 8, 1}, {100000, 8, 1}, {0xFFFFFFFFu, 8, 1},
    };
    for (const Case &c : cases) {
        ZV_U32 segments = 0xEEEEEEEE, overflow = 0xEEEEEEEE;
        EXPECT_EQ(ZVI_PceIntRamAllocGet(3, c.size, &segments, &overflow), 0u);
        EXPECT_EQ(segments, c.segments) << "size " << c.size;
        EXPECT_EQ(overflow, c.overflow) << "size " << c.size;
    }
}

/* Identification words built from their fields. */
ZV_U32 word0(ZV_U32 f, ZV_U32 v, ZV_U32 r) { return ((r & 1u) << 31) | (v << 27) | (f << 19); }
// R is split across the words: its lowest bit is bit 31 of word 0 and the rest starts at bit 0 of
// word 1. R = 2 thus leaves bit 31 clear and makes word 1 equal to 1.
ZV_U32 word1(ZV_U32 r) { return r >> 1; }

TEST(HwDeviceInfo, RevisionDecodeTable)
{
    struct Case {
        ZV_U32 f, v, r, revision;
    };
    // F picks the family and one exact V and R pair picks the later revision: F 3 gives 4 only for
    // V 1, R 2, and F 4 gives 6 only for V 1, R 1. F 5 gives 7 in each row, and an unknown F falls
    // back to 3.
    const Case cases[] = {
        {3, 1, 1, 3}, {3, 1, 2, 4}, {3, 1, 0, 3}, {3, 0, 2, 3}, {3, 2, 2, 3}, {3, 1, 3, 3},
        {4, 1, 0, 5}, {4, 1, 1, 6}, {4, 0, 1, 5}, {4, 1, 2, 5}, {5, 0, 0, 7}, {5, 1, 1, 7},
        {5, 15, 15, 7}, {0, 0, 0, 3}, {2, 1, 2, 3}, {6, 1, 1, 3}, {0xFF, 15, 15, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zvi::hw_device::revision_of(word0(c.f, c.v, c.r), word1(c.r)), c.revision)
            << "F " << c.f << " V " << c.v << " R " << c.r;
    /* Word 1 bits above 2 belong to nothing. */
    EXPECT_EQ(zvi::hw_device::revision_of(word0(3, 1, 0), 0xFFFFFFF9u), 4u);
}

TEST(HwDeviceInfo, SimulatorRevisionsDecodeToThemselves)
{
    // The simulator's encoder and the driver's decoder must agree on 3 to 7, the range words_of()
    // accepts; its neighbours 2 and 8 throw.
    for (unsigned revision = 3; revision <= 7; revision++) {
        std::uint32_t w0, w1;
        zsim::Identity::words_of(revision, w0, w1);
        EXPECT_EQ(zvi::hw_device::revision_of(w0, w1), revision);
    }
    std::uint32_t w0, w1;
    EXPECT_THROW(zsim::Identity::words_of(2, w0, w1), std::invalid_argument);
    EXPECT_THROW(zsim::Identity::words_of(8, w0, w1), std::invalid_argument);
}

} // namespace
