/*
 * LPM tables and their prefix flows (see zvi_iw_lpm.h).
 */
#define ZVI_SOURCE "../sources/iw/classifier/zvi_iw_lpm"
#include "core/zvi_status.h"

#include "iw/classifier/zvi_iw_lpm.h"

extern "C" {

ZV_handle ZV_IwLpmTableCreate(ZV_U32 chip, ZV_U32 unused, ZV_iw_ipv4_lpm_dfc *config)
{
    (void)chip;
    (void)unused;
    (void)config;
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZV_IwLpmTableModify(ZV_handle table, ZV_U32 mode, ZV_iw_ipv4_lpm_dfc *config)
{
    (void)table;
    (void)mode;
    (void)config;
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZV_IwLpmTableDelete(ZV_handle table)
{
    (void)table;
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_handle ZVI_IwLpmDfcIPv4FlowModify(ZV_handle table, ZV_handle flow, ZV_U32 type, ZV_U32 mode, ZV_U32 mask,
                                     void *config)
{
    (void)table;
    (void)flow;
    (void)type;
    (void)mode;
    (void)mask;
    (void)config;
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwLpmDfcIPv4FlowDelete(ZV_handle table, ZV_handle flow)
{
    (void)table;
    (void)flow;
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

} // extern "C"
