// bridgedemo's road run in process on a fresh simulated chip.
//
//     class MyTest : public BridgedemoTest {};
//     TEST_F(MyTest, X) {
//         start_up();                 // the road to the commit, output captured
//         post_commit();              // the bridge objects, rules, build, enable
//         std::string out = menu("s\nq\n");   // keys on standard input
//     }
//
// Whatever the road prints is captured (out()). The driver is released and
// the application's handles cleared after every test. Built with
// ZVE_REDUCED_BOARD, the fixture runs bridgedemo-lite's road on the reduced
// variant's simulated board.
#ifndef BRIDGEDEMO_FIXTURE_H
#define BRIDGEDEMO_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "zsim_fixture.h"
#include "zve_app.h"

class BridgedemoTest : public SimTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Runs f with standard output captured; what it printed. */
    template <class F> std::string captured(F &&f)
    {
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        f();
        fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
    std::string start_up();
    std::string post_commit();
    /* ZVE_CLI with `keys` as standard input (closed after them). */
    std::string menu(const std::string &keys);
    /* Standard input from a pipe holding `text`, then closed. */
    void feed_stdin(const std::string &text);
    /* ZVE_Main in a child process with `keys` on standard input; what it
       printed, and its exit status in *status. */
    std::string run_main(const std::string &keys, int *status);

    int saved_stdin_ = -1;
};

/* A transcript without what moves with the code and the chip's tables: the
   source line numbers of ERR lines and the bytes left on each bus. */
std::string ZVE_TestNormalised(std::string transcript);

/* The whole of a text file ("" when it cannot be read). */
std::string ZVE_TestReadFile(const std::string &path);

#endif
