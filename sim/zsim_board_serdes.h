/*
 * The serdes lane controls of the register window (serdes block 0x8280; this
 * model owns 0x8290-0x82E7: the control words of the five serdes). The
 * multiplexer words (0x8280, 0x8284) and the configuration pages are plain
 * storage.
 *
 *   single serdes s (0, 1): S0 at 0x8290 + 8s, S1 at 0x8294 + 8s.
 *     S1 bit 0 out of reset, bit 11 start, bit 19 lane enabled; bit 28 reads
 *     1 once the serdes is up. A write of S1 with bits 0 and 11 set starts a
 *     bring-up, which completes as single_ready(s) answers (a step is a read
 *     of S1); any other write of S1 takes the serdes down.
 *   quad serdes q (2-4): R0-R5 at 0x82A0 + 24(q - 2).
 *     R0 bit 16 out of reset; R1-R4 lane k's control, bit 26 configured,
 *     bit 7 lane enabled; R5 reads 0x1111 once the serdes is up. A write of
 *     lane 3's word (the last one written) that leaves R0 out of reset and
 *     all four lanes configured starts a bring-up, which completes as
 *     quad_ready(q) answers (a step is a read of R5); a write that leaves R0
 *     in reset or a lane unconfigured takes the serdes down.
 * Ready bits are the model's state, not storage: peek() shows what the
 * driver wrote.
 *
 * Knobs: single_ready(s) / quad_ready(q) (default at once; never = the
 * serdes never comes up). Reset: every serdes down, responders at once.
 */
#ifndef ZSIM_BOARD_SERDES_H
#define ZSIM_BOARD_SERDES_H

#include <array>

#include "zsim.h"

namespace zsim {

class Serdes : public Block {
public:
    static constexpr std::uint32_t kBlock = 0x8280;  /* serdes block in the register window */
    static constexpr std::uint32_t kBase = 0x8290;   /* first word this model owns */
    static constexpr std::uint32_t kSingleReady = 1u << 28;
    static constexpr std::uint32_t kQuadReady = 0x1111;

    explicit Serdes(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    Responder &single_ready(unsigned s) { return single_[s].ready; }
    Responder &quad_ready(unsigned q) { return quad_[q - 2].ready; }

    bool single_up(unsigned s) const { return single_[s].up; }
    bool quad_up(unsigned q) const { return quad_[q - 2].up; }
    /* Enabled lanes as last written: single serdes bit 19 of S1; quad bit k
       = bit 7 of lane k's word. */
    bool single_lane_enabled(unsigned s) const;
    unsigned quad_lanes(unsigned q) const;
    /* Register-window offsets of the words. */
    static constexpr std::uint32_t s0(unsigned s) { return kBlock + 0x10 + 8 * s; }
    static constexpr std::uint32_t s1(unsigned s) { return kBlock + 0x14 + 8 * s; }
    static constexpr std::uint32_t r(unsigned q, unsigned n) { return kBlock + 0x20 + 24 * (q - 2) + 4 * n; }

private:
    struct Lane {
        bool up = false;
        bool starting = false;
        Responder ready;
    };
    void single_written(unsigned s, std::uint32_t value);
    void quad_written(unsigned q, unsigned n);
    std::uint32_t stored(std::uint32_t reg) const { return chip_.peek(REGISTERS, reg); }

    std::array<Lane, 2> single_;
    std::array<Lane, 3> quad_;
};

} // namespace zsim

#endif
