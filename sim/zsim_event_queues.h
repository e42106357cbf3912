/*
 * The interrupt controller (24 words at 0xC280) and the chip's side of the
 * four event queues.
 *
 * Registers: plain storage, except word 1 ("Interrupt register high"), whose
 * written bits are cleared (writing back the value read acknowledges them).
 * Word 1 holds queue q's service request at bit 20 + q and its overrun at bit
 * 14 + q; word 23 (mode) names queue q's bus in bits 3q + 2 .. 3q.
 *
 * The firmware side writes entries the way the chip does: queue q's ring is
 * the one the driver programmed into the IQ start/current/end registers of
 * the ZMM of queue q's bus (mode register); the entry goes at IQ current,
 * word 1 first, then word 0 with the valid bit set and the entry's interrupt
 * mark kept as the driver laid it out; IQ current advances by 8, from end
 * back to start.
 *
 *   chip.block<zsim::EventQueues>().post(0, 0x00001234, 7);   // + signal 35
 *   chip.block<zsim::EventQueues>().write_entry(0, w0, w1);     // no signal
 *   chip.block<zsim::EventQueues>().overrun(2);                 // signal 36
 *
 * post and overrun set their bit in word 1 and raise the signal with the
 * pending bits of their kind (word 1 & 0xF00000, & 0x3C000) as its value.
 */
#ifndef ZSIM_EVENT_QUEUES_H
#define ZSIM_EVENT_QUEUES_H

#include <cstdint>

#include "zsim.h"

namespace zsim {

class EventQueues : public Block {
public:
    static constexpr std::uint32_t kBase = 0xC280;
    static constexpr std::uint32_t kWords = 24;
    static constexpr std::uint32_t kLow = 0x00;  /* word 0: system events */
    static constexpr std::uint32_t kHigh = 0x04; /* word 1: queue service and overrun bits */
    static constexpr std::uint32_t kMode = 0x5C; /* word 23 */
    static constexpr std::uint32_t kServiceMask = 0xF00000u;
    static constexpr std::uint32_t kOverrunMask = 0x3C000u;
    static constexpr std::uint32_t kValid = 0x80000000u;
    static constexpr std::uint32_t kMark = 0x40000000u;
    static constexpr int kServiceSignal = 35;
    static constexpr int kOverrunSignal = 36;

    explicit EventQueues(Chip &chip);

    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;

    /* ---- firmware side (q 0-3; the queue must have been programmed) ---- */
    /* Writes an entry at IQ current and advances it; no interrupt. Bits 31-30
       of word0 are ignored. */
    void write_entry(unsigned q, std::uint32_t word0, std::uint32_t word1);
    /* write_entry, then the service request: bit 20 + q and signal 35. */
    void post(unsigned q, std::uint32_t word0, std::uint32_t word1);
    /* The overrun of queue q: bit 14 + q and signal 36. */
    void overrun(unsigned q);

    /* ---- inspection ---- */
    std::uint32_t reg(std::uint32_t off) const { return word(off); }
    void set_reg(std::uint32_t off, std::uint32_t value) { set_word(off, value); }
    unsigned bus_of(unsigned q) const { return (word(kMode) >> (3 * q)) & 7u; }
    /* Queue q's IQ registers in the ZMM of its bus. */
    std::uint32_t start(unsigned q) const;
    std::uint32_t current(unsigned q) const;
    std::uint32_t end(unsigned q) const;
    void set_current(unsigned q, std::uint32_t address);
    /* Word w (0 or 1) of ring entry i of queue q. */
    std::uint32_t entry(unsigned q, unsigned i, unsigned w = 0) const;

private:
    std::uint32_t iq(unsigned q, std::uint32_t array) const;
};

} // namespace zsim

#endif
