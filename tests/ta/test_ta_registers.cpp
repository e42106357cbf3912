// The thread arbiter's accessors at run time and at release: base registers,
// order entries, the device-map entries of virtual buses 32-54, the 64-bit
// timer, TRS status and the order monitor.
#include <gtest/gtest.h>

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "ta_fixture.h"
#include "zvl_access.h"

namespace {

using TA = zsim::ThreadArbiter;

class TaRegisters : public TaTest {
protected:
    ZV_U32 word_at(ZV_U32 off) { return chip.peek(zsim::REGISTERS, TA::kBase + off); }
    void poke_at(ZV_U32 off, ZV_U32 v) { chip.poke(zsim::REGISTERS, TA::kBase + off, v); }
};

TEST_F(TaRegisters, BaseRegistersDirectlyAndAsTheFirmwareSeesThem)
{
    EXPECT_EQ(ZV_OK, ZVI_TaRegisterBSet(regs(), 511, 0x20000016));
    EXPECT_EQ(0x20000016u, ta().base_reg(511));
    /* Read back without the bus code while master mode is set. */
    EXPECT_EQ(0x20000010u, ZVI_TaRegisterBGet(0, regs(), 511));
    record()->master_mode = 0;
    EXPECT_EQ(0x20000016u, ZVI_TaRegisterBGet(0, regs(), 511));

    /* Nothing beyond the 512: the order entries follow them. */
    chip.clear_writes();
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaRegisterBSet(regs(), 512, 1));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_reg_set_adaptor(0, 512 * 4, 1));
    EXPECT_TRUE(ta_writes().empty());
    EXPECT_EQ(0u, ZVI_TaRegisterBGet(0, regs(), 512));

    /* The adaptor writes register byte_offset / 4. */
    EXPECT_EQ(ZV_OK, ZVI_reg_set_adaptor(0, 265 * 4 + 2, 0x1D000040));
    EXPECT_EQ(0x1D000040u, ta().base_reg(265));
}

/* An order entry is six bits; the other three entries of its word stay. */
TEST_F(TaRegisters, OrderEntryOfASerialIdChangesOnlyItsSixBits)
{
    struct Case {
        ZV_U32 id, value;
        ZV_U32 offset; /* of the word */
        ZV_U32 before, after;
    };
    const Case cases[] = {
        {5, 0, 0x904, 0xFFFFFFFFu, 0xFFC0FFFFu},    /* entry 261: bits 21-16 */
        {4, 0x2A, 0x904, 0x00000000u, 0x2A000000u}, /* entry 260: the top byte */
        {7, 0x7F, 0x904, 0xC0C0C0C0u, 0xC0C0C0FFu}, /* six bits of the value only */
        {127, 0x15, 0x97C, 0x3F3F3F3Fu, 0x3F3F3F15u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        poke_at(c.offset, c.before);
        ZVI_TaRegisterOrderSerialIdSet(regs(), c.id, c.value);
        EXPECT_EQ(c.after, word_at(c.offset));
        EXPECT_EQ(c.value & 0x3F, ta().order_entry(256 + c.id));
        EXPECT_EQ(c.after, ZVI_TaRegisterOrderGet(regs(), 256 + c.id));
    }
    chip.clear_writes();
    ZVI_TaRegisterOrderSerialIdSet(regs(), 128, 0);
    ZVI_TaRegisterOrderSet(regs(), 96, 0);
    EXPECT_TRUE(ta_writes().empty());
    EXPECT_EQ(0u, ZVI_TaRegisterOrderGet(regs(), 384));
}

TEST_F(TaRegisters, DecommitClearsAllOrderEntriesAndNothingElse)
{
    for (ZV_U32 w = 0; w < 96; w++)
        poke_at(0x800 + 4 * w, 0x01020304 + w);
    poke_at(0x7FC, 0xAAAA5555); /* base register 511, before them */
    poke_at(0x980, 0x5555AAAA); /* after them */
    ASSERT_EQ(ZV_OK, ZVI_TaDecommit(0));
    for (ZV_U32 k = 0; k < 384; k++)
        ASSERT_EQ(0u, ta().order_entry(k)) << k;
    EXPECT_EQ(96u, ta_writes().size());
    EXPECT_EQ(0xAAAA5555u, word_at(0x7FC));
    EXPECT_EQ(0x5555AAAAu, word_at(0x980));
}

/* ---- device-map entries of virtual buses 32-54 ------------------------------------- */

class TaDevMap : public TaRegisters {
protected:
    Table table() override
    {
        Table t = default_table();
        t[40] = ZV_bus_bank{5, 0}; /* no bus */
        t[42] = ZV_bus_bank{2, 0};
        return t;
    }
};

TEST_F(TaDevMap, TakesAnEntryForAVirtualBusAndGivesItBack)
{
    poke_at(0xA28, 0xEEEEEEEE); /* entries 40-43 */
    ASSERT_EQ(ZV_OK, ZVI_TaVirtualDevMapSet(0, 40, 41)); /* virtual bus 41: packet bus, code 6 */
    EXPECT_EQ(0xEEEEEEE6u, word_at(0xA28));
    EXPECT_EQ(0xEEEEEEE6u, ZVI_TaRegisterDevMapGet(regs(), 40));
    EXPECT_EQ(1u, record()->reserved[8]);

    struct Case {
        ZV_U32 entry, vbus, code;
    };
    const Case refused[] = {
        {40, 42, ZV_ERR_TA_MASTER_ALREADY_INITIALIZED},
        {41, 40, ZV_ERR_BAD_BUS_NUMBER},
        {31, 41, ZV_ERR_ZDRV}, {55, 41, ZV_ERR_ZDRV},
        {41, 31, ZV_ERR_ZDRV}, {41, 55, ZV_ERR_ZDRV},
    };
    chip.clear_writes();
    for (const Case &c : refused) {
        SCOPED_TRACE(c.entry * 100 + c.vbus);
        raised().clear();
        EXPECT_EQ(status_of(c.code), ZVI_TaVirtualDevMapSet(0, c.entry, c.vbus));
        EXPECT_EQ(std::vector<ZV_U32>{c.code}, raised_codes());
    }
    EXPECT_TRUE(ta_writes().empty());
    EXPECT_EQ(0u, record()->reserved[9]);

    /* Given back, the entry keeps its code until it is taken again. */
    ASSERT_EQ(ZV_OK, ZVI_TaVirtualDevMapClear(0, 40));
    EXPECT_EQ(0u, record()->reserved[8]);
    EXPECT_EQ(6u, ta().dev_map_entry(40));
    ASSERT_EQ(ZV_OK, ZVI_TaVirtualDevMapSet(0, 40, 42)); /* internal bus: code 5 */
    EXPECT_EQ(0xEEEEEEE5u, word_at(0xA28));

    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaVirtualDevMapClear(0, 31));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaVirtualDevMapClear(0, 64));
    ASSERT_EQ(ZV_OK, ZVI_TaVirtualDevMapClear(0, 63));
}

