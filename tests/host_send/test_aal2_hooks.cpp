// The AAL2 descriptor hooks on their own: the CPS packet header's length and
// UUI fields at both ends of the length range, the receive side's header
// decoding bounded by the room it is given, and the SSSAR and SSTED protocol
// words, which keep the bits the chip owns.
#include <array>
#include <vector>

#include "core/host_io/zvi_bd.h"
#include "layer_2/atm/aal/zvi_aal2_bd_hooks.h"
#include "zvl_access.h"

namespace {

TEST(Aal2Hooks, CpsHeaderCarriesLengthMinusOneAndUui)
{
    struct Case {
        ZV_U16 size;
        ZV_U32 control;
        ZV_U16 header;
    };
    for (const Case &c : {Case{1, 0x08u, 0x08u << 2}, Case{64, 0x00u, 0xFC00u}, Case{64, 0xF8u, 0xFC00u | 0xF8u << 2}}) {
        SCOPED_TRACE(c.size);
        std::array<ZV_U8, 80> entry{};
        std::vector<ZV_U8> data(c.size);
        for (ZV_U32 k = 0; k < c.size; k++)
            data[k] = static_cast<ZV_U8>(k + 1);
        ZV_data_segment seg{};
        seg.size = c.size;
        seg.data = data.data();
        ZV_data_unit du{};
        du.control = c.control;
        ZVI_direct_ring ring{};
        ring.protocol = 0x2A;
        const uintptr_t e = reinterpret_cast<uintptr_t>(entry.data());
        ASSERT_EQ(ZV_OK, ZVI_TxBddAdjustCps(e, &du, &seg, &ring));
        EXPECT_EQ(0x2Au, entry[8]);
        EXPECT_EQ(c.header, zvl_be_load16(e + 9));
        EXPECT_EQ(c.size, entry[11 + c.size - 1]);
        EXPECT_EQ(0u, entry[11 + c.size]) << "a byte past the payload";
    }
}

TEST(Aal2Hooks, CpsReceiveDecodesTheHeaderWithinItsRoom)
{
    struct Case {
        std::array<ZV_U8, 3> header;
        ZV_U16 room;
        ZV_U16 size;
        ZV_U32 info;
    };
    const Case cases[] = {
        {{0x2A, 0x1C, 0x40}, 53, 8, 0x022Au},  /* CID 42, LI 7, UUI 2 */
        {{0x01, 0xFC, 0x00}, 53, 53, 0x0001u}, /* LI 63 says 64 bytes: the entry holds 53 */
        {{0x01, 0xFC, 0x00}, 20, 20, 0x0001u}, /* a buffer of 20 */
        {{0x07, 0x00, 0x00}, 53, 1, 0x0007u},  /* LI 0 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.room);
        std::array<ZV_U8, 128> entry{};
        entry[8] = c.header[0], entry[9] = c.header[1], entry[10] = c.header[2];
        for (ZV_U32 k = 11; k < entry.size(); k++)
            entry[k] = static_cast<ZV_U8>(k);
        std::vector<ZV_U8> buffer(c.room + 1, 0xEE);
        ZV_data_segment seg{};
        seg.data = buffer.data();
        seg.size = c.room;
        ASSERT_EQ(ZV_OK, ZVI_RxBddReportCps(reinterpret_cast<uintptr_t>(entry.data()), &seg));
        EXPECT_EQ(c.size, seg.size);
        EXPECT_EQ(c.info, seg.info);
        EXPECT_EQ(11u, buffer[0]);
        EXPECT_EQ(static_cast<ZV_U8>(10 + c.size), buffer[c.size - 1]);
        EXPECT_EQ(0xEEu, buffer[c.room]) << "written past the room";
    }
}

TEST(Aal2Hooks, FrameProtocolWordsKeepTheChipsBits)
{
    ZV_data_unit du{};
    du.control = 0xABFFu; /* UUI 0x1F, SSTED bits 15..8 0xAB and 1..0 3 */
    ZVI_host_ring ring{};
    ring.protocol = 0x5C;
    ZVI_bd_pair last{};

    ZVI_bd_pair first{0, 0xFFFFFFFFu};
    ASSERT_EQ(ZV_OK, ZVI_TxBdAdjustSsted(&first, &last, &du, &ring));
    /* Bits 23..21 and 7..2 stay; CID, UUI and the SSTED bits are replaced. */
    EXPECT_EQ(0x5Cu << 24 | 0xE000FCu | 0x1Fu << 16 | 0xAB00u | 0x3u, first.protocol);
    first.protocol = 0;
    du.control = 0;
    ASSERT_EQ(ZV_OK, ZVI_TxBdAdjustSsted(&first, &last, &du, &ring));
    EXPECT_EQ(0x5Cu << 24, first.protocol);

    first.protocol = 0xFFFFFFFFu;
    du.control = 0x98u; /* UUI 19 */
    ASSERT_EQ(ZV_OK, ZVI_TxBdAdjustSssar(&first, &last, &du, &ring));
    EXPECT_EQ(0x5Cu << 24 | 0xE0FFFFu | 19u << 16, first.protocol);

    /* Receive: CID 5 into every used segment, UUI 19 as 0x98 in the status. */
    std::array<ZV_data_segment, 3> segs{};
    segs[0].next = &segs[1];
    segs[1].next = &segs[2];
    ZV_data_unit rx{};
    rx.segment = segs.data();
    rx.used = 2;
    const ZVI_bd_pair report{0, 5u << 24 | 19u << 16};
    ASSERT_EQ(ZV_OK, ZVI_RxBdReportSssar(&report, &rx));
    EXPECT_EQ(5u, segs[0].info);
    EXPECT_EQ(5u, segs[1].info);
    EXPECT_EQ(0u, segs[2].info) << "a segment beyond the used count";
    EXPECT_EQ(0x98u, rx.status);
}

} // namespace
