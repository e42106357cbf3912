// Aging passes over a forwarding hash: the firmware (the simulated stand-in)
// marks entries seen, ZV_IwAgingUpdate clears the marks and removes what was
// not seen since the last pass. Checked against a model of the table after
// every pass, over single buckets, level-2 slots and chains.
#define ZVI_SOURCE "../tests/learning/test_aging"
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "hash/hash_helpers.h"
#include "hash/iw_fixture.h"
#include "zdrv_iw_bridging.h"
#include "zsim_learning.h"

using hashtest::rule;

namespace {

class Aging : public IwTest {
protected:
    void up(ZV_U32 code)
    {
        ASSERT_TRUE(iw_up());
        sys = bridging_system(0, 2, code);
        port = bridge_port(12, 60000);
        fw.attach_hash(0, bus_of(ZVI_HASH_VBUS), bridging(sys).fdb_hash);
    }
    ZV_status insert(std::uint64_t mac, ZV_U16 vlan, bool is_static, bool seen)
    {
        ZV_l2_forward r = rule(mac, vlan, 12);
        r.static_flag = is_static;
        r.hit_flag = seen;
        return ZV_IwMacAddressInsert(sys, &r);
    }
    bool seen(std::uint64_t mac, ZV_U16 vlan)
    {
        const ZV_l2_forward r = rule(mac, vlan, 12);
        return fw.seen(0, r.mac, vlan);
    }
    /* Key -> link flags (bit 0 seen, bit 1 static), as the chip holds them. */
    std::map<oracle::Key, std::uint32_t> table()
    {
        std::vector<std::string> errors;
        std::map<oracle::Key, std::uint32_t> m;
        for (const oracle::Found &f : fdb(sys).walk(&errors))
            m[f.key] = f.flags & 0x3u;
        EXPECT_TRUE(errors.empty()) << errors.front();
        return m;
    }

    zsim::Learning fw{chip};
    ZV_handle sys = 0;
    ZV_U16 port = 0;
};

TEST_F(Aging, SeenEntriesSurviveOnePassStaticOnesAll)
{
    up(3);
    ASSERT_EQ(ZV_OK, insert(0x0A01, 1, false, true));  /* seen */
    ASSERT_EQ(ZV_OK, insert(0x0A02, 1, false, false)); /* not seen */
    ASSERT_EQ(ZV_OK, insert(0x0A03, 1, true, false));  /* static */
    const oracle::Key k1 = hashtest::key_of(rule(0x0A01, 1, 0)), k3 = hashtest::key_of(rule(0x0A03, 1, 0));
    ASSERT_EQ(ZV_OK, ZV_IwAgingUpdate(sys));
    EXPECT_EQ((std::map<oracle::Key, std::uint32_t>{{k1, 0}, {k3, 2}}), table());
    EXPECT_EQ(2, bport(port).mac_count) << "the removed entry's port gave it back";
    ASSERT_TRUE(seen(0x0A01, 1));
    ASSERT_EQ(ZV_OK, ZV_IwAgingUpdate(sys));
    EXPECT_EQ((std::map<oracle::Key, std::uint32_t>{{k1, 0}, {k3, 2}}), table()) << "seen again";
    ASSERT_EQ(ZV_OK, ZV_IwAgingUpdate(sys));
    EXPECT_EQ((std::map<oracle::Key, std::uint32_t>{{k3, 2}}), table());
    EXPECT_TRUE(lock_free());
}

TEST_F(Aging, NoForwardingHash)
{
    ASSERT_TRUE(iw_up());
    sys = bridging_system(0, 2, 0xFF);
    EXPECT_EQ(ZV_OK, ZV_IwAgingUpdate(sys));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwAgingUpdate(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 2, 0, 40)));
}

/* Random inserts, removals and sightings between passes over a small table
   (so blocks and chains form and dissolve): after each pass the chip holds
   exactly what the model says. An entry popped up into its bucket by a
   removal during the pass keeps its state: it was aged through its slot. */
TEST_F(Aging, TableFollowsTheModel)
{
    up(0); /* 32 buckets */
    std::mt19937 rng(1234);
    struct State {
        bool is_static;
        bool seen;
    };
    std::map<std::uint64_t, State> model;
    auto key = [](std::uint64_t m) { return hashtest::key_of(rule(m, static_cast<ZV_U16>(m & 3), 0)); };
    for (int pass = 0; pass < 40; pass++) {
        for (int op = 0; op < 60; op++) {
            const std::uint64_t m = 0x020000000000ull + (rng() % 400) * 0x10003ull;
            const ZV_U16 vlan = static_cast<ZV_U16>(m & 3);
            const unsigned what = rng() % 10;
            auto it = model.find(m);
            if (it == model.end()) {
                const State s{rng() % 8 == 0, rng() % 2 == 0};
                ASSERT_EQ(ZV_OK, insert(m, vlan, s.is_static, s.seen));
                model[m] = s;
            } else if (what < 3) {
                ZV_l2_forward r = rule(m, vlan, 12);
                ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &r));
                model.erase(it);
            } else {
                ASSERT_TRUE(seen(m, vlan));
                it->second.seen = true;
            }
        }
        ASSERT_EQ(ZV_OK, ZV_IwAgingUpdate(sys));
        std::map<oracle::Key, std::uint32_t> expect;
        for (auto it = model.begin(); it != model.end();) {
            if (it->second.seen) {
                it->second.seen = false;
            } else if (!it->second.is_static) {
                it = model.erase(it);
                continue;
            }
            expect[key(it->first)] = it->second.is_static ? 2u : 0u;
            ++it;
        }
        ASSERT_EQ(expect, table()) << "pass " << pass;
        ASSERT_EQ(model.size(), bport(port).mac_count);
    }
    EXPECT_TRUE(lock_free());
}

} // namespace
