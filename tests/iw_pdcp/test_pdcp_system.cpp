// The PDCP system: the tables of ZV_PdcpSystemCreate, the handover lists
// and reserved aggregation of the commit, and the status query.
#include "iw_pdcp/pdcp_fixture.h"

#include "core/scheduler/zvi_sw_ts.h"
#include "hardware/zelvane3/zvi_hw_ta.h"

namespace {

class PdcpSystem : public PdcpTest {
protected:
    /* A base register's chip address, less its bus code. */
    static ZV_U32 ta_base(ZV_U32 reg) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), reg) & ~7u; }
    static ZV_U32 clients()
    {
        const ZVI_millisecond_timer *m = zvi::find<zvi::slot::MillisecondTimer>(0);
        return m ? zvi::sw_ts::ClientCount::load(m->table_host) : 0;
    }
};

TEST_F(PdcpSystem, RefusedBeforeAnythingIsTaken)
{
    const ZV_pdcp_system good{5, 0, 0};
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZV_PdcpSystemCreate(0, &good)); /* no driver */
    ASSERT_TRUE(init(8, 0, true));
    const ZV_pdcp_system none{0, 0, 0};
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_PdcpSystemCreate(0, &none));
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_PdcpSystemCreate(0, nullptr));
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_PdcpSystemCreate(4, &good));
    EXPECT_EQ(nullptr, record());
    EXPECT_EQ(0u, clients());
}

TEST_F(PdcpSystem, CreateLaysOutTheTablesOnce)
{
    ASSERT_TRUE(init(8, 0, true));
    const ZV_pdcp_system s{5, qnode_, qnode_};
    ASSERT_EQ(ZV_OK, ZV_PdcpSystemCreate(0, &s));
    const ZVI_pdcp_record *r = record();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(2u, clients());
    EXPECT_EQ(r->state_table, ta_base(ZVI_PDCP_TA_STATE));
    EXPECT_EQ(r->index_table, ta_base(ZVI_PDCP_TA_INDEX));
    EXPECT_EQ(r->bitmap, ta_base(ZVI_PDCP_TA_BITMAP));
    /* 8 aggregations, one more for feature 188, 32 reserved: 41 */
    const uintptr_t index = r->index_table_host;
    EXPECT_EQ(0u, zvl_be_load32(index));
    EXPECT_EQ(21475u, zvl_be_load32(index + 4)); /* 2^31 / (200 MHz / 2,000) + 1 */
    EXPECT_EQ(ZVI_PDCP_EMPTY_INDEX, zvl_be_load32(index + 8));
    EXPECT_EQ(ZVI_PDCP_EMPTY_INDEX, zvl_be_load32(index + 4 * (ZVI_PDCP_INDEX_FIXED_WORDS + 41 - 1)));
    EXPECT_EQ(0u, zvl_be_load32(r->bitmap_host + 4));
    EXPECT_EQ(0u, zvl_be_load32(r->state_table_host + ZVI_PDCP_STATE_BYTES - 4));

    /* A second create changes the configuration only. */
    const ZVI_pdcp_record before = *r;
    const ZV_pdcp_system again{40, 0, qnode_};
    ASSERT_EQ(ZV_OK, ZV_PdcpSystemCreate(0, &again));
    EXPECT_EQ(before.index_table, record()->index_table);
    EXPECT_EQ(before.state_table, record()->state_table);
    EXPECT_EQ(2u, clients());
    EXPECT_EQ(40u, record()->buffer_count);
    EXPECT_EQ(0u, record()->qnode2);
    EXPECT_EQ(qnode_, record()->qnode);
}

TEST_F(PdcpSystem, NothingLaidOutWithoutTwoTimerClientsOrASlowClock)
{
    ASSERT_TRUE(init(8, 0, true));
    for (ZV_U16 c = 5; c < 8; c++)
        ASSERT_EQ(ZV_OK, ZVI_MillisecondTimerRegister(0, c, 1));
    const ZV_pdcp_system s{5, qnode_, qnode_};
    EXPECT_EQ(code(ZV_ERR_MST_ALL_USED), ZV_PdcpSystemCreate(0, &s));
    EXPECT_EQ(nullptr, record());
    EXPECT_EQ(3u, clients());
    EXPECT_EQ(ZVI_TA_BASE_UNSET(ZVI_PDCP_TA_STATE), ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), ZVI_PDCP_TA_STATE));

    ZVI_timing *t = zvi::find<zvi::slot::Timing>(0);
    t->clock = 1999; /* index word 1 divides by rate / 2,000 */
    ZVI_TimingFreeze(t);
    ZVI_millisecond_timer *m = zvi::find<zvi::slot::MillisecondTimer>(0);
    zvi::sw_ts::ClientCount::store(m->table_host, 0);
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_PdcpSystemCreate(0, &s));
    EXPECT_EQ(nullptr, record());
    EXPECT_EQ(0u, clients());
}

