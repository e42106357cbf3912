// The heap hands out the same addresses whatever its bookkeeping costs: long
// random sequences of chunk and page requests, freed in random order, are
// played against a plain model of the lists (free runs sorted by address,
// first fit; chunk pages in list order, a page that gets its first chunk back
// placed by the forward walk), and every address must agree. The host tables
// and their side index are audited as the sequence goes.
#include <gtest/gtest.h>

#include <bit>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "core/memory/zvi_heap.h"
#include "support/heap_check.h"

namespace {

constexpr uintptr_t ORDER_PAGE = 4096;

/* The lists as plain containers, changed the obvious way. */
class Model {
public:
    Model(uintptr_t first, uintptr_t last) { runs_[first] = last; }

    uintptr_t malloc(ZV_U32 size)
    {
        if (size > 2048)
            return pages(((uintptr_t{size} + ORDER_PAGE - 1) / ORDER_PAGE) * ORDER_PAGE);
        const unsigned shift = size <= 32 ? 5 : static_cast<unsigned>(std::bit_width(size - 1));
        std::list<uintptr_t> &list = lists_[shift];
        if (list.empty()) {
            const uintptr_t page = pages(ORDER_PAGE);
            if (page == 0)
                return 0;
            blocks_.erase(page); /* a chunk page, not a block of pages */
            chunk_pages_[page] = ChunkPage{shift, std::vector<bool>(ORDER_PAGE >> shift, true), ZV_U32(ORDER_PAGE >> shift)};
            list.push_back(page);
        }
        const uintptr_t page = list.front();
        ChunkPage &p = chunk_pages_[page];
        ZV_U32 i = 0;
        while (!p.free[i])
            ++i;
        p.free[i] = false;
        if (--p.count == 0)
            list.pop_front();
        return page + (uintptr_t{i} << shift);
    }

    void free(uintptr_t address)
    {
        if (auto b = blocks_.find(address); b != blocks_.end()) {
            release(address, b->second);
            blocks_.erase(b);
            return;
        }
        const uintptr_t page = address & ~(ORDER_PAGE - 1);
        ChunkPage &p = chunk_pages_.at(page);
        p.free[(address - page) >> p.shift] = true;
        std::list<uintptr_t> &list = lists_[p.shift];
        if (++p.count == 1) {
            auto cur = list.begin();
            while (cur != list.end() && std::next(cur) != list.end() && *std::next(cur) < page)
                ++cur;
            list.insert(cur, page);
        } else if (p.count == p.free.size()) {
            list.remove(page);
            chunk_pages_.erase(page);
            release(page, ORDER_PAGE);
        }
    }

private:
    struct ChunkPage {
        unsigned shift;
        std::vector<bool> free;
        ZV_U32 count;
    };

    uintptr_t pages(uintptr_t length)
    {
        for (auto r = runs_.begin(); r != runs_.end(); ++r) {
            if (r->second - r->first < length)
                continue;
            const uintptr_t start = r->first, end = r->second;
            runs_.erase(r);
            if (end > start + length)
                runs_[start + length] = end;
            blocks_[start] = length;
            return start;
        }
        return 0;
    }
    void release(uintptr_t start, uintptr_t length)
    {
        uintptr_t end = start + length;
        if (auto next = runs_.find(end); next != runs_.end()) {
            end = next->second;
            runs_.erase(next);
        }
        auto after = runs_.lower_bound(start);
        if (after != runs_.begin() && std::prev(after)->second == start) {
            std::prev(after)->second = end;
            return;
        }
        runs_[start] = end;
    }

    std::map<uintptr_t, uintptr_t> runs_;   /* free runs: start -> end */
    std::map<uintptr_t, uintptr_t> blocks_; /* page blocks handed out: start -> length */
    std::map<uintptr_t, ChunkPage> chunk_pages_;
    std::list<uintptr_t> lists_[12];
};

struct Mix {
    const char *what;
    uintptr_t pages;     /* size of the heap */
    int page_percent;    /* share of requests above 2,048 bytes */
    ZV_U32 max_pages;    /* largest page request */
    size_t live;         /* blocks held before frees start to outnumber takes */
    ZV_U32 chunk;        /* every chunk request of this size; 0: any size */
};

TEST(HeapOrder, RandomSequencesHandOutWhatTheListsGive)
{
    const Mix mixes[] = {
        {"chunks of every class", 96, 0, 0, 3000, 0},
        {"pages only, many small holes", 256, 100, 5, 120, 0},
        {"chunks and pages, near full", 64, 20, 3, 400, 0},
        {"one chunk class, pages cycling", 160, 0, 0, 6000, 32},
    };
    for (const Mix &m : mixes) {
        SCOPED_TRACE(m.what);
        const uintptr_t base = 0x200000;
        const std::unique_ptr<ZVI_heap, void (*)(ZVI_heap *)> heap(ZVI_PrivateMemoryInit(base, base + m.pages * ORDER_PAGE),
                                                                   ZVI_PrivateMemoryDone);
        ZVI_heap *h = heap.get();
        ASSERT_NE(h, nullptr);
        Model model(h->first_page, h->last_page);
        std::mt19937 rng(static_cast<unsigned>(m.pages));
        std::vector<uintptr_t> live;
        for (int step = 0; step < 40000; ++step) {
            const bool take = live.size() < m.live / 2 || (live.size() < m.live && rng() % 2 == 0);
            if (take) {
                ZV_U32 size;
                if (m.chunk != 0)
                    size = m.chunk;
                else if (static_cast<int>(rng() % 100) < m.page_percent)
                    size = static_cast<ZV_U32>((1 + rng() % m.max_pages) * ORDER_PAGE - rng() % 2000);
                else
                    size = 1 + rng() % 2048;
                const uintptr_t got = ZVI_HeapMalloc(h, size);
                ASSERT_EQ(model.malloc(size), got) << "step " << step << ", " << size << " bytes";
                if (got != 0)
                    live.push_back(got);
            } else if (!live.empty()) {
                const size_t i = rng() % live.size();
                ZVI_HeapFree(h, live[i]);
                model.free(live[i]);
                live[i] = live.back();
                live.pop_back();
            }
            if (step % 997 == 0) {
                ASSERT_EQ(heapcheck::check(h), "") << "step " << step;
            }
        }
        for (uintptr_t a : live)
            ZVI_HeapFree(h, a);
        EXPECT_EQ(heapcheck::check(h), "");
        EXPECT_EQ(heapcheck::runs(h), (std::vector<heapcheck::Run>{{h->first_page, h->last_page}}));
    }
}

} // namespace
