// The host-command pair: what is written and in which order, the bounded
// waits before and after, the DMA command, and ZV_HostCommand's table.
#define ZVI_SOURCE "../tests/host_cmd/test_host_cmd"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/zvi_objects_init.h"
#include "core/system/zvi_modules.h"
#include "core/zvi_handle.h"
#include "core/zvi_host_cmd.h"
#include "core/zvi_registry_slots.h"
#include "system/system_fixture.h"
#include "zdrv_host_cmd.h"
#include "zsim_tgu.h"

namespace {

// Sends host commands to a simulated chip whose firmware can be made slow, stuck or already busy,
// and checks both the returned status and the register traffic. A command is a data word followed
// by a command word with bit 31 set; the firmware clears that bit when done, and the driver polls
// it before and after issuing. DMA passes its parameters through a block in internal memory, whose
// control word has a busy bit of its own. The main fixture runs sys_init and then commit, because
// the record gets its pair and block only at the commit; the last fixture leaves both out to test
// the calls made too early.
constexpr ZV_status host_cmd_status_of(ZV_U32 code) { return ZV_STATUS_OF(code); }

class HostCommand : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
        ASSERT_TRUE(commit()) << std::hex << status();
        ASSERT_EQ(tgu().host_command_tgu(), record().tgu); /* the commit assigned the model's pair */
        // Setup raises and writes things of its own; clearing both lets a test compare against
        // empty lists and exact counts.
        raised().clear();
        chip.clear_writes();
    }

    zsim::Tgu &tgu() { return chip.block<zsim::Tgu>(); }
    // Returns the driver's live record for chip 0, so a test can change what the driver sees. The
    // record exists only after sys_init, and the pointer is not checked here.
    ZVI_host_cmd_record &record() { return *zvi::find<zvi::slot::HostCmd>(0); }
    ZV_U32 data_reg() { return zsim::Tgu::reg(record().tgu, zsim::Tgu::kSerialId); }
    ZV_U32 command_reg() { return zsim::Tgu::reg(record().tgu, zsim::Tgu::kWord1); }
    /* Writes of the pair, in order: the register of each. */
    std::vector<ZV_U32> pair_writes()
    {
        // Other traffic is filtered out but the order is kept, so comparing the result with a list
        // checks the sequence as well as the registers.
        std::vector<ZV_U32> w;
        for (const zsim::Access &a : chip.writes())
            if (a.bus == zsim::REGISTERS && (a.offset == data_reg() || a.offset == command_reg()))
                w.push_back(a.offset);
        return w;
    }
    // The control word lies 12 bytes into the DMA block, behind three 32-bit words. Bit 31 is set
    // while a transfer runs, and the word reads 0 once it is over.
    ZV_U32 dma_control() { return chip.mem32(zsim::INTERNAL, record().dma_block + 12); }
};

TEST_F(HostCommand, DataIsWrittenBeforeTheCommandWithItsBusyBit)
{
    ZV_U32 seen = 0;
    // The hook is keyed on the command without its busy bit. It acts when the command arrives, so
    // the data must already be in place; in the reverse order it would see the old word.
    tgu().on_host_command(0x123, [&seen](std::uint32_t data) { seen = data; });
    ASSERT_EQ(ZV_OK, ZVI_HostCommand(0, 0x123, 0xABCD0001u));
    EXPECT_EQ((std::vector<ZV_U32>{data_reg(), command_reg()}), pair_writes());
    ASSERT_EQ(1u, tgu().host_commands().size());
    EXPECT_EQ(0xABCD0001u, tgu().host_commands()[0].data);
    EXPECT_EQ(0x80000123u, tgu().host_commands()[0].command);
    EXPECT_EQ(0xABCD0001u, seen);                                  /* the firmware acted on it */
    EXPECT_EQ(0x123u, chip.peek(zsim::REGISTERS, command_reg())); /* and cleared the busy bit */
    EXPECT_TRUE(raised().empty());
}

