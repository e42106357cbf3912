// SRTS devices, the PHY extended statistics, CTD population and commands,
// the thread-arbiter base of the ATM ports and the PM displays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "atm/atm_fixture.h"
#include "core/objects/zvi_objects_init.h"
#include "core/scheduler/zvi_sched.h"
#include "core/zvi_channel.h"
#include "core/zvi_handle.h"
#include "core/zvi_mq.h"
#include "layer_2/atm/core/zvi_atm_ctd.h"
#include "layer_2/atm/core/zvi_atm_display.h"
#include "layer_2/atm/core/zvi_atm_services.h"
#include "layer_2/atm/core/zvi_atm_shaping.h"
#include "support/error_capture.h"
#include "zdrv_line_stats.h"
#include "zvl_access.h"

namespace {

// Checks ATM service calls by their status and by the words they leave in tables, descriptors and
// statistics blocks, which the tests read back as big-endian values. The plain fixture serves the
// SRTS, statistics, arbiter and display tests, each of which brings the device up itself, with or
// without an ATM configuration. A derived fixture adds a four-wheel scheduler group for the
// descriptor tests. Tests that point a registered driver record at local storage copy the record
// first and put it back at the end, since that storage goes away with the test.
class AtmServices : public AtmTest {
protected:
    static ZV_handle upi_port(ZV_U32 index) { return zvi::handle_make(ZVI_HANDLE_PORT, 1, 0, index); }
    // Device 4 is the lowest number the set accepts, so the probe itself is a valid call. It has a
    // side effect: it stores 0 for device 4, a value the test does not look at.
    static bool lock_free() { return ZVI_RegistryGlobalLockGet() && ZV_SrtsDeviceSet(upi_port(0), 4, 0) == ZV_OK; }
};

TEST_F(AtmServices, SrtsDevicesBeforeAndAfterTheirTable)
{
    ASSERT_TRUE(up(&config_)) << std::hex << status();
    ZVI_atm_srts &srts = atm()->srts[0];
    // Device numbers run from 4 to 19 and are stored from index 0, so device 5 lands in value[1].
    EXPECT_EQ(ZV_OK, ZV_SrtsDeviceSet(upi_port(0), 5, 0xAB));
    EXPECT_EQ(0xABu, srts.value[1]); /* only the host copy before the table */
    ZV_U32 v = 0;
    {
        zdrv_test::ErrorCapture errors;
        // Before the commit there is no table to read, so the get fails even for the device that
        // was just set. Numbers 3 and 20 sit just outside the valid range, and a bad port index
        // gives a different code.
        EXPECT_EQ(err(ZV_ERR_SRTS_DEVICE), ZV_SrtsDeviceGet(upi_port(0), 5, &v));
        EXPECT_EQ(err(ZV_ERR_SRTS_DEVICE), ZV_SrtsDeviceSet(upi_port(0), 3, 1));
        EXPECT_EQ(err(ZV_ERR_SRTS_DEVICE), ZV_SrtsDeviceSet(upi_port(0), 20, 1));
        EXPECT_EQ(err(ZV_ERR_ZDRV), ZV_SrtsDeviceSet(upi_port(4), 5, 1));
        // One report for each of the four refusals, so no path reports twice or stays silent.
        EXPECT_EQ(4u, errors.size());
    }
    EXPECT_TRUE(lock_free()); /* every refusal let the lock go */

    // The commit carries the host copy into the table, so the 0xAB set earlier shows up in word 1.
    // The checks through srts.table.host must come after it.
    ASSERT_EQ(ZV_OK, ZVI_SrtsDevicesCommit(0, nullptr, &srts, nullptr));
    ASSERT_EQ(1u, srts.committed & 1u);
    EXPECT_EQ(0xABu, zvl_be_load32(srts.table.host + 4 * 1));
    EXPECT_EQ(0u, zvl_be_load32(srts.table.host + 4 * 17));
    // The table has two halves: a set writes word device - 4, a get reads word device + 12. For
    // device 5 these are words 1 and 17, so the get returns 0x5150 and not the 0xAB that was set.
    zvl_be_store32(srts.table.host + 4 * (12 + 5), 0x5150); /* the firmware's word */
    EXPECT_EQ(ZV_OK, ZV_SrtsDeviceGet(upi_port(0), 5, &v));
    EXPECT_EQ(0x5150u, v);
    // The highest device, 19, goes to word 15, the last one before the half that gets read.
    EXPECT_EQ(ZV_OK, ZV_SrtsDeviceSet(upi_port(0), 19, 0x77));
    EXPECT_EQ(0x77u, zvl_be_load32(srts.table.host + 4 * 15));
}

TEST_F(AtmServices, SrtsWithoutAnAtmModule)
{
    ASSERT_TRUE(up(nullptr)) << std::hex << status();
    zdrv_test::ErrorCapture errors;
    // With no ATM configuration the port check fails first, so even a valid port and device number
    // give ZV_ERR_PORT; a device handle gets the same answer.
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_SrtsDeviceSet(upi_port(0), 5, 1));
    EXPECT_EQ(err(ZV_ERR_PORT), ZV_SrtsDeviceSet(zvi::handle_make(ZVI_HANDLE_DEVICE, 1, 0, 0), 5, 1));
}

