// The hardware semaphore model.
#include "zsim_semaphores.h"

namespace zsim {

HwSemaphores::HwSemaphores(Chip &chip) : Block(chip, "hardware semaphores", REGISTERS, kBase, 0x20) {}

void HwSemaphores::reset()
{
    std::lock_guard guard(mutex_);
    held_.fill(false);
    polls_.fill(0);
    for (auto &r : release_) {
        r.reset();
        r.never(); /* another holder keeps it until a test says otherwise */
    }
}

bool HwSemaphores::held(unsigned n) const
{
    std::lock_guard guard(mutex_);
    return held_[n];
}

unsigned HwSemaphores::polls(unsigned n) const
{
    std::lock_guard guard(mutex_);
    return polls_[n];
}

void HwSemaphores::hold_by_other(unsigned n)
{
    std::lock_guard guard(mutex_);
    held_[n] = true;
    release_[n].request([this, n] { held_[n] = false; });
}

std::uint32_t HwSemaphores::read(std::uint32_t off, unsigned width)
{
    if (width != 4 || (off & 3))
        return 0;
    const unsigned n = off / 4;
    std::lock_guard guard(mutex_);
    ++polls_[n];
    if (held_[n]) {
        release_[n].step();
        return 1;
    }
    held_[n] = true;
    return 0;
}

void HwSemaphores::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    if (width == 4 && !(off & 3) && value == 1) {
        std::lock_guard guard(mutex_);
        held_[off / 4] = false;
    }
}

} // namespace zsim
