// Packet-scheduled ATM devices: the devices of a UPI port carrying an ATM
// bonding group. The firmware commit lays out the port group's global TCPT
// for them, and their transmit channels are served through FTDs holding the
// AAL5 TCPT, enabled and disabled through the packet scheduler.
#include <gtest/gtest.h>

#include <utility>

#include "core/scheduler/zvi_psu.h"
#include "core/zvi_packet_tables.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_ftd.h"
#include "layer_2/atm/upi/zvi_upi_atm.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "support/error_capture.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_atm_channel.h"
#include "zdrv_channel.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_system.h"

namespace {

class UpiPacketScheduled : public UpiAtmTest {
protected:
    static constexpr ZV_U32 kPhy = 2;

    /* Port 0 carrying a bonding group, its device of PHY 2 (shaping mode 3),
       a host queue node; committed. */
    ::testing::AssertionResult bonding_port(bool multi_priority = false, bool second = false)
    {
        if (!atm_up())
            return ::testing::AssertionFailure() << "ZV_SysInit";
        ZV_feature_psu psu{0, 0, 1536, 0};
        if (ZV_FeatureInit(0, ZV_FEATURE_PSU, &psu) != ZV_OK)
            return ::testing::AssertionFailure() << "the packet scheduler";
        atm_.flags = ZV_UPI_ATM_BONDING;
        atm_limits_.limit[0] = atm_limits_.limit[1] = 8;
        atm_limits_.limit[9] = 6;
        ZV_port_upi p = config(0, kMulti, kMulti);
        if (ZV_PortCreate(0, 0, &p) != handle(0))
            return ::testing::AssertionFailure() << "ZV_PortCreate";
        ZV_device_upi_atm c = atm_cfg_;
        c.shaping_mode = 3;
        device_ = ZV_DeviceCreate(handle(0), kPhy, ZVI_DEV_ATM, &c);
        if (ZV_ERROR_P(device_))
            return ::testing::AssertionFailure() << "ZV_DeviceCreate " << std::hex << device_;
        if (multi_priority && ZV_FeatureInit(device_, ZV_FEATURE_ATM_ENHANCED_QOS, nullptr) != ZV_OK)
            return ::testing::AssertionFailure() << "enhanced QoS";
        if (second) {
            device2_ = ZV_DeviceCreate(handle(0), kPhy + 1, ZVI_DEV_ATM, &c);
            if (ZV_ERROR_P(device2_))
                return ::testing::AssertionFailure() << "second ZV_DeviceCreate " << std::hex << device2_;
        }
        ZV_pool_ring_data rings{16, 8, 1, 0};
        ZV_pool_buffer_data buffers{64, 0, 2000, 0, 3, 0};
        const ZV_handle ring_pool = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        const ZV_handle buffer_pool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &buffers);
        ZV_qnode_hostq q{buffer_pool, ring_pool, 0};
        qnode_ = ZV_QNodeCreate(0, 1, &q);
        if (ZV_ERROR_P(ring_pool) || ZV_ERROR_P(buffer_pool) || ZV_ERROR_P(qnode_))
            return ::testing::AssertionFailure() << "the queue node";
        if (!commit())
            return ::testing::AssertionFailure() << "ZV_SysCommit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    ZV_ch_aal5 aal5(ZV_U16 vci, ZV_U32 shaping_type = ZV_ATM_SHAPING_UNSHAPED)
    {
        ZV_ch_aal5 c{};
        c.vpi = 0, c.vci = vci;
        c.max_sdu = 1500;
        c.shaping_type = static_cast<ZV_U8>(shaping_type);
        c.shaping = weights_;
        c.hier_group = ZV_ATM_NO_HIER_GROUP;
        return c;
    }
    ZV_handle create(ZV_ch_aal5 &c) { return ZV_ChannelCreate(0x55, device_, qnode_, 1, ZV_CHANNEL_AAL5, &c); }
    /* The FTDs on the regular free list, in order. */
    static std::vector<ZV_U32> free_ftds()
    {
        std::vector<ZV_U32> v;
        const ZVI_ftd_pool *pool = zvi::find<zvi::slot::FtdPool>(0);
        for (ZV_U32 a = pool ? pool->regular.head : 0; a && v.size() < 64;
             a = zvi::pkt_ftd::Link::load(pool->regular.host_offset + a))
            v.push_back(a);
        return v;
    }

