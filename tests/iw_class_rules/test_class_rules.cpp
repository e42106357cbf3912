// Classifier rules (flow type 6): the uses a rule holds through create,
// build, modify, delete and the build after it; the refusals of create and
// modify, none of which leaves anything behind; the order of the rule
// lists; and enable/disable of flows.
#include <cstring>
#include <string>
#include <vector>

#include "iw/classifier/zvi_iw_emc.h"
#include "iw_class_rules/class_rules_fixture.h"
#include "support/error_capture.h"

namespace {

using Rules = ClassRulesTest;

constexpr ZV_U16 kForward = ZV_CLASS_RULE_FORWARD;
constexpr ZV_U16 kIndirect = ZV_CLASS_RULE_INDIRECT;

std::vector<ZVI_iw_class_flow *> walk(ZVI_iw_class_flow *head)
{
    std::vector<ZVI_iw_class_flow *> out;
    for (ZVI_iw_class_flow *r = head; r && out.size() < 16; r = r->next)
        out.push_back(r);
    return out;
}

TEST_F(Rules, TheDemoRuleIsQueuedForTheExactMatchBuild)
{
    ZV_dfc_flow_info info{emc_, {0, 0}};
    char text[300] = "10.0/0.0;0.2/0.0;";
    ZV_flow_class_rule r{};
    r.rule = text;
    r.filter_info = &info;
    r.match_action = 1;
    const ZV_handle flow = ZV_IwFlowAdd(system_, ZV_FLOW_CLASS_RULE, &r);
    ASSERT_EQ(0x30600000u, flow);
    const ZVI_iw_class_flow &e = entry(flow);
    EXPECT_EQ(ZVI_CLASS_RULE_IN_USE | ZVI_CLASS_RULE_NEW, e.state);
    EXPECT_EQ(ZVI_CLASS_ACT_1, e.action_bits);
    EXPECT_EQ(ZVI_CLASS_KIND_EMC, e.filter_kind);
    EXPECT_EQ(flow, e.flow);
    ASSERT_NE(nullptr, e.text);
    EXPECT_STREQ(text, e.text);
    EXPECT_NE(text, e.text); /* the rule's own copy */
    EXPECT_EQ((std::vector<ZVI_iw_class_flow *>{&entry(flow)}), walk(block().emc_head));
    EXPECT_EQ(nullptr, block().ipv4_head);
}

TEST_F(Rules, UsesFollowTheRuleFromCreateToTheBuildAfterItsDelete)
{
    const ZV_handle action = ZV_IwDfcIndirectActionCreate(0, nullptr);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), action);
    const ZV_U8 types[1] = {ZV_DFC_INDIRECT_TYPE_1};
    const ZV_dfc_indirect_param params[1] = {};
    const ZV_dfc_indirect_action cfg{1, types, params};
    const ZV_handle ia = ZV_IwDfcIndirectActionCreate(0, &cfg);
    ASSERT_EQ(0x78100000u, ia);
    ZVI_iw_indexed_entry &ie = actions().entries[0];

    /* Exact-match rules hold written uses from create; multi-field rules pending ones. */
    const ZV_handle e1 = add(rule(emc_, kForward, agg_[0]));
    const ZV_handle m1 = add(rule(mfc_, kForward, agg_[0]));
    const ZV_handle e2 = add(rule(emc_, kIndirect, ia));
    const ZV_handle m2 = add(rule(mfc_, kIndirect, ia));
    ASSERT_EQ(12u, zvi::handle_class(m2)) << std::hex << m2;
    EXPECT_EQ(1u, committed(agg_[0]));
    EXPECT_EQ(1u, pending(agg_[0]));
    EXPECT_EQ(1u, ie.uses);
    EXPECT_EQ(1u, ie.pending_uses);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DFC_RULES_NOT_DELETED_FOR_THIS_ACTION), ZV_IwDfcIndirectActionDelete(ia));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NO_FREE_FLOW), add(rule(emc_, 1)));

    /* The builds lay them: the multi-field side moves from pending to written. */
    for (ZV_handle f : {e1, m1, e2, m2})
        lay(f, zvi::handle_index(f) + 7);
    EXPECT_EQ(2u, committed(agg_[0]));
    EXPECT_EQ(0u, pending(agg_[0]));
    EXPECT_EQ(2u, ie.uses);
    EXPECT_EQ(0u, ie.pending_uses);

    /* A deferred modify moves a multi-field rule's pending side only. */
    ZV_flow_class_rule to1 = rule(mfc_, kForward, agg_[1]);
    block().flags &= ~(ZVI_IW_CLASS_IPV4_CHANGED | ZVI_IW_CLASS_IPV6_CHANGED);
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(system_, m1, ZV_IW_FLOW_UPDATE_DEFERRED, ZV_CLASS_RULE_CMD_OPERAND, &to1));
    EXPECT_EQ(agg_[1], entry(m1).pending_agg);
    EXPECT_EQ(agg_[0], entry(m1).written_agg);
    EXPECT_EQ(1u, pending(agg_[1]));
    EXPECT_EQ(2u, committed(agg_[0]));
    EXPECT_EQ(ZVI_IW_CLASS_IPV4_CHANGED, block().flags & (ZVI_IW_CLASS_IPV4_CHANGED | ZVI_IW_CLASS_IPV6_CHANGED));
    EXPECT_TRUE(entry(m1).state & ZVI_CLASS_RULE_NEW);

    /* Deleting built rules: the copies carry the written uses to the next build. */
    for (ZV_handle f : {e1, m1, e2, m2})
        ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, f)) << f;
    EXPECT_EQ(0u, pending(agg_[1])); /* pending uses go at the delete */
    EXPECT_EQ(2u, committed(agg_[0]));
    EXPECT_EQ(2u, ie.uses);
    EXPECT_EQ(2u, walk(block().emc_removal).size());
    EXPECT_EQ(2u, walk(block().ipv4_removal).size());
    EXPECT_EQ(nullptr, block().ipv4_head);
    EXPECT_EQ(nullptr, block().emc_head);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_ALREADY_DELETED), ZV_IwFlowDelete(system_, e1));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_SYSTEM_NOT_EMPTY), ZVI_IwClassEmpty(&block()));

    /* The build after the delete drops them. */
    for (ZVI_iw_class_flow **list : {&block().emc_removal, &block().ipv4_removal}) {
        for (ZVI_iw_class_flow *c = *list; c;) {
            ZVI_iw_class_flow *next = c->next;
            ZVI_IwClassRuleWrittenRelease(c);
            ZVI_IwClassRuleCopyFree(c);
            c = next;
        }
        *list = nullptr;
    }
    EXPECT_EQ(0u, committed(agg_[0]));
    EXPECT_EQ(0u, pending(agg_[0]));
    EXPECT_EQ(0u, committed(agg_[1]));
    EXPECT_EQ(0u, ie.uses);
    EXPECT_EQ(ZV_OK, ZVI_IwClassEmpty(&block()));
    EXPECT_EQ(ZV_OK, ZV_IwDfcIndirectActionDelete(ia));
}