TEST_F(AtmServices, ExternalPhyStatistics)
{
    ASSERT_TRUE(up(&config_)) << std::hex << status();
    alignas(8) ZV_U8 entry[64] = {};
    const uintptr_t e = reinterpret_cast<uintptr_t>(entry);
    ZV_stats_upi_atm stats{};
    ZV_U32 *block = stats.rx_cells;
    // Stores one snapshot of the raw counters and folds it into the statistics block. The block is
    // not cleared between calls, so the expected values depend on all the calls before them.
    auto put = [&](ZV_U32 clp0, ZV_U32 unknown, ZV_U32 clp1, ZV_U16 gfc, ZV_U32 idle) {
        zvl_be_store32(e + 0, clp0);
        zvl_be_store32(e + 4, unknown);
        zvl_be_store32(e + 8, clp1);
        zvl_be_store16(e + 12, gfc);
        zvl_be_store32(e + 48, idle);
        ZVI_ExtPhyStatsGet(block, e, 0);
    };
    feature(148, false);
    put(0xFFFFFFF0u, 0x111, 5, 0xFFF0, 9);
    // Each total is a pair of words, high word first. CLP0 goes from 0xFFFFFFF0 to 0x10, a step of
    // 0x20 across the 32-bit wrap, which gives high 1 and low 0x10. The total of received cells
    // adds CLP1's 6 to that, giving 1 and 0x16.
    put(0x10, 0x222, 6, 0x0010, 10);
    EXPECT_EQ(1u, stats.rx_clp0_cells[0]); /* a 32-bit wrap carries into the high word */
    EXPECT_EQ(0x10u, stats.rx_clp0_cells[1]);
    EXPECT_EQ(0u, stats.rx_gfc_cells[0]);
    EXPECT_EQ(0xFFF0u + 0x20u, stats.rx_gfc_cells[1]); /* 0xFFF0 -> 0x0010 adds 0x20 */
    EXPECT_EQ(0u, stats.rx_last_unknown_addr[0]);
    EXPECT_EQ(0x222u, stats.rx_last_unknown_addr[1]); /* replaced, not added */
    EXPECT_EQ(1u, stats.rx_cells[0]);
    EXPECT_EQ(0x16u, stats.rx_cells[1]); /* clp0 + clp1 */
    EXPECT_EQ(10u, stats.tx_idle_cells[1]);
    EXPECT_EQ(0u, stats.ext_phy_counter_1[1]);

    /* with the four further counters the idle word is the first of them */
    feature(148, true);
    // Only the idle word changes, from 10 to 11. The idle total stays at 10 and the further
    // counter takes the full 11, because it starts from 0.
    put(0x10, 0x222, 6, 0x0010, 11);
    EXPECT_EQ(10u, stats.tx_idle_cells[1]);
    EXPECT_EQ(11u, stats.ext_phy_counter_1[1]);
}

