// The page-and-chunk heap: geometry, chunk classes, merging, ignored frees,
// alignment, exhaustion, and that the managed range is never touched.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "core/memory/zvi_heap.h"
#include "support/heap_check.h"

namespace {

constexpr uintptr_t K = 1024;
constexpr uintptr_t PAGE = 4096;

// A private heap over [start, end) that is given back at the end of the test.
struct Heap {
    ZVI_heap *h;
    Heap(uintptr_t start, uintptr_t end) : h(ZVI_PrivateMemoryInit(start, end)) {}
    ~Heap() { ZVI_PrivateMemoryDone(h); }
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;
    ZVI_heap *operator->() const { return h; }
    uintptr_t entry(uintptr_t address) const { return h->directory[(address >> 12) - h->origin]; }
    const ZVI_heap_page *chunk_page(uintptr_t address) const
    {
        uintptr_t e = entry(address);
        return e > ZVI_HEAP_DIR_FOLLOW ? reinterpret_cast<const ZVI_heap_page *>(e) : nullptr;
    }
};

#define EXPECT_CONSISTENT(heap) EXPECT_EQ(heapcheck::check((heap).h), "")

TEST(DirtyMalloc, FillsEveryByteWithEE)
{
    for (size_t size : {size_t{1}, size_t{8}, size_t{4097}}) {
        auto *p = static_cast<unsigned char *>(ZVI_dirty_malloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(std::all_of(p, p + size, [](unsigned char c) { return c == 0xEE; })) << size;
        std::free(p);
    }
}

// ---- Geometry ------------------------------------------------------------

struct Geometry {
    uintptr_t start, end;
    uintptr_t first, last, pages;
};

TEST(HeapGeometry, SizingAndDirectoryIndices)
{
    const Geometry table[] = {
        {6 * K, 24 * K, 8 * K, 24 * K, 4},
        {8 * K, 24 * K, 8 * K, 24 * K, 4},
        {8 * K + 1, 24 * K - 1, 12 * K, 20 * K, 2},
        {0x40000000, 0x40100000, 0x40000000, 0x40100000, 256},
        {0x10000, 0x11000, 0x10000, 0x11000, 1},
    };
    for (const auto &g : table) {
        SCOPED_TRACE(testing::Message() << std::hex << g.start << "-" << g.end);
        ZVI_heap sized{};
        EXPECT_EQ(ZVI_HeapSizing(&sized, g.start, g.end), g.pages + 12);
        EXPECT_EQ(sized.first_page, g.first);
        EXPECT_EQ(sized.last_page, g.last);
        EXPECT_EQ(sized.pages, g.pages);

        Heap heap(g.start, g.end);
        ASSERT_NE(heap.h, nullptr);
        EXPECT_EQ(heap->started, 1u);
        EXPECT_EQ(heap->directory_size, g.pages + 12);
        EXPECT_EQ(heap->last_index, g.pages + 11);
        for (uintptr_t i = 0; i < 12; ++i)
            EXPECT_EQ(heap->directory[i], 0u) << i;
        for (uintptr_t a = g.first; a < g.last; a += PAGE) {
            EXPECT_EQ((a >> 12) - heap->origin, 12 + (a - g.first) / PAGE);
            EXPECT_EQ(heap.entry(a), ZVI_HEAP_DIR_FREE);
        }
        EXPECT_EQ(heapcheck::runs(heap.h), (std::vector<heapcheck::Run>{{g.first, g.last}}));
        EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), g.last - g.first);
        EXPECT_CONSISTENT(heap);
    }
}

