/*
 * Driver life cycle: the first and the last call of an application.
 */
#ifndef ZDRV_DRIVER_H
#define ZDRV_DRIVER_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the registry and its lock, installs the platform's default debug
   callbacks in empty slots, maps the chips and builds the board-dependent part
   of the registry.
   @return ZV_OK (the driver is initialised, not committed)
   @return ZV_ERR_ZDRV_ALREADY_INITIALIZED when a driver is initialised already
   @return ZV_ERR_INIT when the platform cannot start or answer: a device
           node missing, the kernel refusing a request, a bus that cannot be
           mapped, no register bus
   @return ZV_ERR_BSP_ZELVANES_INVALID for a board of no or more than 4 chips
   @return ZV_ERR_BSP_BANKS_INVALID for a host bank of 1 MiB or less (or more
           than 32 MiB), a bank-memory index above 44, or two banks that share a
           bank memory with different sizes
   @return ZV_ERR_BSP_ALLOC_REGISTRY, ZV_ERR_MEMORY_ALLOCATION, ZV_ERR_TS_ALLOCATION
           when host memory runs out
   @return ZV_ERR_RIF_BUS_UNINITIALIZED when a chip's registers are not mapped
   @return ZV_ERR_TS_TIMER_DISABLED when a chip's time-stamp timer is stopped
   @return ZV_ERR_LOCK when the registry lock cannot be taken (another process
           has held it for 30 seconds)
   A failed init leaves nothing behind (no storage, mapping or open device
   node): ZV_DriverInit may be called again. */
ZV_status ZV_DriverInit(void);

/* Shuts the chips down, returns interrupts to a safe state, frees the
   driver's storage, releases the platform and destroys the lock. Returns
   ZV_OK and does nothing when no driver is initialised. Event service runs
   in progress on other threads (an application callback, for instance) are
   waited for before anything is freed; none starts afterwards.
   @return ZV_OK
   @return the failure of a module's release or of a chip's host-bus reset (the
           driver then stays as it was) */
ZV_status ZV_DriverRelease(void);

#ifdef __cplusplus
}
#endif

#endif
