// A committed chip with flow-rule statistics and indirect actions, a
// VLAN-aware bridging system with a class block and a DFC holding an
// exact-match filter, an extended exact-match filter and a multi-field
// filter, and two host-queue aggregations to forward to.
#ifndef CLASS_RULES_FIXTURE_H
#define CLASS_RULES_FIXTURE_H

#include <gtest/gtest.h>

#include <deque>

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/classifier/zvi_iw_class_rule.h"
#include "iw/classifier/zvi_iw_dfc_indirect.h"
#include "iw/core/zvi_iw.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_system.h"

class ClassRulesTest : public FlowAggTest {
protected:
    static constexpr ZV_U16 kRules = 4;
    static constexpr ZV_U16 kActions = 3;

    void SetUp() override
    {
        FlowAggTest::SetUp();
        without_feature(188);
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = 10;
        iw_config_.feature_flags |= ZV_IW_FEATURE_INDIRECT_ACTIONS | ZV_IW_FEATURE_FLOW_RULE_STATS;
        iw_config_.max_indirect_actions = kActions;
        iw_config_.max_flow_rule_stats = 2;
        configure();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();

        dfc_ = ZV_dfc_sys_info{6, 0, 0, 0};
        ZV_iw_sys_bridging cfg{};
        cfg.max_flows = 8;
        cfg.classification_mode = 2;
        cfg.classifier_type = 2;
        cfg.max_class_rules = kRules;
        cfg.fdb_hash_size = 4;
        cfg.member_set_hash_size = 4;
        cfg.gap_size = 64;
        cfg.max_bridge_ports = 4;
        cfg.dfc_info = &dfc_;
        system_ = ZV_IwSystemCreate(0, 2, &cfg);
        ASSERT_EQ(0x40200000u, system_ & 0xFFF00000u) << std::hex << system_;

        emc_ = ZV_IwClassFilterAdd(system_, &filter(ZV_CLASS_FILTER_EMC, 29));
        ext_ = ZV_IwClassFilterAdd(system_, &filter(ZV_CLASS_FILTER_EMC_EXTENDED, 29));
        mfc_ = ZV_IwClassFilterAdd(system_, &filter(ZV_CLASS_FILTER_MFC, 29));
        ASSERT_EQ(29u, zvi::handle_class(emc_)) << std::hex << emc_;
        ASSERT_EQ(29u, zvi::handle_class(ext_)) << std::hex << ext_;
        ASSERT_EQ(29u, zvi::handle_class(mfc_)) << std::hex << mfc_;
        agg_[0] = create_hq(hq());
        agg_[1] = create_hq(hq());
        ASSERT_EQ(13u, zvi::handle_class(agg_[0])) << std::hex << agg_[0];
        ASSERT_EQ(13u, zvi::handle_class(agg_[1])) << std::hex << agg_[1];
        ASSERT_NO_FATAL_FAILURE(before_commit());
        ASSERT_TRUE(commit()) << std::hex << status();
    }

    /* What a derived fixture changes in the interworking configuration, and
       what it makes once the system and aggregations exist. */
    virtual void configure() {}
    virtual void before_commit() {}

    static ZV_classification_filter &filter(ZV_U32 type, ZV_U8 field)
    {
        static ZV_classification_filter f;
        f = ZV_classification_filter{};
        f.fields = ZV_CLASS_FIELDS_ID_LIST;
        f.field_ids[0] = field;
        f.field_ids[1] = ZV_FIELD_ID_LIST_END;
        f.src_prefix_length = 24; /* the demo's field: the source's first 24 bits */
        f.no_match_action = type & ZV_CLASS_FILTER_MFC ? 0 : 2;
        f.type = type;
        return f;
    }

    /* A rule of `filter` with a simple match action. */
    ZV_flow_class_rule rule(ZV_handle filter, ZV_U16 action, ZV_U32 operand = 0, const char *text = "10.0/0.0;")
    {
        infos_.push_back(ZV_dfc_flow_info{filter, {0, 0}});
        ZV_flow_class_rule r{};
        r.rule = text;
        r.filter_info = &infos_.back();
        r.match_action = action;
        r.operand = operand;
        return r;
    }
    ZV_handle add(ZV_flow_class_rule r) { return ZV_IwFlowAdd(system_, ZV_FLOW_CLASS_RULE, &r); }

    ZVI_iw_class_flow_block &block() const
    {
        ZVI_iw_class_flow_block *b = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_IwClassBlockGet(system_, &b));
        return *b;
    }
    ZVI_iw_class_flow &entry(ZV_handle flow) const { return block().entries[zvi::handle_index(flow)]; }

    /* What the exact-match and multi-field builds do to a rule, without a chip table. */
    void lay(ZV_handle flow, ZV_U32 index)
    {
        ZVI_iw_class_flow &r = entry(flow);
        if (!(r.filter_kind & ZVI_CLASS_KIND_EMC))
            ZVI_IwClassRulePendingCommit(&r);
        r.action_index = index;
        r.state = (r.state | ZVI_CLASS_RULE_BUILT) & ~ZVI_CLASS_RULE_NEW;
    }

    static ZVI_iw_indexed_block &actions() { return zvi::find<zvi::slot::IwGlobal>(0)->iw_indirect_action_block; }
    static ZVI_iw_indexed_block &stats() { return zvi::find<zvi::slot::IwGlobal>(0)->iw_flow_rule_stat_block; }
    static ZV_U16 committed(ZV_handle agg) { return entry_of(agg)->committed_uses; }
    static ZV_U16 pending(ZV_handle agg) { return entry_of(agg)->pending_uses; }
    static ZVI_iw_flow_agg_entry *entry_of(ZV_handle agg) { return ZVI_IwFlowAggEntry(agg); }

    ZV_dfc_sys_info dfc_{};
    std::deque<ZV_dfc_flow_info> infos_; /* each rule() keeps its own */
    ZV_handle system_ = 0, emc_ = 0, ext_ = 0, mfc_ = 0;
    ZV_handle agg_[2] = {};
};

#endif
