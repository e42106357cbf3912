// A bridging system with a multi-field filter of three fields (IP protocol,
// source and destination port: chunks 0, 1 and 2 of the 8-chunk form) whose
// classifier rules are made, inserted, changed and deleted through the flow
// calls, beside a model of the same rules: per field the text given and the
// ranges it means, the action, and the aggregation forwarded to. The model
// answers what the firmware must find for a key (the first rule in list
// order whose ranges hold every field, the default rule last) and what each
// rule's action entry must hold; the chip is read back through the shared
// firmware-style lookup.
#ifndef MFC_RULES_FIXTURE_H
#define MFC_RULES_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/classifier/zvi_iw_class_rule.h"
#include "iw/classifier/zvi_iw_mfc.h"
#include "iw/classifier/zvi_iw_mfc_system.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_iw_system.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "support/error_capture.h"
#include "support/mfc_lookup.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_system.h"

namespace mfc_test {

using Ranges = std::vector<std::pair<ZV_U32, ZV_U32>>;
using zdrv_test::MfcAction;
using zdrv_test::MfcKey;

constexpr ZV_U32 kFields = 3;
constexpr ZV_U32 kHigh[kFields] = {255, 65535, 65535}; /* protocol, source port, destination port */
constexpr ZV_U32 kPosition[kFields] = {7, 2, 6};       /* their rule-string positions */

/* One field of a rule: the text and the values it accepts. */
struct Field {
    std::string text = "*";
    Ranges ranges;
};

enum class Act { Forward, One, Six };

struct Rule {
    std::array<Field, kFields> fields;
    Act act = Act::Forward;
    ZV_U32 agg = 0;      /* aggregation slot forwarded to */
    ZV_U16 wred = 0;
    bool disabled = false;
    ZV_U32 mask = 0;     /* extended filters: a filter-mask action beside the forward when not 0 */
    ZV_handle flow = 0;
};

inline Field wildcard(ZV_U32 f) { return Field{"*", {{0, kHigh[f]}}}; }
inline Field exact(ZV_U32 v) { return Field{std::to_string(v), {{v, v}}}; }

class MfcRules : public FlowAggTest {
protected:
    static constexpr ZV_U32 kCapacity = 48;
    static constexpr ZV_U32 kAggs = 4;

    void SetUp() override
    {
        FlowAggTest::SetUp();
        without_feature(188);
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = 10;
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        for (ZV_handle &a : aggs_) {
            a = create_hq(hq());
            ASSERT_EQ(13u, zvi::handle_class(a)) << std::hex << a;
        }
    }

    /* The bridging system and its filter (basic or extended multi-field);
       `retyped`: the filter is added as an exact-match one and turned into
       the multi-field type by a register-mode modify. */
    void make_system(bool extended = false, bool retyped = false)
    {
        extended_ = extended;
        dfc_ = ZV_dfc_sys_info{6, 0, 0, 0};
        ZV_iw_sys_bridging cfg = classifying_bridging(&dfc_, kCapacity);
        system_ = ZV_IwSystemCreate(0, 2, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(system_)) << std::hex << system_;
        ZV_classification_filter f{};
        f.fields = ZV_CLASS_FIELDS_ID_LIST;
        f.field_ids[0] = 11; /* IP protocol */
        f.field_ids[1] = 4;  /* source port */
        f.field_ids[2] = 10; /* destination port */
        f.field_ids[3] = ZV_FIELD_ID_LIST_END;
        const ZV_U32 type = extended ? ZV_CLASS_FILTER_MFC_EXTENDED : ZV_CLASS_FILTER_MFC;
        f.type = retyped ? ZV_U32{ZV_CLASS_FILTER_EMC} : type;
        filter_ = ZV_IwClassFilterAdd(system_, &f);
        ASSERT_EQ(29u, zvi::handle_class(filter_)) << std::hex << filter_;
        if (retyped) {
            ZV_classification_filter to{};
            to.type = type;
            ASSERT_EQ(ZV_OK, ZV_IwClassFilterModify(system_, filter_, 1, ZV_CLASS_FILTER_MODIFY_TYPE, &to));
        }
        info_ = ZV_dfc_flow_info{filter_, {0, 0}};
    }

    /* ---- rules through the flow calls ----------------------------------------- */

    static std::string text_of(const Rule &r)
    {
        std::vector<std::string> positions(65, "n");
        for (ZV_U32 f = 0; f < kFields; ++f)
            positions[kPosition[f]] = r.fields[f].text;
        std::string t;
        for (const std::string &p : positions)
            t += p + ";";
        return t;
    }

