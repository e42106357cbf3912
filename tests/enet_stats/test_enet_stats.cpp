// Ethernet device statistics: widening of the MAC's narrow counters into the
// record's 64-bit totals, the reset's ifm pulse, the packet interface's
// counters with their options, and the refusals that change nothing.
#define ZVI_SOURCE "../tests/enet_stats/test_enet_stats"
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/zvi_handle.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_enet_common.h"
#include "hardware/zelvane3/zvi_hw_enet_stats.h"
#include "layer_1/enet/zvi_enet_stats.h"
#include "layer_2/packet/l2pi/zvi_l2pi_stats.h"
#include "zdrv_enet.h"
#include "zelwire/zelwire_fixture.h"

namespace {

using W = zsim::Zelwire;
using zvi::stats::get;
using zvi::stats::set;
constexpr unsigned kStatsBlock3 = 3;
constexpr ZV_status stats_err(ZV_U32 code) { return ZV_STATUS_OF(code); }

// Base for the statistics tests: it brings up the simulated MAC, creates ports 26 and 27 and one
// device on port 27, then drives the hardware statistics calls directly. Tests set a register or
// table value, start a record from a known total, and check how the read merges the two.
class EnetStats : public ZelwireTest {
protected:
    void SetUp() override
    {
        ZelwireTest::SetUp();
        ASSERT_NE(nullptr, port(26, 4, 2));
        ASSERT_NE(nullptr, port(27, 4, 3));
        d_ = device(27, 1); /* PHY 5 of block 3 */
        ASSERT_NE(nullptr, d_);
        // The window address belongs to the chip context, so it is fetched after the base set-up.
        window_ = zvi::ChipContext::of(0).window();
    }
    ZV_handle handle() const { return zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, ZVI_ENET_DEVICE_ENTRY_FIRST + 23); }
    // The lock object lives until the return, so the register reads and the update of the record
    // both run under the registry lock.
    ZV_status read(ZV_stats_enet &s)
    {
        zvi::RegistryLock lock(zvi::quiet);
        return ZVI_HwZelwireStatistics(handle(), window_, 27, &s);
    }
    ZV_status reset(ZV_stats_enet &s)
    {
        zvi::RegistryLock lock(zvi::quiet);
        return ZVI_HwZelwireStatisticsReset(handle(), window_, 27, &s);
    }
    ZVI_device_record *d_ = nullptr;
    uintptr_t window_ = 0;
};

/* One counter of each width: the total before, the register now, the total after. */
struct Widening {
    unsigned k;
    ZV_U64 before;
    ZV_U32 reg;
    ZV_U64 after;
    const char *what;
};

// A read compares the register, masked to the counter's width, with the same low bits of the
// total. A smaller register means one wrap, so 2^width is added before the low bits are replaced:
// 0xFFF0 followed by 0x0005 gives 0x10000 + 5 = 0x10005. Two wraps between reads look like one, so
// reads must come often enough.
TEST_F(EnetStats, MacCountersWidenByTheirWidth)
{
    const Widening cases[] = {
        {9, 0xFFF0, 0x0005, 0x10005, "16-bit wrap adds 0x15"},
        {9, 0x3'0000FFF0, 0xFFFF0010, 0x3'00010010, "16-bit: bits above the width are masked first"},
        {11, 0x3FFFF0, 0x000004, 0x400004, "22-bit wrap"},
        {8, 0x7'01FFFFFE, 0x0000002, 0x7'02000002, "25-bit wrap"},
        {7, 0x7FFFFFFF, 0x1, 0x80000001, "31-bit wrap carries into the high half"},
        {25, 0x1000, 0x1200, 0x1200, "no wrap: the low bits are replaced"},
        {0, 0, 0x12345, 0x12345, "a cleared record takes the register's value"},
    };
    ZV_stats_enet s{};
    for (const Widening &c : cases)
        set(&s, c.k, c.before);
    for (const Widening &c : cases) {
        mac().set_counter(kStatsBlock3, 5, c.k, c.reg);
        ZV_stats_enet one{};
        set(&one, c.k, c.before);
        ASSERT_EQ(ZV_OK, read(one));
        EXPECT_EQ(c.after, get(&one, c.k)) << c.what;
        // The register goes back to zero so that counter 9 holds nothing when the check for the
        // other PHY expects it to read 0.
        mac().set_counter(kStatsBlock3, 5, c.k, 0);
    }
    /* a counter of another PHY is not read */
    mac().set_counter(kStatsBlock3, 4, 9, 0x55);
    ZV_stats_enet zero{};
    ASSERT_EQ(ZV_OK, read(zero));
    EXPECT_EQ(0u, get(&zero, 9));
}

