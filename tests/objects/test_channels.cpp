// Channel groups and handles: the layout from the port limits (as a table of
// limits to group descriptors), the refusal of a layout that does not fit,
// the free lists with their sentinel, allocation by device, direction and
// type, release back to the right group, and the small services around them.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>

#include "objects_fixture.h"
#include "support/planted_device.h"

namespace {

using zvi::channels::Layout;
using zvi::channels::LayoutCounts;
using zvi::channels::Rx;
using zvi::channels::Tx;

/* ---- the layout as a table ------------------------------------------------------------ */

struct Limits {
    // Both arrays start zeroed, so a case names only the words it needs and the remaining holders
    // and groups count as unconfigured.
    std::array<ZVI_port_limit, ZVI_PORT_LIMIT_HOLDERS> holder{};
    std::array<ZVI_port_group, ZVI_PORT_GROUPS> group{};
    LayoutCounts counts;
    // Overwrites one word of one holder and returns the object, so that a case can chain its
    // settings. Setting the same word twice keeps the last value; nothing is added up.
    Limits &word(ZV_U32 holder_index, ZV_U32 w, ZV_U16 v)
    {
        holder[holder_index].word[w] = v;
        return *this;
    }
    Layout plan() const { return zvi::channels::plan(holder.data(), group.data(), counts); }
};

// One expected group descriptor. base is the index of the group's record 0 in its direction's
// array, while first and limit are local to the group: first is where allocation from the list
// begins, and limit is the record count including reserved and sentinel records.
struct Expect {
    ZV_U32 direction, group, base, first, limit;
};

TEST(ChannelLayout, LimitsToGroups)
{
    struct Case {
        const char *what;
        std::function<void(Limits &)> set;
        std::vector<Expect> groups;
    };
    // A group with channels gets one sentinel on top of its count. In the ATM case 10 transmit
    // channels give limit 11, and 4 receive channels give 1 OAM record + 4 + 1 sentinel = 6 with
    // first 1. Tx group 5 is empty, but its base is still 11, the end of group 0. The Ethernet
    // case gives Tx 1 reserved + 5 + 1 = 7 and Rx 3 + 1 = 4.
    const Case cases[] = {
        {"nothing configured: every group empty", [](Limits &) {}, {{Rx, 0, 0, 0, 0}, {Tx, 0, 0, 0, 0}, {Tx, 25, 0, 0, 0}}},
        {"ATM: the receive OAM record, the sentinels",
         [](Limits &l) { l.word(0, ZVI_LIMIT_ATM_TX, 10).word(0, ZVI_LIMIT_ATM_RX, 4); },
         {{Tx, 0, 0, 0, 11}, {Rx, 0, 0, 1, 6}, {Tx, 5, 11, 0, 0}}},
        {"Ethernet: the reserved record 0 of its transmit group",
         [](Limits &l) { l.word(20, ZVI_LIMIT_PKT_TX, 5).word(21, ZVI_LIMIT_PKT_RX, 3); },
         {{Tx, 10, 0, 1, 7}, {Rx, 10, 0, 0, 4}, {Tx, 11, 7, 0, 0}}},
        {"UPI: PHY records head its packet groups",
         [](Limits &l) {
             // The PHY records come before the channels and move first: transmit is 3 PHYs + 4
             // channels + 1 sentinel = 8 with first 3, receive is 2 + 2 + 1 = 5 with first 2.
             l.word(1, ZVI_LIMIT_PKT_TX, 4).word(1, ZVI_LIMIT_PKT_RX, 2);
             l.group[6].tx_phys = 3;
             l.group[6].rx_phys = 2;
             l.group[7].tx_phys = 9; /* a group without channels takes no PHY records */
         },
         {{Tx, 6, 0, 3, 8}, {Rx, 6, 0, 2, 5}, {Tx, 7, 8, 0, 0}}},
        {"holders 43 and 45: 256 more records, the receive side sized by transmit",
         [](Limits &l) {
             // Group 14 gets 10 + 256 + 1 = 267 records in both directions, although holder 43 has
             // no receive count at all. Group 16 gets 1 + 256 + 1 = 258. Tx group 15 is placed
             // before group 14, so its base is 0.
             l.word(43, ZVI_LIMIT_PKT_TX, 10);
             l.word(45, ZVI_LIMIT_PKT_TX, 1).word(45, ZVI_LIMIT_PKT_RX, 1);
         },
         {{Tx, 15, 0, 0, 0}, {Tx, 14, 0, 0, 267}, {Tx, 16, 267, 0, 258}, {Rx, 14, 0, 0, 267}, {Rx, 16, 267, 0, 258}}},
        {"AAL1 counts add one record to group 0, multilink and ZMUX their own",
         [](Limits &l) {
             // Group 0 is 2 ATM channels + 1 record for AAL1 + 1 sentinel = 4; the AAL1 count of 2
             // does not matter there, only that it is not zero. The multilink receive count 2
             // gives Rx group 24 a limit of 3, and the ZMUX count 2 gives group 25 a limit of 3 in
             // each direction.
             l.word(0, ZVI_LIMIT_ATM_TX, 2).word(0, ZVI_LIMIT_AAL1_TX, 2);
             l.counts.mfr_tx = 3;
             l.counts.mfr_rx = 2;
             l.counts.zmux_trans = 2;
         },
         {{Tx, 0, 0, 0, 4}, {Tx, 9, 4, 0, 5}, {Rx, 24, 0, 0, 3}, {Tx, 25, 9, 0, 3}, {Rx, 25, 3, 0, 3}}},
        {"transparent channels of a TDI port with a transparent device",
         [](Limits &l) {
             // The transparent counts of a port are spread over consecutive words and summed:
             // transmit is 2 + 1 + 1 sentinel = 4, receive is 4 + 1 = 5.
             l.word(4, ZVI_LIMIT_TRANS_TX, 2).word(4, ZVI_LIMIT_TRANS_TX + 3, 1).word(4, ZVI_LIMIT_TRANS_RX + 1, 4);
             l.word(5, ZVI_LIMIT_TRANS_TX, 7); /* no transparent device on port 5 */
             l.counts.trans_devices[4] = true;
         },
         {{Tx, 22, 0, 0, 4}, {Rx, 22, 0, 0, 5}}},
        {"MQ blocks: shared ones raise the count, the others take runs of 8",
         [](Limits &l) {
             // Holder 0 has 3 - 1 = 2 blocks that are not shared, so 2 x 8 = 16 records. Holder 1
             // is raised from 1 block to its 4 shared ones, which leaves 4 - 4 = 0 for runs. With
             // the sentinel the group comes to 17.
             l.word(0, ZVI_LIMIT_MQ_BLOCKS, 3).word(0, ZVI_LIMIT_MQ_SHARED, 1);
             l.word(1, ZVI_LIMIT_MQ_BLOCKS, 1).word(1, ZVI_LIMIT_MQ_SHARED, 4);
         },
         {{Tx, 0, 0, 0, 17}}},
    };
    // Each case starts from fresh limits, and only the groups it lists are compared.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Limits l;
        c.set(l);
        const Layout layout = l.plan();
        EXPECT_TRUE(zvi::channels::fits(layout));
        for (const Expect &e : c.groups) {
            SCOPED_TRACE((e.direction == Rx ? "Rx group " : "Tx group ") + std::to_string(e.group));
            const ZVI_channel_group &g = layout.group[e.direction][e.group];
            EXPECT_EQ(e.base, g.base);
            EXPECT_EQ(e.first, g.first);
            EXPECT_EQ(e.limit, g.limit);
        }
    }
    /* Holder 1's shared blocks exceed its MQ blocks: its count is raised to them. */
    Limits mq;
    mq.word(1, ZVI_LIMIT_MQ_BLOCKS, 1).word(1, ZVI_LIMIT_MQ_SHARED, 4);
    EXPECT_EQ(4u, mq.plan().raised_l6[1]);
}

