// Every subsystem brought up together on one simulated chip, run and
// released: the road comes up, a frame and an event pass, the release
// leaves the registry consistent, and the same road comes up again with the
// same handles and gives back every host block the driver took for it
// (watched where the build can watch).
#define ZVI_SOURCE "../tests/full_road/test_full_road"
#include <gtest/gtest.h>

#include <cstring>

#include "support/full_road.h"
#include "support/invariants.h"
#include "zsim.h"

namespace {

class FullRoadLife : public FullRoadTest {};

TEST_F(FullRoadLife, ComesUpRunsAndReleasesWithNothingKept)
{
    ASSERT_TRUE(road().up());
    const zdrv_test::FullRoad::Handles first = road().h;
    ASSERT_TRUE(road().run());
    ASSERT_TRUE(road().release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    zsim::install_and_reset();

    /* The second road is watched: what the driver keeps for good it took
       on the first (tables resolved once, containers that keep their room). */
    zdrv_test::FullRoad again;
    zdrv_test::HostBlockWatch watch;
    ASSERT_TRUE(again.up());
    EXPECT_EQ(0, std::memcmp(&first, &again.h, sizeof first)) << "the same road gives the same handles";
    ASSERT_TRUE(again.run());
    ASSERT_TRUE(again.release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
    EXPECT_EQ("", watch.kept()) << "host blocks the driver kept after its release";
}

} // namespace