/* ---- the 64-bit timer ----------------------------------------------------------------- */

/* A register bus in front of the simulated one: the first read of the high
   word makes the low word wrap before the next low read, as if the carry
   came between the two. */
struct WrapAfterHigh {
    static inline const ZVL_reg_bus *sim = nullptr;
    static inline uintptr_t high = 0;
    static inline bool armed = false;
    static std::uint32_t read(uintptr_t addr, unsigned width)
    {
        if (armed && addr == high) {
            armed = false;
            zsim::Chip::instance().block<zsim::TimeCounter>().wrap_next_low_read(3);
        }
        return sim->read(addr, width);
    }
    static void write(uintptr_t addr, unsigned width, std::uint32_t value) { sim->write(addr, width, value); }
    static constexpr ZVL_reg_bus bus{read, write};
};

TEST_F(TaRegisters, TheSixtyFourBitTimerIsConsistentAcrossALowWordWrap)
{
    chip.set_cycles_per_read(0); /* the counter stands still between reads */
    timer().set_counter(0x123456789ull);
    EXPECT_EQ(0x23456789u, ZVI_TaRegisterTsTimerGet(regs()));
    EXPECT_EQ(0x123456789ull, ZVI_TaRegisterTs64TimerGet(regs()));

    /* Without a wrap: low, high, low. */
    unsigned low = timer().low_reads(), high = timer().high_reads();
    EXPECT_EQ(0x123456789ull, ZVI_TaRegisterTs64TimerGet(regs()));
    EXPECT_EQ(2u, timer().low_reads() - low);
    EXPECT_EQ(1u, timer().high_reads() - high);

    /* The low word wraps after the high word was read: the high word is read
       again. */
    timer().set_counter(0x5FFFFFFF0ull);
    WrapAfterHigh::sim = zvl_reg_bus;
    WrapAfterHigh::high = regs() + ZVI_TA_REG_TS_HIGH;
    WrapAfterHigh::armed = true;
    ZVL_RegBusInstall(&WrapAfterHigh::bus);
    high = timer().high_reads();
    const ZV_U64 t = ZVI_TaRegisterTs64TimerGet(regs());
    ZVL_RegBusInstall(WrapAfterHigh::sim);
    EXPECT_EQ(0x600000003ull, t);
    EXPECT_EQ(2u, timer().high_reads() - high);

    /* Time runs again for the delays of the release. */
    chip.set_cycles_per_read(zsim::Chip::kDefaultPerRead);
}