class AtmCtd : public AtmServices {
protected:
    // Replaces the registered scheduler's groups with one local group of four valid wheels. The
    // record is copied before it is changed, so the copy holds the driver's own state.
    void SetUp() override
    {
        AtmServices::SetUp();
        ASSERT_TRUE(up(&config_)) << std::hex << status();
        sched_ = zvi::find<zvi::slot::Scheduler>(0);
        saved_ = *sched_;
        group_.kind = ZVI_CW_KIND_ATM;
        group_.count = 4;
        for (ZV_U32 w = 0; w < 4; w++) {
            group_.wheel[w] = 1;
            group_.slots[w] = 8192;
            // The range ends at eight times the slot rate of 100000, that is at eight cells per
            // slot.
            group_.min_rate[w] = 10;
            group_.max_rate[w] = 800000;
            group_.id[w] = (ZV_U8)w;
        }
        group_.slot_rate = 100000;
        group_.fine_rate = 3200000;
        sched_->groups = &group_;
        sched_->atm_wheels = 1;
    }
    // The driver's own scheduler state goes back before the base class tears the device down, so
    // the shutdown does not run on the fixture's group.
    void TearDown() override
    {
        *sched_ = saved_;
        AtmServices::TearDown();
    }
    ZVI_scheduler *sched_ = nullptr;
    ZVI_scheduler saved_{};
    ZVI_cw_group group_{};
};

TEST_F(AtmCtd, PopulateWritesTheWholeDescriptor)
{
    /* a hierarchical group queue of its own UPI device: TPT index TQ + 16 port + 4 device + 16 */
    ZVI_atm_device dev{};
    dev.shaping_mode = ZVI_ATM_SHAPING_ASU_HIER;
    dev.port_kind = ZVI_ATM_PORT_KIND_UPI;
    dev.hier_group = 5;
    dev.port_index = 1;
    dev.index = 2;
    const ZV_atm_shaping_unshaped weight{8};
    ZVI_atm_ch_params p{};
    p.tq = 1;
    p.cps_mode = ZVI_CPS_COMPUTED;
    p.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
    p.shaping = &weight;
    alignas(8) ZV_U8 ctd[48];
    // The fill makes a word that the call fails to write show up as 0xEEEEEEEE instead of passing
    // as 0.
    memset(ctd, 0xEE, sizeof ctd);
    const uintptr_t c = reinterpret_cast<uintptr_t>(ctd);
    ZV_U32 burst = 0;
    ZV_U16 mode = 0;
    ASSERT_EQ(ZV_OK, ZVI_PopulateCtd(0, nullptr, c, 0x1234, &p, 2, 2, &dev, &burst, &mode, 0, 5, 0));
    // With TQ 1, port 1 and device 2 this is 1 + 16 + 8 + 16 = 41, so the upper half of word 1 is
    // 41 * 4 + 2 = 166.
    const ZV_U32 tpt = 1 + 16 * 1 + 4 * 2 + 16;
    EXPECT_EQ(((tpt * 4 + 2) << 16) | 0x6B07u, zvl_be_load32(c + 4)); /* TQ 1, TQ bit, UPI bit, weighted */
    EXPECT_EQ(0u, zvl_be_load32(c + 0));
    EXPECT_EQ(0x1234u, zvl_be_load32(c + 8));
    EXPECT_EQ(0u, zvl_be_load32(c + 12));
    EXPECT_EQ(0u, zvl_be_load32(c + 16));
    EXPECT_EQ(0u, zvl_be_load32(c + 20));
    EXPECT_EQ(0u, zvl_be_load32(c + 24));
    EXPECT_EQ(0x0000FFFFu, zvl_be_load32(c + 28)); /* no CDVT limit */
    EXPECT_EQ(4u, mode & 4u);

    /* a failing population leaves the descriptor as it was */
    p.tq = 4; /* beyond the UPI port's TQ mode 1 */
    dev.port_tq_mode = 1;
    memset(ctd, 0xEE, sizeof ctd);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_BAD_TRANSMIT_QUEUE), ZVI_PopulateCtd(0, nullptr, c, 1, &p, 2, 2, &dev, &burst, &mode, 0, 5, 0));
    // All 48 bytes are compared, so a refusal after a partial write would fail here.
    for (ZV_U8 b : ctd)
        EXPECT_EQ(0xEEu, b);
}

