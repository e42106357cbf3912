/* The queueing row: the FMU's answers at the core's positions. */
#include "core/scheduler/zvi_queueing_module.h"

#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_fmu_fbp.h"

namespace {

ZV_status cfu_tx_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocCfuTx(a->chip); }

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_QueueingModule = zvi::module_record("queueing", [](ZVI_module_ops &m) {
    m.alloc.cfu_tx_fifo = cfu_tx_fifo;
    m.features.alpha_range = ZVI_FmuSetAlphaRange;
    m.objects.device_tod_available = ZVI_DeviceTodIsAvailable;
    m.channels.fmu_hw_info = ZVI_FmuHwGetInfo;
    m.channels.fmu_fbp_l3_counter = ZVI_FmuFbpPoolCounterGet;
});

} // extern "C"
