/*
 * Register accessors of the thread arbiter and the block writers of its
 * commit (base registers, device map). The invariants are listed in
 * zvi_hw_ta.h.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_ta_reg"
#include "core/zvi_status.h"

#include <cstdio>

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zv_errors.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

using namespace zvi::ta;

constexpr ZV_U32 kBanksScanned = 44;     /* ZVL_GetVbank numbers 0-43 */
constexpr ZV_U32 kBankListEnd = 2;       /* ZVL_GetVbank: no more banks */
constexpr ZV_U32 kTaRegNoBus = 5;             /* bus of a bank or virtual bus that has none */
constexpr ZV_U32 kWindowBusCode = 5;     /* bus code of register 319 in master mode */
constexpr ZV_U32 kVirtualBusesMapped = 32; /* device-map entries that follow virtual buses 0-31 */

/* Writes the device-map entry i, leaving the other entries of its word. */
void dev_map_write(uintptr_t regs, ZV_U32 i, ZV_U32 code) { DevMap::entry[i % 4].modify(regs, i / 4, code); }

/* The physical bus of the first bank of the chip that holds v, kNoBus when
   none does. */
ZV_U32 bus_holding(ZV_U32 chip, ZV_U32 v)
{
    for (ZV_U32 i = 0; i < kBanksScanned; i++) {
        ZVL_bus_mapping bank{};
        const ZV_U32 answer = ZVL_GetVbank(static_cast<ZV_U8>(i), &bank);
        if (answer == kBankListEnd)
            break;
        if (answer != 0) /* 1: no bank at this number */
            continue;
        /* v - start < size: no overflow for a bank that ends at the top of
           the address space. */
        if (bank.chip == chip && v >= bank.start && v - bank.start < bank.size)
            return bank.bus;
    }
    return kTaRegNoBus;
}

} // namespace

