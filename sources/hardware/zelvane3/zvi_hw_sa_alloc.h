/*
 * Serial and agent allocation at system commit: AA entries, profiles and CFU
 * entries for every created port and device.
 *
 * ZVI_AllocSa runs once per chip from the resource allocation, after the TRS
 * limits are known and before ZVI_SaCommit writes the tables. It walks, in
 * this order: UPI ports, the Ethernet transmit-agent budget, Ethernet and XGI
 * ports, TDI ports, TGU purposes, the scheduler, link aggregation, EFM
 * bonding over Ethernet. The first error ends it; nothing is undone (the
 * commit fails as a whole).
 *
 * Transmit agents of Ethernet and XGI ports all come from agent group 2 (16
 * agents), so plain ports may share one transmit AA entry: plain class-0
 * ports are grouped up to 32 devices per entry, plain class-1 ports paired.
 */
#ifndef ZVI_HW_SA_ALLOC_H
#define ZVI_HW_SA_ALLOC_H

#include "core/zvi_registry.h"
#include "hardware/zelvane3/zvi_hw_aa.h"
#include "hardware/zelvane3/zvi_hw_sa.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_aa_entry;
struct ZVI_tgu_registry;

/* Kinds of ZVI_SaPortCreate. */
#define ZVI_SA_PORT_RX 0u
#define ZVI_SA_PORT_TX 1u
#define ZVI_SA_PORT_BOTH 2u
#define ZVI_SA_PORT_INTSW_RX 3u

/* Called by the resource allocation with the chip's resource table.
   @return ZV_ERR_NO_FREE_AA_ENTRY (Ethernet transmit budget), ZV_ERR_NULL_PTR,
           ZV_ERR_ZDRV (missing port, owner entry, device of the wrong port,
           unknown TGU purpose, missing registry), ZV_ERR_MEMORY_ALLOCATION
           (UPI port device), ZV_ERR_RESOURCE_ALLOCATION (ZVI_sa_device), and
           every AA, CFU and profile error unchanged */
ZV_status ZVI_AllocSa(ZV_U32 chip, ZVI_resource_table *entries);

/* Creates and configures the AA entries of an API port and stores them in
   the port's serial slots (kind 3: an internal-switch receive entry, stored
   in the port's receive slot like a plain one). Outputs of the kind not made may be NULL.
   @return ZV_ERR_UNIMPLEMENTED (port 38, 42 and above), ZV_ERR_ZDRV (no SA
           record, a port that does not answer) and AA/CFU errors */
ZV_status ZVI_SaPortCreate(ZV_U32 chip, ZV_U32 port, ZV_U32 kind, struct ZVI_aa_entry **rx_entry,
                           struct ZVI_aa_entry **tx_entry);

/* TRS limit and mask of a port's AA entry (kind as ZVI_SaPortCreate, 1 for
   the transmit entry). */
ZV_status ZVI_SaAaEntryConfigBuild(ZV_U32 chip, ZVI_sa_registry *record, ZV_U32 port, ZVI_resource_table *entries,
                                   ZV_U32 kind, ZVI_aa_entry_config *config);

/* The AA entries of the TGUs of one purpose (purpose 256 or more: any TGU
   sharing a bit; 0xFF00 stores each in slots 76 + bit - 8).
   @return ZV_ERR_ZDRV for an unknown purpose */
ZV_status ZVI_SaTguConfig(ZV_U32 chip, struct ZVI_tgu_registry *tgus, ZVI_sa_registry *record, ZV_U32 purpose,
                          ZV_U32 limit, const ZV_U32 mask_words[2]);

/* AA and CFU entries of EFM bonding over Ethernet (nothing without it). */
ZV_status ZVI_SaEfmBondingAlloc(ZV_U32 chip, ZVI_sa_registry *record, ZVI_resource_table *entries);

#ifdef __cplusplus
}
#endif

#endif
