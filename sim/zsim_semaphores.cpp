// The hardware semaphore model.
#include "zsim_semaphores.h"

namespace zsim {

HwSemaphores::HwSemaphores(Chip &chip) : Block(chip, "hardware semaphores", REGISTERS, kBase, 0x20) {}

void HwSemaphores::reset()
{
    std::lock_guard guard(mutex_);
    for (auto &h : held_)
        h.store(false, std::memory_order_relaxed);
    polls_.fill(0);
    for (auto &r : release_) {
        r.reset();
        r.never(); /* another holder keeps it until a test says otherwise */
    }
}

bool HwSemaphores::held(unsigned n) const
{
    std::lock_guard guard(mutex_);
    return held_[n].load(std::memory_order_acquire);
}

unsigned HwSemaphores::polls(unsigned n) const
{
    std::lock_guard guard(mutex_);
    return polls_[n];
}

void HwSemaphores::hold_by_other(unsigned n)
{
    std::lock_guard guard(mutex_);
    held_[n].store(true, std::memory_order_relaxed);
    release_[n].request([this, n] { held_[n].store(false, std::memory_order_release); });
}

std::uint32_t HwSemaphores::read(std::uint32_t off, unsigned width)
{
    if (width != 4 || (off & 3))
        return 0;
    const unsigned n = off / 4;
    std::lock_guard guard(mutex_);
    ++polls_[n];
    if (held_[n].load(std::memory_order_acquire)) {
        release_[n].step();
        return 1;
    }
    held_[n].store(true, std::memory_order_relaxed);
    return 0;
}

void HwSemaphores::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    if (width == 4 && !(off & 3) && value == 1)
        held_[off / 4].store(false, std::memory_order_release);
}

} // namespace zsim
