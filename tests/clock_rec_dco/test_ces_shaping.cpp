// CES shaping: the wheel values of the reference clock, the feature's
// checks, the channel checks in their order, the pacing arithmetic, the
// wheel hooks and a CES-shaped wheel group, and the transmit-binding check,
// through the real PWE3 row.
#define ZVI_SOURCE "tests/clock_rec_dco"
#include "clock_rec_dco/clock_rec_dco_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/scheduler/zvi_sched.h"
#include "core/host_io/zvi_bd.h"
#include "core/zvi_channel_api.h"
#include "core/zvi_node.h"
#include "core/zvi_packet_tables.h"
#include "core/zvi_port_group.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_2/packet/core/zvi_ftd.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "roads/road_counts.h"
#include "support/fifo_knobs.h"
#include "zdrv_iw_binding.h"
#include "zdrv_pool.h"
#include "zdrv_qnode.h"
#include "zdrv_scheduler.h"
#include "zdrv_upi.h"

namespace {

struct CesClock {
    ZV_U32 hz;
    ZV_U32 code;
    ZV_U16 log2;
    ZV_U8 offset;
};

struct CesRegistryFree {
    void operator()(ZVI_clock_rec_registry *r) const { std::free(r); }
};
using CesRegistryPtr = std::unique_ptr<ZVI_clock_rec_registry, CesRegistryFree>;

CesRegistryPtr socket_registry(ZV_U32 diff_ref_clock)
{
    CesRegistryPtr r(static_cast<ZVI_clock_rec_registry *>(std::calloc(1, sizeof(ZVI_clock_rec_registry))));
    r->kind = ZVI_CLOCK_REC_SOCKET;
    r->diff_ref_clock = diff_ref_clock;
    return r;
}

} // namespace

class CesShaping : public ClockRecDco {};

/* x = clock x 500 / 10^9 rounded up to a power of two; offset = low byte of 80,000 / clocks per slot. */
TEST_F(CesShaping, WheelValuesOfTheReferenceClock)
{
    const CesClock cases[] = {
        {100000000, ZV_OK, 6, 226},  /* x 50 -> 64, 1,250 */
        {64000000, ZV_OK, 5, 196},   /* x 32 stays, 2,500 */
        {300000000, ZV_OK, 8, 56},   /* x 150 -> 256, 312 */
        {2000000, ZV_OK, 0, 128},    /* x 1, 80,000 */
        {1999999, ZV_ERR_CONFIG, 0, 0}, /* x 0: refused, not divided by */
    };
    for (const CesClock &c : cases) {
        ZV_U16 log2 = 0xFFFF;
        ZV_U8 offset = 0xFF;
        const ZV_status s = ZVI_CesShapingWheelValues(c.hz, &log2, &offset);
        ASSERT_EQ(c.code == ZV_OK ? ZV_status{ZV_OK} : ZV_STATUS_OF(c.code), s) << c.hz;
        if (c.code == ZV_OK) {
            EXPECT_EQ(c.log2, log2) << c.hz;
            EXPECT_EQ(c.offset, offset) << c.hz;
        }
    }
}

/* enable 0 keeps shaping off whatever the mode; modes 2-5 only; the BRG input mode by pairs. */
TEST_F(CesShaping, FeatureFieldsOfTheSocketRegistry)
{
    const CesRegistryPtr r = socket_registry(100000000);
    ZV_clock_rec_ces_shaping c{0, 9, 0x5A};
    ASSERT_EQ(ZV_OK, ZVI_ClockRecCesShapingInit(r.get(), &c));
    EXPECT_EQ(0u, r->ces_shaping_enabled);
    for (ZV_U8 mode : {1, 6}) {
        c = {1, mode, 0x5A};
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CES_SHAPING_BRGIN), ZVI_ClockRecCesShapingInit(r.get(), &c)) << int(mode);
        EXPECT_EQ(0u, r->ces_shaping_enabled);
    }
    const std::pair<ZV_U8, ZV_U8> modes[] = {{2, 1}, {3, 2}, {4, 1}, {5, 2}};
    for (auto [mode, input] : modes) {
        c = {1, mode, 0x5A};
        ASSERT_EQ(ZV_OK, ZVI_ClockRecCesShapingInit(r.get(), &c));
        EXPECT_EQ(input, r->ces_shaping_brg_input_mode) << int(mode);
    }
    EXPECT_EQ(1u, r->ces_shaping_enabled);
    EXPECT_EQ(0x5Au, r->ces_shaping_device_value);
    EXPECT_EQ(6u, r->ces_shaping_ts_clks_log2);
    EXPECT_EQ(226u, r->ces_shaping_initial_offset);

    const CesRegistryPtr no_clocks = socket_registry(0);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), ZVI_ClockRecCesShapingInit(no_clocks.get(), &c));
    EXPECT_EQ(0u, no_clocks->ces_shaping_enabled);
}

