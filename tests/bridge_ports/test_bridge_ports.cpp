// Bridge ports: create and its give-back, the fields a command mask
// selects, the tag move, delete, and the refusals of deleted and foreign
// ports.
#define ZVI_SOURCE "tests/bridge_ports"
#include <algorithm>
#include <cstring>

#include "core/zvi_capability.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_status.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw_ports/port_fixture.h"
#include "support/error_capture.h"

namespace {

/* The status an error code is returned as; 0: ZV_OK. */
ZV_status answer(ZV_U32 error) { return error ? ZV_STATUS_OF(error) : ZV_status{ZV_OK}; }

using zdrv_test::ErrorCapture;

class BridgePorts : public PortTest {
protected:
    // Returns the free port indices in rising order, for tests that care which indices are free
    // and not in what order they will be handed out. It sorts a copy.
    std::vector<ZV_U32> sorted_free()
    {
        std::vector<ZV_U32> v = free_indices();
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(BridgePorts, ARefusedCreateGivesBackTheIndexTheRecordAndTheTag)
{
    ASSERT_TRUE(up());
    ZV_iw_sys_bridging cfg = bridgedemo_system();
    // Three records but four port indices: the fourth create still finds an index and fails only
    // when it asks for a record.
    cfg.max_bridge_ports = 3;
    const ZV_handle sys = system(2, cfg);
    for (ZV_U32 tag : {1u, 2u, 3u}) {
        ZV_bridge_port p = bridgedemo_port(tag);
        ASSERT_FALSE(ZV_ERROR_P(ZV_IwBridgingPortCreate(sys, &p)));
    }
    ErrorCapture errors;
    // 70000 does not fit in the 16 bits of a tag. The port index taken for the attempt has to be
    // back in the free list afterwards.
    ZV_bridge_port big = bridgedemo_port(70000);
    EXPECT_EQ(code(ZV_ERR_MAX_TAG_64K), ZV_IwBridgingPortCreate(sys, &big));
    EXPECT_EQ(std::vector<ZV_U32>{4}, free_indices());

    // The create points tag 1 at the new port before it finds that no record is left. Undoing it
    // means restoring the earlier owner, port 1, and not just clearing the tag.
    ZV_bridge_port fourth = bridgedemo_port(1); /* takes tag 1 over while it tries */
    EXPECT_EQ(code(ZV_ERR_NO_FREE_BRIDGE_PORT), ZV_IwBridgingPortCreate(sys, &fourth));
    EXPECT_EQ(1u, tag_map(1)) << "the tag names its first port again";
    EXPECT_EQ(std::vector<ZV_U32>{4}, free_indices());
    EXPECT_EQ(3u, pool(sys).count);

    /* A refusal of a field (step 5) gives the record back too. */
    ASSERT_EQ(ZV_OK, ZV_IwBridgingPortDelete(sys, 0x48200002u));
    // Tag 9 is unused and a record is free again after the delete, so the create gets as far as
    // the fields and is refused there for its logging flag.
    ZV_bridge_port bad = bridgedemo_port(9);
    bad.log = 1; /* bridgedemo's modes have no logging */
    EXPECT_EQ(code(ZV_ERR_IW_LOG_MODULE_IS_DISABLED), ZV_IwBridgingPortCreate(sys, &bad));
    EXPECT_EQ(2u, pool(sys).count);
    // Records count from 0 and ports from 1: the deleted port 2 had record 1, which the refused
    // create took and returned.
    EXPECT_EQ(1, pool(sys).head) << "record 1 is free again";
    EXPECT_EQ((std::vector<ZV_U32>{2, 4}), sorted_free());
    EXPECT_EQ(ZVI_IW_PORT_TAG_NONE, tag_map(9));
    // Freed indices go to the end of the free list, so the attempt used index 4 and not the 2 that
    // was just released. Its entry must look unused again.
    EXPECT_EQ(0u, entry(0x48200004u).state);
}

TEST_F(BridgePorts, CreateRefusesHandlesOfOtherClasses)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(1);
    ErrorCapture errors;
    // A bridge port handle stands where a system handle belongs. The class is in the top six bits
    // of a handle: 0x48200001 >> 26 is 18.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwBridgingPortCreate(0x48200001u, &p));
    // 0x38100020 >> 26 is 14. The system is valid this time, so the refusal is for the class of
    // the destination.
    p.flow_agg = 0x38100020u; /* class 14 */
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwBridgingPortCreate(sys, &p));
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), ZV_IwBridgingPortCreate(sys, nullptr));
}

