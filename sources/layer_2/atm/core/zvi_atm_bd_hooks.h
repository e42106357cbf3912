/*
 * The ATM core's descriptor hooks: the AAL5 transmit adjustment of a
 * frame's first and last descriptor words, handed to host I/O through the
 * row's bd_hooks.
 */
#ifndef ZVI_ATM_BD_HOOKS_H
#define ZVI_ATM_BD_HOOKS_H

#include "core/host_io/zvi_bd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* First protocol word: bits 16 and 18 from control bits 0 and 1 (CLP and
   congestion); last protocol word: bits 15-8 from control bits 15-8 (UU). */
ZV_status ZVI_TxBdAdjustAal5(ZVI_bd_pair *first, ZVI_bd_pair *last, ZV_data_unit *du, ZVI_host_ring *ring);

/* AAL5 receive: ORs into the unit's status the protocol word's bits 15-8,
   its bit 16 as bit 0 and its bit 18 as bit 1. */
ZV_status ZVI_RxBdReportAal5(const ZVI_bd_pair *last, ZV_data_unit *du);

/* AAL0 cell receive: a cell's descriptor reports nothing beyond its control
   word, so the unit is left as the exchange filled it. */
ZV_status ZVI_RxBdReportAal0(const ZVI_bd_pair *last, ZV_data_unit *du);

extern const ZVI_bd_hooks ZVI_AtmBdHooks;

#ifdef __cplusplus
}
#endif

#endif
