// The chip-select windows of the host bus, mirrored between the two windows.
#include "zsim_board_chipselect.h"

namespace zsim {

namespace {

/* The board window's default start (Layout::defaults) fixes where the block sits. */
constexpr std::uint32_t kBoardStart = 0x1E000000u;

} // namespace

// The block sits at board offset 0x1E010810 - 0x1E000000 = 0x10810 and spans 5 * 8 = 40 bytes.
ChipSelect::ChipSelect(Chip &chip)
    : Block(chip, "chip-select windows", BOARD, kPhys - kBoardStart, 8 * kWindows)
{
}

bool ChipSelect::register_offset(std::uint32_t off, std::uint32_t &reg) const
{
    const BusLayout &r = chip_.layout().bus[REGISTERS];
    const std::uint32_t phys = kPhys + off;
    // The first test keeps the subtraction from wrapping. On false, reg is left unset and must not
    // be used.
    if (phys < r.start || phys - r.start >= r.size)
        return false;
    reg = phys - r.start;
    return true;
}

std::uint32_t ChipSelect::read(std::uint32_t off, unsigned width)
{
    std::uint32_t reg;
    // With no register window behind the word, reads and writes both fall back to the block's own
    // storage, so they still agree.
    if (!register_offset(off, reg))
        return Block::read(off, width);
    return plain_read(chip_, REGISTERS, reg, width);
}

void ChipSelect::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    std::uint32_t reg;
    if (!register_offset(off, reg)) {
        Block::write(off, width, value);
        return;
    }
    plain_write(chip_, REGISTERS, reg, width, value);
}

std::uint32_t ChipSelect::match(unsigned n) const
{
    // read() is not const, hence the cast; using it keeps the same choice of storage.
    return const_cast<ChipSelect *>(this)->read(8 * n, 4);
}

std::uint32_t ChipSelect::mask(unsigned n) const
{
    return const_cast<ChipSelect *>(this)->read(8 * n + 4, 4);
}

bool ChipSelect::decodes(unsigned n, std::uint32_t phys) const
{
    const std::uint32_t m = match(n);
    // Match word 0x1F100001 decodes 0x1F100000 to 0x1F10FFFF; with bit 0 clear it decodes nothing.
    // The mask word plays no part.
    return (m & 1u) && (m >> 16) == (phys >> 16);
}

} // namespace zsim
