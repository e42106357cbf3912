/*
 * Buffer pools: numbered pools by handle and linked pools in modules'
 * records. The layout and the invariants are in core/zvi_pool.h.
 */
#define ZVI_SOURCE "../sources/core/zvi_pool"
#include "core/zvi_status.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/memory/zvi_heap.h"
#include "core/memory/zvi_memory.h"
#include "core/zvi_display.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "core/zvi_iw_gap_size.h"
#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

constexpr ZV_U32 kLinkAlign = 4;           /* link words sit on 4-byte boundaries */
constexpr ZV_U32 kLinkBytes = 4;
constexpr ZV_U32 kHostAlign = 32;          /* host buffers and rings */
constexpr ZV_U32 kIwBdBlock = 32;          /* the nominal block of a descriptor pool */
constexpr ZV_U32 kRing16 = 16, kRing64 = 64, kRing96 = 96;
constexpr uint64_t kBusSpace = 0x100000000ull;

constexpr uint64_t round_up(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }
constexpr ZV_U32 link_offset(ZV_U16 data_offset) { return (ZV_U32)round_up(data_offset, kLinkAlign); }

static_assert(round_up(100, kHostAlign) == 128);
static_assert(link_offset(0) == 0 && link_offset(1) == 4 && link_offset(64) == 64);

ZVI_npool *slots_of(ZVI_object_block *block) { return static_cast<ZVI_npool *>(block->records); }

/* The slot a decoded pool handle names, when it holds that handle (a pool in use). */
ZVI_npool *slot_of(const zvi::Handle &h, ZV_handle pool)
{
    const zvi::ChipContext c = zvi::ChipContext::of(h.chip);
    if (!c || !c.find<zvi::slot::Pools>()->initialised)
        return nullptr;
    ZVI_npool *s = c.find<zvi::slot::Pool>(h.index);
    return s && s->handle == pool ? s : nullptr;
}

/* The slot of a pool handle in use, the handle taken apart in one step: the
   class, then the chip through its context (which refuses a chip the driver
   does not have, as the decode does), then the slot. The sends, recoveries
   and frees reach a pool this way on every frame. */
ZVI_npool *live_slot(ZV_handle pool)
{
    if (zvi::handle_class(pool) != ZVI_HANDLE_POOL)
        return nullptr;
    return slot_of(zvi::Handle{ZVI_HANDLE_POOL, zvi::handle_subtype(pool), zvi::handle_chip(pool),
                               zvi::handle_index(pool)},
                   pool);
}

/* ---- the chain of free slots --------------------------------------------------- */

ZV_U32 slot_take(ZVI_object_block *block)
{
    ZVI_npool *slots = slots_of(block);
    const ZV_U32 index = block->free_head;
    block->free_head = slots[index].next_slot;
    if (block->free_head == ZVI_POOL_SLOT_NONE)
        block->free_tail = ZVI_POOL_SLOT_NONE;
    slots[index].next_slot = ZVI_POOL_SLOT_NONE;
    return index;
}

/* Back at the tail of the chain, as free (cleared). */
void slot_give_back(ZVI_object_block *block, ZV_U32 index)
{
    ZVI_npool *slots = slots_of(block);
    memset(&slots[index], 0, sizeof slots[index]);
    slots[index].next_slot = ZVI_POOL_SLOT_NONE;
    if (block->free_tail == ZVI_POOL_SLOT_NONE)
        block->free_head = index;
    else
        slots[block->free_tail].next_slot = index;
    block->free_tail = index;
}

/* ---- creation ------------------------------------------------------------------- */

/* Everything a create decides before it takes a slot. */
struct Plan {
    ZV_U8 type = 0, bus = 0, vbank = 0;
    ZV_U32 count = 0, free = 0;
    uint64_t block_size = 0;
    ZV_U32 align = 0;
    ZV_U16 entry_size = 0, entries = 1, data_offset = 0;
    ZV_U32 block_mask = 0, lendable = 0;
    ZVI_npool *parent = nullptr; /* type 6 */
    ZV_handle parent_handle = 0;
    ZV_U32 reserve = 0;
};

