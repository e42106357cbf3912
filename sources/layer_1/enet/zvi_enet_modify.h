/*
 * ZV_DeviceModify of Ethernet and G.999 devices (see zvi_enet_modify.cpp):
 * the command-mask bits and records are in zdrv_enet_multi_class.h. Every
 * call runs under the registry lock of the public call.
 */
#ifndef ZVI_ENET_MODIFY_H
#define ZVI_ENET_MODIFY_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_resource_table;
struct ZVI_registry_resource_entry;

/* The extended bits first (when the mask has any), then, after the system
   commit, the main bits and the device's commit (modify flag 1).
   @return ZV_ERR_ENET_REGULAR_MODIFY_BEFORE_SYSCOMMIT for a bit of
           ZV_ENET_MOD_AFTER_COMMIT before the system commit
   @return ZV_ERR_CONFIG without a configuration
   @return ZV_ERR_EXTENDED_PARAM_IS_NULL, ZV_ERR_ENET_G999_* for a G.999
           device's record, and each bit's own refusals; bits applied before
           a refused one stay */
ZV_status ZVI_EnetDeviceModify(ZV_U32 chip, struct ZVI_resource_table *table, struct ZVI_registry_resource_entry *entry,
                               ZV_U32 index, ZV_U32 mask, void *config);
ZV_status ZVI_EnetDeviceMainParamModify(ZV_U32 chip, struct ZVI_resource_table *table,
                                        struct ZVI_registry_resource_entry *entry, ZV_U32 index, ZV_U32 mask,
                                        void *config);
ZV_status ZVI_EnetDeviceExtendedParamModify(ZV_U32 chip, struct ZVI_resource_table *table,
                                            struct ZVI_registry_resource_entry *entry, ZV_U32 index, ZV_U32 mask,
                                            void *config);

#ifdef __cplusplus
}
#endif

#endif
