/*
 * Records driver errors through a plain function callback, which carries no object pointer, so a
 * file-level pointer names the capture that receives them. Each capture links to the one it
 * displaced, forming a stack that must unwind in reverse order. The accessors copy or search the
 * recorded list.
 */
#include "error_capture.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/zvi_status.h"

namespace zdrv_test {

namespace {

ErrorCapture *innermost = nullptr;

} // namespace

// The displaced callback and outer capture are read here, before the body overwrites both.
ErrorCapture::ErrorCapture() : displaced_(zvi_debug_registry.slot[ZV_DEBUG_CALLBACK_ERROR - ZV_CALLBACK_DEBUG_FIRST]),
                               outer_(innermost)
{
    innermost = this;
    EXPECT_EQ(ZV_OK, ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, callback())) << "registering the error capture";
}

ErrorCapture::~ErrorCapture()
{
    EXPECT_EQ(innermost, this) << "error captures must end in the reverse order of their making";
    innermost = outer_;
    ZV_ControlRegister(ZV_DEBUG_CALLBACK_ERROR, displaced_);
}

ZV_callback ErrorCapture::callback()
{
    const ZV_error_callback recorder = &ErrorCapture::record;
    return reinterpret_cast<ZV_callback>(recorder);
}

ZV_U32 ErrorCapture::record(const char *file, const char *function, ZV_U32 line, ZV_U32 code)
{
    // The recorder may still be registered through callback() when no capture lives; such errors
    // are dropped. Code and line swap places to match RaisedError.
    if (innermost != nullptr)
        innermost->raised_.push_back({file ? file : "", function ? function : "", code, line});
    return 0;
}

std::vector<ZV_U32> ErrorCapture::codes() const
{
    std::vector<ZV_U32> r;
    for (const RaisedError &e : raised_)
        r.push_back(e.code);
    return r;
}

std::vector<std::string> ErrorCapture::files() const
{
    std::vector<std::string> r;
    for (const RaisedError &e : raised_)
        r.push_back(e.file);
    return r;
}

std::vector<std::string> ErrorCapture::functions() const
{
    std::vector<std::string> r;
    for (const RaisedError &e : raised_)
        r.push_back(e.function);
    return r;
}

const RaisedError &ErrorCapture::last() const
{
    // Static, so the returned reference stays valid when the list is empty.
    static const RaisedError none{};
    return raised_.empty() ? none : raised_.back();
}

std::size_t ErrorCapture::count(ZV_U32 code) const
{
    return static_cast<std::size_t>(
        std::count_if(raised_.begin(), raised_.end(), [code](const RaisedError &e) { return e.code == code; }));
}

} // namespace zdrv_test
