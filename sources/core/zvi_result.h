/*
 * Where a failure is raised, and a value or the status of its failure
 * (C++ inside the driver).
 *
 * Invariants:
 *  1. A failure is raised once, where it is found: a function that takes a
 *     Site raises at that site (the caller's file, function and line), so the
 *     error callback names the code that asked, not the accessor that looked.
 *  2. A Result that answers false holds an error status that has already been
 *     raised (or, for the quiet forms, deliberately not); its caller passes the
 *     status on unchanged and raises nothing more.
 *  3. One failure test: ZV_ERROR_P. A status word is an error exactly when its
 *     top six bits are set; any other word, 0 or not, is no failure.
 */
#ifndef ZVI_RESULT_H
#define ZVI_RESULT_H

#ifndef __cplusplus
#error "core/zvi_result.h is C++ only"
#endif

#include <new>
#include <stdexcept>
#include <type_traits>

#include "core/zvi_status.h"
#include "zv_types.h"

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

/* `code` raised at `site` (the caller's ZVI_SITE) by a function, only when it
   is called: the answer of a position no row fills (zvi::module_call), so
   that it names the function that asked, not the function object. */
inline auto raising(const Site &site, ZV_U32 code)
{
    return [site, code] { return raise(site, code); };
}

/* The status `code` stands for, without raising it (what raise() returns). */
constexpr ZV_status status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

/* No C++ exception leaves the driver: host containers grow only inside
   host_grow, which turns a host allocation the system refuses into the
   call's own allocation status `code`, raised at `site`. `grow` returns
   nothing or a status. */
template <typename Grow> ZV_status host_grow(const Site &site, ZV_U32 code, Grow &&grow) noexcept
{
    try {
        if constexpr (std::is_void_v<decltype(grow())>) {
            grow();
            return ZV_OK;
        } else {
            return grow();
        }
    } catch (const std::bad_alloc &) {
        return raise(site, code);
    } catch (const std::length_error &) {
        return raise(site, code);
    }
}

/* A failure to hand back through a Result: the status, already raised. */
struct Failure {
    ZV_status status;
};

/* A value, or the error status of why there is none. */
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : value_(value) {}
    Result(Failure failure) : status_(failure.status) {}

    explicit operator bool() const { return !ZV_ERROR_P(status_); }
    ZV_status status() const { return status_; }

    /* The value; only when the result answers true. A result of a pointer
       reads like the pointer, any other like the value. */
    T value() const { return value_; }
    decltype(auto) operator*() const
    {
        if constexpr (std::is_pointer_v<T>)
            return *value_;
        else
            return (value_);
    }
    auto operator->() const
    {
        if constexpr (std::is_pointer_v<T>)
            return value_;
        else
            return &value_;
    }

private:
    T value_{};
    ZV_status status_ = ZV_OK;
};

} // namespace zvi

#endif
