// CES shaping: the wheel values of the reference clock, the feature's
// checks, the channel checks in their order, the pacing arithmetic, the
// wheel hooks and a CES-shaped wheel group, and the transmit-binding check,
// through the real PWE3 row.
#define ZVI_SOURCE "tests/clock_rec_dco"
#include "clock_rec_dco/clock_rec_dco_fixture.h"

#include <cstdlib>
#include <memory>

#include "core/scheduler/zvi_sched.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_services.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_cfu.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "layer_2/trans/zvi_trans_zmux.h"
#include "zdrv_iw_binding.h"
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
