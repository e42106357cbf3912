/*
 * The packet scheduling unit (PSU): the firmware's scheduler of packet
 * transmit queues on the packet calendar wheels. The driver turns the PSU
 * feature on, keeps the largest transmit SDU the packet devices need (the
 * packet wheels are sized for it at commit), converts hierarchical-shaping
 * rates into TPT shaping words, and flushes transmit queues: software queues
 * through their TPT entry, hardware queues through their ZMM FIFOs, handing
 * every frame transmit descriptor (FTD) back.
 *
 *   driver init --feature 9/24, device creates (max SDU raised)--> system commit
 *   after commit: a device needing a larger SDU than the packet wheels
 *   carry is refused
 *
 * Invariants:
 *  1. Between driver init and system commit the maximum SDU only grows;
 *     after the commit it never changes.
 *  2. Every FTD walk stays inside the packet FTD area: it ends at a link of 0,
 *     at the queue's last FTD, or after as many FTDs as the area holds; a
 *     link outside the area or not on an FTD boundary ends it with ZV_ERR_ZDRV
 *     (the FTDs before it are returned).
 *  3. A hardware flush takes at most a FIFO's capacity of elements from it.
 */
#ifndef ZVI_PSU_H
#define ZVI_PSU_H

#include <stdint.h>

#include "zdrv_psu.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_PSU_MIN_RATE 32u           /* bits per second: the lowest shaping rate */
#define ZVI_PSU_HW_TQS 4u              /* hardware transmit queues of an Ethernet device */
#define ZVI_PSU_HW_TQ_VBUS 14u        /* where the Ethernet ports take their transmit-queue FIFOs */
#define ZVI_FTD_SIZE 8u                /* FTDs lie on 8-byte boundaries of the area */

/* The chip's PSU record (chip block, zvi::slot::Psu): what the feature and
   the packet devices gave, and the packet FTD area. */
typedef struct ZVI_psu {
    ZV_U8 feature;               /* 1: the PSU feature is on */
    ZV_U16 param_a;              /* feature record, kept for the packet layer */
    ZV_U16 max_tx_sdu;           /* the largest transmit SDU of the packet devices */
    ZV_U32 param_b;
    ZV_U32 ftd_area;             /* chip address of the packet FTD area; 0: none */
    ZV_U32 ftd_size;             /* bytes */
    uintptr_t ftd_host_offset;   /* host address of an FTD = its chip address + this */
} ZVI_psu;

/* ZV_FeatureInit 9 and 24 (chip in bits 19-18): the PSU feature on, its
   values kept, the maximum SDU registered.
   @return ZV_ERR_CONFIG for a NULL record
   @return ZV_ERR_ZELVANE for a chip out of range
   @return ZV_ERR_MEMORY_ALLOCATION without host memory
   @return ZVI_PsuMaxSduRegister's failure */
ZV_status ZVI_FeaturelInitPsu(ZV_U32 zvid, const ZV_feature_psu *feature);

/* @return ZV_OK when the PSU feature is on, else ZV_ERR_PSU_FEATURE_NOT_INITIALIZED */
ZV_status ZVI_CheckPsuFeatureInit(ZV_U32 chip);

/* A packet device's transmit SDU: before the commit the maximum grows to it;
   after, with packet wheels, one above the maximum is refused.
   @return ZV_ERR_PSU_MAXSDU_VIOLATION after the commit (see above)
   @return ZV_ERR_ZELVANE for a chip out of range, ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_PsuMaxSduRegister(ZV_U32 chip, ZV_U32 sdu);

/* The maximum transmit SDU registered (the packet wheels' sizing); 0: none. */
ZV_U32 ZVI_PsuMaxSduGet(ZV_U32 chip);

/* The TPT hierarchical-shaping word of a rate: tick rate x 512 / rate.
   @return ZV_ERR_CIR_LESS_THAN_MIN for a rate below 32
   @return ZV_ERR_TS_UNINITIALIZED without the chip's timing record */
ZV_status ZVI_PsuHierShapingConfig(ZV_U32 chip, ZV_U64 rate, ZV_U32 *value);

/* The packet FTD area (the packet commit): chip address, size in bytes and
   host offset. @return ZV_ERR_ZELVANE, ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_PsuFtdAreaSet(ZV_U32 chip, ZV_U32 address, ZV_U32 size, uintptr_t host_offset);

/* Flushes the software transmit queues 0-3 of TPT entry `index` (FTDs
   returned from each queue's first to its last), then clears the entry
   (kind 0, value 0; a rate gives it its hierarchical-shaping word).
   @return ZV_ERR_ZDRV for an index outside the committed table, or an FTD
           chain leaving the FTD area (invariant 2)
   @return ZVI_TptClear's failure */
ZV_status ZVI_PsuSwTqFlush(ZV_U32 chip, ZV_U32 index, ZV_U64 rate);

/* Flushes the hardware transmit queues `fifo` to `fifo` + 3 on the ZMM of
   virtual bus 14, where the Ethernet ports take them: each FIFO until empty,
   a 0 element, or its capacity.
   @return ZV_ERR_ZDRV for an element outside the FTD area
   @return ZVI_ZmmFifoGet's failures other than an empty FIFO */
ZV_status ZVI_PsuHwTqFlush(ZV_U32 chip, ZV_U32 fifo);

/* The same on the ZMM of memory bus `bus`: for queues their owner took on
   a bus it recorded (a UPI device's, ZVI_UpiTqZmmFifoAlloc; an Ethernet
   device's, ZVI_EnetTqFifoAlloc).
   @return ZV_ERR_BAD_BUS_NUMBER for a bus without a ZMM
   @return ZV_ERR_OUT_OF_RANGE when the four FIFOs pass the ZMM's last */
ZV_status ZVI_PsuHwTqFlushOnBus(ZV_U32 chip, ZV_U32 bus, ZV_U32 fifo);

/* Returns one FTD (chip address): its queued bit (bit 7 of the u16 at
   offset 6) cleared; answers its link word. */
ZV_U32 ZVI_ReturnFtd(ZV_U32 chip, ZV_U32 ftd);

/* "Packet scheduler for Zelvane <chip>", then one level deeper its status
   ("Used" with packet wheels), its wheels and schedulers, and "Max Tx sdu". */
void ZVI_PsuDisplay(ZV_U32 level, ZV_U32 chip);

#ifdef __cplusplus
}

#include "zvl_access.h"

namespace zvi::ftd {

struct Link : zvl::Reg<Link, 0x0> {}; /* the next FTD's chip address; 0 ends the chain (RW) */
struct Word1 : zvl::Reg<Word1, 0x4> { /* the u16 at offset 6 is the word's low half (RW) */
    static constexpr Field queued{7, 1}; /* the FTD waits on a transmit queue */
};

} // namespace zvi::ftd
#endif

#endif
