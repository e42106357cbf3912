/*
 * System-init operations of the packet-channel module; see zvi_packet_init.h.
 */
#define ZVI_SOURCE "../sources/layer_2/packet/zvi_packet_init"
#include "core/zvi_status.h"

#include "core/system/zvi_sys_init.h"
#include "layer_2/packet/zvi_packet_init.h"

extern "C" {

ZV_status ZVI_SysMchGlobalInit(ZV_U32 chip)
{
    if (!ZVI_SysRecordInstall(chip, ZVI_RES_MCH_GLOBAL, sizeof(ZVI_mch_global)))
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    return ZV_OK;
}

} // extern "C"