TEST_F(BridgePorts, MacLimitFollowsTheForwardingEntryCount)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(12);
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
    // Set by hand in place of five forwarding entries, so that the limits below can fall under, on
    // and above the count.
    record(port).mac_count = 5;
    // The bit is the top one of the big-endian 16-bit word at byte 28 of the port's counter entry.
    const auto limit_bit = [&] { return zvl_be_load16(counters(1) + 28) >> 15; };
    // A limit below the five entries present is refused and leaves the bit as it was. A limit
    // equal to the count sets it, a larger one clears it, and going back to 5 sets it again.
    struct Step {
        ZV_U16 limit;
        ZV_U32 error;
        ZV_U32 bit;
    } const steps[] = {{4, ZV_ERR_BPORT_MAX_MAC, 0}, {5, 0, 1}, {6, 0, 0}, {5, 0, 1}};
    ErrorCapture errors;
    for (const Step &s : steps) {
        p.max_mac_addresses = s.limit;
        EXPECT_EQ(answer(s.error), ZV_IwBridgingPortModify(sys, port, ZV_BPORT_CMD_MAX_MAC, &p))
            << s.limit;
        EXPECT_EQ(s.bit, limit_bit()) << s.limit;
    }
    // The last accepted limit is on record; the refused 4 was never stored.
    EXPECT_EQ(5u, record(port).max_mac_addresses);
}

/* A forwarding entry names its bridge port: the port is not deleted from
   under it (by either delete call), and deletes once the entry is gone. */
TEST_F(BridgePorts, AForwardingEntryKeepsItsPort)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(12);
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
    ASSERT_FALSE(ZV_ERROR_P(port));
    // The braces set every field to zero, so only those assigned below carry a value.
    ZV_l2_forward rule{};
    const ZV_U8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(rule.mac, mac, sizeof mac);
    rule.vlan = 1;
    rule.static_flag = 1;
    rule.bport_tag = 12;
    rule.forward_type = ZV_L2_FORWARD_DIRECT;
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressInsert(sys, &rule));
    {
        // The capture lasts only for this block, where the two refusals are expected. The calls
        // after it must succeed without its help.
        ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_PORT_NOT_EMPTY), ZV_IwBridgingPortDelete(sys, port));
        EXPECT_EQ(code(ZV_ERR_IW_PORT_NOT_EMPTY), ZV_IwPortDelete(port));
    }
    EXPECT_EQ(1u, tag_map(12)) << "the tag still names the port";
    // Takes away the only reference to the port. The delete that was refused above then goes
    // through with the same handle.
    ASSERT_EQ(ZV_OK, ZV_IwMacAddressRemove(sys, &rule));
    EXPECT_EQ(ZV_OK, ZV_IwPortDelete(port));
}

TEST_F(BridgePorts, ForwardingModeNeedsAForwardingHash)
{
    ASSERT_TRUE(up());
    ZV_iw_sys_bridging cfg = bridgedemo_system();
    cfg.fdb_hash_size = ZV_IW_BRIDGING_NO_HASH;
    cfg.learning = 0;
    const ZV_handle sys = system(2, cfg);
    ZV_bridge_port p = bridgedemo_port(12);
    ErrorCapture errors;
    // Forwarding mode 0 needs the forwarding table that this system was created without; mode 1
    // does without it, and its create succeeds on the same system.
    EXPECT_EQ(code(ZV_ERR_IW_SYS_NO_FORWARDING_TABLE), ZV_IwBridgingPortCreate(sys, &p)) << "mode 0";
    p.forwarding_mode = 1;
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
    ASSERT_FALSE(ZV_ERROR_P(port));
    EXPECT_EQ(4u, entry(port).mode);
}

