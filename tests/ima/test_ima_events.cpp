// The tick of ZV_ImaEvent against a scripted engine (ring entries, link and
// group words written into chip memory), and the queries that read what it
// and the engine keep.
#include "ima/ima_fixture.h"
#include "zvl_platform.h"

namespace {

// The tests act as the engine: they write chip words with set_word(), publish a ring entry with
// post_entry() and run tick() to make the driver look. Group 0 and link n are addressed by fixed
// index in the records, the blocks and the link sets, so a test depends on the creates handing out
// those indices.
class ImaEventTest : public ImaTest {
protected:
    // Zero until with_links() or the test itself creates a group.
    ZV_handle group_ = 0;
    /* A group with links 0 and 1 in both directions. */
    ::testing::AssertionResult with_links(std::function<void(ZV_ima_system &)> tweak = {}, ZV_U32 links = 2)
    {
        // A failed up() is handed back with its own message, so the caller's ASSERT_TRUE prints
        // the cause.
        if (auto r = up(tweak); !r)
            return r;
        ZV_ima_group c = group_config();
        group_ = ZV_ImaGroupCreate(system(), &c);
        for (ZV_U32 n = 0; n < links; n++) {
            ZV_ima_link l = link_config();
            // Link n has to come back as link_handle(n): the tests go on to use links[n],
            // link_block(n) and bit n of the link sets with the same n.
            if (ZV_handle h = ZV_ImaLinkAdd(group_, device(n), device(n), &l); h != link_handle(n))
                return ::testing::AssertionFailure() << "link " << n << " " << std::hex << h;
        }
        return ::testing::AssertionSuccess();
    }
    static uintptr_t common() { return ima().common; }
    /* Writes ring entry `n` (the engine's next) with the group-changed set
       holding group 0 and link words; the write counter moves past it. */
    static void post_entry(std::initializer_list<std::pair<ZV_U32, ZV_U32>> link_words = {}, bool changed = true)
    {
        // The counter at +376 runs freely and is reduced modulo 32 for the slot alone. With 33 in
        // the counter, n is 34 and the entry lies in slot 2, at 384 + 2 * 1024 = 2432 bytes from
        // common().
        const ZV_U32 n = word(common(), 376) + 1;
        const uintptr_t e = common() + 384 + 1024 * (n % 32);
        // 256 words are the whole 1024-byte entry. A slot comes round again after 32 posts, and
        // words left from its last use would otherwise read as new link events.
        for (ZV_U32 w = 0; w < 256; w++)
            set_word(e, 4 * w, 0);
        for (auto [link, v] : link_words) {
            // Two links share a word from word 42 on, the even link in the upper half and the odd
            // one in the lower. {0, 0x4000} becomes 0x40000000 at byte 168; the OR keeps the other
            // link's half. A value must fit 16 bits, or an odd link's spills into its neighbour.
            const ZV_U32 at = 4 * (42 + link / 2);
            set_word(e, at, word(e, at) | (link % 2 == 0 ? v << 16 : v));
        }
        // Sets count from the most significant bit, so 0x80000000 is group 0. Link sets do the
        // same: 0x40000000 is link 1.
        if (changed)
            set_word(e, 4 * 210, 0x80000000u);
        // The counter moves last, when the entry is complete, as it is what makes the entry
        // visible to the tick.
        set_word(common(), 376, n);
    }
    static ZV_status ticks(ZV_U32 n)
    {
        // Stops at the first tick that fails and returns its status, so a later good tick cannot
        // hide it.
        for (ZV_U32 i = 0; i < n; i++)
            if (ZV_status s = tick(); s != ZV_OK)
                return s;
        return ZV_OK;
    }
};

TEST_F(ImaEventTest, KindsAndStatisticsCadence)
{
    ASSERT_TRUE(up());
    EXPECT_EQ(ZV_OK, tick()) << "no group: nothing to do";
    ZV_ima_group c = group_config();
    group_ = ZV_ImaGroupCreate(system(), &c);
    // The kind sits in the low bits and the group index starts at bit 16: 3 | 1 << 16 is kind 3
    // for group 1. Kind 3 is refused as unknown for group 0, which exists, and accepted for group
    // 1, which does not.
    const ZV_ima_event kind3_in{3}, kind3_out{3 | 1u << 16}, kind4{4}, kind12{12};
    EXPECT_EQ(err(ZV_ERR_IMA_UNKNOWN_EVENT), ZV_ImaEvent(system(), &kind3_in));
    EXPECT_EQ(ZV_OK, ZV_ImaEvent(system(), &kind3_out)) << "group 1 is not in the set";
    EXPECT_EQ(ZV_OK, ZV_ImaEvent(system(), &kind4));
    EXPECT_EQ(err(ZV_ERR_IMA_UNKNOWN_EVENT), ZV_ImaEvent(system(), &kind12));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaEvent(group_, &kind4));

