// AAL2 CID groups and CIDs on CPS channels of a committed chip: where a
// receive CID's queue descriptor sits in its channel's CID table, the CID
// number and queue refusals, transmit groups and their descriptors, the
// deletes (groups holding CIDs, implicit groups, a firmware that never lets
// the queue go), counters that wrap, and a host send through a CID.
#include <algorithm>
#include <array>
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "core/host_io/zvi_bd.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "support/error_capture.h"
#include "zdrv_aal2.h"
#include "zdrv_host_send.h"
#include "zdrv_iw_qos.h"
#include "zdrv_iw_switching.h"
#include "zdrv_iw_system.h"
#include "zdrv_iw_binding.h"
#include "support/invariants.h"
#include "zsim_zmm.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/core/zvi_iw_pq.h"
#include "iw/core/zvi_iw_tx_binding.h"

namespace {

using zdrv_test::ErrorCapture;

constexpr ZV_U32 kCidQueueBus = 3;

class Aal2CidTest : public AtmChannelTest {
protected:
    ::testing::AssertionResult ready_cids(ZV_U8 iw_bkgnd = 0, ZV_U16 pq_size = 0)
    {
        iw_config_.max_switching_systems = 2; /* for the receive bindings */
        context_ = [](ZV_context &ctx) {
            ctx.max_pools = 8;
            ctx.max_qnodes = 8;
        };
        Setup s;
        s.iw_bkgnd = iw_bkgnd;
        s.pq_size = pq_size, s.pq_blocks = pq_size ? 2 : 0;
        s.channels = static_cast<ZV_U16>(8 + 2 * pq_size);
        s.before_commit = [this] {
            cid_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &cid_config_);
            /* The interworking queues' AAL2 node sits on the free-buffer-pool bus. */
            ZV_qnode_cid iw_cid = cid_config_;
            iw_cid.bus = fbp_bus();
            iw_cid_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &iw_cid);
            ZV_pool_ring_data r16{8, 8, 1, 0}, r64{32, 8, 1, 0}; /* a ring for each of the 32 groups */
            ZV_pool_buffer_data b{64, 0, 256, 0, kCidQueueBus, 0};
            const ZV_handle d16 = ZV_PoolCreate(0, ZV_POOL_RING_16, &r16);
            const ZV_handle d64 = ZV_PoolCreate(0, ZV_POOL_RING_64, &r64);
            const ZV_handle buffers = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
            ZV_qnode_two_pool frames{buffers, d16, 0, 0, 0, 0};
            ZV_qnode_two_pool packets{buffers, d64, 0, 0, 0, 0};
            ZV_qnode_two_pool switching{buffers, 0, 64, kCidQueueBus, 0, 2};
            frame_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &frames);
            packet_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &packets);
            sw_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &switching);
            ZV_pool_buffer_data iw{8, 64, 2048, 0, 3, 0};
            const ZV_handle iw_pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &iw);
            ZV_qnode_iwq q{0, 8, iw_pool};
            iw_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
            for (ZV_handle h : {cid_qnode_, iw_cid_qnode_, d16, d64, buffers, frame_qnode_, packet_qnode_, sw_qnode_, iw_pool, iw_qnode_})
                if (ZV_ERROR_P(h))
                    return ZV_status{h};
            ZV_feature_aal2 f{16, 16, 0, 1, 1};
            return ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f);
        };
        return ready(s);
    }
    ZV_handle rx_channel(ZV_U8 low, ZV_U8 high, ZV_U8 rx_mode)
    {
        ZV_ch_aal2 c{};
        c.vpi = 1, c.vci = static_cast<ZV_U16>(40 + vci_++);
        c.max_sdu = 45;
        c.cid_low = low, c.cid_high = high, c.rx_mode = rx_mode;
        return ZV_ChannelCreate(0, device_handle(), cid_qnode_, 0, ZV_CHANNEL_AAL2_CPS, &c);
    }
    ZV_handle tx_channel(ZV_U8 iwmode = 0, ZV_U8 nstf_packets = 0)
    {
        ZV_ch_aal2 c{};
        c.vpi = 2, c.vci = static_cast<ZV_U16>(40 + vci_++);
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping_params = &unshaped_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        c.iwmode = iwmode;
        c.nstfmode = nstf_packets ? 1 : 0, c.nstf_packets = nstf_packets;
        return ZV_ChannelCreate(0, device_handle(), iwmode ? iw_cid_qnode_ : cid_qnode_, 1, ZV_CHANNEL_AAL2_CPS, &c);
    }
    /* An interworking CPS transmit channel on PQ block `block`. */
    ZV_ch_aal2 iw_pq_config(ZV_handle block)
    {
        ZV_ch_aal2 c{};
        c.vpi = 2, c.vci = 80;
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping_params = &unshaped_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        c.iwmode = 1;
        c.pq_block = block;
        return c;
    }
    static ZV_U8 fbp_bus() { return ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP); }
    /* Entries left on a node's FIFO. */
    static ZV_U32 fill(ZV_handle node, ZV_U8 bus)
    {
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, bus, ZVI_RegistryQnodeGet(node)->fifo, &n));
        return n;
    }
    ZV_U32 iw_fill() const { return fill(iw_qnode_, fbp_bus()); }
    ZV_U32 sw_fill() const { return fill(sw_qnode_, kCidQueueBus); }
    static uintptr_t fbp(ZV_U32 bd) { return ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP) + bd; }
    /* The firmware chains one more descriptor of the interworking pool behind `bd`. */
    ZV_U32 chain_descriptor(ZV_U32 bd) const
    {
        ZV_U32 next = 0;
        EXPECT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, ZVI_RegistryQnodeGet(iw_qnode_)->fifo, 0, 0, 1, &next, nullptr));
        zvl_be_store32(fbp(bd), next);
        zvl_be_store32(fbp(next) + 8, zvl_be_load32(fbp(next) + 8) | 0x80000000u);
        return next;
    }
    static ZVI_aal2_record &aal2() { return *ZVI_Aal2Record(0); }
    static uintptr_t cid_table(ZV_handle ch) { return ZVI_Aal2CpsChannel(ch)->buffer; }
    static uintptr_t queue_table(ZV_handle ch) { return ZVI_Aal2CpsChannel(ch)->buffer; }
    static ZV_U32 groups_in_use()
    {
        ZV_U32 n = 0;
        for (ZV_U32 k = 0; k < aal2().rx_cids + aal2().tx_cids; k++)
            n += aal2().groups[k].flags & ZVI_AAL2_GROUP_IN_USE;
        return n;
    }

    ZV_qnode_cid cid_config_{kCidQueueBus, 0, 0, 4, 4, 32};
    ZV_handle cid_qnode_ = 0, iw_cid_qnode_ = 0, frame_qnode_ = 0, packet_qnode_ = 0, sw_qnode_ = 0, iw_qnode_ = 0;
    ZV_cid_cps cps_{0, 0, 0x21, 0, 0, 0, 0};
    ZV_cid_sssar sssar_{0, 0, 40, 0x33, 5, 0, 0, 0};
    ZV_cid_cps_iw cps_iw_{0, 0, 0x47, 0, 0, 0, 0, 0, 40};
    int vci_ = 0;
};

TEST_F(Aal2CidTest, ReceiveCidsTakeTheirEntryOfTheTable)
{
    ASSERT_TRUE(ready_cids());
    struct Case {
        ZV_U8 rx_mode;
        ZV_U32 type;
        ZV_U32 cid;
        ZV_U32 entry;
    };
    const Case cases[] = {
        {0, ZV_CID_CPS, 8, 0},   {0, ZV_CID_CPS, 11, 3}, {1, ZV_CID_CPS, 8, 1},
        {1, ZV_CID_CPS, 0, 0},   {0, ZV_CID_SSSAR, 9, 1}, {1, ZV_CID_SSSAR_1, 15, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rx_mode " << int{c.rx_mode} << " cid " << c.cid);
        const ZV_handle ch = rx_channel(8, 15, c.rx_mode);
        ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
        const ZV_handle qnode = c.type == ZV_CID_CPS ? packet_qnode_ : frame_qnode_;
        void *config = c.type == ZV_CID_CPS ? static_cast<void *>(&cps_) : static_cast<void *>(&sssar_);
        const ZV_handle cid = ZV_CidCreate(ch, cid_qnode_, qnode, c.type, c.cid, config);
        ASSERT_FALSE(ZV_ERROR_P(cid)) << std::hex << cid;
        EXPECT_EQ(ZVI_HANDLE_RX_CID, zvi::handle_class(cid));
        EXPECT_EQ(c.type, zvi::handle_subtype(cid));
        for (ZV_U32 k = 0; k < 9; k++) {
            const ZV_U32 word3 = zvl_be_load32(cid_table(ch) + 32u * k + 12);
            if (k == c.entry) {
                EXPECT_EQ(c.type << 13, word3 & 0xE000u) << "the CID's entry, enabled";
            } else if (k < (c.rx_mode == 1 ? 9u : 8u)) {
                EXPECT_EQ(0xE000u, word3) << "entry " << k << " untouched";
            }
        }
        ASSERT_EQ(ZV_OK, ZV_CidDelete(cid));
        EXPECT_EQ(0xE000u, zvl_be_load32(cid_table(ch) + 32u * c.entry + 12) & 0xE000u) << "disabled again";
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    }
    EXPECT_EQ(0u, groups_in_use());
}

TEST_F(Aal2CidTest, CidNumbersOutsideTheirPlaceAreRefused)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle plain = rx_channel(8, 15, 0);
    const ZV_handle numbered = rx_channel(8, 15, 1);
    const ZV_handle tx = tx_channel();
    ASSERT_FALSE(ZV_ERROR_P(plain) || ZV_ERROR_P(numbered) || ZV_ERROR_P(tx));
    ASSERT_FALSE(ZV_ERROR_P(ZV_CidCreate(plain, cid_qnode_, packet_qnode_, ZV_CID_CPS, 12, &cps_)));
    struct Case {
        const char *what;
        ZV_handle channel;
        ZV_U32 type;
        ZV_U32 cid;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"below the range", plain, ZV_CID_CPS, 7, ZV_ERR_CIDNUMBER},
        {"above the range", plain, ZV_CID_CPS, 16, ZV_ERR_CIDNUMBER},
        {"a number already used", plain, ZV_CID_CPS, 12, ZV_ERR_CIDNUMBER},
        {"no number without receive mode 1", plain, ZV_CID_CPS, 0, ZV_ERR_MODE},
        {"no number for SSSAR", numbered, ZV_CID_SSSAR, 0, ZV_ERR_PROTOCOL},
        {"no number on transmit", tx, ZV_CID_CPS, 0, ZV_ERR_MODE},
        {"transmit beyond 255", tx, ZV_CID_CPS, 256, ZV_ERR_CIDNUMBER},
        {"type 5", plain, 5, 9, ZV_ERR_PROTOCOL},
    };
    const ZV_U32 before = groups_in_use();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCapture errors;
        const ZV_handle qnode = c.type == ZV_CID_CPS ? packet_qnode_ : frame_qnode_;
        void *config = c.type == ZV_CID_CPS ? static_cast<void *>(&cps_) : static_cast<void *>(&sssar_);
        EXPECT_EQ(err(c.code), ZV_CidCreate(c.channel, cid_qnode_, qnode, c.type, c.cid, config));
        EXPECT_EQ(before, groups_in_use());
    }
    /* A transmit CID of an SSSAR kind without the configuration its length
       limit comes from. */
    {
        const ZV_handle frames = ZV_CidGroupCreate(tx, cid_qnode_, frame_qnode_, ZV_CID_SSSAR_1, &sssar_);
        ASSERT_FALSE(ZV_ERROR_P(frames)) << std::hex << frames;
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_CidCreate(tx, cid_qnode_, frame_qnode_, ZV_CID_SSSAR, 9, nullptr));
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_CidCreate(frames, cid_qnode_, frame_qnode_, ZV_CID_SSSAR_1, 9, nullptr));
        EXPECT_EQ(ZV_OK, ZV_CidGroupDelete(frames)) << "no CID was left on the group";
        EXPECT_EQ(before, groups_in_use());
    }
    /* A CID on an AAL5 channel. */
    const ZV_handle aal5 = create(0, ZV_CHANNEL_AAL5, &this->aal5(1, 90));
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_CidCreate(aal5, cid_qnode_, packet_qnode_, ZV_CID_CPS, 9, &cps_));
}

