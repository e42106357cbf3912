/*
 * The utility library's copy of the chip's bus map, the address checks and
 * translations, the register map lookups (see zvu_mmap.h for what holds).
 */
#define ZVI_SOURCE "../sources/zeltools/zelvane3/zvu_mmap"
#include "zeltools/zelvane3/zvu_mmap.h"

#include <algorithm>
#include <cstring>

#include "core/zvi_status.h"
#include "zeltools/zelvane3/zvu_mem_map.h"
#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_registers.h"
#include "zv_errors.h"

namespace {

/* Process-wide, unprotected: the library runs one command at a time. */
ZVL_bus_mapping local_veneer_memory[ZVU_MAX_CHIPS][ZVL_BUSES];
// Indexed by bus id, whereas local_veneer_memory keeps the platform's record order. An entry left
// at zero is an unmapped bus.
ZVU_sort_map_entry sort_map[ZVU_MAX_CHIPS][ZVL_BUSES];

constexpr ZV_U32 kBaseDigitsLimit = 512; /* "b<n>" names a base below this */

// Bounds-checked access to the copy. A record of size 0 is still returned, so callers that need a
// mapped bus must test the size themselves.
const ZVL_bus_mapping *record(ZV_U32 chip, ZV_U32 bus)
{
    if (chip >= ZVU_MAX_CHIPS || bus >= ZVL_BUSES)
        return nullptr;
    return &local_veneer_memory[chip][bus];
}

uintptr_t host_base(const ZVL_bus_mapping &r) { return static_cast<uintptr_t>(r.start) + r.uncached_offset; }

// Reads the copy without refreshing it; the two lookups that use it call ZVUI_MmapInit first. For
// an unmapped chip it is 0, which leaves the bare register offset as the address.
ZV_U32 register_physical_base(ZV_U32 chip)
{
    const ZVL_bus_mapping *r = record(chip, ZVU_REGISTER_BUS);
    return r != nullptr ? r->start : 0;
}

} // namespace