ZV_U32 plan_buffers(ZV_U32 chip, ZV_U32 type, const ZV_pool_buffer_data &d, const ZVI_memory_map *map, Plan &p)
{
    p.entry_size = d.size;
    p.data_offset = d.offset;
    p.count = p.free = p.lendable = d.num_buffers;
    p.bus = d.bus;
    p.vbank = ZVI_MemoryVbankOfBusBank(map, d.bus, d.bank);
    const uint64_t bytes = (uint64_t)d.size + d.offset + d.pad;
    if (type == ZV_POOL_HOST_BUFFERS) {
        p.align = kHostAlign;
        p.block_size = round_up(bytes, kHostAlign);
        return 0;
    }
    const ZVI_iw_gap_size *gap = zvi::find<zvi::slot::IwGapSize>(chip);
    if (!gap || gap->alignment == 0 || (gap->alignment & (gap->alignment - 1)) != 0)
        return ZV_ERR_ZDRV;
    if (d.offset > gap->max_data_offset)
        return ZV_ERR_CONFIG;
    p.align = gap->alignment;
    p.block_size = round_up(bytes, gap->alignment);
    p.block_mask = ~(ZV_U32)(gap->alignment - 1);
    return 0;
}

ZV_U32 plan_ring(ZV_U32 type, const ZV_pool_ring_data &d, const ZVI_memory_map *map, Plan &p)
{
    static const ZV_U16 kEntry[] = {0, 0, kRing16, kRing64, kRing96, kRing16};
    p.entry_size = kEntry[type];
    p.entries = d.ring_length;
    p.count = p.free = d.num_rings;
    p.align = kHostAlign;
    p.block_size = (uint64_t)d.ring_length * p.entry_size;
    if (p.entry_size == kRing16)
        p.block_size = round_up(p.block_size, kHostAlign);
    if (type == ZV_POOL_RING_16_VBUS19) {
        p.bus = 0;
        p.vbank = ZVI_MemoryVbankOfVirtualBus(map, ZVI_POOL_RING_VBUS);
    } else {
        p.bus = d.bus;
        p.vbank = ZVI_MemoryVbankOfBusBank(map, d.bus, d.bank);
    }
    return 0;
}

ZV_U32 plan_iw_bd(ZV_U32 chip, const ZV_pool_iw_bd &d, const ZVI_memory_map *map, Plan &p)
{
    if (d.reserve >= d.num_bds)
        return ZV_ERR_ZMM_NUM_BUFFERS;
    /* A handle that names no slot at all is no pool; a slot that holds no
       interworking buffer pool of this chip (never created, or of another
       type) is an incompatible parent. */
    const auto parent_handle = zvi::decode(d.parent_pool, zvi::class_set(ZVI_HANDLE_POOL));
    const zvi::ChipContext pc = parent_handle ? zvi::ChipContext::of(parent_handle->chip) : zvi::ChipContext{};
    if (!pc || !pc.find<zvi::slot::Pools>()->initialised)
        return ZV_ERR_INVALID_POOL;
    ZVI_npool *parent = pc.find<zvi::slot::Pool>(parent_handle->index);
    if (!parent)
        return ZV_ERR_INVALID_POOL;
    if (parent->handle != d.parent_pool || parent->type != ZV_POOL_IW_BUFFERS || parent_handle->chip != chip)
        return ZV_ERR_DATA_BUFFER_POOL_INCOMPATIBLE;
    if (parent->lendable < d.num_bds)
        return ZV_ERR_INSUFFICIENT_BUFFERS_IN_POOL;
    p.parent = parent;
    p.parent_handle = d.parent_pool;
    p.reserve = d.reserve;
    p.count = d.num_bds - d.reserve;
    p.free = d.num_bds;
    p.entry_size = kRing16;
    p.block_size = kIwBdBlock;
    p.bus = d.bus;
    p.vbank = ZVI_MemoryVbankOfBusBank(map, d.bus, 0);
    return 0;
}

/* The create's decisions, or the error code (nothing taken yet). */
ZV_U32 plan_pool(ZV_U32 chip, ZV_U32 type, const void *config, Plan &p)
{
    const ZVI_memory_map *map = ZVI_MemoryMapGet(chip);
    p.type = (ZV_U8)type;
    ZV_U32 code;
    switch (type) {
    case ZV_POOL_HOST_BUFFERS:
    case ZV_POOL_IW_BUFFERS:
        code = plan_buffers(chip, type, *static_cast<const ZV_pool_buffer_data *>(config), map, p);
        break;
    case ZV_POOL_RING_16:
    case ZV_POOL_RING_64:
    case ZV_POOL_RING_96:
    case ZV_POOL_RING_16_VBUS19:
        code = plan_ring(type, *static_cast<const ZV_pool_ring_data *>(config), map, p);
        break;
    case ZV_POOL_IW_BD:
        return plan_iw_bd(chip, *static_cast<const ZV_pool_iw_bd *>(config), map, p);
    default:
        return ZV_ERR_POOL_TYPE;
    }
    if (code != 0)
        return code;
    /* Blocks of 0 bytes: an allocation of nothing, which fails as any
       allocation the memory cannot give (found before a slot is taken). */
    if (p.block_size == 0)
        return ZV_ERR_POOL;
    /* Each block must hold its link word, or neighbours' link words overlap. */
    if (link_offset(p.data_offset) + kLinkBytes > p.block_size)
        return ZV_ERR_POOL_SIZE;
    return 0;
}

