// The TDM switch's feature record and chip tables, and the one chip that
// cannot run both the TDM switch and iTDM.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "support/error_capture.h"
#include "support/fifo_knobs.h"
#include "layer_2/trans/zvi_trans_tdmsw.h"
#include "tdm_trans/trans_fixture.h"
#include "zdrv_itdm.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_tdm_switch.h"
#include "zdrv_channel.h"
#include "zsim_tgu.h"
#include "zsim_zmm.h"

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

/* A pseudowire device that feeds the switch (mode 80) takes one of the
   switch's places at its commit and gives it back at its delete, and when
   its own commit fails after the switch's: more creates and deletes than
   the switch has places all succeed. The port carries the TDM-switch mark
   while the device lives. */
TEST_F(TdmSwitch, FeedingPseudowireDevicesGiveTheirPlaceBack)
{
    ASSERT_TRUE(init());
    ASSERT_TRUE(port(5, 3, 4, 4, 4, 0, 1));
    ASSERT_TRUE(port(7, 3, 4, 4, 4, 0, 1));
    ZV_feature_tdm_switch f = feature(); /* four places: ports 4-7 */
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_TDM_SWITCH, &f));
    ZV_device_tdm_trans c = ces(80, {{0, 23}});
    ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, 2, &c));
    EXPECT_EQ(1u, TdmTest::record(5).tdm_switch_mark);
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(1u, record()->devices);
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(5)));
        EXPECT_EQ(0u, record()->devices);
        EXPECT_EQ(0u, TdmTest::record(5).tdm_switch_mark);
        ZV_device_tdm_trans again = ces(80, {{0, 23}});
        ASSERT_EQ(device_handle(5), ZV_DeviceCreate(handle(5), 0, 2, &again));
        EXPECT_EQ(1u, record()->devices);
        EXPECT_EQ(1u, TdmTest::record(5).tdm_switch_mark);
    }
    /* port 7 had no device at the commit, so no channel entries were laid
       out for it: its device's own commit fails after the switch's */
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        ZV_device_tdm_trans late = ces(80, {{0, 23}});
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_DeviceCreate(handle(7), 0, 2, &late));
        EXPECT_EQ(1u, record()->devices);
        EXPECT_EQ(0u, TdmTest::record(7).tdm_switch_mark);
    }
}

/* ---- devices and channels ---- */

/* The switch on ports 4-7 (P 2, N 8, G 2) with TDM-switch devices on ports 4
   and 6 (32-slot mode 66, multiframes 1), committed. */
