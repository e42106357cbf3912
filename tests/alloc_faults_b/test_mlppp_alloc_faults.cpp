// A multilink PPP bundle create that runs out of memory at any point gives
// back everything it took: each host allocation, then each chip allocation of
// each bank, is failed in turn; every refusal leaves the heaps, the resource
// table, the system's bundle slots and its sequence-block pool as they were,
// and the create that finally succeeds takes slot 0 again. The sequence
// blocks come from the system's own pool, which is run dry at each class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloc_faults.h"
#include "packet_mlppp/mlppp_fixture.h"
#include "support/error_capture.h"
#include "support/invariants.h"

namespace {

namespace af = zdrv_test::alloc_faults;

class MlpppAllocFaults : public MpTest {
protected:
    void TearDown() override
    {
        af::disarm();
        MpTest::TearDown();
    }
    /* The bundle slots and the sequence blocks the system holds. */
    af::Subject subject(const char *name, std::function<ZV_handle()> create)
    {
        return af::Subject{name, std::move(create), ZV_MpBundleDelete, true, [this] {
                               std::string s = "seq free " + std::to_string(sys().seq_pool.free) + ", slots";
                               for (ZV_U32 w = 0; w < 2; w++)
                                   s += " " + std::to_string(sys().slots[w]);
                               return s;
                           }};
    }
    void fail_all(const af::Subject &s)
    {
        EXPECT_GT(af::fail_host(s), 0u) << s.name << ": the create allocates its record";
        (void)af::fail_each_bank(s);
    }
};

TEST_F(MlpppAllocFaults, BundleGivesEverythingBackAtEachFault)
{
    ZV_device_mp_bundle plain = bundle_config();
    ZV_device_mp_bundle flow = bundle_config();
    flow.flow_mode = 1; /* the packet scheduler's queues */
    fail_all(subject("bundle", [&] { return ZV_MpBundleCreate(port(), &plain); }));
    {
        zdrv_test::ErrorCapture quiet;
        af::arm_host(0);
        const ZV_handle h = ZV_MpBundleCreate(port(), &plain);
        af::disarm();
        EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MP_BUNDLE_UNINITIALIZED), h) << "no memory for the record";
    }
    fail_all(subject("bundle in flow mode 1", [&] { return ZV_MpBundleCreate(port(), &flow); }));
}

/* Five classes: a sequence block each. */
class McmpAllocFaults : public MlpppAllocFaults {
protected:
    ZV_U32 classes() const override { return 5; }
    ZV_pppmux_system pppmux() const override { return ZV_pppmux_system{4, 0, 0, {}}; }
};

TEST_F(McmpAllocFaults, BundleGivesEverythingBackAtEachFault)
{
    ZV_device_mcmp_bundle c{};
    c.mp = bundle_config();
    c.num_classes = 5;
    c.tx_poll_rate = 4;
    fail_all(subject("multiclass bundle", [&] { return ZV_McmpBundleCreate(port(), &c); }));
}

/* The sequence blocks come from the system's own pool: with k < 5 blocks
   left the create is refused at class k, and the blocks of the classes
   before it, the record and the slot are given back. */
TEST_F(McmpAllocFaults, SequencePoolRunningOutAtEachClass)
{
    ZV_device_mcmp_bundle c{};
    c.mp = bundle_config();
    c.num_classes = 5;
    c.tx_poll_rate = 4;
    const af::Subject s = subject("multiclass bundle", [&] { return ZV_McmpBundleCreate(port(), &c); });
    std::vector<void *> held;
    while (sys().seq_pool.free > 0)
        held.push_back(ZVI_PoolAlloc(&sys().seq_pool));
    for (ZV_U32 left = 0; left < 5; left++) {
        SCOPED_TRACE(testing::Message() << left << " blocks left");
        const zdrv_test::HeapUsage chip_before = zdrv_test::heap_usage();
        const std::string before = s.state();
        const std::size_t host_before = af::host_bytes();
        {
            zdrv_test::ErrorCapture quiet;
            EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_ZDRV), s.create());
        }
        EXPECT_EQ(before, s.state());
        if (af::host_bytes_exact()) {
            EXPECT_EQ(host_before, af::host_bytes()) << "the bundle record kept";
        }
        EXPECT_EQ(nullptr, ZVI_MpBundleOf(0, 0));
        EXPECT_EQ(0u, zvi::ChipContext::of(0).entry(ZVI_RES_MLPPP_BUNDLE_FIRST).state);
        EXPECT_TRUE(zdrv_test::heaps_balanced(chip_before));
        ZVI_PoolFree(&sys().seq_pool, held.back());
        held.pop_back();
    }
    const ZV_handle b = s.create();
    EXPECT_EQ(bundle_handle(0), b) << "five blocks are enough";
    EXPECT_EQ(0u, sys().seq_pool.free);
    EXPECT_EQ(ZV_OK, ZV_MpBundleDelete(b));
    for (void *block : held)
        ZVI_PoolFree(&sys().seq_pool, block);
}

} // namespace
