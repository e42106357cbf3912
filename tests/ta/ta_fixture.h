// A chip as system init leaves it for the thread arbiter: the driver
// initialised, chip 0's memory map filled (virtual buses 0-3 on buses 0-3,
// 28 unassigned, every other on the packet bus), its capability record filled
// (so that the ZMMs answer TRS writes) and its TA record installed. Errors
// raised through debug slot 0 are collected (raised()).
//
// The simulated board's banks, as ZVL_GetVbank numbers them: 0 host memory
// (bus 3, 0x08000000), 1 parameter (bus 0, 0x10000000), 2 packet (bus 1,
// 0x20000000), 3 internal (bus 2, 0x1D000000, 1 MiB). The register window
// sits at physical 0x1E000000.
#ifndef TA_FIXTURE_H
#define TA_FIXTURE_H

#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "memory/memory_fixture.h"
#include "zsim_ta.h"
#include "zsim_time.h"
#include "zsim_zmm.h"
#include "zv_errors.h"
#include "zvl_platform.h"

constexpr ZV_status status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class TaTest : public MemoryTest {
protected:
    static constexpr const char *kSource = "../../sources/hardware/zelvane3/zvi_hw_ta";
    static constexpr const char *kRegSource = "../../sources/hardware/zelvane3/zvi_hw_ta_reg";
    static constexpr ZV_U32 kWindowPhysical = 0x1E000000u;

    void SetUp() override
    {
        MemoryTest::SetUp();
        ASSERT_TRUE(bring_up(table()));
        ASSERT_TRUE(fill_capabilities());
        ASSERT_EQ(ZV_OK, ZVI_TaInitialize(0));
        chip.clear_writes();
        raised().clear();
    }
    void TearDown() override
    {
        reg().os_enet_usage = 0;
        MemoryTest::TearDown();
    }

    /* The memory-map table of the test; a test fixture may change it. */
    virtual Table table() { return default_table(); }

    ZVI_ta_record *record(ZV_U32 c = 0) { return zvi::find<zvi::slot::Ta>(c); }
    zsim::ThreadArbiter &ta() { return chip.block<zsim::ThreadArbiter>(); }
    zsim::Zmm &zmm() { return chip.block<zsim::Zmm>(); }
    zsim::TimeCounter &timer() { return chip.block<zsim::TimeCounter>(); }

    /* The TA block as the driver reaches it. */
    uintptr_t regs() { return ZVI_TaRegBaseGet(reg().chips[0].register_base.window); }

    /* Register writes to the TA block, as block offsets, in order. */
    std::vector<zsim::Access> ta_writes(ZV_U32 first = 0, ZV_U32 end = 0x1000)
    {
        std::vector<zsim::Access> r;
        for (zsim::Access a : chip.writes()) {
            const ZV_U32 off = a.offset - zsim::ThreadArbiter::kBase;
            if (a.bus == zsim::REGISTERS && a.offset >= zsim::ThreadArbiter::kBase && off >= first && off < end) {
                a.offset = off;
                r.push_back(a);
            }
        }
        return r;
    }

    /* Codes of the raised errors, in order. */
    std::vector<ZV_U32> raised_codes() { return raised().codes(); }
};

#endif