class SwitchChannels : public TdmSwitch {
protected:
    ::testing::AssertionResult ready()
    {
        if (!init() || !port(4, 4) || !port(6, 4) || !port(9, 4))
            return ::testing::AssertionFailure() << "init";
        ZV_feature_tdm_switch f = feature();
        if (ZV_status s = ZV_FeatureInit(0, ZV_FEATURE_TDM_SWITCH, &f); s != ZV_OK)
            return ::testing::AssertionFailure() << "feature " << std::hex << s;
        for (ZV_U32 p : {4u, 6u}) {
            ZV_device_tdm_trans c = ces(66, {{0, 31}}, 1);
            if (const ZV_handle d = ZV_DeviceCreate(handle(p), 0, 2, &c); d != device_handle(p))
                return ::testing::AssertionFailure() << "device " << p << " " << std::hex << d;
        }
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    ZV_handle rx(ZV_U32 port, ZV_U8 frame, ZV_U8 depth = 8, ZV_U8 maxt = 4, ZV_U8 statmode = 0)
    {
        ZV_ch_trans_tdm_switch_rx c{frame, depth, maxt, statmode};
        return ZV_ChannelCreate(0x51, device_handle(port), iw_node_, 0, ZV_CHANNEL_TDM_SWITCH, &c);
    }
    ZV_ch_trans_tdm_switch_tx tx_config(ZV_handle rx_channel, ZV_U8 frame, ZV_U32 first_rx, ZV_U32 first_tx, ZV_U8 n)
    {
        std::vector<ZV_U32> &a = lists_.emplace_back(), &b = lists_.emplace_back();
        for (ZV_U32 k = 0; k < n; k++)
            a.push_back(first_rx + k), b.push_back(first_tx + k);
        ZV_ch_trans_tdm_switch_tx c{};
        c.frame_index = frame;
        c.num_slots = n;
        c.rx_slots = a.data();
        c.tx_slots = b.data();
        c.rx_channel = rx_channel;
        return c;
    }
    ZV_handle tx(ZV_U32 port, const ZV_ch_trans_tdm_switch_tx &c)
    {
        return ZV_ChannelCreate(0x52, device_handle(port), iw_node_, 1, ZV_CHANNEL_TDM_SWITCH,
                                const_cast<ZV_ch_trans_tdm_switch_tx *>(&c));
    }
    uintptr_t table(ZV_U32 t, ZV_U32 j) { return record()->table[t].host + 32 * j; }
    zsim::Tgu &tgu() { return chip.block<zsim::Tgu>(); }
    /* A descriptor on some ZMM FIFO, as the free-buffer pools keep them. */
    bool on_free_list(ZV_U32 bd)
    {
        zsim::Zmm &zmm = chip.block<zsim::Zmm>();
        for (unsigned n = 0; n < zsim::Zmm::kZmms; n++)
            for (unsigned f = 0; f < zsim::Zmm::kFifos; f++)
                for (ZV_U32 e : zmm.elements(n, f))
                    if (e == bd)
                        return true;
        return false;
    }
    std::deque<std::vector<ZV_U32>> lists_;
};

TEST_F(SwitchChannels, DevicesFillTheirTableEntriesAndRowMarks)
{
    ASSERT_TRUE(ready());
    ZVI_tdm_switch_module *m = record();
    EXPECT_EQ(2u, m->devices);
    EXPECT_EQ(2u, dev(6)->commit_state);
    EXPECT_EQ(1u, TdmTest::record(6).tdm_switch_mark);
    /* port 6: offset 2, M + 1 = 2, G 2: B = 2 * 2 * 8 * 2 = 64 */
    const uintptr_t e = m->table[ZVI_TDMSW_GTPT].host + 16 * 2;
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(iw_node_)->fifo;
    EXPECT_EQ(1u << 18 | fifo << 20 | 4u, word(e, 0));
    EXPECT_EQ(64u * 32 | 2u | 1u << 18, word(e, 2));
    /* per multiframe one row with word 7 continuing, the next with the group's last CPT (12 - 1) % 8 = 3 */
    const uintptr_t gcpt = m->table[ZVI_TDMSW_GCPT].host;
    for (ZV_U32 row : {8u, 10u}) {
        EXPECT_EQ(0x20000u, word(gcpt + 64 * row, 7)) << row;
        EXPECT_EQ(0x30000u, word(gcpt + 64 * (row + 1), 3)) << row;
    }
    /* a port outside the switch, and a delete that gives the count back */
    ZV_device_tdm_trans c = ces(64, {{0, 23}});
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TDM_SWITCH_TDM_PORT_OUT_OF_RANGE), ZV_DeviceCreate(handle(9), 0, 2, &c));
    ASSERT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(6)));
    EXPECT_EQ(1u, m->devices);
    EXPECT_EQ(0u, TdmTest::record(6).tdm_switch_mark);
}

