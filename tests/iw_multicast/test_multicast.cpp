// Multicast groups, members and aggregations through the real module table:
// the chain of member records against a list model after every change (with
// failed aggregation updates), member limits, edit sizes, protection
// entries, statistics and the table limits of the interworking init.
#define ZVI_SOURCE "../tests/iw_multicast/test_multicast"
#include <algorithm>
#include <vector>

#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw/multicast/zvi_iw_multicast.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "support/error_capture.h"
#include "zdrv_iw_multicast.h"
#include "zdrv_iw_protection.h"
#include "zdrv_qnode.h"
#include "zdrv_system.h"
#include "zdrv_memory.h"

namespace {

class McTest : public FlowAggTest {
protected:
    void TearDown() override
    {
        ZVI_IwMcTestFailUpdate(0, 0);
        FlowAggTest::TearDown();
    }

    ::testing::AssertionResult mc_up(ZV_U32 members = 16, ZV_U8 enhanced = 0, ZV_U16 groups = 4, ZV_U32 bridging = 1)
    {
        without_feature(188);
        iw_config_ = bridgedemo_iw();
        iw_config_.max_bridging_systems = bridging;
        iw_config_.max_aggs = 24;
        iw_config_.max_mc_groups = groups;
        iw_config_.max_mc_members = members;
        iw_config_.enhanced_mc_member_stats = enhanced;
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "ZV_SysInit " << std::hex << status();
        ZV_qnode_iw_mcq mcq{1, 6, 64, 200, 0};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW_MULTICAST, &mcq);
        if (ZV_ERROR_P(qnode_))
            return ::testing::AssertionFailure() << "queue node " << std::hex << qnode_;
        return ::testing::AssertionSuccess();
    }

    ZV_iw_mc_group group_config(ZV_U32 flags = 0, ZV_U16 max_members = 8, ZV_U32 type = 0) const
    {
        ZV_iw_mc_group g{};
        g.group_type = type;
        g.group_flags = flags;
        g.max_members = max_members;
        g.qnode = qnode_;
        g.encaps_gap = 16;
        return g;
    }
    static ZV_iw_mc_member member(ZV_handle txfunc, ZV_U32 port = 0, ZV_U8 edit = 0)
    {
        ZV_iw_mc_member m{};
        m.txfunc = txfunc;
        m.iw_port = port;
        m.edit_size = edit;
        m.member_option = 1;
        return m;
    }
    /* A multicast aggregation of `group` (type 9 or 28). */
    static ZV_handle mc_agg(ZV_handle group, ZV_U32 type = 9)
    {
        ZV_iw_agg_multicast a{};
        a.tag = 0x99;
        a.group = group;
        a.mtu = 1500;
        return ZV_IwFlowAggregationCreate(0, type, &a);
    }
    /* A generic aggregation (type 27) as its create leaves it. */
    static ZV_handle generic()
    {
        const ZV_handle h = ZVI_GetFlowAggHandle(0, 0, ZVI_FLOW_AGG_TYPE_GENERIC);
        ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
        e->state = ZVI_FLOW_AGG_STATE_IN_USE;
        e->type = ZVI_FLOW_AGG_TYPE_GENERIC;
        e->handle = h;
        e->binding = -1;
        return h;
    }
    static ZV_handle create_group(ZV_iw_mc_group c) { return ZV_IwMcGroupCreate(0, &c); }
    static ZV_handle add_member(ZV_handle g, ZV_iw_mc_member m) { return ZV_IwMcMemberAdd(g, &m); }
    /* A host-queue aggregation: a plain member target. */
    ZV_handle target() { return create_hq(hq()); }
    /* A bridge port of a small bridging system: a member names only a port
       that exists. */
    ZV_handle live_port()
    {
        ZV_iw_sys_bridging c = small_bridging();
        const ZV_handle sys = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_BRIDGING_VLAN, &c);
        ZV_bridge_port p{};
        p.tag = 30;
        p.flow_agg = target();
        p.default_vlan = 1;
        p.max_mac_addresses = 16;
        p.port_group = 4095;
        return ZV_IwBridgingPortCreate(sys, &p);
    }

    static ZVI_iw_multicast_block &block() { return *ZVI_IwMcBlock(0); }
    static ZVI_iw_mc_member_record &rec(ZV_handle member) { return block().member[ZVI_IwMcMemberIndex(member)]; }
    static ZV_U32 next_of(ZV_handle member) { return zvl_be_load32(rec(member).record_host); }
    static ZV_U16 control(ZV_handle member) { return zvl_be_load16(rec(member).record_host + 4); }
    static ZV_U8 selector(ZV_handle member) { return zvl_be_load8(rec(member).record_host + 9); }
    static ZV_U32 head_word(ZV_handle agg) { return zvl_be_load32(ZVI_RegistryGetDpsFiwt(agg) + 32); }

    /* The chain in chip memory from the group's first record, as member handles. */
    static std::vector<ZV_handle> chip_chain(ZV_U32 head)
    {
        std::vector<ZV_handle> out;
        for (ZV_U32 a = head; a != 0 && out.size() < 64;) {
            const ZVI_iw_multicast_block &b = block();
            const ZV_U32 i = (a - b.member[0].record) / ZVI_MC_RECORD_BYTES;
            out.push_back(b.member[i].handle);
            a = zvl_be_load32(b.member[i].record_host);
        }
        return out;
    }

    ZV_handle qnode_ = 0;
};

