// Interworking ports: create by system type, the chip's free list and tag
// map, delete, statistics and their reset, filter masks, the port-group
// filter checks and encodings, and the routing ports of real routing systems.
#define ZVI_SOURCE "tests/iw_ports"
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/system/zvi_modules.h"
#include "core/zvi_status.h"

#include "iw_ports/port_fixture.h"
#include "iw_routing/routing_fixture.h"
#include "support/error_capture.h"

namespace {

/* The status an error code is returned as; 0: ZV_OK. */
ZV_status answer(ZV_U32 error) { return error ? ZV_STATUS_OF(error) : ZV_status{ZV_OK}; }

class IwPorts : public PortTest {};

// The tags are created out of numeric order (13, 12, 14), so the handles show that an index
// follows the order of creation and not the tag. The low part of a port handle is its index:
// 0x48200002 is index 2, which is also what the tag map holds for tag 12.
TEST_F(IwPorts, BridgedemoPortsTakeIndicesInOrderAndMapTheirTags)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    const ZV_U32 tags[] = {13, 12, 14};
    const ZV_handle expected[] = {0x48200001u, 0x48200002u, 0x48200003u};
    for (int i = 0; i < 3; i++) {
        ZV_bridge_port p = bridgedemo_port(tags[i]);
        EXPECT_EQ(expected[i], ZV_IwPortCreate(sys, &p)) << i;
        EXPECT_EQ(ZV_U16(i + 1), tag_map(tags[i]));
    }
    const ZVI_iw_port_entry &e = entry(expected[0]);
    EXPECT_EQ(ZVI_IW_PORT_STATE_IN_USE, e.state);
    EXPECT_EQ(sys, e.system);
    EXPECT_EQ(expected[0], e.handle);
    // The destination named in the record's flow_agg ends up in the chip entry as its input_port.
    EXPECT_EQ(kAggHost, e.input_port);
    EXPECT_EQ(1u, e.port_word);
    EXPECT_EQ(0u, e.mode);
    EXPECT_EQ(3u, pool(sys).count);
    const ZVI_iw_bport_entry &b = record(expected[0]);
    EXPECT_EQ(2000u, b.max_mac_addresses);
    EXPECT_EQ(1u, b.default_vlan);
    EXPECT_EQ(2u, b.bport_option_d);
    EXPECT_EQ(4095u, b.port_group);
    EXPECT_EQ(0u, zvl_be_load16(counters(1) + 30)) << "group 4095 encodes as no group";
    // With up(4) the list starts with 1 to 4 free. Three creates took 1, 2 and 3 from the head,
    // which leaves 4.
    EXPECT_EQ(std::vector<ZV_U32>{4}, free_indices());
}

// The configured port count is a hard limit: up(2) gives a list of three entries, of which 1 and 2
// can be handed out. The bridging system has room for four ports, so it is the chip's list that
// refuses the third create.
TEST_F(IwPorts, ACountOfThreeGivesTwoPorts)
{
    ASSERT_TRUE(up(2)); /* the list counts max_iw_ports + 1 entries; index 0 is never a port */
    ASSERT_EQ(3u, list().count);
    const ZV_handle sys = system();
    ZV_bridge_port a = bridgedemo_port(1), b = bridgedemo_port(2), c = bridgedemo_port(3);
    EXPECT_EQ(0x48200001u, ZV_IwPortCreate(sys, &a));
    EXPECT_EQ(0x48200002u, ZV_IwPortCreate(sys, &b));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_NO_FREE_IW_PORT), ZV_IwPortCreate(sys, &c));
    // A refused create must leave neither a tag mapping nor a bridge port record behind; otherwise
    // tag 3 would lead to an index that no port owns.
    EXPECT_EQ(ZVI_IW_PORT_TAG_NONE, tag_map(3));
    EXPECT_EQ(2u, pool(sys).count);
}

