/*
 * The EMC build of a system and the write-through of single rules' actions
 * into their hash entries. Invariants: zvi_iw_emc.h.
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_dfc"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_emc.h"

extern "C" {

ZV_status ZVI_IwSystemCreateEmc(ZV_handle, ZV_U32) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

ZV_status ZVI_DfcRuleActionEntryModify(ZV_handle, ZV_U32, ZV_U32, ZV_U32, ZV_U32, ZV_U32, ZV_U32,
                                       struct ZVI_iw_class_flow *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_EmcRuleActionEntryModify(ZV_handle, ZV_U32, ZV_U32, ZV_U32, struct ZVI_iw_class_flow *, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_DfcRuleExtendedActionCntrModify(ZV_U32 *, ZV_U32 *, ZV_U32 *, ZV_U32 *,
                                              const struct ZVI_iw_class_flow *, ZV_handle)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_DfcRuleExtendedResultModify(ZV_handle, ZV_U32, ZV_U32, struct ZVI_iw_class_flow *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_EmcRuleExtendedResultModify(ZV_U32, ZV_U32, ZV_handle, ZV_U32, struct ZVI_iw_class_flow *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

} // extern "C"