/* The chain model: generic entries pushed in front, others appended; after
   every change the chip chain, the FIWT head word of every attached
   aggregation and the free list agree with it, also after a refused update. */
TEST_F(McTest, ChainFollowsTheListModel)
{
    ASSERT_TRUE(mc_up());
    const ZV_handle g = create_group(group_config(ZV_IW_MC_GROUP_GENERIC));
    ASSERT_EQ(0x6C000000u, g);
    const ZV_handle a1 = mc_agg(g), a2 = mc_agg(g, 28);
    ASSERT_FALSE(ZV_ERROR_P(a1)) << std::hex << a1;
    ASSERT_FALSE(ZV_ERROR_P(a2)) << std::hex << a2;
    std::vector<ZV_handle> model;
    const auto check = [&](const char *what) {
        SCOPED_TRACE(what);
        const ZV_U32 head = model.empty() ? 0 : rec(model.front()).record;
        EXPECT_EQ(model, chip_chain(head));
        EXPECT_EQ(head, head_word(a1));
        EXPECT_EQ(head, head_word(a2));
        if (!model.empty()) {
            EXPECT_EQ(0u, next_of(model.back()));
        }
    };
    const ZV_handle t1 = target(), t2 = target(), t3 = target();
    for (ZV_handle t : {t1, t2, t3}) {
        const ZV_handle m = add_member(g, member(t));
        ASSERT_FALSE(ZV_ERROR_P(m)) << std::hex << m;
        model.push_back(m);
        check("appended");
    }
    const ZV_handle gen = add_member(g, member(generic()));
    ASSERT_FALSE(ZV_ERROR_P(gen));
    EXPECT_TRUE(control(gen) & ZVI_MC_CTL_GENERIC);
    model.insert(model.begin(), gen);
    check("generic pushed in front");

    /* A refused update leaves chain, aggregations and free list as they were. */
    const ZV_S32 free_head = block().member_head;
    ZVI_IwMcTestFailUpdate(0, ZV_STATUS_OF(ZV_ERR_ZDRV));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), add_member(g, member(target())));
    EXPECT_EQ(free_head, block().member_head);
    check("refused add");
    ZVI_IwMcTestFailUpdate(0, ZV_STATUS_OF(ZV_ERR_ZDRV));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwMcMemberDelete(g, model[2]));
    check("refused delete of the middle");
    ZVI_IwMcTestFailUpdate(0, ZV_STATUS_OF(ZV_ERR_ZDRV));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwMcMemberDelete(g, model[0]));
    check("refused delete of the head");

    EXPECT_EQ(ZV_OK, ZV_IwMcMemberDelete(g, model[2]));
    model.erase(model.begin() + 2);
    check("middle deleted");
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberDelete(g, model[0]));
    model.erase(model.begin());
    check("head deleted");

    EXPECT_EQ(ZV_OK, ZV_IwMcGroupDisable(g));
    EXPECT_EQ(0u, head_word(a1));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_ALREADY_DISABLE), ZV_IwMcGroupDisable(g));
    EXPECT_EQ(ZV_OK, ZV_IwMcGroupEnable(g));
    check("enabled again");

    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_GROUP_ATTACHED_FLOW_AGG), ZV_IwMcGroupDelete(g));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a1));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a2));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_GROUP_NOT_EMPTY), ZV_IwMcGroupDelete(g));
    for (ZV_handle m : model)
        EXPECT_EQ(ZV_OK, ZV_IwMcMemberDelete(g, m));
    EXPECT_EQ(ZV_OK, ZV_IwMcGroupDelete(g));
}

/* A multicast aggregation bound to its group: no output word, the chaining
   bit clear and the next stage 0x0C, for both multicast types. */
