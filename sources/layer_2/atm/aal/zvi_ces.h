/*
 * Circuit emulation: the CES queue node with its underrun-pattern (UDP)
 * buffers, and the CES rings of buffer descriptors that an AAL1 channel and
 * a transparent channel share.
 *
 * UDP buffers are 600 bytes each, in one area of the buffer pool's bank; the
 * free ones form a list through their first words (head taken, returns
 * appended at the tail), so buffers come back out in the order they went in.
 *
 * A CES ring occupies one descriptor block of the node's BD pool; every BD
 * of the block holds a data buffer of the buffer pool, also those beyond the
 * ring's length, and the BD at the length links back to the first.
 *
 * Invariants:
 *  1. udp_free counts the list from udp_head to udp_tail; an address handed
 *     back must be a buffer of the area that is not on the list.
 *  2. A ring that failed to build leaves nothing taken.
 */
#ifndef ZVI_CES_H
#define ZVI_CES_H

#include <stdint.h>

#include "core/zvi_node.h"
#include "core/zvi_pool.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_CES_UDP_BYTES 600u
#define ZVI_CES_BD_BYTES 16u
#define ZVI_CES_BD_CHIP 0x80000000u   /* control bit 31: owned by the chip */
#define ZVI_CES_BD_STRUCTURE 0x10000000u /* control bit 28: first BD of a structure */

/* The circuit-emulation areas of transparent kind `kind` (0 TDM ports,
   1 ZMUX devices): `ports` TDM ports (ZMUX: devices), `multiplier` the
   largest multiframes of TDM ports' CES devices (ZMUX: 0).
   @return ZV_ERR_ZDRV (no registry or AAL1 record), ZV_ERR_CONFIG (kind,
           or a multiplier with ZMUX), ZV_ERR_TRANS_RESOURCE_ALLOCATION */
ZV_status ZVI_AtmCesCommit(ZV_U32 chip, ZV_U32 ports, ZV_U32 multiplier, ZV_U32 kind);
/* The transparent commit's position: ZVI_AtmCesCommit for the kinds the chip has. */
ZV_status ZVI_CesCommit(ZV_U32 chip);

/* The host record of a CES ring. */
typedef struct ZVI_ces_ring {
    uintptr_t first;        /* host address of BD 0 */
    ZV_U32 first_bus;       /* its chip address */
    ZV_U16 length;          /* BDs in the ring */
    ZV_U16 block;           /* BDs of the block */
    ZVI_npool *bd_pool;
    ZVI_npool *buffer_pool;
} ZVI_ces_ring;

/* ZV_QNodeCreate of kind 10 (the queue-node position of the AAL row).
   @return ZV_ERR_QNODE (pools), ZV_ERR_CESQ_UDPATTERN_NO_MEMORY */
ZV_status ZVI_CesQnodeCreate(ZV_U32 chip, ZV_handle node, ZVI_qnode_record *record, void *config);
/* ZV_SysPeripheralInit types 0-2: a port of class 3 or 25 hands its data on
   by subtype, 1 (UTOPIA) to the UPI port's circuit-emulation peripheral
   data, 2 (TDM) to the chip's transparent CES record.
   @return ZV_ERR_PORT for another port, or their refusals */
ZV_status ZVI_CesPeripheralInit(ZV_handle port, ZV_U32 type, void *record);
/* What a transparent channel of a ZMUX port reads of its CES queue node:
   the bus of its buffers, its attribute byte, the descriptors of one ring
   of its descriptor pool and its buffer size.
   @return ZV_ERR_QNODE for a node that is not a CES node made by the create */
ZV_status ZVI_CesQnodeParams(const ZVI_qnode_record *node, ZV_U32 *bus, ZV_U32 *attribute, ZV_U32 *bds,
                             ZV_U32 *buffer_size);
/* One UDP buffer. @return ZV_ERR_CESQ_UDP_GET when none is free */
ZV_status ZVI_CesQnodeUdpGet(ZVI_qnode_record *qnode, ZV_U32 *chip_address, uintptr_t *host_address);
/* @return ZV_ERR_CESQ_UDP_FREE for an address outside the area, off a
   buffer's start or already free (invariant 1) */
ZV_status ZVI_CesQnodeUdpFree(ZVI_qnode_record *qnode, ZV_U32 chip_address);

/* TDM to ATM: BDs grouped by structure; with CAS bytes the last BD of each
   structure carries them and the first of each is marked.
   @return ZV_ERR_POOL (length 0 or beyond the block), ZV_ERR_NO_FREE_RING,
           ZV_ERR_NO_FREE_BUFFER, ZV_ERR_MEMORY_ALLOCATION */
ZV_status ZVI_BdRingCreateCesTdmToAtm(ZVI_ces_ring **ring, ZVI_npool *bd_pool, ZVI_npool *buffer_pool, ZV_U32 length,
                                      ZV_U32 per_structure, ZV_U32 cas_bytes, ZV_U32 bytes_per_bd, ZV_U32 udp,
                                      ZV_U32 control, ZV_U32 *address);
/* ATM to TDM: every BD gets `control` and `word2`. Errors as above. */
ZV_status ZVI_BdRingCreateCesAtmToTdm(ZVI_ces_ring **ring, ZVI_npool *bd_pool, ZVI_npool *buffer_pool, ZV_U32 length,
                                      ZV_U32 control, ZV_U32 word2, ZV_U32 *address);
/* Rewrites words 0-2 of the first `length` BDs (0: the ring's length), keeping the buffers.
   @return ZV_ERR_POOL */
ZV_status ZVI_BdRingUpdateCesTdmToAtm(ZVI_ces_ring *ring, ZV_U32 length, ZV_U32 per_structure, ZV_U32 cas_bytes,
                                      ZV_U32 bytes_per_bd, ZV_U32 udp, ZV_U32 control, ZV_U32 *address);
/* Buffers, block and record back; the reference cleared.
   @return ZV_ERR_POOL when a BD of the block holds no buffer (nothing returned) */
ZV_status ZVI_BdRingDeleteCes(ZVI_ces_ring **ring);
/* Clears the owner bit of the ring's BDs; *last = word 0 of the last BD. */
ZV_status ZVI_BdRingClearVbit(ZVI_ces_ring *ring, ZV_U32 *last);

#ifdef __cplusplus
}
#endif

#endif
