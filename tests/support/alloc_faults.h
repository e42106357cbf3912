// Allocation failure on a create: each host allocation, then each chip
// allocation of each bank, is failed in turn (the Nth failing, N = 0, 1, 2,
// ... until the create succeeds); after every refusal the host heap, every
// chip heap, the resource table and the free blocks of every pool hold what
// they held before, and the first create that succeeds gives the clean
// call's handle.
//
//     const zdrv_test::alloc_faults::Subject s{"group", [&] { return ZV_XCreate(...); }, ZV_XDelete};
//     EXPECT_GT(zdrv_test::alloc_faults::fail_host(s), 0u);
//     zdrv_test::alloc_faults::fail_each_bank(s);
//
// Host allocations are failed through the linker: a program using this is
// linked with the C allocation functions wrapped and with alloc_faults.cpp
// (zdrv_alloc_fault_test in tests/support/CMakeLists.txt), so every call the
// driver makes reaches the counter of alloc_faults.cpp first. Chip banks are
// refused through ZVI_MemoryTestFailAfter.
#ifndef ZDRV_TEST_ALLOC_FAULTS_H
#define ZDRV_TEST_ALLOC_FAULTS_H

#include <cstddef>
#include <functional>
#include <string>

#include "zv_types.h"

namespace zdrv_test::alloc_faults {

/* Armed: `left` more host allocations are served, then every one fails. */
struct HostFaults {
    bool armed = false;
    bool armed_once = false; /* the host faults were armed for this try */
    std::size_t left = 0;
    bool failed = false;
};
extern HostFaults g_host;

/* Arms the host faults: `step` allocations are served, then every one fails. */
void arm_host(ZV_U32 step);
/* No host fault and no chip bank refused from now on. */
void disarm();

/* Live host bytes; exact only under the address sanitizer (host_bytes_exact),
   where they are compared: the C library's counter takes freed chunks
   waiting in its per-thread cache for chunks in use. */
std::size_t host_bytes();
bool host_bytes_exact();

constexpr ZV_U32 kLastStep = 200; /* far more allocations than most creates make */

/* A create and the delete that undoes it. */
struct Subject {
    std::string name;
    std::function<ZV_handle()> create;
    std::function<ZV_status(ZV_handle)> remove;
    /* A deleted object's index is the next create's; else the retry's handle
       differs from the clean create's in its index only. */
    bool same_index = true;
    /* What else a refused create must leave as it was (a module's own free
       lists, say), as text; empty: nothing more than the heaps and the
       resource table. */
    std::function<std::string()> state = {};
    ZV_U32 last_step = kLastStep; /* more allocations than the create makes */
};

/* Creates with `arm` set before each try, step 0, 1, ... until one
   succeeds; every refusal must leave the heaps as they were. Answers
   the number of refused tries. */
ZV_U32 fail_subject(const Subject &subject, const std::function<void(ZV_U32)> &arm);

/* fail_subject with each host allocation failed in turn. */
ZV_U32 fail_host(const Subject &subject);

/* fail_subject with each chip allocation of each virtual bank refused in
   turn; answers the refused tries of all banks. */
ZV_U32 fail_each_bank(const Subject &subject);

} // namespace zdrv_test::alloc_faults

#endif
