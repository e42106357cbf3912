// Statistics bundles of an ATM port: the table's size and phase, the
// transmit assignment's bounds, the read's widening and sums, the clear by
// direction.
#include <gtest/gtest.h>

#include "support/error_capture.h"
#include "upi_atm/upi_atm_fixture.h"

namespace {

// Exercises the bundle statistics calls of ATM port 0 against counters held in host memory. The
// tests play the device's part by storing big-endian words into the external statistics block,
// then check what the driver returns or leaves there. Order matters: the table is sized on the
// port first, the commit then lays out the block, and only after that do assign, read and clear
// have entries to work on. committed_bundles() runs these steps for the common case, while tests
// that need another table size or none run them by hand.
class UpiBundles : public UpiAtmTest {
protected:
    /* Port 0 with a table of n bundles and the device of PHY 1, committed. */
    bool committed_bundles(ZV_U32 n, const std::vector<unsigned> &missing = {})
    {
        if (!atm_port(0, 0, 0, missing))
            return false;
        // The table has to come before the commit, since sizing it afterwards is refused with
        // ZV_ERR_ZDRV.
        if (ZV_BundleStatisticsCreate(handle(0), n) != ZV_OK)
            return false;
        if (ZV_DeviceCreate(handle(0), 1, ZVI_DEV_ATM, &atm_cfg_) != device_handle(0, 1))
            return false;
        // Only a failed commit prints the status; the earlier steps just return false, which the
        // caller's ASSERT_TRUE turns into a failure.
        const bool ok = commit();
        EXPECT_TRUE(ok) << std::hex << status();
        return ok;
    }
    // Entries are 64 bytes and bundle b uses entry 257 + b, so bundle 3 lies at 64 * 260 = 16640
    // bytes from the start of the block.
    uintptr_t bundle_entry(ZV_U32 b) { return atm()->group[0].phy_ext_stats.host + 64u * (257u + b); }
};

TEST_F(UpiBundles, CreateSizesTheTableBeforeTheCommit)
{
    ASSERT_TRUE(atm_port());
    zdrv_test::ErrorCapture errors;
    // 255 is the largest size accepted. The call also wants the port's handle, so a device handle
    // is refused whatever the size.
    EXPECT_EQ(err(ZV_ERR_BUNDLE_TABLE_SIZE), ZV_BundleStatisticsCreate(handle(0), 256));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_BundleStatisticsCreate(device_handle(0, 1), 4));
    ASSERT_EQ(ZV_OK, ZV_BundleStatisticsCreate(handle(0), 255));
    EXPECT_EQ(255u, atm()->group[0].ext_range);
    EXPECT_EQ(1u, atm()->upi[0].ext_stats);
    /* 0 turns counting off; the external statistics stay. */
    ASSERT_EQ(ZV_OK, ZV_BundleStatisticsCreate(handle(0), 0));
    EXPECT_EQ(0u, atm()->group[0].ext_range);
    EXPECT_EQ(1u, atm()->group[0].ext_stats);
    // Until the commit a later call replaces the earlier size, here 255, then 0, then 4.
    ASSERT_EQ(ZV_OK, ZV_BundleStatisticsCreate(handle(0), 4));
    ASSERT_EQ(device_handle(0, 1), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_ATM, &atm_cfg_));
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_BundleStatisticsCreate(handle(0), 4)) << "after the commit";
    EXPECT_NE(0u, atm()->group[0].phy_ext_stats.host) << "the commit laid out the external entries";
}

