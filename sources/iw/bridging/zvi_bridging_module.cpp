/*
 * The bridging module's row (see zvi_bridging_module.h).
 */
#include "iw/bridging/zvi_bridging_module.h"

#include "core/zvi_channel.h"
#include "core/zvi_family.h"
#include "core/zvi_handle.h"

#include "iw/bridging/zvi_iw_bridging_agg.h"
#include "iw/bridging/zvi_iw_log.h"
#include "iw/core/zvi_congestion.h"
#include "iw/core/zvi_iw_bpressure.h"
#include "iw/core/zvi_iw_bundle.h"
#include "iw/core/zvi_registry_iw.h"

namespace {

ZV_status log_create(ZV_handle *channel, ZV_U32 tag, ZV_handle device, ZV_handle qnode, ZV_U32, ZV_U32, void *)
{
    return ZVI_IwLogChannelCreate(channel, tag, device, qnode);
}
ZV_status log_enable(const ZVI_channel_ref *c) { return ZVI_IwLogChannelEnable(c->handle); }
ZV_status log_disable(const ZVI_channel_ref *c) { return ZVI_IwLogChannelDisable(c->handle); }

/* The interworking log channel (type 29): created on the host device. */
const ZVI_channel_family kLogChannel = {
    .name = "interworking log",
    .types = ZVI_TYPE_BIT(ZVI_CH_IW_LOG),
    .flags = ZVI_CHANNEL_FAMILY_ANY_DEVICE,
    .create = log_create,
    .enable = log_enable,
    .disable = log_disable,
    .modify = nullptr,
    .remove = nullptr,
    .statistics = nullptr,
    .statistics_reset = nullptr,
    .qdepth = nullptr,
    .move = nullptr,
    .is_disabled = nullptr,
    .l2iwt = nullptr,
    .sw_queue_force = nullptr,
    .host_send = nullptr,
    .host_receive = nullptr,
    .named = nullptr,
};
const ZVI_channel_family *const kChannelFamilies[] = {&kLogChannel, nullptr};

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

/* The handle display's bridge-port and VP multiplexing table positions:
   nothing to list in this system. */
void ZVI_IwBridgePortsDisplay(ZV_U32 /*level*/, ZV_U32 /*chip*/) {}
void ZVI_VpmtsDisplay(ZV_U32 /*level*/, ZV_U32 /*chip*/) {}

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_BridgingModule = zvi::module_record("bridging", [](ZVI_module_ops &m) {
    m.alloc.log_iw_fifo = ZVI_FifoAllocLogIw;
    m.families.channels = kChannelFamilies;
    m.services.iw_flow_agg_type = ZVI_IwBridgingFlowAggType;
    m.release.chip_records = chip_records;
    m.alloc.bpressure_tgu = bpressure_tgu;
    m.channel_services.iw_bundle_channel_delete = ZVI_IwBundleChannelDelete;
    m.events.bridging_system_tag = system_tag;
    m.display.iw_bridge_ports = ZVI_IwBridgePortsDisplay;
    m.display.vpmts = ZVI_VpmtsDisplay;
});

} // extern "C"
