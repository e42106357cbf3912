/*
 * The four UPI blocks at 0xC600 + 0x100 p (register block 11, port p).
 *
 *   0x00-0x10  umr1t, umr2t, umr1r, umr2r, umrg   plain storage
 *   0x14       state-machine address (write only): machine n starts at n << 10
 *   0x18       state-machine data (write only): the word goes into the port's
 *              state-machine memory at the address, which then moves on
 *   0x1C, 0x20 words 7 and 8, then two runs of eight words   plain storage
 *
 * The state-machine memory of a port holds 4,096 words (four machines of
 * 1,024); it is the chip's, so it is cleared by a reset and not by a write.
 *
 *     upi.machine(p, 2);       // the words machine 2 of port p holds, from
 *                              // its start up to the last one written
 *     upi.data_writes(p);      // data-register writes of port p since reset
 *     upi.reg(p, 0x08);        // a register word (umr1r) without side effects
 */
#ifndef ZSIM_UPI_H
#define ZSIM_UPI_H

#include <array>
#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class Upi : public Block {
public:
    static constexpr std::uint32_t kBase = 0xC600;
    static constexpr std::uint32_t kStride = 0x100;
    static constexpr unsigned kPorts = 4;
    static constexpr std::uint32_t kSmAddress = 0x14;
    static constexpr std::uint32_t kSmData = 0x18;
    static constexpr unsigned kMachineWords = 1024;
    static constexpr unsigned kMachines = 4;

    explicit Upi(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* ---- inspection ---- */
    std::uint32_t reg(unsigned port, std::uint32_t off) const { return word(kStride * port + off); }
    std::vector<std::uint32_t> machine(unsigned port, unsigned n) const;
    std::uint64_t data_writes(unsigned port) const { return port < kPorts ? data_writes_[port] : 0; }

private:
    struct Port {
        std::uint32_t address = 0;
        std::array<std::uint32_t, kMachines * kMachineWords> memory{};
        std::array<unsigned, kMachines> top{}; /* words written from each machine's start */
    };
    std::array<Port, kPorts> ports_{};
    std::array<std::uint64_t, kPorts> data_writes_{};
};

} // namespace zsim

#endif