/* The pseudowire's nominal delta timestamp and its +-100 ppm range; the wheel slot must hold it. */
TEST_F(CesShaping, PacingArithmeticAndWheelCapacity)
{
    ZV_U32 nominal = 0, range = 0;
    ASSERT_EQ(ZV_OK, ZVI_ClockRecDetlaTSCalculate(100000000, 0, 193, 100, &nominal, &range));
    EXPECT_EQ(100000u, nominal) << "193 x 8 x 100,000 / 1,544";
    EXPECT_EQ(9u, range) << "100,000 x 100 / 1,000,100";
    ASSERT_EQ(ZV_OK, ZVI_ClockRecDetlaTSCalculate(100000000, 1, 256, 100, &nominal, &range));
    EXPECT_EQ(100000u, nominal);
    ASSERT_EQ(ZV_OK, ZVI_ClockRecDetlaTSCalculate(400000000, 2, 1000, 100, &nominal, &range));
    EXPECT_EQ(71530u, nominal) << "8,000 x 400,000 / 44,736";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), ZVI_ClockRecDetlaTSCalculate(100000000, 4, 193, 100, &nominal, &range));

    /* 100,000 >> 6 = 1,562: a slot needs 1,662 */
    EXPECT_EQ(ZV_OK, ZVI_CesShapingWheelCapacityCheck(1662, 100000, 6));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CES_SHAPING_CW_SIZE_OR_MIN_CH_RATE),
              ZVI_CesShapingWheelCapacityCheck(1661, 100000, 6));
}

/* The Ethernet create's checks, through the row: each case also breaks every later rule, so the answer shows
   the order. */
TEST_F(CesShaping, ChannelChecksInOrder)
{
    ASSERT_TRUE(up_clock());
    struct Case {
        ZV_U8 type;
        ZV_U32 direction, l2pi, flow, group, iw;
        ZV_U32 code;
    };
    const Case cases[] = {
        {4, 0, 0, 1, 2, 0, ZV_ERR_CES_SHAPING_UNSUPPORTED_SHAPING},
        {5, 0, 0, 1, 2, 0, ZV_ERR_CES_SHAPING_TX_CHANNEL_ONLY},
        {5, 1, 0, 1, 2, 0, ZV_ERR_CES_SHAPING_L2PI_ONLY},
        {5, 1, 1, 1, 2, 0, ZV_ERR_CES_SHAPING_FAST_OR_HIERARCHICAL_FLOWMODE_ONLY},
        {6, 1, 1, 3, 2, 0, ZV_ERR_CES_SHAPING_HW_MODE_CHANNEL_ONLY},
        {6, 1, 1, 2, 1, 0, ZV_ERR_CES_SHAPING_IW_MODE_ONLY},
        {6, 1, 1, 2, 1, 1, ZV_OK},
        {7, 1, 1, 3, 0, 1, ZV_OK},
    };
    for (const Case &c : cases) {
        ZV_ch_enet cfg{};
        cfg.tx_shaping_type = c.type;
        const ZV_status s = zvi::module_call<&ZVI_service_ops::ces_shaping_check>(
            ZV_status{ZV_ERR_CES_SHAPING_NOT_ENABLED}, static_cast<const void *>(&cfg), c.direction, c.l2pi,
            ZV_handle{0}, ZV_U8{0}, c.flow, c.group, c.iw);
        EXPECT_EQ(c.code == ZV_OK ? ZV_status{ZV_OK} : ZV_STATUS_OF(c.code), s) << int(c.type) << "/" << c.flow;
    }
}

