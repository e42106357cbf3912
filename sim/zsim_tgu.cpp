// The timing-unit model: plain storage with request counters that drain as
// virtual time passes, and the firmware's side of the host-command pair.
#include "zsim_tgu.h"

#include "zsim_ta.h"

#include <algorithm>

namespace zsim {

namespace {
constexpr unsigned kGtptBase = 245;          /* the thread-arbiter base register of the iTDM GTPT */
constexpr std::uint32_t kBaseBusCode = 7u;   /* low bits of a base register */
} // namespace

Tgu::Tgu(Chip &chip) : Block(chip, "timing units", REGISTERS, kBase, kCount * kStride) {}

// The handlers set with on_host_command() are dropped and must be registered again after a reset.
// units_ and put_observers_ are left alone, because other models attach themselves through them.
void Tgu::reset()
{
    for (Responder &r : drain_)
        r.reset();
    draining_.fill(false);
    // Starting from the present cycle count keeps time before the reset from draining requests.
    last_ = chip_.cycles();
    spare_ = 0;
    period_us_ = 10;
    hc_tgu_ = kDefaultHostCommandTgu;
    hc_.reset();
    busy_before_.reset();
    dma_.reset();
    handlers_.clear();
    hc_log_.clear();
    dma_log_.clear();
    hc_polls_ = 0;
    dma_last_us_ = 0;
    fifo_value_ = 0;
    fifo_error_ = 0;
    fifo_log_.clear();
    entry_.reset();
    entry_last_us_ = 0;
    entry_log_.clear();
}

// The responder is stepped before the storage is read, so the poll that completes a command
// already returns bit 31 clear. A read narrower than 32 bits is no poll.
std::uint32_t Tgu::read(std::uint32_t off, unsigned width)
{
    if (off == command_offset() && width == 4 && (word(off) & kBusy)) {
        hc_polls_++;
        if (hc_.pending())
            hc_.step();
        else if (busy_before_.pending())
            busy_before_.step();
    }
    return Block::read(off, width);
}

void Tgu::leave_busy()
{
    const std::uint32_t off = command_offset();
    set_word(off, word(off) | kBusy);
    // The offset is captured by value, so the same word is cleared even if the host-command TGU
    // changes meanwhile. The bit is set first because a responder may answer inside request().
    busy_before_.request([this, off] { set_word(off, word(off) & ~kBusy); });
}

/* The firmware is done: the busy bit clears, then the command acts. */
void Tgu::finish(std::uint32_t command, std::uint32_t data)
{
    const std::uint32_t off = command_offset();
    set_word(off, word(off) & ~kBusy);
    const std::uint32_t code = command & ~kBusy;
    // Masking bits 3-2 accepts each bus number: 0x0E000106 matches and yields bus (code >> 2) & 3
    // = 1.
    if ((code & ~0xCu) == kDmaCode)
        start_dma(code, data);
    if ((code & ~kFifoOptions) == kFifoGetCode || (code & ~kFifoOptions) == kFifoPutCode)
        fmu_fifo(code, data);
    if (code == kEntryCode)
        take_entry(data);
    // Unlike the tests above, a handler needs the exact code, option bits included.
    if (auto h = handlers_.find(code); h != handlers_.end())
        h->second(data);
    for (auto &unit : units_)
        unit(code, data);
}

void Tgu::start_dma(std::uint32_t code, std::uint32_t block)
{
    const Layout &l = chip_.layout();
    for (unsigned bus = PARAMETER; bus <= HOST; bus++) {
        const BusLayout &b = l.bus[bus];
        // Testing the lower bound first keeps block - b.start from wrapping. A block on no present
        // bus is neither logged nor answered.
        if (!b.present || block < b.start || block - b.start >= b.size)
            continue;
        // The parameters are logged at the start, so a transfer that never completes is still
        // recorded.
        dma_log_.push_back({(code >> 2) & 3u, chip_.mem32(bus, block), chip_.mem32(bus, block + 4),
                            chip_.mem32(bus, block + 8)});
        dma_last_us_ = chip_.elapsed_us();
        // The control word is read again at answer time, so only bit 31 changes, whatever was
        // written there meanwhile.
        dma_.request([this, bus, block] {
            chip_.set_mem32(bus, block + 12, chip_.mem32(bus, block + 12) & ~kBusy);
        });
        return;
    }
}

int Tgu::bus_of(std::uint32_t address) const
{
    const Layout &l = chip_.layout();
    for (unsigned bus = PARAMETER; bus <= HOST; bus++) {
        const BusLayout &b = l.bus[bus];
        if (b.present && address >= b.start && address - b.start < b.size)
            return static_cast<int>(bus);
    }
    return -1;
}

void Tgu::fmu_fifo(std::uint32_t code, std::uint32_t block)
{
    const int found = bus_of(block);
    if (found < 0)
        return;
    const unsigned bus = static_cast<unsigned>(found);
    const std::uint32_t w0 = chip_.mem32(bus, block), w1 = chip_.mem32(bus, block + 4);
    fifo_log_.push_back({code, w0, w1});
    // Bits 31-29 are cleared before the error goes in, so stale error bits do not survive:
    // 0x80000005 with error 1 becomes 0x20000005.
    chip_.set_mem32(bus, block, (w0 & ~kBusy & ~0x60000000u) | fifo_error_ << 29);
    // A get stores the value even when error bits are set. Put observers are called from a copy of
    // the list, so one may drop itself during the walk.
    if ((code & ~kFifoOptions) == kFifoGetCode)
        chip_.set_mem32(bus, block + 4, fifo_value_);
    else if (fifo_error_ == 0)
        for (auto observers = put_observers_; auto &o : observers)
            o.second(w0 & 0xFFFFu, w1);
}

void Tgu::take_mtsm_add(unsigned bus, std::uint32_t address)
{
    const std::uint32_t op = chip_.mem32(bus, address), cpt = chip_.mem32(bus, address + 12);
    const bool egress = (op >> 29) == 2u, ingress = (op >> 28) == 5u;
    if (!(egress || ingress) || !(cpt & 0x80000u))
        return;
    /* The port's GTPT entry (the port offset in the top nibble of the word after the command) names the
       MTSM table: its word 1 for the ingress half, word 3 for the egress half. */
    const std::uint32_t gtpt = chip_.block<ThreadArbiter>().base_reg(kGtptBase) & ~kBaseBusCode;
    const std::uint32_t entry = gtpt + 16u * (chip_.mem32(bus, address + 4) >> 28) + (egress ? 12u : 4u);
    const int gtpt_bus = gtpt ? bus_of(entry) : -1;
    if (gtpt_bus < 0)
        return;
    const std::uint32_t mtsm = chip_.mem32(static_cast<unsigned>(gtpt_bus), entry);
    if (mtsm == 0)
        return;
    const std::uint32_t at = mtsm + 64u * ((cpt >> 7) & 0x1FFu) + 2u * ((op >> 10) & 0x3Fu);
    const int found = bus_of(at & ~3u);
    if (found < 0)
        return;
    const unsigned block_bus = static_cast<unsigned>(found);
    const unsigned shift = (at & 2u) ? 0u : 16u; /* big-endian halfwords of the word */
    // ORing touches one halfword only: an address with bit 1 set gets 0x4000, the other
    // 0x40000000, and the neighbour keeps its value.
    chip_.set_mem32(block_bus, at & ~3u, chip_.mem32(block_bus, at & ~3u) | 0x4000u << shift);
}

void Tgu::take_entry(std::uint32_t address)
{
    const int found = bus_of(address + 4);
    if (found < 0)
        return;
    const unsigned bus = static_cast<unsigned>(found);
    entry_log_.push_back(address);
    entry_last_us_ = chip_.elapsed_us();
    entry_.request([this, bus, address] {
        // The table update precedes the ready bit, so a host that sees bit 16 finds the command's
        // effect in place.
        take_mtsm_add(bus, address);
        chip_.set_mem32(bus, address + 4, chip_.mem32(bus, address + 4) | 0x10000u);
    });
}

/* Outstanding requests wait for their TGU's drain responder; once it answers
   they go one per period. */
void Tgu::arm(unsigned t)
{
    // This must come before request(): a responder that answers at once sets the flag there, and
    // clearing it afterwards would stop the drain.
    draining_[t] = false;
    if (requests(t) != 0)
        drain_[t].request([this, t] { draining_[t] = true; });
}

void Tgu::set_requests(unsigned t, std::uint32_t n)
{
    set_word(kStride * t + kRequests, n);
    arm(t);
}

void Tgu::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    Block::write(off, width, value);
    if (off % kStride == kRequests && width == 4)
        arm(off / kStride);
    if (off == command_offset() && width == 4 && (value & kBusy)) {
        // The data word is captured now, so the host must write it before the command; later
        // changes do not reach the pending command.
        const std::uint32_t data = word(kStride * hc_tgu_ + kSerialId);
        chip_.count_host_command();
        hc_log_.push_back({data, value});
        hc_.request([this, value, data] { finish(value, data); });
    }
}