namespace zvu {

bool is_register_address(uintptr_t address)
{
    for (ZV_U32 chip = 0; chip < ZVU_MAX_CHIPS; chip++)
        for (ZV_U32 bus : {5u, 6u}) {
            const ZVL_bus_mapping &r = local_veneer_memory[chip][bus];
            // One unsigned comparison tests both ends, since an address below the base wraps to a
            // huge difference. With base 0x1000 and size 0x100, 0x10FF gives 0xFF and matches,
            // while 0xFFF does not.
            if (r.size != 0 && address - host_base(r) < r.size)
                return true;
        }
    return false;
}

// Returns the index of the record, not its bus id, and the first match wins. The copy is used as
// it stands, so the caller refreshes it.
int bus_of_physical(ZV_U32 chip, ZV_U32 address)
{
    if (chip >= ZVU_MAX_CHIPS)
        return -1;
    for (ZV_U32 i = 0; i < ZVL_BUSES; i++) {
        const ZVL_bus_mapping &r = local_veneer_memory[chip][i];
        // The end is summed in 64 bits: start 0xF0000000 with size 0x10000000 ends at 0x100000000,
        // which would become 0 in 32 bits and reject every address.
        if (r.size != 0 && address >= r.start && std::uint64_t{address} < std::uint64_t{r.start} + r.size)
            return static_cast<int>(i);
    }
    return -1;
}

int bus_of_virtual(ZV_U32 chip, uintptr_t address)
{
    if (chip >= ZVU_MAX_CHIPS)
        return -1;
    for (ZV_U32 i = 0; i < ZVL_BUSES; i++) {
        const ZVL_bus_mapping &r = local_veneer_memory[chip][i];
        // Comparing the distance from the base avoids computing the window's end, which could wrap
        // at the top of the address space.
        if (r.size != 0 && address - host_base(r) < r.size)
            return static_cast<int>(i);
    }
    return -1;
}

bool range_in_bus(ZV_U32 chip, int bus, std::uint64_t first, std::uint64_t length, bool physical)
{
    // Answered before the bus is looked at, so an empty range fits even with bus -1 or an unmapped
    // chip.
    if (length == 0)
        return true;
    const ZVL_bus_mapping *r = bus >= 0 ? record(chip, static_cast<ZV_U32>(bus)) : nullptr;
    if (r == nullptr || r->size == 0)
        return false;
    const std::uint64_t start = physical ? std::uint64_t{r->start} : std::uint64_t{host_base(*r)};
    // The end is exclusive: in a window of 0x100 bytes, 4 bytes at offset 0xFC fit and 8 do not.
    return first >= start && first + length <= start + r->size;
}

void zmm_blocking(ZV_U32 chip, ZV_U32 type, bool on)
{
    using namespace zvu::reg;
    // Fetching the base also refreshes the map, so the writes below go through the current
    // mapping.
    const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
    if (base == 0)
        return;
    const bool reduced = type == 8 || type == 16; /* no SIU2, no SRIO */
    // Blocking on means block_low 1 and block_high 0xF; off clears both fields. The same pair goes
    // to every monitor, which lets zmm_blocking_off look at just one of them.
    const ZV_U32 low = on ? 1 : 0;
    const ZV_U32 high = on ? 0xF : 0;
    Siu1HwmMode::modify(base, Siu1HwmMode::block_low(low), Siu1HwmMode::block_high(high));
    if (!reduced)
        Siu2HwmMode::modify(base, Siu2HwmMode::block_low(low), Siu2HwmMode::block_high(high));
    Siu3HwmMode::modify(base, Siu3HwmMode::block_low(low), Siu3HwmMode::block_high(high));
    Siu3iBiuHbm::modify(base, Siu3iBiuHbm::block_low(low), Siu3iBiuHbm::block_high(high));
    Siu4dHwmMode::modify(base, Siu4dHwmMode::block_low(low), Siu4dHwmMode::block_high(high));
    Siu4xBiuHbm::modify(base, Siu4xBiuHbm::block_low(low), Siu4xBiuHbm::block_high(high));
    if (!reduced) {
        Srio1ErrorMode::modify(base, Srio1ErrorMode::block_low(low), Srio1ErrorMode::block_high(high));
        Srio2ErrorMode::modify(base, Srio2ErrorMode::block_low(low), Srio2ErrorMode::block_high(high));
    }
    PcieHbmEMode::modify(base, PcieHbmEMode::block_low(low), PcieHbmEMode::block_high(high));
}

bool zmm_blocking_off(ZV_U32 chip)
{
    using namespace zvu::reg;
    const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
    // The base is tested first so that no register is read through address 0. SIU1 is the one to
    // ask because zmm_blocking writes it for every chip type.
    return base != 0 && Siu1HwmMode::block_low.get(Siu1HwmMode::read(base)) != 0;
}

} // namespace zvu

