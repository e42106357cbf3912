// The PTP timestamp units and the clock-recovery DCOs on the simulated
// registers: unit and DCO checks, the fields each writer composes (masked to
// their widths), the order of the DCO init, the TDI timestamp source, the
// readers and the displays.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "hardware/zelvane3/zvi_hw_clock_rec.h"
#include "hardware/zelvane3/zvi_hw_ptp.h"
#include "hw_device_fixture.h"
#include "zsim_clock_rec.h"
#include "zsim_global_ts.h"

namespace {

constexpr ZV_U32 kPtp = 0x25580;                 /* the units' block */
constexpr ZV_U32 kGroup = kPtp + 0x10;           /* unit 1's group; unit 2's at + 0x48 */
// Units count from 1. The 1PPS register of unit 2 is 0x25590 + 0x48 + 0x44 = 0x2561C.
constexpr ZV_U32 group(ZV_U32 unit, ZV_U32 off) { return kGroup + 0x48 * (unit - 1) + off; }
// A unit has two words here, control and, at + 4, the fraction: unit 2's are 0x25588 and 0x2558C.
constexpr ZV_U32 dco_control(ZV_U32 unit) { return kPtp + 8 * (unit - 1); }
constexpr ZV_U32 kPps = 0x44, kCommand = 0x08, kTimeHigh = 0x10, kMatchLow = 0x2C, kMaskHigh = 0x40;

ZV_status ptp_err(ZV_U32 code) { return hw_device_status_of(code); }

class PtpUnits : public HwDeviceTest {
protected:
    zsim::GlobalTimeStamp &ts() { return chip.block<zsim::GlobalTimeStamp>(); }
    /* The register writes of the PTP block since the last clear. */
    std::vector<zsim::Access> ptp_writes()
    {
        // The window of 0xA0 bytes ends at 0x25620, just past the last word of unit 2's group, so
        // both control pairs and both groups are covered.
        std::vector<zsim::Access> out;
        for (const zsim::Access &a : chip.writes())
            if (a.bus == zsim::REGISTERS && a.offset >= kPtp && a.offset < kPtp + 0xA0)
                out.push_back(a);
        return out;
    }
};

TEST_F(PtpUnits, OnlyUnitsOneAndTwoAreServedAndARefusalWritesNothing)
{
    ZV_U16 high = 0;
    ZV_U32 word = 0, low = 0;
    // The other arguments are ones the calls accept, so the unit number alone can cause the
    // refusal. 0 and 3 are the neighbours of the valid range.
    const std::vector<std::function<ZV_status(ZV_U32)>> calls = {
        [](ZV_U32 u) { return ZVI_HwPTP1PPSWidthSet(0, u, 1000); },
        [](ZV_U32 u) { return ZVI_HwPTPTSMatchMaskSet(0, u, 1, 2, 3, 4, 5, 6); },
        [](ZV_U32 u) { return ZVI_HwPTPGlobalDCOClockSet(0, u, 1, 0, 0, 10, 0, 0, 0, 0); },
        [](ZV_U32 u) { return ZVI_HwPTPDCODividerSet(0, u, 10, 0); },
        [](ZV_U32 u) { return ZVI_HwPTPTimestampControl(0, u, 1, 0, 0, 0); },
        [&](ZV_U32 u) { return ZVI_HwPTPTimestampControlDone(0, u, &word); },
        [&](ZV_U32 u) { return ZVI_HwPTPTSRead(0, u, &high, &word, &low); },
    };
    for (std::size_t i = 0; i < calls.size(); i++)
        for (ZV_U32 unit : {0u, 3u})
            EXPECT_EQ(ptp_err(ZV_ERR_PTP_CLOCK_DOMAIN_ID), calls[i](unit)) << "call " << i << " unit " << unit;
    EXPECT_TRUE(ptp_writes().empty());
}

TEST_F(PtpUnits, OnePpsWidth)
{
    struct Case {
        ZV_U32 width;
        ZV_status status;
        ZV_U32 reg;
    };
    // The register takes 2 * width + 1, so 1 gives 3 and 999999999 gives 1999999999. Widths 0 and
    // 500000000 are stored as 0, and 1000000000 is refused with the seeded 0x1234 left in place.
    const Case cases[] = {
        {999999999, ZV_OK, 1999999999},  {1, ZV_OK, 3},        {0, ZV_OK, 0},
        {500000000, ZV_OK, 0},           {1000000000, ptp_err(ZV_ERR_PTP_1PPS_WIDTH_VAL), 0x1234},
    };
    for (const Case &c : cases) {
        // Both units are seeded anew for every case, so a refused width shows as 0x1234 and not as
        // the result of the case before.
        chip.poke(zsim::REGISTERS, group(1, kPps), 0x1234);
        chip.poke(zsim::REGISTERS, group(2, kPps), 0x1234);
        EXPECT_EQ(c.status, ZVI_HwPTP1PPSWidthSet(0, 2, c.width)) << c.width;
        EXPECT_EQ(c.reg, chip.peek(zsim::REGISTERS, group(2, kPps))) << c.width;
        EXPECT_EQ(0x1234u, chip.peek(zsim::REGISTERS, group(1, kPps))) << "unit 1 untouched";
    }
}

TEST_F(PtpUnits, DividersOfUnitTwoKeepItsControlBitsAndLeaveUnitOneAlone)
{
    chip.poke(zsim::REGISTERS, dco_control(1), 0xABCD1111);
    chip.poke(zsim::REGISTERS, dco_control(2), 0x93F02222);
    chip.poke(zsim::REGISTERS, dco_control(1) + 4, 0x5555);
    struct Case {
        ZV_U16 integer;
        ZV_U32 fraction;
        ZV_status status;
    };
    // An integer part of 0 is refused with or without a fraction, and 1 is accepted only with a
    // fraction of 0. The refused rows come first, while the registers still hold their seeds.
    const Case cases[] = {
        {0, 0, ptp_err(ZV_ERR_PTP_DCO_VALUE)}, {0, 7, ptp_err(ZV_ERR_PTP_DCO_VALUE)},
        {1, 1, ptp_err(ZV_ERR_PTP_DCO_VALUE)}, {1, 0, ZV_OK}, {0xFFFF, 0x80000000u, ZV_OK},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.status, ZVI_HwPTPDCODividerSet(0, 2, c.integer, c.fraction)) << c.integer << "/" << c.fraction;
        if (c.status != ZV_OK)
            continue;
        // The integer part replaces bits 15-0 only: with 1 the word is 0x93F00001, with 0xFFFF it
        // is 0x93F0FFFF.
        EXPECT_EQ(0x93F00000u | c.integer, chip.peek(zsim::REGISTERS, dco_control(2)));
        EXPECT_EQ(c.fraction, chip.peek(zsim::REGISTERS, dco_control(2) + 4));
    }
    EXPECT_EQ(0xABCD1111u, chip.peek(zsim::REGISTERS, dco_control(1)));
    EXPECT_EQ(0x5555u, chip.peek(zsim::REGISTERS, dco_control(1) + 4));
}

