// The firmware's PDCP code: the handover buffers and entries it takes and
// gives back, and the aggregations it links into the release chain, served
// on the TGU model's host-command engine.
#include "zsim_pdcp.h"

#include "zsim_ta.h"
#include "zsim_tgu.h"

namespace zsim {

namespace {

// Plays the firmware's part in PDCP handover. The TGU engine passes commands to serve(), which
// logs them and gives each recognised type its own copy of a Responder knob; tick() steps the
// copies still waiting. Their answers run give_buffer(), give_entry() or link(), which append to
// linked lists in chip memory through load_word() and store_word().
constexpr std::uint32_t kPdcpFamilyMask = 0x7E000000u; /* 0x76 and 0x77: types 0-19 */
constexpr std::uint32_t kPdcpTopMask = 0x7F000000u;
constexpr std::uint32_t kPdcpFiwtEntry = 64;
constexpr std::uint32_t kPdcpEntryHeader = 32;  /* an entry's word 8 */
constexpr std::uint32_t kPdcpLastEntry = 4;
constexpr std::uint32_t kPdcpBusCodeMask = 7u;

} // namespace

/* No register window of its own: a block of size 0 that owns no offset. */
Pdcp::Pdcp(Chip &chip) : Block(chip, "pdcp", REGISTERS, 0, 0)
{
    chip.block<Tgu>().serve_commands([this](std::uint32_t command, std::uint32_t data) { serve(command, data); });
}

void Pdcp::reset()
{
    returns_.reset();
    release_.reset();
    pending_.clear();
    log_.clear();
    tester_.clear();
    last_us_ = 0;
}

int Pdcp::bus_of(std::uint32_t address) const
{
    const Layout &l = chip_.layout();
    for (unsigned bus = PARAMETER; bus <= HOST; bus++) {
        const BusLayout &b = l.bus[bus];
        // Testing the start first keeps the subtraction from wrapping, and four bytes must remain
        // for a whole word. For start 0x1000 and size 0x10, 0x100C passes and 0x100D does not.
        if (b.present && address >= b.start && address - b.start < b.size && b.size - (address - b.start) >= 4)
            return static_cast<int>(bus);
    }
    return -1;
}

bool Pdcp::load_word(std::uint32_t address, std::uint32_t &value) const
{
    const int bus = bus_of(address);
    if (bus < 0)
        return false;
    value = chip_.mem32(static_cast<unsigned>(bus), address);
    return true;
}

void Pdcp::store_word(std::uint32_t address, std::uint32_t value)
{
    if (const int bus = bus_of(address); bus >= 0)
        chip_.set_mem32(static_cast<unsigned>(bus), address, value);
}

void Pdcp::serve(std::uint32_t command, std::uint32_t data)
{
    const Command c{command & 0x7FFFFFFFu, data};
    if ((command & kPdcpTopMask) == kTester) {
        tester_.push_back(c);
        return;
    }
    if ((command & kPdcpFamilyMask) != kCommand)
        return;
    log_.push_back(c);
    last_us_ = chip_.elapsed_us();
    Responder r;
    // Command 0x77000005 gives type 16 and index 5: the type field's top bit is bit 24, which the
    // family mask ignores.
    switch (c.type()) {
    case 3: case 4: case 9:
        // The request goes to a copy, so commands in flight count separately and a later knob
        // change does not touch them.
        r = returns_;
        r.request([this, data] { give_buffer(data); });
        break;
    case 10: case 16:
        r = returns_;
        r.request([this, data] { give_entry(data); });
        break;
    case 11: {
        r = release_;
        const std::uint32_t index = c.index();
        r.request([this, data, index] { link(data, index); });
        break;
    }
    default:
        return;
    }
    // An answer already given leaves nothing to wait for.
    if (r.pending())
        pending_.push_back(std::move(r));
}

void Pdcp::give_buffer(std::uint32_t buffer)
{
    std::uint32_t header_word2 = 0, last = 0;
    // Both loads come before any store, so a bad address leaves the list unchanged.
    if (!load_word(buffer, header_word2) || !load_word(header_word2, last))
        return;
    // If the last buffer was 0x100 and 0x200 comes back, the word at 0x100 and header word 2 both
    // become 0x200.
    store_word(last, buffer);
    store_word(header_word2, buffer);
}

void Pdcp::give_entry(std::uint32_t entry)
{
    std::uint32_t header = 0, last = 0;
    if (!load_word(entry + kPdcpEntryHeader, header) || !load_word(header + kPdcpLastEntry, last))
        return;
    store_word(last, entry);
    store_word(header + kPdcpLastEntry, entry);
}

void Pdcp::link(std::uint32_t tail_word, std::uint32_t index)
{
    // The low three bits are a bus code, not address. A base of 0 means no table yet, and nothing
    // is linked.
    const std::uint32_t fiwt = chip_.block<ThreadArbiter>().base_reg(kFiwtBase) & ~kPdcpBusCodeMask;
    std::uint32_t tail = 0;
    if (fiwt == 0 || !load_word(tail_word, tail))
        return;
    // With tail 5 and index 9, 9 is stored at fiwt + 320 and becomes the new tail.
    store_word(fiwt + tail * kPdcpFiwtEntry, index);
    store_word(tail_word, index);
}

void Pdcp::tick(std::uint64_t)
{
    if (pending_.empty())
        return; /* nothing to answer: virtual time is not read */
    const std::uint64_t us = chip_.elapsed_us();
    // One step per microsecond passed: from 10 to 13, each waiting answer is stepped up to three
    // times.
    for (; last_us_ < us && !pending_.empty(); last_us_++) {
        for (Responder &r : pending_)
            r.step();
        std::erase_if(pending_, [](const Responder &r) { return !r.pending(); });
    }
    last_us_ = us;
}

} // namespace zsim
