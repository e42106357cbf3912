// A chip after system init as the timing units see it: the driver
// initialised, chip 0's capability record filled, its TGU and BRG records
// created. Errors raised through debug slot 0 are collected.
//
// Requests are filed with `file(kind, tgu)`; `inventory()` fills the free
// lists the way the commit's allocation does before it grants.
#ifndef TGU_FIXTURE_H
#define TGU_FIXTURE_H

#include <cstring>
#include <vector>

#include "core/zvi_capability.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "registry/driver_fixture.h"
#include "zsim_tgu.h"

constexpr ZV_status tgu_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class TguTest : public DriverTest {
protected:
    static constexpr ZV_U32 kBrgBlock = 0xC200;

    void SetUp() override
    {
        DriverTest::SetUp();
        ASSERT_EQ(ZV_OK, ZV_DriverInit());
        ASSERT_TRUE(fill_capabilities());
        ASSERT_EQ(ZV_OK, ZVI_TguInitialize(0));
        ASSERT_EQ(ZV_OK, ZVI_BrgInitialize(0));
        raised().clear();
        chip.clear_writes();
    }

    static ZVI_tgu_registry &tgu() { return *zvi::find<zvi::slot::Tgu>(0); }
    static ZVI_brg_entry *brg() { return zvi::find<zvi::slot::Brg>(0); }
    zsim::Tgu &model() { return chip.block<zsim::Tgu>(); }

    /* Files a request as a module does at commit; its index. */
    static ZV_U32 file(ZV_U32 kind, ZV_U32 fixed_tgu = 0)
    {
        ZVI_tgu_registry &r = tgu();
        const ZV_U32 i = r.request_count++;
        ZVI_tgu_request &q = r.request[i];
        std::memset(&q, 0, sizeof q);
        q.kind = static_cast<ZV_U8>(kind);
        q.tgu = static_cast<ZV_U8>(fixed_tgu);
        return i;
    }

    static void inventory()
    {
        ASSERT_EQ(ZV_OK, ZVI_BrgInventory(0, &tgu()));
        ASSERT_EQ(ZV_OK, ZVI_HwTguInventory(nullptr, &tgu()));
    }

    static std::vector<ZV_U32> list(ZV_U32 l)
    {
        const ZVI_tgu_list &x = tgu().list[l];
        return std::vector<ZV_U32>(x.member, x.member + x.count);
    }

    static ZVI_tgu_request &request(ZV_U32 i) { return tgu().request[i]; }

    ZV_U32 raised_code(size_t i = 0) { return i < raised().size() ? raised()[i].code : 0; }
};

#endif
