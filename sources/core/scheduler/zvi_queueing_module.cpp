/* The queueing row: the FMU's answers at the core's positions. */
#include "core/scheduler/zvi_queueing_module.h"

#include "core/scheduler/zvi_timing_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"

namespace {

ZV_status cfu_tx_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocCfuTx(a->chip); }

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_QueueingModule = zvi::module_record("queueing", [](ZVI_module_ops &m) {
    zvi::fill_timing_slots(m);
    m.alloc.cfu_tx_fifo = cfu_tx_fifo;
    m.features.alpha_range = ZVI_FmuSetAlphaRange;
});

} // extern "C"
