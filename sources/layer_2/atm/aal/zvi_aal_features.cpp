/*
 * ATM adaptation features (see zvi_aal_features.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/atm/aal/zvi_aal_features"
#include "core/zvi_status.h"

#include "core/zvi_handle.h"
#include "layer_2/atm/aal/zvi_aal_features.h"

namespace {

constexpr ZV_U32 kPortClass = 3;
constexpr ZV_U32 kZmuxPortClass = 25;
constexpr ZV_U32 kUtopiaSubtype = 1;
constexpr ZV_U32 kTdmSubtype = 2;

} // namespace

extern "C" {

ZV_status ZVI_FeatureInitAal2(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitCidSssar(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitQnodeAal2(ZV_U32, ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }
ZV_status ZVI_FeatureInitAal2Channel(ZV_U32, ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_ZDRV); }

ZV_status ZVI_CesPeripheralInit(ZV_handle port, ZV_U32, void *)
{
    const ZV_U32 cls = (port >> ZVI_HANDLE_CLASS_SHIFT) & ZVI_HANDLE_CLASS_MASK;
    const ZV_U32 subtype = (port >> ZVI_HANDLE_SUBTYPE_SHIFT) & ZVI_HANDLE_SUBTYPE_MASK;
    if ((cls != kPortClass && cls != kZmuxPortClass) || (subtype != kUtopiaSubtype && subtype != kTdmSubtype))
        return ZVI_ERROR(ZV_ERR_PORT);
    /* Neither the UTOPIA nor the TDM CES module exists to take the record. */
    return ZVI_ERROR(ZV_ERR_ZDRV);
}

ZV_status ZVI_GbondAtmModuleInit(ZV_U32, void *) { return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED); }

} // extern "C"
