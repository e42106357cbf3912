/*
 * Chip memory by virtual bus: the per-chip map, allocation per virtual bank,
 * free memory, address conversion and the copy helpers.
 *
 * Allocation per virtual bank (bus addresses; 0 = none):
 *
 *   host bank    veneer heap, host addresses: bus = host - host offset
 *   bump bank    aligned = current rounded up to align;
 *                aligned + size <= end ? current = aligned + size : 0
 *   heap bank    the bank's private heap, bus addresses
 *
 * A virtual bank that shares its bank memory with another (its owner) keeps
 * the owner's addresses inside the allocator: results are moved by
 * (this base - owner base), and out of host addresses when the owner is the
 * host bank; ZVI_free moves them back the same way.
 *
 * Invariants (besides those of zvi_memory.h):
 *  1. Bump arithmetic is done in 64 bits: a request near the top of the
 *     32-bit bus space is refused, never wrapped into a low address.
 *  2. An alignment of 0 is taken as 1, and a block on any bank honours the
 *     alignment asked for (the host bank's too).
 */
#define ZVI_SOURCE "../sources/core/memory/zvi_memory"
#include "core/zvi_status.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "hardware/zelvane3/zvi_hw_debug.h"
#include "hardware/zelvane3/zvi_hw_ta.h"
#include "zvl_access.h"
#include "zvl_platform.h"

static_assert(ZVI_REGISTRY_VBUSES == ZVI_VIRTUAL_BUSES);

void zvi::vbus_offsets_refresh(ZV_U32 chip, const ZVI_memory_map *map)
{
    if (chip >= ZVI_CHIPS_MAX)
        return;
    for (ZV_U32 v = 0; v < ZVI_VIRTUAL_BUSES; v++)
        detail::registry.vbus_offsets[v][chip] = map ? map->offset_of_vbus[v] : 0;
}