    /* The enhanced-QoS blocks on their free list, in order. */
    static std::vector<ZV_U32> free_blocks()
    {
        std::vector<ZV_U32> v;
        const ZVI_ftd_pool *pool = zvi::find<zvi::slot::FtdPool>(0);
        for (ZV_U32 a = pool ? pool->eqos.head : 0; a && v.size() < 64;
             a = zvi::pkt_ftd::Link::load(pool->eqos.host_offset + a))
            v.push_back(a);
        return v;
    }
    ZVI_atm_device &atm_device() { return *zvi::device_record<ZVI_atm_device>(zvi::find<zvi::slot::Device>(0, zvi::handle_index(device_))); }

    ZV_handle device_ = 0, device2_ = 0, qnode_ = 0;
    /* The packet scheduler's record: shaping type 0 is its weighted fair queueing. */
    ZV_U32 weights_[8] = {4, 0, 0, 0, 0, 0, 0, 0}; /* ZVI_SHP_WEIGHT first */
};

TEST_F(UpiPacketScheduled, TheCommitLaysOutTheGlobalTcpt)
{
    ASSERT_TRUE(bonding_port());
    const ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[ZVI_pg_pkt[0]];
    ASSERT_NE(0u, g.gtcpt_atm_bus) << "the commit failed with ZV_ERR_PKT_GLOBAL_TCPT_UNAVAILABLE without it";
    ASSERT_GT(g.gtcpt_atm_entries, kPhy) << "an entry for every transmitting PHY";
    namespace gt = zvi::gtcpt;
    EXPECT_EQ(1u, gt::QueueControl::fresh.load(g.gtcpt_atm + kPhy * ZVI_GTCPT_ENTRY_BYTES))
        << "the device's entry, made by the packet commit";
    EXPECT_EQ(0u, gt::QueueControl::load(g.gtcpt_atm)) << "PHY 0 carries no device";
}

TEST_F(UpiPacketScheduled, TransmitChannelsLiveInTheirFtd)
{
    ASSERT_TRUE(bonding_port());
    const std::vector<ZV_U32> before = free_ftds();
    ASSERT_FALSE(before.empty()) << "the packet scheduler's FTDs";
    ZV_ch_aal5 c = aal5(40);
    const ZV_handle ch = create(c);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZVI_atm_channel &x = *ZVI_AtmChannelContext(ch);
    EXPECT_EQ(before.front(), x.ftd) << "the head of the regular list";
    EXPECT_TRUE(x.ctd_list == nullptr) << "no CTD on a packet-scheduled device";
    const uintptr_t ftd = ZVI_AtmFtdHost(0, x.ftd);
    const uintptr_t tcpt = ftd + ZVI_ATM_FTD_TCPT_OFFSET;
    EXPECT_EQ(0x0500u, zvl_be_load16(tcpt + 24) & 0xFF00u) << "the AAL5 TCPT inside the FTD";
    const uintptr_t plain = atm()->tcpt.host + 32u * zvi::handle_index(ch);
    EXPECT_EQ(0u, zvl_be_load32(plain + 24)) << "not in the port group's TCPT";

    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(ch, nullptr, nullptr, nullptr));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_DISABLED), ZV_ChannelDisable(ch));
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(0x80u, zvl_be_load16(ftd + 6) & 0x80u) << "the scheduler took the FTD";
    EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(ch, nullptr, nullptr, nullptr));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_ENABLED), ZV_ChannelEnable(ch));
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZVI_AtmIssueBruteForceChannelDisable(ch, nullptr))
            << "no forced disable on a packet-scheduled device";
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    EXPECT_EQ(0x80u, zvl_be_load16(ftd + 48) & 0x80u) << "the transmit-off bit";
    /* the scheduler's side: it lets the FTD go */
    zvl_be_store16(ftd + 6, static_cast<ZV_U16>(zvl_be_load16(ftd + 6) & ~0x80u));
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(ch, nullptr, nullptr, nullptr));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_DISABLED), ZV_ChannelDisable(ch));
    }

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(before, free_ftds()) << "the FTD back at the head";
}

