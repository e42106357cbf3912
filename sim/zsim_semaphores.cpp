// The hardware semaphore model.
#include "zsim_semaphores.h"

namespace zsim {

// Register offset 4n stands for semaphore n, each with a held flag, the thread that took it and
// its read and take counts. A read takes a free semaphore for the calling thread, or else steps
// the responder that ends a hold set by the knob; a write of 1 frees it whoever holds it. Accesses
// that are not aligned 32-bit ones change nothing and read 0.
HwSemaphores::HwSemaphores(Chip &chip) : Block(chip, "hardware semaphores", REGISTERS, kBase, 0x20) {}

void HwSemaphores::reset()
{
    std::lock_guard guard(mutex_);
    for (auto &h : held_)
        h.store(false, std::memory_order_relaxed);
    polls_.fill(0);
    takes_.fill(0);
    owner_.fill(std::thread::id{});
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

bool HwSemaphores::held_by_another_thread() const
{
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard guard(mutex_);
    // An empty owner id marks the knob's hold, which is not a thread here.
    for (unsigned n = 0; n < held_.size(); n++)
        if (held_[n].load(std::memory_order_acquire) && owner_[n] != std::thread::id{} && owner_[n] != me)
            return true;
    return false;
}

unsigned HwSemaphores::polls(unsigned n) const
{
    std::lock_guard guard(mutex_);
    return polls_[n];
}

unsigned HwSemaphores::takes(unsigned n) const
{
    std::lock_guard guard(mutex_);
    return takes_[n];
}

void HwSemaphores::hold_by_other(unsigned n)
{
    std::lock_guard guard(mutex_);
    held_[n].store(true, std::memory_order_relaxed);
    owner_[n] = std::thread::id{};
    // The hold is stored first because the responder may answer within this call. The callback
    // must not lock: it runs under the caller's guard, and the spin lock is not recursive.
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
        // The poll that ends the hold still answers 1; the next read can take it.
        release_[n].step();
        return 1;
    }
    held_[n].store(true, std::memory_order_relaxed);
    owner_[n] = std::this_thread::get_id();
    ++takes_[n];
    return 0;
}

void HwSemaphores::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    if (width != 4 || (off & 3) || value != 1)
        return;
    std::lock_guard guard(mutex_);
    owner_[off / 4] = std::thread::id{};
    held_[off / 4].store(false, std::memory_order_release);
}

} // namespace zsim