namespace {

bool slot_of(ZV_U32 bus, ZV_U32 bank, ZV_U32 *slot)
{
    if (bus >= ZVI_MEMORY_BUSES || bank >= ZVI_BANK_SLOTS)
        return false;
    const ZV_U32 s = zvi_bank_index[bus] + bank;
    if (s >= ZVI_BANK_SLOTS)
        return false;
    *slot = s;
    return true;
}

bool is_host_bank(ZV_U32 vbank)
{
    const ZV_U32 host = ZVI_RegistryGlobalLockHostVBank();
    return host != 0 && vbank == host;
}

/* ---- the allocation-failure knob of the tests (test builds only) ---- */

#ifdef ZDRV_TEST_HOOKS
struct FailKnob {
    bool armed = false;
    ZV_U32 left = 0; /* allocations still served */
};
FailKnob fail_knob[ZVI_VBANKS];

/* True when the knob refuses this allocation on vbank. */
bool knob_refuses(ZV_U32 vbank)
{
    FailKnob &k = fail_knob[vbank];
    if (!k.armed)
        return false;
    if (k.left == 0)
        return true;
    k.left--;
    return false;
}

/* The blocks handed out while the log is on, by host address: lets a test
   name the block an address of chip memory belongs to. */
struct LoggedBlock {
    uintptr_t host;
    ZV_U32 size;
};
bool alloc_log_on = false;
std::vector<LoggedBlock> alloc_log;

void log_block(ZV_U32 vbank, ZV_U32 address, ZV_U32 size)
{
    if (!alloc_log_on || address == 0)
        return;
    const uintptr_t host = is_host_bank(vbank) ? uintptr_t{address} + ZVI_RegistryGlobalLockHostOffset()
                                               : uintptr_t{address} + ZVI_MemoryOffsetOfVbank(vbank);
    try {
        alloc_log.push_back({host, size});
    } catch (...) {
        alloc_log_on = false; /* a log that lost a block would misname addresses */
        alloc_log.clear();
    }
}
#else
constexpr bool knob_refuses(ZV_U32) { return false; }
constexpr void log_block(ZV_U32, ZV_U32, ZV_U32) {}
#endif

/* ---- the journal of a call that gives its chip memory back when refused ---- */

/* A block handed out while the journal is open: its virtual bank and bus
   address, as ZVI_free takes them. */
struct JournalBlock {
    ZV_U32 vbank;
    ZV_U32 address;
};
struct Journal {
    bool open = false;
    JournalBlock *blocks = nullptr; /* host memory of the journal's own */
    ZV_U32 count = 0;
    ZV_U32 capacity = 0;
    ZV_U32 bump_current[ZVI_VBANK_MEMORIES] = {}; /* each bump bank's current at the opening */
};
Journal journal;

/* Notes a heap block; false when the note cannot be kept (no host memory):
   the caller then gives the block back and answers none. */
bool journal_note(ZV_U32 vbank, ZV_U32 address)
{
    if (!journal.open)
        return true;
    if (journal.count == journal.capacity) {
        const ZV_U32 capacity = journal.capacity ? journal.capacity * 2 : 32;
        auto *grown = static_cast<JournalBlock *>(std::realloc(journal.blocks, capacity * sizeof(JournalBlock)));
        if (!grown)
            return false;
        journal.blocks = grown;
        journal.capacity = capacity;
    }
    journal.blocks[journal.count++] = JournalBlock{vbank, address};
    return true;
}

/* A block given back while the journal is open is struck off: it must not be
   given back twice. */
void journal_strike(ZV_U32 vbank, ZV_U32 address)
{
    for (ZV_U32 k = journal.count; journal.open && k-- > 0;)
        if (journal.blocks[k].vbank == vbank && journal.blocks[k].address == address) {
            journal.blocks[k] = journal.blocks[--journal.count];
            return;
        }
}

/* vbank names a registered virtual bank (1 .. count). */
bool vbank_registered(ZV_U32 vbank)
{
    const ZV_U32 n = ZVI_RegistryMemoryNvBanksGet();
    return n != 0 && vbank != 0 && vbank <= n && vbank < ZVI_VBANKS;
}

/* Bump allocation over [current, end) in the owner's addresses. */
ZV_U32 bump_alloc(ZVI_vbank_memory &m, ZV_U32 size, ZV_U32 align)
{
    const uint64_t a = align;
    const uint64_t aligned = (uint64_t{m.current} + a - 1) / a * a;
    if (aligned + size > m.end)
        return 0;
    m.current = static_cast<ZV_U32>(aligned + size);
    return static_cast<ZV_U32>(aligned);
}

/* A block's address inside the bank memory (the owner's addresses) in this
   bank's bus addresses, and back. */
ZV_U32 owner_to_bank(const ZVI_vbank &v, uintptr_t address)
{
    const ZV_U32 owner = v.memory->owner;
    uintptr_t moved = address - ZVI_RegistryGlobalLockVBankBase(owner) + v.base;
    if (is_host_bank(owner))
        moved -= ZVI_RegistryGlobalLockHostOffset();
    return static_cast<ZV_U32>(moved);
}

uintptr_t bank_to_owner(const ZVI_vbank &v, ZV_U32 address)
{
    const ZV_U32 owner = v.memory->owner;
    uintptr_t moved = uintptr_t{address} - v.base + ZVI_RegistryGlobalLockVBankBase(owner);
    if (is_host_bank(owner))
        moved += ZVI_RegistryGlobalLockHostOffset();
    return moved;
}

/* ZV_SysInit has initialised the chip (the driver has it, and its resource
   table says so). Before that its banks may be half described: a failed
   system init leaves the map filled. */
bool chip_initialised(ZV_U32 chip)
{
    return chip < ZVI_RegistryGlobalLockNZelvanes() && (ZVI_RegistryGlobalLockResourcesState(chip) & 1u) != 0;
}

/* ZV_MemoryAvailable's worker, under the lock: 0 or the error code. */
ZV_U32 available(ZV_U32 chip, ZV_U32 bus, ZV_U32 bank, ZV_U32 *bytes)
{
    if (!chip_initialised(chip))
        return ZV_ERR_ZELVANE_UNINITIALIZED;
    if (bus == ZVI_BUS_BSP_HEAP) {
        *bytes = ZVI_BspMallocLeft();
        return 0;
    }
    if (bus >= ZVI_BUS_LAST)
        return ZV_ERR_BAD_BUS_NUMBER;
    const ZV_U32 vbank = ZVI_MemoryVbankOfBusBank(ZVI_MemoryMapGet(chip), bus, bank);
    if (vbank == 0 || ZVI_RegistryGlobalLockVBankMemObj(vbank) == nullptr)
        return ZV_ERR_BAD_BUS_NUMBER;
    *bytes = ZVI_MemoryVbankLeft(vbank);
    return 0;
}

} // namespace

