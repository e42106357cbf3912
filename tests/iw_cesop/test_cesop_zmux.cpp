// CESoP over the framer interface, on PWE3 channels of ZMUX transparent
// devices and the real module table: the receive binding's modify (the
// RCPT's binding fields replaced, not merged), the last-CAS host command
// of a ZMUX channel, the class-52 channel events of the ZMUX serials and
// the CES-shaping receive binding's delta-timestamp timing.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/system/zvi_cesop.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_channel.h"
#include "core/zvi_pool.h"
#include "iw/core/zvi_iw_flow_aggregation.h"
#include "iw/core/zvi_iw_rx_binding.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec.h"
#include "iw/pwe3/clock_rec/zvi_clock_rec_dco.h"
#include "iw/pwe3/zvi_iw_cesop.h"
#include "layer_2/trans/zvi_trans_pwe3.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_channel.h"
#include "zdrv_iw_binding.h"
#include "zdrv_iw_cesop.h"
#include "zdrv_iw_flow.h"
#include "zdrv_iw_system.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_trans_pwe3.h"
#include "zdrv_zmux_trans.h"
#include "zsim_tgu.h"

namespace {

std::vector<std::array<ZV_U32, 3>> cz_rx_calls, cz_status_calls;
void cz_rx(ZV_U32 who, ZV_U32 w0, ZV_U32 w1) { cz_rx_calls.push_back({who, w0, w1}); }
void cz_status(ZV_U32 who, ZV_U32 w0, ZV_U32 w1) { cz_status_calls.push_back({who, w0, w1}); }

class CesopZmuxTest : public UpiAtmTest {
protected:
    ZV_context default_context() override
    {
        ZV_context ctx = UpiAtmTest::default_context();
        ctx.bus_bank[37] = ZV_bus_bank{2, 0};
        ctx.bus_bank[ZVI_CESOP_VBUS_OOBC] = ZV_bus_bank{2, 0};
        ctx.max_qnodes = 4;
        ctx.max_pools = 8;
        return ctx;
    }

