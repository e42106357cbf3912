/*
 * MII management (MDIO) blocks: six 32-bit registers each,
 *
 *   0x00 clock divider   0x04 command (1 then 0: a read)   0x08 address
 *   0x0C write data (writing it starts a write)   0x10 read data   0x14 MIND
 *
 * MIND reads non-zero while an operation runs: after a command 1 or a
 * write-data write it stays busy for the next n reads (knob, default 0),
 * or for ever. The read-data register holds what the test set.
 *
 * Where they are: blocks 2 and 3 of the Zelwire MACs carry MDIO 0 and 1 at
 * + 0x1C0 (chip layouts 2 and 3; zsim::Zelwire::mdio(0 or 1)); the host
 * Ethernet block at 0xB000 carries one at + 0x20 and the MDIO select
 * register at + 0x604 (layouts 5 and 6; zsim::HostMdio).
 *
 * Knobs:
 *     mdio.busy_for(n);         // MIND busy for n reads after each operation
 *     mdio.never_ready();       // MIND never clears
 *     mdio.set_read_data(v);    // what a read answers
 * Inspection:
 *     mdio.writes();            // {register offset, value} in order
 *     mdio.reg(off);            // a register now
 *     mdio.mind_reads();        // MIND reads so far
 */
#ifndef ZSIM_MDIO_H
#define ZSIM_MDIO_H

#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class Mdio {
public:
    static constexpr std::uint32_t kSize = 0x18;
    static constexpr std::uint32_t CLOCK = 0x00, COMMAND = 0x04, ADDRESS = 0x08, WRITE_DATA = 0x0C,
                                   READ_DATA = 0x10, MIND = 0x14;
    struct Write {
        std::uint32_t reg;
        std::uint32_t value;
    };

    std::uint32_t read(std::uint32_t off);
    void write(std::uint32_t off, std::uint32_t value);
    void reset() { *this = Mdio(); }

    /* ---- knobs ---- */
    void busy_for(unsigned reads) { busy_reads_ = reads, never_ = false; }
    void never_ready() { never_ = true; }
    void set_read_data(std::uint32_t v) { regs_[READ_DATA / 4] = v; }

    /* ---- inspection ---- */
    const std::vector<Write> &writes() const { return log_; }
    std::uint32_t reg(std::uint32_t off) const { return regs_.at(off / 4); }
    unsigned mind_reads() const { return mind_reads_; }

private:
    std::vector<std::uint32_t> regs_ = std::vector<std::uint32_t>(kSize / 4, 0);
    std::vector<Write> log_;
    unsigned busy_reads_ = 0;
    unsigned busy_left_ = 0;
    unsigned mind_reads_ = 0;
    bool never_ = false;
};

/* The host Ethernet MDIO block at 0xB000 (register block 15). */
class HostMdio : public Block {
public:
    static constexpr std::uint32_t kBase = 0xB000;
    static constexpr std::uint32_t kMdio = 0x20;   /* the management block */
    static constexpr std::uint32_t kSelect = 0x604; /* the MDIO select register */

    explicit HostMdio(Chip &chip);
    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override
    {
        mdio_.reset();
        select_reads_ = 0;
    }

    Mdio &mdio() { return mdio_; }
    unsigned select_reads() const { return select_reads_; }

private:
    Mdio mdio_;
    unsigned select_reads_ = 0;
};

} // namespace zsim

#endif
