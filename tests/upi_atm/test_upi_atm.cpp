// ATM devices of UPI ports through the public calls: the create's refusals
// and record, the pre-allocation chain, modify, the rate limit and the
// enhanced-QoS enable, the cell timers and VCRTs of the UPI device commit,
// and the device statistics with their reset.
#include <gtest/gtest.h>

#include "core/scheduler/zvi_psu.h"
#include "hardware/zelvane3/zvi_hw_sa_device.h"
#include "layer_2/atm/core/zvi_atm_lookup.h"
#include "support/error_capture.h"
#include "upi_atm/upi_atm_fixture.h"
#include "zdrv_system.h"
#include "zsim_cfu.h"

#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZDRV_TEST_ASAN 1
#endif
#endif
#if !defined(ZDRV_TEST_ASAN) && defined(__SANITIZE_ADDRESS__)
#define ZDRV_TEST_ASAN 1
#endif
#ifndef ZDRV_TEST_ASAN
#define ZDRV_TEST_ASAN 0
#endif
#if ZDRV_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

class UpiAtmDevice : public UpiAtmTest {
protected:
    /* Port 0 with the device of PHY 2 (receiving, one VP/VC range), committed. */
    bool committed_device()
    {
        if (!atm_port())
            return false;
        if (ZV_DeviceCreate(handle(0), 2, ZVI_DEV_ATM, &atm_cfg_) != device_handle(0, 2))
            return false;
        const bool ok = commit();
        EXPECT_TRUE(ok) << std::hex << status();
        return ok;
    }
    uintptr_t phy_entry(ZV_U32 phy) { return atm()->group[0].phy_stats.host + 32u * phy; }
};

TEST_F(UpiAtmDevice, CreateRefusesShapingAndBondingMismatches)
{
    ASSERT_TRUE(atm_port()) << std::hex << status();
    struct Case {
        const char *what;
        ZV_U8 tq_fast, bonding_mode, shaping;
        ZV_U32 code;
    } cases[] = {
        {"hierarchical shaping on a fast port", ZVI_UPI_FAST_FLAG, 1, 1, ZV_ERR_HIER_SHAPING_REQUIRES_TQ_SLOW_MODE},
        {"no bonding shaping on a bonding port", 0, 2, 0, ZV_ERR_NOT_IMPLEMENTED},
        {"hierarchical shaping on a bonding port", 0, 2, 1, ZV_ERR_NOT_IMPLEMENTED},
        {"bonding shaping elsewhere", 0, 1, 3, ZV_ERR_CONFIG},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        record(0).tq_fast = k.tq_fast;
        record(0).bonding_mode = k.bonding_mode;
        ZV_device_upi_atm c = atm_cfg_;
        c.shaping_mode = k.shaping;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(k.code), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_ATM, &c));
        EXPECT_EQ(1u, errors.count(k.code)) << "reported once";
        EXPECT_EQ(0u, atm()->upi[0].atm) << "nothing noted for the commit";
    }
    record(0).tq_fast = 0;
    record(0).bonding_mode = 1;
    EXPECT_EQ(device_handle(0, 1), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_ATM, &atm_cfg_)) << "a corrected create";
}