    // The tick taken before the group existed adds nothing to its second: nine ticks here still
    // leave the count at 0.
    ASSERT_EQ(ZV_OK, ticks(9));
    EXPECT_EQ(0u, ima().groups[0].unavailable_seconds);
    ASSERT_EQ(ZV_OK, tick());
    EXPECT_EQ(1u, ima().groups[0].unavailable_seconds) << "the tenth 100-ms tick is a second";
}

TEST_F(ImaEventTest, HalfSecondTicksCountEverySecondTick)
{
    ASSERT_TRUE(up([](ZV_ima_system &c) { c.tick_period = 500, c.alarm_set_time = 500; }));
    ZV_ima_group c = group_config();
    group_ = ZV_ImaGroupCreate(system(), &c);
    // The seconds of a group without links serve as a visible clock. Three ticks of 500 ms are
    // 1500 ms, one whole second; the fourth completes the next.
    ASSERT_EQ(ZV_OK, ticks(3));
    EXPECT_EQ(1u, ima().groups[0].unavailable_seconds);
    ASSERT_EQ(ZV_OK, tick());
    EXPECT_EQ(2u, ima().groups[0].unavailable_seconds);
}

TEST_F(ImaEventTest, AlarmFourIsDeclaredAfterItsThresholdAndRestartedByANewOccurrence)
{
    ASSERT_TRUE(with_links());
    ZVI_ima_link_record &l = ima().links[0];
    // The low four bits of the link block's +136 are the link's present conditions. Link 1 gets
    // none, so that the alarm set checked below can hold link 0 alone.
    set_word(link_block(0), 136, (word(link_block(0), 136) & ~0xFu) | 0x4); /* condition 4 present, 8 absent */
    set_word(link_block(1), 136, word(link_block(1), 136) & ~0xFu);
    // The entry marks the group as changed but carries no link word, so the request has to come
    // from the condition bits in the link block.
    post_entry();
    ASSERT_EQ(ZV_OK, tick());
    ASSERT_EQ(4u, l.set_requests & 4) << "the snapshot raised the request";
    // This tick matters to the restart below. Without the restart the count would go on from it
    // and reach three one tick after the new occurrence, and the check for no alarm after two
    // further ticks would fail.
    ASSERT_EQ(ZV_OK, tick());
    post_entry({{0, 0x4000}}); /* a new occurrence: the count starts again */
    ASSERT_EQ(ZV_OK, tick());
    EXPECT_EQ(0u, l.set_counter[0]);
    ASSERT_EQ(ZV_OK, ticks(2));
    EXPECT_EQ(0u, l.alarms);
    ASSERT_EQ(ZV_OK, tick());
    EXPECT_EQ(4u, l.alarms) << "declared on the third tick";
    EXPECT_EQ(1u, l.rx_failures) << "counted once";
    EXPECT_EQ(0x80000000u, ima().groups[0].alarm4_links);

    ZV_ima_link_state_info st{};
    ASSERT_EQ(ZV_OK, ZV_ImaLinkState(link_handle(0), &st));
    EXPECT_EQ(2u, st.alarm_indicator);
    EXPECT_EQ(4u, st.alarm);
    // Three counted ticks of 100 ms each make the 300 reported here.
    EXPECT_EQ(300u, st.alarm_times[0]);

    // Taking the condition away raises a clear request first; the alarm itself stands until the
    // clear time has run. Ten more ticks are enough for that, but the test does not pin the exact
    // tick.
    set_word(link_block(0), 136, word(link_block(0), 136) & ~0x4u);
    post_entry();
    ASSERT_EQ(ZV_OK, tick());
    EXPECT_EQ(4u, l.clear_requests);
    ASSERT_EQ(ZV_OK, ticks(10));
    EXPECT_EQ(0u, l.alarms) << "cleared after the clear time";
}

