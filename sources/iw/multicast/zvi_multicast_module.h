/*
 * The interworking multicast module's row of the module table: so far the
 * copies of multicast group and member configuration that ZV_SysConfigGet
 * hands out (features.config_get, types ZV_SYS_CONFIG_MULTICAST_GROUP and
 * ZV_SYS_CONFIG_MULTICAST_MEMBER), read from the chip's multicast block
 * (zvi_iw_multicast_features.h).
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