TEST(ChannelLayout, GroupsFollowEachOtherInTheirOrder)
{
    Limits l;
    // One channel per direction in holders of different kinds, so that several groups have records
    // and a wrong order shows up as a wrong base.
    for (ZV_U32 holder : {0u, 1u, 2u, 3u, 4u, 20u, 38u, 43u, 45u})
        l.word(holder, ZVI_LIMIT_PKT_TX, 1).word(holder, ZVI_LIMIT_PKT_RX, 1);
    const Layout layout = l.plan();
    for (ZV_U32 d : {Rx, Tx}) {
        // The two directions differ: transmit has group 15 ahead of 14 and no 24, receive has 24
        // and no 15. The conditional yields a temporary vector, which the const reference keeps
        // alive for the rest of the loop body.
        const auto &order = d == Tx ? std::vector<ZV_U32>{0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14, 16, 17, 22, 25}
                                    : std::vector<ZV_U32>{0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 22, 24, 25};
        ZV_U32 next = 0;
        for (ZV_U32 g : order) {
            // An empty group adds 0, so its base equals that of the group after it; the check
            // therefore holds for groups without records too.
            EXPECT_EQ(next, layout.group[d][g].base) << "group " << g;
            next += layout.group[d][g].limit;
        }
        // The total must equal the running sum, so a group with records that is missing from the
        // order list would be caught here.
        EXPECT_EQ(next, layout.total[d]);
    }
}