// Each call breaks a different precondition: the handle's class, a system type that has ports, a
// record pointer, and a system that exists. The good record p is passed wherever the handle is the
// thing under test, so it cannot be what causes the refusal.
TEST_F(IwPorts, CreateRefusesHandlesTypesAndMissingRecords)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(5);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortCreate(0x48200001u, &p)) << "a port handle";
    EXPECT_EQ(code(ZV_ERR_UNIMPLEMENTED), ZV_IwPortCreate(0x40300000u, &p)) << "an MPLS system";
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), ZV_IwPortCreate(sys, nullptr));
    // Class and type are right here, and only index 1 has no system behind it. A check of the
    // handle's form alone would let this through.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortCreate(0x40200001u, &p)) << "a bridging system never created";
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 3, 4}), free_indices());
}

// Deleted indices go to the tail of the free list. After creating 1 and 2 and deleting 1 the list
// reads 3, 4, 1, so the next create gets 3, and the old handle 0x48200001 stays refused until 3
// and 4 have been handed out.
TEST_F(IwPorts, DeleteTwiceRefusesTheSecondAndHandsTheIndexOutLast)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port a = bridgedemo_port(13), b = bridgedemo_port(12);
    const ZV_handle pa = ZV_IwPortCreate(sys, &a);
    ASSERT_EQ(0x48200002u, ZV_IwPortCreate(sys, &b));
    ASSERT_EQ(ZV_OK, ZV_IwPortDelete(pa));
    // The entry can still be looked up after the delete; its state, and not its absence, tells
    // later calls to refuse the handle.
    EXPECT_EQ(ZVI_IW_PORT_STATE_DELETED, entry(pa).state);
    EXPECT_EQ(ZVI_IW_PORT_TAG_NONE, tag_map(13));
    EXPECT_EQ(1u, pool(sys).count);
    EXPECT_EQ((std::vector<ZV_U32>{3, 4, 1}), free_indices());
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortDelete(pa));
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortModify(pa, ZV_BPORT_CMD_OPTION_A, &a));
        ZV_bport_stats st{};
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortStatistics(pa, &st)) << "a deleted port has no counters";
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortStatisticsReset(pa, &st));
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortStatistics(0x48200003u, &st)) << "never created";
    }
    /* The lock was let go: the next call goes through. */
    ZV_bridge_port c = bridgedemo_port(13);
    // Tag 13 can be used again as soon as its port is deleted, though the new port gets another
    // index.
    EXPECT_EQ(0x48200003u, ZV_IwPortCreate(sys, &c));
}

// Two ports may be created with the same tag, and the map then holds the later one: tag 13 goes
// from index 1 to index 2. Delete therefore has to clear the mapping only if it still names the
// port being deleted, or removing port 1 would cut off port 2.
TEST_F(IwPorts, DeleteLeavesATagAnotherPortTookOver)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port a = bridgedemo_port(13), b = bridgedemo_port(13);
    const ZV_handle pa = ZV_IwPortCreate(sys, &a), pb = ZV_IwPortCreate(sys, &b);
    ASSERT_EQ(2u, tag_map(13));
    ASSERT_EQ(ZV_OK, ZV_IwPortDelete(pa));
    EXPECT_EQ(2u, tag_map(13)) << "the later port keeps its tag";
    ASSERT_EQ(ZV_OK, ZV_IwPortDelete(pb));
    EXPECT_EQ(ZVI_IW_PORT_TAG_NONE, tag_map(13));
}

TEST_F(IwPorts, HandlesOutsideTheListAreRefusedBeforeAnyEntryIsRead)
{
    ASSERT_TRUE(up());
    (void)system();
    ZV_bport_stats s{};
    ZV_U32 mask = 0;
    zdrv_test::ErrorCapture errors;
    // With up(4) the list has entries 0 to 4. The three handles are index 0, which is never a
    // port, index 5, the first one past the end, and 0x3FFFF, far beyond it. An unchecked index
    // would read outside the list.
    for (ZV_handle h : {0x48200000u, 0x48200005u, 0x4823FFFFu}) {
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortDelete(h)) << std::hex << h;
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortStatistics(h, &s)) << std::hex << h;
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortStatisticsReset(h, &s)) << std::hex << h;
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortSetFilterMask(h, 1, 5)) << std::hex << h;
        EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortGetFilterMask(h, 1, &mask)) << std::hex << h;
    }
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortStatistics(0x40200000u, &s)) << "class 16";
    // Index 2 lies within the list but was never handed out, so here the range check passes and
    // the entry's state has to refuse it.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortGetFilterMask(0x48200002u, 1, &mask)) << "never created";
}

