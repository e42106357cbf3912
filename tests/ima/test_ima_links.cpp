// IMA links over the ATM devices of TDM lines: the add's checks and engine
// words, the bandwidth they take, delete, inhibit, defects, alarm times.
#include "ima/ima_fixture.h"

namespace {

// The fixture defines no SetUp of its own, so a test has to call with_group() first, or up() with
// its own settings, before it adds a link.
class ImaLinkTest : public ImaTest {
protected:
    ZV_handle group_ = 0;
    ::testing::AssertionResult with_group()
    {
        if (auto r = up(); !r)
            return r;
        ZV_ima_group c = group_config();
        group_ = ZV_ImaGroupCreate(system(), &c);
        // The group has to be number 0, because the tests read groups[0], block(0) and
        // slot_word(0, n) directly.
        if (group_ != group_handle(0))
            return ::testing::AssertionFailure() << "group " << std::hex << group_;
        return ::testing::AssertionSuccess();
    }
    static bool enabled(ZV_U32 link)
    {
        return ZVI_RegistryResourceEntryGet(0, 1259 + link)->state & ZVI_DEVICE_STATE_ENABLED;
    }
};

TEST_F(ImaLinkTest, AddWritesTheLinkAndEnablesItsDevice)
{
    ASSERT_TRUE(with_group());
    const ZV_U32 before = ima().remaining;
    ZV_ima_link l = link_config();
    // Device 1 gives link number 1 while the link gets id 0, the first free one. As the two values
    // differ, the words below show which of them a field holds.
    const ZV_handle h = ZV_ImaLinkAdd(group_, device(1), device(1), &l);
    ASSERT_EQ(link_handle(1), h);
    const ZVI_ima_group &g = ima().groups[0];
    // The masks go by link id, counted from the top bit: id n is 0x80000000 >> n. Link 1 has id 0
    // and so sets bit 31; by link number it would be 0x40000000.
    EXPECT_EQ(0x80000000u, g.tx_links);
    EXPECT_EQ(0x80000000u, g.rx_links);
    EXPECT_EQ(1u, g.link_number[0]);
    // One link takes 424 bits a cell over 220 us: 424,000 / 220 = 1,927 in whole numbers, times
    // 1,000 = 1,927,000 bit/s.
    EXPECT_EQ(before - 1927000u, ima().remaining);
    EXPECT_TRUE(enabled(1));
    const uintptr_t lb = link_block(1);
    EXPECT_EQ(1u << 16, word(lb, 68)) << "link 1, id 0, offset 0";
    EXPECT_EQ(0x80000000u | 0x10Fu, word(lb, 136)) << "IMA 1.1 receive control";
    EXPECT_EQ(0x80000101u, word(lb, 140));
    EXPECT_EQ(0x40000000u, word(lb, 28)) << "symmetric";
    EXPECT_EQ(1u, word(lb, 56));
    EXPECT_EQ(0x101u, word(lb, 60));
    EXPECT_EQ(1u, word(block(0), 240)) << "transmit link number of id 0";
    EXPECT_EQ(8u << 19 | 0x4000u, word(block(0), 32)) << "the TDM kind code of the first transmit link";
    EXPECT_EQ(1u << 24 | 1u << 16 | 1u << 8 | 1u, word(block(0), 56));
    // Bit 31 marks a command waiting for the engine, which clears it on execution; below it stands
    // command 1. Link number 1 appears twice, from bit 12 and from bit 0, for the two directions.
    EXPECT_EQ(0x81000000u | 1u << 12 | 1u, slot_word(0, 0)) << "link add, both directions";
    EXPECT_EQ(0x80000000u, word(block(0), 928));
    EXPECT_EQ(0x0000000Bu, word(ima().area2, 1 * 512)) << "filler cells in the second link area";

    ZV_ima_link_state_info st{};
    ASSERT_EQ(ZV_OK, ZV_ImaLinkState(h, &st));
    EXPECT_EQ(0u, st.group);
    EXPECT_EQ(0u, st.tx_link_id);
    EXPECT_EQ(8u, st.rx_state) << "not valid yet";
}

TEST_F(ImaLinkTest, IdsDirectionsAndDevices)
{
    ASSERT_TRUE(with_group());
    // Ids 0 to 2 go to links 0 to 2, whose devices now run; the refusals below lean on both facts.
    for (ZV_U32 n = 0; n < 3; n++) {
        ZV_ima_link l = link_config(2, static_cast<ZV_U8>(n));
        ASSERT_EQ(link_handle(n), ZV_ImaLinkAdd(group_, device(n), device(n), &l)) << n;
    }
    ZV_ima_link l = link_config(2, 40);
    EXPECT_EQ(err(ZV_ERR_IMA_LINK_ID_INVALID), ZV_ImaLinkAdd(group_, device(3), device(3), &l));
    // Id 1 belongs to link 1 since the loop. Device 3 is still free, so the id is the sole reason
    // for the refusal.
    l = link_config(2, 1);
    EXPECT_EQ(err(ZV_ERR_IMA_LINK_ID_IN_USE), ZV_ImaLinkAdd(group_, device(3), device(3), &l));
    l = link_config(2);
    EXPECT_EQ(err(ZV_ERR_IMA_ILLEGAL_LINK_DEVICE), ZV_ImaLinkAdd(group_, device(3), device(2), &l))
        << "two devices for one link of both directions";
    // Directions are 0 for transmit, 1 for receive and 2 for both; 3 is none of them.
    l = link_config(3);
    EXPECT_EQ(err(ZV_ERR_IMA_ILLEGAL_LINK_DEVICE), ZV_ImaLinkAdd(group_, device(3), device(3), &l));
    l = link_config(0);
    EXPECT_EQ(err(ZV_ERR_IMA_ILLEGAL_LINK_DEVICE), ZV_ImaLinkAdd(group_, 0x10000000u | 100, 0, &l));
    l = link_config(1);
    EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_DISABLED), ZV_ImaLinkAdd(group_, 0, device(0), &l)) << "link 0 runs";
    l = link_config();
    ASSERT_EQ(link_handle(3), ZV_ImaLinkAdd(group_, device(3), device(3), &l));
    EXPECT_EQ(3u, ima().links[3].id) << "the lowest free id";
    EXPECT_EQ(0xF0000000u, ima().groups[0].rx_links);
}

