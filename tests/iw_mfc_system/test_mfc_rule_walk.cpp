// The multi-field build over a bridging system's classifier rules, made
// through the flow calls: every key resolves to the first rule in list order
// that holds it and to that rule's action, unmatched keys to the default
// rule, across rebuilds with rules inserted before old ones, deleted and
// changed; write-through changes of built rules reach their entries; a
// rebuild that fails leaves the tables in service, the rules and the use
// counts as they were, and the next build succeeds.
#include "iw_mfc_system/mfc_rules_fixture.h"

#include <cstring>

#include "core/zvi_pool.h"

namespace mfc_test {
namespace {

/* A random field: wildcards, exact values, ranges, relations, alternatives
   and names, over values that often meet. */
Field random_field(ZV_U32 f, std::mt19937 &rng)
{
    const ZV_U32 h = kHigh[f];
    static constexpr ZV_U32 kCommon[] = {0, 1, 6, 17, 53, 80, 200, 255};
    auto value = [&] { return rng() % 2 ? kCommon[rng() % 8] : static_cast<ZV_U32>(rng() % (h + 1)); };
    switch (rng() % 9) {
    case 0: case 1: case 2: return wildcard(f);
    case 3: return exact(value());
    case 4: {
        ZV_U32 a = value(), b = value();
        if (a > b)
            std::swap(a, b);
        return Field{"[" + std::to_string(a) + "-" + std::to_string(b) + "]", {{a, b}}};
    }
    case 5: {
        const ZV_U32 v = value() % h; /* below the top: neq h leaves one range */
        Ranges r;
        if (v > 0)
            r.emplace_back(0, v - 1);
        r.emplace_back(v + 1, h);
        return Field{"neq " + std::to_string(v), r};
    }
    case 6: {
        const ZV_U32 v = value() % h;
        return Field{"gt " + std::to_string(v), {{v + 1, h}}};
    }
    case 7: {
        const ZV_U32 v = std::max<ZV_U32>(value(), 1);
        return Field{"lt " + std::to_string(v), {{0, v - 1}}};
    }
    default: {
        if (f == 0 && rng() % 2)
            return Field{"TCP or UDP", {{6, 6}, {17, 17}}};
        ZV_U32 a = value(), b = value();
        if (a > b)
            std::swap(a, b);
        return Field{std::to_string(a) + " or " + std::to_string(b), a == b ? Ranges{{a, a}} : Ranges{{a, a}, {b, b}}};
    }
    }
}

Rule random_rule(std::mt19937 &rng, ZV_U32 aggs)
{
    Rule r;
    for (ZV_U32 f = 0; f < kFields; ++f)
        r.fields[f] = random_field(f, rng);
    const ZV_U32 a = rng() % 6;
    r.act = a < 4 ? Act::Forward : a == 4 ? Act::One : Act::Six;
    r.agg = rng() % aggs;
    return r;
}

TEST_F(MfcRules, RulesResolveToTheirActionsAndOtherKeysToTheDefault)
{
    make_system();
    std::vector<Rule> rules(5);
    rules[0].fields = {Field{"TCP", {{6, 6}}}, wildcard(1), exact(80)};
    rules[0].agg = 0;
    rules[1].fields = {exact(17), Field{"[1000-2000]", {{1000, 2000}}}, wildcard(2)};
    rules[1].agg = 1;
    rules[2].fields = {Field{"neq 6", {{0, 5}, {7, 255}}}, exact(53), wildcard(2)};
    rules[2].act = Act::One;
    rules[3].fields = {Field{"6|17", {{6, 6}, {17, 17}}}, wildcard(1), Field{"gt 60000", {{60001, 65535}}}};
    rules[3].act = Act::Six;
    rules[4].fields = {wildcard(0), wildcard(1), exact(80)};
    rules[4].agg = 2;
    for (Rule &r : rules)
        add(r);
    for (Rule &r : rules) /* uses wait on the pending side until the build */
        EXPECT_EQ(0u, record(r).state & ZVI_CLASS_RULE_BUILT);
    EXPECT_EQ(1u, ZVI_IwFlowAggEntry(aggs_[0])->pending_uses);

    ASSERT_EQ(ZV_OK, build()) << raised_;
    uintptr_t pt = 0;
    ASSERT_EQ(ZV_OK, ZVI_MfcEntryOfIndex(0, zvl_be_load16(entry() + 10), &pt));
    EXPECT_EQ(0x6AAAu, zvl_be_load16(pt + 6)); /* 8-bit protocol, 16-bit ports, the rest 16-bit */
    std::mt19937 rng(1);
    expect_in_service(rules, rng);

    const struct {
        MfcKey key;
        ZV_U32 rule;
    } cases[] = {
        {{6, 1234, 80}, 0},        /* TCP to 80: the first of two that hold it */
        {{17, 80, 80}, 4},         /* UDP to 80 from below the range */
        {{17, 1000, 5}, 1},        /* the range's edges */
        {{17, 2000, 5}, 1},
        {{17, 2001, 5}, 5},        /* just past it: the default */
        {{1, 53, 9}, 2},           /* neq 6 */
        {{6, 53, 9}, 5},
        {{17, 53, 60001}, 2},      /* neq 6 holds 17: rule 2 before rule 3 */
        {{6, 7, 65535}, 3},
        {{6, 7, 60000}, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.rule, lookup(c.key).rule) << c.key[0] << "/" << c.key[1] << "/" << c.key[2];
}

TEST_F(MfcRules, AFilterTurnedMultiFieldGetsItsTablesAtTheBuild)
{
    make_system(false, true);
    std::vector<Rule> rules(2);
    rules[0].fields = {exact(6), wildcard(1), exact(80)};
    rules[0].agg = 0;
    rules[1].fields = {exact(17), wildcard(1), wildcard(2)};
    rules[1].agg = 1;
    for (Rule &r : rules)
        add(r);
    ASSERT_EQ(ZV_OK, build()) << raised_;
    uintptr_t pt = 0;
    ASSERT_EQ(ZV_OK, ZVI_MfcEntryOfIndex(0, zvl_be_load16(entry() + 10), &pt));
    ASSERT_EQ(0x6AAAu, zvl_be_load16(pt + 6)); /* no tables built: nothing to look up in */
    EXPECT_EQ(0u, lookup({6, 1234, 80}).rule);
    EXPECT_EQ(1u, lookup({17, 9, 9}).rule);
    EXPECT_EQ(2u, lookup({1, 9, 9}).rule); /* the default */
}

TEST_F(MfcRules, RebuildsFollowInsertsDeletesAndChanges)
{
    make_system();
    std::mt19937 rng(7);
    std::vector<Rule> rules;
    for (int i = 0; i < 6; ++i) {
        rules.push_back(random_rule(rng, kAggs));
        add(rules.back());
    }
    ASSERT_EQ(ZV_OK, build()) << raised_;
    expect_in_service(rules, rng);

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const ZV_U16 before = zvl_be_load16(entry() + 10), extra = zvl_be_load16(spare() + 10);
        /* delete some, insert some before old rules or at the end, change
           some forward rules' aggregation for the next build */
        for (ZV_U32 n = rng() % 3; n > 0 && !rules.empty(); --n) {
            const std::size_t at = rng() % rules.size();
            ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, rules[at].flow));
            rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(at));
        }
        for (Rule &r : rules) {
            if (r.act == Act::Forward && rng() % 4 == 0) {
                ASSERT_EQ(ZV_OK, retarget(r, rng() % kAggs));
            }
        }
        for (ZV_U32 n = 1 + rng() % 3; n > 0 && rules.size() < kCapacity; --n) {
            Rule r = random_rule(rng, kAggs);
            if (!rules.empty() && rng() % 3 != 0) {
                const std::size_t at = rng() % rules.size();
                add(r, rules[at].flow);
                rules.insert(rules.begin() + static_cast<std::ptrdiff_t>(at), r);
            } else {
                add(r);
                rules.push_back(r);
            }
        }
        ASSERT_EQ(ZV_OK, build()) << raised_;
        /* switched: the spare gave its entry, and holds the old one */
        EXPECT_EQ(extra, zvl_be_load16(entry() + 10));
        EXPECT_EQ(before, zvl_be_load16(spare() + 10));
        expect_in_service(rules, rng);
    }

    /* every rule gone: the default rule alone, every use given back */
    for (const Rule &r : rules)
        ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, r.flow));
    rules.clear();
    ASSERT_EQ(ZV_OK, build()) << raised_;
    expect_in_service(rules, rng);
    EXPECT_EQ(0u, lookup({6, 80, 80}).rule);
}

