/*
 * CRC-32 of the lookup tables, computed up to 24 bytes at a time.
 *
 * Polynomial 0x04C11DB7, most significant bit first, no reflection, no final
 * inversion: the register of the byte-at-a-time form
 *
 *     crc = (crc << 8) ^ table[(crc >> 24) ^ byte]
 *
 * (the registry's table, ZVI_GenerateCrc32Table). The CRC is linear, so the
 * register after k bytes is the XOR of k table entries, one per byte: entry x
 * of table d is the register after the byte x followed by d zero bytes, and
 * the register before the bytes is added into their first four. With tables
 * for distances 0 to 23 (24 KiB, built at compile time) a key of up to 24
 * bytes takes one round of lookups that do not wait on each other; only the
 * next round of a longer message waits on the register. The 16- and 24-byte
 * keys of the two-level tables take one round, the 28- and 32-byte ones two,
 * and the 8-byte key of the interworking tables reads the same eight tables
 * as before.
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
#include <type_traits>
#include <utility>

namespace zvi {

namespace crc_detail {

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;

/* Bytes folded in one round: the tables run from distance 0 to kSpan - 1. */
constexpr std::size_t kSpan = 24;

using Tables = std::array<std::array<std::uint32_t, 256>, kSpan>;

constexpr Tables build()
{
    Tables t{};
    for (std::uint32_t i = 0; i < 256; i++) {
        std::uint32_t v = i << 24;
        for (int bit = 0; bit < 8; bit++)
            v = (v & 0x80000000u) ? ((v << 1) ^ kPolynomial) : (v << 1);
        t[0][i] = v;
    }
    for (std::size_t k = 1; k < kSpan; k++)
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

/* Keeps the compiler from merging the XORs of a round into one chain of
   dependent XORs, one per byte: the round's entries are summed in four
   chains of their own and the chains then combined, so a 24-byte round
   waits on six XORs and two more. The value is unchanged. */
constexpr std::uint32_t apart(std::uint32_t v)
{
    if (!std::is_constant_evaluated())
        asm("" : "+r"(v));
    return v;
}

/* A big-endian word whose last byte lies d bytes before the end. */
constexpr std::uint32_t fold4(std::uint32_t w, std::size_t d)
{
    return apart(kTables[d + 3][w >> 24] ^ kTables[d + 2][(w >> 16) & 0xFF] ^ kTables[d + 1][(w >> 8) & 0xFF] ^
                 kTables[d][w & 0xFF]);
}

/* Byte i of a round with the register folded into the first four (its top
   byte goes with the first). Those four are taken from one word read whole
   and XORed with the register as a word: XORing the register's bytes into
   bytes read one at a time made the round wait on merges of partial
   registers, twice as slow on a look-up that misses. */
template <std::size_t kI> constexpr std::uint8_t with_register(const std::uint8_t *p, std::uint32_t crc)
{
    if constexpr (kI < 4)
        return static_cast<std::uint8_t>((be32(p) ^ crc) >> (24 - 8 * kI));
    else
        return p[kI];
}

/* The register after a round of kBytes bytes (4 to kSpan), one table entry
   per byte, none waiting on another: past the first word each byte is read
   on its own and indexes its table directly, with no word to take apart:
   a 24-byte round takes about 75 instructions where taking every word
   apart took about 97. */
template <std::size_t... kI>
constexpr std::uint32_t fold_bytes(std::uint32_t crc, const std::uint8_t *p, std::index_sequence<kI...>)
{
    constexpr std::size_t kBytes = sizeof...(kI);
    static_assert(kBytes >= 4 && kBytes <= kSpan);
    std::uint32_t chain[4] = {0, 0, 0, 0};
    ((chain[kI % 4] = apart(chain[kI % 4] ^ kTables[kBytes - 1 - kI][with_register<kI>(p, crc)])), ...);
    return apart(chain[0] ^ chain[1]) ^ apart(chain[2] ^ chain[3]);
}
template <std::size_t kWords> constexpr std::uint32_t fold_words(std::uint32_t crc, const std::uint8_t *p)
{
    return fold_bytes(crc, p, std::make_index_sequence<4 * kWords>{});
}

/* The last words of a message, fewer than kSpan / 4 of them. */
template <std::size_t kWords> constexpr std::uint32_t fold_tail(std::uint32_t crc, const std::uint8_t *p, std::size_t words)
{
    if constexpr (kWords == 0) {
        return crc;
    } else {
        if (words == kWords)
            return fold_words<kWords>(crc, p);
        return fold_tail<kWords - 1>(crc, p, words);
    }
}

/* The register after eight bytes, given as two big-endian words with the
   register already folded into the first. */
constexpr std::uint32_t fold8(std::uint32_t hi, std::uint32_t lo) { return fold4(hi, 4) ^ fold4(lo, 0); }

/* Eight bytes into the register. */
constexpr std::uint32_t step8(std::uint32_t crc, const std::uint8_t *p) { return fold8(crc ^ be32(p), be32(p + 4)); }

} // namespace crc_detail

/* The register after n bytes, started at `initial`: kSpan bytes a round, then
   the remaining whole words in one round, then bytes. */
constexpr std::uint32_t crc32(std::uint32_t initial, const std::uint8_t *data, std::size_t n)
{
    using namespace crc_detail;
    std::uint32_t crc = initial;
    for (; n >= kSpan; n -= kSpan, data += kSpan)
        crc = fold_words<kSpan / 4>(crc, data);
    if (n == 0)
        return crc;
    crc = fold_tail<kSpan / 4 - 1>(crc, data, n / 4);
    data += n & ~std::size_t{3};
    for (n &= 3; n > 0; n--, data++)
        crc = (crc << 8) ^ kTables[0][(crc >> 24) ^ *data];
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
/* A message of two rounds and a tail, whole and in pieces. */
constexpr std::uint8_t kLetters[51] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q',
                                       'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                                       'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y'};
static_assert(crc32(0xFFFFFFFFu, kLetters, 51) ==
              crc32(crc32(crc32(0xFFFFFFFFu, kLetters, 9), kLetters + 9, 1), kLetters + 10, 41));
} // namespace crc_detail

} // namespace zvi

#endif