TEST_F(EnetStats, ResetPulsesIfmAndClearsRecordAndCounters)
{
    mac().set_reg(kStatsBlock3, W::IFM + 5, 0x8C);
    mac().set_counter(kStatsBlock3, 5, 25, 77);
    ZV_stats_enet s{};
    // A non-zero fill makes any byte the reset fails to clear visible in the comparison of the
    // whole record.
    std::memset(&s, 0xA5, sizeof s);
    // The write log is emptied so that it holds the reset's own writes and not the set-up's.
    mac().clear_writes();
    ASSERT_EQ(ZV_OK, reset(s));
    EXPECT_EQ((std::vector<std::uint32_t>{0x0C, 0x10C, 0x18C, 0x8C}), mac().values(kStatsBlock3, W::IFM + 5))
        << "bit 7 cleared, bit 8 set, bit 7 restored, bit 8 cleared";
    const std::vector<unsigned char> zeros(sizeof s, 0);
    EXPECT_EQ(0, std::memcmp(zeros.data(), &s, sizeof s));
    EXPECT_EQ(0u, mac().counter(kStatsBlock3, 5, 25)) << "the pulse cleared the PHY's counters";

    // The register still holds 0x8C from the first reset, with bit 7 set. The last write is
    // nevertheless 0x0C, so the restored bit comes from the device record and not from the old
    // register value.
    enet_record(d_)->enet.if_option5 = 0;
    mac().clear_writes();
    ASSERT_EQ(ZV_OK, reset(s));
    EXPECT_EQ(0x0Cu, mac().values(kStatsBlock3, W::IFM + 5).back()) << "bit 7 from interface option 5";
}

TEST_F(EnetStats, UncreatedDeviceChangesNothing)
{
    mac().set_counter(kStatsBlock3, 5, 8, 5);
    ZV_stats_enet s{};
    set(&s, 8, 3);
    const ZV_handle none = zvi::handle_make(ZVI_HANDLE_DEVICE, 10, 0, ZVI_ENET_DEVICE_ENTRY_FIRST + 7);
    zvi::RegistryLock lock(zvi::quiet);
    EXPECT_EQ(stats_err(ZV_ERR_ENET_DEV_UNINITIALIZED), ZVI_HwZelwireStatistics(none, window_, 27, &s));
    EXPECT_EQ(stats_err(ZV_ERR_ENET_DEV_UNINITIALIZED), ZVI_EnetStatistics(none, &s));
    EXPECT_EQ(stats_err(ZV_ERR_ENET_DEV_UNINITIALIZED), ZVI_L2piEnetStatistics(none, &s));
    EXPECT_EQ(3u, get(&s, 8));
    // Here the device exists and the record pointer is null, which has an error code of its own
    // for both the read and the reset.
    EXPECT_EQ(stats_err(ZV_ERR_STATISTICS), ZVI_EnetStatistics(handle(), nullptr));
    EXPECT_EQ(stats_err(ZV_ERR_STATISTICS), ZVI_EnetStatisticsReset(handle(), nullptr));
}

/* ---- the packet interface's counters ----------------------------------------------------- */