TEST_F(MfcRules, WriteThroughChangesReachTheEntriesAndOutliveARebuild)
{
    make_system();
    std::vector<Rule> rules = three_rules(exact(53));
    /* disabled before its first build: built disabled */
    ASSERT_EQ(ZV_OK, ZV_IwFlowDisable(system_, rules[2].flow));
    rules[2].disabled = true;
    ASSERT_EQ(ZV_OK, build()) << raised_;
    std::mt19937 rng(3);
    expect_in_service(rules, rng);

    ASSERT_EQ(ZV_OK, ZV_IwFlowDisable(system_, rules[0].flow));
    rules[0].disabled = true;
    EXPECT_EQ(expected(rules[0]), action_at(0));
    EXPECT_EQ(0u, lookup({6, 1, 80}).rule); /* still found, its action off */
    EXPECT_EQ((MfcAction{2, 0, 0, 0}), lookup({6, 1, 80}).action);
    ASSERT_EQ(ZV_OK, ZV_IwFlowEnable(system_, rules[0].flow));
    rules[0].disabled = false;
    EXPECT_EQ(expected(rules[0]), action_at(0));

    ASSERT_EQ(ZV_OK, retarget(rules[1], 3, ZV_IW_FLOW_UPDATE_WRITE_THROUGH));
    EXPECT_EQ(expected(rules[1]), action_at(1));
    EXPECT_EQ(0u, ZVI_IwFlowAggEntry(aggs_[1])->committed_uses);
    EXPECT_EQ(1u, ZVI_IwFlowAggEntry(aggs_[3])->committed_uses);
    ZV_flow_class_rule c{};
    c.filter_info = &info_;
    c.wred = 5;
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(system_, rules[1].flow, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_CLASS_RULE_CMD_WRED, &c));
    rules[1].wred = 5;
    EXPECT_EQ(expected(rules[1]), action_at(1));
    EXPECT_EQ(0xA6u, action_at(1).word); /* the parameter bits alone */
    expect_in_service(rules, rng);

    /* a rebuild reads the records the writes changed */
    Rule more;
    more.fields = {wildcard(0), wildcard(1), exact(443)};
    more.agg = 2;
    add(more, rules[0].flow);
    rules.insert(rules.begin(), more);
    ASSERT_EQ(ZV_OK, build()) << raised_;
    expect_in_service(rules, rng);
    /* the rule numbered 1 before is written at its new number; the disable
       keeps the parameter bits the build would not */
    ASSERT_EQ(ZV_OK, ZV_IwFlowDisable(system_, rules[2].flow));
    EXPECT_EQ((MfcAction{0xA2, 0, 0, 0}), action_at(2));
    EXPECT_EQ(expected(rules[1]), action_at(1));
}

