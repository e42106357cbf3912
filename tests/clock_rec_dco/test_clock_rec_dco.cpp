// The TDM lines' DCOs: programmed when a pseudowire CES device that recovers
// its clock is enabled (from the TDM interface's clock-recovery registry),
// reset when it is disabled, programmed directly by the application, and
// read back. The chip runs the real module table; the registry comes from
// ZV_FeatureInit of CESoP with its clock-recovery fields.
#define ZVI_SOURCE "tests/clock_rec_dco"
#include "clock_rec_dco/clock_rec_dco_fixture.h"

#include "core/zvi_handle.h"
#include "hardware/zelvane3/zvi_hw_sa_services.h"
#include "zdrv_qnode.h"

namespace {

using DcoRegs = zsim::ClockRecDcos;

constexpr ZV_U32 kLineDco = 1; /* TDM port 5 */
constexpr ZV_U32 kDcoSelect = 3, kDcoDelay = 2;

/* What the enable programs for the line, built here bit by bit. */
ZV_U32 dco_control(ZV_U32 line, ZV_U32 framed, ZV_U32 integer, ZV_U32 fifo_bit)
{
    return kDcoSelect << 24 | fifo_bit << 23 | kDcoDelay << 21 | line << 20 | 1u << 19 /* sync mode */ |
           1u << 17 /* clock out */ | framed << 16 | (integer + 1);
}

} // namespace

/* The timestamp divider and FIFO-size bit follow the registry's FIFO option, the line and its framing; the
   register set is written clock selection first and started last; disable resets the DCO. */
struct DcoLine {
    ZV_U8 fifo, mode, line, framed;
    ZV_U32 divider, fifo_bit, integer, fraction;
};
class ClockRecDcoLines : public ClockRecDco, public testing::WithParamInterface<DcoLine> {};

TEST_P(ClockRecDcoLines, EnableProgramsTheLinesDcoInOrder)
{
    const DcoLine &c = GetParam();
    ASSERT_TRUE(tdm_line(c.fifo, c.mode, true));
    dcos().clear_writes();
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(device_, 2));
    const ZV_U32 w = dco_control(c.line, c.framed, c.integer, c.fifo_bit);
    const std::vector<std::pair<ZV_U32, ZV_U32>> want = {
        {DcoRegs::CONTROL, kDcoSelect << 24}, {DcoRegs::CONTROL, w}, {DcoRegs::FRACTION, c.fraction}, {DcoRegs::CLOCK_DIVIDER, c.divider},
        {DcoRegs::CONTROL, w | 0x80000000u}};
    EXPECT_EQ(want, writes(kLineDco));
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(device_, 2));
    EXPECT_EQ(ZVI_CLOCK_REC_DCO_CLEARED, dcos().reg(kLineDco, DcoRegs::CONTROL));
    EXPECT_EQ(0u, dcos().reg(kLineDco, DcoRegs::FRACTION));
    EXPECT_EQ(0u, dcos().reg(kLineDco, DcoRegs::CLOCK_DIVIDER));
}

INSTANTIATE_TEST_SUITE_P(ByFifoOption, ClockRecDcoLines,
                         testing::Values(DcoLine{0, 17, 0, 1, 193, 1, 31, 0x6227CAF1},
                                         DcoLine{1, 17, 0, 1, 800, 0, 31, 0x6227CAF1},
                                         DcoLine{0, 16, 0, 0, 256, 1, 31, 0x6227CAF1},
                                         DcoLine{1, 16, 0, 0, 800, 0, 31, 0x6227CAF1},
                                         DcoLine{0, 19, 1, 1, 256, 1, 23, 0x6A000000},
                                         DcoLine{1, 19, 1, 1, 1061, 0, 23, 0x6A000000}));

/* A DS3 line on a DCO that exists is not programmed: the enable is refused and nothing is written. */
TEST_F(ClockRecDco, Ds3OnAnExistingDcoIsRefused)
{
    ASSERT_TRUE(tdm_line(0, 20, true));
    dcos().clear_writes();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_UNIMPLEMENTED), ZV_DeviceEnable(device_, 2));
    EXPECT_TRUE(dcos().writes().empty());
    EXPECT_EQ(0u, port_record(5).entx_tp) << "a refused enable leaves the port's enables";
}

TEST_F(ClockRecDco, ADeviceWithoutClockRecoveryLeavesItsDco)
{
    ASSERT_TRUE(tdm_line(0, 17, false));
    dcos().clear_writes();
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(device_, 2));
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(device_, 2));
    EXPECT_TRUE(dcos().writes().empty());
}

