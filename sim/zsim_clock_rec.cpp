// The clock-recovery DCOs: logged register storage, FIFO events set by tests.
#include "zsim_clock_rec.h"

#include <stdexcept>

namespace zsim {

ClockRecDcos::ClockRecDcos(Chip &chip) : Block(chip, "clock_rec_dco", REGISTERS, kBase, kDcos * kStride) {}

void ClockRecDcos::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    // The modulo removes the DCO index, so one comparison covers the event word of each DCO:
    // offset 44 is 1 * 24 + 0x14. Returning here also keeps these writes out of the log.
    if (off % kStride == EVENTS)
        return; /* the chip's */
    Block::write(off, width, value);
    // Narrower writes reach storage but not the log; a full log drops the record, not the write.
    if (width == 4 && log_.size() < chip_.write_log_limit())
        log_.push_back({off / kStride, off % kStride, value});
}

void ClockRecDcos::set_events(unsigned dco, std::uint32_t value)
{
    if (dco >= kDcos)
        throw std::out_of_range("no such DCO");
    // Goes through set_word because write() returns early at this offset.
    set_word(dco * kStride + EVENTS, value);
}

std::uint32_t ClockRecDcos::reg(unsigned dco, std::uint32_t off) const
{
    if (dco >= kDcos || off >= kStride)
        throw std::out_of_range("no such DCO register");
    return word(dco * kStride + off);
}

} // namespace zsim
