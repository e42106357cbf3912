// The veneer and BSP heaps behind the registry's heap descriptor, and the
// application's host memory under the registry lock.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>

#include "core/memory/zvi_heap.h"
#include "registry/driver_fixture.h"
#include "zvx_board_data.h"

namespace {

// Builds the veneer heap, the BSP heap and the driver's host memory in their roles under the
// registry, and checks what callers get both when a heap exists and when it does not. Heaps come
// either straight from ZVI_VeneerMallocInit or from a full ZV_DriverInit and ZV_DriverRelease
// cycle, and the calls without a heap argument find theirs through the registry's malloc
// descriptor. A missing heap shows as a zero address or zero bytes left, not as a raised error.
// Lock use is measured by counting semaphore writes on the simulated chip.
constexpr uintptr_t ROLES_PAGE = 4096;
constexpr uintptr_t MiB = 1 << 20;
constexpr const char *kSource = "../sources/core/memory/zvi_heap";
constexpr ZV_U32 kSemaphore4 = ZVL_HW_SEMAPHORE_BASE + 4 * 4;

class HeapRoles : public DriverTest {
protected:
    ZVI_malloc_descriptor &descriptor() { return reg().malloc_descriptor; }
    // Taking and releasing the lock once leaves one write here, so the count equals completed lock
    // cycles since the last clear_writes().
    size_t semaphore_releases() const { return chip.writes_to(5, kSemaphore4).size(); }
};

TEST_F(HeapRoles, VeneerRangeIsLimitedToItsStaticTables)
{
    struct Case {
        uintptr_t start, end;
        uintptr_t first;  // 0: no heap
        bool refused;     // raised ZV_ERR_BSP_BANKS_INVALID
    };
    const uintptr_t b = 0x10000000;
    // The start is rounded up to a page and the end down. In the last row b + 0x800 goes up to b +
    // 0x1000 while b + 0x900 goes down to b, so no page is left; that gives no heap but is not an
    // error.
    const Case table[] = {
        {b, b + 32 * MiB, b, false},                     // 8,192 pages: all the tables hold
        {b + 0x800, b + 32 * MiB + 0x800, b + ROLES_PAGE, false},  // 8,191 whole pages
        {b, b + 32 * MiB + ROLES_PAGE, 0, true},               // 8,193 pages
        {b, b + 256 * MiB, 0, true},
        {b + 0x800, b + 0x900, 0, false},                // no whole page: no heap
    };
    for (const auto &c : table) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << "-" << c.end);
        raised().clear();
        // A non-null start value proves that the init writes null itself when it makes no heap.
        ZVI_heap *heap = reinterpret_cast<ZVI_heap *>(1);
        EXPECT_EQ(ZVI_VeneerMallocInit(c.start, c.end, &heap), c.first);
        if (c.first != 0) {
            ASSERT_NE(heap, nullptr);
            // For the second row this is 0x12000000 - 0x10001000 = 0x1FFF000 bytes, or 8,191
            // pages.
            EXPECT_EQ(ZVI_HeapMallocLeft(heap), (c.end & ~(ROLES_PAGE - 1)) - c.first);
            EXPECT_EQ(heap->started, 1u);  // rebuilt from empty every time
        } else {
            EXPECT_EQ(heap, nullptr);
        }
        EXPECT_EQ(ZV_ERROR_P(ZVI_VeneerRangeCheck(c.start, c.end)), c.refused);
        if (c.refused) {
            // One error comes from the init and one from the direct range check above.
            ASSERT_EQ(raised().size(), 2u);
            EXPECT_EQ(raised()[0].file, kSource);
            EXPECT_EQ(raised()[0].code, (ZV_U32)ZV_ERR_BSP_BANKS_INVALID);
        } else {
            EXPECT_TRUE(raised().empty());
        }
        // This also runs on rows where the heap is already null, so it has to accept that.
        ZVI_VeneerMallocDone(&heap);
        EXPECT_EQ(heap, nullptr);
    }
}

TEST_F(HeapRoles, WithoutAVeneerHeapNothingIsServed)
{
    EXPECT_EQ(descriptor().veneer_heap, nullptr);
    EXPECT_EQ(ZVI_VeneerMalloc(64), 0u);
    EXPECT_EQ(ZVI_VeneerMallocAligned(64, 8192, 0), 0u);
    EXPECT_EQ(ZVI_VeneerMallocLeft(), 0u);
    ZVI_VeneerFree(0x10000000);
    ZVI_VeneerMallocDump();
    EXPECT_TRUE(raised().empty());
}