TEST_F(SwitchChannels, ConfigurationsAreRefusedFieldByField)
{
    ASSERT_TRUE(ready());
    const ZV_handle r = rx(4, 0);
    ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
    struct RxCase {
        const char *what;
        ZV_ch_trans_tdm_switch_rx c;
        ZV_U32 error;
    } rx_cases[] = {
        {"frame 2 beyond the device", {2, 8, 4, 0}, ZV_ERR_CH_TDM_SWITCH_FRAME_NUM},
        {"threshold 0", {1, 8, 0, 0}, ZV_ERR_CH_TDM_SWITCH_MAXT_TX_THRESHOLD},
        {"threshold equal to depth", {1, 8, 8, 0}, ZV_ERR_CH_TDM_SWITCH_MAXT_TX_THRESHOLD},
        {"statmode 2", {1, 8, 4, 2}, ZV_ERR_CH_TDM_SWITCH_STATMODE},
        {"a second receive channel of port 4, frame 0", {0, 8, 4, 0}, ZV_ERR_DUPLICATE},
    };
    for (auto &c : rx_cases)
        EXPECT_EQ(ZV_STATUS_OF(c.error),
                  ZV_ChannelCreate(1, device_handle(4), iw_node_, 0, ZV_CHANNEL_TDM_SWITCH, &c.c))
            << c.what;
    struct TxCase {
        const char *what;
        std::function<void(ZV_ch_trans_tdm_switch_tx &)> change;
        ZV_U32 error;
    } tx_cases[] = {
        {"frame 2", [](auto &c) { c.frame_index = 2; }, ZV_ERR_CH_TDM_SWITCH_FRAME_NUM},
        {"no slots", [](auto &c) { c.num_slots = 0; }, ZV_ERR_CH_TDM_SWITCH_NUM_SLOTS},
        {"33 slots", [](auto &c) { c.num_slots = 33; }, ZV_ERR_CH_TDM_SWITCH_NUM_SLOTS},
        {"no receive list", [](auto &c) { c.rx_slots = nullptr; }, ZV_ERR_CH_TDM_SWITCH_SLOTS},
        {"no receive channel", [](auto &c) { c.rx_channel = 0; }, ZV_ERR_CH_TDM_SWITCH_RX_CHANNEL_HANDLE},
    };
    for (auto &c : tx_cases) {
        ZV_ch_trans_tdm_switch_tx t = tx_config(r, 0, 0, 0, 3);
        c.change(t);
        EXPECT_EQ(ZV_STATUS_OF(c.error), tx(6, t)) << c.what;
    }
    /* slots 3, 4, 6 are not one run */
    ZV_ch_trans_tdm_switch_tx t = tx_config(r, 0, 3, 3, 3);
    lists_.back()[2] = 6;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_TDM_SWITCH_SLOTS), tx(6, t));
    /* a host queue node, and a device of another kind */
    ZV_ch_trans_tdm_switch_rx ok{1, 8, 4, 0};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_QNODE),
              ZV_ChannelCreate(1, device_handle(4), (iw_node_ & ~(0x3Fu << 20)) | 1u << 20, 0, ZV_CHANNEL_TDM_SWITCH, &ok));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_IMPLEMENTED),
              ZV_ChannelCreate(1, 0x11900000u | 1u, iw_node_, 0, ZV_CHANNEL_TDM_SWITCH, &ok));
    /* none of the refusals kept a record or a count */
    EXPECT_EQ(0u, dev(6)->res.tx_channels[0]);
    EXPECT_EQ(1u, dev(4)->res.rx_channels[0]);
}

