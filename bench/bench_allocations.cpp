#include "bench_allocations.h"

#include <atomic>
#include <cstddef>

namespace {
std::atomic<std::uint64_t> allocations{0};
} // namespace

/* A sanitized build's runtime owns malloc, and its program only keeps the
   benchmarks building: it counts nothing there. */
#ifndef ZDRV_BENCH_SANITIZED
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);

extern "C" void *malloc(std::size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

extern "C" void *calloc(std::size_t a, std::size_t b)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}

extern "C" void *realloc(void *p, std::size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
#endif

std::uint64_t benchalloc::count()
{
    return allocations.load(std::memory_order_relaxed);
}
