// ZV_ChannelStatistics of a flow-aggregation handle on the driver's own
// module table: the interworking core names the aggregation's output, and
// only an aggregation into a Frame Relay transmit channel has statistics
// there. A family listed ahead of the packet module's own Frame Relay
// family stands in for its statistics (the packet module's answer is its
// own tests'), and the aggregation's output is laid as a binding to such a
// channel would leave it.
#define ZVI_SOURCE "../tests/iw_flow_agg/test_flow_agg_statistics"
#include <functional>
#include <optional>
#include <vector>

#include "core/system/zvi_services.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_family.h"
#include "flow_agg_fixture.h"
#include "support/added_families.h"
#include "support/error_capture.h"
#include "zdrv_channel.h"

namespace {

std::vector<ZV_handle> fr_stats_asked; /* the aggregations the Frame Relay stand-in counted */

ZV_status fr_flow_statistics(const ZVI_channel_ref *c, void *)
{
    fr_stats_asked.push_back(c->handle);
    return ZV_OK;
}

class FlowAggStatistics : public FlowAggTest {
protected:
    void SetUp() override
    {
        FlowAggTest::SetUp();
        fr_stats_asked.clear();
        fr_channels_.name = "Frame Relay stand-in";
        fr_channels_.types = ZVI_TYPE_BIT(ZVI_CH_FR);
        fr_channels_.statistics = fr_flow_statistics;
        packet_.emplace(ZVI_MODULE_PACKET, std::initializer_list<const ZVI_device_family *>{},
                        std::initializer_list<const ZVI_channel_family *>{&fr_channels_},
                        zdrv_test::AddedFamilies::Place::ahead);
    }
    void TearDown() override
    {
        packet_.reset();
        FlowAggTest::TearDown();
    }

    ZVI_channel_family fr_channels_{};
    std::optional<zdrv_test::AddedFamilies> packet_;
};

TEST_F(FlowAggStatistics, OnlyAnAggregationIntoFrameRelayHasChannelStatistics)
{
    ASSERT_TRUE(up(10, 4));
    const ZV_handle first = create_hq(hq());
    ASSERT_FALSE(ZV_ERROR_P(first)) << std::hex << first;
    ZV_iw_agg_hq r = hq();
    r.pool_selector = 1; /* the second table */
    const ZV_handle second = create_hq(r);
    ASSERT_FALSE(ZV_ERROR_P(second)) << std::hex << second;
    ASSERT_EQ(ZVI_HANDLE_IW_FLOW_AGG_2, zvi::handle_class(second));
    ASSERT_TRUE(commit()) << std::hex << status();

    const ZV_handle fr_tx = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_FR, 0, 3);
    const ZV_handle aal5_tx = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_AAL5, 0, 3);
    const ZV_handle not_created = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, kHostQueue, 0, zvi::handle_index(first) + 1);
    int stats = 0;
    struct Case {
        const char *what;
        ZV_handle aggregation;
        std::function<void()> lay;
        ZV_status expect;
    };
    const Case cases[] = {
        {"bound to its plain target", first, [] {}, code(ZV_ERR_HANDLE)},
        {"not bound yet", first, [&] { entry(first)->binding = -1; }, code(ZV_ERR_HANDLE)},
        {"into an ATM channel", first, [&] { entry(first)->binding = static_cast<ZV_S32>(aal5_tx); },
         code(ZV_ERR_HANDLE)},
        {"into Frame Relay", first, [&] { entry(first)->binding = static_cast<ZV_S32>(fr_tx); }, ZV_OK},
        {"of the second table into Frame Relay", second,
         [&] { entry(second)->binding = static_cast<ZV_S32>(fr_tx); }, ZV_OK},
        {"an index no aggregation holds", not_created, [] {}, code(ZV_ERR_HANDLE)},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.lay();
        EXPECT_EQ(c.expect, ZV_ChannelStatistics(c.aggregation, &stats));
    }
    EXPECT_EQ((std::vector<ZV_handle>{first, second}), fr_stats_asked);
    for (ZV_handle h : {first, second})
        entry(h)->binding = static_cast<ZV_S32>(kPlainTarget); /* what the binding made */
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(second));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_ChannelStatistics(second, &stats)) << "a deleted aggregation";
}

} // namespace
