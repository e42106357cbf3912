// The global time-stamp register: logged storage; the strobe loads the source.
#include "zsim_global_ts.h"

#include <stdexcept>

namespace zsim {

// Stores the time-stamp registers and adds two effects to 32-bit writes: a unit's command sets its
// status at once, and a strobed first word selects the source.
GlobalTimeStamp::GlobalTimeStamp(Chip &chip) : Block(chip, "global_ts", REGISTERS, kBase, kSize) {}

void GlobalTimeStamp::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    Block::write(off, width, value);
    for (unsigned unit = 1; unit <= 2 && width == 4; unit++)
        if (off == group(unit) + kCommand)
            set_word(group(unit) + kStatus, command_done_ ? 1u : 0u);
    if (off != 0 || width != 4)
        return;
    // A full log drops later values, but the source below still follows them.
    if (log_.size() < chip_.write_log_limit())
        log_.push_back(value);
    // Without the strobe the earlier source stays. 0x700000 has bit 20 set and loads source 3.
    if (value & kStrobe)
        source_ = static_cast<int>((value >> kSourceShift) & 7u);
}

} // namespace zsim

namespace zsim {

std::uint32_t GlobalTimeStamp::group(unsigned unit)
{
    if (unit < 1 || unit > 2)
        throw std::out_of_range("no such PTP unit");
    // Unit 1 starts at 0x10 and unit 2 at 0x58; unit 0 would wrap, hence the check.
    return kGroup + kGroupStride * (unit - 1);
}

void GlobalTimeStamp::set_captured(unsigned unit, std::uint32_t high, std::uint32_t middle, std::uint32_t low)
{
    set_word(group(unit) + kCaptured, high);
    set_word(group(unit) + kCaptured + 4, middle);
    set_word(group(unit) + kCaptured + 8, low);
}

} // namespace zsim
