/*
 * Calendar-wheel timing, tables and enables (see zvi_sched.h).
 *
 * Timing of a group (ZVI_CwConfig), with clock the system clock in Hz, n the
 * group's wheel count, e its largest maximum rate, c its smallest minimum
 * rate (packet rates in units of 512 bits):
 *   v  = clock / (e' n), x16 and at least clock * 4096 / 2^32 + 1 for packet
 *        groups, at least 120 / n (packet) or 400 / n (others), at most 0xFFFF;
 *   B  = clock / (v n) rounded up (the slot rate), A = (clock / v) * 32 / n
 *        rounded up (the fine rate), both << 9 for packet groups;
 *   slots of wheel i = B / min_i rounded up (x SDU units of 64 bytes for
 *        packet groups), rounded up to a power of two, at most 16,384.
 * An ATM group whose slowest wheel would need more slots is widened: v
 * chosen so that wheel gets exactly 16,384 slots.
 *
 * Invariants:
 *  1. Every product is formed in 64 bits, and no divisor can be 0: rates are
 *     non-zero (create refuses 0) and v is at least 1.
 *  2. A group's BRG divisor word is at most 16 bits of divisor plus the CES
 *     value; the enable bit is set only by ZVI_SchedEnable.
 *  3. An enable touches only groups whose request was granted (a BRG entry
 *     marked for timing), so an enable before the commit starts nothing.
 */
#define ZVI_SOURCE "../sources/core/scheduler/zvi_scheduler"
#include "core/zvi_status.h"

#include <algorithm>

#include "core/memory/zvi_memory.h"
#include "core/scheduler/zvi_psu.h"
#include "core/scheduler/zvi_sched.h"
#include "core/system/zvi_module_records.h"
#include "core/system/zvi_modules.h"
#include "core/system/zvi_resource_allocate.h"
#include "core/utility/zvi_utility.h"
#include "core/zvi_object_calls.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_fmu_device.h"
#include "hardware/zelvane3/zvi_hw_sa.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"

namespace {

constexpr ZV_U32 kPacketUnitShift = 9; /* packet rates count 512-bit units */
constexpr ZV_U32 kEntryWheel = 16;     /* firmware entry point of the wheel thread */
constexpr ZV_U32 kEntryMqWheel = 83;   /* and of the MQ wheel thread */
constexpr ZV_U32 kVbusAtm = 10;        /* the bus an ATM wheel thread works on */
constexpr ZV_U32 kVbusOther = 14;      /* the bus of packet and MQ wheel threads */
constexpr ZV_U32 kVbusWheels = 9;      /* the wheels' memory */
constexpr ZV_U32 kTableBus = 2;        /* the descriptor table: internal memory, bus 2 bank 0 */
constexpr ZV_U32 kWheelTableAlign = 32;
constexpr ZV_U32 kWheelAlign = 32;

ZV_U64 ceil_div(ZV_U64 a, ZV_U64 b) { return (a + b - 1) / b; }

/* The next power of two at or above x (x >= 1). */
ZV_U64 pow2_up(ZV_U64 x)
{
    ZV_U64 p = 1;
    while (p < x)
        p <<= 1;
    return p;
}

struct Constants {
    ZV_U64 clock, t, d;
};

/* The timing of one group; the failure is raised by the caller's site. */
ZV_status group_timing(const ZVI_scheduler &s, ZVI_cw_group &g, ZV_U32 which, const Constants &k, ZV_U32 *divisor)
{
    const bool packet = g.kind == ZVI_CW_KIND_PACKET;
    if (packet && s.max_sdu == 0)
        return ZVI_ERROR(ZV_ERR_PSU_REQUIRES_SCHEDULED_PKT_DEVICE);
    const ZV_U64 n = g.count ? g.count : 1;
    ZV_U64 e = 0, c = ~ZV_U64{0};
    for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++)
        if (g.wheel[i]) {
            e = std::max<ZV_U64>(e, g.max_rate[i]);
            c = std::min<ZV_U64>(c, g.min_rate[i]);
        }
    if (e == 0 || c == 0 || c == ~ZV_U64{0})
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U64 e1 = packet ? (e + 511) >> kPacketUnitShift : e;
    const ZV_U64 vmax = k.d + 0xFFFF;