TEST_F(Aal2CidTest, TransmitGroupsOwnOneQueueEach)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle tx = tx_channel();
    const ZV_handle rx = rx_channel(0, 7, 0);
    ASSERT_FALSE(ZV_ERROR_P(tx) || ZV_ERROR_P(rx));
    cps_.queue = 2;
    const ZV_handle group = ZV_CidGroupCreate(tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps_);
    ASSERT_FALSE(ZV_ERROR_P(group)) << std::hex << group;
    EXPECT_EQ(ZVI_HANDLE_CID_GROUP, zvi::handle_class(group));
    const uintptr_t e = queue_table(tx) + 2u * 32u;
    EXPECT_NE(0u, zvl_be_load32(e + 4)) << "the direct ring";
    EXPECT_EQ(1u << 2 | 0x6000u, zvl_be_load16(e + 14));
    EXPECT_EQ(0x21u, zvl_be_load8(e + 17));
    EXPECT_EQ(0x21u, zvl_be_load16(e + 28));
    EXPECT_EQ(0u, zvl_be_load16(e + 30)) << "no timer table: no MPDT";

    sssar_.queue = 3;
    const ZV_handle frames = ZV_CidGroupCreate(tx, cid_qnode_, frame_qnode_, ZV_CID_SSSAR_1, &sssar_);
    ASSERT_FALSE(ZV_ERROR_P(frames)) << std::hex << frames;
    const uintptr_t f = queue_table(tx) + 3u * 32u;
    EXPECT_EQ(kCidQueueBus << 2 | 5u << 5 | 1u << 13, zvl_be_load16(f + 14));
    EXPECT_EQ(0x33u, zvl_be_load16(f + 16));
    EXPECT_NE(0u, zvl_be_load32(f + 20));
    EXPECT_EQ(40u, zvl_be_load8(f + 28));
    EXPECT_EQ(0x33u, zvl_be_load8(f + 29));

    struct Case {
        const char *what;
        ZV_handle channel;
        ZV_U16 queue;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"a queue already built", tx, 2, ZV_ERR_AAL2_TXQUEUE_ALREADY_INITIALIZED},
        {"beyond the work buffer", tx, 16, ZV_ERR_AAL2_TX_QUEUE_NUMBER},
        {"a receive channel", rx, 4, ZV_ERR_MODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCapture errors;
        cps_.queue = c.queue;
        EXPECT_EQ(err(c.code), ZV_CidGroupCreate(c.channel, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps_));
    }
    EXPECT_EQ(2u, groups_in_use());
    /* The group's queue is free again once the group goes. */
    ASSERT_EQ(ZV_OK, ZV_CidGroupDelete(group));
    cps_.queue = 2;
    EXPECT_FALSE(ZV_ERROR_P(ZV_CidGroupCreate(tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps_)));
}

TEST_F(Aal2CidTest, GroupsGoOnlyWithoutCids)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle tx = tx_channel();
    ASSERT_FALSE(ZV_ERROR_P(tx));
    const ZV_handle group = ZV_CidGroupCreate(tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps_);
    ASSERT_FALSE(ZV_ERROR_P(group));
    const ZV_handle a = ZV_CidCreate(group, cid_qnode_, packet_qnode_, ZV_CID_CPS, 20, &cps_);
    const ZV_handle b = ZV_CidCreate(group, cid_qnode_, packet_qnode_, ZV_CID_CPS, 21, &cps_);
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b));
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_PROTOCOL), ZV_CidCreate(group, cid_qnode_, frame_qnode_, ZV_CID_SSSAR, 22, &sssar_));
        EXPECT_EQ(err(ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE), ZV_CidGroupDelete(group));
    }
    ASSERT_EQ(ZV_OK, ZV_CidDelete(a));
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE), ZV_CidGroupDelete(group));
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_CidDelete(a)) << "a CID deleted twice";
    }
    ASSERT_EQ(ZV_OK, ZV_CidDelete(b));
    ASSERT_EQ(ZV_OK, ZV_CidGroupDelete(group));
    EXPECT_EQ(0u, groups_in_use());
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_CidGroupDelete(group));

    /* A CID made on the channel brings its own group and takes it along;
       the channel itself stays while it carries one. */
    const ZV_handle own = ZV_CidCreate(tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, 30, &cps_);
    ASSERT_FALSE(ZV_ERROR_P(own));
    EXPECT_EQ(1u, groups_in_use());
    EXPECT_EQ(err(ZV_ERR_AAL2_CIDGROUPS_STILL_ACTIVE), ZV_ChannelDelete(tx));
    ASSERT_EQ(ZV_OK, ZV_CidDelete(own));
    EXPECT_EQ(0u, groups_in_use());
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx));
}

TEST_F(Aal2CidTest, ACidOnAChannelNeedsAFreeGroupFirst)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle rx = rx_channel(8, 15, 0);
    std::vector<ZV_handle> owners;
    for (int k = 0; k < 3; k++)
        owners.push_back(tx_channel());
    for (ZV_handle h : owners)
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    ASSERT_FALSE(ZV_ERROR_P(rx));
    /* All 32 groups (16 receive and 16 transmit CIDs) taken by explicit group creates on two transmit
       channels, every CID still free. */
    std::vector<ZV_handle> groups;
    for (ZV_handle owner : {owners[0], owners[1]})
        for (ZV_U16 q = 0; q < 16; q++) {
            cps_.queue = q;
            const ZV_handle g = ZV_CidGroupCreate(owner, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps_);
            ASSERT_FALSE(ZV_ERROR_P(g)) << "group " << groups.size() << ": " << std::hex << g;
            groups.push_back(g);
        }
    cps_.queue = 0;
    ASSERT_EQ(32u, groups_in_use());
    /* A CID made on a channel takes its implicit group before its number and direction are looked at:
       with no group left that is the answer. */
    struct Case {
        const char *what;
        ZV_handle channel;
        ZV_U32 cid;
    };
    const Case cases[] = {
        {"a fitting transmit CID", owners[2], 9},
        {"a fitting receive CID", rx, 9},
        {"a receive CID below the range", rx, 7},
        {"a transmit CID beyond 255", owners[2], 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_NO_FREE_CIDGROUP), ZV_CidCreate(c.channel, cid_qnode_, packet_qnode_, ZV_CID_CPS, c.cid, &cps_));
        EXPECT_EQ(32u, groups_in_use());
    }
    /* One group back, and a CID on a channel takes it. */
    ASSERT_EQ(ZV_OK, ZV_CidGroupDelete(groups.back()));
    const ZV_handle own = ZV_CidCreate(rx, cid_qnode_, packet_qnode_, ZV_CID_CPS, 9, &cps_);
    ASSERT_FALSE(ZV_ERROR_P(own)) << std::hex << own;
    EXPECT_EQ(32u, groups_in_use());
    EXPECT_EQ(ZV_OK, ZV_CidDelete(own));
}

TEST_F(Aal2CidTest, TransmitCidsRunOutAtTheConfiguredCount)
{
    ASSERT_TRUE(ready_cids()); /* 16 transmit CIDs */
    const ZV_handle tx = tx_channel();
    ASSERT_FALSE(ZV_ERROR_P(tx));
    const ZV_handle group = ZV_CidGroupCreate(tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps_);
    ASSERT_FALSE(ZV_ERROR_P(group));
    std::vector<ZV_handle> cids;
    for (ZV_U32 n = 1; n <= 16; n++) {
        const ZV_handle c = ZV_CidCreate(group, cid_qnode_, packet_qnode_, ZV_CID_CPS, n, &cps_);
        ASSERT_FALSE(ZV_ERROR_P(c)) << "CID " << n << ": " << std::hex << c;
        cids.push_back(c);
    }
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_NO_FREE_AAL2CID), ZV_CidCreate(group, cid_qnode_, packet_qnode_, ZV_CID_CPS, 17, &cps_));
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ("ZVI_Aal2CidAllocate", errors.last().function);
        /* nor on an implicit group: the CID is looked for before a group is taken */
        EXPECT_EQ(err(ZV_ERR_NO_FREE_AAL2CID), ZV_CidCreate(tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, 18, &cps_));
        EXPECT_EQ(1u, groups_in_use());
    }
    /* The refusals counted nothing on the group: it goes once its sixteen CIDs have gone, and a CID is free
       again once one is deleted. */
    ASSERT_EQ(ZV_OK, ZV_CidDelete(cids.back()));
    cids.back() = ZV_CidCreate(group, cid_qnode_, packet_qnode_, ZV_CID_CPS, 17, &cps_);
    ASSERT_FALSE(ZV_ERROR_P(cids.back()));
    for (ZV_handle c : cids)
        ASSERT_EQ(ZV_OK, ZV_CidDelete(c));
    EXPECT_EQ(ZV_OK, ZV_CidGroupDelete(group));
    EXPECT_EQ(0u, groups_in_use());
}

TEST_F(Aal2CidTest, AQueueTheFirmwareKeepsIsNotReleased)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle tx = tx_channel();
    ASSERT_FALSE(ZV_ERROR_P(tx));
    const ZV_handle cid = ZV_CidCreate(tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, 5, &cps_);
    ASSERT_FALSE(ZV_ERROR_P(cid));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    firmware().aal2_release().never();
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZV_CidDelete(cid));
    ASSERT_FALSE(firmware().aal2_commands().empty());
    const auto &command = firmware().aal2_commands().back();
    EXPECT_EQ(0x44u, command.command >> 24);
    EXPECT_EQ(1u, (command.command >> 16) & 1u) << "sub-command 1: a transmit queue";
    /* The CID, its group and its ring are all still there. */
    EXPECT_EQ(1u, groups_in_use());
    ASSERT_NE(nullptr, ZVI_Aal2TxCid(0, zvi::handle_index(cid)));
    EXPECT_NE(nullptr, ZVI_Aal2TxCid(0, zvi::handle_index(cid))->queue->direct);
    firmware().aal2_release().answer_now();
    ASSERT_EQ(ZV_OK, ZV_CidDelete(cid));
    EXPECT_EQ(0u, groups_in_use());
}

TEST_F(Aal2CidTest, SwitchingReceiveChannelsFeedACpsQueue)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle tx = tx_channel();
    const ZV_handle rx = rx_channel(0, 7, 0);
    const ZV_handle aal0 = create(1, ZV_CHANNEL_AAL0, &this->aal0(3, 77));
    ASSERT_FALSE(ZV_ERROR_P(tx) || ZV_ERROR_P(rx) || ZV_ERROR_P(aal0));
    cps_.queue = 3;
    ASSERT_FALSE(ZV_ERROR_P(ZV_CidGroupCreate(tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps_)));
    const auto config = [&](ZV_handle target, ZV_U8 queue) {
        ZV_ch_aal2u_sw c{};
        c.vpi = 4, c.vci = static_cast<ZV_U16>(100 + vci_++);
        c.max_sdu = 48;
        c.tx_channel = target;
        c.tx_queue = queue;
        c.rx_param = 0x4321;
        c.sw_flag = 1;
        return c;
    };
    struct Case {
        const char *what;
        ZV_U16 direction;
        ZV_handle target;
        ZV_U8 queue;
        ZV_U8 max_sdu;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"an AAL0 transmit channel", 0, aal0, 3, 48, ZV_ERR_AAL2SW_RX_TXCHANNEL_SUBTYPE},
        {"a receive channel", 0, rx, 3, 48, ZV_ERR_AAL2SW_RX_CID_NEEDS_TX_CHANNEL_HANDLE},
        {"a queue not built", 0, tx, 4, 48, ZV_ERR_AAL2SW_RX_TX_QUEUE_NUMBER},
        {"a packet above a cell", 0, tx, 3, 49, ZV_ERR_CONFIG},
        {"max_sdu 0", 0, tx, 3, 0, ZV_ERR_CONFIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_ch_aal2u_sw sw = config(c.target, c.queue);
        sw.max_sdu = c.max_sdu;
        ErrorCapture errors;
        EXPECT_EQ(err(c.code), ZV_ChannelCreate(0, device_handle(), sw_qnode_, c.direction, ZV_CHANNEL_AAL2_SWITCHING, &sw));
    }
    ZV_ch_aal2u_sw sw = config(tx, 3);
    const ZV_handle ch = ZV_ChannelCreate(0, device_handle(), sw_qnode_, 0, ZV_CHANNEL_AAL2_SWITCHING, &sw);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    const uintptr_t e = rcpt(ch);
    const ZV_U32 table = zvl_be_load32(tcpt(tx) + 20);
    EXPECT_EQ(table, zvl_be_load32(e));
    EXPECT_EQ(3u, zvl_be_load8(e + 5));
    EXPECT_EQ(47u, zvl_be_load8(e + 12));
    EXPECT_EQ(48u, zvl_be_load8(e + 13));
    EXPECT_EQ(zvi::handle_index(tx), zvl_be_load16(e + 18));
    EXPECT_EQ(0x4321u, zvl_be_load16(e + 22));
    EXPECT_EQ(0xB91u, zvl_be_load16(e + 24));
    EXPECT_EQ(table + 3u * 32u + 18u, zvl_be_load32(e + 28));
    EXPECT_NE(0u, zvl_be_load32(e + 8) & (1u << 25)) << "rx_no_fifo 0";
    /* The transmit channel's attribute bits 3..2 (its shaping set them to 1) give bit 28. */
    ZV_U16 &attribute = ZVI_AtmChannelContext(tx)->mode_word;
    const ZV_U16 shaped = attribute;
    ASSERT_EQ(1u, (attribute >> 2) & 3u);
    EXPECT_NE(0u, zvl_be_load32(e + 8) & (1u << 28));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    attribute = static_cast<ZV_U16>((attribute & ~0xCu) | 2u << 2); /* any other value: no bit 28 */
    sw = config(tx, 3);
    const ZV_handle other = ZV_ChannelCreate(0, device_handle(), sw_qnode_, 0, ZV_CHANNEL_AAL2_SWITCHING, &sw);
    ASSERT_FALSE(ZV_ERROR_P(other)) << std::hex << other;
    EXPECT_EQ(0u, zvl_be_load32(rcpt(other) + 8) & (1u << 28));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(other));
    attribute = shaped;
}

/* The switching node's FIFO of 96-byte entries, laid out at the commit,
   feeds one entry to each transmit channel; the delete puts it back. */