    /* Creates the rule at the end of its list or before `before`. */
    /* Three rules, added: TCP to port 80 on aggregation 0, any UDP on
       aggregation 1, and `second` on the second field with the other action. */
    std::vector<Rule> three_rules(const Field &second)
    {
        std::vector<Rule> rules(3);
        rules[0].fields = {exact(6), wildcard(1), exact(80)};
        rules[0].agg = 0;
        rules[1].fields = {exact(17), wildcard(1), wildcard(2)};
        rules[1].agg = 1;
        rules[2].fields = {wildcard(0), second, wildcard(2)};
        rules[2].act = Act::One;
        for (Rule &r : rules)
            add(r);
        return rules;
    }
    ZV_handle add(Rule &r, ZV_handle before = 0)
    {
        const std::string text = text_of(r);
        ZV_flow_class_rule c{};
        c.rule = text.c_str();
        c.filter_info = &info_;
        ZV_U8 types[2] = {ZV_CLASS_EXT_FORWARD, ZV_CLASS_EXT_FILTER_MASK};
        ZV_class_ext_param params[2] = {};
        params[0].words[0] = aggs_[r.agg];
        params[1].words[0] = r.mask;
        switch (r.act) {
        case Act::Forward:
            if (extended_) {
                c.match_action = ZV_CLASS_RULE_EXTENDED;
                c.operand = ZV_CLASS_RULE_EXT_COUNT(r.mask != 0 ? 2 : 1);
                c.ext_types = types;
                c.ext_params = params;
            } else {
                c.match_action = ZV_CLASS_RULE_FORWARD;
                c.operand = aggs_[r.agg];
            }
            break;
        case Act::One: c.match_action = ZV_CLASS_RULE_ACTION_1; break;
        case Act::Six: c.match_action = ZV_CLASS_RULE_ACTION_6; break;
        }
        r.flow = before != 0 ? ZV_IwFlowInsert(system_, before, ZV_FLOW_CLASS_RULE, &c)
                             : ZV_IwFlowAdd(system_, ZV_FLOW_CLASS_RULE, &c);
        EXPECT_EQ(12u, zvi::handle_class(r.flow)) << std::hex << r.flow;
        return r.flow;
    }

    /* A deferred change of a forward rule's aggregation. */
    ZV_status retarget(Rule &r, ZV_U32 agg, ZV_U32 mode = ZV_IW_FLOW_UPDATE_DEFERRED)
    {
        ZV_flow_class_rule c{};
        c.filter_info = &info_;
        c.operand = aggs_[agg];
        const ZV_status s = ZV_IwFlowModify(system_, r.flow, mode, ZV_CLASS_RULE_CMD_OPERAND, &c);
        if (s == ZV_OK)
            r.agg = agg;
        return s;
    }

    /* ZV_IwSystemBuild; raised_ says where a failure was raised. */
    ZV_status build()
    {
        zdrv_test::ErrorCapture raised;
        const ZV_status s = ZV_IwSystemBuild(system_);
        raised_ = raised.last().function + " (" + raised.last().file + ":" + std::to_string(raised.last().line) + ")";
        return s;
    }

    ZVI_iw_class_flow_block &block() const
    {
        ZVI_iw_class_flow_block *b = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_IwClassBlockGet(system_, &b));
        return *b;
    }
    ZVI_iw_class_flow &record(const Rule &r) const { return block().entries[zvi::handle_index(r.flow)]; }

    /* ---- the firmware's view ---------------------------------------------------- */

    uintptr_t entry() const
    {
        return zvi::find<zvi::slot::IwGlobal>(0)->iw_bases[ZVI_IW_BASE_MAC_LOOKUP + 1] +
               zvi::handle_index(system_) * ZVI_IW_MFC_SYSTEM_ENTRY;
    }
    uintptr_t spare() const { return zvi::find<zvi::slot::IwGlobal>(0)->iw_bases[ZVI_IW_BASE_MAC_LOOKUP + 2]; }
    zdrv_test::MfcHit lookup(const MfcKey &key) const { return zdrv_test::mfc_lookup(0, entry(), key, extended_); }
    MfcAction action_at(ZV_U32 rule) const
    {
        return zdrv_test::mfc_action_at(0, zvl_be_load32(entry() + 12), rule, extended_);
    }

    /* ---- the model ------------------------------------------------------------------ */

    static bool holds(const Rule &r, const MfcKey &key)
    {
        for (ZV_U32 f = 0; f < kFields; ++f)
            if (std::none_of(r.fields[f].ranges.begin(), r.fields[f].ranges.end(),
                             [&](auto x) { return key[f] >= x.first && key[f] <= x.second; }))
                return false;
        return true;
    }
    static ZV_U32 first_match(const std::vector<Rule> &rules, const MfcKey &key)
    {
        for (ZV_U32 i = 0; i < rules.size(); ++i)
            if (holds(rules[i], key))
                return i;
        return static_cast<ZV_U32>(rules.size());
    }

