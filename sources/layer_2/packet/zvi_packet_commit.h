/*
 * System-commit hooks of the packet-channel module. The packet module is not
 * built yet: no packet channel, HDLC, Frame Relay, high-speed POS or L2PI
 * object can have been created, so both commits answer ZV_OK.
 */
#ifndef ZVI_PACKET_COMMIT_H
#define ZVI_PACKET_COMMIT_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

ZV_status ZVI_PktCommit(ZV_U32 chip);
ZV_status ZVI_HsposCommit(ZV_U32 chip);

#ifdef __cplusplus
}
#endif

#endif
