/*
 * The utility library's view of the chip's buses: where each of the seven
 * buses of a chip is mapped into the process, the translation between chip
 * bus addresses ("physical") and host addresses, the register map lookups,
 * the program-RAM access registers, the chip type and the bus monitors'
 * blocking bits.
 *
 * The view is the platform's bus map (ZVL_BusesMapGet) of chip 0, copied into
 * local_veneer_memory with its sort map (each mapped bus by bus id: the host
 * address of its physical base). Chips 1-3 have no mapped bus: every check of
 * theirs fails and their register base is 0.
 *
 * Invariants:
 *  1. Every operation below first brings the copy up to date (ZVUI_MmapInit):
 *     the platform's map is read again, so a map the platform made anew
 *     (after a driver release, say) never leaves an address of the old one
 *     behind. When the platform cannot map the chip the copy is empty: every
 *     check fails, and the next operation asks again.
 *  2. Window ends are computed in 64 bits: a bus that ends at 4 GiB is whole.
 *  3. A register base of 0 (no register bus) is never used as an address.
 */
#ifndef ZVU_MMAP_H
#define ZVU_MMAP_H

#include <stdint.h>

#include "zvl_platform.h"
#include "zv_types.h"

#define ZVU_MAX_CHIPS 4u
#define ZVU_REGISTER_BUS 5u
#define ZVU_NO_ADDRESS UINTPTR_MAX /* the all-ones address of a group that does not exist */

/* The chip type of the build: a one-hot code of the chip variant. The full
   chip is 4 (the library's own answer); the reduced variant's program links
   zvu_chip_type.cpp again built with ZVU_CHIP_TYPE 8, whose answer takes the
   library's place (16 is treated like 8: no engine groups 2 and 3, no packet
   bus, fewer bus units). */
#ifndef ZVU_CHIP_TYPE
#define ZVU_CHIP_TYPE 4u
#endif

/* One bus of the sort map. */
typedef struct ZVU_sort_map_entry {
    uintptr_t virtual_base; /* host address of the bus's physical base; 0: not mapped */
    ZV_U32 bus;             /* bus id 0-6 */
} ZVU_sort_map_entry;

/* One bus as ZVUI_GetBusesMappingFromMemory gives it. */
typedef struct ZVU_bus_map_entry {
    ZV_U32 physical_base;
    uintptr_t virtual_base;
    ZV_U32 size;
    ZV_U32 valid; /* 1: mapped; 0: the bus is absent (nothing else written) */
    ZV_U8 bus;
} ZVU_bus_map_entry;

#ifdef __cplusplus
extern "C" {
#endif

/* Brings the copy up to date; 1 when the chip's map is there, 0 when the
   platform could not map it (the copy is then empty). */
int ZVUI_MmapInit(void);

/* 1 when the address lies in one of the chip's mapped buses, else 0. */
int ZVUI_IsValidVirtualAddress(ZV_U32 chip, uintptr_t address);
int ZVUI_IsValidPhysicalAddress(ZV_U32 chip, ZV_U32 address);
/* The host address of a chip bus address (first bus in index order that
   holds it).
   @return ZV_ERR_ZELTOOLS without `out`, or for an address in no bus (after
           "ERROR: 0x%08x Is Not A Valid Physical Address !") */
ZV_status ZVUI_GetVirtualFromPhysical(ZV_U32 chip, ZV_U32 address, uintptr_t *out);

/* Host address of the chip's register space; 0 when it is not mapped. */
uintptr_t ZVUI_ZelvaneRegBaseGet(ZV_U32 chip);
/* The copy (ZVU_MAX_CHIPS x ZVL_BUSES records, chip-major) and its sort map. */
const ZVL_bus_mapping *ZVUI_GetVeneerMemory(void);
const ZVU_sort_map_entry *ZVUI_GetSortMap(void);
/* Physical base, host-minus-physical offset and size of bus record `bus` (0
   for a bus above 6 or a chip above 3). */
ZV_U32 ZVUI_GetPhyAddress(ZV_U32 chip, ZV_U32 bus);
uintptr_t ZVUI_GetUncachedOffset(ZV_U32 chip, ZV_U32 bus);
ZV_U32 ZVUI_GetBusSize(ZV_U32 chip, ZV_U32 bus);
uintptr_t ZVUI_GetVirtualAddrs(ZV_U32 chip, ZV_U32 bus);
/* The seven buses of the chip (a bus of size 0 gets valid = 0 alone). */
void ZVUI_GetBusesMappingFromMemory(ZV_U32 chip, ZVU_bus_map_entry out[ZVL_BUSES]);

/* The first register-map row from `from_row` on whose name contains
   `pattern` (case-sensitive): its name, with *address = the chip's register
   space physical base + its offset and *next_row = the row after it; NULL
   when none is left. */
const char *ZVUI_GetMemMapByAlias(ZV_U32 chip, const char *pattern, ZV_U32 *address, ZV_U32 from_row,
                                  ZV_U32 *next_row);
/* "b<n>", n decimal digits only, below 512: thread-arbiter base n at register
   space physical base + 0x1000 + 4 n; otherwise the first row bearing exactly
   that name. 0, or -1 when there is none. */
int ZVUI_GetMemMapAddrByName(ZV_U32 chip, const char *name, ZV_U32 *address);

/* Host addresses of engine group `group`'s program-RAM read pointer and data
   registers (groups 0-3); ZVU_NO_ADDRESS for another group or an unmapped chip. */
uintptr_t ZVUI_PRAMReadPtrAddr(ZV_U32 chip, ZV_U32 group);
uintptr_t ZVUI_PRAMDataAddr(ZV_U32 chip, ZV_U32 group);

ZV_U32 ZVUI_GetChipType(void);

/* Set (disable) or clear (enable) the blocking bits of every bus monitor's
   mode word the chip type has; nothing on an unmapped chip. */
void ZVUI_DisableZmmBlocking(ZV_U32 chip);
void ZVUI_EnableZmmBlocking(ZV_U32 chip);

#ifdef __cplusplus
}

namespace zvu {

/* Whether the host address is in a register or board window of any chip:
   those are reached through the register accessors, the memory buses through
   the big-endian ones. Reads the copy as it stands. */
bool is_register_address(uintptr_t address);
/* The mapped bus record of chip `chip` holding the chip bus address, or -1. */
int bus_of_physical(ZV_U32 chip, ZV_U32 address);
/* The mapped bus record of chip `chip` holding the host address, or -1. */
int bus_of_virtual(ZV_U32 chip, uintptr_t address);
/* Whether [first, first + length) lies inside bus record `bus` of the chip
   (by physical or host address); length 0 always fits. */
bool range_in_bus(ZV_U32 chip, int bus, uint64_t first, uint64_t length, bool physical);
/* The blocking bits of `type`'s mode words set (on) or cleared. */
void zmm_blocking(ZV_U32 chip, ZV_U32 type, bool on);
/* Whether the chip's ZMM blocking is off now (the parameter bus's monitor
   tells, as every monitor is switched together). */
bool zmm_blocking_off(ZV_U32 chip);

} // namespace zvu
#endif

#endif
