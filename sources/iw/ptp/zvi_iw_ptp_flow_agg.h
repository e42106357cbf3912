/*
 * PTP flow aggregations (type 30; see zvi_iw_ptp_flow_agg.cpp for the FIWT
 * bytes). The mask of each call is the ZV_IW_PTP_AGG_CMD_* bits
 * (zdrv_ptp.h); a create takes all of them.
 */
#ifndef ZVI_IW_PTP_FLOW_AGG_H
#define ZVI_IW_PTP_FLOW_AGG_H

#include "iw/core/zvi_iw_flow_aggregation.h"
#include "zdrv_ptp.h"
#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record's checks for the mask's bits, in the order interrupt fields, txfunc, iw_port, ptp_mode,
   clock_domain, correction offset, delay compensations, UDP checksum.
   @return ZV_ERR_IW_FLOW_AGG_INVALID_IRQT, ZV_ERR_IW_FLOW_AGG_INVALID_INTMODE,
           ZV_ERR_IW_FLOW_AGG_INVALID_STAT_MODE, ZV_ERR_IW_GENERIC_FLOW_AGG_ILLEGAL_TIME_STAMP_MODE,
           ZV_ERR_IW_FLOW_AGG_ILL_TXFUNC, ZV_ERR_HANDLE, ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE,
           ZV_ERR_IW_PTP_FLOW_AGG_ILL_PTPMODE, ZV_ERR_IW_PTP_FLOW_AGG_ILL_CLOCK_DOMAIN,
           ZV_ERR_IW_PTP_FLOW_AGG_ILL_DELAY_COMPENSATION, ZV_ERR_IW_PTP_FLOW_AGG_ILL_UDP_CHECKSUM */
ZV_status ZVI_IwPtpFlowAggregationCheckParams(ZV_U32 chip, const ZV_iw_agg_ptp *config, ZV_U32 mask);
/* The PTP bytes of the mask's bits into the image. @return the channel lookup's refusals (bit 26) */
ZV_status ZVI_IwPtpSpecificShadow(ZV_U32 type, ZV_U32 chip, ZV_U32 mask, const ZV_iw_agg_ptp *config,
                                  ZVI_fiwt_image *image, ZVI_iw_flow_agg_entry *entry);
/* The creator (the core has checked the record, taken the index and built the common part).
   @return ZV_ERR_IW_FLOW_AGG_INVALID_TYPE, ZV_ERR_PTP_MODULE_UNINITIALIZED,
           ZV_ERR_PTP_INTERNAL_HW_NOT_SUPPORTED, ZV_ERR_HANDLE, ZV_ERR_DEVICE, the binding's refusals */
ZV_status ZVI_IwPtpFlowAggregationCreate(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                         ZV_iw_agg_ptp *config);
ZV_status ZVI_IwPtpFlowAggregationModify(ZV_U32 chip, ZV_handle aggregation, ZVI_fiwt_image *fiwt,
                                         ZVI_fiwt_image *ext, ZVI_fiwt_image *enhanced, void *config,
                                         ZVI_common_fiwt *common, ZV_U32 binding_command, ZV_U32 command);

#ifdef __cplusplus
}
#endif

#endif
