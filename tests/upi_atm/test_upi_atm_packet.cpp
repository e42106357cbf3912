// Packet-scheduled ATM devices: the devices of a UPI port carrying an ATM
// bonding group. The firmware commit lays out the port group's global TCPT
// for them, and their transmit channels are served through FTDs holding the
// AAL5 TCPT, enabled and disabled through the packet scheduler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "core/scheduler/zvi_psu.h"
#include "core/zvi_packet_tables.h"
#include "layer_2/atm/core/zvi_atm_channel.h"
#include "layer_2/atm/core/zvi_atm_oam_fm.h"
#include "layer_2/atm/core/zvi_atm_ftd.h"
#include "layer_2/atm/upi/zvi_upi_atm.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/packet/core/zvi_gtcpt.h"
#include "layer_2/packet/core/zvi_populate.h"
#include "support/error_capture.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_node.h"
#include "layer_2/packet/core/zvi_packet.h"
#include "zsim.h"
#include "zsim_zmm.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_atm_channel.h"
#include "zdrv_channel.h"
#include "zdrv_line_stats.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_scheduler.h"
#include "zdrv_system.h"

namespace {

class UpiPacketScheduled : public UpiAtmTest {
protected:
    static constexpr ZV_U32 kPhy = 2;

    /* OAM fault management's query results live on virtual bus 33, which
       only a chip generating OAM cells needs in memory. */
    ZV_context default_context() override
    {
        ZV_context ctx = UpiAtmTest::default_context();
        if (oam_)
            ctx.bus_bank[33] = ZV_bus_bank{3, 0};
        return ctx;
    }

