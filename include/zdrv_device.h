/*
 * Devices: the logical lines of a port (ATM, HDLC, Frame Relay, POS,
 * high-speed POS, transparent, Ethernet and G.999 attachments of one PHY) and
 * the devices built on devices (multichannel, multilink, multi-class class
 * devices). A device handle is class 4 (class 24 for devices on devices,
 * class 26 for a device only allocated); the host port's device is
 * 0x11100000 | chip << 18.
 *
 * Devices are created from ZV_DriverInit on; enable, disable, delete, flush
 * and statistics need the commit done. Configuration and statistics records
 * are those of the device's module.
 */
#ifndef ZDRV_DEVICE_H
#define ZDRV_DEVICE_H

#include "zdrv_port.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a device of `type` on a port's PHY (types 10, 11, 60 and 61: on the
   device `port` names).
   @return the device handle
   @return ZV_ERR_CONFIG for a type that cannot be created or no configuration
   @return ZV_ERR_NOT_SUPPORTED_ANYMORE for type 5
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE when the firmware lacks the type
   @return ZV_ERR_HANDLE for a handle of another class
   @return ZV_ERR_PORT for a port not created
   @return ZV_ERR_DUPLICATE for a device created already, ZV_ERR_PHY,
           ZV_ERR_DEVICE, the module's refusal */
ZV_handle ZV_DeviceCreate(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *configuration);

/* Reserves a device's record, limits and transmit PHY table entry before
   its create, which then takes the record over. No life-cycle check.
   @return the class-26 handle, or ZV_ERR_HANDLE, ZV_ERR_CONFIG, ZV_ERR_PORT,
           ZV_ERR_DEVICE, ZV_ERR_PHY, ZV_ERR_UNIMPLEMENTED,
           ZV_ERR_NOT_IMPLEMENTED, the module's refusal */
ZV_handle ZV_DeviceAlloc(ZV_handle port, ZV_U32 phy, ZV_U32 type, void *configuration);

/* Opens or closes a device in a direction (ZV_direction); the entry counts
   as enabled after a receive or both-ways enable.
   @return ZV_ERR_HANDLE, ZV_ERR_DEVICE, ZV_ERR_DIRECTION (class devices:
           only 1), ZV_ERR_DEVICE_ALREADY_ACTIVE / _DISABLED (devices on
           devices), ZV_ERR_PORT (no enable or disable operation),
           ZV_ERR_INCORRECT_REGISTRY_STATE, the module's answer */
ZV_status ZV_DeviceEnable(ZV_handle device, ZV_U32 direction);
ZV_status ZV_DeviceDisable(ZV_handle device, ZV_U32 direction);

/* @return ZV_ERR_HANDLE, ZV_ERR_DEVICE, the module's answer; ZV_OK when the
           device's module takes no modify */
ZV_status ZV_DeviceModify(ZV_handle device, ZV_U32 flags, void *configuration);

/* @return ZV_ERR_CHANNEL_NOT_DELETED while channels remain,
           ZV_ERR_DEVICE_NOT_DISABLED, ZV_ERR_UNIMPLEMENTED (no delete
           operation), ZV_ERR_HANDLE, ZV_ERR_DEVICE,
           ZV_ERR_INCORRECT_REGISTRY_STATE */
ZV_status ZV_DeviceDelete(ZV_handle device);

/* Empties the device's transmit queues.
   @return ZV_ERR_HANDLE, ZV_ERR_DEVICE, ZV_ERR_INCORRECT_REGISTRY_STATE */
ZV_status ZV_DeviceFlush(ZV_handle device);

/* Fills (and for the reset also clears) the statistics record of the
   device's family.
   @return ZV_ERR_HANDLE, ZV_ERR_STATISTICS (no record), ZV_ERR_DEVICE,
           ZV_ERR_INCORRECT_REGISTRY_STATE, the module's answer */
ZV_status ZV_DeviceStatistics(ZV_handle device, void *statistics);
ZV_status ZV_DeviceStatisticsReset(ZV_handle device, void *statistics);

/* G.999 streams: multi-class class devices of a G.999 device.
   @return ZV_ERR_HANDLE for a class device that is not a G.999 stream, and
           the multi-class module's answers */
ZV_handle ZV_G999StreamCreate(ZV_handle device, ZV_U32 stream, void *configuration);
ZV_status ZV_G999StreamDelete(ZV_handle stream);
ZV_status ZV_G999StreamTxEnable(ZV_handle stream);
ZV_status ZV_G999StreamTxDisable(ZV_handle stream);
ZV_status ZV_G999StreamStatistics(ZV_handle stream, void *statistics);
ZV_status ZV_G999StreamstatisticsReset(ZV_handle stream, void *statistics);

#ifdef __cplusplus
}
#endif

#endif
