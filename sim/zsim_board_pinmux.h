/*
 * The pin-multiplexing block of the register window (0x8000-0x823B, 143
 * words): pin function selectors in words 0x00-0x6C (eight 4-bit fields per
 * word), pad controls in words 0x80-0x238. Words 0x70-0x7C hold nothing:
 * writes there are lost and counted (reserved_writes()), so a copy that runs
 * past the selectors shows.
 */
#ifndef ZSIM_BOARD_PINMUX_H
#define ZSIM_BOARD_PINMUX_H

#include "zsim.h"

namespace zsim {

class PinMux : public Block {
public:
    static constexpr std::uint32_t kBase = 0x8000;
    static constexpr std::uint32_t kSize = 0x23C;
    static constexpr std::uint32_t kSelectorWords = 28;   /* 0x00-0x6C */
    static constexpr std::uint32_t kPadFirst = 0x80;
    static constexpr std::uint32_t kPadLast = 0x238;

    explicit PinMux(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override { reserved_writes_ = 0; }

    /* The word at offset off of the block (storage). */
    std::uint32_t at(std::uint32_t off) const { return word(off); }
    unsigned reserved_writes() const { return reserved_writes_; }

private:
    static bool reserved(std::uint32_t off) { return off >= 4 * kSelectorWords && off < kPadFirst; }
    unsigned reserved_writes_ = 0;
};

} // namespace zsim

#endif
