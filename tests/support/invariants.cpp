/*
 * Reads the registry, the simulated semaphores and the heaps' tables and turns what it finds into
 * gtest results. registry_consistent() chains the three registry checks. heap_usage() and
 * heaps_balanced() work as a pair: the first records free bytes by heap name, the second walks the
 * heaps again and compares. Both get their list from heaps(), so a name stands for the same place
 * in the registry each time. Since the registry is read without its lock, a result means something
 * only while no other thread is changing it.
 */
#include "invariants.h"

#include <set>

#include "core/zvi_registry.h"
#include "heap_check.h"
#include "zsim.h"
#include "zsim_semaphores.h"

namespace zdrv_test {

namespace {

constexpr unsigned kRegistrySemaphore = 4;

/* Each heap once, under the name heap_usage() gives it. */
std::map<std::string, const ZVI_heap *> heaps()
{
    std::map<std::string, const ZVI_heap *> r;
    std::set<const ZVI_heap *> seen;
    const ZVI_registry *reg = ZVI_RegistryGlobalLockGet();
    auto add = [&](const std::string &name, const ZVI_heap *h) {
        // The set drops a heap reached twice and the first name wins: a bank memory that shares
        // the board-support heap is counted under that heap's name alone. A null pointer is
        // skipped.
        if (h != nullptr && seen.insert(h).second)
            r[name] = h;
    };
    add("board-support heap", static_cast<const ZVI_heap *>(reg->malloc_descriptor.bsp_heap));
    add("veneer heap", reg->malloc_descriptor.veneer_heap);
    for (ZV_U32 i = 0; i < ZVI_VBANK_MEMORIES; i++) {
        const ZVI_vbank_memory &m = reg->bank_memories[i];
        if (m.kind == ZVI_VBANK_MEMORY_HEAP)
            add("bank memory " + std::to_string(i), m.heap);
    }
    return r;
}

} // namespace

::testing::AssertionResult registry_lock_free()
{
    if (zsim::Chip::instance().block<zsim::HwSemaphores>().held(kRegistrySemaphore))
        return ::testing::AssertionFailure() << "hardware semaphore " << kRegistrySemaphore << " is held";
    // The thread's mark is asked for separately from the semaphore, so a path that cleared one but
    // not the other still fails.
    if (ZVI_RegistryLockHeldByCaller())
        return ::testing::AssertionFailure() << "this thread is marked as holding the registry lock";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult state_word_valid()
{
    const ZV_U32 state = ZVI_RegistryGlobalLockState();
    const ZV_U32 chips = ZVI_RegistryGlobalLockGet()->nchips;
    switch (state) {
    case ZVI_STATE_NONE:
        if (chips != 0)
            return ::testing::AssertionFailure() << "no driver, yet " << chips << " chips";
        return ::testing::AssertionSuccess();
    case ZVI_STATE_DRIVER_INIT:
    case ZVI_STATE_SYS_COMMIT:
    case ZVI_STATE_COMMIT_FAILED:
        // Zero chips fails here although it is required in the case above.
        if (chips < 1 || chips > ZVI_CHIPS_MAX)
            return ::testing::AssertionFailure() << "state 0x" << std::hex << state << " with " << std::dec << chips
                                                 << " chips";
        return ::testing::AssertionSuccess();
    default:
        return ::testing::AssertionFailure() << "state word 0x" << std::hex << state << " is none of the four";
    }
}

::testing::AssertionResult resources_in_use_have_objects()
{
    const ZV_U32 chips = ZVI_RegistryGlobalLockNZelvanes();
    // With a chip count of 0 the loop does not run and the check succeeds.
    for (ZV_U32 c = 0; c < chips; c++) {
        const ZVI_resource_table *t = ZVI_RegistryResourceTableGet(c);
        if (t == nullptr)
            return ::testing::AssertionFailure() << "chip " << c << " has no resource table";
        for (ZV_U32 k = 0; k < ZVI_RESOURCE_ENTRIES; k++) {
            const ZVI_registry_resource_entry &e = t->entry[k];
            // Bit 0 alone marks use; the other state bits are ignored.
            if ((e.state & 1u) != 0 && e.object == nullptr)
                return ::testing::AssertionFailure() << "chip " << c << " entry " << k << " is in use without a record";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult registry_consistent()
{
    // The order matters: state_word_valid bounds the chip count before the resource walk loops up
    // to it.
    for (auto check : {registry_lock_free, state_word_valid, resources_in_use_have_objects})
        if (::testing::AssertionResult r = check(); !r)
            return r;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult heap_consistent(const ZVI_heap *heap)
{
    if (heap == nullptr)
        return ::testing::AssertionFailure() << "no heap";
    if (heap->started == 0)
        return ::testing::AssertionSuccess(); /* never initialised: no tables to read */
    if (const std::string broken = heapcheck::check(heap); !broken.empty())
        return ::testing::AssertionFailure() << broken;
    return ::testing::AssertionSuccess();
}

HeapUsage heap_usage()
{
    HeapUsage r;
    for (const auto &[name, h] : heaps())
        r[name] = ZVI_HeapMallocLeft(const_cast<ZVI_heap *>(h));
    return r;
}

::testing::AssertionResult heaps_balanced(const HeapUsage &before)
{
    const auto now = heaps();
    for (const auto &[name, h] : now) {
        // Tables come before the free count, so a damaged heap is reported as damaged and not as a
        // byte difference.
        if (::testing::AssertionResult r = heap_consistent(h); !r)
            return ::testing::AssertionFailure() << name << ": " << r.message();
        const auto was = before.find(name);
        if (was == before.end())
            return ::testing::AssertionFailure() << name << " was made since";
        const ZV_U32 left = ZVI_HeapMallocLeft(const_cast<ZVI_heap *>(h));
        // The match is exact in both directions: with 1000 bytes before, 900 now is a block still
        // taken, and 1100 fails too.
        if (left != was->second)
            return ::testing::AssertionFailure() << name << ": " << left << " bytes free, " << was->second
                                                 << " before";
    }
    // The loop above finds heaps that are new; this one finds names that have disappeared.
    for (const auto &[name, left] : before)
        if (now.find(name) == now.end())
            return ::testing::AssertionFailure() << name << " is gone";
    return ::testing::AssertionSuccess();
}

} // namespace zdrv_test
