// AAL2 receive through the CID groups and Rx CIDs of a committed chip (an
// AAL2 CPS receive channel on an ATM device, the AAL module's own rings):
// CPS packets copied out of a group's direct ring, SSSAR frames over an Rx
// CID's indirect ring with the CID in every segment. The tests write the
// ring words as the chip would, through the driver's field declarations.
#include <array>
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "core/host_io/zvi_bd.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "zdrv_aal2.h"
#include "zdrv_host_rx.h"

namespace {

using zvi::bd::Control;

class CidReceive : public AtmChannelTest {
protected:
    static constexpr ZV_U16 kCidBuffer = 256;
    static constexpr ZV_U32 kCidSegments = 4;

    /* The chip with the AAL2 feature, its queue nodes (a CID node, host
       nodes over 16-byte and 64-byte rings) and one CPS receive channel for
       CIDs 8-15. */
    ::testing::AssertionResult cids_up()
    {
        context_ = [](ZV_context &ctx) {
            ctx.max_pools = 8;
            ctx.max_qnodes = 8;
        };
        Setup s;
        s.before_commit = [this] {
            ZV_qnode_cid cid{3, 0, 0, 4, 4, 32};
            cid_node_ = ZV_QNodeCreate(0, ZV_QNODE_AAL2_CID, &cid);
            ZV_pool_ring_data r16{4, 8, 1, 0}, r64{4, 8, 1, 0};
            ZV_pool_buffer_data b{32, 0, kCidBuffer, 0, 3, 0};
            const ZV_handle buffers = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &b);
            entries_ = ZV_PoolCreate(0, ZV_POOL_RING_64, &r64);
            ZV_qnode_two_pool frames{buffers, ZV_PoolCreate(0, ZV_POOL_RING_16, &r16), 0, 0, 0, 0};
            ZV_qnode_two_pool packets{buffers, entries_, 0, 0, 0, 0};
            frame_node_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &frames);
            packet_node_ = ZV_QNodeCreate(0, ZV_QNODE_TWO_POOL, &packets);
            for (ZV_handle h : {cid_node_, buffers, entries_, frame_node_, packet_node_})
                if (ZV_ERROR_P(h))
                    return ZV_status{h};
            ZV_feature_aal2 f{16, 16, 0, 1, 1};
            return ZV_FeatureInit(0, ZV_FEATURE_AAL2, &f);
        };
        if (auto r = ready(s); !r)
            return r;
        ZV_ch_aal2 c{};
        c.vpi = 1, c.vci = 40, c.max_sdu = 45;
        c.cid_low = 8, c.cid_high = 15;
        channel_ = ZV_ChannelCreate(0, device_handle(), cid_node_, 0, ZV_CHANNEL_AAL2_CPS, &c);
        if (ZV_ERROR_P(channel_))
            return ::testing::AssertionFailure() << "channel " << std::hex << channel_;
        for (ZV_U32 i = 0; i < kCidSegments; i++)
            segments_[i].next = i + 1 < kCidSegments ? &segments_[i + 1] : nullptr;
        return ::testing::AssertionSuccess();
    }

    /* The rings the AAL module keeps for a group (the group of an Rx CID for a CID). */
    static const ZVI_aal2_group &group_of(ZV_handle h)
    {
        const ZVI_aal2_record &r = *ZVI_Aal2Record(0);
        const ZV_U32 i = zvi::handle_index(h);
        return zvi::handle_class(h) == ZVI_HANDLE_CID_GROUP ? r.groups[i] : r.groups[r.rx[i].group];
    }

    ZV_status receive_on(ZV_handle h, ZV_U32 type, ZV_U16 n)
    {
        du_ = ZV_data_unit{};
        du_.type = type;
        du_.segment = segments_.data();
        du_.segments = n;
        return ZV_HostReceive(h, &du_);
    }
    std::vector<ZV_U16> received_sizes() const
    {
        std::vector<ZV_U16> v;
        for (ZV_U32 i = 0; i < du_.used; i++)
            v.push_back(segments_[i].size);
        return v;
    }
    void give_back()
    {
        for (ZV_U32 i = 0; i < du_.used; i++)
            ASSERT_EQ(ZV_OK, ZV_PoolFree(segments_[i].pool, segments_[i].data)) << i;
    }

    ZV_U32 entry_size() const { return ZVI_PoolSlotGet(entries_)->entry_size; }
    /* CPS entry i of a direct ring: ready, CID, UUI and the bytes 1..length. */
    void cps(const ZVI_direct_ring &ring, ZV_U32 i, ZV_U8 cid, ZV_U8 uui, ZV_U32 length)
    {
        const uintptr_t e = ring.entries + i * entry_size();
        zvl_be_store32(e + 8, std::uint32_t{cid} << 24 | (length - 1) << 18 | std::uint32_t{uui} << 13);
        for (ZV_U32 k = 0; k < length; k++)
            zvl_be_store8(e + ZVI_BDD_CPS_HEADER + k, static_cast<ZV_U8>(k + 1));
        Control::store(e, ZVI_BD_READY | ZVI_BD_RING_FLAG | ZVI_BD_INTERRUPT);
    }
    /* A frame of `length` bytes over the next descriptors of an indirect
       ring (full buffers, the frame's length in the last), its protocol word. */
    static void frame(const ZVI_host_rx_ring &ring, ZV_U32 length, ZV_U32 protocol)
    {
        for (ZV_U32 i = ring.next, left = length;; i = (i + 1) % ring.size) {
            const uintptr_t d = ring.descriptors + i * ZVI_BD_BYTES;
            ZV_U32 w = (Control::load(d) & ZVI_BD_RING_FLAG) | ZVI_BD_READY;
            if (i == ring.next)
                w |= ZVI_BD_FIRST;
            if (left <= ring.buffer_size) {
                zvi::bd::Protocol::store(d, protocol);
                Control::store(d, w | ZVI_BD_LAST | length);
                return;
            }
            Control::store(d, w | ring.buffer_size);
            left -= ring.buffer_size;
        }
    }

    ZV_handle cid_node_ = 0, frame_node_ = 0, packet_node_ = 0, entries_ = 0, channel_ = 0;
    ZV_cid_cps cps_{0, 0, 0x21, 0, 0, 0, 0};
    ZV_cid_sssar sssar_{0, 0, 40, 0x33, 5, 0, 0, 0};
    std::array<ZV_data_segment, kCidSegments> segments_{};
    ZV_data_unit du_{};
};

