/*
 * The header-compression module's operations (see zvi_hc_module.h).
 */
#define ZVI_SOURCE "../sources/iw/header_compression/zvi_hc_module"
#include "core/zvi_status.h"

#include "iw/header_compression/zvi_hc_module.h"

#include "iw/hc_support/zvi_iw_hc_support.h"
#include "iw/header_compression/zvi_iw_hc.h"
#include "iw/iphc/zvi_iw_iphc.h"
#include "iw/rohc/zvi_iw_rohc.h"

namespace zvi::hc::module {

/* Phase 0: the record and host tables; phase 1: the chip tables. */
ZV_status compression(ZV_U32 chip, const ZV_iw_global *config, ZV_U32 phase)
{
    // Any phase other than 0 builds the chip tables, and that step needs the record and limits
    // which phase 0 stored, so phase 0 must have succeeded first.
    if (phase != 0)
        return ZVI_IwCompTableAlloc(chip);
    // Allocation comes first because the table init looks up the installed record and fails with
    // ZV_ERR_ZDRV when there is none.
    if (ZV_status s = ZVI_IphcAllocate(chip); ZV_ERROR_P(s))
        return s;
    return ZVI_IwGlobalCompTableInit(chip, config);
}

void chip_records(ZV_U32 chip)
{
    ZVI_IwCompRelease(chip);
    ZVI_HcSupportRelease(chip);
    ZVI_RohcRelease(chip);
    ZVI_IphcRelease(chip);
}

} // namespace zvi::hc::module

extern "C" {

extern const ZVI_module_ops ZVI_HcModule = zvi::module_record("header compression", [](ZVI_module_ops &m) {
    m.init.iw_compression = zvi::hc::module::compression;
    // A refused initialisation and a driver release share one cleanup, so it must cope with
    // records that are absent or only partly built.
    m.init.refused = zvi::hc::module::chip_records;
    m.services.iw_flow_agg_type = ZVI_IwHcFlowAggType;
    m.services.iw_flow_statistics = ZVI_IwHcFlowStatisticsType;
    m.events.hc_context_tag = ZVI_IwCompContextTag;
    m.release.chip_records = zvi::hc::module::chip_records;
});

} // extern "C"
