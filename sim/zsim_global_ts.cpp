// The global time-stamp register: logged storage; the strobe loads the source.
#include "zsim_global_ts.h"

namespace zsim {

GlobalTimeStamp::GlobalTimeStamp(Chip &chip) : Block(chip, "global_ts", REGISTERS, kBase, kSize) {}

void GlobalTimeStamp::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    Block::write(off, width, value);
    if (off != 0 || width != 4)
        return;
    if (log_.size() < chip_.write_log_limit())
        log_.push_back(value);
    if (value & kStrobe)
        source_ = static_cast<int>((value >> kSourceShift) & 7u);
}

} // namespace zsim
