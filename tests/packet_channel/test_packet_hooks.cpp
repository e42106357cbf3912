// The packet rows' descriptor hooks: Ethernet frames sent through a ring
// carry the unit's bit 27 on their first descriptor; Frame Relay receive
// status and send length; HDLC passes through.
#include "host_send/host_send_fixture.h"

#include "layer_2/packet/zvi_packet_hooks.h"

namespace {

class PacketHooks : public HostSendTest {};

TEST_F(PacketHooks, EnetFirstDescriptorFollowsUnitBit27)
{
    ZVI_host_ring *ring = tx_ring(ZVI_BD_RING_FLAG);
    const ZV_handle ch = tx_channel(ZVI_CH_ENET, ring);
    const uintptr_t d = ring->descriptors;
    struct Case {
        std::initializer_list<ZV_U16> sizes;
        ZV_U32 control;
    };
    /* Several descriptors (only the last gets the unit's bits from host send)
       and one; bit 27 set and clear. */
    const Case cases[] = {{{60, 40, 20}, 0x08050000u}, {{60, 40}, 0x00050000u}, {{64}, 0x08000000u}, {{64}, 0}};
    ZV_U32 put = 0;
    for (const Case &k : cases) {
        Unit u = unit(ZV_DATA_TYPE_ENET, k.sizes);
        u.du.control = k.control;
        ASSERT_EQ(ZV_OK, ZV_HostSend(ch, &u.du));
        const ZV_U32 n = static_cast<ZV_U32>(k.sizes.size());
        const ZV_U32 first = control(d, put);
        EXPECT_EQ(k.control & ZVI_BD_FIRST, first & ZVI_BD_FIRST) << std::hex << k.control;
        /* Every other bit as host send built it. */
        const ZV_U32 expected_rest =
            ZVI_BD_READY | ZVI_BD_RING_FLAG | *k.sizes.begin() | (n == 1 ? ZVI_BD_LAST | (k.control & 0xFFFF0000u) : 0);
        EXPECT_EQ(expected_rest & ~ZVI_BD_FIRST, first & ~ZVI_BD_FIRST);
        if (n > 1) {
            const ZV_U32 bits = ZVI_BD_LAST | (k.control & 0xFFFF0000u);
            EXPECT_EQ(bits, control(d, put + n - 1) & bits);
        }
        put += n;
        io->step();
        Empty e = empty(n);
        ASSERT_EQ(ZV_OK, ZV_HostRecover(ch, &e.du));
        for (ZV_U32 i = 0; i < e.du.used; i++)
            ASSERT_EQ(ZV_OK, ZV_PoolFree(e.seg[i].pool, e.seg[i].data));
    }
}

TEST_F(PacketHooks, TablesServeEthernetHdlcAndFrameRelay)
{
    EXPECT_EQ(&ZVI_TxBdAdjustEnet, ZVI_TxBdAdjust[ZV_DATA_TYPE_ENET]);
    EXPECT_EQ(&ZVI_RxBdReportEnet, ZVI_RxBdReport[ZV_DATA_TYPE_ENET]);
    EXPECT_EQ(&ZVI_TxBdAdjustHdlc, ZVI_TxBdAdjust[ZV_DATA_TYPE_HDLC]);
    EXPECT_EQ(&ZVI_RxBdReportHdlc, ZVI_RxBdReport[ZV_DATA_TYPE_HDLC]);
    EXPECT_EQ(&ZVI_TxBdAdjustFr, ZVI_TxBdAdjust[ZV_DATA_TYPE_FR]);
    EXPECT_EQ(&ZVI_RxBdReportFR, ZVI_RxBdReport[ZV_DATA_TYPE_FR]);
}

/* Receive reports: what the unit's status becomes from the last pair. */
TEST(PacketHookWords, ReceiveReports)
{
    struct Case {
        ZV_U32 type, control, protocol, before, status;
    };
    const Case cases[] = {
        {ZV_DATA_TYPE_FR, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF0000u, 0x2FC70100u},
        {ZV_DATA_TYPE_FR, 0xD03F0040u, 0xFFF8FEFFu, 0xD03F0000u, 0x00000000u}, /* nothing it keeps is set */
        {ZV_DATA_TYPE_FR, 0x20400000u, 0x00010100u, 0x20400000u, 0x20410100u},
        {ZV_DATA_TYPE_ENET, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x12340000u, 0x12340000u},
        {ZV_DATA_TYPE_HDLC, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x56780000u, 0x56780000u},
    };
    for (const Case &k : cases) {
        ZV_data_unit du{};
        du.type = k.type;
        du.status = k.before;
        const ZVI_bd_pair pair{k.control, k.protocol};
        ASSERT_EQ(ZV_OK, ZVI_RxBdReport[k.type](&pair, &du));
        EXPECT_EQ(k.status, du.status) << k.type << " " << std::hex << k.control;
    }
}

TEST(PacketHookWords, FrameRelaySendMarksLastAndTakesBit8)
{
    /* One descriptor: the same pair is first and last. */
    ZV_data_unit du{};
    du.type = ZV_DATA_TYPE_FR;
    du.size = 0x05DC;
    du.control = 0x100;
    ZVI_bd_pair one{0x000005DCu, 0xFFFFFFFFu};
    ASSERT_EQ(ZV_OK, ZVI_TxBdAdjust[ZV_DATA_TYPE_FR](&one, &one, &du, nullptr));
    EXPECT_EQ(0x900005DCu, one.control);
    EXPECT_EQ(0xFFF8FFFFu, one.protocol); /* bits 18-16 cleared, bit 8 from the unit */

    /* Two descriptors: the last gets the bits and the size, the first the protocol bits. */
    du.control = 0;
    du.size = 0x40;
    ZVI_bd_pair first{0x80000020u, 0x00070100u}, last{0x80000020u, 0x00070100u};
    ASSERT_EQ(ZV_OK, ZVI_TxBdAdjust[ZV_DATA_TYPE_FR](&first, &last, &du, nullptr));
    EXPECT_EQ(0x80000020u, first.control);
    EXPECT_EQ(0u, first.protocol);
    EXPECT_EQ(0x90000060u, last.control); /* the size ORed into the length */
    EXPECT_EQ(0x00070100u, last.protocol);
}

TEST(PacketHookWords, HdlcPassesThrough)
{
    ZV_data_unit du{};
    du.control = 0xFFFFFFFFu;
    ZVI_bd_pair first{1, 2}, last{3, 4};
    ASSERT_EQ(ZV_OK, ZVI_TxBdAdjust[ZV_DATA_TYPE_HDLC](&first, &last, &du, nullptr));
    EXPECT_EQ(1u, first.control);
    EXPECT_EQ(2u, first.protocol);
    EXPECT_EQ(3u, last.control);
    EXPECT_EQ(4u, last.protocol);
}

} // namespace