extern "C" {

const ZV_U8 zvi_bank_index[ZVI_MEMORY_BUSES] = {0, 4, 8, 9, 0};

/* ---- the per-chip map ------------------------------------------------------------ */

ZVI_memory_map *ZVI_MemoryMapGet(ZV_U32 chip) { return zvi::find<zvi::slot::Memory>(chip); }

ZV_U8 ZVI_MemoryVbankOfBusBank(const ZVI_memory_map *map, ZV_U32 bus, ZV_U32 bank)
{
    ZV_U32 slot;
    if (!map || !slot_of(bus, bank, &slot))
        return 0;
    return map->slot_vbank[slot];
}

ZV_status ZVI_MemorySetVbankofBusBank(ZVI_memory_map *map, ZV_U32 bus, ZV_U32 bank, ZV_U32 vbank)
{
    ZV_U32 slot;
    if (!map || !slot_of(bus, bank, &slot))
        return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    map->slot_vbank[slot] = static_cast<ZV_U8>(vbank);
    return ZV_OK;
}

ZV_U8 ZVI_MemoryVbankOfVirtualBus(const ZVI_memory_map *map, ZV_U32 vbus)
{
    return map && vbus < ZVI_VIRTUAL_BUSES ? map->vbank_of_vbus[vbus] : 0;
}

ZV_U8 ZVI_MemoryBusOfVirtualBus(const ZVI_memory_map *map, ZV_U32 vbus)
{
    return map && vbus < ZVI_VIRTUAL_BUSES ? map->bus_of_vbus[vbus] : 0;
}

uintptr_t ZVI_MemoryOffsetOfVirtualBus(const ZVI_memory_map *map, ZV_U32 vbus)
{
    return map && vbus < ZVI_VIRTUAL_BUSES ? map->offset_of_vbus[vbus] : 0;
}

void ZVI_MemorySetVbankOfVirtualBus(ZVI_memory_map *map, ZV_U32 vbus, ZV_U32 vbank)
{
    if (map && vbus < ZVI_VIRTUAL_BUSES)
        map->vbank_of_vbus[vbus] = static_cast<ZV_U8>(vbank);
}

void ZVI_MemorySetBusOfVirtualBus(ZVI_memory_map *map, ZV_U32 vbus, ZV_U32 bus)
{
    if (map && vbus < ZVI_VIRTUAL_BUSES)
        map->bus_of_vbus[vbus] = static_cast<ZV_U8>(bus);
}

void ZVI_MemorySetOffsetOfVirtualBus(ZVI_memory_map *map, ZV_U32 vbus, uintptr_t offset)
{
    if (!map || vbus >= ZVI_VIRTUAL_BUSES)
        return;
    map->offset_of_vbus[vbus] = offset;
    /* The registry's copy of the chip that has this map installed. */
    for (ZV_U32 chip = 0; chip < ZVI_CHIPS_MAX; chip++)
        if (zvi::find<zvi::slot::Memory>(chip) == map)
            zvi::detail::registry.vbus_offsets[vbus][chip] = offset;
}

uintptr_t ZVI_MemoryOffsetOfVbank(ZV_U32 vbank) { return ZVI_RegistryGlobalLockVBankHostOffset(vbank); }

ZV_status ZVI_MemoryVirtualBusesSet(ZVI_memory_map *map, const ZV_bus_bank table[ZVI_VIRTUAL_BUSES])
{
    if (!map || !table)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    ZV_bus_bank entry[ZVI_VIRTUAL_BUSES];
    for (ZV_U32 v = 0; v < ZVI_VIRTUAL_BUSES; v++) {
        entry[v] = table[v];
        if (v == ZVI_VBUS_FOLLOWS_BUS2 && entry[v].bus == ZVI_BUS_UNASSIGNED)
            entry[v] = table[2];
        else if (v < ZVI_VBUS_PINNED && entry[v].bus != v)
            return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
        if (entry[v].bus > ZVI_BUS_UNASSIGNED)
            return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
        /* A bank number beyond the bus's slots names no slot at all. A slot
           the board fits no bank into leaves the virtual bus on virtual bank
           0: it has no memory, and an allocation on it fails as on a full
           bank (0, or ZV_ERR_INVALID_VBANK). */
        ZV_U32 slot = 0;
        if (entry[v].bus != ZVI_BUS_UNASSIGNED && !slot_of(entry[v].bus, entry[v].bank, &slot))
            return ZVI_ERROR(ZV_ERR_BAD_BUS_NUMBER);
    }
    for (ZV_U32 v = 0; v < ZVI_VIRTUAL_BUSES; v++) {
        const ZV_bus_bank e = entry[v];
        ZVI_MemorySetBusOfVirtualBus(map, v, e.bus);
        ZV_U32 vbank = 0;
        uintptr_t offset = 0;
        if (e.bus != ZVI_BUS_UNASSIGNED) {
            vbank = ZVI_MemoryVbankOfBusBank(map, e.bus, e.bank);
            offset = vbank != 0 ? ZVI_MemoryOffsetOfVbank(vbank) : 0;
        }
        ZVI_MemorySetVbankOfVirtualBus(map, v, vbank);
        ZVI_MemorySetOffsetOfVirtualBus(map, v, offset);
    }
    return ZV_OK;
}

/* ---- allocation ------------------------------------------------------------------- */

ZV_U32 ZVI_MemoryVbankLeft(ZV_U32 vbank)
{
    ZVI_vbank_memory *m = vbank_registered(vbank) ? ZVI_RegistryGlobalLockVBankMemObj(vbank) : nullptr;
    if (m == nullptr)
        return 0;
    if (is_host_bank(vbank))
        return ZVI_VeneerMallocLeft();
    if (m->kind == ZVI_VBANK_MEMORY_BUMP)
        return static_cast<ZV_U32>(m->end - m->current);
    return ZVI_PrivateMemoryLeft(m->heap);
}

ZV_U32 ZVI_memalloc(ZV_U32 vbank, ZV_U32 size, ZV_U32 align)
{
    if (size == 0 || !vbank_registered(vbank))
        return 0;
    if (align == 0)
        align = 1;
    if (knob_refuses(vbank))
        return 0;
    ZVI_vbank *v = ZVI_RegistryVBank(vbank); /* a registered bank has its record */

    ZV_U32 result = 0;
    if (is_host_bank(vbank)) {
        const uintptr_t offset = ZVI_RegistryGlobalLockHostOffset();
        const uintptr_t host = ZVI_VeneerMallocAligned(size, align, offset);
        result = host != 0 ? static_cast<ZV_U32>(host - offset) : 0;
    } else if (v->memory != nullptr) {
        ZVI_vbank_memory &m = *v->memory;
        uintptr_t got = 0;
        if (m.kind == ZVI_VBANK_MEMORY_BUMP)
            got = bump_alloc(m, size, align);
        else if (m.kind == ZVI_VBANK_MEMORY_HEAP)
            got = ZVI_PrivateMemoryAlloc(m.heap, size, align);
        if (got != 0)
            result = m.owner != vbank ? owner_to_bank(*v, got) : static_cast<ZV_U32>(got);
    }
    /* A bump bank goes back by its current word; a heap block is noted. */
    const bool bump = !is_host_bank(vbank) && v->memory != nullptr && v->memory->kind == ZVI_VBANK_MEMORY_BUMP;
    if (result != 0 && !bump && !journal_note(vbank, result)) {
        (void)ZVI_free(vbank, result);
        return 0;
    }
    log_block(vbank, result, size);
    return result;
}

ZV_status ZVI_free(ZV_U32 vbank, ZV_U32 address)
{
    journal_strike(vbank, address);
    if (is_host_bank(vbank)) {
        ZVI_VeneerFree(uintptr_t{address} + ZVI_RegistryGlobalLockHostOffset());
        return ZV_OK;
    }
    if (!vbank_registered(vbank))
        return ZVI_ERROR(ZV_ERR_INVALID_VBANK);
    ZVI_vbank *v = ZVI_RegistryVBank(vbank); /* a registered bank has its record */
    if (v->memory == nullptr || v->memory->kind != ZVI_VBANK_MEMORY_HEAP)
        return ZVI_ERROR(ZV_ERR_NO_FREE_METHOD);
    const uintptr_t at = v->memory->owner != vbank ? bank_to_owner(*v, address) : uintptr_t{address};
    ZVI_PrivateMemoryFree(v->memory->heap, at);
    return ZV_OK;
}

void ZVI_MemoryJournalOpen(void)
{
    journal.open = true;
    journal.count = 0;
    const ZVI_registry *reg = ZVI_RegistryGlobalLockGet();
    for (ZV_U32 m = 0; m < ZVI_VBANK_MEMORIES; m++)
        journal.bump_current[m] = reg->bank_memories[m].current;
}

void ZVI_MemoryJournalClose(ZV_boolean give_back)
{
    if (!journal.open)
        return;
    if (give_back) {
        /* Latest first, as they were taken. */
        while (journal.count > 0) {
            const JournalBlock b = journal.blocks[journal.count - 1];
            (void)ZVI_free(b.vbank, b.address); /* strikes it off */
        }
        ZVI_registry *reg = ZVI_RegistryGlobalLockGet();
        for (ZV_U32 m = 0; m < ZVI_VBANK_MEMORIES; m++) {
            ZVI_vbank_memory &mem = reg->bank_memories[m];
            if (mem.kind == ZVI_VBANK_MEMORY_BUMP && journal.bump_current[m] <= mem.current)
                mem.current = journal.bump_current[m];
        }
    }
    std::free(journal.blocks);
    journal = Journal{};
}

ZV_status ZVI_memclr(uintptr_t host, ZV_U32 length)
{
    if (host == 0)
        return ZV_OK;
    const ZV_U32 words = length / 4;
    for (ZV_U32 i = 0; i < words; i++) {
        zvl_be_store32(host + 4 * uintptr_t{i}, 0);
        /* The pause lets the chip's other bus users in; a counter that no
           longer moves would make it endless, so the clear stops there. */
        if (i != 0 && i % ZVI_MEMCLR_PAUSE_WORDS == 0 && ZVL_Delay(ZVI_MEMCLR_PAUSE_US) != 0)
            return ZVI_ERROR(ZV_ERR_TS_TIMER_DISABLED);
    }
    for (ZV_U32 b = words * 4; b < length; b++)
        zvl_be_store8(host + b, 0);
    return ZV_OK;
}

void ZVI_dump(ZV_U32 vbank)
{
    if (!vbank_registered(vbank))
        return;
    ZVI_vbank_memory *m = ZVI_RegistryGlobalLockVBankMemObj(vbank);
    if (m != nullptr && m->kind == ZVI_VBANK_MEMORY_HEAP)
        ZVI_PrivateMemoryDump(m->heap);
}

ZV_boolean ZVI_IsMemoryAddressValid(uintptr_t host)
{
    const ZV_U32 n = ZVI_RegistryMemoryNvBanksGet();
    for (ZV_U32 i = 0; i <= n && i < ZVI_VBANKS; i++) {
        const uintptr_t base = ZVI_RegistryGlobalLockVBankBase(i);
        const uintptr_t end = ZVI_RegistryGlobalLockVBankEnd(i);
        for (uintptr_t offset :
             {ZVI_RegistryGlobalLockVBankHostOffset(i), ZVI_RegistryGlobalLockVBankUncashedOffset(i)}) {
            if (offset != ZVI_VBANK_NO_WINDOW && base + offset <= host && host < end + offset)
                return 1;
        }
    }
    return 0;
}

ZV_status ZVI_FbpBusCheck(ZV_U32 chip)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    if (map == nullptr)
        return ZVI_ERROR(ZV_ERR_ZELVANE);
    return ZVI_HwFbpBusCheck(ZVI_MemoryBusOfVirtualBus(map, ZVI_VBUS_FBP));
}