TEST_F(BridgePorts, LearningNeedsTheModeAndTheSystemsLearning)
{
    // The limit has to be raised before up(), which reads the configuration. The two systems below
    // exist at the same time.
    iw_config_.max_bridging_systems = 2;
    ASSERT_TRUE(up());
    ZV_iw_sys_bridging cfg = bridgedemo_system();
    cfg.learning = 0;
    const ZV_handle quiet = system(2, cfg);
    const ZV_handle learning = system(1, bridgedemo_system());
    ZV_bridge_port p = bridgedemo_port(12);
    p.learning = 1;
    ErrorCapture errors;
    // Learning is allowed globally but off in this system, and the error names the system. The
    // same port description is accepted by the other system.
    EXPECT_EQ(code(ZV_ERR_IW_SYS_LEARNING_DISABLED), ZV_IwBridgingPortCreate(quiet, &p));
    const ZV_handle port = ZV_IwBridgingPortCreate(learning, &p);
    ASSERT_FALSE(ZV_ERROR_P(port));
    EXPECT_EQ(1u, record(port).learning);
    // Clears the global mode while the system still has learning on, so the modify can be refused
    // only by the global check, which has its own error code.
    zvi::find<zvi::slot::IwGlobal>(0)->iw_modes &= ~ZVI_IW_MODE_LEARNING;
    EXPECT_EQ(code(ZV_ERR_IW_MODES_LEARNING_DISABLED), ZV_IwBridgingPortModify(learning, port, ZV_BPORT_CMD_LEARNING, &p));
}

TEST_F(BridgePorts, VlanAwareFieldsAreIgnoredOnAVlanUnawareSystem)
{
    iw_config_.max_bridging_systems = 2;
    ASSERT_TRUE(up());
    const ZV_handle unaware = system(1), aware = system(2);
    ZV_bridge_port p = bridgedemo_port(12);
    const ZV_handle p1 = ZV_IwBridgingPortCreate(unaware, &p), p2 = ZV_IwBridgingPortCreate(aware, &p);
    // The type of the system is part of a port handle, 1 in 0x48100001 and 2 in 0x48200002, and
    // the low bits hold the port index.
    EXPECT_EQ(0x48100001u, p1);
    EXPECT_EQ(0x48200002u, p2);
    EXPECT_EQ(0u, record(p1).default_vlan);
    p.default_vlan = 77;
    p.bport_option_b = 3;
    const ZV_U32 mask = ZV_BPORT_CMD_DEFAULT_VLAN | ZV_BPORT_CMD_OPTION_B;
    // The call succeeds on the unaware system although it stores neither field. A caller cannot
    // tell from the status that the values were dropped.
    ASSERT_EQ(ZV_OK, ZV_IwBridgingPortModify(unaware, p1, mask, &p));
    ASSERT_EQ(ZV_OK, ZV_IwBridgingPortModify(aware, p2, mask, &p));
    EXPECT_EQ(0u, record(p1).default_vlan);
    EXPECT_EQ(0u, record(p1).bport_option_b);
    EXPECT_EQ(77u, record(p2).default_vlan);
    EXPECT_EQ(3u, record(p2).bport_option_b);
}