    ZV_U64 v = (k.clock / k.t) / (e1 * n);
    ZV_U64 lower;
    if (packet) {
        v *= 16;
        v = std::max<ZV_U64>(v, ZV_U64{zvi_32x32_32((ZV_U32)k.clock, 4096, 0xFFFFFFFFu)} + 1);
        lower = 120 / n;
    } else {
        lower = 400 / n;
    }
    v = std::max(v, lower);
    v = std::min(v, vmax);
    v = std::max<ZV_U64>(v, 1);

    const ZV_U32 shift = packet ? kPacketUnitShift : 0;
    ZV_U64 a = (((k.clock / v) * 32 / k.t + n - 1) / n) << shift;
    ZV_U64 b = ceil_div(k.clock, k.t * v * n) << shift;

    const ZV_U64 units = packet ? (ZV_U64{s.max_sdu} + 63) >> 6 : 1;
    ZV_U32 slots[ZVI_CW_WHEELS] = {};
    bool wide = false;
    for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++) {
        if (!g.wheel[i])
            continue;
        const ZV_U64 need = ceil_div(b, g.min_rate[i]) * units;
        if (need > ZVI_CW_MAX_SLOTS) {
            if (packet || which == 2 || g.kind != ZVI_CW_KIND_ATM)
                return ZVI_ERROR(ZV_ERR_CW_RANGE_TOO_WIDE);
            wide = true;
            continue;
        }
        slots[i] = (ZV_U32)pow2_up(std::max<ZV_U64>(need, 1));
    }
    if (wide) {
        v = k.clock / (n * ZVI_CW_MAX_SLOTS * c * k.t);
        v = std::clamp<ZV_U64>(v, 1, vmax);
        b = ceil_div(k.clock, n * v * k.t);
        if (b * 8 < e)
            return ZVI_ERROR(ZV_ERR_CW_RANGE_TOO_WIDE);
        for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++) {
            if (!g.wheel[i])
                continue;
            if (g.min_rate[i] == c) {
                slots[i] = ZVI_CW_MAX_SLOTS;
                continue;
            }
            const ZV_U64 need = pow2_up(std::max<ZV_U64>(ceil_div(b, g.min_rate[i]), 1));
            if (need > ZVI_CW_MAX_SLOTS)
                return ZVI_ERROR(ZV_ERR_ZDRV);
            slots[i] = (ZV_U32)need;
        }
        a = (n - 1 + (k.clock / v) * 32 / k.t) / n;
    }
    g.slot_rate = (ZV_U32)b;
    g.fine_rate = (ZV_U32)a;
    for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++)
        g.slots[i] = slots[i];
    *divisor = (ZV_U32)v;
    return ZV_OK;
}

/* The CES shaping service of a type-3 group: it may change the divisor and gives the CES value. */
ZV_status ces_config(ZV_U32 chip, ZV_U32 *v, ZV_U32 *x, ZV_U32 brg)
{
    return zvi::module_call<&ZVI_service_ops::ces_shaping_cw_config>(
        zvi::unconfigured(ZVI_SITE, "ZVI_CesShapingCWConfig", ZV_ERR_CES_SHAPING_CLOCK_REC_REGISTRY_FOR_QBX_UNDEFINED),
        chip, v, x, brg);
}

} // namespace

