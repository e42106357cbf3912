/*
 * The two XGI 10-gigabit blocks at 0xD000 (port 36) and 0xD200 (port 37),
 * 0x200 bytes of 32-bit registers each:
 *
 *     0x000 TX_MODE  0x004 RX_MODE  0x010 UD1  0x014 UD2  0x018 MPEM
 *     0x070 MTCTRL   0x074 MTCFG    0x078 MTPQ 0x07C MRCTRL 0x080 MRCFG
 *     0x084 MHB      0x088 MHT      0x08C MEMB1 0x090 MEMT1
 *     0x0F0 MSCTRL   0x0F4 MMCTRL
 *     0x170-0x1FB    statistics counters (35 words)
 *
 * Plain storage with a log of every 32-bit write (block, offset, value).
 * One read has a side effect: a counter read while MSCTRL bit 3 is set (the
 * driver's statistics mode) clears the counter, as the hardware's
 * clear-on-read does.
 *
 * Knobs:
 *     xgi.set_counter(k, off, v);   // a counter word of block k (0: port 36)
 * Inspection:
 *     xgi.reg(k, off);              // a register word now
 *     xgi.writes(k);                // {offset, value} written to block k, in order
 */
#ifndef ZSIM_XGI_H
#define ZSIM_XGI_H

#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class Xgi : public Block {
public:
    static constexpr std::uint32_t kBase = 0xD000;
    static constexpr unsigned kBlocks = 2;
    static constexpr std::uint32_t kStride = 0x200;
    static constexpr std::uint32_t kCountersFirst = 0x170, kCountersEnd = 0x1FC;
    static constexpr std::uint32_t kMsctrl = 0x0F0, kStatsMode = 0x8;

    enum Reg : std::uint32_t {
        TX_MODE = 0x000, RX_MODE = 0x004, UD1 = 0x010, UD2 = 0x014, MPEM = 0x018,
        MTCTRL = 0x070, MTCFG = 0x074, MTPQ = 0x078, MRCTRL = 0x07C, MRCFG = 0x080,
        MHB = 0x084, MHT = 0x088, MEMB1 = 0x08C, MEMT1 = 0x090, MSCTRL = 0x0F0, MMCTRL = 0x0F4,
    };

    struct Write {
        unsigned block;
        std::uint32_t off;
        std::uint32_t value;
    };

    explicit Xgi(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override { log_.clear(); }

    void set_counter(unsigned block, std::uint32_t off, std::uint32_t value);
    std::uint32_t reg(unsigned block, std::uint32_t off) const;
    std::vector<Write> writes(unsigned block) const;
    void clear_writes() { log_.clear(); }

private:
    static std::uint32_t offset(unsigned block, std::uint32_t off);
    std::vector<Write> log_;
};

} // namespace zsim

#endif