TEST_F(HostCommand, AFirmwareThatNeverFinishesFailsTheCommandThenRefusesTheNext)
{
    tgu().host_command().never();
    const std::uint64_t start = chip.elapsed_us();
    EXPECT_EQ(host_cmd_status_of(ZV_ERR_HOST_CMD_FAILED), ZVI_HostCommand(0, 0x55, 1));
    EXPECT_EQ(ZVI_HOST_CMD_POLLS + 1, tgu().host_command_polls()); /* the first look and 5,000 polls */
    /* Each poll waits one microsecond (the delay itself reads the clock). */
    EXPECT_GE(chip.elapsed_us() - start, ZVI_HOST_CMD_POLLS);
    // Leaves room for the clock reads: 5,000 polls may take up to 15,000 microseconds.
    EXPECT_LE(chip.elapsed_us() - start, 3 * ZVI_HOST_CMD_POLLS);
    EXPECT_EQ("ZVI_HostCommand", raised().last().function);

    /* The command stays in the register; the next one waits for it and gives
       up without writing anything. */
    const std::size_t written = pair_writes().size();
    // The different code tells the caller that this command was never issued, while
    // ZV_ERR_HOST_CMD_FAILED means it was issued and did not finish.
    EXPECT_EQ(host_cmd_status_of(ZV_ERR_PREVIOUS_HOST_CMD_FAILED), ZVI_HostCommand(0, 0x66, 2));
    EXPECT_EQ(written, pair_writes().size());
    EXPECT_EQ(1u, tgu().host_commands().size());
}

TEST_F(HostCommand, AnEarlierCommandStillRunningIsWaitedFor)
{
    tgu().busy_before().answer_after(3);
    // The pair starts out busy without a logged command, so the single entry checked below is the
    // new one.
    tgu().leave_busy();
    ASSERT_EQ(ZV_OK, ZVI_HostCommand(0, 0x77, 9));
    EXPECT_EQ(3u, tgu().host_command_polls());
    EXPECT_EQ(1u, tgu().host_commands().size());
}

TEST_F(HostCommand, APairNotAssignedIsRefusedWithoutAWrite)
{
    const ZV_U32 assigned = record().tgu;
    for (ZV_U32 tgu_word : {ZVI_HOST_CMD_TGU_UNSET, 16u}) {
        record().tgu = tgu_word;
        EXPECT_EQ(host_cmd_status_of(ZV_ERR_ZDRV), ZVI_HostCommand(0, 0x10, 0)) << std::hex << tgu_word;
    }
    // With the valid pair restored, the next refusal is due to the chip number alone.
    record().tgu = assigned;
    EXPECT_EQ(host_cmd_status_of(ZV_ERR_ZDRV), ZVI_HostCommand(3, 0x10, 0)); /* a chip without a record */
    // Covers the three refused calls together, and looks at all writes rather than just the
    // pair's.
    EXPECT_TRUE(chip.writes().empty());
}

/* ---- the DMA command ---------------------------------------------------------------- */

TEST_F(HostCommand, DmaCopiesItsParametersAndWaitsForTheTransfer)
{
    ZV_cmd_dma dma{0, 2, 0x11111111u, 0x22222222u, 0x33333333u};
    ASSERT_EQ(ZV_OK, ZV_HostCommand(ZV_CMD_DMA, &dma));
    ASSERT_EQ(1u, tgu().host_commands().size());
    // The data word carries the address of the parameter block, not a parameter; the firmware
    // fetches the three values from there.
    EXPECT_EQ(record().dma_block, tgu().host_commands()[0].data);
    EXPECT_EQ(0x8E00010Au, tgu().host_commands()[0].command); /* 0x8E000102 | 2 << 2, busy */
    ASSERT_EQ(1u, tgu().dma_transfers().size());
    const zsim::Tgu::DmaTransfer t = tgu().dma_transfers()[0];
    EXPECT_EQ(2u, t.bus);
    EXPECT_EQ((std::vector<ZV_U32>{0x11111111u, 0x22222222u, 0x33333333u}), (std::vector<ZV_U32>{t.p1, t.p2, t.p3}));
    // A zero here shows that the call returned only after the transfer had ended, not merely after
    // the command was accepted.
    EXPECT_EQ(0u, dma_control());
}

