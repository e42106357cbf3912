// Member-set flows (flow types 2 and 7): their two sorted member lists, the
// checks of a create and a modify, the use counts and hash entries a modify
// moves, and reading the lists back (callbacks 34 and 35).
#define ZVI_SOURCE "../tests/fdb_walk/test_member_sets"
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hash/iw_fixture.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/bridging/zvi_iw_member_set.h"
#include "support/error_capture.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_flow.h"

namespace {

std::vector<std::pair<ZV_U32, ZV_U32>> g_list;
const ZV_iw_member_entry *g_first = nullptr;

void on_list(ZV_iw_member_entry *first)
{
    g_first = first;
    g_list.clear();
    for (const ZV_iw_member_entry *n = first; n; n = ZV_IwReadNextEntry(n))
        g_list.emplace_back(n->key, n->value);
}

using Pairs = std::vector<std::pair<ZV_U32, ZV_U32>>;

std::vector<ZV_U32> keys(const ZV_iw_member_entry *list)
{
    std::vector<ZV_U32> v;
    for (; list; list = list->next)
        v.push_back(list->key);
    return v;
}

class MemberSets : public IwTest {
protected:
    /* A bridging system of `type` with 8 flows, a member-set hash and (unless
       told otherwise) a VLAN table; three of its bridge ports and two
       bridging aggregations whose own port is port 1 and port 2. */
    void up(ZV_U32 type = 2, bool learning = false)
    {
        ASSERT_TRUE(iw_up());
        sys = bridging_system(0, type, 2, 2);
        ZVI_iw_bridging_system &s = systems->bridging[0];
        s.bridging.member_set_size_code = 2; /* type 1 keeps the code, not the hash */
        s.bridging.learning = learning ? 1 : 0;
        s.bridging.vlan_table = zeroed<ZVI_iw_vlan_record>(ZVI_IW_BRIDGING_VLANS);
        if (type == 1 && learning) {
            s.bridging.port_tx_table = zeroed<ZV_U32>(kPorts);
            s.bridging.port_tx_words = kPorts;
        }
        ASSERT_EQ(ZV_OK, ZVI_IwBridgeFlowInitialize(&s.flows, 8));
        for (ZV_U16 tag : {21, 22, 23}) {
            const ZV_U16 p = bridge_port(tag, 100);
            ports->entries[p].system = sys;
            ports->entries[p].handle = zvi::handle_make(ZVI_HANDLE_IW_PORT, type, 0, p);
            bp.push_back(ports->entries[p].handle);
        }
        agg_a = aggregation(40, 2);
        agg_b = aggregation(41, 2);
        pools[0].entries[40].iw_port = bp[0];
        pools[0].entries[41].iw_port = bp[1];
        g_list.clear();
        g_first = nullptr;
        for (ZV_U32 t : {ZV_CALLBACK_VLAN_MEMBERS, ZV_CALLBACK_BPORT_MEMBERS})
            ASSERT_EQ(ZV_OK, ZV_ControlRegister(t, reinterpret_cast<ZV_callback>(on_list)));
    }
    void TearDown() override
    {
        if (systems) {
            for (ZV_U32 p = 1; p < kPorts; p++)
                if (ports->entries[p].shadow)
                    ZVI_LinkedListFree(reinterpret_cast<ZV_iw_member_entry **>(&bport(p).member_list));
            ZVI_iw_bridging &b = systems->bridging[0].bridging;
            auto *vlans = static_cast<ZVI_iw_vlan_record *>(b.vlan_table);
            for (ZV_U32 v = 0; vlans && v < ZVI_IW_BRIDGING_VLANS; v++)
                ZVI_LinkedListFree(&vlans[v].members);
            ZVI_IwBridgeFlowRelease(&systems->bridging[0].flows);
        }
        IwTest::TearDown();
    }