TEST_F(Rules, UnbuiltRulesLeaveAtOnce)
{
    const ZV_handle e = add(rule(emc_, kForward, agg_[0]));
    const ZV_handle m = add(rule(mfc_, kForward, agg_[1]));
    block().flags &= ~ZVI_IW_CLASS_IPV4_CHANGED;
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, e));
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, m));
    EXPECT_EQ(0u, committed(agg_[0]));
    EXPECT_EQ(0u, pending(agg_[1]));
    EXPECT_EQ(nullptr, block().emc_head);
    EXPECT_EQ(nullptr, block().ipv4_head);
    EXPECT_EQ(nullptr, block().emc_removal);
    EXPECT_EQ(nullptr, block().ipv4_removal);
    EXPECT_EQ(0u, block().flags & ZVI_IW_CLASS_IPV4_CHANGED); /* nothing for the build to take out */
    EXPECT_EQ(ZV_OK, ZVI_IwClassEmpty(&block()));
    /* The freed indices come back last, in the order freed. */
    std::vector<ZV_U32> order;
    for (ZV_S32 i = block().head; i >= 0 && order.size() < 8; i = block().entries[i].next_free)
        order.push_back(static_cast<ZV_U32>(i));
    EXPECT_EQ((std::vector<ZV_U32>{2, 3, 0, 1}), order);
}

