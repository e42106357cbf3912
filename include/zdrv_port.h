/*
 * Ports: the line interfaces of a chip, named by chip (0-3) and identifier:
 *   0-3 UTOPIA/POS-PHY (UPI), 4-19 TDM (TDI), 20-37 Ethernet (36 and 37 the
 *   10-gigabit interfaces), 38 the host port.
 * A port handle is class 3 with the kind as subtype (1 UPI, 2 TDI, 3
 * Ethernet, 4 host) and the identifier as index; the host port of chip c is
 * 0x0C400026 | c << 18. A TDI port only allocated has a class-25 handle.
 *
 * Ports are created from ZV_DriverInit on, before or after ZV_SysCommit, and
 * live until ZV_DriverRelease; enable, disable, modify and smart drop need
 * the commit done. The configuration record of each kind is its module's.
 */
#ifndef ZDRV_PORT_H
#define ZDRV_PORT_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Directions of the port, device and channel enable and disable calls. */
typedef enum ZV_direction {
    ZV_DIRECTION_RX = 0,
    ZV_DIRECTION_TX = 1,
    ZV_DIRECTION_BOTH = 2
} ZV_direction;

/* Creates port `identifier` (taken as 16 bits) of the chip. The host port
   (38) is answered at once, with no configuration needed.
   @return the port handle
   @return ZV_ERR_ZELVANE for a chip above 3 (or one the board lacks)
   @return ZV_ERR_PORT for an identifier above 38
   @return ZV_ERR_CONFIG without a configuration
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit or after a
           failed commit
   @return ZV_ERR_UNSUPPORTED when the chip lacks the port
   @return ZV_ERR_ZELVANE_UNINITIALIZED before the chip's ZV_SysInit
   @return the port module's refusal (ZV_ERR_DUPLICATE, ...) */
ZV_handle ZV_PortCreate(ZV_U32 chip, ZV_U32 identifier, void *configuration);

/* Reserves a TDI port's record and limits before the commit.
   @return the class-25 handle
   @return ZV_ERR_ZELVANE, ZV_ERR_PORT (identifier above 38, Ethernet or
           host), ZV_ERR_CONFIG, ZV_ERR_INCORRECT_REGISTRY_STATE (outside
           driver init to commit), ZV_ERR_UNIMPLEMENTED (a UPI port) */
ZV_handle ZV_PortAlloc(ZV_U32 chip, ZV_U32 identifier, void *configuration);

/* Hands the flags and configuration to the port's module.
   @return ZV_ERR_HANDLE for a handle of another class
   @return ZV_ERR_PORT for a port without a record or modify operation
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before the commit
   @return the module's answer (an Ethernet port: ZV_ERR_CONFIG without a
           configuration, before anything is read) */
ZV_status ZV_PortModify(ZV_handle port, ZV_U32 flags, void *configuration);

/* Opens or closes the port's lines in a direction (ZV_direction). TDI and
   host ports have nothing to do.
   @return ZV_ERR_HANDLE, ZV_ERR_PORT (another subtype, or an index above 38),
           ZV_ERR_INCORRECT_REGISTRY_STATE, the module's answer */
ZV_status ZV_PortEnable(ZV_handle port, ZV_U32 direction);
ZV_status ZV_PortDisable(ZV_handle port, ZV_U32 direction);

/* Smart drop of the port's receive serial.
   @return ZV_ERR_HANDLE, ZV_ERR_UNSUPPORTED (TDI and host ports),
           ZV_ERR_INCORRECT_REGISTRY_STATE, the serial arbiter's answer */
ZV_status ZV_PortSmartDrop(ZV_handle port, ZV_U32 value);

#ifdef __cplusplus
}
#endif

#endif