TEST_F(MfcRules, ExtendedEntriesAndADisabledRuleAcrossARebuild)
{
    make_system(true);
    std::vector<Rule> rules(3);
    rules[0].fields = {exact(6), wildcard(1), wildcard(2)};
    rules[0].agg = 0;
    rules[1].fields = {wildcard(0), exact(53), wildcard(2)};
    rules[1].agg = 1;
    rules[1].mask = 0x12345678;
    rules[2].fields = {exact(17), wildcard(1), wildcard(2)};
    rules[2].agg = 2;
    for (Rule &r : rules)
        add(r);
    ASSERT_EQ(ZV_OK, build()) << raised_;
    uintptr_t pt = 0;
    ASSERT_EQ(ZV_OK, ZVI_MfcEntryOfIndex(0, zvl_be_load16(entry() + 10), &pt));
    EXPECT_EQ(0x8000u, zvl_be_load16(pt) & 0x8000u); /* extended entries, 8-chunk form */
    std::mt19937 rng(5);
    expect_in_service(rules, rng);

    /* a WRED change keeps the action and its extended results */
    ZV_flow_class_rule c{};
    c.filter_info = &info_;
    c.wred = 3;
    ASSERT_EQ(ZV_OK, ZV_IwFlowModify(system_, rules[0].flow, ZV_IW_FLOW_UPDATE_WRITE_THROUGH, ZV_CLASS_RULE_CMD_WRED, &c));
    rules[0].wred = 3;
    EXPECT_EQ(expected(rules[0]), action_at(0));

    /* disabled, then rebuilt for another rule: it stays disabled */
    ASSERT_EQ(ZV_OK, ZV_IwFlowDisable(system_, rules[1].flow));
    rules[1].disabled = true;
    EXPECT_EQ((MfcAction{2, 0, 0, 0}), action_at(1));
    Rule more;
    more.fields = {wildcard(0), wildcard(1), exact(80)};
    more.agg = 3;
    add(more);
    rules.push_back(more);
    ASSERT_EQ(ZV_OK, build()) << raised_;
    expect_in_service(rules, rng);

    /* enabled again, its action comes back with its extended results */
    ASSERT_EQ(ZV_OK, ZV_IwFlowEnable(system_, rules[1].flow));
    rules[1].disabled = false;
    EXPECT_EQ(expected(rules[1]), action_at(1));
    EXPECT_NE(0u, ZV_U32{action_at(1).first} | action_at(1).second) << "the filter mask's results";

    /* an extended result write lands in the rule's own entry */
    ASSERT_EQ(ZV_OK, ZVI_MfcRuleResultWrite(system_, 0xAB, 0xCD, &record(rules[2])));
    EXPECT_EQ((MfcAction{6, static_cast<ZV_U16>(aggs_[2] & 0xFFFF), 0xAB, 0xCD}), action_at(2));
}