TEST_F(Rules, ARefusedCreateLeavesNothingBehind)
{
    ZV_dfc_flow_info no_filter{0, {0, 0}};
    ZV_dfc_flow_info foreign{0x74000000u | 9u, {0, 0}}; /* a slot never added */
    ZV_dfc_flow_info not_a_filter{agg_[0], {0, 0}};
    ZV_dfc_flow_info plain{emc_, {0, 0}};
    const ZV_U8 pop6[1] = {ZV_CLASS_EXT_MPLS_POP};
    ZV_class_ext_param p6[1] = {};
    p6[0].bytes[0] = 6;
    const ZV_U8 mask_and_policer[2] = {ZV_CLASS_EXT_FILTER_MASK, ZV_CLASS_EXT_POLICER};
    ZV_class_ext_param two[2] = {};
    const ZV_U8 mac[1] = {ZV_CLASS_EXT_MAC_REPLACE};
    const ZV_U8 stat[1] = {ZV_CLASS_EXT_STATS};
    ZV_class_ext_param bad_stat[1] = {};
    bad_stat[0].words[0] = 0x78000000u; /* a flow-rule entry, not a loss-measurement one */
    ZV_class_ext_param level8[1] = {};
    level8[0].bytes[4] = 8;
    const ZV_U8 unknown[1] = {12};
    const ZV_U8 fwd[1] = {ZV_CLASS_EXT_FORWARD};
    ZV_class_ext_param fwd_bad[1] = {};
    fwd_bad[0].words[0] = agg_[0] + 5; /* never created */

    struct Case {
        const char *what;
        ZV_flow_class_rule r;
        ZV_U32 expected;
    };
    auto ext = [&](const ZV_U8 *t, ZV_class_ext_param *p, ZV_U32 n, ZV_U16 wred = 0) {
        ZV_flow_class_rule r = rule(ext_, ZV_CLASS_RULE_EXTENDED, ZV_CLASS_RULE_EXT_COUNT(n));
        r.ext_types = t;
        r.ext_params = p;
        r.wred = wred;
        return r;
    };
    auto with = [&](ZV_flow_class_rule r, const ZV_dfc_flow_info *i) {
        r.filter_info = i;
        return r;
    };
    const std::vector<Case> cases = {
        {"filter 0", with(rule(emc_, 1), &no_filter), ZV_INVALID_IW_CLASS_FILTER_NOT_EXISTS},
        {"filter slot not added", with(rule(emc_, 1), &foreign), ZV_INVALID_IW_CLASS_FILTER_NOT_EXISTS},
        {"not a filter", with(rule(emc_, 1), &not_a_filter), ZV_INVALID_IW_CLASS_FILTER_NOT_EXISTS},
        {"action 3", rule(emc_, 3), ZV_INVALID_IW_DFC_OPERATION},
        {"action 0 alone", rule(emc_, 0), ZV_INVALID_IW_DFC_OPERATION},
        {"forward to a policer", rule(emc_, kForward, 0x90100001u), ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"forward to a free index", rule(emc_, kForward, agg_[1] + 3), ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"forward to type 27", rule(emc_, kForward, 0x35B00021u), ZV_ERR_IW_FLOW_AGG_UNSUPPORTED},
        {"policer of subtype 5", rule(emc_, ZV_CLASS_RULE_POLICER, 0x90500001u), ZV_ERR_IW_POLICER_INVALID_HANDLE},
        {"policer not created", rule(emc_, ZV_CLASS_RULE_POLICER, 0x90100001u), ZV_ERR_IW_POLICER_INVALID_HANDLE},
        {"indirect of subtype 0", rule(emc_, kIndirect, 0x78000000u), ZV_ERR_IW_INDIRECT_ACTION_INVALID_HANDLE},
        {"indirect not created", rule(emc_, kIndirect, 0x78100000u), ZV_ERR_IW_INDIRECT_ACTION_INVALID_HANDLE},
        {"priority 8 on field type 4", rule(emc_, ZV_CLASS_RULE_PRIORITY, ZV_CLASS_RULE_PRIORITY_OPERAND(8, 1, 4)),
         ZV_INVALID_IW_CLASS_PRIORITY_VALUE},
        {"extended on a plain filter", with(ext(fwd, fwd_bad, 1), &plain), ZV_INVALID_IW_CLASS_FILTER_TYPE},
        {"extended count 0", ext(fwd, fwd_bad, 0), ZV_INVALID_IW_NUM_OF_ACTIONS_IN_FLOW},
        {"extended without lists", ext(nullptr, nullptr, 1), ZV_ERR_CONFIG},
        {"extended forward not created", ext(fwd, fwd_bad, 1), ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"filter mask with a policer", ext(mask_and_policer, two, 2), ZV_INVALID_IW_DFC_OPERATION},
        {"pop mode 6", ext(pop6, p6, 1), ZV_ERR_NOT_IMPLEMENTED},
        {"pop with WRED", ext(pop6, two, 1, 3), ZV_ERR_IW_FLOW_RULE_MPLS_POP_WITH_WRED_NOT_SUPPORTED},
        {"MAC with WRED", ext(mac, two, 1, 3), ZV_ERR_IW_FLOW_RULE_MAC_REMARK_WITH_WRED_NOT_SUPPORTED},
        {"statistics of another kind", ext(stat, bad_stat, 1), ZV_ERR_IW_FLOW_CLASS_STAT_INVALID_HANDLE},
        {"MD level 8", ext(stat, level8, 1), ZV_ERR_IW_ENET_OAM_INVALID_MD_LEVEL},
        {"type 12", ext(unknown, two, 1), ZV_INVALID_IW_DFC_OPERATION},
    };
    const ZV_S32 head = block().head;
    for (const Case &c : cases) {
        ZV_flow_class_rule r = c.r;
        EXPECT_EQ(ZV_STATUS_OF(c.expected), ZV_IwFlowAdd(system_, ZV_FLOW_CLASS_RULE, &r)) << c.what;
        EXPECT_EQ(head, block().head) << c.what;
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZV_IwFlowAdd(system_, ZV_FLOW_CLASS_RULE, nullptr));
    EXPECT_EQ(0u, committed(agg_[0]) + pending(agg_[0]) + committed(agg_[1]) + pending(agg_[1]));
    EXPECT_EQ(ZV_OK, ZVI_IwClassEmpty(&block()));

    /* Value 7 on the same field type passes. */
    EXPECT_EQ(12u, zvi::handle_class(add(rule(emc_, ZV_CLASS_RULE_PRIORITY, ZV_CLASS_RULE_PRIORITY_OPERAND(7, 1, 4)))));
}

