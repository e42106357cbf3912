/*
 * The IMA engine of the data-path firmware, as far as the host sees it. No
 * register of its own: it finds its memory through the thread arbiter's base
 * registers 227 (the common area: rings, then the groups' 4-KB blocks after
 * 36,872 bytes) and 231 (the global block: the command doorbell at +5556),
 * so only after the commit has written them.
 *
 * As virtual time passes it serves the doorbell: for every group whose bit
 * is set, every pending command slot of the group's queue (block +924 +
 * 12 i, bit 31) is marked done and the doorbell bit cleared. Every other
 * word (group and link states, rings, counters) is the tests' to script
 * through chip memory.
 *
 *     chip.block<zsim::ImaEngine>().stall(true);   // commands stay pending
 */
#ifndef ZSIM_IMA_H
#define ZSIM_IMA_H

#include <cstdint>

#include "zsim.h"

namespace zsim {

class ImaEngine : public Block {
public:
    static constexpr unsigned kCommonBase = 227;
    static constexpr unsigned kGlobalBase = 231;
    static constexpr std::uint32_t kBlocks = 36872;     /* common area -> first group block */
    static constexpr std::uint32_t kBlockBytes = 4096;
    static constexpr std::uint32_t kDoorbell = 5556;
    static constexpr std::uint32_t kQueue = 924;

    explicit ImaEngine(Chip &chip);

    void reset() override;
    void tick(std::uint64_t now) override;

    /* ---- knobs ---- */
    void stall(bool on) { stalled_ = on; }
    bool stalled() const { return stalled_; }

    /* ---- inspection ---- */
    unsigned executed() const { return executed_; }

private:
    /* The chip address a TA base register holds (bus code taken off), 0 when unset. */
    std::uint32_t table(unsigned reg) const;
    int bus_of(std::uint32_t address) const;

    bool stalled_ = false;
    unsigned executed_ = 0;
};

} // namespace zsim

#endif
