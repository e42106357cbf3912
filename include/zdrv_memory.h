/*
 * Host memory for the application, taken and given back under the driver's
 * registry lock.
 */
#ifndef ZDRV_MEMORY_H
#define ZDRV_MEMORY_H

#include "zdrv_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* size bytes of host memory, every byte 0xEE, taken under the registry lock
   (before ZV_DriverInit and after ZV_DriverRelease there is no lock and none
   is taken); NULL when no memory is left or the lock cannot be taken. Give it
   back with ZV_ZdrvFree. If the registry has gone while the lock was held,
   ZV_ERR_ZDRV is reported through the error callback and the memory is still
   returned. */
void *ZV_ZdrvMalloc(ZV_U32 size);

/* Gives back memory from ZV_ZdrvMalloc (NULL: nothing), under the registry
   lock as ZV_ZdrvMalloc takes it; the memory is freed also when the lock
   cannot be taken. Reports as ZV_ZdrvMalloc does. */
void ZV_ZdrvFree(void *pointer);

/* ---- chip memory ----------------------------------------------------------
   The chip's memory lies on buses 0-4 (0 parameter, 1 packet, 2 internal,
   3 host memory), each with one or more banks. The driver allocates it by
   virtual bus: the system context assigns each of the 55 virtual buses a bus
   and bank. */

#define ZV_VIRTUAL_BUSES 55u
#define ZV_BUS_PARAM 0u

/* One entry of the system context's virtual-bus table. */
typedef struct ZV_bus_bank {
    ZV_U8 bus;  /* 0-4; 5: the virtual bus is not assigned */
    ZV_U8 bank; /* bank number on that bus */
} ZV_bus_bank;

/* Bytes left in the bank that holds (bus, bank) of a chip; bus 6 names the
   board-support heap (0 bytes when the board has none). *bytes is written
   only on success.
   @return ZV_OK
   @return ZV_ERR_NULL_PTR when bytes is NULL
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit (or after a
           failed commit)
   @return ZV_ERR_ZELVANE_UNINITIALIZED for a chip the driver does not have
           or that ZV_SysInit has not initialised
   @return ZV_ERR_BAD_BUS_NUMBER for bus 5 or above 6, or a (bus, bank) that
           holds no bank
   @return ZV_ERR_LOCK when the registry lock cannot be taken */
ZV_status ZV_MemoryAvailable(ZV_U32 chip, ZV_U32 bus, ZV_U32 bank, ZV_U32 *bytes);

#ifdef __cplusplus
}
#endif

#endif