TEST_F(ImaEventTest, NineSeverelyErroredSecondsThenUnavailability)
{
    ASSERT_TRUE(with_links({}, 1));
    ZVI_ima_link_record &l = ima().links[0];
    l.alarms = 8; /* alarm 8 declared, no clear request: every second is severely errored */
    // 90 ticks of 100 ms are nine whole seconds.
    ASSERT_EQ(ZV_OK, ticks(90));
    EXPECT_EQ(9u, l.ne_ses);
    EXPECT_EQ(0u, l.ne_uas);
    // The tenth severe second in a row goes to ne_uas and not to ne_ses: 9 and 1, not 10 and 0.
    // The nine earlier seconds stay where they were counted.
    ASSERT_EQ(ZV_OK, ticks(10));
    EXPECT_EQ(9u, l.ne_ses);
    EXPECT_EQ(1u, l.ne_uas) << "the tenth starts unavailability";
    EXPECT_EQ(1u, l.ne_unavailable);
    ASSERT_EQ(ZV_OK, ticks(10));
    EXPECT_EQ(2u, l.ne_uas);
    ZV_ima_link_statistics st{};
    ASSERT_EQ(ZV_OK, ZV_ImaLinkStatistics(link_handle(0), &st));
    EXPECT_EQ(9u, st.ne_ses);
    EXPECT_EQ(2u, st.ne_uas);
    // The record filled by the reset shows the counts after clearing, not the ones just dropped.
    ASSERT_EQ(ZV_OK, ZV_ImaLinkStatisticsReset(link_handle(0), &st));
    EXPECT_EQ(0u, l.ne_ses);
    EXPECT_EQ(0u, st.ne_uas);
}

TEST_F(ImaEventTest, ErroredIcpRatioDecidesASecond)
{
    ASSERT_TRUE(with_links({}, 1));
    const ZVI_ima_link_record &l = ima().links[0];
    const struct {
        // The words are running totals and each second is judged by its steps: 30 of 100 is not
        // severe, 31 of 100 (61 - 30) is. For the last row a step from 90 would again be 30 of
        // 100, which the first row shows is not severe; counted from 61 it is 59 of 100. The ses
        // column is cumulative.
        ZV_U32 icp, errored, ses;
    } seconds[] = {{100, 30, 0}, {200, 61, 1}, {200, 90, 1} /* no ICP cell: neither way */, {300, 120, 2}};
    for (const auto &s : seconds) {
        set_word(link_block(0), 144, s.icp);
        set_word(link_block(0), 160, s.errored);
        ASSERT_EQ(ZV_OK, ticks(10));
        EXPECT_EQ(s.ses, l.ne_ses) << s.icp << " " << s.errored;
    }
    EXPECT_EQ(1u, l.ne_run) << "ratio-driven seconds never carry a run";
}

TEST_F(ImaEventTest, RequestRingWrapsAndResynchronises)
{
    ASSERT_TRUE(with_links());
    // The read index at +33156 names the entry last read and the write index at +33152 the last
    // one written. From 165 to 3 the walk therefore starts at 166 and passes the end of the 168
    // entries.
    set_word(common(), 33156, 165);
    set_word(common(), 33152, 3);
    // Every slot gets the unknown group, so whichever slots the walk reaches, it consumes them
    // without touching a group.
    for (ZV_U32 i = 0; i < 168; i++)
        set_word(common(), 33160 + 16 * i, 100); /* no such group: skipped */
    ASSERT_EQ(ZV_OK, tick());
    EXPECT_EQ(3u, word(common(), 33156)) << "the six entries 166, 167, 0, 1, 2, 3 read";
    // 200 lies beyond the last index, 167. The tick sets the read index to the write index, 3,
    // which leaves the ring empty.
    set_word(common(), 33156, 200);
    ASSERT_EQ(ZV_OK, tick()) << "a read index outside the ring is reported, not walked";
    EXPECT_EQ(3u, word(common(), 33156));

    // The counters at +376 (written) and +380 (read) run freely. With 40 entries outstanding in 32
    // slots the oldest eight are overwritten, so the tick drops the backlog and makes the counters
    // equal.
    set_word(common(), 376, word(common(), 380) + 40);
    ASSERT_EQ(ZV_OK, tick()) << "a backlog beyond 32 entries resynchronises";
    EXPECT_EQ(word(common(), 376), word(common(), 380));
}