    ZV_handle add2(ZV_U32 port, ZV_U16 vlan, ZV_handle agg)
    {
        ZV_bport_learning_rule r{bp[port], vlan, agg};
        return ZVI_IwBridgeFlowModify(sys, 0, 2, 0xFFFFFFFFu, &r);
    }
    ZV_handle add7(ZV_U16 vlan, ZV_handle agg)
    {
        ZV_agg_learning_rule r{agg, vlan};
        return ZVI_IwBridgeFlowModify(sys, 0, 7, 0xFFFFFFFFu, &r);
    }
    ZVI_iw_flow_entry &flow(ZV_handle f) { return systems->bridging[0].flows.entries[zvi::handle_index(f)]; }
    ZVI_iw_member_flow &side(ZV_handle f) { return *static_cast<ZVI_iw_member_flow *>(flow(f).specific); }
    ZV_iw_member_entry *port_list(ZV_U32 port) { return *ZVI_IwBPortMemberList(0, zvi::handle_index(bp[port])); }
    ZV_iw_member_entry *vlan_list(ZV_U32 vlan) { return *ZVI_IwVlanMemberList(&bridging(sys), vlan); }
    ZVI_iw_flow_agg_entry &agg(ZV_handle h) { return pools[0].entries[zvi::handle_index(h)]; }

    ZV_handle sys = 0;
    std::vector<ZV_handle> bp;
    ZV_handle agg_a = 0, agg_b = 0;
};

/* Keys inserted 5, 3, 7, 1 read back 5, 1, 3, 7: the first node stays
   first, the others follow it in order. A create onto a held key is refused
   with the system type's code and the node freed; a modify may hold it. */
TEST_F(MemberSets, SortedListsAndDuplicates)
{
    ZV_iw_member_entry *list = nullptr;
    for (ZV_U32 k : {5u, 3u, 7u, 1u})
        ASSERT_EQ(ZV_OK, ZVI_LinkedListInsert(true, 2, k, 100 + k, &list));
    EXPECT_EQ((std::vector<ZV_U32>{5, 1, 3, 7}), keys(list));
    EXPECT_EQ(101u, list->next->value);
    for (ZV_U32 k : {5u, 1u, 7u}) {
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_BPORT_VLAN_FLOW_ALREADY_EXIST), ZVI_LinkedListInsert(true, 2, k, 0, &list));
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_BPORT_FLOW_ALREADY_EXIST), ZVI_LinkedListInsert(true, 1, k, 0, &list));
    }
    EXPECT_EQ(ZV_OK, ZVI_LinkedListInsert(false, 2, 3, 0, &list));
    EXPECT_EQ((std::vector<ZV_U32>{5, 1, 3, 3, 7}), keys(list));
    EXPECT_EQ(ZV_OK, ZVI_LinkedListDelete(3, &list));
    EXPECT_EQ(ZV_OK, ZVI_LinkedListDelete(5, &list)); /* the first node */
    EXPECT_EQ((std::vector<ZV_U32>{1, 3, 7}), keys(list));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_IN_LIST), ZVI_LinkedListDelete(9, &list));
    ZVI_LinkedListFree(&list);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_IN_LIST), ZVI_LinkedListDelete(1, &list));
}

/* A create: flags 0x1001, the handle 0x302..., both lists, the side record
   and one pending use; a type-7 flow takes the aggregation's own port. */
