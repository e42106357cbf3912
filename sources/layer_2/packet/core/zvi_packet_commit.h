/*
 * The packet part of the system commit: the FTD area, then, for the UPI
 * packet port groups 5-8 and the TDM group 9 in order, the Frame Relay and
 * HDLC commits their devices ask for, then the MFR and PPPmux commits.
 *
 *   ZV_SysCommit --"ZVI_PktCommit"--> FTD area and lists, FMU FTD base
 *       --> per group 5..9: [Frame Relay] [HDLC (0 after Frame Relay, else 1)]
 *       --> MFR --> PPPmux
 *
 * Invariants:
 *  1. Every group 5-9 leaves the commit with its HDLC-committed flag telling
 *     whether its HDLC commit ran.
 *  2. The first failure ends the commit and is returned unchanged; tables
 *     already laid out stay (the system commit as a whole fails).
 */
#ifndef ZVI_PACKET_COMMIT_H
#define ZVI_PACKET_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @return ZV_ERR_ZDRV without the chip's registry record, packet global
           record or port groups
   @return the FTD area's, the Frame Relay, HDLC, MFR and PPPmux commits'
           failures */
ZV_status ZVI_PktCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
