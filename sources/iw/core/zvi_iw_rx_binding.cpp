/*
 * Receive bindings and the L2IWT (see zvi_iw_rx_binding.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_rx_binding"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_rx_binding.h"

extern "C" {

ZV_status ZV_IwRxBindingCreate(ZV_handle, ZV_handle, ZV_handle, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

ZV_status ZV_IwRxBindingModify(ZV_handle, ZV_handle, ZV_handle, ZV_U32, void *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZV_IwRxBindingPriorityModify(ZV_handle, ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

ZV_status ZVI_IwRxBindingCreate(ZV_handle, ZV_handle, ZV_handle, ZV_U32, void *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwRxBindingPriorityModify(ZV_handle, ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

ZV_status ZVI_GetL2iwtPtr(ZV_handle, ZV_U32, uintptr_t *, uintptr_t *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

ZV_status ZVI_PrepRxChannelForBind(ZV_handle, ZV_handle, uintptr_t *, ZV_U32 *, ZV_U32 *, ZV_U32 *, ZV_U32 *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwRxBindL2iwtMemorySet(ZV_handle, ZV_U32, uintptr_t, const ZV_U32 *) { return ZV_OK; }

ZV_status ZVI_IwTxChPointer(ZV_handle, ZVI_channel_record **) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
