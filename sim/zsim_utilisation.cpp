// The utilisation monitors: count/reference pairs answered from a knob table.
#include "zsim_utilisation.h"

namespace zsim {

// Count-word reads are answered from rows keyed by a monitor's base and its control word. The
// control word is looked up at the moment of the read, so it has to be written before the count is
// read. Without a matching row the stored register answers. Control writes are stored like other
// writes and also logged per monitor.
UtilisationMonitors::UtilisationMonitors(Chip &chip) : Block(chip, "utilisation monitors", REGISTERS, kBase, kSize) {}

void UtilisationMonitors::reset()
{
    rows_.clear();
    controls_.clear();
}

std::uint32_t UtilisationMonitors::count_monitor(std::uint32_t at)
{
    for (std::uint32_t m : kMonitors)
        if (at >= m + kFirstCount && at <= m + kSecondReference)
            return m;
    return 0;
}

// at must lie in a count word, as read() checks first; otherwise the monitor comes back as 0.
std::uint32_t UtilisationMonitors::count(std::uint32_t at)
{
    const std::uint32_t m = count_monitor(at);
    const auto row = rows_.find({m, chip_.peek(REGISTERS, m + kControl)});
    if (row == rows_.end())
        return chip_.peek(REGISTERS, at);
    // For at 0x25050 in the monitor at 0x25040 the index is (0x10 - 8) / 4 = 2, the second count.
    return row->second[(at - m - kFirstCount) / 4];
}

void UtilisationMonitors::control_written(std::uint32_t monitor, std::uint32_t value)
{
    std::vector<std::uint32_t> &log = controls_[monitor];
    // Once the log is full, further values are dropped, though the register still takes them.
    if (log.size() < chip_.write_log_limit())
        log.push_back(value);
}

std::uint32_t UtilisationMonitors::read(std::uint32_t off, unsigned width)
{
    if (width == 4 && count_monitor(kBase + off) != 0)
        return count(kBase + off);
    return Block::read(off, width);
}

void UtilisationMonitors::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    Block::write(off, width, value);
    for (std::uint32_t m : {kZse1, kZse2})
        if (width == 4 && kBase + off == m + kControl)
            control_written(m, value);
}

void UtilisationMonitors::set(std::uint32_t monitor, std::uint32_t control, std::uint32_t first_count,
                              std::uint32_t first_reference, std::uint32_t second_count,
                              std::uint32_t second_reference)
{
    rows_[{monitor, control}] = {first_count, first_reference, second_count, second_reference};
}

std::vector<std::uint32_t> UtilisationMonitors::controls(std::uint32_t monitor) const
{
    const auto log = controls_.find(monitor);
    return log == controls_.end() ? std::vector<std::uint32_t>{} : log->second;
}

} // namespace zsim