/* ---- statistics ---------------------------------------------------------------------- */

TEST_F(IwPorts, BridgePortStatisticsExtendTheChipCounters)
{
    // The chip counts in 16 or 32 bits and the driver keeps 64-bit totals, adding on each read the
    // difference from the last raw value, taken modulo the counter's width. The test reads twice,
    // with some counters wrapped in between.
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(13);
    const ZV_handle port = ZV_IwPortCreate(sys, &p);
    const uintptr_t st = stats(1), ct = counters(1);
    ZV_bport_stats s{};

    zvl_be_store32(ct + 0, 0xFFFFFFF0u);
    zvl_be_store32(ct + 20, 7);                /* forwarded_mc_packets */
    zvl_be_store16(st + 0, 65535);             /* discard_vlan_acceptable_filter */
    zvl_be_store16(st + 74, 9);                /* deny_mac_sa */
    zvl_be_store32(st + 88, 0x12345678u);      /* the one 32-bit counter */
    // The 32 filter counters sit at offsets 2 to 64, two bytes each. Filter i is given i + 1, so
    // that the sum over all of them is 528.
    for (ZV_U32 i = 0; i < 32; i++)
        zvl_be_store16(st + 2 + 2 * i, static_cast<ZV_U16>(i + 1));
    ASSERT_EQ(ZV_OK, ZV_IwPortStatistics(port, &s));
    EXPECT_EQ(0xFFFFFFF0u, total(s.rx_valid_packets));
    EXPECT_EQ(7u, total(s.forwarded_mc_packets));
    EXPECT_EQ(65535u, total(s.discard_vlan_acceptable_filter));
    EXPECT_EQ(9u, total(s.deny_mac_sa));
    EXPECT_EQ(0x12345678u, total(s.chip_counter_88));
    EXPECT_EQ(528u, total(s.discard_bridge_classifier)) << "1 + 2 + ... + 32";

    // From 0xFFFFFFF0 to 0x10 is a step of 0x20 modulo 2^32, which takes the total to 0x100000010.
    // A counter can only be followed through one wrap between two reads.
    zvl_be_store32(ct + 0, 0x10);
    zvl_be_store16(st + 0, 3);
    zvl_be_store16(st + 2, 0); /* filter 0 wraps from 1 to 0 */
    ASSERT_EQ(ZV_OK, ZV_IwPortStatistics(port, &s));
    EXPECT_EQ(0x100000010u, total(s.rx_valid_packets)) << "a 32-bit wrap raises the high half";
    EXPECT_EQ(65535u + 4, total(s.discard_vlan_acceptable_filter)) << "65535 -> 3 adds 4";
    // Going from 1 to 0 in 16 bits counts as 65535 more packets, so the total is 1 + 65535 =
    // 0x10000.
    EXPECT_EQ(0x10000u, total(s.discard_dfc_filter[0]));
    ZV_U64 sum = 0;
    for (const auto &f : s.discard_dfc_filter)
        sum += total(f);
    // The classifier total must stay the sum of the 32 filters after a wrap too: 528 + 65535 =
    // 66063, as the other 31 filters did not move and add nothing.
    EXPECT_EQ(sum, total(s.discard_bridge_classifier));
}

