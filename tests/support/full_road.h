// The full road: one simulated chip brought up with every subsystem in use,
// through the public calls as an application makes them, for the tests that
// need live objects of any kind (the abuse table, the allocation-failure
// rows) and as a system test of its own (everything up together, a frame
// and an event, everything released, nothing kept).
//
//     class MyTest : public FullRoadTest {};
//     TEST_F(MyTest, X) {
//         ASSERT_TRUE(road().up());            // driver init .. objects after the commit
//         ZV_ImaGroupRestart(road().h.ima_group);
//         ASSERT_TRUE(road().release());       // ZV_DriverRelease
//     }
//
// Phases (each a list of named steps; the first refused step ends the phase
// and is named in the failure with its status and the error raised):
//   init()     ZV_DriverInit, ZV_SysInit with ATM and interworking records
//   prepare()  ports, devices, pools, queue nodes, modules, features and the
//              systems that must exist before the commit
//   commit()   ZV_SysCommit
//   build()    channels, interworking systems, aggregations, bindings,
//              groups, bundles, links and the rest made after the commit
//   run()      enables, a frame sent through the simulated host I/O, an
//              event served
//   release()  ZV_DriverRelease
// up() runs init() .. build(). Each phase can be run on its own in order, so
// a test stops wherever it wants the chip (after init, after the commit, ...).
//
// Variants: the main road carries everything that shares one chip; the iTDM
// road carries the iTDM flows instead of the CESoP pseudowires and clock
// recovery, which take the TDM lines' transparent areas in a way the iTDM
// system cannot share (see full_road.cpp).
//
// The road's configuration records belong to it and live as long as it.
#ifndef ZDRV_TEST_FULL_ROAD_H
#define ZDRV_TEST_FULL_ROAD_H

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/system_fixture.h"
#include "zdrv.h"

namespace zsim {
class HostIo;
}

namespace zdrv_test {

class FullRoad {
public:
    enum class Variant { Main, Itdm };

    explicit FullRoad(Variant v = Variant::Main);
    ~FullRoad();
    FullRoad(const FullRoad &) = delete;
    FullRoad &operator=(const FullRoad &) = delete;

    Variant variant() const { return variant_; }

    ::testing::AssertionResult init();
    ::testing::AssertionResult prepare();
    ::testing::AssertionResult commit();
    ::testing::AssertionResult build();
    ::testing::AssertionResult run();
    ::testing::AssertionResult release();
    /* init() .. build(). */
    ::testing::AssertionResult up();

    /* The context handed to ZV_SysInit (its records are the road's). */
    const ZV_context &context() const { return context_; }

    /* Every handle the road made, by what it is; 0 for what the variant
       does not make. */
    struct Handles {
        /* Ethernet bridge (bridgedemo's objects) */
        ZV_handle enet_port = 0, enet_device = 0, enet_rx = 0, enet_tx = 0;
        ZV_handle host_port = 0, host_device = 0, host_rx = 0, host_tx = 0;
        ZV_handle bridge = 0, bport_host = 0, bport_enet = 0, agg_host = 0, agg_enet = 0;
        ZV_handle iw_pool = 0, iw_qnode = 0, host_pool = 0, ring_pool = 0, host_qnode = 0, mc_qnode = 0;

        /* ATM on TDM line kAtmPort */
        ZV_handle atm_port = 0, atm_device = 0;
        ZV_handle aal5_tx = 0, aal5_rx = 0, aal0_tx = 0, aal0_rx = 0, oam_rx = 0;
        ZV_handle aal1_tx = 0, aal1_rx = 0, ces_qnode = 0;
        ZV_handle aal2_cps_tx = 0, aal2_cps_rx = 0, aal2_cid_group = 0, aal2_cid = 0;
        ZV_handle vc_group = 0, aal0_group = 0, upc_channel = 0;
    } h;

    /* The TDM lines and UPI ports the road uses. */
    static constexpr ZV_U32 kAtmPort = 4;

private:
    struct Step {
        std::string name;
        std::function<ZV_status()> run;
    };
    ::testing::AssertionResult walk(const char *phase, const std::vector<Step> &steps);
    /* A create's answer as a status: OK when it gave a handle. */
    static ZV_status made(ZV_handle &out, ZV_handle h);

    void add_init(std::vector<Step> &s);
    void add_enet_prepare(std::vector<Step> &s);
    void add_atm_prepare(std::vector<Step> &s);
    void add_enet_build(std::vector<Step> &s);
    void add_atm_build(std::vector<Step> &s);
    void add_enet_run(std::vector<Step> &s);

    Variant variant_;
    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pc_table_;
    ZV_int_queue_table queues_{};
    ZV_iw_global iw_{};
    ZV_atm_global atm_{};
    ZV_context context_{};
    std::unique_ptr<zsim::HostIo> host_io_;

    /* records that calls keep pointers to, or that must outlive a step */
    ZV_U32 dfc_info_[4] = {6, 1, 0, 0};
    ZV_U32 wfq_[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    ZV_tx_binding host_binding_{0, 0, 0, 0, 255, nullptr};
    std::deque<std::vector<ZV_tdm_slotgroup>> slotgroups_;
    std::deque<std::vector<ZV_tdm_slot_range>> ranges_;
    ZV_vp_vc_block vp_vc_[2] = {{0, 1, 32, 63}, {0xFFFF, 0, 0, 0}};
    ZV_atm_shaping_unshaped unshaped_{1};
};

/* The driver's host blocks allocated while a watch runs and still held when
   it stops (allocation hooks of the address sanitizer; elsewhere the watch
   sees nothing and says so). A block counts as the driver's when its
   allocation stack passes through the driver's sources or the platform
   layer and was not made by the simulated chip itself, whose models keep
   logs and grow their tables as they please.

       zdrv_test::HostBlockWatch watch;
       ... bring the driver up and release it ...
       EXPECT_EQ("", watch.kept());      // each kept block with its stack */
class HostBlockWatch {
public:
    HostBlockWatch();
    ~HostBlockWatch();
    HostBlockWatch(const HostBlockWatch &) = delete;
    HostBlockWatch &operator=(const HostBlockWatch &) = delete;
    /* Whether this build can watch (an address-sanitizer build). */
    static bool available();
    /* Stops watching: the driver's blocks still held, one per paragraph
       with its size and allocation stack; empty when none. */
    std::string kept();
};

/* A test on the full road: the driver is released at the end whatever
   phase the test left it in. */
class FullRoadTest : public SystemTest {
protected:
    FullRoad &road() { return *road_; }
    /* A road of another variant in place of the main one (before up()). */
    void use(FullRoad::Variant v) { road_ = std::make_unique<FullRoad>(v); }
    void TearDown() override
    {
        road_.reset();
        SystemTest::TearDown();
    }

private:
    std::unique_ptr<FullRoad> road_ = std::make_unique<FullRoad>();
};

} // namespace zdrv_test

using zdrv_test::FullRoadTest;

#endif
