// AAL0 groups: the member kinds, the statistics pool and its order, the
// statistics of a member, the lookup modes a member needs, and the members'
// hash entries as the group channel is enabled and disabled.
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "layer_2/atm/core/zvi_atm_aal0_group.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "support/error_capture.h"
#include "zdrv_aal0_group.h"

namespace {

// Tests call grouped() first, since every other helper works on group_, then build records with
// member() and pass them to add(). Results are read back from the driver's own state: listed() and
// stat_of() walk the member list in the channel context, and hash_names_a_channel() probes the
// lookup hash.
class AtmAal0GroupTest : public AtmChannelTest {
protected:
    ::testing::AssertionResult grouped(ZV_U16 members)
    {
        Setup s;
        // The number sizes the pool of statistics entries. After grouped(3), a fourth counted
        // member is refused with ZV_ERR_ALLOCATION, while a member with count 0 still fits.
        s.members = members;
        if (auto r = ready(s); !r)
            return r;
        group_ = create(0, ZVI_ATM_PROTO_AAL0_GROUP, &aal0(0, 40));
        // create() returns a handle or an error status in the same value, so group_ must pass this
        // check before it is used as a handle.
        if (ZV_ERROR_P(group_))
            return ::testing::AssertionFailure() << "group channel " << std::hex << group_;
        return ::testing::AssertionSuccess();
    }
    /* A member record that stays put. */
    ZV_aal0_group_member &member(ZV_U16 vci, ZV_U8 count = 1, ZV_U8 kind = 0)
    {
        // The record points at its VPI/VCI pair, so neither may move while the test runs.
        // emplace_back on a deque leaves references to existing elements valid; a vector could
        // relocate them and leave m.vpivci dangling.
        ZV_aal0_group_member_vpivci &v = pairs_.emplace_back();
        v.vpi = 0, v.vci = vci, v.count = count;
        ZV_aal0_group_member &m = members_.emplace_back();
        m.kind = kind, m.vpivci = &v;
        return m;
    }
    ZV_status add(ZV_aal0_group_member &m) { return ZV_Aal0GroupMemberAdd(group_, device_handle(), &m); }
    size_t listed() const
    {
        size_t n = 0;
        const ZVI_aal0_group *g = ZVI_AtmChannelContext(group_)->aal0_group;
        for (const ZVI_aal0_member *m = g ? g->head : nullptr; m; m = m->next)
            n++;
        return n;
    }
    ZV_S32 stat_of(const ZV_aal0_group_member &mm) const
    {
        // The match is by VCI alone, so members whose entries a test compares need different VCIs.
        // An unlisted member gives -2, which cannot be confused with 0, the value for no entry.
        const ZVI_aal0_group *g = ZVI_AtmChannelContext(group_)->aal0_group;
        for (const ZVI_aal0_member *m = g ? g->head : nullptr; m; m = m->next)
            if (m->vci == mm.vpivci->vci)
                return m->stat;
        return -2;
    }
    /* The hash as oracle: an entry that names a channel refuses a create of its key. */
    static bool hash_names_a_channel(ZV_U16 vci, ZV_U32 stat)
    {
        const ZVI_device_record *head = zvi::ChipContext::of(0).find<zvi::slot::Device>(zvi::handle_index(device_handle()));
        const auto *d = zvi::device_record<ZVI_atm_device>(const_cast<ZVI_device_record *>(head));
        // The probe tries to insert the same key for channel 0x1234. A refusal with
        // ZV_ERR_CH_ALREADY_CREATED means the key already names a channel; if the insert succeeds,
        // the probe's own entry has to come out again or it would be found by later lookups. Any
        // other error also reads as false.
        const ZV_status s = ZVI_AtmLookupHashInsertMemberStat(d, 0, vci, stat, 0x1234, 0, 0);
        if (s == ZV_OK)
            (void)ZVI_AtmLookupHashRemoveMemberStat(d, 0, vci, stat, 0);
        return s == ZV_STATUS_OF(ZV_ERR_CH_ALREADY_CREATED);
    }