/* Lays out the n + 1 blocks and chains them, all on the free list (no taken
   mark set); false when the chip memory or the host bitmap cannot be had. */
bool chain_build(ZVI_npool &s, ZV_U32 align)
{
    const uint64_t total = s.block_size * ((uint64_t)s.count + 1);
    if (total >= kBusSpace)
        return false;
    const size_t marks = ((size_t)s.count + 1 + 7) / 8;
    auto *taken = static_cast<ZV_U8 *>(ZVI_dirty_malloc(marks));
    if (!taken)
        return false;
    const ZV_U32 base = ZVI_memalloc(s.vbank, (ZV_U32)total, align);
    if (base == 0) {
        free(taken);
        return false;
    }
    memset(taken, 0, marks);
    const ZV_U32 first = base + link_offset(s.data_offset);
    for (ZV_U32 i = 0; i < s.count; i++)
        zvl_be_store32(s.uncached_base + first + i * s.block_size, first + (i + 1) * s.block_size);
    const ZV_U32 last = first + s.count * s.block_size;
    zvl_be_store32(s.uncached_base + last, 0);
    s.base = base;
    s.head = first;
    s.tail = last;
    s.taken = taken;
    s.marks = s.count + 1;
    s.initialised |= ZVI_POOL_INITIALISED;
    return true;
}

/* The window in which a head needs no look-up among the banks: the pool's
   own bank as seen through its uncached window. */
void check_window_set(ZVI_npool &s)
{
    s.check_base = ZVI_RegistryGlobalLockVBankBase(s.vbank);
    const ZV_U32 end = ZVI_RegistryGlobalLockVBankEnd(s.vbank);
    s.check_span = s.uncached_base != ZVI_VBANK_NO_WINDOW && end > s.check_base ? end - s.check_base : 0;
}

ZV_U8 shift_of(ZV_U32 size)
{
    return size != 0 && (size & (size - 1)) == 0 ? (ZV_U8)__builtin_ctz(size) : (ZV_U8)0xFF;
}

/* ZV_PoolCreate's worker, under the lock: 0 and the handle, or the error code. */
ZV_U32 pool_create(ZV_U32 chip, ZV_U32 type, const void *config, ZV_handle *handle)
{
    const zvi::ChipContext c = zvi::ChipContext::of(chip);
    if (!c || !(c.resources().chip_state & 1u))
        return ZV_ERR_ZELVANE_UNINITIALIZED;
    ZVI_object_block *block = c.find<zvi::slot::Pools>();
    if (!block->initialised || block->free_head == ZVI_POOL_SLOT_NONE)
        return ZV_ERR_NO_FREE_POOL;
    Plan p;
    if (ZV_U32 code = plan_pool(chip, type, config, p); code != 0)
        return code;

    const ZV_U32 index = slot_take(block);
    ZVI_npool &s = slots_of(block)[index];
    s.type = p.type;
    s.bus = p.bus;
    s.vbank = p.vbank;
    s.count = p.count;
    s.free = p.free;
    s.block_size = (ZV_U32)p.block_size;
    s.entry_size = p.entry_size;
    s.entries = p.entries;
    s.data_offset = p.data_offset;
    s.block_mask = p.block_mask;
    s.lendable = p.lendable;
    s.parent = p.parent_handle;
    s.reserve = p.reserve;
    s.uncached_base = ZVI_RegistryGlobalLockVBankUncashedOffset(p.vbank);
    s.host_offset = ZVI_RegistryGlobalLockVBankHostOffset(p.vbank);
    s.handle = zvi::handle_make(ZVI_HANDLE_POOL, type, chip, index);
    s.block_shift = shift_of(s.block_size);
    check_window_set(s);

    if (type == ZV_POOL_IW_BD) {
        p.parent->lendable -= p.free; /* the descriptors borrow the parent's buffers */
    } else if (p.block_size >= kBusSpace || !chain_build(s, p.align)) {
        slot_give_back(block, index);
        return ZV_ERR_POOL;
    }
    *handle = s.handle;
    return 0;
}

