// The flow API's dispatch and refusals, the scheduled list and the
// scheduled build of member-set flows into the member-set hash.
#include <optional>

#include "flow_fixture.h"

namespace {

class Flows : public FlowTest {
protected:
    /* What the member-set worker leaves behind for a new flow: flags 0x1001,
       the pending aggregation holding one pending use, the side record. */
    ZV_handle hand_made(ZV_U32 index, ZV_U16 vlan, ZV_U16 bport, ZV_handle agg)
    {
        ZVI_iw_general_flow_block &b = flows();
        EXPECT_EQ(static_cast<ZV_S32>(index), b.head);
        b.head = b.entries[index].next_free;
        if (b.head < 0)
            b.tail = -1;
        ZVI_iw_general_flow &e = b.entries[index];
        e.state = ZVI_IW_FLOW_NEW;
        e.pending = agg;
        entry(agg)->pending_uses++;
        auto *r = static_cast<ZVI_iw_member_flow *>(e.specific);
        r->vlan = vlan;
        r->bport = bport;
        return zvi::handle_make(ZVI_HANDLE_IW_FLOW, ZV_FLOW_BPORT_MEMBER_SET, 0, index);
    }

    static ZV_U16 idx(ZV_handle agg) { return static_cast<ZV_U16>(zvi::handle_index(agg)); }
};

TEST_F(Flows, AddAndInsertRefuseHandlesTypesAndConfigs)
{
    ASSERT_TRUE(bridge_up());
    ZV_bport_learning_rule rule{0x48200001u, 5, 0};
    zdrv_test::ErrorCapture errors;
    struct Case {
        ZV_handle system;
        ZV_U32 type;
        void *config;
        ZV_status add, insert;
    } cases[] = {
        {0x3C000000u, 2, &rule, code(ZV_ERR_HANDLE), code(ZV_ERR_HANDLE)},   /* class 15 */
        {0x40C00000u, 2, &rule, code(ZV_ERR_HANDLE), code(ZV_ERR_CONFIG)},   /* CESoP */
        {0x40D00000u, 2, &rule, code(ZV_ERR_HANDLE), code(ZV_ERR_CONFIG)},   /* iTDM */
        {0x40E00000u, 2, &rule, code(ZV_ERR_HANDLE), code(ZV_ERR_CONFIG)},   /* type 14 */
        {system_, 2, nullptr, code(ZV_ERR_CONFIG), code(ZV_ERR_CONFIG)},
        {system_, 10, &rule, code(ZV_ERR_BAD_FLOW_TYPE), code(ZV_ERR_BAD_FLOW_TYPE)},
        {system_, 40, &rule, code(ZV_ERR_BAD_FLOW_TYPE), code(ZV_ERR_BAD_FLOW_TYPE)},
        /* routes, MPLS and switching flows: not of a bridge; classifier rules:
           this bridge keeps no rule table */
        {system_, 0, &rule, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},
        {system_, 3, &rule, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},
        {system_, 5, &rule, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},
        {system_, 6, &rule, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},
        /* an LPM table only for prefix flows; a bridge without its own table */
        {0x78200001u, 2, &rule, code(ZV_ERR_HANDLE), code(ZV_ERR_HANDLE)},
        {0x78200001u, 7, &rule, code(ZV_ERR_HANDLE), code(ZV_ERR_HANDLE)},
        {system_, 9, &rule, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.add, ZV_IwFlowAdd(c.system, c.type, c.config)) << std::hex << c.system << " " << c.type;
        EXPECT_EQ(c.insert, ZV_IwFlowInsert(c.system, 0x30200000u, c.type, c.config))
            << std::hex << c.system << " " << c.type;
    }
    EXPECT_EQ(-1, flows().scheduled_head);
    EXPECT_EQ(0, flows().head);
}

TEST_F(Flows, CommandMaskRowsPerFlowType)
{
    ASSERT_TRUE(bridge_up());
    ZV_bport_learning_rule rule{};
    zdrv_test::ErrorCapture errors;
    struct Case {
        ZV_U32 type, mask;
        ZV_status expect;
    } cases[] = {
        {0, 0x10, code(ZV_ERR_UNSUPPORTED_COMMAND)}, {1, 0x8, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},
        {3, 0x4, code(ZV_ERR_UNSUPPORTED_COMMAND)},  {3, 0x20, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},
        {4, 0x2, code(ZV_ERR_UNSUPPORTED_COMMAND)},  {6, 0x2, code(ZV_ERR_UNSUPPORTED_COMMAND)},
        {6, 0x401, code(ZV_ERR_UNSUPPORTED_COMMAND)}, {6, 0x400, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},
        {6, 0x3F9, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)},      {2, 0x2, code(ZV_ERR_UNSUPPORTED_COMMAND)},
        {7, 0x80000000u, code(ZV_ERR_UNSUPPORTED_COMMAND)}, {8, 0x2, code(ZV_ERR_UNSUPPORTED_COMMAND)},
        {9, 0x2, code(ZV_ERR_UNSUPPORTED_COMMAND)},  {10, 0x1, code(ZV_ERR_BAD_FLOW_TYPE)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expect, ZVI_IwFlowModify(zvi::handle_make(ZVI_HANDLE_IW_FLOW, c.type, 0, 0), system_, c.type, 1,
                                             c.mask, &rule))
            << c.type << " " << std::hex << c.mask;
}

TEST_F(Flows, ModifyAndDeleteRefuseForeignAndUnusedFlows)
{
    ASSERT_TRUE(bridge_up());
    const ZV_handle agg = create_hq(hq());
    const ZV_handle f = hand_made(0, 5, 1, agg);
    ZV_bport_learning_rule rule{};
    zdrv_test::ErrorCapture errors;
    struct Case {
        ZV_handle system, flow;
        ZV_status modify, remove;
    } cases[] = {
        {system_, 0x3C200000u, code(ZV_ERR_HANDLE), code(ZV_ERR_HANDLE)},         /* not a flow */
        {agg, f, code(ZV_ERR_HANDLE), code(ZV_ERR_HANDLE)},                       /* not a system */
        {system_, f | (1u << 18), code(ZV_ERR_HANDLE), code(ZV_ERR_HANDLE)},      /* another chip */
        {system_, 0x30200009u, code(ZV_ERR_HANDLE), code(ZV_ERR_HANDLE)},         /* past the table */
        {system_, 0x30200001u, code(ZV_ERR_HANDLE), code(ZV_ERR_IW_FLOW_UNINITIALIZED)}, /* not in use */
        {system_, 0x30000000u, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)}, /* a route */
        {system_, 0x30400000u, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)}, /* switching */
        {system_, 0x30600000u, code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE)}, /* no rule table */
        {system_, 0x30C00000u, code(ZV_ERR_BAD_FLOW_TYPE), code(ZV_ERR_BAD_FLOW_TYPE)},
        {0x78200001u, f, code(ZV_ERR_HANDLE), code(ZV_ERR_HANDLE)},               /* LPM table, member set */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.modify, ZV_IwFlowModify(c.system, c.flow, 1, 1, &rule)) << std::hex << c.system << " " << c.flow;
        EXPECT_EQ(c.remove, ZV_IwFlowDelete(c.system, c.flow)) << std::hex << c.system << " " << c.flow;
    }
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwFlowModify(system_, f, 1, 1, nullptr));
    /* None of it touched the flow or the aggregation's uses. */
    EXPECT_EQ(ZVI_IW_FLOW_NEW, flow(f).state);
    EXPECT_EQ(1u, pending(agg));
    EXPECT_EQ(0u, committed(agg));
}

