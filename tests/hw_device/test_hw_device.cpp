// The hardware-device record at system init and commit: the bus-monitor
// check, the monitors' init bits, the internal-RAM partition, the engine
// modes and the SyncE clock selectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zvi_registry_slots.h"
#include "hw_device_fixture.h"
#include "zdrv_time.h"

namespace {

using M = zsim::HostBusMonitors::Monitor;

// Exercises the hardware-device record from its first init to commit, plus the engine-mode and
// clock calls that work on registers directly. Init checks the bus monitors and stops at the first
// one found off; only after that does it adjust the monitor words and leave a record, which the
// partition getters and the commit need. Tests prepare the simulated registers with poke and read
// results with peek, while chip.writes() shows what the driver itself wrote. Clearing that log
// before a call lets a test prove that a refused argument touched no register.
class HwDevice : public HwDeviceTest {};

TEST_F(HwDevice, InitSetsTheMonitorBitsAndDecodesThePartition)
{
    // Bit 17 is set beforehand so that init has something to clear. The low bits start at 0x5, so
    // the 0xFFFF expected in the register-interface monitor has to come from init.
    for (ZV_U32 w : Monitors::kMonitorWord)
        poke(w, peek(w) | (1u << 17) | 0x5);
    monitors().set_partition(0x02315027);
    ASSERT_EQ(ZV_OK, ZVI_HwDeviceInitialize(0));

    /* Bit 17 cleared in the monitors of buses 0-3 and the second
       register-interface block; the register-interface monitor gets 15-0. */
    for (M m : {M::BUS0, M::BUS1, M::BUS2, M::BUS3, M::RIF2})
        EXPECT_EQ(0u, monitors().monitor_word(m) & (1u << 17)) << m;
    EXPECT_EQ((1u << 17) | (1u << 16) | 0xFFFFu, monitors().monitor_word(M::RIF));

    const ZVI_internal_ram &ram = *device()->internal_ram;
    EXPECT_EQ((std::vector<ZV_U32>{7, 2, 1, 1, 0, 3, 2}),
              (std::vector<ZV_U32>{ram.field1, ram.pce_first, ram.pce_second, ram.cfu_tx, ram.field5, ram.policers,
                                   ram.cfu_rx}));
    ZV_U32 a = 0, b = 0;
    ASSERT_EQ(ZV_OK, ZVI_InternalRamPce(0, &a, &b));
    EXPECT_EQ(2u, a);
    EXPECT_EQ(1u, b);
    ASSERT_EQ(ZV_OK, ZVI_InternalRamPolicers(0, &a));
    EXPECT_EQ(3u, a);
    ASSERT_EQ(ZV_OK, ZVI_InternalRamCfuTx(0, &a));
    EXPECT_EQ(1u, a);
    ASSERT_EQ(ZV_OK, ZVI_InternalRamCfuRx(0, &a));
    EXPECT_EQ(2u, a);
    EXPECT_EQ(0u, device()->word0 | device()->word4);
    EXPECT_TRUE(raised().empty());
}

TEST_F(HwDevice, MonitorsSwitchedOffAreFoundInOrder)
{
    // The check goes through buses 0 to 3, then the register interface, and reports the first
    // monitor that is off: with the register interface, bus 3 and bus 1 off, the answer is bus 1.
    // Buses 1 and 3 are skipped when their ZMM is absent; bus 2 is checked regardless.
    struct Case {
        const char *name;
        std::vector<M> off;
        std::vector<ZV_U32> absent_zmms;
        ZV_U32 code; /* 0: init succeeds */
    } cases[] = {
        {"bus 0", {M::BUS0}, {}, ZV_ERR_BSP_PARAM_HBM_DISABLED},
        {"bus 1", {M::BUS1}, {}, ZV_ERR_BSP_PACKET_HBM_DISABLED},
        {"bus 2", {M::BUS2}, {}, ZV_ERR_BSP_INTERNAL_HBM_DISABLED},
        {"bus 3", {M::BUS3}, {}, ZV_ERR_BSP_HOST_HBM_DISABLED},
        {"register interface", {M::RIF}, {}, ZV_ERR_BSP_RIF_HBM_DISABLED},
        {"first one counts", {M::RIF, M::BUS3, M::BUS1}, {}, ZV_ERR_BSP_PACKET_HBM_DISABLED},
        {"absent ZMM not checked", {M::BUS1, M::BUS3}, {1, 3}, 0},
        {"bus 2 checked without its ZMM", {M::BUS2}, {2}, ZV_ERR_BSP_INTERNAL_HBM_DISABLED},
        {"second block not checked", {M::RIF2}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh driver: the release makes room for SetUp's driver init, and
        // SetUp marks the ZMMs available again and empties the error list, so a size of 1 counts
        // this case alone.
        ASSERT_EQ(ZV_OK, ZV_DriverRelease());
        SetUp();
        for (ZV_U32 z : c.absent_zmms)
            zmm_absent(z);
        for (M m : c.off)
            monitors().switch_off(m);
        // An init that got past the check would clear bit 17 here, so finding it still set proves
        // that init stopped.
        poke(Monitors::kMonitorWord[M::BUS2], peek(Monitors::kMonitorWord[M::BUS2]) | (1u << 17));
        const ZV_status s = ZVI_HwDeviceInitialize(0);
        if (c.code == 0) {
            EXPECT_EQ(ZV_OK, s);
            continue;
        }
        EXPECT_EQ(hw_device_status_of(c.code), s);
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ("ZVI_HwHbmEnableCheck", raised()[0].function);
        EXPECT_EQ("../../sources/hardware/zelvane3/zvi_hw_device", raised()[0].file);
        /* Nothing after the check: no init bits, no partition record. */
        EXPECT_NE(0u, peek(Monitors::kMonitorWord[M::BUS2]) & (1u << 17));
        EXPECT_TRUE(chip.writes().empty());
        ZV_U32 n = 0;
        EXPECT_EQ(hw_device_status_of(ZV_ERR_ZDRV), ZVI_InternalRamCfuTx(0, &n));
    }
}

TEST_F(HwDevice, PartitionGettersNeedTheRecord)
{
    // SetUp runs the driver init but not the hardware-device init, so no record exists and each
    // call answers an error.
    ZV_U32 a = 0, b = 0;
    EXPECT_EQ(hw_device_status_of(ZV_ERR_ZDRV), ZVI_InternalRamPce(0, &a, &b));
    EXPECT_EQ(hw_device_status_of(ZV_ERR_ZDRV), ZVI_InternalRamPolicers(0, &a));
    EXPECT_EQ(hw_device_status_of(ZV_ERR_ZDRV), ZVI_InternalRamCfuTx(0, &a));
    EXPECT_EQ(hw_device_status_of(ZV_ERR_ZDRV), ZVI_InternalRamCfuRx(0, &a));
    EXPECT_EQ(hw_device_status_of(ZV_ERR_ZDRV), ZVI_HwDeviceCommit(0));
}

TEST_F(HwDevice, SecondInitReplacesTheRecord)
{
    monitors().set_partition(0x00000001);
    ASSERT_EQ(ZV_OK, ZVI_HwDeviceInitialize(0));
    // The low bits of the partition go to field1, so 1 and then 2 tell the two records apart.
    monitors().set_partition(0x00000002);
    ASSERT_EQ(ZV_OK, ZVI_HwDeviceInitialize(0));
    EXPECT_EQ(2u, device()->internal_ram->field1);
}

TEST_F(HwDevice, CommitSetsTheDeviceControlBitOnlyWithCapabilitySix)
{
    ASSERT_EQ(ZV_OK, ZVI_HwDeviceInitialize(0));
    // Bits 31 and 0 must survive the commit, which sets bit 4: 0x80000001 becomes 0x80000011.
    poke(0x2050, 0x80000001);
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_CAM_ORDER_DEBUG, 0));
    // Drops the writes init made, so the range check below judges the commit alone.
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_HwDeviceCommit(0));
    for (const zsim::Access &w : chip.writes()) /* the FMU's commit writes only its own block */
        EXPECT_TRUE(w.offset >= 0xA000 && w.offset < 0xA300) << std::hex << w.offset;
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_CAM_ORDER_DEBUG, 1));
    ASSERT_EQ(ZV_OK, ZVI_HwDeviceCommit(0));
    EXPECT_EQ(0x80000011u, peek(0x2050));
}