// The 32-byte counter entry holds 28 bytes of counters and then a word of port settings. Reset may
// clear only the first part; zeroing the last word would drop the port's group and its MAC-limit
// bit.
TEST_F(IwPorts, StatisticsResetClearsTheCountersButKeepsTheGroupWord)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(13);
    p.port_group = 7;
    p.group_filter_mode = 1;
    p.max_mac_addresses = 0; /* at its limit: the MAC-limit bit is set */
    const ZV_handle port = ZV_IwPortCreate(sys, &p);
    // The top bit is the MAC limit, set because max_mac_addresses is 0. The low half is the group
    // plus one: 7 is stored as 8, since 0 means no group.
    ASSERT_EQ(0x80000008u, zvl_be_load32(counters(1) + 28));
    for (ZV_U32 o = 0; o < 96; o += 4)
        zvl_be_store32(stats(1) + o, 0x01010101u);
    for (ZV_U32 o = 0; o < 28; o += 4)
        zvl_be_store32(counters(1) + o, 0x02020202u);
    ZV_bport_stats s;
    // Filling the record with 0xEE first proves that the zeros found below were written by the
    // call. The caller gets the values after the reset, not the counts that were cleared.
    std::memset(&s, 0xEE, sizeof s);
    ASSERT_EQ(ZV_OK, ZV_IwPortStatisticsReset(port, &s));
    const ZV_bport_stats zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &s, sizeof s));
    for (ZV_U32 o = 0; o < 96; o += 4)
        EXPECT_EQ(0u, zvl_be_load32(stats(1) + o)) << o;
    for (ZV_U32 o = 0; o < 28; o += 4)
        EXPECT_EQ(0u, zvl_be_load32(counters(1) + o)) << o;
    EXPECT_EQ(0x80000008u, zvl_be_load32(counters(1) + 28));
}

/* ---- filter masks ---------------------------------------------------------------------- */

TEST_F(IwPorts, FilterMasksGoToTheFlowMappingEntryAndTheHostCopy)
{
    ASSERT_TRUE(up()); /* bridgedemo asks for port flow mapping */
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(13);
    p.filter_mask_1 = 0x11;
    p.filter_mask_2 = 0x22;
    const ZV_handle port = ZV_IwPortCreate(sys, &p);
    // Flow mapping entries are 16 bytes, indexed by port, with mask 1 in the first word and mask 2
    // in the second. Create already writes both from the record.
    EXPECT_EQ(0x11u, zvl_be_load32(pfmt(1)));
    EXPECT_EQ(0x22u, zvl_be_load32(pfmt(1) + 4));
    ASSERT_EQ(ZV_OK, ZV_IwPortSetFilterMask(port, 1, 0xA5));
    ASSERT_EQ(ZV_OK, ZV_IwPortSetFilterMask(port, 7, 0x5A)); /* any other value: mask 2 */
    EXPECT_EQ(0xA5u, zvl_be_load32(pfmt(1)));
    EXPECT_EQ(0x5Au, zvl_be_load32(pfmt(1) + 4));
    ZV_U32 m1 = 0, m2 = 0;
    ASSERT_EQ(ZV_OK, ZV_IwPortGetFilterMask(port, 1, &m1));
    ASSERT_EQ(ZV_OK, ZV_IwPortGetFilterMask(port, 2, &m2));
    EXPECT_EQ(0xA5u, m1);
    EXPECT_EQ(0x5Au, m2);
}

TEST_F(IwPorts, WithoutAFlowMappingTableAFilterMaskIsRefusedAndNothingWritten)
{
    // This has to come before up(), which hands the configuration to ZV_SysInit; a later change
    // would not remove the table.
    iw_config_.port_flow_mode = 0;
    ASSERT_TRUE(up());
    // The base is 0 when the table does not exist, so pfmt() gives no usable address in this test.
    ASSERT_EQ(0u, base(ZVI_IW_BASE_PFMT));
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(13);
    p.filter_mask_1 = 0x11; /* not applied without the table */
    const ZV_handle port = ZV_IwPortCreate(sys, &p);
    ASSERT_FALSE(ZV_ERROR_P(port));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(code(ZV_ERR_IW_PORT_FILTERING_DISABLED), ZV_IwPortSetFilterMask(port, 1, 0xA5));
    // Starting at 1 makes the 0 below meaningful: the getter wrote it, and neither the 0x11 from
    // create nor the refused 0xA5 reached the stored mask.
    ZV_U32 m = 1;
    ASSERT_EQ(ZV_OK, ZV_IwPortGetFilterMask(port, 1, &m));
    EXPECT_EQ(0u, m);
}

