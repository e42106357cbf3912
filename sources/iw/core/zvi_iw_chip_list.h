/*
 * Chained chip-memory lists of the interworking core: work lists and
 * descriptor rings whose entries are one block of chip memory on one virtual
 * bus, entry i's word 0 holding the chip address of entry i + 1 and the last
 * entry's word 0 holding 0, handed to a ZMM FIFO prefilled.
 *
 * Runs under the registry lock of the commit.
 */
#ifndef ZVI_IW_CHIP_LIST_H
#define ZVI_IW_CHIP_LIST_H

#include <stdint.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "zv_types.h"
#include "zvl_access.h"

namespace zvi::iw {

/* A block of chip memory on a virtual bus: its chip address and host view. */
struct ChipBlock {
    ZV_U32 bus = 0;      /* chip (bus) address; 0: none */
    uintptr_t host = 0;  /* host view */
    explicit operator bool() const { return bus != 0; }
};

/* count x size bytes aligned `align` on the virtual bus's bank, or an empty
   block when the bank has no room (the caller raises its own error). */
inline ChipBlock chip_alloc(const ZVI_memory_map *map, ZV_U32 vbus, uint64_t size, ZV_U32 align)
{
    if (size == 0 || size > 0xFFFFFFFFull)
        return {};
    const ZV_U32 bus = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, vbus), static_cast<ZV_U32>(size), align);
    if (bus == 0)
        return {};
    return {bus, ZVI_MemoryOffsetOfVirtualBus(map, vbus) + bus};
}

/* Gives chip memory back to a heap bank; a bump bank never takes memory
   back, so nothing is asked of it (and nothing raised).
   @return ZVI_free's failure */
inline ZV_status chip_free_address(const ZVI_memory_map *map, ZV_U32 vbus, ZV_U32 address)
{
    const ZV_U32 vbank = ZVI_MemoryVbankOfVirtualBus(map, vbus);
    const ZVI_vbank *v = address ? ZVI_RegistryVBank(vbank) : nullptr;
    if (v == nullptr || v->memory == nullptr || v->memory->kind != ZVI_VBANK_MEMORY_HEAP)
        return ZV_OK;
    return ZVI_free(vbank, address);
}

/* Gives a block taken with chip_alloc back to its bank. */
inline void chip_free(const ZVI_memory_map *map, ZV_U32 vbus, const ChipBlock &b)
{
    if (b)
        (void)chip_free_address(map, vbus, b.bus);
}

/* Clears the block's bytes a word at a time. */
inline void chip_clear(uintptr_t host, ZV_U32 bytes)
{
    for (ZV_U32 off = 0; off + 4 <= bytes; off += 4)
        zvl_be_store32(host + off, 0);
}

/* Chains n entries of `size` bytes laid out one after another from `b`:
   word 0 of entry i = chip address of entry i + 1, 0 in the last. */
inline void chain(const ChipBlock &b, ZV_U32 n, ZV_U32 size)
{
    for (ZV_U32 i = 0; i < n; i++)
        zvl_be_store32(b.host + i * size, i + 1 < n ? b.bus + (i + 1) * size : 0);
}

} // namespace zvi::iw

#endif