    /* The entry a rule's action must have on a bridging system. */
    MfcAction expected(const Rule &r) const
    {
        const ZV_U16 w = static_cast<ZV_U16>(r.wred << 5);
        const ZV_U16 agg = static_cast<ZV_U16>(aggs_[r.agg] & 0xFFFFu);
        if (r.disabled)
            return MfcAction{2, 0, 0, 0};
        if (extended_) {
            switch (r.act) {
            case Act::Forward:
                if (r.mask != 0)
                    return MfcAction{146, agg, static_cast<ZV_U16>(r.mask >> 16), static_cast<ZV_U16>(r.mask)};
                return MfcAction{static_cast<ZV_U16>(w | 6), agg, 0, 0};
            case Act::One: return MfcAction{static_cast<ZV_U16>(w | 2), 0, 0, 0};
            case Act::Six: return MfcAction{w, 0, 0, 0};
            }
        }
        switch (r.act) {
        case Act::Forward: return MfcAction{static_cast<ZV_U16>(w | 6), agg, 0, 0};
        case Act::One: return MfcAction{2, 0, 0, 0};
        case Act::Six: return MfcAction{w, 0, 0, 0};
        }
        return {};
    }

    /* Keys at every range's edges (one field at an edge, the others from the
       same rule's or random values) and random ones. */
    std::vector<MfcKey> keys(const std::vector<Rule> &rules, std::mt19937 &rng) const
    {
        auto any_value = [&](ZV_U32 f) {
            static constexpr ZV_U32 kCommon[] = {0, 1, 6, 17, 53, 80, 255};
            return rng() % 3 == 0 ? kCommon[rng() % 7] : static_cast<ZV_U32>(rng() % (kHigh[f] + 1));
        };
        auto key_of = [&](auto pick) {
            MfcKey k{};
            for (ZV_U32 f = 0; f < kFields; ++f)
                k[f] = pick(f);
            for (ZV_U32 c = kFields; c < 8; ++c) /* chunks no field uses */
                k[c] = rng() & 0xFFFFu;
            return k;
        };
        std::vector<MfcKey> out;
        for (const Rule &r : rules)
            for (ZV_U32 f = 0; f < kFields; ++f)
                for (auto [low, high] : r.fields[f].ranges)
                    for (ZV_U32 v : {low - 1, low, high, high + 1}) {
                        if (v > kHigh[f])
                            continue;
                        out.push_back(key_of([&](ZV_U32 g) {
                            if (g == f)
                                return v;
                            const Ranges &own = r.fields[g].ranges;
                            return rng() % 2 ? own[rng() % own.size()].first : any_value(g);
                        }));
                    }
        for (int i = 0; i < 200; ++i)
            out.push_back(key_of(any_value));
        return out;
    }

    /* Everything a build in service must make true of the rules of `rules`
       (in list order): numbers, marks, action entries, lookups and uses. */
    void expect_in_service(const std::vector<Rule> &rules, std::mt19937 &rng)
    {
        const ZV_U32 r = static_cast<ZV_U32>(rules.size());
        for (ZV_U32 i = 0; i < r; ++i) {
            SCOPED_TRACE(testing::Message() << "rule " << i);
            const ZVI_iw_class_flow &rec = record(rules[i]);
            EXPECT_EQ(i, rec.action_index);
            EXPECT_EQ(ZVI_CLASS_RULE_BUILT, rec.state & (ZVI_CLASS_RULE_BUILT | ZVI_CLASS_RULE_NEW));
            EXPECT_EQ(expected(rules[i]), action_at(i));
        }
        EXPECT_EQ((MfcAction{2, 0xFFFF, 0, 0}), action_at(r));
        EXPECT_EQ((MfcAction{2, 0, 0, 0}), action_at(r + 1));
        EXPECT_EQ(nullptr, block().ipv4_removal);
        EXPECT_EQ(0u, block().flags & ZVI_IW_CLASS_IPV4_CHANGED);

        ZV_U32 wrong = 0;
        for (const MfcKey &k : keys(rules, rng)) {
            const ZV_U32 want = first_match(rules, k);
            const zdrv_test::MfcHit hit = lookup(k);
            const MfcAction action = want < r ? expected(rules[want]) : MfcAction{2, 0xFFFF, 0, 0};
            if ((hit.rule != want || !(hit.action == action)) && ++wrong <= 5)
                ADD_FAILURE() << "key " << k[0] << "/" << k[1] << "/" << k[2] << ": rule " << hit.rule
                              << ", want " << want;
        }
        EXPECT_EQ(0u, wrong);

        for (ZV_U32 a = 0; a < kAggs; ++a) {
            const auto forwarding = std::count_if(rules.begin(), rules.end(), [&](const Rule &x) {
                return x.act == Act::Forward && x.agg == a;
            });
            EXPECT_EQ(forwarding, ZVI_IwFlowAggEntry(aggs_[a])->committed_uses) << "aggregation " << a;
            EXPECT_EQ(0u, ZVI_IwFlowAggEntry(aggs_[a])->pending_uses) << "aggregation " << a;
        }
    }

    bool extended_ = false;
    std::string raised_;
    ZV_dfc_sys_info dfc_{};
    ZV_handle system_ = 0, filter_ = 0;
    ZV_dfc_flow_info info_{};
    std::array<ZV_handle, kAggs> aggs_{};
};

} // namespace mfc_test

#endif
