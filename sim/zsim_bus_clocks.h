/*
 * The clock synthesisers of the chip's five clocked buses, 0xFB00-0xFFFF of
 * the register window: bus b's block at 0xFB00 + 0x100 b.
 *
 *   +0x00  control: bit 0 set while the synthesiser is reprogrammed
 *   +0x04  configuration: bits 21-16 PRD, bits 12-0 PFD, bit 22 set by a
 *          change; frequency = (10 / (PRD + 1)) x (PFD + 1) MHz
 *   +0x08  divider: bits 11-0 half the PFD
 * Plain storage. From power-on the buses run at 200, 200, 250, 400 and
 * 250 MHz (PRD 0).
 *
 * Knobs: set_dividers(b, prd, pfd) (bits 31-22 and 15-13 kept). Inspection:
 * control(b), config(b), divider(b), mhz(b).
 */
#ifndef ZSIM_BUS_CLOCKS_H
#define ZSIM_BUS_CLOCKS_H

#include <cstdint>

#include "zsim.h"

namespace zsim {

class BusClocks : public Block {
public:
    static constexpr std::uint32_t kBase = 0xFB00;
    static constexpr std::uint32_t kStride = 0x100;
    static constexpr unsigned kBuses = 5;
    static constexpr std::uint32_t kControl = 0x0, kConfig = 0x4, kDivider = 0x8;

    explicit BusClocks(Chip &chip);

    void power_on() override;

    /* ---- knobs ---- */
    void set_dividers(unsigned b, std::uint32_t prd, std::uint32_t pfd);

    /* ---- inspection ---- */
    std::uint32_t control(unsigned b) const { return word(kStride * b + kControl); }
    std::uint32_t config(unsigned b) const { return word(kStride * b + kConfig); }
    std::uint32_t divider(unsigned b) const { return word(kStride * b + kDivider); }
    std::uint32_t mhz(unsigned b) const;
};

} // namespace zsim

#endif
