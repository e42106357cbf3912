/*
 * Host allocator and the page-and-chunk heap.
 *
 * The heap hands out addresses of a range it never touches; see zvi_heap.h for
 * the record layout and the invariants every operation keeps:
 *   1. directory entry of every page: 1 free, 2 first page of a page block,
 *      3 following page of one, else the page's chunk-page record;
 *   2. the free-run list is in ascending address order, runs never touch, and
 *      every page of a run has entry 1;
 *   3. a chunk-page record is on its size's chunk list exactly while it has a
 *      free chunk and a used one;
 *   4. records not in use sit on the spare chains; one run record and one
 *      chunk-page record exist per page, so a spare is always there when needed.
 *
 * Life cycle of a heap: tables attached + range fields (ZVI_HeapSizing) ->
 * ZVI_HeapInit (started += 1, one free run over the whole range) -> any mix of
 * ZVI_HeapMalloc / ZVI_HeapFree. Private heaps end with ZVI_PrivateMemoryDone;
 * the veneer heap's static tables are rebuilt at the next ZVI_VeneerMallocInit.
 *
 * `suicide`: an allocation on a heap that was never initialised means the
 * caller's heap pointer is garbage; from then on every heap refuses service.
 */
#define ZVI_SOURCE "../sources/core/memory/zvi_heap"
#include "core/zvi_status.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/memory/zvi_heap.h"