extern "C" {

const ZV_U8 zvi_physical_bus_code[5] = {7, 6, 5, 4, 0};
const ZV_U8 zvi_fixed_master_code[9] = {1, 12, 13, 9, 0, 2, 10, 7, 6};

uintptr_t ZVI_TaRegBaseGet(uintptr_t window) { return window + ZVI_HW_TA_OFFSET; }

/* ---- base registers ------------------------------------------------------------ */

ZV_status ZVI_TaRegisterBSet(uintptr_t regs, ZV_U32 k, ZV_U32 value)
{
    if (k >= ZVI_TA_BASE_REGS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    Base::write(regs, k, value);
    return ZV_OK;
}

ZV_U32 ZVI_TaRegisterBGet(ZV_U32 chip, uintptr_t regs, ZV_U32 k)
{
    if (k >= ZVI_TA_BASE_REGS)
        return 0;
    const ZV_U32 v = Base::read(regs, k);
    const ZVI_ta_record *record = zvi::find<zvi::slot::Ta>(chip);
    return (record && record->master_mode) ? Base::bus_code.put(v, 0) : v;
}

void ZVI_TaRegisterBaseAsMasterSet(ZV_U32 chip, uintptr_t regs, ZV_U32 k, ZVI_ta_record *record)
{
    if (!record || k >= ZVI_TA_BASE_REGS)
        return;
    ZV_U32 v = record->base_shadow[k];
    if (record->master_mode == 0 || v == 0 || v == ZVI_TA_BASE_UNSET(k)) {
        Base::write(regs, k, v);
        return;
    }
    const ZV_U32 bus = bus_holding(chip, v);
    if (bus >= kTaRegNoBus) {
        printf("Assert Failed: in  %s, %s:%d\n", __func__, ZVI_SOURCE, __LINE__);
        fflush(stdout);
        ZVI_ERROR(ZV_ERR_ZDRV);
        ZVL_Abort();
        return; /* a platform whose abort returns writes nothing */
    }
    v = Base::bus_code.put(v, zvi_physical_bus_code[bus]);
    record->base_shadow[k] = v;
    Base::write(regs, k, v);
}

ZV_status ZVI_TaRegBBlockSet(ZV_U32 chip, uintptr_t regs, ZVI_ta_record *record)
{
    if (ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZV_U32 &window = record->base_shadow[ZVI_TA_BASE_REGISTER_WINDOW];
    window = static_cast<ZV_U32>(ZVL_RegBaseGet(chip) - ZVL_RegOffsetGet(chip));
    const bool os_keeps_253 = chip == 0 && ZVI_RegistryGlobalLockOsEnetUsage() == 1;

    for (ZV_U32 k = 0; k < ZVI_TA_BASE_REGS; k++) {
        if (k == ZVI_TA_BASE_REGISTER_WINDOW) {
            if (record->master_mode)
                window = Base::bus_code.put(window, kWindowBusCode);
            Base::write(regs, k, window);
        } else if (k == ZVI_TA_BASE_SED && os_keeps_253) {
            continue;
        } else {
            ZVI_TaRegisterBaseAsMasterSet(chip, regs, k, record);
        }
    }
    return ZV_OK;
}

void ZVI_TaRegBaseAsMasterCommit(ZV_U32 chip, uintptr_t regs, const ZVI_ta_record *record)
{
    (void)chip;
    MasterMode::write(regs, record->master_mode);
}

/* ---- device map ------------------------------------------------------------------ */

ZV_status ZVI_TaRegDevMapBlockSet(ZV_U32 chip, uintptr_t regs)
{
    ZVI_ta_record *record = zvi::find<zvi::slot::Ta>(chip);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!record || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    for (ZV_U32 i = 0; i < kVirtualBusesMapped; i++) {
        const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(map, i);
        if (bus < kTaRegNoBus)
            dev_map_write(regs, i, zvi_physical_bus_code[bus]);
    }
    for (ZV_U32 i = ZVI_TA_DEV_MAP_FIXED_FIRST; i < ZVI_TA_DEV_MAP_ENTRIES; i++) {
        dev_map_write(regs, i, zvi_fixed_master_code[i - ZVI_TA_DEV_MAP_FIXED_FIRST]);
        record->reserved[i - ZVI_TA_DEV_MAP_VIRTUAL_FIRST] = 1;
    }
    return ZV_OK;
}

ZV_U32 ZVI_TaRegisterDevMapGet(uintptr_t regs, ZV_U32 i)
{
    return i < ZVI_TA_DEV_MAP_ENTRIES ? DevMap::read(regs, i / 4) : 0;
}

/* ---- order entries ---------------------------------------------------------------- */

ZV_U32 ZVI_TaRegisterOrderGet(uintptr_t regs, ZV_U32 k)
{
    return k < ZVI_TA_ORDER_ENTRIES ? Order::read(regs, k / 4) : 0;
}

void ZVI_TaRegisterOrderSet(uintptr_t regs, ZV_U32 word, ZV_U32 value)
{
    if (word < ZVI_TA_ORDER_WORDS)
        Order::write(regs, word, value);
}

void ZVI_TaRegisterOrderSerialIdSet(uintptr_t regs, ZV_U32 id, ZV_U32 value)
{
    const ZV_U32 k = ZVI_TA_ORDER_ENTRIES - ZVI_TA_SERIAL_IDS + id;
    if (id < ZVI_TA_SERIAL_IDS)
        Order::entry[k % 4].modify(regs, k / 4, value);
}

/* ---- status, CAM, program counters --------------------------------------------------- */

ZV_U32 ZVI_TaRegisterTrsStatGet(uintptr_t regs, ZV_U32 t)
{
    return t < ZVI_TA_TRS_COUNT ? TrsStat::read(regs, t) : 0;
}

/* The index of these three is not checked: the display reads what it names. */
ZV_U32 ZVI_TaRegisterTaCamGet(uintptr_t regs, ZV_U32 i) { return Cam::read(regs, i); }
ZV_U32 ZVI_TaRegisterQueueStatGet(uintptr_t regs, ZV_U32 i) { return QueueStat::read(regs, i); }
ZV_U32 ZVI_TaRegisterTaPcGet(uintptr_t regs, ZV_U32 i) { return Pc::read(regs, i); }

void ZVI_TaRegTrsStatBlockInit(uintptr_t regs)
{
    for (ZV_U32 t = 0; t < ZVI_TA_TRS_COUNT; t++)
        TrsStat::write(regs, t, 0);
}

void ZVI_TaCrcProgram(uintptr_t regs, ZV_U32 unit, ZV_U32 setting, ZV_U32 value)
{
    if (unit >= ZVI_TA_CRC_UNITS)
        return;
    CrcValue::write(regs, unit, value);
    CrcSetting::write(regs, unit, setting);
}

/* ---- time stamp ---------------------------------------------------------------------- */

ZV_U32 ZVI_TaRegisterTsPrescalerGet(uintptr_t regs) { return TsPrescaler::read(regs); }

void ZVI_TaRegisterTsPrescalerSet(uintptr_t regs, ZV_U32 stop, ZV_U32 prescaler)
{
    TsPrescaler::write(regs, TsPrescaler::prescaler(prescaler - 1u), TsPrescaler::stop(stop));
}

ZV_boolean ZVI_TaIsTsEnable(uintptr_t regs) { return TsPrescaler::stop.read(regs) ? 0 : 1; }

ZV_U32 ZVI_TaRegisterTsTimerGet(uintptr_t regs) { return TsLow::read(regs); }

ZV_U64 ZVI_TaRegisterTs64TimerGet(uintptr_t regs)
{
    const ZV_U32 low1 = TsLow::read(regs);
    ZV_U32 high = TsHigh::read(regs);
    const ZV_U32 low2 = TsLow::read(regs);
    /* The low word wrapped between the readings: the high word read may be
       the one from before the carry. */
    if (low2 < low1)
        high = TsHigh::read(regs);
    return (static_cast<ZV_U64>(high) << 32) | low2;
}

/* ---- order monitor ------------------------------------------------------------------- */

void ZVI_TaOrderMonitorDisplay(uintptr_t regs)
{
    printf("\n----- TA Order monitor -----\n");
    printf("1.Order error event has occurred\n");
    printf("2.Coherency unlock without previously locking the resource\n");
    printf("3.Order lock (or unlock goes to pending) while in coherency\n");
    printf("4.Coherency event while the trs is in coherency\n");
    printf("\nTRS # | 1234\n");
    printf("--------------\n");
    for (ZV_U32 t = 0; t < ZVI_TA_TRS_COUNT; t++) {
        OrderMonitor::write(regs, t);
        const ZV_U32 v = OrderMonitor::read(regs);
        printf("   %2d | %d%d%d%d\n", static_cast<int>(t), static_cast<int>(OrderMonitor::order_error.get(v)),
               static_cast<int>(OrderMonitor::stray_unlock.get(v)),
               static_cast<int>(OrderMonitor::lock_in_coherency.get(v)),
               static_cast<int>(OrderMonitor::coherency_event.get(v)));
    }
}

} // extern "C"
