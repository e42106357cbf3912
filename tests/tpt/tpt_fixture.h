// A chip initialised with a stand-in firmware whose TPT-sizing features are
// chosen by the test (66 extended, 34, 52, 72, 33, 140), clocked at 400 MHz;
// with hier_groups_ set, an ATM configuration of that many hierarchical-
// shaping groups (the TPT entries the commit reserves for them).
#ifndef TPT_FIXTURE_H
#define TPT_FIXTURE_H

#include <vector>

#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "system/system_fixture.h"
#include "zdrv_atm.h"

class TptTest : public SystemTest {
protected:
    static constexpr ZV_status status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

    /* System init with exactly `features` of the six that size the table. */
    ::testing::AssertionResult up(const std::vector<unsigned> &features = {})
    {
        zvdps::ImageBuilder b = zvdps::standin();
        for (unsigned f : {66u, 34u, 52u, 72u, 33u, 140u})
            b.feature(f, false);
        for (unsigned f : features)
            b.feature(f);
        image_ = b.image();
        chip.layout().clock_hz = 400000000;
        ZV_context ctx = default_context();
        if (hier_groups_) {
            for (unsigned v : {5u, 6u, 25u, 29u, 33u}) /* the ATM tables' buses, on bridgedemo's "no bus" */
                ctx.bus_bank[v] = ZV_bus_bank{3, 0};
            atm_config_.hier_groups = hier_groups_;
            ctx.atm_data = &atm_config_;
        }
        if (!sys_init(ctx))
            return ::testing::AssertionFailure() << "sys_init " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    ZVI_tpt &tpt() { return *ZVI_TptGet(0); }
    ZV_U32 ta_base(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
    /* Word w of committed entry i, as the firmware reads it. */
    ZV_U32 word(ZV_U32 i, ZV_U32 w) { return zvl_be_load32(tpt().table_host + 64u * i + 4u * w); }
    void set_word(ZV_U32 i, ZV_U32 w, ZV_U32 v) { zvl_be_store32(tpt().table_host + 64u * i + 4u * w, v); }

    ZV_U16 hier_groups_ = 0;
    ZV_atm_global atm_config_{};
};

#endif