TEST(ChannelLayout, CountsBeyondSixteenBitsOrTheHandleRangeDoNotFit)
{
    struct Case {
        const char *what;
        std::function<void(Limits &)> set;
        bool fits;
    };
    // The first two cases sit on either side of the 16-bit bound: 65533 channels + 1 reserved + 1
    // sentinel = 65535 fits, one channel more makes 65536.
    const Case cases[] = {
        {"65,535 records with the reserved and sentinel ones", [](Limits &l) { l.word(20, ZVI_LIMIT_PKT_TX, 65533); },
         true},
        {"one more", [](Limits &l) { l.word(20, ZVI_LIMIT_PKT_TX, 65534); }, false},
        {"a sum of holders over 16 bits",
         [](Limits &l) {
             // Eighteen holders of 4000 give 72000. Each count fits in 16 bits, so only a check of
             // the sum can refuse this.
             for (ZV_U32 h = 20; h < 38; h++)
                 l.word(h, ZVI_LIMIT_PKT_RX, 4000);
         },
         false},
        {"a product over 16 bits",
         [](Limits &l) { l.word(0, ZVI_LIMIT_ATM_PQ_SIZE, 300).word(0, ZVI_LIMIT_ATM_PQ_BLOCKS, 300); }, false},
        {"a sum that 32 bits would wrap to 0",
         [](Limits &l) {
             // The product is 65535 x 65535 = 4294836225. Adding 65535 channels and 8192 x 8 =
             // 65536 MQ records gives exactly 2 to the power of 32, so a 32-bit sum would come out
             // as 0 and look like an empty group.
             l.word(0, ZVI_LIMIT_ATM_PQ_SIZE, 65535).word(0, ZVI_LIMIT_ATM_PQ_BLOCKS, 65535);
             l.word(0, ZVI_LIMIT_ATM_TX, 65535).word(0, ZVI_LIMIT_MQ_BLOCKS, 8192);
         },
         false},
        {"AAL1's record on a full group 0",
         [](Limits &l) { l.word(0, ZVI_LIMIT_ATM_TX, 65534).word(0, ZVI_LIMIT_AAL1_TX, 1); }, false},
        {"each group fits, the direction exceeds the handles' index range",
         [](Limits &l) {
             // Five groups of 60000 channels each stay under 65536 records, but together they pass
             // 300000, more than a handle's index can name.
             for (ZV_U32 h = 0; h < 5; h++)
                 l.word(h, ZVI_LIMIT_PKT_TX, 60000);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Limits l;
        c.set(l);
        EXPECT_EQ(c.fits, zvi::channels::fits(l.plan()));
    }
}

TEST(ChannelGroups, SubGroupsAreCarvedFromTheFreeRange)
{
    // The fields are base, first, limit, head and tail, so local records 3 to 9 are free to carve
    // from. The call returns the old first and moves it up by the count.
    ZVI_channel_group source{100, 3, 10, 0, 0}, sub{};
    EXPECT_EQ(3u, ZVI_SysChannelsGet(&source, &sub, 0));
    EXPECT_EQ(sub.first, sub.limit) << "an empty sub-group";
    EXPECT_EQ(3u, source.first);
    EXPECT_EQ(3u, ZVI_SysChannelsGet(&source, &sub, 4));
    EXPECT_EQ((std::vector<ZV_U32>{100, 3, 7, 7}), (std::vector<ZV_U32>{sub.base, sub.first, sub.limit, source.first}));
    // 7 + 4 = 11 would pass the limit of 10, so the call fails and must leave the source as it
    // was.
    EXPECT_EQ(0xFFFFFFFFu, ZVI_SysChannelsGet(&source, &sub, 4));
    EXPECT_EQ(7u, source.first) << "nothing changed";
    // In 32 bits 7 + 0xFFFFFFFF wraps to 6, which a plain comparison with the limit of 10 would
    // accept.
    EXPECT_EQ(0xFFFFFFFFu, ZVI_SysChannelsGet(&source, &sub, 0xFFFFFFFFu)) << "no wrap";
}

/* ---- on a committed chip -------------------------------------------------------------- */

class Channels : public ObjectsTest {
protected:
    /* A device record placed in entry k, as its module would leave it. */
    /* (An Ethernet device carries the Ethernet family, as the family's create leaves it.) */
    ZV_handle place_device(ZV_U32 cls, ZV_U32 subtype, ZV_U32 k, ZV_U32 type, ZV_U32 flow, ZV_U32 phy,
                           ZV_handle port = 0)
    {
        // The registry entry keeps a pointer to this record. A deque's emplace_back does not move
        // earlier elements, so devices placed before stay valid; a vector would leave their
        // entries dangling.
        ZVI_device_record &r = devices_.emplace_back().head;
        r.type = static_cast<ZV_U16>(type);
        // The handle's index is also the entry's number in the resource table, which is how the
        // allocator gets from a device handle to this record.
        r.handle = zvi::handle_make(cls, subtype, 0, k);
        if (type == ZVI_DEV_ENET)
            r.family = &ZVI_EnetDeviceFamily;
        r.flow_mode = static_cast<ZV_U8>(flow);
        r.phy = phy;
        r.port = port;
        entry(k).object = &r;
        entry(k).state = ZVI_DEVICE_STATE_NEW;
        placed_.push_back(k);
        return zvi::handle_make(cls, subtype, 0, k);
    }
    void TearDown() override
    {
        // The placed entries point into devices_, which the test object owns. They are emptied
        // before the base teardown so that it meets no pointers to them.
        if (state() != ZVI_STATE_NONE)
            for (ZV_U32 k : placed_)
                entry(k) = ZVI_registry_resource_entry{};
        ObjectsTest::TearDown();
    }

    /* Allocate and mark the record in use, as a protocol's create does. */
    ZV_handle take(ZV_handle device, ZV_U16 direction, ZV_U16 type)
    {
        // The block is set by the allocation and is used only when a handle came back. An error is
        // returned unchanged, so the cases can compare it directly.
        ZVI_channel_block *block = nullptr;
        const ZV_handle h = ZVI_ChannelAllocate(device, ZVI_CH_HIER_NONE, direction, type, &block);
        if (!ZV_ERROR_P(h))
            block->slots[zvi::handle_index(h)].record.state |= ZVI_CH_STATE_EXISTS;
        return h;
    }
    ZVI_channel_record &record_of(ZV_handle channel)
    {
        // Picks the array by the handle's class, with anything that is not a receive channel going
        // to transmit. The handle's index counts from the start of the array, not of the group.
        ZVI_channel_block &b = zvi::handle_class(channel) == ZVI_HANDLE_RX_CHANNEL ? rx() : tx();
        return b.slots[zvi::handle_index(channel)].record;
    }

    std::deque<zdrv_test::PlantedDevice> devices_;
    std::vector<ZV_U32> placed_;
};

// The tests that use this handle put no record in its entry, so their AAL5 and OAM allocations
// work from the handle alone.
constexpr ZV_handle kAtmDevice = 0x10000000u | 107; /* class 4, subtype 0 */

TEST_F(Channels, TheCommitLaysOutAndThreadsTheGroups)
{
    ASSERT_TRUE(up()) << std::hex << status();
    // Limits have to be written between the bring-up and the commit, because the commit computes
    // the layout from them.
    limits()[0].word[ZVI_LIMIT_ATM_TX] = 2;
    limits()[0].word[ZVI_LIMIT_ATM_RX] = 3;
    limits()[20].word[ZVI_LIMIT_PKT_TX] = 4;
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(3u, groups()[0].tx_channels);
    EXPECT_EQ(5u, groups()[0].rx_channels);
    EXPECT_EQ(6u, groups()[10].tx_channels);
    EXPECT_EQ(3u + 6u, tx().count);
    EXPECT_EQ(5u, rx().count);
    const ZVI_channel_group &g10 = tx().group[10];
    // Group 10 follows the 3 records of group 0. Its local record 0 is reserved, so the list runs
    // from 1 to 5: four channels and the sentinel.
    EXPECT_EQ((std::vector<ZV_U32>{3, 1, 6, 1, 5}), (std::vector<ZV_U32>{g10.base, g10.first, g10.limit, g10.head, g10.tail}));
    // Links are local indices. Even the tail, local record 5, carries a link (6, the limit), so
    // the end of a list is told by tail and not by a special link value.
    for (ZV_U32 k = 1; k < 6; k++)
        EXPECT_EQ(k + 1, tx().slots[3 + k].record.link);
    // The OAM record 0 is left out of the list, which covers the 3 channels and the sentinel.
    const ZVI_channel_group &rx0 = rx().group[0];
    EXPECT_EQ((std::vector<ZV_U32>{1, 4}), (std::vector<ZV_U32>{rx0.head, rx0.tail}));
    /* Groups without records have empty lists. */
    EXPECT_EQ(tx().group[5].head, tx().group[5].tail);
}

TEST_F(Channels, ALayoutThatDoesNotFitFailsTheCommitWithNothingTaken)
{
    ASSERT_TRUE(up()) << std::hex << status();
    limits()[20].word[ZVI_LIMIT_PKT_TX] = 65534;
    // Two shared blocks against 0 MQ blocks would be raised to 2 by a commit that succeeds, so
    // this shows whether the limits were touched before the refusal.
    limits()[0].word[ZVI_LIMIT_MQ_SHARED] = 2;
    raised().clear();
    EXPECT_FALSE(commit());
    EXPECT_EQ(err(ZV_ERR_CHANNEL_REG_ALLOC_FAILED), status());
    EXPECT_EQ("ZVI_SysChannelsCommit", raised()[0].function);
    EXPECT_EQ(nullptr, tx().slots);
    EXPECT_EQ(nullptr, rx().slots);
    EXPECT_EQ(0u, groups()[10].tx_channels);
    EXPECT_EQ(0u, tx().group[10].limit);
    EXPECT_EQ(0u, limits()[0].word[ZVI_LIMIT_MQ_BLOCKS]) << "not raised";
}

TEST_F(Channels, AFreeListHandsOutItsCountThenReleasesGoToTheTail)
{
    ASSERT_TRUE(up()) << std::hex << status();
    limits()[0].word[ZVI_LIMIT_ATM_RX] = 3; /* Rx group 0: OAM record, 3 channels, sentinel */
    ASSERT_TRUE(commit()) << std::hex << status();
    std::vector<ZV_U32> got;
    // The list is exhausted when head reaches tail: after records 1 to 3 only the sentinel, record
    // 4, is left and it is not handed out.
    for (int i = 0; i < 3; i++) {
        const ZV_handle h = take(kAtmDevice, 0, ZVI_CH_AAL5);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        EXPECT_EQ(0x04500000u | (got.size() + 1), h) << "class 1, subtype 5";
        got.push_back(zvi::handle_index(h));
    }
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 3}), got) << "local record 0 is never handed out";
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), take(kAtmDevice, 0, ZVI_CH_AAL5));

    /* A release makes the former tail (the sentinel) allocatable; the released record waits behind it. */
    ZVI_channel_record &r = record_of(0x04500002u);
    // Makes the flags nonzero, so that the check below proves that the release cleared them.
    r.flags = 3;
    ASSERT_EQ(ZV_OK, ZVI_ChannelHandleFree(0x04500002u));
    EXPECT_EQ(ZVI_CH_DEVICE_RELEASED, r.device);
    EXPECT_EQ(0u, r.state | r.flags);
    // Record 2 was appended behind 4 and is now the tail. Record 4 can be handed out and 2 takes
    // over as the sentinel, so at most three channels are out at any time.
    EXPECT_EQ(0x04500004u, take(kAtmDevice, 0, ZVI_CH_AAL5));
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), take(kAtmDevice, 0, ZVI_CH_AAL5));
    ASSERT_EQ(ZV_OK, ZVI_ChannelHandleFree(0x04500001u));
    EXPECT_EQ(0x04500002u, take(kAtmDevice, 0, ZVI_CH_AAL5));
}