    /* ZMUX port 0 (mode 8, four transparent devices with CAS), 40 interworking buffers of 256 bytes, 4 rings
       of 8 descriptors, a host node (transmit) and an interworking node (receive); CESoP of the framer
       interface with one OOBC flow and its system; committed. */
    ::testing::AssertionResult up(ZV_U16 abs_pws = 0)
    {
        zvdps::ImageBuilder b = zvdps::standin();
        b.feature(188, false);
        b.feature(ZVI_CESOP_FEATURE_FRAMER, true);
        b.feature(149, false); /* payloads within the pool's buffers */
        image_ = b.image();
        pc_table_ = b.pc_table();
        iw_config_ = bridgedemo_iw();
        iw_config_.max_aggs = 16;
        iw_config_.max_ext_aggs = 0;
        iw_config_.ext_fiwt_enable = 1;
        ZV_context ctx = default_context();
        ctx.bus_bank[38] = ZV_bus_bank{0, 0};
        for (unsigned v : {5u, 6u, 29u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        ctx.atm_data = &atm_global_;
        if (!sys_init(ctx) || ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 1) != ZV_OK)
            return ::testing::AssertionFailure() << "ZV_SysInit";
        atm_limits_.limit[8] = 0;
        atm_.lookup_mode = 1;
        ext_ = ZV_port_upi_zmux_ext{1536, ZVI_ZMUX_TRANS_FLAG_CAS, 4, 0};
        iw_ext_ = ZV_port_upi_iw_ext{};
        ZV_port_upi c = config(8, 0, ZV_UPI_PARITY);
        c.zmux_ext = &ext_;
        c.iw_ext = &iw_ext_;
        if (ZV_PortCreate(0, 0, &c) != handle(0))
            return ::testing::AssertionFailure() << "ZMUX port";
        const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
        ZV_pool_buffer_data bd{40, 64, 256, 0, ZVI_MemoryBusOfVirtualBus(map, 37), 0};
        ZV_pool_ring_data rd{4, 8, ZVI_MemoryBusOfVirtualBus(map, 15), 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &bd);
        const ZV_handle rings = ZV_PoolCreate(0, ZV_POOL_RING_16, &rd);
        ZV_qnode_hostq tq{pool, rings, 1};
        ZV_qnode_iwq rq{0, 40, pool};
        tx_node_ = ZV_QNodeCreate(0, ZV_QNODE_HOST, &tq);
        rx_node_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &rq);
        if (ZV_ERROR_P(pool) || ZV_ERROR_P(rings) || ZV_ERROR_P(tx_node_) || ZV_ERROR_P(rx_node_))
            return ::testing::AssertionFailure() << "pools and queue nodes";
        ZV_feature_iw_cesop f{};
        f.port_interface = ZV_CESOP_PORT_IF_FRAMER;
        f.max_oobc_flows = 1;
        f.max_abs_pws = abs_pws;
        ZV_iw_sys_cesop sys{0, 64};
        if (ZV_FeatureInit(0, ZV_FEATURE_IW_CESOP, &f) != ZV_OK ||
            ZV_IwSystemCreate(0, ZV_IW_SYSTEM_CESOP, &sys) != ZVI_CESOP_SYSTEM_HANDLE)
            return ::testing::AssertionFailure() << "CESoP";
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    /* A ZMUX transparent device of line PHY `phy`: T1 structured with CAS (mode 1), 24 frames, 48-byte units. */
    ZV_handle zdevice(ZV_U32 phy)
    {
        ZV_device_zmux_trans cfg{1, 24, 48, 48, 0};
        return ZV_DeviceCreate(handle(0), phy, ZVI_DEV_TRANS, &cfg);
    }
    static ZV_ch_trans_pwe3 pwe3(ZV_U16 payload)
    {
        ZV_ch_trans_pwe3 c{};
        c.num_slots = 24;
        c.payload_size = payload;
        c.jitter_buffer_size = 4;
        return c;
    }
    ZV_handle tx(ZV_handle device, ZV_U32 tag = 8)
    {
        ZV_ch_trans_pwe3 c = pwe3(48);
        return ZV_ChannelCreate(tag, device, tx_node_, 1, ZVI_CH_PWE3_TRANS, &c);
    }
    ZV_handle rx(ZV_handle device)
    {
        ZV_ch_trans_pwe3 c = pwe3(96);
        return ZV_ChannelCreate(7, device, rx_node_, 0, ZVI_CH_PWE3_TRANS, &c);
    }
    /* A TDM2PSN aggregation toward a target the binding takes as it is, with interrupts on queue `queue`. */
    static ZV_handle tdm2psn(ZV_U8 queue)
    {
        ZV_iw_agg_cesop q{};
        q.tag = 2;
        q.txfunc = 0xBC000000u;
        q.mtu = 1536;
        q.intmode = 1;
        q.interruptqueue = queue;
        return ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &q);
    }
    static ZV_U32 word(uintptr_t entry, ZV_U32 offset) { return zvl_be_load32(entry + offset); }
    static const ZVI_zmux_trans_device &zdev(ZV_handle d) { return *ZVI_RegistryZmuxTransDeviceGetMain(d); }
    static ZVI_trans_pwe3_channel &ctx(ZV_handle ch) { return *ZVI_TransPwe3Context(ZVI_TransPwe3Record(ch)); }

    ZV_port_upi_zmux_ext ext_{};
    ZV_port_upi_iw_ext iw_ext_{};
    ZV_handle tx_node_ = 0, rx_node_ = 0;
};

/* A receive binding's modify rewrites the RCPT's binding fields: with the input-port word the aggregation
   and its INTT replace the bound ones (not OR'ed with them); with the buffer word alone the bound
   aggregation stays whatever the record names. */
TEST_F(CesopZmuxTest, ReceiveModifyReplacesTheBindingsFields)
{
    ASSERT_TRUE(up());
    const ZV_handle d = zdevice(1);
    ASSERT_FALSE(ZV_ERROR_P(d)) << std::hex << d;
    const ZV_handle r = rx(d);
    ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
    const ZV_handle unused = tdm2psn(0), first = tdm2psn(2), second = tdm2psn(1);
    ASSERT_FALSE(ZV_ERROR_P(unused) || ZV_ERROR_P(first) || ZV_ERROR_P(second));
    /* indices whose OR is neither of them */
    ASSERT_NE(0u, zvi::handle_index(first) & ~zvi::handle_index(second));
    ASSERT_NE(0u, zvi::handle_index(second) & ~zvi::handle_index(first));
    const uintptr_t rcpt = zdev(d).rcpt;
    ZV_iw_rx_binding_cesop b{first};
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(r, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, &b));
    const ZV_U32 kept = word(rcpt, 28) & ~(0xFFFFu | 3u << 16 | 1u << 22);
    EXPECT_EQ(kept | zvi::handle_index(first) | 1u << 22 | 2u << 16, word(rcpt, 28));
    EXPECT_EQ(64u, word(rcpt, 32) >> 24);

