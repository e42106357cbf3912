/*
 * The firmware debug area: laid out at system commit, handed to debug slot 6
 * on request. The invariants are listed in zvi_debug_area.h.
 */
#define ZVI_SOURCE "../sources/core/debug/zvi_debug_area"
#include "core/zvi_status.h"

#include "core/debug/zvi_debug_area.h"
#include "core/features/zvi_dps.h"
#include "core/features/zvi_limits.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_bases.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zdrv_system.h"
#include "zvl_access.h"

namespace {

/* The debug entry point of engine group g, or 0 when the group has no
   firmware or its table stops before the entry. */
ZV_U32 debug_entry_point(const zvi::ChipContext &c, ZV_U32 g)
{
    const ZVI_firmware_image_record *fw = c.find<zvi::slot::Zelhive>(g);
    if (!fw || !fw->image || !fw->pc_table)
        return 0;
    const ZV_U32 id = g < 2 ? ZVI_DEBUG_ENTRY_PC_LOW_GROUPS : ZVI_DEBUG_ENTRY_PC_HIGH_GROUPS;
    return id < fw->pc_count ? fw->pc_table[id] : 0;
}

/* True when [address, address + size) lies in the bank of the virtual bus. */
bool area_in_bank(const ZVI_memory_map *map, ZV_U32 address, ZV_U32 size)
{
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(map, ZVI_DEBUG_AREA_VBUS);
    const ZV_U32 base = ZVI_RegistryGlobalLockVBankBase(vbank);
    const ZV_U32 end = ZVI_RegistryGlobalLockVBankEnd(vbank);
    return address != 0 && address >= base && address < end && end - address >= size;
}

} // namespace

extern "C" {

ZV_status ZVI_DebugCommit(ZV_U32 chip)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    ZVI_ta_record *ta = c ? c.find<zvi::slot::Ta>() : nullptr;
    const ZVI_memory_map *map = c ? c.find<zvi::slot::Memory>() : nullptr;
    if (!ta || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(map, ZVI_DEBUG_AREA_VBUS);
    const uintptr_t offset = ZVI_MemoryOffsetOfVirtualBus(map, ZVI_DEBUG_AREA_VBUS);

    const ZV_U32 size = ZVI_DebugDumpSizeGet();
    const ZV_U32 area = ZVI_memalloc(vbank, size, ZVI_DEBUG_AREA_ALIGN);
    if (area == 0)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    if (ZV_status s = ZVI_memclr(offset + area, size); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_TaResBSet(ta, ZVI_DEBUG_AREA_TA_BASE, area); ZV_ERROR_P(s))
        return s;

    const auto window = c.window(ZVI_SITE);
    if (!window)
        return window.status();
    ZV_U16 groups = 0;
    if (ZV_status s = ZVI_Limits(chip, ZVI_LIMIT_ZELHIVES, &groups); ZV_ERROR_P(s))
        return s;
    const uintptr_t zelhives = *window + ZVI_HwBaseGet(ZVI_HW_BLOCK_ZELHIVES);
    for (ZV_U32 g = 0; g < groups && g < ZVI_DPS_GROUPS; g++) {
        const ZV_U32 pc = debug_entry_point(c, g);
        if (pc != 0)
            ZVL_RegWrite32(zelhives + ZVI_ZELHIVE_REG_STRIDE * g + ZVI_DEBUG_ENTRY_REG, pc);
    }
    return ZV_OK;
}

ZV_status ZV_DebugAreaLog(ZV_U32 chip, ZV_U32 area)
{
    const auto callback = reinterpret_cast<ZV_debug_area_callback>(zvi_debug_registry.slot[6]);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::Initialised);
    if (!call)
        return call.status();
    if (ZV_status s = call.take_chip(ZVI_SITE, chip); ZV_ERROR_P(s))
        return s;
    if (area != ZVI_DEBUG_AREA_TA_BASE)
        return ZVI_ERROR(ZV_ERR_CONFIG);

    const auto window = call.chip().window(ZVI_SITE);
    if (!window)
        return window.status();
    const ZV_U32 address = ZVI_TaRegisterBGet(chip, ZVI_TaRegBaseGet(*window), ZVI_DEBUG_AREA_TA_BASE);
    if (callback) {
        /* The callback reads the whole area: hand it only an area that lies
           in the bank of virtual bus 4 (none before the commit laid it out). */
        const ZVI_memory_map *map = call.chip().find<zvi::slot::Memory>();
        const ZV_U32 size = ZVI_DebugDumpSizeGet();
        if (!map || !area_in_bank(map, address, size))
            return ZVI_ERROR(ZV_ERR_ZDRV);
        callback(chip, size, ZVI_MemoryOffsetOfVirtualBus(map, ZVI_DEBUG_AREA_VBUS) + address);
    }
    return ZV_OK;
}

} // extern "C"
