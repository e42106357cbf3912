// The host-bus monitors, status words and reset pulse of the hardware device.
#include "zsim_hw_device.h"

#include "zsim_utilisation.h"

namespace zsim {

// Status words change only through full 32-bit writes, which clear the bits written as 1 unless
// they are sticky; narrower writes and other offsets go to plain block storage. Each subclass
// names its status words through is_status() in window offsets, while storage is indexed relative
// to base(). HostBusMonitors stores a write first and then acts on it, forwarding utilisation
// control words and following the reset control word. Asserting the reset there wipes the saved
// words held by HostBusStatus.
void StatusWords::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    const std::uint32_t at = base() + off;
    if (width != 4 || !is_status(at)) {
        Block::write(off, width, value);
        return;
    }
    auto s = sticky_.find(at);
    const std::uint32_t keep = s == sticky_.end() ? 0 : s->second;
    // Sticky bits are taken out of the clear mask: with word 7, value 3 and sticky bit 1, the mask
    // is 2 and the word becomes 5.
    set_word(off, word(off) & ~(value & ~keep));
}

void StatusWords::raise_status(std::uint32_t window_offset, std::uint32_t bits)
{
    set_word(window_offset - base(), word(window_offset - base()) | bits);
}

HostBusMonitors::HostBusMonitors(Chip &chip)
    : StatusWords(chip, "host-bus monitors", REGISTERS, kBase, kSize)
{
}

void HostBusMonitors::reset()
{
    StatusWords::reset();
    in_reset_ = false;
    pulses_ = 0;
}

void HostBusMonitors::power_on()
{
    for (std::uint32_t w : kMonitorWord)
        if (w != kMonitorWord[RIF2])
            set_word(w - kBase, kEnable);
}

bool HostBusMonitors::is_status(std::uint32_t window_offset) const
{
    for (std::uint32_t w : kStatusWord)
        if (w == window_offset)
            return true;
    return window_offset == kStatusA0;
}

void HostBusMonitors::switch_off(Monitor m) { set_word(kMonitorWord[m] - kBase, monitor_word(m) & ~kEnable); }

std::uint32_t HostBusMonitors::read(std::uint32_t off, unsigned width)
{
    // A nonzero count_monitor() marks a count word, so its value is fetched from the utilisation
    // block instead of from storage here.
    if (width == 4 && UtilisationMonitors::count_monitor(base() + off) != 0)
        return chip_.block<UtilisationMonitors>().count(base() + off);
    return StatusWords::read(off, width);
}

void HostBusMonitors::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    StatusWords::write(off, width, value);
    for (std::uint32_t m : UtilisationMonitors::kMonitors)
        if (width == 4 && base() + off == m + UtilisationMonitors::kControl)
            chip_.block<UtilisationMonitors>().control_written(m, value);
    if (base() + off != kResetControl || width != 4)
        return;
    // A pulse is counted only when 0 follows a 4, so the sequence 4, 4, 0 gives one pulse and a
    // lone 0 gives none. Other values leave the reset state as it was.
    if (value == kResetAssert) {
        in_reset_ = true;
        chip_.block<HostBusStatus>().lose_saved_words();
    } else if (value == 0 && in_reset_) {
        in_reset_ = false;
        ++pulses_;
    }
}

HostBusStatus::HostBusStatus(Chip &chip) : StatusWords(chip, "host-bus status", REGISTERS, kBase, kSize) {}

bool HostBusStatus::is_status(std::uint32_t window_offset) const
{
    return window_offset == kStatusA1 || window_offset == kStatusB;
}

void HostBusStatus::lose_saved_words()
{
    for (unsigned i = 0; i < kSavedWords; i++)
        set_word(kSaved - kBase + 4 * i, 0);
}

} // namespace zsim