TEST_F(Channels, OamPhyAndTypeRules)
{
    ASSERT_TRUE(up()) << std::hex << status();
    // Only receive counts are set, so the chip has no transmit array; the case that allocates a
    // transmit AAL5 channel depends on this.
    limits()[0].word[ZVI_LIMIT_ATM_RX] = 1;
    limits()[4].word[ZVI_LIMIT_PKT_RX] = 2; /* group 9 */
    ZV_handle hdlc = 0;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_channel_group &g9 = rx().group[9];
    // The PHY number picks the record directly: PHY 1 gives local record 1. The devices are placed
    // after the commit because the next one needs the group's final limit as its PHY.
    hdlc = place_device(ZVI_HANDLE_DEVICE, 9, 1275, 1, 0, 1); /* PHY 1 of group 9 */
    const ZV_handle far = place_device(ZVI_HANDLE_DEVICE, 9, 1276, 1, 0, g9.limit);
    const ZV_handle eth_device = place_device(ZVI_HANDLE_DEVICE, 10, 1307, 3, 3, 0);

    struct Case {
        const char *what;
        ZV_handle device;
        ZV_U16 direction, type;
        ZV_handle expect;
    };
    const Case cases[] = {
        {"transmit OAM, before anything", kAtmDevice, 1, ZVI_CH_OAM, err(ZV_ERR_PROTOCOL)},
        {"receive OAM: the group's first record", kAtmDevice, 0, ZVI_CH_OAM, 0x05000000u},
        {"a second receive OAM", kAtmDevice, 0, ZVI_CH_OAM, err(ZV_ERR_NO_FREE_CHANNEL)},
        {"HDLC on its PHY", hdlc, 0, ZVI_CH_HDLC, 0x05500000u | (g9.base + 1)},
        {"the same PHY again", hdlc, 0, ZVI_CH_HDLC, err(ZV_ERR_NO_FREE_CHANNEL)},
        {"a PHY at the group's count", far, 0, ZVI_CH_HDLC, err(ZV_ERR_CHANNEL)},
        {"no transmit array on the chip", kAtmDevice, 1, ZVI_CH_AAL5, err(ZV_ERR_ZDRV)},
        {"subtype 14 receive", 0x10E00000u | 1300, 0, ZVI_CH_HDLC, err(ZV_ERR_PROTOCOL)},
        {"subtype 27", 0x11B00000u | 1300, 0, ZVI_CH_HDLC, err(ZV_ERR_PROTOCOL)},
        {"a PHY channel of a device without a record", 0x10500000u | 1300, 0, ZVI_CH_HDLC, err(ZV_ERR_DEVICE)},
        {"an Ethernet device's empty group", eth_device, 0, ZVI_CH_INTSW_ENET, err(ZV_ERR_NO_FREE_CHANNEL)},
    };
    // The order of the cases matters: the second OAM and the second HDLC allocation are refused
    // because take() marked the same record as existing in the case before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expect, take(c.device, c.direction, c.type));
    }
}

