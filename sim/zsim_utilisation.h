/*
 * The chip's utilisation monitors, as the utility library measures them.
 * Each monitor is six words from its base:
 *
 *   +0x00  control word: the two event codes (with their qualifiers) counted
 *   +0x04  mode word (plain storage)
 *   +0x08  count of the first pair     +0x0C  its reference count
 *   +0x10  count of the second pair    +0x14  its reference count
 *
 * Seven monitors: the security engines' two at 0x25040 and 0x25140 (this
 * block, 0x25040-0x25157), and five inside the host-bus monitors' range
 * (HostBusMonitors answers their count words from here): siu1 0x10300, siu2
 * 0x10500, internal 0x10660, siu4x 0x10860, siu4d 0x10B00.
 *
 * A count word answers from the knob table by the monitor and the control
 * word written last; with no row for them, what the word holds (plain
 * storage: poke works too). The controllers' width words (0x10200, 0x10400,
 * 0x10A00 and their + 0x08) are plain storage of HostBusMonitors.
 *
 * Knobs: set(monitor, control, first count, first reference, second count,
 * second reference); clear() drops every row. Inspection: controls(monitor),
 * the control words written, in order.
 */
#ifndef ZSIM_UTILISATION_H
#define ZSIM_UTILISATION_H

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "zsim.h"

namespace zsim {

class UtilisationMonitors : public Block {
public:
    static constexpr std::uint32_t kBase = 0x25040;
    static constexpr std::uint32_t kSize = 0x118;
    static constexpr std::uint32_t kMonitorSize = 0x18;
    static constexpr std::uint32_t kZse1 = 0x25040, kZse2 = 0x25140;
    static constexpr std::uint32_t kSiu1 = 0x10300, kSiu2 = 0x10500, kInternal = 0x10660, kSiu4x = 0x10860,
                                   kSiu4d = 0x10B00;
    static constexpr std::array<std::uint32_t, 7> kMonitors = {kSiu1, kSiu2, kInternal, kSiu4x, kSiu4d, kZse1, kZse2};
    static constexpr std::uint32_t kControl = 0x00, kFirstCount = 0x08, kSecondReference = 0x14;

    explicit UtilisationMonitors(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* The monitor whose count words hold register-window offset `at`, or 0. */
    static std::uint32_t count_monitor(std::uint32_t at);
    /* A count word's answer (at: register-window offset). */
    std::uint32_t count(std::uint32_t at);
    /* A control word was written (at: the monitor's base). */
    void control_written(std::uint32_t monitor, std::uint32_t value);

    /* ---- knobs ---- */
    void set(std::uint32_t monitor, std::uint32_t control, std::uint32_t first_count, std::uint32_t first_reference,
             std::uint32_t second_count, std::uint32_t second_reference);
    void clear() { rows_.clear(); }

    /* ---- inspection ---- */
    std::vector<std::uint32_t> controls(std::uint32_t monitor) const;

private:
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::array<std::uint32_t, 4>> rows_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> controls_;
};

} // namespace zsim

#endif