TEST_F(Flows, ScheduledListHoldsAFlowOnce)
{
    ASSERT_TRUE(bridge_up());
    const ZV_handle agg = create_hq(hq());
    const ZV_handle a = hand_made(0, 5, 1, agg);
    const ZV_handle b = hand_made(1, 6, 1, agg);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_OK, ZVI_ScheduledListAdd(system_, a));
    EXPECT_EQ(ZV_OK, ZVI_ScheduledListAdd(system_, b));
    EXPECT_EQ(ZV_OK, ZVI_ScheduledListAdd(system_, a));
    EXPECT_EQ(ZV_OK, ZVI_ScheduledListInsert(system_, b, a));
    EXPECT_EQ((std::vector<ZVI_iw_general_flow *>{&flow(a), &flow(b)}), queued());
    EXPECT_EQ(1, flows().scheduled_tail);
    EXPECT_EQ(0, flow(b).sched_prev);
    /* Switching flows have no list; prefix flows are never scheduled. */
    EXPECT_EQ(ZV_OK, ZVI_ScheduledListAdd(system_, 0x30400000u));
    EXPECT_EQ(code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), ZVI_ScheduledListAdd(system_, 0x30800000u));
    EXPECT_EQ(code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), ZVI_ScheduledListInsert(system_, 0x30900000u, a));
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_UNINITIALIZED), ZVI_ScheduledListAdd(system_, 0x30200002u));
    EXPECT_EQ(2u, queued().size());
}

