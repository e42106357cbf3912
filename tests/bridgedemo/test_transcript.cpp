// The whole program on a fresh simulated chip, fed a key a line, against the
// transcript it must print. Source line numbers in ERR lines and the bytes
// left on each bus are not part of the transcript (they move with the code
// and with the tables the chip is given).
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

#include "bridgedemo_fixture.h"

namespace {

using Transcript = BridgedemoTest;

/* f z 1 s a x q: the menu; the 17 static entries in hash order; eight test
   frames with their dumps; the port's zero counters; the four bus lines;
   the display refused for want of the dump module with its ERR line; a
   wrong key; q releases the driver. End of input acts as q. */
TEST_F(Transcript, TheKeysPrintTheGoldenTranscript)
{
    const std::string golden = ZVE_TestReadFile(std::string(ZVE_GOLDEN_DIR) + "/f_z_1_s_a_x_q.txt");
    ASSERT_FALSE(golden.empty());
    for (const char *keys : {"f\nz\n1\ns\na\nx\nq\n", "f\nz\n1\ns\na\nx\n"}) {
        SCOPED_TRACE(keys);
        int status = -1;
        const std::string out = ZVE_TestNormalised(run_main(keys, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(golden, out);
    }
}

} // namespace