TEST_F(Aal2CidTest, SwitchingTransmitChannelsTakeAnEntryOfTheNodesFifo)
{
    ASSERT_TRUE(ready_cids());
    const ZVI_qnode_record &node = *ZVI_RegistryQnodeGet(sw_qnode_);
    ASSERT_LT(node.fifo, 64u) << "a FIFO of the node's bus";
    const auto fill = [&] {
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, kCidQueueBus, node.fifo, &n));
        return n;
    };
    EXPECT_EQ(64u, fill()) << "the node's 64 entries";
    const auto config = [&](ZV_U8 flag) {
        ZV_ch_aal2u_sw c{};
        c.vpi = 5, c.vci = static_cast<ZV_U16>(200 + vci_++);
        c.sw_flag = flag;
        c.intmode = 1;
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping_params = &unshaped_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        return c;
    };
    ZV_ch_aal2u_sw a = config(1), b = config(0);
    const ZV_handle first = ZV_ChannelCreate(0, device_handle(), sw_qnode_, 1, ZV_CHANNEL_AAL2_SWITCHING, &a);
    const ZV_handle second = ZV_ChannelCreate(0, device_handle(), sw_qnode_, 1, ZV_CHANNEL_AAL2_SWITCHING, &b);
    ASSERT_FALSE(ZV_ERROR_P(first)) << std::hex << first;
    ASSERT_FALSE(ZV_ERROR_P(second)) << std::hex << second;
    EXPECT_EQ(62u, fill());
    const uintptr_t e = tcpt(first);
    const ZV_U32 entry = zvl_be_load32(e);
    EXPECT_NE(0u, entry);
    EXPECT_NE(entry, zvl_be_load32(tcpt(second))) << "an entry each";
    EXPECT_EQ(entry, zvl_be_load32(e + 20)) << "word 5 names the same entry";
    EXPECT_EQ(kCidQueueBus << 2, zvl_be_load32(e + 8));
    EXPECT_EQ(0x11000030u, zvl_be_load32(e + 12));
    EXPECT_EQ(0xB00u | 1u | 1u << 6, zvl_be_load16(e + 24) & ~0x4u);
    EXPECT_EQ((5u << 20) | (ZV_U32{a.vci} << 4), zvl_be_load32(e + 28));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(first));
    EXPECT_EQ(63u, fill()) << "the entry is back";
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(second));
    EXPECT_EQ(64u, fill());
}

/* SSSAR channels: the receive entry alone; the transmit entry starts from a
   descriptor of its interworking node's free-buffer pool, which the delete
   gives back. */
TEST_F(Aal2CidTest, SssarChannelsWriteTheirEntries)
{
    ASSERT_TRUE(ready_cids());
    const auto config = [&] {
        ZV_ch_aal2u_sssar c{};
        c.vpi = 6, c.vci = static_cast<ZV_U16>(300 + vci_++);
        c.max_sdu = 40;
        c.rx_param = 0x1234, c.rx_param2 = 0x56, c.tx_param = 0x9A;
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping_params = &unshaped_;
        c.shaping_group = ZV_ATM_NO_HIER_GROUP;
        return c;
    };
    ZV_ch_aal2u_sssar r = config();
    const ZV_handle rx = ZV_ChannelCreate(0, device_handle(), qnode_, 0, ZV_CHANNEL_AAL2_SSSAR, &r);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    std::vector<ZV_U32> words;
    for (ZV_U32 k = 0; k < 8; k++)
        words.push_back(zvl_be_load32(rcpt(rx) + 4 * k));
    EXPECT_EQ((std::vector<ZV_U32>{0, 0, 0x20u, 0, 0, 39u << 8, 0x0A900000u, 0x561234u}), words);
    EXPECT_EQ(40u, zvi::find<zvi::slot::RxChannel>(0, zvi::handle_index(rx))->rx_max_sdu)
        << "the maximum SDU an interworking binding checks the buffers against";

    struct Case {
        const char *what;
        ZV_U16 direction;
        ZV_handle node;
        ZV_U8 max_sdu, intmode;
        ZV_U32 code;
    } cases[] = {
        {"max_sdu above 45", 0, qnode_, 46, 0, ZV_ERR_CONFIG},
        {"max_sdu 0", 0, qnode_, 0, 0, ZV_ERR_CONFIG},
        {"intmode 2", 0, qnode_, 40, 2, ZV_ERR_INTPERIOD_NOT_ALLOWED},
        {"transmit on a host node", 1, qnode_, 40, 0, ZV_ERR_QNODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_ch_aal2u_sssar x = config();
        x.max_sdu = c.max_sdu, x.intmode = c.intmode;
        ErrorCapture errors;
        EXPECT_EQ(err(c.code), ZV_ChannelCreate(0, device_handle(), c.node, c.direction, ZV_CHANNEL_AAL2_SSSAR, &x));
    }

    const ZVI_qnode_record &node = *ZVI_RegistryQnodeGet(iw_qnode_);
    const ZV_U8 zmm = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    const auto fill = [&] {
        ZV_U32 n = 0;
        EXPECT_EQ(ZV_OK, ZVI_ZmmFifoState(0, zmm, node.fifo, &n));
        return n;
    };
    const ZV_U32 before = fill();
    ZV_ch_aal2u_sssar t = config();
    const ZV_handle tx = ZV_ChannelCreate(0, device_handle(), iw_qnode_, 1, ZV_CHANNEL_AAL2_SSSAR, &t);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    EXPECT_EQ(before - 1, fill()) << "one descriptor of the pool";
    const uintptr_t e = tcpt(tx);
    EXPECT_NE(0u, zvl_be_load32(e + 12)) << "the descriptor";
    EXPECT_EQ(0x4000u, zvl_be_load32(e + 8) & ~0xCu);
    EXPECT_EQ(ZV_U32{node.fifo} << 8 | 0x9Au, zvl_be_load32(e + 16)) << "its pool's FIFO and tx_param";
    EXPECT_EQ(0x0A000000u, zvl_be_load32(e + 24));
    EXPECT_EQ((6u << 20) | (ZV_U32{t.vci} << 4), zvl_be_load32(e + 28));
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    EXPECT_EQ(before, fill()) << "the descriptor is back";
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx));
}

TEST_F(Aal2CidTest, StatisticsCarryWrappedCounters)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle tx = tx_channel();
    const ZV_handle cid = ZV_CidCreate(tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, 5, &cps_);
    ASSERT_FALSE(ZV_ERROR_P(cid));
    const uintptr_t e = queue_table(tx);
    ZV_stats_cid_cps_tx stats{};
    zvl_be_store16(e + 12, 0xFFF0);
    ASSERT_EQ(ZV_OK, ZV_CidStatistics(cid, &stats));
    EXPECT_EQ(0xFFF0u, stats.packets.low);
    zvl_be_store16(e + 12, 0x0010);
    ASSERT_EQ(ZV_OK, ZV_CidStatistics(cid, &stats));
    EXPECT_EQ(0xFFF0u + 0x20u, stats.packets.low);
    EXPECT_EQ(0u, stats.packets.high);
    /* The carry reaches the high half. */
    stats.packets = ZV_cid_counter{0, 0xFFFFFFF0u};
    ASSERT_EQ(ZV_OK, ZV_CidStatistics(cid, &stats));
    EXPECT_EQ(1u, stats.packets.high);
    EXPECT_EQ(0x10u, stats.packets.low);
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_NULL_PTR), ZV_CidStatistics(cid, nullptr));
    /* Thresholds are the receive switching queues'. */
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_CidConfigThresholds(cid, 1, 1));
}

TEST_F(Aal2CidTest, HostSendReachesTheCidsQueue)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle tx = tx_channel();
    const ZV_handle cid = ZV_CidCreate(tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, 0x2C, &cps_);
    ASSERT_FALSE(ZV_ERROR_P(cid));
    std::array<ZV_U8, 5> bytes{1, 2, 3, 4, 5};
    ZV_data_segment seg{};
    seg.size = bytes.size();
    seg.data = bytes.data();
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_AAL2_CPS;
    du.segment = &seg;
    du.segments = du.used = 1;
    du.size = seg.size;
    du.control = 0x08u;
    ASSERT_EQ(ZV_OK, ZV_HostSend(cid, &du));
    const ZVI_direct_ring *ring = ZVI_Aal2TxCid(0, zvi::handle_index(cid))->queue->direct;
    EXPECT_EQ(0x2Cu, zvl_be_load8(ring->entries + 8));
    EXPECT_EQ((4u << 10) | (0x08u << 2), zvl_be_load16(ring->entries + 9));
    EXPECT_EQ(1u, ring->put);
}

/* Interworking transmit queues start from one descriptor of the
   interworking node's pool; the firmware chains more on, and the queue's
   delete hands the whole chain back. */
TEST_F(Aal2CidTest, InterworkingTransmitQueuesRunOnPoolDescriptors)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle tx = tx_channel(1);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(iw_qnode_)->fifo;
    const ZV_U32 before = iw_fill();

    cps_iw_.queue = 1;
    const ZV_handle cps = ZV_CidGroupCreate(tx, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, &cps_iw_);
    ASSERT_FALSE(ZV_ERROR_P(cps)) << std::hex << cps;
    const uintptr_t c = queue_table(tx) + 32u;
    const ZV_U32 bd = zvl_be_load32(c);
    EXPECT_NE(0u, bd);
    EXPECT_EQ(bd, zvl_be_load32(c + 4));
    EXPECT_EQ(bd, zvl_be_load32(c + 20));
    EXPECT_EQ(ZV_U32{fbp_bus()} << 2 | fifo << 16 | 0x40004000u | 1u << 29, zvl_be_load32(c + 12));
    EXPECT_EQ(39u, zvl_be_load8(c + 16)) << "max_len - 1";
    EXPECT_EQ(0x47u, zvl_be_load8(c + 17));
    EXPECT_EQ(0x47u, zvl_be_load16(c + 28));

    /* SSSAR queues take the interworking path once the channel's CID-SSSAR byte is 1. */
    ZV_feature_cid_sssar on{1};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(tx, ZV_FEATURE_CID_SSSAR, &on));
    sssar_.queue = 2;
    const ZV_handle frames = ZV_CidGroupCreate(tx, iw_cid_qnode_, iw_qnode_, ZV_CID_SSSAR_1, &sssar_);
    ASSERT_FALSE(ZV_ERROR_P(frames)) << std::hex << frames;
    const uintptr_t f = queue_table(tx) + 64u;
    const ZV_U32 first = zvl_be_load32(f + 20);
    EXPECT_NE(0u, first);
    EXPECT_EQ(ZV_U32{fbp_bus()} << 2 | 5u << 5 | 1u << 13 | 0x800u, zvl_be_load16(f + 14));
    EXPECT_EQ(0x33u, zvl_be_load16(f + 16));
    EXPECT_EQ(40u, zvl_be_load8(f + 28));
    EXPECT_EQ(before - 2, iw_fill()) << "a descriptor each";

    /* The queue depth counts the descriptors the firmware holds, to the
       first it let go. */
    ZV_U32 depth = 99;
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(frames, &depth));
    EXPECT_EQ(0u, depth) << "the first descriptor is not the firmware's yet";
    zvl_be_store32(fbp(first) + 8, zvl_be_load32(fbp(first) + 8) | 0x80000000u);
    const ZV_U32 second = chain_descriptor(first);
    chain_descriptor(second);
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(frames, &depth));
    EXPECT_EQ(3u, depth);
    zvl_be_store32(fbp(second) + 8, zvl_be_load32(fbp(second) + 8) & ~0x80000000u);
    ASSERT_EQ(ZV_OK, ZV_ChannelQDepth(frames, &depth));
    EXPECT_EQ(1u, depth) << "the count stops at a descriptor let go";
    chain_descriptor(bd);
    EXPECT_EQ(before - 5, iw_fill());

    /* Both chains go back whole. */
    ASSERT_EQ(ZV_OK, ZV_CidGroupDelete(frames));
    ASSERT_EQ(ZV_OK, ZV_CidGroupDelete(cps));
    EXPECT_EQ(before, iw_fill());
    EXPECT_EQ(0u, groups_in_use());
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx));
}

/* The chains behind an SSSAR transmit channel (its TCPT word 3), an
   interworking SSSAR queue (TCQDT word 5) and an interworking CPS queue
   (word 1) are linked by the firmware: one corrupted link makes the depth
   answer ZV_ERR_ZDRV and the delete give nothing back. The channel or the
   queue answers the refusal and stays, naming its whole chain, for a later
   delete once the words are sound. */