/* ---- the corruption diagnosis ------------------------------------------------------ */

/* n bytes of the pool's bank from bus address `from` (which may lie below the
   bank), 16 to a line; bytes outside the bank are left out. When marker is
   given, the marker text follows the byte of that index. */
void hex_dump(const ZVI_npool &s, int64_t from, ZV_U32 n, int64_t marker)
{
    const int64_t bank_base = ZVI_RegistryGlobalLockVBankBase(s.vbank);
    const int64_t bank_end = ZVI_RegistryGlobalLockVBankEnd(s.vbank);
    for (ZV_U32 i = 0; i < n; i++) {
        const int64_t a = from + i;
        if (a < bank_base || a >= bank_end)
            continue;
        if (i % 16 == 0)
            putchar('\n');
        printf("%2.2x ", zvl_be_load8(s.uncached_base + (uintptr_t)a));
        if ((int64_t)i == marker)
            printf("<----Corrupted pointer is in this line (offset 0x%2.2x)", s.data_offset);
    }
}

/* The block that holds the previous head: by the block mask for interworking
   buffers, else on the pool's own grid of blocks. */
ZV_U32 corrupted_block(const ZVI_npool &s, ZV_U32 previous)
{
    if (s.block_mask != 0)
        return previous & s.block_mask;
    if (s.block_size == 0 || previous < s.base)
        return s.base;
    return s.base + (previous - s.base) / s.block_size * s.block_size;
}

[[noreturn]] void corruption_diagnose(const ZVI_npool &s, ZV_U32 bad_head)
{
    const ZV_U32 P = s.previous_head;
    const ZV_U32 S = corrupted_block(s, P);
    const ZV_U32 N = s.block_size;
    const int64_t B = (int64_t)S - (int64_t)N;
    const ZV_U32 O = s.data_offset;

    puts("++++++++++++++ZVI_NPoolAlloc() detected corrupted buffer!");
    printf("++++++++++++++Buffer Address: %8.8x\n", bad_head);
    printf("++++++++++++++Previous Pool Head: %8.8x\n\n", P);

    printf("\n\n++++++++++++++Buffer immediately before previous pool head (address %8.8x):\n", (ZV_U32)B);
    puts("++++++++++++++[OVERRUN COMES FROM HERE, OR EVEN BEFORE...]");
    hex_dump(s, B, N, -1);
    putchar('\n');

    printf("++++++++++++++Buffer at previous pool head (address %8.8x):\n", S);
    puts("++++++++++++++[CORRUPTED BUFFER]");
    hex_dump(s, S, N, O | 0xF);
    putchar('\n');

    printf("\n\n+++The theory is that a DPS buffer write starting from address %8.8x or\n", (ZV_U32)B);
    puts("+++before went crazy and overstepped its boundaries, running into the buffer");
    printf("+++at address %8.8x. The buffer at address %8.8x belonged to the ZDRV, and was\n", S, S);
    puts("+++sitting in the adjunct pool so the write killed the buffer's linked list");
    printf("+++pointer (which would normally be at offset 0x%2.2x from the beginning of the\n", O);
    puts("+++buffer). Then when the ZDRV allocated this buffer, it adopted this corrupted");
    puts("+++pointer as the head of the adjunct pool. And this would result in a");
    puts("+++segmentation fault when the ZDRV tries to use this pointer.");
    puts("+++So we need to find out what DPS operation wrote into this buffer. We might");
    puts("+++have a clue if we know the contents of what was written to this buffer (by");
    puts("+++examining this buffer and the buffer immediately before it).");
    printf("\n\n+++At the very least, please capture the above memory dump.");
    puts("\n\n+++This may be our only hope of ever finding this ZVI_NpoolAlloc() crash!\n");

    ZVL_ReportCatastrophicErrors(0);
    abort(); /* not reached: the report ends the process */
}

/* The index of the block whose link word (or any byte) is at bus address a;
   false outside the pool's n + 1 blocks and its adopted runs. Every take and
   give asks it: made in place, it costs them no call. */
