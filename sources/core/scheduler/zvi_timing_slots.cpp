/* The queueing row's slots of the timing services, the TPT and the PSU. */
#include "core/scheduler/zvi_timing_slots.h"

#include "core/scheduler/zvi_sched.h"

#include <stdlib.h>

#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_sw_ts.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"

namespace {

ZV_status timing_write(ZV_U32 chip, ZV_U32, void *record)
{
    return ZVI_TimingWrite(chip, static_cast<const ZV_feature_ts_prescaler *>(record));
}

ZV_status ext_zelcore_ts(ZV_U32 chip, ZV_U32, void *record)
{
    return ZVI_ExternalZelcoreTimestampConfig(chip, static_cast<const ZV_feature_external_zelcore_ts_params *>(record));
}

ZV_status psu_feature(ZV_U32 chip, ZV_U32, void *record)
{
    return ZVI_FeaturelInitPsu(chip, static_cast<const ZV_feature_psu *>(record));
}

ZV_status tpt_allocate_tdi(ZV_U32 chip, ZV_U32 kind, ZV_U32 tdi)
{
    return ZVI_TptAllocateTdi(ZVI_TptGet(chip), kind, tdi);
}

ZV_status tpt_allocate_upi(ZV_U32 chip, ZV_U32 port, ZV_U32 phy)
{
    return ZVI_TptAllocateUpi(ZVI_TptGet(chip), port, phy);
}

ZV_U32 tpt_index_pkt(ZV_U32 chip, ZV_U32 port, ZV_U32 phy, ZV_U32 zmux_phy)
{
    return ZVI_TptIndexPkt(chip, ZVI_TptGet(chip), port, phy, zmux_phy);
}

ZV_U32 tpt_index_atm(ZV_U32 chip, ZV_U32 port, ZV_U32 phy, ZV_U32 multi_phy, ZV_U32 zmux_phy)
{
    return ZVI_TptIndexAtm(chip, ZVI_TptGet(chip), port, phy, multi_phy, zmux_phy);
}

ZV_status psu_sw_tq_flush(ZV_U32 chip, ZV_U32 index, ZV_U32 rate) { return ZVI_PsuSwTqFlush(chip, index, rate); }

ZV_status sw_timestamp(ZV_U32 chip, ZV_U32, void *record)
{
    return ZVI_SwTimestampInit(chip, static_cast<const ZV_feature_sw_timestamp *>(record));
}

/* The TGU services' two phases and their FIFOs (the resource allocation). */
ZV_status sw_ts_tgu(ZVI_alloc_context *a, ZV_U32 phase)
{
    return ZVI_SwTimestampTguAlloc(a->chip, a->tgu, a->brg, &a->word.sw_ts, phase);
}
ZV_status token_tgu(ZVI_alloc_context *a, ZV_U32 phase)
{
    return ZVI_TguAllocTokenThread(a->chip, a->memory, a->tgu, &a->word.token, phase);
}
ZV_status ms_timer_tgu(ZVI_alloc_context *a, ZV_U32 phase)
{
    return phase == 0 ? ZVI_MillisecondTimerRequest(a->chip, a->memory, a->tgu, &a->word.ms_timer)
                      : ZVI_MillisecondTimerGrant(a->chip, a->memory, a->tgu, a->brg, a->word.ms_timer);
}
ZV_status token_fifo(ZVI_alloc_context *a) { return ZVI_FifoAllocTokenThreadFifo(a->chip, a->memory); }
ZV_status token_fbp(ZVI_alloc_context *a) { return ZVI_FifoAllocTokenThreadFbp(a->chip, a->free_fifos); }
ZV_status token_commit(ZVI_alloc_context *a) { return ZVI_CommitTokenThread(a->chip); }

/* Driver release: the records these services hang on the chip block ... */
void chip_storage(ZVI_registry_chip *block)
{
    free(block->psu);
    block->psu = nullptr;
    free(block->sw_timestamp);
    block->sw_timestamp = nullptr;
}

/* ... and in the chip's resource table (their chip memory goes with the banks). */
void chip_records(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return;
    free(c.find<zvi::slot::TokenThread>());
    c.install<zvi::slot::TokenThread>(nullptr);
    free(c.find<zvi::slot::MillisecondTimer>());
    c.install<zvi::slot::MillisecondTimer>(nullptr);
    ZVI_SchedulerRelease(chip); /* the row has one release of chip records: the scheduler's goes here too */
}

} // namespace

namespace zvi {

void fill_timing_slots(ZVI_module_ops &m)
{
    m.features.timing = timing_write;
    m.features.ext_zelcore_ts = ext_zelcore_ts;
    m.features.psu = psu_feature;
    m.commit.tpt = ZVI_TptCommit;
    m.services.tpt_allocate_tdi = tpt_allocate_tdi;
    m.services.tpt_allocate_upi = tpt_allocate_upi;
    m.services.tpt_index_pkt = tpt_index_pkt;
    m.services.tpt_index_atm = tpt_index_atm;
    m.services.psu_sw_tq_flush = psu_sw_tq_flush;
    m.services.psu_hw_tq_flush_on_bus = ZVI_PsuHwTqFlushOnBus;
    m.features.sw_timestamp = sw_timestamp;
    m.alloc.sw_ts_tgu = sw_ts_tgu;
    m.alloc.token_tgu = token_tgu;
    m.alloc.ms_timer_tgu = ms_timer_tgu;
    m.alloc.token_fifo = token_fifo;
    m.alloc.token_fbp = token_fbp;
    m.alloc.token_commit = token_commit;
    m.commit.ms_timer = ZVI_MillisecondTimerCommit;
    m.commit.sw_ts = ZVI_SwTimestampCommit;
    m.release.chip_storage = chip_storage;
    m.release.chip_records = chip_records;
}

} // namespace zvi