TEST_F(HeapRoles, VeneerHeapNeverTouchesItsRangeAndHonoursAlignment)
{
    // The veneer heap over memory that faults on any access.
    const size_t len = 4 * MiB;
    // The heap's bookkeeping must live outside the range, since a single read or write inside it
    // would end the test. The mapping is page-aligned, so the init returns base unchanged.
    void *p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    const auto base = reinterpret_cast<uintptr_t>(p);
    ASSERT_EQ(ZVI_VeneerMallocInit(base, base + len, &descriptor().veneer_heap), base);
    // Alignment is judged on the bus address, a - offset. The start of the heap is bus 0x3000,
    // which is not a multiple of 8,192; the first fit for that alignment is bus 0x4000, at base +
    // 0x1000.
    const uintptr_t offset = base - 0x3000;  // host minus bus: the bank's bus base is 0x3000

    struct Case {
        ZV_U32 size, align;
    };
    const Case table[] = {{100, 1}, {100, 64}, {100, 1024}, {3000, 64}, {100, 8192}, {10000, 65536}, {1, 1 << 20}};
    std::vector<uintptr_t> got;
    for (const auto &c : table) {
        uintptr_t a = ZVI_VeneerMallocAligned(c.size, c.align, offset);
        ASSERT_NE(a, 0u) << c.size << " align " << c.align;
        EXPECT_EQ((a - offset) % c.align, 0u) << c.size << " align " << c.align;
        EXPECT_GE(a, base);
        EXPECT_LE(a + c.size, base + len);
        got.push_back(a);
    }
    got.push_back(ZVI_VeneerMalloc(2048));
    EXPECT_EQ(got.back() % 2048, 0u);
    EXPECT_LT(ZVI_VeneerMallocLeft(), len);
    ZVI_VeneerMallocDump();
    for (uintptr_t a : got)
        ZVI_VeneerFree(a);
    // Pages passed over or split to reach an alignment must be back too, or the total would fall
    // short.
    EXPECT_EQ(ZVI_VeneerMallocLeft(), len);

    // With the descriptor's pointers cleared, the next request gets 0 instead of an address in a
    // range about to be unmapped.
    ZVI_ReleaseDynamicStorage();
    EXPECT_EQ(descriptor().veneer_heap, nullptr);
    EXPECT_EQ(descriptor().bsp_heap, nullptr);
    EXPECT_EQ(ZVI_VeneerMalloc(64), 0u);
    munmap(p, len);
}

TEST_F(HeapRoles, DriverLifeCycleBuildsAndDropsTheHeaps)
{
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(ZV_DriverInit(), ZV_OK);
        // The host bank of the simulated board: 32 MiB, the veneer's limit.
        ZVI_heap *veneer = descriptor().veneer_heap;
        ASSERT_NE(veneer, nullptr);
        EXPECT_EQ(veneer->started, 1u);
        EXPECT_EQ(ZVI_VeneerMallocLeft(), 32 * MiB);
        // This block is not freed before the release, so the full 32 MiB seen in the next cycle
        // shows that the heap was rebuilt. 5,000 bytes need two pages.
        uintptr_t a = ZVI_VeneerMalloc(5000);
        EXPECT_EQ(a, veneer->first_page);
        EXPECT_EQ(ZVI_VeneerMallocLeft(), 32 * MiB - 2 * ROLES_PAGE);

        // This board asks for no BSP heap: bank 0 is unusable.
        EXPECT_EQ(*zvi_board_data.config_block, 0u);
        EXPECT_EQ(descriptor().bsp_heap, nullptr);
        EXPECT_EQ(reg().vbanks[0].host_offset, ZVI_VBANK_NO_WINDOW);
        EXPECT_EQ(reg().vbanks[0].uncached_offset, ZVI_VBANK_NO_WINDOW);
        EXPECT_EQ(ZVI_BspMalloc(64), 0u);
        EXPECT_EQ(ZVI_BspMallocLeft(), 0u);
        ZVI_BspFree(0x1000);
        ZVI_BspMallocDump();

        ASSERT_EQ(ZV_DriverRelease(), ZV_OK);
        EXPECT_EQ(descriptor().veneer_heap, nullptr);
        EXPECT_EQ(ZVI_VeneerMalloc(64), 0u);
        EXPECT_EQ(ZVI_VeneerMallocLeft(), 0u);
    }
    EXPECT_TRUE(raised().empty());
}

TEST_F(HeapRoles, ZdrvMallocAndFreeTakeTheRegistryLockOnlyWhileADriverExists)
{
    auto all_ee = [](void *p, size_t n) {
        auto *b = static_cast<unsigned char *>(p);
        return std::all_of(b, b + n, [](unsigned char c) { return c == 0xEE; });
    };
    // No driver: no lock to take, memory all the same.
    void *early = ZV_ZdrvMalloc(24);
    ASSERT_NE(early, nullptr);
    EXPECT_TRUE(all_ee(early, 24));

    ASSERT_EQ(ZV_DriverInit(), ZV_OK);
    // Drops the writes made during driver init, so that the counts below start from zero.
    chip.clear_writes();
    void *p = ZV_ZdrvMalloc(40);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_ee(p, 40));
    EXPECT_EQ(semaphore_releases(), 1u);  // taken and let go once
    EXPECT_TRUE(lock_free());
    ZV_ZdrvFree(p);
    ZV_ZdrvFree(early);  // memory from before the driver goes back the same way
    ZV_ZdrvFree(nullptr);
    // One allocation and three frees; freeing null still takes the lock.
    EXPECT_EQ(semaphore_releases(), 4u);
    EXPECT_TRUE(lock_free());
    EXPECT_FALSE(ZVI_RegistryLockHeldByCaller());
    ASSERT_EQ(ZV_DriverRelease(), ZV_OK);

    chip.clear_writes();
    ZV_ZdrvFree(ZV_ZdrvMalloc(8));
    EXPECT_EQ(semaphore_releases(), 0u);
    EXPECT_TRUE(raised().empty());
}

} // namespace