class L2piStats : public EnetStats {
protected:
    void SetUp() override
    {
        EnetStats::SetUp();
        ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[ZVI_ENET_PORT_GROUP];
        g.l2pi_rx_stats = {0x1000, reinterpret_cast<uintptr_t>(rx_.data()), 4};
        g.l2pi_tx_stats = {0x2000, reinterpret_cast<uintptr_t>(tx_.data()), 4};
        // The tables have four entries, 0 to 3, so the device moves from PHY 5 to PHY 2. Both
        // options are then switched on, so all ten counters are read unless a test changes that.
        d_->phy = 2;
        d_->l2pi_tx_status = 1;
        enet_record(d_)->enet.rx_stats_option = 1;
    }
    void TearDown() override
    {
        // The port group outlives this object, so its pointers into the arrays are cleared before
        // the arrays go away.
        ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[ZVI_ENET_PORT_GROUP];
        g.l2pi_rx_stats = g.l2pi_tx_stats = {};
        EnetStats::TearDown();
    }
    // PHY 2's entry starts at byte 64 of the receive table and at byte 32 of the transmit table.
    uintptr_t rx(unsigned at) { return reinterpret_cast<uintptr_t>(rx_.data()) + 32 * 2 + at; }
    uintptr_t tx(unsigned at) { return reinterpret_cast<uintptr_t>(tx_.data()) + 16 * 2 + at; }
    // This hides the base class's read, so the tests below reach the packet interface's counters
    // instead of the MAC's.
    ZV_status read(ZV_stats_enet &s)
    {
        zvi::RegistryLock lock(zvi::quiet);
        return ZVI_L2piEnetStatistics(handle(), &s);
    }
    std::array<unsigned char, 32 * 4> rx_{};
    std::array<unsigned char, 16 * 4> tx_{};
};