TEST_F(Channels, EthernetFreeListsStartAfterTheReservedRecordAndType31IsAnEthernetHandle)
{
    ASSERT_TRUE(up()) << std::hex << status();
    limits()[20].word[ZVI_LIMIT_PKT_TX] = 2;
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZV_handle eth = place_device(ZVI_HANDLE_DEVICE, 10, 1307, 3, 3, 0); /* hierarchical: transmit from the list */
    const ZV_U32 base = tx().group[10].base;
    // 0x09600000 is class 2 (transmit) in the bits from 26 up and subtype 22 in the bits from 20
    // up. Both channel types share this subtype and draw from the same list.
    EXPECT_EQ(0x09600000u | (base + 1), take(eth, 1, ZVI_CH_INTSW_ENET)) << "subtype 22, local record 1";
    EXPECT_EQ(0x09600000u | (base + 2), take(eth, 1, ZVI_CH_ENET));
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), take(eth, 1, ZVI_CH_ENET));
}

TEST_F(Channels, HierarchicalChannelsArePlacedByTheEthernetFamily)
{
    ASSERT_TRUE(up()) << std::hex << status();
    const ZV_handle enet = port(20);
    limits()[20].word[ZVI_LIMIT_PKT_TX] = 2;
    limits()[20].word[ZVI_LIMIT_PKT_RX] = 2;
    ASSERT_TRUE(commit()) << std::hex << status();
    /* Flow mode 2 on a port whose reserved word is 0: the family places the
       channel; transmit from the group's free chain, receive at the device's
       PHY record. */
    const ZV_handle fast = place_device(ZVI_HANDLE_DEVICE, 10, 1307, 3, 2, 1, enet);
    const ZVI_channel_group &g = tx().group[10];
    EXPECT_EQ(0x09600000u | (g.base + 1), take(fast, 1, ZVI_CH_ENET));
    EXPECT_EQ(0x05600000u | (rx().group[10].base + 1), take(fast, 0, ZVI_CH_ENET));
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), take(fast, 0, ZVI_CH_ENET)) << "the PHY record is taken";
    /* A device without a family has nobody to place it. */
    record(1307)->family = nullptr;
    raised().clear();
    // The refusal has to come from the allocator itself, since there is no family left to raise
    // it.
    EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), take(fast, 1, ZVI_CH_ENET));
    EXPECT_EQ("ZVI_ChannelAllocate", raised().back().function);
    /* A reserved word other than 0 keeps transmit on the free list. */
    enet_port(20)->head.reserved = 1;
    // The device still has no family here, so the success shows that the free list was used
    // directly. Local record 2 is next, as the refused attempt consumed nothing.
    EXPECT_EQ(0x09600000u | (g.base + 2), take(fast, 1, ZVI_CH_ENET));
}