TEST_F(ImaLinkTest, AllocationRefusalsChangeNothing)
{
    ASSERT_TRUE(with_group());
    ZV_ima_link l = link_config(1, 0);
    ASSERT_EQ(link_handle(0), ZV_ImaLinkAdd(group_, 0, device(0), &l));
    // An add refuses a running device with ZV_ERR_DEVICE_NOT_DISABLED. With device 0 disabled, the
    // adds below get as far as the check of the link's allocation.
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(device(0), 2));
    const ZVI_ima_link_record before = ima().links[0];
    l = link_config(2, 1);
    EXPECT_EQ(err(ZV_ERR_IMA_LINK_ALLOCATION_RX), ZV_ImaLinkAdd(group_, device(0), device(0), &l))
        << "link 0 already receives";
    EXPECT_EQ(0, std::memcmp(&before, &ima().links[0], sizeof before)) << "the record is as it was";
    EXPECT_EQ(0x80000000u, ima().groups[0].rx_links);
    /* Bound for receive, the link is refused for transmit too. */
    l = link_config(0, 1);
    EXPECT_EQ(err(ZV_ERR_IMA_LINK_ALLOCATION_RX), ZV_ImaLinkAdd(group_, device(0), 0, &l));
    EXPECT_EQ(0, std::memcmp(&before, &ima().links[0], sizeof before));
    EXPECT_EQ(0u, ima().groups[0].tx_links);
    l = link_config(0, 1);
    // 150 ms is no multiple of the 100-ms tick. Device 2 and id 1 are free, so the alarm time
    // alone is refused.
    l.alarm.set4 = 150;
    EXPECT_EQ(err(ZV_ERR_IMA_SYSTEM_INVALID_ALARM_PERIOD), ZV_ImaLinkAdd(group_, device(2), 0, &l));
    EXPECT_EQ(0u, ima().groups[0].tx_links) << "a refused alarm time adds nothing";
}