TEST_F(TaRegisters, PrescalerStopBitAndValue)
{
    ZVI_TaRegisterTsPrescalerSet(regs(), 1, 8);
    EXPECT_EQ(0x8007u, ZVI_TaRegisterTsPrescalerGet(regs()));
    EXPECT_EQ(0, ZVI_TaIsTsEnable(regs()));
    ZVI_TaRegisterTsPrescalerSet(regs(), 0, 0x8000); /* prescaler - 1 keeps its 15 bits */
    EXPECT_EQ(0x7FFFu, ZVI_TaRegisterTsPrescalerGet(regs()));
    EXPECT_EQ(1, ZVI_TaIsTsEnable(regs()));
    /* The same register the time-stamp counter runs by. */
    EXPECT_EQ(0x7FFFu, chip.peek(zsim::REGISTERS, zsim::TimeCounter::kBase));
}

/* ---- TRS status and the order monitor -------------------------------------------------------- */

TEST_F(TaRegisters, TrsStatusShowsIdleOrBusyInItsLowNibble)
{
    ZVI_TaRegTrsStatBlockInit(regs());
    EXPECT_EQ(64u, ta_writes(0xB00, 0xC00).size());
    EXPECT_EQ(0xAu, ZVI_TaRegisterTrsStatGet(regs(), 0));
    ta().set_idle_code(TA::kIdleF);
    EXPECT_EQ(0xFu, ZVI_TaRegisterTrsStatGet(regs(), 63));

    /* Busy for two polls, then idle; the bits above the nibble are kept. */
    poke_at(0xB14, 0x120);
    ta().idle(5).answer_after(2);
    ta().hold_busy(5);
    EXPECT_EQ(0x120u | TA::kBusyCode, ZVI_TaRegisterTrsStatGet(regs(), 5));
    EXPECT_EQ(0x120u | TA::kBusyCode, ZVI_TaRegisterTrsStatGet(regs(), 5));
    EXPECT_EQ(0x12Fu, ZVI_TaRegisterTrsStatGet(regs(), 5));
    EXPECT_EQ(3u, ta().status_reads(5));

    ta().hold_busy(6); /* by default a busy TRS stays busy */
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(TA::kBusyCode, ZVI_TaRegisterTrsStatGet(regs(), 6) & 0xF);
    EXPECT_EQ(0u, ZVI_TaRegisterTrsStatGet(regs(), 64));
}

TEST_F(TaRegisters, OrderMonitorPrintsBitsElevenToEightOfEveryTrs)
{
    ta().set_order_monitor(3, 0x9);
    ta().set_order_monitor(63, 0xF);
    testing::internal::CaptureStdout();
    ZVI_TaOrderMonitorDisplay(regs());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(0u, out.find("\n----- TA Order monitor -----\n"
                           "1.Order error event has occurred\n"
                           "2.Coherency unlock without previously locking the resource\n"
                           "3.Order lock (or unlock goes to pending) while in coherency\n"
                           "4.Coherency event while the trs is in coherency\n"
                           "\nTRS # | 1234\n"
                           "--------------\n"
                           "    0 | 0000\n"));
    EXPECT_NE(std::string::npos, out.find("\n    3 | 1001\n"));
    EXPECT_NE(std::string::npos, out.find("\n   10 | 0000\n"));
    EXPECT_NE(std::string::npos, out.find("\n   63 | 1111\n"));
    const auto w = ta_writes(0xF24, 0xF28);
    ASSERT_EQ(64u, w.size());
    for (ZV_U32 t = 0; t < 64; t++)
        EXPECT_EQ(t, w[t].value);
}

/* ---- the record's life cycle ------------------------------------------------------------------- */

TEST_F(TaRegisters, InitializeReplacesTheRecordOfAnEarlierSystemInit)
{
    ASSERT_EQ(ZV_OK, ZVI_TaResBSet(record(), 7, 0x20000000));
    record()->reserved[30] = 1;
    ASSERT_EQ(ZV_OK, ZVI_TaInitialize(0)); /* the old record is freed (ASan would tell) */
    EXPECT_EQ(0xF0070005u, ZVI_TaResBGet(record(), 7));
    EXPECT_EQ(0u, record()->reserved[30]);

    EXPECT_EQ(status_of(ZV_ERR_ZELVANE), ZVI_TaInitialize(1)); /* no chip 1 */
    EXPECT_EQ(nullptr, zvi::find<zvi::slot::Ta>(1));
}

class TaBeforeDriverInit : public DriverTest {};

TEST_F(TaBeforeDriverInit, NothingRunsWithoutARegistry)
{
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaInitialize(0));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaCommit(0));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaTrsCommit(0));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaVirtualDevMapSet(0, 40, 40));
    EXPECT_TRUE(chip.writes().empty());
}

} // namespace