/* A binding of type 9 needs a CES-shaped transmit channel; other types pass. */
TEST_F(CesShaping, TransmitBindingNineNeedsAShapedChannel)
{
    ASSERT_TRUE(up(true, true));
    ASSERT_TRUE(line());
    ASSERT_EQ(ZV_OK, feature(tdm()));
    ASSERT_TRUE(commit());
    const ZV_handle tx = tx_channel(3);
    ASSERT_FALSE(ZV_ERROR_P(tx));
    ZV_tx_binding b{};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CES_SHAPING_IW_TX_FUNC), ZV_IwTxBindingCreate(tx, ZV_IW_TX_BINDING_FAST_AND_QAT, &b));
    const auto check = [](ZV_handle h, ZV_U32 type) {
        return zvi::module_call<&ZVI_service_ops::ces_tx_binding_check>(ZV_status{ZV_OK}, h, type);
    };
    EXPECT_EQ(ZV_OK, check(tx, ZV_IW_TX_BINDING_PLAIN));
    generic(tx)->packet_mode |= 0x20000u; /* the flag the Ethernet create sets on a shaped channel */
    EXPECT_EQ(ZV_OK, check(tx, ZV_IW_TX_BINDING_FAST_AND_QAT));
    ZV_U32 shaped = 0;
    EXPECT_EQ(ZV_OK, ZVI_CesShapingChannel_P(tx, &shaped));
    EXPECT_EQ(1u, shaped);
    EXPECT_EQ(ZV_OK, ZVI_CesShapingChannel_P(device_, &shaped));
    EXPECT_EQ(0u, shaped) << "not a transmit channel";
    generic(tx)->packet_mode &= ~0x20000u;
}

/* The wheel timing asks for the divisor of the framer interface's registry; BRGs 0-4 only. */
TEST_F(CesShaping, WheelTimingNeedsTheFramerRegistry)
{
    ASSERT_TRUE(up_clock());
    ZV_U32 divisor = 7, input = 7;
    const auto config = [&](ZV_U32 brg) {
        return zvi::module_call<&ZVI_service_ops::ces_shaping_cw_config>(ZV_status{ZV_OK}, ZV_U32{0}, &divisor,
                                                                         &input, brg);
    };
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CES_SHAPING_CLOCK_REC_REGISTRY_FOR_QBX_UNDEFINED), config(0));
    ASSERT_TRUE(zmux_port(8));
    ASSERT_EQ(ZV_OK, feature(framer()));
    ZVI_iw_cesop *cesop = record(ZV_CESOP_PORT_IF_FRAMER);
    ASSERT_NE(nullptr, cesop);
    CesRegistryPtr r = socket_registry(100000000);
    ZV_clock_rec_ces_shaping c{1, 3, 0};
    ASSERT_EQ(ZV_OK, ZVI_ClockRecCesShapingInit(r.get(), &c));
    cesop->clock_rec = r.release(); /* freed with the CESoP record at driver release */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CES_SHAPING_BRG_ALLOC), config(5));
    EXPECT_EQ(7u, divisor);
    ASSERT_EQ(ZV_OK, config(4));
    EXPECT_EQ(64u, divisor);
    EXPECT_EQ(1u, input);
}

/* A CES-shaped packet group of the scheduler on a chip whose framer interface shapes: the group's BRG
   divides by 2^x of the reference clock with the CES input, the FMU gives its CES block a shaping FIFO and
   the serial arbiter a transmit entry, and the packet enable writes the block's transmit user-data word
   (the shaping's device value over the FIFO). */
