/* The queueing row: the FMU's and the scheduler's answers at the core's positions. */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_queueing_module"
#include "core/zvi_status.h"
#include "core/scheduler/zvi_queueing_module.h"

#include "core/scheduler/zvi_asu.h"
#include "core/scheduler/zvi_sched.h"
#include "core/scheduler/zvi_timing_slots.h"
#include "hardware/zelvane3/zvi_hw_fmu.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_fmu_fbp.h"

namespace {

ZV_status cfu_tx_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocCfuTx(a->chip); }
ZV_status cw_config(ZVI_alloc_context *a, ZV_U32 which) { return ZVI_CwConfig(a->chip, which); }

/* The device flush of ATM devices (ZVI_DeviceFlushAtm). */
ZV_status asu_sw_tq_flush(ZV_U32 chip, ZVI_atm_device_head *d, ZV_U32 index)
{
    return ZVI_AsuSwTqFlush(chip, d, index, 0, d->atm_shaping_rate);
}
ZV_status hier_tq_flush(ZV_U32 chip, ZVI_atm_device_head *d, ZV_U32 index) { return ZVI_HierTqFlush(chip, d, index); }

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

/* The owning device of an L2 shaping group a channel is created over. */
ZV_status l2_group_device(ZV_handle group, ZV_handle *device)
{
    const ZV_handle d = ZVI_FmuL2GroupDeviceHandleGet(group);
    if (ZV_ERROR_P(d))
        return d;
    *device = d;
    return ZV_OK;
}

} // namespace

extern "C" {

extern const ZVI_module_ops ZVI_QueueingModule = zvi::module_record("queueing", [](ZVI_module_ops &m) {
    zvi::fill_timing_slots(m);
    m.alloc.cfu_tx_fifo = cfu_tx_fifo;
    m.alloc.cw_config = cw_config;
    m.commit.sched = ZVI_SchedCommit;
    m.features.alpha_range = ZVI_FmuSetAlphaRange;
    m.features.asu_cdvt = ZVI_FeatureInitAsuCdvtMode;
    m.events.sched_rounding = ZVI_SchedRoundingSet;
    m.services.asu_sw_tq_flush = asu_sw_tq_flush;
    m.services.hier_tq_flush = hier_tq_flush;
    m.services.device_tod_available = ZVI_DeviceTodIsAvailable;
    m.channel_services.fmu_hw_info = ZVI_FmuHwGetInfo;
    m.channel_services.fmu_fbp_l3_counter = ZVI_FmuFbpPoolCounterGet;
    m.services.hw_channel_fifo_num = channel_fifo_num;
    m.channel_services.fmu_l2_group_device = l2_group_device;
});

} // extern "C"
