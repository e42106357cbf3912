/*
 * The bridging module's row (see zvi_bridging_module.h).
 */
#include "iw/bridging/zvi_bridging_module.h"

#include "iw/bridging/zvi_iw_bridging_agg.h"
#include "iw/bridging/zvi_iw_log.h"

extern "C" {

extern const ZVI_module_ops ZVI_BridgingModule = zvi::module_record("bridging", [](ZVI_module_ops &m) {
    m.alloc.log_iw_fifo = ZVI_FifoAllocLogIw;
    m.channels.iw_log_channel_create = ZVI_IwLogChannelCreate;
    m.channels.iw_log_channel_enable = ZVI_IwLogChannelEnable;
    m.channels.iw_log_channel_disable = ZVI_IwLogChannelDisable;
    m.objects.iw_flow_agg_type = ZVI_IwBridgingFlowAggType;
});

} // extern "C"