TEST_F(SwitchChannels, ReceiveChannelOwnsItsConnectionUntilDeleted)
{
    ASSERT_TRUE(ready());
    const ZV_handle r = rx(6, 1, 8, 5, 1); /* port 6, first 4, P 2, frame 1: connection 5 */
    ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
    ZVI_tdm_switch_module *m = record();
    EXPECT_EQ(r, m->rx_channel[2][1]);
    const uintptr_t qat = table(ZVI_TDMSW_QAT, 5);
    EXPECT_EQ(0x10080u, word(qat, 0));
    EXPECT_NE(0u, word(qat, 1));
    EXPECT_EQ(word(qat, 1), word(qat, 4));
    EXPECT_EQ(0x4001u, word(qat, 2));
    EXPECT_EQ(5u << 8, word(qat, 7));
    EXPECT_EQ(0xFFFFu, m->connection[5].cpts[0]);
    const ZV_U32 bd = word(qat, 1);
    EXPECT_FALSE(on_free_list(bd));

    /* enable opens the depth byte, disable closes it */
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(r));
    EXPECT_EQ(5u << 8 | 8u, word(qat, 7));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TRANS_CH_ALREADY_ACTIVE), ZV_ChannelEnable(r));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(r));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(r));
    EXPECT_EQ(5u << 8, word(qat, 7));

    /* statistics: a 32-bit counter and two 16-bit ones that wrap */
    const uintptr_t st = table(ZVI_TDMSW_STAT, 5);
    ZV_stats_tdm_switch_rx s{};
    zvl_be_store32(st + 24, 0xFFFFFFF0u);
    zvl_be_store16(st + 22, 0xFFF0);
    zvl_be_store16(st + 30, 7);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(r, &s));
    zvl_be_store32(st + 24, 3);
    zvl_be_store16(st + 22, 2);
    ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(r, &s));
    EXPECT_EQ(1u, s.counter[0][0]);
    EXPECT_EQ(3u, s.counter[0][1]);
    EXPECT_EQ(0u, s.counter[1][0]);
    EXPECT_EQ(0x10002u, s.counter[1][1]);
    EXPECT_EQ(7u, s.counter[2][1]);
    /* a reset without a record is refused and clears nothing */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_STATISTICS), ZV_ChannelStatisticsReset(r, 0));
    EXPECT_EQ(3u, word(st, 6));
    EXPECT_EQ(2u, zvl_be_load16(st + 22));
    /* the reset clears the caller's record with the counters (where a word can carry its address), so the
       restarted counters are not read as a wrap */
    ASSERT_EQ(ZV_OK, ZV_ChannelStatisticsReset(r, static_cast<ZV_U32>(reinterpret_cast<uintptr_t>(&s))));
    EXPECT_EQ(0u, word(st, 5) | word(st, 6) | word(st, 7));
    if (sizeof(void *) == 4) {
        zvl_be_store32(st + 24, 4);
        ASSERT_EQ(ZV_OK, ZV_ChannelStatistics(r, &s));
        EXPECT_EQ(0u, s.counter[0][0]);
        EXPECT_EQ(4u, s.counter[0][1]);
        EXPECT_EQ(0u, s.counter[1][1] | s.counter[2][1]);
    }

    /* delete gives the buffer back and frees the connection for a new channel */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(r));
    EXPECT_TRUE(on_free_list(bd));
    EXPECT_EQ(0u, word(qat, 1));
    EXPECT_EQ(0xFFFFFFFFu, m->rx_channel[2][1]);
    EXPECT_EQ(0u, dev(6)->res.rx_channels[1]);
    EXPECT_FALSE(ZV_ERROR_P(rx(6, 1)));
}

TEST_F(SwitchChannels, ABrokenBufferChainEndsTheReceiveDelete)
{
    ASSERT_TRUE(ready());
    const ZV_handle r = rx(4, 0, 4, 2);
    ASSERT_FALSE(ZV_ERROR_P(r));
    /* the chain the firmware keeps has lost its current descriptor */
    const uintptr_t qat = table(ZVI_TDMSW_QAT, 0);
    const ZV_U32 current = word(qat, 4);
    zvl_be_store32(qat + 16, 0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TDM_SWITCH_RETURN_BD_TO_FBP_FAILED), ZV_ChannelDelete(r));

    /* a chain whose current descriptor links nowhere: a refused delete gives nothing back, so a retried
       one cannot put a descriptor on the free list twice */
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(record()->feature.iw_qnode);
    ASSERT_TRUE(q && q->pool);
    ZV_U32 stray = 0;
    uintptr_t stray_host = 0;
    ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, q->fifo, q->pool->bus, 0, 1, &stray, &stray_host));
    zvl_be_store32(stray_host, 0);
    zvl_be_store32(qat + 16, stray);
    for (int attempt = 0; attempt < 2; attempt++) {
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TDM_SWITCH_RETURN_BD_TO_FBP_FAILED), ZV_ChannelDelete(r)) << attempt;
        EXPECT_FALSE(on_free_list(stray)) << attempt;
        EXPECT_FALSE(on_free_list(current)) << attempt;
    }
    /* mended, the chain goes back once */
    zvl_be_store32(stray_host, current);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(r));
    EXPECT_TRUE(on_free_list(stray));
    EXPECT_TRUE(on_free_list(current));
}

/* Each queued descriptor's FIFO number (word 8) is the chip's word too: one
   no put takes refuses the receive delete before anything goes back (the
   put's status), however often it is retried; mended, each descriptor goes
   back once. A put the checks pass but a full FIFO refuses interrupts the
   give-back: QAT word 4 then names the refused descriptor, and the retry
   gives back only what is left. The chain: QAT word 4 -> bd2 -> the
   connection's own descriptor (QAT word 1). */
