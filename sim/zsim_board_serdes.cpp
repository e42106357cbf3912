// The serdes lane-control model.
#include "zsim_board_serdes.h"

namespace zsim {

namespace {

constexpr std::uint32_t kSingleOutOfReset = 1u << 0;
constexpr std::uint32_t kSingleStart = 1u << 11;
constexpr std::uint32_t kSingleLaneEnable = 1u << 19;
constexpr std::uint32_t kQuadOutOfReset = 1u << 16;
constexpr std::uint32_t kQuadLaneConfigured = 1u << 26;
constexpr std::uint32_t kQuadLaneEnable = 1u << 7;

} // namespace

// The size runs to the end of the last quad word: r(4, 5) is 0x82E4, so 0x82E8 - 0x8290 = 0x58
// bytes.
Serdes::Serdes(Chip &chip) : Block(chip, "serdes", REGISTERS, kBase, r(4, 5) + 4 - kBase) {}

void Serdes::reset()
{
    for (auto &l : single_)
        l.up = l.starting = false, l.ready.reset();
    for (auto &l : quad_)
        l.up = l.starting = false, l.ready.reset();
}

bool Serdes::single_lane_enabled(unsigned s) const { return (stored(s1(s)) & kSingleLaneEnable) != 0; }

unsigned Serdes::quad_lanes(unsigned q) const
{
    unsigned lanes = 0;
    for (unsigned k = 0; k < 4; k++)
        if (stored(r(q, 1 + k)) & kQuadLaneEnable)
            lanes |= 1u << k;
    return lanes;
}

std::uint32_t Serdes::read(std::uint32_t off, unsigned width)
{
    // s1() and r() give window offsets, so the base is added back; rounding down lets a byte or
    // halfword access match its word too.
    const std::uint32_t reg = (kBase + off) & ~3u;
    std::uint32_t extra = 0;
    for (unsigned s = 0; s < 2; s++)
        if (reg == s1(s)) {
            // Stepped before up is looked at, so the read that completes the bring-up already
            // shows the ready bit.
            single_[s].ready.step();
            extra = single_[s].up ? kSingleReady : 0;
        }
    for (unsigned q = 2; q <= 4; q++)
        if (reg == r(q, 5)) {
            quad_[q - 2].ready.step();
            extra = quad_[q - 2].up ? kQuadReady : 0;
        }
    const std::uint32_t value = stored(reg) | extra;
    if (width == 4)
        return value;
    // Big-endian lanes: a halfword at offset 0 is shifted by 8 * (4 - 2 - 0) = 16 and gives bits
    // 31-16. Width 4 returned above, as the mask's shift by 32 would be undefined.
    const unsigned shift = 8 * (4 - width - (off & 3));
    return (value >> shift) & ((1u << (8 * width)) - 1);
}

void Serdes::write(std::uint32_t off, unsigned width, std::uint32_t value)
{
    // Stored first, because the handlers below judge the words as they stand after the write,
    // merged with any bytes it left alone.
    Block::write(off, width, value);
    const std::uint32_t reg = (kBase + off) & ~3u;
    for (unsigned s = 0; s < 2; s++)
        if (reg == s1(s))
            single_written(s, stored(reg));
    for (unsigned q = 2; q <= 4; q++)
        for (unsigned n = 0; n < 5; n++)
            if (reg == r(q, n))
                quad_written(q, n);
}

void Serdes::single_written(unsigned s, std::uint32_t value)
{
    Lane &l = single_[s];
    l.up = false;
    // Set before the request, since a responder that answers at once runs the answer inside
    // request(). A later write that clears it makes an answer still pending do nothing.
    l.starting = (value & kSingleOutOfReset) && (value & kSingleStart);
    if (l.starting)
        l.ready.request([&l] {
            if (l.starting)
                l.up = true;
        });
}

void Serdes::quad_written(unsigned q, unsigned n)
{
    Lane &l = quad_[q - 2];
    bool configured = (stored(r(q, 0)) & kQuadOutOfReset) != 0;
    for (unsigned k = 0; k < 4; k++)
        configured = configured && (stored(r(q, 1 + k)) & kQuadLaneConfigured);
    if (!configured) {
        l.up = l.starting = false;
        return;
    }
    // starting stays set after the serdes is up, so rewriting lane 3's word neither restarts nor
    // drops it; only the unconfigured case above clears it.
    if (n != 4 || l.starting) /* lane 3's word, written last, starts it */
        return;
    l.starting = true;
    l.ready.request([&l] {
        if (l.starting)
            l.up = true;
    });
}

} // namespace zsim