TEST_F(HwDevice, EngineModeOfEveryPresentGroup)
{
    // Mode 1 stores 3 in the field, which turns 0xFFFF1FFF into 0xFFFF7FFF; mode 2 stores 1 for
    // 0xFFFF3FFF; mode 3 leaves the field at 0.
    struct Case {
        ZV_U32 mode;
        ZV_U32 field; /* bits 15-13 */
    } cases[] = {{1, 3}, {2, 1}, {3, 0}};
    /* Group 2's first engine is absent: its word is left alone. */
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_ZELCORE_AVAILABLE, 6, 0));
    for (const Case &c : cases) {
        // Written anew for each mode, or a group would start from the previous mode's bits. The
        // group words are 0x100 apart, so group 2, whose first engine is 2 * 3 = 6, has its word
        // at 0x660C.
        for (ZV_U32 g = 0; g < 4; g++)
            poke(0x640C + 0x100 * g, 0xFFFF1FFF);
        ASSERT_EQ(ZV_OK, ZVI_HwZelcoreMode(0, c.mode)) << c.mode;
        for (ZV_U32 g = 0; g < 4; g++) {
            const ZV_U32 want = g == 2 ? 0xFFFF1FFFu : 0xFFFF1FFFu | (c.field << 13);
            EXPECT_EQ(want, peek(0x640C + 0x100 * g)) << "mode " << c.mode << " group " << g;
        }
    }
    chip.clear_writes();
    EXPECT_EQ(hw_device_status_of(ZV_ERR_PARAMETER), ZVI_HwZelcoreMode(0, 4));
    EXPECT_EQ(hw_device_status_of(ZV_ERR_PARAMETER), ZVI_HwZelcoreMode(0, 0));
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_EQ(hw_device_status_of(ZV_ERR_UNSUPPORTED), ZVI_HwZelcoreUtilization());
}