TEST_F(Rules, OnlySystemsWithAClassBlockTakeRules)
{
    struct Case {
        ZV_U32 type;
        ZV_U32 expected;
    };
    ZV_flow_class_rule r = rule(emc_, 1);
    for (const Case &c : {Case{0, ZV_ERR_HANDLE},                 /* routing: this chip has no routing system */
                          Case{8, ZV_ERR_HANDLE},                 /* NAT likewise */
                          Case{3, ZV_ERR_BAD_FLOW_TYPE}, Case{4, ZV_ERR_BAD_FLOW_TYPE}})
        EXPECT_EQ(ZV_STATUS_OF(c.expected),
                  ZV_IwFlowAdd(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, c.type, 0, 0), ZV_FLOW_CLASS_RULE, &r))
            << c.type;
    /* A bridging system without classification mode 2 has no rule table. */
    block().flags &= ~ZVI_IW_CLASS_ENABLED;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), add(r));
    block().flags |= ZVI_IW_CLASS_ENABLED;
    EXPECT_EQ(12u, zvi::handle_class(add(r)));
}

TEST_F(Rules, ExtendedActionsAreKeptAsTheBuildsReadThem)
{
    const ZV_U8 types[4] = {ZV_CLASS_EXT_FORWARD, ZV_CLASS_EXT_PREFIX_REMARK, ZV_CLASS_EXT_ACTION_17,
                            ZV_CLASS_EXT_MAC_REPLACE};
    ZV_class_ext_param p[4] = {};
    p[0].words[0] = agg_[1];
    const ZV_U8 remark[12] = {0x3, 0x0, 0x0, 0xC, 0x2, 0, 0, 0x1, 0, 0, 1, 5}; /* masks 3, 0, 0, 12; VLAN priority 5 */
    std::memcpy(p[1].bytes, remark, 12);
    p[2].bytes[0] = 0x42;
    const ZV_U8 m[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(p[3].bytes, m, 6);
    ZV_flow_class_rule r = rule(ext_, ZV_CLASS_RULE_EXTENDED | ZV_CLASS_RULE_MODIFIER, ZV_CLASS_RULE_EXT_COUNT(4));
    r.ext_types = types;
    r.ext_params = p;
    const ZV_handle f = add(r);
    ASSERT_EQ(12u, zvi::handle_class(f)) << std::hex << f;
    const ZVI_iw_class_flow &e = entry(f);
    EXPECT_EQ(ZVI_CLASS_ACT_FORWARD | ZVI_CLASS_ACT_PREFIX_REMARK | ZVI_CLASS_ACT_17 | ZVI_CLASS_ACT_MAC_REPLACE |
                  ZVI_CLASS_ACT_MODIFIER,
              e.action_bits);
    EXPECT_EQ(ZVI_CLASS_KIND_EMC | ZVI_CLASS_KIND_EXTENDED, e.filter_kind);
    /* mask 0 = 3: value 2 in bits 21-20; mask 3 = 12: value 1 at bit 2; VLAN priority 5. */
    EXPECT_EQ(0x200000u | 0x8000u | 0x4u | 0x1000u | 0x500u | 0x800u, e.prefix_remark);
    EXPECT_EQ(0x42u, e.action_17);
    EXPECT_EQ(0x00112233u, e.mac_word);
    EXPECT_EQ(0x4455u, e.mac_half);
    EXPECT_EQ(agg_[1], e.written_agg);
    EXPECT_EQ(1u, committed(agg_[1]));

    /* The filter mask names later filters: shifted by the filter's slot (1). */
    const ZV_U8 mask_type[2] = {ZV_CLASS_EXT_FILTER_MASK, ZV_CLASS_EXT_FORWARD};
    ZV_class_ext_param mp[2] = {};
    mp[1].words[0] = agg_[0];
    struct Case {
        ZV_U32 mask;
        ZV_U32 expected; /* status, or 0 with the stored mask in `stored` */
        ZV_U32 stored;
    };
    for (const Case &c : {Case{0x5u, 0, 0xAu}, Case{0x40000000u, ZV_ERR_FLOW_RULE_FILTER_MASK_CAN_NOT_SKIP_PREVIOUS_FILTERS, 0},
                          Case{0x3FFFFFFFu, 0, 0x7FFFFFFEu}}) {
        mp[0].words[0] = c.mask;
        ZV_flow_class_rule q = rule(ext_, ZV_CLASS_RULE_EXTENDED, ZV_CLASS_RULE_EXT_COUNT(2));
        q.ext_types = mask_type;
        q.ext_params = mp;
        const ZV_handle h = add(q);
        if (c.expected) {
            EXPECT_EQ(ZV_STATUS_OF(c.expected), h) << std::hex << c.mask;
            continue;
        }
        ASSERT_EQ(12u, zvi::handle_class(h)) << std::hex << c.mask << " " << h;
        EXPECT_EQ(c.stored, entry(h).filter_mask);
        ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, h));
    }
}

