/*
 * The eight Zelwire MAC blocks at 0x14000 + k x 0x2000 (k = 0..7). Each block
 * serves two Ethernet ports (group 0 and group 1) and twelve PHY interfaces;
 * its registers are 32-bit words, word i at byte 4 i:
 *
 *     0 zwc1   1 zwc2   2 wpause   3, 4 ts1, ts2 (service table)
 *     8, 9 g0p, g1p   10, 11 g0fs, g1fs
 *     20 + p ifm   32 + p mac1   44 + p mac2   56 + p ifc   68 + p ifs
 *     80 + p sa0   92 + p sa1    (p = PHY 0..11)
 *     104-111 ipg0/1, hd0/1, maxf0/1, test0/1
 *     128 + 16 g + i TBI block of group g (i = 12: tbic, bit 15 group off)
 *     192 mpe.mpem   209-212, 237-240 class counters of group 0 / 1
 *   0x400 + 0x100 p   the counter block of PHY p (read by the statistics)
 *
 * Plain storage, with a log of every 32-bit write: block, word, value and
 * the virtual time in microseconds, so the order of a commit and the delays
 * between its writes can be checked. One write has a side effect: ifm of PHY
 * p written with bit 8 set clears PHY p's counter block (as the statistics
 * reset's pulse and a device's first commit do).
 *
 * The TBI block of each group reports SGMII auto-negotiation: word 13 bit 8
 * an event pending (the driver acknowledges it by writing 0x8003), tanl
 * (word 5) the link partner's page (bit 15 valid, bit 12 full duplex, bits
 * 11-10 speed), tstat (word 1) bit 5 the link. The chip raises the line
 * with chip.raise(45, value).
 *
 * Blocks 2 and 3 carry the MII management blocks MDIO 0 and 1 at + 0x1C0
 * (zsim_mdio.h): mac.mdio(0), mac.mdio(1).
 *
 * Knobs:
 *     mac.an_event(k, g, tanl, link_up);  // group g of block k: an event with
 *                                         // this partner page and link state
 *     mac.set_power_on_zwc2(k, v);   // zwc2 of block k from power-on (default 0):
 *                                    // bits 2-0 the group-0 interface code the
 *                                    // operating system's own Ethernet set up
 *     mac.set_counter(k, phy, word, v);  // a word of PHY phy's counter block
 *     mac.counter(k, phy, word);          // and what it holds now
 * Inspection:
 *     mac.reg(k, word);               // a register word now
 *     mac.writes();  mac.writes(k);   // {block, word, value, us} in order
 *     mac.values(k, word);            // every value written to one word
 */
#ifndef ZSIM_ZELWIRE_H
#define ZSIM_ZELWIRE_H

#include <array>
#include <cstdint>
#include <vector>

#include "zsim.h"
#include "zsim_mdio.h"

namespace zsim {

class Zelwire : public Block {
public:
    static constexpr std::uint32_t kBase = 0x14000;
    static constexpr unsigned kBlocks = 8;
    static constexpr std::uint32_t kStride = 0x2000;
    static constexpr std::uint32_t kCounterBase = 0x400; /* PHY p's counters at 0x400 + 0x100 p */
    static constexpr std::uint32_t kCounterStride = 0x100;
    static constexpr unsigned kPhys = 12;
    static constexpr std::uint32_t kIfmClear = 0x100; /* ifm bit 8: the PHY's counters clear */

    /* Register words named by the tests. */
    enum Word : unsigned {
        ZWC1 = 0, ZWC2 = 1, WPAUSE = 2, TS1 = 3, TS2 = 4, G0P = 8, G1P = 9, G0FS = 10, G1FS = 11,
        IFM = 20, MAC1 = 32, MAC2 = 44, IFC = 56, IFS = 68, SA0 = 80, SA1 = 92,
        IPG0 = 104, IPG1 = 105, HD0 = 106, HD1 = 107, MAXF0 = 108, MAXF1 = 109, TEST0 = 110, TEST1 = 111,
        TBI0 = 128, TBI1 = 144, MPEM = 192,
    };
    static constexpr unsigned kTcntr = 0, kTstat = 1, kTanad = 4, kTanl = 5, kTbic = 12, kTanEvent = 13; /* TBI words */
    static constexpr std::uint32_t kAnPending = 1u << 8, kLinkUp = 1u << 5;
    static constexpr std::uint32_t kMdioOffset = 0x1C0; /* MDIO 0 in block 2, MDIO 1 in block 3 */
    static constexpr unsigned kMdioFirstBlock = 2;
    /* The TBI word i of group g. */
    static constexpr unsigned tbi(unsigned group, unsigned i) { return TBI0 + 16 * group + i; }

    struct Write {
        unsigned block;
        unsigned word;
        std::uint32_t value;
        std::uint64_t us; /* virtual time of the write */
    };

    explicit Zelwire(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;
    void power_on() override;

    /* ---- knobs ---- */
    void set_power_on_zwc2(unsigned block, std::uint32_t value) { power_on_zwc2_.at(block) = value; }
    void set_counter(unsigned block, unsigned phy, unsigned word, std::uint32_t value);
    void an_event(unsigned block, unsigned group, std::uint32_t tanl, bool link_up);
    Mdio &mdio(unsigned n) { return mdio_.at(n); }
    /* Any register word, as the chip itself would change it (not logged). */
    void set_reg(unsigned block, unsigned word, std::uint32_t value);

    /* ---- inspection ---- */
    std::uint32_t reg(unsigned block, unsigned word) const;
    std::uint32_t counter(unsigned block, unsigned phy, unsigned word) const;
    const std::vector<Write> &writes() const { return log_; }
    std::vector<Write> writes(unsigned block) const;
    std::vector<std::uint32_t> values(unsigned block, unsigned word) const;
    void clear_writes() { log_.clear(); }

private:
    static std::uint32_t offset(unsigned block, unsigned word);

    std::vector<Write> log_;
    std::array<std::uint32_t, kBlocks> power_on_zwc2_{};
    std::array<Mdio, 2> mdio_{};
    /* The MDIO block an offset falls in, or null. */
    Mdio *mdio_at(std::uint32_t off, std::uint32_t *reg);
};

} // namespace zsim

#endif