/* ---- SyncE ------------------------------------------------------------------ */

TEST_F(HwDevice, TimeStampSourceTakesTheLowByte)
{
    // 0x101 & 0xFF is 1 and passes; 0x102 gives 2 and is refused, the same as a plain 2.
    EXPECT_EQ(ZV_OK, ZVI_HwSyncEthSourceForTimeStamp(0, 0x101));
    EXPECT_EQ(1u, peek(0x25620));
    EXPECT_EQ(ZV_OK, ZVI_HwSyncEthSourceForTimeStamp(0, 0));
    EXPECT_EQ(0u, peek(0x25620));
    chip.clear_writes();
    EXPECT_EQ(hw_device_status_of(ZV_ERR_OUT_OF_RANGE), ZVI_HwSyncEthSourceForTimeStamp(0, 0x102));
    EXPECT_EQ(hw_device_status_of(ZV_ERR_OUT_OF_RANGE), ZVI_HwSyncEthSourceForTimeStamp(0, 2));
    EXPECT_TRUE(chip.writes().empty());
}

TEST_F(HwDevice, SerdesClockOutputs)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_SYNCE_CLOCK_OUT_MAX, 9));
    // A value packs the serdes into the low bits, the divider from bit 4 and the mode into bit 31:
    // 0x80000000 | 0x12340 | 3 = 0x80012343. Output 1 uses the next register, 4 bytes on. Serdes 6
    // and 7 are refused although they lie under the limit of 9 set above.
    struct Case {
        ZV_sync_eth_config config;
        ZV_U32 code;     /* 0: OK */
        ZV_U32 register_offset;
        ZV_U32 value;
    } cases[] = {
        {{0, 3, 0x1234, 1}, 0, 0x8288, 0x80012343},
        {{1, 9, 0xFFFF, 0}, 0, 0x828C, 0x000FFFF9},
        {{0, 6, 1, 1}, ZV_ERR_RESOURCE_ALLOCATION, 0, 0},
        {{0, 7, 1, 1}, ZV_ERR_RESOURCE_ALLOCATION, 0, 0},
        {{1, 10, 1, 1}, ZV_ERR_RESOURCE_ALLOCATION, 0, 0},
        {{2, 1, 1, 1}, ZV_ERR_OUT_OF_RANGE, 0, 0},
    };
    for (const Case &c : cases) {
        chip.clear_writes();
        const ZV_status s = ZVI_HwSyncEthSerdesClockOutSelect(0, &c.config);
        if (c.code) {
            EXPECT_EQ(hw_device_status_of(c.code), s) << int(c.config.serdes);
            EXPECT_TRUE(chip.writes().empty());
        } else {
            EXPECT_EQ(ZV_OK, s);
            EXPECT_EQ(c.value, peek(c.register_offset));
        }
    }
    EXPECT_EQ(hw_device_status_of(ZV_ERR_NULL_PTR), ZVI_HwSyncEthSerdesClockOutSelect(0, nullptr));
}

