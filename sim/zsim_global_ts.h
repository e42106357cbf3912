/*
 * The global time-stamp register block at 0x25580 (register block 35): its
 * first word selects the engines' time-stamp source.
 *
 *   0x25580  bits 23-21 source select, bit 20 load strobe (the source is
 *            taken when the strobe is written 1); other bits belong to the
 *            rest of the time-stamp logic and must be kept by the driver.
 *
 * Plain storage, with a log of every 32-bit write of the first word, and the
 * source the last strobe loaded.
 *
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
    static constexpr std::uint32_t kSize = 0x40;
    static constexpr std::uint32_t kStrobe = 1u << 20;
    static constexpr unsigned kSourceShift = 21;

    explicit GlobalTimeStamp(Chip &chip);

    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override
    {
        log_.clear();
        source_ = -1;
    }

    /* ---- inspection ---- */
    std::uint32_t value() const { return word(0); }
    int source() const { return source_; }
    const std::vector<std::uint32_t> &writes() const { return log_; }

private:
    std::vector<std::uint32_t> log_;
    int source_ = -1;
};

} // namespace zsim

#endif