TEST_F(UpiPacketScheduled, RefusedCreatesGiveTheirFtdBack)
{
    ASSERT_TRUE(bonding_port());
    const std::vector<ZV_U32> before = free_ftds();
    zdrv_test::ErrorCapture errors;
    ZV_ch_aal5 high = aal5(41, ZV_ATM_SHAPING_HI_SPEED);
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_TYPE), create(high)) << "a device without a multi-priority FTD";
    weights_[ZVI_SHP_WEIGHT] = 0;
    ZV_ch_aal5 no_weight = aal5(42);
    EXPECT_EQ(err(ZV_ERR_WFQ_WEIGHT_MUST_BE_GREATER_THAN_OR_EQUAL_TO_ONE), create(no_weight))
        << "refused by the FTD's population, after the FTD was taken";
    EXPECT_EQ(before, free_ftds());
}

/* A shaping change re-populates the channel's FTD; the TCPT inside it stays,
   and the FTD has no change on the fly. */
TEST_F(UpiPacketScheduled, AShapingModifyRepopulatesTheFtd)
{
    ASSERT_TRUE(bonding_port());
    ZV_ch_aal5 c = aal5(40);
    const ZV_handle ch = create(c);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t ftd = ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(ch)->ftd);
    const ZV_U32 weight = zvi::pkt_ftd::Rate::weight.load(ftd);
    ZV_U32 tcpt[8];
    for (ZV_U32 k = 0; k < 8; k++)
        tcpt[k] = zvl_be_load32(ftd + ZVI_ATM_FTD_TCPT_OFFSET + 4 * k);
    ZV_U32 heavier[8] = {9, 0, 0, 0, 0, 0, 0, 0};
    ZV_ch_aal5 m = aal5(40);
    m.shaping = heavier;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(ch, 1u << 2, &m));
    EXPECT_NE(weight, zvi::pkt_ftd::Rate::weight.load(ftd)) << "the new weight";
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(tcpt[k], zvl_be_load32(ftd + ZVI_ATM_FTD_TCPT_OFFSET + 4 * k)) << "TCPT word " << k;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_NOT_IMPLEMENTED), ZV_ChannelModify(ch, 1u << 27, &m)) << "no change on the fly";
}

/* A multi-priority device: one shared block of FTDs, a slot per transmit
   queue, one channel per queue, the block given back with the last channel. */
TEST_F(UpiPacketScheduled, MultiPriorityChannelsShareTheDevicesFtdBlock)
{
    ASSERT_TRUE(bonding_port(true));
    const std::vector<ZV_U32> blocks = free_blocks();
    ASSERT_FALSE(blocks.empty()) << "the commit's enhanced-QoS blocks";
    const std::vector<ZV_U32> regular = free_ftds();
    ZV_atm_shaping_hi_speed hs{100000, 0, 2, {}};
    const auto channel = [&](ZV_U16 vci, ZV_U8 tq, ZV_U8 type = ZV_ATM_SHAPING_HI_SPEED) {
        ZV_ch_aal5 c = aal5(vci, type);
        if (type == ZV_ATM_SHAPING_HI_SPEED)
            c.shaping = &hs;
        c.tq = tq;
        return create(c);
    };
    const ZV_handle q2 = channel(40, 2);
    ASSERT_FALSE(ZV_ERROR_P(q2)) << std::hex << q2;
    EXPECT_EQ(blocks.front(), atm_device().head.device.eqos_block) << "the device's block";
    EXPECT_EQ(blocks.front() + 2 * 64, ZVI_AtmChannelContext(q2)->ftd) << "queue 2's slot";
    EXPECT_EQ(blocks.front(), ZVI_UpiAtmDevice(&atm_device().head.device)->eqos_tx_channel)
        << "what the device's enhanced-QoS entry names at its enable";
    EXPECT_EQ(regular, free_ftds()) << "no FTD of the regular list";
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_CREATED), channel(41, 2)) << "queue 2 has its channel";
        EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_TYPE), channel(42, 3, ZV_ATM_SHAPING_UNSHAPED));
        EXPECT_EQ(err(ZV_ERR_BAD_TRANSMIT_QUEUE), channel(43, 8)) << "eight slots";
    }
    EXPECT_EQ(blocks.front(), atm_device().head.device.eqos_block) << "refusals leave the block";
    const ZV_handle q5 = channel(44, 5);
    ASSERT_FALSE(ZV_ERROR_P(q5)) << std::hex << q5;
    EXPECT_EQ(blocks.front() + 5 * 64, ZVI_AtmChannelContext(q5)->ftd);
    EXPECT_EQ(0x24u, atm_device().priority_map);

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(q2));
    EXPECT_EQ(blocks.front(), atm_device().head.device.eqos_block) << "queue 5 still uses it";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(q5));
    EXPECT_EQ(0u, atm_device().head.device.eqos_block) << "the last channel gave it back";
    EXPECT_EQ(blocks.size(), free_blocks().size());
    EXPECT_EQ(0u, ZVI_UpiAtmDevice(&atm_device().head.device)->eqos_tx_channel);
    EXPECT_EQ(regular, free_ftds());
}