TEST_F(MemberSets, CreateRecordsTheFlow)
{
    up(2);
    const ZV_handle f = add2(2, 10, agg_a);
    ASSERT_EQ(0x30200000u, f);
    EXPECT_EQ(0x1001u, flow(f).state);
    EXPECT_EQ(agg_a, flow(f).pending);
    EXPECT_EQ(0u, flow(f).committed);
    EXPECT_EQ(1, agg(agg_a).pending_uses);
    EXPECT_EQ(10, side(f).vlan);
    EXPECT_EQ(zvi::handle_index(bp[2]), side(f).bport);
    const ZV_handle g = add7(10, agg_b); /* port 1 */
    ASSERT_EQ(0x30200001u, g);
    EXPECT_EQ(zvi::handle_index(bp[1]), side(g).bport);
    const ZV_handle h = add2(0, 10, agg_b);
    ASSERT_EQ(0x30200002u, h);
    /* VLAN 10's list: first inserted first, then ascending port index. */
    const ZV_U32 p0 = zvi::handle_index(bp[0]), p1 = zvi::handle_index(bp[1]), p2 = zvi::handle_index(bp[2]);
    EXPECT_EQ((std::vector<ZV_U32>{p2, p0, p1}), keys(vlan_list(10)));
    EXPECT_EQ((std::vector<ZV_U32>{10}), keys(port_list(2)));
    EXPECT_EQ(2, agg(agg_b).pending_uses);
}

/* Each refusal of a create, in its order, and that none leaves anything. */
TEST_F(MemberSets, CreateRefusals)
{
    up(2);
    ASSERT_EQ(0x30200000u, add2(0, 5, agg_a));
    const ZVI_iw_general_flow_block before = systems->bridging[0].flows;
    const ZV_handle generic = aggregation(42, ZVI_FLOW_AGG_TYPE_GENERIC);
    const ZV_handle unused = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 2, 0, 43);
    const ZV_handle other_port = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, bridge_port(30, 1));
    pools[0].entries[41].iw_port = 0;
    struct Case {
        const char *name;
        ZV_U32 type;
        ZV_U32 port;
        ZV_handle port_handle;
        ZV_U16 vlan;
        ZV_handle agg;
        ZV_U32 mask;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"VLAN 4096", 2, 1, 0, 4096, agg_a, ~0u, ZV_ERR_IW_BPORT_INVALID_VLAN},
        {"port not class 18", 2, 1, agg_a, 5, agg_a, ~0u, ZV_ERR_IW_PORT},
        {"aggregation not class 13", 2, 1, 0, 5, bp[0], ~0u, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"generic aggregation", 2, 1, 0, 5, generic, ~0u, ZV_ERR_IW_FLOW_AGG_UNSUPPORTED},
        {"aggregation not in use", 2, 1, 0, 5, unused, ~0u, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"type 7, no own port", 7, 0, 0, 5, agg_b, ~0u, ZV_ERR_INPUT_BPORT_HANDLE},
        {"another system's port", 2, 0, other_port, 5, agg_a, ~0u, ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS},
        {"{VLAN, port} held", 2, 0, 0, 5, agg_b, ~0u, ZV_ERR_IW_BPORT_VLAN_FLOW_ALREADY_EXIST},
        {"type 7 onto a held key", 7, 0, 0, 5, agg_a, ~0u, ZV_ERR_IW_BPORT_VLAN_FLOW_ALREADY_EXIST},
    };
    for (const Case &c : cases) {
        ZV_bport_learning_rule r2{c.port_handle ? c.port_handle : bp[c.port], c.vlan, c.agg};
        ZV_agg_learning_rule r7{c.agg, c.vlan};
        const void *cfg = c.type == 2 ? static_cast<const void *>(&r2) : &r7;
        EXPECT_EQ(ZV_STATUS_OF(c.code), ZVI_IwBridgeFlowModify(sys, 0, c.type, c.mask, cfg)) << c.name;
        const ZVI_iw_general_flow_block &now = systems->bridging[0].flows;
        EXPECT_EQ(before.head, now.head) << c.name;
        EXPECT_EQ(0u, now.entries[1].state) << c.name;
        EXPECT_EQ((std::vector<ZV_U32>{5}), keys(port_list(0))) << c.name;
        EXPECT_EQ(1u, keys(vlan_list(5)).size()) << c.name;
        EXPECT_EQ(1, agg(agg_a).pending_uses) << c.name;
        EXPECT_EQ(0, agg(agg_b).pending_uses) << c.name;
    }
    /* A modify of the live flow without bit 0 (a create names no flow). */
    ZV_bport_learning_rule other{bp[1], 5, agg_a};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNSUPPORTED_COMMAND), ZVI_IwBridgeFlowModify(sys, 0x30200000u, 2, 0x2, &other));
    EXPECT_EQ((std::vector<ZV_U32>{5}), keys(port_list(0)));
    /* Without a member-set hash, and on a system of another type. */
    bridging(sys).member_set_size_code = ZVI_IW_NO_HASH;
    ZV_bport_learning_rule r{bp[1], 5, agg_a};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_SYS_NO_MEMBER_SET), ZVI_IwBridgeFlowModify(sys, 0, 2, ~0u, &r));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FLOW_TYPE_INCOMPATIBLE),
              ZVI_IwBridgeFlowModify(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 0, 0, 0), 0, 2, ~0u, &r));
}