TEST_F(CesShaping, CesWheelGroupGetsItsDivisorFifoAndDevice)
{
    ASSERT_TRUE(up_clock());
    /* The framer interface's clock recovery asks UPI port 0 for its framer: a socket framer (mode 18). */
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_UPI_QBX2, 0, 1));
    ZV_port_upi_zmux_ext zmux{1536, ZVI_ZMUX_TRANS_FLAG_CAS, 4, 0};
    ZV_port_upi upi{};
    upi.upi_mode = 18;
    upi.rx_characteristics = ZV_UPI_PARITY;
    upi.zmux_ext = &zmux;
    ASSERT_EQ(0x0C100000u, ZV_PortCreate(0, 0, &upi));
    const ZV_clock_rec_clocks clocks{100000000, 0, 100000000};
    const ZV_clock_rec_ces_shaping shaping{1, 3, 0x5A};
    ZV_feature_iw_cesop f = framer();
    f.clock_rec_interfaces = 4;
    f.input_devices_num = 1;
    f.input_devices[0] = input_;
    f.clocks = &clocks;
    f.ces_shaping = &shaping;
    ASSERT_EQ(ZV_OK, feature(f));
    ZVI_registry *global = ZVI_RegistryGlobalLockGet();
    const ZV_U32 saved_clock = global->system_clock;
    global->system_clock = 400000000u;
    const ZV_calendar_wheel list[] = {{ZV_CW_TYPE_PACKET, 1, 1000000, 10000000},
                                      {ZV_CW_TYPE_PKT_CES, 2, 100000, 1000000},
                                      {ZV_CW_TYPE_END, 0, 0, 0}};
    const ZV_status created = ZV_SysSchedulerCreate(0, list);
    ZVI_scheduler *sched = zvi::find<zvi::slot::Scheduler>(0);
    if (sched)
        sched->max_sdu = 1500;
    const bool committed = created == ZV_OK && commit();
    global->system_clock = saved_clock;
    ASSERT_EQ(ZV_OK, created);
    ASSERT_TRUE(committed) << std::hex << status();

    ASSERT_NE(nullptr, sched->groups);
    ASSERT_NE(nullptr, sched->groups->next);
    const ZVI_cw_group &g = *sched->groups->next;
    ASSERT_EQ(1u, g.ces);
    ASSERT_NE(nullptr, g.ces_block);
    EXPECT_EQ(nullptr, sched->groups->ces_block) << "the plain packet group has none";
    const ZVI_brg_entry *brg = zvi::find<zvi::slot::Brg>(0);
    ASSERT_NE(nullptr, brg);
    EXPECT_EQ((1u << 29) | (1u << 6), brg[g.brg].divisor) << "100 MHz: x = 64, input 1";
    EXPECT_NE(nullptr, g.ces_block->device.fmu) << "its FMU record holds the FIFO";
    ASSERT_NE(nullptr, g.ces_block->device.sa_device);

    ZVI_cfu_tx_entry *tx = nullptr;
    ASSERT_EQ(ZV_OK, ZVI_SaCfuTxEntryGet(&g.ces_block->device, &tx));
    ZV_U32 word = 0;
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryUDGet(0, tx, &word));
    EXPECT_NE(0x5Au << 16 | (g.ces_block->fifo & 0xFFFFu), word) << "not before the enable";
    ASSERT_EQ(ZV_OK, ZVI_SchedEnable(0, ZVI_CW_KIND_PACKET));
    ASSERT_EQ(ZV_OK, ZVI_CfuTxEntryUDGet(0, tx, &word));
    EXPECT_EQ(0x5Au << 16 | (g.ces_block->fifo & 0xFFFFu), word);
}

/* ---- CES-shaped channels through the public calls ---- */

/* UPI port 0 a socket framer (ZMUX lines with CAS) whose CESoP interface recovers clocks with CES shaping
   on; the Ethernet device of fast-flow port 26 as the clock input and the shaped output, the port shaping CES
   traffic itself (its port group then has a QAT) or not; an interworking queue node of the shaped channels
   and the pseudowires; a packet wheel and a CES-shaping wheel; the CESoP system; committed. */
class CesShapedRoad : public ClockRecDco {
protected:
    static constexpr ZV_U8 kWheel = 2;

