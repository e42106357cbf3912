// Checks of what must hold in the driver's state between public calls, for a
// test to assert after a step:
//
//     EXPECT_TRUE(zdrv_test::registry_consistent());   // lock, state word, resources
//     const zdrv_test::HeapUsage before = zdrv_test::heap_usage();
//     EXPECT_NE(ZV_OK, ZV_PoolCreate(...));             // a failed create ...
//     EXPECT_TRUE(zdrv_test::heaps_balanced(before));   // ... leaves nothing behind
//
// Each check reads only what the driver already shows its tests (the registry
// record, the heaps' host tables, the simulated chip's semaphores) and
// answers success or the first thing found wrong. None of them changes
// anything, and none takes the registry lock.
#ifndef ZDRV_TEST_INVARIANTS_H
#define ZDRV_TEST_INVARIANTS_H

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/memory/zvi_heap.h"

namespace zdrv_test {

/* No one holds the registry lock (hardware semaphore 4 of the simulated
   chip is free) and the calling thread is not marked as holding it. */
::testing::AssertionResult registry_lock_free();

/* The life-cycle state word is one of the four (none, driver init, commit
   done, commit failed), and the chip count agrees with it: 0 with no driver,
   1-4 with one. */
::testing::AssertionResult state_word_valid();

/* Every resource-table entry of every chip the driver has that is marked in
   use holds an object record. */
::testing::AssertionResult resources_in_use_have_objects();

/* The three above. */
::testing::AssertionResult registry_consistent();

/* A heap's host tables agree with each other (free runs, page directory,
   chunk-page records; see heap_check.h). */
::testing::AssertionResult heap_consistent(const ZVI_heap *heap);

/* Free bytes of every heap the registry holds (board-support heap, veneer
   heap, each bank memory kept by a heap), by name. Bump banks never give
   memory back and are left out. */
using HeapUsage = std::map<std::string, ZV_U32>;
HeapUsage heap_usage();

/* Every heap of `before` is still there with as many free bytes, no heap was
   added, and each one's tables are consistent: whatever was taken since was
   given back. */
::testing::AssertionResult heaps_balanced(const HeapUsage &before);

} // namespace zdrv_test

#endif