/* A flow aggregation's index lives in its handle's low 18 bits and the
   member-set hash keeps the low 16 of them as the entry's value, where 0 and 1
   mark empty and pointer entries. A class-13 handle names the first pool,
   whose indices stay below 0xFFFF; one carrying the index 65537 of an
   aggregation in use in the second pool is refused, and the hash never sees
   the value 1. */
TEST_F(MemberSets, ClassThirteenHandleOfASecondPoolIndexIsRefused)
{
    up(2);
    const ZV_U32 first_end = kMaxAggs + ZVI_FLOW_AGG_RESERVED;
    const ZV_U32 index = 0x10001;
    global->iw_max.max_ext_aggs = index + 1 - first_end;
    pools[1].entries = zeroed<ZVI_iw_flow_agg_entry>(index + 1);
    pools[1].initialised = 1;
    ZVI_iw_flow_agg_entry &e = pools[1].entries[index];
    e.state = ZVI_FLOW_AGG_STATE_IN_USE;
    e.type = 2;
    e.handle = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG_2, 2, 0, index);
    e.iw_port = bp[0];

    const ZV_handle forged = zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 2, 0, index);
    ZV_bport_learning_rule r2{bp[0], 5, forged};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_IwFlowAdd(sys, ZV_FLOW_BPORT_MEMBER_SET, &r2));
    ZV_agg_learning_rule r7{forged, 6};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_IwFlowAdd(sys, ZV_FLOW_AGG_MEMBER_SET, &r7));
    EXPECT_EQ(0, e.pending_uses);
    EXPECT_EQ(nullptr, port_list(0));

    /* The same flow through a first-pool aggregation is taken. */
    r2.aggregation = agg_a;
    EXPECT_FALSE(ZV_ERROR_P(ZV_IwFlowAdd(sys, ZV_FLOW_BPORT_MEMBER_SET, &r2)));
}

/* The flow block running dry. */
TEST_F(MemberSets, NoFreeFlow)
{
    up(2);
    for (ZV_U16 v = 0; v < 8; v++)
        ASSERT_EQ(zvi::handle_make(ZVI_HANDLE_IW_FLOW, 2, 0, v), add2(0, v, agg_a));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NO_FREE_FLOW), add2(0, 100, agg_a));
    EXPECT_EQ(8, agg(agg_a).pending_uses);
}

/* Type-1 systems: VLAN 0 always; type 7 needs learning; one flow per port. */
TEST_F(MemberSets, VlanUnawareSystem)
{
    up(1, false);
    ZV_agg_learning_rule r7{agg_a, 9};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_SYS_LEARNING_DISABLED), ZVI_IwBridgeFlowModify(sys, 0, 7, ~0u, &r7));
    const ZV_handle f = add2(1, 9, agg_a);
    ASSERT_EQ(0x30200000u, f);
    EXPECT_EQ(0, side(f).vlan);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_BPORT_FLOW_ALREADY_EXIST), add2(1, 33, agg_b));
    bridging(sys).learning = 1;
    EXPECT_EQ(0x30200001u, ZVI_IwBridgeFlowModify(sys, 0, 7, ~0u, &r7)) << "port 0 by the aggregation";
}