TEST_F(Channels, ReleaseReturnsARecordToTheGroupThatHoldsIt)
{
    ASSERT_TRUE(up()) << std::hex << status();
    // With the 2 PHY records the group has 2 + 3 + 1 = 6 records: the list starts at local record
    // 2 and its tail is 5.
    limits()[0].word[ZVI_LIMIT_PKT_TX] = 3; /* group 5 */
    groups()[5].tx_phys = 2;
    limits()[1].word[ZVI_LIMIT_PKT_TX] = 2; /* group 6 */
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_channel_group &g5 = tx().group[5];
    ASSERT_EQ(2u, g5.first);

    /* An HSPI device of UPI port 0 (subtype 18): its channels live in group 5. */
    const ZV_handle hspi = place_device(ZVI_HANDLE_DEVICE, 18, 107, 4, 1, 0);
    const ZV_handle ch = take(hspi, 1, ZVI_CH_HDLC);
    ASSERT_EQ(0x09500000u | (g5.base + 2), ch);
    // The state names group 18, the device's subtype, while the record lies in group 5. The
    // release must go by the record's position and not by this field.
    record_of(ch).state = ZVI_CH_STATE_EXISTS | 18u << ZVI_CH_STATE_GROUP_SHIFT;
    // Taken by value, so that the comparison after the release sees a change to any field of the
    // group.
    const ZVI_channel_group g18 = tx().group[18];
    ASSERT_EQ(ZV_OK, ZVI_ChannelHandleFree(ch));
    EXPECT_EQ(2u, g5.tail) << "appended to group 5";
    EXPECT_EQ(0, std::memcmp(&g18, &tx().group[18], sizeof g18)) << "group 18 has no records and stays untouched";

    /* A state naming a group that does not hold the record. */
    const ZV_handle ch6 = take(place_device(ZVI_HANDLE_DEVICE, 6, 108, 1, 1, 0), 1, ZVI_CH_HDLC);
    // Group 26 does not hold the record either; it must still end up as the tail of group 6.
    record_of(ch6).state = ZVI_CH_STATE_EXISTS | 26u << ZVI_CH_STATE_GROUP_SHIFT;
    ASSERT_EQ(ZV_OK, ZVI_ChannelHandleFree(ch6));
    EXPECT_EQ(zvi::handle_index(ch6) - tx().group[6].base, tx().group[6].tail);

    /* A PHY record (below first) and a record kept out never join a list. */
    const ZV_U16 tail = g5.tail;
    const ZV_handle phy_record = 0x09500000u | (g5.base + 1);
    record_of(phy_record).state = ZVI_CH_STATE_EXISTS | 5u << ZVI_CH_STATE_GROUP_SHIFT;
    ASSERT_EQ(ZV_OK, ZVI_ChannelHandleFree(phy_record));
    EXPECT_EQ(tail, g5.tail);
    const ZV_handle kept = take(hspi, 1, ZVI_CH_HDLC);
    // Bit 0x8 keeps the record out of the list. The release still clears its state, as the last
    // check shows, but tail does not move.
    record_of(kept).state |= 0x8u | 5u << ZVI_CH_STATE_GROUP_SHIFT;
    ASSERT_EQ(ZV_OK, ZVI_ChannelHandleFree(kept));
    EXPECT_EQ(tail, g5.tail);
    EXPECT_EQ(0u, record_of(kept).state);

    struct Case {
        const char *what;
        ZV_handle handle;
    };
    for (const Case &c : {Case{"a device handle", 0x10000000u}, Case{"beyond the array", 0x09500000u | 1000}})
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_ChannelHandleFree(c.handle)) << c.what;
}

