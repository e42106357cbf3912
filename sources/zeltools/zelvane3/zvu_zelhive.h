/*
 * The engine groups' (Zelhives') debug and trace control registers, their
 * trace buffers, and the stop and start of a group's host-bus block (Zelbus).
 * Nothing is locked: the functions work on a live chip, and two readers of
 * one group's ring share its read pointer.
 *
 * Group g's registers sit at 0x6400 + 0x100 g of the register space:
 *   DBCR1 +0x0C  bits 15-13 set stop the group's Zelbus, clear it runs
 *   DBCR2 +0x10, DBCR4 +0x28, DBCR3 +0x2C
 *   TBWA  +0x14  trace write pointer (the entry the hardware writes next)
 *   TBRA  +0x18  trace read pointer (the entry a host read returns next)
 *   DTCR1 +0x1C  bit 31 trace enable, bit 25 continuous write (wrap)
 *   DTCR2 +0x20, DTCR3 +0x38, DTCR4 +0x3C
 *   TBD   +0x24  trace data: two reads, upper word first, give one entry
 * A ring holds ZVU_TRACE_ENTRIES 64-bit entries.
 */
#ifndef ZVU_ZELHIVE_H
#define ZVU_ZELHIVE_H

#include <stdint.h>

#include "zv_types.h"

#define ZVU_TRACE_ENTRIES 2048u
#define ZVU_TRACE_GROUPS 4u
#define ZVU_DTCR1_ENABLE 0x80000000u
#define ZVU_DTCR1_WRAP 0x02000000u

/* One trace entry, as read: the upper word first. */
typedef struct ZVU_trace_entry {
    ZV_U32 upper;
    ZV_U32 lower;
} ZVU_trace_entry;

#ifdef __cplusplus
extern "C" {
#endif

/* Host address of DTCRn / DBCRn (n 1-4) of group g (0-3); ZVU_NO_ADDRESS for
   another group or register, or an unmapped chip. */
uintptr_t ZVUI_DTCRaddr(ZV_U32 chip, ZV_U32 group, ZV_U32 n);
uintptr_t ZVUI_DBCRaddr(ZV_U32 chip, ZV_U32 group, ZV_U32 n);

/* Host addresses of group g's write pointer, read pointer and trace data
   registers; ZVU_NO_ADDRESS for g outside 0-3 or an unmapped chip. */
uintptr_t ZVUI_WriteBufferPtrAddr(ZV_U32 chip, ZV_U32 group);
uintptr_t ZVUI_ReadBufferPtrAddr(ZV_U32 chip, ZV_U32 group);
uintptr_t ZVUI_TraceDataAddrB(ZV_U32 chip, ZV_U32 group);

/* Two reads of the trace data register at `address` into the entry. ZV_OK. */
ZV_status ZVUI_ReadTraceEntry(uintptr_t address, ZVU_trace_entry *entry);

/* The whole ring of group g into buffer (ZVU_TRACE_ENTRIES entries), oldest
   first: from the write pointer when the ring has wrapped (its entry there is
   not zero), else from entry 0. At most one pass of the ring is read,
   whatever the read pointer does. Tracing is not stopped.
   @return ZV_ERR_ZELTOOLS when g is negative or not an active group (nothing
           touched) */
ZV_status ZVUI_ReadTraceBuffer(ZV_U32 chip, ZV_S32 group, ZVU_trace_entry *buffer);

/* Clear / set DTCR1 bit 31 of group g. ZV_OK. */
ZV_status ZVUI_StopTrace(ZV_U32 chip, ZV_U32 group);
ZV_status ZVUI_ActivateTrace(ZV_U32 chip, ZV_U32 group);

/* The saved DTCR1-4 words of (chip, g) (chips 0-3, groups 0-3; NULL
   otherwise), and their fill from the registers. */
ZV_U32 *ZVUI_GetDtcrSaved(ZV_U32 chip, ZV_U32 group);
void ZVUI_SetDtcrSaved(ZV_U32 chip, ZV_U32 group);

/* Copies ZVU_TRACE_ENTRIES entries to out; the words copied (4,096). */
ZV_U32 ZVUI_PrintTraceBufferToMem(const ZVU_trace_entry *entries, ZV_U32 *out);

/* The chip's trace image: 0xAAAAAAAA, the prescaler, per active group
   0xCCCCCCCC, its saved DTCR1-3, PRAM word 0's low half, its 4,096 ring
   words and 0xCDCDCDCD, then 0xABABABAB (3 + 4,102 per group words).
   @return the ring reader's error (image unfinished) */
ZV_status ZVU_PrintTraceToMem(ZV_U32 chip, ZV_U32 *out);

/* For every active group, set / clear bits 15-13 of DBCR1. ZV_OK. */
ZV_status ZVUI_StopZelbus(ZV_U32 chip);
ZV_status ZVUI_ActivateZelbus(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
