/*
 * The firmware's side of the ATM channels, as far as the driver waits on it.
 * No register of its own: it serves host commands of the TGU model's
 * host-command engine and watches the CTDs it has taken.
 *
 * CTD transmit enable (command bits 30-24 0x28, bit 18 clear): the data word
 * is the CTD's bus address; the scheduler takes the CTD and sets its active
 * bit (bit 7 of the u16 at byte 6). The CTD is remembered as running.
 *
 * CTD transmit disable (0x28 with bit 18 set): the data word is the bus
 * address of the host-command parameter block {control, value, second};
 * the CTD at `value` loses its active bit and the block its busy bit 31.
 *
 * A running CTD whose disable-request bit (bit 15 of its word at byte 24)
 * the host set is let go by the ctd_stop() responder (steps: microseconds):
 * active and disable-request bits clear. The model looks at every tick.
 *
 * Multi-queue DRR weight (0x20): logged {command, data}; the weight lives
 * in the firmware's own tables.
 *
 * VC-group enable and disable (0x50, bit 18 set: disable): the data word is
 * the bus address of the group's CTD, which the scheduler takes (active
 * bit set) or lets go (cleared) at once; logged.
 *
 * G.bond group delete (0x38): command bits 7-0 are the firmware's group
 * number (128 + group); the firmware forgets the group's resequencing
 * state; logged.
 *
 * AAL0 receive disable (0x40): command bits 25-19 are the port's
 * thread-arbiter base T, bits 17-0 the channel index. The firmware finds
 * the RCPT through thread-arbiter base register 8 T + 3 (what the ATM
 * commit published there) and marks the entry disabled: bits 11-8 of its
 * u16 at byte 24 become 0xD, through the rx_disable() responder (steps:
 * microseconds).
 *
 * AAL2 queue release (0x44): the data word is the bus address of a CID
 * queue descriptor; once the queue is idle the firmware sets bit 12 of its
 * word at byte 12 (the acknowledgement the driver waits for), through the
 * aal2_release() responder (steps: microseconds).
 *
 *     atm.rx_disable().never();       // the firmware never confirms
 *     atm.ctd_stop().answer_after(5); // requests honoured after 5 us
 */
#ifndef ZSIM_ATM_H
#define ZSIM_ATM_H

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "zsim.h"

namespace zsim {

class AtmFirmware : public Block {
public:
    static constexpr std::uint32_t kTopMask = 0x7F000000u; /* bits 30-24; 31 is the engine's busy bit */
    static constexpr std::uint32_t kCtdTop = 0x28000000u;
    static constexpr std::uint32_t kCtdDisableBit = 0x00040000u;
    static constexpr std::uint32_t kMqWeightTop = 0x20000000u;
    static constexpr std::uint32_t kAal0RxDisableTop = 0x40000000u;
    static constexpr std::uint32_t kVcGroupTop = 0x50000000u;
    static constexpr std::uint32_t kGbondDeleteTop = 0x38000000u;
    static constexpr std::uint32_t kAal2Top = 0x44000000u;
    static constexpr std::uint32_t kAal2Ack = 0x1000u;          /* descriptor word 12: bit 12 */
    static constexpr std::uint32_t kCtdActive = 0x80u;          /* word 4, low half: bit 7 */
    static constexpr std::uint32_t kCtdDisableRequest = 0x8000u; /* word 24: bit 15 */
    static constexpr std::uint32_t kRcptDisabled = 0xDu;         /* bits 11-8 of the u16 at 24 */

    /* A command as the firmware read it (bit 31 clear). */
    struct Command {
        std::uint32_t command;
        std::uint32_t data;
    };

    explicit AtmFirmware(Chip &chip);

    void reset() override;
    void tick(std::uint64_t now) override;

    /* ---- knobs ---- */
    Responder &ctd_stop() { return ctd_stop_; }
    Responder &rx_disable() { return rx_disable_; }
    Responder &aal2_release() { return aal2_release_; }

    /* ---- inspection ---- */
    /* Bus addresses of the CTDs the scheduler runs now. */
    const std::set<std::uint32_t> &running() const { return running_; }
    const std::vector<Command> &mq_weights() const { return weights_; }
    const std::vector<Command> &rx_disables() const { return rx_log_; }
    const std::vector<Command> &ctd_commands() const { return ctd_log_; }
    const std::vector<Command> &vc_group_commands() const { return group_log_; }
    const std::vector<Command> &gbond_deletes() const { return gbond_log_; }
    const std::vector<Command> &aal2_commands() const { return aal2_log_; }

private:
    void serve(std::uint32_t command, std::uint32_t data);
    void ctd(std::uint32_t command, std::uint32_t data);
    void mark_rx_disabled(std::uint32_t command);
    /* Some responder has an answer to give. */
    bool waiting() const;
    /* Hands the disable requests of running CTDs to ctd_stop(), one at a time. */
    void watch();
    void set_active(std::uint32_t ctd, bool on);
    /* The chip-memory bus that holds bus address `address`; -1 for none. */
    int bus_of(std::uint32_t address) const;

    Responder ctd_stop_{};
    Responder rx_disable_{};
    Responder aal2_release_{};
    std::deque<std::uint32_t> aal2_pending_;
    std::set<std::uint32_t> running_;
    std::deque<std::uint32_t> rx_pending_;
    std::vector<Command> weights_, rx_log_, ctd_log_, group_log_, gbond_log_, aal2_log_;
    bool stop_pending_ = false;
    std::uint64_t last_us_ = 0;
    std::uint64_t seen_cycles_ = 0; /* the last tick's time */
};

} // namespace zsim

#endif
