// The TDI blocks: register storage, and a log of the TMR registers written.
#include "zsim_tdi.h"

namespace zsim {

Tdi::Tdi(Chip &chip) : Block(chip, "tdi", REGISTERS, kBase, kStride * kLines) {}

void Tdi::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    const unsigned n = off / kStride;
    const std::uint32_t reg = off % kStride;
    if (n < kLines && width == 2 && reg < 2 * kTmrEntries)
        tmr_writes_[n].push_back(reg / 2);
    Block::write(off, width, value);
}

void Tdi::reset() { tmr_writes_ = {}; }

std::uint16_t Tdi::tmr(unsigned n, unsigned k) const
{
    const std::uint32_t off = kStride * n + 2 * k;
    const std::uint32_t w = word(off & ~3u);
    return static_cast<std::uint16_t>((off & 2u) ? (w & 0xFFFFu) : (w >> 16));
}

} // namespace zsim
