/*
 * What the PQ and MQ pools share (C++ inside the driver): the run storage
 * and the reservation of runs at the front of a transmit group's free range.
 */
#ifndef ZVI_QUEUE_POOLS_H
#define ZVI_QUEUE_POOLS_H

#ifndef __cplusplus
#error "core/zvi_queue_pools.h is C++ only"
#endif

#include <stdint.h>

#include "core/zvi_registry.h"

namespace zvi::queue_pools {

/* Host storage of `entries` u16 entries (not cleared); NULL when there is
   none to be had, or the count cannot be a host allocation. */
ZV_U16 *storage(uint64_t entries);

/* `runs` runs of `size` records at the group's `first`: false (nothing
   changed) when first + runs x size, taken in 64 bits, exceeds the group's
   records; else first moves past them and the pool holds free and total
   counts = runs and the runs' first records. */
bool reserve(ZV_U16 *pool, ZVI_channel_group &group, ZV_U32 runs, ZV_U32 size);

} // namespace zvi::queue_pools

#endif
