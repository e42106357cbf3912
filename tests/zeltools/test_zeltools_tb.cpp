// The engine groups' trace buffers: "tb init" and its refusals, the ring
// reader, the dump, "ver" and the default trace enable, against the
// simulated chip's code memory and trace rings.
#include <gtest/gtest.h>

#include "zeltools/zelvane3/zvu_tb.h"
#include "zeltools/zelvane3/zvu_zelhive.h"
#include "zeltools_fixture.h"
#include "zsim_code_memory.h"
#include "zsim_identity.h"

namespace {

using zsim::REGISTERS;

// Drives the "tb" commands and the ring reader against simulated engine groups and checks the four
// trace control registers of each group, the printed text and the number of ring reads. dtcr()
// reads those registers back, while code() puts entries into a group's ring or words into its code
// memory. Tests that need fewer than four groups fuse the others off before the first command.
class ZeltoolsTb : public ZeltoolsTest {
protected:
    zsim::CodeMemory &code() { return chip.block<zsim::CodeMemory>(); }
    ZV_U32 dtcr(ZV_U32 g, ZV_U32 n)
    {
        // Registers are numbered from 1 and their offsets are not evenly spaced, so n must be 1 to
        // 4. Groups lie 0x100 apart: dtcr(1, 1) reads 0x6400 + 0x100 + 0x1C = 0x651C.
        static constexpr ZV_U32 kOffset[4] = {0x1C, 0x20, 0x38, 0x3C};
        return chip.peek(REGISTERS, 0x6400 + 0x100 * g + kOffset[n - 1]);
    }
    static ZV_status status_of(ZV_U32 code) { return ZV_STATUS_ERROR_BITS | code; }
    static ZVU_tb_data record;
};

// One record serves the whole suite and keeps its contents between tests, so num_zh has to be set
// before each read that depends on it.
ZVU_tb_data ZeltoolsTb::record;

TEST_F(ZeltoolsTb, InitProgramsEveryActiveGroupFromItsOptions)
{
    struct Case {
        const char *line;
        ZV_U32 dtcr1, dtcr2, dtcr4;
    };
    // The fields can be traced in the values. Counter 15 lands at bit 17 as 0x1E0000. The two
    // addresses share the second register, start in the upper half. End-trace counter 63 lands at
    // bit 8 of the fourth as 0x3F00, which with bit 14 and mask 0xFE gives 0x7FFE. The cases run
    // on one chip, so each init must rewrite the registers in full and keep nothing of the line
    // before.
    const Case cases[] = {
        {"tb init", 0x9E800000u, 0, 0x0000C0FFu},
        {"tb init -w", 0x9C800000u, 0, 0x0000C0FFu},
        {"tb init -s -t -c -r -e", 0xA2000000u, 0, 0},
        {"tb init -no_stop", 0x9E800000u, 0, 0x000000FFu},
        {"tb init -no_stop_zc -et_counter 63 -et_mask 0xfe", 0x9E800000u, 0, 0x00007FFEu},
        {"tb init -trs 40 -counter 15", 0x9E9F0008u, 0, 0x0000C0FFu},
        {"tb init -start_addr 0x1234 3 -end_addr 0xabcd", 0x9EC03000u, 0x1234ABCDu, 0x0000C0FFu},
        {"tb init -start_addr 0x1234", 0x9E800000u, 0, 0x0000C0FFu}, /* either alone is ignored */
        {"tb init -trace_all", 0x9F800000u, 0, 0x0000C0FFu},
    };
    chip.block<zsim::Identity>().set_function_disable(0xE00); /* three groups */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ZV_OK, call(c.line));
        for (ZV_U32 g = 0; g < 3; g++) {
            EXPECT_EQ(c.dtcr1, dtcr(g, 1)) << g;
            EXPECT_EQ(c.dtcr2, dtcr(g, 2)) << g;
            EXPECT_EQ(0u, dtcr(g, 3)) << g;
            EXPECT_EQ(c.dtcr4, dtcr(g, 4)) << g;
        }
        // Mask 0xE00 removes group 3, and init must leave its registers alone.
        EXPECT_EQ(0u, dtcr(3, 1)) << "the fused-off group";
    }
}