TEST_F(Flows, BuildWritesQueuedFlowsAndMovesTheirUses)
{
    ASSERT_TRUE(bridge_up());
    const ZV_handle a = create_hq(hq()), b = create_hq(hq());
    /* Four flows in 32 buckets, two of them sharing VLAN 5. */
    const ZV_handle f0 = hand_made(0, 5, 1, a), f1 = hand_made(1, 5, 2, a), f2 = hand_made(2, 37, 1, b),
                    f3 = hand_made(3, 4095, 3, b);
    for (ZV_handle f : {f0, f1, f2, f3})
        ASSERT_EQ(ZV_OK, ZVI_ScheduledListAdd(system_, f));
    EXPECT_TRUE(member_hash().empty()); /* nothing reaches the chip before the build */

    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    const std::multiset<Member> built{
        {5, 1, idx(a)}, {5, 2, idx(a)}, {37, 1, idx(b)}, {4095, 3, idx(b)}};
    EXPECT_EQ(built, member_hash());
    for (ZV_handle f : {f0, f1, f2, f3}) {
        EXPECT_EQ(ZVI_IW_FLOW_IN_USE | ZVI_IW_FLOW_WRITTEN, flow(f).state) << f;
        EXPECT_EQ(0u, flow(f).pending);
    }
    EXPECT_EQ(a, flow(f0).committed);
    EXPECT_EQ(2u, committed(a));
    EXPECT_EQ(0u, pending(a));
    EXPECT_EQ(2u, committed(b));
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(-1, flows().scheduled_tail);

    /* A build with both lists empty changes nothing. */
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ(built, member_hash());
    EXPECT_EQ(2u, committed(a));

    /* An aggregation change waiting for the build: written with the pending
       aggregation, the use moved from the old committed one. */
    flow(f1).pending = b;
    flow(f1).state |= ZVI_IW_FLOW_AGG_PENDING;
    entry(b)->pending_uses++;
    ASSERT_EQ(ZV_OK, ZVI_ScheduledListAdd(system_, f1));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ((std::multiset<Member>{{5, 1, idx(a)}, {5, 2, idx(b)}, {37, 1, idx(b)}, {4095, 3, idx(b)}}),
              member_hash());
    EXPECT_EQ(1u, committed(a));
    EXPECT_EQ(3u, committed(b));
    EXPECT_EQ(0u, pending(b));
    EXPECT_EQ(b, flow(f1).committed);

    /* A written flow queued again unchanged is not written again. */
    ASSERT_EQ(ZV_OK, ZVI_ScheduledListAdd(system_, f2));
    ZVI_iw_member_flow &r = *static_cast<ZVI_iw_member_flow *>(flow(f2).specific);
    r.vlan = 38; /* would show in the hash if it were written */
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ(0u, member_hash().count({38, 1, idx(b)}));
    r.vlan = 37;
}

