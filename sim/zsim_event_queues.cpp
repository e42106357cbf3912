// The interrupt controller and the chip's side of the event queues.
#include "zsim_event_queues.h"

#include <stdexcept>

#include "zsim_zmm.h"

namespace zsim {

// Keeps the interrupt words and plays the chip's part in filling the driver's event rings. Ring
// pointers are not held here but read from the Zmm block of the bus named by the mode word, so
// both must be programmed before write_entry or post. Pending bits gather in word 1 until the
// driver writes them back.
EventQueues::EventQueues(Chip &chip) : Block(chip, "interrupt controller", REGISTERS, kBase, 4 * kWords) {}

void EventQueues::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    if ((off & ~3u) == kHigh) {
        /* Acknowledge: the written bits clear. */
        const std::uint32_t before = word(kHigh);
        // Starting from zero leaves just the written bits after the store, so a narrow write
        // acknowledges nothing outside its own bytes. With 0x300000 pending, writing 0x100000
        // leaves 0x200000.
        set_word(kHigh, 0);
        Block::write(off, width, value);
        const std::uint32_t written = word(kHigh);
        set_word(kHigh, before & ~written);
        return;
    }
    Block::write(off, width, value);
}

std::uint32_t EventQueues::iq(unsigned q, std::uint32_t array) const
{
    if (q >= 4)
        throw std::out_of_range("event queue");
    return chip_.block<Zmm>().reg(bus_of(q), array + 4 * q);
}

std::uint32_t EventQueues::start(unsigned q) const { return iq(q, Zmm::kIqStart); }
std::uint32_t EventQueues::current(unsigned q) const { return iq(q, Zmm::kIqCurrent); }
std::uint32_t EventQueues::end(unsigned q) const { return iq(q, Zmm::kIqEnd); }

void EventQueues::set_current(unsigned q, std::uint32_t address)
{
    (void)current(q); /* checks q */
    chip_.block<Zmm>().set_reg(bus_of(q), Zmm::kIqCurrent + 4 * q, address);
}

std::uint32_t EventQueues::entry(unsigned q, unsigned i, unsigned w) const
{
    return chip_.mem32(bus_of(q), start(q) + 8 * i + 4 * w);
}

void EventQueues::write_entry(unsigned q, std::uint32_t word0, std::uint32_t word1)
{
    const std::uint32_t first = start(q), last = end(q), at = current(q);
    if (first == 0 || at < first || at > last)
        throw std::logic_error("event queue not programmed");
    const unsigned bus = bus_of(q);
    const std::uint32_t mark = chip_.mem32(bus, at) & kMark;
    // Word 1 goes first so that an entry showing the valid bit is already complete.
    chip_.set_mem32(bus, at + 4, word1);
    chip_.set_mem32(bus, at, kValid | mark | (word0 & ~(kValid | kMark)));
    // IQ end is the address of the last entry, not one past it: with start 0x1000 and end 0x1018
    // the ring has four.
    set_current(q, at >= last ? first : at + 8);
}

void EventQueues::post(unsigned q, std::uint32_t word0, std::uint32_t word1)
{
    write_entry(q, word0, word1);
    set_word(kHigh, word(kHigh) | (0x100000u << q));
    chip_.raise(kServiceSignal, word(kHigh) & kServiceMask);
}

void EventQueues::overrun(unsigned q)
{
    (void)current(q); /* checks q */
    set_word(kHigh, word(kHigh) | (0x4000u << q));
    chip_.raise(kOverrunSignal, word(kHigh) & kOverrunMask);
}

} // namespace zsim