TEST_F(HostCommand, DmaWithoutASecondParameterOnlyWaits)
{
    // A zero second parameter means there is nothing to issue. Bus 9 would otherwise be refused
    // with ZV_ERR_BAD_BUS_NUMBER, as bus 4 is in DmaRefusals.
    ZV_cmd_dma dma{0, 9, 1, 0, 3}; /* the bus is not even looked at */
    EXPECT_EQ(ZV_OK, ZV_HostCommand(ZV_CMD_DMA, &dma));
    EXPECT_TRUE(tgu().host_commands().empty());

    /* A transfer still running is waited for, and never finishing it fails. */
    chip.set_mem32(zsim::INTERNAL, record().dma_block + 12, 0x80000000u);
    EXPECT_EQ(host_cmd_status_of(ZV_ERR_PREVIOUS_HOST_CMD_FAILED), ZV_HostCommand(ZV_CMD_DMA, &dma));
    EXPECT_EQ("ZVI_DmaHostCmdComplete", raised().last().function);
    // The error was raised in a helper below ZV_HostCommand, and the lock must be released on that
    // path too.
    EXPECT_TRUE(lock_free());
}

TEST_F(HostCommand, DmaThatNeverEndsFailsAndTheNextIsRefusedUnissued)
{
    tgu().dma().never();
    ZV_cmd_dma dma{0, 1, 5, 6, 7};
    EXPECT_EQ(host_cmd_status_of(ZV_ERR_HOST_CMD_FAILED), ZV_HostCommand(ZV_CMD_DMA, &dma));
    EXPECT_EQ(0x80000000u, dma_control());
    // The control word is still busy from the first call, so this one gives up in its opening wait
    // and the command count stays at 1.
    EXPECT_EQ(host_cmd_status_of(ZV_ERR_PREVIOUS_HOST_CMD_FAILED), ZV_HostCommand(ZV_CMD_DMA, &dma));
    EXPECT_EQ(1u, tgu().host_commands().size());

    tgu().dma().answer_after(10); /* a slow transfer is waited for */
    // The stuck transfer will not clear its own busy bit, so the test does it; otherwise this call
    // would be refused like the one before.
    chip.set_mem32(zsim::INTERNAL, record().dma_block + 12, 0);
    EXPECT_EQ(ZV_OK, ZV_HostCommand(ZV_CMD_DMA, &dma));
}

TEST_F(HostCommand, DmaRefusals)
{
    struct Case {
        ZV_cmd_dma dma;
        ZV_U32 code;
        const char *function;
    };
    const Case cases[] = {
        {{0, 4, 1, 2, 3}, ZV_ERR_BAD_BUS_NUMBER, "ZVI_DmaHostCmd"},
        {{0, 255, 1, 2, 3}, ZV_ERR_BAD_BUS_NUMBER, "ZVI_DmaHostCmd"},
        {{1, 0, 1, 2, 3}, ZV_ERR_ZELVANE, "ZVI_DmaHostCmd"}, /* one chip */
    };
    for (const Case &c : cases) {
        // The table is const and the call takes a pointer to a record it may write, so each row is
        // copied first.
        ZV_cmd_dma dma = c.dma;
        EXPECT_EQ(host_cmd_status_of(c.code), ZV_HostCommand(ZV_CMD_DMA, &dma)) << int(c.dma.chip) << " " << int(c.dma.bus);
        EXPECT_EQ(c.function, raised().last().function);
    }
    EXPECT_TRUE(tgu().host_commands().empty());
    // The refusal comes before the block is marked busy. A bit left set here would make the next
    // DMA wait for a transfer that never began.
    EXPECT_EQ(0u, dma_control());
    EXPECT_TRUE(lock_free());
}

/* ---- ZV_HostCommand --------------------------------------------------------------------- */

TEST_F(HostCommand, RawCommandGoesToTheChipsPair)
{
    ZV_hostcmd cmd{0, 0x0ABC, 0x1234};
    ASSERT_EQ(ZV_OK, ZV_HostCommand(ZV_CMD_HOST_CMD, &cmd));
    ASSERT_EQ(1u, tgu().host_commands().size());
    EXPECT_EQ(0x1234u, tgu().host_commands()[0].data);
    EXPECT_EQ(0x80000ABCu, tgu().host_commands()[0].command);

    cmd.chip = 2;
    // ZV_HostCommand rejects the chip itself, with its own code. Calling ZVI_HostCommand directly
    // for a chip without a record gives ZV_ERR_ZDRV instead.
    EXPECT_EQ(host_cmd_status_of(ZV_ERR_ZELVANE), ZV_HostCommand(ZV_CMD_HOST_CMD, &cmd));
    EXPECT_EQ("ZV_HostCommand", raised().last().function);
    EXPECT_EQ(1u, tgu().host_commands().size());
}