TEST_F(HwDevice, SerdesSixIsRefusedBeforeTheWindowIsTaken)
{
    ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_SYNCE_CLOCK_OUT_MAX, 9));
    ZVI_register_base *rb = zvi::find<zvi::slot::RegisterBase>(0);
    ASSERT_NE(nullptr, rb);
    // With the register window marked invalid, a call that reaches it fails with the bus error.
    // Serdes 6 still gets its own error, so that check comes first; serdes 1 passes it and gets to
    // the window.
    rb->valid = 0;
    const ZV_sync_eth_config six{0, 6, 1, 1};
    EXPECT_EQ(hw_device_status_of(ZV_ERR_RESOURCE_ALLOCATION), ZVI_HwSyncEthSerdesClockOutSelect(0, &six));
    const ZV_sync_eth_config ok{0, 1, 1, 1};
    EXPECT_EQ(hw_device_status_of(ZV_ERR_RIF_BUS_UNINITIALIZED), ZVI_HwSyncEthSerdesClockOutSelect(0, &ok));
    rb->valid = 1;
}

TEST_F(HwDevice, SyncEnetDisplayShowsTheFieldsOfBothOutputsAndTheMux)
{
    poke(0x8288, 0x80012343);
    poke(0x828C, 0x000FFFF9);
    poke(0x25620, 1);
    testing::internal::CaptureStdout();
    ZVI_HwSyncEnetDisplay(0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char *label : {"Hw registers of Sync enet", "clock_out_ctrl_0 serdes", "clock_out_ctrl_0 divider",
                              "clock_out_ctrl_0 mode", "clock_out_ctrl_1 serdes", "clock_out_ctrl_1 divider",
                              "clock_out_ctrl_1 mode", "clock_rec_mux clock_master"})
        EXPECT_NE(std::string::npos, out.find(label)) << label;
    /* In order, one line each: serdes 3, divider 0x1234, mode 1, serdes 9, divider 0xFFFF, mode 0, mux 1. */
    std::vector<std::string> lines;
    // Splits at newlines and drops a tail without one, so a count of 8 means a heading and seven
    // complete value lines.
    for (size_t p = 0, q; (q = out.find('\n', p)) != std::string::npos; p = q + 1)
        lines.push_back(out.substr(p, q - p));
    ASSERT_EQ(8u, lines.size()) << out;
    const char *values[] = {"0x00000003", "0x00001234", "0x00000001", "0x00000009",
                            "0x0000ffff", "0x00000000", "0x00000001"};
    for (int i = 0; i < 7; i++) {
        // Index i + 1 skips the heading; the value is the text after the last space.
        const std::string &l = lines[i + 1];
        EXPECT_EQ(values[i], l.substr(l.rfind(' ') + 1)) << l;
    }
}

} // namespace
