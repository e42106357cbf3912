/*
 * The interworking multicast module's row of the module table:
 *
 *   init.iw_multicast             the chip's group and member tables (IW global init)
 *   release.chip_storage          their host tables
 *   services.iw_flow_agg_type     multicast aggregations (types 9 and 28)
 *   services.iw_mc_group_attach   the FIWT binding of an aggregation to its group
 *   services.iw_mc_buffers_free   the release of a replicated buffer's descriptor
 *   features.config_get           the copies of group and member configuration
 *                                 that ZV_SysConfigGet hands out (types
 *                                 ZV_SYS_CONFIG_MULTICAST_GROUP and _MEMBER)
 *
 * Its public calls: ZV_IwMcGroup*, ZV_IwMcMember*, ZV_IwMcStatistics*
 * (zdrv_iw_multicast.h).
 *
 * Invariant: no group or member index at or beyond its table's count names a
 * record: such a request answers ZV_ERR_HANDLE.
 */
#ifndef ZVI_MULTICAST_MODULE_H
#define ZVI_MULTICAST_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_HANDLE_IW_MC_GROUP 27u /* handle class of a multicast group */

extern const ZVI_module_ops ZVI_MulticastModule;

#ifdef __cplusplus
}
#endif

#endif
