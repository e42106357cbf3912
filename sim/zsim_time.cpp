// The time-stamp counter model.
#include "zsim_time.h"

namespace zsim {

TimeCounter::TimeCounter(Chip &chip) : Block(chip, "time-stamp counter", REGISTERS, kBase, 0x10) {}

void TimeCounter::reset()
{
    counter_ = 0;
    last_cycles_ = 0;
    spare_cycles_ = 0;
    wrap_ = false;
    low_reads_ = 0;
    high_reads_ = 0;
}

void TimeCounter::stop(bool stopped)
{
    std::uint32_t p = word(kPrescaler);
    // Only the stop bit changes, so the divisor in bits 14-0 survives a stop and restart.
    set_word(kPrescaler, stopped ? (p | kStopBit) : (p & ~kStopBit));
}

void TimeCounter::tick(std::uint64_t now)
{
    const std::uint64_t delta = now - last_cycles_;
    // This moves on even while the counter is stopped, so the stopped time is not added at
    // restart.
    last_cycles_ = now;
    const std::uint32_t p = word(kPrescaler);
    if (p & kStopBit)
        return;
    const std::uint64_t per_tick = (p & 0x7FFF) + 1;
    // Leftover cycles carry over: with a prescaler of 99, 250 cycles add 2 and leave 50.
    spare_cycles_ += delta;
    counter_ += spare_cycles_ / per_tick;
    spare_cycles_ %= per_tick;
}

std::uint32_t TimeCounter::read(std::uint32_t off, unsigned width)
{
    if (width != 4)
        return Block::read(off, width);
    switch (off) {
    case kHigh:
        ++high_reads_;
        return static_cast<std::uint32_t>(counter_ >> 32);
    case kLow: {
        ++low_reads_;
        if (wrap_) {
            wrap_ = false;
            // The wrap happens once: 0x1FFFFFFF0 with a wrap to 5 becomes 0x200000005.
            counter_ = (((counter_ >> 32) + 1) << 32) | wrap_low_;
        }
        // The low word is taken before time advances, so the caller gets the value from before its
        // own read's delay.
        const std::uint32_t low = static_cast<std::uint32_t>(counter_);
        std::uint32_t per_read = chip_.cycles_per_read();
        chip_.advance_cycles(per_read);
        return low;
    }
    default:
        return Block::read(off, width);
    }
}

void TimeCounter::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    // Each half is replaced alone and goes to counter_, not to storage.
    if (width == 4 && off == kHigh) {
        counter_ = (static_cast<std::uint64_t>(value) << 32) | (counter_ & 0xFFFFFFFFu);
        return;
    }
    if (width == 4 && off == kLow) {
        counter_ = (counter_ & ~0xFFFFFFFFull) | value;
        return;
    }
    Block::write(off, width, value);
}

} // namespace zsim
