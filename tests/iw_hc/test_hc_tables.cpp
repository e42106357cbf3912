// The generic header-compression layer's tables: made at ZV_SysInit from the
// compression limits, refused without firmware feature 50, absent without a
// limits record; context pools and their chip blocks.
#define ZVI_SOURCE "../tests/iw_hc/test_hc_tables"
#include "hc_fixture.h"

#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "support/error_capture.h"

namespace {

class HcTables : public HcTest {};

TEST_F(HcTables, LimitsGiveTheTablesAndTheirRegisters)
{
    ASSERT_TRUE(hc_up({3, 2, 2, 1, 1}));
    const ZVI_comp_record &r = record();
    EXPECT_EQ(1u, r.ready);
    EXPECT_EQ(3u, r.comp_groups.count);
    EXPECT_EQ(2u, r.decomp_groups.count);
    EXPECT_EQ(3u, r.pools.count); /* both shares */
    EXPECT_EQ(1u, r.classifiers.count);
    /* Free lists in ascending order, last link -1. */
    EXPECT_EQ(0, r.comp_groups.head);
    EXPECT_EQ(2, r.comp_groups.tail);
    EXPECT_EQ(1, r.comp_group[0].link);
    EXPECT_EQ(-1, r.comp_group[2].link);

    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    EXPECT_EQ(r.comp_table, ZVI_TaResBGet(ta, ZVI_HC_TA_COMP_GROUPS));
    EXPECT_EQ(r.decomp_table, ZVI_TaResBGet(ta, ZVI_HC_TA_DECOMP_GROUPS));
    EXPECT_EQ(r.classifier_table, ZVI_TaResBGet(ta, ZVI_HC_TA_CLASSIFIERS));
    EXPECT_EQ(r.classifier_hash_base, ZVI_TaResBGet(ta, ZVI_HC_TA_HASH));
    EXPECT_EQ(static_cast<ZV_U32>(r.hashes[0].base), r.classifier_hash_base);
    EXPECT_NE(0u, r.comp_table);
    EXPECT_EQ(r.classifier_table, r.classifier[0].record);
}

TEST_F(HcTables, EmptyTablesAreNotMade)
{
    /* Groups and classifiers of 0: no chip tables, registers 218 and 219
       written 0, 220 and 210 left unset. */
    ASSERT_TRUE(hc_up({0, 0, 1, 0, 0}));
    const ZVI_comp_record &r = record();
    EXPECT_EQ(0u, r.comp_table);
    EXPECT_EQ(0u, r.decomp_table);
    EXPECT_EQ(0u, r.classifier_table);
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    EXPECT_EQ(0u, ZVI_TaResBGet(ta, ZVI_HC_TA_COMP_GROUPS));
    EXPECT_EQ(0u, ZVI_TaResBGet(ta, ZVI_HC_TA_DECOMP_GROUPS));
    EXPECT_EQ(ZVI_TA_BASE_UNSET(ZVI_HC_TA_CLASSIFIERS), ZVI_TaResBGet(ta, ZVI_HC_TA_CLASSIFIERS));
    const ZV_iw_comp_group g = comp_group(make_pool(4), 0, 3);
    EXPECT_EQ(code(ZV_ERR_IW_NO_FREE_COMP_GROUP), ZV_IwCompGroupCreate(0, &g));
}

TEST_F(HcTables, WithoutTheLayerEveryCallIsRefused)
{
    ASSERT_TRUE(hc_up({}, false));
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Iphc>(0));
    const ZV_iw_comp_group g = comp_group(0x78600000u, 0, 0);
    const ZV_iw_comp_classifier c{};
    EXPECT_EQ(code(ZV_ERR_IW_GLOBAL_UNDEFINED), make_pool(4));
    EXPECT_EQ(code(ZV_ERR_IW_GLOBAL_UNDEFINED), ZV_IwCompGroupCreate(0, &g));
    EXPECT_EQ(code(ZV_ERR_IW_GLOBAL_UNDEFINED), ZV_IwCompClassifierCreate(0, &c));
    EXPECT_EQ(code(ZV_ERR_IW_GLOBAL_UNDEFINED), ZV_IwCompGroupDelete(0x78300000u));
    EXPECT_EQ(code(ZV_ERR_IW_GLOBAL_UNDEFINED), ZV_IwCompContextInvalidate(0x78600000u, 0));
}