TEST_F(ImaEventTest, StartedLinksEndTheLasr)
{
    ASSERT_TRUE(with_links());
    ASSERT_EQ(ZV_OK, ZV_ImaGroupStartup(group_));
    ZVI_ima_group &g = ima().groups[0];
    ASSERT_EQ(0xC0000000u, g.lasr_links);
    // Request entry 1: the first word is the group index, the next two are link sets, here links 0
    // and 1 in both. The write index moves to 1 after the entry is filled.
    set_word(common(), 33160 + 16 * 1, 0);
    set_word(common(), 33160 + 16 * 1 + 4, 0xC0000000u);
    set_word(common(), 33160 + 16 * 1 + 8, 0xC0000000u);
    set_word(common(), 33152, 1);
    ASSERT_EQ(ZV_OK, tick());
    EXPECT_EQ(0u, g.lasr_links);
    EXPECT_EQ(0u, g.lasr_state);
    EXPECT_EQ(0u, g.rx_to_start | g.tx_to_start);
}

TEST_F(ImaEventTest, ReleasedReceiveLinksReachTheCallbackOutsideTheLock)
{
    ASSERT_TRUE(with_links({}, 1));
    // The callback must convert to a plain function pointer, so its lambda cannot capture and
    // reports through statics.
    static ZV_U32 links, calls;
    static ZV_status inner;
    // Statics outlive a run and are set again for a repeated one. inner starts at a value other
    // than ZV_OK, so a callback that did not run fails the check.
    links = calls = 0, inner = 1;
    ASSERT_EQ(ZV_OK,
              ZV_ControlRegister(ZV_EVENT_IMA_RX_LINKS_RELEASED,
                                 reinterpret_cast<ZV_callback>(+[](ZV_U32, ZV_U32, ZV_U32 released) {
                                     calls++, links = released;
                                     ZV_ima_group_state_info st{};
                                     inner = ZV_ImaGroupState(group_handle(0), &st);
                                 })));
    // Taken with the link's rate already subtracted; the delete does not give it back, the release
    // does, as the check below shows.
    const ZV_U32 before = ima().remaining;
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDelete(group_, link_handle(0)));
    set_word(link_block(0), 48, 0); /* released by the engine */
    post_entry();
    ASSERT_EQ(ZV_OK, tick());
    EXPECT_EQ(1u, calls);
    EXPECT_EQ(0x80000000u, links);
    EXPECT_EQ(ZV_OK, inner) << "the callback may call the IMA API";
    EXPECT_EQ(before + 1927000u, ima().remaining) << "the bandwidth comes back with the release";
    EXPECT_EQ(0u, ima().groups[0].rx_pending_removal);

    ZV_ima_link_state_info st{};
    ASSERT_EQ(ZV_OK, ZV_ImaLinkState(link_handle(0), &st));
    // 255 stands for none: once the receive side is released, the link names neither a group nor a
    // PHY.
    EXPECT_EQ(255u, st.group);
    EXPECT_EQ(255u, st.tx_link_id);
    EXPECT_EQ(255u, st.rx_phy);
    EXPECT_EQ(255u, st.tx_phy);
    (void)ZV_ControlRegister(ZV_EVENT_IMA_RX_LINKS_RELEASED, nullptr);
}

