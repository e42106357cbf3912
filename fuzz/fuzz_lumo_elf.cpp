// libFuzzer entry: the image check must never read outside the file, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lumo_elf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    lumo::ElfFault f = lumo::elf_check(size, [&](std::uint64_t offset, void *buf, std::size_t len) {
        if (offset > size || len > size - offset)
            std::abort();  // asked for bytes the file does not have
        std::memcpy(buf, data + offset, len);
        return true;
    });
    (void)f;
    return 0;
}
