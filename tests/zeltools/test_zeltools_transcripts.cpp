// The golden transcripts of transcripts/: each file's "zeltools> " lines are
// run in order on a fresh chip (ZeltoolsTest) and the whole transcript must
// read back as the file. ZDRV_UPDATE_TRANSCRIPTS=1 writes the files instead
// (review the difference before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "zeltools_fixture.h"

namespace {

constexpr const char *kPrompt = "zeltools> ";

class ZeltoolsTranscript : public ZeltoolsTest, public testing::WithParamInterface<const char *> {};

TEST_P(ZeltoolsTranscript, ReadsAsItsGolden)
{
    const std::string path = std::string(ZVU_TRANSCRIPT_DIR) + "/" + GetParam() + ".txt";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::ostringstream golden;
    golden << file.rdbuf();

    std::istringstream lines(golden.str());
    std::string input;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(kPrompt, 0) == 0)
            input += line.substr(std::strlen(kPrompt)) + "\n";
    ASSERT_FALSE(input.empty());
    std::istringstream in(input);
    /* The build's date changes with the sources: the goldens hold its form. */
    const std::string transcript =
        std::regex_replace(run_lines(in), std::regex("Compilation date: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}"),
                           "Compilation date: Mmm dd yyyy");

    if (const char *update = std::getenv("ZDRV_UPDATE_TRANSCRIPTS"); update && *update == '1') {
        std::ofstream(path, std::ios::binary) << transcript;
        GTEST_SKIP() << "rewrote " << path;
    }
    EXPECT_EQ(golden.str(), transcript);
}

INSTANTIATE_TEST_SUITE_P(Golden, ZeltoolsTranscript,
                         testing::Values("help", "map", "md", "mf_mm_mc", "errors"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
