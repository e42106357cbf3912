// The free-buffer-pool groups on the simulated FMU: the registers at init,
// the index ranges of each level, the select-mode rules between parents and
// children, what a create writes, the descriptor chains and their bases, the
// pool attach and the counter the queue-node status reads.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "fmu/fmu_fixture.h"
#include "hardware/zelvane3/zvi_hw_fmu_bases.h"
#include "hardware/zelvane3/zvi_hw_fmu_fbp.h"
#include "zdrv_qnode.h"

namespace {

constexpr ZV_status kOk = ZV_OK;
ZV_status refused(ZV_U32 code) { return ZV_STATUS_OF(code); }

class FbpTest : public FmuTest {
protected:
    void SetUp() override
    {
        FmuTest::SetUp();
        ASSERT_TRUE(up()) << std::hex << status();
    }
    ZVI_fmu_fbp_state &fbp() { return *fmu().fbp; }

    ZV_status l1(ZV_U8 mode, ZV_U32 *out, ZV_U32 weight = 0)
    {
        return ZVI_FmuFbpL1GroupCreate(0, mode, &weight, out);
    }
    ZV_status l2(ZV_U8 selector, ZV_U8 mode, ZV_U16 parent, ZV_U32 *out, ZV_U32 weight = 0)
    {
        return ZVI_FmuFbpL2GroupCreate(0, selector, mode, &weight, parent, out);
    }
    ZV_status l3(ZV_U8 selector, ZV_U8 mode, ZV_U16 parent, ZV_U32 *out, ZV_U32 weight = 0)
    {
        return ZVI_FmuFbpL3GroupCreate(0, selector, mode, &weight, parent, out);
    }
    ZV_U32 timer_uses()
    {
        ZV_U32 n = 0;
        for (ZV_U16 u : fmu().timer_use)
            n += u;
        return n;
    }
    ZV_U32 base_address(ZV_U32 b) { return model().global(0x0C0 + 4 * b) * 8; }
    ZV_U32 base_extent(ZV_U32 b) { return model().global(0x0E0 + 4 * b) * 8; }
    ZV_U32 base_bus(ZV_U32 b) { return (model().global(0x114) >> (3 * b)) & 7; }
    /* A word of chip memory on (bus, bank 0) at a bus address. */
    ZV_U32 chip_word(ZV_U32 bus, ZV_U32 address)
    {
        const ZV_U32 vbank = ZVI_MemoryVbankOfBusBank(ZVI_MemoryMapGet(0), bus, 0);
        return zvl_be_load32(ZVI_MemoryOffsetOfVbank(vbank) + address);
    }
};

TEST_F(FbpTest, InitLeavesEveryGroupEmptyAndUnlinked)
{
    EXPECT_EQ(15u, model().fbp_l1_empty());
    EXPECT_EQ(0xFFFFu, model().fbp_l2_empty());
    EXPECT_EQ(0xFFFFFFFFu, model().fbp_l3_empty(0));
    EXPECT_EQ(0xFFFFFFFFu, model().fbp_l3_empty(1));
    for (ZV_U32 g = 0; g < ZVI_FBP_L2_GROUPS; g++)
        EXPECT_EQ(15u, model().fbp_l2_field(g, 0)) << g;
    EXPECT_EQ(4u * 5, model().data_writes(zsim::Fmu::FbpL1Fields));
    EXPECT_EQ(16u * 7, model().data_writes(zsim::Fmu::FbpL2Fields));
    EXPECT_EQ(64u * 15, model().data_writes(zsim::Fmu::FbpL3Fields));
    EXPECT_EQ(0u, fbp().next_l1);
}

TEST_F(FbpTest, L1GroupsAreTakenInOrderOnce)
{
    for (ZV_U32 i = 0; i < 4; i++) {
        ZV_U32 g = 99;
        ASSERT_EQ(kOk, l1(ZVI_FBP_STRICT, &g));
        EXPECT_EQ(i, g);
    }
    zdrv_test::ErrorCapture errors;
    ZV_U32 g = 99;
    EXPECT_EQ(refused(ZV_ERR_FMU_L1_GROUP_ALLOCATION), l1(ZVI_FBP_STRICT, &g));
    EXPECT_EQ(1u, errors.count(ZV_ERR_FMU_L1_GROUP_ALLOCATION));
    EXPECT_EQ(99u, g);
}

/* L1 p owns L2 (3 - p) x 4 .. + 3; L2 e owns L3 e x 4 .. + 3; a standalone
   L3 of selector s lies in (3 - s) x 16 .. + 15; lowest free first. */
TEST_F(FbpTest, IndexRangesOfTheLevels)
{
    struct Case {
        ZV_U32 level;
        ZV_U8 selector;
        ZV_U16 parent;
        std::vector<ZV_U32> taken; /* by successive creates */
        ZV_U32 full;               /* the refusal once the range is used up */
    };
    const Case cases[] = {
        {2, 0, ZVI_FBP_NO_PARENT, {12, 13, 14, 15}, ZV_ERR_FMU_L2_GROUP_ALLOCATION},
        {2, 3, ZVI_FBP_NO_PARENT, {0, 1, 2, 3}, ZV_ERR_FMU_L2_GROUP_ALLOCATION},
        {2, 4, ZVI_FBP_NO_PARENT, {}, ZV_ERR_FMU_L2_GROUP_ALLOCATION},
        {3, 0, 5, {20, 21, 22, 23}, ZV_ERR_FMU_L3_GROUP_ALLOCATION},
        {3, 1, ZVI_FBP_NO_PARENT, {32, 33, 34}, 0},
        {3, 3, ZVI_FBP_NO_PARENT, {0, 1}, 0},
        {3, 4, ZVI_FBP_NO_PARENT, {}, ZV_ERR_FMU_L3_GROUP_ALLOCATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " selector " << int{c.selector});
        for (ZV_U32 want : c.taken) {
            ZV_U32 g = 0;
            ASSERT_EQ(kOk, c.level == 2 ? l2(c.selector, 0, c.parent, &g) : l3(c.selector, 0, c.parent, &g));
            EXPECT_EQ(want, g);
        }
        if (c.full) {
            ZV_U32 g = 0;
            EXPECT_EQ(refused(c.full), c.level == 2 ? l2(c.selector, 0, c.parent, &g) : l3(c.selector, 0, c.parent, &g));
        }
    }
    EXPECT_EQ(8u, fbp().l2_count);
    EXPECT_EQ(4u, fbp().l2[5].child_count);
}

/* The first child fixes its parent's select mode; a strict L1 group takes no
   weighted first child; a refused create takes nothing. */
TEST_F(FbpTest, ChildrenShareTheirParentsSelectMode)
{
    ZV_U32 strict = 0, wrr = 0, g = 0;
    ASSERT_EQ(kOk, l1(ZVI_FBP_STRICT, &strict));
    ASSERT_EQ(kOk, l1(ZVI_FBP_WRR, &wrr, 7));

    EXPECT_EQ(refused(ZV_ERR_CANT_CREATE_L1_STRICT_L2_SHAPED), l2(0, ZVI_FBP_WRR, 0, &g, 3));
    EXPECT_EQ(0u, fbp().l2_count);
    ASSERT_EQ(kOk, l2(0, ZVI_FBP_STRICT, 0, &g));
    EXPECT_EQ(refused(ZV_ERR_SHAPING_GROUP_TYPE_INCONSISTENCY), l2(0, ZVI_FBP_WRR, 0, &g, 3));
    EXPECT_EQ(1u, fbp().l1[0].child_count);

    ASSERT_EQ(kOk, l2(1, ZVI_FBP_WRR, 1, &g, 3)); /* a weighted L1 takes either */
    EXPECT_EQ(1u, fbp().l1[1].child_select_mode);
    EXPECT_EQ(refused(ZV_ERR_SHAPING_GROUP_TYPE_INCONSISTENCY), l2(1, ZVI_FBP_STRICT, 1, &g));

    ASSERT_EQ(kOk, l3(0, ZVI_FBP_WRR, 8, &g, 2));
    EXPECT_EQ(refused(ZV_ERR_SHAPING_GROUP_TYPE_INCONSISTENCY), l3(0, ZVI_FBP_STRICT, 8, &g));
    EXPECT_EQ(1u, fbp().l2[8].child_count);

    for (ZV_U8 bad : {ZV_U8{2}, ZV_U8{7}}) {
        EXPECT_EQ(refused(ZV_ERR_BAD_SELECTION_METHOD), l1(bad, &g));
        EXPECT_EQ(refused(ZV_ERR_BAD_SELECTION_METHOD), l2(2, bad, ZVI_FBP_NO_PARENT, &g));
        EXPECT_EQ(refused(ZV_ERR_BAD_SELECTION_METHOD), l3(2, bad, ZVI_FBP_NO_PARENT, &g));
    }
    EXPECT_EQ(2u, fbp().next_l1);
    EXPECT_EQ(refused(ZV_ERR_ZDRV), l2(0, ZVI_FBP_STRICT, 4, &g));  /* no L1 group 4 */
    EXPECT_EQ(refused(ZV_ERR_ZDRV), l3(0, ZVI_FBP_STRICT, 16, &g)); /* no L2 group 16 */
}

/* A weighted chain L1 -> L2 -> L3: the registers each create leaves, and no
   timer counted for a weight. */
TEST_F(FbpTest, WeightedCreatesWriteTheirGroups)
{
    ZV_U32 a = 0, b = 0, c = 0;
    ASSERT_EQ(kOk, l1(ZVI_FBP_WRR, &a, 0x12));
    ASSERT_EQ(kOk, l2(static_cast<ZV_U8>(a), ZVI_FBP_WRR, static_cast<ZV_U16>(a), &b, 0x34));
    ASSERT_EQ(kOk, l3(0, ZVI_FBP_WRR, static_cast<ZV_U16>(b), &c, 0x56));
    ASSERT_EQ(0u, a);
    ASSERT_EQ(12u, b);
    ASSERT_EQ(48u, c);

    /* L1: arbitration 0xFF, L2 children weighted (bits 9-8), credit 1, limit 511, weight in the rate. */
    EXPECT_EQ(0x1FFu, model().fbp_l1_field(0, 0));
    EXPECT_EQ(1u, model().fbp_l1_field(0, 2));
    EXPECT_EQ(0x1212u, model().fbp_l1_field(0, 3));
    EXPECT_EQ(511u, model().fbp_l1_field(0, 4));
    EXPECT_EQ(1u << 12, model().fbp_child_map(0));

    /* L2: reset bits kept, L3 children weighted, parent 0 linked; credit 0; weight with timer 255. */
    EXPECT_EQ(0x14000Fu, model().fbp_l2_field(12, 0));
    EXPECT_EQ(0xFF3400u, model().fbp_l2_field(12, 1));
    EXPECT_EQ(0u, model().fbp_l2_field(12, 2));
    EXPECT_EQ(511u, model().fbp_l2_field(12, 3));

    /* L3: credit 1, limit 511, the weight alone in the min rate; no base selects yet. */
    EXPECT_EQ(0x56u, model().fbp_l3_field(48, 7));
    EXPECT_EQ(1u, model().fbp_l3_field(48, 8));
    EXPECT_EQ(511u, model().fbp_l3_field(48, 9));
    EXPECT_EQ(0u, model().fbp_l3_field(48, 6));
    EXPECT_EQ(0u, fbp().l3[48].standalone);
    EXPECT_EQ(12u, fbp().l3[48].parent);

    EXPECT_EQ(0u, timer_uses());
}

TEST_F(FbpTest, StandaloneGroupsHaveNoLink)
{
    ZV_U32 b = 0, c = 0;
    ASSERT_EQ(kOk, l2(2, ZVI_FBP_STRICT, ZVI_FBP_NO_PARENT, &b));
    EXPECT_EQ(15u, model().fbp_l2_field(b, 0)); /* no parent, no enable */
    EXPECT_EQ(1u, model().fbp_l2_field(b, 2));
    ASSERT_EQ(kOk, l3(2, ZVI_FBP_STRICT, ZVI_FBP_NO_PARENT, &c));
    EXPECT_EQ(16u, c);
    EXPECT_EQ(1u, fbp().l3[c].standalone);
    EXPECT_EQ(ZVI_FBP_STANDALONE_L3, fbp().l3[c].parent);
    EXPECT_EQ(1u, model().fbp_l3_field(c, 8));
    for (ZV_U32 g = 0; g < 4; g++)
        EXPECT_EQ(0u, model().fbp_child_map(g));
}

/* A max rate paces with a timer: it counts one use; a weight counts none. */
TEST_F(FbpTest, RateWritersCountOnlyRealTimers)
{
    ASSERT_EQ(kOk, ZVI_HwFmuFbpGroupRateSet(&fmu(), 3, ZVI_FMU_L3, ZVI_FMU_SLOT_MAX, 40, 2));
    EXPECT_EQ(0x280202u, model().fbp_l3_field(3, 11));
    EXPECT_EQ(1u, fmu().timer_use[40]);
    ASSERT_EQ(kOk, ZVI_HwFmuFbpGroupRateSet(&fmu(), 5, ZVI_FMU_L2, ZVI_FMU_SLOT_MAX, 41, 3));
    EXPECT_EQ(0x290303u, model().fbp_l2_field(5, 4));
    ASSERT_EQ(kOk, ZVI_HwFmuFbpGroupRateSet(&fmu(), 1, ZVI_FMU_L2, ZVI_FMU_SLOT_MIN, 255, 9));
    EXPECT_EQ(2u, timer_uses());
    EXPECT_EQ(refused(ZV_ERR_ZDRV), ZVI_HwFmuFbpGroupRateSet(&fmu(), 1, ZVI_FMU_L3, ZVI_FMU_SLOT_MAX, 255, 1));

    model().set(zsim::Fmu::FbpL1Fields, 2 << 4 | 3, 0xAB123456);
    ASSERT_EQ(kOk, ZVI_HwFmuFbpGroupRateSet(&fmu(), 2, ZVI_FMU_L1, ZVI_FMU_SLOT_MAX, 0, 0));
    EXPECT_EQ(0xAB000000u, model().fbp_l1_field(2, 3));
    EXPECT_EQ(2u, timer_uses()); /* a cleared rate uses no timer */

    /* A byte-shaped limit is written in 256-byte units with its default index. */
    ASSERT_EQ(kOk, ZVI_HwFmuFbpGroupCreditLimitSet(&fmu(), 7, ZVI_FMU_L3, ZVI_FMU_SLOT_MAX, 0x2000, 1, 3));
    EXPECT_EQ(0x1620u, model().fbp_l3_field(7, 13));
}

/* Descriptor chains per bus, their bases, the pool attach and the counter. */
TEST_F(FbpTest, PoolsAttachInsideTheirBusBase)
{
    const ZV_U32 counts[4] = {5, 0, 3, 0};
    ZV_U32 addresses[4] = {}, second = 0;
    ASSERT_EQ(kOk, ZVI_HwFmuFbpHierqBdBaseMalloc(0, counts, addresses, &second, 0));
    EXPECT_EQ(0u, second);
    for (ZV_U32 bus : {0u, 2u}) {
        SCOPED_TRACE(bus);
        EXPECT_EQ(0u, addresses[bus] % 32);
        for (ZV_U32 j = 0; j < counts[bus]; j++)
            EXPECT_EQ(addresses[bus] + 16 * (j + 1), chip_word(bus, addresses[bus] + 16 * j)) << j;
        EXPECT_EQ(0u, chip_word(bus, addresses[bus] + 16 * counts[bus])); /* one zero link ends it */
    }
    EXPECT_EQ(0u, addresses[1]);
    /* Base 0 on bus 0, base 1 on bus 2, each over its chain. */
    EXPECT_EQ(addresses[0], base_address(0));
    EXPECT_EQ(80u, base_extent(0));
    EXPECT_EQ(addresses[2], base_address(1));
    EXPECT_EQ(48u, base_extent(1));
    EXPECT_EQ(2u, base_bus(1));

    ZV_U32 g = 0;
    ASSERT_EQ(kOk, l3(0, ZVI_FBP_STRICT, ZVI_FBP_NO_PARENT, &g));
    ASSERT_EQ(kOk, ZVI_HwFmuFbpAttachFifoToLayer3g(0, 2, g, addresses[2] + 16, addresses[2] + 32, 2));
    EXPECT_EQ(2u, model().fbp_l3_field(g, 0)); /* 16 bytes past the base, in 8-byte units */
    EXPECT_EQ(4u, model().fbp_l3_field(g, 1));
    EXPECT_EQ(2u, model().fbp_l3_field(g, 2));
    EXPECT_EQ(1u | 1u << 3, model().fbp_l3_field(g, 6)); /* start and end on base 1 */
    EXPECT_EQ(0xFFFFFFFFu & ~(1u << (g & 31)), model().fbp_l3_empty(g >> 5));
    EXPECT_EQ(2u, ZVI_HwFmuFbpL3counterGet(0, g));
    model().set_fbp_l3_counter(g, 0x7FFFF);
    EXPECT_EQ(0x7FFFFu, ZVI_HwFmuFbpL3counterGet(0, g));
    EXPECT_EQ(refused(ZV_ERR_ZDRV), ZVI_HwFmuFbpL3counterGet(0, 64));

    /* Outside the base, or on a bus with none: refused, nothing written. */
    EXPECT_EQ(refused(ZV_ERR_NO_FMU_BASE_SET), ZVI_HwFmuFbpAttachFifoToLayer3g(0, 2, 5, addresses[2], addresses[2] + 48, 3));
    EXPECT_EQ(refused(ZV_ERR_NO_FMU_BASE_SET), ZVI_HwFmuFbpAttachFifoToLayer3g(0, 3, 5, 0x1000, 0x1010, 1));
    EXPECT_EQ(0u, model().fbp_l3_field(5, 2));

    ASSERT_EQ(kOk, ZVI_HwFmuFbpL1eL1cSet(0, 2, 1234));
    EXPECT_EQ(1234u, model().fbp_l1_field(2, 1));
    EXPECT_EQ(15u & ~4u, model().fbp_l1_empty());
}

/* A further area on a bus widens the bus's base over both, whether they lie
   apart, touch or overlap. */
TEST_F(FbpTest, FurtherAreasWidenTheBusBase)
{
    struct Case {
        ZV_U32 a, s;        /* the new area */
        ZV_U32 from, to;    /* what the base maps afterwards */
    };
    const ZV_U32 B = 0x100000, E = 0x1000;
    const Case cases[] = {
        {B + 0x2000, 0x100, B, B + 0x2100},  /* beyond its end */
        {B - 0x3000, 0x100, B - 0x3000, B + E}, /* below its start */
        {B + E, 0x800, B, B + E + 0x800},    /* touching its end */
        {B + 0x800, 0x1000, B, B + 0x1800},  /* overlapping its end */
        {B - 0x100, 0x200, B - 0x100, B + E}, /* overlapping its start */
        {B + 0x100, 0x100, B, B + E},        /* inside */
        {B - 0x100, E + 0x200, B - 0x100, B + E + 0x100}, /* around it */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.a << "+" << c.s);
        for (ZV_U8 &u : fmu().base_in_use)
            u = 0;
        ZVI_HwFmuBasesInit(&fmu());
        ZV_U32 addresses[4] = {0, 0, 0, B}, sizes[4] = {0, 0, 0, E};
        ASSERT_EQ(kOk, ZVI_HwFmuFbpConnectBasesToBuses(0, addresses, sizes));
        addresses[3] = c.a;
        sizes[3] = c.s;
        ASSERT_EQ(kOk, ZVI_HwFmuFbpConnectBasesToBuses(0, addresses, sizes));
        EXPECT_EQ(c.from, base_address(0));
        EXPECT_EQ(c.to - c.from, base_extent(0));
        EXPECT_EQ(c.to - c.from, sizes[3]);
        EXPECT_EQ(3u, base_bus(0));
        EXPECT_EQ(1, fmu().base_in_use[0] + fmu().base_in_use[1]);
    }
    ZV_U32 addresses[4] = {0, 0, 0, B + 0x3FF000}, sizes[4] = {0, 0, 0, 0x2000};
    EXPECT_EQ(refused(ZV_ERR_FMU_BASE_TOO_BIG), ZVI_HwFmuFbpConnectBasesToBuses(0, addresses, sizes));
}