TEST_F(ZeltoolsTb, ARefusalWritesNoTraceRegister)
{
    struct Case {
        const char *line;
        const char *text;
    };
    // Several of these are the first value past a limit: counter 15 and end-trace counter 63 pass
    // in the test above, 16 and 64 fail here. For the end-trace mask, 0xfe passes and 0xff does
    // not.
    const Case cases[] = {
        {"tb", "\nERROR: No Argument Were Typed !\n"},
        {"tb mask 3", "\nERROR: No Argument Were Typed !\n"},
        {"tb init -et_mask 0xff", "\nERROR: Invalid parameter for tb init -et_mask 255: ET_MASK above limit.\n"},
        {"tb init -trs 64", "\nERROR: Invalid parameter for tb init -trs 64: TRS above limit.\n"},
        {"tb init -counter 16", "\nERROR: Invalid parameter for tb init -counter 16: COUNTER above limit.\n"},
        {"tb init -et_counter 64", "\nERROR: Invalid parameter for tb init -et_counter 64: ET_COUNTER above limit.\n"},
        {"tb init -start_addr 0x10000 0 -end_addr 0x1", "\nERROR: Address Is Above Limit"},
        {"tb init -start_addr 0x1 16 -end_addr 0x2", "\nERROR: Mask Is Above Limit\n"},
        {"tb init -serial ETH1_RX:TS", "ERROR: Port ETH1_RX not enabled\n\nERROR: <ETH1_RX:TS> Not A Valid Serial Name\n"},
        {"tb init -serial NO_SUCH_PORT", "\nERROR: <NO_SUCH_PORT> Not A Valid Serial Name\n"},
        {"tb presc 0", "\nERROR: Invalid Pre-Scalar Value 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        take();
        chip.clear_writes();
        EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS_INVALID_PARAMETER), call(c.line));
        std::string said = take();
        // take() is used without trimming here, so the dispatcher's closing newline is added to
        // the expected text.
        EXPECT_EQ(std::string(c.text) + "\n", said);
        for (ZV_U32 g = 0; g < 4; g++)
            EXPECT_EQ(0u, dtcr(g, 1));
    }
    EXPECT_EQ(ZV_OK, call("tb presc 5"));
    EXPECT_EQ(5u, chip.peek(REGISTERS, 0x1F80));
}

TEST_F(ZeltoolsTb, TheRingIsReadOldestFirstAndAtMostOnce)
{
    static ZVU_trace_entry ring[ZVU_TRACE_ENTRIES];
    /* Never wrapped: from entry 0, the unwritten tail zero. */
    for (ZV_U32 i = 0; i < 3; i++)
        code().trace(1, 0x10 + i, 0x100 + i);
    ASSERT_EQ(ZV_OK, ZVUI_ReadTraceBuffer(0, 1, ring));
    EXPECT_EQ(0x10u, ring[0].upper);
    EXPECT_EQ(0x102u, ring[2].lower);
    EXPECT_EQ(0u, ring[3].upper | ring[3].lower);
    // One pass costs two data reads per entry, upper and lower, plus one further pair. The counter
    // adds up over the test, which is why the later check works from a saved value.
    EXPECT_EQ(2u * ZVU_TRACE_ENTRIES + 2, code().trace_data_reads(1));

    /* Wrapped: the entry at the write pointer is the oldest. */
    for (ZV_U32 i = 3; i < ZVU_TRACE_ENTRIES + 5; i++)
        code().trace(1, 0x10 + i, 0x100 + i);
    // Entries 0 to ZVU_TRACE_ENTRIES + 4 have now been written, five more than fit, so 0 to 4 are
    // gone. Reading must begin at entry 5, upper 0x15, and finish with the newest.
    ASSERT_EQ(ZV_OK, ZVUI_ReadTraceBuffer(0, 1, ring));
    EXPECT_EQ(0x10u + 5, ring[0].upper);
    EXPECT_EQ(0x10u + ZVU_TRACE_ENTRIES + 4, ring[ZVU_TRACE_ENTRIES - 1].upper);

    /* A read pointer that never comes round: one pass, no more. */
    code().freeze_read_pointer(1);
    const unsigned before = code().trace_data_reads(1);
    ASSERT_EQ(ZV_OK, ZVUI_ReadTraceBuffer(0, 1, ring));
    EXPECT_EQ(before + 2u * ZVU_TRACE_ENTRIES + 2, code().trace_data_reads(1));

    // Groups run from 0 to 3, and the number can be negative, so both ends need a check. The
    // address helpers answer a bad register or group with ZVU_NO_ADDRESS.
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS), ZVUI_ReadTraceBuffer(0, 4, ring));
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS), ZVUI_ReadTraceBuffer(0, -1, ring));
    EXPECT_EQ(ZVU_NO_ADDRESS, ZVUI_DTCRaddr(0, 0, 5));
    EXPECT_EQ(ZVU_NO_ADDRESS, ZVUI_DBCRaddr(0, 4, 1));
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS_INIT), ZVU_ZH(0, 0, 7, &record));
}

/* Reading the rings of more groups than the chip runs is refused before
   any trace is stopped: tracing stays on where it was. */