    ::testing::AssertionResult shaped_up(bool port_shapes)
    {
        if (auto up = clock_chip_up(); !up)
            return up;
        if (auto z = zmux_port(18); !z)
            return z;
        ZV_port_enet p{};
        p.pkt_limits = ZV_port_pkt_limits{2, 1, 0, 0, 255};
        p.flowmode = ZV_ENET_FLOWMODE_FAST | (port_shapes ? ZV_ENET_FLOW_CES_SHAPING : 0);
        p.interface_mode = 12;
        if (ZV_PortCreate(0, 26, &p) != kEnetPort)
            return ::testing::AssertionFailure() << "Ethernet port";
        ZV_device_enet d{2, 2048, 255, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0, 1000000000, 0, nullptr};
        input_ = ZV_DeviceCreate(kEnetPort, 0, 3, &d);
        if (ZV_ERROR_P(input_))
            return ::testing::AssertionFailure() << "Ethernet device " << std::hex << input_;
        ZV_pool_buffer_data pd{32, 64, 2048, 0, 3, 0};
        const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
        ZV_qnode_iwq q{0, 32, pool};
        qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
        if (ZV_ERROR_P(pool) || ZV_ERROR_P(qnode_))
            return ::testing::AssertionFailure() << "queue node " << std::hex << qnode_;
        /* a queue node no shaped channel is made with */
        const ZV_handle other_pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
        ZV_qnode_iwq other{0, 32, other_pool};
        other_qnode_ = ZV_QNodeCreate(0, ZV_QNODE_IW, &other);
        if (ZV_ERROR_P(other_pool) || ZV_ERROR_P(other_qnode_))
            return ::testing::AssertionFailure() << "other queue node " << std::hex << other_qnode_;
        ZV_feature_iw_cesop f = framer();
        f.rx_ts_params = &rx_ts_;
        f.clock_rec_interfaces = 4;
        f.input_devices_num = 1;
        f.input_devices[0] = input_;
        f.clocks = &clocks_;
        f.ces_shaping = &shaping_;
        if (ZV_status s = feature(f); s != ZV_OK)
            return ::testing::AssertionFailure() << "CESoP " << std::hex << s;
        if (system() != ZVI_CESOP_SYSTEM_HANDLE)
            return ::testing::AssertionFailure() << "CESoP system";
        const ZV_calendar_wheel wheels[] = {{ZV_CW_TYPE_PACKET, 1, 1000000, 10000000},
                                            {ZV_CW_TYPE_PKT_CES, kWheel, 100000, 1000000},
                                            {ZV_CW_TYPE_END, 0, 0, 0}};
        if (ZV_status s = ZV_SysSchedulerCreate(0, wheels); s != ZV_OK)
            return ::testing::AssertionFailure() << "wheels " << std::hex << s;
        if (!commit())
            return ::testing::AssertionFailure() << "commit " << std::hex << status();
        return ::testing::AssertionSuccess();
    }

