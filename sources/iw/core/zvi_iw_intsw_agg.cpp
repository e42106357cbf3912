/*
 * Internal-switching flow aggregations (see zvi_iw_generic_agg.h): an
 * entry of zeros naming an internal-switch Ethernet channel, never modified.
 */
#define ZVI_SOURCE "../sources/iw/iwgp/zvi_iw_intsw_flow_agg"
#include "core/zvi_status.h"

#include "iw/core/zvi_iw_generic_agg.h"

#include "core/zvi_channel.h"
#include "core/zvi_device.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "core/system/zvi_modules.h"
#include "iw/core/zvi_iw_names.h"

namespace {

using CS = ZVI_channel_service_ops;

/* A transmit channel on an internal-switch Ethernet device (class 24, subtype 61), as the Ethernet
   layer answers it. */
bool intsw_channel(ZV_handle ch)
{
    return zvi::module_call<&CS::enet_intsw_channel_verify>(ZV_status{0}, ch) == 1;
}

ZV_status intsw_index(ZV_U32, ZV_U32, const void *, ZV_U32 *selector, ZV_U32 *reserved)
{
    *selector = 0;
    *reserved = ZVI_FLOW_AGG_NOT_RESERVED;
    return ZV_OK;
}

/* The configuration: an internal-switch channel to send on, the reserved word 0. */
ZV_status ZVI_IwIntswFlowAggregationCheckParams(ZV_U32 /*chip*/, const ZV_iw_agg_intsw &r)
{
    if (!intsw_channel(r.txfunc))
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC);
    if (r.intsw_reserved != 0)
        return ZVI_ERROR(ZV_ERR_IW_INTSW_ILLEGAL_CONFIG);
    return ZV_OK;
}

/* The type's part of the image: every word after the output word is zero. */
ZV_status ZVI_IwIntswSpecificShadow(ZVI_fiwt_image &fiwt)
{
    for (ZV_U32 w = 1; w < 16; w++)
        fiwt.w[w] = 0;
    return ZV_OK;
}

ZV_status ZVI_IwIntswFlowAggregationCreate(ZV_U32 chip, ZV_handle *aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *, ZVI_fiwt_image *,
                       void *config, ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    const auto &r = *static_cast<const ZV_iw_agg_intsw *>(config);
    if (ZV_status s = ZVI_IwIntswFlowAggregationCheckParams(chip, r); ZV_ERROR_P(s))
        return s;
    const ZV_handle h = *aggregation;
    ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
    const uintptr_t entry = ZVI_RegistryGetDpsFiwt(h);
    if (!e || !entry)
        return ZVI_ERROR(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED);
    if (ZV_status s = ZVI_IwIntswSpecificShadow(*fiwt); ZV_ERROR_P(s))
        return s;
    /* the aggregation names its target (checked live above) */
    if (const auto target = zvi::iw::names::name_of(r.txfunc, zvi::iw::names::kAnyClass))
        if (ZV_status s = zvi::names::take(ZVI_SITE, chip, *target, zvi::names::of_handle(h)); ZV_ERROR_P(s))
            return s;
    e->type = ZVI_FLOW_AGG_TYPE_INTSW;
    e->binding = static_cast<ZV_S32>(r.txfunc);
    e->state = ZVI_FLOW_AGG_STATE_IN_USE;
    e->tag = r.tag;
    e->fiwt_mode = 0;
    e->modify_cb = nullptr;
    e->delete_cb = nullptr;
    for (ZV_U32 w = 1; w < 16; w++)
        zvl_be_store32(entry + 4 * w, 0);
    return ZV_OK;
}

} // namespace

extern "C" {

const ZVI_flow_agg_type_ops ZVI_IwIntswFlowAggOps = {nullptr, intsw_index, ZVI_IwIntswFlowAggregationCreate, nullptr};

} // extern "C"
