// VC groups on a TDM line's ATM device in VC-group shaping mode: the record
// free list, the group's TPT entry and CTDs (a UBR+ group's PCR CTD first),
// the host commands, modify by mask, delete, a failed create giving back
// what it took, and channels queueing in their group's TPT entry.
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_host_cmd.h"
#include "layer_2/atm/core/zvi_atm_ctd.h"
#include "layer_2/atm/core/zvi_atm_vc_group.h"
#include "support/error_capture.h"
#include "zdrv_atm_core.h"
#include "zsim_atm.h"

namespace {

// Every test here calls ready_groups first. The helpers index the driver's records straight from a
// handle without checking it, so they may be given only the handle of a group that was created.
class AtmVcGroupTest : public AtmChannelTest {
protected:
    ::testing::AssertionResult ready_groups(ZV_U16 groups)
    {
        // The group count decides how many creates succeed before the driver runs out: with 3, the
        // fourth is refused.
        Setup s;
        s.hier_groups = groups;
        s.device_hier_mode = 2;
        if (auto r = ready(s); !r)
            return r;
        shaped_wheels();
        return ::testing::AssertionSuccess();
    }
    static ZVI_vc_group &record(ZV_handle g) { return atm()->vc_group_base[zvi::handle_index(g)]; }
    // Walks the record's own list and keeps its order. Tests rely on that, since element 0 is the
    // CTD whose offset the single disable command carries.
    static std::vector<ZV_U32> group_ctds(ZV_handle g)
    {
        std::vector<ZV_U32> v;
        for (const ZVI_atm_desc_node *n = record(g).ctds; n; n = n->next)
            v.push_back(n->offset);
        return v;
    }
    /* The group commands as the firmware took them. */
    std::vector<zsim::AtmFirmware::Command> group_commands() { return chip.block<zsim::AtmFirmware>().vc_group_commands(); }
    // Builds the expected command word: cmd from bit 18 up, the CTD bus at bit 16 and the group's
    // TPT entry in the low 16 bits. The tests pass 0 for enable and 1 for disable, so the two
    // words differ by 0x40000.
    ZV_U32 command(ZV_U32 cmd, ZV_handle g) const
    {
        return ZVI_VC_GROUP_CMD | cmd << 18 | ZV_U32{atm()->ctd_bus} << 16 | record(g).tpt;
    }
    // The shaping parameters are members because a ZV_atm_vc_group holds just a pointer to them,
    // which must stay valid while the configuration is used.
    ZV_atm_shaping_unshaped unshaped_group_{1};
    ZV_atm_shaping_pcr cbr_{1000, 0, ZV_ATM_NO_POLLING};
    ZV_atm_shaping_ubr_plus ubr_{1000, 4000, 100, 0, 1000, 1000, 0, 1, {0, 0}};
};

TEST_F(AtmVcGroupTest, RecordsComeFromHeadToTail)
{
    ASSERT_TRUE(ready_groups(3));
    ZV_atm_vc_group c{ZV_ATM_SHAPING_UNSHAPED, &unshaped_group_, 0, 0};
    std::vector<ZV_handle> made;
    for (ZV_U32 i = 0; i < 3; i++) {
        made.push_back(ZV_VcGroupCreate(device_handle(), &c));
        // A group's handle is 0x8C400000 with the record index in the low bits, so a fresh list
        // hands out indices 0, 1 and 2.
        EXPECT_EQ(0x8C400000u | i, made.back());
    }
    zdrv_test::ErrorCapture errors;
    // Record 3 is still on the free list at this point, as the create after the delete shows, but
    // the last free record is not handed out.
    EXPECT_EQ(err(ZV_ERR_VC_GROUP_UNAVAILABLE), ZV_VcGroupCreate(device_handle(), &c));
    // The freed record 1 goes behind record 3. Record 3 is then no longer the last one, so the
    // next create takes it and record 1 becomes the one held back.
    ASSERT_EQ(ZV_OK, ZV_VcGroupDelete(made[1]));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_VcGroupDelete(made[1])) << "deleted";
    EXPECT_EQ(0x8C400003u, ZV_VcGroupCreate(device_handle(), &c)) << "the old tail first";
    EXPECT_EQ(err(ZV_ERR_VC_GROUP_UNAVAILABLE), ZV_VcGroupCreate(device_handle(), &c)) << "the freed record is the tail";
    // The index comes from the handle's bits alone, for no group 5 was made: 0x8000 | 5 = 32773. A
    // handle of another class yields 0xFFFE.
    EXPECT_EQ(32773u, ZV_VcGroupIndex(0x8C400005u));
    EXPECT_EQ(0xFFFEu, ZV_VcGroupIndex(0x04000005u));
    ZV_U32 v = 0;
    // A group starts out disabled, before any enable or disable command has been sent.
    EXPECT_EQ(ZV_OK, ZV_VcGroupStatus(made[0], ZV_VC_GROUP_STATUS_DISABLED, &v));
    EXPECT_EQ(1u, v);
    EXPECT_EQ(ZV_OK, ZV_VcGroupStatus(made[0], ZV_VC_GROUP_STATUS_DEVICE, &v));
    EXPECT_EQ(device_handle(), v);
    EXPECT_EQ(err(ZV_ERR_UNSUPPORTED_COMMAND), ZV_VcGroupStatus(made[0], 2, &v));
}