    ZV_iw_rx_binding_cesop other{second};
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingModify(r, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, ZV_IW_RX_BIND_MOD_BUFFER, &other));
    EXPECT_EQ(kept | zvi::handle_index(first) | 1u << 22 | 2u << 16, word(rcpt, 28)) << "buffer word only";
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingModify(r, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, ZV_IW_RX_BIND_MOD_INPUT_WORD, &other));
    EXPECT_EQ(kept | zvi::handle_index(second) | 1u << 22 | 1u << 16, word(rcpt, 28));
    EXPECT_EQ(word(rcpt, 28), ctx(r).zmux.cb2) << "the shadow the enable rewrites from";
    EXPECT_EQ(64u, word(rcpt, 32) >> 24) << "the gap once, not OR'ed";
}

/* A differential TDM2PSN aggregation bound on the framer shows its prefix a line a byte and its interface's
   receive timestamp; the
   table holds one counter for each interface below 63 (words 1-63 of the framer area), so an interface
   beyond it shows none rather than a word of whatever follows the area. */
TEST_F(CesopZmuxTest, TheAggregationDisplayShowsTheReceiveTimestampOfItsInterface)
{
    ASSERT_TRUE(up(1));
    ZVI_iw_cesop *rec = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_RegistryIwCesopGet(&rec, 0, ZVI_CESOP_IF_FRAMER));
    ASSERT_NE(0u, rec->framer_area_host);
    const auto shown = [](ZV_handle h) {
        testing::internal::CaptureStdout();
        ZVI_IwCesopFlowAggDisplay(0, ZVI_RegistryGetDpsFiwt(h), ZVI_RegistryGetDpsExtFiwt(h), h);
        return testing::internal::GetCapturedStdout();
    };
    ZV_U32 phy = 1; /* a device of its own for each */
    for (const ZV_U16 id : {ZV_U16{62}, ZV_U16{63}, ZV_U16{300}}) {
        const ZV_handle d = zdevice(phy++);
        const ZV_handle r = rx(d);
        ZV_iw_agg_cesop q{};
        q.tag = 2;
        q.txfunc = 0xBC000000u;
        q.mtu = 1536;
        q.rtp_header = 1;
        q.timestamp_mode = 1;
        q.ts_type = 1;
        q.diff_if_id = id;
        q.prefix_length = 2;
        q.prefix[0] = 0xAB;
        q.prefix[1] = 0xCD;
        const ZV_handle agg = ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &q);
        ASSERT_FALSE(ZV_ERROR_P(d) || ZV_ERROR_P(r) || ZV_ERROR_P(agg)) << id;
        ZV_iw_rx_binding_cesop b{agg};
        ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(r, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, &b)) << id;
        if (id < 63) {
            zvl_be_store32(rec->framer_area_host + 4u * (id + 1u), 0xC0DE0000u + id);
        }
        const std::string all = shown(agg);
        EXPECT_NE(std::string::npos, all.find("DPS CESOP IW TDM TO PSN Flow Aggregation")) << id;
        EXPECT_NE(std::string::npos, all.find("Headers [1] = 0xcd\n")) << id;
        char counter[64];
        std::snprintf(counter, sizeof counter, "Time Stamp Counter = 0x%x", 0xC0DE0000u + id);
        if (id < 63) {
            EXPECT_NE(std::string::npos, all.find("RX TIMESTAMP TABLE")) << id;
            EXPECT_NE(std::string::npos, all.find(counter)) << id;
        } else {
            EXPECT_EQ(std::string::npos, all.find("Time Stamp Counter =")) << id;
        }
    }
}

/* The last-CAS command of a ZMUX channel carries the low two bits of the aggregation's half-word at byte 24
   (its INTT): 0x68000000 | 20 << 19 | INTT. */