    ZV_handle shaped_channel()
    {
        ZV_ch_enet ch{};
        ch.intmode = 1;
        ch.iwmode = 1;
        ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ | ZV_CH_ENET_SHAPING_CES;
        ch.tx_shaping_params = wfq_;
        ch.tx_cwid = kWheel;
        return ZV_ChannelCreate(0x5A, input_, qnode_, 1, ZV_CHANNEL_ENET, &ch);
    }
    /* A pseudowire toward `eth`: a ZMUX device on line 1 and its receive channel, and a TDM2PSN aggregation
       with CES shaping whose transmit channel is `eth`. */
    struct Pseudowire {
        ZV_handle dev, rx, out;
    };
    Pseudowire pseudowire(ZV_handle eth)
    {
        ZV_device_zmux_trans zd{3, 24, 48, 48, 0};
        const ZV_handle dev = ZV_DeviceCreate(0x0C100000u, 1, ZVI_DEV_TRANS, &zd);
        ZV_ch_trans_pwe3 c{};
        c.num_slots = 24;
        c.payload_size = 48;
        const ZV_handle rx = ZV_ChannelCreate(0x71, dev, qnode_, 0, ZVI_CH_PWE3_TRANS, &c);
        ZV_iw_agg_cesop a{};
        a.tag = 0x73, a.txfunc = eth, a.mtu = 1536, a.prefix_length = 20, a.timestamp_mode = 1, a.rtp_header = 1;
        a.rtp_header_offset = 20, a.ts_type = 1, a.diff_if_id = 1, a.ts_const = 0x100, a.ces_shaping = 1;
        return Pseudowire{dev, rx, ZV_IwFlowAggregationCreate(0, ZV_IW_FLOW_AGG_CESOP, &a)};
    }
    /* The shaped channel, a pseudowire toward it and the channel's FTD: what a binding of the pseudowire
       completes. */
    struct ShapedPseudowire {
        ZV_handle eth, dev, rx, out;
        uintptr_t ftd;
    };
    ::testing::AssertionResult shaped_pseudowire(ShapedPseudowire &s)
    {
        s.eth = shaped_channel();
        const Pseudowire pw = pseudowire(s.eth);
        s.dev = pw.dev, s.rx = pw.rx, s.out = pw.out;
        if (ZV_ERROR_P(s.dev) || ZV_ERROR_P(s.rx) || ZV_ERROR_P(s.eth))
            return ::testing::AssertionFailure() << std::hex << s.dev << " " << s.rx << " " << s.eth;
        if (ZV_ERROR_P(s.out))
            return ::testing::AssertionFailure() << std::hex << s.out;
        s.ftd = ftd_of(s.eth);
        if (s.ftd == 0)
            return ::testing::AssertionFailure() << "the shaped channel has no FTD";
        return ::testing::AssertionSuccess();
    }
    /* The free FTDs of the packet layer (a shaped channel takes a regular one). */
    static size_t free_ftds()
    {
        const ZVI_ftd_pool *p = ZVI_FtdPoolGet(0);
        size_t n = 0;
        for (ZV_U32 a = p ? p->regular.head : 0; a && n < 100000; a = zvl_be_load32(p->regular.host_offset + a))
            n++;
        return n;
    }
    static uintptr_t ftd_of(ZV_handle channel)
    {
        const ZVI_channel_record *r = zvi::find<zvi::slot::TxChannel>(0, zvi::handle_index(channel));
        const ZV_U32 f = r ? r->ftd_set[ZVI_CH_FTD_PKT].ftd : 0;
        return f && f != 0xFFFFFFFFu ? ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(0), ZVI_FTD_VBUS) + f : 0;
    }

    const ZV_cesop_rx_ts_params rx_ts_{0, 8, 0, 0, 0};
    const ZV_clock_rec_clocks clocks_{100000000, 0, 100000000};
    const ZV_clock_rec_ces_shaping shaping_{1, 3, 0x5A};
    ZV_U32 wfq_[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    ZV_handle qnode_ = 0, other_qnode_ = 0;
};

/* A shaped channel takes a CES FTD and a first interworking descriptor besides its FMU flow; its delete gives
   both back, alone or after a binding, an enable and a disable, round after round: every count is back and
   the create goes on working. */
TEST_F(CesShapedRoad, AShapedChannelGivesItsFtdAndFirstDescriptorBack)
{
    ASSERT_TRUE(shaped_up(false));
    for (bool bound : {false, true})
        for (int round = 1; round <= 3; round++) {
            SCOPED_TRACE(std::string(bound ? "bound and enabled, " : "alone, ") + "round " + std::to_string(round));
            const zdrv_roads::Counts before = zdrv_roads::Counts::take();
            const size_t ftds = free_ftds();
            const ZV_handle eth = shaped_channel();
            ASSERT_FALSE(ZV_ERROR_P(eth)) << std::hex << eth;
            const uintptr_t f = ftd_of(eth);
            ASSERT_NE(0u, f);
            EXPECT_EQ(ftds - 1, free_ftds());
            EXPECT_NE(0u, zvl_be_load32(f + 28)) << "the first descriptor the channel is paced from";
            EXPECT_NE("", zdrv_roads::Counts::take().differences(before)) << "the descriptor left its FIFO";
            if (bound) {
                ZV_tx_binding plain{};
                ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(eth, ZV_IW_TX_BINDING_PLAIN, &plain));
                ASSERT_EQ(ZV_OK, ZV_ChannelEnable(eth));
                ASSERT_EQ(ZV_OK, ZV_ChannelDisable(eth));
            }
            ASSERT_EQ(ZV_OK, ZV_ChannelDelete(eth));
            EXPECT_EQ(ftds, free_ftds());
            EXPECT_EQ("", zdrv_roads::Counts::take().differences(before));
        }
}

/* A put a full FIFO refuses partway through the shaped channel's chain
   (its first descriptor -> y -> z, y going back to a FIFO found full): the
   delete answers the put's status with the first descriptor back, the FTD's
   word naming y and the FTD still the channel's; the retry gives back y, z
   and the FTD, each once. */
