// The PCE statistics and hardware monitor: storage with named knobs.
#include "zsim_pce_monitor.h"

namespace zsim {

PceMonitor::PceMonitor(Chip &chip) : Block(chip, "pce monitor", REGISTERS, kBase, kSize) {}

void PceMonitor::set_freeze(unsigned p, std::uint32_t events1, std::uint32_t cycles1, std::uint32_t events2,
                            std::uint32_t cycles2)
{
    const std::uint32_t f = kFreeze + 0x10 * p;
    set(f, events1);
    set(f + 4, cycles1);
    set(f + 8, events2);
    set(f + 12, cycles2);
}

} // namespace zsim