[[gnu::always_inline]] inline bool block_index(const ZVI_npool &s, ZV_U32 a, ZV_U32 *index)
{
    if (!(s.initialised & ZVI_POOL_INITIALISED) || s.block_size == 0)
        return false;
    const auto offset_in = [&s](ZV_U32 into) {
        return s.block_shift != 0xFF ? into >> s.block_shift : into / s.block_size;
    };
    if (a >= s.base) {
        if (const ZV_U32 i = offset_in(a - s.base); i <= s.count) {
            *index = i;
            return true;
        }
    }
    for (ZV_U32 r = 0; r < s.n_runs; r++) {
        const ZVI_pool_run &run = s.runs[r];
        if (a < run.base)
            continue;
        if (const ZV_U32 j = offset_in(a - run.base); j < run.count) {
            *index = run.first_index + j;
            return true;
        }
    }
    return false;
}

/* Bus address of block i (own or adopted). */
ZV_U32 block_start(const ZVI_npool &s, ZV_U32 i)
{
    if (i <= s.count)
        return s.base + i * s.block_size;
    for (ZV_U32 r = 0; r < s.n_runs; r++) {
        const ZVI_pool_run &run = s.runs[r];
        if (i >= run.first_index && i - run.first_index < run.count)
            return run.base + (i - run.first_index) * s.block_size;
    }
    return 0;
}

bool is_taken(const ZVI_npool &s, ZV_U32 i) { return (s.taken[i / 8] >> (i % 8)) & 1u; }
void mark_taken(ZVI_npool &s, ZV_U32 i) { s.taken[i / 8] |= (ZV_U8)(1u << (i % 8)); }
void mark_free(ZVI_npool &s, ZV_U32 i) { s.taken[i / 8] &= (ZV_U8)~(1u << (i % 8)); }

/* The link word of the block handed out that bus address a names, or false
   (no block of the pool, or a block on the free list). */
[[gnu::always_inline]] inline bool block_link(const ZVI_npool &s, ZV_U32 a, ZV_U32 *link, ZV_U32 *index)
{
    ZV_U32 i = 0;
    if (!block_index(s, a, &i))
        return false;
    const ZV_U32 l = block_start(s, i) + link_offset(s.data_offset);
    /* Buffers of host pools without a data offset and interworking buffers
       are named by any address inside them; other blocks by their data start. */
    const bool inside = (s.type == ZV_POOL_HOST_BUFFERS && s.data_offset == 0) || s.type == ZV_POOL_IW_BUFFERS;
    if (!inside && a != l)
        return false;
    if (!is_taken(s, i))
        return false;
    *link = l;
    *index = i;
    return true;
}

/* The slots' taken marks and the slot array, as built. */
void slots_free(ZVI_object_block *block)
{
    ZVI_npool *slots = slots_of(block);
    if (!slots)
        return;
    for (ZV_U32 i = 0; i < block->built; i++) {
        free(slots[i].taken);
        free(slots[i].runs);
    }
    free(slots);
    block->records = nullptr;
    block->built = 0;
}

void append_at_tail(ZVI_npool &s, ZV_U32 link, ZV_U32 index)
{
    mark_free(s, index);
    zvl_be_store32(s.uncached_base + s.tail, link);
    zvl_be_store32(s.uncached_base + link, 0);
    s.tail = link;
    s.free++;
}

/* The head about to be handed out lies in chip memory: inside the pool's own
   bank window (one compare), else in any bank's. */
bool head_in_chip_memory(const ZVI_npool &s, ZV_U32 head)
{
    if (s.check_span >= kLinkBytes && head - s.check_base <= s.check_span - kLinkBytes)
        return true;
    const uintptr_t link = s.uncached_base + head;
    return ZVI_IsMemoryAddressValid(link) && ZVI_IsMemoryAddressValid(link + kLinkBytes - 1);
}

/* Takes the head (the caller checked it): its taken mark set, the head moved on. */
ZV_U32 take_head(ZVI_npool &s)
{
    const ZV_U32 block = s.head;
    ZV_U32 i = 0;
    if (block_index(s, block, &i))
        mark_taken(s, i);
    s.previous_head = block;
    s.free--;
    s.head = zvl_be_load32(s.uncached_base + block);
    return block;
}

} // namespace