TEST_F(McTest, AnAggregationOnAGroupNamesTheGroupsStage)
{
    ASSERT_TRUE(mc_up());
    const ZV_handle g = create_group(group_config(ZV_IW_MC_GROUP_GENERIC));
    ASSERT_FALSE(ZV_ERROR_P(g));
    for (ZV_U32 type : {9u, 28u}) {
        const ZV_handle a = mc_agg(g, type);
        ASSERT_FALSE(ZV_ERROR_P(a)) << type;
        const uintptr_t f = ZVI_RegistryGetDpsFiwt(a);
        EXPECT_EQ(0x0Cu, zvi::fiwt::PrefixWord::l2_protocol.load(f)) << type;
        EXPECT_EQ(0u, zvi::fiwt::Mode::chained.load(f)) << type;
    }
}

TEST_F(McTest, DisabledMembersDoNotCountUntilEnabledAgain)
{
    ASSERT_TRUE(mc_up());
    const ZV_handle g = create_group(group_config(0, 2));
    const ZV_handle m1 = add_member(g, member(target()));
    const ZV_handle m2 = add_member(g, member(target()));
    ASSERT_FALSE(ZV_ERROR_P(m1) || ZV_ERROR_P(m2));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_NO_FREE_MEMBER), add_member(g, member(target())));
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberDisable(g, m1));
    EXPECT_TRUE(control(m1) & ZVI_MC_CTL_DISABLED);
    const ZV_handle m3 = add_member(g, member(target()));
    EXPECT_FALSE(ZV_ERROR_P(m3));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_NO_FREE_MEMBER), ZV_IwMcMemberEnable(g, m1));
    EXPECT_TRUE(control(m1) & ZVI_MC_CTL_DISABLED);

    /* A member of another group is refused by name. */
    const ZV_handle other = create_group(group_config());
    const ZV_iw_mc_member opt = member(0);
    for (ZV_status s : {ZV_IwMcMemberDisable(other, m2), ZV_IwMcMemberEnable(other, m1),
                        ZV_IwMcMemberModify(other, m2, ZV_IW_MC_MEMBER_CMD_OPTION, &opt)})
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_MEMBER_NOT_IN_GROUP), s);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_MEMBER_NOT_IN_GROUP), ZV_IwMcMemberDelete(other, m2));
}

TEST_F(McTest, EditSizeLimitsAndTheGroupMaximum)
{
    ASSERT_TRUE(mc_up());
    const ZV_handle g = create_group(group_config());
    EXPECT_EQ(4u, block().group[0].max_edit_size);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_EDIT_SIZE_EXCCEED_LIMIT), add_member(g, member(target(), 0, 129)));
    const ZV_handle m = add_member(g, member(target(), 0, 10));
    ASSERT_FALSE(ZV_ERROR_P(m));
    EXPECT_EQ(10u, zvl_be_load8(rec(m).record_host + 6));
    const ZV_handle big = add_member(g, member(target(), 0, 128));
    ASSERT_FALSE(ZV_ERROR_P(big));
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberDelete(g, big));
    EXPECT_EQ(128u, block().group[0].max_edit_size) << "never lowered";

    /* Mode changes: bit 4 follows mode 2 and leaves with it, bit 12 follows mode 1. */
    ZV_iw_mc_member c = member(0);
    c.member_mode = 2;
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberModify(g, m, ZV_IW_MC_MEMBER_CMD_MODE, &c));
    EXPECT_EQ(ZVI_MC_CTL_MODE_2, control(m) & (ZVI_MC_CTL_MODE_2 | ZVI_MC_CTL_HOST));
    c.member_mode = 1;
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberModify(g, m, ZV_IW_MC_MEMBER_CMD_MODE, &c));
    EXPECT_EQ(ZVI_MC_CTL_HOST, control(m) & (ZVI_MC_CTL_MODE_2 | ZVI_MC_CTL_HOST));

    /* Group limits and configuration checks. */
    ZV_iw_mc_group bad = group_config();
    bad.encaps_gap = 65;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_ENCAPS_GAP_LARGER_THAN_BUFFER_OFFSET), ZV_IwMcGroupCreate(0, &bad));
    bad = group_config();
    bad.qnode = qnode_ & ~(0x3Fu << 20);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_QNODE), ZV_IwMcGroupCreate(0, &bad));
}