TEST_F(MfcRules, WritesOutsideTheTableOrOfTheOtherFormAreRefused)
{
    make_system();
    Rule r;
    r.fields = {exact(6), wildcard(1), wildcard(2)};
    add(r);
    zdrv_test::ErrorCapture errors;
    /* not built yet: no table holds it */
    EXPECT_EQ(code(ZV_ERR_IW_MFC_OUT_OF_RANGE),
              ZVI_MfcRuleActionWrite(system_, 0, ZVI_CLASS_TABLE_ACTION, 6, 1, 0, 0, &record(r)));
    ASSERT_EQ(ZV_OK, build()) << raised_;
    ZVI_iw_class_flow probe = record(r);
    const MfcAction before = action_at(0);
    probe.filter_kind |= ZVI_CLASS_KIND_EXTENDED; /* 8-byte writes into a 4-byte table */
    EXPECT_EQ(code(ZV_INVALID_IW_CLASS_ACTION_TYPE),
              ZVI_MfcRuleActionWrite(system_, 0, ZVI_CLASS_TABLE_ACTION, 6, 1, 7, 7, &probe));
    EXPECT_EQ(code(ZV_INVALID_IW_CLASS_ACTION_TYPE), ZVI_MfcRuleResultWrite(system_, 7, 7, &probe));
    probe = record(r);
    probe.action_index = 1; /* the default rule's entry is the build's */
    EXPECT_EQ(code(ZV_ERR_IW_MFC_OUT_OF_RANGE),
              ZVI_MfcRuleActionWrite(system_, 1, ZVI_CLASS_TABLE_ACTION, 6, 1, 0, 0, &probe));
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), ZVI_MfcRuleActionWrite(system_, 0, ZVI_CLASS_TABLE_ACTION, 6, 1, 0, 0, nullptr));
    EXPECT_EQ(before, action_at(0));
    EXPECT_EQ((MfcAction{2, 0xFFFF, 0, 0}), action_at(1));
}

TEST_F(MfcRules, AChangeOfTheOtherListLeavesTheChipAlone)
{
    make_system();
    Rule r;
    r.fields = {exact(6), wildcard(1), wildcard(2)};
    add(r);
    ASSERT_EQ(ZV_OK, build()) << raised_;
    uintptr_t pt = 0;
    ASSERT_EQ(ZV_OK, ZVI_MfcEntryOfIndex(0, zvl_be_load16(entry() + 10), &pt));
    std::array<ZV_U8, 16> system_words{}, spare_words{};
    std::array<ZV_U8, ZVI_MFCPT_ENTRY> pt_words{};
    auto snap = [](uintptr_t at, auto &out) {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = zvl_be_load8(at + i);
    };
    snap(entry(), system_words);
    snap(spare(), spare_words);
    snap(pt, pt_words);

    block().flags |= ZVI_IW_CLASS_IPV6_CHANGED; /* only the other list changed */
    ASSERT_EQ(ZV_OK, build()) << raised_;
    auto same = system_words, same_spare = spare_words;
    auto same_pt = pt_words;
    snap(entry(), same);
    snap(spare(), same_spare);
    snap(pt, same_pt);
    EXPECT_EQ(system_words, same);
    EXPECT_EQ(spare_words, same_spare);
    EXPECT_EQ(pt_words, same_pt);
    EXPECT_EQ(ZVI_IW_CLASS_IPV6_CHANGED, block().flags & ZVI_IW_CLASS_IPV6_CHANGED);
}

/* ---- a rebuild that fails ---------------------------------------------------------- */

enum class Failure { PoolExhausted, RuleTextRefused, OldRuleOutOfOrder };

class MfcFailedRebuild : public MfcRules, public testing::WithParamInterface<Failure> {};

