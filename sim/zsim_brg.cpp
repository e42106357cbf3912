// The baud-rate generators: logged storage of their count words.
#include "zsim_brg.h"

namespace zsim {

Brgs::Brgs(Chip &chip) : Block(chip, "brg", REGISTERS, kBase, kSize) {}

void Brgs::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    Block::write(off, width, value);
    if (width == 4)
        log_.push_back({off / 4, value});
}

} // namespace zsim
