/*
 * The back-pressure system of a chip (public calls in zdrv_iw_bpressure.h).
 *
 *   (none) --ZV_BPressureSystemCreate (before the commit)--> created
 *   created --resource allocation at ZV_SysCommit--> timer thread granted and programmed
 *   committed: ZV_BPressureAdd / ZV_BPressureDelete / ZV_BpressureGet
 *
 * Invariants:
 *  1. Each list is dense: its n entries are chip entries 0 .. n - 1 (list 1
 *     of the queue table starts at entry A), the last one carries the last
 *     bit, and host copy i is the add record of entry i. An empty list holds
 *     one entry marked empty and last.
 *  2. A watched object's mark (in list, list, position) names its entry;
 *     aggregations keep theirs in their host entry, queue nodes and channels
 *     in the system record.
 *  3. An add writes its entry whole before it takes the last bit off the
 *     previous one; a delete marks its entry empty before it moves the last
 *     entry in (the firmware reads the lists while they change).
 *  4. A create that fails leaves no system behind.
 */
#ifndef ZVI_IW_BPRESSURE_H
#define ZVI_IW_BPRESSURE_H

#include "core/system/zvi_modules.h"
#include "zdrv_iw_bpressure.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_bp_system;
struct ZVI_tgu_registry;

/* 1 when the chip's interworking record holds a back-pressure system (and
   *record, when given, names it). */
ZV_U32 ZVI_BpressureIsEnabled(ZV_U32 chip, struct ZVI_bp_system **record);

/* The two steps of the resource allocation; both ZV_OK without a system.
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS when no TGU is left (request)
           or the request was not granted (programming)
   @return ZV_ERR_ZDRV for a zero period */
ZV_status ZVI_TguBPressureAllocTGU(ZVI_alloc_context *a);
ZV_status ZVI_TguBPressureInitTGU(ZVI_alloc_context *a);

/* Driver release: the chip's system record. */
void ZVI_BpressureRelease(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