TEST_F(UpiAtmDevice, CreateFillsTheRecordAndNotesThePort)
{
    ASSERT_TRUE(atm_port());
    const ZV_handle h = ZV_DeviceCreate(handle(0), 3, ZVI_DEV_ATM, &atm_cfg_);
    ASSERT_EQ(device_handle(0, 3), h) << std::hex << h;
    EXPECT_EQ(0x10000000u | (107u + 3u), h);
    const ZVI_upi_atm_device &d = dev(h);
    EXPECT_EQ(&ZVI_UpiAtmDeviceFamily, d.atm.head.device.family);
    EXPECT_EQ(1000u, d.tx_param);
    EXPECT_EQ(1000000u, d.tx_bit_rate);
    EXPECT_EQ(1u, d.rx_param);
    EXPECT_EQ(3u, d.atm.index);
    EXPECT_EQ(ZVI_ATM_PORT_KIND_UPI, d.atm.port_kind);
    /* The second entry ends the list: one range, copied. */
    ASSERT_EQ(1u, d.atm.range_count);
    EXPECT_NE(ranges_, d.atm.ranges);
    EXPECT_EQ(63u, d.atm.ranges[0].vci_last);
    EXPECT_EQ(1u, d.atm.vcrt_pending);
    EXPECT_EQ(1u, atm()->upi[0].atm);
    EXPECT_EQ(3u, atm()->upi[0].highest_phy);
    EXPECT_EQ(&d.part, ZVI_UpiDeviceOps.part(const_cast<ZVI_device_record *>(&d.atm.head.device)))
        << "the UPI port code reaches the device's hardware part";

    /* An entry {0xFFFF, 1} is a range like any other; type 6 keeps no ranges. */
    ranges_[1] = {0xFFFF, 1, 0, 5};
    ASSERT_EQ(device_handle(0, 4), ZV_DeviceCreate(handle(0), 4, ZVI_DEV_ATM, &atm_cfg_));
    EXPECT_EQ(2u, dev(device_handle(0, 4)).atm.range_count);
    ASSERT_EQ(device_handle(0, 5), ZV_DeviceCreate(handle(0), 5, ZVI_DEV_ATM_NO_TPT, &atm_cfg_));
    EXPECT_EQ(0u, dev(device_handle(0, 5)).atm.range_count);

    /* A PHY beyond the port's slots. */
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_PHY), ZV_DeviceCreate(handle(0), 288, ZVI_DEV_ATM, &atm_cfg_));
}

/* Pre-allocated records hang behind the slot's; the create then makes the
   slot's record the device, and the commit sizes the VCRT from the largest. */
TEST_F(UpiAtmDevice, PreAllocationChainsRecords)
{
    ASSERT_TRUE(atm_port());
    const ZV_handle a = ZV_DeviceAlloc(handle(0), 6, ZVI_DEV_ATM, &atm_cfg_);
    EXPECT_EQ(0x68000000u | (107u + 6u), a) << std::hex << a;
    ZV_vp_vc_block wide[2] = {{0, 7, 32, 1023}, {0xFFFF, 0, 0, 0}};
    ZV_device_upi_atm c = atm_cfg_;
    c.vp_vc_blocks = wide;
    ASSERT_EQ(a, ZV_DeviceAlloc(handle(0), 6, ZVI_DEV_ATM, &c));
    ZV_device_upi_atm created = atm_cfg_;
    created.rto_period = 40;
    ASSERT_EQ(device_handle(0, 6), ZV_DeviceCreate(handle(0), 6, ZVI_DEV_ATM, &created));
    ZVI_upi_atm_device &d = dev(device_handle(0, 6));
    EXPECT_EQ(40u, d.atm.head.rto_period) << "the reused record is scanned at the create's period";
    int chained = 0;
    for (const ZVI_atm_device *x = d.atm.next; x; x = x->next)
        chained++;
    EXPECT_EQ(2, chained);
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_U32 own = 0, largest = 0;
    ASSERT_EQ(ZV_OK, ZVI_VcrtBlockSizeCalc(0, &d.atm, &own));
    ASSERT_EQ(ZV_OK, ZVI_VcrtBlockSizeCalc(0, d.atm.next->next, &largest));
    EXPECT_LT(own, largest);
    EXPECT_EQ(largest, d.vcrt_size) << "sized for the largest record of the chain";
}

/* Reserving a device that is already created is a duplicate: the live
   record, its state and the PHY's one create all stay as they were. */
TEST_F(UpiAtmDevice, AllocationOfACreatedDeviceIsADuplicate)
{
    ASSERT_TRUE(atm_port());
    ASSERT_EQ(device_handle(0, 6), ZV_DeviceCreate(handle(0), 6, ZVI_DEV_ATM, &atm_cfg_));
    ZVI_registry_resource_entry &e = entry(107u + 6u);
    void *const live = e.object;
    const ZV_U32 state = e.state;
    EXPECT_EQ(5u, state);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_DeviceAlloc(handle(0), 6, ZVI_DEV_ATM, &atm_cfg_));
        EXPECT_EQ(1u, errors.count(ZV_ERR_DUPLICATE));
    }
    EXPECT_EQ(live, e.object) << "the live record stays";
    EXPECT_EQ(state, e.state);
    EXPECT_EQ(nullptr, dev(device_handle(0, 6)).atm.next) << "nothing chained behind it";
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DUPLICATE), ZV_DeviceCreate(handle(0), 6, ZVI_DEV_ATM, &atm_cfg_))
        << "the PHY's device is still created";
}

