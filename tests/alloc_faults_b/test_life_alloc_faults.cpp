// A whole life of the driver (driver init, system init of chip 0 with
// bridgedemo's context, commit, release) with one allocation failed: each
// host allocation of the life in turn, then each chip allocation of each
// bank the life takes memory from. Whichever call is refused answers an
// error and leaves the driver able to go on: a refused driver init leaves no
// driver; a refused system init gives back the chip memory its steps took,
// is made again and goes through, and the commit after it too (refused at
// its last step, the display records, it leaves the chip initialised and the
// commit follows); a refused commit is released. After the release the
// driver holds none of the host blocks it took in the lives (watched under
// AddressSanitizer), and the next life comes up as the first did.
//
// Each step is a whole life: tens of seconds in all, so the program has a
// label of its own (long).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "support/alloc_faults.h"
#include "support/error_capture.h"
#include "support/full_road.h"
#include "support/invariants.h"
#include "system/system_fixture.h"

namespace {

namespace af = zdrv_test::alloc_faults;

class LifeAllocFaults : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        chip.set_write_log_limit(0); /* nothing here reads the register log */
    }
    void TearDown() override
    {
        af::disarm();
        SystemTest::TearDown();
    }

    /* The life under `arm`; "" when every call answered ZV_OK, else the name
       of the refused call after the driver was brought back to none (the
       refusal's own retry or release made on the way). */
    std::string life(const std::function<void()> &arm)
    {
        ZV_context ctx = default_context();
        std::string refused;
        ZV_status s = ZV_OK;
        std::vector<ZV_U32> left; /* on each bank after the driver init */
        {
            zdrv_test::ErrorCapture quiet;
            arm();
            s = ZV_DriverInit();
            if (s != ZV_OK)
                refused = "ZV_DriverInit";
            if (refused.empty())
                left = banks_left();
            if (refused.empty() && (s = ZV_SysInit(0, &ctx)) != ZV_OK)
                refused = "ZV_SysInit";
            if (refused.empty() && (s = ZV_SysCommit()) != ZV_OK)
                refused = "ZV_SysCommit";
            af::disarm();
        }
        if (refused.empty()) {
            EXPECT_EQ(ZV_OK, ZV_DriverRelease());
            return refused;
        }
        EXPECT_TRUE(ZV_ERROR_P(s)) << refused;
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << refused;
        if (refused == "ZV_DriverInit") {
            EXPECT_EQ(ZVI_STATE_NONE, ZVI_RegistryGlobalLockState());
        } else if (refused == "ZV_SysInit") {
            if ((ZVI_RegistryGlobalLockResourcesState(0) & 1u) == 0) {
                EXPECT_EQ(left, banks_left()) << "chip memory kept by the refused system init";
                EXPECT_EQ(ZV_OK, ZV_SysInit(0, &ctx)) << "the retry of a refused system init";
            }
            EXPECT_EQ(ZV_OK, ZV_SysCommit()) << "the commit after the system init";
        } else {
            EXPECT_EQ(ZVI_STATE_COMMIT_FAILED, ZVI_RegistryGlobalLockState());
        }
        EXPECT_EQ(ZV_OK, ZV_DriverRelease()) << refused;
        EXPECT_EQ(ZVI_STATE_NONE, ZVI_RegistryGlobalLockState());
        return refused;
    }

    /* Lives with the fault at step 0, 1, ... until one goes through whole;
       each leaves the host heap as it found it. Answers the refused lives. */
    ZV_U32 lives(const std::function<void(ZV_U32)> &arm)
    {
        zdrv_test::HostBlockWatch watch;
        for (ZV_U32 step = 0; step < kLastStep; step++) {
            SCOPED_TRACE(testing::Message() << "fault at step " << step);
            const std::string refused = life([&] { arm(step); });
            if (refused.empty()) {
                EXPECT_EQ("", watch.kept()) << "host blocks the driver kept after its refused lives";
                return step;
            }
        }
        ADD_FAILURE() << "no life went through";
        return kLastStep;
    }

    static constexpr ZV_U32 kLastStep = 2000;
};

TEST_F(LifeAllocFaults, EachHostAllocationOfALifeRefusedInTurn)
{
    (void)life([] {}); /* what the process makes once, made */
    EXPECT_GT(lives(af::arm_host), 0u);
}

TEST_F(LifeAllocFaults, EachChipAllocationOfALifeRefusedInTurn)
{
    (void)life([] {});
    const std::vector<ZV_U32> taking = banks_taking(default_context(), true);
    ASSERT_FALSE(taking.empty());
    ZV_U32 refused = 0;
    for (ZV_U32 v : taking) {
        SCOPED_TRACE(testing::Message() << "bank " << v);
        refused += lives([v](ZV_U32 step) { ZVI_MemoryTestFailAfter(v, step); });
    }
    EXPECT_GT(refused, 0u);
}

} // namespace