TEST_F(CesopZmuxTest, LastCasNamesTheAggregationsQueue)
{
    ASSERT_TRUE(up());
    const ZV_handle d = zdevice(1);
    const ZV_handle r = rx(d);
    ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
    const ZV_handle agg = tdm2psn(3);
    ASSERT_FALSE(ZV_ERROR_P(agg)) << std::hex << agg;
    ASSERT_EQ(3u, zvl_be_load16(ZVI_RegistryGetDpsFiwt(agg) + 24) & 3u);
    const zsim::Tgu &tgu = chip.block<zsim::Tgu>();
    const size_t before = tgu.host_commands().size();
    ASSERT_EQ(ZV_OK, ZV_CesopSendLastCas(r, agg));
    ASSERT_EQ(before + 1, tgu.host_commands().size());
    EXPECT_EQ(0x68000000u | 20u << 19 | 3u, tgu.host_commands().back().command & 0x7FFFFFFFu);
}

/* Channel events (bit 3 or 4 of word 0) of serials 0-3 name a ZMUX transparent device's slot in word 1
   bits 16-31: its transmit channel's tag goes to the receive callback. A slot without a transmit channel
   ends the routing with the lookup's error (no callback); serials outside both ranges go to the status
   callback. */
TEST_F(CesopZmuxTest, ChannelEventsOfZmuxSerialsNameTheTransmitChannel)
{
    ASSERT_TRUE(up());
    const ZV_handle d = zdevice(2), bare = zdevice(3);
    ASSERT_FALSE(ZV_ERROR_P(d) || ZV_ERROR_P(bare));
    const ZV_handle t = tx(d, 0x5A);
    ASSERT_FALSE(ZV_ERROR_P(t)) << std::hex << t;
    const ZVI_event_roles roles{&cz_rx, nullptr, &cz_status};
    const ZV_U32 slot = zdev(d).index, empty = zdev(bare).index;
    enum To { Rx, Status, Nobody };
    struct Case {
        ZV_U32 w0, w1, serial;
        To to;
    };
    const Case cases[] = {
        {0x34000008u, slot << 16, 0, Rx},      {0x34000010u, slot << 16, 3, Rx},
        {0x34000008u, empty << 16, 1, Nobody}, {0x34000008u, slot << 16, 4, Status},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial);
        cz_rx_calls.clear();
        cz_status_calls.clear();
        const ZV_U32 routed = ZVI_CesopDispatchEvent(0, c.w0, c.w1, c.serial, &roles);
        if (c.to == Nobody) {
            EXPECT_TRUE(ZV_ERROR_P(routed)) << std::hex << routed;
            EXPECT_TRUE(cz_rx_calls.empty());
            EXPECT_TRUE(cz_status_calls.empty());
            continue;
        }
        EXPECT_EQ(1u, routed);
        if (c.to == Rx) {
            ASSERT_EQ(1u, cz_rx_calls.size());
            EXPECT_EQ((std::array<ZV_U32, 3>{0x5A, c.w0, c.w1}), cz_rx_calls[0]);
            EXPECT_TRUE(cz_status_calls.empty());
        } else {
            EXPECT_TRUE(cz_rx_calls.empty());
            ASSERT_EQ(1u, cz_status_calls.size());
            EXPECT_EQ(0xFFFFFFFFu, cz_status_calls[0][0]);
        }
    }
}

/* The CES-shaping receive binding first gives the ZMUX receive channel delta-timestamp timing: 0x00010280
   into control bits 1 of its RCPT (and the shadow the enable rewrites from), then its timing (mode 1: bits
   21 and 23 of control bits 2; interface 0 clears bit 7 again). */
TEST_F(CesopZmuxTest, CesShapingGivesTheReceiveChannelDeltaTimestamps)
{
    ASSERT_TRUE(up());
    const ZV_handle d = zdevice(1);
    const ZV_handle r = rx(d);
    ASSERT_FALSE(ZV_ERROR_P(r)) << std::hex << r;
    const ZV_handle agg = tdm2psn(0);
    ASSERT_FALSE(ZV_ERROR_P(agg));
    const uintptr_t rcpt = zdev(d).rcpt;
    ASSERT_EQ(0u, word(rcpt, 8) & 0x200u);
    /* the aggregation's transmit function is no shaped channel: the binding stops after the timing */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CES_SHAPING_IW_TX_FUNC), ZVI_CesShapingRxBinding(0, agg, r, rx_node_));
    EXPECT_EQ(0x00010200u, word(rcpt, 8) & 0x00010280u);
    EXPECT_EQ(word(rcpt, 8), ctx(r).zmux.cb1);
    EXPECT_EQ(1u << 23 | 1u << 21, word(rcpt, 28) & (1u << 23 | 1u << 21));
}

} // namespace
