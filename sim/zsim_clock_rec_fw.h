/*
 * The firmware's clock-recovery loop, as far as the host sees it. No
 * register of its own: it serves the PWE3 clock-recovery host commands of
 * TDM-interface channels on the TGU model's host-command engine and finds
 * the clock-recovery tables through the thread arbiter's base registers
 * (TDM interface 120, framer interface 184), so only after the commit:
 *
 *   0x68000000 | 12 << 19 | 0x20000 | id << 2   start interface `id` on the channel named by the data
 *   0x68000000 | 12 << 19 | 0x30000 | id << 2   stop it      (data: TSAT | 0x8000 | port << 8 | serial << 24)
 *
 * A channel the test bound (channel(port, tsat, bus, entry), `entry` the bus
 * address of its 16-byte channel entry) shows the loop in bit 12 of word 2:
 * set at a start, cleared when the stop() responder answers a stop (at once
 * by default; never(): the channel keeps running). A start also begins the
 * interface's setup: bit 9 (end of setup) of control bits 2 (word 60 of the
 * interface's 128-byte table entry) is cleared and set again when the
 * setup() responder answers. The test moves the loop's other state bits of
 * control bits 2 itself: in holdover (bit 6), in convergence (bit 31), first
 * phase error (bit 30). A step is one microsecond of virtual time.
 *
 *     auto &fw = chip.block<zsim::ClockRecFirmware>();
 *     fw.channel(port, tsat, bus, entry);
 *     fw.stop().never();                       // the old master never stops
 *     fw.state(2, 5, fw.kInHoldover, true);    // interface 5 of the TDM interface enters holdover
 */
#ifndef ZSIM_CLOCK_REC_FW_H
#define ZSIM_CLOCK_REC_FW_H

#include <cstdint>
#include <map>
#include <vector>

#include "zsim.h"

namespace zsim {

class ClockRecFirmware : public Block {
public:
    static constexpr std::uint32_t kPwe3 = 0x68000000u;
    static constexpr std::uint32_t kTdmTgu = 12;
    static constexpr std::uint32_t kStart = 0x20000u, kStop = 0x30000u;
    static constexpr std::uint32_t kTableTdm = 120, kTableFramer = 184; /* TA base registers */
    static constexpr std::uint32_t kEntry = 128, kControlBits2 = 60;
    static constexpr std::uint32_t kEndOfSetup = 1u << 9, kInHoldover = 1u << 6, kInConvergence = 1u << 31,
                                   kFirstPhaseError = 1u << 30;
    static constexpr std::uint32_t kRunning = 1u << 12; /* word 2 of a TDM channel entry */

    struct Command {
        std::uint32_t command; /* bits 30-0 */
        std::uint32_t data;
    };

    explicit ClockRecFirmware(Chip &chip);
    void reset() override;
    void tick(std::uint64_t now) override;

    /* The channel entry of TSAT `tsat` of TDM port number `port` (0-15). */
    void channel(unsigned port, unsigned tsat, unsigned bus, std::uint32_t entry);
    Responder &stop() { return stop_; }
    Responder &setup() { return setup_; }
    /* Sets or clears `bits` of control bits 2 of interface `id` of port interface 1 or 2. */
    void state(unsigned port_interface, unsigned id, std::uint32_t bits, bool on);
    std::uint32_t control_bits2(unsigned port_interface, unsigned id) const;
    const std::vector<Command> &commands() const { return log_; }

private:
    struct Place {
        unsigned bus;
        std::uint32_t entry;
    };
    void serve(std::uint32_t command, std::uint32_t data);
    void running(std::uint32_t key, bool on);
    int bus_of(std::uint32_t address) const;

    std::map<std::uint32_t, Place> channels_; /* port << 16 | tsat */
    Responder stop_, setup_;
    std::vector<Command> log_;
    std::uint64_t last_us_ = 0;
};

} // namespace zsim

#endif
