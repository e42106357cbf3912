/*
 * Port-group filtering of interworking ports: the scheme a filter mode
 * selects and the translation of group tags into the one-based encodings
 * the firmware compares (0 means "no group").
 *
 * A port-group tag is 16 bits: bit 15 clear is a single-group tag (a group
 * number 0-4095); bit 15 set is a dual-group tag with one 5-bit group in
 * bits 4-0 and another in bits 10-6. A filter mode of 0 has no scheme; bit 7
 * set selects the dual scheme (bits 2-0 and 5-3 then hold each group's own
 * mode); any other mode the single scheme.
 */
#ifndef ZVI_IW_PORT_GROUP_FILTER_H
#define ZVI_IW_PORT_GROUP_FILTER_H

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_status.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_PORT_GROUP_SCHEME_NONE 0u
#define ZVI_PORT_GROUP_SCHEME_SINGLE 1u
#define ZVI_PORT_GROUP_SCHEME_DUAL 2u

/* The scheme of a filter mode: 0 none, 1 single group, 2 dual group. */
ZV_U32 ZVI_IwPortGroupFilterSchemeGet(ZV_U8 mode);
/* A single-group tag as the firmware compares it: 4095 (no group) -> 0,
   others tag + 1, cut to 16 bits. */
ZV_U16 ZVI_IwPortGroupFilterSingleGroupTagTranslate(ZV_U16 tag);
/* One group of a dual-group tag: 31 (no group) -> 0, others group + 1, cut
   to 8 bits. */
ZV_U8 ZVI_IwPortGroupFilterDualGroupTagTranslate(ZV_U8 group);

/* ---- the port-group filter fields of a flow aggregation ------------------- */

/* ZVI_IwFlowAggIsIwpGroupFilterSupported (types 1, 2, 18, 27, 29) and
   ZVI_IwFlowAggIwPortGroupFilterSet (the fields of the input bridge port's
   scheme ORed into the zeroed FIWT image; other ports and types leave it as
   it is; ZV_ERR_ZDRV for the dual scheme of an inter-system aggregation)
   are declared with the flow aggregations; the three writers by scheme: */
ZV_status ZVI_IwFlowAggIwPortGroupFilterDisabledParamsSet(ZV_U32 type, ZVI_fiwt_image *fiwt);
ZV_status ZVI_IwFlowAggIwPortGroupFilterSingleGroupParamsSet(ZV_U32 type, ZVI_fiwt_image *fiwt, ZV_U16 tag,
                                                             ZV_U8 mode);
ZV_status ZVI_IwFlowAggIwPortGroupFilterDualGroupParamsSet(ZV_U32 type, ZVI_fiwt_image *fiwt, ZV_U16 tag, ZV_U8 mode);

#ifdef __cplusplus
}
#endif

#endif