TEST_F(PdcpSystem, CommitBuildsTheListsAndReservesTheLastAggregation)
{
    ASSERT_TRUE(up(5));
    ZVI_pdcp_record *r = record();
    EXPECT_EQ(32u, r->buffer_count); /* raised to 32 */
    /* the release chain's dummy: the first pool's last index (32 + 9 - 1) */
    EXPECT_EQ(40u, r->release_head);
    EXPECT_EQ(40u, header(3));
    EXPECT_EQ(0x35900028u, zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, kPdcp, 0, r->release_head));
    EXPECT_EQ((std::array<ZV_U32, 3>{1, 32, 32}), lists());
    /* entries chained to the header; the header's first and last entry */
    const ZV_U32 area = r->area;
    EXPECT_EQ(area, header(0));
    EXPECT_EQ(area + 31 * ZVI_PDCP_ENTRY_BYTES, header(1));
    EXPECT_EQ(area + ZVI_PDCP_HEADER_OFFSET, zvl_be_load32(r->vbus15_host_base + area + 5 * 36 + 32));
    EXPECT_EQ(r->buffers + 31 * ZVI_PDCP_BUFFER_BYTES, header(2));
    /* the application's aggregations keep their indices */
    EXPECT_EQ(8u, free_first());
    EXPECT_EQ(0x34600020u, create_hq(hq()));
}

TEST_F(PdcpSystem, CommitWithoutCreateOrFeature)
{
    ASSERT_TRUE(up(0));
    ASSERT_NE(nullptr, record());
    EXPECT_EQ(32u, record()->buffer_count);
    EXPECT_EQ((std::array<ZV_U32, 3>{1, 32, 32}), lists());
}

/* Once the commit made the handover buffers, a create keeps their count,
   whatever it asks: the count bounds every buffer address taken from the
   firmware's chain. */
TEST_F(PdcpSystem, ACreateAfterTheCommitKeepsTheBufferCount)
{
    ASSERT_TRUE(up(0));
    for (ZV_U32 asked : {5u, 64u}) {
        const ZV_pdcp_system s{asked, qnode_, qnode_};
        ASSERT_EQ(ZV_OK, ZV_PdcpSystemCreate(0, &s)) << asked;
        EXPECT_EQ(32u, record()->buffer_count) << asked;
        EXPECT_EQ((std::array<ZV_U32, 3>{1, 32, 32}), lists()) << asked;
    }
}

TEST_F(PdcpSystem, NoFeature188NoLists)
{
    without_feature(ZVI_PDCP_FEATURE);
    ASSERT_TRUE(up(5));
    ASSERT_NE(nullptr, record()); /* the create's tables */
    EXPECT_EQ(0u, record()->area);
    EXPECT_EQ(8u, free_first());
    ZV_U32 n = 0;
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZVI_PdcpSystemStatusQuery(0, &n, nullptr, nullptr));
}

TEST_F(PdcpSystem, StatusQueryStopsAtABadLink)
{
    ASSERT_TRUE(up());
    ZVI_pdcp_record *r = record();
    const uintptr_t second = r->buffer_head + ZVI_PDCP_BUFFER_BYTES;
    const ZV_U32 saved = zvl_be_load32(second);
    zvl_be_store32(second, static_cast<ZV_U32>(second - r->vbus15_host_base)); /* a loop */
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZVI_PdcpSystemStatusQuery(0, nullptr, nullptr, nullptr));
    zvl_be_store32(second, saved + 4); /* not a buffer's start */
    EXPECT_EQ(code(ZV_ERR_ZDRV), ZVI_PdcpSystemStatusQuery(0, nullptr, nullptr, nullptr));
    zvl_be_store32(second, saved);
    EXPECT_EQ((std::array<ZV_U32, 3>{1, 32, 32}), lists());
}

TEST_F(PdcpSystem, SystemDataAndTheQueueNodes)
{
    ASSERT_TRUE(up());
    ZV_U32 fbp = 0, pool_fbp = 0;
    ASSERT_EQ(ZV_OK, ZVI_PdcpGetFbpDbt(qnode_, &fbp, &pool_fbp));
    EXPECT_EQ(ZVI_RegistryQnodeGet(qnode_)->fifo, fbp);
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZVI_PdcpGetFbpDbt(0x14000001u, &fbp, &pool_fbp));
    ZV_U32 out[8] = {};
    ASSERT_EQ(ZV_OK, ZVI_PdcpSystemData(0, out));
    EXPECT_EQ(fbp, out[0]); /* firmware global word 6: the first node's FIFO (feature 235) */
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZVI_PdcpSystemData(0, nullptr));
}

} // namespace
