/*
 * Bridging and MPLS layer-2 flow aggregations (see zvi_iw_bridging_agg.h).
 */
#define ZVI_SOURCE "../sources/iw/bridging/zvi_iw_bridging"
#include "core/zvi_status.h"

#include "iw/bridging/zvi_iw_bridging_agg.h"

extern "C" {

ZV_U32 ZVI_MaxInternalPrefix(ZV_U32 vlan_tag_mode, ZV_U32 length_update_mode, ZV_U32 marker, ZV_U32 oam_mode)
{
    const bool room = (vlan_tag_mode & (ZV_IW_VLAN_TAG_MODE_ADD | ZV_IW_VLAN_TAG_MODE_ADD_SECOND)) == 0 &&
                      length_update_mode != 3 && (marker & 1) == 0 && oam_mode == 0;
    return room ? ZVI_BRIDGING_INTERNAL_PREFIX : 0;
}

ZV_U16 ZVI_IpChecksumCalc(const ZV_U8 *bytes, ZV_U32 length)
{
    ZV_U32 sum = 0;
    for (ZV_U32 k = 0; k + 1 < length; k += 2)
        sum += ZV_U32{bytes[k]} << 8 | bytes[k + 1];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<ZV_U16>(~sum & 0xFFFF);
}

ZV_status ZVI_IwBridgeFlowAggCreate(ZV_U32, ZV_handle, ZVI_fiwt_image *, ZV_U8 *, const ZV_U32 *,
                                    const ZV_iw_agg_bridging *, ZV_U32, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwBridgeFlowAggModify(ZV_U32, ZV_handle, ZVI_fiwt_image *, ZVI_fiwt_image *, ZVI_fiwt_image *, void *,
                                    ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwBridgingSpecificShadow(ZV_U32, ZV_U32, ZV_U32, ZV_U32, const ZV_iw_agg_bridging *, ZVI_fiwt_image *,
                                       ZV_U8 *, ZVI_iw_flow_agg_entry *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwMplsLayer2FlowAggCreate(ZV_U32, ZV_handle, ZVI_fiwt_image *, const ZV_iw_agg_mpls_l2 *, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwMplsLayer2FlowAggModify(ZV_U32, ZV_handle, ZVI_fiwt_image *, ZVI_fiwt_image *, ZVI_fiwt_image *,
                                        void *, ZVI_common_fiwt *, ZV_U32, ZV_U32)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

ZV_status ZVI_IwMplsLayer2SpecificShadow(ZV_U32, const ZV_iw_agg_mpls_l2 *, ZV_U32, ZVI_iw_flow_agg_entry *,
                                         ZVI_fiwt_image *)
{
    return ZVI_ERROR(ZV_ERR_UNIMPLEMENTED);
}

const ZVI_flow_agg_type_ops *ZVI_IwBridgingFlowAggType(ZV_U32) { return nullptr; }

} // extern "C"