    /* Port 0 carrying a bonding group, its device of PHY 2 (shaping mode 3),
       a host queue node; committed. */
    ::testing::AssertionResult bonding_port(bool multi_priority = false, bool second = false)
    {
        if (!atm_up())
            return ::testing::AssertionFailure() << "ZV_SysInit";
        ZV_feature_psu psu{0, pairs_, 1536, 0};
        if (ZV_FeatureInit(0, ZV_FEATURE_PSU, &psu) != ZV_OK)
            return ::testing::AssertionFailure() << "the packet scheduler";
        if (wheels_ && ZV_SysSchedulerCreate(0, wheels_) != ZV_OK)
            return ::testing::AssertionFailure() << "the calendar wheels";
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
        if (iw_) {
            ZV_pool_buffer_data b{8, 64, 2048, 0, 3, 0};
            const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &b);
            ZV_qnode_iwq iq{0, 8, pool};
            iw_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &iq);
            if (ZV_ERROR_P(pool) || ZV_ERROR_P(iw_qnode_))
                return ::testing::AssertionFailure() << "the interworking queue node";
        }
        if (oam_ && ZV_FeatureInit(0, 0, oam_) != ZV_OK)
            return ::testing::AssertionFailure() << "OAM fault management";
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
    /* The FTDs on a free list (the regular one unless named), in order. */
    static std::vector<ZV_U32> free_ftds(ZVI_ftd_list ZVI_ftd_pool::*list = &ZVI_ftd_pool::regular)
    {
        std::vector<ZV_U32> v;
        const ZVI_ftd_pool *pool = zvi::find<zvi::slot::FtdPool>(0);
        for (ZV_U32 a = pool ? (pool->*list).head : 0; a && v.size() < 64;
             a = zvi::pkt_ftd::Link::load((pool->*list).host_offset + a))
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
    bool iw_ = false;         /* an interworking queue node too */
    ZV_feature_oam_fm *oam_ = nullptr; /* OAM fault management's record before the commit; none when null */
    ZV_handle iw_qnode_ = 0;
    ZV_U16 pairs_ = 0;                              /* CIR/EIR (UBR+) FTD pairs the commit reserves */
    const ZV_calendar_wheel *wheels_ = nullptr;     /* the chip's calendar wheels; none when null */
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

TEST_F(UpiPacketScheduled, DisableAndEnableBlankAndRestoreTheOamEntry)
{
    /* OAM cells generated by the firmware: its tables laid out at the commit. */
    ZV_feature_oam_fm oam{};
    for (ZV_U32 &p : oam.parameter)
        p = 0x11110000u;
    oam.options = 1;
    oam.mode = 0;
    oam_ = &oam;
    ASSERT_TRUE(bonding_port());
    ZV_ch_aal5 c = aal5(40);
    const ZV_handle ch = create(c);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    ASSERT_EQ(ZV_OK, ZV_OamSendEnable(ch, 0, 0x84000000u));
    const ZVI_oam_fm_record *fm = ZVI_OamFmRecord(0);
    ASSERT_TRUE(fm && fm->otct.host);
    const ZV_U32 entry = ZVI_AtmChannelContext(ch)->oam_tx_entry;
    const auto named = [&] { return zvl_be_load32(fm->otct.host + 4u * entry) & 0xFFFFu; };
    const ZV_U32 index = zvi::handle_index(ch);
    ASSERT_EQ(index, named());

    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(index, named());
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    EXPECT_EQ(0xFFFFu, named()) << "a disabled channel's entry sends nothing";
    /* the scheduler's side: it lets the FTD go */
    const uintptr_t ftd = ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(ch)->ftd);
    zvl_be_store16(ftd + 6, static_cast<ZV_U16>(zvl_be_load16(ftd + 6) & ~0x80u));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(index, named()) << "enabled again, the channel's OAM cells are sent again";
    EXPECT_EQ(0x84000000u, zvl_be_load32(fm->otct.host + 4u * entry) & 0xFC0C0000u) << "the send mask kept";
}

/* Watches, while armed, whether bit 3 (statistics on) of the mode half-word
   of one channel entry is ever seen clear as virtual time passes. A block of
   the simulated chip only to hear time: a register word nothing else uses. */
class PauseWatch : public zsim::Block {
public:
    explicit PauseWatch(zsim::Chip &chip) : Block(chip, "pause-watch", zsim::REGISTERS, 0x307F0, 4) {}
    void tick(std::uint64_t) override
    {
        const uintptr_t e = entry.load();
        if (e && !(zvl_be_load16(e + 24) & 0x8u))
            seen_off.store(true);
    }
    std::atomic<uintptr_t> entry{0};
    std::atomic<bool> seen_off{false};
};

/* The byte-count reset of a packet-scheduled channel pauses counting in the
   entry the channel counts under: the one inside its FTD. */
TEST_F(UpiPacketScheduled, AByteCountResetPausesTheEntryInsideTheFtd)
{
    static PauseWatch *watch = [] {
        auto w = std::make_unique<PauseWatch>(zsim::Chip::instance());
        PauseWatch *p = w.get();
        zsim::Chip::instance().add_block(std::move(w));
        return p;
    }();
    ASSERT_TRUE(bonding_port());
    ZV_ch_aal5 c = aal5(40);
    c.stats_mode = ZV_AAL5_STATS_BYTES;
    const ZV_handle ch = create(c);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t entry = ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(ch)->ftd) + ZVI_ATM_FTD_TCPT_OFFSET;
    ASSERT_EQ(0x8u, zvl_be_load16(entry + 24) & 0x8u) << "counting on";
    ZV_stats_aal5_tx record{};
    watch->seen_off.store(false);
    watch->entry.store(entry);
    const ZV_status s = ZVI_AtmChannelStatsReset(ch, &record);
    watch->entry.store(0);
    ASSERT_EQ(ZV_OK, s);
    EXPECT_TRUE(watch->seen_off.load()) << "counting paused around the clear";
    EXPECT_EQ(0x8u, zvl_be_load16(entry + 24) & 0x8u) << "and on again";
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

/* A packet-scheduled channel's transmit entry is the one inside its FTD:
   the underrun test reads it, the modify writes it, and the delete hands
   back the descriptor an interworking channel keeps there (its FIFO whole
   again). */
TEST_F(UpiPacketScheduled, UnderrunModifyAndDeleteUseTheEntryInsideTheFtd)
{
    iw_ = true;
    ASSERT_TRUE(bonding_port());
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_VBUS_FBP);
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(iw_qnode_)->fifo;
    zsim::Zmm &model = chip.block<zsim::Zmm>();
    const std::vector<std::uint32_t> before = model.elements(zmm, fifo);
    ZV_ch_aal5 c = aal5(40);
    c.iw_mode = 1;
    const ZV_handle ch = ZV_ChannelCreate(0x55, device_, iw_qnode_, 1, ZV_CHANNEL_AAL5, &c);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t e = ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(ch)->ftd) + ZVI_ATM_FTD_TCPT_OFFSET;
    const ZV_U32 held = zvl_be_load32(e + 16);
    ASSERT_NE(0u, held) << "the descriptor the channel took";
    EXPECT_EQ(before.size() - 1, model.elements(zmm, fifo).size());

    EXPECT_EQ(1u, ZVI_AtmChannelTxUnderrun(ch, nullptr)) << "nothing behind its descriptor";
    zvi::fbp::Link::store(base + held, 0x100);
    EXPECT_EQ(0u, ZVI_AtmChannelTxUnderrun(ch, nullptr)) << "a frame queued";
    zvi::fbp::Link::store(base + held, 0);
    /* The firmware's word 16 naming no descriptor is not followed. */
    zvl_be_store32(e + 16, 0xFFFFFFF0u);
    EXPECT_EQ(0u, ZVI_AtmChannelTxUnderrun(ch, nullptr)) << "word 16 outside the free-buffer memory";
    zvl_be_store32(e + 16, held);

    c.interrupt_mode = 1;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(ch, 1u << 30, &c));
    EXPECT_EQ(0x40u, zvl_be_load16(e + 24) & 0x40u) << "the interrupt bit";
    EXPECT_EQ(0u, zvl_be_load32(atm()->tcpt.host + 32u * zvi::handle_index(ch) + 24)) << "not the port group's TCPT";

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    const std::vector<std::uint32_t> after = model.elements(zmm, fifo);
    EXPECT_EQ(before.size(), after.size());
    EXPECT_EQ(1, std::count(after.begin(), after.end(), held));
}

