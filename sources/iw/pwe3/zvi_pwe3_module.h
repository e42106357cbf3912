/*
 * The PWE3 module's row of the module table:
 *
 *   services.iw_flow_agg_type          iTDM aggregations (13, 14, iw/itdm), PWE3 aggregations (19),
 *                                      PTP aggregations (30, iw/ptp)
 *   services.iw_system_type            iTDM systems (13)
 *   services.iw_flow_statistics        iTDM statistics types 5, 6, 7
 *   features.itdm, commit.iw_itdm,     iTDM: ZVI_IwItdmInit, ZVI_IwItdmCommit, the receive thread's FIFO
 *   alloc.itdm_fifos, alloc.itdm_tgu,  and TGU, event class 29
 *   events.itdm_event
 *   services.iw_pwe3_aal0_tcpt_update  transmit binding type 6: ZVI_IwPwe3AtmAal0TcptUpdate
 *   features.pwe3_hash                 ZV_FeatureInit 30: ZVI_IwPwe3HashInit
 *   commit.iw_pwe3_hash                the egress hash table: ZVI_IwPwe3HashCommit
 *
 * Its own public calls: ZV_Pwe3EgressHashMemberAdd and
 * ZV_Pwe3EgressHashMemberDelete (zdrv_iw_pwe3.h).
 */
#ifndef ZVI_PWE3_MODULE_H
#define ZVI_PWE3_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_Pwe3Module;

#ifdef __cplusplus
}
#endif

#endif