ZV_status ZV_MemoryAvailable(ZV_U32 chip, ZV_U32 bus, ZV_U32 bank, ZV_U32 *bytes)
{
    if (bytes == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
    if (!call)
        return call.status();
    ZV_U32 left = 0;
    const ZV_U32 code = available(chip, bus, bank, &left);
    call.release();
    if (code != 0)
        return ZVI_ERROR(code);
    *bytes = left;
    return ZV_OK;
}

/* ---- by virtual bus -------------------------------------------------------------- */

namespace {

/* The bank a virtual bus lies in, or nullptr. */
const ZVI_vbank *bank_of_vbus(ZV_U32 chip, ZV_U32 vbus)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U8 vbank = map ? ZVI_MemoryVbankOfVirtualBus(map, vbus) : 0;
    const ZVI_vbank *bank = vbank ? ZVI_RegistryVBank(vbank) : nullptr;
    return bank && bank->end > bank->base ? bank : nullptr;
}

} // namespace

uintptr_t ZVI_HostOfDriverAddress(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bus_address)
{
    return uintptr_t{bus_address} + ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), vbus);
}

uintptr_t ZVI_get_host_from_zelbus(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bus_address)
{
    const ZVI_vbank *bank = bank_of_vbus(chip, vbus);
    if (bank == nullptr || bus_address < bank->base || bus_address >= bank->end)
        return 0;
    return ZVI_HostOfDriverAddress(chip, vbus, bus_address);
}

