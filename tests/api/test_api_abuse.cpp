// Bad input to the public calls of the objects, queueing, interworking,
// classifier and bridging families on a committed chip: handles of objects
// never created, handles of another class, handles of objects deleted,
// null records and values out of range. Each call answers its own precise
// status, changes nothing the next call sees and leaves the lock free;
// under the sanitizers, none reads or writes where it should not. Before
// driver init every one of them answers the state error or its own
// argument check.
#define ZVI_SOURCE "tests/api/test_api_abuse"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_status.h"
#include "support/error_capture.h"
#include "support/invariants.h"
#include "system/system_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_data_unit.h"
#include "zdrv_device.h"
#include "zdrv_host_rx.h"
#include "zdrv_host_send.h"
#include "zdrv_iw.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_bridging.h"
#include "zdrv_iw_bundle.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_lpm.h"
#include "zdrv_iw_port.h"
#include "zdrv_iw_qos.h"
#include "zdrv_iw_system.h"
#include "zdrv_port.h"
#include "zdrv_qnode.h"
#include "zdrv_shaping.h"

namespace {

// Packs the fields into a handle value for chip 0 without creating or looking anything up, so the
// result is well formed but names an object only if one was made at that index.
ZV_handle abuse_make(ZV_U32 cls, ZV_U32 subtype, ZV_U32 index) { return zvi::handle_make(cls, subtype, 0, index); }

/* Objects of chip 0 that were never created. */
const ZV_handle kTxNever = abuse_make(ZVI_HANDLE_TX_CHANNEL, ZVI_CH_ENET, 100);
// The same index as kTxNever under the receive class: the two differ only in the class field, so a
// call given one cannot be answered by the other's lookup.
const ZV_handle kRxNever = abuse_make(ZVI_HANDLE_RX_CHANNEL, ZVI_CH_ENET, 100);
const ZV_handle kQnodeNever = abuse_make(ZVI_HANDLE_QNODE, 2, 2);
const ZV_handle kSystemNever = abuse_make(ZVI_HANDLE_IW_SYSTEM, 2, 0);
// Subtype 6 is the type the tests pass to ZV_IwFlowAggregationCreate, so the handle matches a real
// aggregation in all but existence.
const ZV_handle kAggNever = abuse_make(ZVI_HANDLE_IW_FLOW_AGG, 6, 30);
const ZV_handle kBportNever = abuse_make(ZVI_HANDLE_IW_PORT, 2, 3);
const ZV_handle kFlowNever = abuse_make(ZVI_HANDLE_IW_FLOW, 2, 0);
const ZV_handle kPolicerNever = abuse_make(ZVI_HANDLE_POLICER, 0, 0);
const ZV_handle kPqNever = abuse_make(ZVI_HANDLE_PRIORITY_QUEUE, 22, 0);
const ZV_handle kBundleNever = abuse_make(ZVI_HANDLE_STATS_BUNDLE, 0, 0);
// This handle and kLpmNever are literals that bypass abuse_make, so a change to the layout behind
// handle_make would not reach them and they would have to be edited by hand.
const ZV_handle kVlanMapNever = 0xA0200000u;
const ZV_handle kLpmNever = 0x78200000u;
const ZV_handle kGroupNever = abuse_make(ZVI_HANDLE_SHAPING_GROUP, 2, 5);
/* A handle of another class where a channel, a system, an aggregation is asked for. */
const ZV_handle kWrong = abuse_make(ZVI_HANDLE_POOL, 1, 0);

// One bad call and its answer. The call is stored as a function rather than a result because
// expect_rows runs the same row at several life-cycle stages.
struct Abuse {
    const char *name;
    std::function<ZV_status()> call;
    // A bare code, not a status: expect_rows wraps it in ZV_STATUS_OF before comparing, and
    // ignores it when the chip is not committed.
    ZV_U32 code; /* after the commit */
};

// Where a row has more than one bad argument, its code also pins which check answers first. A null
// record with a system never created gives ZV_ERR_CONFIG from ZV_IwSystemModify, while a null
// record with a channel never created gives ZV_ERR_HANDLE from ZV_ChannelModify. Reordering checks
// in a driver call therefore shows up here.
const Abuse kAbuseRows[] = {
    /* objects, host I/O */
    {"ChannelEnableNeverCreated", [] { return ZV_ChannelEnable(kTxNever); }, ZV_ERR_HANDLE},
    {"ChannelDisableNeverCreated", [] { return ZV_ChannelDisable(kRxNever); }, ZV_ERR_HANDLE},
    {"ChannelDeleteNeverCreated", [] { return ZV_ChannelDelete(kTxNever); }, ZV_ERR_HANDLE},
    {"ChannelEnableWrongClass", [] { return ZV_ChannelEnable(kWrong); }, ZV_ERR_HANDLE},
    {"ChannelModifyNullRecord", [] { return ZV_ChannelModify(kTxNever, 1, nullptr); }, ZV_ERR_HANDLE},
    {"ChannelStatisticsNullRecord", [] { return ZV_ChannelStatistics(kRxNever, nullptr); }, ZV_ERR_PROTOCOL},
    {"ChannelQDepthNullOut", [] { return ZV_ChannelQDepth(kTxNever, nullptr); }, ZV_ERR_NULL_PTR},
    {"QNodeStatusNeverCreated",
     [] {
         ZV_U32 n = 0;
         return ZV_QNodeStatus(kQnodeNever, 0, &n);
     },
     ZV_ERR_QNODE},
    {"QNodeStatusItemBeyondTwo",
     [] {
         ZV_U32 n = 0;
         return ZV_QNodeStatus(kQnodeNever, 3, &n);
     },
     ZV_ERR_QNODE},
    {"HostSendNeverCreated",
     [] {
         // The unit points at one zeroed segment on the lambda's stack, so this row differs from
         // the null-unit row below while expecting the same code.
         ZV_data_segment seg{};
         ZV_data_unit du{};
         du.segment = &seg;
         du.segments = 1;
         du.used = 1;
         return ZV_HostSend(kTxNever, &du);
     },
     ZV_ERR_HST_INVALID_INPUT},
    {"HostSendNullUnit", [] { return ZV_HostSend(kTxNever, nullptr); }, ZV_ERR_HST_INVALID_INPUT},
    {"HostReceiveWrongClass",
     [] {
         ZV_data_segment seg{};
         ZV_data_unit du{};
         du.segment = &seg;
         du.segments = 1;
         return ZV_HostReceive(kWrong, &du);
     },
     ZV_ERR_HANDLE},
    /* queueing */
    {"ShapingGroupDeleteNeverCreated", [] { return ZV_ShapingGroupDelete(kGroupNever); }, ZV_ERR_HANDLE},
    {"ShapingGroupEnableWrongClass", [] { return ZV_ShapingGroupEnable(kWrong); }, ZV_ERR_HANDLE},
    /* interworking core */
    {"IwSystemBuildNeverCreated", [] { return ZV_IwSystemBuild(kSystemNever); }, ZV_ERR_HANDLE},
    {"IwSystemDeleteNeverCreated", [] { return ZV_IwSystemDelete(kSystemNever); }, ZV_ERR_IW_SYSTEM_NOT_INITIALIZED},
    {"IwSystemModifyNullRecord", [] { return ZV_IwSystemModify(kSystemNever, 0, 1, nullptr); }, ZV_ERR_CONFIG},
    {"IwFlowAggregationDeleteNeverCreated", [] { return ZV_IwFlowAggregationDelete(kAggNever); }, ZV_ERR_IW_FLOW_AGG_UNINITIALIZED},
    {"IwFlowAggregationEnableWrongClass", [] { return ZV_IwFlowAggregationEnable(kWrong); }, ZV_ERR_HANDLE},
    {"IwFlowAggregationModifyNullRecord", [] { return ZV_IwFlowAggregationModify(kAggNever, 0, 0, 1, nullptr); }, ZV_ERR_CONFIG},
    {"IwFlowAggregationCreateNullRecord", [] { return ZV_IwFlowAggregationCreate(0, 6, nullptr); }, ZV_ERR_CONFIG},
    {"IwFlowAggregationCreateTypeBeyond", [] {
         // The record is real so that the null-record check cannot answer: the row above passes
         // null with type 6 and gets ZV_ERR_CONFIG, this one must get as far as the type 63.
         ZV_iw_agg_hq hq{};
         return ZV_IwFlowAggregationCreate(0, 63, &hq);
     }, ZV_ERR_INVALID_IW_TYPE},
    {"IwFlowAddNullRecord", [] { return ZV_IwFlowAdd(kSystemNever, ZV_FLOW_BPORT_MEMBER_SET, nullptr); }, ZV_ERR_CONFIG},
    {"IwFlowAddSystemNeverCreated",
     [] {
         // The port and aggregation inside the rule do not exist either, yet the expected answer
         // is the one for the system handle. The null-record row above uses the same system and
         // gets ZV_ERR_CONFIG, so the record pointer is checked ahead of the system.
         ZV_bport_learning_rule r{kBportNever, 5, kAggNever};
         return ZV_IwFlowAdd(kSystemNever, ZV_FLOW_BPORT_MEMBER_SET, &r);
     },
     ZV_ERR_HANDLE},
    {"IwFlowDeleteNeverCreated", [] { return ZV_IwFlowDelete(kSystemNever, kFlowNever); }, ZV_ERR_HANDLE},
    {"IwFlowEnableWrongClass", [] { return ZV_IwFlowEnable(kSystemNever, kWrong); }, ZV_ERR_HANDLE},
    /* classifiers */
    {"IwClassFilterEnableSystemNeverCreated",
     [] { return ZV_IwClassFilterEnable(kSystemNever, abuse_make(ZVI_HANDLE_CLASS_FILTER, 1, 0)); }, ZV_ERR_HANDLE},
    {"IwClassFilterAddNullRecord", [] { return ZV_IwClassFilterAdd(kSystemNever, nullptr); }, ZV_ERR_CONFIG},
    {"IwLpmTableDeleteNeverCreated", [] { return ZV_IwLpmTableDelete(kLpmNever); }, ZV_ERR_HANDLE},
    {"IwLpmTableCreateNullRecord", [] { return ZV_IwLpmTableCreate(0, 0, nullptr); }, ZV_ERR_IW_LPM_NOT_ALLOCATED},
    /* bridging, ports, bindings, QoS */
    {"IwBridgingPortDeleteNeverCreated", [] { return ZV_IwBridgingPortDelete(kSystemNever, kBportNever); }, ZV_ERR_HANDLE},
    {"IwBridgingPortCreateNullRecord", [] { return ZV_IwBridgingPortCreate(kSystemNever, nullptr); }, ZV_ERR_NULL_PTR},
    {"IwPortStatisticsNeverCreated",
     [] {
         // A real buffer is needed to reach the handle check, since the next row passes null with
         // the same port and gets ZV_ERR_NULL_PTR.
         ZV_U32 s[64] = {};
         return ZV_IwPortStatistics(kBportNever, s);
     },
     ZV_ERR_HANDLE},
    {"IwPortStatisticsNullRecord", [] { return ZV_IwPortStatistics(kBportNever, nullptr); }, ZV_ERR_NULL_PTR},
    {"IwMacAddressInsertSystemNeverCreated",
     [] {
         ZV_l2_forward r{};
         r.mac[5] = 1;
         r.forward_type = ZV_L2_FORWARD_DIRECT;
         return ZV_IwMacAddressInsert(kSystemNever, &r);
     },
     ZV_ERR_HANDLE},
    {"IwMacAddressInsertNullRule", [] { return ZV_IwMacAddressInsert(kSystemNever, nullptr); }, ZV_ERR_NULL_PTR},
    {"IwTxBindingCreateNeverCreated",
     [] {
         ZV_tx_binding b{};
         return ZV_IwTxBindingCreate(kTxNever, ZV_IW_TX_BINDING_PLAIN, &b);
     },
     ZV_ERR_HANDLE},
    {"IwTxBindingCreateTypeBeyond",
     [] {
         // Both the channel and the type 10 are bad, and the channel decides the status. The
         // aggregation create above has no handle to refuse, so there the type gets its own code.
         ZV_tx_binding b{};
         return ZV_IwTxBindingCreate(kTxNever, 10, &b);
     },
     ZV_ERR_HANDLE},
    {"IwRxBindingCreateSystemNeverCreated",
     [] {
         // The channel, the system and the queue node are all missing; ZV_ERR_QNODE records that
         // the queue node's answer comes before the other two.
         ZV_rx_binding_bridging b{};
         return ZV_IwRxBindingCreate(kRxNever, kSystemNever, kQnodeNever, &b);
     },
     ZV_ERR_QNODE},
    {"IwWredStatisticsNeverCreated",
     [] {
         ZV_iw_wred_stat s{};
         return ZV_IwWredStatistics(kTxNever, &s);
     },
     ZV_ERR_HANDLE},
    {"IwStatisticsBundleCreateNullChannels", [] { return ZV_IwStatisticsBundleCreate(nullptr, 1); }, ZV_ERR_CONFIG},
    {"IwStatisticsBundleCreateHugeCount",
     [] {
         // Only one handle stands behind the pointer, so the count must be refused before the list
         // is walked: reading a second element would already be past the end of ch.
         const ZV_handle ch = kTxNever;
         return ZV_IwStatisticsBundleCreate(&ch, 0xFFFFFFFFu);
     },
     ZV_ERR_CONFIG},
    {"IwStatisticsBundleAddNeverCreated", [] { return ZV_IwStatisticsBundleAdd(kBundleNever, kTxNever); }, ZV_ERR_HANDLE},
    {"IwPQBlockDeleteNeverCreated", [] { return ZV_IwPQBlockDelete(kPqNever); }, ZV_ERR_HANDLE},
    {"IwPolicerDeleteNeverCreated", [] { return ZV_IwPolicerDelete(kPolicerNever); }, ZV_ERR_HANDLE},
    {"IwPolicerCreateNullRecord", [] { return ZV_IwPolicerCreate(0, nullptr); }, ZV_ERR_CONFIG},
    {"IwVlanPriorityMapDeleteNeverCreated", [] { return ZV_IwVlanPriorityMapDelete(kVlanMapNever); }, ZV_ERR_HANDLE},
    {"IwForwardingRuleFindAllNullRule", [] { return ZV_IwForwardingRuleFindAll(kSystemNever, nullptr, 0); }, ZV_ERR_NULL_PTR},
};

/* Objects that existed and were deleted: every call on them answers as on
   one never created. */
struct Stale {
    const char *name;
    // The handles come in as arguments because they are known only at run time: the test makes a
    // new set for each row, and a row uses those it needs.
    std::function<ZV_status(ZV_handle system, ZV_handle port, ZV_handle agg)> call;
    ZV_U32 code;
};

// Each row runs once, on objects built for it alone. The name "IwSystemDeleteAgain" is more than a
// label: the test compares against it to decide whether to delete the system before the call, so
// the two must be renamed together.
const Stale kStaleRows[] = {
    {"IwFlowAggregationDeleteAgain", [](ZV_handle, ZV_handle, ZV_handle a) { return ZV_IwFlowAggregationDelete(a); },
     ZV_ERR_IW_FLOW_AGG_UNINITIALIZED},
    {"IwFlowAggregationModify",
     [](ZV_handle, ZV_handle, ZV_handle a) {
         // The record must not be null, or the answer would be ZV_ERR_CONFIG, as in the
         // null-record row of the first table, and say nothing about the deleted aggregation.
         ZV_iw_agg_hq hq{};
         return ZV_IwFlowAggregationModify(a, 0, 0, 1, &hq);
     },
     ZV_ERR_IW_FLOW_AGG_UNINITIALIZED},
    {"IwBridgingPortDeleteAgain", [](ZV_handle s, ZV_handle p, ZV_handle) { return ZV_IwBridgingPortDelete(s, p); },
     ZV_ERR_HANDLE},
    {"IwPortStatistics",
     [](ZV_handle, ZV_handle p, ZV_handle) {
         ZV_U32 stats[64] = {};
         return ZV_IwPortStatistics(p, stats);
     },
     ZV_ERR_HANDLE},
    {"IwMacAddressInsertToTheAggregation",
     [](ZV_handle s, ZV_handle, ZV_handle a) {
         // Everything but the aggregation is live here: the system still exists and tag 6 names
         // the remaining port. The status can then only be about the stale aggregation handle.
         ZV_l2_forward r{};
         r.mac[5] = 2;
         r.bport_tag = 6; /* the port that stays */
         r.forward_type = ZV_L2_FORWARD_PASS;
         r.aggregation = a;
         return ZV_IwMacAddressInsert(s, &r);
     },
     ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE},
    {"IwSystemDeleteAgain", [](ZV_handle s, ZV_handle, ZV_handle) { return ZV_IwSystemDelete(s); },
     ZV_ERR_IW_SYSTEM_NOT_INITIALIZED},
};

class ApiAbuse : public SystemTest {
protected:
    // Runs the whole table once. With committed set, the exact status is required; without it any
    // error will do, because a row has no field for its earlier answer. The checks are EXPECTs, so
    // one failing row does not hide those after it.
    void expect_rows(const char *stage, bool committed)
    {
        for (const Abuse &row : kAbuseRows) {
            ZV_status s;
            {
                // The capture is scoped to the call alone and is gone before the checks below run;
                // s is declared outside the block so that it outlives it.
                zdrv_test::ErrorCapture quiet;
                s = row.call();
            }
            if (committed) {
                EXPECT_EQ(ZV_STATUS_OF(row.code), s) << row.name << " " << stage << ": " << std::hex << s;
            } else {
                EXPECT_TRUE(ZV_ERROR_P(s)) << row.name << " " << stage << ": " << std::hex << s;
            }
            // Checked after each row rather than once at the end, so that a lock left held is
            // reported against the call that kept it.
            EXPECT_TRUE(zdrv_test::registry_lock_free()) << row.name << " " << stage;
        }
    }
};

TEST_F(ApiAbuse, NeverCreatedWrongClassNullAndOutOfRangeAnswerPrecisely)
{
    // Has to come before sys_init, the only point in this test where the driver is still down.
    expect_rows("before driver init", false);
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    ASSERT_TRUE(commit()) << std::hex << status();
    expect_rows("after the commit", true);
    /* Twice: the first round changed nothing the second sees. */
    expect_rows("after the commit, again", true);
}

// For each row, builds a system, two ports and an aggregation, deletes the aggregation and the
// first port, makes the row's call, then takes down the rest. Only the shared destination carries
// over between rows. The chip is initialised but not committed, unlike in the test above.
TEST_F(ApiAbuse, DeletedObjectsAnswerAsNeverCreated)
{
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    /* The ports' destination: an aggregation that lives through every row. */
    ZV_iw_agg_bridging host{};
    host.txfunc = 0xBC000000u;
    host.mtu = 1536;
    const ZV_handle destination = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_BRIDGING_HOST, &host);
    ASSERT_FALSE(ZV_ERROR_P(destination)) << std::hex << destination;
    for (const Stale &row : kStaleRows) {
        ZV_iw_sys_bridging cfg = small_bridging();
        const ZV_handle sys = ZV_IwSystemCreate(0, 2, &cfg);
        // A failed set-up step is fatal and ends the test with the remaining rows not run, whereas
        // a wrong answer from the row's own call lets the loop go on.
        ASSERT_FALSE(ZV_ERROR_P(sys)) << std::hex << sys;
        ZV_bridge_port pc{};
        pc.tag = 5;
        pc.flow_agg = destination;
        pc.default_vlan = 1;
        pc.max_mac_addresses = 100;
        pc.port_group = 4095;
        const ZV_handle port = ZV_IwBridgingPortCreate(sys, &pc);
        ASSERT_FALSE(ZV_ERROR_P(port)) << std::hex << port;
        // The second port reuses the record with only the tag changed. The 6 must agree with
        // bport_tag in the MAC address row.
        pc.tag = 6;
        const ZV_handle stays = ZV_IwBridgingPortCreate(sys, &pc);
        ASSERT_FALSE(ZV_ERROR_P(stays)) << std::hex << stays;
        ZV_iw_agg_hq hq{};
        hq.tag = 0x51;
        hq.txfunc = 0xBC000000u;
        hq.hq_index = ZV_IW_AGG_HQ_INDEX_POOL;
        hq.mtu = 1536;
        const ZV_handle agg = ZV_IwFlowAggregationCreate(0, 6, &hq);
        ASSERT_FALSE(ZV_ERROR_P(agg)) << std::hex << agg;
        // Both ports forward to destination, so neither refers to this aggregation and it can go
        // while they still exist.
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(agg));
        ASSERT_EQ(ZV_OK, ZV_IwBridgingPortDelete(sys, port));
        // Compares the text, as row.name is a plain pointer. Without a match the system would
        // still be live at the call, making that the first delete instead of a repeated one.
        const bool system_row = std::string(row.name) == "IwSystemDeleteAgain";
        if (system_row) {
            // The remaining port goes before its system, the same order as in the clean-up at the
            // end of the loop.
            ASSERT_EQ(ZV_OK, ZV_IwBridgingPortDelete(sys, stays));
            ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(sys));
        }
        ZV_status s;
        {
            zdrv_test::ErrorCapture quiet;
            s = row.call(sys, port, agg);
        }
        EXPECT_EQ(ZV_STATUS_OF(row.code), s) << row.name << ": " << std::hex << s;
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << row.name;
        // For the system row both objects are already gone, and deleting them again would fail
        // these assertions.
        if (!system_row) {
            ASSERT_EQ(ZV_OK, ZV_IwBridgingPortDelete(sys, stays));
            ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(sys));
        }
    }
}

} // namespace