namespace {

constexpr uintptr_t kPage = ZVI_HEAP_PAGE_SIZE;
constexpr uintptr_t kPageMask = kPage - 1;
constexpr unsigned kShift = ZVI_HEAP_PAGE_SHIFT;
constexpr ZV_U32 kChunkMax = 1u << ZVI_HEAP_MAX_SHIFT;

/* Shared by every heap of the process; never cleared. */
ZV_U32 suicide = 0;

uintptr_t dir_index(const ZVI_heap *heap, uintptr_t address)
{
    return (address >> kShift) - heap->origin;
}

/* Chunk shift for a request of 0..2,048 bytes: 5 for 0-32, else ceil(log2). */
unsigned chunk_shift(ZV_U32 size)
{
    if (size <= (1u << ZVI_HEAP_MIN_SHIFT))
        return ZVI_HEAP_MIN_SHIFT;
    return static_cast<unsigned>(std::bit_width(size - 1));
}

ZVI_heap_page *chunk_list(const ZVI_heap *heap, unsigned shift)
{
    return reinterpret_cast<ZVI_heap_page *>(heap->directory[shift]);
}

void set_chunk_list(ZVI_heap *heap, unsigned shift, ZVI_heap_page *head)
{
    heap->directory[shift] = reinterpret_cast<uintptr_t>(head);
}

void mark_block(ZVI_heap *heap, uintptr_t address, uintptr_t length)
{
    uintptr_t index = dir_index(heap, address);
    heap->directory[index] = ZVI_HEAP_DIR_FIRST;
    for (uintptr_t n = length >> kShift; n > 1; --n)
        heap->directory[++index] = ZVI_HEAP_DIR_FOLLOW;
}

void unlink_run(ZVI_heap *heap, ZVI_heap_run *run)
{
    run->previous->next = run->next;
    if (run->next != nullptr)
        run->next->previous = run->previous;
    run->next = heap->spare_runs;
    heap->spare_runs = run;
}

/* Takes [address, address + length) out of `run` (it lies inside it) and marks
   it as a page block. Returns 0 when the run must be split and no spare run
   record is left (cannot happen while the tables are consistent). */
uintptr_t carve(ZVI_heap *heap, ZVI_heap_run *run, uintptr_t address, uintptr_t length)
{
    uintptr_t lead = address - run->page;
    uintptr_t trail = run->end - (address + length);
    if (lead == 0 && trail == 0) {
        unlink_run(heap, run);
    } else if (lead == 0) {
        run->page += length;
        run->size -= length;
    } else if (trail == 0) {
        run->end = address;
        run->size = lead;
    } else {
        ZVI_heap_run *rest = heap->spare_runs;
        if (rest == nullptr)
            return 0;
        heap->spare_runs = rest->next;
        rest->page = address + length;
        rest->end = run->end;
        rest->size = trail;
        rest->previous = run;
        rest->next = run->next;
        if (run->next != nullptr)
            run->next->previous = rest;
        run->next = rest;
        run->end = address;
        run->size = lead;
    }
    mark_block(heap, address, length);
    return address;
}

/* Rounds a page request up to whole pages; 0 for nothing or too much. */
uintptr_t page_length(uintptr_t size)
{
    if (size == 0 || size > ZVI_HEAP_SIZE_LIMIT)
        return 0;
    return (size + kPageMask) & ~kPageMask;
}

/* Returns the page block that starts at directory entry `index` to the run list. */
void release_pages(ZVI_heap *heap, uintptr_t index, uintptr_t address)
{
    uintptr_t *dir = heap->directory;
    uintptr_t pages = 1;
    dir[index] = ZVI_HEAP_DIR_FREE;
    for (uintptr_t i = index + 1; i <= heap->last_index && dir[i] == ZVI_HEAP_DIR_FOLLOW; ++i, ++pages)
        dir[i] = ZVI_HEAP_DIR_FREE;
    uintptr_t length = pages << kShift;
    uintptr_t tail = address + length;

    ZVI_heap_run *fresh = heap->spare_runs;
    ZVI_heap_run *r = heap->runs.next;
    auto take_fresh = [&]() -> bool {
        if (fresh == nullptr)
            return false;
        heap->spare_runs = fresh->next;
        fresh->page = address;
        fresh->end = tail;
        fresh->size = length;
        return true;
    };

    if (r == nullptr) {
        if (!take_fresh())
            return;
        fresh->next = nullptr;
        fresh->previous = &heap->runs;
        heap->runs.next = fresh;
        return;
    }
    while (r->end < address && r->next != nullptr)
        r = r->next;

    if (tail < r->page) {
        if (!take_fresh())
            return;
        fresh->next = r;
        fresh->previous = r->previous;
        r->previous->next = fresh;
        r->previous = fresh;
    } else if (r->end == address) {
        r->end += length;
        r->size += length;
        ZVI_heap_run *next = r->next;
        if (next != nullptr && r->end == next->page) {
            r->end = next->end;
            r->size += next->size;
            unlink_run(heap, next);
        }
    } else if (tail == r->page) {
        r->page = address;
        r->size += length;
    } else if (r->next == nullptr && r->end < address) {
        if (!take_fresh())
            return;
        fresh->next = nullptr;
        fresh->previous = r;
        r->next = fresh;
    }
    /* else: the freed pages overlap a free run; the list is inconsistent and
       is left as it is. */
}

void unlink_chunk_page(ZVI_heap *heap, ZVI_heap_page *page)
{
    unsigned shift = page->shift;
    ZVI_heap_page *cur = chunk_list(heap, shift);
    if (cur == page) {
        set_chunk_list(heap, shift, page->next);
    } else {
        while (cur != nullptr && cur->next != page)
            cur = cur->next;
        if (cur != nullptr)
            cur->next = page->next;
    }
    page->next = nullptr;
}

/* A page that had no free chunk goes back on its chunk list: step forward
   while the next record's page is lower, then go before the current one. */
void insert_chunk_page(ZVI_heap *heap, ZVI_heap_page *page)
{
    unsigned shift = page->shift;
    ZVI_heap_page *head = chunk_list(heap, shift);
    ZVI_heap_page *prev = nullptr;
    ZVI_heap_page *cur = head;
    while (cur != nullptr && cur->next != nullptr && cur->next->page < page->page) {
        prev = cur;
        cur = cur->next;
    }
    page->next = cur;
    if (prev == nullptr)
        set_chunk_list(heap, shift, page);
    else
        prev->next = page;
}

uintptr_t malloc_chunk(ZVI_heap *heap, ZV_U32 size)
{
    unsigned shift = chunk_shift(size);
    ZVI_heap_page *p = chunk_list(heap, shift);
    if (p == nullptr) {
        p = heap->spare_pages;
        if (p == nullptr)
            return 0;
        uintptr_t page = malloc_pages(heap, kPage);
        if (page == 0)
            return 0;
        heap->spare_pages = p->next;
        p->size = static_cast<ZV_U16>(1u << shift);
        p->shift = static_cast<ZV_U16>(shift);
        p->total = p->free = static_cast<ZV_U16>(kPage >> shift);
        p->page = page;
        unsigned bits = p->total;
        for (ZV_U32 &w : p->bitmap) {
            w = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
            bits = bits >= 32 ? bits - 32 : 0;
        }
        heap->directory[dir_index(heap, page)] = reinterpret_cast<uintptr_t>(p);
        p->next = nullptr;
        set_chunk_list(heap, shift, p);
    }
    unsigned word = 0;
    while (p->bitmap[word] == 0)
        ++word;
    unsigned bit = static_cast<unsigned>(std::countr_zero(p->bitmap[word]));
    p->bitmap[word] &= ~(1u << bit);
    if (--p->free == 0) {
        set_chunk_list(heap, shift, p->next);
        p->next = nullptr;
    }
    return p->page + (static_cast<uintptr_t>(32 * word + bit) << shift);
}

/* RAII form of the re-entry guard: false when the heap is already busy. */
class Active {
  public:
    explicit Active(ZVI_heap *heap) : heap_(heap), held_(heap->active == 0)
    {
        if (held_)
            ++heap_->active;
    }
    ~Active()
    {
        if (held_)
            --heap_->active;
    }
    Active(const Active &) = delete;
    Active &operator=(const Active &) = delete;
    explicit operator bool() const { return held_; }