TEST_F(AtmVcGroupTest, RefusalsBeforeAnythingIsTaken)
{
    ASSERT_TRUE(ready_groups(2));
    // The VBR configuration points at CBR parameters, which does no harm because its type is
    // refused.
    ZV_atm_vc_group vbr{ZV_ATM_SHAPING_VBR, &cbr_, 0, 0}, ok{ZV_ATM_SHAPING_CBR, &cbr_, 0, 0};
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_TYPE), ZV_VcGroupCreate(device_handle(), &vbr));
    EXPECT_EQ(err(ZV_ERR_DEVICE), ZV_VcGroupCreate(port_handle(), &ok));
    /* a create that runs out of CTDs gives back its record, TPT entry and first CTD */
    const std::vector<ZV_U32> before = free_ctds();
    ZVI_atm_desc_list &list = atm()->ctd[ZVI_ATM_CTD_32];
    // Cuts the free list in two by hand: keep ends up as a list of one CTD, and rest remembers the
    // others so that they can be joined again.
    ZVI_atm_desc_node *keep = list.head;
    list.head = list.head->next; /* one CTD left: a UBR+ group needs two */
    keep->next = nullptr;
    ZV_atm_vc_group ubr{ZV_ATM_SHAPING_UBR_PLUS, &ubr_, 0, 0};
    ZVI_atm_desc_node *rest = list.head;
    list.head = keep;
    keep->next = nullptr;
    // The create takes keep as its first CTD, finds the list empty for the second and has to undo
    // all it did.
    EXPECT_EQ(err(ZV_ERR_CTD), ZV_VcGroupCreate(device_handle(), &ubr));
    EXPECT_EQ(keep, list.head) << "the CTD is back";
    // The remainder must be linked back before the comparison, or free_ctds would see a single
    // CTD.
    keep->next = rest;
    EXPECT_EQ(before, free_ctds());
    // Index 0 again means that the failed create put its record back at the head. At the tail,
    // where a delete puts it, this create would have got index 1.
    const ZV_handle g = ZV_VcGroupCreate(device_handle(), &ok);
    EXPECT_EQ(0x8C400000u, g) << "the record was given back";
}

TEST_F(AtmVcGroupTest, UbrPlusGroupsHoldTwoCtds)
{
    ASSERT_TRUE(ready_groups(2));
    const std::vector<ZV_U32> free_before = free_ctds();
    ZV_atm_vc_group c{ZV_ATM_SHAPING_UBR_PLUS, &ubr_, 0, 0};
    const ZV_handle g = ZV_VcGroupCreate(device_handle(), &c);
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    const std::vector<ZV_U32> ctds = group_ctds(g);
    ASSERT_EQ(2u, ctds.size());
    // The create takes two CTDs from the head of the free list and links the second in front of
    // the first, so the group's order is the reverse of the free list's.
    EXPECT_EQ(free_before[1], ctds[0]) << "the PCR CTD, taken second, is first";
    EXPECT_EQ(free_before[0], ctds[1]);
    ASSERT_EQ(ZV_OK, ZV_VcGroupEnable(g));
    auto cmds = group_commands();
    ASSERT_EQ(2u, cmds.size()) << "one command a CTD";
    // The top bit of the word the firmware took is masked off, as command() does not build it.
    EXPECT_EQ(command(0, g), cmds[0].command & 0x7FFFFFFFu);
    EXPECT_EQ(ctds[0], cmds[0].data);
    EXPECT_EQ(ctds[1], cmds[1].data);
    /* Both CTDs name the group's TPT entry (the one its commands carry) as
       their value and carry the group variant 1 in flag bits 13-12. */
    const ZV_U32 tpt = cmds[0].command & 0xFFFFu;
    for (ZV_U32 ctd : ctds) {
        EXPECT_EQ(tpt, zvi::atm_ctd::Value::value.load(ctd_host(ctd))) << ctd;
        // The shift binds tighter than the mask, so this tests bit 12 alone.
        EXPECT_EQ(1u, zvi::atm_ctd::Queue::flags.load(ctd_host(ctd)) >> 12 & 1u) << ctd;
    }
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_VC_GROUP_NOT_DISABLED), ZV_VcGroupDelete(g));
    ASSERT_EQ(ZV_OK, ZV_VcGroupDisable(g));
    cmds = group_commands();
    // The count is cumulative: two enable commands and this one. The disable names the first CTD
    // only.
    ASSERT_EQ(3u, cmds.size()) << "one disable command";
    EXPECT_EQ(command(1, g), cmds[2].command & 0x7FFFFFFFu);
    EXPECT_EQ(ctds[0], cmds[2].data);
    // The delete needs a group at rest, and the disable command named just the first CTD, so the
    // test clears the second one's active field itself.
    zvi::atm_ctd::Queue::active.update(ctd_host(ctds[1]), 0); /* the firmware stops the second too */
    ASSERT_EQ(ZV_OK, ZV_VcGroupDelete(g));
    // The free list is back in its old order although the group held its CTDs reversed, as happens
    // when ctds[0] and then ctds[1] are put at the head.
    EXPECT_EQ(free_before, free_ctds()) << "the CTDs back at the head";
}

