// The forwarding-hash walk of ZV_IwForwardingRuleFindAll: order, match mask,
// result records, and callbacks that call the driver while the walk runs.
#define ZVI_SOURCE "../tests/fdb_walk/test_fdb_walk"
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "hash/hash_helpers.h"
#include "hash/iw_fixture.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "core/hash/zvi_hash_table.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_names.h"
#include "iw/bridging/zvi_iw_fdb_walk.h"
#include "support/error_capture.h"
#include "zdrv_iw_bridging.h"
#include "zvl_access.h"

using hashtest::rule;

namespace {

/* What callback 33 saw, and what it does on each call. */
std::vector<ZV_l2_forward> g_seen;
std::function<void(const ZV_l2_forward &)> g_on_rule;

void on_rule(const ZV_l2_forward *r)
{
    g_seen.push_back(*r);
    if (g_on_rule)
        g_on_rule(*r);
}

std::uint64_t mac_of(const ZV_l2_forward &r)
{
    std::uint64_t m = 0;
    for (int i = 0; i < 6; i++)
        m = (m << 8) | r.mac[i];
    return m;
}

class FdbWalk : public IwTest {
protected:
    void up(ZV_U32 fdb_code = 0)
    {
        ASSERT_TRUE(iw_up());
        sys = bridging_system(0, 2, fdb_code);
        port = bridge_port(12, 5000);
        port2 = bridge_port(13, 5000);
        g_seen.clear();
        g_on_rule = nullptr;
        ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, reinterpret_cast<ZV_callback>(on_rule)));
    }
    void TearDown() override
    {
        g_on_rule = nullptr;
        IwTest::TearDown();
    }
    ZV_status insert(ZV_l2_forward r) { return ZV_IwMacAddressInsert(sys, &r); }
    ZV_status find(ZV_l2_forward r, ZV_U32 mask)
    {
        g_seen.clear();
        return ZV_IwForwardingRuleFindAll(sys, &r, mask);
    }

    /* The names the system's forwarding entries keep of an aggregation. */
    ZV_U32 entries_naming(ZV_handle aggregation) const
    {
        return zvi::names::count(0, zvi::names::of_handle(aggregation), zvi::names::of_handle(sys));
    }

    ZV_handle sys = 0;
    ZV_U16 port = 0, port2 = 0;
};

/* Mask 0 over a table of 32 buckets holding single entries, level-2 slots
   and chains: every entry once, in the order the table holds them. */
TEST_F(FdbWalk, MaskZeroReportsEveryEntryOnceInTableOrder)
{
    up(0);
    for (std::uint64_t m = 0; m < 300; m++)
        ASSERT_EQ(ZV_OK, insert(rule(0x020000000000ull + m * 0x10001ull, static_cast<ZV_U16>(m % 5), m % 2 ? 12 : 13)));
    std::vector<std::string> errors;
    const std::vector<oracle::Found> table = fdb(sys).walk(&errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(300u, table.size());
    /* The fixture has blocks and chains: keys sharing a bucket and a slot. */
    std::map<std::pair<std::uint32_t, unsigned>, int> places;
    for (const oracle::Found &f : table)
        places[{fdb(sys).bucket_of(f.key), f.key.key1 & 7u}]++;
    EXPECT_TRUE(std::any_of(places.begin(), places.end(), [](const auto &p) { return p.second > 2; }));

    ASSERT_EQ(ZV_OK, find(ZV_l2_forward{}, 0));
    ASSERT_EQ(table.size(), g_seen.size());
    for (size_t i = 0; i < table.size(); i++) {
        const oracle::Key k = oracle::mac_key(g_seen[i].mac, g_seen[i].vlan);
        EXPECT_TRUE(k == table[i].key) << "entry " << i;
    }
    EXPECT_TRUE(lock_free());
}

/* The walk reads callback 33 once, when it begins: a callback that clears
   its registration on its first call still hears every entry of this walk;
   the next walk calls nothing. */
TEST_F(FdbWalk, TheCallbackReadAsTheWalkBeginsHearsTheWholeWalk)
{
    up(0);
    for (std::uint64_t m = 1; m <= 3; m++)
        ASSERT_EQ(ZV_OK, insert(rule(0x0D0000000000ull + m * 0x10001ull, 1, 12)));
    g_on_rule = [](const ZV_l2_forward &) {
        EXPECT_EQ(ZV_OK, ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, nullptr));
    };
    ASSERT_EQ(ZV_OK, find(ZV_l2_forward{}, 0));
    EXPECT_EQ(3u, g_seen.size());
    ASSERT_EQ(ZV_OK, find(ZV_l2_forward{}, 0));
    EXPECT_EQ(0u, g_seen.size());
    EXPECT_TRUE(lock_free());
}

