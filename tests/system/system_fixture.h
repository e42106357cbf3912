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
#include "zdrv_system.h"

class SystemTest : public MemoryTest {
protected:
    void SetUp() override
    {
        MemoryTest::SetUp();
        const zvdps::ImageBuilder standin = zvdps::standin();
        image_ = standin.image();
        pc_table_ = standin.pc_table();
        for (ZV_int_queue_entry &q : queues_.queue)
            q = ZV_int_queue_entry{10, 1};
        iw_config_.fill(0);
        ZVI_SysCommitObserverSet(nullptr);
    }
    void TearDown() override
    {
        ZVI_SysCommitObserverSet(nullptr);
        MemoryTest::TearDown();
    }

    /* bridgedemo's virtual-bus table: bus 0 parameter, 1 packet, 2 internal,
       3 host, 5 none; every bank 0. */
    static std::array<ZV_bus_bank, ZV_VIRTUAL_BUSES> bridgedemo_buses()
    {
        std::array<ZV_bus_bank, ZV_VIRTUAL_BUSES> t{};
        auto put = [&t](ZV_U8 bus, std::initializer_list<unsigned> vbuses) {
            for (unsigned v : vbuses)
                t[v] = ZV_bus_bank{bus, 0};
        };
        put(0, {0, 10, 12, 13, 14, 15, 18, 20, 22, 23});
        for (unsigned v = 44; v <= 54; v++)
            t[v] = ZV_bus_bank{0, 0};
        put(1, {1, 16, 17, 21, 25, 26, 32, 35});
        put(2, {2, 8, 9, 19, 24, 28});
        put(3, {3, 4, 5, 11});
        put(5, {6, 7, 27, 29, 30, 31, 33, 34});
        for (unsigned v = 36; v <= 43; v++)
            t[v] = ZV_bus_bank{5, 0};
        return t;
    }

    /* The context bridgedemo passes, with the fixture's stand-in firmware. */
    ZV_context default_context()
    {
        ZV_context ctx{};
        ctx.max_qnodes = 3;
        const auto buses = bridgedemo_buses();
        for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
            ctx.bus_bank[v] = buses[v];
        ctx.dps_image[0] = ctx.dps_image[1] = image_.data();
        ctx.dps_pc_table[0] = ctx.dps_pc_table[1] = pc_table_.data();
        ctx.int_queue_data = &queues_;
        ctx.max_pools = 4;
        ctx.atm_data = nullptr;
        /* The interworking configuration record is laid out by the
           interworking core; system init only passes it on, so any record
           stands in for it here. */
        ctx.iw_data = reinterpret_cast<ZV_iw_global *>(iw_config_.data());
        ctx.dps_image_select = 0;
        return ctx;
    }

    /* ZV_DriverInit when no driver is up, then ZV_SysInit(chip, ctx); true on
       success. status() is the status of the last call. */
    bool sys_init(ZV_context ctx, ZV_U32 chip_index = 0)
    {
        if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE) {
            last_ = ZV_DriverInit();
            if (last_ != ZV_OK)
                return false;
        }
        last_ = ZV_SysInit(chip_index, &ctx);
        return last_ == ZV_OK;
    }

    /* ZV_SysCommit; true on success. */
    bool commit()
    {
        last_ = ZV_SysCommit();
        return last_ == ZV_OK;
    }

    ZV_status status() const { return last_; }
    ZV_U32 state() const { return ZVI_RegistryGlobalLockState(); }

    std::vector<ZV_U8> image_;
    std::vector<ZV_U16> pc_table_;
    ZV_int_queue_table queues_{};
    alignas(8) std::array<unsigned char, 256> iw_config_{};
    ZV_status last_ = ZV_OK;
};

#endif
