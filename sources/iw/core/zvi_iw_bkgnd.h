/*
 * Interworking background tasks: firmware threads that a TGU starts without
 * an arriving frame, each fed by a work list of chip-memory entries threaded
 * through ZMM FIFOs of the memory bus of virtual bus 15.
 *
 *   IW task    requested at run time (ZVI_IwBkgndTaskEnable, flag bit 0) by
 *              the modules that need it; TGU "iw_bkgd", value 6, program-
 *              counter entry 24, 32-byte entries, empty FIFO 0, work FIFO 4
 *   IWGP task  requested at system init (flag bit 1); TGU "iwgp_bkgd", value
 *              37, entry 112, 128-byte entries, work FIFO 9, empty FIFO the
 *              first free one of the bus (8-14 tried first)
 *
 * The record (resource entry 73) lives from system init with an interworking
 * configuration on and is never freed. During the commit's resource
 * allocation:
 *
 *   phase 0  ZVI_TguAllocIwBkgnd     reserve a request slot per task
 *   (grant)                          the TGU allocator assigns TGUs
 *   phase 1  ZVI_TguAllocIwBkgnd     program each task's TGU
 *   FIFOs    ZVI_FifoAllocIwBkgnd    work lists and the IW task's empty FIFO
 *            ZVI_FifoAllocIwgpBkgnd  the IWGP task's empty FIFO
 *
 * Invariants:
 *  1. Nothing is reserved, programmed or allocated for a task whose flag bit
 *     is clear; without the record nothing happens at all.
 *  2. A work list of n entries is one chip block of n x entry size bytes,
 *     entry i's word 0 holding the chip address of entry i + 1 and the last
 *     entry's word 0 holding 0; its FIFO is prefilled with all n.
 *  3. Resources taken before a failure stay taken (the commit stops).
 */
#ifndef ZVI_IW_BKGND_H
#define ZVI_IW_BKGND_H

#include <stdint.h>

#include "iw/core/zvi_iw.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_alloc_context;

#define ZVI_IW_BKGND_VBUS 15u
#define ZVI_IW_BKGND_KIND_IW 1u
#define ZVI_IW_BKGND_KIND_IWGP 2u
#define ZVI_IW_BKGND_FIFO_OWNER 5u
#define ZVI_IW_BKGND_FEATURE 48u /* firmware feature of the background tasks */

/* The record (ZVI_iw_background_module, zvi::slot::IwBackground) is laid
   out in iw/core/zvi_iw.h. The reservation slots of the two tasks live from
   phase 0 to phase 1 in the allocation's word.iw_bkgnd: the IW task's in
   bits 15-0, the IWGP task's in bits 31-16. */

/* Creates and installs the chip's record: flags 2 with the IWGP request, else
   0; TGUs 0, no work lists yet. Called by the interworking global init.
   @return ZV_ERR_MEMORY_ALLOCATION without host memory */
ZV_status ZVI_IwBackgroundInit(ZV_U32 chip, ZV_U32 iwgp, ZV_U16 iw_entries, ZV_U16 iwgp_entries);

/* Asks for the IW background task (flag bit 0); effective when made before
   the commit's resource allocation.
   @return ZV_ERR_ZDRV when the chip has no record (no interworking) */
ZV_status ZVI_IwBkgndTaskEnable(ZV_U32 chip);

/* 1 when the IWGP task is requested, 0 otherwise or without a record. */
ZV_U32 ZVI_IwIsIwgpBkgndEnable(ZV_U32 chip);

/* Records a task's TGU: kind 1 the IW task's, any other the IWGP task's.
   @return ZV_ERR_ZDRV without a record */
ZV_status ZVI_IwBkgndTaskTguSet(ZV_U32 chip, ZV_U32 tgu, ZV_U32 kind);

/* The TGU positions of the resource allocation: phase 0 reserves a slot per
   requested task (IW first), phase 1 programs the granted TGUs.
   @return ZV_ERR_DPS_FEATURE_UNAVAILABLE without firmware feature 48
   @return ZV_ERR_BAD_BUS_NUMBER when virtual bus 15 is on no bus 0-3
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS when the request table is full
           (phase 0) or a slot got no TGU (phase 1)
   @return the failure of the TGU and serial-arbiter services */
ZV_status ZVI_TguAllocIwBkgnd(struct ZVI_alloc_context *a, ZV_U32 phase);

/* The work lists, and the IW task's empty FIFO 0.
   @return ZV_ERR_INSUFFICIENT_BKGRND_FIFOS for a requested task of 0 entries
   @return ZV_ERR_RESOURCE_ALLOCATION when chip memory runs out
   @return the FIFO allocation's failure */
ZV_status ZVI_FifoAllocIwBkgnd(struct ZVI_alloc_context *a);

/* The IWGP task's empty FIFO: the first free FIFO of the bus (8-14 first),
   written into word 1 of every IWGP work-list entry and the TGU's record.
   @return ZV_ERR_INSUFFICIENT_BKGRND_FIFOS for 0 entries
   @return ZV_ERR_INSUFFICIENT_FIFOS when the bus has none left
   @return the FIFO allocation's and the TGU service's failure */
ZV_status ZVI_FifoAllocIwgpBkgnd(struct ZVI_alloc_context *a);

#ifdef __cplusplus
}
#endif

#endif