    ZV_handle group_ = 0;
    // member() appends one element to each deque, so pairs_.back() is the pair of the most
    // recently made member.
    std::deque<ZV_aal0_group_member_vpivci> pairs_;
    std::deque<ZV_aal0_group_member> members_;
};

TEST_F(AtmAal0GroupTest, TheFirstMemberSetsTheKind)
{
    ASSERT_TRUE(grouped(4));
    zdrv_test::ErrorCapture errors;
    // Kind 1 fails here although the list is empty, and the refused member must not fix the kind
    // of the group: the kind 0 member after it still has to succeed.
    EXPECT_EQ(err(ZV_ERR_AAL0_GROUP_TYPE), add(member(50, 0, 1))) << "only kind 0 is served";
    EXPECT_EQ(0u, listed());
    EXPECT_EQ(ZV_OK, add(member(51, 0, 0)));
    // The same kind 1 now gets a different error, because the group already holds a member of kind
    // 0 and the comparison with it decides.
    EXPECT_EQ(err(ZV_ERR_AAL0_GROUP_MEMBER_NOT_MATCH), add(member(52, 0, 1)));
    EXPECT_EQ(1u, listed());
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_Aal0GroupMemberAdd(create(0, ZV_CHANNEL_AAL0, &aal0(0, 41)), device_handle(),
                                                        &member(53)))
        << "a plain AAL0 channel has no members";
}

TEST_F(AtmAal0GroupTest, StatisticsEntriesRunOutAndComeBackInOrder)
{
    ASSERT_TRUE(grouped(3));
    std::vector<ZV_aal0_group_member *> m;
    for (ZV_U16 k = 0; k < 3; k++) {
        m.push_back(&member(static_cast<ZV_U16>(50 + k)));
        ASSERT_EQ(ZV_OK, add(*m.back())) << k;
        EXPECT_EQ(k + 1, stat_of(*m.back())) << "entries from 1 up; 0 means none";
    }
    zdrv_test::ErrorCapture errors;
    // Entries 1, 2 and 3 are all taken, so this counted member finds the pool empty. The count of
    // 3 below shows that it is not left on the list without an entry.
    EXPECT_EQ(err(ZV_ERR_ALLOCATION), add(member(60)));
    EXPECT_EQ(3u, listed()) << "the refused member left nothing behind";
    EXPECT_EQ(ZV_OK, add(member(61, 0))) << "a member without statistics needs no entry";

    // The frees run against the order of allocation: entry 2 goes back first, then entry 1. The
    // next two members must get 2 and then 1, which tells a first-in, first-out pool from one that
    // picks the lowest free entry or the last one freed.
    ASSERT_EQ(ZV_OK, ZV_Aal0GroupMemberDelete(group_, device_handle(), m[1]));
    ASSERT_EQ(ZV_OK, ZV_Aal0GroupMemberDelete(group_, device_handle(), m[0]));
    ZV_aal0_group_member &a = member(70), &b = member(71);
    ASSERT_EQ(ZV_OK, add(a));
    ASSERT_EQ(ZV_OK, add(b));
    EXPECT_EQ(2, stat_of(a)) << "first freed, first handed out";
    EXPECT_EQ(1, stat_of(b));
    // m[0] was deleted above, so a second delete finds no such member; it must not put entry 1
    // back in the pool while b is using it.
    EXPECT_EQ(err(ZV_ERR_AAL0_GROUP_MEMBER_MISSING), ZV_Aal0GroupMemberDelete(group_, device_handle(), m[0]));
}