extern "C" {

int ZVUI_MmapInit(void)
{
    ZVL_bus_mapping table[ZVL_BUSES];
    // Both tables are cleared before the platform is asked, so a failed call leaves them empty
    // instead of holding old addresses.
    std::memset(local_veneer_memory, 0, sizeof local_veneer_memory);
    std::memset(sort_map, 0, sizeof sort_map);
    if (ZVL_BusesMapGet(table) != 0)
        return 0; /* empty: every check fails until the platform maps the chip */
    // Only chip 0 is filled; the other chips keep their zeroed records, and so every check on them
    // fails.
    std::memcpy(local_veneer_memory[0], table, sizeof table);
    for (const ZVL_bus_mapping &r : local_veneer_memory[0]) {
        // A bus id of 7 or more would index past the chip's row in sort_map, so such a record gets
        // no entry there.
        if (r.size == 0 || r.bus >= ZVL_BUSES)
            continue;
        // Placed by id, not by position: a record at index 0 with bus 3 fills sort_map[0][3].
        sort_map[0][r.bus] = {host_base(r), r.bus};
    }
    return 1;
}

int ZVUI_IsValidVirtualAddress(ZV_U32 chip, uintptr_t address)
{
    (void)ZVUI_MmapInit();
    return zvu::bus_of_virtual(chip, address) >= 0 ? 1 : 0;
}

int ZVUI_IsValidPhysicalAddress(ZV_U32 chip, ZV_U32 address)
{
    (void)ZVUI_MmapInit();
    return zvu::bus_of_physical(chip, address) >= 0 ? 1 : 0;
}

ZV_status ZVUI_GetVirtualFromPhysical(ZV_U32 chip, ZV_U32 address, uintptr_t *out)
{
    (void)ZVUI_MmapInit();
    if (out == nullptr)
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    const int bus = zvu::bus_of_physical(chip, address);
    if (bus < 0) {
        zvu::print("ERROR: 0x%08x Is Not A Valid Physical Address !", address);
        return ZVI_ERROR(ZV_ERR_ZELTOOLS);
    }
    // A bus found by bus_of_physical proves that the chip number is in range too, so indexing
    // needs no further check. The offset into the window carries over: start + 0x10 becomes host
    // base + 0x10.
    const ZVL_bus_mapping &r = local_veneer_memory[chip][bus];
    *out = host_base(r) + (address - r.start);
    return ZV_OK;
}

uintptr_t ZVUI_ZelvaneRegBaseGet(ZV_U32 chip)
{
    (void)ZVUI_MmapInit();
    // Goes through the sort map, so the register bus is found by its id wherever the platform
    // lists it.
    return chip < ZVU_MAX_CHIPS ? sort_map[chip][ZVU_REGISTER_BUS].virtual_base : 0;
}

const ZVL_bus_mapping *ZVUI_GetVeneerMemory(void)
{
    (void)ZVUI_MmapInit();
    // Points at the live copy, which the next refreshing call clears and fills again; take out
    // what is needed before calling on.
    return &local_veneer_memory[0][0];
}

const ZVU_sort_map_entry *ZVUI_GetSortMap(void)
{
    (void)ZVUI_MmapInit();
    return &sort_map[0][0];
}

ZV_U32 ZVUI_GetPhyAddress(ZV_U32 chip, ZV_U32 bus)
{
    (void)ZVUI_MmapInit();
    const ZVL_bus_mapping *r = record(chip, bus);
    return r != nullptr ? r->start : 0;
}

uintptr_t ZVUI_GetUncachedOffset(ZV_U32 chip, ZV_U32 bus)
{
    (void)ZVUI_MmapInit();
    const ZVL_bus_mapping *r = record(chip, bus);
    return r != nullptr ? r->uncached_offset : 0;
}

ZV_U32 ZVUI_GetBusSize(ZV_U32 chip, ZV_U32 bus)
{
    (void)ZVUI_MmapInit();
    const ZVL_bus_mapping *r = record(chip, bus);
    return r != nullptr ? r->size : 0;
}

uintptr_t ZVUI_GetVirtualAddrs(ZV_U32 chip, ZV_U32 bus)
{
    (void)ZVUI_MmapInit();
    // Here `bus` is a bus id, because the sort map is indexed that way; the three getters above
    // take a record index.
    return chip < ZVU_MAX_CHIPS && bus < ZVL_BUSES ? sort_map[chip][bus].virtual_base : 0;
}

void ZVUI_GetBusesMappingFromMemory(ZV_U32 chip, ZVU_bus_map_entry out[ZVL_BUSES])
{
    (void)ZVUI_MmapInit();
    if (out == nullptr)
        return;
    for (ZV_U32 i = 0; i < ZVL_BUSES; i++) {
        const ZVL_bus_mapping *r = record(chip, i);
        if (r == nullptr || r->size == 0) {
            // The other fields keep whatever the caller had in them, so `valid` must be checked
            // first. A chip above 3 gets all seven entries marked this way.
            out[i].valid = 0;
            continue;
        }
        out[i].physical_base = r->start;
        out[i].virtual_base = host_base(*r);
        out[i].size = r->size;
        out[i].valid = 1;
        out[i].bus = r->bus;
    }
}

const char *ZVUI_GetMemMapByAlias(ZV_U32 chip, const char *pattern, ZV_U32 *address, ZV_U32 from_row,
                                  ZV_U32 *next_row)
{
    (void)ZVUI_MmapInit();
    if (pattern == nullptr)
        return nullptr;
    // To walk all matches, pass the returned *next_row back as from_row: a hit in row 4 gives 5.
    // When nothing is left, neither output is written.
    for (ZV_U32 row = from_row; row < ZVU_MEM_MAP_ROWS; row++) {
        const ZVU_mem_map_row &r = mem_map_tbl[row];
        if (std::strstr(r.name, pattern) == nullptr)
            continue;
        if (address != nullptr)
            *address = register_physical_base(chip) + r.offset;
        if (next_row != nullptr)
            *next_row = row + 1;
        return r.name;
    }
    return nullptr;
}

int ZVUI_GetMemMapAddrByName(ZV_U32 chip, const char *name, ZV_U32 *address)
{
    (void)ZVUI_MmapInit();
    if (name == nullptr || address == nullptr)
        return -1;
    if (name[0] == 'b') {
        /* "b" and the decimal number its rest starts with (0 when no digit
           follows: "b" and "beef" are base 0, "b12x" base 12) name a
           thread-arbiter base entry below 512; a word whose number is larger
           is looked up as a register name. Saturated: a long run only has to
           stay above the limit. */
        ZV_U32 n = 0;
        // Stopping once n reaches the limit keeps it from overflowing: "b5120" goes 5, 51, 512 and
        // stops, then falls through to the name lookup.
        for (const char *p = name + 1; *p >= '0' && *p <= '9' && n < kBaseDigitsLimit; p++)
            n = n * 10 + static_cast<ZV_U32>(*p - '0');
        // Each entry is 4 bytes wide, so "b511" lies 2044 bytes after the first one.
        if (n < kBaseDigitsLimit) {
            *address = register_physical_base(chip) + zvu::reg::kTaBaseRam + 4 * n;
            return 0;
        }
    }
    const ZVU_mem_map_row *end = mem_map_tbl + ZVU_MEM_MAP_ROWS;
    // The binary search relies on mem_map_tbl being sorted in strcmp order; a row added out of
    // order could be missed. Among equal names it lands on the first.
    const ZVU_mem_map_row *r = std::lower_bound(mem_map_tbl, end, name, [](const ZVU_mem_map_row &row, const char *key) {
        return std::strcmp(row.name, key) < 0;
    });
    // lower_bound gives the first name not below the key, which may be a different name or the
    // end, so the end is tested before the row is read.
    if (r == end || std::strcmp(r->name, name) != 0)
        return -1;
    *address = register_physical_base(chip) + r->offset;
    return 0;
}

uintptr_t ZVUI_PRAMReadPtrAddr(ZV_U32 chip, ZV_U32 group)
{
    const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
    // The failure value is all ones because 0 plus a register offset would look like a usable
    // address.
    if (group >= zvu::reg::PramAddress::count || base == 0)
        return ZVU_NO_ADDRESS;
    return base + zvu::reg::PramAddress::at(group);
}

uintptr_t ZVUI_PRAMDataAddr(ZV_U32 chip, ZV_U32 group)
{
    const uintptr_t base = ZVUI_ZelvaneRegBaseGet(chip);
    if (group >= zvu::reg::PramData::count || base == 0)
        return ZVU_NO_ADDRESS;
    return base + zvu::reg::PramData::at(group);
}

// Only the low byte of the platform's answer is the count; the higher bits are masked off.
ZV_U32 ZVU_GetNumOfZelvanes(void) { return ZVL_GetZelvanes() & 0xFFu; }

// The sense is inverted: disabling passes true, because the bits in the mode words are set to turn
// blocking off.
void ZVUI_DisableZmmBlocking(ZV_U32 chip) { zvu::zmm_blocking(chip, ZVUI_GetChipType(), true); }

void ZVUI_EnableZmmBlocking(ZV_U32 chip) { zvu::zmm_blocking(chip, ZVUI_GetChipType(), false); }

} // extern "C"
