// The UPI blocks: register storage and each port's state-machine memory,
// written through the address/data pair.
#include "zsim_upi.h"

namespace zsim {

// Writing the state-machine address register sets a per-port cursor, and each data-register write
// stores a word there and moves the cursor on, so the address comes before a run of data. Accesses
// that match neither register go to the Block storage. machine() returns the loaded words, cut at
// the top mark that write() keeps for each machine.
Upi::Upi(Chip &chip) : Block(chip, "upi", REGISTERS, kBase, kStride * kPorts) {}

std::uint32_t Upi::read(std::uint32_t off, unsigned width)
{
    const std::uint32_t reg = off % kStride;
    if (reg == kSmAddress || reg == kSmData)
        return 0; /* write-only: nothing reads back */
    return Block::read(off, width);
}

void Upi::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    const unsigned p = off / kStride;
    const std::uint32_t reg = off % kStride;
    if (p >= kPorts || width != 4 || (reg != kSmAddress && reg != kSmData)) {
        Block::write(off, width, value);
        return;
    }
    Port &port = ports_[p];
    if (reg == kSmAddress) {
        port.address = value % (kMachines * kMachineWords);
        return;
    }
    const std::uint32_t at = port.address;
    port.memory[at] = value;
    // Address 2053 is word 5 of machine 2, so top[2] rises to at least 6.
    const unsigned n = at / kMachineWords, from_start = at % kMachineWords + 1;
    if (from_start > port.top[n])
        port.top[n] = from_start;
    port.address = (at + 1) % (kMachines * kMachineWords);
    data_writes_[p]++;
}

void Upi::reset()
{
    ports_ = {};
    data_writes_ = {};
}

std::vector<std::uint32_t> Upi::machine(unsigned port, unsigned n) const
{
    if (port >= kPorts || n >= kMachines)
        return {};
    const Port &p = ports_[port];
    const auto first = p.memory.begin() + static_cast<std::ptrdiff_t>(n * kMachineWords);
    // Words skipped below the top come back as zero.
    return {first, first + p.top[n]};
}

} // namespace zsim
