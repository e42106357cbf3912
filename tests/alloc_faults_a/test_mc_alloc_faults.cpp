// Multicast aggregations when memory runs out: each host allocation and each chip allocation of each bank is failed
// in turn; every refusal leaves the heaps, the resource table, the free
// aggregation entries and the group's list of aggregations as they were, and
// the first create that succeeds gives an object of the clean call's kind.
// (A refused create gives its aggregation index back at the tail of the free
// list, as a delete does, so the retry takes the next index.)
#define ZVI_SOURCE "../tests/alloc_faults_a/test_mc_alloc_faults"
#include <sstream>
#include <string>

#include "core/zvi_list.h"
#include "iw/multicast/zvi_iw_multicast.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "support/alloc_faults.h"
#include "zdrv_iw_multicast.h"
#include "zdrv_qnode.h"

namespace {

namespace mc_af = zdrv_test::alloc_faults;

class McAllocFaults : public FlowAggTest {
protected:
    void TearDown() override
    {
        mc_af::disarm();
        FlowAggTest::TearDown();
    }

    ::testing::AssertionResult mc_up()
    {
        without_feature(188);
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = 24;
        iw_config_.max_mc_groups = 4;
        iw_config_.max_mc_members = 16;
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        ZV_qnode_iw_mcq mcq{1, 6, 64, 200, 0};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW_MULTICAST, &mcq);
        if (ZV_ERROR_P(qnode_))
            return ::testing::AssertionFailure() << "queue node " << std::hex << qnode_;
        return ::testing::AssertionSuccess();
    }

    ZV_iw_mc_group group_config(ZV_U32 flags) const
    {
        ZV_iw_mc_group g{};
        g.group_flags = flags;
        g.max_members = 8;
        g.qnode = qnode_;
        g.encaps_gap = 16;
        return g;
    }

    /* The first pool's free aggregation entries and the aggregations the
       multicast group forwards for. */
    static std::string agg_state(ZV_handle group)
    {
        std::ostringstream s;
        const ZVI_flow_agg_pool &pool = zvi::find<zvi::slot::Fiwt>(0)[0];
        ZV_U32 free = 0;
        for (ZV_S32 k = pool.head; k >= 0 && free <= 0xFFFFu; k = pool.entries[k].binding)
            free++;
        const ZVI_iw_mc_group_record *g = ZVI_IwMcGroupInUse(group);
        s << "free entries " << free << "; group's aggregations "
          << (g && g->aggregations ? g->aggregations->count : 0u);
        return s.str();
    }

    ZV_handle qnode_ = 0;
};

TEST_F(McAllocFaults, AggregationCreatesGiveEverythingBackAtEachFault)
{
    ASSERT_TRUE(mc_up());
    const ZV_iw_mc_group generic_config = group_config(ZV_IW_MC_GROUP_GENERIC);
    const ZV_handle group = ZV_IwMcGroupCreate(0, &generic_config);
    ASSERT_FALSE(ZV_ERROR_P(group)) << std::hex << group;
    const auto aggregation = [group](const char *name, ZV_U32 type) {
        return mc_af::Subject{name, [group, type] {
                                  ZV_iw_agg_multicast a{};
                                  a.tag = 0x99;
                                  a.group = group;
                                  a.mtu = 1500;
                                  return ZV_IwFlowAggregationCreate(0, type, &a);
                              },
                              ZV_IwFlowAggregationDelete, false, [group] { return agg_state(group); }};
    };
    const mc_af::Subject subjects[] = {
        aggregation("multicast aggregation (type 9)", 9),
        aggregation("multicast aggregation (type 28)", 28),
    };
    ZV_U32 refused = 0;
    for (const mc_af::Subject &subject : subjects) {
        refused += mc_af::fail_host(subject);
        refused += mc_af::fail_each_bank(subject);
    }
    EXPECT_GT(refused, 0u) << "the creates take memory";
}

} // namespace
