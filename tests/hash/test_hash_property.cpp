// Random insert / modify / remove sequences against a model (a map and the
// bridge ports' counts), each step checked through the table oracle: every
// key of the model is found as the firmware would find it, nothing else is
// stored, and the structure's counts and masks hold.
#define ZVI_SOURCE "../tests/hash/test_hash_property"
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <unordered_map>

#include "iw/core/zvi_iw_hash.h"
#include "hash/hash_helpers.h"
#include "hash/iw_fixture.h"

using hashtest::key_of;
using hashtest::rule;

namespace {

// A failing case prints its seed, while size_code sets the bucket count through
// ZVI_HashEntriesGet.
struct Params {
    friend void PrintTo(const Params &p, std::ostream *os) { *os << "seed " << p.seed; }
    unsigned seed;
    ZV_U32 size_code;
    int macs; /* distinct MACs in play (x 2 VLANs) */
    int steps;
};

// Both tests share this fixture, but only the TEST_P one has a parameter; GetParam() must not be
// called from the TEST_F.
class HashProperty : public IwTest, public ::testing::WithParamInterface<Params> {};

TEST_P(HashProperty, MacTableMatchesTheModel)
{
    const Params prm = GetParam();
    ASSERT_TRUE(iw_up());
    const ZV_handle sys = bridging_system(0, 2, prm.size_code);
    const ZV_U16 tags[3] = {12, 13, 14};
    // At most 300 MACs x 2 VLANs = 600 keys are in play, so a limit of 1000 is never reached; only
    // the third port fills, at 6.
    const ZV_U16 limits[3] = {1000, 1000, 6};
    ZV_U16 index[3];
    for (int i = 0; i < 3; i++)
        index[i] = bridge_port(tags[i], limits[i]);
    const oracle::Table t = fdb(sys);

    // port is a position 0 to 2 in tags, limits, index and counts, not the bridge port's own
    // index.
    struct Value {
        int port;
        ZV_U16 tag;
    };
    // The key is the MAC's number shifted left by one with the VLAN in bit 0: id 5 is MAC
    // 0x020000000002, VLAN 1.
    std::unordered_map<std::uint64_t, Value> model;
    int counts[3] = {0, 0, 0};
    std::mt19937 rng(prm.seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // An ASSERT in here only leaves the lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test. Equal sizes together with every model key being found rule out stray entries.
    auto check_all = [&] {
        std::vector<std::string> errors;
        const auto all = t.walk(&errors);
        ASSERT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(model.size(), all.size());
        for (const auto &[id, v] : model) {
            const ZV_l2_forward r = rule(0x020000000000ull + (id >> 1), static_cast<ZV_U16>(id & 1), 0);
            oracle::Found f;
            ASSERT_TRUE(t.lookup(key_of(r), &f));
            ASSERT_EQ(index[v.port], f.result);
            ASSERT_EQ(v.tag, f.tag);
        }
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(counts[i], bport(index[i]).mac_count);
            // The full bit must be set exactly at the limit and drop again as soon as one MAC
            // leaves.
            ASSERT_EQ(counts[i] == limits[i], port_full_bit(index[i]));
        }
    };

    for (int step = 0; step < prm.steps; step++) {
        const std::uint64_t id = static_cast<std::uint64_t>(pick(prm.macs)) << 1 | static_cast<std::uint64_t>(pick(2));
        const int port = pick(3);
        static const ZV_U8 types[] = {ZV_L2_FORWARD_DENY, ZV_L2_FORWARD_DIRECT, ZV_L2_FORWARD_RES_MC,
                                      ZV_L2_FORWARD_SVL};
        // Runs parallel to types: action 2 sends ZV_L2_FORWARD_RES_MC and expects 6 as the stored
        // value.
        static const ZV_U16 values[] = {3, 2, 6, 15};
        const int action = pick(4);
        const ZV_l2_forward r =
            rule(0x020000000000ull + (id >> 1), static_cast<ZV_U16>(id & 1), tags[port], types[action]);
        const auto it = model.find(id);
        const int op = pick(10);
        ZV_status expected = ZV_OK;
        if (op < 4) { /* insert */
            ZV_status got = ZV_IwMacAddressInsert(sys, &r);
            const bool moving = it != model.end() && it->second.port != port;
            // A full port refuses an insert even for a key it already holds, and the model stays
            // as it was. With six MACs on the third port, inserting one of those six again gives
            // ZV_ERR_BPORT_MAX_MAC.
            if (counts[port] >= limits[port]) {
                expected = ZV_STATUS_OF(ZV_ERR_BPORT_MAX_MAC);
            } else {
                // The old port's count goes down before the model is written, because the
                // assignment overwrites it->second.port. On the same port the two changes cancel
                // out.
                if (it != model.end())
                    counts[it->second.port]--;
                counts[port]++;
                model[id] = Value{port, values[action]};
            }
            (void)moving;
            ASSERT_EQ(expected, got) << "insert, step " << step;
        } else if (op < 6) { /* modify */
            const ZV_status got = ZV_IwMacAddressModify(sys, &r);
            // Unlike insert, modify may rewrite a key that stays on its full port; only a new or
            // moving key needs room. An absent key is created.
            const bool same = it != model.end() && it->second.port == port;
            if (!same && counts[port] >= limits[port]) {
                expected = ZV_STATUS_OF(ZV_ERR_BPORT_MAX_MAC);
            } else {
                if (it != model.end())
                    counts[it->second.port]--;
                counts[port]++;
                model[id] = Value{port, values[action]};
            }
            ASSERT_EQ(expected, got) << "modify, step " << step;
        } else { /* remove */
            // The rule carries the port drawn for this step, not the one stored; the remove must
            // succeed all the same, and the stored port loses the count.
            const ZV_status got = ZV_IwMacAddressRemove(sys, &r);
            if (it == model.end()) {
                expected = ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH);
            } else {
                counts[it->second.port]--;
                model.erase(it);
            }
            ASSERT_EQ(expected, got) << "remove, step " << step;
        }
        oracle::Found f;
        // Looked up afresh, since the step may have added or erased the key and left the earlier
        // iterator stale.
        const auto now = model.find(id);
        ASSERT_EQ(now != model.end(), t.lookup(key_of(r), &f)) << "step " << step;
        if (step % 16 == 0) {
            ASSERT_NO_FATAL_FAILURE(check_all()) << "step " << step;
        }
    }
    ASSERT_NO_FATAL_FAILURE(check_all());
    /* Emptying the table leaves every bucket empty again. */
    for (const auto &[id, v] : std::map<std::uint64_t, Value>(model.begin(), model.end())) {
        const ZV_l2_forward r = rule(0x020000000000ull + (id >> 1), static_cast<ZV_U16>(id & 1), 0);
        ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &r));
    }
    // The loop above removed entries without touching the model, so model and counts are reset by
    // hand before the check.
    model.clear();
    for (int &c : counts)
        c = 0;
    ASSERT_NO_FATAL_FAILURE(check_all());
    for (ZV_U32 i = 0; i < ZVI_HashEntriesGet(prm.size_code); i++)
        ASSERT_TRUE(t.empty(t.bucket_bus(i)));
}