TEST_F(ImaEventTest, AReleaseThatMeetsAFullQueueWaitsForTheNextTick)
{
    ASSERT_TRUE(with_links({}, 1));
    static ZV_U32 calls, links;
    calls = links = 0;
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_EVENT_IMA_RX_LINKS_RELEASED,
                                        reinterpret_cast<ZV_callback>(+[](ZV_U32, ZV_U32, ZV_U32 released) {
                                            calls++, links = released;
                                        })));
    const ZV_U32 before = ima().remaining;
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDelete(group_, link_handle(0)));
    set_word(link_block(0), 48, 0); /* released by the engine */
    // With the engine stalled no slot is freed, which is what lets the loop below end at the first
    // refused command.
    engine().stall(true);
    while (ZV_ImaGroupModifyScci(group_, 1) == ZV_OK) /* every slot of the queue pending */
        ;
    post_entry();
    // The checks after the refused tick show that no step of the release was taken: set, count,
    // device, bandwidth and callback are all as before, so a later tick can do the whole release.
    EXPECT_EQ(err(ZV_ERR_IMA_CMD_QUEUE_FULL), tick());
    const ZVI_ima_group &g = ima().groups[0];
    EXPECT_EQ(0x80000000u, g.rx_pending_removal) << "still pending";
    EXPECT_EQ(0u, ima().links[0].state & ZVI_IMA_LINK_REENABLE) << "the device is not marked";
    // Registry entry 1259 + n is the device of link n.
    EXPECT_NE(0u, ZVI_RegistryResourceEntryGet(0, 1259)->state & ZVI_DEVICE_STATE_ENABLED) << "nor disabled";
    EXPECT_EQ(1u, g.rx_count);
    EXPECT_EQ(before, ima().remaining);
    EXPECT_EQ(0u, calls);

    engine().stall(false);
    ZVL_Delay(1000); /* the engine serves the queue */
    // The link block's +48 is still 0, so a new entry is enough for the tick to find the release
    // again.
    post_entry();
    ASSERT_EQ(ZV_OK, tick());
    EXPECT_EQ(0u, g.rx_pending_removal);
    EXPECT_EQ(0u, g.rx_count);
    EXPECT_EQ(before + 1927000u, ima().remaining) << "the bandwidth comes back with the release";
    // One call over both ticks: the refused one did not announce the links.
    EXPECT_EQ(1u, calls);
    EXPECT_EQ(0x80000000u, links);
    (void)ZV_ControlRegister(ZV_EVENT_IMA_RX_LINKS_RELEASED, nullptr);
}

/* A receive link deleted waits for the engine's release, which finds it by
   its link id in its group. Until then neither its id nor its link number
   goes to a new add: not the id within the group (given, or picked by 255),
   not the link in the same group under another id, not the link in another
   group, even with its device disabled by hand. The release then takes the
   old link down alone: the new link of the group keeps running, and the
   freed link goes to the other group, whose link the first group's delete
   leaves alone. */
TEST_F(ImaEventTest, ALinkPendingRemovalKeepsItsIdAndItsLinkUntilItsRelease)
{
    ASSERT_TRUE(with_links({}, 1));
    const ZV_U32 start = ima().remaining; /* link 0's rate taken */
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDelete(group_, link_handle(0)));
    ASSERT_EQ(0x80000000u, ima().groups[0].rx_pending_removal);
    // The second argument is the link id; link_config() without one asks for 255, a picked id.
    ZV_ima_link id0 = link_config(2, 0), any = link_config(), id5 = link_config(2, 5);
    EXPECT_EQ(err(ZV_ERR_IMA_LINK_ID_IN_USE), ZV_ImaLinkAdd(group_, device(1), device(1), &id0))
        << "id 0 still names link 0";
    // With the device already disabled, the refusals below must come from the pending removal and
    // not from a device still in use.
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(device(0), 2)) << "by hand, before the engine's release";
    EXPECT_EQ(err(ZV_ERR_IMA_LINK_ALLOCATION_RX), ZV_ImaLinkAdd(group_, device(0), device(0), &id5))
        << "link 0 under another id of its group";
    ZV_ima_group c = group_config();
    const ZV_handle other = ZV_ImaGroupCreate(system(), &c);
    ASSERT_EQ(group_handle(1), other);
    EXPECT_EQ(err(ZV_ERR_IMA_LINK_ALLOCATION_RX), ZV_ImaLinkAdd(other, device(0), device(0), &any))
        << "link 0 in another group";
    EXPECT_EQ(0u, ima().groups[1].rx_links | ima().groups[1].tx_links);
    EXPECT_EQ(0u, ima().links[0].group);
    EXPECT_EQ(start, ima().remaining) << "the refusals take nothing";

    ASSERT_EQ(link_handle(1), ZV_ImaLinkAdd(group_, device(1), device(1), &any));
    EXPECT_EQ(1u, ima().links[1].id) << "255 picks the lowest id no link holds";
    EXPECT_EQ(0x40000000u, ima().groups[0].rx_links);

    set_word(link_block(0), 48, 0); /* link 0 released by the engine */
    post_entry();
    ASSERT_EQ(ZV_OK, tick());
    const ZVI_ima_group &g = ima().groups[0];
    EXPECT_EQ(0u, g.rx_pending_removal);
    // A link pending removal still counts, so the group goes from two receive links to one.
    EXPECT_EQ(1u, g.rx_count);
    EXPECT_EQ(0x40000000u, g.rx_links);
    EXPECT_NE(0u, ZVI_RegistryResourceEntryGet(0, 1259 + 1)->state & ZVI_DEVICE_STATE_ENABLED)
        << "the new link keeps running";
    EXPECT_EQ(start, ima().remaining) << "link 0's rate back, link 1's taken";

    // The device was disabled by hand above; the add enables it again, which the check after the
    // group's delete relies on.
    const ZV_handle moved = ZV_ImaLinkAdd(other, device(0), device(0), &any);
    ASSERT_EQ(link_handle(0), moved) << "released, link 0 goes to the other group";
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDelete(group_, link_handle(1)));
    ASSERT_EQ(ZV_OK, ZV_ImaGroupDelete(system(), group_));
    EXPECT_NE(0u, ZVI_RegistryResourceEntryGet(0, 1259)->state & ZVI_DEVICE_STATE_ENABLED)
        << "the first group's delete leaves the other group's link running";
    EXPECT_EQ(ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX,
              ima().links[0].state & (ZVI_IMA_LINK_IN_TX | ZVI_IMA_LINK_IN_RX));
    EXPECT_EQ(0x80000000u, ima().groups[1].rx_links);
}

