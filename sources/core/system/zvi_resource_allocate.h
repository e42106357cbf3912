/*
 * Hardware resource allocation at system commit: TGU/BRG requests, grants and
 * programming, ZMM FIFOs, then the serial-arbiter resources, once per chip.
 *
 * Phases, in this order, each complete before the next begins:
 *
 *   preparation  free TGU and BRG lists, request table cleared, "host_cmd"
 *                filed as request 0 (fixed TGU 4)
 *   request      every module files its TGU/BRG requests (hooks, phase 0);
 *                the requests of host commands, calendar wheels, IMA and
 *                multilink PPP are filed here
 *   grant        ZVI_AllocateTgusBrgs grants all requests at once
 *   programming  every module programs the entries it was granted (hooks,
 *                phase 1); host commands, wheels, IMA and multilink PPP here
 *   FIFOs        the modules take their ZMM FIFOs
 *   serials      ZVI_AllocSa
 *
 * The first failing step ends the allocation and its status is returned
 * unchanged; nothing is undone (the commit then fails).
 *
 * Operation records of optional modules are arrays of function pointers,
 * slot k at index k. The slots called here, with their argument lists:
 *
 *   G.bond (entry 41)               1 (chip)  2 (chip, tgu)  3 (chip, tgu, brg)
 *   EFM bonding (43), over Ethernet (46)
 *                                   2 (chip)  3 (chip, tgu)  4 (chip, tgu, brg)
 *   slow-protocol management (93)   2 (chip, tgu)  1 (chip, tgu, brg)
 *   policer (103)                   8 (chip, tgu, brg, ctx, phase)
 *   ROHC (87)                       3 request, 4 program (chip, mem, tgu, brg, ctx)
 */
#ifndef ZVI_RESOURCE_ALLOCATE_H
#define ZVI_RESOURCE_ALLOCATE_H

#include "core/memory/zvi_memory.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hook types of the module operation records (see above). `ctx` is a word
   the same hook receives again in its second phase. */
typedef ZV_status (*ZVI_alloc_chip_hook)(ZV_U32 chip);
typedef ZV_status (*ZVI_alloc_tgu_hook)(ZV_U32 chip, ZVI_tgu_registry *tgu);
typedef ZV_status (*ZVI_alloc_grant_hook)(ZV_U32 chip, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg);
typedef ZV_status (*ZVI_alloc_phase_hook)(ZV_U32 chip, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg, ZV_U32 *ctx,
                                          ZV_U32 phase);
typedef ZV_status (*ZVI_alloc_memory_hook)(ZV_U32 chip, ZVI_memory_map *mem, ZVI_tgu_registry *tgu,
                                           ZVI_brg_entry *brg, ZV_U32 *ctx);

/* Slot numbers. */
#define ZVI_GBOND_SLOT_FIFOS 1u
#define ZVI_GBOND_SLOT_REQUEST 2u
#define ZVI_GBOND_SLOT_PROGRAM 3u
#define ZVI_EFM_SLOT_FIFOS 2u
#define ZVI_EFM_SLOT_REQUEST 3u
#define ZVI_EFM_SLOT_PROGRAM 4u
#define ZVI_SLOW_PRO_SLOT_PROGRAM 1u
#define ZVI_SLOW_PRO_SLOT_REQUEST 2u
#define ZVI_POLICER_SLOT_WRAP_PREVENTION 8u
#define ZVI_ROHC_SLOT_REQUEST 3u
#define ZVI_ROHC_SLOT_PROGRAM 4u

/* Owner codes and states given here. */
#define ZVI_TGU_OWNER_WHEEL 0u       /* plus bit 8 + c for each slot of class c */
#define ZVI_TGU_OWNER_IMA_SECOND 2u
#define ZVI_TGU_OWNER_IMA_FIRST 3u
#define ZVI_TGU_OWNER_MP_RX 4u
#define ZVI_BRG_STATE_TIMING 4u      /* a BRG that paces a granted TGU */

/* Called by the system commit once per initialised chip, lock held.
   @return ZV_ERR_ZDRV without a resource table, memory map, FIFO manager,
           TGU or BRG record or host-command record, or for a policer (or
           other module) record without the slot it must have
   @return ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS when a wheel, IMA or multilink
           PPP request finds the request table full, or the multilink PPP
           request is not granted
   @return ZV_ERR_BAD_BUS_NUMBER with multilink PPP and virtual bus 19 not on
           bus 0-3
   @return ZV_ERR_ALLOCATION_FAILED_HOST_CMD_TGU when the host-command, a
           wheel or the IMA request is not granted
   @return the failure of any hook, registry getter or service, unchanged */
ZV_status ZVI_HwResourceAllocate(ZV_U32 chip);

/* Phase boundaries, for tests: the observer (NULL: none) is called with the
   chip and the phase about to begin. */
enum {
    ZVI_ALLOC_AT_GRANT = 1,   /* every request filed */
    ZVI_ALLOC_AT_PROGRAM = 2, /* every request granted */
    ZVI_ALLOC_AT_FIFOS = 3,   /* every grant programmed */
    ZVI_ALLOC_AT_SERIALS = 4  /* every FIFO taken; ZVI_AllocSa next */
};
typedef void (*ZVI_alloc_observer)(ZV_U32 chip, ZV_U32 phase);
void ZVI_HwResourceAllocateObserverSet(ZVI_alloc_observer observer);

#ifdef __cplusplus
}
#endif

#endif
