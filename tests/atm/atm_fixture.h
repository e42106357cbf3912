// A chip brought up with an ATM configuration: the ATM tests start from
// SystemTest with atm_data set and, where a Part of the firmware must be
// missing, an image without that feature. Virtual buses 5, 6 and 29 (time
// stamps, SRTS tables, QTDs), on bridgedemo's "no bus", are moved to bus 3.
#ifndef ATM_FIXTURE_H
#define ATM_FIXTURE_H

#include <functional>
#include <vector>

#include "core/features/zvi_dps.h"
#include "core/zvi_port_group.h"
#include "core/zvi_registry_slots.h"
#include "firmware/dps_image_builder.h"
#include "layer_2/atm/core/zvi_atm.h"
#include "system/system_fixture.h"
#include "zdrv_atm.h"

class AtmTest : public SystemTest {
protected:
    /* ZV_SysInit with `config` (NULL: no ATM) on firmware without `missing`. */
    bool up(const ZV_atm_global *config, const std::vector<unsigned> &missing = {})
    {
        zvdps::ImageBuilder b = zvdps::standin();
        for (unsigned f : missing)
            b.feature(f, false);
        image_ = b.image();
        ZV_context ctx = default_context();
        for (unsigned v : {5u, 6u, 25u, 29u, 33u})
            ctx.bus_bank[v] = ZV_bus_bank{3, 0};
        config_ = config ? *config : ZV_atm_global{};
        ctx.atm_data = config ? &config_ : nullptr;
        if (max_qnodes_)
            ctx.max_qnodes = max_qnodes_;
        if (context_)
            context_(ctx);
        return sys_init(ctx);
    }
    static ZVI_atm_record *atm() { return zvi::find<zvi::slot::Atm>(0); }
    static ZVI_port_group *groups() { return zvi::find<zvi::slot::PortGroup>(0); }
    static ZVI_port_limit *limits() { return zvi::find<zvi::slot::PortLimit>(0); }
    static ZV_status err(ZV_U32 code) { return ZV_STATUS_OF(code); }
    /* Withdraws (or offers again) firmware feature f on every engine group. */
    static void feature(ZV_U32 f, bool on)
    {
        for (ZV_U32 g = 0; g < 4; g++)
            if (ZVI_firmware_image_record *r = zvi::find<zvi::slot::Zelhive>(0, g))
                if (r->feature_bitmap && r->bitmap_words > f / 32) {
                    if (on)
                        r->feature_bitmap[f / 32] |= 1u << (f % 32);
                    else
                        r->feature_bitmap[f / 32] &= ~(1u << (f % 32));
                }
    }

    ZV_atm_global config_{};
    ZV_U32 max_qnodes_ = 0; /* the chip's queue nodes; 0: the default context's */
    std::function<void(ZV_context &)> context_; /* changes to the context before ZV_SysInit */
};

#endif
