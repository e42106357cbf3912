/*
 * The 16 timing units (TGUs) at 0x6200 + 32 t: eight 32-bit words each.
 *
 * Everything the driver writes is plain storage, except the request counter
 * (word 3, +0x0C): the outstanding thread requests of the TGU. It drains by
 * one request every drain_period_us() of virtual time (default 10 us) while
 * the TGU's drain responder lets it: drain(t) answers at once by default;
 * drain(t).never() keeps the count where it is; drain(t).answer_after(n)
 * starts draining after n periods. A write of the counter sets it (the
 * commit writes 0).
 *
 *     tgu.set_requests(3, 50);          // 50 requests outstanding on TGU 3
 *     tgu.drain(3).never();             // and they never finish
 *
 * Inspection: control(t), thread(t), serial_id(t), word1(t), tcr3(t),
 * requests(t) read storage without side effects.
 */
#ifndef ZSIM_TGU_H
#define ZSIM_TGU_H

#include <array>
#include <cstdint>

#include "zsim.h"

namespace zsim {

class Tgu : public Block {
public:
    static constexpr std::uint32_t kBase = 0x6200;
    static constexpr std::uint32_t kStride = 0x20;
    static constexpr unsigned kCount = 16;

    /* Word offsets in one TGU. */
    static constexpr std::uint32_t kSerialId = 0x00;
    static constexpr std::uint32_t kWord1 = 0x04;
    static constexpr std::uint32_t kControl = 0x08;
    static constexpr std::uint32_t kRequests = 0x0C;
    static constexpr std::uint32_t kThread = 0x10;
    static constexpr std::uint32_t kTcr3 = 0x14;

    explicit Tgu(Chip &chip);

    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;
    void tick(std::uint64_t now) override;

    /* ---- knobs ---- */
    void set_requests(unsigned t, std::uint32_t n);
    Responder &drain(unsigned t) { return drain_.at(t); }
    void set_drain_period_us(std::uint32_t us) { period_us_ = us ? us : 1; }
    std::uint32_t drain_period_us() const { return period_us_; }

    /* ---- inspection ---- */
    static constexpr std::uint32_t reg(unsigned t, std::uint32_t word_offset)
    {
        return kBase + kStride * t + word_offset;
    }
    std::uint32_t serial_id(unsigned t) const { return word(kStride * t + kSerialId); }
    std::uint32_t word1(unsigned t) const { return word(kStride * t + kWord1); }
    std::uint32_t control(unsigned t) const { return word(kStride * t + kControl); }
    std::uint32_t requests(unsigned t) const { return word(kStride * t + kRequests); }
    std::uint32_t thread(unsigned t) const { return word(kStride * t + kThread); }
    std::uint32_t tcr3(unsigned t) const { return word(kStride * t + kTcr3); }

private:
    void arm(unsigned t);

    std::array<Responder, kCount> drain_{};
    std::array<bool, kCount> draining_{};
    std::uint64_t last_ = 0;
    std::uint64_t spare_ = 0;
    std::uint32_t period_us_ = 10;
};

} // namespace zsim

#endif