TEST_F(ZeltoolsTb, ReadingMoreGroupsThanTheChipRunsLeavesTracingOn)
{
    chip.block<zsim::Identity>().set_function_disable(0xFF8); /* group 0 alone */
    ASSERT_EQ(ZV_OK, call("tb init"));
    ASSERT_EQ(0x9E800000u, dtcr(0, 1));
    record.num_zh = 2;
    EXPECT_EQ(status_of(ZV_ERR_ZELTOOLS), ZVU_ZH(0, 0, ZVU_ZH_DATA, &record));
    EXPECT_EQ(0x9E800000u, dtcr(0, 1)) << "group 0 still traces";
    EXPECT_EQ(0x0000C0FFu, dtcr(0, 4));

    // Once the count matches the chip, the read succeeds and must leave tracing as it found it.
    record.num_zh = 1;
    EXPECT_EQ(ZV_OK, ZVU_ZH(0, 0, ZVU_ZH_DATA, &record));
    EXPECT_EQ(0x9E800000u, dtcr(0, 1)) << "and after a read";
}

TEST_F(ZeltoolsTb, TheDumpPrintsEveryGroupsRingAndRestoresItsTracing)
{
    chip.block<zsim::Identity>().set_function_disable(0xFF8); /* group 0 alone */
    ASSERT_EQ(ZV_OK, call("tb init"));
    // The upper part prints unpadded and the lower as eight digits, so this entry reads ab12345678
    // and an empty one is nine zeros.
    code().trace(0, 0xAB, 0x12345678);
    take();
    EXPECT_EQ(ZV_OK, call("tb dump"));
    const std::string out = take();
    EXPECT_EQ(0u, out.find("\n<TDUMP Rev=\"A\" prescalar=\"1\">\n<ZH number=\"0\" dtcr1=\"9e800000\" dtcr2=\"00000000\" "
                           "dtcr3=\"00000000\" dtcr4=\"0000c0ff\" codeversion=\"00000000\">\nab12345678  000000000 "));
    EXPECT_NE(std::string::npos, out.find("</ZH>\n</TDUMP>\n"));
    EXPECT_EQ(0x9E800000u, dtcr(0, 1)) << "tracing is back on";

    EXPECT_EQ(ZV_OK, call("tb status"));
    EXPECT_EQ("\n\nZH 0 \n\n\nTrace is enabled.\nTask switch trace is enabled.\nChange of flow trace is enabled."
              "\nRegister trace is enabled.\nContinues write to the trace buffer enabled.\nEnd trace is enabled"
              "- Zelcore stop at end trace. \nEnd trace mask is 0x000000ff.\n\n",
              take());
}

TEST_F(ZeltoolsTb, VerNamesEachGroupsBuildsAndWarnsOnADifference)
{
    for (ZV_U32 g = 0; g < 4; g++) {
        code().fill(g, 0);
        // A version word has the ZDRV build in its upper half and the DPS build in its lower.
        // Group 0's build is the reference, so only group 3, with 1469, brings the warning and its
        // own build line.
        const std::uint32_t build = g == 3 ? 1469 : 1468;
        code().write(0x100 * g + zsim::CodeMemory::kData, 4, build << 16 | 7); /* word 0 */
    }
    take();
    EXPECT_EQ(ZV_OK, ZVU_ZVer(0, nullptr));
    const std::string out = take();
    EXPECT_EQ(0u, out.find("\nZDRV Build: 1468\nZelhive-0:DPS Build: 0007\nZelhive-1:DPS Build: 0007\n"
                           "Zelhive-2:DPS Build: 0007\nWarning - different ZDRV build numbers\n"
                           "Zelhive-3:ZDRV Build: 1469\nZelhive-3:DPS Build: 0007\n\nZH-0 features set:\n"));
}

TEST_F(ZeltoolsTb, TheDefaultTurnsTracingOnUnlessAGroupAlreadyTraces)
{
    EXPECT_EQ(0, ZVU_CheckTraceEnable());
    EXPECT_EQ(ZV_OK, ZVUI_TraceEnableDefault());
    // The default gives the same first register as a plain "tb init".
    for (ZV_U32 g = 0; g < 4; g++)
        EXPECT_EQ(0x9E800000u, dtcr(g, 1)) << g;
    EXPECT_EQ(1, ZVU_CheckTraceEnable());

    ASSERT_EQ(ZV_OK, call("tb init -w"));
    // 0x651C is group 1's first control register. Since other groups still trace, the default must
    // write nothing at all: it neither revives group 1 nor replaces the options that "-w" set.
    chip.poke(REGISTERS, 0x651C, 0); /* group 1 off, the others tracing */
    chip.clear_writes();
    EXPECT_EQ(ZV_OK, ZVUI_TraceEnableDefault());
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_EQ(0u, dtcr(1, 1));
}

} // namespace
