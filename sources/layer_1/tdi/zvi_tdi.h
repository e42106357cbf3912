/*
 * TDM-interface (TDI) ports 4-19: creation, allocation, modification and
 * commit of the port record (ZVI_tdi_port_record, declared with the TDI
 * hardware in hardware/zelvane3/zvi_hw_tdi.h so that every device kind's
 * module reaches the map and the register writers), and the layout of its
 * time-slot map from the configured slot groups.
 *
 * The serial arbiter learns the port through the module's sa.port
 * operation (ZVI_TdiPortParams).
 *
 * Invariants:
 *  1. A port identifier goes from free to allocated (ZV_PortAlloc: record,
 *     limits; entry state 1) to created (ZV_PortCreate: record filled, map
 *     laid out, operations installed), both before the system commit. The
 *     record lives until driver release.
 *  2. Nothing is written to a TDI register by the port's create; the SICRs
 *     are written at commit, the rest by the device creates.
 *  3. A layout that fails leaves the entries it wrote (and no last flag
 *     among them); a list without a terminating group is refused.
 */
#ifndef ZVI_TDI_H
#define ZVI_TDI_H

#include <stddef.h>

#include "core/zvi_port.h"
#include "hardware/zelvane3/zvi_hw_tdi.h"
#include "zdrv_tdm.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_registry_resource_entry;

/* ZV_PortAlloc of ports 4-19: the allocated-port handle (0x64200000 | chip << 18 | port).
   @return ZV_ERR_CONFIG (a mode byte out of range, a line the chip cannot carry),
           ZV_ERR_ZDRV (no record), the capability reads' and the background task's errors */
ZV_handle ZVI_PortAllocTdi(ZV_U32 chip, ZV_U32 port, const ZV_port_tdm *config,
                           struct ZVI_registry_resource_entry *entry);
/* ZV_PortCreate of a TDI (restricted variant: ZVI_PortCreateRtdi): the port handle.
   @return ZVI_PortAllocTdi's errors, the layout's */
ZV_handle ZVI_PortCreateTdi(ZV_U32 chip, ZV_U32 port, const ZV_port_tdm *config,
                            struct ZVI_registry_resource_entry *entry);
ZV_handle ZVI_PortCreateRtdi(ZV_U32 chip, ZV_U32 port, const ZV_port_tdm *config,
                             struct ZVI_registry_resource_entry *entry);
/* ZV_PortModify (ZV_TDM_PORT_MODIFY_* bits, in bit order, each after its check).
   @return ZV_ERR_PORT (no record), ZV_ERR_CONFIG, ZV_ERR_UNIMPLEMENTED (bit 6), the layout's */
ZV_status ZVI_PortModifyTdi(ZV_U32 chip, ZV_U32 port, struct ZVI_registry_resource_entry *entry, ZV_U32 mask,
                            void *config);
/* The ports step of the system commit: SICR1-3 of every port with a record. */
ZV_status ZVI_PortCommitTdi(ZV_U32 chip);
/* The map from slot groups: entries of up to 8 slots, at most 64
   (restricted: up to 256 slots, at most 4 entries, 5 groups read).
   @return ZV_ERR_MORE_THAN_64_GROUPS / ZV_ERR_MORE_THAN_4_GROUPS,
           ZV_ERR_CONFIG (no terminating group among the groups read) */
ZV_status ZVI_PortModifyTdiSlots(ZVI_tdi_port_record *port, const ZV_tdm_slotgroup *groups);
ZV_status ZVI_PortModifyRtdiSlots(ZVI_tdi_port_record *port, const ZV_tdm_slotgroup *groups);
/* Installs the port's operation record. */
ZV_status ZVI_TdiFunctionTableSet(ZVI_tdi_port_record *port);

/* The sa.port operation of the TDI module: 1 and the port's parameters for a
   TDI port whose entry is in use and has a record; 0 otherwise. */
ZV_U32 ZVI_TdiPortParams(ZV_U32 chip, ZV_U32 port, ZVI_port_params *params);
/* Driver release: the port records. */
void ZVI_TdiPortsRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