TEST_F(Rules, PrefixRemarkRefusals)
{
    struct Case {
        ZV_U8 bytes[12];
        ZV_U32 expected;
    };
    const Case cases[] = {
        {{16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ZV_ERR_IW_PREFIX_REMARK_VALUE_EXCEEDS_MAX_VAL},
        {{1, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, ZV_ERR_IW_PREFIX_REMARK_VALUE_EXCEEDS_MAX_VAL},
        {{0x6, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}, ZV_ERR_IW_PREFIX_REMARK_VALUE_EXCEEDS_MASK_SIZE}, /* 2 bits wide */
        {{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 3}, ZV_ERR_IW_PREFIX_REMARK_VLAN_PT_REMARK_AND_PREFIX_MASK_2},
        {{0, 0, 0, 1, 0, 0, 0, 0, 1, 9, 0, 0}, ZV_ERR_IW_PREFIX_REMARK_DSCP_AND_PREFIX_MASK_3},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8}, ZV_ERR_IW_PREFIX_REMARK_VALUE_EXCEEDS_MASK_SIZE},
        {{0, 0, 0, 0, 0, 0, 0, 0, 1, 64, 0, 0}, ZV_ERR_IW_PREFIX_REMARK_VALUE_EXCEEDS_MASK_SIZE},
    };
    const ZV_U8 t[1] = {ZV_CLASS_EXT_PREFIX_REMARK};
    for (const Case &c : cases) {
        ZV_class_ext_param p[1] = {};
        std::memcpy(p[0].bytes, c.bytes, 12);
        ZV_flow_class_rule r = rule(ext_, ZV_CLASS_RULE_EXTENDED, ZV_CLASS_RULE_EXT_COUNT(1));
        r.ext_types = t;
        r.ext_params = p;
        EXPECT_EQ(ZV_STATUS_OF(c.expected), add(r)) << &c - cases;
    }
}

