// libFuzzer entry: the generic option parser of the zeltools commands. The
// input describes the item array and the words: byte 0 the item count (0-8),
// then per item four bytes (kind, value count, first slot type, optional
// flags) and a name up to a NUL (at most 49 characters kept); what is left is
// the words, each ended by a NUL. Items and words of any shape must be parsed
// to a status, with every name and text of the results still ended inside its
// field and every count where the item set it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zeltools/zelvane3/zvu_shell.h"
#include "zeltools_fuzz_chip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool ready = [] {
        ChangeDumpFunction(zeltools_fuzz::discard);
        return true;
    }();
    (void)ready;
    std::size_t at = 0;
    auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    auto text = [&]() {
        std::string s;
        while (at < size && data[at] != 0)
            s += static_cast<char>(data[at++]);
        if (at < size)
            at++;
        return s;
    };

    std::vector<ZVU_parse_item> items(byte() % 9);
    for (ZVU_parse_item &it : items) {
        const std::uint8_t kind = byte(), count = byte(), type = byte(), optional = byte();
        it = zvu::item(kind % 5, text().c_str(), count % 7, type % 4, optional & 1);
        for (ZV_U32 s = 0; s < ZVU_PARSE_VALUES; s++)
            it.values[s].optional = (optional >> (s + 1)) & 1;
    }
    std::vector<std::string> words{"cmd"};
    while (at < size && words.size() < 32)
        words.push_back(text());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());

    (void)ZVUI_Generic_Parsing(items.data(), static_cast<ZV_U32>(items.size()), argv.data(),
                               static_cast<ZV_U32>(argv.size()));
    for (const ZVU_parse_item &it : items) {
        if (strnlen(it.name, sizeof it.name) == sizeof it.name || it.value_count > ZVU_PARSE_VALUES)
            std::abort();
        for (const ZVU_parse_value &v : it.values)
            if (strnlen(v.text, ZVU_NAME_SIZE) == ZVU_NAME_SIZE)
                std::abort();
    }
    return 0;
}
