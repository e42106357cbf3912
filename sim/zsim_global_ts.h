/*
 * The global time-stamp register block at 0x25580 (register block 35): its
 * first word selects the engines' time-stamp source.
 *
 *   0x25580  bits 23-21 source select, bit 20 load strobe (the source is
 *            taken when the strobe is written 1); other bits belong to the
 *            rest of the time-stamp logic and must be kept by the driver.
 *
 * The block also holds the two PTP units (0x25580 - 0x2561F): the first word
 * is unit 1's DCO control word too (its bits 23-16 are the selections
 * above), 0x25588 unit 2's; unit u's group of 18 words starts at
 * 0x25590 + 0x48 (u - 1): + 0x08 the timestamp control command, + 0x0C its
 * status (bit 0 done), + 0x1C..0x24 the captured timestamp.
 *
 * Plain storage, with a log of every 32-bit write of the first word, and the
 * source the last strobe loaded. A command written to a unit sets its done
 * bit (knob: never).
 *
 *     ts.set_command_done(false);   // commands never complete
 *     ts.set_captured(u, hi, mid, lo);   // unit u's captured timestamp
 *     ts.unit_word(u, off);         // a word of unit u's group now
 *     ts.source();   // the source loaded by the last write with bit 20 set (-1: none)
 *     ts.writes();   // the values written to the first word, in order (at most the
 *                    // chip's write-log limit: a long run keeps no growing log)
 */
#ifndef ZSIM_GLOBAL_TS_H
#define ZSIM_GLOBAL_TS_H

#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class GlobalTimeStamp : public Block {
public:
    static constexpr std::uint32_t kBase = 0x25580;
    static constexpr std::uint32_t kSize = 0xA0;
    static constexpr std::uint32_t kGroup = 0x10, kGroupStride = 0x48;
    static constexpr std::uint32_t kCommand = 0x08, kStatus = 0x0C, kCaptured = 0x1C;
    static constexpr std::uint32_t kStrobe = 1u << 20;
    static constexpr unsigned kSourceShift = 21;

    explicit GlobalTimeStamp(Chip &chip);

    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override
    {
        log_.clear();
        source_ = -1;
        command_done_ = true;
    }

    /* ---- knobs ---- */
    void set_command_done(bool done) { command_done_ = done; }
    void set_captured(unsigned unit, std::uint32_t high, std::uint32_t middle, std::uint32_t low);

    /* ---- inspection ---- */
    std::uint32_t value() const { return word(0); }
    int source() const { return source_; }
    const std::vector<std::uint32_t> &writes() const { return log_; }
    std::uint32_t unit_word(unsigned unit, std::uint32_t off) const { return word(group(unit) + off); }

private:
    std::vector<std::uint32_t> log_;
    int source_ = -1;
    bool command_done_ = true;
    static std::uint32_t group(unsigned unit);
};

} // namespace zsim

#endif