/* A member on a protection node gets one entry per protection path. */
TEST_F(McTest, ProtectionMembersTakeOneEntryPerPath)
{
    ASSERT_TRUE(mc_up(32));
    ZV_iw_agg_protection_switch p{};
    p.node_level = 2;
    p.path[0].flow_agg = generic();
    p.path[1].flow_agg = generic();
    const ZV_handle node = ZV_IwFlowAggregationCreate(0, 29, &p);
    ASSERT_FALSE(ZV_ERROR_P(node)) << std::hex << node;
    struct Case {
        ZV_U8 hierarchy;
        std::vector<ZV_U8> selectors;
    };
    const Case cases[] = {{3, {4, 6, 5, 7}}, {2, {4, 6}}, {1, {4, 5}}, {0, {4}}};
    const ZV_handle g = create_group(group_config(ZV_IW_MC_GROUP_GENERIC));
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.hierarchy));
        ZVI_IwFlowAggEntry(node)->service.ps_hierarchy = c.hierarchy;
        const ZV_S32 free_head = block().member_head;
        const ZV_handle m = add_member(g, member(node));
        ASSERT_FALSE(ZV_ERROR_P(m)) << std::hex << m;
        EXPECT_EQ(1u, block().group[0].member_count);
        std::vector<ZV_U8> got{selector(m)};
        for (ZV_U32 k = 0; k < rec(m).companion_count; k++)
            got.push_back(selector(rec(m).companions[k]));
        EXPECT_EQ(c.selectors, got);
        EXPECT_TRUE(rec(m).flags & ZVI_MC_MEMBER_PROTECTION);
        /* a modify keeps the selectors */
        ZV_iw_mc_member opt = member(0);
        opt.member_option = 3;
        EXPECT_EQ(ZV_OK, ZV_IwMcMemberModify(g, m, ZV_IW_MC_MEMBER_CMD_OPTION, &opt));
        EXPECT_EQ(c.selectors.front(), selector(m));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_MEMBER_NOT_DISABLED),
                  ZV_IwMcMemberModify(g, m, ZV_IW_MC_MEMBER_CMD_TXFUNC, &opt));
        EXPECT_EQ(ZV_OK, ZV_IwMcMemberDisable(g, m));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_PROTECTION_SWITCH_MOD_COMMAND_UNSUPPORTED),
                  ZV_IwMcMemberModify(g, m, ZV_IW_MC_MEMBER_CMD_TXFUNC, &opt));
        EXPECT_EQ(ZV_OK, ZV_IwMcMemberDelete(g, m));
        EXPECT_EQ(-1, block().group[0].first);
        EXPECT_NE(free_head, block().member_head) << "entries back at the tail";
    }
    /* A generic member needs a generic group: its entries go back. */
    const ZV_handle plain = create_group(group_config());
    const ZV_S32 free_head = block().member_head;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_GROUP_GENERIC_MEMBER_ON_NON_GENERIC_GROUP),
              add_member(plain, member(node)));
    EXPECT_EQ(free_head, block().member_head);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_GENERIC_MC_FLOW_CONNECTED_TO_NON_GENERIC_GROUP), mc_agg(plain, 28));
    EXPECT_FALSE(ZV_ERROR_P(mc_agg(plain, 9)));
}

TEST_F(McTest, PortUniquenessInGroupTypesOneAndThree)
{
    ASSERT_TRUE(mc_up());
    const ZV_handle port = live_port();
    ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
    for (ZV_U32 type : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(type);
        const ZV_handle g = create_group(group_config(0, 8, type));
        ASSERT_EQ(type, zvi::handle_subtype(g));
        const ZV_handle m = add_member(g, member(target(), port));
        ASSERT_FALSE(ZV_ERROR_P(m));
        const ZV_handle second = add_member(g, member(target(), port));
        const ZV_iw_mc_member same = member(0, port);
        if (type == 1 || type == 3) {
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_MEMBER_IW_PORT), second);
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_MEMBER_IW_PORT),
                      ZV_IwMcMemberModify(g, m, ZV_IW_MC_MEMBER_CMD_IW_PORT, &same));
        } else {
            EXPECT_FALSE(ZV_ERROR_P(second));
            EXPECT_EQ(ZV_OK, ZV_IwMcMemberModify(g, m, ZV_IW_MC_MEMBER_CMD_IW_PORT, &same));
        }
    }
}

TEST_F(McTest, HandlesCarryTwentyFourBitIndexes)
{
    for (ZV_U32 index : {0u, 0x3FFFFu, 0x40000u, 0xFFFFFFu}) {
        const ZV_handle h = ZVI_IwMcMemberHandle(1, index);
        EXPECT_EQ(ZVI_HANDLE_MC_MEMBER, zvi::handle_class(h));
        EXPECT_EQ(1u, zvi::handle_chip(h));
        EXPECT_EQ(index, ZVI_IwMcMemberIndex(h));
    }
    EXPECT_EQ(0x70100000u, ZVI_IwMcMemberHandle(0, 0x40000));
}

TEST_F(McTest, InitRefusesMoreMembersThanTheChipAddresses)
{
    EXPECT_FALSE(mc_up(ZV_IW_MC_MAX_MEMBERS + 1));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_TOO_MANY_MEMBERS), status());
    /* The refusal comes before the interworking tables are laid out. */
    if (const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(0)) {
        for (ZV_U32 k = 0; k < ZVI_IW_BASE_WORDS; k++)
            EXPECT_EQ(0u, bases[k]) << k;
    }
}

