/*
 * The baud-rate generators (BRGs) at 0xC200: generator i's count word is
 * register word i (+4 i). The driver writes the count word of every
 * generator it uses at system commit (bit 31 runs it; a second stage of a
 * chained pair carries 0xE0000000 in its top bits); the generators' division
 * itself is not modelled.
 *
 * Plain storage, with a log of every 32-bit write in order.
 *
 *     brg.count(3);          // the last count word written to generator 3
 *     brg.writes();          // {generator, value} in order
 */
#ifndef ZSIM_BRG_H
#define ZSIM_BRG_H

#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class Brgs : public Block {
public:
    static constexpr std::uint32_t kBase = 0xC200;
    static constexpr unsigned kCount = 16; /* register words; the driver uses ten */
    static constexpr std::uint32_t kSize = 4 * kCount;

    struct Write {
        unsigned brg;
        std::uint32_t value;
        bool operator==(const Write &) const = default;
    };

    explicit Brgs(Chip &chip);

    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override { log_.clear(); }

    /* ---- inspection ---- */
    std::uint32_t count(unsigned brg) const { return brg < kCount ? word(4 * brg) : 0; }
    const std::vector<Write> &writes() const { return log_; }

private:
    std::vector<Write> log_;
};

} // namespace zsim

#endif
