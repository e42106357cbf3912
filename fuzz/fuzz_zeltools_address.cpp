// libFuzzer entry: the address words of the memory commands, for each chip
// slot (0 mapped, 1-3 not, 4 beyond): a register name or "b<n>", else a
// hexadecimal number of 32 bits. The input is the word (up to its first NUL).
// A word that resolves must be one of the two forms, and a number must read
// back as the value found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zeltools/zelvane3/zvu_mem.h"
#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools_fuzz_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool ready = [] {
        zeltools_fuzz::fresh_chip();
        return true;
    }();
    (void)ready;
    std::string word(reinterpret_cast<const char *>(data), size);
    word = word.substr(0, word.find('\0'));
    for (ZV_U32 chip = 0; chip <= 4; chip++) {
        ZV_U32 address = 0;
        if (!zvu::resolve_address(chip, word.c_str(), &address))
            continue;
        ZV_U32 by_name = 0, number = 0;
        const bool named = ZVUI_GetMemMapAddrByName(chip, word.c_str(), &by_name) == 0;
        const bool numeric = zvu::hex_value(word.c_str(), &number);
        if (named ? address != by_name : !numeric || address != number)
            std::abort();
        if (numeric && !named) {
            char back[16];
            std::snprintf(back, sizeof back, "%x", number);
            const char *digits = word.c_str() + (word.size() > 1 && word[0] == '0' && (word[1] | 0x20) == 'x' ? 2 : 0);
            while (*digits == '0' && digits[1] != '\0')
                digits++;
            if (strcasecmp(back, digits) != 0)
                std::abort();
        }
    }
    return 0;
}