TEST_F(PtpUnits, GlobalDcoClockComposesTheControlWordAndEnablesItLast)
{
    /* Unit 1's control word is the global time-stamp register: its
       selection bits 23-16 stay. */
    chip.poke(zsim::REGISTERS, dco_control(1), 0x7EA5FFFF);
    // Cleared so that the five writes counted below belong to this call alone.
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_HwPTPGlobalDCOClockSet(0, 1, 5, 2, 3, 0x1234, 0x9999, 0xBEEF, 0x1200, 0));
    const std::vector<zsim::Access> w = ptp_writes();
    ASSERT_EQ(5u, w.size());
    EXPECT_EQ(dco_control(1), w[0].offset);
    // From the top: bit 31 is 1, bits 30-28 hold 3, bits 27-25 hold 5, bit 24 is still 0, bits
    // 23-16 keep 0xA5 and bits 15-0 take 0x1234. The old top byte 0x7E is gone.
    EXPECT_EQ(0xBAA51234u, w[0].value) << "mode 2 (bit 31), clock mode 3, source 5, kept bits, divider";
    EXPECT_EQ(dco_control(1) + 4, w[1].offset);
    EXPECT_EQ(0x9999u, w[1].value);
    EXPECT_EQ(group(1, 0x00), w[2].offset);
    EXPECT_EQ(0xBEEFu, w[2].value);
    EXPECT_EQ(group(1, 0x04), w[3].offset);
    EXPECT_EQ(0x12u, w[3].value) << "the second parameter / 256";
    EXPECT_EQ(dco_control(1), w[4].offset);
    // Only bit 24 differs from the first write. Fraction and parameters are in place before it is
    // set, so the DCO does not start on a half-written setup.
    EXPECT_EQ(0xBBA51234u, w[4].value) << "enabled last";

    /* Fields are masked: clock mode 8 and source 9 spill nowhere. */
    chip.poke(zsim::REGISTERS, dco_control(2), 0);
    ASSERT_EQ(ZV_OK, ZVI_HwPTPGlobalDCOClockSet(0, 2, 9, 1, 8, 2, 0, 0, 0, 0));
    // Source 9 is cut to 1 (0x02000000) and clock mode 8 to 0; with the enable bit 0x01000000 and
    // divider 2 this makes 0x03000002.
    EXPECT_EQ(0x03000002u, chip.peek(zsim::REGISTERS, dco_control(2)));
}

