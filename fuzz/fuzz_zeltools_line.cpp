// libFuzzer entry: a zeltools command line, as an application or a debug
// console hands it to ZVU_ZeltoolsCall, on the simulated chip. The input is
// the line (up to its first NUL). Whatever it holds, the shell must answer
// with a status, never copy a word past its buffer, and touch the chip only
// inside its mapped windows: a register access elsewhere aborts (the checked
// register bus), a memory access elsewhere faults.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zeltools_fuzz_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    zeltools_fuzz::chip_for_input();
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.substr(0, line.find('\0'));
    (void)ZVU_ZeltoolsCall(line.c_str());
    return 0;
}
