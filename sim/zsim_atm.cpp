// The firmware's side of the ATM channels: CTD enable and disable, the
// multi-queue weight, the AAL0 receive disable and the disable requests the
// host leaves in running CTDs.
#include "zsim_atm.h"

#include "zsim_ta.h"
#include "zsim_tgu.h"

namespace zsim {

namespace {

constexpr std::uint32_t kCtdQueueWord = 0x04;   /* its low half is the u16 at 6 */
constexpr std::uint32_t kCtdRateWord = 0x18;
constexpr std::uint32_t kBlockValue = 0x04;     /* parameter block: the CTD */
constexpr std::uint32_t kBlockBusy = 0x80000000u;
constexpr std::uint32_t kRcptEntryBytes = 32;
constexpr std::uint32_t kRcptModeWord = 0x18;   /* its high half is the u16 at 24 */
constexpr std::uint32_t kRcptModeCode = 0x0F000000u;
constexpr std::uint32_t kRcptSlot = 3;          /* in the port's 32 thread-arbiter slots */
constexpr std::uint32_t kBusCodeMask = 7u;      /* low bits of a base register */

// A pending request in mode Never does not count, so tick() spends no microsecond steps on an
// answer that will not come.
bool live(const Responder &r) { return r.pending() && r.mode() != Responder::Mode::Never; }

} // namespace

/* No register window of its own: a block of size 0 that owns no offset. */
AtmFirmware::AtmFirmware(Chip &chip) : Block(chip, "ATM firmware", REGISTERS, 0, 0)
{
    // The Tgu model must already be on the chip, which is why make_blocks() adds it before this
    // block.
    chip.block<Tgu>().serve_commands([this](std::uint32_t command, std::uint32_t data) { serve(command, data); });
}

// The queued commands go together with the responders: one left in rx_pending_ or aal2_pending_
// would be carried out by the answer to a later request.
void AtmFirmware::reset()
{
    ctd_stop_.reset();
    rx_disable_.reset();
    aal2_release_.reset();
    aal2_pending_.clear();
    aal2_log_.clear();
    running_.clear();
    rx_pending_.clear();
    weights_.clear();
    rx_log_.clear();
    ctd_log_.clear();
    group_log_.clear();
    gbond_log_.clear();
    stop_pending_ = false;
    last_us_ = 0;
    seen_cycles_ = 0;
}

int AtmFirmware::bus_of(std::uint32_t address) const
{
    const Layout &l = chip_.layout();
    for (unsigned bus = PARAMETER; bus <= HOST; bus++) {
        const BusLayout &b = l.bus[bus];
        // Subtracting the start keeps the test right for a window ending at 4 GiB, where start +
        // size would wrap to 0.
        if (b.present && address >= b.start && address - b.start < b.size)
            return static_cast<int>(bus);
    }
    return -1;
}

void AtmFirmware::serve(std::uint32_t command, std::uint32_t data)
{
    // Bit 31 is masked out, so 0xA8040000 and 0x28040000 both give 0x28000000; bit 18 then selects
    // disable.
    const std::uint32_t top = command & kTopMask;
    if (top == kCtdTop) {
        ctd_log_.push_back({command & 0x7FFFFFFFu, data});
        ctd(command, data);
    } else if (top == kVcGroupTop) {
        group_log_.push_back({command & 0x7FFFFFFFu, data});
        // The data word is the CTD itself for disable as well, with no parameter block to read or
        // release.
        set_active(data, !(command & kCtdDisableBit));
    } else if (top == kGbondDeleteTop) {
        gbond_log_.push_back({command & 0x7FFFFFFFu, data});
    } else if (top == kMqWeightTop) {
        weights_.push_back({command & 0x7FFFFFFFu, data});
    } else if (top == kAal0RxDisableTop) {
        rx_log_.push_back({command & 0x7FFFFFFFu, data});
        // Queued before the request, since the responder may answer inside request(). One answer
        // empties the queue, so commands arriving while it is pending share it.
        rx_pending_.push_back(command);
        // Moving last_us_ while another responder waits would swallow microseconds still owed to
        // it. Below 1 MHz tick() steps nothing, so there is no time base to set.
        if (!waiting() && chip_.layout().clock_hz >= 1000000u)
            last_us_ = chip_.elapsed_us(); /* the answer counts from now */
        if (!rx_disable_.pending())
            rx_disable_.request([this] {
                while (!rx_pending_.empty()) {
                    mark_rx_disabled(rx_pending_.front());
                    rx_pending_.pop_front();
                }
            });
    } else if (top == kAal2Top) {
        aal2_log_.push_back({command & 0x7FFFFFFFu, data});
        aal2_pending_.push_back(data);
        if (!waiting() && chip_.layout().clock_hz >= 1000000u)
            last_us_ = chip_.elapsed_us();
        if (!aal2_release_.pending())
            aal2_release_.request([this] {
                for (; !aal2_pending_.empty(); aal2_pending_.pop_front()) {
                    // The bus is looked up for the acknowledgement word itself; when no bus holds
                    // it, the entry is dropped unacknowledged.
                    const std::uint32_t word = aal2_pending_.front() + 12u;
                    const int bus = bus_of(word);
                    if (bus >= 0)
                        chip_.set_mem32(static_cast<unsigned>(bus), word,
                                        chip_.mem32(static_cast<unsigned>(bus), word) | kAal2Ack);
                }
            });
    }
}

bool AtmFirmware::waiting() const { return live(ctd_stop_) || live(rx_disable_) || live(aal2_release_); }

// An address on no bus changes nothing, running_ included. Enabling a CTD twice keeps one entry in
// the set.
void AtmFirmware::set_active(std::uint32_t ctd, bool on)
{
    const int bus = bus_of(ctd);
    if (bus < 0)
        return;
    const auto b = static_cast<unsigned>(bus);
    const std::uint32_t w = chip_.mem32(b, ctd + kCtdQueueWord);
    chip_.set_mem32(b, ctd + kCtdQueueWord, on ? w | kCtdActive : w & ~kCtdActive);
    if (on) {
        running_.insert(ctd);
    } else {
        running_.erase(ctd);
        // Left set, the disable request would make watch() stop the CTD again once it was
        // re-enabled.
        const std::uint32_t r = chip_.mem32(b, ctd + kCtdRateWord);
        chip_.set_mem32(b, ctd + kCtdRateWord, r & ~kCtdDisableRequest);
    }
}

void AtmFirmware::ctd(std::uint32_t command, std::uint32_t data)
{
    if (!(command & kCtdDisableBit)) {
        set_active(data, true);
        return;
    }
    const int bus = bus_of(data);
    if (bus < 0)
        return;
    const auto b = static_cast<unsigned>(bus);
    // The busy bit is cleared after the CTD is stopped, and also when the CTD address in the block
    // lies on no bus.
    set_active(chip_.mem32(b, data + kBlockValue), false);
    chip_.set_mem32(b, data, chip_.mem32(b, data) & ~kBlockBusy);
}

void AtmFirmware::mark_rx_disabled(std::uint32_t command)
{
    // Command 0x40100005 gives ta 2 and index 5: base register 8 * 2 + 3 = 19, and the mode word
    // at table start + 5 * 32 + 24 = + 184.
    const std::uint32_t ta = (command >> 19) & 0x7Fu;
    const std::uint32_t index = command & 0x3FFFFu;
    const std::uint32_t rcpt = chip_.block<ThreadArbiter>().base_reg(8 * ta + kRcptSlot) & ~kBusCodeMask;
    const std::uint32_t word = rcpt + index * kRcptEntryBytes + kRcptModeWord;
    // A base register without an address means no table to mark, so the command has no effect.
    const int bus = rcpt ? bus_of(word) : -1;
    if (bus < 0)
        return;
    const auto b = static_cast<unsigned>(bus);
    // Bits 11-8 of the high half are bits 27-24 of the word, so the code goes in as 0x0D000000 and
    // the other bits stay.
    chip_.set_mem32(b, word, (chip_.mem32(b, word) & ~kRcptModeCode) | kRcptDisabled << 24);
}

void AtmFirmware::watch()
{
    /* One request at a time, in address order; one answered at once lets
       the next be looked at. */
    while (!stop_pending_) {
        std::uint32_t found = 0;
        for (std::uint32_t ctd : running_) {
            const int bus = bus_of(ctd);
            if (bus >= 0 && (chip_.mem32(static_cast<unsigned>(bus), ctd + kCtdRateWord) & kCtdDisableRequest)) {
                found = ctd;
                break;
            }
        }
        if (!found)
            return;
        // Set before the request: an answer given inside request() clears the flag, and setting it
        // afterwards would block watch() for good. Each answer also takes the CTD out of running_,
        // so the loop ends.
        stop_pending_ = true;
        ctd_stop_.request([this, found] {
            set_active(found, false);
            stop_pending_ = false;
        });
    }
}

void AtmFirmware::tick(std::uint64_t now)
{
    // Updated even on idle ticks, so that a request found later is dated from the tick just before
    // it.
    const std::uint64_t before = seen_cycles_;
    seen_cycles_ = now;
    /* Nothing to look at: no CTD runs and no answer waits. */
    const bool waiting = this->waiting();
    const std::uint64_t per_us = chip_.layout().clock_hz / 1000000u;
    if ((running_.empty() && !waiting) || per_us == 0)
        return;
    const std::uint64_t us = now / per_us;
    // At 100 cycles per microsecond, with the last tick at 1000 and this one at 1600, counting
    // starts at 10 and runs to 16: at most six steps.
    if (!waiting)
        last_us_ = before / per_us; /* requests made since the last tick count from it */
    watch();
    for (; last_us_ < us; last_us_++) {
        bool stepped = false;
        for (Responder *r : {&ctd_stop_, &rx_disable_, &aal2_release_})
            if (live(*r)) {
                r->step();
                stepped = true;
            }
        if (!stepped)
            break;
        // An answer in this step may free ctd_stop_ for the next CTD, which then uses the
        // microseconds left in this tick.
        watch();
    }
    // After an early break the idle rest is skipped, so it is not charged to a later request.
    last_us_ = us;
}

} // namespace zsim