TEST_F(UpiBundles, AssignBounds)
{
    ASSERT_TRUE(committed_bundles(4));
    ZV_bundle_assign a{device_handle(0, 1), 0};
    EXPECT_EQ(ZV_OK, ZV_BundleStatisticsAssign(&a, ZV_BUNDLE_TX, 3)) << "bundle N - 1";
    EXPECT_EQ(ZV_OK, ZV_BundleStatisticsAssign(&a, ZV_BUNDLE_TX, ZV_BUNDLE_NONE)) << "no bundle";
    // Bundle 99 is far outside the table of 4, so ZV_OK here shows that the range is checked for
    // the transmit direction only.
    EXPECT_EQ(ZV_OK, ZV_BundleStatisticsAssign(&a, 2, 99)) << "another direction: nothing to do";
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED), ZV_BundleStatisticsAssign(&a, ZV_BUNDLE_TX, 4));
    ZV_bundle_assign port{handle(0), 0};
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_BundleStatisticsAssign(&port, ZV_BUNDLE_TX, 0));
    // Device 9 was never created: its handle is well formed but names nothing in use, hence a
    // different error from the port handle above.
    ZV_bundle_assign unused{device_handle(0, 9), 0};
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_BundleStatisticsAssign(&unused, ZV_BUNDLE_TX, 0));
    EXPECT_EQ(1u, errors.count(ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED)) << "each failure reported once";
}

TEST_F(UpiBundles, GetWidensAndSumsClearByDirection)
{
    ASSERT_TRUE(committed_bundles(4));
    /* Bundle N - 1 is the last entry of the block, 256 + N. */
    const uintptr_t e = bundle_entry(3);
    // Start every counter just below the 32-bit limit, so that the smaller values stored for the
    // second read look like a wrap.
    for (ZV_U32 w = 0; w < 8; w++)
        zvl_be_store32(e + 4 * w, 0xFFFFFFF0u + w);
    ZV_stats_bundle_atm st{};
    ASSERT_EQ(ZV_OK, ZV_BundleStatisticsGet(handle(0), 3, &st));
    for (ZV_U32 w = 0; w < 8; w++)
        zvl_be_store32(e + 4 * w, w + 1);
    // Word 0 went from 0xFFFFFFF0 to 1, so the read carries into the high half. Element 0 is the
    // high word and element 1 the low one, giving {1, 1}. This relies on the first read having
    // recorded the old values.
    ASSERT_EQ(ZV_OK, ZV_BundleStatisticsGet(handle(0), 3, &st));
    EXPECT_EQ((std::array<ZV_U32, 2>{1, 1}), (std::array<ZV_U32, 2>{st.rx_counter_0[0], st.rx_counter_0[1]}));
    EXPECT_EQ((std::array<ZV_U32, 2>{1, 2}), (std::array<ZV_U32, 2>{st.rx_counter_1[0], st.rx_counter_1[1]}));
    EXPECT_EQ(5u, st.rx_counter_4[1]);
    EXPECT_EQ(6u, st.tx_counter_0[1]);
    EXPECT_EQ(8u, st.tx_counter_2[1]);
    // The totals add only the first two counters of a direction: receive 1 + 2 = 3 and transmit 6
    // + 7 = 13, each with two carries in the high word.
    EXPECT_EQ((std::array<ZV_U32, 2>{2, 3}), (std::array<ZV_U32, 2>{st.rx_total[0], st.rx_total[1]}));
    EXPECT_EQ((std::array<ZV_U32, 2>{2, 13}), (std::array<ZV_U32, 2>{st.tx_total[0], st.tx_total[1]}));
    {
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(err(ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED), ZV_BundleStatisticsGet(handle(0), 4, &st));
        EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_BundleStatisticsGet(device_handle(0, 1), 0, &st));
        EXPECT_EQ(1u, errors.count(ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED)) << "reported once";
    }

    // Receive owns words 0 to 4 and transmit words 5 to 7, so after this clear word 5 must still
    // hold 6.
    ASSERT_EQ(ZV_OK, ZV_BundleStatisticsClear(handle(0), ZV_BUNDLE_RX, 3));
    for (ZV_U32 w = 0; w < 8; w++)
        EXPECT_EQ(w < 5 ? 0u : w + 1, zvl_be_load32(e + 4 * w)) << w;
    ASSERT_EQ(ZV_OK, ZV_BundleStatisticsClear(handle(0), ZV_BUNDLE_TX, 3));
    EXPECT_EQ(0u, zvl_be_load32(e + 28));
}

/* A port that keeps external statistics clears a device's external entry
   with its reset: with the firmware's clear command the firmware keeps the
   last 16 bytes, without it the host clears all 64. */
