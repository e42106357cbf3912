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
#include <sys/mman.h>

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

/* ---- side index: free runs by address ---------------------------------- */

/* The max-tree over the pages: leaf i holds the number of pages of the free
   run that starts at page i (0 where none starts). */
struct RunIndex {
    ZVI_heap *heap;
    ZV_U32 *t;
    ZV_U32 leaves;

    explicit RunIndex(ZVI_heap *h) : heap(h), t(h->index->run_tree), leaves(h->index->leaves) {}

    ZV_U32 leaf(uintptr_t address) const { return static_cast<ZV_U32>((address - heap->first_page) >> kShift); }

    void set(ZV_U32 i, ZV_U32 pages) const
    {
        ZV_U32 k = leaves + i;
        t[k] = pages;
        for (k >>= 1; k != 0; k >>= 1) {
            const ZV_U32 m = t[2 * k] > t[2 * k + 1] ? t[2 * k] : t[2 * k + 1];
            if (t[k] == m)
                break;
            t[k] = m;
        }
    }
    /* A run in the index (its record found by its first page). */
    void place(ZVI_heap_run *run) const
    {
        const ZV_U32 i = leaf(run->page);
        heap->index->run_at[i] = run;
        set(i, static_cast<ZV_U32>(run->size >> kShift));
    }
    void clear(uintptr_t page) const { set(leaf(page), 0); }

    /* The lowest run of at least `pages` pages: first fit. */
    ZVI_heap_run *first_fit(uintptr_t pages) const
    {
        if (t[1] < pages)
            return nullptr;
        ZV_U32 k = 1;
        while (k < leaves)
            k = t[2 * k] >= pages ? 2 * k : 2 * k + 1;
        return heap->index->run_at[k - leaves];
    }
    ZVI_heap_run *lowest_in(ZV_U32 k) const
    {
        while (k < leaves)
            k = t[2 * k] != 0 ? 2 * k : 2 * k + 1;
        return heap->index->run_at[k - leaves];
    }
    ZVI_heap_run *highest_in(ZV_U32 k) const
    {
        while (k < leaves)
            k = t[2 * k + 1] != 0 ? 2 * k + 1 : 2 * k;
        return heap->index->run_at[k - leaves];
    }
    /* The last run that starts below page i, and the first at or above it. */
    ZVI_heap_run *before(ZV_U32 i) const
    {
        for (ZV_U32 k = leaves + i; k > 1; k >>= 1)
            if ((k & 1) != 0 && t[k - 1] != 0)
                return highest_in(k - 1);
        return nullptr;
    }
    ZVI_heap_run *from(ZV_U32 i) const
    {
        ZV_U32 k = leaves + i;
        if (t[k] != 0)
            return heap->index->run_at[i];
        for (; k > 1; k >>= 1)
            if ((k & 1) == 0 && t[k + 1] != 0)
                return lowest_in(k + 1);
        return nullptr;
    }
};

/* ---- side index: chunk lists in list order ------------------------------- */

/* A treap per chunk size whose in-order walk is the chunk list; each node
   knows the highest page address below it. */
struct ChunkOrder {
    ZVI_heap *heap;
    unsigned shift;

    ZVI_heap_order &at(ZV_U32 n) const { return heap->index->order[n - 1]; }
    ZV_U32 id(const ZVI_heap_page *p) const { return static_cast<ZV_U32>(p - heap->page_records) + 1; }
    ZVI_heap_page *rec(ZV_U32 n) const { return n != 0 ? &heap->page_records[n - 1] : nullptr; }
    ZV_U32 &root() const { return heap->index->roots[shift - ZVI_HEAP_MIN_SHIFT]; }
    uintptr_t page(ZV_U32 n) const { return heap->page_records[n - 1].page; }
    uintptr_t max_of(ZV_U32 n) const { return n != 0 ? at(n).max_page : 0; }