/* Without the TDM interface's registry a device that recovers its clock cannot be enabled. */
TEST_F(ClockRecDco, EnableWithoutARegistryIsRefused)
{
    ASSERT_TRUE(tdm_line(0, 17, true, /*interfaces=*/0));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED), ZV_DeviceEnable(device_, 2));
}

/* The register read-back names the DCO by interface id: the registry first, then the id against the
   registry's interfaces, then the DCO number. */
TEST_F(ClockRecDco, RegisterReadBack)
{
    ZV_clock_rec_tdi_dco_hw_reg regs{};
    ASSERT_TRUE(tdm_line(0, 17, true));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CLOCK_REC_REGISTRY_UNDEFINED),
              ZV_ClockRecTdiDcoHwRegRead(0, kLineDco, ZV_CESOP_PORT_IF_FRAMER, &regs));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CLOCK_REC_IF_ID_INVALID),
              ZV_ClockRecTdiDcoHwRegRead(0, 32, ZV_CESOP_PORT_IF_TDM, &regs));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CLOCK_REC_DCO_ID), ZV_ClockRecTdiDcoHwRegRead(0, 20, ZV_CESOP_PORT_IF_TDM, &regs));
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(device_, 2));
    dcos().set_events(kLineDco, 0xA);
    regs.unused[0] = regs.unused[1] = 0x5A5A5A5A;
    ASSERT_EQ(ZV_OK, ZV_ClockRecTdiDcoHwRegRead(0, kLineDco, ZV_CESOP_PORT_IF_TDM, &regs));
    EXPECT_EQ(0x5A5A5A5Au, regs.unused[0] & regs.unused[1]) << "the two words between are not filled";
    EXPECT_EQ(dco_control(0, 1, 31, 1) | 0x80000000u, regs.control);
    EXPECT_EQ(0x6227CAF1u, regs.fraction);
    EXPECT_EQ(193u, regs.clock_divider);
    EXPECT_EQ(0xAu, regs.fifo_events);
    EXPECT_EQ(ZV_OK, ZV_ClockRecDcoHwRegistersGet()) << "the lock is free again";
}

/* Direct programming: every value is checked before the lock (a state the lock refuses does not hide the
   refusals), the global values only on a chip with the global DCO set-up. */
TEST_F(ClockRecDco, DirectInitChecksBeforeTheLockAndWritesTheRegisterSet)
{
    ASSERT_TRUE(up_clock());
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_GLOBAL_DCO_INIT, 1));
    const ZV_tdi_dco_params good{3, 1, 1, 1, 0, 23, 0x6A000000};
    const ZV_tdi_dco_global_params global{kDcoDelay, kDcoSelect};
    struct Case {
        const char *name;
        ZV_tdi_dco_params p;
        ZV_tdi_dco_global_params g;
        ZV_U32 code;
    };
    const Case cases[] = {
        {"sync delay 4", good, {4, 6}, ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY},
        {"clock selection 6", {16, 2, 2, 2, 2, 0, 0}, {3, 6}, ZV_ERR_CLOCK_REC_DCO_CLK_SOURCE},
        {"DCO 16", {16, 2, 2, 2, 2, 0, 0}, global, ZV_ERR_CLOCK_REC_DCO_ID},
        {"mode 2", {15, 2, 2, 2, 2, 0, 0}, global, ZV_ERR_CLOCK_REC_DCO_MODE},
        {"framed 2", {15, 1, 2, 2, 2, 0, 0}, global, ZV_ERR_CLOCK_REC_DCO_FRAMED},
        {"sync mode 2", {15, 1, 1, 2, 2, 0, 0}, global, ZV_ERR_CLOCK_REC_DCO_SYNC_MODE},
        {"sync active 2", {15, 1, 1, 1, 2, 0, 0}, global, ZV_ERR_CLOCK_REC_DCO_SYNC_ACTIVE_MODE},
    };
    dcos().clear_writes();
    const ZV_U32 state = ZVI_RegistryGlobalLockState();
    ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
    for (const Case &c : cases)
        EXPECT_EQ(ZV_STATUS_OF(c.code), ZV_ClockRecDcoDirectInit(0, &c.p, &c.g)) << c.name;
    EXPECT_NE(ZV_OK, ZV_ClockRecDcoDirectInit(0, &good, &global)) << "good values reach the lock";
    ZVI_RegistryGlobalLockStateSet(state);
    EXPECT_TRUE(dcos().writes().empty());

    ASSERT_EQ(ZV_OK, ZV_ClockRecDcoDirectInit(0, &good, &global));
    const ZV_U32 w = kDcoSelect << 24 | kDcoDelay << 21 | 1u << 20 | 1u << 19 | 1u << 17 | 1u << 16 | 24;
    const std::vector<std::pair<ZV_U32, ZV_U32>> want = {
        {DcoRegs::CONTROL, kDcoSelect << 24}, {DcoRegs::CONTROL, w}, {DcoRegs::FRACTION, 0x6A000000}, {DcoRegs::CLOCK_DIVIDER, 0},
        {DcoRegs::CONTROL, w | 0x80000000u}};
    EXPECT_EQ(want, writes(3));

    /* Without the global set-up the global values are neither checked nor written. */
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_GLOBAL_DCO_INIT, 0));
    const ZV_tdi_dco_global_params bad{9, 9};
    dcos().clear_writes();
    ASSERT_EQ(ZV_OK, ZV_ClockRecDcoDirectInit(0, &good, &bad));
    EXPECT_EQ(w & ~(0x7u << 24 | 0x3u << 21), dcos().reg(3, DcoRegs::CONTROL) & ~0x80000000u);
    EXPECT_EQ(ZV_OK, ZV_ClockRecDcoGlobalDirectInit(0, &bad)) << "nothing to set";
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_GLOBAL_DCO_INIT, 1));
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY), ZV_ClockRecDcoGlobalDirectInit(0, &bad));
    EXPECT_EQ(ZV_OK, ZV_ClockRecDcoGlobalDirectInit(0, &global));
}