TEST_F(Flows, MemberSetLifeCycleBalancesBothUseCounts)
{
    ASSERT_TRUE(bridge_up());
    const ZV_handle a = create_hq(hq()), b = create_hq(hq());
    struct Step {
        const char *what;
        ZV_U32 state;
        std::multiset<Member> hash;
        ZV_U32 a_committed, a_pending, b_committed, b_pending;
        size_t queued, removals;
    };
    const ZV_handle f = add(1, 5, a);
    ASSERT_EQ(0x30200000u, f);
    auto check = [&](const Step &s) {
        EXPECT_EQ(s.state, flow(f).state) << s.what;
        EXPECT_EQ(s.hash, member_hash()) << s.what;
        EXPECT_EQ(s.a_committed, committed(a)) << s.what;
        EXPECT_EQ(s.a_pending, pending(a)) << s.what;
        EXPECT_EQ(s.b_committed, committed(b)) << s.what;
        EXPECT_EQ(s.b_pending, pending(b)) << s.what;
        EXPECT_EQ(s.queued, queued().size()) << s.what;
        EXPECT_EQ(s.removals, removals()) << s.what;
    };
    const ZV_U32 in_use = ZVI_IW_FLOW_IN_USE, written = ZVI_IW_FLOW_WRITTEN, queued_flag = ZVI_IW_FLOW_QUEUED;
    check({"create", ZVI_IW_FLOW_NEW | queued_flag, {}, 0, 1, 0, 0, 1, 0});
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    check({"build", in_use | written, {{5, 1, idx(a)}}, 1, 0, 0, 0, 0, 0});

    /* Two deferred modifies: the chip entry goes at once, the flow is queued once. */
    ASSERT_EQ(ZV_OK, move(f, 1, 5, b));
    ASSERT_EQ(ZV_OK, move(f, 1, 5, b));
    check({"modify", in_use | ZVI_IW_FLOW_CHANGED | queued_flag, {}, 0, 0, 1, 0, 1, 0});
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    check({"build", in_use | written, {{5, 1, idx(b)}}, 0, 0, 1, 0, 0, 0});

    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, f));
    check({"delete", ZVI_IW_FLOW_DELETED, {{5, 1, idx(b)}}, 0, 0, 1, 0, 0, 1});
    EXPECT_EQ(nullptr, bridge().bridging.bports.ports[1].member_list);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_FLOW_UNINITIALIZED), ZV_IwFlowDelete(system_, f));
        EXPECT_EQ(code(ZV_ERR_HANDLE), move(f, 1, 5, a));
        EXPECT_EQ(code(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZV_IwSystemDelete(system_)); /* the copy still waits */
    }
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    check({"build", 0, {}, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(0, flows().tail);
}

TEST_F(Flows, FlowsLeavingBeforeTheirFirstBuildLeaveNothingBehind)
{
    ASSERT_TRUE(bridge_up());
    const ZV_handle a = create_hq(hq()), b = create_hq(hq());
    /* Deleted while queued: off the list, no copy, no use left. */
    const ZV_handle g = add(1, 7, a);
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, g));
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(0u, removals());
    EXPECT_EQ(0u, pending(a));

    /* Modified before its first build: the pending use it replaced is gone and
       the build writes the new aggregation. */
    const ZV_handle h = add(2, 9, a);
    ASSERT_EQ(ZV_OK, move(h, 2, 9, b));
    EXPECT_EQ(0u, pending(a));
    EXPECT_EQ(1u, queued().size());
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ((std::multiset<Member>{{9, 2, idx(b)}}), member_hash());
    EXPECT_EQ(0u, committed(a));
    EXPECT_EQ(1u, committed(b));
    EXPECT_EQ(0u, pending(b));

    /* Re-created at the freed index while the old copy waits: both balance. */
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, h));
    const ZV_handle k = add(3, 9, a);
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ((std::multiset<Member>{{9, 3, idx(a)}}), member_hash());
    EXPECT_EQ(0u, committed(b));
    EXPECT_EQ(1u, committed(a));
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, k));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_TRUE(member_hash().empty());
    EXPECT_EQ(0u, committed(a) + pending(a) + committed(b) + pending(b));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(system_));
}

TEST_F(Flows, UnawareBridgeWithLearningWritesThePortTransmitTable)
{
    ASSERT_TRUE(bridge_up(ZV_IW_SYSTEM_BRIDGING, 1));
    const ZV_handle a = create_hq(hq()), b = create_hq(hq());
    const ZV_handle f = add(2, 100, a); /* the VLAN is ignored */
    ASSERT_EQ(0x30200000u, f);
    const ZV_U32 *table = bridge().bridging.port_tx_table;
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(0u, table[2]);
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ(a, table[2]);
    ASSERT_EQ(ZV_OK, move(f, 2, 0, b));
    EXPECT_EQ(0u, table[2]);
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ(b, table[2]);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_BPORT_FLOW_ALREADY_EXIST), add(2, 5, a));
    }
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, f));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ(0u, table[2]);
    EXPECT_EQ(0u, committed(a) + pending(a) + committed(b) + pending(b));
}

