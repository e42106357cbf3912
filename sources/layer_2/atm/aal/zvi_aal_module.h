/*
 * The ATM adaptation row of the module table. So far: the receive hooks of
 * AAL1, AAL2 CPS (direct-ring copies), SSSAR and SSTED frames.
 */
#ifndef ZVI_AAL_MODULE_H
#define ZVI_AAL_MODULE_H

#include "core/host_io/zvi_bd.h"
#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_AalModule;
extern const ZVI_bd_hooks ZVI_AalBdHooks;

/* CPS entry: segment info = CID and UUI from the entry's header, size = its
   length field + 1 (at most 64), the data copied from entry byte 11. ZV_OK. */
ZV_status ZVI_RxBddReportCps(uintptr_t entry, ZV_data_segment *segment);
/* SSSAR / SSTED frames: the CID (protocol bits 31-24) into each used
   segment's info; SSSAR ORs (protocol >> 13) & 0xF8, SSTED protocol & 0xFF03
   into the unit's status. ZV_OK. */
ZV_status ZVI_RxBdReportSssar(const ZVI_bd_pair *last, ZV_data_unit *du);
ZV_status ZVI_RxBdReportSsted(const ZVI_bd_pair *last, ZV_data_unit *du);

#ifdef __cplusplus
}
#endif

#endif