TEST_F(McTest, NoGroupTableNoGroup)
{
    ASSERT_TRUE(mc_up(4, 0, 0));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_NO_FREE_GROUP), create_group(group_config()));
}

/* ZV_SysConfigGet copies the records of groups and members in use only. */
TEST_F(McTest, ConfigCopiesReadTheRecords)
{
    ASSERT_TRUE(mc_up());
    const ZV_iw_mc_group gc = group_config(ZV_IW_MC_GROUP_MEMBER_STATS, 5, 2);
    const ZV_handle g = create_group(gc);
    const ZV_handle port = live_port();
    ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
    ZV_iw_mc_member mc = member(target(), port, 12);
    mc.member_mode = 1;
    const ZV_handle m = add_member(g, mc);
    ASSERT_FALSE(ZV_ERROR_P(m));
    const ZV_U32 greq[1] = {g};
    const uintptr_t gcopy = ZV_SysConfigGet(ZV_SYS_CONFIG_MULTICAST_GROUP, greq);
    ASSERT_FALSE(ZV_SYS_CONFIG_ERROR_P(gcopy));
    EXPECT_EQ(0, std::memcmp(&gc, reinterpret_cast<const void *>(gcopy), sizeof gc));
    ZV_ZdrvFree(reinterpret_cast<void *>(gcopy));
    const ZV_U32 mreq[2] = {g, m};
    const uintptr_t mcopy = ZV_SysConfigGet(ZV_SYS_CONFIG_MULTICAST_MEMBER, mreq);
    ASSERT_FALSE(ZV_SYS_CONFIG_ERROR_P(mcopy));
    EXPECT_EQ(0, std::memcmp(&mc, reinterpret_cast<const void *>(mcopy), sizeof mc));
    ZV_ZdrvFree(reinterpret_cast<void *>(mcopy));
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberDelete(g, m));
    EXPECT_EQ(uintptr_t{ZV_STATUS_OF(ZV_ERR_HANDLE)}, ZV_SysConfigGet(ZV_SYS_CONFIG_MULTICAST_MEMBER, mreq));
}

TEST_F(McTest, FreedGroupsComeBackLast)
{
    ASSERT_TRUE(mc_up());
    const ZV_handle g0 = create_group(group_config());
    EXPECT_EQ(ZV_OK, ZV_IwMcGroupDelete(g0));
    EXPECT_EQ(1u, zvi::handle_index(create_group(group_config())));
}

/* Counters follow their chip counters across wraps; the record size is the chip's. */
TEST_F(McTest, MemberStatisticsExtendTheChipCounters)
{
    ASSERT_TRUE(mc_up(16, 1));
    const ZV_handle g = create_group(group_config(ZV_IW_MC_GROUP_ENHANCED_STATS));
    const ZV_handle m = add_member(g, member(target()));
    ASSERT_FALSE(ZV_ERROR_P(m));
    const uintptr_t r = block().stats_host + ZVI_IwMcMemberIndex(m) * ZVI_MC_STATS_ENHANCED;
    ZV_iw_mc_member_stats s{};
    zvl_be_store32(r + 8, 0xFFFFFFF0u);
    zvl_be_store16(r + 12, 0xFFF0);
    ASSERT_EQ(ZV_OK, ZV_IwMcMemberStatistics(g, m, &s));
    zvl_be_store32(r + 8, 0x10);
    zvl_be_store16(r + 12, 0x0005);
    ASSERT_EQ(ZV_OK, ZV_IwMcMemberStatistics(g, m, &s));
    EXPECT_EQ(1u, s.counter[3][0]);
    EXPECT_EQ(0x10u, s.counter[3][1]);
    EXPECT_EQ(0u, s.counter[4][0]);
    EXPECT_EQ(0x10005u, s.counter[4][1]);
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberStatisticsReset(g, m, &s));
    EXPECT_EQ(0u, s.counter[3][1]);
    EXPECT_EQ(0u, zvl_be_load32(r + 8));

    const ZV_handle quiet = create_group(group_config(ZV_IW_MC_GROUP_STATS_A));
    const ZV_handle q = add_member(quiet, member(target()));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_MEMBER_STAT_DISABLE), ZV_IwMcMemberStatistics(quiet, q, &s));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_STAT_DISABLE), ZV_IwMcStatistics(quiet));
    const ZV_handle both = create_group(group_config(ZV_IW_MC_GROUP_STATS_A | ZV_IW_MC_GROUP_STATS_B));
    EXPECT_EQ(ZV_OK, ZV_IwMcStatistics(both));
}

/* Group flag bit 4 on a chip without the enhanced mode: the modify is taken,
   the next member change of a group with an aggregation is refused. */
