// The firmware's side of the Ethernet host-command mailbox.
#include "zsim_enet_mailbox.h"

#include "zsim_tgu.h"

namespace zsim {

/* No register window of its own: a block of size 0 that owns no offset. */
EnetMailbox::EnetMailbox(Chip &chip) : Block(chip, "Ethernet mailbox", REGISTERS, 0, 0)
{
    chip.block<Tgu>().serve_commands([this](std::uint32_t command, std::uint32_t data) { serve(command, data); });
}

void EnetMailbox::reset()
{
    mailbox_.reset();
    refuse_ = 0;
    address_ = 0;
    log_.clear();
    last_us_ = 0;
}

bool EnetMailbox::serves(std::uint32_t command)
{
    const std::uint32_t c = command & ~kBusy;
    return c == kPut || c == kFlush || c == kSwPut;
}

int EnetMailbox::bus_of(std::uint32_t address) const
{
    const Layout &l = chip_.layout();
    for (unsigned bus = PARAMETER; bus <= HOST; bus++) {
        const BusLayout &b = l.bus[bus];
        if (b.present && address >= b.start && address - b.start + 16 <= b.size)
            return static_cast<int>(bus);
    }
    return -1;
}

void EnetMailbox::serve(std::uint32_t command, std::uint32_t data)
{
    if (!serves(command))
        return;
    if ((command & ~kBusy) != kPut)
        address_ = data;
    else if (data != address_)
        return; /* a put on another block: the TGU model's */
    const int found = bus_of(data);
    if (found < 0)
        return;
    const unsigned bus = static_cast<unsigned>(found);
    Request r{command & ~kBusy, data, chip_.mem32(bus, data), chip_.mem32(bus, data + 4),
              chip_.mem32(bus, data + 8), chip_.mem32(bus, data + 12)};
    if (r.command == kPut) {
        /* the TGU model has answered the put already: take word 0 as the driver wrote it */
        const auto &fifo = chip_.block<Tgu>().fmu_fifo_commands();
        if (!fifo.empty())
            r.word0 = fifo.back().word0;
        chip_.set_mem32(bus, data, r.word0);
    }
    log_.push_back(r);
    last_us_ = chip_.elapsed_us();
    mailbox_.request([this, bus, data] {
        const std::uint32_t w0 = chip_.mem32(bus, data);
        chip_.set_mem32(bus, data, (w0 & ~kBusy & ~0x60000000u) | refuse_ << 29);
    });
}

void EnetMailbox::tick(std::uint64_t)
{
    if (!mailbox_.pending() || mailbox_.mode() == Responder::Mode::Never)
        return;
    const std::uint64_t us = chip_.elapsed_us();
    for (; last_us_ < us && mailbox_.pending(); last_us_++)
        mailbox_.step();
}

} // namespace zsim