TEST_F(Aal2CidTest, CorruptedChainsGiveNothingBack)
{
    ASSERT_TRUE(ready_cids());
    enum Object { SssarChannel, SssarQueue, CpsQueue };
    /* FifoNone: the links sound, the second descriptor naming a FIFO no one allocated. */
    enum Link { OutsideTheBus, SelfLink, Cycle, FifoNone };
    ZV_U32 none = 0;
    const ZV_U8 fbp_zmm = ZVI_MemoryBusOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_VBUS_FBP);
    for (ZV_U32 f = 15; f > 0 && !none; f--)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), fbp_zmm, f))
            none = f;
    ASSERT_NE(0u, none);
    for (const Object object : {SssarChannel, SssarQueue, CpsQueue})
        for (const Link link : {OutsideTheBus, SelfLink, Cycle, FifoNone}) {
            SCOPED_TRACE(testing::Message() << "object " << object << ", link " << link);
            const ZV_U32 before = iw_fill();
            ZV_handle owner = 0, queue = 0;
            uintptr_t word = 0;
            if (object == SssarChannel) {
                ZV_ch_aal2u_sssar t{};
                t.vpi = 6, t.vci = static_cast<ZV_U16>(700 + vci_++);
                t.max_sdu = 40;
                t.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
                t.shaping_params = &unshaped_;
                t.shaping_group = ZV_ATM_NO_HIER_GROUP;
                owner = ZV_ChannelCreate(0, device_handle(), iw_qnode_, 1, ZV_CHANNEL_AAL2_SSSAR, &t);
                ASSERT_FALSE(ZV_ERROR_P(owner)) << std::hex << owner;
                word = tcpt(owner) + 12;
            } else {
                owner = tx_channel(1);
                ASSERT_FALSE(ZV_ERROR_P(owner)) << std::hex << owner;
                if (object == SssarQueue) {
                    ZV_feature_cid_sssar on{1};
                    ASSERT_EQ(ZV_OK, ZV_FeatureInit(owner, ZV_FEATURE_CID_SSSAR, &on));
                    sssar_.queue = 2;
                    queue = ZV_CidGroupCreate(owner, iw_cid_qnode_, iw_qnode_, ZV_CID_SSSAR_1, &sssar_);
                    word = queue_table(owner) + 64u + 20;
                } else {
                    cps_iw_.queue = 1;
                    queue = ZV_CidGroupCreate(owner, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, &cps_iw_);
                    word = queue_table(owner) + 32u + 4;
                }
                ASSERT_FALSE(ZV_ERROR_P(queue)) << std::hex << queue;
            }
            const ZV_U32 first = zvl_be_load32(word);
            ASSERT_NE(0u, first);
            zvl_be_store32(fbp(first) + 8, zvl_be_load32(fbp(first) + 8) | 0x80000000u);
            const ZV_U32 second = chain_descriptor(first);
            const ZV_U32 kept8 = zvl_be_load32(fbp(second) + 8);
            if (link == FifoNone) {
                zvl_be_store32(fbp(second) + 8, (kept8 & ~(0xFu << 18)) | none << 18);
            } else {
                const ZV_U32 links[] = {0xFFFFFFF0u, second, first};
                zvl_be_store32(fbp(second), links[link]);
            }
            ASSERT_EQ(before - 2, iw_fill());
            {
                ErrorCapture errors;
                if (object == SssarQueue && link != FifoNone) {
                    ZV_U32 depth = 99;
                    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_ChannelQDepth(queue, &depth));
                }
                if (object == SssarChannel) {
                    EXPECT_EQ(err(link == FifoNone ? ZV_ERR_ZMM_FIFO_PUT : ZV_ERR_ZDRV), ZV_ChannelDelete(owner));
                } else {
                    EXPECT_EQ(err(link == FifoNone ? ZV_ERR_ZMM_FIFO_PUT : ZV_ERR_ZDRV), ZV_CidGroupDelete(queue));
                }
            }
            EXPECT_EQ(before - 2, iw_fill()) << "nothing given back";
            EXPECT_EQ(first, zvl_be_load32(word)) << "the object still names its chain";
            EXPECT_TRUE(zdrv_test::registry_lock_free());
            /* The object kept its words: once the chain is sound again the
               next delete gives every descriptor back once. */
            zvl_be_store32(fbp(second), 0);
            zvl_be_store32(fbp(second) + 8, kept8);
            if (object != SssarChannel) {
                EXPECT_EQ(ZV_OK, ZV_CidGroupDelete(queue));
                EXPECT_EQ(before, iw_fill());
                EXPECT_EQ(0u, zvl_be_load32(word));
            }
            EXPECT_EQ(ZV_OK, ZV_ChannelDelete(owner));
            EXPECT_EQ(before, iw_fill());
        }
}

TEST_F(Aal2CidTest, InterworkingQueueRefusalsTakeNothing)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle plain = tx_channel();
    const ZV_handle iw = tx_channel(1);
    const ZV_handle packed = tx_channel(1, 4);
    const ZV_handle rx = rx_channel(8, 15, 0);
    ASSERT_FALSE(ZV_ERROR_P(plain) || ZV_ERROR_P(iw) || ZV_ERROR_P(packed) || ZV_ERROR_P(rx));
    ZV_feature_cid_sssar on{1};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(rx, ZV_FEATURE_CID_SSSAR, &on));
    ZV_cid_cps_iw long_packets = cps_iw_;
    struct Case {
        const char *what;
        ZV_handle channel;
        ZV_handle aal2, second;
        ZV_U32 type;
        void *config;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"type 4 without iwmode", plain, cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, &cps_iw_, ZV_ERR_PROTOCOL},
        {"an interworking node without iwmode", plain, cid_qnode_, iw_qnode_, ZV_CID_CPS, &cps_, ZV_ERR_QNODE},
        {"type 4 on a two-pool node", iw, iw_cid_qnode_, packet_qnode_, ZV_CID_CPS_IW, &cps_iw_, ZV_ERR_QNODE},
        {"40-byte packets, 4 per cell", packed, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, &long_packets,
         ZV_ERR_AAL2_SSSAR_NSTFMODE_PKT_LEN_VIOLATION},
    };
    const ZV_U32 before = iw_fill(), groups = groups_in_use();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCapture errors;
        EXPECT_EQ(err(c.code), ZV_CidGroupCreate(c.channel, c.aal2, c.second, c.type, c.config));
        EXPECT_EQ(before, iw_fill());
        EXPECT_EQ(groups, groups_in_use());
    }
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_QNODE), ZV_CidCreate(rx, cid_qnode_, frame_qnode_, ZV_CID_SSSAR, 9, &sssar_))
            << "an interworking SSSAR receive queue reassembles into the interworking pool";
    }
    /* An empty pool: nothing is kept, and the queue can be built once a
       descriptor is back. */
    std::vector<ZV_U32> drained;
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(iw_qnode_)->fifo;
    for (ZV_U32 bd = 0; ZVI_BdAllocateFromFbp(0, fifo, 0, 0, 0, &bd, nullptr) == ZV_OK;)
        drained.push_back(bd);
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_GET), ZV_CidGroupCreate(iw, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, &cps_iw_));
    }
    EXPECT_EQ(0u, ZVI_Aal2CpsChannel(iw)->tx_queue_bitmap);
    EXPECT_EQ(groups, groups_in_use());
    for (ZV_U32 bd : drained)
        ASSERT_EQ(ZV_OK, ZVI_BdFreeToFbp(0, bd, nullptr));
    EXPECT_FALSE(ZV_ERROR_P(ZV_CidGroupCreate(iw, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, &cps_iw_)));
}

/* An interworking SSSAR receive queue waits for the interworking receive
   binding to enable it; its delete gives back the reassembly buffer and a
   descriptor the firmware let go. */
TEST_F(Aal2CidTest, InterworkingSssarReceiveQueuesWaitForTheirBinding)
{
    ASSERT_TRUE(ready_cids());
    ZV_ch_aal2 c{};
    c.vpi = 1, c.vci = 60;
    c.max_sdu = 45;
    c.cid_low = 8, c.cid_high = 15;
    const ZV_handle rx = ZV_ChannelCreate(0, device_handle(), iw_cid_qnode_, 0, ZV_CHANNEL_AAL2_CPS, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    ZV_feature_cid_sssar on{1};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(rx, ZV_FEATURE_CID_SSSAR, &on));
    const ZVI_aal2_qnode_pools &pools = aal2().pools[zvi::handle_index(iw_cid_qnode_)];
    const ZV_U32 tables = pools.cid_tables.free;
    const ZV_handle cid = ZV_CidCreate(rx, iw_cid_qnode_, iw_qnode_, ZV_CID_SSSAR, 10, &sssar_);
    ASSERT_FALSE(ZV_ERROR_P(cid)) << std::hex << cid;
    const uintptr_t e = cid_table(rx) + 2u * 32u;
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(iw_qnode_)->fifo;
    EXPECT_EQ(0x80080000u, zvl_be_load32(e + 8));
    EXPECT_EQ(0xE000u | fifo << 5 | ZV_U32{fbp_bus()} << 2, zvl_be_load32(e + 12)) << "not enabled yet";
    EXPECT_NE(0u, zvl_be_load32(e + 16)) << "the reassembly buffer";
    EXPECT_EQ(tables - 1, pools.cid_tables.free);
    ASSERT_EQ(ZV_OK, ZVI_Aal2CidEnable(cid));
    EXPECT_EQ(0u, zvl_be_load32(e + 12) & 0xE000u) << "enabled as type 0";

    /* The firmware left a descriptor it no longer fills. */
    const ZV_U32 before = iw_fill();
    ZV_U32 bd = 0;
    ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo, 0, 0, 1, &bd, nullptr));
    zvl_be_store32(e + 20, bd);
    zvl_be_store32(e + 8, zvl_be_load32(e + 8) & ~0x80000000u);
    ASSERT_EQ(ZV_OK, ZV_CidDelete(cid));
    EXPECT_EQ(before, iw_fill());
    EXPECT_EQ(tables, pools.cid_tables.free);
    EXPECT_EQ(0u, groups_in_use());
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx));
}

/* The descriptor an interworking SSSAR receive queue's firmware let go
   (word 5) goes back at the queue's delete. A word 5 outside the pool's
   memory, or a put the FIFO refuses (full), refuses the delete with the
   status and nothing given back: word 5 still names the descriptor, the
   reassembly buffer and the CID stay, and the delete passes once the word
   is sound or the FIFO has room, giving each back once. */
TEST_F(Aal2CidTest, AReceiveQueueKeepsTheDescriptorItCouldNotGiveBack)
{
    ASSERT_TRUE(ready_cids());
    zsim::Zmm &zmm = chip.block<zsim::Zmm>();
    const ZVI_aal2_qnode_pools &pools = aal2().pools[zvi::handle_index(iw_cid_qnode_)];
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(iw_qnode_)->fifo;
    enum Fault { Outside, Full };
    for (const Fault f : {Outside, Full}) {
        SCOPED_TRACE(f == Outside ? "word 5 outside the pool" : "full FIFO");
        ZV_ch_aal2 c{};
        c.vpi = 1, c.vci = static_cast<ZV_U16>(61 + f);
        c.max_sdu = 45;
        c.cid_low = 8, c.cid_high = 15;
        const ZV_handle rx = ZV_ChannelCreate(0, device_handle(), iw_cid_qnode_, 0, ZV_CHANNEL_AAL2_CPS, &c);
        ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
        ZV_feature_cid_sssar on{1};
        ASSERT_EQ(ZV_OK, ZV_FeatureInit(rx, ZV_FEATURE_CID_SSSAR, &on));
        const ZV_U32 tables = pools.cid_tables.free;
        const ZV_handle cid = ZV_CidCreate(rx, iw_cid_qnode_, iw_qnode_, ZV_CID_SSSAR, 10, &sssar_);
        ASSERT_FALSE(ZV_ERROR_P(cid)) << std::hex << cid;
        ASSERT_EQ(ZV_OK, ZVI_Aal2CidEnable(cid));
        const uintptr_t e = cid_table(rx) + 2u * 32u;
        const ZV_U32 before = iw_fill();
        ZV_U32 bd = 0;
        ASSERT_EQ(ZV_OK, ZVI_BdAllocateFromFbp(0, fifo, 0, 0, 1, &bd, nullptr));
        const ZV_U32 word5 = f == Outside ? 0xFFFFFFE0u : bd;
        zvl_be_store32(e + 20, word5);
        zvl_be_store32(e + 8, zvl_be_load32(e + 8) & ~0x80000000u);
        if (f == Full)
            zmm.force_full(fbp_bus(), fifo, true);
        {
            ErrorCapture errors;
            EXPECT_EQ(err(f == Outside ? ZV_ERR_ZDRV : ZV_ERR_ZMM_FIFO_PUT), ZV_CidDelete(cid));
        }
        zmm.force_full(fbp_bus(), fifo, false);
        EXPECT_TRUE(zdrv_test::registry_lock_free());
        EXPECT_EQ(word5, zvl_be_load32(e + 20)) << "word 5 still names it";
        EXPECT_EQ(before - 1, iw_fill()) << "nothing given back";
        EXPECT_EQ(tables - 1, pools.cid_tables.free) << "the reassembly buffer stays";
        EXPECT_EQ(1u, groups_in_use());

        zvl_be_store32(e + 20, bd);
        ASSERT_EQ(ZV_OK, ZV_CidDelete(cid));
        EXPECT_EQ(before, iw_fill()) << "the descriptor back once";
        EXPECT_EQ(0u, zvl_be_load32(e + 20));
        EXPECT_EQ(tables, pools.cid_tables.free);
        EXPECT_EQ(0u, groups_in_use());
        std::vector<std::uint32_t> held = zmm.elements(fbp_bus(), fifo);
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held.end(), std::adjacent_find(held.begin(), held.end())) << "each once";
        EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    }
}

/* Switching queues: a transmit queue runs on an entry of a switching
   node's FIFO; a receive queue forwards to a built queue of a CPS transmit
   channel or to a switching transmit channel. */