TEST_F(Rules, InsertPlacesMultiFieldRulesAndKeepsKindsApart)
{
    const ZV_handle a = add(rule(mfc_, 1));
    const ZV_handle b = add(rule(mfc_, 1));
    ZV_flow_class_rule rc = rule(mfc_, 1);
    const ZV_handle c = ZV_IwFlowInsert(system_, b, ZV_FLOW_CLASS_RULE, &rc);
    ASSERT_EQ(12u, zvi::handle_class(c)) << std::hex << c;
    EXPECT_EQ((std::vector<ZVI_iw_class_flow *>{&entry(a), &entry(c), &entry(b)}), walk(block().ipv4_head));
    EXPECT_EQ(&entry(b), block().ipv4_tail);
    ZV_flow_class_rule rd = rule(mfc_, 1);
    const ZV_handle d = ZV_IwFlowInsert(system_, a, ZV_FLOW_CLASS_RULE, &rd);
    ASSERT_EQ(12u, zvi::handle_class(d));
    EXPECT_EQ(&entry(d), block().ipv4_head);
    EXPECT_EQ(nullptr, entry(d).prev);

    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, c));
    EXPECT_EQ((std::vector<ZVI_iw_class_flow *>{&entry(d), &entry(a), &entry(b)}), walk(block().ipv4_head));
    ZV_flow_class_rule re = rule(emc_, 1);
    const ZV_handle created_before = block().head;
    EXPECT_EQ(ZV_STATUS_OF(ZV_INVALID_IW_INSERT_FLOW_OF_DIFF_CLASS_TYPES),
              ZV_IwFlowInsert(system_, a, ZV_FLOW_CLASS_RULE, &re));
    /* The new rule stays created (and can be deleted). */
    EXPECT_TRUE(block().entries[created_before].state & ZVI_CLASS_RULE_IN_USE);
    EXPECT_EQ(ZV_OK, ZV_IwFlowDelete(system_, zvi::handle_make(ZVI_HANDLE_IW_FLOW, 6, 0, created_before)));
}