TEST_F(PtpUnits, GlobalDcoClockBypassAndDividerChecks)
{
    // Source 7 cannot be bypassed, even with dividers that would pass. The next two calls show the
    // divider rule of ZVI_HwPTPDCODividerSet holding here when there is no bypass.
    EXPECT_EQ(ptp_err(ZV_ERR_PTP_DCO_CANT_BYPASS_SYSTEM), ZVI_HwPTPGlobalDCOClockSet(0, 1, 7, 0, 0, 5, 5, 0, 0, 1));
    EXPECT_EQ(ptp_err(ZV_ERR_PTP_DCO_VALUE), ZVI_HwPTPGlobalDCOClockSet(0, 1, 1, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(ptp_err(ZV_ERR_PTP_DCO_VALUE), ZVI_HwPTPGlobalDCOClockSet(0, 1, 1, 0, 0, 1, 1, 0, 0, 0));
    EXPECT_TRUE(ptp_writes().empty());
    /* A bypass takes the dividers as 0, whatever is given. */
    chip.poke(zsim::REGISTERS, dco_control(2) + 4, 0x77);
    ASSERT_EQ(ZV_OK, ZVI_HwPTPGlobalDCOClockSet(0, 2, 6, 0, 0, 0x55, 0x66, 0, 0, 1));
    // Source 6 in bits 27-25 is 0x0C000000 and the enable bit adds 0x01000000; the given 0x55 and
    // 0x66 appear nowhere.
    EXPECT_EQ(0x0D000000u, chip.peek(zsim::REGISTERS, dco_control(2)));
    EXPECT_EQ(0u, chip.peek(zsim::REGISTERS, dco_control(2) + 4));
}

TEST_F(PtpUnits, TimestampControlCommandsDoneAndCapture)
{
    // Pairs of the caller's kind and the command word it turns into. The two numberings differ, so
    // passing the kind straight through would fail on the first pair.
    const std::pair<ZV_U32, ZV_U32> commands[] = {{1, 3}, {2, 7}, {3, 1}, {4, 2}};
    for (auto [kind, command] : commands) {
        ASSERT_EQ(ZV_OK, ZVI_HwPTPTimestampControl(0, 2, kind, 0xABCD, 0x11111111, 0x22222222)) << kind;
        EXPECT_EQ(command, ts().unit_word(2, kCommand)) << kind;
    }
    EXPECT_EQ(0xABCDu, ts().unit_word(2, kTimeHigh));
    EXPECT_EQ(0x11111111u, ts().unit_word(2, kTimeHigh + 4));
    EXPECT_EQ(0x22222222u, ts().unit_word(2, kTimeHigh + 8));
    // Starts as 7 so that a call which left the output alone would be noticed.
    ZV_U32 done = 7;
    ASSERT_EQ(ZV_OK, ZVI_HwPTPTimestampControlDone(0, 2, &done));
    EXPECT_EQ(1u, done);

    chip.clear_writes();
    // 0 and 5 lie just outside the valid kinds 1-4. The kind has to be checked before the time
    // words go out, since no register of the block may be written.
    for (ZV_U32 kind : {0u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(ptp_err(ZV_ERR_UNSUPPORTED_COMMAND), ZVI_HwPTPTimestampControl(0, 1, kind, 1, 2, 3)) << kind;
    EXPECT_TRUE(ptp_writes().empty());

    // The control call returns ZV_OK although the command stays pending: it does not wait for
    // completion, which the caller has to ask for with ZVI_HwPTPTimestampControlDone.
    ts().set_command_done(false);
    ASSERT_EQ(ZV_OK, ZVI_HwPTPTimestampControl(0, 1, 1, 0, 0, 0));
    ASSERT_EQ(ZV_OK, ZVI_HwPTPTimestampControlDone(0, 1, &done));
    EXPECT_EQ(0u, done);

    // The high word is given 17 bits, of which the reader passes on the low 16: 0x1FEDC becomes
    // 0xFEDC.
    ts().set_captured(1, 0x1FEDC, 0x01020304, 0x05060708);
    ZV_U16 high = 0;
    ZV_U32 middle = 0, low = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwPTPTSRead(0, 1, &high, &middle, &low));
    EXPECT_EQ(0xFEDC, high);
    EXPECT_EQ(0x01020304u, middle);
    EXPECT_EQ(0x05060708u, low);
    EXPECT_EQ(ptp_err(ZV_ERR_NULL_PTR), ZVI_HwPTPTSRead(0, 1, &high, nullptr, &low));
}

TEST_F(PtpUnits, MatchAndMaskRegisters)
{
    ASSERT_EQ(ZV_OK, ZVI_HwPTPTSMatchMaskSet(0, 2, 0x1111, 0x22222222, 0x33333333, 0x4444, 0x55555555, 0x66666666));
    // The call takes match and then mask, high word first, but the registers run low word first.
    // The last index, 5, lands on 0x2C + 20 = 0x40, which is kMaskHigh.
    const ZV_U32 expected[] = {0x33333333, 0x22222222, 0x1111, 0x66666666, 0x55555555, 0x4444};
    for (ZV_U32 i = 0; i < 6; i++)
        EXPECT_EQ(expected[i], ts().unit_word(2, kMatchLow + 4 * i)) << i;
    EXPECT_EQ(0u, ts().unit_word(1, kMaskHigh));
}

/* ---- clock-recovery DCOs ---- */

class ClockRecDcos : public HwDeviceTest {
protected:
    zsim::ClockRecDcos &dcos() { return chip.block<zsim::ClockRecDcos>(); }
};

TEST_F(ClockRecDcos, ChecksRefuseInTheirOrder)
{
    struct Case {
        ZV_U32 delay, source, sync, active, fifo;
        ZV_U32 code;
    };
    // The first row breaks every limit and each further row repairs one more field, so the code
    // returned shows which check comes next. The largest accepted values are 3, 5, 1, 1, 1; a code
    // of 0 stands for ZV_OK.
    const Case dco[] = {
        {4, 6, 2, 2, 2, ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY},    {3, 6, 2, 2, 2, ZV_ERR_CLOCK_REC_DCO_CLK_SOURCE},
        {3, 5, 2, 2, 2, ZV_ERR_CLOCK_REC_DCO_SYNC_MODE},     {3, 5, 1, 2, 2, ZV_ERR_CLOCK_REC_DCO_SYNC_ACTIVE_MODE},
        {3, 5, 1, 1, 2, ZV_ERR_CLOCK_REC_DCO_FIFO_SIZE},     {3, 5, 1, 1, 1, 0},
    };
    for (const Case &c : dco)
        EXPECT_EQ(c.code ? ptp_err(c.code) : ZV_status{ZV_OK}, ZVI_HwClockRecDcoCheck(c.delay, c.source, c.sync, c.active, c.fifo))
            << c.code;
    struct Direct {
        ZV_U8 sync, active;
        ZV_U32 id;
        ZV_U8 mode, framed;
        ZV_U32 code;
    };
    // Here the order of checks is not that of the parameters: id, mode and framed are tested
    // before sync mode and sync active.
    const Direct direct[] = {
        {2, 2, 16, 2, 2, ZV_ERR_CLOCK_REC_DCO_ID},        {2, 2, 15, 2, 2, ZV_ERR_CLOCK_REC_DCO_MODE},
        {2, 2, 15, 1, 2, ZV_ERR_CLOCK_REC_DCO_FRAMED},    {2, 2, 15, 1, 1, ZV_ERR_CLOCK_REC_DCO_SYNC_MODE},
        {1, 2, 15, 1, 1, ZV_ERR_CLOCK_REC_DCO_SYNC_ACTIVE_MODE}, {1, 1, 15, 1, 1, 0},
    };
    for (const Direct &c : direct)
        EXPECT_EQ(c.code ? ptp_err(c.code) : ZV_status{ZV_OK}, ZVI_HwClockRecDcoDirectCheck(c.sync, c.active, c.id, c.mode, c.framed))
            << c.code;
    EXPECT_EQ(ptp_err(ZV_ERR_CLOCK_REC_DCO_SYNC_DELAY), ZVI_HwClockRecDcoGlobalDirectCheck(4, 6));
    EXPECT_EQ(ptp_err(ZV_ERR_CLOCK_REC_DCO_CLK_SOURCE), ZVI_HwClockRecDcoGlobalDirectCheck(0, 6));
    EXPECT_EQ(ZV_OK, ZVI_HwTdiClockSourceCheck(7));
    EXPECT_EQ(ptp_err(ZV_ERR_GLOBAL_TS_TDI_SOURCE), ZVI_HwTdiClockSourceCheck(8));
}

TEST_F(ClockRecDcos, InitWritesTheClockSelectFirstAndStartsTheDcoLast)
{
    const ZV_U32 image = 0x0398FFF0; /* clock select 3, FIFO size 1, mode 1, sync mode 1 */
    ASSERT_EQ(ZV_OK, ZVI_HwClockRecDcoInit(0, 3, image, 0x12345678, 0xABCD));
    using W = zsim::ClockRecDcos;
    // Rows are DCO, register and value. The clock select goes out alone first, then the full image
    // with bit 31 still 0, the fraction and the divider; bit 31 is set once all of them are in
    // place.
    const std::vector<std::tuple<unsigned, ZV_U32, ZV_U32>> expected = {
        {3, W::CONTROL, 0x03000000}, {3, W::CONTROL, image},          {3, W::FRACTION, 0x12345678},
        {3, W::CLOCK_DIVIDER, 0xABCD}, {3, W::CONTROL, image | 0x80000000u},
    };
    std::vector<std::tuple<unsigned, ZV_U32, ZV_U32>> got;
    for (const W::Write &w : dcos().writes())
        got.emplace_back(w.dco, w.off, w.value);
    // Comparing the whole list also catches an extra write or a changed order, which reading back
    // the final registers would miss.
    EXPECT_EQ(expected, got);
}

TEST_F(ClockRecDcos, ClearedDcoReadsBackAndIdSixteenIsRefusedEverywhere)
{
    // 15 is the highest valid id. The image has the enable bit and many fields set, so that the
    // clear has something to remove.
    ASSERT_EQ(ZV_OK, ZVI_HwClockRecDcoInit(0, 15, 0x81FF0010, 9, 9));
    dcos().set_events(15, 0xFFFFFFF5);
    ASSERT_EQ(ZV_OK, ZVI_HwClockRecDcoClear(0, 15));
    ZV_clock_rec_tdi_dco_hw_reg regs{};
    ASSERT_EQ(ZV_OK, ZVI_HwClockRecTdiDcoRegDispatch(0, 15, &regs));
    // A cleared DCO is not all zero: clock select 5 remains in bits 26-24, while the enable bit
    // and the other fields are 0.
    EXPECT_EQ(0x5000000u, regs.control);
    EXPECT_EQ(0u, regs.fraction);
    EXPECT_EQ(9u, regs.clock_divider) << "the clock divider has its own clear";
    EXPECT_EQ(5u, regs.fifo_events) << "low 4 bits";
    ASSERT_EQ(ZV_OK, ZVI_HwClockRecTsClkDivClear(0, 15));
    ZV_U32 events = 0;
    ASSERT_EQ(ZV_OK, ZVI_HwClockRecTdiEventsDispatch(0, 15, &events));
    EXPECT_EQ(5u, events);
    EXPECT_EQ(0u, dcos().reg(15, zsim::ClockRecDcos::CLOCK_DIVIDER));

    dcos().clear_writes();
    const ZV_status id = ptp_err(ZV_ERR_CLOCK_REC_DCO_ID);
    EXPECT_EQ(id, ZVI_HwClockRecDcoInit(0, 16, 0, 0, 0));
    EXPECT_EQ(id, ZVI_HwClockRecDcoClear(0, 16));
    EXPECT_EQ(id, ZVI_HwClockRecTsClkDivClear(0, 16));
    EXPECT_EQ(id, ZVI_HwClockRecTdiDcoRegDispatch(0, 16, &regs));
    EXPECT_EQ(id, ZVI_HwClockRecTdiEventsDispatch(0, 16, &events));
    // This one returns an address and no status, so a bad id is reported by a special value that
    // callers must compare against.
    EXPECT_EQ(ZVI_CLOCK_REC_NO_BASE, ZVI_HwClockRecDcoGetBase(0, 16));
    EXPECT_TRUE(dcos().writes().empty());
    // The PTP block follows directly after DCO 15, so an id that slipped through would overwrite
    // the control word of PTP unit 1.
    EXPECT_EQ(0u, chip.peek(zsim::REGISTERS, 0x25580) & 0xFFFF) << "id 16 would be here";
}

TEST_F(ClockRecDcos, SettersChangeOneMaskedField)
{
    struct Case {
        void (*set)(ZV_U32, ZV_U32 *);
        ZV_U32 value;
        ZV_U32 expected; /* from an image of 0x5A5A5A5A */
    };
    // Values too wide for a field are cut: sync delay 5 becomes 1 in bits 22-21 and clock select 9
    // becomes 1 in bits 26-24. Sync mode 1 and sync active 0 leave the image as it was because
    // bits 19 and 18 already hold them.
    const Case cases[] = {
        {ZVI_HwClockRecDcoSetMode, 0, 0x5A4A5A5A},        {ZVI_HwClockRecDcoSetFramed, 3, 0x5A5B5A5A},
        {ZVI_HwClockRecDcoSetSyncMode, 1, 0x5A5A5A5A},    {ZVI_HwClockRecDcoSetSyncActive, 0, 0x5A5A5A5A},
        {ZVI_HwClockRecDcoSetFifoSize, 1, 0x5ADA5A5A},    {ZVI_HwClockRecDcoSetSyncDelay, 5, 0x5A3A5A5A},
        {ZVI_HwClockRecDcoSetClockSelect, 9, 0x595A5A5A}, {ZVI_HwClockRecDcoSetNominalInt, 0xFFFF, 0x5A5A0000},
        {ZVI_HwClockRecTsSetClockDivider, 0x1FFFF, 0x5A5AFFFF},
    };
    for (std::size_t i = 0; i < std::size(cases); i++) {
        ZV_U32 image = 0x5A5A5A5A;
        cases[i].set(cases[i].value, &image);
        EXPECT_EQ(cases[i].expected, image) << i;
    }
    ZV_U32 image = 0;
    ZVI_HwClockRecDcoSetClkOutEn(&image);
    ZVI_HwClockRecDcoSetEnableOn(&image);
    // Clock output enable is bit 17 and the DCO enable is bit 31; switching the latter off must
    // leave the former set.
    EXPECT_EQ(0x80020000u, image);
    ZVI_HwClockRecDcoSetEnableOff(&image);
    EXPECT_EQ(0x00020000u, image);
    image = 0xFFFFFFFF;
    ZVI_TdiTsSourceSet(&image, 8);
    EXPECT_EQ(0xFFF1FFFFu, image) << "source masked to 0, strobe set";
}

TEST_F(ClockRecDcos, TdiTimestampSourceLandsInBits19To17ThenTheStrobe)
{
    chip.poke(zsim::REGISTERS, 0x25580, 0x00BF0000); /* the engines' selection in 23-20, an old strobe */
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_HwTdiTsClockSet(0, 7));
    ASSERT_EQ(ZV_OK, ZVI_HwTdiTsClockSet(0, 8));
    // Each call writes twice, the source with bit 16 at 0 and then the same word with bit 16 at 1,
    // so the strobe changes even if it was left set. Source 7 gives 0x000E0000, and 0xB in bits
    // 23-20 is kept throughout.
    EXPECT_EQ((std::vector<ZV_U32>{0x00BE0000, 0x00BF0000, 0x00B00000, 0x00B10000}),
              chip.block<zsim::GlobalTimeStamp>().writes())
        << "8 is masked to 0: it reaches no other field";
}

TEST_F(ClockRecDcos, Displays)
{
    // The control word decodes to enable 1, clock select 5 and integer part 0x1234. The test looks
    // for the labels only, not for the printed values.
    const ZV_clock_rec_tdi_dco_hw_reg regs{0x85001234, 7, 8, {0, 0}, 0xA};
    testing::internal::CaptureStdout();
    ZVI_HwClockRecTdiDcoRegDisplay(0, &regs);
    const ZV_U32 events = 0x9;
    // Direction 2 has only bit 1 set, so the receive part is printed and the transmit heading must
    // be absent.
    ZVI_HwClockRecTdiEventsDisplay(0, &events, 2);
    const std::string text = testing::internal::GetCapturedStdout();
    for (const char *s : {"TDI DCO HW REGISTERS", "Control register", "Enable", "DCO Clock Source", "Integer Divisor",
                          "Fractional Divisor register", "Clock divider register", "FIFO evets register",
                          "RX TDI TIMESTAMP FIFO STATUS", "RX TIMESTAMP Underrun event"})
        EXPECT_NE(std::string::npos, text.find(s)) << s;
    EXPECT_EQ(std::string::npos, text.find("TX TDI TIMESTAMP")) << "direction bit 0 clear";
}

} // namespace
