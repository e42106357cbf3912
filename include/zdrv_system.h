/*
 * System init and commit: the calls that take a chip from an initialised
 * driver to a running system, with the application's system context.
 */
#ifndef ZDRV_SYSTEM_H
#define ZDRV_SYSTEM_H

#include "zdrv_event_queue.h"
#include "zdrv_memory.h"
#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configurations of optional modules, defined by those modules. */
typedef struct ZV_atm_global ZV_atm_global;
typedef struct ZV_iw_global ZV_iw_global;

/* The system context of one chip, read by ZV_SysInit. The firmware images
   must stay valid until ZV_SysCommit has loaded them; the program-counter
   tables and every other record are read during the call. */
typedef struct ZV_context {
    ZV_U32 max_qnodes;                     /* queue-node records of the chip */
    ZV_bus_bank bus_bank[ZV_VIRTUAL_BUSES]; /* entry v maps virtual bus v */
    ZV_U8 *dps_image[2];                   /* firmware images 0 and 1 */
    ZV_U16 *dps_pc_table[2];               /* their entry-point tables, ended by 0xFFFF */
    ZV_int_queue_table *int_queue_data;    /* optional: the four event queues */
    ZV_U32 max_pools;                      /* pool slots of the chip */
    ZV_atm_global *atm_data;               /* optional: ATM configuration */
    ZV_iw_global *iw_data;                 /* optional: interworking configuration */
    ZV_U16 dps_image_select;               /* bit g: engine group g runs image 1 */
} ZV_context;

/* Prepares one chip after ZV_DriverInit and before ZV_SysCommit.
   @return ZV_OK
   @return ZV_ERR_GLOBAL_UNINITIALIZED before ZV_DriverInit
   @return ZV_ERR_INCORRECT_REGISTRY_STATE after ZV_SysCommit (or a failed one)
   @return ZV_ERR_ZELVANE for a chip the board does not have
   @return ZV_ERR_ZDRV_ALREADY_INITIALIZED for a chip initialised already
   @return ZV_ERR_BAD_BUS_NUMBER when virtual bus 0-3 is on another bus, or a
           bus number is above 5
   @return ZV_ERR_RESOURCE_ALLOCATION when host memory runs out
   @return the failure of a module's initialisation */
ZV_status ZV_SysInit(ZV_U32 chip, ZV_context *context);

/* Turns everything created since ZV_SysInit into a running system, for all
   chips at once: state committed on success, failed (only ZV_DriverRelease
   helps then) on any failure.
   @return ZV_OK
   @return ZV_ERR_INCORRECT_REGISTRY_STATE when not between driver init and
           commit (the state is unchanged)
   @return the failure of a commit step */
ZV_status ZV_SysCommit(void);

/* ---- system commands and configuration ---- */

#ifdef __cplusplus
}
#endif

#endif