extern "C" {

/* ---- the chip's pool block ------------------------------------------------------------ */

ZV_status ZVI_PoolBlockInitialize(ZVI_object_block *block)
{
    const ZV_U32 max = block->max;
    slots_free(block);
    block->initialised = 0;
    block->free_head = block->free_tail = ZVI_POOL_SLOT_NONE;
    block->record_size = sizeof(ZVI_npool);
    if (max > 0) {
        // The size check matters on a 32-bit host; in 64 bits it cannot fail.
        if ((uint64_t)max * sizeof(ZVI_npool) > SIZE_MAX)
            return ZVI_ERROR(ZV_ERR_POOL_REG_ALLOC_FAILED);
        auto *slots = static_cast<ZVI_npool *>(ZVI_dirty_malloc((size_t)max * sizeof(ZVI_npool)));
        if (!slots)
            return ZVI_ERROR(ZV_ERR_POOL_REG_ALLOC_FAILED);
        memset(slots, 0, (size_t)max * sizeof(ZVI_npool));
        for (ZV_U32 i = 0; i < max; i++)
            slots[i].next_slot = i + 1 < max ? i + 1 : ZVI_POOL_SLOT_NONE;
        block->records = slots;
        block->built = max;
        block->free_head = 0;
        block->free_tail = max - 1;
    }
    block->initialised = 1;
    return ZV_OK;
}

void ZVI_PoolBlockRelease(ZVI_object_block *block)
{
    if (!block)
        return;
    slots_free(block);
    memset(block, 0, sizeof *block);
}

ZVI_npool *ZVI_PoolSlotGet(ZV_handle pool) { return live_slot(pool); }

/* ---- numbered pools ---------------------------------------------------------------- */

ZV_U32 ZVI_NpoolAlloc(ZVI_npool *slot)
{
    ZVI_npool &s = *slot;
    if (s.head == s.tail)
        return 0;
    if (!head_in_chip_memory(s, s.head))
        corruption_diagnose(s, s.head);
    return take_head(s);
}

uintptr_t ZVI_CpoolAlloc(ZVI_npool *slot)
{
    ZVI_npool &s = *slot;
    if (s.head == s.tail)
        return 0;
    return s.host_offset + take_head(s);
}

ZV_status ZVI_NpoolFree(ZVI_npool *slot, ZV_U32 address)
{
    ZV_U32 link = 0, index = 0;
    if (!block_link(*slot, address, &link, &index))
        return ZVI_ERROR(ZV_ERR_INVALID_ITEM);
    append_at_tail(*slot, link, index);
    return ZV_OK;
}

bool ZVI_NpoolHolds(const ZVI_npool *slot, ZV_U32 address)
{
    ZV_U32 link = 0, index = 0;
    return slot && block_link(*slot, address, &link, &index);
}

bool ZVI_NpoolBlockStart(const ZVI_npool *slot, ZV_U32 address, ZV_U32 *start)
{
    ZV_U32 index = 0;
    if (!slot || !start || !block_index(*slot, address, &index))
        return false;
    *start = block_start(*slot, index);
    return true;
}

ZV_status ZVI_NpoolAdopt(ZVI_npool *slot, ZV_U32 base, ZV_U32 n)
{
    ZVI_npool &s = *slot;
    if (!(s.initialised & ZVI_POOL_INITIALISED) ||
        (s.type != ZV_POOL_IW_BUFFERS && s.type != ZV_POOL_HOST_BUFFERS) || s.block_size == 0)
        return ZVI_ERROR(ZV_ERR_INVALID_POOL);
    if (n == 0)
        return ZV_OK;
    const uint64_t end = base + uint64_t{n} * s.block_size;
    const uint64_t own_end = s.base + (uint64_t{s.count} + 1) * s.block_size;
    if (end > kBusSpace || (base < own_end && end > s.base))
        return ZVI_ERROR(ZV_ERR_INVALID_POOL);
    for (ZV_U32 r = 0; r < s.n_runs; r++) {
        const uint64_t run_end = s.runs[r].base + uint64_t{s.runs[r].count} * s.block_size;
        if (base < run_end && end > s.runs[r].base)
            return ZVI_ERROR(ZV_ERR_INVALID_POOL);
    }
    if (uint64_t{s.marks} + n > 0xFFFFFFFFull)
        return ZVI_ERROR(ZV_ERR_INVALID_POOL);
    const ZV_U32 marks = s.marks + n;
    auto *runs = static_cast<ZVI_pool_run *>(realloc(s.runs, (s.n_runs + 1) * sizeof(ZVI_pool_run)));
    if (!runs)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    s.runs = runs;
    auto *taken = static_cast<ZV_U8 *>(realloc(s.taken, ((size_t)marks + 7) / 8));
    if (!taken)
        return ZVI_ERROR(ZV_ERR_MEMORY_ALLOCATION);
    s.taken = taken;
    s.runs[s.n_runs++] = ZVI_pool_run{base, n, s.marks};
    for (ZV_U32 i = s.marks; i < marks; i++)
        mark_taken(s, i);
    s.marks = marks;
    return ZV_OK;
}

ZV_U32 ZVI_PoolHandleFree(ZV_handle pool, ZV_U32 address)
{
    ZVI_npool *s = ZVI_PoolSlotGet(pool);
    ZV_U32 link = 0, index = 0;
    /* Appended as given: it must be the link word of a block handed out. */
    if (!s || !block_link(*s, address, &link, &index) || link != address)
        return 0;
    append_at_tail(*s, address, index);
    return s->free;
}

void ZVI_PoolsDisplay(ZV_U32 level, ZV_U32 chip)
{
    ZVI_object_block *block = zvi::find<zvi::slot::Pools>(chip);
    if (!block)
        return;
    const ZVI_display_record *sw = ZVI_RegistryGlobalLockDisplay();
    const ZVI_npool *slots = block->records ? slots_of(block) : nullptr;
    const ZV_U32 n = slots ? block->max : 0;
    if (sw && sw->show_counts)
        ZVI_IntDisplay(level, "Number of allocated pools", (ZV_S32)block->max);
    ZV_U32 initialised = 0;
    for (ZV_U32 i = 0; i < n; i++)
        initialised += (slots[i].initialised & ZVI_POOL_INITIALISED) ? 1 : 0;
    ZVI_NintDisplay(level, "Number of initialized pools", (ZV_S32)initialised);
    if (sw && sw->show_handles)
        for (ZV_U32 i = 0; i < n; i++)
            if (slots[i].initialised & ZVI_POOL_INITIALISED)
                ZVI_UintDisplay(level + 1, "Pool handle", slots[i].handle);
}

void ZVI_PoolDisplay(void) {}

/* ---- public ------------------------------------------------------------------------ */

ZV_U32 ZVI_PoolCreateLocked(ZV_U32 chip, ZV_U32 type, const void *config, ZV_handle *handle)
{
    return config && handle ? pool_create(chip, type, config, handle) : ZV_U32{ZV_ERR_NULL_PTR};
}

ZV_handle ZV_PoolCreate(ZV_U32 chip, ZV_U32 type, const void *config)
{
    if (!config)
        return ZVI_ERROR(ZV_ERR_NULL_PTR);
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit);
    if (!call)
        return call.status();
    ZV_handle handle = 0;
    const ZV_U32 code = pool_create(chip, type, config, &handle);
    call.release();
    if (code != 0)
        return ZVI_ERROR(code);
    return handle;
}