TEST_F(UpiAtmDevice, ModifyBits)
{
    ASSERT_TRUE(atm_port());
    ASSERT_EQ(device_handle(0, 1), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_ATM, &atm_cfg_));
    ZVI_upi_atm_device &d = dev(device_handle(0, 1));
    for (ZV_U32 bit : {0x01u, 0x04u, 0x08u, 0x20u, 0x80u}) {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_UNIMPLEMENTED), ZV_DeviceModify(device_handle(0, 1), bit | 0x40, &atm_cfg_)) << bit;
    }
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 1), 0x02, &atm_cfg_)) << "accepted without effect";
    EXPECT_EQ(1000u, d.tx_param);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_HIERARCHICAL_SHAPING_DISABLED), ZV_DeviceModify(device_handle(0, 1), 0x10, &atm_cfg_));
        EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_DeviceModify(device_handle(0, 1), 0x200, &atm_cfg_));
    }
    /* A new list replaces the old one. */
    ZV_vp_vc_block two[3] = {{0, 0, 32, 40}, {1, 1, 32, 40}, {0xFFFF, 0, 0, 0}};
    ZV_device_upi_atm c = atm_cfg_;
    c.vp_vc_blocks = two;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 1), 0x40, &c));
    EXPECT_EQ(2u, d.atm.range_count);
    EXPECT_EQ(1u, d.atm.ranges[1].vpi_first);
    /* Type 14 ignores the shaping table and the list. */
    ASSERT_EQ(device_handle(0, 2), ZV_DeviceCreate(handle(0), 2, ZVI_DEV_ATM_UPI, &atm_cfg_));
    EXPECT_EQ(ZV_OK, ZV_DeviceModify(device_handle(0, 2), 0x10 | 0x40, &c));
    EXPECT_EQ(1u, dev(device_handle(0, 2)).atm.range_count);
}

TEST_F(UpiAtmDevice, CellTimers)
{
    const ZV_U32 clock = 50000000;
    struct Case {
        const char *what;
        ZV_U32 rates[4];
        ZV_U8 prescaler;
        ZV_U8 divider[4];
    } cases[] = {
        {"the port's polling rates: none used", {~0u, ~0u, ~0u, ~0u}, 0, {255, 255, 255, 255}},
        {"below one cell a second: unused", {100, 423, 0, ~0u}, 0, {255, 255, 255, 255}},
        {"fast rates: prescaler 1, divider d - 1", {424000000, 212000000, 0, ~0u}, 0, {49, 99, 255, 255}},
        {"a spread of rates: the largest divisor sets the prescaler", {4240000, 424000, 0, 0}, 195, {25, 255, 255, 255}},
        {"small beside large: the smallest x 256", {424000000, 4240, 0, 0}, 49, {1, 255, 255, 255}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(ZV_OK, ZVI_DeviceCommitUpiAtmHw(0, k.rates, 1, clock));
        const ZVI_upi_cell_timers t = ZVI_UpiAtmCellTimers(0, 1);
        EXPECT_EQ(k.prescaler, t.prescaler);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(k.divider[i], t.divider[i]) << i;
    }
}

TEST_F(UpiAtmDevice, CommitSetsTimersAndTheVcrt)
{
    ASSERT_TRUE(committed_device());
    const ZVI_upi_cell_timers t = ZVI_UpiAtmCellTimers(0, 0);
    EXPECT_EQ(0u, t.prescaler);
    EXPECT_EQ(255u, t.divider[0]);
    const ZVI_upi_atm_device &d = dev(device_handle(0, 2));
    ZV_U32 size = 0;
    ASSERT_EQ(ZV_OK, ZVI_VcrtBlockSizeCalc(0, &d.atm, &size));
    EXPECT_NE(0u, size);
    EXPECT_EQ(size, d.vcrt_size);
    ASSERT_NE(0u, atm()->group[0].phy_stats.host) << "the ATM commit laid out the port's PHY statistics";
}

TEST_F(UpiAtmDevice, StatisticsWidenAndReset)
{
    ASSERT_TRUE(committed_device());
    const ZV_handle h = device_handle(0, 2);
    const uintptr_t e = phy_entry(2);
    ZV_stats_upi_atm st{};
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_STATISTICS), ZV_DeviceStatistics(h, nullptr));
    }
    zvl_be_store16(e, 0xFFF0);
    zvl_be_store16(e + 2, 7);
    zvl_be_store32(e + 12, 0xFFFFFFF0u);
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(h, &st));
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(h, &st));
    EXPECT_EQ(0xFFF0u, st.rx_err_slc[1]) << "a read without chip activity changes nothing";
    zvl_be_store16(e, 0x0010);
    zvl_be_store32(e + 12, 0x10);
    ASSERT_EQ(ZV_OK, ZV_DeviceStatistics(h, &st));
    EXPECT_EQ(0u, st.rx_err_slc[0]);
    EXPECT_EQ(0xFFF0u + 32u, st.rx_err_slc[1]) << "the 16-bit counter wrapped once";
    EXPECT_EQ(7u, st.rx_err_parity[1]);
    EXPECT_EQ(1u, st.rx_err_addr_mismatch[0]);
    EXPECT_EQ(0x10u, st.rx_err_addr_mismatch[1]);

    /* A reset without record (the bonding group's) clears the chip's counters. */
    const ZVI_device_ref ref{0, h, &entry(zvi::handle_index(h)), &dev(h).atm.head.device};
    ASSERT_EQ(ZV_OK, ZVI_UpiAtmDeviceFamily.statistics_reset(&ref, nullptr));
    EXPECT_EQ(0u, zvl_be_load16(e));
    EXPECT_EQ(0u, zvl_be_load32(e + 12));
    ASSERT_EQ(ZV_OK, ZV_DeviceStatisticsReset(h, &st));
    EXPECT_EQ(0u, st.rx_err_slc[1]);
}

