// MAC forwarding entries: the public insert, modify and remove calls and the
// find of the bridging code, checked through the table oracle.
#define ZVI_SOURCE "../tests/hash/test_mac_forwarding"
#include <gtest/gtest.h>

#include "iw/core/zvi_iw_hash.h"
#include "hash/hash_helpers.h"
#include "hash/iw_fixture.h"

using hashtest::key_of;
using hashtest::rule;

namespace {

class MacForwarding : public IwTest {
protected:
    void up()
    {
        ASSERT_TRUE(iw_up());
        sys = bridging_system(0, 2, 4);
        port = bridge_port(12, 100);
    }
    ZV_handle sys = 0;
    ZV_U16 port = 0;
};

using Call = ZV_status (*)(ZV_handle, const ZV_l2_forward *);

/* Every call refuses a handle of another class with 19, before anything
   else (also with forward_type 255) and without the lock. */
TEST_F(MacForwarding, HandleClassIsCheckedFirst)
{
    up();
    const ZV_handle channel = zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 0, 0, 1);
    ZV_l2_forward none = rule(0x001122334455ull, 1, 12, ZV_L2_FORWARD_NONE);
    for (Call call : {ZV_IwMacAddressInsert, ZV_IwMacAddressModify, ZV_IwMacAddressRemove})
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), call(channel, &none));
    uintptr_t entry = 0;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZVI_IwMacAddressFind(channel, &none, &entry, 0));
    /* Remove and find serve bridging systems only. */
    const ZV_handle device = zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, 300);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwMacAddressRemove(device, &none));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZVI_IwMacAddressFind(device, &none, &entry, 0));
    for (Call call : {ZV_IwMacAddressInsert, ZV_IwMacAddressModify, ZV_IwMacAddressRemove})
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), call(sys, nullptr));
    EXPECT_TRUE(lock_free());
}

TEST_F(MacForwarding, NothingToDoNeedsNoLockAndNoDriver)
{
    const ZV_handle system = zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 0);
    ZV_l2_forward r = rule(0x001122334455ull, 1, 12, ZV_L2_FORWARD_NONE);
    EXPECT_EQ(ZV_OK, ZV_IwMacAddressInsert(system, &r)); /* before ZV_DriverInit */
    EXPECT_EQ(ZV_OK, ZV_IwMacAddressModify(system, &r));
    r.forward_type = ZV_L2_FORWARD_DIRECT;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwMacAddressInsert(system, &r));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_IwMacAddressRemove(system, &r));
}

/* The rule checks that need no registry, in their order. */
TEST_F(MacForwarding, RuleChecks)
{
    up();
    const ZV_U64 mac = 0x001122334455ull, ones = 0xFFFFFFFFFFFFull;
    struct Case {
        const char *name;
        ZV_l2_forward r;
        ZV_U32 insert, modify;
    };
    auto reserved = [](ZV_U32 index) { return zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 1, 0, index); };
    auto typed = [](ZV_l2_forward r, ZV_U8 type) {
        r.address_type = type;
        return r;
    };
    const Case cases[] = {
        {"broadcast, not ff", typed(rule(mac, 7, 12), 1), ZV_ERR_BROADCAST_MAC_EXPECTED, ZV_ERR_BROADCAST_MAC_EXPECTED},
        {"multicast, not ff", typed(rule(mac, 7, 12), 2), ZV_ERR_BROADCAST_MAC_EXPECTED, ZV_ERR_BROADCAST_MAC_EXPECTED},
        {"broadcast, ff", typed(rule(ones, 7, 12), 1), 0, 0},
        {"aggregation 3", rule(mac, 7, 12, ZV_L2_FORWARD_PASS, aggregation(3, 1)), ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE,
         ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        /* Indexes 4-31 are reserved entries, which no create marks in use. */
        {"aggregation 10", rule(mac, 7, 12, ZV_L2_FORWARD_PASS, reserved(10)), 0, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"aggregation 31", rule(mac, 7, 12, ZV_L2_FORWARD_PASS, reserved(31)), 0, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"aggregation 50, not created", rule(mac, 7, 12, ZV_L2_FORWARD_PASS, reserved(50)),
         ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"aggregation 40", rule(mac, 7, 12, ZV_L2_FORWARD_PASS, aggregation(40, 1)), 0, 0},
        {"SVL with an aggregation", rule(mac, 7, 12, ZV_L2_FORWARD_SVL, aggregation(40, 1)),
         ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
        {"SVL", rule(mac, 7, 12, ZV_L2_FORWARD_SVL), 0, 0},
        {"forward type 5", rule(mac, 7, 12, 5), ZV_ERR_INVALID_PROCESS_MODE, ZV_ERR_INVALID_PROCESS_MODE},
        {"forward type 254", rule(mac, 7, 12, 254), ZV_ERR_INVALID_PROCESS_MODE, ZV_ERR_INVALID_PROCESS_MODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ZV_status insert = c.insert ? ZV_STATUS_OF(c.insert) : ZV_status{ZV_OK};
        const ZV_status modify = c.modify ? ZV_STATUS_OF(c.modify) : ZV_status{ZV_OK};
        EXPECT_EQ(insert, ZV_IwMacAddressInsert(sys, &c.r));
        EXPECT_EQ(modify, ZV_IwMacAddressModify(sys, &c.r));
        if (c.insert == 0) {
            EXPECT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &c.r));
        }
    }
    std::vector<std::string> errors;
    EXPECT_TRUE(fdb(sys).walk(&errors).empty());
    EXPECT_TRUE(lock_free());
}

