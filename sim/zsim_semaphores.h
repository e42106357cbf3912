/*
 * The eight hardware semaphores (0x1FE0 + 4n): a read answers 1 while the
 * semaphore is held (by anyone, the reader too); otherwise the read takes it
 * and answers 0. Writing 1 releases it.
 *
 * The read is the chip's atomic test-and-set, and the model keeps it one for
 * every thread: reads, writes, knobs and inspection all hold the model's own
 * mutex, so two threads that race for a semaphore never both take it.
 */
#ifndef ZSIM_SEMAPHORES_H
#define ZSIM_SEMAPHORES_H

#include <array>
#include <mutex>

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
    /* Knob: another process holds semaphore n; it lets go as `release` says
       (never, or after so many of this process's polls). Set the responder's
       mode before the knob, from one thread. */
    void hold_by_other(unsigned n);
    Responder &release(unsigned n) { return release_[n]; }
    unsigned polls(unsigned n) const;

private:
    mutable std::mutex mutex_;
    std::array<bool, 8> held_{};
    std::array<unsigned, 8> polls_{};
    std::array<Responder, 8> release_{};
};

} // namespace zsim

#endif