/* The walk's result record of each fixed action and of an aggregation. */
TEST_F(FdbWalk, ResultRecords)
{
    up(4);
    const ZV_handle agg40 = aggregation(40, 2);
    struct Case {
        ZV_U8 type;
        ZV_U32 aggregation;
        ZV_U8 static_flag, hit_flag, aux_flag;
    };
    const Case cases[] = {
        {ZV_L2_FORWARD_DIRECT, 0, 1, 0, 0}, {ZV_L2_FORWARD_DENY, 0, 0, 1, 0},  {ZV_L2_FORWARD_RES_MC, 0, 0, 0, 1},
        {ZV_L2_FORWARD_SVL, 0, 1, 1, 1},    {ZV_L2_FORWARD_PASS, agg40, 0, 1, 0},
    };
    for (const Case &c : cases) {
        ZV_l2_forward r = rule(0x0A0000000000ull + c.type, 100 + c.type, 12, c.type, c.aggregation);
        r.static_flag = c.static_flag;
        r.hit_flag = c.hit_flag;
        r.aux_flag = c.aux_flag;
        ASSERT_EQ(ZV_OK, insert(r));
        ASSERT_EQ(ZV_OK, find(r, ZV_FDB_MATCH_MAC | ZV_FDB_MATCH_VLAN));
        ASSERT_EQ(1u, g_seen.size()) << int(c.type);
        const ZV_l2_forward &got = g_seen[0];
        EXPECT_EQ(c.type, got.forward_type);
        EXPECT_EQ(c.aggregation, got.aggregation) << int(c.type);
        EXPECT_EQ(12, got.bport_tag);
        EXPECT_EQ(100 + c.type, got.vlan);
        EXPECT_EQ(c.static_flag, got.static_flag);
        EXPECT_EQ(c.hit_flag, got.hit_flag);
        EXPECT_EQ(c.aux_flag, got.aux_flag);
        EXPECT_EQ(0, got.address_type);
        EXPECT_EQ(0, std::memcmp(r.mac, got.mac, 6));
    }
    /* PASS is the aggregation's own handle: class 13, its type, its index. */
    EXPECT_EQ(0x34200028u, agg40);
}

