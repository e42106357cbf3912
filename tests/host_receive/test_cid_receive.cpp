// AAL2 receive through the Rx CIDs of a committed chip and their groups (the
// AAL module's own rings): CPS packets copied out of a CID's direct ring,
// SSSAR frames over a CID's indirect ring with the CID in every segment. The tests write the
// ring words as the chip would, through the driver's field declarations.
#include <array>
#include <vector>

#include "host_receive/cid_fixture.h"
#include "zdrv_host_rx.h"

namespace {

using zvi::bd::Control;

class CidReceive : public CidTest {
protected:
    static constexpr ZV_U32 kCidSegments = 4;

    void SetUp() override
    {
        CidTest::SetUp();
        for (ZV_U32 i = 0; i < kCidSegments; i++)
            segments_[i].next = i + 1 < kCidSegments ? &segments_[i + 1] : nullptr;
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

    std::array<ZV_data_segment, kCidSegments> segments_{};
    ZV_data_unit du_{};
};

TEST_F(CidReceive, CpsPacketsAreCopiedOut)
{
    ASSERT_TRUE(cids_up());
    const ZV_handle cid = ZV_CidCreate(rx_channel_, cid_node_, packet_node_, ZV_CID_CPS, 9, &cps_);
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
    const ZV_handle cid = ZV_CidCreate(rx_channel_, cid_node_, frame_node_, ZV_CID_SSSAR, 9, &sssar_);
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
