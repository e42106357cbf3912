// A simulated chip taken through the system life cycle: the context that
// bridgedemo passes to ZV_SysInit (one chip, three queue nodes, four pools,
// four event queues of {10, 1}, its virtual-bus table, no ATM, an
// interworking configuration) with the stand-in firmware image, and the
// commit. Tests of anything created between system init and commit, or used
// after the commit, start from it:
//
//     class MyTest : public SystemTest {};
//     TEST_F(MyTest, X) {
//         ZV_context ctx = default_context();
//         ASSERT_TRUE(sys_init(ctx)) << std::hex << status();   // driver init + ZV_SysInit(0)
//         ... create things ...
//         ASSERT_TRUE(commit()) << std::hex << status();        // ZV_SysCommit
//     }
//
// The context's records (image, program-counter table, event-queue table,
// interworking configuration) belong to the fixture and live as long as the
// test; a copy of the context may be changed freely.
#ifndef SYSTEM_FIXTURE_H
#define SYSTEM_FIXTURE_H

#include <array>
#include <vector>

#include "core/system/zvi_sys_commit.h"
#include "firmware/dps_image_builder.h"
#include "memory/memory_fixture.h"
#include "zdrv_iw.h"
#include "zdrv_system.h"

class SystemTest : public MemoryTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* bridgedemo's virtual-bus table: bus 0 parameter, 1 packet, 2 internal,
       3 host, 5 none; every bank 0. */
    static std::array<ZV_bus_bank, ZV_VIRTUAL_BUSES> bridgedemo_buses();

    /* The context bridgedemo passes, with the fixture's stand-in firmware. */
    virtual ZV_context default_context();

    /* ZV_DriverInit when no driver is up, then ZV_SysInit(chip, ctx); true on
       success. status() is the status of the last call. */
    bool sys_init(ZV_context ctx, ZV_U32 chip_index = 0);

    /* ZV_SysCommit; true on success. */
    bool commit();

    /* Bytes left on every registered virtual bank (1 .. count), bump banks
       included. */
    static std::vector<ZV_U32> banks_left();
    /* The virtual banks a clean life of `ctx` on chip 0 takes chip memory
       from: driver init, system init (and commit when `committed`), each
       bank's bytes left compared before and after; the driver released
       again. Empty when the life does not come up. */
    std::vector<ZV_U32> banks_taking(ZV_context ctx, bool committed);

    ZV_status status() const { return last_; }
    ZV_U32 state() const { return ZVI_RegistryGlobalLockState(); }

    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pc_table_;
    ZV_int_queue_table queues_{};
    /* bridgedemo's interworking configuration: 40 aggregations, one bridging
       system, one VLAN priority map, 1,000 background entries, host port
       limits {1, 0, 0, 1}, policer mode 1, statistics bundles, flow and
       aggregation statistics, MFC, learning, port flow mode, 4 interworking
       ports, one multicast group of 8 members, 32 UPPT entries, one policer.
       Its tables fit the default buses. */
    static ZV_iw_global bridgedemo_iw();
    /* A small bridging system: 16 flows, hash codes 10, gap 64, 4 bridge
       ports. */
    static ZV_iw_sys_bridging small_bridging();
    /* The same system classifying by rules; with a DFC record, a DFC
       classifier of `rules` classifier rules. */
    static ZV_iw_sys_bridging classifying_bridging(ZV_dfc_sys_info *dfc = nullptr, ZV_U32 rules = 0);
    /* The interworking configuration the context points to: bridgedemo's
       (bridgedemo_iw()) unless a test changes it; a test that wants no
       interworking sets the context's iw_data to NULL. */
    ZV_iw_global iw_config_{};
    ZV_status last_ = ZV_OK;
};

#endif
