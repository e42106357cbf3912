// Host memory over repeated life cycles: driver init, system init, commit,
// release, again and again in one process. Whatever a cycle takes from the
// host heap it gives back at release, so the heap holds the same bytes after
// every cycle once the first has warmed the process up (one-time statics,
// storage the simulated chip makes on first use).
//
// The heap is counted in this program only: under AddressSanitizer through
// its allocator's own statistics, elsewhere by wrapping the C allocation
// functions (this executable holds no other test).
#define ZVI_SOURCE "../tests/system/test_life_cycle_memory"
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "system_fixture.h"

/* gcc says it builds with AddressSanitizer through __SANITIZE_ADDRESS__, clang through __has_feature. */
#if defined(__SANITIZE_ADDRESS__)
#define LIFE_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIFE_MEMORY_ASAN 1
#endif
#endif

#if defined(LIFE_MEMORY_ASAN)
/* The sanitizer runtime's count of the bytes its allocator has handed out
   and not taken back. */
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);

namespace {
std::size_t heap_bytes() { return __sanitizer_get_current_allocated_bytes(); }
} // namespace

#else
#include <malloc.h>

extern "C" {
void *__libc_malloc(std::size_t);
void __libc_free(void *);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
}

namespace {

std::atomic<std::size_t> g_heap_bytes{0};

void *counted(void *p)
{
    if (p)
        g_heap_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    return p;
}
void uncount(void *p)
{
    if (p)
        g_heap_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}
std::size_t heap_bytes() { return g_heap_bytes.load(); }

} // namespace

extern "C" {
void *malloc(std::size_t n) { return counted(__libc_malloc(n)); }
void free(void *p)
{
    uncount(p);
    __libc_free(p);
}
void *calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
void *realloc(void *p, std::size_t n)
{
    uncount(p);
    return counted(__libc_realloc(p, n));
}
void *memalign(std::size_t align, std::size_t n) { return counted(__libc_memalign(align, n)); }
void *aligned_alloc(std::size_t align, std::size_t n) { return counted(__libc_memalign(align, n)); }
int posix_memalign(void **out, std::size_t align, std::size_t n)
{
    void *p = counted(__libc_memalign(align, n));
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace {

class LifeCycleMemory : public SystemTest {
protected:
    /* One whole cycle; the simulated chip's own logs are emptied afterwards,
       since they record every cycle by design and are not the driver's. */
    ::testing::AssertionResult cycle(bool interworking)
    {
        ZV_context ctx = default_context();
        if (!interworking)
            ctx.iw_data = nullptr;
        if (!sys_init(ctx))
            return ::testing::AssertionFailure() << "system init: " << std::hex << status();
        if (!commit())
            return ::testing::AssertionFailure() << "commit: " << std::hex << status();
        if (ZV_status s = ZV_DriverRelease(); s != ZV_OK)
            return ::testing::AssertionFailure() << "release: " << std::hex << s;
        chip.reset();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(LifeCycleMemory, RepeatedCyclesHoldTheSameHeap)
{
    constexpr int kCycles = 6;
    for (bool interworking : {true, false}) {
        SCOPED_TRACE(interworking ? "with interworking" : "without interworking");
        /* Sized before the count starts: the record of growth takes nothing. */
        std::vector<std::ptrdiff_t> growth(kCycles - 1, 0);
        ASSERT_TRUE(cycle(interworking)); /* warms the process up */
        const std::size_t settled = heap_bytes();
        for (int n = 1; n < kCycles; n++) {
            ASSERT_TRUE(cycle(interworking));
            growth[n - 1] = static_cast<std::ptrdiff_t>(heap_bytes() - settled);
        }
        EXPECT_EQ(std::vector<std::ptrdiff_t>(kCycles - 1, 0), growth) << "heap bytes kept per cycle";
        EXPECT_EQ(ZVI_STATE_NONE, state());
    }
}

} // namespace
