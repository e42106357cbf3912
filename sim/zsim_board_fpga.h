/*
 * The board FPGA: byte registers at physical 0x1F100000 in the board window
 * (offsets 0x02-0x58), and the two parts behind it that the board code drives
 * through it: the PLL's serial port and the MDIO master in front of the two
 * clause-45 10-gigabit PHYs.
 *
 * Decoding: the FPGA answers only while chip-select window 1 of the host bus
 * decodes its page (ChipSelect); until then reads float high (all ones) and
 * writes are lost (counted by lost_writes()).
 *
 * Registers with behaviour (all others are plain storage):
 *   0x22  board revision: read-only; set_revision() sets it (bits 5-4 the
 *         revision field, bit 5 revision B). 0 after reset.
 *   0x30  PLL serial port: bit 3 port enable, bit 2 deselect, bit 1 clock,
 *         bit 0 data. A frame runs from the write that selects the PLL (bits
 *         3-2 = 10) to the write that deselects it; the data bit is sampled on
 *         each rising clock edge: one direction bit (0 = write), then the 7-bit
 *         register, then the 8-bit value, most significant bit first. A whole
 *         write frame goes to pll_log() and the PLL's register file; any
 *         other frame with clock edges counts in pll_bad_frames().
 *   0x38, 0x3C, 0x40  MDIO frame words 0-2 (32-bit):
 *         word 0 bits 15-8 control byte (bit 5 address frame, bits 4-0 port
 *         address); word 1 bits 31-24 device, bits 15-8 low byte of the field;
 *         word 2 bits 31-24 high byte of the field.
 *   0x44  MDIO status (32-bit, read-only): bit 8 busy.
 *   0x4C  MDIO start: writing 1 after 0 sends the frame held in words 0-2 and
 *         makes the master busy until mdio() answers (default at once; a
 *         count of status reads; never = stuck). A start while busy sends
 *         nothing and counts in mdio_overruns().
 *
 * The PHYs sit at port addresses 1 and 2. An address frame sets the register
 * address of (port, device); a write frame writes its data there and is
 * logged in phy_writes(). Every frame sent is logged raw in mdio_frames().
 *
 * Invariant: reset() leaves revision 0, no frames, no PLL registers, the
 * MDIO master idle and mdio() answering at once.
 */
#ifndef ZSIM_BOARD_FPGA_H
#define ZSIM_BOARD_FPGA_H

#include <array>
#include <map>
#include <tuple>
#include <vector>

#include "zsim.h"

namespace zsim {

class BoardFpga : public Block {
public:
    static constexpr std::uint32_t kPhys = 0x1F100000u;
    static constexpr std::uint32_t kSize = 0x60;
    /* Register offsets. */
    static constexpr std::uint32_t kReboot = 0x02;
    static constexpr std::uint32_t kPllReset = 0x08;
    static constexpr std::uint32_t kMuxA = 0x12;
    static constexpr std::uint32_t kMuxB = 0x14;
    static constexpr std::uint32_t kMux3 = 0x16;
    static constexpr std::uint32_t kControl = 0x1A;
    static constexpr std::uint32_t kSfpTx = 0x1C;
    static constexpr std::uint32_t kRevision = 0x22;
    static constexpr std::uint32_t kPllSerial = 0x30;
    static constexpr std::uint32_t kMdioWord0 = 0x38;
    static constexpr std::uint32_t kMdioWord1 = 0x3C;
    static constexpr std::uint32_t kMdioWord2 = 0x40;
    static constexpr std::uint32_t kMdioStatus = 0x44;
    static constexpr std::uint32_t kMdioStart = 0x4C;
    static constexpr std::uint32_t kBrgMux = 0x50;
    static constexpr std::uint32_t kPpsFclk = 0x52;
    static constexpr std::uint32_t kSmaDirection = 0x54;
    static constexpr std::uint32_t kPllSource = 0x58;
    static constexpr std::uint32_t kMdioBusy = 0x100;

    struct PllWrite {
        std::uint8_t reg;
        std::uint8_t value;
        bool operator==(const PllWrite &) const = default;
    };
    struct MdioFrame {
        std::uint32_t word0, word1, word2;
        bool operator==(const MdioFrame &) const = default;
    };
    struct PhyWrite {
        unsigned port;
        unsigned device;
        std::uint16_t reg;
        std::uint16_t value;
        bool operator==(const PhyWrite &) const = default;
    };

    explicit BoardFpga(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* Knobs. */
    void set_revision(std::uint8_t value);
    Responder &mdio() { return mdio_; }

    /* Inspection. */
    bool decoded() const;                         /* is the FPGA's window open? */
    std::uint8_t reg8(std::uint32_t off) const;   /* storage, no side effects */
    unsigned lost_writes() const { return lost_writes_; }
    const std::vector<PllWrite> &pll_log() const { return pll_log_; }
    unsigned pll_bad_frames() const { return pll_bad_frames_; }
    std::uint8_t pll_register(std::uint8_t reg) const { return pll_regs_[reg & 0x7F]; }
    const std::vector<MdioFrame> &mdio_frames() const { return mdio_frames_; }
    const std::vector<PhyWrite> &phy_writes() const { return phy_writes_; }
    unsigned mdio_overruns() const { return mdio_overruns_; }
    bool mdio_busy() const { return busy_; }
    std::uint16_t phy_register(unsigned port, unsigned device, std::uint16_t reg) const;

private:
    void serial(std::uint8_t value);
    void start(std::uint8_t value);
    void send_frame();

    /* PLL serial port */
    bool selected_ = false;
    bool clock_ = false;
    unsigned bits_ = 0;
    std::uint32_t shift_ = 0;
    std::vector<PllWrite> pll_log_;
    std::array<std::uint8_t, 128> pll_regs_{};
    unsigned pll_bad_frames_ = 0;

    /* MDIO master and PHYs */
    bool started_ = false;
    bool busy_ = false;
    unsigned mdio_overruns_ = 0;
    Responder mdio_;
    std::vector<MdioFrame> mdio_frames_;
    std::vector<PhyWrite> phy_writes_;
    std::map<std::pair<unsigned, unsigned>, std::uint16_t> phy_address_;          /* (port, device) */
    std::map<std::tuple<unsigned, unsigned, unsigned>, std::uint16_t> phy_regs_;  /* (port, device, reg) */

    unsigned lost_writes_ = 0;
};

} // namespace zsim

#endif