/* Each bit of the match mask alone, over one table. */
TEST_F(FdbWalk, MatchMaskBits)
{
    up(1);
    const ZV_handle agg40 = aggregation(40, 2), agg41 = aggregation(41, 2);
    std::vector<ZV_l2_forward> all;
    auto add = [&](std::uint64_t mac, ZV_U16 vlan, ZV_U16 tag, ZV_U8 type, ZV_U32 agg, ZV_U8 st, ZV_U8 hit,
                   ZV_U8 aux) {
        ZV_l2_forward r = rule(mac, vlan, tag, type, agg);
        r.static_flag = st;
        r.hit_flag = hit;
        r.aux_flag = aux;
        ASSERT_EQ(ZV_OK, insert(r));
        all.push_back(r);
    };
    add(0x0A01, 1, 12, ZV_L2_FORWARD_PASS, agg40, 0, 0, 0);
    add(0x0A02, 1, 13, ZV_L2_FORWARD_PASS, agg41, 1, 0, 0);
    add(0x0A03, 2, 12, ZV_L2_FORWARD_DENY, 0, 0, 1, 0);
    add(0x0A04, 2, 13, ZV_L2_FORWARD_DIRECT, 0, 0, 0, 1);
    add(0x0A01, 2, 12, ZV_L2_FORWARD_SVL, 0, 1, 1, 1);

    auto macs = [&](ZV_l2_forward r, ZV_U32 mask) {
        EXPECT_EQ(ZV_OK, find(r, mask));
        std::vector<std::pair<std::uint64_t, ZV_U16>> v;
        for (const ZV_l2_forward &s : g_seen)
            v.emplace_back(mac_of(s), s.vlan);
        std::sort(v.begin(), v.end());
        return v;
    };
    using V = std::vector<std::pair<std::uint64_t, ZV_U16>>;
    ZV_l2_forward q = rule(0x0A01, 2, 12, ZV_L2_FORWARD_PASS, agg40);
    EXPECT_EQ((V{{0x0A01, 1}, {0x0A01, 2}}), macs(q, ZV_FDB_MATCH_MAC));
    EXPECT_EQ((V{{0x0A01, 2}, {0x0A03, 2}, {0x0A04, 2}}), macs(q, ZV_FDB_MATCH_VLAN));
    EXPECT_EQ((V{{0x0A01, 1}}), macs(q, ZV_FDB_MATCH_AGGREGATION));
    q.aggregation = 0; /* index 0: every fixed action, no aggregation */
    EXPECT_EQ((V{{0x0A01, 2}, {0x0A03, 2}, {0x0A04, 2}}), macs(q, ZV_FDB_MATCH_AGGREGATION));
    q.hit_flag = 1;
    EXPECT_EQ((V{{0x0A01, 2}, {0x0A03, 2}}), macs(q, ZV_FDB_MATCH_AGING));
    q.static_flag = 1;
    EXPECT_EQ((V{{0x0A01, 2}, {0x0A02, 1}}), macs(q, ZV_FDB_MATCH_STATIC));
    q.bport_tag = 13;
    EXPECT_EQ((V{{0x0A02, 1}, {0x0A04, 2}}), macs(q, ZV_FDB_MATCH_BPORT));
    q.bport_tag = 99; /* no port carries it */
    EXPECT_EQ(V{}, macs(q, ZV_FDB_MATCH_BPORT));
    q.aux_flag = 1;
    EXPECT_EQ((V{{0x0A01, 2}, {0x0A04, 2}}), macs(q, ZV_FDB_MATCH_DENY_SOURCE));
    q.forward_type = ZV_L2_FORWARD_PASS;
    EXPECT_EQ((V{{0x0A01, 1}, {0x0A02, 1}}), macs(q, ZV_FDB_MATCH_ACTION));
    q.forward_type = ZV_L2_FORWARD_SVL;
    EXPECT_EQ((V{{0x0A01, 2}}), macs(q, ZV_FDB_MATCH_ACTION | ZV_FDB_MATCH_STATIC | ZV_FDB_MATCH_AGING));
    /* MAC and VLAN together: the direct lookup, hit and miss. */
    EXPECT_EQ((V{{0x0A01, 2}}), macs(q, ZV_FDB_MATCH_MAC | ZV_FDB_MATCH_VLAN));
    q.vlan = 3;
    EXPECT_EQ(V{}, macs(q, ZV_FDB_MATCH_MAC | ZV_FDB_MATCH_VLAN));
}

/* The broadcast address has three forms per VLAN: without 0x080 the lookup
   finds all three in order, with it only the rule's own form. */
TEST_F(FdbWalk, BroadcastForms)
{
    up(2);
    const std::uint64_t ones = 0xFFFFFFFFFFFFull;
    for (ZV_U8 form : {ZV_L2_ADDRESS_MULTICAST, ZV_L2_ADDRESS_ORDINARY, ZV_L2_ADDRESS_BROADCAST})
        for (ZV_U16 vlan : {7, 8}) {
            ZV_l2_forward r = rule(ones, vlan, 12, ZV_L2_FORWARD_DIRECT);
            r.address_type = form;
            ASSERT_EQ(ZV_OK, insert(r));
        }
    ZV_l2_forward q = rule(ones, 7, 0);
    ASSERT_EQ(ZV_OK, find(q, ZV_FDB_MATCH_MAC | ZV_FDB_MATCH_VLAN));
    ASSERT_EQ(3u, g_seen.size());
    for (ZV_U8 i = 0; i < 3; i++) {
        EXPECT_EQ(i, g_seen[i].address_type);
        EXPECT_EQ(7, g_seen[i].vlan);
    }
    for (ZV_U8 form : {ZV_L2_ADDRESS_ORDINARY, ZV_L2_ADDRESS_BROADCAST, ZV_L2_ADDRESS_MULTICAST}) {
        q.address_type = form;
        ASSERT_EQ(ZV_OK, find(q, ZV_FDB_MATCH_MAC | ZV_FDB_MATCH_VLAN | ZV_FDB_MATCH_ADDRESS_TYPE));
        ASSERT_EQ(1u, g_seen.size());
        EXPECT_EQ(form, g_seen[0].address_type);
    }
    /* 0x080 alone walks: every entry of that form, both VLANs. */
    q.address_type = ZV_L2_ADDRESS_BROADCAST;
    ASSERT_EQ(ZV_OK, find(q, ZV_FDB_MATCH_ADDRESS_TYPE));
    EXPECT_EQ(2u, g_seen.size());
    /* A form on an ordinary MAC is the caller's error. */
    q = rule(0x0A01, 7, 0);
    q.address_type = ZV_L2_ADDRESS_BROADCAST;
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_BROADCAST_MAC_EXPECTED),
              find(q, ZV_FDB_MATCH_MAC | ZV_FDB_MATCH_VLAN | ZV_FDB_MATCH_ADDRESS_TYPE));
    EXPECT_TRUE(lock_free());
}

