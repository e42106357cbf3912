// The whole program on a fresh simulated chip, fed a key a line, against the
// transcript it must print. Source line numbers in ERR lines and the bytes
// left on each bus are not part of the transcript (they move with the code
// and with the tables the chip is given).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bridgedemo_fixture.h"

namespace {

std::string normalised(std::string s)
{
    s = std::regex_replace(s, std::regex(R"((ERR [^\n]*?:)\d+( - ))"), "$1N$2");
    return std::regex_replace(s, std::regex(R"((bytes left = )\d+)"), "$1N");
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Transcript : public BridgedemoTest {
protected:
    /* ZVE_Main in a child process with `keys` on standard input; what it
       printed, and its exit status in *status. */
    std::string run(const std::string &keys, int *status)
    {
        char path[] = "/tmp/zve_transcript_XXXXXX";
        const int out = mkstemp(path);
        EXPECT_GE(out, 0);
        fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            feed_stdin(keys);
            dup2(out, STDOUT_FILENO);
            const int rc = ZVE_Main();
            fflush(stdout);
            _exit(rc);
        }
        EXPECT_EQ(child, waitpid(child, status, 0));
        close(out);
        std::string text = read_file(path);
        unlink(path);
        return text;
    }
};

/* f z 1 s a x q: the menu; the 17 static entries in hash order; eight test
   frames with their dumps; the port's zero counters; the four bus lines;
   the display refused for want of the dump module with its ERR line; a
   wrong key; q releases the driver. End of input acts as q. */
TEST_F(Transcript, TheKeysPrintTheGoldenTranscript)
{
    const std::string golden = read_file(std::string(ZVE_GOLDEN_DIR) + "/f_z_1_s_a_x_q.txt");
    ASSERT_FALSE(golden.empty());
    for (const char *keys : {"f\nz\n1\ns\na\nx\nq\n", "f\nz\n1\ns\na\nx\n"}) {
        SCOPED_TRACE(keys);
        int status = -1;
        const std::string out = normalised(run(keys, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(golden, out);
    }
}

} // namespace