/* The device's serial-arbiter sides come first: the enable opens the
   transmit side whatever its direction (and the receive side, which the chip
   keeps for devices of other kinds), the disable closes the sides of its
   direction only. */
TEST_F(UpiAtmDevice, EnableOpensTheTransmitSideWhateverTheDirection)
{
    ASSERT_TRUE(committed_device());
    const ZV_handle h = device_handle(0, 2);
    ASSERT_NE(nullptr, dev(h).atm.head.device.sa_device);
    const ZVI_cfu_tx_entry &tx = *dev(h).atm.head.device.sa_device->tx_entry;
    const auto open = [&] {
        return (chip.block<zsim::Cfu>().entry(zsim::Cfu::kTxAgentPortsEnable, tx.agent_num) >> tx.cfu_port_num % 32) & 1u;
    };
    EXPECT_EQ(0u, open());
    ASSERT_EQ(ZV_OK, ZV_DeviceEnable(h, ZV_DIRECTION_RX));
    EXPECT_EQ(1u, open());
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(h, ZV_DIRECTION_RX));
    EXPECT_EQ(1u, open()) << "a receive disable leaves the transmit side open";
    ASSERT_EQ(ZV_OK, ZV_DeviceDisable(h, ZV_DIRECTION_TX));
    EXPECT_EQ(0u, open());
}

TEST_F(UpiAtmDevice, ClearBeforeTheCommitDoesNothing)
{
    ASSERT_TRUE(atm_port());
    EXPECT_EQ(ZV_OK, ZVI_UpiAtmClearStatistics(0, 0, 5));
}

/* The rate limit: refusals, the TPT word of a device outside enhanced-QoS
   mode and the modify of its rate. */
