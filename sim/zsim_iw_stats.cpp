// The firmware's side of the interworking global statistics (see the header).
#include "zsim_iw_stats.h"

#include "zsim_ta.h"

namespace zsim {

void IwGlobalStats::attach(unsigned bus)
{
    bus_ = bus;
    /* In master mode bits 2-0 of a base register carry the bus code. */
    table_ = chip_.block<ThreadArbiter>().base_reg(kTaBase) & ~kBusCode;
}

bool IwGlobalStats::deny(unsigned hw_id, unsigned frames)
{
    if (table_ == 0 || hw_id >= kEntries)
        return false;
    Unmetered model;
    std::uint8_t *p = chip_.memory(bus_, table_ + hw_id * kEntryBytes + kDenied);
    const auto count = static_cast<std::uint16_t>(((p[0] << 8) | p[1]) + frames);
    p[0] = static_cast<std::uint8_t>(count >> 8);
    p[1] = static_cast<std::uint8_t>(count);
    return true;
}

} // namespace zsim
