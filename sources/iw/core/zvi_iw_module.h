/*
 * The interworking core's row of the module table. So far:
 *
 *   init.iw_free_lists     free lists 1 and 2 of the lookups (LPM), threshold 1
 *   init.iw_gap_size       the interworking gap sizes (zvi_iw_init.h)
 *   init.free_lists        free lists 3 (threshold 2) and 4-15 (threshold 10)
 *   release.chip_storage   the blocks still queued on a chip's free lists
 *   alloc.iw_host_tx       the host-transmit TGU of the global record's channels
 *   sa.host_port_tgu       the TGU of the host transmit task
 *   objects.iw_pq_ch_allocate         a PQ block's queue for a transmit channel
 *   services.iw_mq_ch_allocate / iw_mq_queue_base  an MQ block's queue for an ATM transmit channel, its base
 *   channels.iw_pq_counter_decrement  a bound channel's count given back to its PQ block
 *   features.v1_policer    the policer module's V1 limits and the V1 policer operations
 *   objects.iw_device_enable_check    a device's receive channel against a generic default aggregation
 *   objects.iw_rx          the host receive's lookups: aggregations, ports, logging, bridging
 *                          modes and classifier filters (zvi_iw_host_rx.h)
 *   channels.iw_modes_check / iw_modes_set  the chip's IW mode word (the logging queue's bit)
 *   channels.iw_flow_agg_output       the output of an aggregation, for its channel statistics
 *   events.fa_tag          the tag of an aggregation's host entry, for its events
 *
 * The global record itself (init.iw_global) is not built: the row leaves
 * that slot empty, and the record stays undefined.
 */
#ifndef ZVI_IW_MODULE_H
#define ZVI_IW_MODULE_H

#include "core/system/zvi_modules.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const ZVI_module_ops ZVI_IwModule;

/* The interworking host-transmit TGU (ZVI_HwTguAllocHostTx) for the chip's
   interworking global record: nothing to do without the record or without
   host-transmit channels; phase 1 gives the record's channel block its TGU
   and FIFO. The unnamed pointer arguments are not read.
   @return the failure of ZVI_HwTguAllocHostTx */
ZV_status ZVI_TguAllocIwHostTx(ZV_U32 chip, void *ignored, void *memory_map, ZVI_tgu_registry *record,
                               ZV_U32 *request, ZV_U32 *fifo, ZV_U32 phase);

#ifdef __cplusplus
}
#endif

#endif
