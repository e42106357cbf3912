/*
 * The 16 clock-recovery DCOs of the TDI side at 0x25400 (register block 4):
 * 24 bytes each, DCO d at 0x25400 + 24 d:
 *
 *   0x00 control (bit 31 enable, 26-24 clock select, 15-0 integer divisor)
 *   0x04 fractional divisor   0x08 clock divider   0x14 FIFO events (RO)
 *
 * Plain storage with a log of every 32-bit write; the FIFO-event words are
 * the chip's (a driver write does not change them).
 *
 *     dco.set_events(d, v);   // DCO d's FIFO events
 *     dco.reg(d, off);        // a register of DCO d now
 *     dco.writes();           // {dco, offset, value} in order
 */
#ifndef ZSIM_CLOCK_REC_H
#define ZSIM_CLOCK_REC_H

#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class ClockRecDcos : public Block {
public:
    static constexpr std::uint32_t kBase = 0x25400;
    static constexpr unsigned kDcos = 16;
    static constexpr std::uint32_t kStride = 24;
    static constexpr std::uint32_t CONTROL = 0x00, FRACTION = 0x04, CLOCK_DIVIDER = 0x08, EVENTS = 0x14;

    struct Write {
        unsigned dco;
        std::uint32_t off;
        std::uint32_t value;
    };

    explicit ClockRecDcos(Chip &chip);
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override { log_.clear(); }

    void set_events(unsigned dco, std::uint32_t value);
    std::uint32_t reg(unsigned dco, std::uint32_t off) const;
    const std::vector<Write> &writes() const { return log_; }
    void clear_writes() { log_.clear(); }

private:
    std::vector<Write> log_;
};

} // namespace zsim

#endif