TEST(HeapGeometry, RangesWithoutAPageOrAtZeroAreRefused)
{
    const std::pair<uintptr_t, uintptr_t> table[] = {
        {0, 64 * K},            // 0 is "no memory": no range may start there
        {6 * K, 7 * K},         // no whole page inside
        {8 * K, 8 * K},         // empty
        {24 * K, 8 * K},        // reversed
        {UINTPTR_MAX - 100, UINTPTR_MAX},  // rounding up wraps
    };
    for (auto [start, end] : table) {
        EXPECT_EQ(ZVI_PrivateMemoryInit(start, end), nullptr) << std::hex << start << "-" << end;
        ZVI_heap h{};
        ZVI_HeapSizing(&h, start, end);
        EXPECT_EQ(ZVI_HeapInit(&h), 0u);
        EXPECT_EQ(h.started, 0u);
    }
}

// ---- Chunk classes -----------------------------------------------------

TEST(HeapChunks, RequestSizeChoosesTheClass)
{
    struct Case {
        ZV_U32 size;
        ZV_U32 block;  // chunk size, or a multiple of 4,096 for page blocks
    };
    const Case table[] = {
        {0, 32},     {1, 32},     {32, 32},      {33, 64},      {64, 64},       {65, 128},
        {1024, 1024}, {1025, 2048}, {2048, 2048}, {2049, 4096},  {4096, 4096}, {4097, 8192},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.size);
        Heap heap(0x100000, 0x110000);
        uintptr_t a = ZVI_HeapMalloc(heap.h, c.size);
        ASSERT_NE(a, 0u);
        EXPECT_EQ(a % c.block, 0u);
        if (c.block < PAGE) {
            const ZVI_heap_page *p = heap.chunk_page(a);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->size, c.block);
            EXPECT_EQ(p->total, PAGE / c.block);
            EXPECT_EQ(p->free, PAGE / c.block - 1);
            EXPECT_EQ(heap->directory[p->shift], reinterpret_cast<uintptr_t>(p));  // head of its list
            EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), 15 * PAGE + (PAGE - c.block));
        } else {
            EXPECT_EQ(heap.entry(a), ZVI_HEAP_DIR_FIRST);
            for (uintptr_t o = PAGE; o < c.block; o += PAGE)
                EXPECT_EQ(heap.entry(a + o), ZVI_HEAP_DIR_FOLLOW);
            EXPECT_EQ(heap.entry(a + c.block), ZVI_HEAP_DIR_FREE);
            EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), 16 * PAGE - c.block);
        }
        EXPECT_CONSISTENT(heap);
    }
}

TEST(HeapChunks, ChunksOfAPageComeOutInOrderAndFillIt)
{
    Heap heap(0x100000, 0x102000);  // two pages
    for (unsigned i = 0; i < 128; ++i)
        EXPECT_EQ(ZVI_HeapMalloc(heap.h, 20), 0x100000 + 32 * i);
    // The full page left its list; the next chunk opens the second page.
    EXPECT_EQ(heap->directory[5], 0u);
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, 20), 0x101000u);
    EXPECT_CONSISTENT(heap);
    // Freeing one chunk of the full page puts it back on its list.
    ZVI_HeapFree(heap.h, 0x100000 + 32 * 77);
    EXPECT_EQ(heap.chunk_page(0x100000)->free, 1);
    EXPECT_CONSISTENT(heap);
    EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), 32u + 127 * 32);
}

TEST(HeapChunks, LastChunkFreedReturnsThePage)
{
    Heap heap(0x100000, 0x104000);
    uintptr_t a = ZVI_HeapMalloc(heap.h, 100);
    uintptr_t b = ZVI_HeapMalloc(heap.h, 100);
    EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), 3 * PAGE + 30 * 128);
    ZVI_HeapFree(heap.h, a);
    EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), 3 * PAGE + 31 * 128);
    ZVI_HeapFree(heap.h, b);
    EXPECT_EQ(heap.entry(a), ZVI_HEAP_DIR_FREE);
    EXPECT_EQ(heap->directory[7], 0u);
    EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), 4 * PAGE);  // whole pages again, no chunks
    EXPECT_EQ(heapcheck::runs(heap.h), (std::vector<heapcheck::Run>{{0x100000, 0x104000}}));
    EXPECT_CONSISTENT(heap);
}

