/*
 * The bridging module's row (see zvi_bridging_module.h).
 */
#include "iw/bridging/zvi_bridging_module.h"

#include "iw/bridging/zvi_iw_bridging_agg.h"
#include "iw/bridging/zvi_iw_log.h"
#include "iw/core/zvi_congestion.h"
#include "iw/core/zvi_iw_bpressure.h"
#include "iw/core/zvi_iw_bundle.h"

namespace {

/* The back-pressure timer thread: requested, then programmed. */
ZV_status bpressure_tgu(ZVI_alloc_context *a, ZV_U32 phase)
{
    return phase == 0 ? ZVI_TguBPressureAllocTGU(a) : ZVI_TguBPressureInitTGU(a);
}

/* The optional congestion module and the back-pressure system. */
void chip_records(ZV_U32 chip)
{
    ZVI_CongestionRelease(chip);
    ZVI_BpressureRelease(chip);
}

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_BridgingModule = zvi::module_record("bridging", [](ZVI_module_ops &m) {
    m.alloc.log_iw_fifo = ZVI_FifoAllocLogIw;
    m.channels.iw_log_channel_create = ZVI_IwLogChannelCreate;
    m.channels.iw_log_channel_enable = ZVI_IwLogChannelEnable;
    m.channels.iw_log_channel_disable = ZVI_IwLogChannelDisable;
    m.objects.iw_flow_agg_type = ZVI_IwBridgingFlowAggType;
    m.release.chip_records = chip_records;
    m.alloc.bpressure_tgu = bpressure_tgu;
    m.channels.iw_bundle_channel_delete = ZVI_IwBundleChannelDelete;
});

} // extern "C"
