// The counter every wrapped C allocation reaches, and the loop that fails a
// create's allocations in turn (alloc_faults.h).
#include "support/alloc_faults.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "core/memory/zvi_memory.h"
#include "core/zvi_handle.h"
#include "core/zvi_pool.h"
#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "support/error_capture.h"
#include "support/invariants.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ while Clang answers through __has_feature. That test sits in an
// #if of its own, because a preprocessor without __has_feature could not parse the expression.
#define ALLOC_FAULTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ALLOC_FAULTS_ASAN 1
#endif
#endif

#if defined(ALLOC_FAULTS_ASAN)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

namespace zdrv_test::alloc_faults {

// Read by the allocation wrappers and written by the arming calls, without a lock. It starts
// disarmed, so allocations made before a test arms it are served.
HostFaults g_host;

namespace {

// Decides one allocation. With left at 2, the first two calls count down to 0 and answer true; the
// third and all later ones set failed and answer false. It runs inside malloc, so it must not
// allocate.
bool serve()
{
    if (!g_host.armed)
        return true;
    // Tested before the decrement: left is unsigned and would wrap from 0 to a huge count, serving
    // everything again.
    if (g_host.left == 0) {
        g_host.failed = true;
        return false;
    }
    g_host.left--;
    return true;
}

/* The resource-table entries in use, by chip and index. */
std::set<std::pair<ZV_U32, ZV_U32>> entries_in_use()
{
    std::set<std::pair<ZV_U32, ZV_U32>> r;
    const ZV_U32 chips = ZVI_RegistryGlobalLockNZelvanes();
    for (ZV_U32 c = 0; c < chips; c++)
        if (const ZVI_resource_table *t = ZVI_RegistryResourceTableGet(c))
            for (ZV_U32 k = 0; k < ZVI_RESOURCE_ENTRIES; k++)
                if ((t->entry[k].state & 1u) != 0)
                    r.emplace(c, k);
    return r;
}

/* Free blocks of every pool built, by chip and slot: rings and buffers a
   create takes from its queue node's pools. */
std::map<std::pair<ZV_U32, ZV_U32>, ZV_U32> pool_blocks_free()
{
    std::map<std::pair<ZV_U32, ZV_U32>, ZV_U32> r;
    const ZV_U32 chips = ZVI_RegistryGlobalLockNZelvanes();
    for (ZV_U32 c = 0; c < chips; c++) {
        // A chip without a pool block adds nothing. Pools that are not initialised are left out,
        // so one built or torn down between two snapshots shows as a difference too.
        const ZVI_object_block *block = zvi::find<zvi::slot::Pools>(c);
        for (ZV_U32 k = 0; block && k < block->max; k++)
            if (const ZVI_npool *p = zvi::find<zvi::slot::Pool>(c, k); p && (p->initialised & 1u))
                r[{c, k}] = p->free;
    }
    return r;
}

} // namespace

void arm_host(ZV_U32 step)
{
    g_host = HostFaults{};
    g_host.armed = g_host.armed_once = true;
    g_host.left = step;
}

void disarm()
{
    g_host = HostFaults{};
    ZVI_MemoryTestFailReset();
}

std::size_t host_bytes()
{
#if defined(ALLOC_FAULTS_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

bool host_bytes_exact()
{
#if defined(ALLOC_FAULTS_ASAN)
    return true;
#else
    return false;
#endif
}

// The step that first succeeds is also the number of refusals: if steps 0, 1 and 2 are refused and
// step 3 is served, the answer is 3.
ZV_U32 fail_subject(const Subject &subject, const std::function<void(ZV_U32)> &arm)
{
    const char *name = subject.name.c_str();
    ZV_handle first = 0;
    {
        // The unfaulted create supplies the reference handle, and anything allocated once and kept
        // is in place before the first baseline is taken.
        const ZV_handle h = subject.create();
        EXPECT_FALSE(ZV_ERROR_P(h)) << name << ": the clean create " << std::hex << h;
        first = h;
        EXPECT_EQ(ZV_OK, subject.remove(h)) << name;
    }
    for (ZV_U32 step = 0; step < subject.last_step; step++) {
        SCOPED_TRACE(testing::Message() << name << ", fault at step " << step);
        const HeapUsage chip_before = heap_usage();
        const auto entries_before = entries_in_use();
        const auto pools_before = pool_blocks_free();
        const std::string state_before = subject.state ? subject.state() : std::string();
        // Taken after the other snapshots, whose own containers live on the host heap and must be
        // part of the baseline.
        const std::size_t host_before = host_bytes();
        ZV_handle h = 0;
        {
            // Keeps the expected errors out of an outer capture. The inner scope frees its records
            // before the host bytes are compared.
            ErrorCapture quiet;
            arm(step);
            h = subject.create();
            // disarm() would also clear failed and armed_once, which the checks below still read.
            g_host.armed = false;
            ZVI_MemoryTestFailReset();
        }
        if (!ZV_ERROR_P(h)) {
            EXPECT_FALSE(g_host.failed) << "a served create after a failed host allocation";
            if (subject.same_index) {
                EXPECT_EQ(first, h) << "every refused create gave its index back";
            } else {
                EXPECT_EQ(first & ~ZVI_HANDLE_INDEX_MASK, h & ~ZVI_HANDLE_INDEX_MASK) << "the clean create's kind";
            }
            EXPECT_EQ(ZV_OK, subject.remove(h));
            return step;
        }
        // Skipped for bank faults, which never arm the host counter and so leave failed false.
        if (g_host.armed_once) {
            EXPECT_TRUE(g_host.failed) << "refused without a failed allocation: " << std::hex << h;
        }
        if (host_bytes_exact()) {
            EXPECT_EQ(host_before, host_bytes()) << "host heap bytes kept by the refused create";
        }
        EXPECT_TRUE(heaps_balanced(chip_before));
        EXPECT_TRUE(entries_before == entries_in_use()) << "resource-table entries taken or freed";
        EXPECT_TRUE(pools_before == pool_blocks_free()) << "pool blocks taken or freed";
        if (subject.state) {
            EXPECT_EQ(state_before, subject.state());
        }
        EXPECT_TRUE(registry_lock_free());
    }
    ADD_FAILURE() << name << ": no create succeeded";
    return subject.last_step;
}

ZV_U32 fail_host(const Subject &subject)
{
    const ZV_U32 refused = fail_subject(subject, arm_host);
    g_host = HostFaults{};
    return refused;
}

ZV_U32 fail_each_bank(const Subject &subject)
{
    // A leftover armed_once would make fail_subject demand a failed host allocation for each bank
    // refusal.
    g_host = HostFaults{};
    ZV_U32 refused = 0;
    for (ZV_U32 vbank = 1; vbank < ZVI_VBANKS; vbank++) {
        SCOPED_TRACE(testing::Message() << "bank " << vbank);
        // A bank the create does not use succeeds at step 0 and adds nothing to the sum.
        refused += fail_subject(subject, [vbank](ZV_U32 step) { ZVI_MemoryTestFailAfter(vbank, step); });
    }
    return refused;
}

} // namespace zdrv_test::alloc_faults

extern "C" {
// With the linker's wrap option, calls to malloc go to __wrap_malloc, and __real_malloc names the
// C library's function. C linkage keeps these names unmangled.
void *__real_malloc(std::size_t);
void *__real_calloc(std::size_t, std::size_t);
void *__real_realloc(void *, std::size_t);
void *__wrap_malloc(std::size_t n) { return zdrv_test::alloc_faults::serve() ? __real_malloc(n) : nullptr; }
void *__wrap_calloc(std::size_t n, std::size_t size)
{
    return zdrv_test::alloc_faults::serve() ? __real_calloc(n, size) : nullptr;
}
// A null answer leaves the block at p allocated and still owned by the caller, as a failing
// realloc does.
void *__wrap_realloc(void *p, std::size_t n)
{
    return zdrv_test::alloc_faults::serve() ? __real_realloc(p, n) : nullptr;
}
}
