/*
 * The queueing row's slots for the time-stamp clock, software time stamps,
 * token threads, the millisecond timer, the transmit PHY table and the packet
 * scheduling unit.
 */
#ifndef ZVI_TIMING_SLOTS_H
#define ZVI_TIMING_SLOTS_H

#include "core/system/zvi_modules.h"

namespace zvi {

/* Fills the slots these services serve into the queueing row's record. */
void fill_timing_slots(ZVI_module_ops &m);

} // namespace zvi

#endif