TEST_F(AtmCtd, ExtensionWeightsAndMarks)
{
    ZVI_mq_record *mq = zvi::find<zvi::slot::MultiQueue>(0);
    ASSERT_NE(nullptr, mq);
    // The blocks array lives on this test's stack, so the record has to be restored before the
    // test returns.
    const ZVI_mq_record saved = *mq;
    ZVI_mq_block blocks[1]{};
    blocks[0].mq_type = ZVI_MQ_KIND_DRR;
    mq->blocks = blocks;
    mq->block_count = 1;
    const ZV_handle h = zvi::handle_make(ZVI_HANDLE_MULTI_QUEUE, 0, 0, 0);
    alignas(8) ZV_U8 ctd[48] = {};
    const uintptr_t c = reinterpret_cast<uintptr_t>(ctd);
    // The queue number goes in at bit 20, so queue 2 gives 0x00200000. The 0xCAFE passed here
    // leaves no trace, since a DRR block carries no cell header.
    EXPECT_EQ(ZV_OK, ZVI_PopulateCtde(nullptr, nullptr, c, h, 2, 0x33, 1, 0, 0xCAFE, 0));
    EXPECT_EQ(0x00200000u, zvl_be_load32(c + 32));
    EXPECT_EQ(0u, zvl_be_load32(c + 36)); /* queue 2 has no weight byte */
    EXPECT_EQ(2u, zvl_be_load32(c + 28) >> 30);
    // Queue 5 has its weight byte at offset 37. Only the low byte of 0x1F44 is kept, and the
    // neighbour at offset 36 stays 0.
    EXPECT_EQ(ZV_OK, ZVI_PopulateCtde(nullptr, nullptr, c, h, 5, 0x1F44, 0, 0, 0, 0));
    EXPECT_EQ(0x44u, ctd[37]);
    EXPECT_EQ(0u, ctd[36]);

    /* a shaped multi-queue in mode 1 carries the cell header and its QTD */
    blocks[0].mq_type = ZVI_MQ_KIND_SHAPED;
    EXPECT_EQ(ZV_OK, ZVI_PopulateCtde(nullptr, nullptr, c, h, 0, 0, 1, 1, 0xCAFE, 0x900));
    EXPECT_EQ(0x000F00FFu, zvl_be_load32(c + 32));
    EXPECT_EQ(0xCAFEu, zvl_be_load32(c + 36));
    EXPECT_EQ(0x900u, zvl_be_load32(c + 40));
    *mq = saved;
}

TEST_F(AtmCtd, DisableWaitsForTheParameterBlock)
{
    alignas(8) ZV_U8 block[48] = {};
    const uintptr_t b = reinterpret_cast<uintptr_t>(block);
    zvl_be_store32(b, 0x80000000u); /* the previous disable still pending */
    zvl_be_store32(b + 4, 0x1111);
    zvl_be_store32(b + 8, 0x2222);
    ZVI_host_cmd_record *hc = zvi::find<zvi::slot::HostCmd>(0);
    ASSERT_NE(nullptr, hc);
    const ZVI_host_cmd_record saved = *hc;
    // Points the host command record at the local block, so the pending bit in its first word is
    // what the disable finds.
    hc->param_host = b;
    hc->param_block = 0x4000;
    ZVI_channel_record ch{};
    ch.state = 4u << 8; /* a channel of TDM port 4 */
    zdrv_test::ErrorCapture errors;
    // The block still belongs to the earlier command while bit 31 is set, so the new disable must
    // fail without writing a word of it.
    EXPECT_EQ(err(ZV_ERR_PREVIOUS_HOST_CMD_FAILED), ZVI_IssueCtdTxDisable(&ch, nullptr, 0x1234, 0, 0x40, ~0u, 0));
    EXPECT_EQ(0x80000000u, zvl_be_load32(b));
    EXPECT_EQ(0x1111u, zvl_be_load32(b + 4)); /* untouched */
    EXPECT_EQ(0x2222u, zvl_be_load32(b + 8));
    *hc = saved;

    /* a requested disable the firmware has not done yet */
    alignas(8) ZV_U8 ctd[32] = {};
    const uintptr_t c = reinterpret_cast<uintptr_t>(ctd);
    // Word 6 holds the disable request and bit 0x80 of word 1 says the channel is still active.
    // The check fails while both are set and passes once the second one clears.
    zvl_be_store32(c + 24, 0x8000);
    zvl_be_store32(c + 4, 0x80);
    EXPECT_EQ(err(ZV_ERR_CH_NOT_DISABLED_BY_DPS), ZVI_CHDCheck(c));
    zvl_be_store32(c + 4, 0);
    EXPECT_EQ(ZV_OK, ZVI_CHDCheck(c));
}