TEST_F(McTest, EnhancedFlagNeedsTheChipMode)
{
    ASSERT_TRUE(mc_up());
    const ZV_handle g = create_group(group_config(ZV_IW_MC_GROUP_MEMBER_STATS));
    const ZV_handle a = mc_agg(g);
    ASSERT_FALSE(ZV_ERROR_P(a));
    const uintptr_t f = ZVI_RegistryGetDpsFiwt(a);
    EXPECT_EQ(1u << 10, zvl_be_load32(f + 8) & ((1u << 10) | (1u << 7)));
    ZV_iw_mc_group c = group_config(ZV_IW_MC_GROUP_ENHANCED_STATS);
    EXPECT_EQ(ZV_OK, ZV_IwMcGroupModify(g, ZV_IW_MC_GROUP_CMD_FLAGS, &c));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MODES_ENHANCED_MC_MEMBER_STAT_DISABLED), add_member(g, member(target())));
    EXPECT_EQ(-1, block().group[0].first);
}

} // namespace

#include "core/memory/zvi_memory.h"
#include "iw/core/zvi_iw_binding.h"
#include "iw_tx_binding/binding_fixture.h"

namespace {

/* Member targets on a committed chip whose channels, devices and PQ
   blocks are laid by hand: what a member's record says of each kind of
   target (its word at +12 and its control word at +4). */
/* The group statistics calls read and clear nothing: they answer whether
   the group counts (flag bits 1 and 2 both), for each kind of group. */
TEST_F(McTest, GroupStatisticsCallsNeedBothCountingFlags)
{
    ASSERT_TRUE(mc_up());
    struct Row {
        ZV_U32 flags;
        ZV_status expected;
    };
    const Row rows[] = {
        {0, ZV_STATUS_OF(ZV_ERR_IW_MC_STAT_DISABLE)},
        {ZV_IW_MC_GROUP_STATS_A, ZV_STATUS_OF(ZV_ERR_IW_MC_STAT_DISABLE)},
        {ZV_IW_MC_GROUP_STATS_B, ZV_STATUS_OF(ZV_ERR_IW_MC_STAT_DISABLE)},
        {ZV_IW_MC_GROUP_STATS_A | ZV_IW_MC_GROUP_STATS_B, ZV_OK},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.flags);
        const ZV_handle g = create_group(group_config(r.flags));
        ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
        EXPECT_EQ(r.expected, ZV_IwMcStatistics(g));
        EXPECT_EQ(r.expected, ZV_IwMcStatisticsReset(g));
        ASSERT_EQ(ZV_OK, ZV_IwMcGroupDelete(g));
        EXPECT_TRUE(ZV_ERROR_P(ZV_IwMcStatisticsReset(g))) << "a deleted group";
    }
    const ZV_handle g = create_group(group_config(ZV_IW_MC_GROUP_STATS_A | ZV_IW_MC_GROUP_STATS_B));
    const ZV_handle m = add_member(g, member(target()));
    ASSERT_FALSE(ZV_ERROR_P(m));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwMcStatisticsReset(m)) << "a member handle";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwMcStatisticsReset(qnode_));
}

/* Source-IP filter entries of a member in a bridging system's exact-match
   hash: one entry per (member, address), counted by the member. */