TEST_F(Aal2CidTest, SwitchingQueuesForwardToATransmitQueue)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle tx = tx_channel();
    const ZV_handle packed = tx_channel(0, 2);
    const ZV_handle rx = rx_channel(8, 15, 0);
    const ZV_handle aal0 = create(1, ZV_CHANNEL_AAL0, &this->aal0(3, 77));
    ASSERT_FALSE(ZV_ERROR_P(tx) || ZV_ERROR_P(packed) || ZV_ERROR_P(rx) || ZV_ERROR_P(aal0));
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(sw_qnode_)->fifo;

    ZV_cid_sw out{};
    out.queue = 2, out.cid_param = 0x44;
    const ZV_handle group = ZV_CidGroupCreate(tx, cid_qnode_, sw_qnode_, ZV_CID_SW, &out);
    ASSERT_FALSE(ZV_ERROR_P(group)) << std::hex << group;
    const uintptr_t t = queue_table(tx) + 64u;
    const ZV_U32 entry = zvl_be_load32(t);
    EXPECT_NE(0u, entry);
    EXPECT_EQ(entry, zvl_be_load32(t + 20));
    EXPECT_EQ(fifo << 16 | 0x4000u | kCidQueueBus << 2, zvl_be_load32(t + 12));
    EXPECT_EQ(0x44u, zvl_be_load8(t + 17));
    EXPECT_EQ(0x44u, zvl_be_load16(t + 28));
    EXPECT_EQ(63u, sw_fill());
    cps_.queue = 3;
    ASSERT_FALSE(ZV_ERROR_P(ZV_CidGroupCreate(packed, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps_)));

    ZV_cid_sw in{};
    in.sw_mode = 2, in.sw_class = 1, in.sw_param = 0x7E;
    in.sw_threshold1 = 0x0101, in.sw_threshold2 = 0x0202;
    in.tx_channel = tx, in.tx_queue = 2;
    const ZV_handle cid = ZV_CidCreate(rx, cid_qnode_, sw_qnode_, ZV_CID_SW, 9, &in);
    ASSERT_FALSE(ZV_ERROR_P(cid)) << std::hex << cid;
    const uintptr_t r = cid_table(rx) + 32u;
    const ZV_U32 table = zvl_be_load32(tcpt(tx) + 20);
    /* Bit 29: the target's pool mode (transmit mode 0 writes mode field 2). */
    EXPECT_EQ(2u << 30 | 1u << 29 | 1u << 27 | fifo << 16 | kCidQueueBus << 2,
              zvl_be_load32(r + 12) & ~(0xE000u | 0x30u | 1u << 26));
    EXPECT_EQ(2u << 13, zvl_be_load32(r + 12) & 0xE000u) << "enabled at once";
    EXPECT_EQ(0x7Eu << 24 | 2u << 16 | 0x0101u, zvl_be_load32(r + 16));
    EXPECT_EQ(0x0202u << 16 | zvi::handle_index(tx), zvl_be_load32(r + 20));
    EXPECT_EQ(table, zvl_be_load32(r + 24));
    EXPECT_EQ(table + 2u * 32u + 18u, zvl_be_load32(r + 28));
    /* Thresholds add to what the create wrote; 0 leaves a field alone. */
    ASSERT_EQ(ZV_OK, ZV_CidConfigThresholds(cid, 0x1010, 0));
    EXPECT_EQ(0x7Eu << 24 | 2u << 16 | 0x1111u, zvl_be_load32(r + 16));
    EXPECT_EQ(0x0202u << 16 | zvi::handle_index(tx), zvl_be_load32(r + 20));
    ZV_stats_cid_sw_rx stats{};
    zvl_be_store32(r, 7);
    zvl_be_store32(r + 8, 3);
    ASSERT_EQ(ZV_OK, ZV_CidStatistics(cid, &stats));
    EXPECT_EQ(7u, stats.counter[0].low);
    EXPECT_EQ(3u, stats.counter[1].low);

    /* A switching transmit channel is a target of its own. */
    ZV_ch_aal2u_sw sw{};
    sw.vpi = 5, sw.vci = 500;
    sw.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    sw.shaping_params = &unshaped_;
    sw.shaping_group = ZV_ATM_NO_HIER_GROUP;
    const ZV_handle sw_tx = ZV_ChannelCreate(0, device_handle(), sw_qnode_, 1, ZV_CHANNEL_AAL2_SWITCHING, &sw);
    ASSERT_FALSE(ZV_ERROR_P(sw_tx)) << std::hex << sw_tx;
    in.tx_channel = sw_tx;
    const ZV_handle to_sw = ZV_CidCreate(rx, cid_qnode_, sw_qnode_, ZV_CID_SW, 10, &in);
    ASSERT_FALSE(ZV_ERROR_P(to_sw)) << std::hex << to_sw;
    const uintptr_t s = cid_table(rx) + 2u * 32u;
    const ZV_U32 target = atm()->tcpt.bus + zvi::handle_index(sw_tx) * 32u;
    EXPECT_NE(0u, zvl_be_load32(s + 12) & 1u << 25);
    EXPECT_EQ(target, zvl_be_load32(s + 24));
    EXPECT_EQ(target + 18u, zvl_be_load32(s + 28));

    struct Case {
        const char *what;
        ZV_handle target;
        ZV_U8 queue;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"an AAL0 channel", aal0, 2, ZV_ERR_AAL2SW_RX_TXCHANNEL_SUBTYPE},
        {"a receive channel", rx, 2, ZV_ERR_AAL2SW_RX_CID_NEEDS_TX_CHANNEL_HANDLE},
        {"a queue not built", tx, 5, ZV_ERR_AAL2SW_RX_TX_QUEUE_NUMBER},
        {"45-byte packets, two per cell", packed, 3, ZV_ERR_AAL2SW_RX_CPS_MAX_SDU},
        {"another chip", zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 2, 1, zvi::handle_index(tx)), 2, ZV_ERR_AAL2SW_TX_AND_RX_CHANNELS_NEED_COMMON_ZVID},
    };
    const ZV_U32 groups = groups_in_use();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_cid_sw x = in;
        x.tx_channel = c.target, x.tx_queue = c.queue;
        ErrorCapture errors;
        EXPECT_EQ(err(c.code), ZV_CidCreate(rx, cid_qnode_, sw_qnode_, ZV_CID_SW, 11, &x));
        EXPECT_EQ(groups, groups_in_use());
    }

    /* The transmit queue's delete puts back what the firmware chained on. */
    ZV_U32 more = 0;
    ASSERT_EQ(ZV_OK, ZVI_Aal2SwEntryTake(0, sw_qnode_, &more));
    zvl_be_store32(ZVI_MemoryOffsetOfVbank(ZVI_RegistryQnodeGet(sw_qnode_)->body.two_pool.vbank) + entry, more);
    EXPECT_EQ(61u, sw_fill());
    ASSERT_EQ(ZV_OK, ZV_CidDelete(cid));
    ASSERT_EQ(ZV_OK, ZV_CidDelete(to_sw));
    ASSERT_EQ(ZV_OK, ZV_CidGroupDelete(group));
    EXPECT_EQ(63u, sw_fill()) << "the switching channel keeps its own entry";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(sw_tx));
    EXPECT_EQ(64u, sw_fill());
}

/* The chain a switching queue's delete puts back is the firmware's: a link
   outside the node's entries or back to an entry met before, or an entry
   naming a FIFO no put takes, refuses the whole chain before any entry goes
   back. */
TEST_F(Aal2CidTest, SwitchingChainIsCheckedWholeBeforeAnEntryGoesBack)
{
    ASSERT_TRUE(ready_cids());
    const uintptr_t offset = ZVI_MemoryOffsetOfVbank(ZVI_RegistryQnodeGet(sw_qnode_)->body.two_pool.vbank);
    ZV_U32 e[3] = {};
    for (ZV_U32 &x : e)
        ASSERT_EQ(ZV_OK, ZVI_Aal2SwEntryTake(0, sw_qnode_, &x));
    const ZV_U32 fill_before = sw_fill();
    const ZV_U32 fifo = zvl_be_load32(offset + e[2] + 4);
    ZV_U32 unallocated = 0;
    for (ZV_U32 f = 1; f < 16 && unallocated == 0; f++)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), kCidQueueBus, f))
            unallocated = f;
    ASSERT_NE(0u, unallocated);
    struct Row {
        const char *what;
        ZV_U32 link_of_1; /* entry 1's link: an entry number, or an address */
        ZV_U32 fifo_of_2;
        ZV_U32 code;
    };
    const Row rows[] = {
        {"the last entry names a FIFO no one allocated", 2, unallocated, ZV_ERR_ZMM_FIFO_PUT},
        {"a link outside the node's entries", 0xFFFFFFE0u, fifo, ZV_ERR_ZDRV},
        {"a link back to the first entry", 0, fifo, ZV_ERR_ZDRV},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        zvl_be_store32(offset + e[0], e[1]);
        zvl_be_store32(offset + e[1], r.link_of_1 < 3 ? e[r.link_of_1] : r.link_of_1);
        zvl_be_store32(offset + e[2], 0);
        zvl_be_store32(offset + e[2] + 4, r.fifo_of_2);
        ErrorCapture errors;
        EXPECT_EQ(err(r.code), ZVI_Aal2SwChainPut(0, sw_qnode_, e[0], nullptr));
        EXPECT_EQ(fill_before, sw_fill()) << "nothing given back";
    }
    zvl_be_store32(offset + e[1], e[2]);
    zvl_be_store32(offset + e[2] + 4, fifo);
    EXPECT_EQ(ZV_OK, ZVI_Aal2SwChainPut(0, sw_qnode_, e[0], nullptr));
    EXPECT_EQ(fill_before + 3, sw_fill());
}

/* A switching transmit channel's delete whose chain the put would refuse
   (its entry names a FIFO no one allocated) is refused with the put's
   status: the channel keeps its entry, nothing goes back, and the delete
   goes through once the word is right. */
TEST_F(Aal2CidTest, SwitchingChannelDeleteKeepsARefusedChain)
{
    ASSERT_TRUE(ready_cids());
    ZV_ch_aal2u_sw sw{};
    sw.vpi = 5, sw.vci = 500;
    sw.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    sw.shaping_params = &unshaped_;
    sw.shaping_group = ZV_ATM_NO_HIER_GROUP;
    const ZV_handle sw_tx = ZV_ChannelCreate(0, device_handle(), sw_qnode_, 1, ZV_CHANNEL_AAL2_SWITCHING, &sw);
    ASSERT_FALSE(ZV_ERROR_P(sw_tx)) << std::hex << sw_tx;
    const uintptr_t offset = ZVI_MemoryOffsetOfVbank(ZVI_RegistryQnodeGet(sw_qnode_)->body.two_pool.vbank);
    const ZV_U32 entry = zvl_be_load32(tcpt(sw_tx));
    ASSERT_NE(0u, entry);
    const ZV_U32 word1 = zvl_be_load32(offset + entry + 4);
    ZV_U32 unallocated = 0;
    for (ZV_U32 f = 1; f < 16 && unallocated == 0; f++)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), kCidQueueBus, f))
            unallocated = f;
    ASSERT_NE(0u, unallocated);
    zvl_be_store32(offset + entry + 4, (word1 & ~0x3Fu) | unallocated);
    const ZV_U32 fill_before = sw_fill();
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(sw_tx));
    }
    EXPECT_EQ(entry, zvl_be_load32(tcpt(sw_tx))) << "the channel still names its entry";
    EXPECT_EQ(fill_before, sw_fill()) << "nothing given back";

    zvl_be_store32(offset + entry + 4, word1);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(sw_tx));
    EXPECT_EQ(fill_before + 1, sw_fill());
}

/* A put the FIFO refuses after the chain's checks passed (here the FIFO is
   full once the first entry or descriptor went back) ends the delete of a
   switching or SSSAR transmit channel, or of a switching queue, there: its
   word names the first one that did not go back, and the delete, once there
   is room, gives back only the rest, each once. */
