/*
 * The chip-select windows of the chip's host bus, seen from the board window:
 * five register pairs {match word, mask word} at physical 0x1E010810 (window 0)
 * to 0x1E010834 (window 4, mask). Window 1 (0x1E010818) decodes the board
 * FPGA.
 *
 * They are one set of registers with two ways in: the register window (bus 5,
 * where the board code opens the FPGA window) and the board window (bus 6,
 * where an external card's set-up writes them). This block owns the board
 * window's view and keeps its words in the register window's storage at the
 * same physical address, so both views always agree.
 *
 * Invariant: match(n) / mask(n) answer what the last write through either
 * window left.
 */
#ifndef ZSIM_BOARD_CHIPSELECT_H
#define ZSIM_BOARD_CHIPSELECT_H

#include "zsim.h"

namespace zsim {

class ChipSelect : public Block {
public:
    static constexpr std::uint32_t kPhys = 0x1E010810u; /* window 0, match word */
    static constexpr unsigned kWindows = 5;
    static constexpr unsigned kFpgaWindow = 1;

    explicit ChipSelect(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;

    /* The words of window n (0-4). */
    std::uint32_t match(unsigned n) const;
    std::uint32_t mask(unsigned n) const;

    /* Does window n decode the 64 KiB page of physical address phys? A match
       word holds the page in bits 31-16 and its enable in bit 0. */
    bool decodes(unsigned n, std::uint32_t phys) const;

private:
    /* Register-window offset of the word at offset off of this block, or
       false when the register window does not cover it (changed layout). */
    bool register_offset(std::uint32_t off, std::uint32_t &reg) const;
};

} // namespace zsim

#endif
