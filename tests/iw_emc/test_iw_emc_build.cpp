// The exact-match hash of a bridging system's DFC as the firmware sees it:
// after ZV_IwSystemBuild, a lookup that reads only chip memory (the DFC
// entry's hash word, CRC over 28 or 32 key bytes, level-2 top bits, chains)
// finds every laid rule's action word and extended result, and nothing for
// other keys; again after deletes, more rules and rebuilds, with a duplicate
// key in the list; the write-through of one rule's action and result; and a
// routing system, whose families each lay their rules into their own DFC's
// hash.
#define ZVI_SOURCE "../tests/iw_emc/test_iw_emc_build"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "emc_rules.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/classifier/zvi_iw_dfc_fields.h"
#include "iw/classifier/zvi_iw_emc.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "iw_routing/routing_fixture.h"
#include "support/error_capture.h"
#include "system/system_fixture.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_system.h"
#include "zvl_access.h"

namespace {

ZV_status build_code_of(ZV_U32 c) { return ZV_STATUS_OF(c); }

/* CRC-32, polynomial 0x04C11DB7, MSB first, from 0xFFFFFFFF, no final XOR. */
ZV_U32 crc32(const ZV_U8 *p, std::size_t n)
{
    ZV_U32 crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= ZV_U32(p[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

using EmcKey = std::array<ZV_U8, 32>;

/* What the firmware finds for a key. */
struct EmcHit {
    ZV_U32 action = 0;
    ZV_U32 extended = 0;
};

/* A value field of a test filter: application id, firmware id, bytes. */
struct EmcField {
    ZV_U8 api;
    ZV_U8 id;
    ZV_U32 bytes;
};

/* Number fields a bridging filter may use, and the two MAC addresses that make
   a key longer than 28 bytes. */
const std::vector<EmcField> kNumberFields = {
    {4, 54, 2},  {10, 55, 2}, {5, 29, 1},  {18, 21, 2}, {17, 20, 1},
    {19, 22, 2}, {22, 58, 4}, {20, 56, 4}, {47, 31, 1},
};

struct TestFilter {
    ZV_handle handle = 0;
    bool extended = false;
    bool macs = false;              /* source and destination MAC first */
    std::vector<EmcField> fields;      /* in key order */
    ZV_U32 key_length = 0;
};

struct TestRule {
    std::size_t filter = 0;
    std::vector<ZV_U32> values;     /* one per number field */
    std::array<ZV_U8, 12> macs{};
    ZV_U32 bits = 0;                /* action bits */
    ZV_U32 filter_mask = 0;
    ZVI_iw_class_flow *rule = nullptr;
};

class EmcBuild : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        dfc_ = ZV_dfc_sys_info{2, 0, 0, 0}; /* 128 buckets: chains and blocks early */
        ZV_iw_sys_bridging cfg = classifying_bridging(&dfc_, 512);
        system_ = ZV_IwSystemCreate(0, 2, &cfg);
        ASSERT_EQ(0x40200000u, system_ & 0xFFF00000u) << std::hex << system_;
        rules_ = std::make_unique<emc_test::RuleTable>(system_);
    }
    void TearDown() override
    {
        rules_.reset();
        SystemTest::TearDown();
    }

    ZVI_dfc_filter_block *block() const
    {
        ZVI_iw_bridging *b = ZVI_RegistryIwBridging(0, zvi::handle_index(system_));
        return b && b->dfc.filters ? &b->dfc : nullptr;
    }

    /* ---- the firmware's view ---------------------------------------------------- */

    uintptr_t dfc_entry() const
    {
        const ZVI_iw_global_record *g = zvi::find<zvi::slot::IwGlobal>(0);
        return g->iw_bases[ZVI_IW_BASE_MAC_LOOKUP + 1] + zvi::handle_index(system_) * 64 + 16;
    }
    uintptr_t host(ZV_U32 bus_address) const
    {
        return zvi::find<zvi::slot::Memory>(0)->offset_of_vbus[21] + bus_address;
    }

    /* Looks a key up from the DFC entry's hash word alone; `length` is the
       filter's key length (hashed over 32 bytes above 28), `compare` the
       bytes an entry must match. */
    std::optional<EmcHit> lookup(const EmcKey &key, ZV_U32 length, ZV_U32 compare) const
    {
        const ZV_U32 word = zvl_be_load32(dfc_entry());
        const ZV_U32 base = word & 0xFFFFFFF0u, n = word & 0xFu;
        const ZV_U32 crc = crc32(key.data(), length > 28 ? 32 : 28);
        auto link = [&](ZV_U32 e) { return zvl_be_load32(host(e)); };
        auto state = [&](ZV_U32 e) { return zvl_be_load16(host(e + 8)); };
        auto match = [&](ZV_U32 e) -> std::optional<EmcHit> {
            for (ZV_U32 i = 0; i < compare; ++i)
                if (zvl_be_load8(host(e + 8 + i)) != key[i])
                    return std::nullopt;
            return EmcHit{zvl_be_load32(host(e + 4)), zvl_be_load32(host(e + 36))};
        };
        ZV_U32 e = base + (crc & ((1u << (n + 5)) - 1)) * 40;
        if ((link(e) & 0xFFFFFFF0u) == 0)
            return state(e) == 0 ? std::nullopt : match(e);
        e = (link(e) & 0xFFFFFFF0u) + (crc >> 29) * 40;
        if (link(e) == 0)
            return state(e) == 0 ? std::nullopt : match(e);
        for (ZV_U32 node = link(e); node != 0; node = link(node))
            if (auto hit = match(node)) {
                ++chained_;
                return hit;
            }
        return std::nullopt;
    }

    /* ---- filters and rules --------------------------------------------------------- */

    std::size_t add_filter(std::vector<EmcField> fields, bool extended, bool macs = false)
    {
        ZV_classification_filter cfg{};
        cfg.fields = ZV_CLASS_FIELDS_ID_LIST;
        std::size_t k = 0;
        if (macs) {
            cfg.field_ids[k++] = 13;
            cfg.field_ids[k++] = 14;
        }
        for (const EmcField &f : fields)
            cfg.field_ids[k++] = f.api;
        cfg.field_ids[k] = ZV_FIELD_ID_LIST_END;
        cfg.type = extended ? ZV_CLASS_FILTER_EMC_EXTENDED : ZV_CLASS_FILTER_EMC;
        TestFilter t;
        t.handle = ZV_IwClassFilterAdd(system_, &cfg);
        EXPECT_FALSE(ZV_ERROR_P(t.handle)) << std::hex << t.handle;
        t.extended = extended;
        t.macs = macs;
        /* the key follows the filter's firmware field order (ascending ids) */
        std::sort(fields.begin(), fields.end(), [](const EmcField &a, const EmcField &b) { return a.id < b.id; });
        t.fields = fields;
        /* the filter byte, the two addresses, the values */
        t.key_length = 1 + (macs ? 12u : 0u);
        for (const EmcField &f : fields)
            t.key_length += f.bytes;
        filters_.push_back(t);
        return filters_.size() - 1;
    }

    std::string rule_text(const TestRule &r) const
    {
        const TestFilter &f = filters_[r.filter];
        std::vector<std::string> positions(ZVI_DFC_RULE_POSITIONS, "n");
        if (f.macs) {
            char text[64];
            std::snprintf(text, sizeof text, "0x%02x.%02x.%02x.%02x.%02x.%02x", r.macs[0], r.macs[1], r.macs[2],
                          r.macs[3], r.macs[4], r.macs[5]);
            positions[ZVI_DfcGetFieldStringIndexByIndex(10)] = text;
            std::snprintf(text, sizeof text, "0x%02x.%02x.%02x.%02x.%02x.%02x", r.macs[6], r.macs[7], r.macs[8],
                          r.macs[9], r.macs[10], r.macs[11]);
            positions[ZVI_DfcGetFieldStringIndexByIndex(11)] = text;
        }
        for (std::size_t i = 0; i < f.fields.size(); ++i)
            positions[ZVI_DfcGetFieldStringIndexByIndex(f.fields[i].id)] = std::to_string(r.values[i]);
        std::string text;
        for (const std::string &p : positions)
            text += p + ";";
        return text;
    }

    /* The key the firmware builds for the rule's values. */
    EmcKey key_of(const TestRule &r) const
    {
        const TestFilter &f = filters_[r.filter];
        EmcKey k{};
        std::size_t at = 0;
        k[at++] = ZV_U8(zvi::handle_index(f.handle) + 1);
        if (f.macs)
            for (ZV_U8 b : r.macs)
                k[at++] = b;
        for (std::size_t i = 0; i < f.fields.size(); ++i)
            for (ZV_U32 b = f.fields[i].bytes; b-- > 0;)
                k[at++] = ZV_U8(r.values[i] >> (8 * b));
        return k;
    }

    /* The action word and extended result a rule's actions give on a
       bridging system with WRED 0. */
    EmcHit expected(const TestRule &r) const
    {
        if (filters_[r.filter].extended) {
            if (r.bits == 0x100)
                return EmcHit{146u << 16, r.filter_mask};
            return EmcHit{0, 0}; /* 0x10: code 0 */
        }
        switch (r.bits) {
        case 0x1:
            return EmcHit{2u << 16, 0};
        case 0x10:
            return EmcHit{0, 0};
        default:
            return EmcHit{1u << 16, 0}; /* 0x20 */
        }
    }

    TestRule random_rule(std::size_t filter)
    {
        TestRule r;
        r.filter = filter;
        const TestFilter &f = filters_[filter];
        for (const EmcField &field : f.fields)
            r.values.push_back(field.bytes == 4 ? ZV_U32(rng_()) : ZV_U32(rng_() % (1u << (8 * field.bytes))));
        if (f.macs)
            for (ZV_U8 &b : r.macs)
                b = ZV_U8(rng_());
        if (f.extended) {
            r.bits = (rng_() % 2) ? 0x100 : 0x10;
            r.filter_mask = r.bits == 0x100 ? ZV_U32(rng_()) : 0;
        } else {
            static const ZV_U32 kBits[] = {0x1, 0x10, 0x20};
            r.bits = kBits[rng_() % 3];
        }
        return r;
    }

    void create(TestRule &r)
    {
        emc_test::RuleSpec spec;
        spec.text = rule_text(r);
        spec.filter = filters_[r.filter].handle;
        spec.kinds = filters_[r.filter].extended ? 0x5u : 0x1u;
        spec.bits = r.bits;
        spec.filter_mask = r.filter_mask;
        r.rule = rules_->create(spec);
        ASSERT_NE(nullptr, r.rule);
    }

    ZV_status build() { return ZV_IwSystemBuild(system_); }

    /* Every laid rule is found with its action; keys that differ in one value
       are not. */
    void check_oracle(const std::vector<TestRule> &laid, const char *when)
    {
        for (const TestRule &r : laid) {
            const TestFilter &f = filters_[r.filter];
            const auto hit = lookup(key_of(r), f.key_length, f.extended ? 28 : 32);
            ASSERT_TRUE(hit.has_value()) << when << ": " << rule_text(r);
            const EmcHit want = expected(r);
            EXPECT_EQ(want.action, hit->action) << when << ": " << rule_text(r);
            if (f.extended) {
                EXPECT_EQ(want.extended, hit->extended) << when << ": " << rule_text(r);
            }
            EXPECT_TRUE(emc_test::RuleTable::built(r.rule)) << when;
        }
        std::set<EmcKey> keys;
        for (const TestRule &r : laid)
            keys.insert(key_of(r));
        for (int i = 0; i < 200; ++i) {
            const TestRule probe = random_rule(rng_() % filters_.size());
            const EmcKey k = key_of(probe);
            if (keys.count(k))
                continue;
            const TestFilter &f = filters_[probe.filter];
            EXPECT_FALSE(lookup(k, f.key_length, f.extended ? 28 : 32).has_value()) << when;
        }
    }

    ZV_dfc_sys_info dfc_{};
    ZV_handle system_ = 0;
    std::vector<TestFilter> filters_;
    std::vector<TestRule> removed_;
    std::set<EmcKey> live_;
    mutable int chained_ = 0; /* hits found in a slot's list */
    std::unique_ptr<emc_test::RuleTable> rules_;
    std::mt19937 rng_{20261214};
};

std::vector<EmcField> pick(std::mt19937 &rng, std::size_t n)
{
    std::vector<EmcField> all = kNumberFields;
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(n);
    return all;
}

TEST_F(EmcBuild, TheFirmwareFindsEveryRuleAfterBuildsDeletesAndInserts)
{
    add_filter(pick(rng_, 2), false);
    add_filter(pick(rng_, 4), true);
    /* 1 + 12 + 16 = 29 key bytes: hashed over 32 */
    add_filter({{22, 58, 4}, {20, 56, 4}, {4, 54, 2}, {10, 55, 2}, {18, 21, 2}, {19, 22, 2}}, false, true);
    add_filter(pick(rng_, 1), false);
    ASSERT_GT(filters_[2].key_length, 28u);

    std::vector<TestRule> laid;
    for (int round = 0; round < 3; ++round) {
        std::vector<TestRule> added;
        for (int i = 0; i < 120; ++i) {
            TestRule r = random_rule(rng_() % filters_.size());
            if (!live_.insert(key_of(r)).second)
                continue; /* duplicates have a test of their own */
            create(r);
            added.push_back(r);
        }
        ASSERT_EQ(ZV_OK, build()) << round;
        laid.insert(laid.end(), added.begin(), added.end());
        check_oracle(laid, "after build");

        /* A third of the rules go; the next build takes them out. */
        std::vector<TestRule> kept;
        for (TestRule &r : laid) {
            if (rng_() % 3 == 0) {
                ASSERT_EQ(ZV_OK, rules_->remove(r.rule));
                live_.erase(key_of(r));
                const TestFilter &f = filters_[r.filter];
                EXPECT_TRUE(lookup(key_of(r), f.key_length, f.extended ? 28 : 32).has_value())
                    << "gone before the build";
                removed_.push_back(r);
            } else {
                kept.push_back(r);
            }
        }
        ASSERT_EQ(ZV_OK, build()) << round;
        for (const TestRule &r : removed_) {
            const TestFilter &f = filters_[r.filter];
            EXPECT_FALSE(lookup(key_of(r), f.key_length, f.extended ? 28 : 32).has_value()) << "removed";
        }
        removed_.clear();
        laid = kept;
        check_oracle(laid, "after deletes");
    }
    /* A build with nothing waiting changes nothing. */
    ASSERT_EQ(ZV_OK, build());
    check_oracle(laid, "after an empty build");
    EXPECT_GT(chained_, 0) << "no rule was found in a chain: the table is too large for the test";
}

TEST_F(EmcBuild, ADuplicateStaysUnbuiltAndTheRulesAfterItAreLaid)
{
    add_filter({{5, 29, 1}}, false);
    const std::size_t ext = add_filter({{4, 54, 2}}, true);
    TestRule first{0, {7}, {}, 0x1, 0, nullptr};
    TestRule twin{0, {7}, {}, 0x20, 0, nullptr};
    TestRule after{0, {8}, {}, 0x10, 0, nullptr};
    /* the same key with another extended result is the same rule */
    TestRule ext_first{ext, {300}, {}, 0x100, 0x12345678, nullptr};
    TestRule ext_twin{ext, {300}, {}, 0x100, 0x0000FFFF, nullptr};
    for (TestRule *r : {&first, &twin, &after, &ext_first, &ext_twin})
        create(*r);

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(build_code_of(ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH), build());
    EXPECT_EQ(2u, errors.count(ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH));
    check_oracle({first, after, ext_first}, "with duplicates");
    for (ZVI_iw_class_flow *dup : {twin.rule, ext_twin.rule}) {
        EXPECT_FALSE(emc_test::RuleTable::built(dup));
        EXPECT_TRUE(emc_test::RuleTable::changed(dup));
    }

    /* Once the first goes, the twin takes its key at the next build. */
    ASSERT_EQ(ZV_OK, rules_->remove(first.rule));
    ASSERT_EQ(ZV_OK, rules_->remove(ext_first.rule));
    EXPECT_EQ(ZV_OK, build());
    check_oracle({twin, after, ext_twin}, "the twins laid");
}

TEST_F(EmcBuild, WriteThroughFindsTheEntryByLookup)
{
    add_filter({{5, 29, 1}}, false);
    const std::size_t ext = add_filter({{18, 21, 2}}, true);
    TestRule plain{0, {9}, {}, 0x1, 0, nullptr};
    TestRule extended{ext, {0x0800}, {}, 0x100, 0xAAAA5555u, nullptr};
    create(plain);
    create(extended);
    ASSERT_EQ(ZV_OK, build());
    const auto at = [&](const TestRule &r) {
        const TestFilter &f = filters_[r.filter];
        return *lookup(key_of(r), f.key_length, f.extended ? 28 : 32);
    };

    /* forward: code 6 with the aggregation's index, WRED bits kept */
    ASSERT_EQ(ZV_OK, ZVI_DfcRuleActionEntryModify(system_, 0, 30, 6, 0x34D00025u, 0, 0, plain.rule));
    EXPECT_EQ(0x00060025u, at(plain).action);
    /* a WRED write keeps code and operand and replaces bits 15-5 */
    ASSERT_EQ(ZV_OK, ZVI_DfcRuleActionEntryModify(system_, 0, ZVI_DFC_TABLE_KIND_WRED, 3, 0, 0, 0, plain.rule));
    EXPECT_EQ(((3u * 32 + 6) << 16) | 0x25u, at(plain).action);
    ASSERT_EQ(ZV_OK, ZVI_DfcRuleActionEntryModify(system_, 0, 30, 7, 0x34D00026u, 0, 0, plain.rule));
    EXPECT_EQ(((3u * 32 + 7) << 16) | 0x26u, at(plain).action);
    EXPECT_EQ(at(plain).action, zvl_be_load32(uintptr_t(emc_test::RuleTable::image(plain.rule)) + 4) ^ 0)
        << "the image follows the chip";
    /* an operand of 255 is kept as 0 in the image only */
    ASSERT_EQ(ZV_OK, ZVI_DfcRuleActionEntryModify(system_, 0, 30, 8, 255, 0, 0, plain.rule));
    EXPECT_EQ(((3u * 32 + 8) << 16) | 255u, at(plain).action);

    /* the extended result of an extended rule, in chip and image */
    ASSERT_EQ(ZV_OK, ZVI_DfcRuleExtendedResultModify(system_, 0x1234, 0x5678, extended.rule));
    EXPECT_EQ(0x12345678u, at(extended).extended);
    EXPECT_EQ(build_code_of(ZV_INVALID_IW_CLASS_ACTION_TYPE),
              ZVI_DfcRuleExtendedResultModify(system_, 1, 2, plain.rule));

    /* a rule never laid: nothing is inserted, nothing written */
    TestRule stray{0, {10}, {}, 0x1, 0, nullptr};
    create(stray);
    EXPECT_EQ(build_code_of(ZV_INVALID_IW_EMC_FLOW_EXISTS_IN_HASH),
              ZVI_DfcRuleActionEntryModify(system_, 0, 30, 6, 5, 0, 0, stray.rule));
    EXPECT_FALSE(lookup(key_of(stray), 2, 32).has_value());
}

} // namespace

namespace {

TEST_F(EmcBuild, ListLevelErrorsComeAfterTheWalkAndAKeyErrorStopsIt)
{
    add_filter({{5, 29, 1}}, false);
    TestRule a{0, {1}, {}, 0x1, 0, nullptr};
    create(a);
    ASSERT_EQ(ZV_OK, build());

    /* a copy whose key the hash does not hold: reported, the walk goes on */
    TestRule ghost{0, {2}, {}, 0x1, 0, nullptr};
    create(ghost);
    ghost.rule->state |= ZVI_CLASS_RULE_BUILT; /* as if laid */
    ghost.rule->image[8] = 0x3F;
    ASSERT_EQ(ZV_OK, rules_->remove(ghost.rule));
    TestRule b{0, {3}, {}, 0x10, 0, nullptr};
    create(b);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(build_code_of(ZV_INVALID_IW_EMC_FLOW_DEL_IN_HASH), build());
        EXPECT_EQ(1u, errors.count(ZV_INVALID_IW_EMC_FLOW_DEL_IN_HASH));
    }
    check_oracle({a, b}, "after a removal that found nothing");

