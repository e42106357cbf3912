/*
 * The packet scheduling unit; see zvi_psu.h for its invariants.
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_psu"
#include "core/zvi_status.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_sched.h"
#include "core/scheduler/zvi_tpt.h"
#include "core/zvi_display.h"
#include "core/zvi_handle.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "hardware/zelvane3/zvi_hw_zmm_reg.h"

namespace {

// Numerator scale of the shaping word. ZVI_PsuHierShapingConfig multiplies the tick rate by it
// before dividing, so the quotient keeps nine fractional bits.
constexpr ZV_U32 kShapingScale = 512;
constexpr ZV_U32 kPsuTqs = 4;

/* The chip's PSU record, made on first use. */
zvi::Result<ZVI_psu *> psu_of(const zvi::Site &site, ZV_U32 chip)
{
    // The chip is validated before any lookup. On success the pointer is never null, so callers
    // test only the result.
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return zvi::Failure{zvi::raise(site, ZV_ERR_ZELVANE)};
    if (ZVI_psu *p = c.find<zvi::slot::Psu>())
        return p;
    auto *p = static_cast<ZVI_psu *>(ZVI_dirty_malloc(sizeof(ZVI_psu)));
    if (!p)
        return zvi::Failure{zvi::raise(site, ZV_ERR_MEMORY_ALLOCATION)};
    // The zeroing comes before the install. With ftd_size at 0, ftd_host refuses every address
    // until ZVI_PsuFtdAreaSet has run, and the maximum SDU starts at 0.
    memset(p, 0, sizeof *p);
    c.install<zvi::slot::Psu>(p);
    return p;
}

/* Whether the chip's scheduler runs packet wheels. */
bool packet_wheels(ZV_U32 chip)
{
    const ZVI_scheduler *s = zvi::find<zvi::slot::Scheduler>(chip);
    return s && s->pkt_wheels == 1;
}

/* The host address of an FTD inside the area, or 0 (invariant 2). */
uintptr_t ftd_host(const ZVI_psu *p, ZV_U32 ftd)
{
    // These tests keep both later subtractions from wrapping: ftd - ftd_area below, and ftd_size -
    // ZVI_FTD_SIZE in the bounds check.
    if (!p || p->ftd_size < ZVI_FTD_SIZE || ftd < p->ftd_area)
        return 0;
    const ZV_U32 offset = ftd - p->ftd_area;
    // Comparing with the size less one FTD makes the whole FTD fit, not just its first byte. With
    // an area at 0x1000 of 32 bytes, 0x1018 passes (offset 24), 0x1020 is out of range and 0x1004
    // is off the boundary.
    if (offset % ZVI_FTD_SIZE != 0 || offset > p->ftd_size - ZVI_FTD_SIZE)
        return 0;
    return p->ftd_host_offset + ftd;
}

/* FTDs the area can hold: the longest walk that can be honest. */
ZV_U32 ftd_capacity(const ZVI_psu *p) { return p ? p->ftd_size / ZVI_FTD_SIZE : 0; }

/* Returns the FTDs of one queue, first to last (or a link of 0). */
ZV_status flush_queue(ZV_U32 chip, const ZVI_psu *p, ZV_U32 first, ZV_U32 last)
{
    ZV_U32 ftd = first;
    // The budget n bounds a looping chain. Without a PSU record it is 0, so a non-zero first FTD
    // is an error at once.
    for (ZV_U32 n = ftd_capacity(p); ftd != 0 && n > 0; n--) {
        // Checked here because ZVI_ReturnFtd answers 0 for an address it refuses, which would look
        // like the normal end of the chain.
        if (!ftd_host(p, ftd))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        const ZV_U32 next = ZVI_ReturnFtd(chip, ftd);
        // Compared after the return, so the last FTD is handed back too and its own link is never
        // followed.
        if (ftd == last)
            return ZV_OK;
        // In an area of four FTDs, a fourth link of 0 leaves the loop with ftd at 0 and succeeds;
        // a fifth address left over is reported as an error.
        ftd = next;
    }
    /* The chain ran longer than the area holds: it loops. */
    return ftd == 0 ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_ZDRV);
}

} // namespace