TEST_F(ImaLinkTest, BandwidthRunsOut)
{
    ASSERT_TRUE(up([](ZV_ima_system &c) {
        // With bit 31 set, the field holds a bandwidth in bit/s instead of a cell period.
        // 3,853,999 is one bit/s short of two links.
        c.cell_period = 0x80000000u | (2u * 1927000u - 1u);
        c.max_differential_delay = 128; /* cells */
    }));
    ZV_ima_group c = group_config();
    group_ = ZV_ImaGroupCreate(system(), &c);
    ZV_ima_link l = link_config();
    ASSERT_EQ(link_handle(0), ZV_ImaLinkAdd(group_, device(0), device(0), &l));
    EXPECT_EQ(1927000u - 1u, ima().remaining);
    EXPECT_EQ(err(ZV_ERR_IMA_SYSTEM_BANDWIDTH_EXCEEDED), ZV_ImaLinkAdd(group_, device(1), device(1), &l));
}

TEST_F(ImaLinkTest, DeleteInhibitDefectReconfigure)
{
    ASSERT_TRUE(with_group());
    ZV_ima_link l = link_config();
    const ZV_handle a = ZV_ImaLinkAdd(group_, device(0), device(0), &l);
    l = link_config(0);
    const ZV_handle b = ZV_ImaLinkAdd(group_, device(1), 0, &l);
    ASSERT_EQ(link_handle(1), b);
    const ZV_U32 after_adds = ima().remaining;
    // The stalled engine leaves commands in their slots and releases no link. The adds took slots
    // 0 and 1, so the inhibit is in slot 2, the uninhibit in 3, the defect in 4 and the two
    // deletes in 5 and 6. Refused calls and the reconfigure take no slot.
    engine().stall(true);

    ASSERT_EQ(ZV_OK, ZV_ImaLinkInhibit(group_, a));
    EXPECT_EQ(0x83000000u | 0u << 12 | 0u, slot_word(0, 2));
    EXPECT_EQ(0x80000000u, ima().groups[0].rx_inhibited);
    ASSERT_EQ(ZV_OK, ZV_ImaLinkUninhibit(group_, a));
    EXPECT_EQ(0u, ima().groups[0].rx_inhibited);
    EXPECT_EQ(err(ZV_ERR_PARAMETER), ZV_ImaLinkSetDefect(a, 2));
    ASSERT_EQ(ZV_OK, ZV_ImaLinkSetDefect(a, 1));
    // For command 11 the field from bit 12 up carries the defect value, here 1, and the low bits
    // the link number, 0.
    EXPECT_EQ(0x8B000000u | 1u << 12 | 0u, slot_word(0, 4));

    // The first value, 500 ms, is valid and the last, 150 ms, is not, so a store made value by
    // value would have changed the first threshold before the refusal.
    ZV_ima_link_alarm al = {500, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, ZV_IMA_NONE, 150};
    EXPECT_EQ(err(ZV_ERR_IMA_SYSTEM_INVALID_ALARM_PERIOD), ZV_ImaLinkReconfigure(a, &al));
    EXPECT_EQ(3u, ima().links[0].set_threshold[0]) << "every value is checked before any is stored";
    al.clear2 = ZV_IMA_NONE;
    ASSERT_EQ(ZV_OK, ZV_ImaLinkReconfigure(a, &al));
    EXPECT_EQ(5u, ima().links[0].set_threshold[0]);
    EXPECT_EQ(10u, ima().links[0].clear_threshold[2]) << "0xFFFF keeps the default";

    ASSERT_EQ(ZV_OK, ZV_ImaLinkDelete(group_, b));
    EXPECT_EQ(after_adds + 1927000u, ima().remaining) << "a transmit link gives its bandwidth back at once";
    // Link a also receives. With the engine stalled its release does not come, so the remaining
    // bandwidth stays where b's delete left it and id 0 waits in rx_pending_removal.
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDelete(group_, a));
    EXPECT_EQ(after_adds + 1927000u, ima().remaining) << "a receive link's comes back when the engine releases it";
    EXPECT_EQ(0x80000000u, ima().groups[0].rx_pending_removal);
    EXPECT_EQ(0x82000000u, slot_word(0, 6)) << "link 0 in both directions";
    EXPECT_EQ(err(ZV_ERR_IMA_LINK_NOT_IN_GROUP), ZV_ImaLinkDelete(group_, a));
    EXPECT_EQ(err(ZV_ERR_IMA_LINK_NOT_INITIALIZED), ZV_ImaLinkInhibit(group_, link_handle(255)));
    for (ZV_handle neither : {b, link_handle(3)}) /* deleted; never added */
        EXPECT_EQ(err(ZV_ERR_IMA_LINK_NOT_INITIALIZED), ZV_ImaLinkUninhibit(group_, neither)) << std::hex << neither;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_ImaLinkReconfigure(b, &al)) << "in neither direction";
}

