/*
 * The time-stamp counter of the thread arbiter (0x1F80 prescaler, 0x1F84
 * counter high, 0x1F88 counter low).
 *
 * The counter advances once every (prescaler bits 14-0) + 1 cycles of virtual
 * time while prescaler bit 15 is clear. Each read of the low word lets
 * cycles_per_read cycles pass after answering (default: one microsecond), so
 * a poll that reads the clock always gets to its end.
 */
#ifndef ZSIM_TIME_H
#define ZSIM_TIME_H

#include "zsim.h"

namespace zsim {

class TimeCounter : public Block {
public:
    static constexpr std::uint32_t kBase = 0x1F80;
    static constexpr std::uint32_t kPrescaler = 0x0;
    static constexpr std::uint32_t kHigh = 0x4;
    static constexpr std::uint32_t kLow = 0x8;
    static constexpr std::uint32_t kStopBit = 0x8000;

    explicit TimeCounter(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;
    void tick(std::uint64_t now) override;

    /* Knobs. */
    void set_counter(std::uint64_t value) { counter_ = value; }
    std::uint64_t counter() const { return counter_; }
    /* The next low-word read finds the low word wrapped to `low` (the high
       word has gone up by one). */
    void wrap_next_low_read(std::uint32_t low) { wrap_ = true, wrap_low_ = low; }
    void stop(bool stopped);
    unsigned low_reads() const { return low_reads_; }
    unsigned high_reads() const { return high_reads_; }

private:
    std::uint64_t counter_ = 0;
    std::uint64_t last_cycles_ = 0;
    std::uint64_t spare_cycles_ = 0;
    bool wrap_ = false;
    std::uint32_t wrap_low_ = 0;
    unsigned low_reads_ = 0;
    unsigned high_reads_ = 0;
};

} // namespace zsim

#endif
