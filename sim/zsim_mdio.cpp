// MII management blocks: registers, MIND busy reads, the host MDIO block.
#include "zsim_mdio.h"

namespace zsim {

// Keeps the MII management registers as stored words, except MIND, which is worked out from a
// countdown that write() arms and MIND reads use up. HostMdio sends 32-bit accesses inside its
// window to that model and the rest to Block. After busy_for(2), a command 1 makes MIND read 1, 1,
// then 0.
std::uint32_t Mdio::read(std::uint32_t off)
{
    if (off != MIND)
        return regs_.at(off / 4);
    mind_reads_++;
    if (never_)
        return 1;
    if (busy_left_ == 0)
        return 0;
    busy_left_--;
    return 1;
}

void Mdio::write(std::uint32_t off, std::uint32_t value)
{
    if (off == MIND || off == READ_DATA)
        return; /* read-only */
    regs_.at(off / 4) = value;
    log_.push_back({off, value});
    // Command 0 leaves the countdown alone, so ending a read does not clear busy.
    if ((off == COMMAND && value == 1) || off == WRITE_DATA)
        busy_left_ = busy_reads_;
}

HostMdio::HostMdio(Chip &chip) : Block(chip, "host_mdio", REGISTERS, kBase, kSelect + 4) {}

std::uint32_t HostMdio::read(std::uint32_t off, unsigned width)
{
    if (width == 4 && off >= kMdio && off < kMdio + Mdio::kSize)
        return mdio_.read(off - kMdio);
    if (width == 4 && off == kSelect)
        select_reads_++;
    return Block::read(off, width);
}

void HostMdio::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    if (width == 4 && off >= kMdio && off < kMdio + Mdio::kSize) {
        mdio_.write(off - kMdio, value);
        return;
    }
    Block::write(off, width, value);
}

} // namespace zsim
