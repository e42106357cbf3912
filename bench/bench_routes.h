// Routes shaped like an Internet routing table, shared by the driver's LPM
// benchmarks and their peer so both add the very same prefixes in the same
// order: mostly /24, then /22-/23, /16-/21, a few short and host-length
// ones, clustered in allocated /16s; deterministic (fixed seed), all
// distinct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace benchroutes {

struct Prefix {
    std::uint32_t address;
    std::uint8_t len;
};

inline std::vector<Prefix> bgp_prefixes(std::size_t n)
{
    std::mt19937 rng(20261214);
    std::vector<std::uint32_t> blocks(40000); /* allocated /16s */
    for (std::uint32_t &b : blocks)
        b = (1 + rng() % 222) << 24 | (rng() & 0xFF) << 16;
    std::set<std::pair<std::uint32_t, std::uint8_t>> seen;
    std::vector<Prefix> out;
    out.reserve(n);
    while (out.size() < n) {
        const std::uint32_t r = rng() % 1000;
        const std::uint8_t len = r < 580 ? 24 : r < 680 ? 23 : r < 780 ? 22 : r < 830 ? 21 : r < 880 ? 20 : r < 910 ? 19
                               : r < 940 ? 18 : r < 960 ? 17 : r < 980 ? 16 : r < 990 ? static_cast<std::uint8_t>(8 + rng() % 8)
                                                                          : static_cast<std::uint8_t>(25 + rng() % 8);
        const std::uint32_t mask = ~0u << (32 - len);
        const std::uint32_t address = (blocks[rng() % blocks.size()] | (rng() & 0xFFFF)) & mask;
        if (seen.emplace(address, len).second)
            out.push_back({address, len});
    }
    return out;
}

} // namespace benchroutes