TEST_F(AtmAal0GroupTest, MemberStatistics)
{
    ASSERT_TRUE(grouped(2));
    ZV_aal0_group_member &counted = member(50), &plain = member(51, 0);
    ASSERT_EQ(ZV_OK, add(counted));
    ASSERT_EQ(ZV_OK, add(plain));
    ZV_stats_aal0_rx_member st{};
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ALL0_MEMBER_STAT_NOT_ALLOCATED),
              ZV_Aal0GroupMemberStatistics(group_, device_handle(), &plain, &st));
    EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_Aal0GroupMemberStatistics(group_, device_handle(), &counted, nullptr));

    // Entries are 16 bytes and indexed by the member's statistics number, so entry 1 starts 16
    // bytes into the table. The test uses the count at offset 0, the enable bit at offset 4 and
    // the group's channel index at offset 8, all big-endian.
    const uintptr_t e = atm()->member_stats.host + 16u * static_cast<ZV_U32>(stat_of(counted));
    EXPECT_EQ(1u, zvl_be_load32(e + 4) & 1u) << "counting on";
    EXPECT_EQ(zvi::handle_index(group_), zvl_be_load16(e + 8));
    zvl_be_store32(e, 0xFFFFFFF0u); /* the firmware counts */
    // This read makes 0xFFFFFFF0 the last value seen. The next read finds 5, which is smaller, so
    // one wrap is carried into cells[0] and cells[1] holds 5. Without this read in between, the
    // wrap could not be noticed.
    ASSERT_EQ(ZV_OK, ZV_Aal0GroupMemberStatistics(group_, device_handle(), &counted, &st));
    zvl_be_store32(e, 5);
    ASSERT_EQ(ZV_OK, ZV_Aal0GroupMemberStatistics(group_, device_handle(), &counted, &st));
    EXPECT_EQ(1u, st.cells[0]) << "the counter wrapped";
    EXPECT_EQ(5u, st.cells[1]);
    // The reset clears both the caller's totals and the counter in the entry, but the enable bit
    // must still be set afterwards or the member would stop counting.
    ASSERT_EQ(ZV_OK, ZV_Aal0GroupMemberStatisticsReset(group_, device_handle(), &counted, &st));
    EXPECT_EQ(0u, st.cells[0] | st.cells[1]);
    EXPECT_EQ(0u, zvl_be_load32(e));
    EXPECT_EQ(1u, zvl_be_load32(e + 4) & 1u) << "counting on again";
}

TEST_F(AtmAal0GroupTest, DirectLookupDevicesTakeNoMembers)
{
    ASSERT_TRUE(grouped(2));
    /* TDM devices take no direct lookup: the device record is set to it here. */
    ZVI_device_record *head = zvi::ChipContext::of(0).find<zvi::slot::Device>(zvi::handle_index(device_handle()));
    ASSERT_NE(nullptr, head);
    ZVI_atm_device *d = zvi::device_record<ZVI_atm_device>(head);
    zdrv_test::ErrorCapture errors;
    // Both direct modes must be refused before the member is linked in, hence the empty list after
    // each try.
    for (ZV_U8 lookup : {ZVI_ATM_LOOKUP_DIRECT, ZVI_ATM_LOOKUP_DIRECT_VALUE}) {
        d->lookup_mode = lookup;
        EXPECT_EQ(err(ZV_ERR_AAL0_GROUP_ADDR_LOOKUP_NOT_MATCH), add(member(50))) << int{lookup};
        EXPECT_EQ(0u, listed());
    }
    // With the mode back at hash, the same VCI 50 is accepted, so the refusals above came from the
    // lookup mode and not from the member record.
    d->lookup_mode = ZVI_ATM_LOOKUP_HASH;
    EXPECT_EQ(ZV_OK, add(member(50)));
}