    /* a rule whose text makes no key stops the build; it and the rules after
       it wait, the rules before it are laid */
    TestRule c{0, {4}, {}, 0x1, 0, nullptr};
    create(c);
    emc_test::RuleSpec bad;
    bad.text = "n;n;n;;";
    bad.filter = filters_[0].handle;
    ZVI_iw_class_flow *broken = rules_->create(bad);
    ASSERT_NE(nullptr, broken);
    TestRule d{0, {5}, {}, 0x1, 0, nullptr};
    create(d);
    EXPECT_EQ(build_code_of(ZV_INVALID_IW_CLASS_FIELD_FORMAT), build());
    check_oracle({a, b, c}, "before the broken rule");
    EXPECT_FALSE(emc_test::RuleTable::built(broken));
    EXPECT_FALSE(emc_test::RuleTable::built(d.rule));
    ASSERT_EQ(ZV_OK, rules_->remove(broken));
    EXPECT_EQ(ZV_OK, build());
    check_oracle({a, b, c, d}, "once the broken rule is gone");
}

TEST_F(EmcBuild, WithoutAHashNothingIsBuiltOrWritten)
{
    add_filter({{5, 29, 1}}, false);
    TestRule a{0, {1}, {}, 0x1, 0, nullptr};
    create(a);
    ASSERT_EQ(ZV_OK, build());
    /* the DFC made again without an exact-match hash */
    ASSERT_EQ(ZV_OK, ZVI_IwDfcDelete(system_, 1));
    const ZV_dfc_sys_info none{-1, 0, 0, 0};
    ASSERT_EQ(ZV_OK, ZVI_DfcInit(system_, &none, 1));
    EXPECT_EQ(build_code_of(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED), ZVI_IwSystemCreateEmc(system_, 0));
    EXPECT_EQ(build_code_of(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED),
              ZVI_DfcRuleActionEntryModify(system_, 0, 30, 6, 1, 0, 0, a.rule));
    a.rule->filter_kind = ZVI_CLASS_KIND_EMC | ZVI_CLASS_KIND_EXTENDED;
    EXPECT_EQ(build_code_of(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED),
              ZVI_DfcRuleExtendedResultModify(system_, 1, 2, a.rule));
    /* a multi-field rule's action goes to the multi-field table's writer,
       which has no table in service here */
    a.rule->filter_kind = ZVI_CLASS_KIND_MFC;
    EXPECT_EQ(build_code_of(ZV_ERR_IW_MFC_OUT_OF_RANGE), ZVI_DfcRuleActionEntryModify(system_, 0, 30, 6, 1, 0, 0, a.rule));
    a.rule->filter_kind = ZVI_CLASS_KIND_MFC | ZVI_CLASS_KIND_EXTENDED;
    EXPECT_EQ(build_code_of(ZV_ERR_IW_MFC_OUT_OF_RANGE), ZVI_DfcRuleExtendedResultModify(system_, 1, 2, a.rule));
}

} // namespace