    static ZV_U32 priority(ZV_U32 n)
    {
        /* A fixed mix of the record number: deterministic, and as good as
           random for the tree's balance. */
        ZV_U32 x = n * 0x9E3779B1u;
        x ^= x >> 16;
        x *= 0x85EBCA6Bu;
        x ^= x >> 13;
        return x;
    }
    void pull(ZV_U32 n) const
    {
        ZVI_heap_order &x = at(n);
        uintptr_t m = page(n);
        if (max_of(x.left) > m)
            m = max_of(x.left);
        if (max_of(x.right) > m)
            m = max_of(x.right);
        x.max_page = m;
    }
    void pull_up(ZV_U32 n) const
    {
        for (; n != 0; n = at(n).parent)
            pull(n);
    }
    void replace_child(ZV_U32 parent, ZV_U32 old_child, ZV_U32 new_child) const
    {
        if (parent == 0)
            root() = new_child;
        else if (at(parent).left == old_child)
            at(parent).left = new_child;
        else
            at(parent).right = new_child;
        if (new_child != 0)
            at(new_child).parent = parent;
    }
    /* n takes its parent's place; the in-order walk is unchanged. */
    void rotate_up(ZV_U32 n) const
    {
        const ZV_U32 p = at(n).parent;
        const ZV_U32 g = at(p).parent;
        if (at(p).left == n) {
            at(p).left = at(n).right;
            if (at(n).right != 0)
                at(at(n).right).parent = p;
            at(n).right = p;
        } else {
            at(p).right = at(n).left;
            if (at(n).left != 0)
                at(at(n).left).parent = p;
            at(n).left = p;
        }
        at(p).parent = n;
        replace_child(g, p, n);
        pull(p);
        pull(n);
    }
    ZV_U32 lowest(ZV_U32 n) const
    {
        while (n != 0 && at(n).left != 0)
            n = at(n).left;
        return n;
    }
    ZV_U32 highest(ZV_U32 n) const
    {
        while (n != 0 && at(n).right != 0)
            n = at(n).right;
        return n;
    }
    ZV_U32 previous(ZV_U32 n) const
    {
        if (at(n).left != 0)
            return highest(at(n).left);
        ZV_U32 p = at(n).parent;
        while (p != 0 && at(p).left == n) {
            n = p;
            p = at(p).parent;
        }
        return p;
    }
    ZV_U32 next(ZV_U32 n) const
    {
        if (at(n).right != 0)
            return lowest(at(n).right);
        ZV_U32 p = at(n).parent;
        while (p != 0 && at(p).right == n) {
            n = p;
            p = at(p).parent;
        }
        return p;
    }
    /* The first node of subtree n (in list order) whose page is >= address. */
    ZV_U32 first_at_least_in(ZV_U32 n, uintptr_t address) const
    {
        while (n != 0) {
            if (max_of(at(n).left) >= address)
                n = at(n).left;
            else if (page(n) >= address)
                return n;
            else
                n = max_of(at(n).right) >= address ? at(n).right : 0;
        }
        return 0;
    }
    /* The first node from n on (in list order) whose page is >= address. */
    ZV_U32 first_at_least_from(ZV_U32 n, uintptr_t address) const
    {
        if (page(n) >= address)
            return n;
        if (max_of(at(n).right) >= address)
            return first_at_least_in(at(n).right, address);
        for (ZV_U32 p = at(n).parent; p != 0; n = p, p = at(p).parent) {
            if (at(p).left != n)
                continue;
            if (page(p) >= address)
                return p;
            if (max_of(at(p).right) >= address)
                return first_at_least_in(at(p).right, address);
        }
        return 0;
    }
    /* Puts node n just before node x in list order (x == 0: n is the only one). */
    void insert_before(ZV_U32 n, ZV_U32 x) const
    {
        ZVI_heap_order &o = at(n);
        o.left = o.right = 0;
        o.priority = priority(n);
        o.max_page = page(n);
        if (x == 0) {
            o.parent = 0;
            root() = n;
            return;
        }
        if (at(x).left == 0) {
            at(x).left = n;
            o.parent = x;
        } else {
            const ZV_U32 y = highest(at(x).left);
            at(y).right = n;
            o.parent = y;
        }
        pull_up(o.parent);
        while (o.parent != 0 && o.priority < at(o.parent).priority)
            rotate_up(n);
    }
    void erase(ZV_U32 n) const
    {
        while (at(n).left != 0 && at(n).right != 0) {
            const ZV_U32 l = at(n).left, r = at(n).right;
            rotate_up(at(l).priority < at(r).priority ? l : r);
        }
        const ZV_U32 child = at(n).left != 0 ? at(n).left : at(n).right;
        const ZV_U32 parent = at(n).parent;
        replace_child(parent, n, child);
        pull_up(parent);
    }
};

void mark_block(ZVI_heap *heap, uintptr_t address, uintptr_t length)
{
    uintptr_t index = dir_index(heap, address);
    heap->directory[index] = ZVI_HEAP_DIR_FIRST;
    for (uintptr_t n = length >> kShift; n > 1; --n)
        heap->directory[++index] = ZVI_HEAP_DIR_FOLLOW;
}

