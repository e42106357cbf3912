/*
 * Transmit bindings, QAT entries and WRED statistics (see zvi_iw_tx_binding.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_tx_binding"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_tx_binding.h"

extern "C" {

ZV_status ZV_IwTxBindingCreate(ZV_handle, ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZV_IwTxBindingModify(ZV_handle, ZV_U32, ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZV_IwWredStatistics(ZV_handle, ZV_iw_wred_stat *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZV_IwWredStatisticsReset(ZV_handle, ZV_iw_wred_stat *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZV_PrintQat(ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

ZV_status ZVI_IwCreateTxBinding(ZV_handle, ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_IwTxBindingCreate(ZV_handle, ZV_U32, ZV_U32, const ZV_tx_binding *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}
ZV_status ZVI_IwTxBindingWredCreate(ZV_handle, ZV_U32, ZV_U32, const ZV_tx_binding *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}
ZV_status ZVI_IwTxBindingEcngCreate(ZV_handle, ZV_U32, const ZV_tx_binding *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_IwTxBindingMcpCreate(ZV_handle, ZV_U32, const ZV_tx_binding_fmu *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}
ZV_status ZVI_IwTxBindingFastCreate(ZV_handle, ZV_U32, ZV_U32, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
ZV_status ZVI_PrepTxChannelForBind(ZV_handle, ZV_U32, ZV_U32 *, ZV_U32 *, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}
ZV_status ZVI_IwQatCounterGet(ZV_U32, ZV_handle, ZV_U32 *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }
uintptr_t ZVI_IwQatEntry(ZV_handle) { return 0; }
ZV_status ZVI_IwWredEntryFree(ZV_U32, ZV_U32) { return ZV_OK; }

} // extern "C"