TEST_F(Aal2CidTest, ADeleteRefusedPartwayKeepsTheRestNamed)
{
    ASSERT_TRUE(ready_cids());
    zsim::Zmm &zmm = chip.block<zsim::Zmm>();
    enum Owner { SwitchingChannel, SssarChannel, SwitchingQueue };
    const uintptr_t sw_offset = ZVI_MemoryOffsetOfVbank(ZVI_RegistryQnodeGet(sw_qnode_)->body.two_pool.vbank);
    for (const Owner owner : {SwitchingChannel, SssarChannel, SwitchingQueue}) {
        SCOPED_TRACE(testing::Message() << "owner " << owner);
        ZV_handle h = 0, group = 0;
        uintptr_t word = 0;
        ZV_U32 second = 0;
        if (owner == SwitchingChannel) {
            ZV_ch_aal2u_sw c{};
            c.vpi = 5, c.vci = static_cast<ZV_U16>(520 + vci_++);
            c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
            c.shaping_params = &unshaped_;
            c.shaping_group = ZV_ATM_NO_HIER_GROUP;
            h = ZV_ChannelCreate(0, device_handle(), sw_qnode_, 1, ZV_CHANNEL_AAL2_SWITCHING, &c);
            ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
            word = tcpt(h);
        } else if (owner == SssarChannel) {
            ZV_ch_aal2u_sssar c{};
            c.vpi = 6, c.vci = static_cast<ZV_U16>(720 + vci_++);
            c.max_sdu = 40;
            c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
            c.shaping_params = &unshaped_;
            c.shaping_group = ZV_ATM_NO_HIER_GROUP;
            h = ZV_ChannelCreate(0, device_handle(), iw_qnode_, 1, ZV_CHANNEL_AAL2_SSSAR, &c);
            ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
            word = tcpt(h) + 12;
            second = chain_descriptor(zvl_be_load32(word));
        } else {
            h = tx_channel();
            ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
            ZV_cid_sw out{};
            out.queue = 3, out.cid_param = 0x45;
            group = ZV_CidGroupCreate(h, cid_qnode_, sw_qnode_, ZV_CID_SW, &out);
            ASSERT_FALSE(ZV_ERROR_P(group)) << std::hex << group;
            word = queue_table(h) + 3u * 32u;
        }
        if (owner != SssarChannel) {
            /* The firmware chained a second entry on. */
            ASSERT_EQ(ZV_OK, ZVI_Aal2SwEntryTake(0, sw_qnode_, &second));
            zvl_be_store32(sw_offset + zvl_be_load32(word), second);
        }
        const bool sw = owner != SssarChannel;
        const ZV_U8 bus = sw ? kCidQueueBus : fbp_bus();
        const ZV_U32 fifo = ZVI_RegistryQnodeGet(sw ? sw_qnode_ : iw_qnode_)->fifo;
        const auto level = [&] { return sw ? sw_fill() : iw_fill(); };
        const auto remove = [&] { return owner == SwitchingQueue ? ZV_CidGroupDelete(group) : ZV_ChannelDelete(h); };
        const ZV_U32 start = level();
        const unsigned token = zmm.on_put([&, bus, fifo](unsigned n, unsigned f, std::uint32_t) {
            if (n == bus && f == fifo)
                zmm.force_full(bus, fifo, true);
        });
        {
            ErrorCapture errors;
            EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), remove());
        }
        zmm.drop_put_observer(token);
        zmm.force_full(bus, fifo, false);
        EXPECT_TRUE(zdrv_test::registry_lock_free());
        EXPECT_EQ(start + 1, level()) << "the first went back";
        EXPECT_EQ(second, zvl_be_load32(word)) << "the word names the one that did not";

        ASSERT_EQ(ZV_OK, remove());
        EXPECT_EQ(start + 2, level()) << "the rest went back";
        std::vector<std::uint32_t> on = zmm.elements(bus, fifo);
        std::sort(on.begin(), on.end());
        EXPECT_EQ(on.end(), std::adjacent_find(on.begin(), on.end())) << "each once";
        if (owner == SwitchingQueue) {
            EXPECT_EQ(ZV_OK, ZV_ChannelDelete(h));
        }
    }
}

/* A switching queue's delete whose chain names a FIFO no put takes answers
   the put's status and keeps the queue as it was: once the word is sound
   again, the next delete gives every entry back once. */
TEST_F(Aal2CidTest, ARefusedSwitchingQueueDeleteKeepsItsChainForTheNextDelete)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle tx = tx_channel();
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const uintptr_t offset = ZVI_MemoryOffsetOfVbank(ZVI_RegistryQnodeGet(sw_qnode_)->body.two_pool.vbank);
    const ZV_U32 start = sw_fill();
    ZV_cid_sw out{};
    out.queue = 2, out.cid_param = 0x44;
    const ZV_handle group = ZV_CidGroupCreate(tx, cid_qnode_, sw_qnode_, ZV_CID_SW, &out);
    ASSERT_FALSE(ZV_ERROR_P(group)) << std::hex << group;
    const uintptr_t t = queue_table(tx) + 64u;
    const ZV_U32 entry = zvl_be_load32(t);
    ASSERT_NE(0u, entry);
    /* The firmware chained a second entry on; it names a FIFO no one allocated. */
    ZV_U32 more = 0;
    ASSERT_EQ(ZV_OK, ZVI_Aal2SwEntryTake(0, sw_qnode_, &more));
    zvl_be_store32(offset + entry, more);
    const ZV_U32 kept = zvl_be_load32(offset + more + 4);
    ZV_U32 unallocated = 0;
    for (ZV_U32 f = 1; f < 16 && unallocated == 0; f++)
        if (!ZVI_FifoBusy(zvi::find<zvi::slot::Fifo>(0), kCidQueueBus, f))
            unallocated = f;
    ASSERT_NE(0u, unallocated);
    zvl_be_store32(offset + more + 4, (kept & ~0x3Fu) | unallocated);
    EXPECT_EQ(start - 2, sw_fill());
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ZMM_FIFO_PUT), ZV_CidGroupDelete(group));
    }
    EXPECT_TRUE(zdrv_test::registry_lock_free());
    EXPECT_EQ(start - 2, sw_fill()) << "nothing given back";
    EXPECT_EQ(entry, zvl_be_load32(t)) << "the queue's words as they were";
    EXPECT_EQ(entry, zvl_be_load32(t + 20));

    zvl_be_store32(offset + more + 4, kept);
    ASSERT_EQ(ZV_OK, ZV_CidGroupDelete(group));
    EXPECT_EQ(start, sw_fill()) << "every entry back once";
    EXPECT_EQ(0u, zvl_be_load32(t));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    EXPECT_EQ(start, sw_fill());
}

/* A switching or SSSAR transmit create whose later ATM step fails (here the
   shaping record is missing) leaves the FIFO entry or descriptor it took on
   its FIFO, and the parameter entry as it was. */
TEST_F(Aal2CidTest, AFailedTransmitCreateGivesItsEntryBack)
{
    ASSERT_TRUE(ready_cids());
    ZV_ch_aal2u_sw sw{};
    sw.vpi = 5, sw.vci = 501;
    sw.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    sw.shaping_group = ZV_ATM_NO_HIER_GROUP;
    ZV_ch_aal2u_sssar sssar{};
    sssar.vpi = 6, sssar.vci = 601;
    sssar.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    sssar.shaping_group = ZV_ATM_NO_HIER_GROUP;
    const ZV_U32 entries = sw_fill(), descriptors = iw_fill();
    std::vector<ZV_U32> tcpts;
    for (ZV_U32 k = 0; k < 8 * 8; k++)
        tcpts.push_back(zvl_be_load32(atm()->tcpt.host + 4u * k));
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS),
                  ZV_ChannelCreate(0, device_handle(), sw_qnode_, 1, ZV_CHANNEL_AAL2_SWITCHING, &sw));
        EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS),
                  ZV_ChannelCreate(0, device_handle(), iw_qnode_, 1, ZV_CHANNEL_AAL2_SSSAR, &sssar));
    }
    EXPECT_EQ(entries, sw_fill());
    EXPECT_EQ(descriptors, iw_fill());
    for (ZV_U32 k = 0; k < tcpts.size(); k++)
        EXPECT_EQ(tcpts[k], zvl_be_load32(atm()->tcpt.host + 4u * k)) << "word " << k;
    /* The channels then build as usual, each from the same resources. */
    sw.shaping_params = &unshaped_;
    sssar.shaping_params = &unshaped_;
    const ZV_handle a = ZV_ChannelCreate(0, device_handle(), sw_qnode_, 1, ZV_CHANNEL_AAL2_SWITCHING, &sw);
    const ZV_handle b = ZV_ChannelCreate(0, device_handle(), iw_qnode_, 1, ZV_CHANNEL_AAL2_SSSAR, &sssar);
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b));
    EXPECT_EQ(entries - 1, sw_fill());
    EXPECT_EQ(descriptors - 1, iw_fill());
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(a));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(b));
    EXPECT_EQ(entries, sw_fill());
    EXPECT_EQ(descriptors, iw_fill());
}

/* A switching or SSSAR transmit create that fails after its creator took
   the FIFO entry or descriptor gives it back; a put the FIFO refuses there
   (full) is raised where it is refused, and the create still answers its
   own failure. */
TEST_F(Aal2CidTest, AFailedCreateAnswersItsOwnFailureWhenItsEntryCannotGoBack)
{
    ASSERT_TRUE(ready_cids());
    zsim::Zmm &zmm = chip.block<zsim::Zmm>();
    ZV_ch_aal2u_sw sw{};
    sw.vpi = 5, sw.vci = 502;
    sw.shaping_type = ZV_ATM_SHAPING_UNSHAPED; /* no shaping record: refused after the creator */
    sw.shaping_group = ZV_ATM_NO_HIER_GROUP;
    ZV_ch_aal2u_sssar sssar{};
    sssar.vpi = 6, sssar.vci = 602;
    sssar.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    sssar.shaping_group = ZV_ATM_NO_HIER_GROUP;
    struct Row {
        const char *what;
        ZV_handle node;
        ZV_U8 bus;
        ZV_U32 type;
        void *config;
    } rows[] = {
        {"switching", sw_qnode_, kCidQueueBus, ZV_CHANNEL_AAL2_SWITCHING, &sw},
        {"SSSAR", iw_qnode_, fbp_bus(), ZV_CHANNEL_AAL2_SSSAR, &sssar},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const ZV_U32 fifo = ZVI_RegistryQnodeGet(r.node)->fifo;
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS), ZV_ChannelCreate(0, device_handle(), r.node, 1, r.type, r.config));
        const auto level = [&] { return r.node == sw_qnode_ ? sw_fill() : iw_fill(); };
        const ZV_U32 start = level();
        zmm.force_full(r.bus, fifo, true);
        errors.clear();
        EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_PARAMS), ZV_ChannelCreate(0, device_handle(), r.node, 1, r.type, r.config));
        EXPECT_EQ(1u, errors.count(ZV_ERR_ZMM_FIFO_PUT)) << "the refused put is raised";
        zmm.force_full(r.bus, fifo, false);
        EXPECT_EQ(start - 1, level()) << "only what the chip refused stays out";
        EXPECT_TRUE(zdrv_test::registry_lock_free());
    }
}

/* A receive channel in interworking mode needs its port's interworking
   background task; its type-4 CIDs wait for their binding like the
   interworking SSSAR ones. */
TEST_F(Aal2CidTest, InterworkingReceiveChannelsNeedTheBackgroundTask)
{
    ASSERT_TRUE(ready_cids(1));
    ZV_ch_aal2 c{};
    c.vpi = 1, c.vci = 70;
    c.max_sdu = 45;
    c.cid_low = 8, c.cid_high = 15;
    c.iwmode = 1;
    const ZV_handle rx = ZV_ChannelCreate(0, device_handle(), iw_cid_qnode_, 0, ZV_CHANNEL_AAL2_CPS, &c);
    ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
    EXPECT_EQ(1u << 22, zvl_be_load32(rcpt(rx) + 8) & (1u << 22));
    EXPECT_NE(0u, zvl_be_load32(rcpt(rx) + 24) & (1u << 18));
    EXPECT_NE(0u, ZVI_AtmChannelContext(rx)->mode_word & (1u << 10)) << "the port's background flag";
    /* Not an interworking channel, but on a port that runs the task. */
    const ZV_handle plain = rx_channel(0, 7, 0);
    ASSERT_FALSE(ZV_ERROR_P(plain));
    EXPECT_NE(0u, zvl_be_load32(rcpt(plain) + 24) & (1u << 18));
    EXPECT_EQ(0u, zvl_be_load32(rcpt(plain) + 8) & (1u << 22));

    cps_iw_.rx_flag = 1;
    const ZV_handle cid = ZV_CidCreate(rx, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, 12, &cps_iw_);
    ASSERT_FALSE(ZV_ERROR_P(cid)) << std::hex << cid;
    const uintptr_t e = cid_table(rx) + 4u * 32u;
    EXPECT_EQ(1u << 24, zvl_be_load32(e + 8));
    EXPECT_EQ(0xE000u, zvl_be_load32(e + 12)) << "waits for its binding";
    ASSERT_EQ(ZV_OK, ZVI_Aal2CidEnable(cid));
    EXPECT_EQ(4u << 13, zvl_be_load32(e + 12));
    ZV_stats_cid_iw_rx stats{};
    zvl_be_store32(e + 16, 9);
    zvl_be_store32(e + 20, 0x00020003u);
    ASSERT_EQ(ZV_OK, ZV_CidStatistics(cid, &stats));
    EXPECT_EQ(9u, stats.counter[0].low);
    EXPECT_EQ(2u, stats.counter[1].low);
    EXPECT_EQ(3u, stats.counter[2].low);
    ASSERT_EQ(ZV_OK, ZV_CidDelete(cid));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx));
}

TEST_F(Aal2CidTest, InterworkingReceiveChannelsAreRefusedWithoutTheTask)
{
    ASSERT_TRUE(ready_cids());
    ZV_ch_aal2 c{};
    c.vpi = 1, c.vci = 71;
    c.max_sdu = 45;
    c.iwmode = 1;
    ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_AAL2IW_NEEDS_IWBG),
              ZV_ChannelCreate(0, device_handle(), iw_cid_qnode_, 0, ZV_CHANNEL_AAL2_CPS, &c));
}

/* An interworking CPS transmit channel on a PQ block is the block's first
   queue and holds all sixteen; its delete hands every one back. */