TEST_F(FdbWalk, RefusalsAndSystemsWithoutATable)
{
    up(0);
    ASSERT_EQ(ZV_OK, insert(rule(0x0A01, 1, 12)));
    const ZV_l2_forward q{};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE),
              ZV_IwForwardingRuleFindAll(zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 2, 0, 40), &q, 0));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZV_IwForwardingRuleFindAll(sys, nullptr, 0));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV),
              ZV_IwForwardingRuleFindAll(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 0, 0, 0), &q, 0));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE),
              ZV_IwForwardingRuleFindAll(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 3), &q, 0))
        << "a system never created";
    const ZV_handle none = bridging_system(1, 2, 0xFF);
    g_seen.clear();
    EXPECT_EQ(ZV_OK, ZV_IwForwardingRuleFindAll(none, &q, 0));
    EXPECT_TRUE(g_seen.empty());
    /* Without a callback the walk still runs and answers ZV_OK. */
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZV_CALLBACK_FORWARDING_RULE, nullptr));
    EXPECT_EQ(ZV_OK, ZV_IwForwardingRuleFindAll(sys, &q, 0));
    EXPECT_TRUE(g_seen.empty());
    EXPECT_TRUE(lock_free());
}

/* The callback runs unlocked: it may insert, remove and search; what it
   adds to buckets not yet walked is found by the same walk, and the system
   cannot be deleted under the walk. */
TEST_F(FdbWalk, CallbackMayCallTheDriver)
{
    up(0);
    for (std::uint64_t m = 1; m <= 40; m++)
        ASSERT_EQ(ZV_OK, insert(rule(0x0B0000000000ull + m, 1, 12)));
    int nested_calls = 0;
    bool inside = false;
    g_on_rule = [&](const ZV_l2_forward &r) {
        EXPECT_TRUE(lock_free()) << "callback runs unlocked";
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INUSE), ZVI_IwBridgeSystemRelease(0, sys));
        if (inside)
            return;
        inside = true;
        /* Remove the entry reported, add one, and search inside the callback. */
        ZV_l2_forward gone = r;
        EXPECT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &gone));
        EXPECT_EQ(ZV_OK, insert(rule(0x0C0000000000ull + mac_of(r), 2, 13)));
        const size_t before = g_seen.size();
        ZV_l2_forward q = rule(0x0C0000000000ull + mac_of(r), 2, 0);
        EXPECT_EQ(ZV_OK, ZV_IwForwardingRuleFindAll(sys, &q, ZV_FDB_MATCH_MAC | ZV_FDB_MATCH_VLAN));
        EXPECT_EQ(before + 1, g_seen.size());
        nested_calls++;
        inside = false;
    };
    ZV_l2_forward q{};
    q.vlan = 1; /* what the callback adds (VLAN 2) is not reported again */
    ASSERT_EQ(ZV_OK, ZV_IwForwardingRuleFindAll(sys, &q, ZV_FDB_MATCH_VLAN));
    EXPECT_EQ(40, nested_calls) << "every original entry was reported once";
    g_on_rule = nullptr;
    EXPECT_EQ(0u, bridging(sys).walks);
    EXPECT_TRUE(lock_free());
    /* Every original entry moved to VLAN 2. */
    std::vector<std::string> errors;
    const auto table = fdb(sys).walk(&errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(40u, table.size());
    for (const auto &f : table)
        EXPECT_EQ(2, f.key.key2);
}

} // namespace

