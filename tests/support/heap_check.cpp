#include "heap_check.h"

#include <bit>

namespace heapcheck {

namespace {

bool is_record(const ZVI_heap *h, uintptr_t entry)
{
    auto lo = reinterpret_cast<uintptr_t>(h->page_records);
    auto hi = reinterpret_cast<uintptr_t>(h->page_records + h->pages);
    return entry >= lo && entry < hi && (entry - lo) % sizeof(ZVI_heap_page) == 0;
}

template <typename T> size_t chain_length(const T *p, size_t limit)
{
    size_t n = 0;
    for (; p != nullptr && n <= limit; p = p->next)
        ++n;
    return n;
}

} // namespace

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
    const ZVI_heap_run *prev = &h->runs;
    for (const ZVI_heap_run *r = h->runs.next; r != nullptr; r = r->next) {
        if (++nruns > pages)
            return "run list loops";
        if (r->previous != prev)
            return "run back link";
        if (r->page < h->first_page || r->end > h->last_page || r->end <= r->page)
            return "run bounds";
        if (r->size != r->end - r->page || (r->page | r->end) % ZVI_HEAP_PAGE_SIZE != 0)
            return "run size";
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
            if (!is_record(h, e))
                return "directory pointer outside the record table";
            auto *p = reinterpret_cast<const ZVI_heap_page *>(e);
            ++chunk_pages;
            if (p->page != page || p->size != (1u << p->shift) || p->total != (4096u >> p->shift))
                return "chunk record geometry";
            unsigned bits = 0;
            for (auto w : p->bitmap)
                bits += std::popcount(w);
            if (bits != p->free || p->free == p->total)
                return "chunk record free count";
            bool listed = false;
            for (auto *q = reinterpret_cast<const ZVI_heap_page *>(dir[p->shift]); q; q = q->next)
                listed |= q == p;
            if (listed != (p->free != 0))
                return "chunk record listed iff it has a free chunk";
        }
    }
    if (free_pages != run_pages)
        return "free pages outside runs";
    if (nruns + chain_length(h->spare_runs, pages) != pages)
        return "run records lost";
    if (chunk_pages + chain_length(h->spare_pages, pages) != pages)
        return "chunk-page records lost";
    return "";
}

} // namespace heapcheck
