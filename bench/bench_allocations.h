// Host allocations of the whole process (malloc, calloc, realloc), counted
// by replacing the C library's entry points in the benchmark program. A
// figure is the difference of two readings around the calls measured. The
// sanitized build's program counts none (its runtime owns malloc).
#pragma once

#include <cstdint>

namespace benchalloc {

std::uint64_t count();

} // namespace benchalloc
