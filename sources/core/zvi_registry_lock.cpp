/*
 * The registry lock and the services deferred while a thread holds it.
 *
 * The lock is hardware semaphore 4 (key 0x80400000): not re-entrant, shared
 * with every process that maps the chip. The chip's interrupts arrive as
 * signals whose handlers run the event service, which needs the lock too; a
 * handler that interrupts the thread holding the lock would wait for itself
 * forever. So each thread marks, in thread-local words, that it holds (or is
 * taking) the lock, and a signal service that finds the mark on its own thread
 * records its call instead of running (ZVI_RegistryLockDefer). The release
 * runs the recorded calls right after the semaphore is free. No system call is
 * added to taking or releasing the lock.
 *
 * Invariants:
 *  1. t_holding is set before the semaphore is taken and cleared only after it
 *     has been released, so a handler never finds its thread owning the
 *     semaphore while the mark is clear.
 *  2. Only the thread itself and the signal handlers that interrupt it touch
 *     its pending calls. A handler runs to completion before the code it
 *     interrupted resumes, so a recorded call is complete (valid) whenever the
 *     thread drains.
 *  3. A call recorded before t_holding is cleared is run by that release's
 *     drain; a handler arriving after it is cleared runs its service itself.
 *     Nested releases inside a drain leave the draining to the outer loop,
 *     which looks again after it ends: no recorded call is dropped.
 *  4. A take on a thread whose mark is set is refused at once (the lock is
 *     not re-entrant): code that runs under the lock and calls back into the
 *     application, as the polled event callbacks do, cannot hang the thread.
 *  5. The mark and the count belong to one thread and the handlers that
 *     interrupt it, never to another thread: relaxed accesses ordered by
 *     signal fences are enough, and taking or releasing adds no locked
 *     instruction of its own beyond the semaphore's.
 *  6. The semaphore's register is found once per driver, when driver init
 *     has mapped the chip's registers, and kept in the registry until the
 *     window may go; a take and its release may find it set or not (it
 *     changes only under the lock, and only between "not kept" and the one
 *     register the window gives), so both reach the same semaphore.
 */
#define ZVI_SOURCE "../sources/core/zvi_registry_lock"
#include "core/zvi_status.h"

#include <atomic>

#include "core/zvi_registry.h"
#include "core/zvi_registry_call.h"
#include "zvl_platform.h"

namespace {

constexpr unsigned kPending = 64;
constexpr unsigned kExact = 48; /* calls kept with their own cause */

struct Pending {
    std::atomic<ZVI_signal_service> service;
    std::atomic<ZV_U32> chip;
    std::atomic<ZV_U32> cause;
    std::atomic<bool> valid;
};

static_assert(std::atomic<ZVI_signal_service>::is_always_lock_free);
static_assert(std::atomic<ZV_U32>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

constinit thread_local std::atomic<bool> t_holding{false};
constinit thread_local std::atomic<bool> t_draining{false};
constinit thread_local std::atomic<unsigned> t_count{0};
constinit thread_local Pending t_pending[kPending]{};

bool same(const Pending &p, ZVI_signal_service service, ZV_U32 chip, ZV_U32 cause, bool loose)
{
    return p.valid.load() && p.service.load() == service && p.chip.load() == chip &&
           (loose || p.cause.load() == cause);
}

/* Runs every recorded call, including those recorded while it runs. */
void drain()
{
    if (t_draining.load())
        return;
    do {
        t_draining.store(true);
        unsigned i = 0;
        for (;;) {
            unsigned n = t_count.load();
            if (i >= n) {
                if (t_count.compare_exchange_strong(n, 0))
                    break;
                continue; /* a handler recorded one more meanwhile */
            }
            Pending &p = t_pending[i++];
            if (!p.valid.load())
                continue;
            const ZVI_signal_service service = p.service.load();
            const ZV_U32 chip = p.chip.load();
            const ZV_U32 cause = p.cause.load();
            p.valid.store(false);
            service(chip, cause);
        }
        t_draining.store(false);
    } while (t_count.load() != 0);
}

/* The kept register (0: none), read without the lock by every take and
   release, written by driver init and release under it. */
std::atomic_ref<uintptr_t> kept_register() { return std::atomic_ref<uintptr_t>(zvi::detail::registry.lock_register); }

} // namespace

bool zvi::detail::registry_lock_take()
{
    /* A thread that holds the lock already (a polled event callback calling
       the driver) would wait for itself: it is refused at once. */
    if (t_holding.load(std::memory_order_relaxed))
        return false;
    t_holding.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const uintptr_t reg = kept_register().load(std::memory_order_relaxed);
    if ((reg != 0 ? ZVL_LockAt(reg) : ZVL_Lock(ZVI_REGISTRY_LOCK_KEY, &zvi::detail::registry.lock_word)) != 0) {
        t_holding.store(false);
        drain();
        return false;
    }
    return true;
}

void zvi::detail::registry_lock_give()
{
    if (const uintptr_t reg = kept_register().load(std::memory_order_relaxed); reg != 0)
        ZVL_UnlockAt(reg);
    else
        (void)ZVL_Unlock(ZVI_REGISTRY_LOCK_KEY, &zvi::detail::registry.lock_word);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_holding.store(false, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    /* Calls are recorded only while the mark is set, so none can appear once
       it is clear and the count is seen at 0: the usual release ends here. */
    if (t_count.load(std::memory_order_relaxed) != 0)
        drain();
}

extern "C" {

void ZVI_RegistryLockRegisterTake(void)
{
    kept_register().store(ZVL_LockRegister(ZVI_REGISTRY_LOCK_KEY), std::memory_order_relaxed);
}

void ZVI_RegistryLockRegisterDrop(void) { kept_register().store(0, std::memory_order_relaxed); }

ZV_boolean ZVI_RegistryLockHeldByCaller(void) { return t_holding.load() ? 1 : 0; }

ZV_boolean ZVI_RegistryLockDefer(ZVI_signal_service service, ZV_U32 chip, ZV_U32 cause)
{
    if (!t_holding.load() || service == nullptr)
        return 0;
    for (;;) {
        const unsigned n = t_count.load();
        /* Past kExact calls, any pending run of the same service for the same
           chip stands for this one: it serves everything the chip has queued. */
        const bool loose = n >= kExact;
        for (unsigned i = 0; i < n && i < kPending; i++)
            if (same(t_pending[i], service, chip, cause, loose))
                return 1;
        if (n >= kPending)
            return 1; /* unreachable with fewer than 16 (service, chip) pairs */
        unsigned expected = n;
        if (!t_count.compare_exchange_strong(expected, n + 1))
            continue; /* a nested handler took slot n first */
        Pending &p = t_pending[n];
        p.service.store(service);
        p.chip.store(chip);
        p.cause.store(cause);
        p.valid.store(true);
        return 1;
    }
}

} // extern "C"
