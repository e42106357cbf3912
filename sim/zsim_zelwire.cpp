// The Zelwire MAC blocks: logged register storage and the counter blocks.
#include "zsim_zelwire.h"

#include <stdexcept>

namespace zsim {

// An access is first tried against the two MDIO windows, and a 32-bit hit goes to the Mdio object,
// bypassing storage and log. Other writes are stored, and the 32-bit ones are logged with the
// virtual time. The knobs change registers through set_word(), so they leave no log entry.
// Inspection reads either the registers or the log.
Zelwire::Zelwire(Chip &chip) : Block(chip, "zelwire", REGISTERS, kBase, kBlocks * kStride) {}

std::uint32_t Zelwire::offset(unsigned block, unsigned word)
{
    // kStride is 0x2000 bytes, so words 0 to 2047 pass.
    if (block >= kBlocks || 4u * word >= kStride)
        throw std::out_of_range("no such Zelwire register");
    return block * kStride + 4u * word;
}

// Offset 0x61C0 is block 3 at 0x1C0, which gives register 0 of the second Mdio. *reg is set only
// on a match.
Mdio *Zelwire::mdio_at(std::uint32_t off, std::uint32_t *reg)
{
    const unsigned block = off / kStride;
    const std::uint32_t in = off % kStride;
    if (block < kMdioFirstBlock || block >= kMdioFirstBlock + mdio_.size() || in < kMdioOffset ||
        in >= kMdioOffset + Mdio::kSize)
        return nullptr;
    *reg = in - kMdioOffset;
    return &mdio_[block - kMdioFirstBlock];
}

std::uint32_t Zelwire::read(std::uint32_t off, unsigned width)
{
    std::uint32_t reg = 0;
    if (Mdio *m = width == 4 ? mdio_at(off, &reg) : nullptr)
        return m->read(reg);
    return Block::read(off, width);
}

void Zelwire::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    std::uint32_t reg = 0;
    if (Mdio *m = width == 4 ? mdio_at(off, &reg) : nullptr) {
        m->write(reg, value);
        return;
    }
    Block::write(off, width, value);
    // Narrower writes change storage but are not logged and clear no counters.
    if (width != 4)
        return;
    // Offset 0x4058 gives block 2, word 22, which is ifm of PHY 2.
    const unsigned block = off / kStride, word = (off % kStride) / 4;
    log_.push_back({block, word, value, chip_.elapsed_us()});
    /* ifm bit 8 high clears the PHY's counters (the statistics reset pulses it) */
    if (word >= IFM && word < IFM + kPhys && (value & kIfmClear))
        for (unsigned w = 0; w < kCounterStride / 4; w++)
            set_word(offset(block, 0) + kCounterBase + kCounterStride * (word - IFM) + 4u * w, 0);
}

void Zelwire::reset()
{
    log_.clear();
    // This also drops the power-on values, so set_power_on_zwc2() has to follow reset() and
    // precede power_on().
    power_on_zwc2_.fill(0);
    for (Mdio &m : mdio_)
        m.reset();
}

void Zelwire::an_event(unsigned block, unsigned group, std::uint32_t tanl, bool link_up)
{
    // tbi() does no check of its own: group 2 would give words from 160 on, outside both TBI
    // blocks.
    if (group > 1)
        throw std::out_of_range("no such Zelwire group");
    set_word(offset(block, tbi(group, kTanl)), tanl);
    const std::uint32_t tstat = reg(block, tbi(group, kTstat));
    set_word(offset(block, tbi(group, kTstat)), link_up ? (tstat | kLinkUp) : (tstat & ~kLinkUp));
    // The pending bit is added to what the word holds; the other bits stay.
    set_word(offset(block, tbi(group, kTanEvent)), reg(block, tbi(group, kTanEvent)) | kAnPending);
}

void Zelwire::power_on()
{
    for (unsigned k = 0; k < kBlocks; k++)
        set_word(offset(k, ZWC2), power_on_zwc2_[k]);
}

void Zelwire::set_counter(unsigned block, unsigned phy, unsigned word, std::uint32_t value)
{
    // A counter block has 64 words. PHY 3, word 2 lies at 0x400 + 0x300 + 8 = 0x708 in its block.
    if (phy >= kPhys || 4u * word >= kCounterStride)
        throw std::out_of_range("no such Zelwire counter");
    set_word(offset(block, 0) + kCounterBase + kCounterStride * phy + 4u * word, value);
}

void Zelwire::set_reg(unsigned block, unsigned word, std::uint32_t value) { set_word(offset(block, word), value); }

std::uint32_t Zelwire::reg(unsigned block, unsigned word) const { return Block::word(offset(block, word)); }

std::uint32_t Zelwire::counter(unsigned block, unsigned phy, unsigned word) const
{
    if (phy >= kPhys || 4u * word >= kCounterStride)
        throw std::out_of_range("no such Zelwire counter");
    return Block::word(offset(block, 0) + kCounterBase + kCounterStride * phy + 4u * word);
}

std::vector<Zelwire::Write> Zelwire::writes(unsigned block) const
{
    std::vector<Write> out;
    for (const Write &w : log_)
        if (w.block == block)
            out.push_back(w);
    return out;
}

// Taken from the log, so values put in by set_reg() or an_event() do not appear, nor do writes
// from before clear_writes().
std::vector<std::uint32_t> Zelwire::values(unsigned block, unsigned word) const
{
    std::vector<std::uint32_t> out;
    for (const Write &w : log_)
        if (w.block == block && w.word == word)
            out.push_back(w.value);
    return out;
}

} // namespace zsim