/* ---- port-group filter ----------------------------------------------------------------- */

TEST(IwPortGroupFilter, TagChecksAndEncodings)
{
    constexpr ZV_U16 kDual = 0x8000 | (31 << 6) | 5;
    // A single tag is stored plus one (7 gives 8) and 4095 gives 0, no group. A dual tag has bit
    // 15 set and carries two groups: the low one goes plus one into the high byte, the one from
    // bit 6 up plus one into the low byte, and 31 gives 0. So 5 and 31 give 0x0600, and 31 and 2
    // give 0x0003. Mode 0 accepts either form, mode 1 needs a single tag, and 0x89 and 0x92 need a
    // dual one.
    struct Case {
        ZV_U16 tag;
        ZV_U8 mode;
        ZV_U32 error; /* 0: accepted */
        ZV_U16 encoded;
    } const cases[] = {
        {kDual, 0x89, 0, 0x0600},         {4095, 1, 0, 0},           {7, 0, 0, 8},
        {kDual, 0, 0, 0x0600},            {0x8000 | (2 << 6) | 31, 0x92, 0, 0x0003},
        {4096, 1, ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG, 0},
        {4096, 0, ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG, 0},
        {kDual, 1, ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG, 0},
        {7, 0x89, ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG, 0},
    };
    zdrv_test::ErrorCapture errors;
    for (const Case &c : cases) {
        // The odd start value shows that an accepted tag is really written, even where the
        // encoding is 0. After a refusal the output is not looked at.
        ZV_U16 e = 0xBEEF;
        const ZV_status s = ZVI_IwBridgingPortGroupInfoPrepare(c.tag, c.mode, &e);
        EXPECT_EQ(answer(c.error), s) << std::hex << c.tag << " mode " << int(c.mode);
        if (!c.error) {
            EXPECT_EQ(c.encoded, e) << std::hex << c.tag;
        }
    }
}

// A port's filter mode can move between the single and the dual scheme only by way of mode 0, and
// the stored tag must fit the new mode. The steps walk one port from single to dual along that
// path.
TEST_F(IwPorts, FilterModeChangesBetweenSchemesAreRefused)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    constexpr ZV_U16 kDual = 0x8000 | (3 << 6) | 4;
    ZV_bridge_port p = bridgedemo_port(13);
    p.port_group = 5;
    p.group_filter_mode = 1;
    const ZV_handle port = ZV_IwPortCreate(sys, &p);
    ASSERT_FALSE(ZV_ERROR_P(port));
    zdrv_test::ErrorCapture errors;
    for (ZV_U8 bad : {ZV_U8{3}, ZV_U8{0x80}}) {
        ZV_bridge_port q = bridgedemo_port(14);
        q.group_filter_mode = bad;
        EXPECT_EQ(code(ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG), ZV_IwPortCreate(sys, &q)) << int(bad);
    }
    std::vector<ZV_U32> left = free_indices();
    // Refused creates may hand an index back at the tail, which changes the order of the list.
    // Only which indices are free matters here, so they are sorted first.
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<ZV_U32>{2, 3, 4}), left) << "refused creates leave nothing";

    // Each step starts from the state the earlier ones left, so their order matters. Mode 0x89 is
    // refused from mode 1, then from mode 0 because the stored tag 5 is single, and it succeeds
    // only after the fourth step stores a dual tag, which mode 0 allows.
    struct Step {
        ZV_U32 mask;
        ZV_U8 mode;
        ZV_U16 group;
        ZV_U32 error;
    } const steps[] = {
        {ZV_BPORT_CMD_GROUP_FILTER_MODE, 0x89, 0, ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG}, /* single -> dual */
        {ZV_BPORT_CMD_GROUP_FILTER_MODE, 0, 0, 0},                                                /* single -> none */
        {ZV_BPORT_CMD_GROUP_FILTER_MODE, 0x89, 0, ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG}, /* tag 5 is single */
        {ZV_BPORT_CMD_PORT_GROUP, 0, kDual, 0},
        {ZV_BPORT_CMD_GROUP_FILTER_MODE, 0x89, 0, 0}, /* none -> dual */
        {ZV_BPORT_CMD_GROUP_FILTER_MODE, 2, 0, ZV_ERR_IW_PORT_INVALID_GROUP_FILTERING_CONFIG}, /* dual -> single */
    };
    for (const Step &s : steps) {
        const ZV_U8 before = record(port).group_filter_mode;
        // Only the fields named by the mask are applied. The mode steps pass group 0, yet the
        // group stored before them is what gets checked and kept.
        ZV_bridge_port q = p;
        q.group_filter_mode = s.mode;
        q.port_group = s.group;
        EXPECT_EQ(answer(s.error), ZV_IwPortModify(port, s.mask, &q))
            << std::hex << s.mask << " mode " << int(s.mode);
        if (s.error) {
            EXPECT_EQ(before, record(port).group_filter_mode) << "a refused mode is not kept";
        }
    }
    EXPECT_EQ(0x89u, record(port).group_filter_mode);
    EXPECT_EQ(kDual, record(port).port_group);
    // The dual tag holds 4 in its low group and 3 in the one above, stored as 5 in the high byte
    // and 4 in the low byte.
    EXPECT_EQ(0x0504u, zvl_be_load16(counters(1) + 30));
}