TEST_F(FbpTest, SecondAreaHasItsOwnClearedBase)
{
    const ZV_U32 counts[4] = {2, 0, 0, 0};
    ZV_U32 addresses[4] = {}, second = 0;
    ASSERT_EQ(kOk, ZVI_HwFmuFbpHierqBdBaseMalloc(0, counts, addresses, &second, 4));
    ASSERT_NE(0u, second);
    EXPECT_EQ(0u, second % 16);
    EXPECT_EQ(second, base_address(1));
    EXPECT_EQ(64u, base_extent(1));
    EXPECT_EQ(0u, base_bus(1));
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(0u, chip_word(bus, second + 4 * w));

    const ZV_U32 big[4] = {0x40001, 0, 0, 0};
    EXPECT_EQ(refused(ZV_ERR_FMU_BASE_TOO_BIG), ZVI_HwFmuFbpHierqBdBaseMalloc(0, big, addresses, &second, 0));
    const ZV_U32 none[4] = {};
    for (ZV_U32 b = 2; b < ZVI_FMU_BASES; b++)
        fmu().base_in_use[b] = 1;
    EXPECT_EQ(refused(ZV_ERR_NO_FREE_FMU_BASES), ZVI_HwFmuFbpHierqBdBaseMalloc(0, none, addresses, &second, 1));
}

