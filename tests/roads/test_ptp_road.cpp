// PTP and the diagnostics on a live chip, as an application plays them on a
// committed chip whose PTP module was set up before the commit: the
// Ethernet and host objects, time stamps on the Ethernet device, a clock
// domain and a master port; the port's statistics and the domain's time
// read, the displays' sinks set to memory, and the utility library's
// commands run against the live chip (the bus map, the version, a core
// snapshot); then everything deleted in reverse. The snapshot takes no
// driver lock: afterwards every hardware semaphore is free and a driver
// call answers at once. Played twice in one process: the second round
// answers as the first did, and after each every FIFO, pool, bank and heap
// count is back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "roads/road_counts.h"
#include "support/full_road.h"
#include "zsim_semaphores.h"

namespace {

using Family = zdrv_test::FullRoad::Family;

class PtpRoad : public FullRoadTest {
protected:
    void SetUp() override
    {
        FullRoadTest::SetUp();
        ASSERT_TRUE(road().init());
        ASSERT_TRUE(road().prepare());
        ASSERT_TRUE(road().commit());
        char pattern[] = "/tmp/zdrv-road-core-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override
    {
        const std::string rm = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(0, std::system(rm.c_str()));
        FullRoadTest::TearDown();
    }

    void play(zdrv_roads::Log &log)
    {
        EXPECT_TRUE(road().build(Family::Enet, log.answer()));
        EXPECT_TRUE(road().build(Family::Ptp, log.answer()));
        const zdrv_test::FullRoad::Handles &r = road().h;

        ZV_ptp_port_stats stats{};
        log("PTP port statistics", ZV_PtpStatistics(r.ptp_port, &stats));
        ZV_U16 high = 0;
        ZV_U32 low = 0, ns = 0;
        log("PTP domain time", ZV_PTPTSRead(r.ptp_domain, &high, &low, &ns));

        /* The displays need the dump module, which the driver does not carry:
           they say so, once, in the sink. */
        char shown[256] = {};
        const ZV_display_destination memory{0, nullptr, shown, sizeof shown};
        const ZV_status no_dump = ZV_STATUS_OF(ZV_ERR_DISPLAY_REQUIRE_MODULES_DUMP_AND_DISPLAY);
        log.refused("display into memory", no_dump, ZV_Display(0, r.ptp_port, 0, &memory));
        EXPECT_NE(nullptr, std::strstr(shown, "ZV_Display requires MODULE_DUMP"));
        log.refused("display", no_dump, ZV_Display(0, r.ptp_port, 0, nullptr));

        for (const char *command : {"bmap", "ver"})
            log.quiet(std::string("zeltools ") + command, [command] { return ZVU_ZeltoolsCall(command); });
        log.quiet("zeltools core", [this] { return ZVU_ZeltoolsCall(("core " + dir_ + "/live.elf").c_str()); });
        const zsim::HwSemaphores &sem = zsim::Chip::instance().block<zsim::HwSemaphores>();
        for (unsigned n = 0; n < 8; n++)
            EXPECT_FALSE(sem.held(n)) << "semaphore " << n << " after the snapshot";
        log("PTP port statistics after the snapshot", ZV_PtpStatistics(r.ptp_port, &stats));

        EXPECT_TRUE(road().tear_down(Family::Ptp, log.answer()));
        EXPECT_TRUE(road().tear_down(Family::Enet, log.answer()));
    }

    std::string dir_;
};

TEST_F(PtpRoad, TwoRoundsAnswerAlikeAndGiveEverythingBack)
{
    zdrv_roads::play_twice([this](zdrv_roads::Log &log) { play(log); });
}

} // namespace