void Tgu::tick(std::uint64_t now)
{
    // One step is made per microsecond since the entry was taken, until it is answered. Never is
    // excluded because its steps would walk through the whole time jump for nothing.
    if (entry_.pending() && entry_.mode() != Responder::Mode::Never) {
        const std::uint64_t us = chip_.elapsed_us();
        for (; entry_last_us_ < us && entry_.pending(); entry_last_us_++)
            entry_.step();
    }
    if (dma_.pending() && dma_.mode() != Responder::Mode::Never) {
        const std::uint64_t us = chip_.elapsed_us();
        for (; dma_last_us_ < us && dma_.pending(); dma_last_us_++)
            dma_.step();
    }
    // Cycles per drain step: 100 MHz and 10 us give 1000. A clock below 1 MHz gives 0, which the
    // test below catches before the division.
    const std::uint64_t period = (chip_.layout().clock_hz / 1000000u) * period_us_;
    spare_ += now - last_;
    last_ = now;
    if (period == 0 || spare_ < period)
        return;
    /* Large jumps of virtual time cost no more than small ones. */
    const std::uint64_t periods = spare_ / period;
    // The remainder is carried over: 2500 spare cycles at 1000 per period count as two periods and
    // leave 500.
    spare_ %= period;
    for (unsigned t = 0; t < kCount; t++) {
        if (draining_[t]) {
            const std::uint32_t n = requests(t);
            // The comparison keeps the count from wrapping below zero: 5 requests after 8 periods
            // become 0.
            set_word(kStride * t + kRequests, n > periods ? static_cast<std::uint32_t>(n - periods) : 0);
            continue;
        }
        // A responder that answers here only sets draining_; the count starts to fall at a later
        // tick that completes a period.
        Responder &r = drain_[t];
        for (std::uint64_t k = 0; k < periods && r.pending() && r.mode() != Responder::Mode::Never; k++)
            r.step();
    }
}

} // namespace zsim
