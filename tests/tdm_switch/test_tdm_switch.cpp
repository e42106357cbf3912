// The TDM switch's feature record and chip tables, and the one chip that
// cannot run both the TDM switch and iTDM.
#include <gtest/gtest.h>

#include <functional>

#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "layer_2/trans/zvi_trans_tdmsw.h"
#include "tdm_trans/trans_fixture.h"
#include "zdrv_itdm.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_tdm_switch.h"

namespace {

class TdmSwitch : public TransTest {
protected:
    bool init()
    {
        if (!up())
            return false;
        ZV_pool_buffer_data pd{64, 64, 1024, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
        ZV_qnode_iwq q{0, 32, pool};
        iw_node_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        return !ZV_ERROR_P(pool) && !ZV_ERROR_P(iw_node_);
    }
    ZV_feature_tdm_switch feature() const
    {
        ZV_feature_tdm_switch f{};
        f.max_tdm = 4;
        f.max_channels_per_tdm = 12;
        f.first_tdm = 4;
        f.multi_frame = 1;
        f.iw_qnode = iw_node_;
        return f;
    }
    static ZV_feature_iw_itdm itdm()
    {
        ZV_feature_iw_itdm f{};
        f.max_flows = 8, f.first_tdm = 4, f.max_tdm = 2, f.max_flows_per_tdm = 4, f.channels_per_flow = 16;
        f.flows_per_mpls = 1, f.mpls_labels = 4;
        return f;
    }
    ZVI_tdm_switch_module *record() { return zvi::find<zvi::slot::TdmSwitch>(0); }
    ZV_handle iw_node_ = 0;
};

TEST_F(TdmSwitch, FeatureFieldsAreCheckedInTheirOrder)
{
    ASSERT_TRUE(init());
    struct Case {
        const char *what;
        std::function<void(ZV_feature_tdm_switch &)> change;
        ZV_U32 error;
    };
    const Case cases[] = {
        {"no ports", [](auto &f) { f.max_tdm = 0; }, ZV_ERR_TDM_SWITCH_FEATURE_MAX_TDM_CONFIG},
        {"17 ports", [](auto &f) { f.max_tdm = 17; }, ZV_ERR_TDM_SWITCH_FEATURE_MAX_TDM_CONFIG},
        {"first port 3", [](auto &f) { f.first_tdm = 3; }, ZV_ERR_TDM_SWITCH_FEATURE_FIRST_TDM_CONFIG},
        {"first port 20", [](auto &f) { f.first_tdm = 20; }, ZV_ERR_TDM_SWITCH_FEATURE_FIRST_TDM_CONFIG},
        {"multiframe 4", [](auto &f) { f.multi_frame = 4; }, ZV_ERR_TDM_SWITCH_FEATURE_MULTI_FRAME_CONFIG},
        {"node of chip 1", [](auto &f) { f.iw_qnode |= 1u << 18; }, ZV_ERR_TDM_SWITCH_FEATURE_IW_QNODE_CONFIG},
        {"a host node", [](auto &f) { f.iw_qnode = (f.iw_qnode & ~(0x3Fu << 20)) | 1u << 20; },
         ZV_ERR_TDM_SWITCH_FEATURE_IW_QNODE_CONFIG},
        {"no channels", [](auto &f) { f.max_channels_per_tdm = 0; }, ZV_ERR_TDM_SWITCH_FEATURE_MAX_CHANNEL_PER_TDM_CONFIG},
        {"17 channels", [](auto &f) { f.max_channels_per_tdm = 17; },
         ZV_ERR_TDM_SWITCH_FEATURE_MAX_CHANNEL_PER_TDM_CONFIG},
        /* the order: ports, first port, multiframe, node, channels */
        {"17 channels and first port 3", [](auto &f) { f.max_channels_per_tdm = 17, f.first_tdm = 3; },
         ZV_ERR_TDM_SWITCH_FEATURE_FIRST_TDM_CONFIG},
        {"17 channels and a node of chip 1", [](auto &f) { f.max_channels_per_tdm = 17, f.iw_qnode |= 1u << 18; },
         ZV_ERR_TDM_SWITCH_FEATURE_IW_QNODE_CONFIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_feature_tdm_switch f = feature();
        c.change(f);
        EXPECT_EQ(ZV_STATUS_OF(c.error), ZV_FeatureInit(0, ZV_FEATURE_TDM_SWITCH, &f));
        EXPECT_EQ(nullptr, record());
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_TDM_SWITCH, nullptr));
}

TEST_F(TdmSwitch, CommitLaysOutOneEntryPerConnection)
{
    ASSERT_TRUE(init());
    ZV_feature_tdm_switch f = feature(); /* P 2, N 8, G 2 */
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_TDM_SWITCH, &f));
    ZVI_tdm_switch_module *m = record();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(2u, ZVI_TdmSwitchFrames(m));
    EXPECT_EQ(8u, ZVI_TdmSwitchConnections(m));
    EXPECT_EQ(2u, ZVI_TdmSwitchGroups(m));
    /* the receive table marks the ports of the switch free, and only those */
    EXPECT_EQ(0xFFFFFFFFu, m->rx_channel[0][0]);
    EXPECT_EQ(0xFFFFFFFFu, m->rx_channel[3][3]);
    EXPECT_EQ(0u, m->rx_channel[4][0]);
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_ta_record *ta = zvi::find<zvi::slot::Ta>(0);
    const struct {
        ZV_U32 ta, table;
    } published[] = {{245, ZVI_TDMSW_GTPT}, {246, ZVI_TDMSW_GCPT}, {250, ZVI_TDMSW_QAT}, {251, ZVI_TDMSW_STAT}};
    for (auto p : published) {
        SCOPED_TRACE(p.ta);
        EXPECT_NE(0u, m->table[p.table].bus);
        EXPECT_EQ(m->table[p.table].bus, ZVI_TaResBGet(ta, p.ta) & ~7u);
    }
    /* every connection's command entry is ready for its first command */
    for (ZV_U32 j = 0; j < 8; j++)
        EXPECT_EQ(0x10000u, zvl_be_load32(m->table[ZVI_TDMSW_CMD].host + 32 * j + 12)) << j;
    /* every connection's map starts empty */
    EXPECT_EQ(0xFFu, m->connection[7].map[15][3].cpt);
    EXPECT_EQ(0u, m->connection[7].map[15][3].count);
}

TEST_F(TdmSwitch, OneChipRunsTheSwitchOrItdm)
{
    ASSERT_TRUE(init());
    ZV_feature_tdm_switch f = feature();
    ZV_feature_iw_itdm i = itdm();
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_IW_ITDM, &i));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_RESOURCE_CONFLICT), ZV_FeatureInit(0, ZV_FEATURE_TDM_SWITCH, &f));
    EXPECT_EQ(nullptr, record());
}

TEST_F(TdmSwitch, ItdmAfterTheSwitchIsRefused)
{
    ASSERT_TRUE(init());
    ZV_feature_tdm_switch f = feature();
    ZV_feature_iw_itdm i = itdm();
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_TDM_SWITCH, &f));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_RESOURCE_CONFLICT), ZV_FeatureInit(0, ZV_FEATURE_IW_ITDM, &i));
    /* the switch commits alone */
    EXPECT_TRUE(commit()) << std::hex << status();
}

} // namespace
