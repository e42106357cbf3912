/*
 * The bridging module's row (see zvi_bridging_module.h).
 */
#include "iw/bridging/zvi_bridging_module.h"

#include "core/zvi_handle.h"
#include "iw/bridging/zvi_iw_bridging_agg.h"
#include "iw/bridging/zvi_iw_log.h"
#include "iw/core/zvi_congestion.h"
#include "iw/core/zvi_iw_bpressure.h"
#include "iw/core/zvi_iw_bundle.h"
#include "iw/core/zvi_registry_iw.h"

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

/* The tag of the bridging system an event names by chip and index (the
   event's handle carries no system type). Event context: nothing raised. */
ZV_status system_tag(ZV_U32 chip, ZV_handle system, ZV_U32 *tag)
{
    const ZVI_iw_bridging *b = zvi::handle_chip(system) == chip
                                   ? ZVI_RegistryIwBridging(chip, zvi::handle_index(system))
                                   : nullptr;
    if (b == nullptr || !(b->head.state & ZVI_IW_SYSTEM_CREATED))
        return ZV_STATUS_OF(ZV_ERR_HANDLE);
    *tag = b->tag;
    return ZV_OK;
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
    m.events.bridging_system_tag = system_tag;
});

} // extern "C"
