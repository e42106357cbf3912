/*
 * The classification engine's (PCE) statistics and hardware monitor,
 * 0x58C0-0x59FF of the register window. Plain storage with named knobs:
 *
 *   0x58CC  parser count            0x58D0  classifier count
 *   0x58E8  statistics control (bits 10 and 11 switch the two counters on)
 *   0x5900 + 0x20 p  monitor pair p's command word (p 0-2; the first is also
 *                    the parser and classifier window's control), + 4 its
 *                    second command word
 *   0x590C  the parser and classifier window's period
 *   0x5960 + 8 n  event n's high word, + 4 its low word (n 0-7)
 *   0x59C0 + 0x10 p  pair p's freeze counters: events 1, cycles 1, events 2,
 *                    cycles 2
 *   0x59FC  global word (bit 0: the monitor on)
 *
 * Knobs: set_parser_count, set_classifier_count, set_period,
 * set_freeze(p, events1, cycles1, events2, cycles2). Inspection: command(p),
 * event_high(n), event_low(n), global().
 */
#ifndef ZSIM_PCE_MONITOR_H
#define ZSIM_PCE_MONITOR_H

#include <cstdint>

#include "zsim.h"

namespace zsim {

class PceMonitor : public Block {
public:
    static constexpr std::uint32_t kBase = 0x58C0;
    static constexpr std::uint32_t kSize = 0x140;
    static constexpr std::uint32_t kParserCount = 0x58CC, kClassifierCount = 0x58D0, kStatControl = 0x58E8;
    static constexpr std::uint32_t kCommand = 0x5900, kPairStride = 0x20, kPeriod = 0x590C;
    static constexpr std::uint32_t kEvents = 0x5960, kFreeze = 0x59C0, kGlobal = 0x59FC;

    explicit PceMonitor(Chip &chip);

    /* ---- knobs ---- */
    void set_parser_count(std::uint32_t v) { set(kParserCount, v); }
    void set_classifier_count(std::uint32_t v) { set(kClassifierCount, v); }
    void set_period(std::uint32_t v) { set(kPeriod, v); }
    void set_freeze(unsigned p, std::uint32_t events1, std::uint32_t cycles1, std::uint32_t events2,
                    std::uint32_t cycles2);

    /* ---- inspection ---- */
    std::uint32_t command(unsigned p) const { return at(kCommand + kPairStride * p); }
    std::uint32_t command2(unsigned p) const { return at(kCommand + kPairStride * p + 4); }
    std::uint32_t event_high(unsigned n) const { return at(kEvents + 8 * n); }
    std::uint32_t event_low(unsigned n) const { return at(kEvents + 8 * n + 4); }
    std::uint32_t global() const { return at(kGlobal); }

private:
    std::uint32_t at(std::uint32_t window_offset) const { return word(window_offset - kBase); }
    void set(std::uint32_t window_offset, std::uint32_t v) { set_word(window_offset - kBase, v); }
};

} // namespace zsim

#endif