TEST_P(MfcFailedRebuild, LeavesTablesRulesAndUsesAsTheyWereAndTheNextBuildSucceeds)
{
    make_system();
    std::vector<Rule> rules = three_rules(Field{"[50-60]", {{50, 60}}});
    ASSERT_EQ(ZV_OK, build()) << raised_;
    std::mt19937 rng(11);
    const std::vector<Rule> old = rules;
    const std::vector<MfcKey> probes = keys(old, rng);
    std::vector<zdrv_test::MfcHit> hits;
    for (const MfcKey &k : probes)
        hits.push_back(lookup(k));
    const ZV_U16 index = zvl_be_load16(entry() + 10), spare_index = zvl_be_load16(spare() + 10);
    const ZV_U32 table = zvl_be_load32(entry() + 12);

    /* changes waiting: a new rule before the first, one deleted, one
       changed for the build, a new one at the end */
    Rule front;
    front.fields = {wildcard(0), exact(53), wildcard(2)};
    front.agg = 2;
    add(front, rules[0].flow);
    ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, rules[1].flow));
    ASSERT_EQ(ZV_OK, retarget(rules[0], 3));
    Rule back;
    back.fields = {exact(17), exact(5), wildcard(2)};
    back.act = Act::Six;
    add(back);
    std::vector<Rule> next = {front, rules[0], rules[2], back};

    std::vector<void *> taken;
    Rule bad;
    ZVI_mfc_module *mfc = zvi::find<zvi::slot::Mfc>(0);
    ASSERT_NE(nullptr, mfc);
    ZV_U32 want = 0;
    switch (GetParam()) {
    case Failure::PoolExhausted:
        ASSERT_EQ(nullptr, mfc->build_area); /* the block pool serves the builds here */
        while (void *b = ZVI_PoolAlloc(&mfc->pool))
            taken.push_back(b);
        want = ZV_ERR_IW_MFC_INTERNAL_ALLOCATION;
        break;
    case Failure::RuleTextRefused:
        /* after two new rules parsed and two of its own fields read */
        bad.fields = {exact(17), exact(5), Field{"[10-70000]", {}}};
        add(bad);
        want = ZV_ERR_IW_MFC_RANGE_PARSE_ERROR;
        break;
    case Failure::OldRuleOutOfOrder:
        std::swap(record(rules[0]).action_index, record(rules[2]).action_index);
        want = ZV_ERR_ZDRV;
        break;
    }
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(want), ZV_IwSystemBuild(system_));
    }

    /* the chip: the old set in service, the spare's index kept */
    EXPECT_EQ(index, zvl_be_load16(entry() + 10));
    EXPECT_EQ(table, zvl_be_load32(entry() + 12));
    EXPECT_EQ(spare_index, zvl_be_load16(spare() + 10));
    for (std::size_t i = 0; i < probes.size(); ++i)
        ASSERT_EQ(hits[i].rule, lookup(probes[i]).rule) << i;
    /* the rules: old numbers, new rules not built, the deleted one's copy
       still holding its use, changes still pending */
    EXPECT_EQ(0u, record(front).state & ZVI_CLASS_RULE_BUILT);
    EXPECT_EQ(0u, record(back).state & ZVI_CLASS_RULE_BUILT);
    EXPECT_NE(nullptr, block().ipv4_removal);
    EXPECT_NE(0u, block().flags & ZVI_IW_CLASS_IPV4_CHANGED);
    EXPECT_EQ(1u, ZVI_IwFlowAggEntry(aggs_[0])->committed_uses);
    EXPECT_EQ(1u, ZVI_IwFlowAggEntry(aggs_[1])->committed_uses);
    EXPECT_EQ(1u, ZVI_IwFlowAggEntry(aggs_[2])->pending_uses);
    EXPECT_EQ(1u, ZVI_IwFlowAggEntry(aggs_[3])->pending_uses);
    EXPECT_EQ(0u, ZVI_IwFlowAggEntry(aggs_[3])->committed_uses);

    switch (GetParam()) {
    case Failure::PoolExhausted:
        for (void *b : taken)
            (void)ZVI_PoolFree(&mfc->pool, b);
        break;
    case Failure::RuleTextRefused:
        ASSERT_EQ(ZV_OK, ZV_IwFlowDelete(system_, bad.flow));
        break;
    case Failure::OldRuleOutOfOrder:
        EXPECT_EQ(2u, record(rules[0]).action_index);
        std::swap(record(rules[0]).action_index, record(rules[2]).action_index);
        break;
    }
    ASSERT_EQ(ZV_OK, build()) << raised_;
    expect_in_service(next, rng);
}

INSTANTIATE_TEST_SUITE_P(Causes, MfcFailedRebuild,
                         testing::Values(Failure::PoolExhausted, Failure::RuleTextRefused,
                                         Failure::OldRuleOutOfOrder));

} // namespace
} // namespace mfc_test