/* The public calculator is the framer formula without a registry. */
TEST_F(ClockRecDco, DivisorCalculator)
{
    ASSERT_TRUE(up_clock());
    ZV_U32 integer = 0, fraction = 0, limit = 0;
    ASSERT_EQ(ZV_OK, ZV_ClockRecDcoDivisorCalc(1544000, 100000000, 100, &integer, &fraction, &limit));
    EXPECT_EQ(31u, integer);
    EXPECT_EQ(0x6227CAF1u, fraction);
    EXPECT_EQ(0x00D43FCCu - 1, limit) << "one below the stored default";
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_CONFIG_FREQ_MODULO_1000),
              ZV_ClockRecDcoDivisorCalc(1544500, 100000000, 100, &integer, &fraction, &limit));
}

/* The clock-recovery feature marks its input device: the device's receive
   channel then carries bit 29 in its receive user-data word (the serial
   arbiter's receive word, on this L2PI chip); a device that feeds no clock
   recovery does not. */
TEST_F(ClockRecDco, InputDeviceReceiveWordCarriesTheClockRecoveryBit)
{
    ASSERT_TRUE(up_clock());
    ZV_port_enet other_port{{1, 1, 0, 0, 255}, 2, 12, 0};
    const ZV_handle port28 = ZV_PortCreate(0, 28, &other_port);
    ASSERT_FALSE(ZV_ERROR_P(port28)) << std::hex << port28;
    ZV_device_enet d{1, 2048, 255, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xBB}, 0, 1000000000, 0, nullptr};
    const ZV_handle other = ZV_DeviceCreate(port28, 0, 3, &d);
    ASSERT_FALSE(ZV_ERROR_P(other)) << std::hex << other;
    ASSERT_EQ(ZV_OK, feature(tdm_clock(0)));
    ZV_pool_buffer_data pd{64, 64, 2048, 0, 3, 0};
    const ZV_handle pool = ZV_PoolCreate(0, ZV_POOL_IW_BUFFERS, &pd);
    ASSERT_FALSE(ZV_ERROR_P(pool)) << std::hex << pool;
    ZV_qnode_iwq q{5, 64, pool};
    const ZV_handle node = ZV_QNodeCreate(0, ZV_QNODE_IW, &q);
    ASSERT_FALSE(ZV_ERROR_P(node)) << std::hex << node;
    ASSERT_TRUE(commit()) << std::hex << status();

    ZV_U32 wfq[2] = {10000, 0};
    for (ZV_handle dev : {input_, other}) {
        ZV_ch_enet cfg{1, 1, 0, 0, 0, 6, wfq, 2048, 128, 0, 10, 0};
        const ZV_handle rx = ZV_ChannelCreate(1, dev, node, 0, 22, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
        ZV_U32 word = 0;
        ASSERT_EQ(ZV_OK, ZVI_SaDeviceRxUDGet(0, zvi::handle_index(dev), &word));
        EXPECT_EQ(dev == input_ ? 1u : 0u, word >> 29 & 1u) << std::hex << word;
    }
    if (ZVI_device_record *r = ZVI_DeviceRecordGet(other)) {
        std::free(r->fmu);
        r->fmu = nullptr;
    }
}
