/*
 * The code memory of the four engine groups (0x6400-0x67FF of the register
 * window; group g at 0x6400 + 0x100 g). Each group has two registers:
 *
 *   +0  address register: the word address in code memory of the next write
 *   +4  data register: a 32-bit write stores the word at the current address
 *       and advances the address by one word
 *
 * A read of the address register answers the current address, a read of the
 * data register the word at it (reads never advance). Every other offset of a
 * group's block is plain register storage, and so are 8- and 16-bit accesses.
 *
 * Each group holds kWords (65,536) words, the largest code memory of the
 * family; the driver's own bound is capability 27. A data write at an address
 * of kWords or more stores nothing and is counted (`dropped`), so a test sees
 * when the driver wrote past the end instead of silently wrapping.
 *
 * Inspection: code(g) / word(g, a), address(g), data_writes(g) (words
 * written, dropped ones included) and address_writes(g) (the values written to
 * the address register, in order, at most the chip's write-log limit of them).
 * reset() clears everything.
 */
#ifndef ZSIM_CODE_MEMORY_H
#define ZSIM_CODE_MEMORY_H

#include <array>
#include <cstdint>
#include <vector>

#include "zsim.h"

namespace zsim {

class CodeMemory : public Block {
public:
    static constexpr std::uint32_t kBase = 0x6400;
    static constexpr std::uint32_t kStride = 0x100;
    static constexpr unsigned kGroups = 4;
    static constexpr std::uint32_t kWords = 0x10000;
    static constexpr std::uint32_t kAddress = 0x0; /* offsets in a group's block */
    static constexpr std::uint32_t kData = 0x4;

    explicit CodeMemory(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* ---- inspection ---- */
    const std::vector<std::uint32_t> &code(unsigned g) const { return group_.at(g).code; }
    std::uint32_t word(unsigned g, std::uint32_t address) const { return group_.at(g).code.at(address); }
    std::uint32_t address(unsigned g) const { return group_.at(g).address; }
    unsigned data_writes(unsigned g) const { return group_.at(g).data_writes; }
    unsigned dropped(unsigned g) const { return group_.at(g).dropped; }
    const std::vector<std::uint32_t> &address_writes(unsigned g) const { return group_.at(g).address_writes; }

    /* Fills a group's code memory with a value (a test can tell written words
       from untouched ones). */
    void fill(unsigned g, std::uint32_t value);

private:
    struct Group {
        std::vector<std::uint32_t> code = std::vector<std::uint32_t>(kWords, 0);
        std::uint32_t address = 0;
        unsigned data_writes = 0;
        unsigned dropped = 0;
        std::vector<std::uint32_t> address_writes;
    };
    std::array<Group, kGroups> group_{};
};

} // namespace zsim

#endif