namespace {

/* A forwarding entry that passes frames to an aggregation keeps it: its
   system's record keeps one name of it per entry, wherever in the table the
   entry lies; the aggregation's delete is refused while one is kept, and
   allowed once the last entry is gone. */
TEST_F(FdbWalk, AnAggregationNamedByAForwardingEntryIsNotDeleted)
{
    up(0);
    const ZV_handle agg = aggregation(40, 2);
    const ZV_handle other = aggregation(41, 2);
    /* Enough entries for blocks and chains; every tenth passes to `agg`. */
    std::vector<ZV_l2_forward> naming;
    for (std::uint64_t m = 0; m < 120; m++) {
        const bool pass = m % 10 == 3;
        ZV_l2_forward r = rule(0x040000000000ull + m * 0x10001ull, static_cast<ZV_U16>(m % 3), 12,
                               pass ? ZV_L2_FORWARD_PASS : ZV_L2_FORWARD_DIRECT, pass ? agg : 0);
        ASSERT_EQ(ZV_OK, insert(r));
        if (pass)
            naming.push_back(r);
    }
    const ZV_status in_use = ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY);
    {
        zdrv_test::ErrorCapture errors;
        ZV_U32 left = static_cast<ZV_U32>(naming.size());
        ASSERT_EQ(12u, left);
        for (const ZV_l2_forward &r : naming) {
            EXPECT_EQ(left, entries_naming(agg));
            EXPECT_EQ(in_use, ZV_IwFlowAggregationDelete(agg));
            ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &r));
            left--;
        }
    }
    EXPECT_TRUE(lock_free());
    EXPECT_EQ(0u, entries_naming(agg)) << "the last entry gone";
    EXPECT_EQ(0u, entries_naming(other)) << "never named";
    /* (This fixture's aggregations are laid by hand: the delete goes on to
       pool steps they lack, so only the in-use refusal is asked of it.) */
    zdrv_test::ErrorCapture errors;
    EXPECT_NE(in_use, ZV_IwFlowAggregationDelete(agg));
}

} // namespace

namespace {

/* A link the firmware could have written wrong: out of the hash's bus, an
   entry linked to itself, two entries linked to each other. Each refuses the
   rule search and the aging pass with ZV_ERR_ZDRV before anything is handed
   over or aged and leaves the registry lock free; with the link mended the
   table walks again. */
TEST_F(FdbWalk, ACorruptedLinkRefusesTheWalkAndTouchesNothing)
{
    up(0);
    for (std::uint64_t m = 0; m < 300; m++)
        ASSERT_EQ(ZV_OK, insert(rule(0x020000000000ull + m * 0x10001ull, static_cast<ZV_U16>(m % 5), 12)));
    std::vector<std::string> errors;
    const std::vector<oracle::Found> table = fdb(sys).walk(&errors);
    ASSERT_TRUE(errors.empty());
    auto host = [](std::uint32_t bus) { return ZVI_get_host_from_zelbus(0, ZVI_HASH_VBUS, bus); };
    /* An entry with a successor in its chain. */
    const auto linked = std::find_if(table.begin(), table.end(), [&](const oracle::Found &f) {
        return (zvl_be_load32(host(f.bus)) & ZVI_HASH_LINK_ADDRESS) != 0;
    });
    ASSERT_NE(table.end(), linked) << "the table has chains";
    const std::uint32_t first = linked->bus;
    const std::uint32_t second = zvl_be_load32(host(first)) & ZVI_HASH_LINK_ADDRESS;
    auto links = [&] {
        std::vector<ZV_U32> v;
        for (const oracle::Found &f : table)
            v.push_back(zvl_be_load32(host(f.bus)));
        return v;
    };

    struct Row {
        const char *what;
        std::uint32_t at;   /* the entry whose link is corrupted */
        std::uint32_t link; /* the address it is given */
    };
    const Row rows[] = {
        {"out of the hash's bus", first, 0xFFFFFFF0u},
        {"linked to itself", first, first},
        {"two entries linked to each other", second, first},
    };
    for (const Row &r : rows) {
        const ZV_U32 kept = zvl_be_load32(host(r.at));
        zvl_be_store32(host(r.at), r.link | (kept & ZVI_HASH_LINK_FLAGS));
        const std::vector<ZV_U32> before = links();
        {
            zdrv_test::ErrorCapture capture;
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), find(ZV_l2_forward{}, 0)) << r.what;
            EXPECT_TRUE(g_seen.empty()) << r.what << ": nothing handed over";
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwAgingUpdate(sys)) << r.what;
            EXPECT_EQ(before, links()) << r.what << ": nothing aged or removed";
        }
        EXPECT_TRUE(lock_free()) << r.what;
        zvl_be_store32(host(r.at), kept);
        ASSERT_EQ(ZV_OK, find(ZV_l2_forward{}, 0)) << r.what;
        EXPECT_EQ(table.size(), g_seen.size()) << r.what;
    }
}

} // namespace