/* The CTD flag halfword: bits 15-14 the TQ index, bit 13 set for a TQ other
   than 0, bit 8 auto-deactivation (a CBR contract without polling). */
constexpr ZV_U32 kVcgTqBits = 0xE000u, kVcgAutoDeactivate = 0x100u;

TEST_F(AtmVcGroupTest, ModifyMasks)
{
    ASSERT_TRUE(ready_groups(2));
    ZV_atm_vc_group c{ZV_ATM_SHAPING_CBR, &cbr_, 0, 1};
    const ZV_handle g = ZV_VcGroupCreate(device_handle(), &c);
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    using zvi::atm_ctd::Queue;
    const uintptr_t ctd = ctd_host(group_ctds(g)[0]);
    const ZV_U32 before = zvl_be_load32(ctd + 0x14);
    const ZV_U32 queue_word = Queue::queue.load(ctd);
    EXPECT_EQ(0x6000u, Queue::flags.load(ctd) & kVcgTqBits) << "TQ 1";
    EXPECT_EQ(kVcgAutoDeactivate, Queue::flags.load(ctd) & kVcgAutoDeactivate) << "no polling";

    ZV_atm_shaping_pcr faster{4000, 0, 500};
    // This one configuration carries both the new shaping and TQ 2; the mask of each call decides
    // which of them is applied.
    ZV_atm_vc_group m{ZV_ATM_SHAPING_CBR, &faster, 0, 2};
    struct Case {
        const char *what;
        bool enabled;
        ZV_U32 mask, code;
    } const cases[] = {
        {"bit 2 on a disabled group", false, 4, ZV_ERR_VC_GROUP_MOD_INVALID_COMMAND},
        {"shaping on a disabled group", false, 1, 0},
        {"shaping on the fly of an enabled group", true, 0x40000000u, 0},
        {"shaping of an enabled group", true, 1, ZV_ERR_VC_GROUP_NOT_DISABLED},
        {"bit 2 on an enabled group", true, 4, ZV_ERR_VC_GROUP_NOT_DISABLED},
        {"the queue of a disabled group", false, 2, 0},
    };
    // The cases run in order on one group and their effects add up. The active field is set by
    // hand to make the group look enabled or disabled. Bit 2 gets a different error in each state,
    // so the enabled check comes before the check of the mask. The last case leaves the group
    // disabled, which the later modifies need.
    for (const Case &k : cases) {
        Queue::active.update(ctd, k.enabled ? 1u : 0u);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(k.code ? err(k.code) : ZV_status{ZV_OK}, ZV_VcGroupModify(g, k.mask, &m)) << k.what;
    }
    EXPECT_NE(before, zvl_be_load32(ctd + 0x14)) << "new increments";
    EXPECT_EQ(0u, Queue::flags.load(ctd) & kVcgAutoDeactivate) << "polling 500: the old auto-deactivation is gone";
    EXPECT_EQ(0xA000u, Queue::flags.load(ctd) & kVcgTqBits) << "TQ 2, none of TQ 1's bits left";
    EXPECT_EQ(queue_word, Queue::queue.load(ctd)) << "the device's TPT entry and the wheel stay";
    EXPECT_EQ(2u, record(g).tx_queue);

    m.tx_queue = 0;
    ASSERT_EQ(ZV_OK, ZV_VcGroupModify(g, 2, &m));
    EXPECT_EQ(0u, Queue::flags.load(ctd) & kVcgTqBits) << "TQ 0";
    EXPECT_EQ(queue_word, Queue::queue.load(ctd));
    EXPECT_EQ(0u, record(g).tx_queue);

    ZV_atm_vc_group other{ZV_ATM_SHAPING_UNSHAPED, &unshaped_group_, 0, 0};
    zdrv_test::ErrorCapture errors;
    // The group is disabled here and the mask is a valid one, so the refusal can come only from
    // the type, which differs from the CBR it was created with.
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_VcGroupModify(g, 1, &other)) << "another shaping type";
}

