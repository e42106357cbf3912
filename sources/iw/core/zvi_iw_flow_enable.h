/*
 * Flow enable and disable: a flow is taken out of service and put back
 * without being deleted. The disabled state is flag 0x200 of the flow's
 * entry, which the system and classifier builds respect; classifier rules
 * laid into the chip get their chip action rewritten at once.
 *
 * Invariants:
 *  1. The disabled flag changes before the chip is touched; a refused call
 *     (wrong handle, wrong state) changes nothing.
 *  2. A classifier rule not yet built only toggles its flag: no action
 *     entry is written, since the rule has none of its own yet.
 */
#ifndef ZVI_IW_FLOW_ENABLE_H
#define ZVI_IW_FLOW_ENABLE_H

#include "zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The worker of ZV_IwFlowEnable (enable 1) and ZV_IwFlowDisable (enable 0);
   registry lock held. Statuses of the public calls (zdrv_iw_flow.h). */
ZV_status ZVI_IwFlowEnable(ZV_handle system, ZV_handle flow, ZV_U32 enable);

#ifdef __cplusplus
}
#endif

#endif