void *ZV_PoolAlloc(ZV_handle pool)
{
    const auto h = zvi::decode(pool, zvi::class_set(ZVI_HANDLE_POOL));
    if (!h)
        return nullptr;
    /* Nothing is handed out before the commit (and before driver init there
       is no lock to take): refused quietly. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit, zvi::state_quiet);
    if (!call)
        return nullptr;
    ZVI_npool *s = slot_of(*h, pool);
    if (!s)
        return nullptr;
    const ZV_U32 block = ZVI_NpoolAlloc(s);
    return block ? reinterpret_cast<void *>(s->host_offset + block) : nullptr;
}

ZV_status ZV_PoolFree(ZV_handle pool, void *buffer)
{
    /* The class is checked first, whatever the state: a handle of another
       kind is refused even before the commit. */
    if (zvi::handle_class(pool) != ZVI_HANDLE_POOL)
        return ZVI_ERROR(ZV_ERR_INVALID_POOL);
    if (!buffer)
        return ZVI_ERROR(ZV_ERR_INVALID_ITEM);
    /* Blocks are handed out only after the commit, so outside it nothing can
       come back: the call is refused with the life-cycle error. */
    zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterSysCommit);
    if (!call)
        return call.status();
    ZVI_npool *s = live_slot(pool);
    if (!s || !(s->initialised & ZVI_POOL_INITIALISED)) {
        call.release();
        return ZVI_ERROR(ZV_ERR_INVALID_POOL);
    }
    const uintptr_t host = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t bus = host - s->host_offset;
    if (host < s->host_offset || bus >= kBusSpace) {
        call.release();
        return ZVI_ERROR(ZV_ERR_INVALID_ITEM);
    }
    return ZVI_NpoolFree(s, (ZV_U32)bus);
}

/* ---- linked pools ------------------------------------------------------------------- */

