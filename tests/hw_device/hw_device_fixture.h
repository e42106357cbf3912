// A chip after driver init with its capability record filled (four buses,
// twelve engines, four engine groups), as the hardware-device record finds it
// at system init. The simulated board has switched every bus monitor on.
#ifndef HW_DEVICE_FIXTURE_H
#define HW_DEVICE_FIXTURE_H

#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_device_reset.h"
#include "registry/driver_fixture.h"
#include "zsim_hw_device.h"

constexpr ZV_status hw_device_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class HwDeviceTest : public DriverTest {
protected:
    using Monitors = zsim::HostBusMonitors;

    void SetUp() override
    {
        DriverTest::SetUp();
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        ASSERT_TRUE(fill_capabilities());
        for (ZV_U32 k = 0; k < ZVI_CAP_ZELCORES; k++)
            ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_ZELCORE_AVAILABLE, k, 1));
        ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_ZELHIVE_LIMIT, 4));
        for (ZV_U32 bus = 0; bus < 4; bus++)
            ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_BUS_AVAILABLE, bus, 1));
        raised().clear();
        chip.clear_writes();
    }

    Monitors &monitors() { return chip.block<zsim::HostBusMonitors>(); }
    zsim::HostBusStatus &status() { return chip.block<zsim::HostBusStatus>(); }
    ZV_U32 peek(ZV_U32 offset) { return chip.peek(zsim::REGISTERS, offset); }
    void poke(ZV_U32 offset, ZV_U32 value) { chip.poke(zsim::REGISTERS, offset, value); }
    void zmm_absent(ZV_U32 bus) { ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_BUS_AVAILABLE, bus, 0)); }

    static ZVI_hw_device *device()
    {
        return static_cast<ZVI_hw_device *>(ZVI_RegistryResourceEntryGet(0, ZVI_RES_HW_DEVICE)->object);
    }
    ZV_U32 raised_code(size_t i = 0) { return i < raised().size() ? raised()[i].code : 0; }
};

#endif
