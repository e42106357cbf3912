/*
 * The firmware's packet scheduling unit (PSU), as far as the transmit
 * enable and disable of packet channels go. It has no register of its own:
 * it serves the host commands of the TGU model's host-command engine whose
 * word's bits 31-25 name a PSU transmit request (top byte 0x2A, or 0x2B when
 * a UPI disable's kind bits reach bit 24; EFM-bonding groups 0x52/0x53).
 * An EFM-bonding receive stop (0x52000001 | group << 8, data 0) has no
 * mailbox: the model confirms it at once in the group's RBNT entry (byte 15
 * bit 6, the table found through thread-arbiter base 104), unless
 * efm_confirm(false) keeps the firmware from answering.
 * Bit 18 set makes it a disable.
 *
 * EFM-bonding link transmit stop: a member link's 64-byte TCPT entry whose
 * state byte (offset 23) carries the driver's disable request (bit 1) is
 * stopped by the firmware, which confirms with bit 24 of the entry's
 * status word (offset 32). The model finds the tables as the firmware does:
 * for each UPI port that was set up, the thread-arbiter page its UMRG base
 * names holds the bus address of the port's packet TCPT in register
 * page x 32 + 1, with one entry per PHY up to the highest the port polls
 * (umr2r). At every tick it looks at those entries, in port and PHY order,
 * for a bonding entry (status bit 22, written by the link add) with an
 * unconfirmed request, one at a time; efm_link_stop() answers at once
 * (default), after n microseconds of virtual time, or never. An answer
 * that lands after the driver rewrote the entry (flushed the link, deleted
 * it, added a new link on the device) confirms nothing: bit 24 is set only
 * in an entry that still carries the request.
 *
 * The command's data word is the bus address of the PSU mailbox (14 bytes,
 * big-endian): u16 busy word, u16 index, u32 FTD address, u32 second value,
 * u16 queue address table index. When the command finishes, the model reads
 * the mailbox and logs the request; the mailbox() responder then takes it
 * (at once by default, after n microseconds of virtual time, or never): bit
 * 15 of the busy word clears and the FTD's control word (the u16 at offset
 * 6) gets bit 7 set for an enable and cleared for a disable, unless
 * keep_enabled(true) leaves it set (a channel the firmware does not stop).
 * A redirecting disable (command bit 0) also stops the second descriptor
 * its mailbox names (the extension FTD, or the second half of a mixed FTD:
 * bit 7 of the u16 at that address + 6), when that address lies in chip
 * memory.
 *
 *     psu.mailbox().never();            // the firmware never takes a request
 *     psu.mailbox().answer_after(3);    // takes it 3 us later
 *     psu.requests().back().index;      // what the driver asked last
 */
#ifndef ZSIM_PSU_H
#define ZSIM_PSU_H

#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class Psu : public Block {
public:
    static constexpr std::uint32_t kBusy = 0x8000u;        /* busy word: not taken yet */
    static constexpr std::uint32_t kDisableBit = 0x40000u; /* command word: a disable */
    static constexpr std::uint32_t kFtdEnabled = 0x80u;    /* FTD control word (offset 6): transmitting */

    /* One request as the firmware read it from the mailbox. */
    struct Request {
        std::uint32_t command; /* bit 31 clear */
        std::uint32_t mailbox; /* bus address */
        std::uint16_t busy, index;
        std::uint32_t ftd, second;
        std::uint16_t qat;
        bool disable;
    };

    explicit Psu(Chip &chip);

    void reset() override;
    void tick(std::uint64_t now) override;

    /* ---- knobs ---- */
    Responder &mailbox() { return mailbox_; }
    void keep_enabled(bool on) { keep_enabled_ = on; }
    void efm_confirm(bool on) { efm_confirm_ = on; }
    Responder &efm_link_stop() { return efm_link_stop_; }

    /* ---- inspection ---- */
    const std::vector<Request> &requests() const { return log_; }
    /* The EFM-bonding groups whose receive stop was asked, in order. */
    const std::vector<std::uint32_t> &efm_rx_stops() const { return efm_stops_; }

    /* Whether `command` (bit 31 ignored) is a PSU transmit request. */
    static bool serves(std::uint32_t command);

private:
    void serve(std::uint32_t command, std::uint32_t data);
    void take(unsigned bus, std::uint32_t mailbox, const Request &r);
    /* Sets (enable) or clears (disable) bit 7 of the control word at ftd + 6. */
    void mark(std::uint32_t ftd, bool disable);
    /* Confirms group n's receive stop in its RBNT entry. */
    void efm_rx_stop(std::uint32_t group);
    /* The chip-memory bus that holds the `bytes` bytes from bus address
       `address`; -1 for none (an address the driver wrote is not followed
       past the end of its bus). */
    int bus_of(std::uint32_t address, std::uint32_t bytes = 4) const;
    /* Whether the bonding link entry at `entry` asks for a stop not yet confirmed. */
    bool efm_stop_asked(unsigned bus, std::uint32_t entry) const;
    /* The first member link entry with an unconfirmed disable request, taken. */
    void efm_watch();

    Responder mailbox_{};
    bool keep_enabled_ = false;
    bool efm_confirm_ = true;
    std::vector<Request> log_;
    std::vector<std::uint32_t> efm_stops_;
    Responder efm_link_stop_{};
    bool efm_stop_pending_ = false;
    std::uint64_t last_us_ = 0;
    std::uint64_t efm_last_us_ = 0;
};

} // namespace zsim

#endif