TEST(ChannelQueries, DisabledAndFast)
{
    ZVI_channel_record r{};
    EXPECT_EQ(1u, ZVI_ChannelIsDisabled(0x09700000u, &r)) << "transparent: state bit 1 clear";
    r.state = ZVI_CH_STATE_ENABLED;
    EXPECT_EQ(0u, ZVI_ChannelIsDisabled(0x09700000u, &r));
    EXPECT_EQ(0u, ZVI_ChannelIsDisabled(0x08500000u, &r)) << "AAL5 no module created: enabled";
    /* (an ATM row's answer for its own channels: tests/channels) */

    struct Case {
        ZV_handle handle;
        ZV_U32 packet, aal5, fast;
    };
    // The handle's subtype decides which mode word counts: 21 looks at the packet mode, 5 at the
    // AAL5 mode, and 27 is not fast even with both set.
    for (const Case &c : {Case{0x09500000u, ZVI_CH_FAST, 0, 1}, Case{0x09600000u, 0, 0, 0},
                          Case{0x08500000u, ZVI_CH_FAST, 0, 0}, Case{0x08500000u, 0, ZVI_CH_FAST, 1},
                          Case{0x09B00000u, ZVI_CH_FAST, ZVI_CH_FAST, 0}}) {
        r.handle = c.handle;
        r.packet_mode = c.packet;
        r.aal5_mode = c.aal5;
        EXPECT_EQ(c.fast, ZVI_ChannelIsFastByRes(&r)) << std::hex << c.handle;
    }
    EXPECT_EQ(0u, ZVI_ChannelIsFastByRes(nullptr));
    EXPECT_EQ(0u, ZVI_ChannelIsFastByHandle(0x10000000u));
}