TEST_F(ImaLinkTest, ALinkHandleOfAnotherClassIsAHandleError)
{
    ASSERT_TRUE(with_group());
    ZV_ima_link l = link_config();
    // Link 0 exists, so a check of the low bits alone would take the handles below for it and act
    // on a live link.
    ASSERT_EQ(link_handle(0), ZV_ImaLinkAdd(group_, device(0), device(0), &l));
    /* the group's own handle and a device handle, both carrying link number 0 in their low bits */
    for (ZV_handle wrong : {group_, group_ & ~0xFFFFu, device(0)}) {
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaLinkInhibit(group_, wrong)) << std::hex << wrong;
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaLinkUninhibit(group_, wrong)) << std::hex << wrong;
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaLinkDelete(group_, wrong)) << std::hex << wrong;
    }
    EXPECT_EQ(0u, ima().groups[0].rx_inhibited);
    EXPECT_EQ(0u, ima().groups[0].rx_pending_removal);
}

TEST_F(ImaLinkTest, GroupDeleteTakesReceiveLinksDown)
{
    ASSERT_TRUE(with_group());
    const ZV_U32 start = ima().remaining;
    ZV_ima_link l = link_config();
    ASSERT_EQ(link_handle(2), ZV_ImaLinkAdd(group_, device(2), device(2), &l));
    ASSERT_TRUE(enabled(2));
    ASSERT_EQ(ZV_OK, ZV_ImaGroupDelete(system(), group_));
    EXPECT_FALSE(enabled(2));
    EXPECT_EQ(start, ima().remaining);
    EXPECT_EQ(0u, ima().links[2].state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX));
    ZV_ima_group c = group_config();
    group_ = ZV_ImaGroupCreate(system(), &c);
    // An add refuses a device that still runs, so this one succeeds because the group's delete
    // disabled device 2.
    ASSERT_EQ(link_handle(2), ZV_ImaLinkAdd(group_, device(2), device(2), &l)) << "the link is free again";
    EXPECT_TRUE(enabled(2));
}

/* A receive link deleted before its group waits for the engine's release,
   which never comes once the group is gone: the group's delete gives its
   bandwidth back, so the system's bandwidth is whole again. */
TEST_F(ImaLinkTest, AGroupDeleteGivesBackTheBandwidthOfLinksPendingRemoval)
{
    ASSERT_TRUE(with_group());
    const ZV_U32 start = ima().remaining;
    ZV_ima_link l = link_config();
    const ZV_handle link = ZV_ImaLinkAdd(group_, device(2), device(2), &l);
    ASSERT_EQ(link_handle(2), link);
    EXPECT_GT(start, ima().remaining);
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDelete(group_, link));
    // The link must still be pending here; if the engine had released it already, the bandwidth
    // would come back that way and the last check would prove nothing.
    EXPECT_NE(0u, ima().groups[0].rx_pending_removal) << "waiting for the engine";
    ASSERT_EQ(ZV_OK, ZV_ImaGroupDelete(system(), group_));
    EXPECT_EQ(start, ima().remaining);
}

