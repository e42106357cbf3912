/* The queueing row: the FMU's answers at the core's positions. */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_queueing_module"
#include "core/zvi_status.h"
#include "core/scheduler/zvi_queueing_module.h"

#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_fmu_fbp.h"

namespace {

ZV_status cfu_tx_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocCfuTx(a->chip); }

/* A hierarchical channel's FIFO for a device-queue send; a channel without
   one is refused rather than handed a FIFO number no FIFO has. */
ZV_status channel_fifo_num(ZV_handle channel, ZV_U32 *fifo)
{
    const ZV_U32 f = ZVI_HwChannelFifoNumGet(channel);
    if (f == ZVI_FMU_NO_L3)
        return ZVI_ERROR(ZV_ERR_CHANNEL);
    *fifo = f;
    return ZV_OK;
}

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_QueueingModule = zvi::module_record("queueing", [](ZVI_module_ops &m) {
    m.alloc.cfu_tx_fifo = cfu_tx_fifo;
    m.features.alpha_range = ZVI_FmuSetAlphaRange;
    m.objects.device_tod_available = ZVI_DeviceTodIsAvailable;
    m.channels.fmu_hw_info = ZVI_FmuHwGetInfo;
    m.channels.fmu_fbp_l3_counter = ZVI_FmuFbpPoolCounterGet;
    m.objects.hw_channel_fifo_num = channel_fifo_num;
});

} // extern "C"
