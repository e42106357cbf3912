// The errors the driver raises, as a test sees them.
//
//     zdrv_test::ErrorCapture errors;              // debug slot 0 records from here on
//     EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_NULL_PTR), ZV_PoolCreate(...));
//     ASSERT_EQ(1u, errors.size());                // raised once, where it was found
//     EXPECT_EQ("ZV_PoolCreate", errors.last().function);
//     EXPECT_EQ(1u, errors.count(ZV_ERR_NULL_PTR));
//
// What holds:
//  1. A capture registers its recorder as the error callback (debug slot 0)
//     when it is made, and puts back the callback it displaced when it goes.
//  2. Captures nest: only the innermost one records, and the outer one
//     records again once the inner one is gone.
//  3. Errors are kept in the order raised, with the source path, function,
//     line and code the driver reports (the code with its error space, as the
//     callback hears it).
//  4. Nothing is locked: errors are expected from the test's own thread (and
//     the signal handlers that interrupt it), as the simulated chip raises
//     them.
#ifndef ZDRV_TEST_ERROR_CAPTURE_H
#define ZDRV_TEST_ERROR_CAPTURE_H

#include <cstddef>
#include <string>
#include <vector>

#include "zdrv.h"

namespace zdrv_test {

/* One error as the driver raised it. */
struct RaisedError {
    std::string file;     /* the raising source file's path, e.g. "../sources/core/zvi_pool" */
    std::string function; /* the raising function */
    ZV_U32 code = 0;      /* error space and code; 0 in the empty record of last() */
    ZV_U32 line = 0;
};

class ErrorCapture {
public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;

    /* Every error raised since the capture was made or last cleared, in order. */
    const std::vector<RaisedError> &all() const { return raised_; }
    std::vector<ZV_U32> codes() const;
    std::vector<std::string> files() const;
    std::vector<std::string> functions() const;
    /* The latest error; an empty record (code ZV_OK) when there is none. */
    const RaisedError &last() const;
    /* How many times `code` was raised. */
    std::size_t count(ZV_U32 code) const;
    void clear() { raised_.clear(); }

    /* Read like the list itself. */
    std::size_t size() const { return raised_.size(); }
    bool empty() const { return raised_.empty(); }
    const RaisedError &operator[](std::size_t i) const { return raised_.at(i); }
    const RaisedError &back() const { return raised_.back(); }
    std::vector<RaisedError>::const_iterator begin() const { return raised_.begin(); }
    std::vector<RaisedError>::const_iterator end() const { return raised_.end(); }

    /* The recorder, for a test that registers it again itself after it
       emptied debug slot 0. It records into the innermost live capture. */
    static ZV_callback callback();

private:
    static ZV_U32 record(const char *file, const char *function, ZV_U32 line, ZV_U32 code);

    std::vector<RaisedError> raised_;
    ZV_callback displaced_ = nullptr;
    ErrorCapture *outer_ = nullptr;
};

} // namespace zdrv_test

#endif
