/*
 * The interworking commit: what ZV_SysCommit asks of the interworking core,
 * for every chip, whether or not interworking is configured.
 *
 *   resource allocation  background TGUs (zvi_iw_bkgnd.h), then the FIFO
 *                        phase: background work lists, overflow ring, IW
 *                        queue-node rings, host transmit FIFOs (zvi_iw_fifo.h)
 *   ZVI_IwCommit         steps 1-12, stopping at the first failure:
 *     1  the Ethernet QAT of port group 17 (IW host channels)
 *     2  the WRED statistics list (with an interworking record)
 *     3  the IW policers
 *     4-6  the service modules: CESoP, iTDM, IP fragmentation, PWE3 hash
 *     7-9  optional modules (Ethernet OAM, message queue, BFD): none can be
 *          installed yet; one that is found is refused (no commit slot known)
 *     10 flow-rule statistics, DFC indirect actions
 *     11 the IW global information (ZVI_IwGlobalInfoCommit)
 *     12 the GTP/PDCP group statistics (with an interworking record)
 *
 * Invariants:
 *  1. Every step runs once per commit; what a failed step took stays taken
 *     (the commit stops).
 *  2. The chip tables made here are recorded (QAT in the port group, WRED
 *     list in the record, global information through TA 252) only once
 *     complete.
 */
#ifndef ZVI_IW_COMMIT_H
#define ZVI_IW_COMMIT_H

#include <stdint.h>

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_IW_HOST_PORT_GROUP 17u
#define ZVI_IW_QAT_VBUS 23u
#define ZVI_IW_QAT_ENTRY 32u
#define ZVI_IW_WRED_VBUS 26u
#define ZVI_IW_WRED_ENTRY 256u
#define ZVI_IW_GLOBAL_INFO_VBUS 2u
#define ZVI_IW_GLOBAL_INFO_TA 252u

/* The interworking commit of a chip (steps above).
   @return the first failing step's status */
ZV_status ZVI_IwCommit(ZV_U32 chip);

/* The IW global information: nothing without logging (mode 0x20000) or
   bridge time stamping (0x40000); else an 8-byte record on virtual bus 2,
   cleared, word 1 with the time-stamp divider code and value, TA 252.
   @return ZV_ERR_MEMORY_ALLOCATION when chip memory runs out
   @return ZV_ERR_IW_WRONG_TIME_STAMP_DIV_VALUE for a divider outside 1-4
           (record cleared, TA 252 unwritten) */
ZV_status ZVI_IwGlobalInfoCommit(ZV_U32 chip);

/* Links count entries of 256 bytes from chip address `first` (host view
   offset + first) through word 0 and records the first in the block (0 and
   0 for no entries). */
struct ZVI_iw_wred_stat_block;
void ZVI_IwWredStatInitialize(struct ZVI_iw_wred_stat_block *block, ZV_U32 first, uintptr_t offset, ZV_U32 count);

#ifdef __cplusplus
}

struct ZVI_module_ops;
/* Fills the interworking core's row with the commit, background and FIFO
   positions of this part of the module. */
void ZVI_IwCommitSlots(ZVI_module_ops &m);
#endif

#endif
