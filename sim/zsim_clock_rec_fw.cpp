// The firmware's clock-recovery loop as the host sees it (see zsim_clock_rec_fw.h).
#include "zsim_clock_rec_fw.h"

#include "zsim_ta.h"
#include "zsim_tgu.h"

namespace zsim {

namespace {
constexpr std::uint32_t kCrTopMask = 0x7F000000u; /* bit 31 is the engine's busy bit */
constexpr std::uint32_t kCrTguShift = 19, kCrTguMask = 0x1Fu;
constexpr std::uint32_t kCrOpMask = 0x70000u;
constexpr std::uint32_t kCrIdMask = 0x7FFu;
constexpr std::uint32_t kCrBusCodeMask = 7u;
} // namespace

ClockRecFirmware::ClockRecFirmware(Chip &chip) : Block(chip, "clock recovery", REGISTERS, 0, 0)
{
    // The handler captures this, so the object must stay alive and in place for as long as the
    // engine may call it.
    chip.block<Tgu>().serve_commands([this](std::uint32_t command, std::uint32_t data) { serve(command, data); });
}

void ClockRecFirmware::reset()
{
    channels_.clear();
    stop_.reset();
    setup_.reset();
    log_.clear();
    last_us_ = 0;
}

void ClockRecFirmware::channel(unsigned port, unsigned tsat, unsigned bus, std::uint32_t entry)
{
    // The key has the form serve() builds from command data: port 3, TSAT 5 gives 0x30005. Binding
    // the same pair again replaces its place.
    channels_[(port & 0xFFu) << 16 | (tsat & 0xFFu)] = Place{bus, entry};
}

int ClockRecFirmware::bus_of(std::uint32_t address) const
{
    const Layout &l = chip_.layout();
    for (unsigned bus = PARAMETER; bus <= HOST; bus++) {
        const BusLayout &b = l.bus[bus];
        // Testing the lower bound first keeps the unsigned subtraction from wrapping, and
        // comparing the distance with the size avoids computing start + size, which could
        // overflow.
        if (b.present && address >= b.start && address - b.start < b.size)
            return static_cast<int>(bus);
    }
    return -1;
}

void ClockRecFirmware::running(std::uint32_t key, bool on)
{
    const auto it = channels_.find(key);
    if (it == channels_.end())
        return;
    // Word 2 is at byte 8 of the entry. The read-modify-write below leaves its other bits as they
    // were.
    const std::uint32_t word = it->second.entry + 8;
    const std::uint32_t v = chip_.mem32(it->second.bus, word);
    chip_.set_mem32(it->second.bus, word, on ? (v | kRunning) : (v & ~kRunning));
}

std::uint32_t ClockRecFirmware::control_bits2(unsigned port_interface, unsigned id) const
{
    const std::uint32_t table =
        chip_.block<ThreadArbiter>().base_reg(port_interface == 1 ? kTableFramer : kTableTdm) & ~kCrBusCodeMask;
    // A zero base is rejected even if some bus window contains address 0. The 0 returned then
    // looks the same as a word with no bits set.
    const int bus = bus_of(table);
    if (table == 0 || bus < 0)
        return 0;
    return chip_.mem32(static_cast<unsigned>(bus), table + id * kEntry + kControlBits2);
}

void ClockRecFirmware::state(unsigned port_interface, unsigned id, std::uint32_t bits, bool on)
{
    const std::uint32_t table =
        chip_.block<ThreadArbiter>().base_reg(port_interface == 1 ? kTableFramer : kTableTdm) & ~kCrBusCodeMask;
    const int bus = bus_of(table);
    if (table == 0 || bus < 0)
        return;
    // For interface 5 the word is 5 * 128 + 60 = 700 bytes into the table.
    const std::uint32_t word = table + id * kEntry + kControlBits2;
    const std::uint32_t v = chip_.mem32(static_cast<unsigned>(bus), word);
    chip_.set_mem32(static_cast<unsigned>(bus), word, on ? (v | bits) : (v & ~bits));
}

void ClockRecFirmware::serve(std::uint32_t command, std::uint32_t data)
{
    if ((command & kCrTopMask) != kPwe3 || ((command >> kCrTguShift) & kCrTguMask) != kTdmTgu)
        return;
    const std::uint32_t op = command & kCrOpMask;
    if (op != kStart && op != kStop)
        return;
    // Logged before the channel lookup, so commands for unbound channels are recorded too.
    log_.push_back({command & 0x7FFFFFFFu, data});
    // Idle ticks leave last_us_ behind, so without this the next tick would count the whole idle
    // span as steps towards the new answer.
    last_us_ = chip_.elapsed_us();
    // Data 0x8305 gives port 3 and TSAT 5, hence key 0x30005; the 0x7F mask drops the interface
    // bit.
    const std::uint32_t key = ((data >> 8) & 0x7Fu) << 16 | (data & 0xFFu); /* bit 15 marks the TDM interface */
    const unsigned id = (command >> 2) & kCrIdMask;
    if (op == kStart) {
        running(key, true);
        // Cleared before the request, since a responder that answers at once would otherwise have
        // its end-of-setup bit wiped again.
        state(2, id, kEndOfSetup, false);
        setup_.request([this, id] { state(2, id, kEndOfSetup, true); });
        return;
    }
    // The key is captured by value because the answer may come from a later tick, after serve()
    // has returned.
    stop_.request([this, key] { running(key, false); });
}

void ClockRecFirmware::tick(std::uint64_t)
{
    if (!stop_.pending() && !setup_.pending())
        return; /* nothing to answer: virtual time is not read */
    const std::uint64_t us = chip_.elapsed_us();
    // Both responders get one step per elapsed microsecond: going from 10 to 13 makes three steps.
    // A tick within the same microsecond makes none.
    for (; last_us_ < us; last_us_++) {
        stop_.step();
        setup_.step();
    }
}

} // namespace zsim
