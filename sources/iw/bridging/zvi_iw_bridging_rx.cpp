/*
 * The bridging receive binding and VLAN priority maps (see
 * zvi_iw_bridging_rx.h).
 */
#define ZVI_SOURCE "../sources/iw/bridging/zvi_iw_bridging"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_iw_bridging_rx.h"

extern "C" {

ZV_status ZVI_IwBridgeRxBindingCreate(ZV_handle, ZV_U32, ZV_U32, ZV_U32, ZV_U32, ZV_U32, ZV_U32, ZV_U8 *, ZV_U16 *,
                                      ZV_U32, const ZV_rx_binding_bridging *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwBridgingL2iwtCommonModify(ZV_U32, ZV_U32, ZV_U32, const ZVI_iw_bridging *, ZV_U32,
                                          const ZVI_iw_port_entry *, ZV_U16 *, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwBridgeRxBindingPriorityModify(ZV_handle, ZV_U32, ZV_U16 *, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_handle ZV_IwVlanPriorityMapCreate(ZV_U32, ZV_U32, const ZV_priority_vpmt_entry *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZV_IwVlanPriorityMapModify(ZV_handle, ZV_U32, const ZV_priority_vpmt_entry *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZV_IwVlanPriorityMapDelete(ZV_handle) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
