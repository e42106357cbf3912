/*
 * Keyed locks: a private spin lock on a host word, or one of the chip's eight
 * hardware semaphores (shared with every process that maps the chip).
 *
 * Key layout: bits 31/30 shared when either is set; bits 29-20 the semaphore
 * number (0-7 valid); bits 19-0 unused.
 *
 * Invariants:
 *  1. A semaphore number above 7 never reaches a register: ZVL_Lock,
 *     ZVL_Unlock and ZVL_LockDestroy all refuse it with 0xFC00002B, and
 *     ZVL_LockRegister answers no register for it.
 *  2. Neither kind is re-entrant.
 *  3. No wait is endless. A hardware semaphore is shared with every process
 *     that maps the chip and outlives them: one that a killed process still
 *     holds would keep every later caller waiting. The shared wait polls every
 *     10 microseconds for its first 10 milliseconds (every wait for a holder
 *     that lets go in time is as it always was), then every millisecond, as
 *     long as the other holder may reasonably need (30 seconds: far more than
 *     a whole life-cycle call of another process), then gives up with
 *     ZVL_ERR_LOCK_TIMEOUT.
 */
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

#include <atomic>

#include "zvl_access.h"
#include "zvl_platform.h"

namespace {

/* How a shared lock waits for another holder: short polls first, then longer
   ones, 30 seconds in all. */
constexpr ZV_U32 kSharedPollUs = 10;
constexpr ZV_U32 kSharedShortPollsUs = 10000;
constexpr ZV_U32 kSharedLongPollUs = 1000;
constexpr ZV_U32 kSharedWaitUs = 30000000;

struct LockKey {
    static constexpr ZV_U32 shared_bits = 0xC0000000u;
    static constexpr ZV_U32 destroy_releases_bit = 0x40000000u;
    static constexpr zvl::Field number{0, 20, 10};

    static bool shared(ZV_U32 key) { return (key & shared_bits) != 0; }
    static ZV_U32 semaphore(ZV_U32 key) { return number.get(key); }
};

uintptr_t rif_base()
{
    uintptr_t base = 0;
    ZVLI_BusesRifBaseGet(&base);
    return base;
}

/* Semaphore n's register, under the register base a caller already holds. */
uintptr_t semaphore_register(ZV_U32 n, uintptr_t base = rif_base()) { return base + ZVL_HW_SEMAPHORE_BASE + 4 * n; }

[[gnu::noinline, gnu::cold]] bool report_bad_semaphore(ZV_U32 n)
{
    printf("PLATFORM error - hardware semaphore %u does not exist\n", n);
    return true;
}

bool bad_semaphore(ZV_U32 n) { return n < ZVL_HW_SEMAPHORES ? false : report_bad_semaphore(n); }

/* The wait for hardware semaphore `number` (register `reg`) once a read
   found it held: short polls while another holder keeps it, then longer
   ones, 30 seconds in all. Apart from the take, which mostly finds the
   semaphore free at its first read. */
[[gnu::noinline, gnu::cold]] ZV_status shared_wait_held(uintptr_t reg, ZV_U32 number)
{
    ZV_U32 waited = 0;
    do {
        if (waited >= kSharedWaitUs) {
            printf("PLATFORM error - hardware semaphore %u stayed held for %u seconds\n", number,
                   kSharedWaitUs / 1000000);
            return ZVL_ERR_LOCK_TIMEOUT;
        }
        const ZV_U32 poll = waited < kSharedShortPollsUs ? kSharedPollUs : kSharedLongPollUs;
        ZVL_Wait(poll);
        waited += poll;
    } while (ZVL_RegRead32(reg) == 1);
    return 0;
}

/* Takes hardware semaphore `number` at register `reg` (a read answers 0 to
   the reader that takes it). */
ZV_status shared_wait(uintptr_t reg, ZV_U32 number)
{
    if (ZVL_RegRead32(reg) != 1) [[likely]]
        return 0;
    return shared_wait_held(reg, number);
}

std::atomic_ref<ZV_U32> word_ref(ZV_U32 *word) { return std::atomic_ref<ZV_U32>(*word); }

} // namespace