/* The key: MAC, VLAN field with the address type, bridge port index, action
   value and flags, as the chip holds them. */
TEST_F(MacForwarding, EntriesCarryTheRuleAsTheDataPathReadsIt)
{
    up();
    const oracle::Table t = fdb(sys);
    struct Case {
        ZV_U8 forward_type;
        ZV_U32 aggregation;
        ZV_U16 value;
    };
    const Case actions[] = {{ZV_L2_FORWARD_PASS, aggregation(44, 2), 44},
                            {ZV_L2_FORWARD_DENY, 0, 3},
                            {ZV_L2_FORWARD_DIRECT, 0, 2},
                            {ZV_L2_FORWARD_RES_MC, 0, 6},
                            {ZV_L2_FORWARD_SVL, 0, 15}};
    ZV_U64 mac = 0x0A0000000001ull;
    for (const Case &c : actions) {
        ZV_l2_forward r = rule(mac++, 0x1FFF, 12, c.forward_type, c.aggregation);
        r.static_flag = 1;
        r.aux_flag = 1;
        r.hit_flag = 3; /* one bit of it counts */
        ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r));
        oracle::Found f;
        ASSERT_TRUE(t.lookup(key_of(r, 0xFFF), &f)) << int(c.forward_type);
        EXPECT_EQ(c.value, f.tag);
        EXPECT_EQ(port, f.result);
        EXPECT_EQ(7u, f.flags);
        EXPECT_EQ(f.flags, t.link(f.bus)); /* nothing beyond the flags */
    }
    /* Broadcast and multicast forms of a VLAN are separate entries. */
    ZV_l2_forward bc = rule(0xFFFFFFFFFFFFull, 7, 12), mc = bc, plain = bc;
    bc.address_type = ZV_L2_ADDRESS_BROADCAST;
    mc.address_type = ZV_L2_ADDRESS_MULTICAST;
    for (const ZV_l2_forward *r : {&bc, &mc, &plain})
        ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, r));
    EXPECT_TRUE(t.lookup(key_of(bc, 0x1007)));
    EXPECT_TRUE(t.lookup(key_of(mc, 0x2007)));
    EXPECT_TRUE(t.lookup(key_of(plain, 0x0007)));
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &mc));
    EXPECT_FALSE(t.lookup(key_of(mc, 0x2007)));
    EXPECT_TRUE(t.lookup(key_of(bc, 0x1007)));
}

TEST_F(MacForwarding, RemoveTwiceAndUnknownPorts)
{
    up();
    const ZV_l2_forward r = rule(0x001122334455ull, 9, 12);
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &r));
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &r));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NOT_EXIST_IN_HASH), ZV_IwMacAddressRemove(sys, &r));
    EXPECT_EQ(0, bport(port).mac_count);

    ZV_l2_forward unknown = rule(0x001122334455ull, 9, 77);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS), ZV_IwMacAddressInsert(sys, &unknown));
    EXPECT_TRUE(lock_free());
    /* A tag that maps to an index beyond the chip's ports is unknown too. */
    global->iw_port_tag2h[78] = kPorts;
    unknown.bport_tag = 78;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS), ZV_IwMacAddressModify(sys, &unknown));
    EXPECT_TRUE(lock_free());
}

TEST_F(MacForwarding, SystemChecks)
{
    up();
    const ZV_handle no_fdb = bridging_system(1, 1, 0xFF);
    const ZV_l2_forward r = rule(0x001122334455ull, 9, 12);
    struct Case {
        ZV_handle system;
        ZV_U32 code;
    };
    const Case cases[] = {
        {no_fdb, ZV_ERR_IW_SYS_NO_FORWARDING_TABLE},
        {zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 2), ZV_ERR_HANDLE}, /* never created */
        {zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, kSystems), ZV_ERR_HANDLE},
        {zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 1, 0), ZV_ERR_HANDLE}, /* a chip the driver lacks */
        {zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 3, 0, 0), ZV_ERR_ZDRV},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ZV_STATUS_OF(c.code), ZV_IwMacAddressInsert(c.system, &r)) << std::hex << c.system;
        EXPECT_TRUE(lock_free());
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZV_IwMacAddressRemove(no_fdb, &r)); /* no table to remove from */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), ZV_IwMacAddressRemove(zvi::handle_make(ZVI_HANDLE_IW_SYSTEM, 2, 0, 2), &r));
}

/* Aggregations: generic ones (type 27) cannot be inserted; an inter-system
   aggregation (type 18) must lead to a bridging system of this one's type. */