TEST_F(CidReceive, CpsPacketsAreCopiedOut)
{
    ASSERT_TRUE(cids_up());
    const ZV_handle cid = ZV_CidCreate(channel_, cid_node_, packet_node_, ZV_CID_CPS, 9, &cps_);
    ASSERT_EQ(ZVI_HANDLE_RX_CID, zvi::handle_class(cid)) << std::hex << cid;
    const ZVI_direct_ring &ring = *group_of(cid).direct;
    cps(ring, 0, 0x42, 0x1F, 10);
    cps(ring, 1, 0x43, 0x01, 3);
    ASSERT_EQ(ZV_OK, receive_on(cid, ZV_DATA_TYPE_AAL2_CPS, 4));
    ASSERT_EQ(2u, du_.used);
    EXPECT_EQ(13u, du_.size);
    EXPECT_EQ((std::vector<ZV_U16>{10, 3}), received_sizes());
    EXPECT_EQ(0x1F42u, segments_[0].info);
    EXPECT_EQ(0x0143u, segments_[1].info);
    const auto *bytes = static_cast<const ZV_U8 *>(segments_[0].data);
    EXPECT_EQ((std::vector<ZV_U8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), std::vector<ZV_U8>(bytes, bytes + 10));
    /* The entries are the chip's again, with bits 30 and 29 kept. */
    EXPECT_EQ(ZVI_BD_RING_FLAG | ZVI_BD_INTERRUPT, Control::load(ring.entries));
    EXPECT_EQ(2u, ring.next);
    give_back();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HST_NO_DATA_TO_GET), receive_on(cid, ZV_DATA_TYPE_AAL2_CPS, 4));

    /* The CID's group reads the same ring; a length field saying more than
       the entry holds is cut at its payload. */
    const ZV_handle group = ZVI_Aal2Record(0)->rx[zvi::handle_index(cid)].group_handle;
    ASSERT_EQ(ZVI_HANDLE_CID_GROUP, zvi::handle_class(group));
    const ZV_U32 payload = entry_size() - ZVI_BDD_CPS_HEADER;
    cps(ring, 2, 0x11, 0x03, payload);
    zvl_be_store16(ring.entries + 2 * entry_size() + 9, static_cast<ZV_U16>(0xFC00u | 0x03u << 5));
    ASSERT_EQ(ZV_OK, receive_on(group, ZV_DATA_TYPE_AAL2_CPS, 1));
    ASSERT_EQ(1u, du_.used);
    EXPECT_EQ(payload, segments_[0].size);
    EXPECT_EQ(0x0311u, segments_[0].info);
    bytes = static_cast<const ZV_U8 *>(segments_[0].data);
    EXPECT_EQ(static_cast<ZV_U8>(payload), bytes[payload - 1]);
    give_back();

    /* Once the CID is gone its handles receive nothing. */
    ASSERT_EQ(ZV_OK, ZV_CidDelete(cid));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), receive_on(cid, ZV_DATA_TYPE_AAL2_CPS, 1));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), receive_on(group, ZV_DATA_TYPE_AAL2_CPS, 1));
}

TEST_F(CidReceive, SssarFramesCarryTheirCid)
{
    ASSERT_TRUE(cids_up());
    const ZV_handle cid = ZV_CidCreate(channel_, cid_node_, frame_node_, ZV_CID_SSSAR, 9, &sssar_);
    ASSERT_EQ(ZVI_HANDLE_RX_CID, zvi::handle_class(cid)) << std::hex << cid;
    const ZVI_host_rx_ring &ring = *group_of(cid).ring.rx;
    frame(ring, ring.buffer_size + 20, 0x7700001Fu | 0x1Fu << 16); /* CID 0x77 */
    ASSERT_EQ(ZV_OK, receive_on(cid, ZV_DATA_TYPE_AAL2_SSSAR, 4));
    EXPECT_EQ((std::vector<ZV_U16>{ring.buffer_size, 20}), received_sizes());
    EXPECT_EQ(0x77u, segments_[0].info);
    EXPECT_EQ(0x77u, segments_[1].info);
    EXPECT_EQ(0xF8u, du_.status & 0xF8u);
    give_back();
    /* Frame types without their ring on the CID. */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), receive_on(cid, ZV_DATA_TYPE_AAL5, 4));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), receive_on(cid, ZV_DATA_TYPE_AAL2_CPS, 4));
}

} // namespace