extern "C" uintptr_t zvli_rif_base_peek(void);
extern "C" int zvli_buses_unmap_pending(void);

namespace {

/* Writes 1 to hardware semaphore n, which gives it back. No window: there is
   no semaphore to write, and a write through base 0 would end the process
   (mapping anew here would not give back a semaphore taken through the
   window that went). */
ZV_status give_semaphore(ZV_U32 n)
{
    if (bad_semaphore(n))
        return ZVL_ERR_BAD_ARGUMENT;
    const uintptr_t base = zvli_rif_base_peek();
    if (base == 0) {
        printf("PLATFORM error - zvl_rif_base was not initialized");
        return ZVL_ERR_NO_BASE;
    }
    ZVL_RegWrite32(semaphore_register(n, base), 1);
    return 0;
}

union semun_arg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

} // namespace

extern "C" {

ZV_status ZVL_LockKeyInit(ZV_U32 key, ZV_U32 *word)
{
    /* A shared lock lives in the chip: without its register window there is
       no lock to prepare. The mapping's own failure is the answer. A window
       that a release left standing goes with the next mapping pass: that
       pass is made here, before the lock is ever taken through the window,
       so a lock is never held through a window that then goes away. */
    if (zvli_rif_base_peek() == 0 || zvli_buses_unmap_pending()) {
        ZVL_bus_mapping scratch[ZVL_BUSES];
        if (ZV_status s = ZVL_BusesMapGet(scratch); s != 0)
            return s;
        if (zvli_rif_base_peek() == 0)
            return ZVL_ERR_NO_BASE; /* the kernel reports no register bus */
    }
    if (!LockKey::shared(key))
        *word = 0;
    return 0;
}

ZV_status ZVL_Lock(ZV_U32 key, ZV_U32 *word)
{
    /* The base checked here is the one the semaphore is reached through: a
       lock is taken on every public call, so it is looked up once. */
    const uintptr_t base = zvli_rif_base_peek();
    if (base == 0) {
        printf("PLATFORM error - zvl_rif_base was not initialized");
        return ZVL_ERR_NO_BASE;
    }
    if (LockKey::shared(key))
        return ZVLI_SharedLock(LockKey::semaphore(key));
    ZVLI_PrivateLock(word);
    return 0;
}

ZV_status ZVLI_SharedLock(ZV_U32 number)
{
    if (bad_semaphore(number))
        return ZVL_ERR_BAD_ARGUMENT;
    const uintptr_t base = zvli_rif_base_peek();
    if (base == 0) {
        printf("PLATFORM error - zvl_rif_base was not initialized");
        return ZVL_ERR_NO_BASE;
    }
    return shared_wait(semaphore_register(number, base), number);
}

ZV_status ZVL_Unlock(ZV_U32 key, ZV_U32 *word)
{
    if (LockKey::shared(key))
        return give_semaphore(LockKey::semaphore(key));
    word_ref(word).store(0, std::memory_order_release);
    return 0;
}

uintptr_t ZVL_LockRegister(ZV_U32 key)
{
    const uintptr_t base = zvli_rif_base_peek();
    if (base == 0 || !LockKey::shared(key) || LockKey::semaphore(key) >= ZVL_HW_SEMAPHORES)
        return 0;
    return semaphore_register(LockKey::semaphore(key), base);
}

ZV_status ZVL_LockAtHeld(uintptr_t reg)
{
    const uintptr_t base = zvli_rif_base_peek();
    return shared_wait_held(reg, (ZV_U32)((reg - base - ZVL_HW_SEMAPHORE_BASE) / 4));
}

ZV_status ZVL_LockDestroy(ZV_U32 key, ZV_U32 *word)
{
    if (key & LockKey::destroy_releases_bit) {
        ZV_U32 n = LockKey::semaphore(key);
        if (bad_semaphore(n))
            return ZVL_ERR_BAD_ARGUMENT;
        ZVL_RegWrite32(semaphore_register(n), 1);
        return 0;
    }
    word_ref(word).store(0, std::memory_order_release);
    return 0;
}

void ZVLI_PrivateLock(ZV_U32 *word)
{
    while (word_ref(word).fetch_or(1, std::memory_order_acquire) & 1)
        sched_yield();
}

/* The single steps of both lock kinds, for a caller that knows its kind; the
   keyed calls above do not need them. */
ZV_status ZVLI_SharedLockInit(void) { return 0; }

ZV_status ZVLI_SharedUnlock(ZV_U32 number) { return give_semaphore(number); }

ZV_status ZVLI_SharedLockDestroy(ZV_U32 number) { return give_semaphore(number); }

ZV_status ZVLI_PrivateLockInit(ZV_U32 /*spare*/, ZV_U32 *word)
{
    if (word == nullptr)
        return ZVL_ERR_BAD_ARGUMENT;
    word_ref(word).store(0, std::memory_order_release);
    return 0;
}

void ZVLI_PrivateUnlock(ZV_U32 *word)
{
    if (word != nullptr)
        word_ref(word).store(0, std::memory_order_release);
}

void ZVLI_PrivateLockDestroy(ZV_U32 *word) { ZVLI_PrivateUnlock(word); }

ZV_U32 zvv_test_and_set_bit(ZV_U32 bit, ZV_U32 *words)
{
    const ZV_U32 mask = 1u << (bit % 32);
    return (word_ref(&words[bit / 32]).fetch_or(mask, std::memory_order_acq_rel) & mask) ? 1 : 0;
}

void zvv_clear(ZV_U32 *word) { word_ref(word).store(0, std::memory_order_release); }

ZV_U32 zvv_swsem_acquire(ZV_U32 *word, ZV_U32 mode)
{
    if (mode == 0) {
        while (word_ref(word).fetch_or(1, std::memory_order_acquire) & 1) {
        }
        return 0;
    }
    if (mode == 1)
        return (word_ref(word).fetch_or(1, std::memory_order_acquire) & 1) ? 1 : 0;
    return 0x200;
}

ZV_U32 zvv_swsem_release(ZV_U32 *word)
{
    word_ref(word).store(0, std::memory_order_release);
    return 0;
}

/* A missing identifier is refused before the set is touched, with the
   platform's word for a missing record. */
ZV_status ZVL_SemInit(ZV_SEM_ID *id)
{
    if (id == nullptr)
        return ZVL_ERR_BAD_ARGUMENT;
    int s = semget(IPC_PRIVATE, 1, IPC_CREAT | 0700);
    if (s < 0)
        return ZVL_ERR_SEM_INIT;
    semun_arg arg;
    arg.val = 0;
    semctl(s, 0, SETVAL, arg);
    *id = s;
    return 0;
}

static int sem_add(ZV_SEM_ID id, short delta)
{
    struct sembuf op = {0, delta, 0};
    int r;
    do {
        r = semop(id, &op, 1);
    } while (r < 0 && errno == EINTR);
    return r;
}

ZV_status ZVL_SemIncrement(ZV_SEM_ID *id, ZV_U32 count)
{
    if (id == nullptr)
        return ZVL_ERR_BAD_ARGUMENT;
    return sem_add(*id, (short)count) < 0 ? ZVL_ERR_SEM_INCREMENT : 0;
}

ZV_status ZVL_SemDecrement(ZV_SEM_ID *id, ZV_U32 count)
{
    if (id == nullptr)
        return ZVL_ERR_BAD_ARGUMENT;
    return sem_add(*id, (short)-(short)count) < 0 ? ZVL_ERR_SEM_DECREMENT : 0;
}

ZV_status ZVL_SemDestroy(ZV_SEM_ID *id)
{
    if (id == nullptr)
        return ZVL_ERR_BAD_ARGUMENT;
    return semctl(*id, 0, IPC_RMID) < 0 ? ZVL_ERR_SEM_DESTROY : 0;
}

} // extern "C"
