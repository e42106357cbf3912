// A simulated chip with the driver's life cycle around it: every test ends
// with the driver released and the board answers back to the platform's.
// Errors raised through debug slot 0 are collected in order (raised()).
#ifndef REGISTRY_DRIVER_FIXTURE_H
#define REGISTRY_DRIVER_FIXTURE_H

#include <optional>

#include "core/system/zvi_driver.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "support/error_capture.h"
#include "zdrv.h"
#include "zsim_fixture.h"
#include "zsim_semaphores.h"

class DriverTest : public SimTest {
protected:
    void SetUp() override;
    void TearDown() override;

    zsim::HwSemaphores &semaphores() { return chip.block<zsim::HwSemaphores>(); }
    bool lock_free() { return !semaphores().held(4); }
    ZVI_registry &reg() { return *ZVI_RegistryGlobalLockGet(); }
    zdrv_test::ErrorCapture &raised() { return *errors_; }

    /* The chip's capability record as system init fills it. */
    static ::testing::AssertionResult fill_capabilities(ZV_U32 c = 0);

private:
    std::optional<zdrv_test::ErrorCapture> errors_;
};

#endif