/* A new transmit queue of a packet-scheduled channel goes into its FTD's
   queue word as the queue a channel made with that queue has; a move to
   another packet-scheduled device of the port does the same against the new
   device. A multi-priority channel keeps the queue of its slot. */
TEST_F(UpiPacketScheduled, TransmitQueueModifyAndMoveRewriteTheFtdsQueue)
{
    ASSERT_TRUE(bonding_port(false, true));
    ZV_ch_aal5 a = aal5(40), b = aal5(41);
    b.tq = 3;
    const ZV_handle ch = create(a);
    const ZV_handle model = create(b);
    ASSERT_FALSE(ZV_ERROR_P(ch) || ZV_ERROR_P(model)) << std::hex << ch << " " << model;
    namespace q = zvi::pkt_ftd;
    const uintptr_t ftd = ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(ch)->ftd);
    const uintptr_t wanted = ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(model)->ftd);
    const auto tq_of = [](uintptr_t f) { return std::pair{q::Queue::queue.load(f) >> 2, q::Queue::tq_class.load(f)}; };
    ASSERT_NE(tq_of(wanted), tq_of(ftd)) << "queues 0 and 3 differ";
    const ZV_U32 slot = q::Queue::slot.load(ftd);

    ZV_ch_aal5 m = aal5(40);
    m.tq = 3;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(ch, 1u, &m));
    EXPECT_EQ(tq_of(wanted), tq_of(ftd));
    EXPECT_EQ(slot, q::Queue::slot.load(ftd)) << "the wheel slot stays";
    EXPECT_EQ(3u, ZVI_AtmChannelContext(ch)->tq);

    ASSERT_EQ(ZV_OK, ZV_ChannelMove(device2_, ch));
    EXPECT_EQ(device2_, ZVI_AtmChannelContext(ch)->device);
    ZV_ch_aal5 c2 = aal5(42);
    c2.tq = 3;
    const ZV_handle there = ZV_ChannelCreate(0x55, device2_, qnode_, 1, ZV_CHANNEL_AAL5, &c2);
    ASSERT_FALSE(ZV_ERROR_P(there)) << std::hex << there;
    EXPECT_EQ(tq_of(ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(there)->ftd)), tq_of(ftd)) << "the new device's queue 3";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
}

TEST_F(UpiPacketScheduled, AMultiPriorityChannelKeepsItsSlotsQueue)
{
    ASSERT_TRUE(bonding_port(true));
    ZV_atm_shaping_hi_speed hs{100000, 0, 2, {}};
    ZV_ch_aal5 c = aal5(40, ZV_ATM_SHAPING_HI_SPEED);
    c.shaping = &hs;
    c.tq = 2;
    const ZV_handle ch = create(c);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    zdrv_test::ErrorCapture errors;
    ZV_ch_aal5 m = c;
    m.tq = 4;
    EXPECT_EQ(err(ZV_ERR_BAD_TRANSMIT_QUEUE), ZV_ChannelModify(ch, 1u, &m)) << "queue 4's slot is another's";
    EXPECT_EQ(2u, ZVI_AtmChannelContext(ch)->tq);
    m.tq = 2;
    EXPECT_EQ(ZV_OK, ZV_ChannelModify(ch, 1u, &m)) << "its own queue again";
}

} // namespace
