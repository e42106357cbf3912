/*
 * The chip-wide blocks of the hardware device around the host bus:
 *
 *   HostBusMonitors, 0x10100-0x10CFF:
 *     0x10100  host-bus reset control: word +0x0C; writing 4 asserts the
 *              reset (the words of block 39 lose their values), writing 0
 *              afterwards ends it; pulses() counts complete pulses.
 *     0x10200  bus monitor of bus 0: +0x90 monitor word (bit 16 enabled),
 *              +0x88 error status
 *     0x10400  bus monitor of bus 1: the same
 *     0x10600  bus monitor of bus 2: +0x24 monitor word, +0x2C error status,
 *              +0x3C the internal-RAM partition register
 *     0x10700  register-interface monitor: +0xF8 monitor word, +0xF0 status
 *     0x10800  second register-interface block: +0xF8, +0xF0 status
 *     0x10A00  bus monitor of bus 3: +0x90 monitor word, +0x88 status
 *     0x10C00  first status block of id 37: +0xF0 status
 *   HostBusStatus, 0x11000-0x11BFF:
 *     0x11000  second status block of id 37: +0xF0 status
 *     0x11400  status block 38: +0x124 status
 *     0x11800  block 39, plain words saved around the reset pulse
 *
 * Error-status words are write-1-to-clear: a write clears the bits written
 * as 1, except bits made sticky (stick(), to show a bit that never clears).
 * raise_status() sets bits as the hardware would on an error.
 *
 * The board switches the bus monitors on, so after reset every monitor word
 * has its enable bit (16) set; switch_off() clears it. Everything else is
 * plain storage (peek/poke show what the driver wrote).
 *
 * The monitors' mode words, whose blocking bits (17 and 20-23) the utility
 * library sets around its dumps, are the monitor words of buses 0-3 and of
 * the two register-interface blocks, and three plain words besides: the
 * first status block of id 37 (0x10CF8), the second (0x110F8, in
 * HostBusStatus) and status block 38 (0x1151C). mode_word() reads any of
 * the nine, in the order the library switches them.
 *
 * Five utilisation monitors lie in this range (siu1 0x10300, siu2 0x10500,
 * internal 0x10660, siu4x 0x10860, siu4d 0x10B00): their count words answer
 * from UtilisationMonitors (zsim_utilisation.h).
 */
#ifndef ZSIM_HW_DEVICE_H
#define ZSIM_HW_DEVICE_H

#include <cstdint>
#include <map>

#include "zsim.h"

namespace zsim {

/* A block whose listed words are write-1-to-clear status words. */
class StatusWords : public Block {
public:
    using Block::Block;

    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override { sticky_.clear(); }

    /* Register-window offsets of status words. */
    virtual bool is_status(std::uint32_t window_offset) const = 0;
    void raise_status(std::uint32_t window_offset, std::uint32_t bits);
    void stick(std::uint32_t window_offset, std::uint32_t bits) { sticky_[window_offset] |= bits; }
    std::uint32_t status(std::uint32_t window_offset) const { return word(window_offset - base()); }

private:
    std::map<std::uint32_t, std::uint32_t> sticky_;
};

class HostBusMonitors : public StatusWords {
public:
    static constexpr std::uint32_t kBase = 0x10100;
    static constexpr std::uint32_t kSize = 0xC00;

    static constexpr std::uint32_t kResetControl = 0x1010C;
    static constexpr std::uint32_t kResetAssert = 4;
    static constexpr std::uint32_t kPartition = 0x1063C;
    static constexpr std::uint32_t kEnable = 1u << 16;

    /* The monitors in the order the driver checks them. */
    enum Monitor : unsigned { BUS0 = 0, BUS1 = 1, BUS2 = 2, BUS3 = 3, RIF = 4, RIF2 = 5 };
    static constexpr std::uint32_t kMonitorWord[6] = {0x10290, 0x10490, 0x10624, 0x10A90, 0x107F8, 0x108F8};
    static constexpr std::uint32_t kStatusWord[6] = {0x10288, 0x10488, 0x1062C, 0x10A88, 0x107F0, 0x108F0};
    static constexpr std::uint32_t kStatusA0 = 0x10CF0;

    /* The mode words, in the order the utility library switches them. */
    enum ModeWord : unsigned {
        MODE_BUS0 = 0, MODE_BUS1, MODE_BUS2, MODE_RIF, MODE_BUS3, MODE_RIF2, MODE_A0, MODE_A1, MODE_B
    };
    static constexpr std::uint32_t kModeWord[9] = {0x10290, 0x10490, 0x10624, 0x107F8, 0x10A90,
                                                   0x108F8, 0x10CF8, 0x110F8, 0x1151C};
    static constexpr std::uint32_t kBlocking = 0x00F20000u; /* bits 17 and 20-23 */

    explicit HostBusMonitors(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;
    void power_on() override;
    bool is_status(std::uint32_t window_offset) const override;

    /* ---- knobs ---- */
    void switch_off(Monitor m);
    void set_partition(std::uint32_t value) { set_word(kPartition - kBase, value); }

    /* ---- inspection ---- */
    std::uint32_t monitor_word(Monitor m) const { return word(kMonitorWord[m] - kBase); }
    std::uint32_t mode_word(ModeWord m) const { return chip_.peek(REGISTERS, kModeWord[m]); }
    unsigned pulses() const { return pulses_; }
    bool in_reset() const { return in_reset_; }

private:
    bool in_reset_ = false;
    unsigned pulses_ = 0;
};

class HostBusStatus : public StatusWords {
public:
    static constexpr std::uint32_t kBase = 0x11000;
    static constexpr std::uint32_t kSize = 0xC00;

    static constexpr std::uint32_t kStatusA1 = 0x110F0;
    static constexpr std::uint32_t kStatusB = 0x11524;
    static constexpr std::uint32_t kSaved = 0x11800; /* block 39 */
    static constexpr unsigned kSavedWords = 64;

    explicit HostBusStatus(Chip &chip);

    bool is_status(std::uint32_t window_offset) const override;

    /* The reset pulse: block 39's words lose their values. */
    void lose_saved_words();
    std::uint32_t saved_word(unsigned i) const { return word(kSaved - kBase + 4 * i); }
};

} // namespace zsim

#endif
