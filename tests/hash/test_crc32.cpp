// The lookup tables' CRC-32, taken up to 24 bytes a round, is the bit-serial
// register for every length, start value and byte alignment; a key held as
// two words hashes as its eight bytes, most significant first.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/utility/zvi_crc32.h"
#include "core/hash/zvi_new_hash_table.h"

namespace {

std::uint32_t bit_serial(std::uint32_t crc, const std::uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        crc ^= std::uint32_t{bytes[i]} << 24;
        for (int b = 0; b < 8; b++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

/* Every length from none to four rounds of 24 bytes and a tail, so each way of
   ending a message shows: whole rounds, a tail of whole words, a tail with
   bytes after the words; at every byte alignment and several start values. */
TEST(TableCrc, SameRegisterAsBitSerialForEveryLengthAndAlignment)
{
    std::mt19937 rng(3);
    std::vector<std::uint8_t> bytes(112);
    for (auto &b : bytes)
        b = static_cast<std::uint8_t>(rng());
    for (std::uint32_t initial : {0u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u})
        for (size_t at = 0; at < 8; at++)
            for (size_t n = 0; n <= 104; n++)
                ASSERT_EQ(bit_serial(initial, &bytes[at], n), ZVI_GetCrc32(initial, &bytes[at], static_cast<ZV_U32>(n)))
                    << "initial " << initial << ", at " << at << ", " << n << " bytes";
}

TEST(TableCrc, KeyWordsHashAsTheirEightBytes)
{
    std::mt19937_64 rng(5);
    for (int i = 0; i < 4096; i++) {
        const std::uint64_t key = i < 64 ? std::uint64_t{1} << i : rng();
        std::uint8_t bytes[8];
        for (int b = 0; b < 8; b++)
            bytes[b] = static_cast<std::uint8_t>(key >> (56 - 8 * b));
        ASSERT_EQ(bit_serial(0, bytes, 8),
                  zvi::crc32_key_words(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key)))
            << std::hex << key;
        ASSERT_EQ(bit_serial(0, bytes, 8), zvi::crc32_key8(bytes)) << std::hex << key;
    }
}

} // namespace
