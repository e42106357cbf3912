/*
 * The reduced board's pin multiplexing: which function each of the chip's
 * shared pins carries, by board configuration, and the TDM-interface drive
 * strength. Word 9 of the selectors is the reduced chip's own and is never
 * written. The pads' controls, the management pins and the pull-downs are
 * the same on both boards (the shared board files).
 *
 * Invariant: nothing is written for a refused argument.
 */
#define ZVI_SOURCE "../board/zeb_lite_zelvane3/zvx_pinmux"
#include "core/zvi_status.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "zvl_access.h"
#include "zvx_board_internal.h"

namespace {

// The bound ZVX_PinMuxSet checks, wider than what ZVX_BoardConfigure accepts. A direct call with 2
// or 20 passes here, although ZVX_BoardConfigure refuses both.
constexpr unsigned kPinmuxConfigurations = 23; /* 0-22; 18-22 lie beyond the last configuration */
// Word 27 sits at byte offset 0x6C, the last selector, so a row never reaches the pad controls
// that start at 0x80.
constexpr unsigned kSelectorWords = 28;        /* words 0-27; words 28-142 of a row are 0 */
// Byte offset 0x24. Rows may still give this word a value, as kRow5 does with 0x00000F0F, but the
// write loop skips it.
constexpr unsigned kUntouchedWord = 9;

using Record = std::array<ZV_U32, kSelectorWords>;

/* A row from runs of equal words: {first, last, value}. */
struct Run {
    // Both ends are inclusive, so a single word has first equal to last.
    unsigned first;
    unsigned last;
    ZV_U32 value;
};

// Runs are applied in order, so a later run would win where two overlap. The rows are constexpr,
// so a run going past word 27 stops the build instead of writing out of bounds.
constexpr Record record_of(std::initializer_list<Run> runs)
{
    // The zero fill matters: words that no run names stay 0, such as words 2, 7 and 10 of kRow5.
    Record r{};
    for (const Run &run : runs)
        for (unsigned i = run.first; i <= run.last; i++)
            r[i] = run.value;
    return r;
}

// Each hex digit is one 4-bit selector, lowest bits first. Word 26 here gives its low six
// selectors function 1 and its top two 0xF.
constexpr Record kRow0 = record_of({{0, 25, 0xFFFFFFFF}, {26, 26, 0xFF111111}, {27, 27, 0xFFFFFF00}});
// Serves configurations 1 and 17, so an edit here changes both.
constexpr Record kRow1 = record_of({{0, 7, 0x88888888},
                                    {8, 17, 0xFFFFFFFF},
                                    {18, 18, 0xFF888888},
                                    {19, 25, 0x88888888},
                                    {26, 26, 0x88111111},
                                    {27, 27, 0xFFFFFF00}});
// Differs from kRow11 only in word 13, whose top two selectors are 4 here and 0xF there.
constexpr Record kRow4 = record_of({{0, 25, 0x44444444}, {26, 26, 0x44FFFFFF}, {27, 27, 0xFFFFFF00}});
// Words 13-27 equal those of kRow7 and kRow11; only the lower words set this row apart.
constexpr Record kRow5 = record_of({{0, 0, 0x0F000000},
                                    {1, 1, 0x00000FF0},
                                    {3, 3, 0x0F0F0000},
                                    {4, 4, 0x0000000F},
                                    {5, 5, 0xF0000000},
                                    {6, 6, 0x000F0F00},
                                    {8, 8, 0x0FF00000},
                                    {9, 9, 0x00000F0F},
                                    {11, 11, 0x000FF000},
                                    {12, 12, 0x0000000F},
                                    {13, 13, 0xFF444444},
                                    {14, 25, 0x44444444},
                                    {26, 26, 0x44FFFFFF},
                                    {27, 27, 0xFFFFFF00}});
// Mostly function 3 with single selectors set to 0xF: in word 1, 0x3333F333 changes bits 12-15
// alone.
constexpr Record kRow6 = record_of({{0, 0, 0x33333333},   {1, 1, 0x3333F333},   {2, 2, 0x33333333},
                                    {3, 3, 0x3F333333},   {4, 4, 0x333333F3},   {5, 5, 0x33333333},
                                    {6, 6, 0x333F3333},   {7, 7, 0x33333333},   {8, 8, 0xF3333333},
                                    {9, 9, 0x33333FFF},   {10, 15, 0xFFFFFFFF}, {16, 16, 0xFFFFF333},
                                    {17, 17, 0x33333333}, {18, 18, 0x3F333333}, {19, 19, 0x333333F3},
                                    {20, 20, 0x33333333}, {21, 21, 0x333F3333}, {22, 22, 0x33333333},
                                    {23, 23, 0xF3333333}, {24, 24, 0x33333F33}, {25, 25, 0x33333333},
                                    {26, 26, 0x33FFFFFF}, {27, 27, 0xFFFFFF00}});
constexpr Record kRow7 = record_of({{0, 3, 0x33333333},
                                    {4, 4, 0x3333333F},
                                    {5, 5, 0xFFFFFFFF},
                                    {6, 6, 0xFFFF3333},
                                    {7, 8, 0x33333333},
                                    {9, 9, 0x333333FF},
                                    {10, 12, 0xFFFFFFFF},
                                    {13, 13, 0xFF444444},
                                    {14, 25, 0x44444444},
                                    {26, 26, 0x44FFFFFF},
                                    {27, 27, 0xFFFFFF00}});
constexpr Record kRow8 = record_of({{0, 25, 0x11111111}, {26, 26, 0x11FFFFFF}, {27, 27, 0xFFFFFF00}});
// Words 8-25 match kRow1; the lower words carry function 2 instead of 8.
constexpr Record kRow9 = record_of({{0, 6, 0x22222222},
                                    {7, 7, 0x22FFFFFF},
                                    {8, 17, 0xFFFFFFFF},
                                    {18, 18, 0xFF888888},
                                    {19, 25, 0x88888888},
                                    {26, 26, 0x88FFFFFF},
                                    {27, 27, 0xFFFFFF00}});
// Joins words 0-12 of kRow1 to words 13-27 of kRow11, except for words 17 and 18, where six
// selectors are 0xF instead of 4.
constexpr Record kRow10 = record_of({{0, 7, 0x88888888},
                                     {8, 12, 0xFFFFFFFF},
                                     {13, 13, 0xFF444444},
                                     {14, 16, 0x44444444},
                                     {17, 17, 0x444444FF},
                                     {18, 18, 0x44FFFF44},
                                     {19, 25, 0x44444444},
                                     {26, 26, 0x44FFFFFF},
                                     {27, 27, 0xFFFFFF00}});
constexpr Record kRow11 = record_of({{0, 12, 0x44444444},
                                     {13, 13, 0xFF444444},
                                     {14, 25, 0x44444444},
                                     {26, 26, 0x44FFFFFF},
                                     {27, 27, 0xFFFFFF00}});
// A row of zeros is still written in full, so choosing it sets the selectors to 0 and does not
// leave them as they were.
constexpr Record kNoPins{};

/* pinmux_configurations: words 0-27 of each configuration's row. */
constexpr std::array<Record, kPinmuxConfigurations> pinmux_configurations = {
    kRow0,   /*  0 */
    kRow1,   /*  1 */
    kNoPins, /*  2 */
    kNoPins, /*  3 */
    kRow4,   /*  4 */
    kRow5,   /*  5 */
    kRow6,   /*  6 */
    kRow7,   /*  7 */
    kRow8,   /*  8 */
    kRow9,   /*  9 */
    kRow10,  /* 10 */
    kRow11,  /* 11 */
    kNoPins, /* 12 */
    kNoPins, /* 13 */
    kNoPins, /* 14 */
    kNoPins, /* 15 */
    kNoPins, /* 16 */
    kRow1,   /* 17 */
    kNoPins, /* 18 */
    kNoPins, /* 19 */
    kNoPins, /* 20 */
    kNoPins, /* 21 */
    kNoPins, /* 22 */
};

/* TDM-interface drive strength: the words cleared. */
constexpr ZV_U32 kTdiDriveWords[] = {32, 35, 38, 41, 44, 47, 50, 53, 118, 121, 124, 127, 130, 133, 136};

} // namespace