  private:
    ZVI_heap *heap_;
    bool held_;
};

/* Common entry checks of an allocation; false means "return 0". */
bool may_allocate(ZVI_heap *heap, ZV_U32 size)
{
    if (heap->started == 0) {
        suicide = 1;
        return false;
    }
    return suicide == 0 && size < ZVI_HEAP_SIZE_LIMIT;
}

} // namespace

extern "C" {

void *ZVI_dirty_malloc(size_t size)
{
    void *p = std::malloc(size);
    if (p != nullptr)
        std::memset(p, 0xEE, size);
    return p;
}

uintptr_t ZVI_HeapSizing(ZVI_heap *heap, uintptr_t start, uintptr_t end)
{
    heap->range_start = start;
    heap->range_end = end;
    heap->first_page = (start + kPageMask) & ~kPageMask;
    heap->last_page = end & ~kPageMask;
    /* A range too small to hold one whole page (or a rounding that wrapped)
       has no pages at all. */
    heap->pages = heap->first_page != 0 && heap->last_page > heap->first_page
                      ? (heap->last_page - heap->first_page) >> kShift
                      : 0;
    heap->directory_size = heap->pages + ZVI_HEAP_DIR_BASE;
    return heap->directory_size;
}

uintptr_t ZVI_HeapInit(ZVI_heap *heap)
{
    if (heap == nullptr || heap->page_records == nullptr || heap->run_records == nullptr ||
        heap->directory == nullptr || heap->first_page == 0 || heap->pages == 0)
        return 0;
    const uintptr_t pages = heap->pages;
    heap->origin = (heap->first_page >> kShift) - ZVI_HEAP_DIR_BASE;
    heap->last_index = (heap->last_page >> kShift) - 1 - heap->origin;

    uintptr_t *dir = heap->directory;
    for (uintptr_t i = 0; i < ZVI_HEAP_DIR_BASE; ++i)
        dir[i] = ZVI_HEAP_DIR_NONE;
    for (uintptr_t i = ZVI_HEAP_DIR_BASE; i <= heap->last_index; ++i)
        dir[i] = ZVI_HEAP_DIR_FREE;

    heap->run_records[0].next = nullptr;
    heap->page_records[0].next = nullptr;
    for (uintptr_t i = 1; i < pages; ++i) {
        heap->run_records[i].next = &heap->run_records[i - 1];
        heap->page_records[i].next = &heap->page_records[i - 1];
    }

    ZVI_heap_run *run = &heap->run_records[pages - 1];
    run->page = heap->first_page;
    run->end = heap->last_page;
    run->size = heap->last_page - heap->first_page;
    run->next = nullptr;
    run->previous = &heap->runs;
    heap->runs.next = run;
    heap->runs.previous = nullptr;
    heap->spare_runs = pages >= 2 ? &heap->run_records[pages - 2] : nullptr;
    heap->spare_pages = &heap->page_records[pages - 1];
    heap->active = 0;
    ++heap->started;
    return heap->first_page;
}

uintptr_t malloc_pages(ZVI_heap *heap, ZV_U32 size)
{
    uintptr_t length = page_length(size);
    if (length == 0 || heap->started == 0 || suicide != 0)
        return 0;
    for (ZVI_heap_run *r = heap->runs.next; r != nullptr; r = r->next) {
        if (r->size >= length)
            return carve(heap, r, r->page, length);
    }
    return 0;
}

uintptr_t ZVI_HeapMalloc(ZVI_heap *heap, ZV_U32 size)
{
    Active guard(heap);
    if (!guard || !may_allocate(heap, size))
        return 0;
    if (size > kChunkMax)
        return malloc_pages(heap, size);
    return malloc_chunk(heap, size);
}

uintptr_t ZVI_HeapMallocAligned(ZVI_heap *heap, ZV_U32 size, ZV_U32 align, uintptr_t offset)
{
    if (align <= 1)
        return ZVI_HeapMalloc(heap, size);
    if ((align & (align - 1)) != 0)
        return 0;
    if (align <= kPage) {
        /* Every block is aligned to its rounded size. */
        if ((offset & (align - 1)) != 0)
            return 0;
        return ZVI_HeapMalloc(heap, size < align ? align : size);
    }
    /* Larger alignments: first run that holds an aligned block of whole pages. */
    if ((offset & kPageMask) != 0)
        return 0;
    Active guard(heap);
    if (!guard || !may_allocate(heap, size))
        return 0;
    uintptr_t length = page_length(size == 0 ? 1 : size);
    for (ZVI_heap_run *r = heap->runs.next; r != nullptr; r = r->next) {
        uintptr_t skip = (offset - r->page) & (static_cast<uintptr_t>(align) - 1);
        if (skip < r->size && r->size - skip >= length)
            return carve(heap, r, r->page + skip, length);
    }
    return 0;
}

void ifree(ZVI_heap *heap, uintptr_t address)
{
    if (address == 0 || heap->started == 0 || suicide != 0)
        return;
    uintptr_t index = dir_index(heap, address);
    if (index < ZVI_HEAP_DIR_BASE || index > heap->last_index)
        return;
    uintptr_t entry = heap->directory[index];
    if (entry == ZVI_HEAP_DIR_NONE || entry == ZVI_HEAP_DIR_FREE || entry == ZVI_HEAP_DIR_FOLLOW)
        return;
    if (entry == ZVI_HEAP_DIR_FIRST) {
        if ((address & kPageMask) == 0)
            release_pages(heap, index, address);
        return;
    }

    auto *p = reinterpret_cast<ZVI_heap_page *>(entry);
    if ((address & (static_cast<uintptr_t>(p->size) - 1)) != 0)
        return;
    unsigned chunk = static_cast<unsigned>((address & kPageMask) >> p->shift);
    ZV_U32 &word = p->bitmap[chunk >> 5];
    ZV_U32 bit = 1u << (chunk & 31);
    if ((word & bit) != 0)
        return;
    word |= bit;
    ++p->free;
    if (p->free == 1) {
        insert_chunk_page(heap, p);
    } else if (p->free == p->total) {
        unlink_chunk_page(heap, p);
        heap->directory[index] = ZVI_HEAP_DIR_FIRST;
        p->next = heap->spare_pages;
        heap->spare_pages = p;
        ifree(heap, p->page);
    }
}

void ZVI_HeapFree(ZVI_heap *heap, uintptr_t address)
{
    Active guard(heap);
    if (guard)
        ifree(heap, address);
}

ZV_U32 ZVI_HeapMallocLeft(ZVI_heap *heap)
{
    if (heap->started == 0)
        return 0;
    uintptr_t left = 0;
    for (const ZVI_heap_run *r = heap->runs.next; r != nullptr; r = r->next)
        left += r->size;
    for (unsigned shift = ZVI_HEAP_MIN_SHIFT; shift <= ZVI_HEAP_MAX_SHIFT; ++shift)
        for (const ZVI_heap_page *p = chunk_list(heap, shift); p != nullptr; p = p->next)
            left += static_cast<uintptr_t>(p->free) * p->size;
    return static_cast<ZV_U32>(left);
}

void ZVI_HeapDump(ZVI_heap *heap)
{
    /* Walks the directory block by block and then the free runs; the walk
       reports nothing. */
    if (heap->started == 0)
        return;
    const uintptr_t *dir = heap->directory;
    for (uintptr_t i = ZVI_HEAP_DIR_BASE; i <= heap->last_index;) {
        uintptr_t next = i + 1;
        if (dir[i] == ZVI_HEAP_DIR_FREE || dir[i] == ZVI_HEAP_DIR_FIRST) {
            uintptr_t follow = dir[i] == ZVI_HEAP_DIR_FREE ? ZVI_HEAP_DIR_FREE : ZVI_HEAP_DIR_FOLLOW;
            while (next <= heap->last_index && dir[next] == follow)
                ++next;
        }
        i = next;
    }
    for (const ZVI_heap_run *r = heap->runs.next; r != nullptr; r = r->next) {
    }
}

/* ---- Private heaps ---------------------------------------------------- */

ZVI_heap *ZVI_PrivateMemoryInit(uintptr_t start, uintptr_t end)
{
    auto *heap = static_cast<ZVI_heap *>(std::calloc(1, sizeof(ZVI_heap)));
    if (heap == nullptr)
        return nullptr;
    ZVI_HeapSizing(heap, start, end);
    if (heap->pages != 0) {
        heap->page_records = static_cast<ZVI_heap_page *>(std::malloc(heap->pages * sizeof(ZVI_heap_page)));
        heap->run_records = static_cast<ZVI_heap_run *>(std::malloc(heap->pages * sizeof(ZVI_heap_run)));
        heap->directory = static_cast<uintptr_t *>(std::malloc(heap->directory_size * sizeof(uintptr_t)));
    }
    if (ZVI_HeapInit(heap) == 0) {
        ZVI_PrivateMemoryDone(heap);
        return nullptr;
    }
    return heap;
}

void ZVI_PrivateMemoryDone(ZVI_heap *heap)
{
    if (heap == nullptr)
        return;
    std::free(heap->directory);
    std::free(heap->run_records);
    std::free(heap->page_records);
    std::free(heap);
}

uintptr_t ZVI_PrivateMemoryAlloc(ZVI_heap *heap, ZV_U32 size, ZV_U32 align)
{
    if (heap == nullptr)
        return 0;
    /* The rounded size of a block is its alignment, so up to a page the larger
       of size and align gives both; beyond a page the run must be placed. */
    if (align > kPage)
        return ZVI_HeapMallocAligned(heap, size, align, 0);
    return ZVI_HeapMalloc(heap, align < size ? size : align);
}

void ZVI_PrivateMemoryFree(ZVI_heap *heap, uintptr_t address)
{
    if (heap != nullptr)
        ZVI_HeapFree(heap, address);
}

ZV_U32 ZVI_PrivateMemoryLeft(ZVI_heap *heap)
{
    return heap == nullptr ? 0 : ZVI_HeapMallocLeft(heap);
}

void ZVI_PrivateMemoryDump(ZVI_heap *heap)
{
    if (heap != nullptr)
        ZVI_HeapDump(heap);
}

} // extern "C"