/* The device's marks in a channel's FTD and entry: bit 21 of the entry's
   control word from the packet layer's flag word (bit 0), and the FTD's
   rate-limit flag (bit 12 of its control half-word) while the device has a
   rate limit and no multi-priority FTD. */
TEST_F(UpiPacketScheduled, PacketFlagAndRateLimitMarkTheChannel)
{
    ASSERT_TRUE(bonding_port());
    ZVI_packet_global *g = zvi::find<zvi::slot::PacketGlobal>(0);
    ASSERT_NE(nullptr, g);
    ZVI_upi_atm_device *u = ZVI_UpiAtmDevice(&atm_device().head.device);
    ASSERT_NE(nullptr, u);
    struct Case {
        const char *what;
        bool flag;
        ZV_U32 rate;
    } const cases[] = {{"neither", false, 0}, {"the flag word's bit 0", true, 0}, {"a rate limit", false, 100000}};
    ZV_U16 vci = 40;
    for (const Case &k : cases) {
        g->upi_flags[3] = k.flag ? 1 : 0; /* the flag word's low byte */
        u->rate_limit = k.rate;           /* as the device's rate-limit feature leaves it */
        ZV_ch_aal5 c = aal5(vci++);
        const ZV_handle ch = create(c);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << k.what << std::hex << " " << ch;
        const uintptr_t ftd = ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(ch)->ftd);
        EXPECT_EQ(k.flag ? 1u << 21 : 0u, zvl_be_load32(ftd + ZVI_ATM_FTD_TCPT_OFFSET + 8) & (1u << 21)) << k.what;
        EXPECT_EQ(k.rate ? 0x1000u : 0u, zvi::pkt_ftd::Queue::control.load(ftd) & 0x1000u) << k.what;
        ASSERT_EQ(ZV_OK, ZV_ChannelModify(ch, 1u << 2, &c)) << k.what;
        EXPECT_EQ(k.rate ? 0x1000u : 0u, zvi::pkt_ftd::Queue::control.load(ftd) & 0x1000u) << k.what << ", after a shaping modify";
    }
    g->upi_flags[3] = 0;
    u->rate_limit = 0;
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
    /* Bit 18 of a channel's entry marks its queue already in the map: queue
       2 marks no other queue (e.g. 5, whose mirrored bit 7 - 5 is 2's). */
    EXPECT_EQ(1u << 11, zvl_be_load32(ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(q5)->ftd) + ZVI_ATM_FTD_TCPT_OFFSET + 8) &
                            (1u << 11 | 1u << 18));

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