/* ---- routing ports (the routing module) ---------------------------------------------- */

class RoutingPorts : public PortTest {
protected:
    // Class 16, type 0, index 0: the handle of the first routing system, which the tests compare
    // with what make() returns.
    static constexpr ZV_handle kRouting = 0x40000000u;

    /* System init with routing systems and `ports` interworking ports. */
    ::testing::AssertionResult routing_up(ZV_U16 ports = 4)
    {
        // The routing services must be in the configuration before up() runs system init with it.
        routing_services(iw_config_);
        return up(ports);
    }
    /* An IPv4 routing system of `ports` routing ports. */
    ZV_handle make(ZV_U16 ports)
    {
        ZV_iw_sys_routing c{};
        c.buffer_gap = 64;
        c.max_iw_ports = ports;
        c.routing_modes = ZV_IW_ROUTING_IPV4;
        // v4_ is a member of the fixture and not a local, so the pointer stays valid for the whole
        // test.
        c.ipv4_sys_info = &v4_;
        return ZV_IwSystemCreate(0, 0, &c);
    }
    static ZVI_iw_port_table &table(ZV_handle system)
    {
        // The system must exist, as the port table is looked up through it. The result refers to
        // the driver's own table, so a test can take it once and watch it change across later
        // calls.
        ZVI_iw_port_table *t = nullptr;
        ZV_U8 flag = 0;
        EXPECT_EQ(ZV_OK, ZVI_IwRoutingPortTable(system, &t, &flag));
        return *t;
    }

    ZV_iw_ipv4_sys_info v4_{ZV_IW_ROUTING_LPM, 4, nullptr};
};

TEST_F(RoutingPorts, TheSystemsPortCountSizesItsTable)
{
    ASSERT_TRUE(routing_up());
    const ZV_handle s = make(3);
    ASSERT_EQ(kRouting, s) << std::hex << s;
    const ZVI_iw_port_table &t = table(s);
    EXPECT_EQ(3u, t.capacity);
    EXPECT_EQ(1u, t.initialised);
    // Free records are chained by index: 0 links to 1, 1 to 2, and the last one carries 0xFFFFFFFF
    // as the end mark.
    EXPECT_EQ(1u, t.shadows[0].link);
    EXPECT_EQ(0xFFFFFFFFu, t.shadows[2].link);
    ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(s));
    // Deleting the system releases the records but not the table structure itself, which is why t
    // can still be read here.
    EXPECT_EQ(nullptr, t.shadows);
    EXPECT_EQ(0u, t.initialised);
}