// ---- Releases that are ignored ------------------------------------------

TEST(HeapFree, BadAddressesLeaveTheHeapUnchanged)
{
    Heap heap(0x100000, 0x110000);
    uintptr_t chunk = ZVI_HeapMalloc(heap.h, 64);
    uintptr_t second = ZVI_HeapMalloc(heap.h, 64);
    uintptr_t pages = ZVI_HeapMalloc(heap.h, 3 * PAGE);
    ASSERT_EQ(second, chunk + 64);
    ZVI_HeapFree(heap.h, second);
    const ZV_U32 left = ZVI_HeapMallocLeft(heap.h);
    const auto runs = heapcheck::runs(heap.h);
    const ZVI_heap_page before = *heap.chunk_page(chunk);

    const uintptr_t table[] = {
        0,                 // no address
        chunk + 64,        // freed twice
        chunk + 8,         // inside a chunk
        pages + 16,        // inside the first page of a page block
        pages + PAGE,      // a following page of a block
        pages + 3 * PAGE,  // a free page
        0x0FF000,          // below the range
        0x110000,          // just past it
        0x80000000,        // far away
    };
    for (uintptr_t a : table) {
        ZVI_HeapFree(heap.h, a);
        EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), left) << std::hex << a;
        EXPECT_EQ(heapcheck::runs(heap.h), runs) << std::hex << a;
        const ZVI_heap_page *now = heap.chunk_page(chunk);
        ASSERT_NE(now, nullptr) << std::hex << a;
        EXPECT_EQ(std::memcmp(now, &before, sizeof before), 0) << std::hex << a;
    }
    EXPECT_CONSISTENT(heap);
    ZVI_HeapFree(heap.h, chunk);
    ZVI_HeapFree(heap.h, pages);
    EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), 16 * PAGE);
}

// ---- Merging of free runs -------------------------------------------------

TEST(HeapRuns, ThreeAdjacentBlocksMergeInEveryOrder)
{
    // Blocks A B C sit between a live guard block and the free remainder of
    // the range, so each order runs a different merge: insert before a run,
    // grow a run upwards (absorbing the next), grow a run downwards.
    int order[] = {0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        Heap heap(0x100000, 0x110000);
        uintptr_t guard = ZVI_HeapMalloc(heap.h, PAGE);
        uintptr_t block[3];
        for (auto &b : block)
            b = ZVI_HeapMalloc(heap.h, 2 * PAGE);
        EXPECT_EQ(guard, 0x100000u);
        EXPECT_EQ(block[2], 0x105000u);
        for (int i : order) {
            ZVI_HeapFree(heap.h, block[i]);
            EXPECT_CONSISTENT(heap);
        }
        EXPECT_EQ(heapcheck::runs(heap.h), (std::vector<heapcheck::Run>{{0x101000, 0x110000}}));
        ZVI_HeapFree(heap.h, guard);
        EXPECT_EQ(heapcheck::runs(heap.h), (std::vector<heapcheck::Run>{{0x100000, 0x110000}}));
        EXPECT_CONSISTENT(heap);
    } while (std::next_permutation(order, order + 3));
}

TEST(HeapRuns, FreeOnTheFullHeapAppendsAndInsertsRuns)
{
    Heap heap(0x100000, 0x104000);
    uintptr_t a[4];
    for (auto &x : a)
        x = ZVI_HeapMalloc(heap.h, PAGE);
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, 1), 0u);  // nothing left for a chunk page
    EXPECT_EQ(heap->runs.next, nullptr);
    ZVI_HeapFree(heap.h, a[2]);  // only run
    ZVI_HeapFree(heap.h, a[0]);  // before it
    EXPECT_EQ(heapcheck::runs(heap.h), (std::vector<heapcheck::Run>{{a[0], a[0] + PAGE}, {a[2], a[2] + PAGE}}));
    EXPECT_CONSISTENT(heap);
    ZVI_HeapFree(heap.h, a[1]);  // joins both neighbours
    EXPECT_EQ(heapcheck::runs(heap.h), (std::vector<heapcheck::Run>{{a[0], a[2] + PAGE}}));
    ZVI_HeapFree(heap.h, a[3]);
    EXPECT_EQ(heapcheck::runs(heap.h), (std::vector<heapcheck::Run>{{0x100000, 0x104000}}));
    EXPECT_CONSISTENT(heap);
}

