/*
 * The bridging module's row of the module table:
 *
 *   alloc.log_iw_fifo                  the interworking log FIFOs (zvi_iw_log.h)
 *   channels.iw_log_channel_create     ZV_ChannelCreate of the log channel (29)
 *   channels.iw_log_channel_enable     ZV_ChannelEnable of it
 *   channels.iw_log_channel_disable    ZV_ChannelDisable of it
 *   objects.iw_flow_agg_type           aggregation types 1, 2 and 24 (zvi_iw_bridging_agg.h)
 *   channels.iw_bundle_channel_delete  a transmit channel leaves its statistics bundle
 *   events.bridging_system_tag         class-48 events of a bridging system: its tag
 *
 * Bridging systems themselves are reached through the interworking system
 * calls (zdrv_iw_system.h).
 */
#ifndef ZVI_BRIDGING_MODULE_H
#define ZVI_BRIDGING_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_BridgingModule;

#ifdef __cplusplus
}
#endif

#endif
