/*
 * The firmware's side of the Ethernet host-command mailbox: a 16-byte block
 * in chip memory that the driver fills before it issues one of three host
 * commands on the TGU model's host-command engine, with the mailbox's bus
 * address as the data word:
 *
 *     0x3E000102  FIFO put     word 0: busy | 1 << 16 | FIFO, word 1 data, word 3 further
 *     0x3E000F02  FIFO flush   word 0: busy | 15 << 16 | FIFO
 *     0x30030002  software put word 0: busy | 0x8000 | slot << 11 | bus, word 1 data, word 2 queue
 *
 * When the command finishes the model logs the four words as the driver
 * left them; the mailbox() responder then takes the command (at once by
 * default, after n microseconds of virtual time, or never): bit 31 of word 0
 * clears and the refusal knob's bits go into bits 29-30. Until it answers
 * bit 31 stays set, so the driver's next mailbox command finds it busy.
 *
 * A FIFO put is the firmware's one FIFO put command, which the TGU model
 * answers on any parameter block (zsim_tgu.h). This model serves a put only
 * on the mailbox, whose bus address it learns from a flush or software put
 * or is told with set_mailbox() (the driver's commit chooses it); there its
 * answer is laid over the TGU's.
 *
 *     mb.set_mailbox(address);       // the mailbox the commit allocated
 *     mb.mailbox().never();          // the firmware never takes a command
 *     mb.refuse(1);                  // every answer carries bit 29
 *     mb.requests().back().word0;    // what the driver asked last
 */
#ifndef ZSIM_ENET_MAILBOX_H
#define ZSIM_ENET_MAILBOX_H

#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class EnetMailbox : public Block {
public:
    static constexpr std::uint32_t kPut = 0x3E000102u;
    static constexpr std::uint32_t kFlush = 0x3E000F02u;
    static constexpr std::uint32_t kSwPut = 0x30030002u;
    static constexpr std::uint32_t kBusy = 0x80000000u;

    /* One command as the firmware read it. */
    struct Request {
        std::uint32_t command; /* bit 31 clear */
        std::uint32_t mailbox; /* bus address */
        std::uint32_t word0, word1, word2, word3;
    };

    explicit EnetMailbox(Chip &chip);

    void reset() override;
    void tick(std::uint64_t now) override;

    /* ---- knobs ---- */
    Responder &mailbox() { return mailbox_; }
    /* Bits 29-30 of word 0 in every answer (0-3). */
    void refuse(std::uint32_t bits) { refuse_ = bits & 3u; }
    /* The mailbox's bus address, for FIFO puts before any flush or software put. */
    void set_mailbox(std::uint32_t address) { address_ = address; }

    /* ---- inspection ---- */
    const std::vector<Request> &requests() const { return log_; }

    static bool serves(std::uint32_t command);

private:
    void serve(std::uint32_t command, std::uint32_t data);
    int bus_of(std::uint32_t address) const;

    Responder mailbox_{};
    std::uint32_t refuse_ = 0;
    std::uint32_t address_ = 0; /* 0: not known yet */
    std::vector<Request> log_;
    std::uint64_t last_us_ = 0;
};

} // namespace zsim

#endif