ZV_status ZVI_PoolCreate(ZVI_linked_pool *pool, ZV_U32 vbank, ZV_U32 count, ZV_U32 size, ZV_U32 align)
{
    ZVI_PoolRelease(pool);
    pool->host_offset = ZVI_RegistryGlobalLockVBankHostOffset(vbank);
    pool->uncached_offset = ZVI_RegistryGlobalLockVBankUncashedOffset(vbank);
    const ZV_U32 a = align ? align : 1;
    const uint64_t stride = round_up(size, a);
    const uint64_t total = stride * ((uint64_t)count + 1);
    if (stride < kLinkBytes || total >= kBusSpace)
        return ZVI_ERROR(ZV_ERR_POOL);
    /* The map first: a create that fails leaves no chip memory taken. */
    auto *out = static_cast<ZV_U8 *>(calloc(((size_t)count + 1 + 7) / 8, 1));
    if (!out)
        return ZVI_ERROR(ZV_ERR_POOL);
    const ZV_U32 base = ZVI_memalloc(vbank, (ZV_U32)total, a);
    if (base == 0) {
        free(out);
        return ZVI_ERROR(ZV_ERR_POOL);
    }
    const uintptr_t host = pool->host_offset + base;
    for (ZV_U32 i = 0; i < count; i++)
        zvl_be_store32(host + i * stride, (ZV_U32)(base + (i + 1) * stride));
    zvl_be_store32(host + count * stride, 0);
    pool->first = base;
    pool->stride = (ZV_U32)stride;
    pool->blocks = count + 1;
    pool->head = host;
    pool->tail = host + count * stride;
    pool->free = count;
    pool->out = out;
    return ZV_OK;
}

void ZVI_PoolRelease(ZVI_linked_pool *pool)
{
    if (!pool)
        return;
    free(pool->out);
    pool->out = nullptr;
    pool->free = 0;
    pool->head = pool->tail = 0;
    pool->stride = 0;
    pool->blocks = 0;
}

} // extern "C"

namespace {

/* Whether a bus address is the start of one of the pool's blocks: the only
   addresses its link words may hold. */
bool linked_block(const ZVI_linked_pool &pool, uint64_t bus)
{
    if (pool.stride == 0 || bus < pool.first)
        return false;
    const uint64_t off = bus - pool.first;
    return off % pool.stride == 0 && off / pool.stride < pool.blocks;
}

/* Block i's handed-out mark (i below `blocks`: the caller checked it with
   linked_block). */
ZV_U32 linked_index(const ZVI_linked_pool &pool, ZV_U32 bus) { return (bus - pool.first) / pool.stride; }
bool linked_out(const ZVI_linked_pool &pool, ZV_U32 i) { return pool.out && (pool.out[i / 8] >> (i % 8) & 1u); }
void linked_mark(ZVI_linked_pool &pool, ZV_U32 i, bool out)
{
    const auto bit = static_cast<ZV_U8>(1u << (i % 8));
    pool.out[i / 8] = static_cast<ZV_U8>(out ? pool.out[i / 8] | bit : pool.out[i / 8] & ~bit);
}

} // namespace

extern "C" {

void *ZVI_PoolAlloc(ZVI_linked_pool *pool)
{
    if (pool->head == pool->tail || !pool->out)
        return nullptr;
    const uintptr_t block = pool->head;
    const ZV_U32 next = zvl_be_load32(block);
    /* A link back to a block already out would hand that block to a second
       owner a take later: the list ends at it, nothing taken. */
    if (pool->free == 0 || !linked_block(*pool, next) || pool->host_offset + next == block ||
        linked_out(*pool, linked_index(*pool, next))) {
        ZVI_ERROR(ZV_ERR_ZDRV);
        return nullptr;
    }
    linked_mark(*pool, linked_index(*pool, static_cast<ZV_U32>(block - pool->host_offset)), true);
    pool->head = pool->host_offset + next;
    pool->free--;
    return reinterpret_cast<void *>(block);
}

ZV_U32 ZVI_PoolFree(ZVI_linked_pool *pool, void *block)
{
    const uintptr_t host = reinterpret_cast<uintptr_t>(block);
    if (host < pool->host_offset || !linked_block(*pool, host - pool->host_offset) ||
        !linked_out(*pool, linked_index(*pool, static_cast<ZV_U32>(host - pool->host_offset)))) {
        ZVI_ERROR(ZV_ERR_ZDRV);
        return pool->free;
    }
    linked_mark(*pool, linked_index(*pool, static_cast<ZV_U32>(host - pool->host_offset)), false);
    zvl_be_store32(pool->tail, (ZV_U32)(host - pool->host_offset));
    zvl_be_store32(host, 0);
    pool->tail = host;
    return ++pool->free;
}

} // extern "C"
