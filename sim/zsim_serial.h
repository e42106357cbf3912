/*
 * The firmware's side of the HDLC and Frame Relay channels, as far as the
 * driver waits on it. No register of its own: it serves host commands of the
 * TGU model's host-command engine and watches chip memory.
 *
 * Frame Relay receive disable: a host command whose word's bits 30-24 are
 * 0x2E (0x2E000000 | serial id << 8 | the TGU base field) names the
 * channel's index in bits 15-0 of its data word (the device's line in bits
 * 31-16). The firmware takes the channel out of its receive path and
 * confirms by setting bit 15 of word 0x08 of the channel's 32-byte entry in
 * its port group's FR RCPT. The firmware finds that table through the
 * serial's thread-arbiter page; the model is told it (set_fr_rcpt, the
 * table's chip address). Every command is logged; the rx_disable()
 * responder sets the bit at once, after n microseconds of virtual time, or
 * never.
 *
 * HDLC flow-mode-0 stop: a device's global TCPT entry whose halfword at
 * 0x30 has bit 7 set (the driver's stop request) while bit 7 of its
 * halfword at 0x06 is set (the entry runs) is stopped by the firmware: bit
 * 7 at 0x06 clears. The model watches the tables watch_tcpt() names at
 * every microsecond of virtual time; tcpt_stop() answers at once (default),
 * after n microseconds, or never (the entry keeps running).
 *
 * Multilink Frame Relay: a DLCI drop on a member link (host command
 * 0x36000000 | serial id << 8 | the TGU base field: 12 for a TDM link, 20
 * for a ZMUX link; data word link number << 16 | channel) is confirmed by
 * bit 2 of the receive word (offset 8) of the link's 64-byte RLPT entry, the
 * table found through thread-arbiter base 103 (TDM) or 167 (ZMUX); a DLCI
 * channel's flush request (a buffer put on ZMM 1's FIFO 2 whose word 4 is
 * 0x00200000, the channel's index in word 1) by bit 13 of word 9 (offset 36)
 * of the channel's 64-byte RBNT entry (thread-arbiter base 104), the request
 * taken off the FIFO as the receive thread takes it. Both are logged;
 * mfr_ack() answers at once (default), after n microseconds, or never.
 *
 *     serial.set_fr_rcpt(group.fr_rcpt.bus);
 *     serial.rx_disable().never();             // the firmware stays silent
 *     serial.watch_tcpt(group.gtcpt_pkt_bus, 4);
 *     serial.tcpt_stop().answer_after(3);
 */
#ifndef ZSIM_SERIAL_H
#define ZSIM_SERIAL_H

#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class SerialChannels : public Block {
public:
    static constexpr std::uint32_t kRxDisableTop = 0x2E000000u;
    static constexpr std::uint32_t kRxDisabled = 0x8000u;   /* entry word 0x08: bit 15 */
    static constexpr std::uint32_t kEntryBytes = 32;        /* FR RCPT entry */
    static constexpr std::uint32_t kTcptBytes = 64;         /* global TCPT entry */

    /* One receive-disable command as the firmware read it. */
    struct RxDisable {
        std::uint32_t command; /* bit 31 clear */
        std::uint32_t data;
    };

    explicit SerialChannels(Chip &chip);

    void reset() override;
    void tick(std::uint64_t now) override;

    /* ---- knobs ---- */
    Responder &rx_disable() { return rx_disable_; }
    Responder &tcpt_stop() { return tcpt_stop_; }
    Responder &mfr_ack() { return mfr_ack_; }
    void set_fr_rcpt(std::uint32_t address) { fr_rcpt_ = address; }
    void watch_tcpt(std::uint32_t address, unsigned entries) { tcpts_.push_back({address, entries}); }

    /* ---- inspection ---- */
    const std::vector<RxDisable> &rx_disables() const { return log_; }
    /* Multilink link DLCI drops (command, data) and channel flushes (index), in order. */
    const std::vector<RxDisable> &mfr_drops() const { return mfr_drops_; }
    const std::vector<std::uint32_t> &mfr_flushes() const { return mfr_flushes_; }

private:
    struct Watched {
        std::uint32_t address;
        unsigned entries;
    };
    void serve(std::uint32_t command, std::uint32_t data);
    void confirm(std::uint32_t index);
    /* The chip-memory bus that holds bus address `address`; -1 for none. */
    int bus_of(std::uint32_t address) const;
    void watch();
    void mfr_drop(std::uint32_t command, std::uint32_t data);
    void mfr_flush(unsigned bus, std::uint32_t element);
    /* Sets `bits` in the word at bus address `word`, when chip memory holds it. */
    void set_bits(std::uint32_t word, std::uint32_t bits);

    Responder rx_disable_{};
    Responder tcpt_stop_{};
    Responder mfr_ack_{};
    std::vector<RxDisable> mfr_drops_;
    std::vector<std::uint32_t> mfr_flushes_;
    std::uint32_t fr_rcpt_ = 0;
    std::vector<Watched> tcpts_;
    std::vector<RxDisable> log_;
    bool stop_pending_ = false;
    std::uint64_t last_us_ = 0;
};

} // namespace zsim

#endif
