/*
 * The switching module's row of the module table (MPLS and Frame Relay /
 * PPP switching):
 *
 *   services.iw_system_type        MPLS systems (3), switching systems (4, 5, 7, 17)
 *   services.iw_flow_type          MPLS flows (3), switching flows (4, 5)
 *   services.iw_flow_agg_type      MPLS (3), switching (4, 7), Frame Relay (5), PPP switching (17)
 *   services.iw_mpls_rx_bind       the MPLS receive binding's L2IWT entry
 *   services.iw_switching_rx_bind  the switching receive binding's L2IWT entry
 *   features.iw_mpls_cpp           ZV_FeatureInit 3 (the aggregation handle in the chip word)
 *   features.ppp_sw_lcp            ZV_FeatureInit 21 (the receive channel in the chip word)
 *
 * Its own public call: ZV_IwFlowAggConnect (zdrv_iw_switching.h).
 */
#ifndef ZVI_SWITCHING_MODULE_H
#define ZVI_SWITCHING_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_SwitchingModule;

#ifdef __cplusplus
}
#endif

#endif