TEST_F(Rules, ModifyRefusalsChangeNothing)
{
    const ZV_handle m = add(rule(mfc_, kForward, agg_[0]));
    const ZV_handle e = add(rule(emc_, kForward, agg_[0]));
    ZV_flow_class_rule to1 = rule(mfc_, kForward, agg_[1]);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_NOT_ACTIVE),
              ZV_IwFlowModify(system_, m, ZV_IW_FLOW_UPDATE_DEFERRED, ZV_CLASS_RULE_CMD_OPERAND, &to1));
    lay(m, 3);
    lay(e, 4);
    const ZVI_iw_class_flow before_m = entry(m), before_e = entry(e);
    ZV_flow_class_rule bad = rule(mfc_, kForward, agg_[1] + 3);
    ZV_flow_class_rule act3 = rule(mfc_, 3);
    struct Case {
        const char *what;
        ZV_handle flow;
        ZV_U32 mode, command;
        ZV_flow_class_rule *cfg;
        ZV_U32 expected;
    };
    const Case cases[] = {
        {"0x400 with another bit", m, 0, 0x401, &to1, ZV_ERR_UNSUPPORTED_COMMAND},
        {"statistics deferred", m, 1, ZV_CLASS_RULE_CMD_STATS, &to1, ZV_ERR_IW_NOT_WRITE_THROUGH_COMMAND},
        {"exact-match deferred", e, 1, ZV_CLASS_RULE_CMD_OPERAND, &to1, ZV_ERR_NOT_IMPLEMENTED},
        {"aggregation not created", m, 1, ZV_CLASS_RULE_CMD_OPERAND, &bad, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"action 3", m, 1, ZV_CLASS_RULE_CMD_ACTION, &act3, ZV_INVALID_IW_DFC_OPERATION},
        {"statistics on a rule without", m, 0, ZV_CLASS_RULE_CMD_STATS, &to1, ZV_INVALID_IW_CLASS_ACTION_TYPE},
        {"index outside the table", zvi::handle_make(ZVI_HANDLE_IW_FLOW, 6, 0, kRules), 1, 1, &to1, ZV_ERR_HANDLE},
        {"rule not in use", zvi::handle_make(ZVI_HANDLE_IW_FLOW, 6, 0, 3), 1, 1, &to1, ZV_ERR_HANDLE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZV_STATUS_OF(c.expected), ZV_IwFlowModify(system_, c.flow, c.mode, c.command, c.cfg)) << c.what;
    /* A write-through the chip refuses (the rule is in no table here) moves nothing. */
    EXPECT_TRUE(ZV_ERROR_P(ZV_IwFlowModify(system_, e, 0, ZV_CLASS_RULE_CMD_OPERAND, &to1)));
    EXPECT_EQ(0, std::memcmp(&before_m, &entry(m), sizeof before_m));
    EXPECT_EQ(0, std::memcmp(&before_e, &entry(e), sizeof before_e));
    EXPECT_EQ(2u, committed(agg_[0]));
    EXPECT_EQ(0u, pending(agg_[0]) + committed(agg_[1]) + pending(agg_[1]));
}

TEST_F(Rules, ADeferredActionChangeDropsTheOperandsItNoLongerNeeds)
{
    const ZV_handle m = add(rule(mfc_, kForward, agg_[0]));
    lay(m, 2);
    ZV_flow_class_rule any = rule(mfc_, 0);
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(system_, m, 1, ZV_CLASS_RULE_CMD_ACTION_6, &any));
    EXPECT_EQ(ZVI_CLASS_ACT_6, entry(m).action_bits);
    EXPECT_EQ(0u, entry(m).pending_agg);
    EXPECT_EQ(1u, committed(agg_[0])); /* the chip keeps forwarding until the build */
    ZV_flow_class_rule fwd = rule(mfc_, kForward, agg_[1]);
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(system_, m, 1, ZV_CLASS_RULE_CMD_ACTION, &fwd));
    EXPECT_EQ(ZVI_CLASS_ACT_FORWARD, entry(m).action_bits);
    EXPECT_EQ(1u, pending(agg_[1]));
    lay(m, 2);
    EXPECT_EQ(0u, committed(agg_[0]));
    EXPECT_EQ(1u, committed(agg_[1]));
    EXPECT_EQ(0u, pending(agg_[1]));
}

