// The hardware policer block: three registers in front of the internal RAM.
#include "zsim_policer.h"

namespace zsim {

Policers::Policers(Chip &chip) : Block(chip, "policers", REGISTERS, kBase, kSize) {}

void Policers::reset()
{
    ram_.clear();
    commits_.clear();
}

void Policers::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    Block::write(off, width, value);
    if (off != kControl - kBase || width != 4)
        return;
    const std::uint32_t index = word(kIndex - kBase);
    const Entry e{word(kRate - kBase), value};
    ram_[index] = e;
    commits_.push_back({index, e});
}

Policers::Entry Policers::entry(std::uint32_t index) const
{
    const auto it = ram_.find(index);
    return it == ram_.end() ? Entry{} : it->second;
}

} // namespace zsim