TEST_F(HostCommand, RefusalsLeaveTheLockFree)
{
    const ZV_handle rx = zvi::handle_make(ZVI_HANDLE_RX_CHANNEL, 21, 0, 5);
    const ZV_handle port = zvi::handle_make(ZVI_HANDLE_PORT, 3, 0, 20);
    ZV_handle rx_record[2] = {rx, 0};
    ZV_handle port_record[2] = {port, 0};
    struct Case {
        ZV_U32 command;
        void *record;
        ZV_U32 code;
    };
    // These are all turned away by ZV_HostCommand itself: command numbers it does not know,
    // handles that do not suit the command, and null records.
    const Case cases[] = {
        {16, rx_record, ZV_ERR_CMD_UNKNOWN},
        {31, rx_record, ZV_ERR_CMD_UNKNOWN},
        {ZV_CMD_HSPI_FIFO_PUT, rx_record, ZV_ERR_HANDLE},
        {ZV_CMD_HSPI_FIFO_FLUSH, port_record, ZV_ERR_HANDLE},
        {ZV_CMD_DMA, nullptr, ZV_ERR_NULL_PTR},
        {ZV_CMD_ENET_RX_RESTART, nullptr, ZV_ERR_NULL_PTR},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(host_cmd_status_of(c.code), ZV_HostCommand(static_cast<ZV_command>(c.command), c.record)) << c.command;
        EXPECT_EQ("ZV_HostCommand", raised().last().function);
        EXPECT_TRUE(lock_free()) << c.command;
    }
    EXPECT_TRUE(tgu().host_commands().empty());
    // No polls at all means that the refusal comes even before the wait for an earlier command.
    EXPECT_EQ(0u, tgu().host_command_polls());
}

TEST_F(HostCommand, EveryModuleCommandReachesABuiltRow)
{
    /* On the real table no module command is left to the core's own refusal: a row takes each one
       (and refuses this record for its own reasons: its handles name nothing). The record is as large
       as any command's. */
    ZV_handle record[64] = {zvi::handle_make(ZVI_HANDLE_TX_CHANNEL, 21, 0, 5), 1, 2, 3};
    for (ZV_U32 c : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 10u, 11u, 12u, 13u, 14u, 15u}) {
        // Needed on each pass, as the check below looks at the last error raised and must not see
        // one from the previous command.
        raised().clear();
        const ZV_status s = ZV_HostCommand(static_cast<ZV_command>(c), record);
        // Fails only if the status is ZV_ERR_UNIMPLEMENTED and ZV_HostCommand was the one to raise
        // it. Another status, or the same one raised by a module's own function, shows that a row
        // was reached. The empty() test keeps last() from being called with nothing raised.
        EXPECT_FALSE(s == host_cmd_status_of(ZV_ERR_UNIMPLEMENTED) && !raised().empty() &&
                     raised().last().function == std::string("ZV_HostCommand"))
            << c;
    }
    EXPECT_TRUE(lock_free());
}

class HostCommandBeforeCommit : public SystemTest {};

TEST_F(HostCommandBeforeCommit, NeedsTheSystemCommitted)
{
    ZV_hostcmd cmd{0, 1, 2};
    EXPECT_EQ(host_cmd_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_HostCommand(ZV_CMD_HOST_CMD, &cmd));
    ASSERT_TRUE(sys_init(default_context())) << std::hex << status();
    // sys_init alone does not change the answer; the state check opens only with the commit.
    EXPECT_EQ(host_cmd_status_of(ZV_ERR_INCORRECT_REGISTRY_STATE), ZV_HostCommand(ZV_CMD_HOST_CMD, &cmd));
    /* Before the commit the record waits for its pair and blocks. */
    const ZVI_host_cmd_record *r = zvi::find<zvi::slot::HostCmd>(0);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(ZVI_HOST_CMD_TGU_UNSET, r->tgu);
    // The inner call does not report the registry state as ZV_HostCommand does; here the unset
    // pair is what stops it.
    EXPECT_EQ(host_cmd_status_of(ZV_ERR_ZDRV), ZVI_HostCommand(0, 1, 2));
}

} // namespace