TEST_F(HcTables, TheLayerNeedsItsFeature)
{
    /* Without feature 50 the interworking initialisation fails, and so does
       every creator before it takes the lock. */
    without_feature(188);
    zvdps::ImageBuilder b = zvdps::standin();
    b.feature(188, false).feature(ZVI_HC_FEATURE, false);
    image_ = b.image();
    pc_table_ = b.pc_table();
    EXPECT_FALSE(hc_up_with({1, 1, 1, 0, 0}));
    EXPECT_EQ(code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), status());
    EXPECT_EQ(code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), make_pool(4));
}

TEST_F(HcTables, PoolsAreTakenInOrderUntilNoneIsLeft)
{
    ASSERT_TRUE(hc_up({1, 1, 2, 0, 1}));
    for (ZV_U32 i = 0; i < 3; i++)
        EXPECT_EQ(0x78600000u | i, make_pool(8)) << i;
    EXPECT_EQ(code(ZV_ERR_IW_NO_FREE_COMP_CONTEXT_POOL), make_pool(8));
    const ZVI_comp_pool_entry &p = pool_entry(0x78600002u);
    EXPECT_EQ(ZVI_HC_POOL_IN_USE, p.flags);
    EXPECT_EQ(8u, p.count);
    EXPECT_EQ(ZVI_HC_KIND_NONE, p.kind);
}

TEST_F(HcTables, PoolsNeedAShareOfTheTable)
{
    ASSERT_TRUE(hc_up({1, 1, 0, 0, 0}));
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CONTEXT_POOL_BLOCK_UNINITIALIZED), make_pool(8));
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), ZV_IwCompPoolCreate(0, nullptr));
}

TEST_F(HcTables, APoolTakesItsBlocksCleared)
{
    /* Virtual buses 23 and 11 on the bump-allocated internal bus: each block
       follows the one before, so their sizes show: n x 144 contexts, n x 4
       time stamps, (n + 2) x 16 statistics. */
    move_vbus(ZVI_HC_BUS_CONTEXTS, 2);
    move_vbus(ZVI_HC_BUS_STATISTICS, 2);
    ASSERT_TRUE(hc_up({1, 1, 2, 0, 0}));
    constexpr ZV_U16 n = 10;
    const ZV_handle a = make_pool(n), b = make_pool(n);
    ASSERT_FALSE(ZV_ERROR_P(a));
    ASSERT_FALSE(ZV_ERROR_P(b));
    const ZVI_comp_pool_entry &p = pool_entry(a), &q = pool_entry(b);
    EXPECT_EQ(p.contexts + n * 144u, p.timestamps);
    EXPECT_EQ(p.timestamps + n * 4u, p.statistics);
    EXPECT_EQ((p.statistics + (n + 2) * 16u + 15) & ~15u, q.contexts);
    for (ZV_U32 k = 0; k < n * 144u; k += 4)
        ASSERT_EQ(0u, zvl_be_load32(p.contexts_host + k)) << k;
}

TEST_F(HcTables, AFailedPoolGivesBackItsIndexAndBlocks)
{
    ASSERT_TRUE(hc_up({1, 1, 1, 0, 1}));
    const ZVI_comp_record &r = record();
    /* The statistics block (virtual bus 11) cannot be had: the index goes
       back, and the pool can be made once memory is there. */
    fail_vbus(ZVI_HC_BUS_STATISTICS, 0);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CONTEXT_POOL_ALLOCATION), make_pool(8));
    ZVI_MemoryTestFailReset();
    EXPECT_EQ(1u, errors.count(ZV_ERR_IW_COMP_CONTEXT_POOL_ALLOCATION));
    EXPECT_EQ(0, r.pools.head);
    EXPECT_EQ(0u, r.pool[0].flags);
    EXPECT_EQ(0x78600000u, make_pool(8));
    /* A pool of no contexts has no blocks to take. */
    EXPECT_EQ(code(ZV_ERR_IW_COMP_CONTEXT_POOL_ALLOCATION), make_pool(0));
    EXPECT_EQ(1, r.pools.head);
}

} // namespace