TEST_F(AtmServices, ThreadArbiterBaseOfAPort)
{
    ASSERT_TRUE(up(&config_)) << std::hex << status();
    // A base is four times the arbiter group: group 3 gives port 2 the base 12, and group 5 gives
    // ports 20 and 35 the base 20.
    atm()->upi[2].ta_group = 3;
    atm()->group[ZVI_ATM_LOOKUP_ENET].ta_group = 5;
    struct Case {
        ZV_U32 port, base, code;
    } cases[] = {{2, 12, 0}, {0, 0, 0}, {4, 8, 0}, {19, 8, 0}, {20, 20, 0}, {35, 20, 0}, {1693, 4, 0},
                 {36, 0, ZV_ERR_ZDRV}, {1436, 0, ZV_ERR_ZDRV}, {1949, 0, ZV_ERR_ZDRV}};
    for (const Case &c : cases) {
        // The marker shows that a refused port leaves the caller's variable alone.
        ZV_U32 base = 0xDEAD;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(c.code ? err(c.code) : ZV_status{ZV_OK}, ZVI_AtmPortTaBaseGet(0, c.port, &base)) << c.port;
        EXPECT_EQ(c.code ? 0xDEADu : c.base, base) << c.port;
    }
}

TEST_F(AtmServices, PmDisplayWalksTheEntriesInUse)
{
    ASSERT_TRUE(up(&config_)) << std::hex << status();
    // The entry count is set before the commit, because the table used further down exists only
    // after it.
    atm()->pm_entries = 3;
    ASSERT_EQ(ZV_OK, ZVI_AtmCommit(0));
    ZVI_atm_record *a = atm();
    // A nonzero word 1 in the shadow marks an entry as in use. Entry 1 is left out, so the walk
    // has to step over a gap and not stop at it.
    a->tx_pm.shadow[0].word[1] = 1;
    a->tx_pm.shadow[2].word[1] = 1;
    const uintptr_t e2 = a->tx_pm.table.host + 2 * 16;
    zvl_be_store32(e2 + 0, 0x00030040); /* forward PM and PM on, block size 64 */
    // Laid out like an ATM cell header, with VPI 5 from bit 20 and VCI 33 from bit 4.
    zvl_be_store32(e2 + 4, (5u << 20) | (33u << 4));

    ::testing::internal::CaptureStdout();
    ZVI_PmtsDisplay(0, 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const auto h0 = out.find("0x8c700000"), h2 = out.find("0x8c700002");
    EXPECT_NE(std::string::npos, h0) << out;
    EXPECT_NE(std::string::npos, h2) << out;
    EXPECT_EQ(std::string::npos, out.find("0x8c700001")) << out; /* entry 1 is not in use */
    // The search starts at entry 2's handle, so text printed for entry 0 cannot satisfy it.
    EXPECT_NE(std::string::npos, out.find("ZV_ATMCH_PM_TX_TFPM_ENABLE", h2)) << out;
    EXPECT_NE(std::string::npos, out.find("ZV_ATMCH_PM_TX_ENABLE", h2)) << out;
    EXPECT_EQ(std::string::npos, out.find("Rx PM handle")) << out;

    ::testing::internal::CaptureStdout();
    ZVI_TxPmDisplay(0, zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 5, 0, 2));
    const std::string only = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, only.find("Tx PM handle")) << only;
    EXPECT_EQ(std::string::npos, only.find("Vpi")) << only;

    const ZV_vp_vc_block ranges[] = {{0, 3, 32, 63}};
    ZVI_atm_device dev{};
    dev.ranges = ranges;
    dev.range_count = 1;
    ::testing::internal::CaptureStdout();
    ZVI_AtmVpVcBlockDisplay(&dev, 0);
    ZVI_AtmChannelDisplay(0, 7, ZVI_ATM_VP_LEVEL, 0);
    const std::string blocks = ::testing::internal::GetCapturedStdout();
    for (const char *s : {"Number of VP-VC blocks", "VP-VC block 0", "0 to 3", "32 to 63", "ZV_ATMCH_VP"})
        EXPECT_NE(std::string::npos, blocks.find(s)) << s << "\n" << blocks;
}

} // namespace
