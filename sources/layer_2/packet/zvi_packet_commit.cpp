/*
 * System-commit hooks of the packet-channel module; see zvi_packet_commit.h.
 */
#include "layer_2/packet/zvi_packet_commit.h"
#include "zv_errors.h"

extern "C" {

ZV_status ZVI_PktCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

ZV_status ZVI_HsposCommit(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}

} // extern "C"
