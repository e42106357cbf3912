/*
 * CRC-32 of the lookup tables, computed eight bytes at a time.
 *
 * Polynomial 0x04C11DB7, most significant bit first, no reflection, no final
 * inversion: the register of the byte-at-a-time form
 *
 *     crc = (crc << 8) ^ table[(crc >> 24) ^ byte]
 *
 * (the registry's table, ZVI_GenerateCrc32Table). The CRC is linear, so the
 * register after eight bytes is the XOR of eight table entries, one per byte:
 * entry x of table k is the register after the byte x followed by k zero
 * bytes. Both forms give the same value for every input; the tables are built
 * at compile time.
 *
 * Invariant: crc32(initial, data, n) equals the byte-at-a-time register
 * started at `initial`, for every n.
 */
#ifndef ZVI_CRC32_H
#define ZVI_CRC32_H

#ifndef __cplusplus
#error "core/utility/zvi_crc32.h is C++ only"
#endif

#include <array>
#include <cstddef>
#include <cstdint>

namespace zvi {

namespace crc_detail {

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables build()
{
    Tables t{};
    for (std::uint32_t i = 0; i < 256; i++) {
        std::uint32_t v = i << 24;
        for (int bit = 0; bit < 8; bit++)
            v = (v & 0x80000000u) ? ((v << 1) ^ kPolynomial) : (v << 1);
        t[0][i] = v;
    }
    for (std::size_t k = 1; k < 8; k++)
        for (std::uint32_t i = 0; i < 256; i++)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

inline constexpr Tables kTables = build();

static_assert(kTables[0][1] == 0x04C11DB7u && kTables[0][255] == 0xB1F740B4u);

constexpr std::uint32_t be32(const std::uint8_t *p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

/* The register after eight bytes, given as two big-endian words with the
   register already folded into the first. */
constexpr std::uint32_t fold8(std::uint32_t hi, std::uint32_t lo)
{
    return kTables[7][hi >> 24] ^ kTables[6][(hi >> 16) & 0xFF] ^ kTables[5][(hi >> 8) & 0xFF] ^
           kTables[4][hi & 0xFF] ^ kTables[3][lo >> 24] ^ kTables[2][(lo >> 16) & 0xFF] ^
           kTables[1][(lo >> 8) & 0xFF] ^ kTables[0][lo & 0xFF];
}

/* Eight bytes into the register. */
constexpr std::uint32_t step8(std::uint32_t crc, const std::uint8_t *p) { return fold8(crc ^ be32(p), be32(p + 4)); }

} // namespace crc_detail

/* The register after n bytes, started at `initial`. */
constexpr std::uint32_t crc32(std::uint32_t initial, const std::uint8_t *data, std::size_t n)
{
    std::uint32_t crc = initial;
    for (; n >= 8; n -= 8, data += 8)
        crc = crc_detail::step8(crc, data);
    for (; n > 0; n--, data++)
        crc = (crc << 8) ^ crc_detail::kTables[0][(crc >> 24) ^ *data];
    return crc;
}

/* The register after eight bytes, started at 0 (the interworking tables' key). */
constexpr std::uint32_t crc32_key8(const std::uint8_t *key) { return crc_detail::step8(0, key); }

/* The same register for a key held as two words: bytes 0-3 and 4-7, most
   significant first (no byte array to build on the lookup path). */
constexpr std::uint32_t crc32_key_words(std::uint32_t first, std::uint32_t second)
{
    return crc_detail::fold8(first, second);
}

namespace crc_detail {
constexpr std::uint8_t kDigits[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc32(0xFFFFFFFFu, kDigits, 9) == 0x0376E6E7u);
static_assert(crc32(0, kDigits, 9) == 0x89A1897Fu);
static_assert(crc32_key_words(be32(kDigits), be32(kDigits + 4)) == crc32(0, kDigits, 8));
static_assert(crc32(crc32(0xFFFFFFFFu, kDigits, 4), kDigits + 4, 5) == 0x0376E6E7u);
} // namespace crc_detail

} // namespace zvi

#endif
