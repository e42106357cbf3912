// The code memory of the engine groups and its auto-incrementing data register.
#include "zsim_code_memory.h"

#include <algorithm>

namespace zsim {

CodeMemory::CodeMemory(Chip &chip) : Block(chip, "code memory", REGISTERS, kBase, kGroups * kStride) { reset(); }

void CodeMemory::reset()
{
    /* The state lives in the model: resetting touches no register storage, so
       no window is brought into being before a test has set its layout. */
    for (Group &g : group_)
        g = Group{};
}

void CodeMemory::fill(unsigned g, std::uint32_t value)
{
    std::vector<std::uint32_t> &code = group_.at(g).code;
    std::fill(code.begin(), code.end(), value);
}

std::uint32_t CodeMemory::read(std::uint32_t off, unsigned width)
{
    const Group &g = group_[off / kStride];
    const std::uint32_t reg = off % kStride;
    if (width == 4 && reg == kAddress)
        return g.address;
    if (width == 4 && reg == kData)
        return g.address < kWords ? g.code[g.address] : 0;
    return Block::read(off, width);
}

void CodeMemory::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    Block::write(off, width, value);
    if (width != 4)
        return;
    Group &g = group_[off / kStride];
    switch (off % kStride) {
    case kAddress:
        g.address = value;
        if (g.address_writes.size() < chip_.write_log_limit())
            g.address_writes.push_back(value);
        break;
    case kData:
        ++g.data_writes;
        if (g.address < kWords)
            g.code[g.address] = value;
        else
            ++g.dropped;
        ++g.address;
        break;
    default:
        break;
    }
}

} // namespace zsim
