/*
 * The one pattern of every public call (C++ inside the driver):
 *
 *     ZV_status ZV_Something(ZV_U32 chip, const ZV_something *config)
 *     {
 *         if (!config)
 *             return ZVI_ERROR(ZV_ERR_NULL_PTR);          // 1. arguments, handle classes
 *         zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit, chip);
 *         if (!call)
 *             return call.status();                       // 2. chip, 3. state, 4. lock, state again
 *         return something_worker(call.chip(), *config);  // 5. the chip's context, found once
 *     }                                                   // 6. released on every path
 *
 * Invariants:
 *  1. A RegistryCall that answers true holds the registry lock until it is
 *     destroyed (or release() is called); one that answers false holds
 *     nothing and has raised its failure once, at the caller's site (a quiet
 *     state refusal raises nothing and reports ZV_OK: the call has nothing to
 *     do in that state).
 *  2. The state is read before the lock is taken: while no driver is
 *     initialised (state 0) the lock does not exist, so such a call is refused
 *     without touching it. Once locked, the state is tested again, since
 *     another thread may have changed it.
 *  3. A chip at or above the chip count is refused with ZV_ERR_ZELVANE before
 *     the state test and before the lock, unless the call puts its state
 *     first (state_first, or take_chip): then the chip is checked under the
 *     lock, after the state. A call made for a
 *     chip derives the chip's context (block, resource table, register window,
 *     capability and hardware-device records) once, under the lock; workers
 *     take the context instead of finding the chip again.
 *  4. A refused lock is raised at the caller's site as ZV_ERR_LOCK, except by
 *     the quiet lock of the paths that must not raise (memory given back,
 *     release paths), which only reports it.
 */
#ifndef ZVI_REGISTRY_CALL_H
#define ZVI_REGISTRY_CALL_H

#ifndef __cplusplus
#error "core/zvi_registry_call.h is C++ only"
#endif

#include <atomic>
#include <optional>
#include <utility>

#include "core/zvi_registry.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_result.h"

namespace zvi {

namespace detail {
/* The registry lock itself (core/zvi_registry_lock.cpp): take answers false
   when the platform refuses; neither raises. */
bool registry_lock_take();
void registry_lock_give();
} // namespace detail

/* Tag of the forms that raise nothing. */
struct Quiet {};
inline constexpr Quiet quiet{};

/* The life-cycle phase a call needs. */
enum class Phase {
    Initialised,     /* any non-zero state: the driver (and its lock) exists */
    AfterDriverInit, /* initialised, committed or not, but not after a failed commit */
    BeforeSysCommit, /* initialised and not yet committed (creates, configuration) */
    AfterSysCommit,  /* committed (run-time calls) */
};

constexpr bool phase_holds(Phase phase, ZV_U32 state)
{
    switch (phase) {
    case Phase::Initialised:
        return state != ZVI_STATE_NONE;
    case Phase::AfterDriverInit:
        return (state & (ZVI_STATE_BIT_DRIVER_INIT | ZVI_STATE_BIT_SYS_COMMIT)) != 0;
    case Phase::BeforeSysCommit:
        return (state & ZVI_STATE_BIT_DRIVER_INIT) != 0;
    case Phase::AfterSysCommit:
        return (state & ZVI_STATE_BIT_SYS_COMMIT) != 0;
    }
    return false;
}

/* What a call refused by the life-cycle state answers: the code it raises
   (ZV_ERR_INCORRECT_REGISTRY_STATE unless the call names another), or, for
   state_quiet, nothing raised and ZV_OK. */
struct OnState {
    ZV_U32 code;
};
inline constexpr OnState state_raises{ZV_ERR_INCORRECT_REGISTRY_STATE};
inline constexpr OnState state_quiet{0};

/* The order of a call's first checks: the chip before the state (the
   default), or the state first and the chip under the lock, for the calls
   whose life-cycle state answers before any chip is known (before driver
   init no chip exists to refuse). */
struct StateFirst {};
inline constexpr StateFirst state_first{};

/* ZV_OK, or ZV_ERR_ZELVANE raised at `site` for a chip at or above the chip
   count (every chip before the first driver init). */
inline ZV_status chip_check(const Site &site, ZV_U32 chip)
{
    if (chip >= detail::chip_count())
        return raise(site, ZV_ERR_ZELVANE);
    return ZV_OK;
}

/* The registry lock, held from construction (when it succeeds) to
   destruction or release(). */
class RegistryLock {
public:
    /* A refusal is raised at `site` as ZV_ERR_LOCK. */
    explicit RegistryLock(const Site &site) { take(site); }
    /* A refusal is only reported (status() ZV_ERR_LOCK, nothing raised). */
    explicit RegistryLock(Quiet) : held_(detail::registry_lock_take())
    {
        if (!held_)
            status_ = status_of(ZV_ERR_LOCK);
    }
    ~RegistryLock() { release(); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;

    explicit operator bool() const { return held_; }
    ZV_status status() const { return status_; }
    ZVI_registry &registry() const { return *ZVI_RegistryGlobalLockGet(); }

    /* Lets go early (the destructor then does nothing). */
    void release()
    {
        if (held_) {
            held_ = false;
            detail::registry_lock_give();
        }
    }

private:
    friend class RegistryCall;
    /* Not held yet: a call takes it once the state allows (take()). */
    RegistryLock() = default;
    bool take(const Site &site)
    {
        held_ = detail::registry_lock_take();
        if (!held_)
            status_ = raise(site, ZV_ERR_LOCK);
        return held_;
    }

    bool held_ = false;
    ZV_status status_ = ZV_OK;
};

/* Steps 2-6 of the pattern: chip, state, lock, state again, the chip's
   context; released on every path. */
class RegistryCall {
public:
    RegistryCall(const Site &site, Phase phase, OnState on_state = state_raises) { enter(site, phase, on_state); }
    RegistryCall(const Site &site, Phase phase, ZV_U32 chip, OnState on_state = state_raises)
    {
        status_ = chip_check(site, chip);
        if (ZV_ERROR_P(status_))
            return;
        if (enter(site, phase, on_state))
            chip_ = ChipContext::of(chip);
    }
    /* State, lock, state again, then the chip (ZV_ERR_ZELVANE, the lock
       given back). */
    RegistryCall(const Site &site, Phase phase, ZV_U32 chip, StateFirst, OnState on_state = state_raises)
    {
        if (!enter(site, phase, on_state))
            return;
        status_ = take_chip(site, chip);
        if (ZV_ERROR_P(status_))
            lock_.release();
    }
    RegistryCall(const RegistryCall &) = delete;
    RegistryCall &operator=(const RegistryCall &) = delete;

