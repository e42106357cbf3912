// The timing-unit model: plain storage with request counters that drain as
// virtual time passes.
#include "zsim_tgu.h"

#include <algorithm>

namespace zsim {

Tgu::Tgu(Chip &chip) : Block(chip, "timing units", REGISTERS, kBase, kCount * kStride) {}

void Tgu::reset()
{
    for (Responder &r : drain_)
        r.reset();
    draining_.fill(false);
    last_ = chip_.cycles();
    spare_ = 0;
    period_us_ = 10;
}

/* Outstanding requests wait for their TGU's drain responder; once it answers
   they go one per period. */
void Tgu::arm(unsigned t)
{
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
}

void Tgu::tick(std::uint64_t now)
{
    const std::uint64_t period = (chip_.layout().clock_hz / 1000000u) * period_us_;
    spare_ += now - last_;
    last_ = now;
    if (period == 0 || spare_ < period)
        return;
    /* Large jumps of virtual time cost no more than small ones. */
    const std::uint64_t periods = spare_ / period;
    spare_ %= period;
    for (unsigned t = 0; t < kCount; t++) {
        if (draining_[t]) {
            const std::uint32_t n = requests(t);
            set_word(kStride * t + kRequests, n > periods ? static_cast<std::uint32_t>(n - periods) : 0);
            continue;
        }
        Responder &r = drain_[t];
        for (std::uint64_t k = 0; k < periods && r.pending() && r.mode() != Responder::Mode::Never; k++)
            r.step();
    }
}

} // namespace zsim