TEST_F(UpiAtmDevice, RateLimitOutsideEnhancedQos)
{
    ASSERT_TRUE(committed_device());
    const ZV_handle h = device_handle(0, 2);
    ZVI_upi_atm_device &d = dev(h);
    ZV_feature_sw_phy_rate_limit on{1, 0, 0};
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_UPI_SLOW_PHY_FEATURE_NOT_INITIALIZED),
                  ZV_FeatureInit(h, ZV_FEATURE_DEVICE_RATE_LIMIT, &on));
    }
    record(0).max_tx_bit_rate = 155000000;
    d.atm.head.device.channels = 1;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_CHANNELS_EXIST), ZV_FeatureInit(h, ZV_FEATURE_DEVICE_RATE_LIMIT, &on));
    }
    d.atm.head.device.channels = 0;
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(h, ZV_FEATURE_DEVICE_RATE_LIMIT, &on));
    ZV_U32 interval = 0;
    ASSERT_EQ(ZV_OK, ZVI_PsuHierShapingConfig(0, 1000000, &interval));
    ASSERT_NE(0u, tpt_word(d, 11));
    EXPECT_EQ(interval, zvl_be_load32(tpt_word(d, 11)));
    EXPECT_EQ(1000000u, d.rate_limit);
    EXPECT_EQ(0u, d.tx_param);

    /* A new rate: below the scheduler's least it is refused. */
    ZV_device_upi_atm c = atm_cfg_;
    c.tx_bit_rate = 31;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CIR_LESS_THAN_MIN), ZV_DeviceModify(h, 0x200, &c));
    }
    EXPECT_EQ(1000000u, d.rate_limit);
    c.tx_bit_rate = 2000000;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, 0x200, &c));
    ASSERT_EQ(ZV_OK, ZVI_PsuHierShapingConfig(0, 2000000, &interval));
    EXPECT_EQ(interval, zvl_be_load32(tpt_word(d, 11)));
    EXPECT_EQ(2000000u, d.rate_limit);
}

/* Enhanced-QoS mode: its rate limit goes to TPT word 5, and the port's
   transmit enable lays out the entry with the class. ZV_FeatureInit 27
   takes only the devices of a port carrying a bonding group (subtypes 5-6),
   so this plain port's device is put in the mode by hand, as that feature
   init sets it. */
TEST_F(UpiAtmDevice, EnhancedQosRateLimitAndEnable)
{
    ASSERT_TRUE(committed_device());
    const ZV_handle h = device_handle(0, 2);
    ZVI_upi_atm_device &d = dev(h);
    d.atm.multi_priority_ftd = 1;
    record(0).max_tx_bit_rate = 155000000;
    ZV_U32 interval = 0;
    ASSERT_EQ(ZV_OK, ZVI_PsuHierShapingConfig(0, 1000000, &interval));
    ZV_feature_sw_phy_rate_limit classed{1, 3, 500000};
    ASSERT_EQ(ZV_OK, ZV_FeatureInit(h, ZV_FEATURE_DEVICE_RATE_LIMIT, &classed));
    ASSERT_NE(0u, tpt_word(d, 5));
    EXPECT_EQ(interval, zvl_be_load32(tpt_word(d, 5)));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_ATM_TX_CHANNEL_UNINITIALIZED), ZV_PortEnable(handle(0), ZV_DIRECTION_TX));
    }
    d.eqos_tx_channel = 0x40; /* stands for the transmit channel the ATM channel create records */
    ASSERT_EQ(ZV_OK, ZV_PortEnable(handle(0), ZV_DIRECTION_TX));
    EXPECT_EQ(3u << 24, zvl_be_load32(tpt_word(d, 7)));
    EXPECT_EQ(0x40u, zvl_be_load32(tpt_word(d, 1)));
    EXPECT_EQ(1u, d.eqos_enabled);
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_DEVICE_ALREADY_ENABLED), ZVI_DeviceEnableUpiAtm(0, &d));
    }
    /* A new class while the device has channels is refused. */
    d.atm.head.device.channels = 1;
    ZV_feature_sw_phy_rate_limit other{1, 4, 500000};
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_DEVICE_CHANNELS_EXIST), ZV_FeatureInit(h, ZV_FEATURE_DEVICE_RATE_LIMIT, &other));
    EXPECT_EQ(3u << 24, zvl_be_load32(tpt_word(d, 7)));
    d.atm.head.device.channels = 0;
}

/* After the commit the device's VC resolution block is sized for the list
   it had then: a new list that needs a larger block is refused with the old
   list kept, one that fits replaces it. */
