/*
 * The PWE3 module's row of the module table:
 *
 *   services.iw_flow_agg_type          CESoP (12), iTDM (13, 14, iw/itdm), PWE3 (19) and PTP aggregations
 *                                      (30, iw/ptp)
 *   services.iw_system_type            the CESoP system (12) and the iTDM system (13)
 *   services.iw_flow_statistics        CESoP statistics types 2, 3, iTDM types 5, 6, 7, and their resets
 *   services.iw_cesop_rx_bind, iw_cesop_tx_bind, iw_cesop_tx_modify   the CESoP bindings
 *   services.iw_cesop_pwe3_table       what the PWE3 channels ask of CESoP's tables
 *   features.cesop                     ZV_FeatureInit 15: ZVI_IwCesopInit
 *   commit.iw_cesop                    CESoP's chip tables: ZVI_IwCesopCommit
 *   features.itdm, commit.iw_itdm,     iTDM: ZVI_IwItdmInit, ZVI_IwItdmCommit, the receive thread's FIFO
 *   alloc.itdm_fifos, alloc.itdm_tgu,  and TGU, event class 29
 *   events.itdm_event, services.itdm_initialized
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
