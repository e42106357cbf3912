/*
 * The HDLC tables of a port group: the HDLC RCPT (one 64-byte receive entry
 * per receive PHY of the group, shared by the HDLC, PPP and POS devices),
 * the HDLC statistics table and, for the TDM group (9), the TDM statistics
 * table; laid out by the group's HDLC commit and entered in its page of
 * thread-arbiter base registers.
 *
 *   ZV_SysInit   --ZVI_SysHdlcInit--> nothing to keep
 *   ZV_SysCommit --"ZVI_PktCommit", groups 5-9--> ZVI_HdlcCommit (after the
 *                group's Frame Relay commit with allocate 0, else 1)
 *   device create / statistics reset --> ZVI_HdlcDeviceClearStatistics
 *
 * Invariants:
 *  1. After the commit every RCPT entry reads 4 (no channel) at 0x2A and 0
 *     elsewhere; an HDLC receive channel writes its PHY's entry at create
 *     and puts the 4 back at delete.
 *  2. Tables laid out before a failing step stay laid out (the system commit
 *     as a whole fails).
 *
 * Everything runs under the registry lock of the system commit or the
 * public call.
 */
#ifndef ZVI_HDLC_H
#define ZVI_HDLC_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZVI_device_record;

#define ZVI_HDLC_RCPT_BYTES 64u
#define ZVI_HDLC_STATS_BYTES 64u
#define ZVI_HDLC_TDM_STATS_BYTES 32u
#define ZVI_HDLC_RCPT_NO_CHANNEL 4u /* u16 at 0x2A of an entry without a channel */

/* ZV_SysInit's HDLC step: nothing to keep. ZV_OK. */
ZV_status ZVI_SysHdlcInit(ZV_U32 chip);

/* The HDLC tables of port group `group` (its receive PHYs and transmit PHYs
   size them); with `allocate` also the group's global TCPT, L2IWT and QAT.
   @return ZV_ERR_ZDRV without the registry's packet record or port groups
   @return ZV_ERR_HDLC_RCPT_ALLOCATION, ZV_ERR_HDLC_STATS_ALLOCATION,
           ZV_ERR_HDLC_TDI_STATS_ALLOCATION when chip memory runs out (or a
           count is 0)
   @return the global TCPT, L2IWT and QAT allocations' failures */
ZV_status ZVI_HdlcCommit(ZV_U32 chip, ZV_U32 group, ZV_U32 allocate);

/* Clears HDLC statistics entry `index` of port group `group` when the
   device keeps a transmit or receive statistics entry.
   @return ZV_ERR_ZDRV without the group's statistics table, an index beyond
           it, or a device that is not an HDLC, POS or multichannel device */
ZV_status ZVI_HdlcDeviceClearStatistics(ZV_U32 chip, ZV_U32 index, ZV_U32 group, struct ZVI_device_record *device);

#ifdef __cplusplus
}
#endif

#endif