TEST(HeapRuns, PageRequestsAreFirstFitLowestAddress)
{
    Heap heap(0x100000, 0x110000);
    uintptr_t b[8];
    for (auto &x : b)
        x = ZVI_HeapMalloc(heap.h, PAGE);
    ZVI_HeapFree(heap.h, b[5]);  // one-page hole
    ZVI_HeapFree(heap.h, b[1]);
    ZVI_HeapFree(heap.h, b[2]);  // two-page hole, lower
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, PAGE), b[1]);       // lowest fitting run
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, 2 * PAGE), b[7] + PAGE);  // neither hole fits
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, PAGE), b[2]);
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, PAGE), b[5]);  // exact fit unlinks the run
    EXPECT_CONSISTENT(heap);
}

// ---- Exhaustion -------------------------------------------------------

TEST(HeapExhaustion, EveryKindRunsOutAndRecovers)
{
    Heap heap(0x100000, 0x104000);  // four pages
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, 5 * PAGE), 0u);
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, 0xFFFFF000u), 0u);
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, 0xFFFFFFFFu), 0u);
    std::vector<uintptr_t> got;
    for (uintptr_t a; (a = ZVI_HeapMalloc(heap.h, 1)) != 0;)
        got.push_back(a);
    EXPECT_EQ(got.size(), 4u * 128);
    EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), 0u);
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, 2048), 0u);
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, PAGE), 0u);
    EXPECT_CONSISTENT(heap);
    for (size_t i = 0; i < 128; ++i)  // empties the first page
        ZVI_HeapFree(heap.h, got[i]);
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, PAGE), 0x100000u);
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, PAGE), 0u);
    EXPECT_CONSISTENT(heap);
    ZVI_HeapFree(heap.h, 0x100000);
    for (size_t i = 128; i < got.size(); ++i)
        ZVI_HeapFree(heap.h, got[i]);
    EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), 4 * PAGE);
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, 4 * PAGE), 0x100000u);
    EXPECT_CONSISTENT(heap);
}

// ---- Alignment --------------------------------------------------------

TEST(HeapAlignment, PrivateHeapHonoursTheAlignment)
{
    struct Case {
        ZV_U32 size, align;
        uintptr_t block;  // rounded size the heap hands out
    };
    const Case table[] = {
        {100, 1024, 1024}, {3000, 64, PAGE}, {100, 1, 128},    {100, 0, 128},   {16, 64, 64},
        {100, 8192, PAGE}, {5000, 8192, 2 * PAGE}, {10000, 8192, 3 * PAGE}, {1, 65536, PAGE},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(testing::Message() << c.size << " align " << c.align);
        Heap heap(0x101000, 0x140000);  // first page only 4 KiB aligned
        ZVI_HeapMalloc(heap.h, PAGE);   // and the free run starts one page later
        uintptr_t a = ZVI_PrivateMemoryAlloc(heap.h, c.size, c.align);
        ASSERT_NE(a, 0u);
        if (c.align > 1) {
            EXPECT_EQ(a % c.align, 0u);
        }
        if (c.block >= PAGE) {
            EXPECT_EQ(heap.entry(a), ZVI_HEAP_DIR_FIRST);
            EXPECT_EQ(heap.entry(a + c.block), ZVI_HEAP_DIR_FREE);
        } else {
            EXPECT_EQ(heap.chunk_page(a)->size, c.block);
        }
        EXPECT_CONSISTENT(heap);
        ZVI_PrivateMemoryFree(heap.h, a);
        EXPECT_CONSISTENT(heap);
        EXPECT_EQ(ZVI_PrivateMemoryLeft(heap.h), 0x3F000 - PAGE);
    }
}

