// What a classifier rule forwards to: an inter-system aggregation only into a
// bridge of this bridge's VLAN awareness; a header-suppression index of a
// WiMAX transport aggregation, whose use moves with the rule's written side;
// and the bare modifier, which a plain multi-field rule cannot take.
#include <array>
#include <cstring>

#include "iw/classifier/zvi_iw_emc.h"
#include "iw/phs/zvi_phs.h"
#include "iw_class_rules/class_rules_fixture.h"
#include "support/error_capture.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_port.h"
#include "zdrv_phs.h"

namespace {

constexpr ZV_U16 kForwardAction = ZV_CLASS_RULE_FORWARD;

/* Room for a second bridging system: the inter-system aggregations' targets. */
class RuleTargets : public ClassRulesTest {
protected:
    void configure() override { iw_config_.max_bridging_systems = 2; }

    /* A bridging system of `type` without classification. */
    static ZV_handle bridge(ZV_U32 type)
    {
        ZV_iw_sys_bridging cfg{};
        cfg.max_flows = 2;
        cfg.fdb_hash_size = 4;
        cfg.member_set_hash_size = 4;
        cfg.gap_size = 64;
        cfg.max_bridge_ports = 2;
        return ZV_IwSystemCreate(0, type, &cfg);
    }
    /* An aggregation into `target`, entering it through a bridge port of its own. */
    ZV_handle inter_system(ZV_handle target)
    {
        ZV_bridge_port p{};
        p.tag = 20 + zvi::handle_index(target);
        p.flow_agg = agg_[0];
        p.default_vlan = 1;
        p.max_mac_addresses = 16;
        p.port_group = 4095;
        const ZV_handle port = ZV_IwPortCreate(target, &p);
        EXPECT_EQ(ZVI_HANDLE_IW_PORT, zvi::handle_class(port)) << std::hex << port;
        ZV_iw_agg_inter_system r{};
        r.txfunc = target;
        r.iw_port = port;
        return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_INTER_SYSTEM, &r);
    }
};

TEST_F(RuleTargets, AnInterSystemAggregationLeadsToABridgeOfTheSameVlanAwareness)
{
    /* system_ is VLAN-aware (type 2). */
    const ZV_handle unaware = bridge(1);
    ASSERT_EQ(0x40100000u, unaware & 0xFFF00000u) << std::hex << unaware;
    const ZV_handle to_aware = inter_system(system_), to_unaware = inter_system(unaware);
    ASSERT_EQ(ZV_IW_FLOW_AGG_INTER_SYSTEM, zvi::handle_subtype(to_aware)) << std::hex << to_aware;
    ASSERT_EQ(ZV_IW_FLOW_AGG_INTER_SYSTEM, zvi::handle_subtype(to_unaware)) << std::hex << to_unaware;

    const ZV_U8 fwd[1] = {ZV_CLASS_EXT_FORWARD};
    ZV_class_ext_param p[1] = {};
    p[0].words[0] = to_unaware;
    ZV_flow_class_rule extended = rule(ext_, ZV_CLASS_RULE_EXTENDED, ZV_CLASS_RULE_EXT_COUNT(1));
    extended.ext_types = fwd;
    extended.ext_params = p;
    const ZV_S32 head = block().head;
    EXPECT_EQ(code(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM), add(rule(emc_, kForwardAction, to_unaware)));
    EXPECT_EQ(code(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM), add(extended));
    EXPECT_EQ(head, block().head) << "a refused create takes no index";
    EXPECT_EQ(0u, committed(to_unaware) + pending(to_unaware));

    /* Into this bridge's own kind it goes; a modify towards the other kind
       is refused and leaves the rule as it was. */
    const ZV_handle m = add(rule(mfc_, kForwardAction, to_aware));
    ASSERT_EQ(12u, zvi::handle_class(m)) << std::hex << m;
    lay(m, 1);
    EXPECT_EQ(1u, committed(to_aware));
    ZV_flow_class_rule other = rule(mfc_, kForwardAction, to_unaware);
    EXPECT_EQ(code(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM),
              ZV_IwFlowModify(system_, m, ZV_IW_FLOW_UPDATE_DEFERRED, ZV_CLASS_RULE_CMD_OPERAND, &other));
    EXPECT_EQ(to_aware, entry(m).written_agg);
    EXPECT_EQ(0u, entry(m).pending_agg);
    EXPECT_EQ(0u, committed(to_unaware) + pending(to_unaware));

    /* Seen from the unaware bridge, the other way round. */
    EXPECT_EQ(code(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM),
              ZVI_DfcRuleFlowAggEntryModify(unaware, 0, ZVI_CLASS_TABLE_ACTION, ZVI_CLASS_CODE_FORWARD, to_aware,
                                            &entry(m), 0, ZVI_CLASS_ACT_FORWARD, ZV_IW_FLOW_UPDATE_DEFERRED));
    EXPECT_EQ(ZV_OK, ZVI_DfcRuleFlowAggEntryModify(unaware, 0, ZVI_CLASS_TABLE_ACTION, ZVI_CLASS_CODE_FORWARD,
                                                   to_unaware, &entry(m), 0, ZVI_CLASS_ACT_FORWARD,
                                                   ZV_IW_FLOW_UPDATE_DEFERRED));
}

