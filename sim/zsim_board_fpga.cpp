// The board FPGA model: registers, the PLL's serial port and the MDIO master.
#include "zsim_board_fpga.h"

#include "zsim_board_chipselect.h"

namespace zsim {

namespace {

constexpr std::uint32_t kFpgaBoardStart = 0x1E000000u; /* board window start of the default layout */

/* PLL serial port bits. */
constexpr std::uint8_t kSerialData = 0x01;
constexpr std::uint8_t kSerialClock = 0x02;
constexpr std::uint8_t kSerialSelectMask = 0x0C;
constexpr std::uint8_t kSerialSelected = 0x08; /* port enabled, not deselected */
constexpr unsigned kPllFrameBits = 16;         /* direction, 7-bit register, 8-bit value */

/* MDIO frame fields. */
constexpr std::uint32_t kAddressFrame = 0x20; /* in the control byte */
constexpr std::uint32_t kPortMask = 0x1F;

// True when an access touches byte register reg: a 4-byte write at 0x20 covers 0x20-0x23 and so
// the revision at 0x22.
bool covers(std::uint32_t off, unsigned width, std::uint32_t reg) { return reg >= off && reg < off + width; }

} // namespace

BoardFpga::BoardFpga(Chip &chip) : Block(chip, "board FPGA", BOARD, kPhys - kFpgaBoardStart, kSize) {}

void BoardFpga::reset()
{
    selected_ = clock_ = false;
    bits_ = 0;
    shift_ = 0;
    pll_log_.clear();
    pll_regs_.fill(0);
    pll_bad_frames_ = 0;
    started_ = busy_ = false;
    mdio_overruns_ = 0;
    mdio_.reset();
    mdio_frames_.clear();
    phy_writes_.clear();
    phy_address_.clear();
    phy_regs_.clear();
    lost_writes_ = 0;
}

// Asked afresh on each access, so opening or closing the chip-select window takes effect at once.
bool BoardFpga::decoded() const { return chip_.block<ChipSelect>().decodes(ChipSelect::kFpgaWindow, kPhys); }

std::uint8_t BoardFpga::reg8(std::uint32_t off) const
{
    return static_cast<std::uint8_t>(plain_read(chip_, BOARD, base() + off, 1));
}

void BoardFpga::set_revision(std::uint8_t value) { plain_write(chip_, BOARD, base() + kRevision, 1, value); }

std::uint16_t BoardFpga::phy_register(unsigned port, unsigned device, std::uint16_t reg) const
{
    auto it = phy_regs_.find({port, device, reg});
    // A register no frame has written reads 0, and looking it up adds no entry.
    return it == phy_regs_.end() ? 0 : it->second;
}

std::uint32_t BoardFpga::read(std::uint32_t off, unsigned width)
{
    if (!decoded())
        return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    if ((off & ~3u) == kMdioStatus) {
        // Stepping comes before busy_ is sampled, so the read that brings the answer already shows
        // idle. Each status read counts as one step, whatever its width.
        mdio_.step();
        const std::uint32_t status = busy_ ? kMdioBusy : 0;
        // Bytes are numbered from the most significant end: a byte read at 0x46 shifts by 8 * (4 -
        // 1 - 2) = 8 and shows busy as 1.
        const unsigned shift = 8 * (4 - width - (off & 3));
        return width == 4 ? status : (status >> shift) & ((1u << (8 * width)) - 1);
    }
    return Block::read(off, width);
}

void BoardFpga::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    if (!decoded()) {
        ++lost_writes_;
        return;
    }
    if ((off & ~3u) == kMdioStatus)
        return; /* read-only */
    // Saved and put back around the write, so a wide write over the revision still stores its
    // other bytes.
    const std::uint8_t revision = reg8(kRevision);
    Block::write(off, width, value);
    if (covers(off, width, kRevision))
        set_revision(revision); /* read-only */
    // The handlers take their byte from storage after the write, so they work for wider accesses
    // too.
    if (covers(off, width, kPllSerial))
        serial(reg8(kPllSerial));
    if (covers(off, width, kMdioStart))
        start(reg8(kMdioStart));
}

void BoardFpga::serial(std::uint8_t value)
{
    const bool selected = (value & kSerialSelectMask) == kSerialSelected;
    const bool clock = (value & kSerialClock) != 0;
    if (selected && !selected_) {
        bits_ = 0;
        shift_ = 0;
    }
    if (!selected && selected_) {
        // The first bit clocked in ends up in bit 15. A frame of 0x0A55 is a write of 0x55 to
        // register 0x0A.
        const bool is_write = ((shift_ >> (kPllFrameBits - 1)) & 1u) == 0;
        if (bits_ == kPllFrameBits && is_write) {
            const PllWrite w{static_cast<std::uint8_t>((shift_ >> 8) & 0x7F), static_cast<std::uint8_t>(shift_)};
            pll_log_.push_back(w);
            pll_regs_[w.reg] = w.value;
        } else if (bits_ != 0) {
            ++pll_bad_frames_;
        }
        bits_ = 0;
    }
    // This follows the frame start above, so a rising edge in the selecting write itself counts as
    // the first bit.
    if (selected && clock && !clock_) {
        shift_ = (shift_ << 1) | (value & kSerialData);
        ++bits_;
    }
    selected_ = selected;
    // The clock level is tracked while deselected too, so a clock already high at selection makes
    // no false edge.
    clock_ = clock;
}

void BoardFpga::start(std::uint8_t value)
{
    const bool started = value != 0;
    // Only a change from 0 to nonzero starts a frame. A start refused as an overrun still needs a
    // 0 before the next attempt.
    if (started && !started_) {
        if (busy_)
            ++mdio_overruns_;
        else
            send_frame();
    }
    started_ = started;
}

void BoardFpga::send_frame()
{
    const MdioFrame f{word(kMdioWord0), word(kMdioWord1), word(kMdioWord2)};
    mdio_frames_.push_back(f);
    // Control 0x21 is an address frame for port 1. With word 1 0x04000C00 and word 2 0x01000000
    // the device is 4 and the field 0x010C.
    const std::uint32_t control = (f.word0 >> 8) & 0xFF;
    const unsigned port = control & kPortMask;
    const unsigned device = f.word1 >> 24;
    const auto field = static_cast<std::uint16_t>(((f.word2 >> 24) << 8) | ((f.word1 >> 8) & 0xFF));
    // A frame to another port reaches no PHY, yet it is logged and makes the master busy.
    if (port == 1 || port == 2) {
        if (control & kAddressFrame) {
            phy_address_[{port, device}] = field;
        } else {
            // Without an earlier address frame the register is 0. The address does not advance, so
            // repeated data frames write the same register.
            const std::uint16_t reg = phy_address_[{port, device}];
            phy_regs_[{port, device, reg}] = field;
            phy_writes_.push_back({port, device, reg, field});
        }
    }
    // Set before the request, because an answer given inside request() clears it; the other order
    // would leave the master busy.
    busy_ = true;
    mdio_.request([this] { busy_ = false; });
}

} // namespace zsim