bool ZVI_VbusHolds(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bus_address, ZV_U32 bytes)
{
    const ZVI_vbank *bank = bank_of_vbus(chip, vbus);
    if (bank == nullptr || bus_address == 0 || (bus_address & 3u) != 0)
        return false;
    return bus_address >= bank->base && bus_address < bank->end && bank->end - bus_address >= std::max(bytes, 1u);
}

ZV_status ZVI_HostOfChipWord(ZV_U32 chip, ZV_U32 vbus, ZV_U32 bus_address, ZV_U32 bytes, uintptr_t *host)
{
    if (host == nullptr)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    *host = 0;
    if (!ZVI_VbusHolds(chip, vbus, bus_address, bytes))
        return ZVI_ERROR(ZV_ERR_ZDRV);
    *host = ZVI_HostOfDriverAddress(chip, vbus, bus_address);
    return ZV_OK;
}

ZV_U32 ZVI_get_zelbus_from_host(ZV_U32 chip, ZV_U32 vbus, uintptr_t host)
{
    return static_cast<ZV_U32>(host - ZVI_MemoryOffsetOfVirtualBus(ZVI_MemoryMapGet(chip), vbus));
}

uintptr_t ZVI_host_malloc(ZV_U32 chip, ZV_U32 vbus, ZV_U32 size, ZV_U32 align)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    const ZV_U32 address = ZVI_memalloc(ZVI_MemoryVbankOfVirtualBus(map, vbus), size, align);
    return address != 0 ? address + ZVI_MemoryOffsetOfVirtualBus(map, vbus) : 0;
}

