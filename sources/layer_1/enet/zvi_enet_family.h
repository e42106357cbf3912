/*
 * The Ethernet device family (zvi_enet_family.cpp) and the swap of a device
 * between its Ethernet and G.999 forms.
 */
#ifndef ZVI_ENET_FAMILY_H
#define ZVI_ENET_FAMILY_H

#include "core/zvi_device.h"
#include "core/zvi_family.h"
#include "core/zvi_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_device_family ZVI_EnetDeviceFamily;
/* The Ethernet channel family: channel type 22. */
extern const ZVI_channel_family ZVI_EnetChannelFamily;

/* The swap of a device between its Ethernet (target 3) and G.999 (16) forms
   at its enable: clears the swap-pending word, changes the G.999 words and
   rebuilds the device's CFU entries on every chip.
   @return ZV_ERR_ZDRV without a multi-class table (or row), ZV_ERR_PORT,
           ZV_ERR_ENET_G999_STREAMS_SHOULD_BE_DELETED_PRIOR_SWAPPING_TO_ENET */
ZV_status ZVI_DeviceG999AndEnetSwap(ZVI_registry *registry, ZV_U32 target, ZVI_device_record *record,
                                    ZV_handle device);

#ifdef __cplusplus
}
#endif

#endif