TEST_F(MacForwarding, AggregationTypes)
{
    up();
    const ZV_handle type1 = bridging_system(1, 1, 4);
    const ZV_l2_forward generic = rule(0x001122334455ull, 9, 12, ZV_L2_FORWARD_PASS, aggregation(40, 27));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED), ZV_IwMacAddressInsert(sys, &generic));
    EXPECT_EQ(ZV_OK, ZV_IwMacAddressModify(sys, &generic));

    const ZV_l2_forward to_type1 =
        rule(0x001122334466ull, 9, 12, ZV_L2_FORWARD_PASS, aggregation(41, ZVI_FLOW_AGG_TYPE_INTER_SYSTEM, type1));
    const ZV_l2_forward to_type2 =
        rule(0x001122334477ull, 9, 12, ZV_L2_FORWARD_PASS, aggregation(42, ZVI_FLOW_AGG_TYPE_INTER_SYSTEM, sys));
    const ZV_l2_forward unbound =
        rule(0x001122334488ull, 9, 12, ZV_L2_FORWARD_PASS, aggregation(43, ZVI_FLOW_AGG_TYPE_INTER_SYSTEM));
    const ZV_l2_forward missing = rule(0x001122334499ull, 9, 12, ZV_L2_FORWARD_PASS,
                                       zvi::handle_make(ZVI_HANDLE_IW_FLOW_AGG, 18, 0, 50)); /* not in use */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM), ZV_IwMacAddressInsert(sys, &to_type1));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM), ZV_IwMacAddressModify(sys, &to_type1));
    EXPECT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &to_type2));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM), ZV_IwMacAddressInsert(sys, &unbound));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_IwMacAddressInsert(sys, &missing));
    EXPECT_EQ(ZV_OK, ZV_IwMacAddressInsert(type1, &to_type1));
    EXPECT_EQ(3, bport(port).mac_count); /* the port's entries in both systems */

    /* An aggregation of any type that is no longer in use (deleted) is
       refused by insert and modify alike, and no entry is made. */
    const ZV_l2_forward deleted = rule(0x0011223344AAull, 9, 12, ZV_L2_FORWARD_PASS, aggregation(44, 2));
    pools[0].entries[44].state &= ~ZVI_FLOW_AGG_STATE_IN_USE;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_IwMacAddressInsert(sys, &deleted));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_IwMacAddressModify(sys, &deleted));
    EXPECT_EQ(3, bport(port).mac_count);
}

TEST_F(MacForwarding, FindTakesTheAddressTypeOnlyWhenAsked)
{
    up();
    ZV_l2_forward bc = rule(0xFFFFFFFFFFFFull, 7, 12);
    bc.address_type = ZV_L2_ADDRESS_BROADCAST;
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &bc));
    uintptr_t entry = 0;
    /* Without the flag the plain form is searched: absent. */
    EXPECT_EQ(ZV_OK, ZVI_IwMacAddressFind(sys, &bc, &entry, 0));
    EXPECT_EQ(0u, entry);
    const ZV_status word = ZVI_IwMacAddressFind(sys, &bc, &entry, ZVI_MAC_FIND_ADDRESS_TYPE);
    ASSERT_NE(0u, entry);
    EXPECT_EQ((ZV_U32{2} << 16) | port, word); /* value DIRECT, bridge port index */
    oracle::Found f;
    ASSERT_TRUE(fdb(sys).lookup(key_of(bc, 0x1007), &f));
    EXPECT_EQ(ZVI_get_host_from_zelbus(0, ZVI_HASH_VBUS, f.bus), entry);

    ZV_l2_forward not_ff = rule(0x001122334455ull, 7, 12);
    not_ff.address_type = ZV_L2_ADDRESS_BROADCAST;
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_BROADCAST_MAC_EXPECTED),
              ZVI_IwMacAddressFind(sys, &not_ff, &entry, ZVI_MAC_FIND_ADDRESS_TYPE));
    EXPECT_EQ(ZV_OK, ZVI_IwMacAddressFind(sys, &not_ff, &entry, 0));
}

/* A device's MAC table is its own receive hash (tests/enet_commit); a
   device handle whose entry holds no device has no record to find it in. */
TEST_F(MacForwarding, DeviceHandlesWithoutADevice)
{
    up();
    const ZV_handle dev = zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, 300);
    const ZV_l2_forward r = rule(0x001122334455ull, 9, 77);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DEVICE), ZV_IwMacAddressInsert(dev, &r));
    EXPECT_TRUE(lock_free());

    /* A device handle naming no resource entry, or a chip the board does not
       have, is the caller's bad handle, not an internal fault. */
    const ZV_handle malformed[] = {0x1000FFFFu, zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, 0x3FFFF)};
    for (ZV_handle h : malformed)
        for (Call call : {ZV_IwMacAddressInsert, ZV_IwMacAddressModify}) {
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_HANDLE), call(h, &r)) << std::hex << h;
            EXPECT_TRUE(lock_free());
        }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZELVANE), ZV_IwMacAddressInsert(zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 3, 300), &r));
}

} // namespace