/* ZV_QNodeStatus reads a pool's counter through the L3 group the
   interworking allocation recorded at the pool's position. */
TEST_F(FbpTest, QueueNodeStatusReadsThePoolsCounter)
{
    const zvi::ChipContext c = zvi::ChipContext::of(0);
    ZVI_qnode_record *n = c.find<zvi::slot::QNode>(0);
    ASSERT_NE(nullptr, n);
    n->in_use = ZVI_QNODE_IN_USE;
    n->kind = ZVI_QNODE_KIND_IW_HIER;
    n->body.hier.groups = 1;
    n->body.hier.group[0].count = 2;
    n->body.hier.group[0].bd_pool[0] = 0x24000001;
    n->body.hier.group[0].bd_pool[1] = 0x24000002;
    n->body.hier.group[0].fifo[0] = 9;
    n->body.hier.group[0].fifo[1] = ZVI_QNODE_FIFO_NONE;
    model().set_fbp_l3_counter(9, 77);

    ZV_U32 counter = 1, l3 = 1;
    ASSERT_EQ(kOk, ZVI_FmuFbpPoolCounterGet(0, 0x24000001, &counter, &l3));
    EXPECT_EQ(77u, counter);
    EXPECT_EQ(9u, l3);
    for (ZV_handle pool : {ZV_handle{0x24000002}, ZV_handle{0x24000003}}) {
        ASSERT_EQ(kOk, ZVI_FmuFbpPoolCounterGet(0, pool, &counter, &l3));
        EXPECT_EQ(0u, counter);
        EXPECT_EQ(255u, l3);
    }
}

} // namespace
