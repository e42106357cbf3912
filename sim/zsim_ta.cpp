// The thread-arbiter model.
#include "zsim_ta.h"

namespace zsim {

// Register storage stays in the base block; reads and writes step in only for TRS status and the
// order monitor. A status read counts itself, advances a busy TRS towards idle and replaces the
// stored low nibble.
ThreadArbiter::ThreadArbiter(Chip &chip) : Block(chip, "thread arbiter", REGISTERS, kBase, kSize) {}

void ThreadArbiter::reset()
{
    busy_.fill(false);
    status_reads_.fill(0);
    monitor_.fill(0);
    for (Responder &r : idle_) {
        r.reset();
        r.never(); /* a busy TRS stays busy until a test says otherwise */
    }
    idle_code_ = kIdleA;
    monitor_selected_ = 0;
}

void ThreadArbiter::hold_busy(unsigned t)
{
    busy_.at(t) = true;
    // Busy is set before the request, since a responder that answers at once clears it inside this
    // call.
    idle_.at(t).request([this, t] { busy_[t] = false; });
}

std::uint32_t ThreadArbiter::order_entry(unsigned k) const
{
    // Entry 5 is in the word at 0x804, shifted by 16: bits 21-16.
    const std::uint32_t w = word(kOrder + (k & ~3u));
    return (w >> ((3 - k % 4) * 8)) & 0x3F;
}

std::uint32_t ThreadArbiter::dev_map_entry(unsigned i) const
{
    // Entry 6 is in the word at 0xA04, bits 19-16.
    const std::uint32_t w = word(kDevMap + (i & ~3u));
    return (w >> ((i % 4) * 8)) & 0xF;
}

std::uint32_t ThreadArbiter::read(std::uint32_t off, unsigned width)
{
    if (width == 4 && off >= kTrsStat && off < kTrsStat + 4 * kTrsCount) {
        const unsigned t = (off - kTrsStat) / 4;
        ++status_reads_[t];
        /* The poll that finds the TRS busy is the one that counts towards
           its going idle. */
        const bool was_busy = busy_[t];
        if (was_busy)
            idle_[t].step();
        return (word(off) & ~0xFu) | (was_busy ? kBusyCode : idle_code_);
    }
    if (width == 4 && off == kOrderMonitor)
        return (monitor_[monitor_selected_] << 8) | monitor_selected_;
    return Block::read(off, width);
}

void ThreadArbiter::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    // The modulo keeps the index inside the table: 70 selects TRS 6.
    if (width == 4 && off == kOrderMonitor)
        monitor_selected_ = value % kTrsCount;
    Block::write(off, width, value);
}

} // namespace zsim
