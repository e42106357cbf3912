// AAL2 receive through CID groups and Rx CIDs (the AAL module gives their
// rings; a stand-in row here): CPS packets copied out of a direct ring, SSSAR
// frames over an indirect ring with the CID in every segment.
#include "host_receive/host_receive_fixture.h"

#include "core/system/zvi_modules.h"

namespace {

using zvi::bd::Control;

ZVI_cid_rx cid_rings{};
ZV_status cid_rx(ZV_U32, ZV_U32 cls, ZV_U32, ZVI_cid_rx *out)
{
    *out = cid_rings;
    if (cls == ZVI_HANDLE_RX_CID)
        out->flags = cid_rings.flags;
    return ZV_OK;
}

class CidReceive : public ReceiveTest {
protected:
    void SetUp() override
    {
        ReceiveTest::SetUp();
        aal_ = zvi::module_record("aal", [](ZVI_module_ops &m) {
            m.services.cid_rx = cid_rx;
            m.services.bd_hooks = ZVI_Module(ZVI_MODULE_AAL)->services.bd_hooks;
        });
        guard_ = std::make_unique<zvi::ModuleOverride>(ZVI_MODULE_AAL, &aal_);
        ZV_U32 block = 0;
        ASSERT_EQ(ZV_OK, ZVI_DirectRingCreate(&direct_, ZVI_RING_RX, entries(), buffers_, buffers(), 0, 0, &block));
        cid_rings = ZVI_cid_rx{ring_.rx, direct_, 0};
    }
    void TearDown() override
    {
        guard_.reset();
        EXPECT_EQ(ZV_OK, ZVI_DirectRingDelete(&direct_, ZVI_RING_RX));
        ReceiveTest::TearDown();
    }
    ZV_status receive_on(ZV_handle h, ZV_U32 type, ZV_U16 n)
    {
        du_ = ZV_data_unit{};
        du_.type = type;
        du_.segment = segments_.data();
        du_.segments = n;
        return ZV_HostReceive(h, &du_);
    }
    /* CPS entry i: ready, CID, UUI and the bytes 1..length. */
    void cps(ZV_U32 i, ZV_U8 cid, ZV_U8 uui, ZV_U32 length)
    {
        const uintptr_t e = direct_->entries + i * entries()->entry_size;
        zvl_be_store32(e + 8, std::uint32_t{cid} << 24 | (length - 1) << 18 | std::uint32_t{uui} << 13);
        for (ZV_U32 k = 0; k < length; k++)
            zvl_be_store8(e + ZVI_BDD_CPS_HEADER + k, static_cast<ZV_U8>(k + 1));
        Control::store(e, ZVI_BD_READY | ZVI_BD_RING_FLAG | ZVI_BD_INTERRUPT);
    }

    ZVI_module_ops aal_{};
    std::unique_ptr<zvi::ModuleOverride> guard_;
    ZVI_direct_ring *direct_ = nullptr;
};

TEST_F(CidReceive, CpsPacketsAreCopiedOut)
{
    const ZV_handle group = zvi::handle_make(ZVI_HANDLE_CID_GROUP, 0, 0, 2);
    cps(0, 0x42, 0x1F, 10);
    cps(1, 0x43, 0x01, 3);
    ASSERT_EQ(ZV_OK, receive_on(group, ZV_DATA_TYPE_AAL2_CPS, 4));
    ASSERT_EQ(2u, du_.used);
    EXPECT_EQ(13u, du_.size);
    EXPECT_EQ((std::vector<ZV_U16>{10, 3}), sizes());
    EXPECT_EQ(0x1F42u, segments_[0].info);
    EXPECT_EQ(0x0143u, segments_[1].info);
    const auto *bytes = static_cast<const ZV_U8 *>(segments_[0].data);
    EXPECT_EQ((std::vector<ZV_U8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), std::vector<ZV_U8>(bytes, bytes + 10));
    /* The entries are the chip's again, with bits 30 and 29 kept. */
    EXPECT_EQ(ZVI_BD_RING_FLAG | ZVI_BD_INTERRUPT, Control::load(direct_->entries));
    EXPECT_EQ(2u, direct_->next);
    free_received();
    EXPECT_EQ(status_of(ZV_ERR_HST_NO_DATA_TO_GET), receive_on(group, ZV_DATA_TYPE_AAL2_CPS, 4));
}

TEST_F(CidReceive, CpsLengthBeyondTheEntryIsCutAtItsPayload)
{
    const ZV_handle group = zvi::handle_make(ZVI_HANDLE_CID_GROUP, 0, 0, 2);
    const ZV_U32 payload = entries()->entry_size - ZVI_BDD_CPS_HEADER;
    cps(0, 0x11, 0x03, payload);
    /* The length field says 64 bytes, more than the entry holds. */
    zvl_be_store16(direct_->entries + 9, static_cast<ZV_U16>(0xFC00u | 0x03u << 5));
    ASSERT_EQ(ZV_OK, receive_on(group, ZV_DATA_TYPE_AAL2_CPS, 1));
    ASSERT_EQ(1u, du_.used);
    EXPECT_EQ(payload, segments_[0].size);
    EXPECT_EQ(0x0311u, segments_[0].info);
    const auto *bytes = static_cast<const ZV_U8 *>(segments_[0].data);
    EXPECT_EQ(static_cast<ZV_U8>(payload), bytes[payload - 1]);
    free_received();
}

TEST_F(CidReceive, SssarFramesCarryTheirCid)
{
    const ZV_handle cid = zvi::handle_make(ZVI_HANDLE_RX_CID, 0, 0, 5);
    ASSERT_TRUE(rx().deliver(ring_id_, kBufferSize + 20));
    zvi::bd::Protocol::store(bd(ring_.rx->descriptors, 1), 0x7700001Fu << 0 | (0x1Fu << 16)); /* CID 0x77 */
    /* An Rx CID that does not receive is refused. */
    EXPECT_EQ(status_of(ZV_ERR_HANDLE), receive_on(cid, ZV_DATA_TYPE_AAL2_SSSAR, 4));
    cid_rings.flags = 0x2;
    ASSERT_EQ(ZV_OK, receive_on(cid, ZV_DATA_TYPE_AAL2_SSSAR, 4));
    EXPECT_EQ((std::vector<ZV_U16>{kBufferSize, 20}), sizes());
    EXPECT_EQ(0x77u, segments_[0].info);
    EXPECT_EQ(0x77u, segments_[1].info);
    EXPECT_EQ(0xF8u, du_.status & 0xF8u);
    free_received();
    /* A frame type without its ring on the CID. */
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), receive_on(cid, ZV_DATA_TYPE_AAL5, 4));
}

} // namespace
