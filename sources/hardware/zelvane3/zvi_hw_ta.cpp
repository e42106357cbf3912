/*
 * Thread arbiter: the host record, the commit that programs the block, the
 * loading of the 64 TRSs and the release step. The invariants and the life
 * cycle are listed in zvi_hw_ta.h.
 */
#define ZVI_SOURCE "../../sources/hardware/zelvane3/zvi_hw_ta"
#include "core/zvi_status.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_enet.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "zv_errors.h"
#include "zvl_access.h"

namespace {

// Buses run from 0 to 4, matching the five entries of zvi_physical_bus_code, so a bus below this
// value is also a valid index into that table.
constexpr ZV_U32 kNoBus = 5;          /* bus of a virtual bus that has none */
constexpr ZV_U32 kDebugVbus = 4;      /* the virtual bus of the debug area (TRS scratch image) */
constexpr ZV_U32 kTrsNumberWord = 24; /* byte offset of word 6 of a TRS image */

/* The CRC units' fixed programming. */
struct CrcProgram {
    ZV_U32 unit, setting, value;
};
// Each entry is unit, setting, value. ZVI_TaCrcProgram writes the value word before the setting
// word, the reverse of the order here.
constexpr CrcProgram kCrcPrograms[ZVI_TA_CRC_UNITS] = {
    {0, 3, 0xB972E5CBu}, {1, 79, 0xF303CC0Fu}, {2, 7, 0x838AB50Bu}};

// True until driver init has set up the registry. Entry points test it before they look up a
// record.
bool registry_missing() { return ZVI_RegistryGlobalLockState() == ZVI_STATE_NONE; }

ZVI_ta_record *ta_of(ZV_U32 chip) { return zvi::find<zvi::slot::Ta>(chip); }

} // namespace

extern "C" {

// These five return compile-time constants, so they need no chip and work before driver init.
ZV_U32 ZVI_TrsNumGet(void) { return ZVI_TA_TRS_COUNT; }
ZV_U32 ZVI_TrsByteSizeGet(void) { return ZVI_TA_TRS_BYTES; }
ZV_U32 ZVI_TaNumBaseRegsGet(void) { return ZVI_TA_BASE_REGS; }
ZV_U32 ZVI_TaNumOrderRegsGet(void) { return ZVI_TA_ORDER_ENTRIES; }
ZV_U32 ZVI_TaNumDevMapRegsGet(void) { return ZVI_TA_DEV_MAP_ENTRIES; }

/* ---- the record ------------------------------------------------------------------ */

ZVI_ta_record *ZVI_TaResAlloc(void)
{
    auto *r = static_cast<ZVI_ta_record *>(ZVI_dirty_malloc(sizeof(ZVI_ta_record)));
    if (!r)
        return nullptr;
    // The heap call returns uncleared memory. This zeroes the reserved flags, so every device-map
    // entry starts free.
    std::memset(r, 0, sizeof *r);
    // The marker carries its own index: shadow 254 starts as 0xF0FE0005. A register nobody filled
    // can therefore be told from a real address and traced to its number.
    for (ZV_U32 k = 0; k < ZVI_TA_BASE_REGS; k++)
        r->base_shadow[k] = ZVI_TA_BASE_UNSET(k);
    r->master_mode = 1;
    return r;
}

// The old record is looked up before the install, because afterwards the slot yields the new one.
// It is freed only once the install has succeeded, so a failed install frees the new record and
// leaves the old one alone. On a first init old is null and the free does nothing.
ZV_status ZVI_TaInitialize(ZV_U32 chip)
{
    if (registry_missing())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_ta_record *r = ZVI_TaResAlloc();
    if (!r)
        return ZVI_ERROR(ZV_ERR_RESOURCE_ALLOCATION);
    /* A record from an earlier system init of the chip is replaced. */
    ZVI_ta_record *old = ta_of(chip);
    if (ZV_status s = zvi::install<zvi::slot::Ta>(ZVI_SITE, chip, r); ZV_ERROR_P(s)) {
        std::free(r);
        return s;
    }
    std::free(old);
    return ZV_OK;
}

ZV_status ZVI_TaResBSet(ZVI_ta_record *record, ZV_U32 k, ZV_U32 address)
{
    if (!record || k >= ZVI_TA_BASE_REGS)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Only the host copy changes. A value stored after ZVI_TaCommit does not reach the chip by
    // itself; ZVI_TaRegisterBSet writes the register directly.
    record->base_shadow[k] = address;
    return ZV_OK;
}

ZV_U32 ZVI_TaResBGet(const ZVI_ta_record *record, ZV_U32 k)
{
    // A result of 0 can also be a stored zero, and a shadow never set reads as its unset marker,
    // not 0.
    return (record && k < ZVI_TA_BASE_REGS) ? record->base_shadow[k] : 0;
}

/* ---- commit ------------------------------------------------------------------------- */

ZV_status ZVI_TaCommit(ZV_U32 chip)
{
    if (registry_missing())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_ta_record *record = ta_of(chip);
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    const uintptr_t regs = ZVI_TaRegBaseGet(*window);

    // Steps run in order and nothing is undone: a device-map failure returns with the base
    // registers already written.
    if (ZV_status s = ZVI_TaRegBBlockSet(chip, regs, record); ZV_ERROR_P(s))
        return s;
    if (ZV_status s = ZVI_TaRegDevMapBlockSet(chip, regs); ZV_ERROR_P(s))
        return s;
    ZVI_TaRegTrsStatBlockInit(regs);
    for (const CrcProgram &p : kCrcPrograms)
        ZVI_TaCrcProgram(regs, p.unit, p.setting, p.value);
    // The base values above were encoded according to the record's master mode. Writing the mode
    // word from the same field keeps the two in agreement.
    ZVI_TaRegBaseAsMasterCommit(chip, regs, record);

    ZV_U32 prescaler = 0;
    if (ZV_status s = ZVI_TimingReadPrescaler(ZVI_RegistryChipBlockGet(chip), &prescaler); ZV_ERROR_P(s))
        return s;
    /* Writing the prescaler with the stop bit clear starts the timer. */
    ZVI_TaRegisterTsPrescalerSet(regs, 0, prescaler);
    return ZV_OK;
}

ZV_status ZVI_TaTrsCommit(ZV_U32 chip)
{
    ZV_U32 sed = 0;
    if (ZV_status s = ZVI_SedIsEnabled(chip, &sed); ZV_ERROR_P(s))
        return s;
    /* The operating system's side runs the TRSs. */
    if (sed)
        return ZV_OK;

    const ZVI_ta_record *record = ta_of(chip);
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    /* The scratch image is the debug area: an unset register has no area
       behind it, just as a zero one has none. */
    const ZV_U32 area = record->base_shadow[ZVI_TA_BASE_DEBUG_AREA];
    if (area == 0 || area == ZVI_TA_BASE_UNSET(ZVI_TA_BASE_DEBUG_AREA))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!map || ZVI_MemoryBusOfVirtualBus(map, kDebugVbus) >= kNoBus)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // The same image has two addresses: host is where the driver writes it, while area, the plain
    // shadow without a bus code, is what ZVI_ZmmTrsWrite receives together with the bus.
    const uintptr_t host = area + ZVI_MemoryOffsetOfVirtualBus(map, kDebugVbus);
    const ZV_U8 bus = ZVI_MemoryBusOfVirtualBus(map, kDebugVbus);

    if (ZV_status s = ZVI_memclr(host, ZVI_TA_TRS_BYTES); ZV_ERROR_P(s))
        return s;
    for (ZV_U32 t = 0; t < ZVI_TrsNumGet(); t++) {
        // Only word 6 differs between images, so one clear before the loop serves all 64. The
        // store is big-endian: for t = 5, bytes 24-27 become 00 00 00 05. The next pass overwrites
        // this word, so each write must be done with the image when it returns.
        zvl_be_store32(host + kTrsNumberWord, t);
        if (ZV_status s = ZVI_ZmmTrsWrite(chip, bus, t, area); ZV_ERROR_P(s))
            return s;
    }
    // A failure here is returned although all 64 TRSs are already loaded.
    return ZVI_memclr(host, ZVI_TA_TRS_BYTES);
}

