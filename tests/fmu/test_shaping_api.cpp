// The public shaping calls: bridgedemo's shaping tree on a hierarchical
// device, the handle and configuration refusals, the lock, and blocks.
#include <gtest/gtest.h>

#include <vector>

#include "fmu_fixture.h"
#include "zsim_semaphores.h"

namespace {

class ShapingApiTest : public FmuTest {
protected:
    void SetUp() override
    {
        FmuTest::SetUp();
        ASSERT_TRUE(up()) << std::hex << status();
    }
    static constexpr ZV_fmu_shaping_wfq kWfq{10000};
};

/* Block of one L1 group, a WFQ L1 group of weight 10,000 at its index 0,
   two hardware WFQ L2 groups under it; each enabled after its create. */
TEST_F(ShapingApiTest, BridgedemoTree)
{
    /* A device of the Ethernet module (its create hangs the FMU record): the
       commit wants the port's device in the MAC. */
    const ZV_handle dev = device(enet_port_handle(20, 3), 0, ZVI_DEV_ENET);
    ASSERT_EQ(ZVI_FMU_NO_L1, fdev(dev).l1_group);
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle b = ZV_ShapingBlockCreate(0, 0, 1, 8);
    ASSERT_EQ(0xA8200000u, b & 0xFFFC0000u) << std::hex << b;
    const ZV_U32 first = b & 0xFFFF;

    const ZV_handle l1 = create(dev, l1_config(ZV_FMU_SHAPING_WFQ, &kWfq, b, 0));
    ASSERT_EQ(0xA8000000u | first, l1) << std::hex << l1;
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupEnable(l1));
    ZV_handle l2[2];
    for (ZV_handle &h : l2) {
        h = create(l1, l2_config(ZV_FMU_SHAPING_WFQ, &kWfq));
        ASSERT_EQ(0xA8100000u, h & 0xFFFC0000u) << std::hex << h;
        ASSERT_EQ(ZV_OK, ZV_ShapingGroupEnable(h));
    }

    /* The device hangs on mask 0, selecting WFQ among its L1 groups; the L1
       group is on the mask's map and selects WFQ among its L2 children. */
    EXPECT_EQ(0u, fdev(dev).mask);
    EXPECT_EQ(5u, rec(dev).tod_kind);
    EXPECT_EQ(1u, model().mask_select() & 3);
    EXPECT_EQ(1u << (first & 31), model().mask_map(0, first >> 5));
    EXPECT_EQ(1u, (model().l1_field(first, 0) >> 22) & 3);
    EXPECT_EQ(10000u, model().l1_field(first, 3));
    EXPECT_EQ(60u, model().l1_field(first, 4) & 0x1FF); /* 0x1E000 bits in 2048-bit units */
    for (ZV_handle h : l2) {
        const ZV_U32 i = h & 0xFFFF;
        EXPECT_EQ((first << 16) | (1u << 25), model().l2_field(i, 0) & 0x03FF0000u) << i;
        EXPECT_EQ(10000u, model().l2_field(i, 1)) << i;
        EXPECT_EQ(60u | (1u << 12), model().l2_field(i, 3) & 0x11FFu) << i;
        EXPECT_EQ(1u, model().l2_field(i, 2)) << i; /* min credit */
        EXPECT_NE(0u, model().child_map(first, i >> 5) & (1u << (i & 31))) << i;
        EXPECT_EQ(first, fmu().l2[i].parent_l1);
    }
    EXPECT_EQ(2, fmu().l1[first].child_count);
    EXPECT_EQ(1, ZVI_ShapingGroupIsValid(l2[1]));

    /* Torn down in the order the tree asks for. */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_SHAPING_GROUP_NOT_DELETED), ZV_ShapingBlockDelete(b)); /* a group still lives in it */
    EXPECT_EQ(err(ZV_ERR_SHAPING_GROUP_NOT_DISABLED), ZV_ShapingGroupDelete(l2[0]));
    for (ZV_handle h : l2) {
        ASSERT_EQ(ZV_OK, ZV_ShapingGroupDisable(h));
        ASSERT_EQ(ZV_OK, ZV_ShapingGroupDelete(h));
    }
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupDisable(l1));
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupDelete(l1));
    ASSERT_EQ(ZV_OK, ZV_ShapingBlockDelete(b));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ShapingBlockDelete(b)); /* no block any more */
    EXPECT_EQ(0, ZVI_ShapingGroupIsValid(l1));
    EXPECT_EQ(0, fmu().masks[0].allocated);
}

