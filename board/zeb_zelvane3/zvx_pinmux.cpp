/*
 * The development board's pin multiplexing: which function each of the
 * chip's shared pins carries, by board configuration, the UPI pin levels and
 * the TDM-interface drive strength. The pads' controls, the management pins
 * and the pull-downs are the same on both boards (the shared board files).
 *
 * Block layout (32-bit words from ZVX_PinmuxBaseGet):
 *   0x00-0x6C  pin function selectors, eight 4-bit fields per word
 *              (0x30 and 0x34 also hold the Ethernet management pins)
 *   0x80-0x238 pad controls (0x80 and 0x220 also the TDM-interface drive
 *              strength; some words also pull-down enables)
 *
 * Invariant: nothing is written for a refused argument.
 */
#define ZVI_SOURCE "../board/zeb_zelvane3/zvx_pinmux"
#include "core/zvi_status.h"

#include <array>

#include "hardware/zelvane3/zvi_hw_bases.h"
#include "zvl_access.h"
#include "zvx_board_internal.h"

namespace {

constexpr unsigned kPinmuxConfigurations = 23;  /* 0-22; 21 and 22 lie beyond the last configuration */
constexpr unsigned kSelectorWords = 28;         /* words 0x00-0x6C; the rest of a record is 0 */

using Record = std::array<ZV_U32, kSelectorWords>;

constexpr Record record_of(ZV_U32 fill, std::initializer_list<std::pair<unsigned, ZV_U32>> words)
{
    Record r{};
    r.fill(fill);
    for (const auto &[index, value] : words)
        r[index] = value;
    return r;
}

constexpr Record kRecord0 = record_of(0xFFFFFFFF, {{26, 0xFF111111}, {27, 0xFFFF0000}});
constexpr Record kRecord4 = record_of(0x44444444, {{26, 0x44111111}, {27, 0xFFFF7700}});
constexpr Record kRecord11 = record_of(0x44444444, {{13, 0xFF444444}, {26, 0x44FFFFFF}, {27, 0xFFFFFF00}});
constexpr Record kNoPins{}; /* refused configurations and those beyond the last */

/* BOARD DATA TO BE SUPPLIED: the pin function selectors of configurations
   1, 5-10, 12, 13 and 17-20 are not known here; until supplied they carry
   configuration 0's selectors, which keeps their set-up complete. */
constexpr Record kRecordToSupply = kRecord0;

/* pinmux_configurations: words 0-27 of each configuration's block image. */
constexpr std::array<Record, kPinmuxConfigurations> pinmux_configurations = {
    kRecord0,        /*  0 */
    kRecordToSupply, /*  1 */
    kNoPins,         /*  2 */
    kNoPins,         /*  3 */
    kRecord4,        /*  4 */
    kRecordToSupply, /*  5 */
    kRecordToSupply, /*  6 */
    kRecordToSupply, /*  7 */
    kRecordToSupply, /*  8 */
    kRecordToSupply, /*  9 */
    kRecordToSupply, /* 10 */
    kRecord11,       /* 11 */
    kRecordToSupply, /* 12 */
    kRecordToSupply, /* 13 */
    kNoPins,         /* 14 */
    kNoPins,         /* 15 */
    kNoPins,         /* 16 */
    kRecordToSupply, /* 17 */
    kRecordToSupply, /* 18 */
    kRecordToSupply, /* 19 */
    kRecordToSupply, /* 20 */
    kNoPins,         /* 21 */
    kNoPins,         /* 22 */
};

/* UPI pin levels: words 0x00-0x30 serve UPI 0, 0x34-0x68 UPI 1. */
constexpr ZV_U32 kUpiFirst[2] = {0x00, 0x34};
constexpr ZV_U32 kUpiLast[2] = {0x30, 0x68};

/* TDM-interface drive strength. */
constexpr ZV_U32 kTdiDriveWords[] = {0x80, 0x220};

} // namespace

extern "C" {

ZV_status ZVX_PinMuxSet(ZV_U32 chip, ZV_U32 configuration)
{
    if (configuration >= kPinmuxConfigurations)
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    const uintptr_t base = ZVX_PinmuxBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    const Record &r = pinmux_configurations[configuration];
    for (unsigned i = 0; i < kSelectorWords; i++)
        ZVL_RegWrite32(base + 4 * i, r[i]);
    return ZV_OK;
}

ZV_status ZVX_PinMuxUpiLevelModify(ZV_U32 chip, ZV_U16 upi, ZV_U32 level)
{
    ZV_U32 value;
    if (level == 0)
        value = 0x44444444;
    else if (level == 0x4000)
        value = 0x55555555;
    else
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
    if (upi > 1)
        return ZVI_ERROR(ZV_ERR_UNSUPPORTED);
    const uintptr_t base = ZVX_PinmuxBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    for (ZV_U32 off = kUpiFirst[upi]; off <= kUpiLast[upi]; off += 4)
        ZVL_RegWrite32(base + off, value);
    return ZV_OK;
}

ZV_status ZVX_PinMuxTdiDriveStrength(ZV_U32 chip)
{
    const uintptr_t base = ZVX_PinmuxBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    for (ZV_U32 off : kTdiDriveWords)
        ZVL_RegWrite32(base + off, 0);
    return ZV_OK;
}

} // extern "C"
