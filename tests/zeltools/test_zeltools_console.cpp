// Console polling and engine groups: the console UART's waiting characters
// and Ctrl-C, the engines and engine groups a chip has.
#include <gtest/gtest.h>

#include "zeltools/zelvane3/zvu_console.h"
#include "zeltools/zelvane3/zvu_mmap.h"
#include "zeltools_fixture.h"
#include "zsim_identity.h"
#include "zsim_uart.h"

namespace {

// Checks how a disable word and a chip type become an engine mask and a group count, first by
// calling the zvu functions directly and then through the simulated chip's identity block. The
// last test feeds the simulated UART and compares what two polls return and leave waiting.
class ZeltoolsConsole : public ZeltoolsTest {};

TEST_F(ZeltoolsConsole, EngineMasksAndGroupsByDisableWordAndChipType)
{
    // Bits 1 to 11 of the word each remove an engine, three bits to a group: 0x038 clears bits 3-5
    // of 0xFFE, leaving 0xFC6 and three groups. Bit 0 and bits above 11 change nothing, types 8
    // and 16 stop at 0x03E, and an empty mask still counts as one group.
    struct Case {
        ZV_U32 disable;
        ZV_U32 type;
        ZV_U32 mask;
        ZV_U32 groups;
    } cases[] = {
        {0x000, 4, 0xFFE, 4}, {0x000, 8, 0x03E, 2},  {0x000, 16, 0x03E, 2}, {0xFF8, 4, 0x006, 1},
        {0x038, 4, 0xFC6, 3}, {0x001, 4, 0xFFE, 4},  {0xFFE, 4, 0x000, 1},  {0xE00, 4, 0x1FE, 3},
        {0x1C0, 8, 0x03E, 2}, {0xF000F000, 4, 0xFFE, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.disable << " type " << std::dec << c.type);
        EXPECT_EQ(c.mask, zvu::engine_mask(c.disable, c.type));
        EXPECT_EQ(c.groups, zvu::active_groups(c.mask));
    }
}

TEST_F(ZeltoolsConsole, TheChipsDisableWordGivesItsEngines)
{
    EXPECT_EQ(0xFFEu, ZVUI_ZelvaneGetZelcoresOption(0));
    EXPECT_EQ(4u, ZVUI_ZelvaneHwGetNumActiveZelhives(0));
    chip.block<zsim::Identity>().set_function_disable(0xFF8); /* groups 1-3 fused off */
    EXPECT_EQ(0x006u, ZVUI_ZelvaneGetZelcoresOption(0));
    EXPECT_EQ(1u, ZVUI_ZelvaneHwGetNumActiveZelhives(0));
    EXPECT_EQ(0u, ZVUI_ZelvaneGetZelcoresOption(1)); /* no register space */
    EXPECT_EQ(1u, ZVUI_ZelvaneHwGetNumActiveZelhives(1));
}

TEST_F(ZeltoolsConsole, ACharacterIsTakenByTheCtrlCPollAndOnlyLookedAtByTheInputPoll)
{
    auto &uart = chip.block<zsim::Uart>();
    EXPECT_EQ(0, ZVUI_SysIO_CheckForInput());
    EXPECT_EQ(0, ZVUI_SysIO_CheckForCtrlC());

    uart.type("a");
    EXPECT_EQ(1, ZVUI_SysIO_CheckForInput());
    EXPECT_EQ(1u, uart.waiting());
    EXPECT_EQ(0, ZVUI_SysIO_CheckForCtrlC()); /* read, and so discarded */
    EXPECT_EQ(0, ZVUI_SysIO_CheckForInput());
    EXPECT_EQ(1u, uart.taken());

    // The hex escape ends at z, which is no hex digit, so this types two characters: 0x03 and z.
    uart.type("\x03z");
    EXPECT_EQ(1, ZVUI_SysIO_CheckForCtrlC());
    EXPECT_EQ(1u, uart.waiting()); /* one character a poll */
    EXPECT_EQ(0, ZVUI_SysIO_CheckForCtrlC());
    EXPECT_EQ(0u, uart.waiting());
}

} // namespace
