// A committed chip running iTDM: TDM port 5 with a transparent device, an
// interworking queue node whose buffers the flows take, the feature record
// (changeable before bring_up) and the iTDM system; after the commit a
// transparent transmit channel that carries the flows' packets.
//
//     class MyTest : public ItdmTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(bring_up());
//         ZV_handle in = tdm2sfp(ingress(120));     // the flow's aggregation
//         ZV_handle flow = flow_of(in);
//     }
#ifndef ITDM_FIXTURE_H
#define ITDM_FIXTURE_H

#include <deque>

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/itdm/zvi_iw_itdm.h"
#include "tdm_trans/trans_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_itdm.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_flow_agg.h"
#include "zdrv_iw_system.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"

// Builds a chip step by step up to a committed iTDM system, then hands out filled-in records and
// handles for tests to create aggregations and flows from. bring_up() runs init() first and leaves
// its handles in members, which ingress() and aggregation() copy into the records they fill, so
// those two belong after it. Records passed to the driver by pointer are kept in deques that live
// as long as the fixture. The remaining helpers turn a flow handle into the address of its chip
// table entry and read words there.
class ItdmTest : public TransTest {
protected:
    static constexpr ZV_U32 kMinFlowId = 100;

    // max_flows is exactly max_tdm times max_flows_per_tdm (2 * 4 = 8), the least the feature
    // check accepts; raising either factor alone gets the record refused.
    static ZV_feature_iw_itdm default_feature()
    {
        ZV_feature_iw_itdm f{};
        f.max_flows = 8;
        f.min_flow_id = kMinFlowId;
        f.first_tdm = 4;
        f.max_tdm = 2;
        f.max_flows_per_tdm = 4;
        f.multi_frame = 1;
        f.channels_per_flow = 16;
        f.flows_per_mpls = 1;
        f.mpls_labels = 4;
        return f;
    }