/* A group's delete gives back the rate of every link still in it, whatever
   its directions: one cycle of create, links and delete leaves the system's
   bandwidth as it found it, the next the same. */
TEST_F(ImaLinkTest, AGroupDeleteGivesBackTheRateOfEveryLinkItHolds)
{
    ASSERT_TRUE(up());
    const ZV_U32 start = ima().remaining;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ZV_ima_group c = group_config();
        c.symmetry = 2; /* asymmetrical: one-way links */
        group_ = ZV_ImaGroupCreate(system(), &c);
        ASSERT_EQ(group_handle(0), group_);
        ZV_ima_link tx = link_config(0), rx = link_config(1), both = link_config(2);
        ASSERT_EQ(link_handle(0), ZV_ImaLinkAdd(group_, device(0), 0, &tx));
        ASSERT_EQ(link_handle(1), ZV_ImaLinkAdd(group_, 0, device(1), &rx));
        ASSERT_EQ(link_handle(2), ZV_ImaLinkAdd(group_, device(2), device(2), &both));
        EXPECT_EQ(start - 3 * 1927000u, ima().remaining);
        ASSERT_EQ(ZV_OK, ZV_ImaGroupDelete(system(), group_));
        EXPECT_EQ(start, ima().remaining) << "the transmit-only link's rate too";
    }
}

/* A link's removal gives back the rate its add took, after a reconfigure
   changed the group's cell period to a shorter or a longer one: the
   system's bandwidth comes back whole, never above its total. */
class ImaLinkPeriodTest : public ImaLinkTest, public ::testing::WithParamInterface<ZV_U32> {};

TEST_P(ImaLinkPeriodTest, ARemovalGivesBackWhatTheAddTook)
{
    ASSERT_TRUE(with_group());
    const ZV_U32 start = ima().remaining;
    ASSERT_EQ(ima().bandwidth, start);
    ZV_ima_link tx = link_config(0), both = link_config(2);
    const ZV_handle a = ZV_ImaLinkAdd(group_, device(0), 0, &tx);
    const ZV_handle b = ZV_ImaLinkAdd(group_, device(1), device(1), &both);
    ASSERT_EQ(link_handle(0), a);
    ASSERT_EQ(link_handle(1), b);
    ASSERT_EQ(start - 2 * 1927000u, ima().remaining) << "two links of 220-us cells";
    ZV_ima_group_reconfig r{};
    // ZV_IMA_NONE leaves a setting as it is; flags gets the group's present value instead, so the
    // cell period is the one setting that changes.
    r.ima_id = r.version = r.frame_length = r.max_delay = ZV_IMA_NONE;
    r.min_tx_links = r.min_rx_links = r.alpha = r.beta = r.gamma = r.tx_clock = ZV_IMA_NONE;
    r.flags = ima().groups[0].flags;
    // The upper 16 bits hold whole microseconds. Priced at the new period, a link would be
    // 2,120,000 bit/s at 200 us or 1,696,000 at 250 us, and its removal would return 193,000 too
    // much or 231,000 too little.
    r.cell_period = GetParam() << 16;
    ASSERT_EQ(ZV_OK, ZV_ImaGroupReconfigure(group_, &r));
    EXPECT_EQ(start - 2 * 1927000u, ima().remaining) << "the reset takes and gives back the same";
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDelete(group_, a));
    EXPECT_EQ(start - 1927000u, ima().remaining) << "the transmit link's rate, at once";
    // Link b also receives, so its rate may wait for the engine; the group's delete right after
    // settles it, and the sum is checked then.
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDelete(group_, b));
    ASSERT_EQ(ZV_OK, ZV_ImaGroupDelete(system(), group_));
    EXPECT_EQ(start, ima().remaining);
}

// One period lies below and one above the 220 us the links were added with, so a removal that
// returned too much and one that returned too little would both show.
INSTANTIATE_TEST_SUITE_P(Periods, ImaLinkPeriodTest, ::testing::Values(200u, 250u),
                         [](const ::testing::TestParamInfo<ZV_U32> &i) { return std::to_string(i.param) + "us"; });

} // namespace