namespace {

/* A routing system classifies each family by its own DFC, with its own hash. */
class RoutingEmcBuild : public RoutingTest {
protected:
    /* A system of the families in `modes`, each classifying by its DFC. */
    ZV_handle classifying(ZV_U32 modes, ZV_dfc_sys_info *v4, ZV_dfc_sys_info *v6)
    {
        v4_.lpm_flags = v6_.lpm_flags = ZV_IW_ROUTING_DFC;
        v4_.dfc_info = v4;
        v6_.dfc_info = v6;
        ZV_iw_sys_routing cfg = ipv4_lpm(modes);
        cfg.max_class_rules = 4;
        return routing(cfg);
    }
    /* An exact-match filter on the source port; `ipv6` puts it in the IPv6 DFC. */
    static ZV_handle port_filter(ZV_handle system, bool ipv6)
    {
        ZV_classification_filter f{};
        f.fields = 1u << 2;
        f.type = ZV_CLASS_FILTER_EMC;
        f.ip_version = ipv6 ? 1 : 0;
        return ZV_IwClassFilterAdd(system, &f);
    }
    ZV_handle port_rule(ZV_handle system, ZV_handle filter)
    {
        infos_[rules_] = ZV_dfc_flow_info{filter, {0, 0}};
        ZV_flow_class_rule r{};
        r.rule = "n;n;443";
        r.filter_info = &infos_[rules_++];
        r.match_action = ZV_CLASS_RULE_ACTION_1;
        return ZV_IwFlowAdd(system, ZV_FLOW_CLASS_RULE, &r);
    }
    static const ZVI_iw_class_flow &rule_of(ZV_handle system, ZV_handle flow)
    {
        ZVI_iw_class_flow_block *b = nullptr;
        EXPECT_EQ(ZV_OK, ZVI_IwClassBlockGet(system, &b));
        return b->entries[zvi::handle_index(flow)];
    }