TEST_F(Rules, EnableAndDisable)
{
    const ZV_handle r = add(rule(emc_, kForward, agg_[0]));
    /* Not built yet: only the flag changes; the build writes what it finds. */
    ASSERT_EQ(ZV_OK, ZV_IwFlowDisable(system_, r));
    EXPECT_TRUE(entry(r).state & ZVI_CLASS_RULE_DISABLED);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_NOT_ENABLED), ZV_IwFlowDisable(system_, r));
    ASSERT_EQ(ZV_OK, ZV_IwFlowEnable(system_, r));
    EXPECT_FALSE(entry(r).state & ZVI_CLASS_RULE_DISABLED);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_NOT_DISABLED), ZV_IwFlowEnable(system_, r));

    const ZV_handle lpm_table = 0x78200001u, switching = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 4, 0, 0);
    struct Case {
        const char *what;
        ZV_handle system, flow;
        ZV_U32 expected;
    };
    const Case cases[] = {
        {"flow of class 13", system_, agg_[0], ZV_ERR_HANDLE},
        {"LPM table as system", lpm_table, r, ZV_ERR_HANDLE},
        {"index outside the table", system_, zvi::handle_make(ZVI_HANDLE_IW_FLOW, 6, 0, kRules), ZV_ERR_HANDLE},
        {"rule not in use", system_, zvi::handle_make(ZVI_HANDLE_IW_FLOW, 6, 0, 2), ZV_ERR_HANDLE},
        {"switching system", switching, r, ZV_OK},
        {"member-set flow", system_, zvi::handle_make(ZVI_HANDLE_IW_FLOW, 2, 0, 0), ZV_ERR_UNIMPLEMENTED},
        {"LPM prefix flow", system_, zvi::handle_make(ZVI_HANDLE_IW_FLOW, 8, 0, 0), ZV_ERR_UNIMPLEMENTED},
        {"MPLS flow", system_, zvi::handle_make(ZVI_HANDLE_IW_FLOW, 3, 0, 0), ZV_ERR_FLOW_TYPE_INCOMPATIBLE},
    };
    for (const Case &c : cases) {
        const ZV_status want = c.expected ? ZV_status(ZV_STATUS_OF(c.expected)) : ZV_status(ZV_OK);
        EXPECT_EQ(want, ZV_IwFlowDisable(c.system, c.flow)) << c.what;
        EXPECT_EQ(want, ZV_IwFlowEnable(c.system, c.flow)) << c.what;
    }
    EXPECT_FALSE(entry(r).state & ZVI_CLASS_RULE_DISABLED);
}

/* A rule modified while disabled keeps the modify for its enable: the
   forward target set while disabled holds the rule's written use at once
   and is the one the enable writes into the rule's chip entry. */
TEST_F(Rules, AForwardTargetSetWhileDisabledIsWrittenAtTheEnable)
{
    const ZV_handle r = add(rule(emc_, kForward, agg_[0], "10.0;1.0"));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    ASSERT_TRUE(entry(r).state & ZVI_CLASS_RULE_BUILT);
    const auto action = [&] {
        const ZV_U8 *w = entry(r).image + ZVI_EMC_ACTION_OFFSET;
        return ZV_U32{w[0]} << 24 | ZV_U32{w[1]} << 16 | ZV_U32{w[2]} << 8 | w[3];
    };
    const ZV_U32 forward_code = 6, forward_field = 0x1F;
    EXPECT_EQ(forward_code, (action() >> 16) & forward_field);
    EXPECT_EQ(zvi::handle_index(agg_[0]), action() & 0xFFFFu);

    ASSERT_EQ(ZV_OK, ZV_IwFlowDisable(system_, r));
    const ZV_U32 disabled = action();
    ZV_flow_class_rule to1 = rule(emc_, kForward, agg_[1]);
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(system_, r, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_CLASS_RULE_CMD_OPERAND, &to1));
    EXPECT_EQ(disabled, action()) << "the disabled rule's entry waits for the enable";
    EXPECT_EQ(agg_[1], entry(r).written_agg);
    EXPECT_EQ(0u, committed(agg_[0]));
    EXPECT_EQ(1u, committed(agg_[1]));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(agg_[1]))
        << "the disabled rule still names it";

    ASSERT_EQ(ZV_OK, ZV_IwFlowEnable(system_, r));
    EXPECT_EQ(forward_code, (action() >> 16) & forward_field);
    EXPECT_EQ(zvi::handle_index(agg_[1]), action() & 0xFFFFu) << "the enable writes the target set while disabled";

    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, r));
    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(system_));
    EXPECT_EQ(0u, committed(agg_[1]));
}

} // namespace
