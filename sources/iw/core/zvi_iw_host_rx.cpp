/*
 * The interworking core's lookups for the host receive (see zvi_iw_host_rx.h).
 */
#define ZVI_SOURCE "../sources/iw/core/zvi_iw_host_rx"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_host_rx.h"

#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/core/zvi_registry_iw.h"

namespace {

ZV_status flow(ZV_U32 chip, ZV_U32 index, ZVI_iw_flow_view *out)
{
    const ZVI_iw_flow_agg_entry *e = ZVI_RegistryFiwt(chip, index);
    if (!e || !out)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    out->valid = (e->state & ZVI_FLOW_AGG_STATE_IN_USE) ? 1u : 0u;
    out->tag = e->tag;
    out->type = e->type;
    return ZV_OK;
}

ZV_status port(ZV_U32 chip, ZV_U32 index, ZVI_iw_port_view *out)
{
    *out = {};
    if (const ZVI_iw_port_entry *e = ZVI_RegistryIwPort(chip, index)) {
        out->tag = e->tag;
        out->port = e->handle;
        out->system = e->system;
    }
    return ZV_OK;
}

/* The log channel's FIFO and the log queue node it was created on, as the
   chip's logging information holds them. */
ZV_status logging(ZV_U32 chip, ZV_U32 *fifo, ZV_handle *qnode)
{
    const ZVI_iw_logging_info *info = ZVI_RegistryIwLoggingInfoGet(chip);
    if (!info)
        return ZVI_ERROR(ZV_ERR_ZDRV_MODULE_UNINITIALIZED);
    *fifo = info->word1;
    *qnode = info->word4;
    return ZV_OK;
}

} // namespace

extern "C" const ZVI_iw_rx_ops ZVI_IwRxOps = {
    .flow = flow,
    .port = port,
    .logging = logging,
    .vlan_aware_mode = ZVI_RegistryIwBridgingVlanAwareMode,
    .dfc_filter = ZVI_RegistryIwDfcFilterHandleGet,
};
