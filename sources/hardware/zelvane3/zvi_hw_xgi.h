/*
 * The 10-gigabit (XGI) ports 36 and 37. Not built yet: their port and
 * device creates, pause and statistics answer ZV_ERR_UNIMPLEMENTED; the final
 * commit has nothing to update and answers ZV_OK; short frames are always
 * discarded.
 */
#ifndef ZVI_HW_XGI_H
#define ZVI_HW_XGI_H

#include <stdint.h>

#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_resource_table;

ZV_status ZVI_HwXgiPortCreate(ZV_U32 chip, ZV_U32 port, const ZV_port_enet *config, ZVI_enet_port_record *record);
ZV_status ZVI_HwXgiDeviceCreate(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                                struct ZVI_device_record *device, ZVI_enet_port_record *record,
                                struct ZVI_resource_table *table);
ZV_status ZVI_HwXgiEnablePause(ZV_handle port, ZV_U8 enable);
ZV_status ZVI_HwXgiTxPause(ZV_handle port, ZV_U32 value);
ZV_status ZVI_HwXgiStatistics(ZV_handle device, uintptr_t window, ZV_U32 port, void *record);
ZV_status ZVI_HwXgiStatisticsReset(ZV_handle device, uintptr_t window, ZV_U32 port, void *record);
ZV_status ZVI_HwXgiCommitFinal(ZV_U32 chip);
/* 1: a 10-gigabit port always discards short frames. */
ZV_U32 ZVI_HwXgiDiscardShortFrame(void);

#ifdef __cplusplus
}
#endif

#endif