TEST_F(UpiBundles, DeviceResetClearsItsExternalEntry)
{
    for (bool command : {true, false}) {
        SCOPED_TRACE(command);
        // An empty list gives the port the clear command; listing 148 as missing selects the case
        // where the host does the clearing.
        ASSERT_TRUE(committed_bundles(4, command ? std::vector<unsigned>{} : std::vector<unsigned>{148}));
        const uintptr_t ext = atm()->group[0].phy_ext_stats.host + 64u * 1;
        for (ZV_U32 off = 0; off < 64; off += 4)
            zvl_be_store32(ext + off, 0xFFFFFFFFu);
        ZV_stats_upi_atm st{};
        ASSERT_EQ(ZV_OK, ZV_DeviceStatisticsReset(device_handle(0, 1), &st));
        // With the command, offsets 48 to 60 keep their ones and 0 to 44 read zero.
        for (ZV_U32 off = 0; off < 64; off += 4)
            EXPECT_EQ(command && off >= 48 ? 0xFFFFFFFFu : 0u, zvl_be_load32(ext + off)) << off;
        // Release the driver so that the next pass can build port 0 afresh.
        ZV_DriverRelease();
    }
}

/* A device made after the commit on a PHY the commit laid out no external
   entry for (the port's PHYs were 0 and 1): its create's clear and its
   statistics stay inside the block. */
TEST_F(UpiBundles, ExternalEntryOfAPhyBeyondTheBlock)
{
    ASSERT_TRUE(atm_port());
    ASSERT_EQ(ZV_OK, ZV_BundleStatisticsCreate(handle(0), 4));
    // The size must end at 0: bundle entries would stretch the block past entry 257, and PHY 5
    // would then fall inside it.
    ASSERT_EQ(ZV_OK, ZV_BundleStatisticsCreate(handle(0), 0)) << "counting off, the external statistics stay";
    ASSERT_EQ(device_handle(0, 1), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_ATM, &atm_cfg_));
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_EQ(2u, atm()->phy_count[0]);
    // Entries 0 and 1 belong to the two PHYs, so this is the first byte past them. The four
    // entries filled below are 2 to 5, the last being where PHY 5 would land.
    const uintptr_t beyond = atm()->group[0].phy_ext_stats.host + 64u * 2;
    for (ZV_U32 off = 0; off < 64u * 4; off += 4)
        zvl_be_store32(beyond + off, 0x00A5A5A5u);
    ASSERT_EQ(device_handle(0, 5), ZV_DeviceCreate(handle(0), 5, ZVI_DEV_ATM, &atm_cfg_));
    for (ZV_U32 off = 0; off < 64u * 4; off += 4)
        EXPECT_EQ(0x00A5A5A5u, zvl_be_load32(beyond + off)) << "its create's clear stays in the block: " << off;
    ZV_stats_upi_atm st{};
    {
        /* (the serial-arbiter counters that follow are not this device's: it came after the commit) */
        zdrv_test::ErrorCapture errors;
        (void)ZV_DeviceStatistics(device_handle(0, 5), &st);
    }
    // Had the read used entry 5, the nonzero pattern would show up in one of the two halves.
    EXPECT_EQ(0u, st.rx_cells[0] | st.rx_cells[1]) << "nothing read past the block";
}

TEST_F(UpiBundles, PortWithoutATableIsRefused)
{
    ASSERT_TRUE(atm_port());
    ASSERT_EQ(device_handle(0, 1), ZV_DeviceCreate(handle(0), 1, ZVI_DEV_ATM, &atm_cfg_));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZV_stats_bundle_atm st{};
    zdrv_test::ErrorCapture errors;
    // Even bundle 0 is out of range without a table. Port, device and commit are all in order
    // here, so the three refusals come from the absent table, each call with its own error code.
    EXPECT_EQ(err(ZV_ERR_BUNDLE_TABLE_NOT_ALLOCATED), ZV_BundleStatisticsGet(handle(0), 0, &st));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZV_BundleStatisticsClear(handle(0), ZV_BUNDLE_RX, 0));
    ZV_bundle_assign a{device_handle(0, 1), 0};
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_BundleStatisticsAssign(&a, ZV_BUNDLE_TX, 0));
}

} // namespace