TEST(HeapAlignment, LargeAlignmentSplitsARunAndFreeMergesItBack)
{
    Heap heap(0x101000, 0x121000);
    uintptr_t a = ZVI_HeapMallocAligned(heap.h, 3 * PAGE, 0x8000, 0);
    EXPECT_EQ(a, 0x108000u);
    EXPECT_EQ(heapcheck::runs(heap.h),
              (std::vector<heapcheck::Run>{{0x101000, 0x108000}, {0x10B000, 0x121000}}));
    EXPECT_CONSISTENT(heap);
    // The alignment is counted from an offset (a bank's host offset); this
    // block splits the lower run in three.
    uintptr_t b = ZVI_HeapMallocAligned(heap.h, PAGE, 0x10000, 0x5000);
    EXPECT_EQ(b, 0x105000u);
    EXPECT_EQ(heapcheck::runs(heap.h), (std::vector<heapcheck::Run>{
                                           {0x101000, 0x105000}, {0x106000, 0x108000}, {0x10B000, 0x121000}}));
    EXPECT_CONSISTENT(heap);
    // Not a power of two, or an offset that no page can meet: nothing.
    EXPECT_EQ(ZVI_HeapMallocAligned(heap.h, PAGE, 0x3000, 0), 0u);
    EXPECT_EQ(ZVI_HeapMallocAligned(heap.h, PAGE, 0x2000, 0x800), 0u);
    EXPECT_EQ(ZVI_HeapMallocAligned(heap.h, 64, 256, 0x80), 0u);
    // No run can hold the aligned block: nothing, and nothing changes.
    EXPECT_EQ(ZVI_HeapMallocAligned(heap.h, PAGE, 0x100000, 0x80000), 0u);
    EXPECT_EQ(ZVI_HeapMallocAligned(heap.h, 0x20000, 0x10000, 0), 0u);
    EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), 0x20000 - 4 * PAGE);
    ZVI_HeapFree(heap.h, a);
    ZVI_HeapFree(heap.h, b);
    EXPECT_EQ(heapcheck::runs(heap.h), (std::vector<heapcheck::Run>{{0x101000, 0x121000}}));
    EXPECT_CONSISTENT(heap);
}

// ---- Guards -----------------------------------------------------------

TEST(HeapGuard, ReentryIsTurnedAway)
{
    Heap heap(0x100000, 0x104000);
    uintptr_t a = ZVI_HeapMalloc(heap.h, PAGE);
    heap->active = 1;  // as if interrupted inside an operation
    EXPECT_EQ(ZVI_HeapMalloc(heap.h, 32), 0u);
    EXPECT_EQ(ZVI_HeapMallocAligned(heap.h, PAGE, 0x2000, 0), 0u);
    ZVI_HeapFree(heap.h, a);
    EXPECT_EQ(heap.entry(a), ZVI_HEAP_DIR_FIRST);
    heap->active = 0;
    ZVI_HeapFree(heap.h, a);
    EXPECT_EQ(heap.entry(a), ZVI_HEAP_DIR_FREE);
}