ZV_status ZVI_host_free(ZV_U32 chip, ZV_U32 vbus, uintptr_t host)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    return ZVI_free(ZVI_MemoryVbankOfVirtualBus(map, vbus),
                    static_cast<ZV_U32>(host - ZVI_MemoryOffsetOfVirtualBus(map, vbus)));
}

ZV_status ZVI_reg_set_adaptor(ZV_U32 chip, ZV_U32 byte_offset, ZV_U32 value)
{
    const auto window = zvi::window(ZVI_SITE, chip);
    if (!window)
        return window.status();
    return ZVI_TaRegisterBSet(ZVI_TaRegBaseGet(*window), byte_offset / 4, value);
}

/* ---- copies ------------------------------------------------------------------------ */

void ZVI_memcpy_pc_to_win(uintptr_t dst, const ZV_U32 *src, ZV_U32 length)
{
    for (ZV_U32 i = 0; i < (length + 3) / 4; i++)
        zvl_be_store32(dst + 4 * uintptr_t{i}, src[i]);
}

void ZVI_mem_copy(uintptr_t dst, uintptr_t src, ZV_U32 length)
{
    for (ZV_U32 i = 0; i < (length + 3) / 4; i++)
        zvl_be_store32(dst + 4 * uintptr_t{i}, zvl_be_load32(src + 4 * uintptr_t{i}));
}