TEST_F(ImaEventTest, GroupStateQueries)
{
    ASSERT_TRUE(with_links());
    ZVI_ima_group &g = ima().groups[0];
    const uintptr_t b = block(0);
    ZV_ima_group_state_info st{};

    g.alarm4_links = g.rx_links; /* every receive link failed */
    set_word(b, 196, 0);
    ASSERT_EQ(ZV_OK, ZV_ImaGroupState(group_, &st));
    EXPECT_EQ(16u, st.fe_state) << "no valid receive link";
    EXPECT_EQ(255u, st.fe_timing_ref_id);
    // Link 1 alone is valid. It is still in alarm4_links, so the far-end state follows the word at
    // +196 and not the alarms; the state is bits 4 to 7 of the link block's +84.
    set_word(b, 196, 0x40000000u);
    set_word(link_block(1), 84, 3u << 4);
    ASSERT_EQ(ZV_OK, ZV_ImaGroupState(group_, &st));
    EXPECT_EQ(3u, st.fe_state) << "the first valid receive link's nibble";

    g.alarm4_links = 0;
    g.min_rx_links = 2;
    // The minimum was set directly in the record, so it has to be written to the block by hand.
    zvi::ima::write_link_counts(&ima(), &g);
    set_word(b, 84, 0);
    ASSERT_EQ(ZV_OK, ZV_ImaGroupState(group_, &st));
    EXPECT_EQ(8u, st.ne_failure & 8u) << "one valid link of a minimum of two";
    EXPECT_EQ(2u, st.ne_failure_present);
    EXPECT_EQ(7u, st.ima_id);
    EXPECT_EQ(0u, st.symmetry);
    EXPECT_EQ(1u, st.tx_clock);
    EXPECT_EQ(2u, st.frame_length);

    /* ICP cells: the last received is the entry before the engine's next slot */
    const uintptr_t area = ima().common - 32768;
    // The next receive slot is 5, so the last cell is entry 4. Cells take 64 bytes and group 0's
    // received ones start at entry 256, its transmitted ones at entry 0: the two cells lie at 64 *
    // 260 and 64 * 9.
    set_word(b, 180, 5);
    set_word(b, 512, word(b, 512) | 9u << 16); /* the transmitted cell the engine names */
    set_word(area + 64 * (256 + 4), 0, 0xAAAA0001u);
    set_word(area + 64 * 9, 0, 0xBBBB0002u);
    ZV_ima_icp_cell rx{}, tx{};
    ASSERT_EQ(ZV_OK, ZV_ImaGroupIcp(group_, &rx, &tx, 0xFF17));
    EXPECT_EQ(0xAAu, rx.octet[0]);
    EXPECT_EQ(0x01u, rx.octet[3]);
    EXPECT_EQ(0xBBu, tx.octet[0]);

    ZV_ima_group_statistics gs{};
    ZVI_atm_record *a = atm();
    ASSERT_NE(0u, a->group[4].phy_stats.host);
    // Each PHY has 32 bytes of counters, with the received cells at +12; group 0 uses PHY
    // phy_base.
    const uintptr_t cells = a->group[4].phy_stats.host + uintptr_t{ima().phy_base} * 32u + 12;
    zvl_be_store32(cells, 0xFFFFFFF0u);
    ASSERT_EQ(ZV_OK, ZV_ImaGroupStatistics(group_, &gs));
    // A count lower than the last one read is taken as a wrap. The third read finds 0x10 again,
    // and must not count a second one.
    zvl_be_store32(cells, 0x10u);
    ASSERT_EQ(ZV_OK, ZV_ImaGroupStatistics(group_, &gs));
    ASSERT_EQ(ZV_OK, ZV_ImaGroupStatistics(group_, &gs));
    EXPECT_EQ(1u, gs.wrap_count) << "the wrap counted once";
    EXPECT_EQ(0x10u, gs.rx_cells);

    // A link set is one 32-bit word, so 32 handles are room for any set. 99 shows whether count
    // was written.
    ZV_U32 out[32], count = 99;
    ASSERT_EQ(ZV_OK, ZV_ImaGroupTranslateLinkSet(system(), 0, 0xC0000000u, 1, &count, out));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(link_handle(0), out[0]);
    EXPECT_EQ(link_handle(1), out[1]);
    EXPECT_EQ(err(ZV_ERR_CMD_UNKNOWN), ZV_ImaGroupTranslateLinkSet(system(), 0, 0xC0000000u, 2, &count, out));
    EXPECT_EQ(err(ZV_ERR_IMA_ILLEGAL_N_GROUPS), ZV_ImaGroupTranslateLinkSet(system(), 1, 0, 0, &count, out));
}

