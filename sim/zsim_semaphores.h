/*
 * The eight hardware semaphores (0x1FE0 + 4n): a read answers 1 while the
 * semaphore is held (by anyone, the reader too); otherwise the read takes it
 * and answers 0. Writing 1 releases it.
 *
 * The read is the chip's atomic test-and-set, and the model keeps it one for
 * every thread: reads, writes, knobs and inspection all hold the model's own
 * lock, so two threads that race for a semaphore never both take it.
 */
#ifndef ZSIM_SEMAPHORES_H
#define ZSIM_SEMAPHORES_H

#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "zsim.h"

namespace zsim {

class HwSemaphores : public Block {
public:
    static constexpr std::uint32_t kBase = 0x1FE0;

    explicit HwSemaphores(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    bool held(unsigned n) const;
    /* A semaphore is held by a thread of this process other than the caller
       (one that the knob's other process holds does not count). */
    bool held_by_another_thread() const;
    /* Knob: another process holds semaphore n; it lets go as `release` says
       (never, or after so many of this process's polls). Set the responder's
       mode before the knob, from one thread. */
    void hold_by_other(unsigned n);
    Responder &release(unsigned n) { return release_[n]; }
    unsigned polls(unsigned n) const;
    /* Reads that took semaphore n: the lock rounds of its holders. */
    unsigned takes(unsigned n) const;

private:
    /* The model's own lock: a test-and-set word. Every access holds it for a
       few instructions only, so a spinning waiter soon gets it, and the
       uncontended path is one atomic exchange (a register access per public
       call goes through it). */
    class SpinLock {
    public:
        void lock()
        {
            while (flag_.test_and_set(std::memory_order_acquire))
                std::this_thread::yield();
        }
        void unlock() { flag_.clear(std::memory_order_release); }

    private:
        std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
    };
    mutable SpinLock mutex_;
    /* Taken only under the lock (the read's test-and-set); a release is one
       store, which needs no lock: nothing else is decided by it. */
    std::array<std::atomic<bool>, 8> held_{};
    std::array<unsigned, 8> polls_{};
    std::array<unsigned, 8> takes_{};
    std::array<std::thread::id, 8> owner_{}; /* the thread whose read took it; none for the knob */
    std::array<Responder, 8> release_{};
};

} // namespace zsim

#endif