TEST_F(McTest, SourceIpEntriesInTheBridgingSystemsHash)
{
    ASSERT_TRUE(mc_up(16, 0, 4, 2));
    ZV_dfc_sys_info dfc{2, 0, 0, 0}; /* the system's DFC with an exact-match hash */
    ZV_iw_sys_bridging with_hash = classifying_bridging(&dfc, 0);
    const ZV_handle sys = ZV_IwSystemCreate(0, 2, &with_hash);
    ASSERT_FALSE(ZV_ERROR_P(sys)) << std::hex << sys;
    const ZV_handle g = create_group(group_config());
    ZV_iw_mc_member filtering = member(target());
    filtering.src_ip_filter_mode = 1;
    const ZV_handle m = add_member(g, filtering);
    const ZV_handle plain = add_member(g, member(target(), 1));
    ASSERT_FALSE(ZV_ERROR_P(m)) << std::hex << m;
    ASSERT_FALSE(ZV_ERROR_P(plain)) << std::hex << plain;

    constexpr ZV_U32 kIp = 0x0A000001u, kOther = 0x0A000002u;
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberSrcIpAdd(sys, m, kIp));
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberSrcIpAdd(sys, m, kOther));
    EXPECT_EQ(2, rec(m).src_ip_count);
    EXPECT_EQ(ZV_STATUS_OF(ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH), ZV_IwMcMemberSrcIpAdd(sys, m, kIp));
    EXPECT_EQ(2, rec(m).src_ip_count) << "a refused add counts nothing";
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberSrcIpDelete(sys, m, kIp));
    EXPECT_EQ(1, rec(m).src_ip_count);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), ZV_IwMcMemberSrcIpDelete(sys, m, kIp));
    EXPECT_EQ(1, rec(m).src_ip_count);
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberSrcIpAdd(sys, m, kIp)) << "a deleted entry can come back";
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberSrcIpDelete(sys, m, kIp));
    EXPECT_EQ(ZV_OK, ZV_IwMcMemberSrcIpDelete(sys, m, kOther));
    EXPECT_EQ(0, rec(m).src_ip_count);

    /* the refusals, each with a call that would otherwise be taken */
    const ZV_handle not_bridging = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 3, 0, 0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwMcMemberSrcIpAdd(g, m, kIp)) << "a group as the system";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INVALID_IW_SYSTEM_TYPE), ZV_IwMcMemberSrcIpAdd(not_bridging, m, kIp));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwMcMemberSrcIpAdd(sys, g, kIp)) << "a group as the member";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_MEMBER_SRC_IP_MODE_IS_DISABLED), ZV_IwMcMemberSrcIpAdd(sys, plain, kIp));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_MC_MEMBER_SRC_IP_MODE_IS_DISABLED), ZV_IwMcMemberSrcIpDelete(sys, plain, kIp));
    ZV_iw_sys_bridging no_hash = classifying_bridging(nullptr, 0);
    const ZV_handle bare = ZV_IwSystemCreate(0, 2, &no_hash);
    ASSERT_FALSE(ZV_ERROR_P(bare)) << std::hex << bare;
    EXPECT_EQ(ZV_STATUS_OF(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED), ZV_IwMcMemberSrcIpAdd(bare, m, kIp));
    EXPECT_EQ(ZV_STATUS_OF(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED), ZV_IwMcMemberSrcIpDelete(bare, m, kIp));
    ASSERT_EQ(ZV_OK, ZV_IwMcMemberDelete(g, m));
    EXPECT_TRUE(ZV_ERROR_P(ZV_IwMcMemberSrcIpAdd(sys, m, kIp))) << "a deleted member";
}

class McTargets : public BindingTest {
protected:
    /* Virtual bus 14 on a bus of its own, so a record tells it from 10. */
    ZV_context default_context() override
    {
        ZV_context ctx = BindingTest::default_context();
        ctx.bus_bank[14] = ZV_bus_bank{1, 0};
        return ctx;
    }
    void up()
    {
        iw_tweak_ = [](ZV_iw_global &iw) {
            iw.max_mc_groups = 2;
            iw.max_mc_members = 8;
        };
        before_commit_ = [this] {
            ZV_qnode_iw_mcq mcq{1, 6, 64, 200, 0};
            qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW_MULTICAST, &mcq);
            ASSERT_FALSE(ZV_ERROR_P(qnode_)) << std::hex << qnode_;
        };
        bring_up();
        ZV_iw_mc_group g{};
        g.max_members = 8;
        g.qnode = qnode_;
        group_ = ZV_IwMcGroupCreate(0, &g);
        ASSERT_FALSE(ZV_ERROR_P(group_)) << std::hex << group_;
    }
    ZV_handle add(ZV_handle txfunc)
    {
        ZV_iw_mc_member m{};
        m.txfunc = txfunc;
        m.member_option = 1;
        return ZV_IwMcMemberAdd(group_, &m);
    }
    static uintptr_t record(ZV_handle member)
    {
        return ZVI_IwMcBlock(0)->member[ZVI_IwMcMemberIndex(member)].record_host;
    }
    static ZV_U32 word(ZV_handle member) { return zvl_be_load32(record(member) + 12); }
    static ZV_U16 control(ZV_handle member) { return zvl_be_load16(record(member) + 4); }
    static ZV_U32 bus(ZV_U32 vbus) { return ZVI_MemoryBusOfVirtualBus(zvi::find<zvi::slot::Memory>(0), vbus) & 3u; }

    ZV_handle qnode_ = 0, group_ = 0;
};

constexpr ZV_U16 kCtlChannel = 0x0080, kCtlQueue = 0x0400, kCtlFmu = 0x2000;

/* A fast channel reaches the member only through a direct-queued device
   (flow mode 2) unless its device is an Ethernet or high-speed POS one. */
TEST_F(McTargets, AFastChannelNeedsADirectQueuedDevice)
{
    up();
    const ZV_handle ch = tx_channel(1, ZVI_CH_HDLC);
    ZVI_channel_record &r = tx_record(ch);
    r.packet_mode = ZVI_CH_FAST;
    r.flags2 = ZVI_CH_FLAGS2_QUEUE_ONLY; /* reached through the port group's queue */
    ZVI_device_record &d = *ZVI_DeviceRecordGet(on_device(ch, 1, 1));
    d.type = ZVI_DEV_HDLC;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_NOT_DIRECT_QUEUED), add(ch)) << "a multi-flow HDLC device";
    }
    d.flow_mode = 2;
    const ZV_handle m = add(ch);
    ASSERT_FALSE(ZV_ERROR_P(m)) << std::hex << m;
    EXPECT_EQ(groups()[kHostGroup].qat_bus + 32u * (zvi::handle_index(ch) - tx().group[kHostGroup].base), word(m));
    EXPECT_EQ(kCtlChannel | kCtlFmu | kCtlQueue | bus(14), control(m) & (kCtlChannel | kCtlFmu | kCtlQueue | 3u));
}

