/*
 * The MAC-block entry points the Ethernet port and device code calls, and
 * the Ethernet host-command mailbox. Signatures follow the hardware
 * operation block of the port record (zvi_hw_enet_port.h).
 */
#ifndef ZVI_HW_ENET_MAC_H
#define ZVI_HW_ENET_MAC_H

#include <stdint.h>

#include "hardware/zelvane3/zvi_hw_enet_host_cmd.h"
#include "hardware/zelvane3/zvi_hw_enet_port.h"
#include "zdrv_enet.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;
struct ZVI_resource_table;

/* Port create checks: interface mode against the chip and the partner port;
   the operating system's use of port 20 on chip 0. */
ZV_status ZVI_HwEnetCheckPortConflicts(ZV_U32 chip, ZV_U32 port, ZV_U32 mode);
ZV_status ZVI_HwEnetSedCheck(ZV_U32 chip, ZV_U32 port, ZV_U32 mode);
/* The hardware half of a MAC port create: fills the record's interface
   mode and option, group, image, available PHYs, time-of-day mode and
   hardware operations. */
ZV_status ZVI_HwEnetPortCreate(ZV_U32 chip, ZV_U32 port, const ZV_port_enet *config,
                               ZVI_enet_port_record *record);
/* The final update of every MAC port at the end of the system commit. */
ZV_status ZVI_HwZelwireCommitFinal(ZV_U32 chip);
/* Group enable / disable of a MAC port. */
ZV_status ZVI_HwZelwireGroupEnable(ZV_handle port, ZV_U32 direction, ZVI_enet_port_record *record);
ZV_status ZVI_HwZelwireGroupDisable(ZV_handle port, ZV_U32 direction, ZVI_enet_port_record *record);
/* The hardware device create of a MAC port. */
ZV_status ZVI_HwEnetDeviceCreate(ZV_handle port, ZV_U32 number, const ZV_device_enet *config,
                                 struct ZVI_device_record *device, ZVI_enet_port_record *record,
                                 struct ZVI_resource_table *table);
ZV_status ZVI_HwZelwireEnablePause(ZV_handle port, ZV_U8 enable);
ZV_status ZVI_HwZelwireTxPause(ZV_handle port, ZV_U32 value);
ZV_status ZVI_HwZelwireHalfduplexFC(ZV_handle handle, ZV_U32 value);
ZV_status ZVI_HwZelwireStatistics(ZV_handle device, uintptr_t window, ZV_U32 port, void *record);
ZV_status ZVI_HwZelwireStatisticsReset(ZV_handle device, uintptr_t window, ZV_U32 port,
                                       void *record);

#ifdef __cplusplus
}
#endif

#endif