TEST_F(RuleTargets, ThePlainModifierIsRefusedOnAMultiFieldRuleInEitherMode)
{
    const ZV_handle m = add(rule(mfc_, kForwardAction, agg_[0]));
    lay(m, 1);
    ZV_flow_class_rule bare = rule(mfc_, ZV_CLASS_RULE_MODIFIER);
    ZV_flow_class_rule bare6 = rule(mfc_, ZV_CLASS_RULE_ACTION_6 | ZV_CLASS_RULE_MODIFIER);
    struct Case {
        const char *what;
        ZV_U32 mode, command;
        ZV_flow_class_rule *cfg;
    };
    const Case cases[] = {
        {"bits 32 deferred", ZV_IW_FLOW_UPDATE_DEFERRED, ZV_CLASS_RULE_CMD_MODIFIER, &bare},
        {"bits 32 as the new action, deferred", ZV_IW_FLOW_UPDATE_DEFERRED, ZV_CLASS_RULE_CMD_ACTION, &bare},
        {"bits 48 deferred", ZV_IW_FLOW_UPDATE_DEFERRED, ZV_CLASS_RULE_CMD_ACTION, &bare6},
        {"bits 32 written through", ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_CLASS_RULE_CMD_MODIFIER, &bare},
        {"bits 48 written through", ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_CLASS_RULE_CMD_ACTION, &bare6},
    };
    const ZVI_iw_class_flow before = entry(m);
    for (const Case &c : cases) {
        EXPECT_EQ(code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE), ZV_IwFlowModify(system_, m, c.mode, c.command, c.cfg))
            << c.what;
        EXPECT_EQ(0, std::memcmp(&before, &entry(m), sizeof before)) << c.what;
    }
    EXPECT_EQ(1u, committed(agg_[0]));
    EXPECT_EQ(0u, pending(agg_[0]));
}

/* A chip with a PHS system too: rules name a suppression index of a WiMAX
   transport aggregation (extended action 3). */
class RulePhs : public ClassRulesTest {
protected:
    ZV_context default_context() override
    {
        ZV_context ctx = ClassRulesTest::default_context();
        ctx.bus_bank[ZVI_PHS_VBUS] = ZV_bus_bank{1, 0}; /* the PHS tables' bus off the register window */
        return ctx;
    }
    void configure() override { iw_config_.ext_fiwt_enable = 1; }
    void before_commit() override
    {
        ZV_phs_system phs{8, 8, 2, 16};
        ASSERT_EQ(0x8C800000u, ZV_PhsSystemCreate(0, &phs));
    }