/* A channel of an ATM type takes virtual bus 14 when its ATM device keeps
   its transmit queues there (queue-mode byte 3), else virtual bus 10. The
   byte is set by hand on a planted device to watch the target check alone:
   no ATM device create writes 3 (the UPI validation writes the port's fast
   flag, 0 or 32; the TDM, IMA and G.bond creates leave it 0), so through
   the public calls an ATM channel always takes virtual bus 10. */
TEST_F(McTargets, AnAtmChannelsBusFollowsItsDevicesQueueMode)
{
    up();
    for (ZV_U8 mode : {ZV_U8{3}, ZV_U8{0}}) {
        SCOPED_TRACE(int(mode));
        const ZV_handle ch = tx_channel(2 + mode, ZVI_CH_AAL5);
        ZVI_device_record &d = *ZVI_DeviceRecordGet(on_device(ch, 0, 2 + mode));
        d.type = ZVI_DEV_ATM;
        d.queue_mode = mode;
        const ZV_handle m = add(ch);
        ASSERT_FALSE(ZV_ERROR_P(m)) << std::hex << m;
        EXPECT_EQ(mode == 3 ? bus(14) : bus(10), control(m) & 3u);
        EXPECT_EQ(kCtlChannel, control(m) & (kCtlChannel | kCtlFmu | kCtlQueue));
    }
}

/* A direct-queued device whose queues are reached through its port group's
   queue table (its direct-queue flag): the group the handle's subtype
   names, at the device's queue index. */
TEST_F(McTargets, ADirectQueuedDeviceIsReachedThroughItsPortGroupsQueueTable)
{
    up();
    const ZV_handle planted = plant_enet_device(zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, kEnetPort), 2);
    ZVI_device_record &d = *ZVI_DeviceRecordGet(planted);
    d.type = ZVI_DEV_HDLC;
    d.flow_mode = 2;
    d.hw_queue = 0x77;
    d.queue_base = 5;
    /* The same record under a subtype naming the host group. */
    const ZV_handle device = zvi::handle_make(ZVI_HANDLE_DEVICE, kHostGroup, 0, zvi::handle_index(planted));
    const ZV_handle plain = add(device);
    ASSERT_FALSE(ZV_ERROR_P(plain)) << std::hex << plain;
    EXPECT_EQ(0x77u, word(plain)) << "the device's hardware queue";
    EXPECT_EQ(kCtlFmu, control(plain) & (kCtlFmu | kCtlQueue));
    d.hw_wred = 1;
    const ZV_handle queued = add(device);
    ASSERT_FALSE(ZV_ERROR_P(queued)) << std::hex << queued;
    EXPECT_EQ(groups()[kHostGroup].qat_bus + 32u * 5, word(queued));
    EXPECT_EQ(kCtlFmu | kCtlQueue, control(queued) & (kCtlFmu | kCtlQueue));
}

/* A PQ block's bus bits follow the transmit channel at its first queue:
   virtual bus 14 above type 20. */
TEST_F(McTargets, APqBlockTakesTheBusOfItsFirstQueuesChannel)
{
    up();
    ASSERT_NE(bus(14), bus(10)) << "the case needs two buses";
    const ZV_handle pq = pq_block();
    const ZV_U32 group = kEnetGroup;
    const ZV_U32 index = tx().group[group].base + ZVI_IwPQueueBase(pq);
    ZVI_channel_record &r = tx().slots[index].record;
    r.state = ZVI_CH_STATE_EXISTS | group << ZVI_CH_STATE_GROUP_SHIFT;
    r.handle = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ENET, 0, index);
    const ZV_handle m = add(pq);
    ASSERT_FALSE(ZV_ERROR_P(m)) << std::hex << m;
    EXPECT_EQ(groups()[group].qat_bus + 32u * ZVI_IwPQueueBase(pq), word(m));
    EXPECT_EQ(bus(14), control(m) & 3u);
}

/* Before the driver is initialised and after its release, a group create
   is refused for the registry's state (there is no chip to name). */
TEST_F(McTargets, GroupCreateOutsideTheDriversLifeIsARegistryState)
{
    ZV_iw_mc_group g{};
    g.qnode = 0x14300000u;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwMcGroupCreate(0, &g)) << "no driver";
}

} // namespace