/* A receive link's last ICP cell is the 52 bytes of its link block from
   +76; a transmit-only link has none. */
TEST_F(ImaEventTest, LinkIcpCopiesTheLastReceivedCell)
{
    ASSERT_TRUE(with_links());
    ZV_ima_link tx_only = link_config(0);
    ASSERT_EQ(link_handle(2), ZV_ImaLinkAdd(group_, device(2), device(2), &tx_only));
    // Each word is a different multiple, so a word copied from the wrong place shows in the
    // octets.
    for (ZV_U32 w = 0; w < 13; w++)
        set_word(link_block(0), 76 + 4 * w, 0x01020304u * (w + 1));
    set_word(link_block(0), 76 + 52, 0xEEEEEEEEu); /* the word after the cell */
    ZV_ima_icp_cell cell;
    // The fill makes octets the call leaves unwritten stand out.
    std::memset(&cell, 0x55, sizeof cell);
    ASSERT_EQ(ZV_OK, ZV_ImaLinkIcp(link_handle(0), &cell));
    EXPECT_EQ(0x01u, cell.octet[0]);
    EXPECT_EQ(0x04u, cell.octet[3]);
    EXPECT_EQ(0x0Du, cell.octet[48]); /* the 13th word, 0x0D1A2734 */
    EXPECT_EQ(0x34u, cell.octet[51]);

    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_ImaLinkIcp(link_handle(2), &cell)) << "a transmit-only link";
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaLinkIcp(group_, &cell));
    EXPECT_TRUE(ZV_ERROR_P(ZV_ImaLinkIcp(link_handle(0), nullptr)));
}

/* The delay-buffer search counts the link's 128 entries (a 113-cell delay)
   whose first word is the key, and no entry of the next link's buffer. */
