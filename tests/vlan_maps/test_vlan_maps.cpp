// VLAN priority maps: the 16 entries from 8 records, the handle, refusals of
// handles that are not created VLAN maps, and reuse order of freed maps.
#define ZVI_SOURCE "../tests/vlan_maps/test_vlan_maps"
#include <array>

#include "iw/core/zvi_iw_priority_map.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "zdrv_iw_bridging.h"

namespace {

using Records = std::array<ZV_priority_vpmt_entry, ZV_IW_VPMT_RECORDS>;

// Each test starts the system itself through with_maps, since the size of the map table is fixed
// by the configuration handed to the init.
class VlanMaps : public FlowAggTest {
protected:
    /* System init with `maps` VLAN priority maps (indices 1 .. maps). */
    ::testing::AssertionResult with_maps(ZV_U32 maps)
    {
        without_feature(188);
        iw_config_ = bridgedemo_iw();
        iw_config_.max_vlan_priority_maps = maps;
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    static Records records()
    {
        Records r{};
        // Record k carries k in its first field and 7 - k in its last, so neighbouring entries
        // differ and a swapped index or field shows.
        for (ZV_U16 k = 0; k < r.size(); k++)
            r[k] = ZV_priority_vpmt_entry{ZV_U16(k), 0, 0, ZV_U16(7 - k)};
        return r;
    }
    /* Entry k of map `index` as {u16 0, u16 2}. */
    static std::pair<ZV_U32, ZV_U32> entry(ZV_U32 index, ZV_U32 k)
    {
        // A map is 16 entries of 4 bytes, thus 64 bytes. Entry 10 of map 1 lies at byte 64 + 40 =
        // 104 of the table.
        const uintptr_t m = ZVI_RegistryIwGlobalIwBasesGet(0)[ZVI_IW_BASE_VLAN_MAPPING + 1] + index * 64 + 4 * k;
        return {zvl_be_load16(m), zvl_be_load16(m + 2)};
    }
};

TEST_F(VlanMaps, EntriesComeFromTheRecordsTwice)
{
    ASSERT_TRUE(with_maps(2));
    Records r = records();
    r[2].mode = 2;
    r[5] = ZV_priority_vpmt_entry{5, 0, 0, 3};
    const ZV_handle h = ZV_IwVlanPriorityMapCreate(0, 0, r.data());
    ASSERT_EQ(0xA0200001u, h);
    // The 8 records fill entries 0-7 and again 8-15. With mode 0 the last field goes to bits 7-5
    // beside a 4, and the first field goes under 0x8000: record 5 gives 3 << 5 | 4 = 0x64 and
    // 0x8005. Mode 2 leaves just {2, 0}.
    for (ZV_U32 half : {0u, 8u}) {
        EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{2, 0}), entry(1, half + 2));
        EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{0x0064, 0x8005}), entry(1, half + 5));
        EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{7u << 5 | 4, 0x8000}), entry(1, half + 0));
    }
    r[2].mode = 0;
    ASSERT_EQ(ZV_OK, ZV_IwVlanPriorityMapModify(h, 0, r.data()));
    // Entry 10 is record 2 in the upper half, which shows that a modify rewrites the second copy
    // too.
    EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{5u << 5 | 4, 0x8002}), entry(1, 10));

    // A successful delete returns the handle itself, not ZV_OK.
    EXPECT_EQ(h, ZV_IwVlanPriorityMapDelete(h));
    for (ZV_U32 k = 0; k < 16; k++)
        EXPECT_EQ((std::pair<ZV_U32, ZV_U32>{4, 0}), entry(1, k)) << k;
}

TEST_F(VlanMaps, OnlyCreatedVlanMapsAreAccepted)
{
    ASSERT_TRUE(with_maps(2));
    const Records r = records();
    const ZV_handle h = ZV_IwVlanPriorityMapCreate(0, 0, r.data());
    ASSERT_EQ(0xA0200001u, h);
    std::array<ZV_priority_vpmt_entry, 2 * ZV_IW_VPMT_RECORDS> both{};
    const ZV_handle dscp = ZV_IwPriorityMapCreate(0, ZV_IW_PRIORITY_MAP_VLAN_B, both.data());
    ASSERT_EQ(0xA0400002u, dscp); /* a type-4 map of the same table */
    // The last two handles carry indices that are in use, 2 and 1, so an index check alone would
    // let them through; subtype and class must be compared as well.
    const ZV_handle cases[] = {
        0xA0200000u,   /* index 0 is never a map */
        0xA0200003u,   /* past the table */
        dscp,          /* subtype 4 */
        0x34200001u,   /* an aggregation */
    };
    for (ZV_handle bad : cases) {
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwVlanPriorityMapModify(bad, 0, r.data())) << std::hex << bad;
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwVlanPriorityMapDelete(bad)) << std::hex << bad;
    }
    // The handle is still valid here, so the error can only come from the missing records.
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwVlanPriorityMapModify(h, 0, nullptr));
    EXPECT_EQ(h, ZV_IwVlanPriorityMapDelete(h));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwVlanPriorityMapDelete(h)); /* twice */
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwVlanPriorityMapModify(h, 0, r.data()));
}

TEST_F(VlanMaps, AFreedMapIsReusedAfterTheOthersAndAFullTableRefuses)
{
    ASSERT_TRUE(with_maps(3));
    const Records r = records();
    // The refused create uses up no map: the next one still gets index 1.
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwVlanPriorityMapCreate(0, 0, nullptr));
    const ZV_handle a = ZV_IwVlanPriorityMapCreate(0, 0, r.data());
    const ZV_handle b = ZV_IwVlanPriorityMapCreate(0, 0, r.data());
    ASSERT_EQ(0xA0200001u, a);
    ASSERT_EQ(0xA0200002u, b);
    // Freed maps queue behind those not yet used: after 1 is freed the creates give 3, then 1, and
    // the next finds nothing left.
    ASSERT_EQ(a, ZV_IwVlanPriorityMapDelete(a));
    EXPECT_EQ(0xA0200003u, ZV_IwVlanPriorityMapCreate(0, 0, r.data()));
    EXPECT_EQ(0xA0200001u, ZV_IwVlanPriorityMapCreate(0, 0, r.data()));
    EXPECT_EQ(code(ZV_ERR_NO_FREE_VPMT), ZV_IwVlanPriorityMapCreate(0, 0, r.data()));
}

TEST_F(VlanMaps, CallsBeforeInterworkingAreRefused)
{
    const Records r = records();
    iw_config_ = bridgedemo_iw();
    ZV_context ctx = default_context();
    ctx.iw_data = nullptr;
    // The init has to succeed without interworking data; otherwise the refusals below would only
    // show a system that never started.
    ASSERT_TRUE(sys_init(ctx));
    EXPECT_EQ(code(ZV_ERR_IW_GLOBAL_UNDEFINED), ZV_IwVlanPriorityMapCreate(0, 0, r.data()));
    EXPECT_EQ(code(ZV_ERR_IW_GLOBAL_UNDEFINED), ZV_IwVlanPriorityMapDelete(0xA0200001u));
}

} // namespace
