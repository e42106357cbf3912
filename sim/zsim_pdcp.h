/*
 * The firmware's PDCP code, as far as the host sees it. No register of its
 * own: it serves host commands of the TGU model's host-command engine and
 * finds the FIWT through the thread arbiter's base register 193 once the
 * commit wrote it:
 *
 *   0x76000000 | type << 20 | index   (types 0-19; 16-19 carry into 0x77)
 *     3, 4, 9    a handover buffer (the data word) is handed over; the
 *                firmware gives it back: linked behind the list header's
 *                last buffer (header word 2, found through the buffer's
 *                word 0, the header word's address), header word 2 moved
 *     10, 16     a handover entry is handed over; given back behind the
 *                header's last entry (header word 1, the header found
 *                through the entry's word 8), header word 1 moved
 *     11         aggregation `index` is released: linked through FIWT word 0
 *                behind the release tail (header word 3, the data word's
 *                address), header word 3 moved
 *   0x7E000000 | type << 20 | index   tester commands (logged only)
 *
 * Each command is logged when it arrives. Give-backs come from returns()
 * (buffers and entries), releases from release(); each command counts on
 * its own (steps: microseconds of virtual time). An address outside the
 * buses is left alone.
 *
 *     pdcp.returns().never();        // the firmware keeps every buffer and entry
 *     pdcp.release().answer_after(3); // an aggregation is linked 3 us after its delete
 */
#ifndef ZSIM_PDCP_H
#define ZSIM_PDCP_H

#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class Pdcp : public Block {
public:
    static constexpr std::uint32_t kCommand = 0x76000000u;
    static constexpr std::uint32_t kTester = 0x7E000000u;
    static constexpr std::uint32_t kFiwtBase = 193;

    struct Command {
        std::uint32_t command; /* bit 31 clear */
        std::uint32_t data;
        std::uint32_t type() const { return (command >> 20) & 0x1Fu; }
        std::uint32_t index() const { return command & 0x3FFFFu; }
    };

    explicit Pdcp(Chip &chip);

    void reset() override;
    void tick(std::uint64_t now) override;

    /* ---- knobs ---- */
    Responder &returns() { return returns_; }
    Responder &release() { return release_; }

    /* ---- inspection ---- */
    const std::vector<Command> &commands() const { return log_; }      /* 0x76/0x77 */
    const std::vector<Command> &tester_commands() const { return tester_; } /* 0x7E */

private:
    void serve(std::uint32_t command, std::uint32_t data);
    void give_buffer(std::uint32_t buffer);
    void give_entry(std::uint32_t entry);
    void link(std::uint32_t tail_word, std::uint32_t index);
    int bus_of(std::uint32_t address) const;
    bool load_word(std::uint32_t address, std::uint32_t &value) const;
    void store_word(std::uint32_t address, std::uint32_t value);

    Responder returns_{};
    Responder release_{};
    std::vector<Responder> pending_;
    std::vector<Command> log_;
    std::vector<Command> tester_;
    std::uint64_t last_us_ = 0;
};

} // namespace zsim

#endif