/* Life cycle: create, written by a build, modify, written again: flags, the
   hash entry of {VLAN, port} and both use counts at each step. */
TEST_F(MemberSets, ModifyMovesUsesAndTheHashEntry)
{
    up(2);
    const ZV_handle f = add2(0, 5, agg_a);
    ASSERT_EQ(0x30200000u, f);
    auto table = fdb(sys, true);
    const ZV_U32 p0 = zvi::handle_index(bp[0]), p1 = zvi::handle_index(bp[1]);
    /* A modify before any build: the pending use is replaced, nothing in the
       hash is removed, the flow now waits with its committed aggregation. */
    ZV_bport_learning_rule r{bp[1], 6, agg_b};
    ASSERT_EQ(f, ZVI_IwBridgeFlowModify(sys, f, 2, 1, &r));
    EXPECT_EQ(0, agg(agg_a).pending_uses);
    EXPECT_EQ(0, agg(agg_b).pending_uses);
    EXPECT_EQ(1, agg(agg_b).committed_uses);
    EXPECT_EQ(agg_b, flow(f).committed);
    EXPECT_EQ(0u, flow(f).pending);
    EXPECT_EQ(ZVI_IW_FLOW_IN_USE, flow(f).state);
    EXPECT_TRUE(keys(port_list(0)).empty());
    EXPECT_EQ((std::vector<ZV_U32>{6}), keys(port_list(1)));
    EXPECT_TRUE(keys(vlan_list(5)).empty());
    EXPECT_EQ((std::vector<ZV_U32>{p1}), keys(vlan_list(6)));

    /* What a build writes: the entry {6, port 1} -> aggregation 41. */
    ZVI_hash_entry key{};
    key.key2 = 6;
    key.result = static_cast<ZV_U16>(p1);
    key.tag = 41;
    uintptr_t at = 0;
    ASSERT_EQ(ZV_OK, ZVI_IwMacAddressInsert(sys, &key, ZVI_HASH_MODE_MEMBER_INSERT, &at, &bridging(sys)));
    flow(f).state |= ZVI_IW_FLOW_WRITTEN;
    std::vector<std::string> errors;
    EXPECT_EQ(1u, table.walk(&errors).size());

    /* A modify of a written flow takes its entry out of the hash. */
    r = ZV_bport_learning_rule{bp[0], 5, agg_a};
    ASSERT_EQ(f, ZVI_IwBridgeFlowModify(sys, f, 2, 1, &r));
    EXPECT_TRUE(table.walk(&errors).empty());
    EXPECT_EQ(0, agg(agg_b).committed_uses);
    EXPECT_EQ(1, agg(agg_a).committed_uses);
    EXPECT_EQ(ZVI_IW_FLOW_IN_USE, flow(f).state);
    EXPECT_EQ((std::vector<ZV_U32>{p0}), keys(vlan_list(5)));

    /* A modify onto a {VLAN, port} another flow holds is refused first. */
    const ZV_handle g = add2(1, 6, agg_b);
    r = ZV_bport_learning_rule{bp[1], 6, agg_a};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_BPORT_VLAN_FLOW_ALREADY_EXIST), ZVI_IwBridgeFlowModify(sys, f, 2, 1, &r));
    EXPECT_EQ((std::vector<ZV_U32>{p0}), keys(vlan_list(5)));
    /* A type-7 modify may not move the flow to another port. */
    const ZV_handle h = add7(7, agg_a);
    ZV_agg_learning_rule r7{agg_b, 7};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_BPORT_CHANGE_IS_FORBIDDEN), ZVI_IwBridgeFlowModify(sys, h, 7, 1, &r7));
    /* Modify of a flow not in use, or not a member-set flow. */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZVI_IwBridgeFlowModify(sys, 0x30200005u, 2, 1, &r));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZVI_IwBridgeFlowModify(sys, 0x30000000u | zvi::handle_index(g), 2, 1, &r));
}