extern "C" {

// Replaces whole words without reading them back. Words 12 and 13 (0x30 and 0x34) also hold the
// management pins, so ZVX_PinMuxSetMgmtZelwire has to run after this call or its setting is lost.
ZV_status ZVX_PinMuxSet(ZV_U32 chip, ZV_U32 configuration)
{
    if (configuration >= kPinmuxConfigurations)
        return ZVI_ERROR(ZV_ERR_BOARD_CONFIGURATION);
    // Resolved before the first write, so an unreachable chip leaves every selector unchanged.
    const uintptr_t base = ZVX_PinmuxBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    const Record &r = pinmux_configurations[configuration];
    // The index counts 32-bit words and the address counts bytes, hence 4 * i: word 26 goes to
    // offset 0x68.
    for (unsigned i = 0; i < kSelectorWords; i++)
        if (i != kUntouchedWord)
            ZVL_RegWrite32(base + 4 * i, r[i]);
    return ZV_OK;
}

// Clears pad words that ZVX_PinMuxPadControlSet also fills, so it must run after that function to
// last. ZVX_PinMuxPullDownSet touches none of these words, so the order of those two does not
// matter.
ZV_status ZVX_PinMuxTdiDriveStrength(ZV_U32 chip)
{
    const uintptr_t base = ZVX_PinmuxBaseGet(chip);
    if (base == ZVX_NO_ADDRESS)
        return ZVI_ERROR(zvx::unreachable_code(chip));
    // Word 32 is offset 0x80, the first pad control, and word 136 is 0x220, still within the pad
    // range.
    for (ZV_U32 word : kTdiDriveWords)
        ZVL_RegWrite32(base + 4 * word, 0);
    return ZV_OK;
}

} // extern "C"