TEST_F(AtmAal0GroupTest, EnableAndDisableProgramTheMembersHashEntries)
{
    ASSERT_TRUE(grouped(4));
    ZV_aal0_group_member &a = member(50), &b = member(51, 0);
    ASSERT_EQ(ZV_OK, add(a));
    ASSERT_EQ(ZV_OK, add(b));
    // The statistics index is part of the hash key, so probes for a must pass its real index.
    // Member b has no entry and is probed with 0.
    const ZV_U32 sa = static_cast<ZV_U32>(stat_of(a));
    EXPECT_FALSE(hash_names_a_channel(50, sa)) << "a disabled group names no channel";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(group_));
    EXPECT_TRUE(hash_names_a_channel(50, sa));
    EXPECT_TRUE(hash_names_a_channel(51, 0));
    {
        zdrv_test::ErrorCapture raised;
        // Enabling again must neither fail on the entries that already name the channel nor raise
        // an error on the way, so the capture has to stay empty.
        EXPECT_EQ(ZV_OK, ZV_ChannelEnable(group_)) << "a second enable finds the entries as the first left them";
        EXPECT_TRUE(raised.empty());
    }
    EXPECT_TRUE(hash_names_a_channel(50, sa));
    EXPECT_TRUE(hash_names_a_channel(51, 0));
    ZV_aal0_group_member &c = member(52, 0);
    // The group is already enabled, so the add itself has to program an entry that names the
    // channel; no later enable will do it.
    ASSERT_EQ(ZV_OK, add(c)) << "added while enabled";
    EXPECT_TRUE(hash_names_a_channel(52, 0));
    ASSERT_EQ(ZV_OK, ZV_Aal0GroupMemberDelete(group_, device_handle(), &c));
    EXPECT_FALSE(hash_names_a_channel(52, 0)) << "deleted with its entry";
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(group_));
    EXPECT_FALSE(hash_names_a_channel(50, sa));
    EXPECT_FALSE(hash_names_a_channel(51, 0));
    chip.advance_us(100000);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(group_)) << "the members go with the group";
    ZV_U32 index = 0;
    EXPECT_EQ(ZV_OK, ZVI_GetAal0MemberStat(atm(), &index)) << "the entries came back";
}

/* A whole-VP member's VP lookup entry (channel in the low half, value in the
   high half): channel 0xFFFF and value 0 while the group is disabled, the
   statistics mark 0xFFFE and the entry's index while it is enabled. */
TEST_F(AtmAal0GroupTest, ACountedVpMemberIsSteeredOnlyWhileTheGroupIsEnabled)
{
    Setup s;
    s.members = 2;
    s.lookup = 4; /* hash lookup with VP lookup */
    ASSERT_TRUE(ready(s));
    group_ = create(0, ZVI_ATM_PROTO_AAL0_GROUP, &aal0(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(group_)) << std::hex << group_;
    ZV_aal0_group_member &vp = member(0);
    // member() takes a 16-bit VCI, so the whole-VP value is patched into the pair afterwards. This
    // must happen before add(), and before another member() call changes what back() refers to.
    pairs_.back().vpi = 9, pairs_.back().vci = 0x80000000u; /* a whole VP */
    ASSERT_EQ(ZV_OK, add(vp)) << "added while disabled";
    const ZV_S32 stat = stat_of(vp);
    ASSERT_GT(stat, 0) << "counted members take an entry";
    const ZVI_atm_device &d =
        *zvi::device_record<ZVI_atm_device>(zvi::find<zvi::slot::Device>(0, zvi::handle_index(device_handle())));
    ASSERT_NE(0u, atm()->vp[d.lookup_group]);
    // Each device key owns 4096 entries of 4 bytes, one for each VPI. VPI 9 lies at byte 36 for
    // key 0 and at (4096 + 9) * 4 = 16420 for key 1.
    const uintptr_t e = atm()->vp[d.lookup_group] + (uintptr_t{ZVI_AtmDeviceKey(&d, 0)} * 4096 + 9) * 4;
    EXPECT_EQ(0x0000FFFFu, zvl_be_load32(e)) << "a disabled group steers nothing";
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(group_));
    // The shift binds tighter than the OR, so statistics index 1 gives 0x0001FFFE.
    EXPECT_EQ(static_cast<ZV_U32>(stat) << 16 | 0xFFFEu, zvl_be_load32(e));
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(group_));
    EXPECT_EQ(0x0000FFFFu, zvl_be_load32(e));
}

} // namespace
