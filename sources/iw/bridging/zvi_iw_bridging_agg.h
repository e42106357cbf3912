/*
 * Bridging (types 1, 2) and MPLS layer-2 (type 24) flow aggregations: the
 * type-specific words of their FIWT entries, their host bookkeeping and
 * their modify operations.
 *
 * Invariants:
 *  1. A creator writes nothing to chip memory before every check of its
 *     shadow passed; the binding runs last.
 *  2. The host entry keeps what a later modify needs to rebuild the entry:
 *     the prefix bytes, the MAC addresses, the VLAN tag mode, the length
 *     update mode and offset and the feature word (ZVI_bridging_agg_area).
 *  3. Prefix and MAC rewrites happen while the aggregation is disabled
 *     (FIWT type code 0); a modify that fails after its disable enables the
 *     aggregation again before it returns.
 *  4. A prefix longer than the internal room (ZVI_MaxInternalPrefix) lives
 *     right-aligned in the aggregation's 64-byte record of the prefix table,
 *     and FIWT word 2 bit 25 says so.
 */
#ifndef ZVI_IW_BRIDGING_AGG_H
#define ZVI_IW_BRIDGING_AGG_H

#include <stdint.h>

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_iw_bridging.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZVI_BRIDGING_INTERNAL_PREFIX 12u /* room for a prefix inside the FIWT */
#define ZVI_BRIDGING_PREFIX_RECORD 64u   /* a prefix-table record */
#define ZVI_MPLS_L2_PREFIX 36u           /* FIWT bytes 28-63 */

/* Creates a bridging aggregation (types 1 and 2) at `aggregation`: shadow,
   host entry, FIWT entry, prefix-table record, binding. `prefix` is a
   64-byte work buffer, `extension` the caller's three extension words or
   NULL. Both masks are -1 at creation.
   @return ZV_OK or the first refusal (the dispatcher gives the index back) */
ZV_status ZVI_IwBridgeFlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZV_U8 *prefix,
                                    const ZV_U32 *extension, const ZV_iw_agg_bridging *config,
                                    ZV_U32 bridging_mask, ZV_U32 command);

/* The modify operation of bridging aggregations (ZVI_flow_agg_modify_fn):
   `binding_command` is the bridging mask, `config` a ZV_iw_agg_bridging,
   `ext` the 64-byte prefix work buffer. */
ZV_status ZVI_IwBridgeFlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt, ZVI_fiwt_image *ext,
                                    ZVI_fiwt_image *enhanced, void *config, ZVI_common_fiwt *common,
                                    ZV_U32 binding_command, ZV_U32 command);

/* Builds the bridging words of the shadow (`fiwt`) and the external prefix
   (`prefix`, 64 bytes, right-aligned) from `config`; `create` says the
   aggregation is made; on a modify the values the masks do not select come
   from `entry`. */
ZV_status ZVI_IwBridgingSpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 bridging_mask, ZV_U32 command, ZV_U32 create,
                                       const ZV_iw_agg_bridging *config, ZVI_fiwt_image *fiwt, ZV_U8 *prefix,
                                       ZVI_iw_flow_agg_entry *entry);

/* MPLS layer 2 (type 24). */
ZV_status ZVI_IwMplsLayer2FlowAggCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                        const ZV_iw_agg_mpls_l2 *config, ZV_U32 command);
ZV_status ZVI_IwMplsLayer2FlowAggModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                        ZVI_fiwt_image *ext, ZVI_fiwt_image *enhanced, void *config,
                                        ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command);
ZV_status ZVI_IwMplsLayer2SpecificShadow(ZV_U32 chip, const ZV_iw_agg_mpls_l2 *config, ZV_U32 command,
                                         ZVI_iw_flow_agg_entry *entry, ZVI_fiwt_image *fiwt);

/* 12 when VLAN tag mode bits 3 and 6 are clear, the length update mode is
   not 3, marker bit 0 is clear and the OAM mode is 0; else 0. */
ZV_U32 ZVI_MaxInternalPrefix(ZV_U32 vlan_tag_mode, ZV_U32 length_update_mode, ZV_U32 marker, ZV_U32 oam_mode);

/* The IPv4 header checksum of `length` bytes (length / 2 big-endian
   halfwords): ones'-complement sum, folded, inverted. Below 2 bytes:
   0xFFFF. */
ZV_U16 ZVI_IpChecksumCalc(const ZV_U8 *bytes, ZV_U32 length);

/* The type operations of types 1, 2 and 24 (module position
   iw_flow_agg_type); NULL for other types. */
const ZVI_flow_agg_type_ops *ZVI_IwBridgingFlowAggType(ZV_U32 type);

#ifdef __cplusplus
}
#endif

#endif