TEST_F(Channels, HandleGetTakesTheHeadAndPortGroupReadsTheState)
{
    ASSERT_TRUE(up()) << std::hex << status();
    limits()[0].word[ZVI_LIMIT_ATM_TX] = 1;
    ASSERT_TRUE(commit()) << std::hex << status();
    // One channel and the sentinel make two records, so the first call takes record 0 and the next
    // finds the list empty.
    const ZV_handle h = ZVI_ChannelHandleGet(ZVI_HANDLE_TX_CHANNEL, 5, 0, &tx(), 0);
    EXPECT_EQ(0x08500000u, h);
    EXPECT_EQ(0u << 8, record_of(h).state);
    EXPECT_EQ(err(ZV_ERR_NO_FREE_CHANNEL), ZVI_ChannelHandleGet(ZVI_HANDLE_TX_CHANNEL, 5, 0, &tx(), 0));
    // The group is read back from the state bits, not worked out from the record's position: the
    // record lies in group 0 and the answer is 7.
    record_of(h).state = 7u << ZVI_CH_STATE_GROUP_SHIFT;
    ZV_U32 group = 0;
    ASSERT_EQ(ZV_OK, ZVI_ChannelPortGroupIndexGet(&group, h));
    EXPECT_EQ(7u, group);
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_ChannelPortGroupIndexGet(&group, 0x0C000000u));
}

} // namespace