// The system has a single record, and tag 20 takes it. A create with tag 65536 then has two
// reasons to fail, and the tag error shows which check comes first; tag 21 is valid and gets as
// far as the missing record.
TEST_F(RoutingPorts, CreateChecksTheTagBeforeTheSystemsRecords)
{
    ASSERT_TRUE(routing_up());
    ASSERT_EQ(kRouting, make(1));
    ZV_iw_route_port r{};
    r.tag = 20;
    r.forwarding_mode = 1;
    ASSERT_FALSE(ZV_ERROR_P(ZV_IwPortCreate(kRouting, &r)));
    const std::vector<ZV_U32> free_before = free_indices();
    zdrv_test::ErrorCapture errors;
    r.tag = 65536;
    EXPECT_EQ(code(ZV_ERR_MAX_TAG_64K), ZV_IwPortCreate(kRouting, &r)) << "the system's one record is taken";
    r.tag = 21;
    EXPECT_EQ(code(ZV_ERR_NO_FREE_ROUTE_PORT), ZV_IwPortCreate(kRouting, &r));
    EXPECT_EQ(ZVI_IW_PORT_TAG_NONE, tag_map(21));
    // Sizes are compared, not contents, because an index that is taken and given back returns at
    // the tail and changes the order.
    EXPECT_EQ(free_before.size(), free_indices().size()) << "the refused creates gave their index back";
}

TEST_F(RoutingPorts, CreateRecordsThePortAndRefusalsGiveEverythingBack)
{
    ASSERT_TRUE(routing_up());
    ASSERT_EQ(kRouting, make(2));
    const ZVI_iw_port_table &t = table(kRouting);
    ZV_iw_route_port r{};
    r.tag = 65536;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_MAX_TAG_64K), ZV_IwPortCreate(kRouting, &r));
    }
    EXPECT_EQ((std::vector<ZV_U32>{2, 3, 4, 1}), free_indices()) << "the index is free again, at the tail";
    // The tag is refused after a chip index was taken but before a system record was: the index
    // list has rotated, while the record list still starts at 0.
    EXPECT_EQ(0u, t.head);
    EXPECT_EQ(0u, t.in_use);

    /* The routing module refuses a fixed-aggregation port without an aggregation. */
    r.tag = 21;
    r.forwarding_mode = 4;
    r.flow_agg = 0x38000020u;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE), ZV_IwPortCreate(kRouting, &r));
    }
    EXPECT_EQ((std::vector<ZV_U32>{3, 4, 1, 2}), free_indices());
    // This refusal comes later, when record 0 was already taken. It goes back behind record 1, so
    // the head is now 1 and the tail 0, and the chip index 2 has likewise moved to the end.
    EXPECT_EQ(1u, t.head) << "the record went back to the tail";
    EXPECT_EQ(0u, t.tail);
    EXPECT_EQ(ZVI_IW_PORT_TAG_NONE, tag_map(21));

    /* An LPM-only port needs no fixed aggregation (and one it keeps must exist). */
    r.forwarding_mode = 1;
    r.flow_agg = 0;
    // The two refusals left chip index 3 and system record 1 at the heads of their lists, and this
    // port gets exactly those. The two numbers are independent, so a port's record has to be found
    // through its entry's shadow pointer.
    const ZV_handle port = ZV_IwPortCreate(kRouting, &r);
    EXPECT_EQ(0x48000003u, port);
    EXPECT_EQ(3u, tag_map(21));
    EXPECT_EQ(1u, t.in_use);
    EXPECT_EQ(&t.shadows[1], entry(port).shadow);
    EXPECT_EQ(1u, t.shadows[1].flag) << "the chip has LPM memory";
    EXPECT_EQ(kRouting, entry(port).system);
    EXPECT_EQ(1u, entry(port).mode);

    r.forwarding_mode = 2;
    ASSERT_EQ(ZV_OK, ZV_IwPortModify(port, ZV_ROUTE_PORT_CMD_FORWARDING_MODE, &r));
    EXPECT_EQ(2u, entry(port).mode) << "the routing module applies a modify";
    ASSERT_EQ(ZV_OK, ZV_IwPortDelete(port));
    EXPECT_EQ(0u, t.in_use);
    // The freed record 1 is appended behind record 0, just as chip indices are.
    EXPECT_EQ(1u, t.tail);
}