    /* System init with an interworking queue node of `buffers` buffers. */
    bool init(ZV_U32 buffers = 64)
    {
        // Port 4 is tried only when itdm_port_ is set, so tests that leave the flag alone run with
        // port 5 only.
        if (!up() || !port(5, 4) || (itdm_port_ && !port(4, 4, itdm_channels_, itdm_channels_)))
            return false;
        ZV_pool_buffer_data pd{64, 64, 1024, 0, 3, 0};
        pool_ = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
        // The queue nodes name their pools by handle, so each pool has to be created before its
        // node.
        ZV_qnode_iwq q{0, buffers, pool_};
        iw_node_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        ZV_pool_buffer_data hb{64, 0, 256, 0, 1, 0};
        ZV_pool_ring_data rings{8, 16, 1, 0};
        const ZV_handle hpool = ZV_PoolCreate(0, ZV_POOL_HOST_BUFFERS, &hb);
        const ZV_handle ring = ZV_PoolCreate(0, ZV_POOL_RING_16, &rings);
        ZV_qnode_hostq hq{hpool, ring, 1};
        host_node_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &hq);
        if (with_weighted_node_) {
            ZV_qnode_iw_weighted w{0, 1, {1}, {pool_}};
            weighted_node_ = ZV_QNodeCreate(0, ZV_QNODE_IW_WEIGHTED, &w);
            if (ZV_ERROR_P(weighted_node_))
                return false;
        }
        // Failures are gathered here rather than after each call; status() then gives bring_up()
        // the code to print.
        return !ZV_ERROR_P(pool_) && !ZV_ERROR_P(iw_node_) && !ZV_ERROR_P(host_node_);
    }

    /* init, the feature, the system, a CES device on port 5, the commit and
       a transmit channel on the device. */
    ::testing::AssertionResult bring_up()
    {
        if (!init())
            return ::testing::AssertionFailure() << "init " << std::hex << status();
        // The feature goes first: without it ZV_IwSystemCreate answers ZV_ERR_ITDM_IW_UNDEFINED.
        if (ZV_status s = ZV_FeatureInit(0, ZV_FEATURE_IW_ITDM, &feature_); s != ZV_OK)
            return ::testing::AssertionFailure() << "feature " << std::hex << s;
        ZV_iw_sys_itdm_switching sys{};
        // A gap of 0 is refused by the system create; 64 is also what the tests look for in the
        // record and in the receive buffer addresses.
        sys.buffer_gap = 64;
        system_ = ZV_IwSystemCreate(0, ZV_IW_SYSTEM_ITDM, &sys);
        if (ZV_ERROR_P(system_))
            return ::testing::AssertionFailure() << "system " << std::hex << system_;
        ZV_device_tdm_trans c = ces(3, {{0, 31}});
        if (ZV_DeviceCreate(handle(5), 0, ZVI_DEV_TRANS, &c) != device_handle(5))
            return ::testing::AssertionFailure() << "device";
        // The device has to exist before commit() below, and it needs port 4, so itdm_device_ is
        // only useful together with itdm_port_.
        if (itdm_device_) {
            ZV_device_tdm_trans i = itdm_device();
            if (const ZV_handle d = ZV_DeviceCreate(handle(4), 0, ZVI_DEV_TRANS, &i); d != device_handle(4))
                return ::testing::AssertionFailure() << "iTDM device " << std::hex << d;
        }
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        // t.slots points into this vector, and the deque keeps it in place when a test appends
        // further slot lists.
        slots_.emplace_back(std::vector<ZV_U32>{0, 1});
        ZV_ch_trans t{};
        t.n_slots = 2;
        t.slots = slots_.back().data();
        // aggregation() uses this channel as the transmit function, so no TDM-to-packet
        // aggregation can be made before this point.
        tx_channel_ = ZV_ChannelCreate(8, device_handle(5), host_node_, 1, ZVI_CH_TRANS, &t);
        if (ZV_ERROR_P(tx_channel_))
            return ::testing::AssertionFailure() << "channel " << std::hex << tx_channel_;
        return ::testing::AssertionSuccess();
    }

    // Dereferences the registry entry unchecked, so call it only after ZV_FeatureInit has accepted
    // a feature.
    ZVI_iw_itdm_record &record() { return *ZVI_RegistryIwItdmGet(0); }

    /* An iTDM device for TDM port 4 (32-slot mode 35, multiframes 1). */
    ZV_device_tdm_trans itdm_device(ZV_device_tdm_trans_itdm x = {0, 0, 0, 0, 2}, ZV_U8 multiframes = 1)
    {
        // c.extension points at this element; a deque does not move its elements when more are
        // pushed at the end, so earlier devices' extensions stay valid.
        itdm_ext_.push_back(x);
        ZV_device_tdm_trans c = ces(35, {{0, 31}}, multiframes);
        c.extension = &itdm_ext_.back();
        return c;
    }

    // Returns a reference into a deque, so a test can alter the record before use and still hold
    // it after further calls. All 28 header bytes are filled (0xA0 to 0xBB) whatever l2_length
    // says, and flow_id is not checked, which lets tests pass bad values.
    ZV_iw_agg_itdm_ingress &ingress(ZV_U32 flow_id, ZV_U8 l2_length = 4, ZV_U32 label = 0x12345678u)
    {
        ZV_iw_agg_itdm_ingress &in = ingress_.emplace_back();
        in.retrans_threshold = 5;
        in.l2_length = l2_length;
        for (ZV_U32 k = 0; k < 28; k++)
            in.l2_header[k] = static_cast<ZV_U8>(0xA0 + k);
        in.label = label;
        in.flow_id = flow_id;
        in.iw_qnode = iw_node_;
        return in;
    }

    // A null ingress gives the packet-to-TDM form, which has no transmit function; otherwise the
    // caller's record must outlive the use of the result, since only its address is stored.
    ZV_iw_agg_itdm aggregation(ZV_iw_agg_itdm_ingress *in)
    {
        ZV_iw_agg_itdm a{};
        a.tag = 0x7A6;
        a.txfunc = in ? tx_channel_ : 0;
        a.fbp_drop_threshold = 0x1234;
        a.ingress = in;
        return a;
    }

    ZV_handle tdm2sfp(ZV_iw_agg_itdm_ingress &in)
    {
        ZV_iw_agg_itdm a = aggregation(&in);
        return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_ITDM, &a);
    }
    ZV_handle sfp2tdm(ZV_U8 intmode = 0, ZV_U8 queue = 0)
    {
        ZV_iw_agg_itdm a = aggregation(nullptr);
        a.intmode = intmode;
        a.interruptqueue = queue;
        return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_ITDM_B, &a);
    }
    // The create call leaves the flow's handle in the second circuit word of the aggregation's
    // entry. The entry is not checked, so pass only a handle that was created successfully.
    static ZV_handle flow_of(ZV_handle agg) { return ZVI_IwFlowAggEntry(agg)->circuit_words[1]; }

    ZV_iw_itdm_egress_flow egress(ZV_handle in, ZV_handle out, ZV_U32 flow_id)
    {
        ZV_iw_itdm_egress_flow f{};
        f.context = 0xC0DE;
        f.flow_id = flow_id;
        f.maxt_tx_threshold = 9;
        f.tx_threshold = 3;
        f.ingress_flow_agg = in;
        f.egress_flow_agg = out;
        return f;
    }

    // Chip tables are big-endian; k counts 32-bit words, so k = 3 reads bytes 12 to 15.
    static ZV_U32 word(uintptr_t at, ZV_U32 k) { return zvl_be_load32(at + 4 * k); }
    // QAT entries are 32 bytes and command entries 64, so the flow at index 2 starts at byte 64
    // here and at byte 128 in cmd().
    uintptr_t qat(ZV_handle flow) { return record().table[ZVI_ITDM_QAT].host + zvi::handle_index(flow) * 32; }
    uintptr_t cmd(ZV_handle flow) { return record().table[ZVI_ITDM_CMD].host + zvi::handle_index(flow) * 64; }

    ZV_feature_iw_itdm feature_ = default_feature();
    ZV_handle pool_ = 0, iw_node_ = 0, host_node_ = 0, system_ = 0, tx_channel_ = 0;
    bool with_weighted_node_ = false; /* init makes a weighted interworking node (kind 15) too */
    ZV_handle weighted_node_ = 0;
    std::deque<ZV_iw_agg_itdm_ingress> ingress_;
    std::deque<std::vector<ZV_U32>> slots_;
    std::deque<ZV_device_tdm_trans_itdm> itdm_ext_;
    bool itdm_port_ = false;   /* TDM port 4 is made too */
    bool itdm_device_ = false; /* and an iTDM device on it before the commit */
    ZV_U16 itdm_channels_ = 4; /* port 4's transparent channels per direction and multiframe */
};

#endif
