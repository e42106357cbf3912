/*
 * Audits a page heap by reading its tables and cross-checking one against another, changing
 * nothing. The audit starts at the free-run list, then goes through the directory entry by entry,
 * counts the spare records, and ends with the side index. The order matters: later steps subtract,
 * index and dereference using values that earlier steps have already bounded. The first mismatch
 * ends the audit and its text is returned, so anything after it is unchecked.
 */
#include "heap_check.h"

#include <algorithm>
#include <bit>

namespace heapcheck {

namespace {

bool is_record(const ZVI_heap *h, uintptr_t entry)
{
    auto lo = reinterpret_cast<uintptr_t>(h->page_records);
    auto hi = reinterpret_cast<uintptr_t>(h->page_records + h->pages);
    return entry >= lo && entry < hi && (entry - lo) % sizeof(ZVI_heap_page) == 0;
}

// Counting stops at limit + 1, so a looped chain still returns, with a length too large for the
// record totals in check() to match.
template <typename T> size_t chain_length(const T *p, size_t limit)
{
    size_t n = 0;
    for (; p != nullptr && n <= limit; p = p->next)
        ++n;
    return n;
}

/* The in-order walk of a chunk-order tree, checking links and subtree maxima;
   false on a broken tree. */
bool walk_order(const ZVI_heap *h, ZV_U32 n, ZV_U32 parent, std::vector<const ZVI_heap_page *> &out,
                uintptr_t *max, size_t limit)
{
    *max = 0;
    // Node numbers are 1-based so that 0 can mean no child; an empty subtree reports a maximum of
    // 0.
    if (n == 0)
        return true;
    if (n > h->pages || out.size() > limit)
        return false;
    const ZVI_heap_order &o = h->index->order[n - 1];
    if (o.parent != parent)
        return false;
    uintptr_t left = 0, right = 0;
    if (!walk_order(h, o.left, n, out, &left, limit))
        return false;
    out.push_back(&h->page_records[n - 1]);
    if (!walk_order(h, o.right, n, out, &right, limit))
        return false;
    // Reading the children's priorities is in range here because the two walks above have rejected
    // numbers beyond h->pages. A child may equal its parent's priority but not be below it.
    if ((o.left != 0 && h->index->order[o.left - 1].priority < o.priority) ||
        (o.right != 0 && h->index->order[o.right - 1].priority < o.priority))
        return false;
    *max = std::max({left, right, h->page_records[n - 1].page});
    return o.max_page == *max;
}

/* The side index mirrors the lists: each run's length at its first page and
   nothing elsewhere, maxima right up the run tree, and per chunk size a tree
   whose in-order walk is the chunk list. */
std::string check_index(const ZVI_heap *h)
{
    const ZVI_heap_index *x = h->index;
    if (x == nullptr)
        return "no side index";
    std::vector<ZV_U32> leaf(x->leaves, 0);
    for (const ZVI_heap_run *r = h->runs.next; r != nullptr; r = r->next) {
        const uintptr_t i = (r->page - h->first_page) >> 12;
        leaf[i] = static_cast<ZV_U32>(r->size >> 12);
        if (x->run_at[i] != r)
            return "index names another record for a run";
    }
    for (ZV_U32 i = 0; i < x->leaves; ++i)
        if (x->run_tree[x->leaves + i] != leaf[i])
            return "index leaf " + std::to_string(i) + " differs from the runs";
    // The tree is an array with its root at 1 and the children of k at 2k and 2k + 1. With 4
    // leaves, leaf 2 sits at 6 and node 3 must hold the larger of entries 6 and 7.
    for (ZV_U32 k = x->leaves - 1; k >= 1; --k)
        if (x->run_tree[k] != std::max(x->run_tree[2 * k], x->run_tree[2 * k + 1]))
            return "index maximum " + std::to_string(k);
    for (unsigned shift = ZVI_HEAP_MIN_SHIFT; shift <= ZVI_HEAP_MAX_SHIFT; ++shift) {
        std::vector<const ZVI_heap_page *> listed, walked;
        for (auto *q = reinterpret_cast<const ZVI_heap_page *>(h->directory[shift]); q && listed.size() <= h->pages;
             q = q->next)
            listed.push_back(q);
        uintptr_t max = 0;
        if (!walk_order(h, x->roots[shift - ZVI_HEAP_MIN_SHIFT], 0, walked, &max, h->pages))
            return "chunk order tree of shift " + std::to_string(shift) + " broken";
        if (walked != listed)
            return "chunk order tree of shift " + std::to_string(shift) + " differs from its list";
    }
    return "";
}

} // namespace

// Relies on a null-terminated list, which check() establishes by counting. The list head embedded
// in the heap is skipped, so a heap with no free run gives an empty vector.
std::vector<Run> runs(const ZVI_heap *h)
{
    std::vector<Run> out;
    for (const ZVI_heap_run *r = h->runs.next; r != nullptr; r = r->next)
        out.push_back({r->page, r->end});
    return out;
}

std::string check(const ZVI_heap *h)
{
    const uintptr_t *dir = h->directory;
    const uintptr_t pages = h->pages;
    if (h->last_index != pages + ZVI_HEAP_DIR_BASE - 1)
        return "last index";
    for (unsigned i = 0; i < ZVI_HEAP_MIN_SHIFT; ++i)
        if (dir[i] != 0)
            return "directory head " + std::to_string(i) + " not 0";

    // Free runs: ascending, never touching, back links right, all pages free.
    uintptr_t run_pages = 0;
    size_t nruns = 0;
    // The embedded head counts as the first predecessor, so the first run must link back to it.
    const ZVI_heap_run *prev = &h->runs;
    for (const ZVI_heap_run *r = h->runs.next; r != nullptr; r = r->next) {
        // A run covers at least one page, so more runs than pages means the list repeats.
        if (++nruns > pages)
            return "run list loops";
        if (r->previous != prev)
            return "run back link";
        if (r->page < h->first_page || r->end > h->last_page || r->end <= r->page)
            return "run bounds";
        if (r->size != r->end - r->page || (r->page | r->end) % ZVI_HEAP_PAGE_SIZE != 0)
            return "run size";
        // Equality fails too: a run ending at 0x3000 followed by one starting there should be a
        // single run. The head has no range to compare.
        if (prev != &h->runs && prev->end >= r->page)
            return "runs touch or out of order";
        for (uintptr_t a = r->page; a < r->end; a += ZVI_HEAP_PAGE_SIZE)
            if (dir[(a >> 12) - h->origin] != ZVI_HEAP_DIR_FREE)
                return "page of a free run not marked free";
        run_pages += r->size >> 12;
        prev = r;
    }

    // Directory: pages marked free are exactly the run pages; 3 follows 2 or 3;
    // chunk-page records describe their own page with a consistent bitmap.
    uintptr_t free_pages = 0, chunk_pages = 0;
    for (uintptr_t i = ZVI_HEAP_DIR_BASE; i <= h->last_index; ++i) {
        uintptr_t e = dir[i];
        uintptr_t page = (i + h->origin) << 12;
        if (e == ZVI_HEAP_DIR_NONE)
            return "page entry 0";
        if (e == ZVI_HEAP_DIR_FREE)
            ++free_pages;
        else if (e == ZVI_HEAP_DIR_FOLLOW && (dir[i - 1] != ZVI_HEAP_DIR_FIRST && dir[i - 1] != ZVI_HEAP_DIR_FOLLOW))
            return "stray following page";
        else if (e > ZVI_HEAP_DIR_FOLLOW) {
            // Larger entries are record addresses, so this must pass before the entry is
            // dereferenced.
            if (!is_record(h, e))
                return "directory pointer outside the record table";
            auto *p = reinterpret_cast<const ZVI_heap_page *>(e);
            ++chunk_pages;
            // A shift of 5, for instance, needs a size of 32 and a total of 128 chunks.
            if (p->page != page || p->size != (1u << p->shift) || p->total != (4096u >> p->shift))
                return "chunk record geometry";
            unsigned bits = 0;
            for (auto w : p->bitmap)
                bits += std::popcount(w);
            // A set bit marks a free chunk. A page whose chunks are all free is rejected, since it
            // belongs in a free run instead.
            if (bits != p->free || p->free == p->total)
                return "chunk record free count";
            bool listed = false;
            for (auto *q = reinterpret_cast<const ZVI_heap_page *>(dir[p->shift]); q; q = q->next)
                listed |= q == p;
            if (listed != (p->free != 0))
                return "chunk record listed iff it has a free chunk";
        }
    }
    // Every run page was already found marked free and runs don't overlap, so equal counts prove
    // that no other page is marked free.
    if (free_pages != run_pages)
        return "free pages outside runs";
    // There are as many run records as pages, each either in the run list or spare; a sum off by
    // one reveals a leaked or doubly linked record.
    if (nruns + chain_length(h->spare_runs, pages) != pages)
        return "run records lost";
    if (chunk_pages + chain_length(h->spare_pages, pages) != pages)
        return "chunk-page records lost";
    return check_index(h);
}

} // namespace heapcheck