TEST_F(RoutingPorts, ASystemNotCreatedMakesNoRoutingPort)
{
    ASSERT_TRUE(routing_up());
    ZV_iw_route_port r{};
    zdrv_test::ErrorCapture errors;
    EXPECT_TRUE(ZV_ERROR_P(ZV_IwPortCreate(kRouting, &r)));
    // One create that took and returned an index would leave 2, 3, 4, 1. The unchanged order shows
    // that the system is checked before any index is taken.
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 3, 4}), free_indices());
}

TEST_F(RoutingPorts, StatisticsFillTheRoutingPositions)
{
    ASSERT_TRUE(routing_up());
    ASSERT_EQ(kRouting, make(1));
    ZV_iw_route_port r{};
    r.tag = 1;
    const ZV_handle port = ZV_IwPortCreate(kRouting, &r);
    ASSERT_EQ(0x48000001u, port);
    const uintptr_t st = stats(1), ct = counters(1);
    zvl_be_store32(ct + 0, 100);
    zvl_be_store16(ct + 4, 41);
    zvl_be_store32(ct + 8, 42);
    // Each of these 16-bit counters is loaded with 1000 plus its own offset, so a value found in
    // the result tells which chip counter it came from.
    const ZV_U32 offsets[] = {0, 66, 68, 70, 72, 74, 76, 78, 80, 82, 92, 94};
    for (ZV_U32 o : offsets)
        zvl_be_store16(st + o, static_cast<ZV_U16>(1000 + o));
    for (ZV_U32 i = 0; i < 32; i++)
        zvl_be_store16(st + 2 + 2 * i, 1);
    ZV_route_port_stats s{};
    ASSERT_EQ(ZV_OK, ZV_IwPortStatistics(port, &s));
    // Reading the record as an array of high and low word pairs checks where each counter lands by
    // position, independent of the field names.
    const ZV_U32(*pos)[2] = reinterpret_cast<const ZV_U32(*)[2]>(&s);
    EXPECT_EQ(100u, total(pos[0]));
    EXPECT_EQ(1000u, total(pos[1]));
    EXPECT_EQ(1066u, total(pos[2]));
    EXPECT_EQ(1068u, total(pos[3]));
    EXPECT_EQ(41u, total(pos[4]));
    EXPECT_EQ(1070u, total(pos[5]));
    EXPECT_EQ(1072u, total(pos[6]));
    // The sum is 1074 + 32 = 1106, as each of the 32 filters holds 1. The 1074 is also reported
    // alone at position 12.
    EXPECT_EQ(1074u + 32, total(pos[7])) << "position 12 plus the 32 filters";
    EXPECT_EQ(1076u, total(pos[8]));
    EXPECT_EQ(42u, total(pos[9]));
    EXPECT_EQ(1078u, total(pos[10]));
    EXPECT_EQ(1080u, total(pos[11]));
    EXPECT_EQ(1074u, total(pos[12]));
    EXPECT_EQ(1u, total(pos[13]));
    // Positions 13 to 44 are the 32 filter counters, checked at the first and the last.
    EXPECT_EQ(1u, total(pos[44]));
    // The last three positions do not follow chip order: offset 92 comes before 82, and 94 is
    // last.
    EXPECT_EQ(1092u, total(pos[301]));
    EXPECT_EQ(1082u, total(pos[302]));
    EXPECT_EQ(1094u, total(pos[303]));
}

} // namespace