/* UBR+ channels on a packet-scheduled device: an extended FTD, the PCR
   component's FTD 64 bytes behind the main one on its own wheel and TQ. */
class UpiPacketUbrPlus : public UpiPacketScheduled {
protected:
    static constexpr ZV_U8 kMcrWheel = 5, kPcrWheel = 6;
    static constexpr ZV_calendar_wheel kWheels[] = {{ZV_CW_TYPE_PACKET, kMcrWheel, 1000000, 10000000},
                                                    {ZV_CW_TYPE_PACKET, kPcrWheel, 1000000, 10000000},
                                                    {ZV_CW_TYPE_END, 0, 0, 0}};

    ::testing::AssertionResult ubr_port(ZV_U16 pairs, bool second = false)
    {
        pairs_ = pairs;
        wheels_ = kWheels;
        return bonding_port(false, second);
    }
    /* MCR, PCR, CDVT, the PCR component's rate, a negative MCR polling rate,
       its burst, then the PCR component's wheel and TQ. */
    static ZV_atm_shaping_ubr_plus record(ZV_U8 pcr_tq)
    {
        return ZV_atm_shaping_ubr_plus{2000000, 4000000, 100, 3000000, -1, 50, kPcrWheel, pcr_tq, {}};
    }
    ZV_handle ubr(ZV_handle device, ZV_U16 vci, ZV_U8 tq, ZV_atm_shaping_ubr_plus &r)
    {
        ZV_ch_aal5 c = aal5(vci, ZV_ATM_SHAPING_UBR_PLUS);
        c.shaping = &r;
        c.calendar_selector = kMcrWheel;
        c.tq = tq;
        return ZV_ChannelCreate(0x55, device, qnode_, 1, ZV_CHANNEL_AAL5, &c);
    }
    static uintptr_t main_ftd(ZV_handle ch) { return ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(ch)->ftd); }
    static uintptr_t second_ftd(ZV_handle ch) { return ZVI_AtmFtdHost(0, ZVI_AtmChannelContext(ch)->ftd2); }
    /* The queue and control half-words of both FTDs. */
    static std::pair<ZV_U32, ZV_U32> queues(ZV_handle ch)
    {
        return {zvi::pkt_ftd::Queue::load(main_ftd(ch)), zvi::pkt_ftd::Queue::load(second_ftd(ch))};
    }
};

