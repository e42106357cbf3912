// Reads a heap's host tables the way an auditor would and reports the first
// broken invariant, so a test can assert the whole structure after each step.
#ifndef ZDRV_TEST_HEAP_CHECK_H
#define ZDRV_TEST_HEAP_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/zvi_heap.h"

namespace heapcheck {

struct Run {
    uintptr_t page, end;
    bool operator==(const Run &) const = default;
};

// The free runs in address order.
std::vector<Run> runs(const ZVI_heap *h);

// Empty string when every invariant holds, else what is wrong.
std::string check(const ZVI_heap *h);

} // namespace heapcheck

#endif
