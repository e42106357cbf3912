// A chip initialised with a stand-in firmware whose TPT-sizing features are
// chosen by the test (66 extended, 34, 52, 72, 33, 140), clocked at 400 MHz.
#ifndef TPT_FIXTURE_H
#define TPT_FIXTURE_H

#include <vector>

#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "system/system_fixture.h"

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
        if (!sys_init(default_context()))
            return ::testing::AssertionFailure() << "sys_init " << std::hex << status();
        return ::testing::AssertionSuccess();
    }
    ZVI_tpt &tpt() { return *ZVI_TptGet(0); }
    ZV_U32 ta_base(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
    /* Word w of committed entry i, as the firmware reads it. */
    ZV_U32 word(ZV_U32 i, ZV_U32 w) { return zvl_be_load32(tpt().table_host + 64u * i + 4u * w); }
    void set_word(ZV_U32 i, ZV_U32 w, ZV_U32 v) { zvl_be_store32(tpt().table_host + 64u * i + 4u * w, v); }
};

#endif
