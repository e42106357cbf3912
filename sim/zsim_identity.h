/*
 * The chip's identification and function-disable registers (0x10F00-0x10F0F):
 * 0x10F04 the function-disable word (bits 1-11 one per packet engine, set =
 * engine absent; bit 28 another fused-off function), 0x10F08 and 0x10F0C the
 * two identification words from which the driver decodes the revision:
 *   word 0: bit 31 low bit of R, bits 30-27 version V, bits 26-19 family F
 *   word 1: bits 2-0 upper bits of R
 * Fuses: the driver's writes do not change them. 0x10F00 is plain storage.
 *
 * Knobs: set_revision(3..7) picks identification words that decode to that
 * revision (default kDefaultRevision, a full-size chip); set_identification
 * gives raw words; set_function_disable fuses engines off (the register map
 * names the word MAP_FUNCTION_DISABLE_RFD: engines are grouped by three, bits
 * 0-2 engine group 0 up to bits 9-11 group 3).
 */
#ifndef ZSIM_IDENTITY_H
#define ZSIM_IDENTITY_H

#include "zsim.h"

namespace zsim {

class Identity : public Block {
public:
    static constexpr std::uint32_t kBase = 0x10F00;
    static constexpr std::uint32_t kFunctionDisable = 0x4; /* offsets in the block */
    static constexpr std::uint32_t kIdWord0 = 0x8;
    static constexpr std::uint32_t kIdWord1 = 0xC;
    static constexpr unsigned kDefaultRevision = 4;

    explicit Identity(Chip &chip);

    std::uint32_t read(std::uint32_t off, unsigned width) override;
    void write(std::uint32_t off, unsigned width, std::uint32_t value) override;
    void reset() override;

    /* Revisions 3-7 (3, 4 full size; 5, 6, 7 reduced); others throw. */
    void set_revision(unsigned revision);
    void set_identification(std::uint32_t word0, std::uint32_t word1);
    void set_function_disable(std::uint32_t word) { function_disable_ = word; }

    std::uint32_t identification(unsigned word) const { return word ? id1_ : id0_; }
    std::uint32_t function_disable() const { return function_disable_; }

    /* The identification words of a revision (3-7). */
    static void words_of(unsigned revision, std::uint32_t &word0, std::uint32_t &word1);

private:
    std::uint32_t id0_ = 0;
    std::uint32_t id1_ = 0;
    std::uint32_t function_disable_ = 0;
};

} // namespace zsim

#endif