TEST_F(Flows, AggregationMemberSetFlowsTakeTheAggregationsPort)
{
    ASSERT_TRUE(bridge_up());
    const ZV_handle a = create_hq(hq());
    entry(a)->iw_port = bport(3); /* the bridge port the aggregation sends to */
    ZV_agg_learning_rule r{a, 12};
    const ZV_handle f = ZV_IwFlowAdd(system_, ZV_FLOW_AGG_MEMBER_SET, &r);
    ASSERT_EQ(0x30200000u, f); /* member-set flows of both types carry subtype 2 */
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ((std::multiset<Member>{{12, 3, idx(a)}}), member_hash());
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, f));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_TRUE(member_hash().empty());
    EXPECT_EQ(0u, committed(a) + pending(a));
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define FLOWS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLOWS_LEAK_CHECK 1
#endif
#endif
#if defined(FLOWS_LEAK_CHECK)
extern "C" int __lsan_do_recoverable_leak_check(void);
#endif

namespace {

/* Member-set flows still in place when the driver goes: the release frees
   the member lists of their bridge ports and VLANs with the ports and the
   VLAN table (the leak check runs where the build has one). */
TEST_F(Flows, MemberListsOfFlowsLeftAtReleaseAreFreed)
{
    ASSERT_TRUE(bridge_up());
    const ZV_handle a = create_hq(hq());
    for (ZV_U32 port : {1u, 2u})
        for (ZV_U16 vlan : {5, 9})
            ASSERT_FALSE(ZV_ERROR_P(add(port, vlan, a)));
    ASSERT_NE(nullptr, bridge().bridging.bports.ports[1].member_list);
    ASSERT_EQ(ZV_OK, ZV_DriverRelease());
#if defined(FLOWS_LEAK_CHECK)
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check()) << "member-list nodes left behind";
#endif
}

} // namespace

namespace {

/* The paths a member-set flow's lists could be left on: the same flow added
   twice (the second refused), an insert before a handle of another class, a
   flow whose aggregation is deleted under it (refused while the flow holds
   it), each followed by the flow's delete and the driver's release; nothing
   of the lists outlives them. */
TEST_F(Flows, MemberListsLeaveNothingBehindOnEveryPath)
{
    enum Path { Twice, InsertBeforeOtherClass, AggregationDeleted, LeftAtRelease };
    const std::pair<Path, const char *> paths[] = {
        {Twice, "the same flow added twice"},
        {InsertBeforeOtherClass, "an insert before a handle of another class"},
        {AggregationDeleted, "the aggregation deleted under the flow"},
        {LeftAtRelease, "flows left in place at the release"},
    };
    for (const auto &[path, what] : paths) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(bridge_up());
        const ZV_handle a = create_hq(hq());
        std::optional<zdrv_test::ErrorCapture> errors{std::in_place};
        switch (path) {
        case Twice: {
            const ZV_handle f = add(1, 5, a);
            ASSERT_FALSE(ZV_ERROR_P(f));
            EXPECT_EQ(code(ZV_ERR_IW_BPORT_VLAN_FLOW_ALREADY_EXIST), add(1, 5, a));
            EXPECT_EQ(ZV_OK, ZV_IwFlowDelete(system_, f));
            break;
        }
        case InsertBeforeOtherClass: {
            ZV_bport_learning_rule r{bport(2), 9, a};
            const ZV_handle f = ZV_IwFlowInsert(system_, a, ZV_FLOW_BPORT_MEMBER_SET, &r);
            ASSERT_FALSE(ZV_ERROR_P(f)) << std::hex << f;
            EXPECT_EQ(ZV_OK, ZV_IwFlowDelete(system_, f));
            break;
        }
        case AggregationDeleted: {
            const ZV_handle f = add(1, 7, a);
            ASSERT_FALSE(ZV_ERROR_P(f));
            EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(a));
            EXPECT_EQ(ZV_OK, ZV_IwFlowDelete(system_, f));
            ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
            EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a)) << "free once the flow is gone";
            break;
        }
        case LeftAtRelease:
            for (ZV_U32 port : {1u, 2u})
                ASSERT_FALSE(ZV_ERROR_P(add(port, 3, a)));
            break;
        }
        errors.reset();
        if (path != LeftAtRelease) {
            EXPECT_EQ(nullptr, bridge().bridging.bports.ports[1].member_list) << "the first port's list is empty";
        }
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
#if defined(FLOWS_LEAK_CHECK)
        EXPECT_EQ(0, __lsan_do_recoverable_leak_check()) << "member-list nodes left behind";
#endif
        TearDown();
        SetUp();
    }
}

} // namespace
