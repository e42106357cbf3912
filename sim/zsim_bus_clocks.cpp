// The buses' clock synthesisers: storage with power-on frequencies.
#include "zsim_bus_clocks.h"

namespace zsim {

BusClocks::BusClocks(Chip &chip) : Block(chip, "bus clocks", REGISTERS, kBase, kBuses * kStride) {}

void BusClocks::power_on()
{
    static constexpr std::uint32_t pfd[kBuses] = {19, 19, 24, 39, 24}; /* PRD 0: (PFD + 1) x 10 MHz */
    for (unsigned b = 0; b < kBuses; b++)
        set_dividers(b, 0, pfd[b]);
}

void BusClocks::set_dividers(unsigned b, std::uint32_t prd, std::uint32_t pfd)
{
    // Reads the word back so that only the two divider fields change; values too wide for their
    // field are cut to 6 and 13 bits.
    const std::uint32_t kept = config(b) & 0xFFC0E000u;
    set_word(kStride * b + kConfig, kept | ((prd & 0x3F) << 16) | (pfd & 0x1FFF));
}

std::uint32_t BusClocks::mhz(unsigned b) const
{
    const std::uint32_t w = config(b);
    // Integer arithmetic, dividing first: PRD 1 and PFD 39 give 5 x 40 = 200.
    return (10 / (((w >> 16) & 0x3F) + 1)) * ((w & 0x1FFF) + 1);
}

} // namespace zsim