TEST_F(CesShapedRoad, AFullFifoInterruptsTheDeleteAndTheRetryGivesBackTheRestOnce)
{
    ASSERT_TRUE(shaped_up(false));
    const ZVI_memory_map *map = ZVI_MemoryMapGet(0);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, 15);
    const uintptr_t base = ZVI_MemoryOffsetOfVirtualBus(map, 15);
    const ZV_U32 fifo = ZVI_RegistryQnodeGet(qnode_)->fifo;
    const ZV_U32 other = zdrv_test::spare_fifo(0, bus);
    ASSERT_NE(0u, other);
    const size_t ftds = free_ftds();
    const ZV_handle eth = shaped_channel();
    ASSERT_FALSE(ZV_ERROR_P(eth)) << std::hex << eth;
    const uintptr_t f = ftd_of(eth);
    ASSERT_NE(0u, f);
    const ZV_U32 first = zvl_be_load32(f + 28);
    ASSERT_NE(0u, first);
    ZV_U32 y = 0, z = 0;
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, fifo, &y));
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoGet(0, bus, fifo, &z));
    zvi::fbp::Link::store(base + first, y);
    zvi::fbp::Link::store(base + y, z);
    zvi::fbp::Link::store(base + z, 0);
    zvi::fbp::Info::fifo.update(base + y, other);
    const auto times = [&](ZV_U32 bd) {
        size_t n = 0;
        for (ZV_U32 q : {fifo, other}) {
            const auto e = chip.block<zsim::Zmm>().elements(bus, q);
            n += static_cast<size_t>(std::count(e.begin(), e.end(), bd));
        }
        return n;
    };
    {
        zdrv_test::FullFifo full(bus, other);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_PUT), ZV_ChannelDelete(eth));
    }
    EXPECT_EQ(1u, times(first));
    EXPECT_EQ(0u, times(y));
    EXPECT_EQ(y, zvl_be_load32(f + 28)) << "the word names what is left";
    EXPECT_EQ(f, ftd_of(eth)) << "the channel keeps its FTD";
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(eth));
    for (ZV_U32 bd : {first, y, z}) {
        EXPECT_EQ(1u, times(bd)) << "once: " << std::hex << bd;
    }
    EXPECT_EQ(ftds, free_ftds()) << "the FTD back with the retry";
}

/* A TDM2PSN aggregation with CES shaping toward the shaped channel: the pseudowire's receive binding
   completes the channel's FTD with a QAT pointer into the Ethernet port group's QAT. On a port that does not
   shape CES traffic the group has no QAT: the binding is refused with ZV_ERR_CONFIG before anything changes
   (no pointer from a base of 0, the channel unbound, the aggregation not named), and everything deletes. */
class CesShapedPort : public CesShapedRoad, public ::testing::WithParamInterface<bool> {};

TEST_P(CesShapedPort, TheBindingCompletesTheFtdOnlyWhereThePortShapes)
{
    const bool shapes = GetParam();
    ASSERT_TRUE(shaped_up(shapes));
    const zdrv_roads::Counts before = zdrv_roads::Counts::take();
    ShapedPseudowire made{};
    ASSERT_TRUE(shaped_pseudowire(made));
    const auto [eth, dev, rx, out, f] = made;
    ZV_iw_rx_binding_cesop rb{out};
    {
        zdrv_test::ErrorCapture errors;
        const ZV_status bound = ZV_IwRxBindingCreate(rx, ZVI_CESOP_SYSTEM_HANDLE, qnode_, &rb);
        const ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[10];
        if (shapes) {
            EXPECT_EQ(ZV_OK, bound) << std::hex << bound;
            ASSERT_NE(0u, g.qat_bus);
            EXPECT_EQ(g.qat_bus + 32u * ZVI_ChannelGetQatIndex(eth), zvl_be_load32(f + 24));
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(out))
                << "the bound channel names it";
        } else {
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG), bound);
            EXPECT_EQ(1u, errors.size()) << "raised once";
            EXPECT_EQ(0u, g.qat_bus);
            EXPECT_EQ(0u, zvl_be_load32(f + 24)) << "no QAT pointer";
            EXPECT_EQ(0u, generic(rx)->flags & ZVI_CH_FLAG_CESOP_RX) << "the channel is not bound";
        }
    }
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(out));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(eth));
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(dev));
    EXPECT_EQ("", zdrv_roads::Counts::take().differences(before));
}

