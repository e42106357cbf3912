// A registry with four chips, as driver init leaves it, over a fresh simulated
// chip; chip 0's register window is installed on demand.
#ifndef CAPS_FIXTURE_H
#define CAPS_FIXTURE_H

#include <cstdlib>

#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "zsim_fixture.h"
#include "zsim_identity.h"
#include "zvl_platform.h"

class RegistryTest : public SimTest {
protected:
    static constexpr ZV_U32 kChips = 4;

    void SetUp() override
    {
        SimTest::SetUp();
        ZVI_RegistryClear();
        tables_ = static_cast<ZVI_resource_table *>(std::calloc(kChips, sizeof(ZVI_resource_table)));
        ZVI_RegistryResourcesSet(tables_);
        ZVI_RegistryNZelvanesSet(kChips);
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
    }

    void TearDown() override
    {
        for (ZV_U32 chip = 0; chip < kChips; chip++)
            ZVI_CapabilityRelease(chip);
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
        ZVI_RegistryClear();
        std::free(tables_);
        SimTest::TearDown();
    }

    /* Maps the chip and installs chip 0's register window, as driver init does. */
    void install_register_window() { ASSERT_EQ(ZVI_RegistryRegisterBaseInstall(0, ZVL_RegBaseGet(0)), 0u); }

    zsim::Identity &identity() { return chip.block<zsim::Identity>(); }

private:
    ZVI_resource_table *tables_ = nullptr;
};

#endif