TEST_F(UpiPacketUbrPlus, TakesAnExtendedFtdWithThePcrComponentBehindIt)
{
    ASSERT_TRUE(ubr_port(2));
    const std::vector<ZV_U32> pairs = free_ftds(&ZVI_ftd_pool::cir_eir), regular = free_ftds();
    ASSERT_EQ(2u, pairs.size());
    ZV_atm_shaping_ubr_plus r = record(2);
    const ZV_handle ch = ubr(device_, 40, 0, r);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const ZVI_atm_channel &x = *ZVI_AtmChannelContext(ch);
    EXPECT_EQ(pairs.front(), x.ftd) << "the head of the CIR/EIR list";
    ASSERT_EQ(x.ftd + 64, x.ftd2);
    EXPECT_EQ(regular, free_ftds()) << "no regular FTD";
    EXPECT_EQ(kPcrWheel, x.ubr_second_selector);

    namespace q = zvi::pkt_ftd;
    ZV_U32 slot = 0, wheel = 0, pcr_slot = 0;
    ASSERT_EQ(ZV_OK, ZVI_MapPktChToCw(0, &slot, &wheel, kMcrWheel));
    ASSERT_EQ(ZV_OK, ZVI_MapPktChToCw(0, &pcr_slot, &wheel, kPcrWheel));
    ASSERT_NE(slot, pcr_slot);
    const uintptr_t second = second_ftd(ch);
    EXPECT_EQ(slot, q::Queue::slot.load(main_ftd(ch)));
    EXPECT_EQ(pcr_slot, q::Queue::slot.load(second)) << "the PCR component's wheel (byte 24)";
    EXPECT_EQ(0x2000u, q::Queue::control.load(second) & 0x2000u) << "marked as the extension";
    EXPECT_NE(0u, q::Value::interval.load(second) << 8 | q::Rate::fraction.load(second)) << "its rate";

    /* The PCR component's TQ (byte 25) is the queue a main FTD of that TQ has. */
    ZV_ch_aal5 plain = aal5(41);
    plain.tq = 2;
    const ZV_handle model = create(plain);
    ASSERT_FALSE(ZV_ERROR_P(model)) << std::hex << model;
    EXPECT_EQ(ZVI_ATM_NO_FTD, ZVI_AtmChannelContext(model)->ftd2) << "a plain FTD has no second";
    const uintptr_t m = main_ftd(model);
    EXPECT_EQ(q::Queue::queue.load(m) >> 2, q::Queue::queue.load(second) >> 2);
    EXPECT_EQ(q::Queue::tq_class.load(m), q::Queue::tq_class.load(second));
    EXPECT_NE(q::Queue::queue.load(main_ftd(ch)) >> 2, q::Queue::queue.load(second) >> 2) << "TQ 0 and TQ 2";
}

/* The scheduler stops a UBR+ channel's FTDs one by one: the channel runs
   while either still runs. */
TEST_F(UpiPacketUbrPlus, EnableStateFollowsBothFtds)
{
    ASSERT_TRUE(ubr_port(1));
    ZV_atm_shaping_ubr_plus r = record(2);
    const ZV_handle ch = ubr(device_, 40, 0, r);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t f = main_ftd(ch), second = second_ftd(ch);
    const auto mark = [](uintptr_t at, bool on) {
        const ZV_U16 h = zvl_be_load16(at + 6);
        zvl_be_store16(at + 6, static_cast<ZV_U16>(on ? h | 0x80u : h & ~0x80u));
    };
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(ch, nullptr, nullptr, nullptr));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(ch));
    EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(ch, nullptr, nullptr, nullptr)) << "the main FTD runs";
    mark(second, true);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_ALREADY_ENABLED), ZV_ChannelEnable(ch));
        mark(second, false);
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(ch)) << "not while the main FTD runs";
        mark(second, true);
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(ch));
    EXPECT_EQ(0u, zvl_be_load16(f + 6) & 0x80u) << "the scheduler let the main FTD go";
    EXPECT_EQ(0u, ZVI_AtmChannelIsDisabled(ch, nullptr, nullptr, nullptr)) << "the PCR component still runs";
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED), ZV_ChannelDelete(ch));
    }
    mark(second, false);
    EXPECT_EQ(1u, ZVI_AtmChannelIsDisabled(ch, nullptr, nullptr, nullptr));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
}

