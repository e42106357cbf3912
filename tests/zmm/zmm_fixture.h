// A chip as system init leaves it for the ZMM code: a registry of two chips
// sharing the simulated register window, chip 0's capability record filled
// for the default revision (four buses, 48 FIFOs each), its memory map
// (virtual bus 15 on bus 1) and its FIFO manager. Errors raised through debug
// slot 0 are collected.
#ifndef ZMM_FIXTURE_H
#define ZMM_FIXTURE_H

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/zvi_memory.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_status.h"
#include "support/error_capture.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "hardware/zelvane3/zvi_hw_zmm_reg.h"
#include "zsim_fixture.h"
#include "zsim_zmm.h"
#include "zv_errors.h"
#include "zvl_platform.h"

constexpr ZV_status zmm_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class ZmmTest : public SimTest {
protected:
    static constexpr ZV_U32 kChips = 2;
    static constexpr ZV_U32 kFifoCount = 48;
    /* Chip memory of the buses, by bus address. */
    static constexpr ZV_U32 kBusStart[4] = {0x10000000u, 0x20000000u, 0x1D000000u, 0x08000000u};
    static constexpr const char *kSource = "../../sources/hardware/zelvane3/zvi_hw_zmm";

    void SetUp() override
    {
        SimTest::SetUp();
        zvi_debug_registry = {};
        errors_.emplace();

        ZVI_RegistryClear();
        tables_ = static_cast<ZVI_resource_table *>(std::calloc(kChips, sizeof(ZVI_resource_table)));
        ZVI_RegistryResourcesSet(tables_);
        ZVI_RegistryNZelvanesSet(kChips);
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_DRIVER_INIT);
        ZVI_RegistryGlobalLockGet()->os_enet_bus = 5; /* no operating-system Ethernet */
        const uintptr_t window = ZVL_RegBaseGet(0);
        for (ZV_U32 c = 0; c < kChips; c++)
            ASSERT_EQ(ZV_OK, ZVI_RegistryRegisterBaseInstall(c, window));

        map_ = static_cast<ZVI_memory_map *>(std::calloc(1, sizeof(ZVI_memory_map)));
        for (ZV_U8 &b : map_->bus_of_vbus)
            b = 5;
        map_->bus_of_vbus[15] = 1;
        ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Memory>(ZVI_SITE, 0, map_));

        bring_up(0);
        ASSERT_EQ(ZV_OK, ZVI_FifoInitialize(0));
        chip.clear_writes();
        raised().clear();
    }

    void TearDown() override
    {
        for (ZV_U32 c = 0; c < kChips; c++) {
            std::free(manager(c));
            zvi::install<zvi::slot::Fifo>(ZVI_SITE, c, nullptr);
            ZVI_CapabilityRelease(c);
        }
        zvi::install<zvi::slot::Memory>(ZVI_SITE, 0, nullptr);
        std::free(map_);
        ZVI_RegistryGlobalLockStateSet(ZVI_STATE_NONE);
        ZVI_RegistryClear();
        std::free(tables_);
        errors_.reset();
        zvi_debug_registry = {};
        SimTest::TearDown();
    }

    /* The capability record of a chip as system init fills it. */
    void bring_up(ZV_U32 c)
    {
        ASSERT_EQ(ZV_OK, ZVI_CapabilityCreate(c));
        ASSERT_EQ(ZV_OK, ZVI_CapabilityPlatform(c));
        ASSERT_EQ(ZV_OK, ZVI_CapabilityHwDevice(c));
    }

    ZVI_fifo_manager *manager(ZV_U32 c = 0) { return zvi::find<zvi::slot::Fifo>(c); }

    zsim::Zmm &model() { return chip.block<zsim::Zmm>(); }

    /* Register offset of a ZMM register in the window. */
    static ZV_U32 zmm_reg(ZV_U32 n, ZV_U32 off) { return zsim::Zmm::kBase + n * zsim::Zmm::kStride + off; }

    /* The register writes that went to ZMM n's block, as block offsets. */
    std::vector<zsim::Access> writes_to_zmm(ZV_U32 n)
    {
        std::vector<zsim::Access> r;
        for (zsim::Access a : chip.writes())
            if (a.bus == zsim::REGISTERS && a.offset - zmm_reg(n, 0) < zsim::Zmm::kStride) {
                a.offset -= zmm_reg(n, 0);
                r.push_back(a);
            }
        return r;
    }

    /* Command words the driver wrote to ZMM n. */
    std::vector<ZV_U32> commands_to(ZV_U32 n)
    {
        std::vector<ZV_U32> r;
        for (const zsim::Access &a : writes_to_zmm(n))
            if (a.offset == zsim::Zmm::kCommand)
                r.push_back(a.value);
        return r;
    }

    /* Bus address `offset` bytes into bus n, and where the host reaches it. */
    static ZV_U32 bus_address(ZV_U32 n, ZV_U32 offset) { return kBusStart[n] + offset; }
    uintptr_t host(ZV_U32 n, ZV_U32 address) { return reinterpret_cast<uintptr_t>(chip.memory(n, address)); }

    /* The errors raised through debug slot 0, in order. */
    zdrv_test::ErrorCapture &raised() { return *errors_; }

private:
    std::optional<zdrv_test::ErrorCapture> errors_;

    ZVI_resource_table *tables_ = nullptr;
    ZVI_memory_map *map_ = nullptr;
};

#endif
