// Supplies scheduling and timing hooks that report success without doing any work. They share no
// state and do not call one another, so nothing here depends on their order. Pointer arguments are
// never dereferenced, so null is accepted and whatever they point to keeps its contents.
#define ZVI_SOURCE "../sources/core/scheduler/zvi_sched_alloc"
#include "core/scheduler/zvi_sched_alloc.h"
#include "core/zvi_status.h"

ZV_status ZVI_CwConfig(ZV_U32 chip, ZV_U32 which)
{
    (void)chip;
    (void)which;
    // The value of which is not checked, so one other than 1 or 2 also succeeds.
    return ZV_OK;
}

ZV_status ZVI_MillisecondTimerRequest(ZV_U32 chip, ZVI_memory_map *mem, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg,
                                      ZV_U32 *ctx)
{
    (void)chip;
    (void)mem;
    (void)tgu;
    (void)brg;
    (void)ctx;
    return ZV_OK;
}

ZV_status ZVI_MillisecondTimerGrant(ZV_U32 chip, ZVI_memory_map *mem, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg,
                                    ZV_U32 *ctx)
{
    (void)chip;
    (void)mem;
    (void)tgu;
    (void)brg;
    (void)ctx;
    return ZV_OK;
}

ZV_status ZVI_SwTimestampTguAlloc(ZV_U32 chip, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg, ZV_U32 *ctx, ZV_U32 phase)
{
    (void)chip;
    (void)tgu;
    (void)brg;
    (void)ctx;
    (void)phase;
    // Both phases answer alike, and ctx is left unwritten.
    return ZV_OK;
}

ZV_status ZVI_TguAllocTokenThread(ZV_U32 chip, ZVI_memory_map *mem, ZVI_tgu_registry *tgu, ZV_U32 *ctx, ZV_U32 phase)
{
    (void)chip;
    (void)mem;
    (void)tgu;
    (void)ctx;
    (void)phase;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocTokenThreadFifo(ZV_U32 chip, ZVI_memory_map *mem)
{
    (void)chip;
    (void)mem;
    return ZV_OK;
}

ZV_status ZVI_FifoAllocTokenThreadFbp(ZV_U32 chip, ZV_U32 *free_fifos)
{
    (void)chip;
    (void)free_fifos;
    // The caller's free FIFO counts are not lowered.
    return ZV_OK;
}

ZV_status ZVI_CommitTokenThread(ZV_U32 chip)
{
    (void)chip;
    return ZV_OK;
}