TEST_F(Aal2CidTest, InterworkingTransmitChannelsHoldSixteenQueuesOfTheirBlock)
{
    ASSERT_TRUE(ready_cids(0, 16));
    const ZV_handle block = ZV_IwPQBlockCreate(port_handle(), ZV_CHANNEL_AAL2_CPS);
    ASSERT_FALSE(ZV_ERROR_P(block)) << std::hex << block;
    const ZVI_channel_block &channels = *zvi::find<zvi::slot::TxChannels>(0);
    const auto held = [&](ZV_U32 first) {
        ZV_U32 n = 0;
        for (ZV_U32 k = first; k < first + 16 && k < channels.count; k++)
            n += channels.slots[k].record.state != 0 ? 1u : 0u;
        return n;
    };
    ZV_ch_aal2 c = iw_pq_config(block);
    const ZV_handle tx = ZV_ChannelCreate(0, device_handle(), iw_cid_qnode_, 1, ZV_CHANNEL_AAL2_CPS, &c);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const ZV_U32 first = zvi::handle_index(tx);
    EXPECT_EQ(16u, held(first));
    EXPECT_EQ(ZV_U32{ZVI_IwPQueueBase(block)}, first - channels.group[0].base) << "the block's first queue";
    {
        /* The block has no queue left: a second channel takes nothing. */
        ErrorCapture errors;
        c.vci = 81;
        EXPECT_EQ(err(ZV_ERR_CHANNEL), ZV_ChannelCreate(0, device_handle(), iw_cid_qnode_, 1, ZV_CHANNEL_AAL2_CPS, &c));
        EXPECT_EQ(16u, held(first));
    }
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(tx));
    EXPECT_EQ(0u, held(first));
    /* The block's queues serve the next channel. */
    const ZV_handle again = ZV_ChannelCreate(0, device_handle(), iw_cid_qnode_, 1, ZV_CHANNEL_AAL2_CPS, &c);
    ASSERT_FALSE(ZV_ERROR_P(again)) << std::hex << again;
    EXPECT_EQ(first, zvi::handle_index(again));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(again));
}

/* A receive binding to a switching system makes an interworking CID
   receive: the SSSAR CID's frames go through its L2IWT entry, the CPS
   CID's words into its queue descriptor. */
TEST_F(Aal2CidTest, AReceiveBindingEnablesAnInterworkingCid)
{
    ASSERT_TRUE(ready_cids(1));
    ZV_iw_sys_fr_switching sys{4, 64};
    const ZV_handle system = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_SWITCHING_7, &sys);
    const ZV_handle fr = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_FR_SWITCHING, &sys);
    ASSERT_FALSE(ZV_ERROR_P(system) || ZV_ERROR_P(fr)) << std::hex << system << " " << fr;
    ZV_ch_aal2 c{};
    c.vpi = 1, c.vci = 90;
    c.max_sdu = 45;
    c.cid_low = 8, c.cid_high = 15;
    const ZV_handle sssar_rx = ZV_ChannelCreate(0, device_handle(), iw_cid_qnode_, 0, ZV_CHANNEL_AAL2_CPS, &c);
    c.vci = 91, c.iwmode = 1;
    const ZV_handle cps_rx = ZV_ChannelCreate(0, device_handle(), iw_cid_qnode_, 0, ZV_CHANNEL_AAL2_CPS, &c);
    ASSERT_FALSE(ZV_ERROR_P(sssar_rx) || ZV_ERROR_P(cps_rx));
    const ZV_handle plain_rx = rx_channel(8, 15, 0);
    ASSERT_FALSE(ZV_ERROR_P(plain_rx));
    const ZV_handle host = ZV_CidCreate(plain_rx, cid_qnode_, frame_qnode_, ZV_CID_SSSAR, 9, &sssar_);
    const ZV_handle packets = ZV_CidCreate(plain_rx, cid_qnode_, packet_qnode_, ZV_CID_CPS, 11, &cps_);
    ZV_feature_cid_sssar on{1};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(sssar_rx, ZV_FEATURE_CID_SSSAR, &on));
    const ZV_handle frames = ZV_CidCreate(sssar_rx, iw_cid_qnode_, iw_qnode_, ZV_CID_SSSAR, 10, &sssar_);
    const ZV_handle iw_cps = ZV_CidCreate(cps_rx, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, 12, &cps_iw_);
    for (ZV_handle h : {host, packets, frames, iw_cps})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;

    ZV_rx_binding_fr_switching bind{0, 0x100, 0, 0};
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(frames, system, iw_qnode_, &bind));
    const uintptr_t f = cid_table(sssar_rx) + 2u * 32u;
    EXPECT_EQ(0u, zvl_be_load32(f + 12) & 0xE000u) << "enabled as type 0";
    EXPECT_EQ(0x100u - 64u, zvl_be_load32(f + 28)) << "binding value less the gap";
    uintptr_t entry = 0;
    ASSERT_EQ(ZV_OK, ZVI_GetL2iwtPtr(frames, 0, &entry, nullptr));
    EXPECT_EQ(zvl_be_load32(f + 16),
              static_cast<ZV_U32>(entry - aal2().pools[zvi::handle_index(iw_cid_qnode_)].cid_tables.host_offset))
        << "the entry is the queue's reassembly buffer";
    EXPECT_EQ(0x400u, zvl_be_load16(entry) & 0x400u) << "the switching image merged in";

    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(iw_cps, system, iw_qnode_, &bind));
    const uintptr_t p = cid_table(cps_rx) + 4u * 32u;
    EXPECT_EQ(4u << 13, zvl_be_load32(p + 12) & 0xE000u) << "enabled as type 4";
    EXPECT_EQ(64u << 8, zvl_be_load32(p) & 0xFF00u) << "the gap of the image's half-word 6";

    struct Case {
        const char *what;
        ZV_handle cid;
        ZV_handle system;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"an SSSAR CID on the host path", host, system, ZV_ERR_NOT_IW_CHANNEL},
        {"a host CPS CID", packets, system, ZV_ERR_PROTOCOL},
        {"an interworking CPS CID on another switching type", iw_cps, fr, ZV_ERR_UNIMPLEMENTED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ErrorCapture errors;
        EXPECT_EQ(err(k.code), ZV_IwRxBindingCreate(k.cid, k.system, iw_qnode_, &bind));
    }
    EXPECT_EQ(0u, zvl_be_load32(cid_table(plain_rx) + 32u + 12) & 0xE000u) << "the refused host CID as it was";
}

/* Transmit bindings of CID queues: an interworking CPS transmit channel on a
   PQ block, whose queues of priorities 1-15 are the block's other channels. */
class Aal2CidTxBindingTest : public Aal2CidTest {
protected:
    ::testing::AssertionResult ready_iw_channel()
    {
        if (auto ok = ready_cids(0, 16); !ok)
            return ok;
        const ZV_handle block = ZV_IwPQBlockCreate(port_handle(), ZV_CHANNEL_AAL2_CPS);
        ZV_ch_aal2 c = iw_pq_config(block);
        tx_ = ZV_ChannelCreate(0, device_handle(), iw_cid_qnode_, 1, ZV_CHANNEL_AAL2_CPS, &c);
        if (ZV_ERROR_P(block) || ZV_ERROR_P(tx_))
            return ::testing::AssertionFailure() << std::hex << block << " " << tx_;
        ZV_feature_cid_sssar on{1};
        if (ZV_status s = ZV_FeatureInit(tx_, ZV_FEATURE_CID_SSSAR, &on); s != ZV_OK)
            return ::testing::AssertionFailure() << "CID-SSSAR " << std::hex << s;
        return ::testing::AssertionSuccess();
    }
    /* The QAT entry of the channel's queue of `priority`. */
    uintptr_t qat(ZV_U32 priority) const
    {
        return ZVI_IwQatEntry(priority ? ZVI_Aal2CpsChannel(tx_)->pq_channels[priority - 1] : tx_);
    }
    static std::array<ZV_U32, 8> words(uintptr_t e)
    {
        std::array<ZV_U32, 8> w{};
        for (ZV_U32 k = 0; k < 8; k++)
            w[k] = zvl_be_load32(e + 4 * k);
        return w;
    }
    /* The chip address of transmit queue `queue`'s descriptor. */
    ZV_U32 tcqdt(ZV_U32 queue) const
    {
        return static_cast<ZV_U32>(queue_table(tx_) + 32u * queue -
                                   aal2().pools[zvi::handle_index(iw_cid_qnode_)].work.host_offset);
    }
    bool tx_bound() const { return zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(tx_))->state & 0x10u; }

    ZV_handle tx_ = 0;
    ZV_tx_binding plain_{0, 0, 0, 0, 0x10, nullptr};
};

/* A group's binding writes the QAT entry of its priority's queue once: the
   priority bit, the channel, the CID flags and the queue's descriptor; a
   second binding of the bound group writes nothing, a modify what its mask
   names. */
TEST_F(Aal2CidTxBindingTest, AGroupBindsTheQueueOfItsPriorityOnce)
{
    ASSERT_TRUE(ready_iw_channel());
    sssar_.queue = 2; /* priority 5 */
    const ZV_handle group = ZV_CidGroupCreate(tx_, iw_cid_qnode_, iw_qnode_, ZV_CID_SSSAR_1, &sssar_);
    ASSERT_FALSE(ZV_ERROR_P(group)) << std::hex << group;
    ASSERT_NE(0u, qat(5));
    const auto own_before = words(qat(0));

    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(group, ZV_IW_TX_BINDING_PLAIN, &plain_));
    const uintptr_t e = qat(5);
    EXPECT_EQ(1u, zvl_be_load32(e)) << "queue word";
    EXPECT_EQ(tcqdt(2), zvl_be_load32(e + 4)) << "the group's queue descriptor";
    EXPECT_EQ(0u, zvl_be_load32(e + 8));
    EXPECT_EQ(0x10u << 8, zvl_be_load32(e + 12));
    EXPECT_EQ(0u, zvl_be_load16(e + 16));
    EXPECT_EQ(1u << (15 - 5), zvl_be_load16(e + 18)) << "the priority bit";
    EXPECT_EQ(tx_ & 0xFFFFu, zvl_be_load16(e + 24)) << "the channel handle's low half";
    EXPECT_EQ(0x0A00u, zvl_be_load16(e + 30));
    EXPECT_EQ(own_before, words(qat(0))) << "priority 0's entry is another queue's";
    EXPECT_TRUE(aal2().groups[zvi::handle_index(group)].option & ZVI_AAL2_GROUP_TX_BOUND);
    EXPECT_TRUE(tx_bound());
    EXPECT_EQ(ZV_OK, ZV_PrintQat(group, 0));

    const auto bound = words(e);
    ZV_tx_binding other = plain_;
    other.max_threshold = 0x20, other.single_flow = 1;
    EXPECT_EQ(ZV_OK, ZV_IwTxBindingCreate(group, ZV_IW_TX_BINDING_PLAIN, &other));
    EXPECT_EQ(bound, words(e)) << "a bound group ends at once";
    EXPECT_EQ(ZV_OK, ZV_IwTxBindingModify(group, ZV_IW_TX_BIND_MOD_THRESHOLD, ZV_IW_TX_BINDING_PLAIN, &other));
    auto modified = bound;
    modified[3] = 0x20u << 8;
    EXPECT_EQ(modified, words(e)) << "the modify's threshold (bytes 12-15) alone";
    EXPECT_TRUE(tx_bound());
}

/* A transmit CID binds its group's queue (priority 0: the channel's own
   entry, the ATM core's QAT) with its CID number as the second word, and is
   marked bound. */
TEST_F(Aal2CidTxBindingTest, ATransmitCidBindsItsGroupsQueue)
{
    ASSERT_TRUE(ready_iw_channel());
    cps_iw_.queue = 1;
    const ZV_handle group = ZV_CidGroupCreate(tx_, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, &cps_iw_);
    ASSERT_FALSE(ZV_ERROR_P(group)) << std::hex << group;
    const ZV_handle cid = ZV_CidCreate(group, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, 7, &cps_iw_);
    ASSERT_FALSE(ZV_ERROR_P(cid)) << std::hex << cid;

    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(cid, ZV_IW_TX_BINDING_PLAIN, &plain_));
    const uintptr_t e = qat(0);
    EXPECT_EQ(zvi::find<zvi::slot::Atm>(0)->qat.host + 32u * zvi::handle_index(tx_), e) << "the ATM core's QAT";
    EXPECT_EQ(tcqdt(1), zvl_be_load32(e + 4));
    EXPECT_EQ(7u, zvl_be_load32(e + 8)) << "the CID number";
    EXPECT_EQ(0x8000u, zvl_be_load16(e + 18)) << "priority 0";
    EXPECT_EQ(tx_ & 0xFFFFu, zvl_be_load16(e + 24));
    EXPECT_EQ(0x0A00u, zvl_be_load16(e + 30) & 0x0A00u);
    EXPECT_EQ(ZVI_AAL2_CID_IN_USE | ZVI_AAL2_CID_TX_BOUND, aal2().tx[zvi::handle_index(cid)].in_use);
    EXPECT_TRUE(aal2().groups[zvi::handle_index(group)].option & ZVI_AAL2_GROUP_TX_BOUND);
    EXPECT_EQ(ZV_OK, ZV_PrintQat(cid, 0));

    /* A threshold modify of the bound group keeps the CID's number. */
    const auto bound = words(e);
    ZV_tx_binding other = plain_;
    other.max_threshold = 0x30;
    EXPECT_EQ(ZV_OK, ZV_IwTxBindingModify(group, ZV_IW_TX_BIND_MOD_THRESHOLD, ZV_IW_TX_BINDING_PLAIN, &other));
    auto modified = bound;
    modified[3] = 0x30u << 8;
    EXPECT_EQ(modified, words(e));

    /* The bound CID goes as any other, its group after it. */
    EXPECT_EQ(ZV_OK, ZV_CidDelete(cid));
    EXPECT_EQ(ZV_OK, ZV_CidGroupDelete(group));
}

/* What a CID binding refuses, each before a chip word is written or a mark
   taken. */