TEST_F(ShapingApiTest, CreateRefusals)
{
    const ZV_handle dev = hier_device(0);
    const ZV_handle fast = plant_enet_device(enet_port_handle(21, 2), 0);
    const auto wfq = l1_config(ZV_FMU_SHAPING_WFQ, &kWfq);
    const auto no_params = l1_config(ZV_FMU_SHAPING_WFQ, nullptr);
    auto level2 = l1_config(ZV_FMU_SHAPING_WFQ, &kWfq);
    level2.level = 2;
    struct Case {
        const char *what;
        ZV_handle parent;
        ZV_U16 type;
        const void *config;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"type 1", dev, 1, &wfq, ZV_ERR_BAD_SHAPING_TYPE},
        {"no configuration", dev, 0, nullptr, ZV_ERR_CONFIG},
        {"no parameters", dev, 0, &no_params, ZV_ERR_BAD_SHAPING_PARAMS},
        {"level 2", dev, 0, &level2, ZV_ERR_BAD_SHAPING_TYPE},
        {"a fast device", fast, 0, &wfq, ZV_ERR_DEVICE},
        {"a port", rec(dev).port, 0, &wfq, ZV_ERR_HANDLE},
        {"an error status", ZV_STATUS_OF(ZV_ERR_ZDRV), 0, &wfq, ZV_ERR_HANDLE},
    };
    for (const Case &c : cases) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(c.code), ZV_ShapingGroupCreate(c.parent, c.type, c.config)) << c.what;
        EXPECT_EQ(0u, fdev(dev).l1_group_count) << c.what;
        EXPECT_EQ(1u, errors.size()) << c.what;
    }
    /* An L2 block handle in a level-0 configuration: the group is made outside any block. */
    const auto l2_blocked = l1_config(ZV_FMU_SHAPING_WFQ, &kWfq, ZV_ShapingBlockCreate(0, 1, 2, 0), 0);
    const ZV_handle g = create(dev, l2_blocked);
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    EXPECT_EQ(0u, fmu().l1[g & 0xFFFF].l1_block);
}

TEST_F(ShapingApiTest, HandlesOfAnotherKindAreRefusedBeforeTheLock)
{
    const ZV_handle dev = hier_device(0);
    zdrv_test::ErrorCapture errors;
    zsim::HwSemaphores &sem = chip.block<zsim::HwSemaphores>();
    const unsigned polls = sem.polls(4);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ShapingGroupEnable(dev));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ShapingGroupDisable(dev));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ShapingGroupModify(dev, &kWfq));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ShapingGroupDelete(dev));
    EXPECT_EQ(polls, sem.polls(4)); /* the registry lock was not asked for */
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ShapingGroupEnable(zvi::fmu::l1_block_handle(0, 0)));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ShapingGroupEnable(zvi::fmu::l1_group_handle(0, 5))); /* not allocated */
}

TEST_F(ShapingApiTest, BlockLevelsChipsAndHandles)
{
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_SHAPING_GROUP_INVALID_GROUP_LEVEL), ZV_ShapingBlockCreate(0, 2, 4, 0));
    EXPECT_EQ(err(ZV_ERR_ZELVANE), ZV_ShapingBlockCreate(0x40000, 0, 4, 0)); /* a one-chip board */
    /* An empty block is refused at both levels and takes no block record. */
    const auto l1_before = fmu().l1_blocks[0].allocated;
    const auto l2_before = fmu().l2_blocks[0].allocated;
    for (ZV_U16 level : {0, 1}) {
        EXPECT_EQ(err(ZV_ERR_FMU_BLOCK_SIZE_TOO_BIG), ZV_ShapingBlockCreate(0, level, 0, 0)) << level;
        EXPECT_EQ(l1_before, fmu().l1_blocks[0].allocated) << level;
        EXPECT_EQ(l2_before, fmu().l2_blocks[0].allocated) << level;
    }
    const ZV_handle b = ZV_ShapingBlockCreate(0, 0, 4, 0);
    ASSERT_EQ(0xA8200000u, b);
    EXPECT_EQ(4u, fmu().l1_blocks[0].size);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(1, fmu().l1[i].in_block);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ShapingBlockDelete(zvi::fmu::l1_group_handle(0, 0)));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ShapingBlockDelete(zvi::fmu::l1_block_handle(0, 1))); /* inside, not the first */
    ASSERT_EQ(ZV_OK, ZV_ShapingBlockDelete(b));
    EXPECT_EQ(0, fmu().l1[3].in_block);
    const ZV_handle b2 = ZV_ShapingBlockCreate(0, 1, 3, 0);
    EXPECT_EQ(0xA8300000u, b2);
}

TEST_F(ShapingApiTest, ModifyRewritesTheRates)
{
    const ZV_handle dev = hier_device(0);
    const ZV_fmu_shaping_cir_eir cir{100000000ull, 4096, 0, 200000000ull, 8192, 0};
    const ZV_handle l2 = create(dev, l2_config(ZV_FMU_SHAPING_CIR_EIR, &cir));
    ASSERT_FALSE(ZV_ERROR_P(l2)) << std::hex << l2;
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupEnable(l2));
    const ZV_U32 i = l2 & 0xFFFF;
    const ZV_U32 before = model().l2_field(i, 1);
    const ZV_fmu_shaping_cir_eir faster{400000000ull, 4096, 0, 200000000ull, 8192, 0};
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupModify(l2, &faster));
    EXPECT_NE(before, model().l2_field(i, 1));
    EXPECT_EQ(0u, model().l2_field(i, 2)); /* credits restart */
    EXPECT_EQ(4096u / 2048, model().l2_field(i, 3) & 0x1FF);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS), ZV_ShapingGroupModify(l2, nullptr));
}