extern "C" {

ZV_status ZVI_FeaturelInitPsu(ZV_U32 zvid, const ZV_feature_psu *feature)
{
    if (!feature)
        return ZVI_ERROR(ZV_ERR_CONFIG);
    const ZV_U32 chip = zvi::handle_chip(zvid);
    const auto p = psu_of(ZVI_SITE, chip);
    if (!p)
        return p.status();
    p.value()->param_a = feature->psu_param_a;
    p.value()->param_b = feature->psu_param_b;
    p.value()->feature = 1;
    return ZVI_PsuMaxSduRegister(chip, feature->max_tx_sdu);
}

ZV_status ZVI_CheckPsuFeatureInit(ZV_U32 chip)
{
    const ZVI_psu *p = zvi::find<zvi::slot::Psu>(chip);
    // A chip whose record was never made counts as feature off.
    return p && p->feature ? ZV_status{ZV_OK} : ZVI_ERROR(ZV_ERR_PSU_FEATURE_NOT_INITIALIZED);
}

ZV_status ZVI_PsuMaxSduRegister(ZV_U32 chip, ZV_U32 sdu)
{
    const auto p = psu_of(ZVI_SITE, chip);
    if (!p)
        return p.status();
    ZVI_psu &psu = *p.value();
    if (ZVI_RegistryGlobalLockAfterDriverInitBeforeSysCommit()) {
        // Compared at full 32-bit width, then capped to the 16-bit field: 70000 is stored as
        // 65535, where a bare cast would give 4464.
        if (sdu > psu.max_tx_sdu)
            psu.max_tx_sdu = (ZV_U16)(sdu > 0xFFFFu ? 0xFFFFu : sdu);
        return ZV_OK;
    }
    /* The packet wheels were sized for the maximum at the commit. */
    if (packet_wheels(chip) && sdu > psu.max_tx_sdu)
        return ZVI_ERROR(ZV_ERR_PSU_MAXSDU_VIOLATION);
    // Reached after the commit for an SDU within the maximum, or for any SDU when there are no
    // packet wheels. The stored maximum stays as it was.
    return ZV_OK;
}

ZV_U32 ZVI_PsuMaxSduGet(ZV_U32 chip)
{
    const ZVI_psu *p = zvi::find<zvi::slot::Psu>(chip);
    return p ? p->max_tx_sdu : 0;
}

ZV_status ZVI_PsuHierShapingConfig(ZV_U32 chip, ZV_U64 rate, ZV_U32 *value)
{
    // This also keeps a rate of 0 away from the division below.
    if (rate < ZVI_PSU_MIN_RATE)
        return ZVI_ERROR(ZV_ERR_CIR_LESS_THAN_MIN);
    ZV_U32 ts = 0;
    if (ZV_status s = ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(chip), &ts); ZV_ERROR_P(s))
        return s;
    // Widened to 64 bits because the product passes 32 bits once ts reaches 8388608. A tick rate
    // of 1000000 at rate 32 gives 16000000; quotients too large for the word saturate at
    // 0xFFFFFFFF.
    const ZV_U64 v = ZV_U64{ts} * kShapingScale / rate;
    *value = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZV_U32)v;
    return ZV_OK;
}

ZV_status ZVI_PsuFtdAreaSet(ZV_U32 chip, ZV_U32 address, ZV_U32 size, uintptr_t host_offset)
{
    const auto p = psu_of(ZVI_SITE, chip);
    if (!p)
        return p.status();
    p.value()->ftd_area = address;
    p.value()->ftd_size = size;
    p.value()->ftd_host_offset = host_offset;
    return ZV_OK;
}

ZV_U32 ZVI_ReturnFtd(ZV_U32 chip, ZV_U32 ftd)
{
    const ZVI_psu *p = zvi::find<zvi::slot::Psu>(chip);
    const uintptr_t host = ftd_host(p, ftd);
    // The 0 is the same answer as an end of chain, so callers that must tell them apart check
    // ftd_host first.
    if (!host)
        return 0;
    zvi::ftd::Word1::update(host, zvi::ftd::Word1::queued(0));
    return zvi::ftd::Link::load(host);
}