TEST_F(SwitchChannels, AQueuedDescriptorsFifoNumberIsCheckedAndAFullFifoLeavesTheRestNamed)
{
    ASSERT_TRUE(ready());
    const ZVI_qnode_record *q = ZVI_RegistryQnodeGet(record()->feature.iw_qnode);
    ASSERT_TRUE(q && q->pool);
    const ZV_U8 zmm = static_cast<ZV_U8>(ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), 15));
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), 15);
    const auto times = [&](ZV_U32 f, ZV_U32 bd) {
        const auto v = chip.block<zsim::Zmm>().elements(zmm, f);
        return static_cast<size_t>(std::count(v.begin(), v.end(), bd));
    };
    const ZV_U32 other = zdrv_test::spare_fifo(0, zmm);
    ASSERT_NE(0u, other);
    const ZV_U32 none = zdrv_test::unallocated_fifo(0, zmm);
    ASSERT_NE(0u, none);
    ZV_U8 frame = 0;
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "a full FIFO" : "a FIFO no put takes");
        const ZV_handle r = rx(4, frame, 4, 2);
        ASSERT_FALSE(ZV_ERROR_P(r));
        const uintptr_t qat = table(ZVI_TDMSW_QAT, frame++);
        const ZV_U32 own = word(qat, 1);
        ZV_U32 bd2 = 0;
        ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, q->fifo, q->pool->bus, 0, 1, &bd2, nullptr));
        zvi::fbp::Link::store(base + bd2, own);
        zvl_be_store32(qat + 16, bd2);
        if (!full) {
            zvi::fbp::Info::fifo.update(base + own, none);
            for (int attempt = 0; attempt < 2; attempt++) {
                zdrv_test::ErrorCapture errors;
                EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(r)) << attempt;
                EXPECT_EQ(0u, times(q->fifo, bd2)) << attempt << ": nothing given back";
                EXPECT_EQ(bd2, word(qat, 4)) << attempt;
            }
            zvi::fbp::Info::fifo.update(base + own, q->fifo);
            ASSERT_EQ(ZV_OK, ZV_ChannelDelete(r));
            EXPECT_EQ(1u, times(q->fifo, bd2));
            EXPECT_EQ(1u, times(q->fifo, own));
            continue;
        }
        zvi::fbp::Info::fifo.update(base + own, other);
        {
            zdrv_test::FullFifo refusing(zmm, other);
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(r));
        }
        EXPECT_EQ(1u, times(q->fifo, bd2)) << "bd2 back";
        EXPECT_EQ(own, word(qat, 4)) << "the chain starts at the refused descriptor";
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(r));
        EXPECT_EQ(1u, times(q->fifo, bd2)) << "bd2 not again";
        EXPECT_EQ(1u, times(other, own));
    }
}

/* A pseudowire device that feeds the switch (mode 82: E1) carries switch channels like a TDM-switch
   device: a receive channel takes its connection with 32 slots. */
TEST_F(SwitchChannels, APseudowireDeviceFeedingTheSwitchCarriesChannels)
{
    ASSERT_TRUE(init());
    ASSERT_TRUE(port(4, 4, 4, 4, 4, 0, 1));
    ZV_feature_tdm_switch f = feature();
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(0, ZV_FEATURE_TDM_SWITCH, &f));
    ZV_device_tdm_trans c = ces(82, {{0, 31}});
    ASSERT_EQ(device_handle(4), ZV_DeviceCreate(handle(4), 0, 2, &c));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle r = rx(4, 0);
    ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
    EXPECT_EQ(r, record()->rx_channel[0][0]);
    EXPECT_EQ(0x10000u, word(table(ZVI_TDMSW_QAT, 0), 0));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(r));
}