TEST_F(ImaEventTest, LinkDsSearchCountsTheLinksDelayBufferEntries)
{
    ASSERT_TRUE(with_links());
    constexpr ZV_U32 kDepth = 128, kKey = 0xC0FFEE01u;
    // Each link has 128 entries of 64 bytes, so link 1's buffer starts 8192 bytes into the delay
    // memory. Keys go to its first and last entry, and just outside both ends, to catch a search
    // that is off by one entry.
    const uintptr_t link1 = ima().delay + uintptr_t{1} * kDepth * 64u;
    set_word(link1, 0 * 64, kKey);
    set_word(link1, 5 * 64, kKey);
    set_word(link1, 127 * 64, kKey);
    set_word(link1, 6 * 64 + 4, kKey);   /* not an entry's first word */
    set_word(link1, 128 * 64, kKey);     /* link 2's first entry */
    set_word(link1 - 64, 0, kKey);       /* link 0's last entry */
    ZV_U32 count = 99;
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDsSearch(link_handle(1), kKey, &count));
    EXPECT_EQ(3u, count);
    ASSERT_EQ(ZV_OK, ZV_ImaLinkDsSearch(link_handle(1), kKey + 1, &count));
    EXPECT_EQ(0u, count);

    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaLinkDsSearch(group_, kKey, &count));
    EXPECT_TRUE(ZV_ERROR_P(ZV_ImaLinkDsSearch(link_handle(1), kKey, nullptr)));
}

/* The reset of the group statistics clears the record and the group's
   near-end and far-end failure counts, and nothing else of the record's
   source. */
TEST_F(ImaEventTest, GroupStatisticsResetClearsTheFailureCounts)
{
    ASSERT_TRUE(with_links());
    ZVI_ima_group &g = ima().groups[0];
    g.ne_failures = 4, g.fe_failures = 6;
    ZV_ima_group_statistics st;
    // A non-zero fill, so the comparison with an all-zero record fails for any field the reset
    // leaves alone.
    std::memset(&st, 0xA5, sizeof st);
    ASSERT_EQ(ZV_OK, ZV_ImaGroupStatisticsReset(group_, &st));
    const ZV_ima_group_statistics zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &st, sizeof st));
    EXPECT_EQ(0u, g.ne_failures);
    EXPECT_EQ(0u, g.fe_failures);
    // A fresh read confirms that the group's own counts were cleared and not just the caller's
    // record.
    ASSERT_EQ(ZV_OK, ZV_ImaGroupStatistics(group_, &st));
    EXPECT_EQ(0u, st.ne_failures);
    EXPECT_EQ(0u, st.fe_failures);

    g.ne_failures = 1;
    ASSERT_EQ(ZV_OK, ZV_ImaGroupStatisticsReset(group_, nullptr)) << "no record: the counts only";
    EXPECT_EQ(0u, g.ne_failures);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaGroupStatisticsReset(link_handle(0), &st));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaGroupStatisticsReset(system(), &st));
}

/* A restart resets the group: the block is set up again, the start-up
   command is posted for the links, the LASR restarts (state 3), and the
   group-reset callback hears (0, group index, 0). */
TEST_F(ImaEventTest, GroupRestartResetsTheGroup)
{
    ASSERT_TRUE(with_links());
    static ZV_U32 resets, index, first, third;
    // The expected arguments are all 0, so the statics start at 99 to tell a delivered 0 from a
    // callback that did not run.
    resets = 0, index = first = third = 99;
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_EVENT_IMA_GROUP_RESET,
                                        reinterpret_cast<ZV_callback>(+[](ZV_U32 a, ZV_U32 gi, ZV_U32 c) {
                                            resets++, first = a, index = gi, third = c;
                                        })));
    ZVI_ima_group &g = ima().groups[0];
    // Set by hand so that the reset has something to clear; the links alone do not make the group
    // operational here.
    g.operational = 1;
    set_word(block(0), 84, 0x12345678u); /* engine state, gone with the reset */
    ASSERT_EQ(ZV_OK, ZV_ImaGroupRestart(group_));
    EXPECT_EQ(1u, resets);
    EXPECT_EQ(0u, first);
    EXPECT_EQ(0u, index);
    EXPECT_EQ(0u, third);
    EXPECT_EQ(0x02000000u, word(block(0), 84)) << "the block set up again";
    EXPECT_EQ(3u, g.lasr_state);
    EXPECT_EQ(1u, g.restart);
    EXPECT_EQ(0u, g.operational);
    EXPECT_EQ(0xC0000000u, g.lasr_links);
    (void)ZV_ControlRegister(ZV_EVENT_IMA_GROUP_RESET, nullptr);

    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaGroupRestart(system()));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ImaGroupRestart(link_handle(0)));
}

} // namespace
