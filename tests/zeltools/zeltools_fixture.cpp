/*
 * Gives the utility library's tests a simulated chip with a memory window at address 0 and
 * collects what the library prints. SetUp() lets the base class prepare the chip, then moves the
 * internal bus and installs capture(), which appends to the static string behind out(). take()
 * hands that text over and empties it, and run_lines() uses it to build a transcript.
 */
#include "zeltools_fixture.h"

#include <cstring>

#include "zeltools/zelvane3/zvu_output.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zsim.h"

void ZeltoolsTest::SetUp()
{
    SimTest::SetUp();
    chip.layout().bus[zsim::INTERNAL].start = 0;
    chip.layout().bus[zsim::INTERNAL].size = kWindowSize;
    ZVUI_OutputTestReset();
    ZVUI_RunVxwTestFailReset();
    ChangeDumpFunction(capture);
    out().clear();
}

void ZeltoolsTest::TearDown()
{
    ZVUI_OutputTestReset();
    ZVUI_RunVxwTestFailReset();
    SimTest::TearDown();
}

ZV_U32 ZeltoolsTest::registers() const { return const_cast<zsim::Chip &>(chip).layout().bus[zsim::REGISTERS].start; }

std::string &ZeltoolsTest::out()
{
    static std::string text;
    return text;
}

int ZeltoolsTest::capture(const char *text)
{
    out() += text;
    return static_cast<int>(std::strlen(text));
}

std::string ZeltoolsTest::take()
{
    std::string s = out();
    out().clear();
    return s;
}

std::uint8_t *ZeltoolsTest::window(ZV_U32 address) { return chip.memory(zsim::INTERNAL, address); }

std::string ZeltoolsTest::status_name(ZV_status s)
{
    if (!ZV_ERROR_P(s))
        return "ZV_OK";
    const ZV_U32 code = ZV_STATUS_CODE(s);
    // The bound keeps a code beyond the name table from being used as an index.
    return code < ZV_TOTAL_ERRORS ? ZV_error_name[code] : "unknown";
}

std::string ZeltoolsTest::run_lines(std::istream &in)
{
    std::string transcript;
    for (std::string line; std::getline(in, line);) {
        // Drops output left from before, so each transcript entry holds its own command's text.
        out().clear();
        const ZV_status s = ZVU_ZeltoolsCall(line.c_str());
        transcript += "zeltools> " + line + "\n" + take() + "\n[" + status_name(s) + "]\n";
    }
    return transcript;
}