/* A TQ change or a move writes both FTDs' queues as a create with those TQs
   would; delete gives the pair back for the next create. */
TEST_F(UpiPacketUbrPlus, TransmitQueueModifyMoveAndDeleteTreatBothFtds)
{
    ASSERT_TRUE(ubr_port(3, true));
    const std::vector<ZV_U32> pairs = free_ftds(&ZVI_ftd_pool::cir_eir);
    ZV_atm_shaping_ubr_plus r = record(2), r2 = record(1);
    const ZV_handle ch = ubr(device_, 40, 0, r);
    const ZV_handle model = ubr(device_, 41, 3, r2);
    ASSERT_FALSE(ZV_ERROR_P(ch) || ZV_ERROR_P(model)) << std::hex << ch << " " << model;
    ASSERT_NE(queues(model), queues(ch));

    ZV_ch_aal5 m = aal5(40, ZV_ATM_SHAPING_UBR_PLUS);
    m.shaping = &r2;
    m.calendar_selector = kMcrWheel;
    m.tq = 3;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(ch, 1u, &m));
    EXPECT_EQ(queues(model), queues(ch));
    EXPECT_EQ(3u, ZVI_AtmChannelContext(ch)->tq);

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(model));
    ASSERT_EQ(ZV_OK, ZV_ChannelMove(device2_, ch));
    const ZV_handle there = ubr(device2_, 42, 3, r2);
    ASSERT_FALSE(ZV_ERROR_P(there)) << std::hex << there;
    EXPECT_EQ(queues(there), queues(ch)) << "the new device's queues, the PCR component's TQ kept";

    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(there));
    const ZV_U32 ftd = ZVI_AtmChannelContext(ch)->ftd;
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(pairs.size(), free_ftds(&ZVI_ftd_pool::cir_eir).size()) << "every pair back";
    const ZV_handle again = ubr(device_, 43, 0, r);
    ASSERT_FALSE(ZV_ERROR_P(again)) << std::hex << again;
    EXPECT_EQ(ftd, ZVI_AtmChannelContext(again)->ftd) << "the last pair given back first";
    EXPECT_EQ(ftd + 64, ZVI_AtmChannelContext(again)->ftd2);
}

TEST_F(UpiPacketUbrPlus, RefusedCreatesTakeNothing)
{
    ASSERT_TRUE(ubr_port(1));
    const std::vector<ZV_U32> pairs = free_ftds(&ZVI_ftd_pool::cir_eir), regular = free_ftds();
    using U = ZV_atm_shaping_ubr_plus;
    struct Case {
        const char *what;
        ZV_U32 code;
        void (*spoil)(U &);
    };
    const Case cases[] = {
        {"a PCR component on no wheel", ZV_ERR_CW_NOT_FOUND, [](U &u) { u.pcr_calendar_selector = 99; }},
        {"a non-negative MCR polling rate", ZV_ERR_NOT_IMPLEMENTED, [](U &u) { u.mcr_polling_rate = 0; }},
        {"a PCR component's rate off its wheel", ZV_ERR_RATE_OUT_OF_RANGE, [](U &u) { u.reserved = 1; }},
    };
    for (const Case &c : cases) {
        ZV_atm_shaping_ubr_plus r = record(2);
        c.spoil(r);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(c.code), ubr(device_, 40, 0, r)) << c.what;
        EXPECT_EQ(pairs, free_ftds(&ZVI_ftd_pool::cir_eir)) << c.what;
        EXPECT_EQ(regular, free_ftds()) << c.what;
    }
    ZV_atm_shaping_ubr_plus r = record(2);
    const ZV_handle ch = ubr(device_, 40, 0, r);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    EXPECT_EQ(pairs.front(), ZVI_AtmChannelContext(ch)->ftd);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FTD), ubr(device_, 41, 0, r)) << "the only pair is taken";
    EXPECT_EQ(regular, free_ftds()) << "no regular FTD in its place";
}

} // namespace
