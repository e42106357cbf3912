/*
 * The sixteen TDI blocks at 0x12000 + 0x100 n (register block 10, TDI n):
 * plain register storage, big-endian byte lanes.
 *
 *   0x00-0x7E  TMR 0-63, 16 bits each
 *   0x80 TCR, 0x84 TPSC, 0x88-0x90 SICR1-3, 0x94 tx_status2, 0x98 rx_status2
 *
 *     tdi.tmr(n, k);          // TMR register k of TDI n
 *     tdi.reg(n, 0x80);       // a 32-bit register word (TCR)
 *     tdi.tmr_writes(n);      // TMR registers written since reset, in order
 *
 * The status-2 words carry the register interface's physical address, the
 * register window's bus start (chip.layout().bus[REGISTERS].start); a
 * layout with start 0 is the board on which the driver cannot find it.
 */
#ifndef ZSIM_TDI_H
#define ZSIM_TDI_H

#include <array>
#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class Tdi : public Block {
public:
    static constexpr std::uint32_t kBase = 0x12000;
    static constexpr std::uint32_t kStride = 0x100;
    static constexpr unsigned kLines = 16;
    static constexpr unsigned kTmrEntries = 64;

    explicit Tdi(Chip &chip);

    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* ---- inspection ---- */
    std::uint32_t reg(unsigned n, std::uint32_t off) const { return word(kStride * n + off); }
    std::uint16_t tmr(unsigned n, unsigned k) const;
    const std::vector<unsigned> &tmr_writes(unsigned n) const { return tmr_writes_[n % kLines]; }

private:
    std::array<std::vector<unsigned>, kLines> tmr_writes_{};
};

} // namespace zsim

#endif
