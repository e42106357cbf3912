// The XGI blocks: logged register storage, clear-on-read counters.
#include "zsim_xgi.h"

#include <stdexcept>

namespace zsim {

// Both blocks share one register range, and an offset splits into a block number and a register by
// kStride. Writes are stored, and the 32-bit ones logged; reads return storage and may clear a
// counter. The knobs and inspection calls go through offset(), which throws on a bad block or
// register.
Xgi::Xgi(Chip &chip) : Block(chip, "xgi", REGISTERS, kBase, kBlocks * kStride) {}

std::uint32_t Xgi::offset(unsigned block, std::uint32_t off)
{
    if (block >= kBlocks || off >= kStride || (off & 3u))
        throw std::out_of_range("no such XGI register");
    return block * kStride + off;
}

std::uint32_t Xgi::read(std::uint32_t off, unsigned width)
{
    const std::uint32_t v = Block::read(off, width);
    const unsigned block = off / kStride;
    const std::uint32_t reg = off % kStride;
    // The value was fetched above, so this read still returns the count and the next one returns
    // 0. Narrower reads leave the counter alone.
    if (width == 4 && reg >= kCountersFirst && reg < kCountersEnd && (word(block * kStride + kMsctrl) & kStatsMode))
        set_word(off, 0);
    return v;
}

void Xgi::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    Block::write(off, width, value);
    if (width == 4)
        log_.push_back({off / kStride, off % kStride, value});
}

void Xgi::set_counter(unsigned block, std::uint32_t off, std::uint32_t value)
{
    // offset() accepts any aligned word of the block, so the counter range needs its own check.
    if (off < kCountersFirst || off >= kCountersEnd)
        throw std::out_of_range("no such XGI counter");
    set_word(offset(block, off), value);
}

std::uint32_t Xgi::reg(unsigned block, std::uint32_t off) const { return Block::word(offset(block, off)); }

std::vector<Xgi::Write> Xgi::writes(unsigned block) const
{
    std::vector<Write> out;
    for (const Write &w : log_)
        if (w.block == block)
            out.push_back(w);
    return out;
}

} // namespace zsim
