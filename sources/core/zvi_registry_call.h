/*
 * The one pattern of every public call (C++ inside the driver):
 *
 *     ZV_status ZV_Something(ZV_U32 chip, const ZV_something *config)
 *     {
 *         if (ZV_status s = zvi::chip_check(ZVI_SITE, chip); s != ZV_OK)
 *             return s;                                   // 1. chip first
 *         if (!config)
 *             return ZVI_ERROR(ZV_ERR_NULL_PTR);          // 2. arguments, handle classes
 *         zvi::RegistryCall call(ZVI_SITE, zvi::Phase::BeforeSysCommit);
 *         if (!call)
 *             return call.status();                       // 3. lock, 4. state
 *         return ZVI_SomethingWorker(call.registry(), chip, config);
 *     }                                                   // 5. released on every path
 *
 * Invariants:
 *  1. A RegistryCall that answers true holds the registry lock until it is
 *     destroyed (or release() is called); one that answers false holds
 *     nothing and has raised its failure once, at the caller's site.
 *  2. The state is read before the lock is taken: while no driver is
 *     initialised (state 0) the lock does not exist, so such a call is refused
 *     with ZV_ERR_INCORRECT_REGISTRY_STATE without touching it. Once locked, the
 *     state is tested again, since another thread may have changed it.
 *  3. A chip at or above the chip count is refused with ZV_ERR_ZELVANE before
 *     the state test and before the lock.
 */
#ifndef ZVI_REGISTRY_CALL_H
#define ZVI_REGISTRY_CALL_H

#ifndef __cplusplus
#error "core/zvi_registry_call.h is C++ only"
#endif

#include <optional>
#include <utility>

#include "core/zvi_registry.h"

namespace zvi {

/* Where a failure is raised: the file's source path, the function and line. */
struct Site {
    const char *file;
    const char *function;
    ZV_U32 line;
};

#define ZVI_SITE (::zvi::Site{ZVI_SOURCE, __func__, static_cast<ZV_U32>(__LINE__)})

inline ZV_status raise(const Site &site, ZV_U32 code)
{
    return ZVI_DebugCallback(site.file, site.function, site.line, code);
}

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

/* ZV_OK, or ZV_ERR_ZELVANE raised at `site` for a chip at or above the chip
   count (every chip before the first driver init). */
inline ZV_status chip_check(const Site &site, ZV_U32 chip)
{
    if (chip >= ZVI_RegistryGlobalLockNZelvanes())
        return raise(site, ZV_ERR_ZELVANE);
    return ZV_OK;
}

/* The registry lock, held from construction (when it succeeds) to
   destruction or release(). */
class RegistryLock {
public:
    RegistryLock() : status_(ZVI_RegistryRegistryGet(1, &registry_)), held_(status_ == ZV_OK) {}
    ~RegistryLock() { release(); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;

    explicit operator bool() const { return held_; }
    ZV_status status() const { return status_; }
    ZVI_registry &registry() const { return *registry_; }

    /* Lets go early (the destructor then does nothing). */
    void release()
    {
        if (held_) {
            held_ = false;
            ZVI_RegistryRegistryRelease(0, &registry_);
        }
    }

private:
    ZVI_registry *registry_ = nullptr;
    ZV_status status_;
    bool held_;
};

/* Steps 3-5 of the pattern: state, lock, state again; released on every path. */
class RegistryCall {
public:
    RegistryCall(const Site &site, Phase phase) { enter(site, phase); }
    RegistryCall(const Site &site, Phase phase, ZV_U32 chip)
    {
        status_ = chip_check(site, chip);
        if (status_ == ZV_OK)
            enter(site, phase);
    }
    RegistryCall(const RegistryCall &) = delete;
    RegistryCall &operator=(const RegistryCall &) = delete;

    explicit operator bool() const { return lock_.has_value(); }
    ZV_status status() const { return status_; }
    ZVI_registry &registry() const { return lock_->registry(); }

    void release() { lock_.reset(); }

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
    void enter(const Site &site, Phase phase)
    {
        if (!phase_holds(phase, ZVI_RegistryGlobalLockState())) {
            status_ = raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
            return;
        }
        lock_.emplace();
        if (!*lock_) {
            status_ = lock_->status();
            lock_.reset();
            return;
        }
        if (!phase_holds(phase, ZVI_RegistryGlobalLockState())) {
            status_ = raise(site, ZV_ERR_INCORRECT_REGISTRY_STATE);
            lock_.reset();
        }
    }

    std::optional<RegistryLock> lock_; /* engaged while the lock is held */
    ZV_status status_ = ZV_OK;
};

/* A chip's register window for the length of a scope: taken from the
   registry on construction, given back on every path. */
class RegisterWindow {
public:
    explicit RegisterWindow(ZV_U32 chip) : status_(ZVI_RegistryRegisterBaseGet(1, &rb_, chip)) {}
    ~RegisterWindow()
    {
        if (rb_)
            ZVI_RegistryRegisterBaseRelease(0, &rb_);
    }
    RegisterWindow(const RegisterWindow &) = delete;
    RegisterWindow &operator=(const RegisterWindow &) = delete;

    ZV_status status() const { return status_; }
    /* Host address of the window; valid only when status() is ZV_OK. */
    uintptr_t base() const { return rb_->window; }

private:
    ZVI_register_base *rb_ = nullptr;
    ZV_status status_;
};

} // namespace zvi

#endif