    explicit operator bool() const { return bool(lock_); }
    ZV_status status() const { return status_; }
    ZVI_registry &registry() const { return lock_.registry(); }
    /* The context of the call's chip; only for a call made for a chip. */
    const ChipContext &chip() const { return chip_; }

    /* For a call whose chip is checked after its state (ZV_SysInit): from
       ZV_OK on, chip() is the chip's context; ZV_ERR_ZELVANE raised at `site`
       for a chip the driver does not have. Only while the lock is held. */
    ZV_status take_chip(const Site &site, ZV_U32 chip)
    {
        if (ZV_status s = chip_check(site, chip); ZV_ERROR_P(s))
            return s;
        chip_ = ChipContext::of(chip);
        return ZV_OK;
    }

    void release() { lock_.release(); }

    /* The whole pattern around a worker taking the registry: its status is
       returned after the lock is released. */
    template <typename Worker> static ZV_status run(const Site &site, Phase phase, Worker &&worker)
    {
        RegistryCall call(site, phase);
        if (!call)
            return call.status();
        return std::forward<Worker>(worker)(call.registry());
    }
    template <typename Worker> static ZV_status run(const Site &site, Phase phase, ZV_U32 chip, Worker &&worker)
    {
        RegistryCall call(site, phase, chip);
        if (!call)
            return call.status();
        return std::forward<Worker>(worker)(call.registry());
    }

private:
    /* true when the lock is held and the state holds. */
    bool enter(const Site &site, Phase phase, OnState on_state)
    {
        if (!phase_holds(phase, state()))
            return refuse(site, on_state);
        if (!lock_.take(site)) {
            status_ = lock_.status();
            return false;
        }
        if (!phase_holds(phase, state())) {
            lock_.release();
            return refuse(site, on_state);
        }
        return true;
    }
    /* The life-cycle state word, read in place: every public call reads it
       twice. */
    static ZV_U32 state() { return detail::state_ref().load(); }
    bool refuse(const Site &site, OnState on_state)
    {
        status_ = on_state.code != 0 ? raise(site, on_state.code) : ZV_status{ZV_OK};
        return false;
    }

    RegistryLock lock_; /* held while the call holds the registry */
    ZV_status status_ = ZV_OK;
    ChipContext chip_;
};

} // namespace zvi

#endif