TEST_F(L2piStats, TenCountersFromThePhysEntries)
{
    // The offsets do not follow the counter order throughout: counter 49 is at byte 20 and counter
    // 50 at byte 18. Each entry gets a different value, so two swapped offsets would be noticed.
    zvl_be_store16(rx(10), 0x0010); /* 44 */
    zvl_be_store32(rx(0), 5);        /* 45 */
    zvl_be_store16(rx(12), 1);
    zvl_be_store16(rx(14), 2);
    zvl_be_store16(rx(16), 3);
    zvl_be_store32(rx(20), 4);       /* 49 */
    zvl_be_store16(rx(18), 6);
    zvl_be_store16(tx(8), 7);        /* 51 */
    zvl_be_store16(rx(28), 8);
    zvl_be_store32(tx(0), 9);        /* 53 */
    ZV_stats_enet s{};
    set(&s, 44, 0xFFF0);               /* 16-bit: 0xFFF0 -> 0x0010 adds 0x20 */
    set(&s, 45, 0x1'FFFFFFF0);         /* 32-bit wrap */
    ASSERT_EQ(ZV_OK, read(s));
    EXPECT_EQ(0x10010u, get(&s, 44));
    // The register value 5 is below the old low half 0xFFFFFFF0, so the high half goes from 1 to
    // 2.
    EXPECT_EQ(0x2'00000005u, get(&s, 45));
    const ZV_U64 rest[] = {1, 2, 3, 4, 6, 7, 8, 9};
    for (unsigned i = 0; i < 8; i++)
        EXPECT_EQ(rest[i], get(&s, 46 + i)) << "counter " << 46 + i;
    // Counters 43 and 54 border the ten and must stay untouched.
    EXPECT_EQ(0u, get(&s, 43));
    EXPECT_EQ(0u, get(&s, 54));
}

TEST_F(L2piStats, OptionsOffKeepHostAndInterworkingCounters)
{
    zvl_be_store16(rx(10), 0x10);
    zvl_be_store32(rx(0), 0x20);
    zvl_be_store16(tx(8), 0x30);
    zvl_be_store32(tx(0), 0x40);
    zvl_be_store16(rx(28), 0x50);
    struct Case {
        ZV_U8 rx_option, tx_option;
        ZV_U32 classes;
        bool rx_read, tx_read;
    } cases[] = {
        {0, 1, 0, false, true},
        {1, 0, 0, true, false},
        {1, 1, 1, true, false}, /* a device with class devices: theirs are the transmit counters */
        {1, 1, 0, true, true},
    };
    for (const Case &c : cases) {
        enet_record(d_)->enet.rx_stats_option = c.rx_option;
        d_->l2pi_tx_status = c.tx_option;
        enet_record(d_)->enet.multi_class = c.classes;
        // The starting totals 1 to 4 differ from the table values, which tells a counter that was
        // skipped from one that was read.
        ZV_stats_enet s{};
        set(&s, 44, 1);
        set(&s, 45, 2);
        set(&s, 51, 3);
        set(&s, 53, 4);
        ASSERT_EQ(ZV_OK, read(s));
        EXPECT_EQ(c.rx_read ? 0x10u : 1u, get(&s, 44));
        EXPECT_EQ(c.rx_read ? 0x20u : 2u, get(&s, 45));
        EXPECT_EQ(c.tx_read ? 0x30u : 3u, get(&s, 51));
        EXPECT_EQ(c.tx_read ? 0x40u : 4u, get(&s, 53));
        EXPECT_EQ(0x50u, get(&s, 52)) << "always read";
    }
    enet_record(d_)->enet.multi_class = 0;
}

TEST_F(L2piStats, ResetClearsTheEntriesOfThePhyOrEntryZero)
{
    rx_.fill(0xEE);
    tx_.fill(0xEE);
    const ZVI_port_group &g = zvi::find<zvi::slot::PortGroup>(0)[ZVI_ENET_PORT_GROUP];
    zvi::RegistryLock lock(zvi::quiet);
    ASSERT_EQ(ZV_OK, ZVI_L2piStatisticsReset(handle(), &g, 2));
    // The first and last words of both entries are joined with OR, so one comparison with zero
    // covers the ends of the 32-byte and 16-byte entries.
    EXPECT_EQ(0u, zvl_be_load32(rx(0)) | zvl_be_load32(rx(28)) | zvl_be_load32(tx(0)) | zvl_be_load32(tx(12)));
    EXPECT_EQ(0xEEEEEEEEu, zvl_be_load32(rx(32))) << "the next PHY's entry stays";
    // In flow mode 1 the reset uses entry zero, even though PHY 2 is still passed.
    d_->flow_mode = 1;
    ASSERT_EQ(ZV_OK, ZVI_L2piStatisticsReset(handle(), &g, 2));
    EXPECT_EQ(0u, zvl_be_load32(reinterpret_cast<uintptr_t>(rx_.data())));
    // Flow mode 3 makes the PHY argument count again, so 9 is measured against the four entries.
    d_->flow_mode = 3;
    EXPECT_EQ(stats_err(ZV_ERR_ZDRV), ZVI_L2piStatisticsReset(handle(), &g, 9)) << "beyond the table";
    /* A G.999 device's entries are reset as an Ethernet device's. */
    rx_.fill(0xEE);
    tx_.fill(0xEE);
    d_->type = ZVI_DEV_G999;
    EXPECT_EQ(ZV_OK, ZVI_L2piStatisticsReset(handle(), &g, 2));
    EXPECT_EQ(0u, zvl_be_load32(rx(0)) | zvl_be_load32(rx(28)) | zvl_be_load32(tx(0)) | zvl_be_load32(tx(12)));
    d_->type = ZVI_DEV_FR;
    EXPECT_EQ(stats_err(ZV_ERR_ZDRV), ZVI_L2piStatisticsReset(handle(), &g, 2));
    // The type is put back so that the teardown finds an Ethernet device again.
    d_->type = ZVI_DEV_ENET;
}

// The get and set helpers address counters by number, while other code uses field names. These
// offsets tie the two together, so a field inserted or removed before them would shift the
// numbers.
TEST(EnetStatsLayout, RecordIsSixtyThreeCounters)
{
    EXPECT_EQ(63u * 8, sizeof(ZV_stats_enet));
    EXPECT_EQ(8u * 44, offsetof(ZV_stats_enet, rx_host_frames));
    EXPECT_EQ(8u * 52, offsetof(ZV_stats_enet, rx_err_overrun));
    EXPECT_EQ(8u * 54, offsetof(ZV_stats_enet, g999));
    ZV_stats_enet s{};
    set(&s, 8, 0x0102030405060708ull);
    EXPECT_EQ(0x01020304u, s.rx_packets[0]) << "high half first";
    EXPECT_EQ(0x05060708u, s.rx_packets[1]);
}

} // namespace
