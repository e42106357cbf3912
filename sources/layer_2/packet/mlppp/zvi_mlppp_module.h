/*
 * The multilink row of the module table: multilink PPP and PPPmux.
 *
 *   features.mp_single_link, mp_high_performance   ZV_FeatureInit 16, 17
 *   alloc.mp_rx_fifo, alloc.pppmux_fifo             the receive FIFO, PPPmux hardware queues
 *   commit.pkt_pppmux                               inside the packet commit
 *   services.mp_system_commit                       inside the port commit
 *   services.mp_bundles                             the TDM group's PHYs past the bundles
 *   services.pppmux_check_l2_host_send              host send on a multiplexed bundle
 *   services.serial_bundle                          member links' direct rings
 *   events.mlppp_bundle_tag                         event class 22
 */
#ifndef ZVI_MLPPP_MODULE_H
#define ZVI_MLPPP_MODULE_H

#include "core/system/zvi_modules.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_MlpppModule;

#ifdef __cplusplus
}
#endif

#endif