TEST_F(BridgePorts, DeletedAndForeignPortsAreRefused)
{
    iw_config_.max_bridging_systems = 2;
    ASSERT_TRUE(up());
    const ZV_handle a = system(), b = system();
    ZV_bridge_port p = bridgedemo_port(12);
    const ZV_handle port = ZV_IwBridgingPortCreate(a, &p);
    ErrorCapture errors;
    // The port is valid and so is system b, but the port belongs to a, hence an error of its own
    // and not the one for a bad handle.
    EXPECT_EQ(code(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS), ZV_IwBridgingPortModify(b, port, ZV_BPORT_CMD_OPTION_A, &p));
    EXPECT_EQ(code(ZV_ERR_UNKNOWN_BPORT_IN_THIS_SYS), ZV_IwBridgingPortDelete(b, port));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwBridgingPortModify(port, a, ZV_BPORT_CMD_OPTION_A, &p)) << "swapped";

    ASSERT_EQ(ZV_OK, ZV_IwBridgingPortDelete(a, port));
    EXPECT_EQ(0u, entry(port).state);
    EXPECT_EQ(ZVI_IW_PORT_TAG_NONE, tag_map(12));
    EXPECT_EQ(0u, pool(a).count);
    // The handle outlives its port. The modify and both delete calls have to notice that the entry
    // is no longer in use.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwBridgingPortModify(a, port, ZV_BPORT_CMD_OPTION_A, &p));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwBridgingPortDelete(a, port));
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_IwPortDelete(port));
    // A second delete that got through would take the count below zero or return the record twice.
    EXPECT_EQ(0u, pool(a).count);
    // The freed index 1 goes behind 2, 3 and 4, so it is the last to be handed out again.
    EXPECT_EQ((std::vector<ZV_U32>{2, 3, 4, 1}), free_indices());
}

TEST_F(BridgePorts, ClassificationResultsKeepAPort)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(12);
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
    // Stands in for a classification result that refers to the port. The count alone must hold off
    // both delete calls.
    entry(port).pce_refs = 1;
    {
        ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_PORT_USED_BY_PCE_RESULTS), ZV_IwBridgingPortDelete(sys, port));
        EXPECT_EQ(code(ZV_ERR_IW_PORT_USED_BY_PCE_RESULTS), ZV_IwPortDelete(port));
    }
    entry(port).pce_refs = 0;
    EXPECT_EQ(ZV_OK, ZV_IwBridgingPortDelete(sys, port)) << "the lock was let go";
}

TEST_F(BridgePorts, TagMoveRemapsOrChangesNothing)
{
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(12);
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
    // 65536 is the first value beyond 16 bits.
    p.tag = 65536;
    // Sent along with the bad tag. Option A is fine in itself, but the modify applies all of its
    // fields or none, so the record must keep the 1 from the create.
    p.bport_option_a = 9;
    {
        ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_MAX_TAG_64K),
                  ZV_IwBridgingPortModify(sys, port, ZV_BPORT_CMD_TAG | ZV_BPORT_CMD_OPTION_A, &p));
    }
    EXPECT_EQ(12u, entry(port).tag);
    EXPECT_EQ(1u, tag_map(12));
    EXPECT_EQ(1u, record(port).bport_option_a);
    p.tag = 40;
    ASSERT_EQ(ZV_OK, ZV_IwBridgingPortModify(sys, port, ZV_BPORT_CMD_TAG, &p));
    // A move has two halves: the old tag stops naming the port and the new one starts to.
    EXPECT_EQ(ZVI_IW_PORT_TAG_NONE, tag_map(12));
    EXPECT_EQ(1u, tag_map(40));
    EXPECT_EQ(40u, entry(port).tag);
    p.tag = 41;
    ASSERT_EQ(ZV_OK, ZV_IwPortModify(port, ZV_BPORT_CMD_TAG, &p)) << "the generic modify moves it too";
    EXPECT_EQ(1u, tag_map(41));
}

