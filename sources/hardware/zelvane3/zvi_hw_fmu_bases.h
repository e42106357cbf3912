/*
 * The FMU bases: eight windows through which the FMU reaches chip memory.
 * A base maps one area of at most 4 MB (address and extent in 8-byte units);
 * the FMU commit binds each base in use to its bus. The areas placed here:
 * the packet FTD area, the ATM CTD area and the descriptor areas of the
 * FMU-queued queue nodes, with the descriptor address base the high-speed
 * port commits read.
 *
 * Invariants:
 *  1. A base once marked in use stays so until the FMU state is released;
 *     a failed search leaves the bases it took marked.
 *  2. A queue-node area is mapped over its whole extent: from its start to
 *     the end of its last node, the alignment padding between nodes
 *     included, so every descriptor of every node lies inside its base.
 *  3. No area is larger than 4 MB (0x400000 bytes).
 */
#ifndef ZVI_HW_FMU_BASES_H
#define ZVI_HW_FMU_BASES_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_memory_map;
struct ZVI_object_block;

#define ZVI_FMU_BASE_SPAN 0x400000u /* bytes one base maps at most */
#define ZVI_FMU_NODE_LIST_END (-1)  /* ends the index list of ZVI_HwNodeAlloc */

/* The packet FTD area (packet commit): the firmware's global parameters
   first, then the reserved FTD base mapped over it (nothing mapped, and
   ZV_OK, when none was reserved).
   @return the parameter update's failure; ZV_ERR_ZDRV without FMU state
   @return ZV_ERR_FMU_BASE_TOO_BIG for an area above 4 MB */
ZV_status ZVI_HwPktFtdCommit(ZV_U32 chip, ZV_U32 address, ZV_U32 size);
/* The ATM CTD area (ATM commit): each call maps a further free base.
   @return ZV_ERR_ZDRV without FMU state; ZV_ERR_FMU_BASE_TOO_BIG;
           ZV_ERR_NO_FREE_FMU_BASES */
ZV_status ZVI_HwAtmCtdCommit(ZV_U32 chip, ZV_U32 address, ZV_U32 size);
/* Reserves the packet FTD base once per chip (port creation). */
ZV_status ZVI_HwFmuFtdBdBusSet(ZV_U32 chip);
/* @return ZV_ERR_ZDRV without FMU state; ZV_ERR_NO_FREE_FMU_BASES */
ZV_status ZVI_AllocFreeBaseGet(ZV_U32 chip);
/* The descriptor address base; 0 when the chip has no FMU state. */
ZV_U32 ZVI_FmuGetBdAddressBase(ZV_U32 chip);

/* The descriptor areas of the FMU-queued nodes (created, option bit 0) among
   the queue-node records `list` names (indices into `qnodes`, ended by -1):
   16 bytes per buffer, 24 for an IW node of the second mode, 32 for a
   multicast node (an IW node of four FIFOs: four rings of its buffer count);
   consecutive nodes share an area (and a base) while it
   stays within 4 MB. Each node gets its base in its option-mode byte and its
   area's bus address in its descriptor-area word (the weighted node's own
   word for kind 15); the chip memory comes from virtual bus 15.
   @return ZV_ERR_ZDRV without FMU state or queue-node table
   @return ZV_ERR_FMU_BASE_TOO_BIG for a node above 4 MB
   @return ZV_ERR_NO_FREE_FMU_BASES for a ninth area or no free base
   @return ZV_ERR_MEMORY_ALLOCATION when virtual bus 15 has no room */
ZV_status ZVI_HwNodeAlloc(ZV_U32 chip, const struct ZVI_memory_map *memory, const ZV_S32 *list,
                          const struct ZVI_object_block *qnodes);
/* The same for buffer areas of the second kind: 16 bytes per buffer, the
   second descriptor-area word of every node, the areas' bases kept only
   within the call, the last area's base bound to bus 0. */
ZV_status ZVI_HwNodeMdbAlloc(ZV_U32 chip, const struct ZVI_memory_map *memory, const ZV_S32 *list,
                             const struct ZVI_object_block *qnodes);

#ifdef __cplusplus
}
#endif

#endif
