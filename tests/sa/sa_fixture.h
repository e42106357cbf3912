// A chip as system init leaves it for the serial arbiter: the driver
// initialised, chip 0's capability record filled (then engines and engine
// groups set by the test), a firmware record per engine group whose entry
// point of id i is 0x100 + 2i, and the TRS allocation record filled.
// Errors raised through debug slot 0 are collected (DriverTest::raised()).
#ifndef SA_FIXTURE_H
#define SA_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_device.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "registry/driver_fixture.h"
#include "zdrv_sa.h"

constexpr ZV_status sa_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class SaTest : public DriverTest {
protected:
    static constexpr ZV_U32 kAa = 0x7000;  /* AA block in the register window */
    static constexpr ZV_U32 kCfuTx = 0x6000; /* CFU transmit half */
    static constexpr ZV_U32 kCfuRx = 0x6100; /* CFU receive half */
    static constexpr ZV_U32 kIds = 128;    /* entry-point ids of the standard firmware */

    void SetUp() override
    {
        DriverTest::SetUp();
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        ASSERT_TRUE(fill_capabilities());
        engines(12);
        groups(4);
        for (ZV_U32 g = 0; g < 4; g++)
            firmware(g, standard_table());
        ASSERT_EQ(ZV_OK, ZVI_SetTrsStl(0));
        hw_device(1, 1);
        raised().clear();
        chip.clear_writes();
    }

    /* The first n engines present (capability 32), the others absent. */
    void engines(ZV_U32 n)
    {
        for (ZV_U32 k = 0; k < ZVI_CAP_ZELCORES; k++)
            ASSERT_EQ(ZV_OK, ZVI_CapabilitySetIndexed(0, ZVI_CAP_ZELCORE_AVAILABLE, k, k < n ? 1 : 0));
    }

    void groups(ZV_U32 n) { ASSERT_EQ(ZV_OK, ZVI_CapabilitySet(0, ZVI_CAP_ZELHIVE_LIMIT, n)); }

    static std::vector<ZV_U16> standard_table()
    {
        std::vector<ZV_U16> t(kIds);
        for (ZV_U32 i = 0; i < kIds; i++)
            t[i] = ZV_U16(0x100 + 2 * i);
        return t;
    }

    /* Group g runs firmware with this program-counter table; an empty table
       removes the group's record. The driver release frees the record. */
    void firmware(ZV_U32 g, const std::vector<ZV_U16> &table)
    {
        ZVI_registry_resource_entry *e = ZVI_RegistryResourceEntryGet(0, ZVI_RES_ZELHIVE_FIRST + g);
        ASSERT_NE(nullptr, e);
        if (auto *old = static_cast<ZVI_firmware_image_record *>(e->object)) {
            std::free(old->pc_table);
            std::free(old);
            e->object = nullptr;
            e->state = 0;
        }
        if (table.empty())
            return;
        auto *r = static_cast<ZVI_firmware_image_record *>(std::calloc(1, sizeof(ZVI_firmware_image_record)));
        r->pc_table = static_cast<ZV_U16 *>(std::malloc(table.size() * sizeof(ZV_U16)));
        std::memcpy(r->pc_table, table.data(), table.size() * sizeof(ZV_U16));
        r->pc_count = ZV_U32(table.size());
        r->trs_mask = ZVI_ZelhiveTrsMask(g);
        e->object = r;
        e->state = 1;
    }

    /* The hardware-device record with the CFU's internal-RAM values (buffer
       counts: transmit (tx + 1) x 2048, receive capability 36 + rx x 2048). */
    void hw_device(ZV_U32 tx, ZV_U32 rx)
    {
        ZVI_HwDeviceRelease(0);
        auto *device = static_cast<ZVI_hw_device *>(std::calloc(1, sizeof(ZVI_hw_device)));
        device->internal_ram = static_cast<ZVI_internal_ram *>(std::calloc(1, sizeof(ZVI_internal_ram)));
        device->internal_ram->cfu_tx = tx;
        device->internal_ram->cfu_rx = rx;
        ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::HwDevice>(ZVI_SITE, 0, device));
    }

    ZVI_trs_allocation &trs() { return *reg().chips[0].trs_allocation; }

    ZV_U32 aa_reg(ZV_U32 offset) { return chip.peek(zsim::REGISTERS, kAa + offset); }
    void aa_poke(ZV_U32 offset, ZV_U32 value) { chip.poke(zsim::REGISTERS, kAa + offset, value); }

    ZV_U32 raised_code(size_t i = 0) { return i < raised().size() ? raised()[i].code : 0; }

    static ZVI_sa_registry *sa(ZV_U32 c = 0)
    {
        return static_cast<ZVI_sa_registry *>(ZVI_RegistryResourceEntryGet(c, ZVI_RES_SA)->object);
    }

    void commit_state() { ZVI_RegistryGlobalLockStateSet(ZVI_STATE_SYS_COMMIT); }
};

#endif