/* Type-1 systems with learning keep the aggregation in the port transmit
   table: one per port; a modify of a written flow clears the old word. */
TEST_F(MemberSets, PortTransmitTable)
{
    up(1, true);
    ZVI_iw_bridging &b = bridging(sys);
    const ZV_U32 p0 = zvi::handle_index(bp[0]);
    EXPECT_EQ(ZV_OK, ZVI_IwTxBPortBindingCreate(&b, p0, agg_a));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_BPORT_FLOW_ALREADY_EXIST), ZVI_IwTxBPortBindingCreate(&b, p0, agg_b));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_PORT), ZVI_IwTxBPortBindingCreate(&b, kPorts, agg_b));
    EXPECT_EQ(agg_a, b.port_tx_table[p0]);
    const ZV_handle f = add2(0, 0, agg_a);
    flow(f).state |= ZVI_IW_FLOW_WRITTEN;
    ZV_bport_learning_rule r{bp[0], 0, agg_b};
    ASSERT_EQ(f, ZVI_IwBridgeFlowModify(sys, f, 2, 1, &r));
    EXPECT_EQ(0u, b.port_tx_table[p0]);
    EXPECT_EQ(ZV_OK, ZVI_IwTxBPortBindingDelete(&b, p0));
}

/* Reading the lists back: a copy goes to the callback; the refusals. */
TEST_F(MemberSets, ReadingTheLists)
{
    up(2);
    const ZV_handle f = add2(2, 10, agg_a), g = add2(2, 4, agg_a), h = add2(0, 10, agg_b);
    const ZV_U32 p0 = zvi::handle_index(bp[0]), p2 = zvi::handle_index(bp[2]);
    ASSERT_EQ(ZV_OK, ZV_IwVlanRead(sys, bp[2]));
    EXPECT_EQ((Pairs{{10, f}, {4, g}}), g_list);
    EXPECT_NE(port_list(2), g_first) << "the callback gets a copy";
    EXPECT_TRUE(lock_free());
    ASSERT_EQ(ZV_OK, ZV_IwBridgingPortRead(sys, 0x1000Au)); /* taken modulo 65,536 */
    EXPECT_EQ((Pairs{{p2, f}, {p0, h}}), g_list);
    EXPECT_EQ(nullptr, ZV_IwReadNextEntry(nullptr));

    g_list.clear();
    zdrv_test::ErrorCapture errors;
    const ZV_handle stranger = zvi::handle_make(ZVI_HANDLE_IW_PORT, 2, 0, bridge_port(40, 1));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NO_VLAN), ZV_IwVlanRead(sys, bp[1]));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS), ZV_IwVlanRead(sys, stranger));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwVlanRead(sys, agg_a));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwVlanRead(agg_a, bp[0]));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NO_BPORT), ZV_IwBridgingPortRead(sys, 11));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_BPORT_INVALID_VLAN), ZV_IwBridgingPortRead(sys, 4096));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwBridgingPortRead(bp[0], 1));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwBridgingPortRead(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 2), 1));
    EXPECT_TRUE(g_list.empty()) << "no callback on a refusal";
    void *vlans = bridging(sys).vlan_table;
    bridging(sys).vlan_table = nullptr;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_SYS_NO_MEMBER_SET), ZV_IwBridgingPortRead(sys, 10));
    bridging(sys).vlan_table = vlans;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNIMPLEMENTED), ZV_IwMemberSetInsert(sys, bp[0], 1));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNIMPLEMENTED), ZV_IwMemberSetDelete(sys, bp[0], 1));
    EXPECT_TRUE(lock_free());
}

} // namespace