TEST(HeapGuardDeathTest, AllocationOnAnUnstartedHeapStopsEveryHeap)
{
    // The flag lasts for the process, so the check runs in a child.
    EXPECT_EXIT(
        {
            Heap good(0x100000, 0x104000);
            uintptr_t kept = ZVI_HeapMalloc(good.h, PAGE);
            ZVI_heap never{};
            bool ok = kept != 0 && ZVI_HeapMalloc(&never, 32) == 0 && ZVI_HeapMalloc(good.h, 32) == 0 &&
                      ZVI_PrivateMemoryAlloc(good.h, PAGE, 0) == 0;
            ZVI_HeapFree(good.h, kept);  // ignored
            ok = ok && good.entry(kept) == ZVI_HEAP_DIR_FIRST;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(PrivateHeap, NullHeapIsHarmless)
{
    EXPECT_EQ(ZVI_PrivateMemoryAlloc(nullptr, 64, 64), 0u);
    ZVI_PrivateMemoryFree(nullptr, 0x1000);
    EXPECT_EQ(ZVI_PrivateMemoryLeft(nullptr), 0u);
    ZVI_PrivateMemoryDump(nullptr);
    ZVI_PrivateMemoryDone(nullptr);
}

// ---- The managed range is never touched -----------------------------------

// Random traffic against a model of the live blocks: blocks stay inside the
// range, aligned to their rounded size, never overlap, and the free count
// matches. Run over memory that faults on any access.
void exercise(uintptr_t start, uintptr_t end, unsigned seed)
{
    Heap heap(start, end);
    ASSERT_NE(heap.h, nullptr);
    const uintptr_t total = ZVI_HeapMallocLeft(heap.h);
    std::mt19937 rng(seed);
    std::map<uintptr_t, uintptr_t> live;  // address -> rounded size
    uintptr_t used = 0;
    auto rounded = [](ZV_U32 s) -> uintptr_t {
        if (s > 2048)
            return (s + PAGE - 1) & ~(PAGE - 1);
        uintptr_t c = 32;
        while (c < s)
            c <<= 1;
        return c;
    };
    for (int step = 0; step < 20000; ++step) {
        bool alloc = live.empty() || rng() % 100 < 55;
        if (alloc) {
            ZV_U32 size = rng() % 4 == 0 ? rng() % (6 * PAGE) : rng() % 2100;
            uintptr_t a = ZVI_HeapMalloc(heap.h, size);
            if (a == 0)
                continue;
            uintptr_t r = rounded(size);
            ASSERT_GE(a, heap->first_page);
            ASSERT_LE(a + r, heap->last_page);
            ASSERT_EQ(a % std::min<uintptr_t>(r, PAGE), 0u);
            auto next = live.lower_bound(a);
            ASSERT_TRUE(next == live.end() || next->first >= a + r) << "overlap";
            ASSERT_TRUE(next == live.begin() || std::prev(next)->first + std::prev(next)->second <= a) << "overlap";
            live[a] = r;
            used += r;
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            ZVI_HeapFree(heap.h, it->first);
            used -= it->second;
            live.erase(it);
        }
        if (step % 1000 == 0) {
            ASSERT_EQ(heapcheck::check(heap.h), "") << "step " << step;
        }
    }
    // Free chunks of partly used pages count as left, used ones do not.
    EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), total - used);
    for (auto [a, r] : live)
        ZVI_HeapFree(heap.h, a);
    EXPECT_EQ(ZVI_HeapMallocLeft(heap.h), total);
    EXPECT_EQ(heapcheck::runs(heap.h), (std::vector<heapcheck::Run>{{heap->first_page, heap->last_page}}));
    EXPECT_CONSISTENT(heap);
}

TEST(HeapUntouched, RangeThatFaultsOnAnyAccess)
{
    const size_t len = 1 << 20;
    void *p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto base = reinterpret_cast<uintptr_t>(p);
    exercise(base, base + len, 1);
    munmap(p, len);
}

TEST(HeapUntouched, UnmappedAddresses)
{
    // Reserve-and-release proves nothing is mapped there in this process.
    void *probe = mmap(reinterpret_cast<void *>(0x40000000), 0x100000, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (probe != reinterpret_cast<void *>(0x40000000)) {
        if (probe != MAP_FAILED)
            munmap(probe, 0x100000);
        GTEST_SKIP() << "0x40000000 is in use in this process";
    }
    munmap(probe, 0x100000);
    exercise(0x40000000, 0x40100000, 2);
}

} // namespace
