// FTD pools: the FTD area laid out at the packet commit over its three free
// lists, taking and giving back FTDs, and the FTDE list.
#include <tuple>

#include "core/scheduler/zvi_psu.h"
#include "ftd/ftd_fixture.h"
#include "support/error_capture.h"

namespace {

constexpr ZV_U32 kPkt = ZVI_CH_FTD_PKT;

TEST_F(FtdTest, AreaOverTransmitChannelsBlocksAndPairs)
{
    struct Case {
        ZV_U32 s;
        ZV_U16 blocks, pairs;
        ZV_U32 code;
        size_t regular, cir_eir, eqos;
    } cases[] = {
        {0, 0, 0, ZV_OK, 0, 0, 0},
        {20, 0, 0, ZV_OK, 20, 0, 0},
        {20, 1, 3, ZV_OK, 9, 3, 1},        /* N = 20 - 8 + 3 = 15: 9 regular, 3 pairs */
        {16, 2, 0, ZV_OK, 0, 0, 2},        /* every FTD in blocks */
        {11, 1, 3, ZV_OK, 0, 3, 1},        /* S - 8B = E: only pairs */
        {15, 2, 0, ZV_ERR_NO_FREE_CHANNEL, 0, 0, 0},
        {10, 1, 3, ZV_ERR_NO_FREE_CHANNEL_FOR_CIR_EIR, 0, 0, 0},
        {65536, 0, 0, ZV_OK, 65536, 0, 0}, /* 0x400000 bytes: the largest area */
        {65537, 0, 0, ZV_ERR_FMU_BASE_TOO_BIG, 0, 0, 0},
        {65535, 0, 2, ZV_ERR_FMU_BASE_TOO_BIG, 0, 0, 0}, /* the pairs push it over */
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(restart());
        zdrv_test::ErrorCapture errors;
        ASSERT_EQ(status_of(c.code), area(c.s, c.blocks, c.pairs)) << c.s << " " << c.blocks << " " << c.pairs;
        EXPECT_EQ(c.code == ZV_OK ? 0u : 1u, errors.size());
        const auto regular = walk(pool().regular);
        const auto cir_eir = walk(pool().cir_eir);
        const auto eqos = walk(pool().eqos);
        EXPECT_EQ(c.regular, regular.size()) << c.s;
        EXPECT_EQ(c.cir_eir, cir_eir.size()) << c.s;
        EXPECT_EQ(c.eqos, eqos.size()) << c.s;
        EXPECT_EQ(ZVI_FTDE_NONE, pool().ftde_head);
        EXPECT_EQ(nullptr, pool().ftde);
        const ZVI_psu *psu = zvi::find<zvi::slot::Psu>(0);
        const ZV_U32 n = static_cast<ZV_U32>(regular.size() + 2 * cir_eir.size());
        if (c.code != ZV_OK || n == 0) {
            EXPECT_EQ(0u, pool().area);
            EXPECT_TRUE(!psu || psu->ftd_area == 0);
            continue;
        }
        /* One area: the regular FTDs 64 bytes apart, then the pairs 128 apart. */
        const ZV_U32 start = pool().area;
        EXPECT_EQ(0u, start % 64);
        EXPECT_EQ(n * 64, pool().area_bytes);
        for (size_t i = 0; i < regular.size(); i++)
            ASSERT_EQ(start + 64 * i, regular[i]);
        for (size_t i = 0; i < cir_eir.size(); i++)
            ASSERT_EQ(start + 64 * regular.size() + 128 * i, cir_eir[i]);
        for (size_t i = 1; i < eqos.size(); i++)
            EXPECT_EQ(eqos[0] + 512 * i, eqos[i]);
        ASSERT_NE(nullptr, psu);
        EXPECT_EQ(start, psu->ftd_area);
        EXPECT_EQ(n * 64, psu->ftd_size);
    }
}

TEST_F(FtdTest, AreaAllocationFailure)
{
    fail_vbus(ZVI_FTD_VBUS, 0);
    EXPECT_EQ(status_of(ZV_ERR_PKT_FTD_ALLOCATION), area(4, 0, 0));
    ZVI_MemoryTestFailReset();
    ASSERT_TRUE(restart());
    fail_vbus(ZVI_FTD_VBUS, 1); /* the FTD area, then not the blocks */
    EXPECT_EQ(status_of(ZV_ERR_PKT_FTD_ALLOCATION), area(12, 1, 0));
    ZVI_MemoryTestFailReset();
}

TEST_F(FtdTest, NothingNeededNothingHandedOut)
{
    ASSERT_EQ(ZV_OK, area(0, 0, 0));
    ZVI_channel_record r = channel();
    for (ZV_U8 shaping : {0, 3, 4}) {
        EXPECT_EQ(0u, ZVI_GetFTD(&r, ZVI_CH_ENET, shaping));
        EXPECT_EQ(ZVI_FTD_NONE, r.ftd_set[kPkt].ftd); /* an empty list leaves the fields */
    }
}

/* A free FTD's link is chip memory: one overwritten with an address outside
   the pool, a self-link or a link into the middle of an FTD is never
   followed. The head it sits in is still handed out; the list then ends
   (the error reported), and an FTD given back starts it again. */
TEST_F(FtdTest, ABadLinkInAFreeFtdIsNotFollowed)
{
    struct Case {
        const char *what;
        ZV_U32 (*link)(ZV_U32 head);
    };
    const Case cases[] = {
        {"outside the area", [](ZV_U32) { return 0x7FFFFFC0u; }},
        {"self-link", [](ZV_U32 head) { return head; }},
        {"inside an FTD", [](ZV_U32 head) { return head + 64 + 8; }},
    };
    for (const Case &k : cases) {
        ASSERT_TRUE(restart());
        ASSERT_EQ(ZV_OK, area(4, 0, 1)); /* 2 regular, 1 pair */
        const auto cir_eir = walk(pool().cir_eir);
        const ZV_U32 head = pool().regular.head;
        zvl_be_store32(host(head), k.link(head));

        zdrv_test::ErrorCapture errors;
        ZVI_channel_record a = channel(), b = channel();
        EXPECT_EQ(head, ZVI_GetFTD(&a, ZVI_CH_ENET, 0)) << k.what;
        EXPECT_EQ(1u, errors.count(ZV_ERR_ZDRV)) << k.what;
        EXPECT_EQ(0u, ZVI_GetFTD(&b, ZVI_CH_ENET, 0)) << k.what << ": the list ends at the bad link";
        EXPECT_EQ(ZVI_FTD_NONE, b.ftd_set[kPkt].ftd) << k.what;
        EXPECT_EQ(cir_eir, walk(pool().cir_eir)) << k.what << ": the other lists are whole";

        ZVI_FreeFTD(&a, ZVI_CH_ENET);
        EXPECT_EQ(head, ZVI_GetFTD(&b, ZVI_CH_ENET, 0)) << k.what;
    }
}

/* Each list hands out and follows only entries of its own region: the
   regular FTDs, the CIR/EIR pairs behind them, the enhanced-QoS blocks. A
   free entry's link into another list's entry (or into the middle of a
   pair or block) is never followed: the head is handed out, the list ends
   there (the error reported), and the entry the link named is handed out
   once, by its own list, whole. */
TEST_F(FtdTest, ALinkIntoAnotherListsEntryHandsNoFtdOutTwice)
{
    struct Case {
        const char *what;
        ZV_U8 from;   /* the shaping type of the list whose head's link is broken */
        ZV_U8 into;   /* the shaping type of the list whose head it names */
        ZV_U32 inside; /* bytes into that head */
    };
    const Case cases[] = {
        {"regular -> a pair's extension", 0, 3, 64},
        {"regular -> a pair", 0, 3, 0},
        {"regular -> an FTD inside a block", 0, 4, 192},
        {"regular -> a block", 0, 4, 0},
        {"pair -> a regular FTD", 3, 0, 0},
        {"pair -> the next pair's extension", 3, 3, 128 + 64},
        {"block -> an FTD inside the next block", 4, 4, 512 + 64},
        {"block -> a pair", 4, 3, 0},
    };
    const auto size_of = [](ZV_U8 shaping) { return shaping == 3 ? 128u : shaping == 4 ? 512u : 64u; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(restart());
        ASSERT_EQ(ZV_OK, area(30, 2, 3)); /* 11 regular, 3 pairs, 2 blocks */
        ZVI_ftd_list &from = c.from == 3 ? pool().cir_eir : c.from == 4 ? pool().eqos : pool().regular;
        const ZVI_ftd_list &into = c.into == 3 ? pool().cir_eir : c.into == 4 ? pool().eqos : pool().regular;
        const ZV_U32 head = from.head;
        zvl_be_store32(host(head), into.head + c.inside);
        ZVI_channel_record a = channel(), b = channel(), d = channel();
        {
            zdrv_test::ErrorCapture errors;
            EXPECT_EQ(head, ZVI_GetFTD(&a, ZVI_CH_HDLC, c.from)) << "the head is good";
            EXPECT_EQ(1u, errors.count(ZV_ERR_ZDRV)) << "the bad link reported";
            EXPECT_EQ(0u, ZVI_GetFTD(&b, ZVI_CH_HDLC, c.from)) << "the list ends at the bad link";
        }
        /* What the other list hands out overlaps no FTD handed out before. */
        const ZV_U32 other = ZVI_GetFTD(&d, ZVI_CH_HDLC, c.into);
        const ZV_U32 taken[2][2] = {{head, head + size_of(c.from)}, {other, other + size_of(c.into)}};
        if (other != 0) {
            EXPECT_FALSE(taken[0][0] < taken[1][1] && taken[1][0] < taken[0][1])
                << std::hex << head << " and " << other << ": one FTD held twice";
        }
    }
}

/* An FTD goes back only to the list whose region holds it: a regular FTD
   freed as a pair, a pair freed as a mixed (regular) FTD, or an FTD of a
   block freed as a regular one leaves every list as it was. */
TEST_F(FtdTest, AnFtdGoesBackOnlyToItsOwnList)
{
    ASSERT_EQ(ZV_OK, area(30, 2, 3));
    ZVI_channel_record plain = channel(), pair = channel(), block = channel();
    const ZV_U32 a = ZVI_GetFTD(&plain, ZVI_CH_ENET, 0);
    const ZV_U32 p = ZVI_GetFTD(&pair, ZVI_CH_ENET, 3);
    const ZV_U32 k = ZVI_GetFTD(&block, ZVI_CH_HDLC, 4);
    ASSERT_TRUE(a && p && k);
    const auto regular = walk(pool().regular), cir_eir = walk(pool().cir_eir), eqos = walk(pool().eqos);
    plain.ftd_set[kPkt].extension = a + 64;
    ZVI_FreeFTD(&plain, ZVI_CH_ENET);
    ZVI_FreeMixedFTD(&pair, ZVI_CH_ENET);
    block.ftd_set[kPkt].ftd = k + 64;
    ZVI_FreeFTD(&block, ZVI_CH_HDLC);
    EXPECT_EQ(regular, walk(pool().regular));
    EXPECT_EQ(cir_eir, walk(pool().cir_eir));
    EXPECT_EQ(eqos, walk(pool().eqos));
    /* Given back as what they are, each is the next its list hands out. */
    plain.ftd_set[kPkt].extension = ZVI_FTD_NONE;
    ZVI_FreeFTD(&plain, ZVI_CH_ENET);
    ZVI_FreeFTD(&pair, ZVI_CH_ENET);
    ZVI_FreeEqosBlock(0, k);
    ZVI_channel_record again = channel();
    EXPECT_EQ(a, ZVI_GetFTD(&again, ZVI_CH_ENET, 0));
    EXPECT_EQ(p, ZVI_GetFTD(&again, ZVI_CH_ENET, 3));
    EXPECT_EQ(k, ZVI_GetFTD(&again, ZVI_CH_HDLC, 4));
}

TEST_F(FtdTest, ExactlyTheReservedPairsForCirEir)
{
    ASSERT_EQ(ZV_OK, area(10, 0, 3)); /* 7 regular, 3 pairs */
    std::vector<ZV_U32> taken;
    for (int i = 0; i < 3; i++) {
        ZVI_channel_record r = channel();
        const ZV_U32 ftd = ZVI_GetFTD(&r, ZVI_CH_ENET, 3);
        ASSERT_NE(0u, ftd);
        EXPECT_EQ(ftd, r.ftd_set[kPkt].ftd);
        EXPECT_EQ(ftd + 64, r.ftd_set[kPkt].extension);
        taken.push_back(ftd);
    }
    ZVI_channel_record r = channel();
    EXPECT_EQ(0u, ZVI_GetFTD(&r, ZVI_CH_ENET, 3)); /* the fourth: none, though regular FTDs remain */
    EXPECT_EQ(7u, walk(pool().regular).size());
    const ZV_U32 regular = ZVI_GetFTD(&r, ZVI_CH_ENET, 1);
    EXPECT_NE(0u, regular);
    EXPECT_EQ(ZVI_FTD_NONE, r.ftd_set[kPkt].extension);
}

TEST_F(FtdTest, AFreedFtdIsNextOutOfItsOwnList)
{
    ASSERT_EQ(ZV_OK, area(12, 0, 2)); /* 10 regular, 2 pairs */
    ZVI_channel_record plain = channel(), pair = channel(), atm = channel();
    const ZV_U32 a = ZVI_GetFTD(&plain, ZVI_CH_ENET, 0);
    const ZV_U32 p = ZVI_GetFTD(&pair, ZVI_CH_ENET, 3);
    const ZV_U32 t = ZVI_GetFTD(&atm, ZVI_CH_AAL5, 2); /* an ATM type uses the first set */
    EXPECT_EQ(t, atm.ftd_set[ZVI_CH_FTD_ATM].ftd);
    EXPECT_EQ(ZVI_FTD_NONE, atm.ftd_set[kPkt].ftd);
    const size_t regular = walk(pool().regular).size();

    ZVI_FreeFTD(&pair, ZVI_CH_ENET);
    EXPECT_EQ(p, pool().cir_eir.head);
    EXPECT_EQ(regular, walk(pool().regular).size());
    EXPECT_EQ(p, pair.ftd_set[kPkt].ftd); /* the fields are left */
    ZVI_FreeFTD(&plain, ZVI_CH_ENET);
    EXPECT_EQ(a, pool().regular.head);
    ZVI_FreeFTD(&atm, ZVI_CH_AAL5);
    EXPECT_EQ(t, pool().regular.head);

    ZVI_channel_record again = channel();
    EXPECT_EQ(t, ZVI_GetFTD(&again, ZVI_CH_ENET, 1));
    EXPECT_EQ(a, ZVI_GetFTD(&again, ZVI_CH_ENET, 1));
    EXPECT_EQ(p, ZVI_GetFTD(&again, ZVI_CH_ENET, 3));

    /* A mixed FTD always goes back to the regular list. */
    ZVI_channel_record mixed = channel();
    const ZV_U32 m = ZVI_GetFTD(&mixed, ZVI_CH_ENET, 0);
    mixed.ftd_set[kPkt].extension = m + 32;
    ZVI_FreeMixedFTD(&mixed, ZVI_CH_ENET);
    EXPECT_EQ(m, pool().regular.head);
}

/* 0, none, and addresses that are no FTD of the area. */
TEST_F(FtdTest, FreeingNoFtdLeavesTheListsWhole)
{
    ASSERT_EQ(ZV_OK, area(6, 0, 1));
    const auto regular = walk(pool().regular);
    const auto cir_eir = walk(pool().cir_eir);
    for (ZV_U32 none : {0u, ZVI_FTD_NONE, pool().area + 8, pool().area + pool().area_bytes}) {
        ZVI_channel_record r = channel();
        r.ftd_set[kPkt].ftd = none;
        ZVI_FreeFTD(&r, ZVI_CH_ENET);
        r.ftd_set[kPkt].extension = 0x1000;
        ZVI_FreeFTD(&r, ZVI_CH_ENET);
        ZVI_FreeMixedFTD(&r, ZVI_CH_ENET);
    }
    EXPECT_EQ(regular, walk(pool().regular));
    EXPECT_EQ(cir_eir, walk(pool().cir_eir));
}

TEST_F(FtdTest, EnhancedQosBlocks)
{
    ASSERT_EQ(ZV_OK, area(16, 1, 0));
    ZVI_channel_record r = channel();
    const ZV_U32 block = ZVI_GetFTD(&r, ZVI_CH_HDLC, 4);
    ASSERT_NE(0u, block);
    EXPECT_EQ(0u, block % 64);
    EXPECT_EQ(ZVI_FTD_NONE, r.ftd_set[kPkt].extension);
    EXPECT_EQ(0u, ZVI_GetFTD(&r, ZVI_CH_HDLC, 4));
    EXPECT_EQ(8u, walk(pool().regular).size());
}

TEST_F(FtdTest, FtdeQueue)
{
    ASSERT_EQ(ZV_OK, ZVI_FtdeInitialize(&pool(), 0x8000, 3));
    EXPECT_EQ(0, pool().ftde_head);
    EXPECT_EQ(2, pool().ftde_tail);
    EXPECT_EQ(0x8020u, pool().ftde[2].address);
    EXPECT_EQ(ZVI_FTDE_NONE, pool().ftde[2].next);
    EXPECT_EQ(2, pool().ftde[1].next);

    /* A channel's element goes to the tail; the field is cleared. */
    ZVI_channel_record r = channel();
    r.ftd_set[kPkt].ftde = &pool().ftde[0];
    ZVI_FreeFTD(&r, ZVI_CH_ENET);
    EXPECT_EQ(nullptr, r.ftd_set[kPkt].ftde);
    EXPECT_EQ(0, pool().ftde_tail);
    EXPECT_EQ(0, pool().ftde[2].next);

    /* The commit empties it. */
    ASSERT_EQ(ZV_OK, area(0, 0, 0));
    EXPECT_EQ(ZVI_FTDE_NONE, pool().ftde_head);
    EXPECT_EQ(ZVI_FTDE_NONE, pool().ftde_tail);
    EXPECT_EQ(nullptr, pool().ftde);
}

TEST_F(FtdTest, ListOverEntriesOfSeveralFtds)
{
    const uintptr_t h = ZVI_host_malloc(0, ZVI_FTD_VBUS, 4 * 128, 64);
    ASSERT_NE(0u, h);
    const ZV_U32 base = ZVI_get_zelbus_from_host(0, ZVI_FTD_VBUS, h);
    ZVI_ftd_list l{};
    ZVI_FtdInitialize(&l, base, h - base, 0, 2); /* nothing for size 0 */
    EXPECT_EQ(0u, l.head);
    ZVI_FtdInitialize(&l, base, h - base, 4, 2);
    EXPECT_EQ((std::vector<ZV_U32>{base, base + 128, base + 256, base + 384}), walk(l));
}

} // namespace

namespace {

/* The packet commit inside ZV_SysCommit lays out the FTD area first: the transmit channels
   the channel layout gave the packet groups are the FTDs. */
class FtdCommit : public SystemTest {};

TEST_F(FtdCommit, AreaFromTheChannelLayout)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    zvi::find<zvi::slot::PortLimit>(0)[6].word[ZVI_LIMIT_PKT_TX] = 6; /* a TDM port: group 9 */
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_U16 ftds = zvi::find<zvi::slot::PortGroup>(0)[9].tx_channels;
    EXPECT_GE(ftds, 6u);
    const ZVI_ftd_pool &p = *ZVI_FtdPoolGet(0);
    size_t n = 0;
    for (ZV_U32 a = p.regular.head; a && n <= ftds; a = zvl_be_load32(p.regular.host_offset + a))
        n++;
    EXPECT_EQ(ftds, n);
    EXPECT_EQ(p.area, zvi::find<zvi::slot::Psu>(0)->ftd_area);
}

} // namespace
