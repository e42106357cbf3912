/*
 * The UPI state-machine programs and their selection tables.
 *
 * The program words are interface microcode the driver carries without
 * reading them; the set here is this driver's own placeholder, generated at
 * compile time and the same on every build: program k's word i is a mix of
 * (k, i), its fill word 0xF0000000 | k. What the loader relies on is the
 * container: 83 programs back to back in 20,428 bytes, each a big-endian
 * header (minimum length 128 << 16 | n), n words (n <= 224) and one fill
 * word, with the three ZMUX programs at bytes 10,208 (43), 10,868 (45) and
 * 11,480 (46).
 *
 * Selection (zvi_upi_sm.cpp): the main table serves every combination but a
 * packet port with the register mode bit (packet ports of the per-PHY mode
 * use the per-PHY table); the byte table serves level-3 sides only; the
 * per-PHY and polling tables serve every combination.
 */
#include <array>
#include <cstddef>

#include "hardware/zelvane3/zvi_hw_upi.h"

namespace {

constexpr ZV_U32 kUpiSmMinimumLength = 128;

/* Explicit words of each program. */
constexpr std::array<ZV_U16, ZVI_UPI_SM_PROGRAMS> kUpiSmLengths = {
    22, 63, 16, 58, 99, 52, 94, 47, 88, 41, 83, 36, 77, 30, 72, 25, 66, 19, 61, 14, 55,  /*  0-20 */
    97, 50, 91, 43, 85, 38, 80, 32, 74, 27, 69, 21, 63, 16, 58, 99, 52, 94, 47, 88, 41,  /* 21-41 */
    83, 52, 109, 151, 69, 22, 64, 20, 58, 15, 52, 96, 47, 90, 41, 84, 35, 78, 224, 73,   /* 42-61 */
    25, 67, 20, 60, 17, 55, 98, 49, 92, 43, 86, 37, 81, 32, 75, 26, 69, 21, 64, 20, 58,  /* 62-82 */
};

constexpr size_t upi_sm_start_of(ZV_U32 k)
{
    size_t at = 0;
    for (ZV_U32 j = 0; j < k; j++)
        at += 4 * (2 + size_t{kUpiSmLengths[j]});
    return at;
}

static_assert(upi_sm_start_of(ZVI_UPI_SM_PROGRAMS) == ZVI_UPI_SM_BYTES);
static_assert(upi_sm_start_of(43) == 10208 && upi_sm_start_of(45) == 10868 && upi_sm_start_of(46) == 11480);

constexpr ZV_U32 upi_sm_word(ZV_U32 k, ZV_U32 i)
{
    ZV_U32 x = k * 0x9E3779B9u + i * 0x85EBCA6Bu + 0x27D4EB2Fu;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    return x ^ (x >> 15);
}

constexpr void upi_sm_put(std::array<ZV_U8, ZVI_UPI_SM_BYTES> &a, size_t at, ZV_U32 w)
{
    a[at] = static_cast<ZV_U8>(w >> 24);
    a[at + 1] = static_cast<ZV_U8>(w >> 16);
    a[at + 2] = static_cast<ZV_U8>(w >> 8);
    a[at + 3] = static_cast<ZV_U8>(w);
}

constexpr std::array<ZV_U8, ZVI_UPI_SM_BYTES> upi_sm_build()
{
    std::array<ZV_U8, ZVI_UPI_SM_BYTES> a{};
    size_t at = 0;
    for (ZV_U32 k = 0; k < ZVI_UPI_SM_PROGRAMS; k++) {
        const ZV_U32 n = kUpiSmLengths[k];
        upi_sm_put(a, at, kUpiSmMinimumLength << 16 | n);
        at += 4;
        for (ZV_U32 i = 0; i < n; i++, at += 4)
            upi_sm_put(a, at, upi_sm_word(k, i));
        upi_sm_put(a, at, 0xF0000000u | k);
        at += 4;
    }
    return a;
}

constexpr ZV_S16 kUpiSmNone = -1;

/* Main table: program (index >> 1), none for a packet port (P, bit 5 of the
   index) with the register mode bit (R, bit 0). */
constexpr ZV_S16 upi_sm_main_program(ZV_U32 i) { return (i & 0x21u) == 0x21u ? kUpiSmNone : static_cast<ZV_S16>(i >> 1); }
/* Byte table: level-3 sides (L, bit 4) only, programs 47-62. */
constexpr ZV_S16 upi_sm_byte_program(ZV_U32 i)
{
    return (i & 0x10u) == 0 || (i & 0x21u) == 0x21u ? kUpiSmNone : static_cast<ZV_S16>(47 + ((i >> 1) & 15));
}
/* Per-PHY table: programs 63-74. */
constexpr ZV_S16 upi_sm_per_phy_program(ZV_U32 i) { return static_cast<ZV_S16>(63 + (i >> 1) % 12); }
/* Polling pairs: programs 75-82. */
constexpr ZV_S16 upi_sm_poll_program(ZV_U32 i) { return static_cast<ZV_S16>(75 + i); }

} // namespace

constexpr std::array<ZV_U8, ZVI_UPI_SM_BYTES> zvi_stm_array = upi_sm_build();

namespace {

template <size_t N> constexpr std::array<const ZV_U8 *, N> upi_sm_table(ZV_S16 (*program)(ZV_U32))
{
    std::array<const ZV_U8 *, N> t{};
    for (ZV_U32 i = 0; i < N; i++) {
        const ZV_S16 k = program(i);
        t[i] = k == kUpiSmNone ? nullptr : zvi_stm_array.data() + upi_sm_start_of(static_cast<ZV_U32>(k));
    }
    return t;
}

} // namespace

constexpr std::array<const ZV_U8 *, 64> zvi_stm_list_main = upi_sm_table<64>(upi_sm_main_program);
constexpr std::array<const ZV_U8 *, 64> zvi_stm_list_byte = upi_sm_table<64>(upi_sm_byte_program);
constexpr std::array<const ZV_U8 *, 32> zvi_stm_per_phy = upi_sm_table<32>(upi_sm_per_phy_program);
constexpr std::array<const ZV_U8 *, 8> zvi_stm_list_poll = upi_sm_table<8>(upi_sm_poll_program);
