// Board data of the development board.
#include <gtest/gtest.h>

#include <cstring>

#include "zsim_fixture.h"
#include "zvl_platform.h"
#include "zvx_board_data.h"

namespace {

using BoardData = SimTest;

// The record must point at the board's own config_block, so the address check is an assert: it
// ends the test before the next line dereferences the pointer.
TEST_F(BoardData, DescriptionRecord)
{
    EXPECT_STREQ(zvi_board_data.name, "zeb_zelvane3");
    ASSERT_EQ(zvi_board_data.config_block, &config_block);
    EXPECT_EQ(*zvi_board_data.config_block, 0u); /* no board-support heap */
    EXPECT_EQ(zvi_board_data.reserved0, 0u);
    EXPECT_EQ(zvi_board_data.reserved1, 0u);
    EXPECT_EQ(zvi_board_data.match_mask, match_mask);
}

// The chip number is cut to its low byte: 0x100 becomes chip 0 and yields its window, while 0x1FF
// becomes chip 255 and, like chip 1, yields ZVL_NO_ADDRESS.
TEST_F(BoardData, RegisterWindowOfChipZeroOnly)
{
    const uintptr_t window = ZVX_AppZvIntRegBaseGet(0);
    EXPECT_NE(window, 0u);
    EXPECT_EQ(window, chip.mapped_at(zsim::REGISTERS));
    EXPECT_EQ(ZVX_AppZvIntRegBaseGet(0x100), window); /* only the low byte names the chip */
    EXPECT_EQ(ZVX_AppZvIntRegBaseGet(1), ZVL_NO_ADDRESS);
    EXPECT_EQ(ZVX_AppZvIntRegBaseGet(0x1FF), ZVL_NO_ADDRESS);
}

TEST_F(BoardData, Answers)
{
    EXPECT_EQ(ZVX_BoardDeviceInfoGet(), 0x600u);
    EXPECT_EQ(ZVX_VeneerMemoryGet(), 0u);
    EXPECT_EQ(ZVX_FpgaSet(), 0u);
    EXPECT_EQ(ZVU_PinMuxAllocateToPort(), 0u);
    EXPECT_EQ(ZV_IndicateProgress(), 0u);
}

} // namespace