TEST_F(BridgePorts, ModeDependentFieldsAreRefusedWithoutTheirModes)
{
    ASSERT_TRUE(up()); /* bridgedemo: no S-tag, no reserved-multicast table, no logging, no DFC */
    const ZV_handle sys = system();
    ZV_bridge_port base = bridgedemo_port(12);
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &base);
    // Each case sets one field through a lambda without captures, which converts to the plain
    // function pointer in the struct.
    struct Case {
        const char *what;
        ZV_U32 mask;
        void (*set)(ZV_bridge_port &);
        ZV_U32 error;
    } const cases[] = {
        {"S-tag", ZV_BPORT_CMD_STAG_ETYPE, [](ZV_bridge_port &p) { p.stag_vlan_etype = 0x88A8; },
         ZV_ERR_IW_PORT_STAG_ETYPE_DISABLED},
        {"ht mode", ZV_BPORT_CMD_HT_MODE, [](ZV_bridge_port &p) { p.ht_mode = 1; },
         ZV_ERR_IW_MODES_MC_ADDRESS_TBL_ALLOC_DISABLE},
        {"log", ZV_BPORT_CMD_LOG, [](ZV_bridge_port &p) { p.log = 1; }, ZV_ERR_IW_LOG_MODULE_IS_DISABLED},
        {"parsing", ZV_BPORT_CMD_PARSING_MODE, [](ZV_bridge_port &p) { p.parsing_mode = 0x3C; },
         ZV_ERR_BAD_PARSING_MODE},
        {"vlan tunnel with DFC log", ZV_BPORT_CMD_VLAN_TUNNEL, [](ZV_bridge_port &p) { p.vlan_tunnel = 1; },
         ZV_ERR_IW_DFC_LOG_AND_VLAN_TUNNEL_CANNOT_COEXIST},
        {"destination of another class", ZV_BPORT_CMD_FLOW_AGG, [](ZV_bridge_port &p) { p.flow_agg = 0x48200001u; },
         ZV_ERR_HANDLE},
    };
    ErrorCapture errors;
    for (const Case &c : cases) {
        // A fresh copy for each case, so the field an earlier case spoiled cannot cause the
        // refusal of a later one.
        ZV_bridge_port p = base;
        c.set(p);
        EXPECT_EQ(code(c.error), ZV_IwBridgingPortModify(sys, port, c.mask, &p)) << c.what;
    }
    // After all the refusals the port must still be as it was created, including the destination
    // it got then.
    EXPECT_EQ(0u, record(port).log);
    EXPECT_EQ(0u, record(port).vlan_tunnel);
    EXPECT_EQ(kAggHost, entry(port).input_port);
}

TEST_F(BridgePorts, STagAndReservedMulticastReachTheFlowMappingTable)
{
    // Both modes are needed before up(): the test then reads the port's entry in the flow mapping
    // table and the word that extends it.
    iw_config_.s_tag_mode = 1;
    iw_config_.port_flow_ext = 1;
    ASSERT_TRUE(up());
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(12);
    p.stag_vlan_etype = 0x88A8;
    p.ht_mode = 1;
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
    ASSERT_FALSE(ZV_ERROR_P(port));
    EXPECT_EQ(0x88A8u, zvl_be_load16(pfmt(1) + 8));
    EXPECT_EQ(0x88A8u, record(port).stag_etype);
    /* ht_mode 1: actions {0,0,0,0,0,2,2,2,2,0}; fields 6-9 fill bits 14-21. */
    const uintptr_t ht = base(ZVI_IW_BASE_PFMT) - 4 * (1 + 1);
    // 0x2A8000 is the value 2 in the two-bit fields at bits 14, 16, 18 and 20. The word lies below
    // the table's base, for port 1 at 4 * (1 + 1) = 8 bytes before it.
    EXPECT_EQ(0x2A8000u, zvl_be_load32(ht));
    p.ht_mode = 5; /* the port's own table */
    for (ZV_U32 i = 0; i < 10; i++)
        p.res_mc_action_table[i] = 1;
    ASSERT_EQ(ZV_OK, ZV_IwBridgingPortModify(sys, port, ZV_BPORT_CMD_HT_MODE, &p));
    // Ten fields of value 1 form two groups of five, one in bits 0 to 9 and the other in bits 12
    // to 21, which gives 0x155155.
    EXPECT_EQ(0x155155u, zvl_be_load32(ht)) << "bits 10-11 stay clear";
}