    /* A WiMAX transport aggregation with uplink suppression up to index 3 and
       a suppression rule at `phsi`. */
    ZV_handle suppressing(ZV_U8 phsi)
    {
        ZV_iw_agg_wimax_transport r{};
        r.tag = 0x22;
        r.txfunc = kPlainTarget;
        r.mtu = 1500;
        r.phs_direction = ZV_PHS_UPLINK;
        r.phs_highest = 3;
        r.l2_length = 14;
        for (ZV_U8 k = 0; k < 14; k++)
            r.l2_template[k] = static_cast<ZV_U8>(0xA0 + k);
        const ZV_U8 v4[20] = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, 47, 0xAB, 0xCD, 10, 0, 0, 1, 10, 0, 0, 2};
        std::memcpy(r.ip_header, v4, sizeof v4);
        const ZV_U8 gre[8] = {0x20, 0, 0x88, 0xBE, 0xC0, 0xC1, 0xC2, 0xC3};
        std::memcpy(r.gre_header, gre, sizeof gre);
        const ZV_handle h = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_WIMAX_TRANSPORT, &r);
        EXPECT_EQ(13u, zvi::handle_class(h)) << std::hex << h;
        const ZV_phs_rule suppress{phsi, 8, 1, field_.data(), mask_.data()};
        EXPECT_EQ(ZV_OK, ZV_PhsAdd(0, h, &suppress));
        return h;
    }
    /* The classifier rules' (written) uses of a suppression index. */
    static ZV_U16 phs_uses(ZV_handle agg, ZV_U8 phsi)
    {
        const auto *a = static_cast<const ZVI_phs_attachment *>(entry_of(agg)->phs_context);
        return a ? a->items[phsi].uses[0] : 0xFFFF;
    }
    ZV_flow_class_rule phs_forward(ZV_handle agg, ZV_U8 phsi)
    {
        params_.push_back({});
        params_.back().bytes[0] = phsi;
        params_.back().words[1] = agg;
        ZV_flow_class_rule r = rule(ext_, ZV_CLASS_RULE_EXTENDED, ZV_CLASS_RULE_EXT_COUNT(1), "10.20;30.0");
        r.ext_types = kPhsForward.data();
        r.ext_params = &params_.back();
        return r;
    }

    static constexpr std::array<ZV_U8, 1> kPhsForward{ZV_CLASS_EXT_PHS_FORWARD};
    std::array<ZV_U8, 8> field_{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    std::array<ZV_U8, 8> mask_{0xF0};
    std::deque<ZV_class_ext_param> params_;
};

TEST_F(RulePhs, AWrittenThroughMoveCarriesTheSuppressionIndexUse)
{
    const ZV_handle a = suppressing(1), b = suppressing(2);
    const ZV_handle r = add(phs_forward(a, 1));
    ASSERT_EQ(12u, zvi::handle_class(r)) << std::hex << r;
    EXPECT_EQ(1u, committed(a));
    EXPECT_EQ(1u, phs_uses(a, 1));
    ASSERT_EQ(ZV_OK, ZVI_IwSystemCreateEmc(system_, 0)); /* laid into the exact-match hash */
    ASSERT_TRUE(entry(r).state & ZVI_CLASS_RULE_BUILT);

    /* To b's index 2: the old aggregation's use and index use go, the new ones come. */
    ZV_flow_class_rule to_b = phs_forward(b, 2);
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(system_, r, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_CLASS_RULE_CMD_ACTION, &to_b));
    EXPECT_EQ(0u, committed(a));
    EXPECT_EQ(0u, phs_uses(a, 1));
    EXPECT_EQ(1u, committed(b));
    EXPECT_EQ(1u, phs_uses(b, 2));

    /* The operand command reads the list's records as the create does (the
       operand word holds the count): back to a's index 1, then to b's again. */
    ZV_flow_class_rule to_a = phs_forward(a, 1);
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(system_, r, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_CLASS_RULE_CMD_OPERAND, &to_a));
    EXPECT_EQ(1u, committed(a));
    EXPECT_EQ(1u, phs_uses(a, 1));
    EXPECT_EQ(0u, committed(b));
    EXPECT_EQ(0u, phs_uses(b, 2));
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(system_, r, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_CLASS_RULE_CMD_OPERAND, &to_b));
    EXPECT_EQ(0u, committed(a));
    EXPECT_EQ(1u, committed(b));
    EXPECT_EQ(1u, phs_uses(b, 2));
    EXPECT_EQ(ZV_OK, ZV_PhsDelete(0, a, 1)) << "no rule names a's index any more";
    EXPECT_EQ(code(ZV_ERR_PHS_FLOW_AGG_DFC_RULES_NOT_DELETED_FOR_THIS_PHSI), ZV_PhsDelete(0, b, 2));

    /* The rule's delete and the build after it give back what it holds. */
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, r));
    ASSERT_EQ(ZV_OK, ZVI_IwSystemCreateEmc(system_, 0));
    EXPECT_EQ(0u, committed(b));
    EXPECT_EQ(0u, phs_uses(b, 2));
    EXPECT_EQ(ZV_OK, ZV_PhsDelete(0, b, 2));
}

} // namespace
