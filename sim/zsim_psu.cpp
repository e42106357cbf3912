// The packet scheduling unit's side of the PSU mailbox: transmit enable and
// disable requests served on the host-command engine of the TGU model.
#include "zsim_psu.h"

#include "zsim_ta.h"
#include "zsim_tgu.h"
#include "zsim_upi.h"

namespace zsim {

namespace {

constexpr std::uint32_t kTopMask = 0x7E000000u; /* bits 30-25 (bit 31 is the engine's busy bit) */
constexpr std::uint32_t kTopPsu = 0x2A000000u;  /* and 0x2B...: bit 24 is a kind bit */
constexpr std::uint32_t kTopEfm = 0x52000000u;  /* and 0x53... */
constexpr std::uint32_t kMailboxFtd = 4, kMailboxSecond = 8, kMailboxQat = 12;
constexpr std::uint32_t kFtdControlWord = 4; /* the u16 at offset 6 is this word's low half */
constexpr std::uint32_t kRedirect = 0x1u;     /* command word: a disable that names a second descriptor */
/* EFM bonding: a group's receive stop (0x52000001 | group << 8, no mailbox)
   is confirmed in byte 15 bit 6 of the group's 64-byte RBNT entry, whose
   table the firmware finds through thread-arbiter base 104. */
constexpr std::uint32_t kEfmRxStop = 0x52000001u, kEfmRxStopMask = 0x7F0000FFu;
constexpr unsigned kEfmRbntBase = 104;
constexpr std::uint32_t kEfmRbntEntry = 64, kEfmRbntWord12 = 12, kEfmRxStopped = 0x40u;
/* EFM bonding: a member link's TCPT entry, its state byte's disable request,
   the status word's mark of a bonding entry (bit 22, written by the link add
   in both its forms) and its stop confirmation. */
constexpr std::uint32_t kEfmTcptEntry = 64, kEfmTcptStateWord = 20, kEfmTcptStatus = 32;
constexpr std::uint32_t kEfmDisableRequest = 0x2u, kEfmLinkAdded = 0x00400000u, kEfmLinkStopped = 0x01000000u;
/* Where the firmware finds a UPI port's packet TCPT: the port's UMRG base
   field (bits 8-3) is its thread-arbiter base, whose page (base / 4) holds the
   table's bus address in register page x 32 + 1 (its low 3 bits are the bus
   code a master-mode commit adds; the table is 64-aligned). The port polls
   PHYs up to the highest in umr2r (bits 17-9); a port whose mode registers
   are both 0 was never set up. */
constexpr std::uint32_t kUpiUmr1t = 0x00, kUpiUmr1r = 0x08, kUpiUmr2r = 0x0C, kUpiUmrg = 0x10;
constexpr unsigned kTaPageRegisters = 32, kTaGlobalTcpt = 1;

struct PortTcpt {
    std::uint32_t address;
    unsigned entries;
};

PortTcpt port_tcpt(const Upi &upi, const ThreadArbiter &ta, unsigned port)
{
    if (upi.reg(port, kUpiUmr1t) == 0 && upi.reg(port, kUpiUmr1r) == 0)
        return {0, 0};
    const unsigned page = ((upi.reg(port, kUpiUmrg) >> 3) & 0x3Fu) / 4u;
    const unsigned highest = (upi.reg(port, kUpiUmr2r) >> 9) & 0x1FFu;
    return {ta.base_reg(page * kTaPageRegisters + kTaGlobalTcpt) & ~7u, highest + 1u};
}

} // namespace

/* No register window of its own: a block of size 0 that owns no offset. */
Psu::Psu(Chip &chip) : Block(chip, "packet scheduling unit", REGISTERS, 0, 0)
{
    chip.block<Tgu>().serve_commands([this](std::uint32_t command, std::uint32_t data) { serve(command, data); });
}

void Psu::reset()
{
    mailbox_.reset();
    keep_enabled_ = false;
    log_.clear();
    last_us_ = 0;
    efm_stops_.clear();
    efm_confirm_ = true;
    efm_link_stop_.reset();
    efm_stop_pending_ = false;
    efm_last_us_ = 0;
}

bool Psu::serves(std::uint32_t command)
{
    const std::uint32_t top = command & kTopMask;
    return top == kTopPsu || top == kTopEfm;
}

int Psu::bus_of(std::uint32_t address, std::uint32_t bytes) const
{
    const Layout &l = chip_.layout();
    for (unsigned bus = PARAMETER; bus <= HOST; bus++) {
        const BusLayout &b = l.bus[bus];
        if (b.present && address >= b.start && std::uint64_t{address - b.start} + bytes <= b.size)
            return static_cast<int>(bus);
    }
    return -1;
}

void Psu::serve(std::uint32_t command, std::uint32_t data)
{
    if (!serves(command))
        return;
    if ((command & kEfmRxStopMask) == (kEfmRxStop & kEfmRxStopMask) && data == 0)
        return efm_rx_stop((command >> 8) & 0xFFu);
    /* the whole mailbox, up to the word that holds the queue index */
    const int found = bus_of(data, kMailboxQat + 4);
    if (found < 0)
        return;
    const unsigned bus = static_cast<unsigned>(found);
    const std::uint32_t w0 = chip_.mem32(bus, data);
    Request r{};
    r.command = command & 0x7FFFFFFFu;
    r.mailbox = data;
    r.busy = static_cast<std::uint16_t>(w0 >> 16);
    r.index = static_cast<std::uint16_t>(w0);
    r.ftd = chip_.mem32(bus, data + kMailboxFtd);
    r.second = chip_.mem32(bus, data + kMailboxSecond);
    r.qat = static_cast<std::uint16_t>(chip_.mem32(bus, data + kMailboxQat) >> 16);
    r.disable = (command & kDisableBit) != 0;
    log_.push_back(r);
    last_us_ = chip_.elapsed_us();
    mailbox_.request([this, bus, data, r] { take(bus, data, r); });
}

void Psu::take(unsigned bus, std::uint32_t mailbox, const Request &r)
{
    chip_.set_mem32(bus, mailbox, chip_.mem32(bus, mailbox) & ~(kBusy << 16));
    mark(r.ftd, r.disable);
    if (r.disable && (r.command & kRedirect))
        mark(r.second, true);
}

void Psu::efm_rx_stop(std::uint32_t group)
{
    efm_stops_.push_back(group);
    const std::uint32_t rbnt = chip_.block<ThreadArbiter>().base_reg(kEfmRbntBase) & ~7u;
    const std::uint32_t word = rbnt + group * kEfmRbntEntry + kEfmRbntWord12;
    const int found = rbnt ? bus_of(word) : -1;
    if (found < 0 || !efm_confirm_)
        return;
    const unsigned bus = static_cast<unsigned>(found);
    chip_.set_mem32(bus, word, chip_.mem32(bus, word) | kEfmRxStopped);
}

void Psu::mark(std::uint32_t ftd, bool disable)
{
    const int ftd_bus = bus_of(ftd, kFtdControlWord + 4);
    if (ftd_bus < 0)
        return;
    const unsigned fb = static_cast<unsigned>(ftd_bus);
    const std::uint32_t control = chip_.mem32(fb, ftd + kFtdControlWord);
    if (!disable)
        chip_.set_mem32(fb, ftd + kFtdControlWord, control | kFtdEnabled);
    else if (!keep_enabled_)
        chip_.set_mem32(fb, ftd + kFtdControlWord, control & ~kFtdEnabled);
}

bool Psu::efm_stop_asked(unsigned bus, std::uint32_t entry) const
{
    /* the state byte at 23 is the low byte of the word at 20 */
    const std::uint32_t status = chip_.mem32(bus, entry + kEfmTcptStatus);
    return (chip_.mem32(bus, entry + kEfmTcptStateWord) & kEfmDisableRequest) && (status & kEfmLinkAdded) &&
           !(status & kEfmLinkStopped);
}

void Psu::efm_watch()
{
    if (efm_stop_pending_)
        return;
    const Upi &upi = chip_.block<Upi>();
    const ThreadArbiter &ta = chip_.block<ThreadArbiter>();
    for (unsigned port = 0; port < Upi::kPorts; port++) {
        const PortTcpt t = port_tcpt(upi, ta, port);
        if (t.address == 0)
            continue;
        for (unsigned i = 0; i < t.entries; i++) {
            const std::uint32_t entry = t.address + i * kEfmTcptEntry;
            const int found = bus_of(entry, kEfmTcptEntry);
            if (found < 0)
                break;
            const auto b = static_cast<unsigned>(found);
            if (!efm_stop_asked(b, entry))
                continue;
            efm_stop_pending_ = true;
            efm_last_us_ = chip_.elapsed_us();
            /* The driver may rewrite the entry while the firmware stops the
               link (a flush, a delete, a new link on the device): the stop
               is confirmed only in an entry that still asks for it. */
            efm_link_stop_.request([this, b, entry] {
                if (efm_stop_asked(b, entry))
                    chip_.set_mem32(b, entry + kEfmTcptStatus,
                                    chip_.mem32(b, entry + kEfmTcptStatus) | kEfmLinkStopped);
                efm_stop_pending_ = false;
            });
            return;
        }
    }
}

void Psu::tick(std::uint64_t)
{
    /* Memory changes only when the driver runs: one look per tick does. */
    efm_watch();
    /* Time is read only while an answer waits for it. */
    if (efm_link_stop_.pending() && efm_link_stop_.mode() != Responder::Mode::Never) {
        const std::uint64_t us = chip_.elapsed_us();
        for (; efm_last_us_ < us && efm_link_stop_.pending(); efm_last_us_++)
            efm_link_stop_.step();
        efm_last_us_ = us;
    }
    if (!mailbox_.pending() || mailbox_.mode() == Responder::Mode::Never)
        return;
    const std::uint64_t us = chip_.elapsed_us();
    for (; last_us_ < us && mailbox_.pending(); last_us_++)
        mailbox_.step();
}

} // namespace zsim
