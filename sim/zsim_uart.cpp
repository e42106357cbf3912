// The console UART: receive data and line status over an input queue.
#include "zsim_uart.h"

namespace zsim {

Uart::Uart(Chip &chip) : Block(chip, "console uart", REGISTERS, kBase, kSize) {}

void Uart::reset()
{
    input_.clear();
    taken_ = 0;
}

void Uart::type(const std::string &text)
{
    for (char c : text)
        input_.push_back(static_cast<std::uint8_t>(c));
}

std::uint32_t Uart::read(std::uint32_t off, unsigned width)
{
    std::uint32_t word;
    switch (off & ~3u) {
    case kRbr:
        word = 0;
        if (!input_.empty()) {
            word = input_.front();
            input_.pop_front();
            taken_++;
        }
        break;
    case kLsr:
        word = input_.empty() ? 0 : kDataReady;
        break;
    default:
        return Block::read(off, width);
    }
    /* Bytes of the word as a big-endian host names them. */
    const unsigned shift = 8 * (4 - width - (off & 3));
    const std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    return (word >> shift) & mask;
}

} // namespace zsim