    std::array<ZV_dfc_flow_info, 4> infos_{};
    std::size_t rules_ = 0;
};

TEST_F(RoutingEmcBuild, AnIpv6OnlySystemLaysItsRulesIntoItsIpv6Hash)
{
    ASSERT_TRUE(up(24, true));
    ZV_dfc_sys_info v6{2, 0, 0, 0};
    const ZV_handle sys = classifying(ZV_IW_ROUTING_IPV6, nullptr, &v6);
    ASSERT_EQ(0x40000000u, sys & 0xFFF00000u) << std::hex << sys;
    const ZV_handle filter = port_filter(sys, true);
    ASSERT_EQ(0x74200000u, filter) << std::hex << filter;
    const ZV_handle flow = port_rule(sys, filter);
    ASSERT_EQ(12u, zvi::handle_class(flow)) << std::hex << flow;

    ASSERT_EQ(ZV_OK, ZV_IwSystemBuild(sys));
    const ZVI_iw_class_flow &r = rule_of(sys, flow);
    EXPECT_TRUE(r.state & ZVI_CLASS_RULE_BUILT);
    /* action 1 on a routing system: code field 2; the key: filter byte 1, port 443 */
    EXPECT_EQ((std::vector<ZV_U8>{0, 2, 0, 0, 1, 0x01, 0xBB, 0}), std::vector<ZV_U8>(r.image + 4, r.image + 12));
}

TEST_F(RoutingEmcBuild, AFamilyWithExactMatchFiltersButNoHashIsRefused)
{
    ASSERT_TRUE(up(24, true));
    ZV_dfc_sys_info no_hash{-1, 0, 0, 0}, v6{2, 0, 0, 0};
    const ZV_handle sys = classifying(ZV_IW_ROUTING_IPV4 | ZV_IW_ROUTING_IPV6, &no_hash, &v6);
    ASSERT_EQ(0x40000000u, sys & 0xFFF00000u) << std::hex << sys;
    ASSERT_EQ(0x74200000u, port_filter(sys, true));
    ASSERT_EQ(0x74100000u, port_filter(sys, false));
    EXPECT_EQ(build_code_of(ZV_INVALID_IW_EMC_HASH_NOT_ALLOCATED), ZV_IwSystemBuild(sys));
}

} // namespace