TEST_F(SwitchChannels, TransmitChannelsMapOntoTheConnection)
{
    ASSERT_TRUE(ready());
    const ZV_handle r = rx(4, 1);
    ASSERT_FALSE(ZV_ERROR_P(r));
    const ZV_handle t = tx(6, tx_config(r, 1, 2, 5, 3));
    ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
    EXPECT_EQ(1u, dev(6)->res.tx_channels[1]);
    ZV_stats_tdm_switch_rx none{};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TDM_SWITCH_NO_STATS_FOR_TX_CHANNEL), ZV_ChannelStatistics(t, &none));
    ZVI_tdm_switch_module *m = record();
    const uintptr_t cmd = table(ZVI_TDMSW_CMD, 1); /* port 4 frame 1: connection 1 */

    /* the previous command not yet taken */
    zvl_be_store32(cmd + 12, 0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TDM_SWITCH_COMMAND_NOT_READY), ZV_ChannelEnable(t));
    EXPECT_EQ(0u, m->connection[1].mappings);
    zvl_be_store32(cmd + 12, 0x10000u);

    tgu().command_entry().never();
    const size_t before = tgu().host_commands().size();
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(t));
    /* port offset 2, frame 1, P 2, G 2: CPT (8 + 2 * 8 * 2) * 2 + 0 = 80; the first mapping */
    ASSERT_EQ(before + 1, tgu().host_commands().size());
    EXPECT_EQ(0x3a000000u, tgu().host_commands().back().command & 0x7FFFFFFFu);
    EXPECT_EQ(record()->table[ZVI_TDMSW_CMD].bus + 32 + 8, tgu().host_commands().back().data);
    EXPECT_EQ(0x48000000u | 80u, word(cmd, 2));
    EXPECT_EQ(2u << 28, word(cmd, 3)); /* ready bit clear until the firmware takes it */
    EXPECT_EQ(1u | 0x10000000u | 1u << 16, word(cmd, 4));
    EXPECT_EQ(3u | 0x40000u | 2u << 7 | 5u << 26, word(cmd, 5));
    EXPECT_EQ(0u, m->connection[1].map[2][1].cpt);
    EXPECT_EQ(80u, m->connection[1].cpts[0]);
    EXPECT_EQ(1u, m->connection[1].mappings);

    /* disable keeps the mapping; enable again sends nothing */
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(t));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(t));
    EXPECT_EQ(before + 1, tgu().host_commands().size());
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(t));

    /* the receive channel stays while a transmit channel sends from it */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEV_DELETE_CHANNELS_NOT_DELETED), ZV_ChannelDelete(r));
    /* delete waits for the ADD to be taken, then sends REMOVE */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TDM_SWITCH_COMMAND_NOT_READY), ZV_ChannelDelete(t));
    tgu().command_entry().answer_now();
    zvl_be_store32(cmd + 12, 0x10000u);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(t));
    EXPECT_EQ(0x88000000u | 80u, word(cmd, 2));
    EXPECT_EQ(1u, word(cmd, 4));
    EXPECT_EQ(0x10000u, word(cmd, 3) & 0x10000u); /* taken */
    EXPECT_EQ(0xFFu, m->connection[1].map[2][1].cpt);
    EXPECT_EQ(0u, m->connection[1].mappings);
    EXPECT_EQ(0u, m->connection[1].cpt_count);
    EXPECT_EQ(0u, dev(6)->res.tx_channels[1]);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(r));
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(device_handle(6)));
}

TEST_F(SwitchChannels, TwoTransmitPortsShareOneConnection)
{
    ASSERT_TRUE(ready());
    const ZV_handle r = rx(6, 0);
    const ZV_handle a = tx(4, tx_config(r, 0, 0, 0, 4));
    const ZV_handle b = tx(6, tx_config(r, 0, 4, 4, 2));
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(a));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(b));
    /* the second mapping of connection 4 names the first's CPT and is not the first */
    const uintptr_t cmd = table(ZVI_TDMSW_CMD, 4);
    const ZV_U32 first = record()->connection[4].cpts[0];
    EXPECT_EQ(0u, first); /* port offset 0, frame 0 */
    EXPECT_EQ(0x48000000u | 64u | first << 16, word(cmd, 2));
    EXPECT_EQ(4u, word(cmd, 4));
    EXPECT_EQ(2u, record()->connection[4].mappings);
}

} // namespace
