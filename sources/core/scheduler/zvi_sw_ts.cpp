/*
 * Software time stamps: a firmware thread, started by a TGU that one BRG or
 * two chained BRGs pace, advances a time-stamp word in chip memory every
 * `period` microseconds. See zvi_sw_ts.h.
 */
#define ZVI_SOURCE "../sources/core/zvi_sw_timestamp"
#include "core/zvi_status.h"

#include <stdlib.h>

#include <algorithm>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_sw_ts_detail.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"

namespace {

using namespace zvi::sw_ts;

// Turns a period in microseconds into BRG counts and starts the firmware thread that they pace.
// ZVI_SwTimestampInit stores the period in a per-chip record; ZVI_SwTimestampTguAlloc runs first
// with grant 0 to file a request, then with grant set to program it, with *slot linking the two
// calls. ZVI_SwTimestampCommit supplies the word in chip memory. Without an enabled record,
// allocation and commit return ZV_OK and do nothing.
constexpr ZV_U32 kEntryPoint = 46;
constexpr ZV_U32 kTguType = 12;
constexpr ZV_U32 kWordVbus = 2;
constexpr ZV_U32 kTaBase = 236;
constexpr ZV_U32 kBrgMax = 0xFFFF; /* the largest count of one BRG, before the decrement */

// A missing record and a cleared enable bit both give null, so callers need one test for either.
ZVI_sw_timestamp *enabled_of(ZV_U32 chip)
{
    ZVI_sw_timestamp *ts = zvi::find<zvi::slot::SwTimestamp>(chip);
    return ts && (ts->enabled & 1u) ? ts : nullptr;
}

/* Programs the granted request: one BRG for n below M, else a chain of two. */
ZV_status program(ZV_U32 chip, ZVI_sw_timestamp &ts, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg,
                  const ZVI_tgu_request &q, ZV_U64 n)
{
    const ZV_U32 t = q.tgu;
    const ZV_U32 dec = ZVI_HwBrgDivisorDecrement();
    const ZV_U32 factor = ZVI_HwBrgDivisorFactorGet() ? ZVI_HwBrgDivisorFactorGet() : 1;
    const ZV_U64 m = ZV_U64{dec} + kBrgMax;
    ZV_U32 rmux = 0;
    if (n < m) {
        // The mux lookup comes before pace(), so a failed lookup leaves the BRG entries unchanged.
        if (ZV_status s = ZVI_HwTguBrgRmux(t, q.brg, &rmux); ZV_ERROR_P(s))
            return s;
        pace(brg, q.brg, (ZV_U32)n, false);
        ts.brg = q.brg;
    } else {
        // Splits n over two stages. With a decrement of 1 and a factor of 1, m is 65536; n =
        // 1000000 gives o = 15 + 1 = 16, so the first stage counts 62500 and the second 16, and
        // 62500 * 16 is n again.
        const ZV_U64 o = n / m + dec;
        if (o / factor > m)
            return ZVI_ERROR(ZV_ERR_SW_TIMESTAMP_CYCLE_TIME_TOO_BIG);
        // In a chain the TGU is driven by the second stage, so the mux value comes from brg2.
        if (ZV_status s = ZVI_HwTguBrgRmux(t, q.brg2, &rmux); ZV_ERROR_P(s))
            return s;
        pace(brg, q.brg, (ZV_U32)std::min<ZV_U64>(n / o, m), false);
        pace(brg, q.brg2, (ZV_U32)(o / factor), true);
        ts.brg = q.brg;
        ts.brg2 = q.brg2;
    }
    ts.tgu = t;
    ZVI_tgu_entry &e = tgu->entry[t];
    e.owner = kTguType;
    e.serial_id = 0;
    e.word1 = 0;
    ZV_U32 pc = 0;
    if (ZV_status s = thread_pc(chip, kEntryPoint, t, &pc); ZV_ERROR_P(s))
        return s;
    return ZVI_HwTguThreadModeSet(tgu, t, 1, 2, rmux, 0, 0, pc, 0);
}

} // namespace

extern "C" {

ZV_status ZVI_SwTimestampInit(ZV_U32 chip_word, const ZV_feature_sw_timestamp *record)
{
    if (!record || record->period == 0)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const zvi::ChipContext c = zvi::ChipContext::of(zvi::handle_chip(chip_word));
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    ZVI_sw_timestamp *ts = c.find<zvi::slot::SwTimestamp>();
    if (!ts) {
        ts = static_cast<ZVI_sw_timestamp *>(ZVI_dirty_malloc(sizeof(ZVI_sw_timestamp)));
        // The new record is cleared before it is installed; a repeated init reuses the installed
        // one and replaces only its period.
        if (!ts)
            return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
        *ts = ZVI_sw_timestamp{};
        c.install<zvi::slot::SwTimestamp>(ts);
    }
    ts->enabled = 1;
    ts->period = record->period;
    return ZV_OK;
}

void ZVI_SwTimestampStop(ZV_U32 chip)
{
    if (ZVI_sw_timestamp *ts = enabled_of(chip)) {
        ts->enabled = 0;
        ts->period = 0;
    }
}

ZV_U32 ZVI_SwTimestampIsInitialized(ZV_U32 chip) { return enabled_of(chip) ? 1 : 0; }

ZV_status ZVI_SwTimestampTguAlloc(ZV_U32 chip, ZVI_tgu_registry *tgu, ZVI_brg_entry *brg, ZV_U32 *slot, ZV_U32 grant)
{
    ZVI_sw_timestamp *ts = enabled_of(chip);
    if (!ts)
        return ZV_OK;
    ZV_U32 rate = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &rate); ZV_ERROR_P(s))
        return s;
    const ZV_U64 d = ZV_U64{ZVI_HwBrgSysClockDivisorFactorGet()} * ZVI_HwBrgDivisorFactorGet() * 1000u;
    // A rate of 400000000, a period of 100 and divisor factors 2 and 1 give 400000 * 100 / 2000 =
    // 20000 counts. The product needs 64 bits, and a zero divisor is replaced by 1.
    const ZV_U64 n = ZV_U64{rate / 1000u} * ts->period / (d ? d : 1);
    const ZV_U64 m = ZV_U64{ZVI_HwBrgDivisorDecrement()} + kBrgMax;
    // This is the same n < m test as in program(), so the request asks for as many BRGs as the
    // grant will use.
    if (!grant)
        return file_request(ZVI_SITE, tgu, "swtimestamp", n < m ? kOneBrg : kTwoBrgs, slot);
    const ZVI_tgu_request *q = granted(tgu, *slot);
    if (!q)
        return ZVI_ERROR(ZV_ERR_ALLOCATION);
    return program(chip, *ts, tgu, brg, *q, n);
}

ZV_status ZVI_SwTimestampCommit(ZV_U32 chip)
{
    if (!enabled_of(chip))
        return ZV_OK;
    const uintptr_t host = ZVI_host_malloc(chip, kWordVbus, 4, 4);
    if (!host)
        return ZVI_ERROR(ZV_ERR_SW_TIMESTAMP_ALLOCATION);
    // The word is zeroed before its address goes into the base register, so the firmware cannot
    // find an old value there.
    zvl_be_store32(host, 0);
    return ZVI_TaResBSet(zvi::find<zvi::slot::Ta>(chip), kTaBase, ZVI_get_zelbus_from_host(chip, kWordVbus, host));
}

} // extern "C"
