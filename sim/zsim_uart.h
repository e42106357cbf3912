/*
 * The console UART at 0xC500 (0x100 bytes): what the chip's serial console
 * has received, as the utility library polls it.
 *
 *   0x00  RBR receive data: a read takes the next waiting character (low 8
 *         bits; 0 when none waits)
 *   0x1C  LSR line status: bit 0 set while a character waits
 * Everything else is plain storage (transmit, divisor and control words
 * keep what was written).
 *
 * Knobs: type(text) queues characters as if typed at the console (in order).
 * Inspection: waiting() characters not yet read, taken() characters read.
 */
#ifndef ZSIM_UART_H
#define ZSIM_UART_H

#include <cstdint>
#include <deque>
#include <string>

#include "zsim.h"

namespace zsim {

class Uart : public Block {
public:
    static constexpr std::uint32_t kBase = 0xC500;
    static constexpr std::uint32_t kSize = 0x100;
    static constexpr std::uint32_t kRbr = 0x00; /* offsets in the block */
    static constexpr std::uint32_t kLsr = 0x1C;
    static constexpr std::uint32_t kDataReady = 1u << 0;

    explicit Uart(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void reset() override;

    /* ---- knobs ---- */
    void type(const std::string &text);

    /* ---- inspection ---- */
    std::size_t waiting() const { return input_.size(); }
    unsigned taken() const { return taken_; }

private:
    std::deque<std::uint8_t> input_;
    unsigned taken_ = 0;
};

} // namespace zsim

#endif