TEST_F(AtmVcGroupTest, ChannelsQueueInTheirGroupsEntry)
{
    ASSERT_TRUE(ready_groups(2));
    ZV_atm_vc_group c{ZV_ATM_SHAPING_UNSHAPED, &unshaped_group_, 0, 0};
    const ZV_handle g = ZV_VcGroupCreate(device_handle(), &c);
    ASSERT_FALSE(ZV_ERROR_P(g));
    ZV_ch_aal5 &cfg = aal5(0, 40);
    // The channel names its group by index, 0x8000 plus the record number, and not by handle.
    cfg.hier_group = ZV_VcGroupIndex(g);
    const ZV_handle ch = create(1, ZV_CHANNEL_AAL5, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(ch)) << std::hex << ch;
    // The queue field holds the TPT entry above its two low bits, so the shift leaves the entry
    // number to compare with the group's.
    EXPECT_EQ(record(g).tpt, zvi::atm_ctd::Queue::queue.load(ctd_host(ctds(ch)[0])) >> 2);
    ZV_ch_aal5 &none = aal5(0, 41);
    // The next index is in the range of groups set up here, but no group was created under it.
    none.hier_group = ZV_VcGroupIndex(g) + 1;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_BAD_SHAPING_GROUP), create(1, ZV_CHANNEL_AAL5, &none)) << "no such group";
    /* The group stays while a channel is shaped through it. */
    EXPECT_EQ(err(ZV_ERR_CHANNEL_NOT_DELETED), ZV_VcGroupDelete(g));
    // The refused delete must leave the record marked as created, or the delete after the channel
    // is gone would fail on its handle.
    EXPECT_EQ(1u, record(g).created);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(ch));
    EXPECT_EQ(ZV_OK, ZV_VcGroupDelete(g));
}

/* A flush gives the group's TPT entry back as the create cleared it (its
   software queues emptied) and answers ZV_OK; a handle other than a VC
   group's is refused before anything is touched. */
TEST_F(AtmVcGroupTest, FlushClearsTheGroupsEntry)
{
    ASSERT_TRUE(ready_groups(2));
    ZV_atm_vc_group c{ZV_ATM_SHAPING_UNSHAPED, &unshaped_group_, 0, 0};
    const ZV_handle g = ZV_VcGroupCreate(device_handle(), &c);
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    const uintptr_t entry = ZVI_TptEntryHost(0, record(g).tpt);
    ASSERT_NE(0u, entry);
    // The snapshot is taken straight after the create, so it is the cleared state that a flush has
    // to restore.
    std::vector<ZV_U32> cleared(ZVI_TPT_ENTRY_BYTES / 4);
    for (ZV_U32 w = 0; w < cleared.size(); w++)
        cleared[w] = zvl_be_load32(entry + 4 * w);
    zvl_be_store32(entry, 0); /* no queue holds a CTD */
    // Each word gets its own number in the pattern, for example 0xA5A50003 in word 3, so a word
    // left alone or written from the wrong place shows up.
    for (ZV_U32 w = 1; w < cleared.size(); w++)
        zvl_be_store32(entry + 4 * w, 0xA5A50000u | w);
    EXPECT_EQ(ZV_OK, ZV_VcGroupFlush(g));
    for (ZV_U32 w = 0; w < cleared.size(); w++)
        EXPECT_EQ(cleared[w], zvl_be_load32(entry + 4 * w)) << "word " << w;
    EXPECT_EQ(ZV_OK, ZV_VcGroupFlush(g)) << "again: nothing queued";

    const std::vector<ZV_U32> ctds_before = group_ctds(g);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_VcGroupFlush(device_handle()));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_VcGroupFlush(0));
    EXPECT_EQ(ctds_before, group_ctds(g));
    ASSERT_EQ(ZV_OK, ZV_VcGroupDelete(g)) << "a flushed group is still deleted as any";
}

} // namespace