TEST_F(BridgePorts, InterSystemDestinationMustShareVlanAwareness)
{
    // One system holds the port under test, and each call of the helper below creates another.
    iw_config_.max_bridging_systems = 3;
    ASSERT_TRUE(up());
    const ZV_handle sys = system(2);
    /* An inter-system aggregation into a bridge of either kind, entering at
       a port of that bridge. */
    const auto into = [&](ZV_U32 type) {
        // The lambda returns a handle, so it checks with EXPECT: the ASSERT macros need a function
        // returning void.
        const ZV_handle target = system(type);
        // The type makes the tag differ, 21 and 22, so the second target port does not take over
        // the tag of the first.
        ZV_bridge_port tp = bridgedemo_port(20 + type);
        const ZV_handle port = ZV_IwBridgingPortCreate(target, &tp);
        EXPECT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
        ZV_iw_agg_inter_system r{};
        r.txfunc = target;
        r.iw_port = port;
        const ZV_handle agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_INTER_SYSTEM, &r);
        EXPECT_FALSE(ZV_ERROR_P(agg)) << std::hex << agg;
        return agg;
    };
    const ZV_handle to_unaware = into(1), to_aware = into(2);
    ZV_bridge_port p = bridgedemo_port(12);
    p.flow_agg = to_unaware;
    ErrorCapture errors;
    // Only the destination differs between the two creates. The system under test is VLAN-aware,
    // so an aggregation into the unaware bridge is refused and the one into the aware bridge is
    // accepted.
    EXPECT_EQ(code(ZV_ERR_FLOW_AGGREGATION_INCOMPATIBLE_WITH_IW_SYSTEM), ZV_IwBridgingPortCreate(sys, &p));
    p.flow_agg = to_aware;
    EXPECT_FALSE(ZV_ERROR_P(ZV_IwBridgingPortCreate(sys, &p)));
}

TEST_F(BridgePorts, MirroringNeedsAQueueNodeTheBackgroundTaskAndAUnicastAggregation)
{
    // The background entries and the feature flag must both be in place before up(). The
    // capability for modifying ports is then switched on for the running device.
    iw_config_.iwgp_bkgd_entries = 16;
    iw_config_.feature_flags |= ZV_IW_FEATURE_IWGP_BKGND;
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_IW_PORT_MODIFY, 1));
    const ZV_handle sys = system();
    ZV_bridge_port p = bridgedemo_port(12);
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
    ASSERT_FALSE(ZV_ERROR_P(port));
    // Each port has 64 bytes in the extension table, and the port created here has index 1.
    const uintptr_t ext = base(ZVI_IW_BASE_IW_PORT_EXT) + 64 * 1;
    constexpr ZV_handle kQnode = 0x14000000u; /* class 5, index 0 */
    constexpr ZV_handle kMulticast = 0x34900025u; /* refused for its type, before anything else */
    ZV_iw_agg_bridging unicast{};
    unicast.txfunc = kPceOutput;
    unicast.mtu = 1536;
    const ZV_handle kUnicast = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING, &unicast);
    ASSERT_FALSE(ZV_ERROR_P(kUnicast)) << std::hex << kUnicast;
    // The first three steps each spoil one thing: no queue node, an aggregation of the wrong type,
    // no aggregation. Mirroring on and off differ in bit 0x40000000: 0x50000000 against
    // 0x10000000.
    struct Step {
        ZV_U32 flags;
        ZV_handle qnode, agg;
        ZV_U32 error;
        ZV_U32 word0;
    } const steps[] = {
        {1, 0, kUnicast, ZV_ERR_IW_MIRROR_INVALID_QNODE_HANDLE, 0},
        {1, kQnode, kMulticast, ZV_ERR_IW_MIRROR_CANT_BE_FLOW_AGG_MULTICAST, 0},
        {1, kQnode, 0, ZV_ERR_IW_MIRROR_INVALID_INGRESS_FLOW_AGGREGATION_HANDLE, 0},
        {1, kQnode, kUnicast, 0, 0x50000000u},
        {0, 0, 0, 0, 0x10000000u}, /* off; queue node and aggregation kept */
    };
    ErrorCapture errors;
    for (const Step &s : steps) {
        p.mirror_flags = s.flags;
        p.mirror_qnode = s.qnode;
        p.mirror_ingress_agg = s.agg;
        EXPECT_EQ(answer(s.error),
                  ZV_IwBridgingPortModify(sys, port, ZV_BPORT_CMD_MIRROR_INGRESS, &p))
            << std::hex << s.flags << " " << s.qnode << " " << s.agg;
        // A refused step has no word to compare; its 0 in the table is only a filler.
        if (!s.error) {
            EXPECT_EQ(s.word0, zvl_be_load32(ext)) << std::hex << s.agg;
        }
    }
    // Read after the step that switched mirroring off with zero handles: the aggregation index and
    // the queue node of the step before are still there.
    EXPECT_EQ(zvi::handle_index(kUnicast), zvl_be_load16(ext + 4));
    EXPECT_EQ(kQnode, entry(port).mirror_qnode);
}

