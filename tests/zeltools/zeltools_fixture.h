// The utility library on a fresh simulated chip, with nothing but the
// platform's bus map under it (the library needs no driver): the internal
// bus moved to chip address 0, so the low addresses of the commands' examples
// (0x1000) lie in a writable memory window. Everything the library prints is
// captured (out()).
//
//     class MyTest : public ZeltoolsTest {};
//     TEST_F(MyTest, X) {
//         EXPECT_EQ(ZV_OK, call("md 0x1000"));
//         EXPECT_EQ("...", take());            // what it printed, then cleared
//     }
//
// run_lines() is the transcript runner: each line of its input through
// ZVU_ZeltoolsCall, rendered as "zeltools> <line>", what the command printed,
// and "[<status name>]".
#ifndef ZELTOOLS_FIXTURE_H
#define ZELTOOLS_FIXTURE_H

#include <gtest/gtest.h>

#include <istream>
#include <string>

#include "zdrv.h"
#include "zsim_fixture.h"

class ZeltoolsTest : public SimTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Chip address of the writable window the fixture puts at 0 (1 MiB). */
    static constexpr ZV_U32 kWindowSize = 0x100000;
    /* The register space's chip address. */
    ZV_U32 registers() const;

    ZV_status call(const std::string &line) { return ZVU_ZeltoolsCall(line.c_str()); }
    /* What the library printed since the last take(), and clears it. */
    static std::string take();
    static std::string &out();

    /* The window's bytes, by chip address. */
    std::uint8_t *window(ZV_U32 address);

    static std::string status_name(ZV_status s);
    /* Every line of `in` run as a transcript. */
    static std::string run_lines(std::istream &in);

private:
    static int capture(const char *text);
};

#endif