INSTANTIATE_TEST_SUITE_P(Port, CesShapedPort, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &i) {
    return std::string(i.param ? "ShapesCesTraffic" : "DoesNotShape");
});

/* A TDM2PSN aggregation with CES shaping whose transmit channel is not CES-shaped has no FTD to complete:
   the pseudowire's binding is no CES-shaped binding, so it is made as any other on a port that does not
   shape CES traffic (answers ZV_OK), and no step of the shaped binding runs or raises; everything deletes. */
TEST_F(CesShapedRoad, ABindingTowardAnUnshapedChannelIsMadeAsAnyOther)
{
    ASSERT_TRUE(shaped_up(false));
    const zdrv_roads::Counts before = zdrv_roads::Counts::take();
    ZV_ch_enet ch{};
    ch.intmode = 1;
    ch.iwmode = 1;
    ch.tx_shaping_type = ZV_FMU_SHAPING_WFQ;
    ch.tx_shaping_params = wfq_;
    const ZV_handle eth = ZV_ChannelCreate(0x5B, input_, qnode_, 1, ZV_CHANNEL_ENET, &ch);
    const auto [dev, rx, out] = pseudowire(eth);
    ASSERT_FALSE(ZV_ERROR_P(dev) || ZV_ERROR_P(rx) || ZV_ERROR_P(eth)) << std::hex << dev << " " << rx << " " << eth;
    ASSERT_FALSE(ZV_ERROR_P(out)) << std::hex << out;
    ZV_iw_rx_binding_cesop rb{out};
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_OK, ZV_IwRxBindingCreate(rx, ZVI_CESOP_SYSTEM_HANDLE, qnode_, &rb));
        EXPECT_EQ(ZVI_CH_FLAG_CESOP_RX, generic(rx)->flags & ZVI_CH_FLAG_CESOP_RX);
        for (const ZV_U32 code : {ZV_U32{ZV_ERR_CONFIG}, ZV_U32{ZV_ERR_CES_SHAPING_IW_TX_FUNC}})
            EXPECT_EQ(0u, errors.count(code)) << "raised " << ZV_ErrorString(ZV_STATUS_OF(code));
    }
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(out));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(eth));
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(dev));
    EXPECT_EQ("", zdrv_roads::Counts::take().differences(before));
}

/* The completion of the shaped channel's FTD has refusals of its own (here: the binding's queue node is not
   the one the shaped channel was made with). The binding does not look at the completion's status, so they
   are asked before it changes anything: the binding is refused with the completion's status, raised once,
   the channel stays unbound and unpaced, and the aggregation deletes. */
TEST_F(CesShapedRoad, ABindingTheFtdCompletionRefusesIsRefusedWhole)
{
    ASSERT_TRUE(shaped_up(true));
    const zdrv_roads::Counts before = zdrv_roads::Counts::take();
    ShapedPseudowire made{};
    ASSERT_TRUE(shaped_pseudowire(made));
    const auto [eth, dev, rx, out, f] = made;
    ZV_iw_rx_binding_cesop rb{out};
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CES_SHAPING_RX_FLOW_AND_TXFUNC_QNODE_MISMATCH),
                  ZV_IwRxBindingCreate(rx, ZVI_CESOP_SYSTEM_HANDLE, other_qnode_, &rb));
        EXPECT_EQ(1u, errors.size()) << "raised once";
        EXPECT_EQ(0u, generic(rx)->flags & ZVI_CH_FLAG_CESOP_RX) << "the channel is not bound";
        EXPECT_EQ(0u, zvl_be_load32(f + 20)) << "no pacing";
        EXPECT_EQ(0u, zvl_be_load32(f + 24)) << "no QAT pointer";
    }
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(out)) << "the refused binding named nothing";
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(rx));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(eth));
    EXPECT_EQ(ZV_OK, ZV_DeviceDelete(dev));
    EXPECT_EQ("", zdrv_roads::Counts::take().differences(before));
}