void ZVI_memcpy_win_to_pc(uintptr_t src, ZV_U32 *dst, ZV_U32 length)
{
    for (ZV_U32 i = 0; i < (length + 3) / 4; i++)
        dst[i] = zvl_be_load32(src + 4 * uintptr_t{i});
}

void ZVI_memcpy_pc_to_win16(uintptr_t dst, const ZV_U16 *src, ZV_U32 length)
{
    for (ZV_U32 i = 0; i < (length + 1) / 2; i++)
        zvl_be_store16(dst + 2 * uintptr_t{i}, src[i]);
}

ZV_U32 ZVI_win16_to_pc(uintptr_t src, ZV_U16 *dst, ZV_U32 length)
{
    const ZV_U32 n = (length + 1) / 2;
    for (ZV_U32 i = 0; i < n; i++)
        dst[i] = zvl_be_load16(src + 2 * uintptr_t{i});
    return n;
}

void ZVI_MEM_ARRAY_GET(ZV_U32 *dst, uintptr_t src, ZV_U32 count)
{
    if ((reinterpret_cast<uintptr_t>(dst) | src) & 3)
        return;
    for (ZV_U32 i = 0; i < count; i++)
        dst[i] = zvl_be_load32(src + 4 * uintptr_t{i});
}

void ZVI_REG_ARRAY_GET(ZV_U32 *dst, uintptr_t src, ZV_U32 count)
{
    if ((reinterpret_cast<uintptr_t>(dst) | src) & 3)
        return;
    for (ZV_U32 i = 0; i < count; i++)
        dst[i] = ZVL_RegRead32(src + 4 * uintptr_t{i});
}

void ZVI_REG_SHORT_ARRAY_GET(ZV_U16 *dst, uintptr_t src, ZV_U32 count)
{
    if ((reinterpret_cast<uintptr_t>(dst) | src) & 1)
        return;
    for (ZV_U32 i = 0; i < count; i++)
        dst[i] = ZVL_RegRead16(src + 2 * uintptr_t{i});
}

void ZVI_SplitWordWrite(uintptr_t halves, ZV_U32 value)
{
    zvl_be_store16(halves, static_cast<ZV_U16>(value >> 16));
    zvl_be_store16(halves + 2, static_cast<ZV_U16>(value));
}

void ZVI_SplitWordRead(ZV_U32 *value, uintptr_t halves)
{
    *value = (ZV_U32{zvl_be_load16(halves)} << 16) | zvl_be_load16(halves + 2);
}

/* ---- tests only ----------------------------------------------------------------- */

#ifdef ZDRV_TEST_HOOKS
void ZVI_MemoryTestFailAfter(ZV_U32 vbank, ZV_U32 successes)
{
    if (vbank < ZVI_VBANKS)
        fail_knob[vbank] = FailKnob{true, successes};
}

void ZVI_MemoryTestFailReset(void)
{
    for (FailKnob &k : fail_knob)
        k = FailKnob{};
}

void ZVI_MemoryTestAllocLog(ZV_boolean on)
{
    alloc_log_on = on != 0;
    alloc_log.clear();
}

ZV_boolean ZVI_MemoryTestBlockOf(uintptr_t host, uintptr_t *start, ZV_U32 *size)
{
    /* The last block logged there: a freed block's memory may be handed out again. */
    for (auto b = alloc_log.rbegin(); b != alloc_log.rend(); ++b)
        if (host >= b->host && host - b->host < b->size) {
            *start = b->host;
            *size = b->size;
            return 1;
        }
    return 0;
}
#endif

} // extern "C"
