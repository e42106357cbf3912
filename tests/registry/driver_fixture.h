// A simulated chip with the driver's life cycle around it: every test ends
// with the driver released and the board answers back to the platform's.
#ifndef REGISTRY_DRIVER_FIXTURE_H
#define REGISTRY_DRIVER_FIXTURE_H

#include <string>
#include <vector>

#include "core/system/zvi_driver.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "zdrv.h"
#include "zsim_fixture.h"
#include "zsim_semaphores.h"

/* The errors raised through debug slot 0, in order. */
struct RaisedErrors {
    struct Error {
        std::string file, function;
        ZV_U32 code;
    };
    std::vector<Error> list;
    static RaisedErrors &instance()
    {
        static RaisedErrors r;
        return r;
    }
    static ZV_U32 callback(const char *file, const char *function, ZV_U32, ZV_U32 code)
    {
        instance().list.push_back({file, function, code});
        return 0;
    }
};

class DriverTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        RaisedErrors::instance().list.clear();
        zvi_debug_registry = {};
        zvi_debug_registry.slot[0] = reinterpret_cast<ZV_callback>(RaisedErrors::callback);
    }
    void TearDown() override
    {
        ZVI_DriverBoardAnswersSet(nullptr);
        EXPECT_EQ(ZV_OK, ZV_DriverRelease());
        zvi_debug_registry = {};
        SimTest::TearDown();
    }

    zsim::HwSemaphores &semaphores() { return chip.block<zsim::HwSemaphores>(); }
    bool lock_free() { return !semaphores().held(4); }
    ZVI_registry &reg() { return *ZVI_RegistryGlobalLockGet(); }
    std::vector<RaisedErrors::Error> &raised() { return RaisedErrors::instance().list; }

    /* The chip's capability record as system init fills it. */
    static ::testing::AssertionResult fill_capabilities(ZV_U32 c = 0)
    {
        struct Step {
            const char *name;
            ZV_status (*fill)(ZV_U32);
        };
        static constexpr Step steps[] = {{"ZVI_CapabilityCreate", ZVI_CapabilityCreate},
                                         {"ZVI_CapabilityPlatform", ZVI_CapabilityPlatform},
                                         {"ZVI_CapabilityHwDevice", ZVI_CapabilityHwDevice}};
        for (const Step &step : steps)
            if (ZV_status s = step.fill(c); s != ZV_OK)
                return ::testing::AssertionFailure() << step.name << ": 0x" << std::hex << s;
        return ::testing::AssertionSuccess();
    }
};

#endif
