// A multilink Frame Relay bundle create, and the create of its bundle device,
// under memory faults: each host allocation, then each chip allocation of
// each bank, is failed in turn. Every refusal leaves the heaps, the resource
// table, the module's free bundle records and the system's bundle count as
// they were, and the create that succeeds gives the clean call's handle.
// (A bundle's record and its device's record are laid out by the commit, so
// both creates are expected to get through every fault.)
#include <gtest/gtest.h>

#include <string>

#include "support/alloc_faults.h"
#include "packet_mfr/mfr_fixture.h"
#include "zdrv_device.h"

namespace {

namespace af = zdrv_test::alloc_faults;

class MfrAllocFaults : public MfrCommitted {
protected:
    void TearDown() override
    {
        af::disarm();
        MfrCommitted::TearDown();
    }
    static std::string bundles()
    {
        const ZVI_mfr_module *m = module();
        return "bundles " + std::to_string(m->systems[1]->bundle_count) + ", free records " +
               std::to_string(m->bundle_lifo->free) + " from " + std::to_string(m->bundle_lifo->head);
    }
};

TEST_F(MfrAllocFaults, BundleAndItsDeviceGiveEverythingBackAtEachFault)
{
    const ZV_mfr_bundle c = bundle_config();
    const af::Subject bundle{"bundle", [&] { return ZV_MfrBundleCreate(system_handle(1), &c); }, ZV_MfrBundleDelete,
                             true, bundles};
    (void)af::fail_host(bundle);
    (void)af::fail_each_bank(bundle);

    const ZV_handle b = ZV_MfrBundleCreate(system_handle(1), &c);
    ASSERT_FALSE(ZV_ERROR_P(b)) << std::hex << b;
    ZV_device_mfr_fr d{};
    d.tq_types[0] = d.tq_types[1] = d.tq_types[2] = d.tq_types[3] = 1;
    d.max_sdu = 16320;
    d.rx_qnode = fr_host_;
    const af::Subject device{"bundle device", [&] { return ZV_DeviceCreate(b, 0, 12, &d); }, ZV_DeviceDelete, true,
                             [b] { return bundles() + ", device " + std::to_string(bundle_record(b).device != nullptr); }};
    (void)af::fail_host(device);
    (void)af::fail_each_bank(device);
    EXPECT_EQ(ZV_OK, ZV_MfrBundleDelete(b));
}

} // namespace