TEST_F(Aal2CidTxBindingTest, RefusedCidBindingsWriteNothing)
{
    ASSERT_TRUE(ready_iw_channel());
    cps_iw_.queue = 3;
    const ZV_handle group = ZV_CidGroupCreate(tx_, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, &cps_iw_);
    const ZV_handle cid = ZV_CidCreate(group, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, 9, &cps_iw_);
    const ZV_handle gone_cid = ZV_CidCreate(group, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, 10, &cps_iw_);
    cps_iw_.queue = 4;
    const ZV_handle gone_group = ZV_CidGroupCreate(tx_, iw_cid_qnode_, iw_qnode_, ZV_CID_CPS_IW, &cps_iw_);
    /* Priority 5 on a channel without a PQ block: no queue of that priority. */
    const ZV_handle lone = tx_channel(1);
    ASSERT_FALSE(ZV_ERROR_P(lone)) << std::hex << lone;
    ZV_feature_cid_sssar on{1};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(lone, ZV_FEATURE_CID_SSSAR, &on));
    sssar_.queue = 2;
    const ZV_handle lone_group = ZV_CidGroupCreate(lone, iw_cid_qnode_, iw_qnode_, ZV_CID_SSSAR_1, &sssar_);
    /* A queue on the host path of a channel made without iwmode. */
    const ZV_handle host_tx = tx_channel(0);
    cps_.queue = 1;
    const ZV_handle host_group = ZV_CidGroupCreate(host_tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps_);
    const ZV_handle rx = rx_channel(8, 15, 0);
    const ZV_handle rx_cid = ZV_CidCreate(rx, cid_qnode_, packet_qnode_, ZV_CID_CPS, 11, &cps_);
    for (ZV_handle h : {group, cid, gone_cid, gone_group, lone_group, host_tx, host_group, rx, rx_cid})
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    ASSERT_EQ(ZV_OK, ZV_CidDelete(gone_cid));
    ASSERT_EQ(ZV_OK, ZV_CidGroupDelete(gone_group));
    ASSERT_NE(0u, ZVI_IwQatEntry(host_tx));

    const auto own = words(qat(0)), host = words(ZVI_IwQatEntry(host_tx));
    /* A CID of type 0 is no AAL0 channel. */
    const ZV_handle type0_group = zvi::handle_make(ZVI_HANDLE_CID_GROUP, ZV_CID_SSSAR, 0, zvi::handle_index(group));
    enum Call { Create, Modify, Print };
    struct Case {
        const char *what;
        Call call;
        ZV_handle target;
        ZV_U32 type;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"a deleted CID", Create, gone_cid, ZV_IW_TX_BINDING_PLAIN, ZV_ERR_INUSE},
        {"a deleted group", Create, gone_group, ZV_IW_TX_BINDING_PLAIN, ZV_ERR_HANDLE},
        {"a modify of a deleted CID", Modify, gone_cid, ZV_IW_TX_BINDING_PLAIN, ZV_ERR_INUSE},
        {"a modify of a group never bound", Modify, group, ZV_IW_TX_BINDING_PLAIN, ZV_ERR_IW_CHANNEL_NOT_BOUND},
        {"a modify of a CID whose group was never bound", Modify, cid, ZV_IW_TX_BINDING_PLAIN,
         ZV_ERR_IW_CHANNEL_NOT_BOUND},
        {"a receive CID", Create, rx_cid, ZV_IW_TX_BINDING_PLAIN, ZV_ERR_HANDLE},
        {"a priority without its queue", Create, lone_group, ZV_IW_TX_BINDING_PLAIN, ZV_ERR_ZDRV},
        {"a channel made without iwmode", Create, host_group, ZV_IW_TX_BINDING_PLAIN, ZV_ERR_NOT_IW_CHANNEL},
        {"ECN-G on a CID", Create, cid, ZV_IW_TX_BINDING_ECNG, ZV_ERR_UNIMPLEMENTED},
        {"ECN-G modify on a group", Modify, group, ZV_IW_TX_BINDING_ECNG, ZV_ERR_UNIMPLEMENTED},
        {"WRED modify on a CID", Modify, cid, ZV_IW_TX_BINDING_WRED_STATS, ZV_ERR_UNIMPLEMENTED},
        {"fast flow plus QAT: a CID queue is not CES-shaped", Create, cid, ZV_IW_TX_BINDING_FAST_AND_QAT,
         ZV_ERR_CES_SHAPING_IW_TX_FUNC},
        {"type 6 on a group handle of subtype 0", Create, type0_group, ZV_IW_TX_BINDING_INDIRECT, ZV_ERR_HANDLE},
        {"the QAT entry of a deleted CID", Print, gone_cid, 0, ZV_ERR_INUSE},
        {"the QAT entry of a deleted group", Print, gone_group, 0, ZV_ERR_HANDLE},
        {"the QAT entry of a receive CID", Print, rx_cid, 0, ZV_ERR_HANDLE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ErrorCapture errors;
        ZV_tx_binding_indirect indirect{0, &plain_, 0};
        void *config = k.type == ZV_IW_TX_BINDING_INDIRECT ? static_cast<void *>(&indirect) : &plain_;
        const ZV_status s = k.call == Create   ? ZV_IwTxBindingCreate(k.target, k.type, config)
                            : k.call == Modify ? ZV_IwTxBindingModify(k.target, ZV_IW_TX_BIND_MOD_THRESHOLD, k.type, config)
                                               : ZV_PrintQat(k.target, 0);
        EXPECT_EQ(err(k.code), s);
    }
    EXPECT_EQ(own, words(qat(0)));
    EXPECT_EQ(host, words(ZVI_IwQatEntry(host_tx)));
    EXPECT_FALSE(tx_bound());
    EXPECT_FALSE(aal2().tx[zvi::handle_index(cid)].in_use & ZVI_AAL2_CID_TX_BOUND);
    for (ZV_handle g : {group, lone_group, host_group})
        EXPECT_FALSE(aal2().groups[zvi::handle_index(g)].option & ZVI_AAL2_GROUP_TX_BOUND);
}

} // namespace

namespace {

/* Modify of the three AAL2 kinds: the masks each side takes (bit 1 never),
   the receive sides' own fields, and the transmit sides' interrupt,
   statistics and cell header. */
TEST_F(Aal2CidTest, ModifyRowsOfTheAal2Kinds)
{
    ASSERT_TRUE(ready_cids());
    const ZV_handle cps_tx = tx_channel();
    const ZV_handle cps_rx = rx_channel(0, 7, 0);
    ASSERT_FALSE(ZV_ERROR_P(cps_tx) || ZV_ERROR_P(cps_rx));
    cps_.queue = 3;
    ASSERT_FALSE(ZV_ERROR_P(ZV_CidGroupCreate(cps_tx, cid_qnode_, packet_qnode_, ZV_CID_CPS, &cps_)));

    ZV_ch_aal2u_sssar sssar{};
    sssar.vpi = 6, sssar.vci = 300, sssar.max_sdu = 40;
    sssar.shaping_type = ZV_ATM_SHAPING_UNSHAPED, sssar.shaping_params = &unshaped_;
    sssar.shaping_group = ZV_ATM_NO_HIER_GROUP;
    const ZV_handle sssar_rx = ZV_ChannelCreate(0, device_handle(), qnode_, 0, ZV_CHANNEL_AAL2_SSSAR, &sssar);
    const ZV_handle sssar_tx = ZV_ChannelCreate(0, device_handle(), iw_qnode_, 1, ZV_CHANNEL_AAL2_SSSAR, &sssar);
    ZV_ch_aal2u_sw sw{};
    sw.vpi = 4, sw.vci = 100, sw.max_sdu = 48, sw.tx_channel = cps_tx, sw.tx_queue = 3;
    sw.shaping_type = ZV_ATM_SHAPING_UNSHAPED, sw.shaping_params = &unshaped_;
    sw.shaping_group = ZV_ATM_NO_HIER_GROUP;
    const ZV_handle sw_rx = ZV_ChannelCreate(0, device_handle(), sw_qnode_, 0, ZV_CHANNEL_AAL2_SWITCHING, &sw);
    sw.vci = 101;
    const ZV_handle sw_tx = ZV_ChannelCreate(0, device_handle(), sw_qnode_, 1, ZV_CHANNEL_AAL2_SWITCHING, &sw);
    ASSERT_FALSE(ZV_ERROR_P(sssar_rx) || ZV_ERROR_P(sssar_tx) || ZV_ERROR_P(sw_rx) || ZV_ERROR_P(sw_tx));

    ZV_ch_aal2 cps{};
    struct Side {
        const char *what;
        ZV_handle ch;
        void *config;
        ZV_U32 refused; /* a bit of the 0-30 range the side does not take */
    } const sides[] = {
        {"CPS receive", cps_rx, &cps, 1u << 0},   {"CPS transmit", cps_tx, &cps, 1u << 15},
        {"SSSAR receive", sssar_rx, &sssar, 1u << 11}, {"SSSAR transmit", sssar_tx, &sssar, 1u << 24},
        {"switching receive", sw_rx, &sw, 1u << 2}, {"switching transmit", sw_tx, &sw, 1u << 25},
    };
    for (const Side &s : sides) {
        const uintptr_t e = zvi::handle_class(s.ch) == 1 ? rcpt(s.ch) : tcpt(s.ch);
        std::array<ZV_U32, 8> before{};
        for (ZV_U32 k = 0; k < 8; k++)
            before[k] = zvl_be_load32(e + 4 * k);
        ErrorCapture errors;
        for (ZV_U32 bad : {0x2u | 0x40000000u, s.refused})
            EXPECT_EQ(err(ZV_ERR_CH_MOD_INVALID_COMMAND), ZV_ChannelModify(s.ch, bad, s.config))
                << s.what << " " << std::hex << bad;
        for (ZV_U32 k = 0; k < 8; k++)
            EXPECT_EQ(before[k], zvl_be_load32(e + 4 * k)) << s.what << ": word " << k << " untouched";
    }

    /* CPS receive: byte 12 the longest packet - 1, word 28 gains the
       parameter and the CID range, word 8 bits 17 and 19 by the mode. */
    const uintptr_t cr = rcpt(cps_rx);
    const ZV_U32 w28 = zvl_be_load32(cr + 28);
    cps.max_sdu = 20, cps.rx_param = 0x00F0, cps.cid_low = 0x10, cps.cid_high = 0x20, cps.rx_mode = 2;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(cps_rx, 0xF800u, &cps));
    EXPECT_EQ(19u, zvl_be_load8(cr + 12));
    EXPECT_EQ(w28 | 0x00F0u | 0x10u << 24 | 0x20u << 16, zvl_be_load32(cr + 28));
    EXPECT_EQ(0xA0000u, zvl_be_load32(cr + 8) & 0xA0000u);
    cps.rx_mode = 1;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(cps_rx, 1u << 11, &cps));
    EXPECT_EQ(0x20000u, zvl_be_load32(cr + 8) & 0xA0000u);
    cps.intmode = 1;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(cps_rx, 0x40000000u, &cps));
    EXPECT_EQ(1u, zvl_be_load32(cr + 24) >> 22 & 1u) << "the interrupt bit of word 24";
    cps.intmode = 2;
    {
        ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_INTPERIOD_NOT_ALLOWED), ZV_ChannelModify(cps_rx, 0x40000000u, &cps));
    }

    /* SSSAR receive: bits 15-8 of word 20. */
    sssar.max_sdu = 30;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(sssar_rx, 1u << 15, &sssar));
    EXPECT_EQ(29u, zvl_be_load32(rcpt(sssar_rx) + 20) >> 8 & 0xFFu);

    /* Switching receive: byte 12, word 8 bit 30, byte 4, u16 22. */
    const uintptr_t sr = rcpt(sw_rx);
    sw.max_sdu = 20, sw.rx_flag = 1, sw.rx_param2 = 0x66, sw.rx_param = 0xABCD;
    ASSERT_EQ(ZV_OK, ZV_ChannelModify(sw_rx, 0xF800u, &sw));
    EXPECT_EQ(19u, zvl_be_load8(sr + 12));
    EXPECT_EQ(1u, zvl_be_load32(sr + 8) >> 30 & 1u);
    EXPECT_EQ(0x66u, zvl_be_load8(sr + 4));
    EXPECT_EQ(0xABCDu, zvl_be_load16(sr + 22));

    /* Transmit sides: interrupt bit 6 and statistics bit 3 of u16 24, and the
       cell header in word 28. */
    struct Tx {
        const char *what;
        ZV_handle ch;
        ZV_U8 *intmode, *statmode;
        ZV_U16 *vpi, *vci;
        void *config;
    } const txs[] = {
        {"CPS", cps_tx, &cps.intmode, &cps.statmode, &cps.vpi, &cps.vci, &cps},
        {"SSSAR", sssar_tx, &sssar.intmode, &sssar.statmode, &sssar.vpi, &sssar.vci, &sssar},
        {"switching", sw_tx, &sw.intmode, &sw.statmode, &sw.vpi, &sw.vci, &sw},
    };
    for (const Tx &t : txs) {
        *t.intmode = 1, *t.statmode = 1, *t.vpi = 9, *t.vci = 99;
        ASSERT_EQ(ZV_OK, ZV_ChannelModify(t.ch, 0x60000010u, t.config)) << t.what;
        const uintptr_t e = tcpt(t.ch);
        EXPECT_EQ(0x48u, zvl_be_load16(e + 24) & 0x48u) << t.what;
        EXPECT_EQ((9u << 16 | 99u) << 4, zvl_be_load32(e + 28)) << t.what;
    }
}

} // namespace