/* Out of the run list (the caller takes it out of the index). */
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
    const RunIndex index(heap);
    uintptr_t lead = address - run->page;
    uintptr_t trail = run->end - (address + length);
    if (lead == 0 && trail == 0) {
        index.clear(run->page);
        unlink_run(heap, run);
    } else if (lead == 0) {
        index.clear(run->page);
        run->page += length;
        run->size -= length;
        index.place(run);
    } else if (trail == 0) {
        run->end = address;
        run->size = lead;
        index.place(run);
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
        index.place(run);
        index.place(rest);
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

/* Returns the page block that starts at directory entry `index` to the run
   list. The run the list walk would stop at (the first whose end is not below
   the block, or the last) is found through the index. */
void release_pages(ZVI_heap *heap, uintptr_t index, uintptr_t address)
{
    uintptr_t *dir = heap->directory;
    uintptr_t pages = 1;
    dir[index] = ZVI_HEAP_DIR_FREE;
    for (uintptr_t i = index + 1; i <= heap->last_index && dir[i] == ZVI_HEAP_DIR_FOLLOW; ++i, ++pages)
        dir[i] = ZVI_HEAP_DIR_FREE;
    uintptr_t length = pages << kShift;
    uintptr_t tail = address + length;
    const RunIndex runs(heap);

    ZVI_heap_run *fresh = heap->spare_runs;
    auto take_fresh = [&]() -> bool {
        if (fresh == nullptr)
            return false;
        heap->spare_runs = fresh->next;
        fresh->page = address;
        fresh->end = tail;
        fresh->size = length;
        return true;
    };

    if (heap->runs.next == nullptr) {
        if (!take_fresh())
            return;
        fresh->next = nullptr;
        fresh->previous = &heap->runs;
        heap->runs.next = fresh;
        runs.place(fresh);
        return;
    }
    const ZV_U32 at = runs.leaf(address);
    ZVI_heap_run *below = runs.before(at);
    ZVI_heap_run *r = below != nullptr && below->end >= address ? below : runs.from(at);
    if (r == nullptr)
        r = below;

    if (tail < r->page) {
        if (!take_fresh())
            return;
        fresh->next = r;
        fresh->previous = r->previous;
        r->previous->next = fresh;
        r->previous = fresh;
        runs.place(fresh);
    } else if (r->end == address) {
        r->end += length;
        r->size += length;
        ZVI_heap_run *next = r->next;
        if (next != nullptr && r->end == next->page) {
            r->end = next->end;
            r->size += next->size;
            runs.clear(next->page);
            unlink_run(heap, next);
        }
        runs.place(r);
    } else if (tail == r->page) {
        runs.clear(r->page);
        r->page = address;
        r->size += length;
        runs.place(r);
    } else if (r->next == nullptr && r->end < address) {
        if (!take_fresh())
            return;
        fresh->next = nullptr;
        fresh->previous = r;
        r->next = fresh;
        runs.place(fresh);
    }
    /* else: the freed pages overlap a free run; the list is inconsistent and
       is left as it is. */
}

/* Off its chunk list (the record before it found through the index). */
void unlink_chunk_page(ZVI_heap *heap, ZVI_heap_page *page)
{
    const ChunkOrder order{heap, page->shift};
    const ZV_U32 n = order.id(page);
    ZVI_heap_page *before = order.rec(order.previous(n));
    if (before == nullptr)
        set_chunk_list(heap, page->shift, page->next);
    else
        before->next = page->next;
    order.erase(n);
    page->next = nullptr;
}

/* A page that had no free chunk goes back on its chunk list: step forward
   while the next record's page is lower, then go before the current one.
   The index finds where that walk stops: the record before the first record
   after the head whose page is not lower (or the last record). */
void insert_chunk_page(ZVI_heap *heap, ZVI_heap_page *page)
{
    const unsigned shift = page->shift;
    const ChunkOrder order{heap, shift};
    const ZV_U32 n = order.id(page);
    const ZV_U32 head = order.lowest(order.root());
    if (head == 0) {
        page->next = nullptr;
        set_chunk_list(heap, shift, page);
        order.insert_before(n, 0);
        return;
    }
    const ZV_U32 second = order.next(head);
    const ZV_U32 stop = second != 0 ? order.first_at_least_from(second, page->page) : 0;
    const ZV_U32 cur = stop != 0 ? order.previous(stop) : order.highest(order.root());
    ZVI_heap_page *before = order.rec(order.previous(cur));
    page->next = order.rec(cur);
    if (before == nullptr)
        set_chunk_list(heap, shift, page);
    else
        before->next = page;
    order.insert_before(n, cur);
}

uintptr_t malloc_chunk(ZVI_heap *heap, ZV_U32 size)
{
    unsigned shift = chunk_shift(size);
    const ChunkOrder order{heap, shift};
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
        order.insert_before(order.id(p), 0);
    }
    unsigned word = 0;
    while (p->bitmap[word] == 0)
        ++word;
    unsigned bit = static_cast<unsigned>(std::countr_zero(p->bitmap[word]));
    p->bitmap[word] &= ~(1u << bit);
    if (--p->free == 0) {
        set_chunk_list(heap, shift, p->next);
        p->next = nullptr;
        order.erase(order.id(p));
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

void *ZVI_paged_calloc(size_t size)
{
    if (size == 0)
        return nullptr;
#ifdef MADV_HUGEPAGE
    constexpr size_t kLarge = size_t{1} << 21;
    if (const size_t rounded = (size + kLarge - 1) & ~(kLarge - 1); size >= kLarge && rounded >= size)
        if (void *p = std::aligned_alloc(kLarge, rounded)) {
            (void)madvise(p, rounded, MADV_HUGEPAGE); /* advice only: small pages serve as well */
            std::memset(p, 0, size);
            return p;
        }
#endif
    void *p = std::calloc(size, 1);
    /* Zeroed memory is otherwise only mapped at its first write: one write
       per page (a page is at least this size) maps it now. */
    for (size_t at = 0; p && at < size; at += 4096)
        static_cast<volatile unsigned char *>(p)[at] = 0;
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

ZV_U32 ZVI_HeapIndexLeaves(uintptr_t pages)
{
    ZV_U32 leaves = 1;
    while (leaves < pages)
        leaves <<= 1;
    return leaves;
}

uintptr_t ZVI_HeapInit(ZVI_heap *heap)
{
    if (heap == nullptr || heap->page_records == nullptr || heap->run_records == nullptr ||
        heap->directory == nullptr || heap->first_page == 0 || heap->pages == 0)
        return 0;
    ZVI_heap_index *index = heap->index;
    if (index == nullptr || index->run_tree == nullptr || index->run_at == nullptr || index->order == nullptr ||
        index->leaves < heap->pages)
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

    std::memset(index->run_tree, 0, 2 * sizeof(ZV_U32) * index->leaves);
    std::memset(index->roots, 0, sizeof index->roots);
    RunIndex(heap).place(run);
    heap->active = 0;
    ++heap->started;
    return heap->first_page;
}

uintptr_t malloc_pages(ZVI_heap *heap, ZV_U32 size)
{
    uintptr_t length = page_length(size);
    if (length == 0 || heap->started == 0 || suicide != 0)
        return 0;
    /* First fit, lowest address first: the index finds the run the walk of
       the list would stop at. */
    ZVI_heap_run *r = RunIndex(heap).first_fit(length >> kShift);
    return r != nullptr ? carve(heap, r, r->page, length) : 0;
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
    if (heap->pages != 0 && heap->pages <= 0x80000000u) {
        heap->page_records = static_cast<ZVI_heap_page *>(std::malloc(heap->pages * sizeof(ZVI_heap_page)));
        heap->run_records = static_cast<ZVI_heap_run *>(std::malloc(heap->pages * sizeof(ZVI_heap_run)));
        heap->directory = static_cast<uintptr_t *>(std::malloc(heap->directory_size * sizeof(uintptr_t)));
        auto *index = static_cast<ZVI_heap_index *>(std::calloc(1, sizeof(ZVI_heap_index)));
        if (index != nullptr) {
            index->leaves = ZVI_HeapIndexLeaves(heap->pages);
            index->run_tree = static_cast<ZV_U32 *>(std::malloc(2 * sizeof(ZV_U32) * index->leaves));
            index->run_at = static_cast<ZVI_heap_run **>(std::malloc(sizeof(ZVI_heap_run *) * index->leaves));
            index->order = static_cast<ZVI_heap_order *>(std::malloc(sizeof(ZVI_heap_order) * heap->pages));
        }
        heap->index = index;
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
    if (heap->index != nullptr) {
        std::free(heap->index->order);
        std::free(heap->index->run_at);
        std::free(heap->index->run_tree);
        std::free(heap->index);
    }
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