// Few MACs (8, so 16 keys) hit the same entries again and again; many (200 or 300) make long
// chains and more refusals.
INSTANTIATE_TEST_SUITE_P(Sequences, HashProperty,
                         ::testing::Values(Params{1, 0, 48, 3000}, Params{2, 0, 200, 3000}, Params{3, 0, 8, 2000},
                                           Params{4, 2, 300, 3000}, Params{5, 0, 120, 4000}));

/* The same for a kind-1 table (the PWE3 egress hash): updates and removes
   through the ATM entry points. */
TEST_F(HashProperty, CircuitTableMatchesTheModel)
{
    ASSERT_TRUE(iw_up());
    auto *record = zeroed<ZVI_iw_pwe3_hash>();
    record->size = 32;
    ASSERT_EQ(ZV_OK, ZVI_RegistryIwPwe3HashInstall(record, 0));
    ASSERT_EQ(ZV_OK, ZVI_HashAllocate(0, record->size, &record->chip_offset, &record->host, 0));
    // The allocation is not told the table's kind, so the buckets get the circuit kind's empty
    // pattern before the first insert.
    ZVI_HashClear(record->host, record->size, ZVI_HASH_CIRCUIT_EMPTY);
    const ZV_handle agg = aggregation(40, ZVI_FLOW_AGG_TYPE_PWE3);
    const oracle::Table t = table_oracle(record->chip_offset, record->size, ZVI_HASH_KIND_CIRCUIT);

    std::map<oracle::Key, ZV_U16> model;
    std::mt19937 rng(77);
    for (int step = 0; step < 4000; step++) {
        // Braced initialisers are evaluated left to right, which fixes the order of the five
        // draws.
        const ZVI_atm_hash_param p{static_cast<ZV_U32>(1 + rng() % 40), static_cast<ZV_U16>(rng() % 2),
                                   static_cast<ZV_U16>(rng() % 3),
                                   static_cast<ZV_U16>(rng() % 100), static_cast<ZV_U16>(2 + rng() % 1000)};
        const oracle::Key k{p.key_word, p.key_ext, p.key_half};
        if (rng() % 2) {
            ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryInsert(agg, &p, 1));
            // Inserting a stored key is an update: the new value replaces the old and the entry
            // count stays the same.
            model[k] = p.value;
        } else {
            ASSERT_EQ(ZV_OK, ZVI_IwPwe3HashEntryRemove(agg, &p)); /* absent keys are no error here */
            model.erase(k);
        }
        oracle::Found f;
        ASSERT_EQ(model.count(k) != 0, t.lookup(k, &f)) << step;
        // The guard matters: model[k] on an absent key would add it with value 0 and upset the
        // size check.
        if (model.count(k)) {
            ASSERT_EQ(model[k], f.tag);
        }
        if (step % 32 == 0) {
            std::vector<std::string> errors;
            ASSERT_EQ(model.size(), t.walk(&errors).size()) << step;
            ASSERT_TRUE(errors.empty()) << errors.front();
        }
    }
}

} // namespace