/* ---- the Ethernet OAM module ----------------------------------------------------------------- */

ZV_U32 g_updates = 0, g_params = 0;
// The two functions replace the OAM module's own. They only count their calls and succeed, so that
// the test can tell whether creating a port reaches the module.
ZV_status port_update(ZV_U32, ZV_U32)
{
    g_updates++;
    return ZV_OK;
}
ZV_status port_params(ZV_U32, ZV_U32, const void *)
{
    g_params++;
    return ZV_OK;
}
const ZVI_iw_enet_oam_module kOam = {port_update, port_params};

TEST_F(BridgePorts, EthernetOamCountsKeepAPortAndParametersMarkIt)
{
    ASSERT_TRUE(up());
    // The module must be in its slot before the port is created, as the create is what calls it.
    // The slot takes a pointer to non-const, hence the cast.
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::IwEnetOam>(ZVI_SITE, 0, const_cast<ZVI_iw_enet_oam_module *>(&kOam)));
    // The counters are globals and would otherwise keep the calls of an earlier run in the same
    // process.
    g_updates = g_params = 0;
    const ZV_handle sys = system();
    ZV_U8 params[4] = {1};
    ZV_bridge_port p = bridgedemo_port(12);
    p.enet_oam_params = params;
    const ZV_handle port = ZV_IwBridgingPortCreate(sys, &p);
    ASSERT_FALSE(ZV_ERROR_P(port));
    EXPECT_EQ(1u, g_updates);
    EXPECT_EQ(1u, g_params);
    EXPECT_EQ(1u, record(port).oam_flags);
    ASSERT_NE(nullptr, record(port).oam[2]);
    // Puts a count into the eighth 16-bit word of one of the port's OAM buffers. While it is not
    // zero the port counts as in use and cannot be deleted.
    static_cast<ZV_U16 *>(record(port).oam[2])[7] = 1;
    {
        ErrorCapture errors;
        EXPECT_EQ(code(ZV_ERR_IW_PORT_NOT_EMPTY), ZV_IwBridgingPortDelete(sys, port));
    }
    // With the count back at zero nothing else holds the port, so the same delete succeeds.
    static_cast<ZV_U16 *>(record(port).oam[2])[7] = 0;
    EXPECT_EQ(ZV_OK, ZV_IwBridgingPortDelete(sys, port));
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(sys)) << "frees the records' OAM buffers";
    (void)zvi::install<zvi::slot::IwEnetOam>(ZVI_SITE, 0, nullptr);
}

} // namespace