extern "C" {

ZV_status ZVI_CwConfig(ZV_U32 chip, ZV_U32 which)
{
    which &= 0xFF;
    const zvi::ChipContext ctx = zvi::ChipContext::of(chip);
    ZVI_registry *registry = ZVI_RegistryGlobalLockGet();
    if (!ctx || !registry)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_scheduler *s = which == 2 ? ctx.find<zvi::slot::MqScheduler>() : ctx.find<zvi::slot::Scheduler>();
    ZVI_tgu_registry *tgu = ctx.find<zvi::slot::Tgu>();
    ZVI_brg_entry *brg = ctx.find<zvi::slot::Brg>();
    const ZVI_memory_map *map = ctx.find<zvi::slot::Memory>();
    if (!s || !tgu || !brg || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const Constants k{registry->system_clock, ZV_U64{ZVI_HwBrgSysClockDivisorFactorGet()} * ZVI_HwBrgDivisorFactorGet(),
                      ZVI_HwBrgDivisorDecrement()};
    if (k.t == 0 || k.clock == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The packet wheels are sized for the largest SDU the packet devices
       registered with the PSU until now (it stays fixed after the commit). */
    if (which != 2)
        s->max_sdu = (ZV_U16)std::max<ZV_U32>(s->max_sdu, ZVI_PsuMaxSduGet(chip));

    for (ZVI_cw_group *g = s->groups; g; g = g->next) {
        if (g->tgu >= ZVI_TGU_COUNT || g->brg >= ZVI_BRG_COUNT)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        ZV_U32 v = 0, x = 0;
        if (ZV_status st = group_timing(*s, *g, which, k, &v); ZV_ERROR_P(st))
            return st;
        if (g->ces == 1)
            if (ZV_status st = ces_config(chip, &v, &x, g->brg); ZV_ERROR_P(st))
                return st;
        brg[g->brg].divisor = (v - (ZV_U32)k.d) | x << 29;

        ZVI_tgu_entry &e = tgu->entry[g->tgu];
        const ZV_U32 vbus = g->kind == ZVI_CW_KIND_ATM ? kVbusAtm : kVbusOther;
        e.word1 = ZVI_MemoryBusOfVirtualBus(map, vbus);
        e.serial_id = g->first | (g->count == 2 ? 0x100u : g->count == 4 ? 0x300u : 0u);

        ZV_U32 pc = 0;
        ZV_U16 scratch[4] = {};
        if (ZV_status st = ZVI_SaPctInstall(chip, which == 2 ? kEntryMqWheel : kEntryWheel, 0, 1,
                                            (ZV_U8)((g->tgu + ZVI_TGU_FIRST_SERIAL) & 0xFF), &pc, nullptr, scratch);
            ZV_ERROR_P(st))
            return st;
        ZV_U32 rmux = 0;
        if (ZV_status st = ZVI_HwTguBrgRmux(g->tgu, g->brg, &rmux); ZV_ERROR_P(st))
            return st;
        if (ZV_status st = ZVI_HwTguThreadModeSet(tgu, g->tgu, 0, 2, rmux, g->count >= 2 ? 1 : 0, 0, pc, 0);
            ZV_ERROR_P(st))
            return st;
    }
    return ZV_OK;
}

} // extern "C"

namespace {

/* Lays out the wheels of `s` and their descriptors at host address `desc`. */
ZV_status lay_out(ZV_U32 chip, const ZVI_memory_map *map, ZVI_scheduler &s, ZV_U32 table, uintptr_t desc, bool ces)
{
    s.table = table;
    s.table_host = desc;
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(map, kVbusWheels);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, kVbusWheels);
    for (ZVI_cw_group *g = s.groups; g; g = g->next) {
        for (ZV_U32 i = 0; i < ZVI_CW_WHEELS; i++) {
            if (g->wheel[i] != 1)
                continue;
            const ZV_U32 bytes = g->slots[i] * 4;
            const ZV_U32 wheel = bytes ? ZVI_memalloc(vbank, bytes, kWheelAlign) : 0;
            if (wheel == 0)
                return ZVI_ERROR(ZV_ERR_INSUFFICIENT_CALENDAR_MEMORY);
            ZVI_memclr(wheel + offset, bytes);
            const uintptr_t d = desc + ZVI_CW_DESC_SIZE * i;
            zvi::cw::Zero::store(d, 0);
            zvi::cw::Counter::store(d, 0);
            zvi::cw::Wheel::store(d, wheel);
            zvi::cw::Size::store(d, g->slots[i] - 1);
        }
        if (ces && g->ces == 1 && g->ces_block) {
            if (ZV_status st = ZVI_FmuCESShapingFIFOCreate(chip, &g->ces_block->device, &g->ces_block->fifo);
                ZV_ERROR_P(st))
                return st;
        }
    }
    return ZV_OK;
}

} // namespace

extern "C" {

ZV_status ZVI_SchedCommit(ZV_U32 chip)
{
    const zvi::ChipContext ctx = zvi::ChipContext::of(chip);
    ZVI_scheduler *s = ctx ? ctx.find<zvi::slot::Scheduler>() : nullptr;
    if (!s)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    if (const ZVI_slow_protocol_ops *slow = ctx.find<zvi::slot::SlowProManage>(); slow && slow->commit)
        if (ZV_status st = slow->commit(chip); ZV_ERROR_P(st))
            return st;
    if (!s->groups)
        return ZV_OK;
    const ZVI_memory_map *map = ctx.find<zvi::slot::Memory>();
    ZVI_ta_record *ta = ctx.find<zvi::slot::Ta>();
    if (!map || !ta)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 vbank = ZVI_MemoryVbankOfBusBank(map, kTableBus, 0);
    const ZV_U32 table = ZVI_memalloc(vbank, ZVI_CW_TABLE_SIZE, kWheelTableAlign);
    if (table == 0)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    const uintptr_t host = table + ZVI_MemoryOffsetOfVbank(vbank);
    ZVI_memclr(host, ZVI_CW_TABLE_SIZE);
    if (ZV_status st = ZVI_TaResBSet(ta, ZVI_TA_CW_TABLE, table); ZV_ERROR_P(st))
        return st;
    if (ZV_status st = lay_out(chip, map, *s, table, host, true); ZV_ERROR_P(st))
        return st;
    if (ZVI_scheduler *mq = ctx.find<zvi::slot::MqScheduler>(); mq && mq->groups)
        return lay_out(chip, map, *mq, table + ZVI_CW_MQ_OFFSET, host + ZVI_CW_MQ_OFFSET, false);
    return ZV_OK;
}

ZV_status ZVI_SchedEnable(ZV_U32 chip, ZV_U32 kind)
{
    const zvi::ChipContext ctx = zvi::ChipContext::of(chip);
    if (!ctx || !(ctx.resources().chip_state & 1u))
        return ZVI_ERROR(ZV_ERR_ZELVANE_UNINITIALIZED);
    const ZVI_scheduler *s = ctx.find<zvi::slot::Scheduler>();
    const ZVI_scheduler *mq = ctx.find<zvi::slot::MqScheduler>();
    if (!s)
        return ZVI_ERROR(ZV_ERR_DEVICE);
    const auto window = ctx.window(ZVI_SITE);
    if (!window)
        return window.status();
    ZVI_tgu_registry *tgu = ctx.find<zvi::slot::Tgu>();
    ZVI_brg_entry *brg = ctx.find<zvi::slot::Brg>();
    const uintptr_t brg_block = *window + ZVI_HwBaseGet(ZVI_HW_BLOCK_BRG);
    const ZVI_scheduler *owner = kind == ZVI_CW_KIND_MQ ? mq : s;
    for (const ZVI_cw_group *g = owner ? owner->groups : nullptr; g; g = g->next) {
        if (g->kind != kind)
            continue;
        /* Only a group the allocation granted has a timer to start (none
           has before the commit). */
        if (!brg || g->tgu >= ZVI_TGU_COUNT || g->brg >= ZVI_BRG_COUNT || brg[g->brg].state != ZVI_BRG_STATE_TIMING)
            continue;
        if (!tgu)
            return ZVI_ERROR(ZV_ERR_ZDRV);
        if (ZV_status st = ZVI_HwTguEnable(chip, tgu, g->tgu); ZV_ERROR_P(st))
            return st;
        brg[g->brg].divisor = zvi::brg::Divisor::put(brg[g->brg].divisor, zvi::brg::Divisor::enable(1));
        zvi::brg::Divisor::write(brg_block, g->brg, brg[g->brg].divisor);
        if (kind != ZVI_CW_KIND_MQ && g->ces == 1 && g->ces_block) {
            ZV_status st = zvi::module_call<&ZVI_service_ops::ces_shaping_cw_device_init>(
                zvi::unconfigured(ZVI_SITE, "ZVI_CesShapingCWDeviceInit",
                                  ZV_ERR_CES_SHAPING_CLOCK_REC_REGISTRY_FOR_QBX_UNDEFINED),
                chip, &g->ces_block->device);
            if (ZV_ERROR_P(st))
                return st;
        }
    }
    return ZV_OK;
}

ZV_status ZV_SysAsuEnable(ZV_U32 chip)
{
    /* Before the commit the groups have no timers yet: nothing starts. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    return ZVI_SchedEnable(chip, ZVI_CW_KIND_ATM);
}

ZV_status ZV_SysPsuEnable(ZV_U32 chip)
{
    /* Before the commit the groups have no timers yet: nothing starts. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    return ZVI_SchedEnable(chip, ZVI_CW_KIND_PACKET);
}

ZV_status ZV_SysIwMQShapingEnable(ZV_U32 chip)
{
    /* Before the commit the groups have no timers yet: nothing starts. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised, chip);
    if (!call)
        return call.status();
    return ZVI_SchedEnable(chip, ZVI_CW_KIND_MQ);
}

} // extern "C"
