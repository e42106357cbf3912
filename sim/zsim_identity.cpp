// The identification and function-disable registers.
#include "zsim_identity.h"

#include <stdexcept>
#include <string>

namespace zsim {

namespace {

/* Fields of identification word 0. */
constexpr std::uint32_t family(std::uint32_t f) { return (f & 0xFFu) << 19; }
constexpr std::uint32_t version(std::uint32_t v) { return (v & 0xFu) << 27; }
constexpr std::uint32_t revision_low(std::uint32_t r) { return (r & 1u) << 31; }
/* Word 1 carries the upper bits of the revision number R. */
constexpr std::uint32_t revision_high(std::uint32_t r) { return (r >> 1) & 7u; }

/* One fuse setting per revision code: family, version, revision number. */
struct Fuses {
    std::uint32_t f, v, r;
};
constexpr Fuses kFuses[] = {
    {3, 1, 1}, /* 3: full size, first stepping */
    {3, 1, 2}, /* 4: full size, second stepping */
    {4, 0, 0}, /* 5: reduced */
    {4, 1, 1}, /* 6: reduced, later stepping */
    {5, 0, 0}, /* 7: reduced, other package */
};

} // namespace

Identity::Identity(Chip &chip) : Block(chip, "identification", REGISTERS, kBase, 0x10) { reset(); }

void Identity::words_of(unsigned revision, std::uint32_t &word0, std::uint32_t &word1)
{
    if (revision < 3 || revision > 7)
        throw std::invalid_argument("zsim: no identification for revision " + std::to_string(revision));
    const Fuses &s = kFuses[revision - 3];
    word0 = revision_low(s.r) | version(s.v) | family(s.f);
    word1 = revision_high(s.r);
}

void Identity::reset()
{
    /* The words live in the model, not in register storage: resetting must not
       bring the chip's windows into being before a test has set its layout. */
    set_revision(kDefaultRevision);
    function_disable_ = 0;
}

void Identity::set_revision(unsigned revision) { words_of(revision, id0_, id1_); }

void Identity::set_identification(std::uint32_t word0, std::uint32_t word1)
{
    id0_ = word0;
    id1_ = word1;
}

std::uint32_t Identity::read(std::uint32_t off, unsigned width)
{
    std::uint32_t value;
    switch (off & ~3u) {
    case kFunctionDisable:
        value = function_disable_;
        break;
    case kIdWord0:
        value = id0_;
        break;
    case kIdWord1:
        value = id1_;
        break;
    default:
        return Block::read(off, width);
    }
    /* Bytes of the word as a big-endian host names them. */
    const unsigned shift = 8 * (4 - width - (off & 3));
    const std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    return (value >> shift) & mask;
}

void Identity::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    switch (off & ~3u) {
    case kFunctionDisable:
    case kIdWord0:
    case kIdWord1:
        return; /* fuses */
    default:
        Block::write(off, width, value);
    }
}

} // namespace zsim
