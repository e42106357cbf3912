/*
 * The AAL2 descriptor hooks: the SSSAR and SSTED transmit adjustments of a
 * frame's first protocol word and the CPS direct-ring entry writer, handed
 * to host I/O through the ATM adaptation row's bd_hooks.
 */
#ifndef ZVI_AAL2_BD_HOOKS_H
#define ZVI_AAL2_BD_HOOKS_H

#include "core/host_io/zvi_bd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* First protocol word := CID << 24 | (old & 0xE0FFFF) | (control & 0xF8) << 13. */
ZV_status ZVI_TxBdAdjustSssar(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring);
/* First protocol word := (old & 0xE000FC) | (control & 0xFF00) | (control & 3) | CID << 24
   | (control & 0xF8) << 13. */
ZV_status ZVI_TxBdAdjustSsted(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring);
/* Entry byte 8 := the ring's CID; bytes 9-10 := (size - 1) << 10 | (control & 0xF8) << 2;
   the segment's data (size bytes from data + displacement) from byte 11. */
ZV_status ZVI_TxBddAdjustCps(uintptr_t entry, ZV_data_unit *du, ZV_data_segment *segment, ZVI_direct_ring *ring);

/* CPS entry received: segment info = CID and UUI from the entry's header,
   size = its length field + 1 (at most 64) bounded by the room the segment's
   size gives on the way in, the data copied from entry byte 11. */
ZV_status ZVI_RxBddReportCps(uintptr_t entry, ZV_data_segment *segment);
/* SSSAR / SSTED frames received: the CID (protocol bits 31-24) into each used
   segment's info; SSSAR ORs (protocol >> 13) & 0xF8, SSTED protocol & 0xFF03
   into the unit's status. */
ZV_status ZVI_RxBdReportSssar(const ZVI_bd_pair *last, ZV_data_unit *du);
ZV_status ZVI_RxBdReportSsted(const ZVI_bd_pair *last, ZV_data_unit *du);

extern const ZVI_bd_hooks ZVI_Aal2BdHooks;

#ifdef __cplusplus
}
#endif

#endif
