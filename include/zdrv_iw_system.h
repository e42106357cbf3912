/*
 * Interworking systems: the forwarding domains of a chip (routing, bridging,
 * MPLS, switching, NAT, ...). A system is created from its family's
 * configuration record, built once its flows and classifiers are in place,
 * changed in a few live options and deleted when nothing hangs on it.
 *
 * A system handle is 0x40000000 | type << 20 | chip << 18 | index; bridging
 * types 1 and 2 share one pool of indices.
 */
#ifndef ZDRV_IW_SYSTEM_H
#define ZDRV_IW_SYSTEM_H

#include "zdrv_iw.h"
#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZV_iw_system_type {
    ZV_IW_SYSTEM_ROUTING = 0,
    ZV_IW_SYSTEM_BRIDGING = 1,      /* VLAN-unaware */
    ZV_IW_SYSTEM_BRIDGING_VLAN = 2, /* VLAN-aware */
    ZV_IW_SYSTEM_MPLS = 3,
    ZV_IW_SYSTEM_FR_SWITCHING = 4,
    ZV_IW_SYSTEM_SWITCHING_5 = 5,
    ZV_IW_SYSTEM_SWITCHING_7 = 7,
    ZV_IW_SYSTEM_NAT = 8,
    ZV_IW_SYSTEM_CESOP = 12,
    ZV_IW_SYSTEM_ITDM = 13,
    ZV_IW_SYSTEM_PPP_SWITCHING = 17
} ZV_iw_system_type;

/* Command bits of ZV_IwSystemModify. */
#define ZV_IW_SYSTEM_MODIFY_GAP 0x1u       /* buffer gap */
#define ZV_IW_SYSTEM_MODIFY_VLAN_ETYPE 0x8u /* bridging: VLAN tag Ethernet type */
#define ZV_IW_SYSTEM_MODIFY_IPV6 0x20u     /* routing */
#define ZV_IW_SYSTEM_MODIFY_IPV4 0x40u     /* routing */
#define ZV_IW_SYSTEM_MODIFY_LOG 0x80u      /* bridging: the log flag */
#define ZV_IW_SYSTEM_MODIFY_S_TAG 0x100u   /* bridging: S-tag operation */

/* Creates an interworking system of a type on a chip.
   @return the system handle
   @return 0xFFFFFFFF (an error-class value, nothing raised) for types 6,
           9-11, 14-16 and 18 and above, and for every type on a chip without
           an interworking configuration
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE without firmware feature 35, or the
           family's feature (bridging: 40)
   @return ZV_ERR_NO_FREE_IW_SYS when the family's pool is full
   @return the family creator's refusals (bridging: see ZV_iw_sys_bridging in zdrv_iw.h);
           a refused create gives back everything it took
   @return ZV_ERR_INCORRECT_REGISTRY_STATE before ZV_DriverInit */
ZV_handle ZV_IwSystemCreate(ZV_U32 chip, ZV_U32 type, void *config);

/* Runs the system's build (flows and classifiers).
   @return ZV_OK (also for families without a build)
   @return ZV_ERR_HANDLE for a handle not of class 16, or of a routing,
           bridging, MPLS or NAT system index that is not created
   @return the build's failure */
ZV_status ZV_IwSystemBuild(ZV_handle system);

/* Changes the live options selected by `command` (ZV_IW_SYSTEM_MODIFY_*)
   from the family's configuration record. Every bit and value is checked
   before anything is written: a refused modify changes nothing.
   @return ZV_ERR_HANDLE, ZV_ERR_IW_NOT_WRITE_THROUGH_COMMAND for a mode other
           than 0, ZV_ERR_UNSUPPORTED_COMMAND for a bit outside the family's set,
           ZV_ERR_UNIMPLEMENTED for families without live options,
           ZV_ERR_IW_SYSTEM_NOT_INITIALIZED for a system not created,
           ZV_ERR_IW_BUFFER_INSUFFICIENT_GAP_SIZE / ZV_ERR_IW_BUFFER_GAP_SIZE_EXCEEDED,
           ZV_ERR_IW_LOG_MODULE_IS_DISABLED, ZV_ERR_IW_PORT_STAG_ETYPE_DISABLED */
ZV_status ZV_IwSystemModify(ZV_handle system, ZV_U32 mode, ZV_U32 command, void *config);

/* Deletes a system that nothing hangs on and gives its index back.
   @return ZV_ERR_HANDLE, ZV_ERR_UNIMPLEMENTED (types 6, 9 and above, 17),
           ZV_ERR_IW_SYSTEM_NOT_INITIALIZED (not created, or deleted already),
           ZV_ERR_IW_SYSTEM_NOT_EMPTY (bound receive functions, flows, class
           entries, or hash entries) */
ZV_status ZV_IwSystemDelete(ZV_handle system);

#ifdef __cplusplus
}
#endif

#endif
