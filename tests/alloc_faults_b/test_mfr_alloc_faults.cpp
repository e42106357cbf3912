// A multilink Frame Relay bundle create, and the create of its bundle device,
// under memory faults: each host allocation, then each chip allocation of
// each bank, is failed in turn. Every refusal leaves the heaps, the resource
// table, the module's free bundle records and the system's bundle count as
// they were, and the create that succeeds gives the clean call's handle.
// (A bundle's record and its device's record are laid out by the commit, so
// both creates are expected to get through every fault.) And the commit
// that lays those records out, refused after it made them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/alloc_faults.h"
#include "packet_mfr/mfr_fixture.h"
#include "zdrv_device.h"
#include "zsim.h"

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

namespace {

namespace af2 = zdrv_test::alloc_faults;

/* The multilink commit refused after it made the bundle device records
   (their records are made by the commit and freed with the module): the
   driver's release frees them too, and a whole refused life gives back the
   host memory it took. */
class MfrCommitRefused : public MfrCommitted {
protected:
    void SetUp() override
    {
        MfrTest::SetUp(); /* each try below brings its own driver up */
        if (!HasFatalFailure()) {
            ASSERT_EQ(ZV_OK, ZV_DriverRelease());
        }
    }
    void TearDown() override
    {
        af2::disarm();
        ZVI_SysCommitObserverSet(nullptr);
        MfrCommitted::TearDown();
    }

    /* The fault of a try, set when the packet commit (which runs the
       multilink commit) starts. */
    static inline std::function<void()> arm_;
    static void observe(ZV_U32, const char *step)
    {
        if (std::string(step) == "ZVI_PktCommit" && arm_)
            arm_();
    }

    struct Life {
        bool committed = false;
        ZV_U32 records = 0; /* bundle device records the refused commit had made */
        ZV_status released = ZV_OK;
    };
    /* One driver life whose commit meets `arm`; released at its end. */
    Life life(const std::function<void()> &arm)
    {
        Life out;
        zsim::install_and_reset();
        zdrv_test::ErrorCapture quiet;
        if (!sys_init(mfr_context())) {
            ADD_FAILURE() << std::hex << status();
            return out;
        }
        prepare();
        arm_ = arm;
        ZVI_SysCommitObserverSet(observe);
        out.committed = commit();
        ZVI_SysCommitObserverSet(nullptr);
        af2::disarm();
        arm_ = nullptr;
        if (const ZVI_mfr_module *m = module(); m && !out.committed)
            for (ZV_U32 i = 0; i < m->total_bundles; i++)
                out.records += zvi::ChipContext::of(0).entry(ZVI_MFR_DEVICE_FIRST + i).object != nullptr;
        out.released = ZV_DriverRelease();
        return out;
    }
};

TEST_F(MfrCommitRefused, TheReleaseFreesTheBundleDeviceRecordsTheCommitMade)
{
    if (!af2::host_bytes_exact())
        GTEST_SKIP() << "the host's live bytes are exact only under the address sanitizer";
    ASSERT_TRUE(life({}).committed) << "a clean life first";
    struct Fault {
        const char *what;
        std::function<void(ZV_U32)> arm;
    };
    const Fault faults[] = {
        {"a host allocation", [](ZV_U32 n) { af2::arm_host(n); }},
        {"a chip allocation of the DLCI hash's bank",
         [](ZV_U32 n) { ZVI_MemoryTestFailAfter(ZVI_MemoryVbankOfVirtualBus(ZVI_MemoryMapGet(0), 21), n); }},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.what);
        /* Each allocation of the packet commit refused in turn, up to the
           first refusal that comes after the records were made. */
        bool met = false;
        for (ZV_U32 n = 0; n < af2::kLastStep && !met; n++) {
            SCOPED_TRACE(n);
            const std::size_t before = af2::host_bytes();
            const Life l = life([&f, n] { f.arm(n); });
            ASSERT_FALSE(l.committed) << "the commit got through before the records were made";
            EXPECT_EQ(ZV_OK, l.released);
            if (l.records == 0)
                continue;
            met = true;
            EXPECT_EQ(before, af2::host_bytes()) << l.records << " bundle device records kept after the release";
        }
        EXPECT_TRUE(met);
    }
}

} // namespace