ZV_status ZVI_PsuSwTqFlush(ZV_U32 chip, ZV_U32 index, ZV_U64 rate)
{
    ZVI_tpt *t = ZVI_TptGet(chip);
    if (!t || !t->table_host || t->highest == ZVI_TPT_NO_INDEX || index > t->highest)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const uintptr_t entry = t->table_host + uintptr_t{index} * ZVI_TPT_ENTRY_SIZE;
    // Word 0 is read once, so the queue flags tested in the loop come from one snapshot.
    const ZV_U32 w0 = zvi::tpt::Word0::load(entry);
    const ZVI_psu *p = zvi::find<zvi::slot::Psu>(chip);
    for (ZV_U32 q = 0; q < kPsuTqs; q++) {
        const ZV_U32 first = zvi::tpt::First::load(entry, q);
        // A queue is walked only when its flag is set and it has a first FTD.
        if (!zvi::tpt::Word0::tq[q].get(w0) || first == 0)
            continue;
        // A broken chain stops the flush before the entry is cleared; the queues already walked
        // stay returned.
        if (ZV_status s = flush_queue(chip, p, first, zvi::tpt::Last::load(entry, q)); ZV_ERROR_P(s))
            return s;
    }
    // Cleared last, because the loop still reads each queue's first and last FTD from this entry.
    return ZVI_TptClear(t, chip, index, 0, 0, rate);
}

ZV_status ZVI_PsuHwTqFlush(ZV_U32 chip, ZV_U32 fifo)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    return ZVI_PsuHwTqFlushOnBus(chip, ZVI_MemoryBusOfVirtualBus(c.find<zvi::slot::Memory>(), ZVI_PSU_HW_TQ_VBUS),
                                 fifo);
}

ZV_status ZVI_PsuHwTqFlushOnBus(ZV_U32 chip, ZV_U32 bus, ZV_U32 fifo)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    if (bus >= ZVI_ZMMS)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    const uintptr_t zmm = ZVI_HwZmmBase(*window, bus);
    const ZVI_psu *p = c.find<zvi::slot::Psu>();
    for (ZV_U32 f = fifo; f < fifo + ZVI_PSU_HW_TQS; f++) {
        // Tested as each FIFO is reached, so those before the limit are already flushed when this
        // fails.
        if (f >= ZVI_ZMM_FIFO_COUNT)
            return ZVI_ERROR(ZV_ERR_OUT_OF_RANGE);
        /* A FIFO never holds more than its capacity (invariant 3). */
        for (ZV_U32 n = zvi::zmm::FifoMax::read(zmm, f); n > 0; n--) {
            ZV_U32 ftd = 0;
            const ZV_status s = ZVI_ZmmFifoGet(chip, bus, f, &ftd);
            // An empty FIFO is not a failure: the break leaves only the inner loop, and the flush
            // goes on with the next FIFO.
            if (s == ZV_STATUS_OF(ZV_ERR_ZMM_FIFO_GET))
                break; /* empty */
            if (ZV_ERROR_P(s))
                return s;
            if (ftd == 0)
                break;
            // Each element stands for one FTD and its link is not followed. The check comes first
            // because the result of ZVI_ReturnFtd is dropped.
            if (!ftd_host(p, ftd))
                return ZVI_ERROR(ZV_ERR_ZDRV);
            (void)ZVI_ReturnFtd(chip, ftd);
        }
    }
    return ZV_OK;
}

void ZVI_PsuDisplay(ZV_U32 level, ZV_U32 chip)
{
    char line[64];
    snprintf(line, sizeof line, "Packet scheduler for Zelvane %u\n", (unsigned)chip);
    ZVI_DumpString(line);
    ZVI_StringDisplay(level + 1, "Status", packet_wheels(chip) ? "Used" : "Unused");
    ZVI_SchedUnitDisplay(level + 1, chip, ZVI_CW_KIND_PACKET, "PSU");
    if (zvi::find<zvi::slot::Scheduler>(chip))
        ZVI_UintDisplay(level + 1, "Max Tx sdu", ZVI_PsuMaxSduGet(chip));
}

} // extern "C"