/* A modify of a disabled group keeps the new parameters in the group's
   record and leaves the chip as the disable left it (no credit, no rate:
   the group stays stopped); its next enable writes them. An L1 group with
   an L2 child, both WFQ, and a CIR/EIR L2 group. */
TEST_F(ShapingApiTest, ADisabledGroupsModifyWaitsForItsEnable)
{
    const ZV_handle dev = hier_device(0);
    const ZV_handle l1 = create(dev, l1_config(ZV_FMU_SHAPING_WFQ, &kWfq));
    ASSERT_FALSE(ZV_ERROR_P(l1)) << std::hex << l1;
    const ZV_handle l2 = create(l1, l2_config(ZV_FMU_SHAPING_WFQ, &kWfq));
    ASSERT_FALSE(ZV_ERROR_P(l2)) << std::hex << l2;
    for (ZV_handle h : {l1, l2})
        ASSERT_EQ(ZV_OK, ZV_ShapingGroupEnable(h));
    const ZV_U32 i1 = l1 & 0xFFFF, i2 = l2 & 0xFFFF;
    auto l1_words = [&] {
        std::vector<ZV_U32> w;
        for (ZV_U32 f = 0; f < 16; f++)
            w.push_back(model().l1_field(i1, f));
        return w;
    };
    auto l2_words = [&] {
        std::vector<ZV_U32> w;
        for (ZV_U32 f = 0; f < 8; f++)
            w.push_back(model().l2_field(i2, f));
        return w;
    };

    for (ZV_handle h : {l2, l1})
        ASSERT_EQ(ZV_OK, ZV_ShapingGroupDisable(h));
    EXPECT_EQ(0u, model().l2_field(i2, 2)) << "a disabled group's credit";
    const std::vector<ZV_U32> l1_stopped = l1_words(), l2_stopped = l2_words();
    const ZV_fmu_shaping_wfq w500{500}, w7{7};
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupModify(l2, &w500));
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupModify(l1, &w7));
    EXPECT_EQ(l1_stopped, l1_words()) << "the disabled L1 group's words after a modify";
    EXPECT_EQ(l2_stopped, l2_words()) << "the disabled L2 group's words after a modify";
    EXPECT_EQ(7u, fmu().l1[i1].min_divider);
    EXPECT_EQ(500u, fmu().l2[i2].min_divider);

    for (ZV_handle h : {l1, l2})
        ASSERT_EQ(ZV_OK, ZV_ShapingGroupEnable(h));
    EXPECT_EQ(7u, model().l1_field(i1, 3));
    EXPECT_EQ(500u, model().l2_field(i2, 1));

    /* A CIR/EIR group (on a device of its own): its limits wait too (4096
       bits: 2 units of 2048). */
    const ZV_fmu_shaping_cir_eir cir{100000000ull, 4096, 0, 200000000ull, 8192, 0};
    const ZV_handle c = create(hier_device(1), l2_config(ZV_FMU_SHAPING_CIR_EIR, &cir));
    ASSERT_FALSE(ZV_ERROR_P(c)) << std::hex << c;
    const ZV_U32 ic = c & 0xFFFF;
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupEnable(c));
    EXPECT_EQ(2u, model().l2_field(ic, 3) & 0x1FF);
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupDisable(c));
    const ZV_fmu_shaping_cir_eir larger{100000000ull, 16384, 0, 200000000ull, 8192, 0};
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupModify(c, &larger));
    EXPECT_EQ(2u, model().l2_field(ic, 3) & 0x1FF) << "the disabled group's limit after a modify";
    EXPECT_EQ(16384u, fmu().l2[ic].min_limit);
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupEnable(c));
    EXPECT_EQ(8u, model().l2_field(ic, 3) & 0x1FF);

    /* A CIR/EIR L1 group (a device's first: on no mask), whose credit is
       its only stop: no word of it moves until its enable. */
    const ZV_handle g = create(hier_device(2), l1_config(ZV_FMU_SHAPING_CIR_EIR, &cir));
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    const ZV_U32 ig = g & 0xFFFF;
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupEnable(g));
    EXPECT_EQ(2u, model().l1_field(ig, 4) & 0x1FF);
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupDisable(g));
    std::vector<ZV_U32> g_stopped;
    for (ZV_U32 f = 0; f < 16; f++)
        g_stopped.push_back(model().l1_field(ig, f));
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupModify(g, &larger));
    for (ZV_U32 f = 0; f < 16; f++)
        EXPECT_EQ(g_stopped[f], model().l1_field(ig, f)) << "the disabled L1 group's word " << f << " after a modify";
    EXPECT_EQ(16384u, fmu().l1[ig].min_limit);
    ASSERT_EQ(ZV_OK, ZV_ShapingGroupEnable(g));
    EXPECT_EQ(8u, model().l1_field(ig, 4) & 0x1FF);
}

} // namespace