TEST_F(UpiAtmDevice, VpVcListAfterTheCommitMustFitTheDevicesBlock)
{
    ASSERT_TRUE(committed_device());
    const ZV_handle h = device_handle(0, 2);
    ZVI_upi_atm_device &d = dev(h);
    ASSERT_NE(0u, d.vcrt_size);
    const ZV_vp_vc_block *kept = d.atm.ranges;
    ZV_vp_vc_block wide[2] = {{0, 7, 32, 1023}, {0xFFFF, 0, 0, 0}};
    ZV_device_upi_atm c = atm_cfg_;
    c.vp_vc_blocks = wide;
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_DeviceModify(h, 0x40, &c));
    }
    EXPECT_EQ(kept, d.atm.ranges);
    EXPECT_EQ(1u, d.atm.range_count);
    EXPECT_EQ(63u, d.atm.ranges[0].vci_last);
    ZV_vp_vc_block narrow[2] = {{0, 0, 32, 40}, {0xFFFF, 0, 0, 0}};
    c.vp_vc_blocks = narrow;
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, 0x40, &c));
    EXPECT_EQ(1u, d.atm.range_count);
    EXPECT_EQ(40u, d.atm.ranges[0].vci_last);
}

/* Each replaced VP/VC list is given back at once: a thousand modifies of a
   thousand-entry list hold one list, not a thousand (host bytes as the
   address sanitizer counts them). */
TEST_F(UpiAtmDevice, ReplacedVpVcListsAreGivenBack)
{
#if ZDRV_TEST_ASAN
    ASSERT_TRUE(atm_port());
    const ZV_handle h = ZV_DeviceCreate(handle(0), 2, ZVI_DEV_ATM, &atm_cfg_);
    ASSERT_EQ(device_handle(0, 2), h);
    std::vector<ZV_vp_vc_block> list(1001, ZV_vp_vc_block{0, 0, 32, 40});
    list.back() = ZV_vp_vc_block{0xFFFF, 0, 0, 0};
    ZV_device_upi_atm c = atm_cfg_;
    c.vp_vc_blocks = list.data();
    ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, 0x40, &c));
    const size_t before = __sanitizer_get_current_allocated_bytes();
    for (int k = 0; k < 1000; k++)
        ASSERT_EQ(ZV_OK, ZV_DeviceModify(h, 0x40, &c)) << k;
    EXPECT_EQ(1000u, dev(h).atm.range_count);
    EXPECT_LT(__sanitizer_get_current_allocated_bytes(), before + 1000 * sizeof(ZV_vp_vc_block));
#else
    GTEST_SKIP() << "host bytes are counted exactly only under the address sanitizer";
#endif
}

/* Either transmit word marks the PHY as transmitting: tx_param alone raises
   the port's highest transmitting PHY as tx_bit_rate does. */
TEST_F(UpiAtmDevice, TransmitParameterAloneMakesATransmittingPhy)
{
    ASSERT_TRUE(atm_port());
    ZV_device_upi_atm c = atm_cfg_;
    c.tx_bit_rate = 0;
    ASSERT_EQ(device_handle(0, 7), ZV_DeviceCreate(handle(0), 7, ZVI_DEV_ATM, &c));
    EXPECT_EQ(7u, record(0).tx.highest_phy);
    c.tx_param = 0;
    ASSERT_EQ(device_handle(0, 9), ZV_DeviceCreate(handle(0), 9, ZVI_DEV_ATM, &c));
    EXPECT_EQ(7u, record(0).tx.highest_phy) << "a PHY without transmit words";
    EXPECT_EQ(9u, record(0).rx.highest_phy);
}

/* A port in a hash lookup mode (3, 7) resolves VCs through the hash: the
   commit lays out no VC resolution block for its devices' lists. */
TEST_F(UpiAtmDevice, HashLookupPortsCommitWithoutAVcrt)
{
    for (ZV_U8 lookup : {3, 7}) {
        SCOPED_TRACE(int{lookup});
        ASSERT_TRUE(atm_port(0, lookup)) << std::hex << status();
        ASSERT_EQ(device_handle(0, 2), ZV_DeviceCreate(handle(0), 2, ZVI_DEV_ATM, &atm_cfg_));
        ASSERT_TRUE(commit()) << std::hex << status();
        EXPECT_EQ(0u, dev(device_handle(0, 2)).vcrt_size);
        TearDown();
        SetUp();
    }
}

} // namespace
