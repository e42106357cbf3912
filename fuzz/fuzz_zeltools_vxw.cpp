// libFuzzer entry: a line through ZVUI_RunVXW (its first word in the program
// word's place, words split at blanks, quotes and braces, blocks of the
// driver's allocator for each), on the simulated chip. The input is the line
// (up to its first NUL). Every block it takes must be freed when the command
// returns (the leak check), and every access must stay in the windows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools_fuzz_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    zeltools_fuzz::chip_for_input();
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.substr(0, line.find('\0'));
    (void)ZVUI_RunVXW(line.c_str());
    return 0;
}
