/*
 * Hardware resource allocation at system commit: TGU/BRG requests, grants and
 * programming, ZMM FIFOs, then the serial-arbiter resources, once per chip.
 *
 * Phases, in this order, each complete before the next begins:
 *
 *   preparation  free TGU and BRG lists, request table cleared, "host_cmd"
 *                filed as request 0 (fixed TGU 4)
 *   request      every module files its TGU/BRG requests (the alloc
 *                positions of the module table and the optional modules'
 *                records, phase 0); the requests of host commands, calendar
 *                wheels, IMA and multilink PPP are filed here
 *   grant        ZVI_AllocateTgusBrgs grants all requests at once
 *   programming  every module programs the entries it was granted (phase 1);
 *                host commands, wheels, IMA and multilink PPP here
 *   FIFOs        the modules take their ZMM FIFOs
 *   serials      ZVI_AllocSa
 *
 * The first failing step ends the allocation and its status is returned
 * unchanged; nothing is undone (the commit then fails). Every hook gets the
 * one ZVI_alloc_context of the allocation (core/system/zvi_modules.h).
 */
#ifndef ZVI_RESOURCE_ALLOCATE_H
#define ZVI_RESOURCE_ALLOCATE_H

#include "zv_errors.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Owner codes and states given here. */
#define ZVI_TGU_OWNER_WHEEL 0u       /* plus bit 8 + c for each slot of class c */
#define ZVI_TGU_OWNER_IMA_SECOND 2u
#define ZVI_TGU_OWNER_IMA_FIRST 3u
#define ZVI_TGU_OWNER_MP_RX 4u
#define ZVI_BRG_STATE_TIMING 4u      /* a BRG that paces a granted TGU */

/* The head of the IMA system record (resource entry 40) that the allocation
   reads and fills; the IMA module's record starts with it. */
typedef struct ZVI_ima_head {
    ZV_U8 port_interface; /* UPI port number of the system */
    ZV_U16 brg_divisor;   /* computed at system create from the clock and cell rate */
    ZV_U32 brg;           /* granted at commit */
    ZV_U32 tgu;           /* first TGU, granted at commit */
    ZV_U32 tgu2;          /* second TGU, granted at commit */
} ZVI_ima_head;

/* The head of the multilink PPP system record (resource entry 39): its
   receive TGU, granted here, fed by a ZMM FIFO on the bus of virtual bus 19. */
typedef struct ZVI_mp_head {
    ZV_U32 tgu;     /* receive TGU; ZVI_MP_TGU_UNSET until the commit assigns one */
    ZV_U8 rx_fifo;  /* the ZMM FIFO that feeds it */
} ZVI_mp_head;

#define ZVI_MP_TGU_UNSET 0xDEFACED4u

/* Called by the system commit once per initialised chip, lock held.
   @return ZV_ERR_ZDRV without a resource table, memory map, FIFO manager,
           TGU or BRG record or host-command record, or for an optional
           module's record without a slot it must have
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