ZV_status ZVI_TaDecommit(ZV_U32 chip)
{
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    // 96 words of four entries cover all 384, including entries 256-383 of the serial ids. The
    // host record is not touched.
    for (ZV_U32 w = 0; w < ZVI_TA_ORDER_WORDS; w++)
        ZVI_TaRegisterOrderSet(ZVI_TaRegBaseGet(*window), w, 0);
    return ZV_OK;
}

/* ---- device-map entries of virtual buses 32-54 ------------------------------------------ */

ZV_status ZVI_TaVirtualDevMapSet(ZV_U32 chip, ZV_U32 entry, ZV_U32 vbus)
{
    // Entry and virtual bus share one range but are chosen independently; entry 40 may serve
    // virtual bus 33.
    auto in_range = [](ZV_U32 n) {
        return n >= ZVI_TA_DEV_MAP_VIRTUAL_FIRST && n <= ZVI_TA_DEV_MAP_VIRTUAL_LAST;
    };
    if (!in_range(vbus) || !in_range(entry) || registry_missing())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_ta_record *record = ta_of(chip);
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (!record || !map)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    const ZV_U32 bus = ZVI_MemoryBusOfVirtualBus(map, vbus);
    if (bus >= kNoBus)
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    // The flags start at entry 32, so entry 37 uses reserved[5].
    ZV_U32 &taken = record->reserved[entry - ZVI_TA_DEV_MAP_VIRTUAL_FIRST];
    if (taken)
        return ZVI_ERROR(ZV_ERR_TA_MASTER_ALREADY_INITIALIZED);
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    // Entry 37 is field 1 (bits 8-11) of word 9.
    zvi::ta::DevMap::entry[entry % 4].modify(ZVI_TaRegBaseGet(*window), entry / 4, zvi_physical_bus_code[bus]);
    // Marked only after the register write, so a window failure above leaves the entry free for
    // another try.
    taken = 1;
    return ZV_OK;
}

ZV_status ZVI_TaVirtualDevMapClear(ZV_U32 chip, ZV_U32 entry)
{
    if (entry < ZVI_TA_DEV_MAP_VIRTUAL_FIRST || entry >= ZVI_TA_DEV_MAP_ENTRIES)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    ZVI_ta_record *record = ta_of(chip);
    if (!record)
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // Only the host flag is dropped, which lets ZVI_TaVirtualDevMapSet take the entry again.
    // Clearing an entry that is already free also returns ZV_OK.
    record->reserved[entry - ZVI_TA_DEV_MAP_VIRTUAL_FIRST] = 0;
    return ZV_OK;
}

} // extern "C"
