/*
 * The millisecond timer: a firmware thread, started every millisecond by a
 * TGU that two chained BRGs pace, serves up to four registered clients
 * listed in a table in chip memory. See zvi_sw_ts.h.
 */
#define ZVI_SOURCE "../sources/core/zvi_millisecond_timer"
#include "core/zvi_status.h"

#include <stdlib.h>

#include "core/features/zvi_dps.h"
#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts_detail.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"

namespace {

using namespace zvi::sw_ts;

constexpr ZV_U32 kFeature = 218;
constexpr ZV_U32 kTableVbus = 0;
constexpr ZV_U32 kTimerTableAlign = 32;
constexpr ZV_U32 kTimerTaBase = 295;
constexpr ZV_U32 kTimerTguType = 29;
constexpr ZV_U32 kTimerEntryPoint = 94;
constexpr ZV_U32 kTimerBrgMax = 0x10000; /* a stage's count halves until it fits */

} // namespace

extern "C" {

ZV_status ZVI_MillisecondTimerRegister(ZV_U32 chip, ZV_U16 a, ZV_U16 b)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    if (!ZVI_DpsFeatureCheckStatus(chip, 0, 0, kFeature))
        return ZVI_ERROR(ZV_ERR_MST_UNAVAILABLE);
    ZVI_millisecond_timer *m = c.find<zvi::slot::MillisecondTimer>();
    if (!m) {
        m = static_cast<ZVI_millisecond_timer *>(ZVI_dirty_malloc(sizeof(ZVI_millisecond_timer)));
        if (!m)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        *m = ZVI_millisecond_timer{};
        m->table_host = ZVI_host_malloc(chip, kTableVbus, ZVI_MS_TIMER_TABLE_SIZE, kTimerTableAlign);
        if (!m->table_host) {
            free(m);
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        }
        m->table = ZVI_get_zelbus_from_host(chip, kTableVbus, m->table_host);
        for (ZV_U32 w = 0; w < ZVI_MS_TIMER_TABLE_SIZE; w += 4)
            zvl_be_store32(m->table_host + w, 0);
        c.install<zvi::slot::MillisecondTimer>(m);
    }
    const ZV_U32 n = ClientCount::load(m->table_host);
    if (n >= ZVI_MS_TIMER_CLIENTS)
        return ZVI_ERROR(ZV_ERR_MST_ALL_USED);
    ClientSecond::store(m->table_host, n, ClientSecond::pack(ClientSecond::value(b)));
    ClientFirst::store(m->table_host, n, ClientFirst::pack(ClientFirst::value(a)));
    ClientCount::store(m->table_host, n + 1);
    return ZV_OK;
}

ZV_status ZVI_MillisecondTimerRequest(ZV_U32 chip, const ZVI_memory_map *, ZVI_tgu_registry *tgu, ZV_U32 *slot)
{
    if (!zvi::find<zvi::slot::MillisecondTimer>(chip))
        return ZV_OK;
    return file_request(ZVI_SITE, tgu, "ms_timer", kTwoBrgs, slot);
}

ZV_status ZVI_MillisecondTimerGrant(ZV_U32 chip, const ZVI_memory_map *, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg,
                                    ZV_U32 slot)
{
    ZVI_millisecond_timer *m = zvi::find<zvi::slot::MillisecondTimer>(chip);
    if (!m)
        return ZV_OK;
    const ZVI_tgu_request *q = granted(tgu, slot);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION);
    const ZV_U32 t = q->tgu;
    m->tgu = t;
    m->brg = q->brg;
    m->brg2 = q->brg2;
    ZV_U32 rmux = 0;
    if (ZV_status s = ZVI_HwTguBrgRmux(t, q->brg2, &rmux); ZV_ERROR_P(s))
        return s;
    ZV_U32 rate = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &rate); ZV_ERROR_P(s))
        return s;
    const ZV_U64 factor = ZVI_HwBrgDivisorFactorGet();
    const ZV_U64 d = factor * factor * 1000u * ZVI_HwBrgSysClockDivisorFactorGet();
    ZV_U32 n = (ZV_U32)(rate / (d ? d : 1));
    ZV_U32 k = 1;
    while (n > kTimerBrgMax) {
        n /= 2;
        k *= 2;
    }
    pace(brg, q->brg, k, false);
    pace(brg, q->brg2, n, true);
    ZVI_tgu_entry &e = tgu->entry[t];
    e.owner = kTimerTguType;
    e.word1 = 0;
    ZV_U32 pc = 0;
    if (ZV_status s = thread_pc(chip, kTimerEntryPoint, t, &pc); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = serial_word(chip, t, &e.serial_id); ZV_ERROR_P(s))
        return s;
    return ZVI_HwTguThreadModeSet(tgu, t, 1, 2, rmux, 1, 0, pc, 0);
}

ZV_status ZVI_MillisecondTimerCommit(ZV_U32 chip)
{
    const ZVI_millisecond_timer *m = zvi::find<zvi::slot::MillisecondTimer>(chip);
    if (!m)
        return ZV_OK;
    return ZVI_TaResBSet(zvi::find<zvi::slot::Ta>(chip), kTimerTaBase, m->table);
}

} // extern "C"
