// The pin-multiplexing block model.
#include "zsim_board_pinmux.h"

namespace zsim {

PinMux::PinMux(Chip &chip) : Block(chip, "pin multiplexing", REGISTERS, kBase, kSize) {}

std::uint32_t PinMux::read(std::uint32_t off, unsigned width)
{
    return reserved(off) ? 0 : Block::read(off, width);
}

void PinMux::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    // Offsets 0x70-0x7F never reach storage. The count goes up once per access of any width, and
    // reads there give 0.
    if (reserved(off)) {
        ++reserved_writes_;
        return;
    }
    Block::write(off, width, value);
}

} // namespace zsim
