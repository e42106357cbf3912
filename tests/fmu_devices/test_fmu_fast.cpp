// Fast devices and the channel FIFO life cycle: the commit's registers, the
// FIFO a channel gets, its shaping record, set/disable/modify/delete on the
// model, the FIFO-to-channel table, the forwarding-stage words, the drained
// test and the WRED status.
#include <gtest/gtest.h>

#include "fmu_devices_fixture.h"

namespace {

using namespace zvi::fmu;

// Drives a fast device from its create to its channels on the simulated chip. Device creation
// files group requests, the FMU commit serves them, and the device commit writes the group
// registers; only then can a channel take one of the eight FIFOs of the device's L2 group,
// numbered group times 8 plus an offset. Channel calls keep their settings in the FIFO's driver
// record and copy them to the chip, so the tests compare records, model registers and the
// FIFO-to-channel table. Several tests patch group or device records directly to reach a case
// without building it through the driver.
class FmuFastTest : public FmuDevicesTest {
protected:
    // A derived fixture must set late_up_ before it calls this, because the flag is read here.
    // With it set, the caller has to run up() itself once the chip is arranged.
    void SetUp() override
    {
        FmuDevicesTest::SetUp();
        if (!late_up_) {
            ASSERT_TRUE(up()) << std::hex << status();
        }
    }
    /* A fast device with its groups allocated and committed. */
    ZV_handle committed(ZV_U64 rate = kUnlimited)
    {
        // The order matters: the create only files requests, the FMU commit allocates the groups
        // for them, and the device commit then writes those groups to the chip. EXPECT is used
        // because gtest's ASSERT macros need a function that returns void.
        const ZV_handle d = fast_device(0, rate);
        EXPECT_TRUE(fmu_commit());
        EXPECT_EQ(ZV_OK, ZVI_HwFastFlowDeviceCommit(d));
        return d;
    }
    // Group numbers come from the allocation, so tests read them back here instead of assuming
    // one; before the FMU commit there is no allocated group behind the number.
    ZV_U32 l2_of(ZV_handle d) { return fdev(d).l2_group; }
    void check_commit(ZV_U64 rate_limit, bool limited);
    bool late_up_ = false;

    // The weight 5 shows up again as min_divider in a weighted FIFO's record. Static storage lets
    // the case tables hold a pointer to it.
    static constexpr ZV_fmu_shaping_wfq kWfq{5};
};

/* ---- devices ------------------------------------------------------------------------- */

TEST_F(FmuFastTest, CreateFilesOneL1AndOneSingleL2Request)
{
    // No FMU commit is run here, so the counts show what the create files by itself: one L1
    // request and one single L2 request, with no group given yet.
    const ZV_handle d = fast_device(0);
    ZVI_fmu_device &f = fdev(d);
    EXPECT_EQ(ZVI_FMU_NO_MASK, f.mask);
    EXPECT_EQ(0u, f.l1_group);
    EXPECT_EQ(0u, f.l2_group_count);
    ASSERT_EQ(1u, fmu().l1_request_count);
    ASSERT_EQ(1u, fmu().single_l2_request_count);
    // The request lists hold the address of the device's own FMU record, not a copy, so that
    // record has to stay in place while its requests are pending.
    EXPECT_EQ(&f, fmu().l1_requests[0]);
    EXPECT_EQ(&f, fmu().single_l2_requests[0]);
    EXPECT_EQ(0u, fmu().multi_l2_request_count);
}

/* The commit of a fast device on the model: its words, values and the last write. */
void FmuFastTest::check_commit(ZV_U64 rate_limit, bool limited)
{
    const ZV_handle d = fast_device(0, rate_limit);
    ASSERT_TRUE(fmu_commit());
    // Emptied after the FMU commit, so that the last log entry examined below belongs to the
    // device commit.
    model().clear_log();
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowDeviceCommit(d));
    const ZVI_fmu_device &f = fdev(d);
    const ZV_U32 l1 = f.l1_group, l2 = f.l2_group;
    // A group owns eight consecutive FIFOs and the hardware queue is the first of them: group 3
    // gives queue 24.
    EXPECT_EQ(l2 * 8, rec(d).hw_queue);
    EXPECT_EQ(6u, rec(d).tod_kind);
    EXPECT_EQ(l1, rec(d).tod_index);

    // An unlimited device leaves private shaping off and its rate word at zero; a limited one
    // turns it on and needs a real rate word.
    EXPECT_EQ(limited ? 1u : 0u, L1Mode::private_shaping.get(model().l1_field(l1, 0)));
    const ZV_U32 rate = model().l1_field(l1, kL1MinRate);
    if (limited) {
        // The expected word is rebuilt in two steps: the rate selects an increment index, then
        // that entry's bytes times 8 give the bits from which the timer and divider follow. The
        // divider goes into both the load and the divider field.
        ZV_U8 index = 0;
        ASSERT_EQ(ZV_OK, ZVI_FmuIncrementIndexGet(&fmu(), rate_limit, 1, &index));
        ZV_U32 timer = 0, divider = 0;
        ASSERT_EQ(ZV_OK, ZVI_FmuDividersIndexGet(&fmu(), rate_limit, fmu().bsd[index] * 8u, &timer, &divider));
        EXPECT_EQ(RateWord::pack(RateWord::timer(timer), RateWord::load(divider), RateWord::divider(divider)), rate);
        EXPECT_EQ(index, fmu().l1[l1].increment_index);
    } else {
        EXPECT_EQ(0u, rate);
    }
    EXPECT_EQ(60u, LimitWord::limit.get(model().l1_field(l1, kL1MinLimit))); /* 0x1E000 in 2,048-bit units */

    // The parent link is kept twice, in the driver's record and in the chip's mode word, and both
    // must name the same L1 group.
    EXPECT_EQ(ZV_FMU_SHAPING_STRICT, fmu().l2[l2].shaping_type);
    EXPECT_EQ(l1, fmu().l2[l2].parent_l1);
    const ZV_U32 l2mode = model().l2_field(l2, 0);
    EXPECT_EQ(l1, L2Mode::l1_link.get(l2mode));
    EXPECT_EQ(1u, L2Mode::l1_enable.get(l2mode));
    EXPECT_EQ(ZVI_FMU_STRICT, L2Mode::select.get(l2mode));
    EXPECT_EQ(60u, LimitWord::limit.get(model().l2_field(l2, kL2MinLimit)));
    // One bitmap word covers 16 FIFOs, so two groups share it and an odd group sits in the upper
    // byte. Group 5 has FIFOs 40 to 47: word 2, shifted by 8.
    EXPECT_EQ(0xFFu, model().l3_bitmap(kL3Empty, l2 * 8 >> 4) >> ((l2 & 1) ? 8 : 0) & 0xFFu)
        << "the group's FIFOs start empty";
    // The child map has 32 groups to a word, so group 40 is bit 8 of word 1.
    EXPECT_EQ(1u, model().child_map(l1, l2 >> 5) >> (l2 & 31) & 1u);

    /* The L2 group becomes the L1 group's child last of all. */
    const auto &log = model().log();
    // Guards back(), which is undefined on an empty log. The order checked next matters because an
    // L1 group could otherwise select a child whose mode and limit are not yet written.
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().write);
    EXPECT_EQ(zsim::Fmu::kL2 + 0x14, log.back().off);
}

TEST_F(FmuFastTest, CommitOfAnUnlimitedDevice) { check_commit(kUnlimited, false); }
TEST_F(FmuFastTest, CommitOfARateLimitedDevice) { check_commit(100000000ull, true); }

TEST_F(FmuFastTest, CommitRefusals)
{
    zdrv_test::ErrorCapture errors;
    // No device has been planted at this point, so the refusal has to come from the handle itself.
    const ZV_handle klass = zvi::handle_make(ZVI_HANDLE_DEVICE_2, 60, 0, 5 * 256);
    EXPECT_EQ(err(ZV_ERR_ENET_MULTI_CLASS_NOT_SUPPORTED), ZVI_HwFastFlowDeviceCommit(klass));
    const ZV_handle d = fast_device(0);
    /* No FMU commit yet: the L2 group was never allocated. */
    fdev(d).l1_group = 3;
    // With an L1 group number filled in, the absent L2 group is what remains to be refused; the
    // next call takes the L1 group away too.
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFastFlowDeviceCommit(d));
    fdev(d).l1_group = ZVI_FMU_NO_L1;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFastFlowDeviceCommit(d));
}

TEST_F(FmuFastTest, TimeOfDayIsAvailableOnceTheDeviceHasAMaskOrAnL1Group)
{
    // The query reads just the device record and its FMU record, so local ones are enough and no
    // device is planted.
    ZVI_device_record r{};
    EXPECT_EQ(0u, ZVI_DeviceTodIsAvailable(&r)) << "no FMU record";
    ZVI_fmu_device f{};
    r.fmu = &f;
    struct Case {
        ZV_U8 mask;
        ZV_U32 l1;
        ZV_U32 available;
    };
    // Mask 16 together with L1 group 304 stands for having neither; replacing either one is enough
    // for a yes. The last case shows that zeros are real numbers here and do not mean absent.
    for (const Case &c : {Case{16, 304, 0}, Case{16, 5, 1}, Case{3, 304, 1}, Case{0, 0, 1}}) {
        f.mask = c.mask;
        f.l1_group = c.l1;
        // The mask is a byte, so the cast makes a failure print it as a number and not as a
        // character.
        EXPECT_EQ(c.available, ZVI_DeviceTodIsAvailable(&r)) << int(c.mask) << " " << c.l1;
    }
}

TEST_F(FmuFastTest, TcptMarksAreOredIntoTheWords)
{
    const ZV_handle d = committed();
    const ZVI_fmu_device &f = fdev(d);
    // Bit 31 is set beforehand to prove that the call keeps what the word already holds. With L1
    // group 2 the result would be 0x80000220.
    ZV_U32 word = 0x80000000u;
    ZVI_HwFastFlowTcptHwFifoSet(d, &word, 0, 1);
    EXPECT_EQ(0x80000000u | 1u << 5 | f.l1_group << 8, word);
    word = 0;
    // The create leaves a fast device on no mask, so one is planted. The device now has both, and
    // the third argument makes the call use the mask: 4 with 7 shifted by 8 is 0x704.
    fdev(d).mask = 7;
    ZVI_HwFastFlowTcptHwFifoSet(d, &word, 1, 0);
    EXPECT_EQ(4u | 7u << 8, word);
    word = 0x1234;
    ZVI_HwFastFlowTcptHwFifoSet(0x12345678u, &word, 1, 1);
    EXPECT_EQ(0x1234u, word) << "an unknown device leaves the word";

    // Each starting value must survive: 1 becomes 0x21 and 2 becomes 0x802. The FIFO word takes
    // the group's first FIFO shifted by 2, so group 1 gives 3 | 32 = 35.
    ZV_U16 control = 1, flags = 2, fifo = 3;
    ZVI_HwPktGlobalTcptHwFifoSet(0, &rec(d), 0, &control, &flags, &fifo);
    EXPECT_EQ(0x21u, control);
    EXPECT_EQ(0x802u, flags);
    EXPECT_EQ(static_cast<ZV_U16>(3 | (f.l2_group * 8) << 2), fifo);
}

/* ---- channel FIFOs ---------------------------------------------------------------------- */

TEST_F(FmuFastTest, ChannelTakesTheFifoItsGroupGives)
{
    const ZV_handle d = committed();
    const ZV_U32 l2 = l2_of(d);
    struct Case {
        const char *name;
        ZV_U8 mode;
        ZV_U32 fixed;
        ZV_U8 type;
        const void *params;
        ZV_U8 slot;
        ZV_U32 want; /* offset in the group */
        // Zero where the group owns its FIFOs, in software mode or with fixed ones: the channel
        // uses the FIFO but does not claim it.
        ZV_U8 took;  /* the create allocated it */
    };
    const Case cases[] = {
        {"hardware group, weighted: the first free FIFO", ZV_MODE_HW, 0, ZV_FMU_SHAPING_WFQ, &kWfq, 3, 0, 1},
        {"hardware group, strict: the FIFO of its slot", ZV_MODE_HW, 0, ZV_FMU_SHAPING_STRICT, nullptr, 3, 3, 1},
        {"software group: the FIFO of its slot", ZV_MODE_SW, 0, ZV_FMU_SHAPING_STRICT, nullptr, 3, 3, 0},
        {"fixed FIFOs: the FIFO of its slot", ZV_MODE_HW, 1, ZV_FMU_SHAPING_WFQ, &kWfq, 5, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The channels of earlier cases are not deleted, so their FIFO records are cleared by
        // hand; otherwise a leftover allocation could change which FIFO is the first free one.
        for (ZV_U32 k = 0; k < 8; k++)
            l3(l2 * 8 + k) = ZVI_fmu_l3_group{};
        fmu().l2[l2].mode = c.mode;
        fmu().l2[l2].fixed_fifos = c.fixed;
        ZVI_fmu_channel &ch = channel(1, d, c.slot);
        ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&ch, d, c.type, c.params));
        EXPECT_EQ(l2 * 8 + c.want, ch.fifo);
        EXPECT_EQ(ch.fifo, ZVI_HwChannelFifoNumGet(ch.handle));
        EXPECT_EQ(l2, l3(ch.fifo).parent_l2);
        EXPECT_EQ(c.type, l3(ch.fifo).shaping_type);
        EXPECT_EQ(c.took, l3(ch.fifo).allocated) << "the group's own FIFOs are not taken again";
    }
    fmu().l2[l2].mode = ZV_MODE_HW;
    fmu().l2[l2].fixed_fifos = 0;
}

TEST_F(FmuFastTest, StrictAndShapedIsStrictForItsFirstOneOrTwoSlots)
{
    const ZV_handle d = committed();
    const ZV_U32 l2 = l2_of(d);
    fmu().l2[l2].fixed_fifos = 1; /* every slot its own FIFO, whatever the type */
    for (ZV_U32 two : {0u, 1u}) {
        SCOPED_TRACE(two ? "bit 21 set" : "bit 21 clear");
        const ZV_fmu_shaping_strict_and_shaped p{ZV_FMU_SHAPING_WFQ, &kWfq, two ? ZV_FMU_SHAPING_TWO_FIXED_FIFOS : 0};
        for (ZV_U8 slot = 0; slot < 3; slot++) {
            ZVI_fmu_channel &ch = channel(slot, d, slot);
            fmu().l2[l2].channel_count = slot; /* the first channel chose the group's select mode */
            ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&ch, d, ZV_FMU_SHAPING_STRICT_AND_SHAPED, &p));
            // With the flag, slots 0 and 1 are strict and slot 2 is weighted; without it, slot 0
            // alone is strict. The weighted ones carry the nested parameters' weight of 5, the
            // strict ones 0.
            const bool strict = slot < (two ? 2 : 1);
            EXPECT_EQ(strict ? ZV_FMU_SHAPING_STRICT : ZV_FMU_SHAPING_WFQ, l3(ch.fifo).shaping_type) << int(slot);
            EXPECT_EQ(strict ? 0u : 5u, l3(ch.fifo).min_divider);
        }
        EXPECT_EQ(two ? ZVI_FMU_2FIX_6WRR : ZVI_FMU_1FIX_7WRR, fmu().l2[l2].child_select_mode);
        // Back to an empty group, so that the second round's first channel chooses the select mode
        // again.
        fmu().l2[l2].channel_count = 0;
    }
}

TEST_F(FmuFastTest, CommittedAndExcessRecord)
{
    const ZV_handle d = committed();
    struct Case {
        const char *name;
        ZV_fmu_shaping_cir_eir p;
        // The larger of the two rates. It picks the one increment that the FIFO uses, and the
        // committed rate's timer and divider are then worked out against that increment:
        // 100,000,000 with 900,000,000 is indexed by the latter.
        ZV_U64 governing;
        ZV_U8 min_off, max_off;
    };
    const Case cases[] = {
        {"CIR equal to EIR", {200000000, 40000, 0, 200000000, 40000, 0}, 200000000, 0, 0},
        {"EIR above CIR", {100000000, 40000, 0, 900000000, 40000, 0}, 900000000, 0, 0},
        {"zero excess limit", {100000000, 40000, 0, 300000000, 0, 0}, 300000000, 0, 1},
        {"zero committed rate", {0, 40000, 0, 300000000, 40000, 0}, 300000000, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZVI_fmu_channel &ch = channel(2, d);
        ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&ch, d, ZV_FMU_SHAPING_CIR_EIR, &c.p));
        const ZVI_fmu_l3_group &f = l3(ch.fifo);
        ZV_U8 index = 0;
        ASSERT_EQ(ZV_OK, ZVI_FmuIncrementIndexGet(&fmu(), c.governing, 1, &index));
        EXPECT_EQ(index, f.increment_index);
        ZV_U32 timer = 0, divider = 0;
        ASSERT_EQ(ZV_OK, ZVI_FmuDividersIndexGet(&fmu(), c.p.committed_rate, fmu().bsd[index] * 8u, &timer, &divider));
        EXPECT_EQ(timer, f.min_timer);
        EXPECT_EQ(divider, f.min_divider);
        EXPECT_EQ(c.min_off, f.min_off);
        EXPECT_EQ(c.max_off, f.max_off);
        EXPECT_EQ(c.p.committed_limit, f.min_limit);

        model().set(zsim::Fmu::L3Fields, ch.fifo << 4 | kL3MaxLimit, 0x1FF); /* a limit that must stay unless written */
        ASSERT_EQ(ZV_OK, ZVI_FmuChannelSet(0, ch.fifo, 0));
        const ZV_U32 max_limit = LimitWord::limit.get(model().l3_field(ch.fifo, kL3MaxLimit));
        EXPECT_EQ(c.max_off ? 0x1FFu : ZVI_HwFmuCreditLimitUnits(c.p.excess_limit, 1), max_limit);
        // Gives the FIFO back before the next case, since channel() resets the context without
        // releasing what it held.
        ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelDelete(ch.handle));
    }
}

class FmuSlowClockTest : public FmuFastTest {
protected:
    void SetUp() override
    {
        // Must come before the base SetUp, which would otherwise bring the driver up at the
        // default clock. The shaping defaults depend on the clock, so it is changed before up().
        late_up_ = true;
        FmuFastTest::SetUp();
        chip.layout().clock_hz = 250000000;
        ASSERT_TRUE(up()) << std::hex << status();
    }
};

TEST_F(FmuSlowClockTest, LargeIncrementKeepsItsHighBits)
{
    /* At 250 MHz the largest byte default times 8 no longer fits 16 bits. */
    ASSERT_GT(fmu().bsd[7] * 8u, 0xFFFFu);
    const ZV_handle d = committed();
    // A rate high enough to select the last increment, index 7, which is the one that overflows 16
    // bits.
    const ZV_fmu_shaping_cir_eir p{9000000000ull, 40000, 0, 9000000000ull, 40000, 0};
    ZVI_fmu_channel &ch = channel(1, d);
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&ch, d, ZV_FMU_SHAPING_CIR_EIR, &p));
    const ZVI_fmu_l3_group &f = l3(ch.fifo);
    ASSERT_EQ(7u, f.increment_index);
    ZV_U32 timer = 0, divider = 0;
    // The product is passed at full width. An entry of 8192 gives 65536, which would become 0 in
    // 16 bits and yield a different timer and divider.
    ASSERT_EQ(ZV_OK, ZVI_FmuDividersIndexGet(&fmu(), p.committed_rate, fmu().bsd[7] * 8u, &timer, &divider));
    EXPECT_EQ(timer, f.min_timer);
    EXPECT_EQ(divider, f.min_divider);
}

TEST_F(FmuFastTest, CreateRefusals)
{
    const ZV_handle d = committed();
    const ZV_fmu_shaping_wrr wrr{3};
    struct Case {
        const char *name;
        ZV_handle owner;
        ZV_U8 type;
        const void *params;
        ZV_status want;
    };
    ZVI_fmu_channel &ch = channel(4, d);
    const Case cases[] = {
        {"a channel as owner", ch.handle, ZV_FMU_SHAPING_STRICT, nullptr, err(ZV_ERR_ZDRV)},
        {"strict with parameters", d, ZV_FMU_SHAPING_STRICT, &kWfq, err(ZV_ERR_FMU_SHAPING_PARAMS_NOT_NULL)},
        {"round robin", d, ZV_FMU_SHAPING_WRR, &wrr, err(ZV_ERR_UNSUPPORTED)},
        {"type 4", d, 4, nullptr, err(ZV_ERR_BAD_SHAPING_TYPE)},
        {"weighted without parameters", d, ZV_FMU_SHAPING_WFQ, nullptr, err(ZV_ERR_BAD_SHAPING_PARAMS)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zdrv_test::ErrorCapture errors;
        // A refusal must leave the context without a FIFO and all eight of the group's FIFOs free,
        // so the same channel can serve the next case.
        EXPECT_EQ(c.want, ZVI_FmuChannelCreate(&ch, c.owner, c.type, c.params, 0));
        EXPECT_EQ(ZVI_FMU_NO_L3, ch.fifo);
        for (ZV_U32 k = 0; k < 8; k++)
            EXPECT_EQ(0u, l3(l2_of(d) * 8 + k).allocated) << k;
    }
    EXPECT_EQ(ZVI_FMU_NO_L3, ZVI_HwChannelFifoNumGet(d)) << "a device is no channel";
}

TEST_F(FmuFastTest, FailedCreateGivesTheFifoAndItsTableEntryBack)
{
    ASSERT_EQ(ZV_OK, ZVI_HwFmuFifoToChannelNumTableEnable(0));
    const ZV_handle d = committed();
    // Makes the zero entry checked at the end meaningful: the table has to exist before an entry
    // can be shown to have been cleared.
    ASSERT_NE(0u, fmu().fifo_table);
    /* Beyond the largest shaping default: refused after the FIFO was taken. */
    const ZV_fmu_shaping_cir_eir p{40000000000ull, 40000, 0, 0, 0, 0};
    ZVI_fmu_channel &ch = channel(5, d);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_INVALID_RATE_SYSCLOCK_DEPENDED), ZVI_HwFastFlowChannelCreate(&ch, d, ZV_FMU_SHAPING_CIR_EIR, &p));
    EXPECT_EQ(ZVI_FMU_NO_L3, ch.fifo);
    // The first free FIFO is the one the failed create had taken, so its record and its table
    // entry are the ones to check.
    const ZV_U32 first = l2_of(d) * 8;
    EXPECT_EQ(0u, l3(first).allocated);
    EXPECT_EQ(0u, fifo_table_get(fmu(), first));
}

TEST_F(FmuFastTest, TableFollowsCreateModifyAndDelete)
{
    ASSERT_EQ(ZV_OK, ZVI_HwFmuFifoToChannelNumTableEnable(0));
    const ZV_handle d = committed();
    ZVI_fmu_channel &ch = channel(6, d, 2);
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&ch, d, ZV_FMU_SHAPING_WFQ, &kWfq));
    const ZV_U32 fifo = ch.fifo;
    // A table entry is the low 18 bits of the channel handle.
    EXPECT_EQ(ch.handle & 0x3FFFFu, fifo_table_get(fmu(), fifo));
    ASSERT_EQ(ZV_OK, ZVI_FmuChannelSet(0, fifo, 0));
    EXPECT_EQ(0u, put_disabled(fifo));

    const ZV_fmu_shaping_wfq heavier{9};
    // Modify keeps the FIFO and its table entry and writes the new weight to the chip at once, but
    // it blocks puts again, so the channel has to be enabled afterwards.
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelModify(&ch, ZV_FMU_SHAPING_WFQ, &heavier));
    EXPECT_EQ(fifo, ch.fifo);
    EXPECT_EQ(ch.handle & 0x3FFFFu, fifo_table_get(fmu(), fifo));
    EXPECT_EQ(1u, put_disabled(fifo)) << "a modified FIFO waits for the next enable";
    EXPECT_EQ(9u, model().l3_field(fifo, kL3MinRate));

    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelDelete(ch.handle));
    EXPECT_EQ(0u, l3(fifo).allocated);
    EXPECT_EQ(0u, fifo_table_get(fmu(), fifo));
    zdrv_test::ErrorCapture errors;
    // Once the FIFO is released, a second delete, a set and an enable are all refused instead of
    // touching a FIFO that another channel may take.
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFastFlowChannelDelete(ch.handle)) << "deleted once";
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FmuChannelSet(0, fifo, 0));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFastFlowChannelEnable(ch.handle));
}

TEST_F(FmuFastTest, DeleteLeavesAGroupOwnedFifoAllocated)
{
    const ZV_handle d = committed();
    const ZV_U32 l2 = l2_of(d);
    fmu().l2[l2].fixed_fifos = 1;
    // Marks the FIFOs as held by the group itself, so the channel borrows the one of its slot and
    // its delete must leave the mark alone.
    for (ZV_U32 k = 0; k < 8; k++)
        l3(l2 * 8 + k).allocated = 1;
    ZVI_fmu_channel &ch = channel(7, d, 4);
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&ch, d, ZV_FMU_SHAPING_STRICT, nullptr));
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelDelete(ch.handle));
    EXPECT_EQ(1u, l3(l2 * 8 + 4).allocated);
    // Another channel in the same slot. Enable refuses a FIFO that is not allocated, so this would
    // fail if the first delete had cleared the mark.
    ZVI_fmu_channel &next = channel(8, d, 4);
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&next, d, ZV_FMU_SHAPING_STRICT, nullptr));
    EXPECT_EQ(ZV_OK, ZVI_HwFastFlowChannelEnable(next.handle)) << "the slot's FIFO serves the next channel";
}

TEST_F(FmuFastTest, DisableThenEnableRestoresTheSameRegisters)
{
    const ZV_handle d = committed();
    const ZV_fmu_shaping_cir_eir cir{100000000, 40000, 0, 300000000, 60000, 0};
    struct Case {
        const char *name;
        ZV_U8 type;
        const void *params;
    };
    for (const Case &c : {Case{"weighted", ZV_FMU_SHAPING_WFQ, &kWfq}, Case{"committed and excess", ZV_FMU_SHAPING_CIR_EIR, &cir},
                          Case{"strict", ZV_FMU_SHAPING_STRICT, nullptr}}) {
        SCOPED_TRACE(c.name);
        ZVI_fmu_channel &ch = channel(9, d);
        ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&ch, d, c.type, c.params));
        // A threshold planted in the record, so that a nonzero value has to come through both
        // enables.
        l3(ch.fifo).max_threshold = 777;
        ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelEnable(ch.handle));
        // Every FIFO field plus its four bitmap bits, to be compared as a whole after the second
        // enable.
        const std::vector<ZV_U32> enabled = fifo_registers(ch.fifo);

        ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelDisable(ch.handle));
        EXPECT_EQ(1u, put_disabled(ch.fifo));
        EXPECT_EQ(0u, model().l3_field(ch.fifo, kL3MinCredit));
        EXPECT_EQ(0u, model().l3_field(ch.fifo, kL3MaxCredit));
        // Disable overwrites the rate registers, with zeros here and with weight 257 for a
        // weighted FIFO. The real values survive in the FIFO's record, and enable rebuilds the
        // registers from there.
        if (c.type == ZV_FMU_SHAPING_CIR_EIR) {
            EXPECT_EQ(0u, model().l3_field(ch.fifo, kL3MinRate)) << "no rate";
            EXPECT_EQ(0u, model().l3_field(ch.fifo, kL3MaxRate));
        }
        if (c.type == ZV_FMU_SHAPING_WFQ) {
            EXPECT_EQ(257u, model().l3_field(ch.fifo, kL3MinRate)) << "the no-rate weight";
        }
        // Disabling does not release the FIFO; the enable that follows depends on it still being
        // allocated.
        EXPECT_EQ(1u, l3(ch.fifo).allocated);

        ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelEnable(ch.handle));
        EXPECT_EQ(enabled, fifo_registers(ch.fifo));
        ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelDelete(ch.handle));
    }
}

TEST_F(FmuFastTest, ForwardingStageNeedsAnAllocatedFifo)
{
    const ZV_handle d = committed();
    const ZV_U32 first = l2_of(d) * 8;
    zdrv_test::ErrorCapture errors;
    // Nonzero starting values tell the two outputs apart: a refusal clears the word but leaves the
    // flags as they were.
    ZV_U32 word = 0xDEAD, flags = 0x11;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFastFlowNextFwStageSet(d, &word, &flags));
    EXPECT_EQ(0u, word);
    EXPECT_EQ(0x11u, flags);
    ZV_U16 start = 0;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFastFlowTxFifoStartGet(d, 0, &start));

    // A device handle stands for the first FIFO of its group. A weighted channel takes exactly
    // that one, so the same call now succeeds.
    ZVI_fmu_channel &ch = channel(3, d);
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&ch, d, ZV_FMU_SHAPING_WFQ, &kWfq));
    ASSERT_EQ(first, ch.fifo);
    EXPECT_EQ(ZV_OK, ZVI_HwFastFlowNextFwStageSet(d, &word, &flags));
    EXPECT_EQ(0x80000000u | first, word);
    // Bit 27 is added to the 0x11 already there, and repeating the call with the channel handle
    // yields the same word.
    EXPECT_EQ(0x08000011u, flags);
    word = 0;
    EXPECT_EQ(ZV_OK, ZVI_HwFastFlowNextFwStageSet(ch.handle, &word, &flags));
    EXPECT_EQ(0x80000000u | first, word);
    EXPECT_EQ(ZV_OK, ZVI_HwFastFlowTxFifoStartGet(d, 0, &start));
    EXPECT_EQ(first, start);
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_HwFastFlowNextFwStageSet(zvi::fmu::l2_group_handle(0, l2_of(d)), &word, &flags))
        << "the fast variant takes no shaping group";
}

TEST_F(FmuFastTest, DrainedTestReadsTheFifosOwnCounter)
{
    const ZV_handle d = committed();
    /* A group far enough up that its FIFOs are above 255. */
    fdev(d).l2_group = 40;
    // No create follows, so the context holds no FIFO and the test has to work it out from the
    // device's group and the slot: 40 * 8 + 3 = 323.
    ZVI_fmu_channel &ch = channel(1, d, 3);
    const ZV_U32 fifo = 40 * 8 + 3;
    // A FIFO has 16 words, so its number is shifted by 4. Cut to 8 bits, 323 becomes 67, whose
    // counter of 9 would wrongly report the channel as not drained.
    model().set(zsim::Fmu::L3Fields, (fifo & 0xFF) << 4 | 2, 9); /* another FIFO's counter */
    EXPECT_EQ(1u, ZVI_FastFlowIsDisabled(&ch, 0));
    model().set(zsim::Fmu::L3Fields, fifo << 4 | 2, 1);
    EXPECT_EQ(0u, ZVI_FastFlowIsDisabled(&ch, 0));
    // A null channel is answered with 0 and is not dereferenced.
    EXPECT_EQ(0u, ZVI_FastFlowIsDisabled(nullptr, 0));
}

TEST_F(FmuFastTest, WredStatusOfAFastChannel)
{
    const ZV_handle d = committed();
    ZVI_fmu_channel &ch = channel(2, d);
    ASSERT_EQ(ZV_OK, ZVI_HwFastFlowChannelCreate(&ch, d, ZV_FMU_SHAPING_WFQ, &kWfq));
    ZV_U32 out[3] = {};
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_CHANNEL), ZVI_FmuHwGetInfo(0, ch.handle, out)) << "not marked fast";
    // Creating the channel does not mark it fast, and the query refuses it until its record says
    // so.
    record_of(ch).packet_mode = ZVI_CH_FAST;
    model().set(zsim::Fmu::L3Fields, ch.fifo << 4 | 5, L3Alpha::pack(L3Alpha::alpha1(6), L3Alpha::alpha2(700)));
    // The range is set for the chip and not for a FIFO; it comes back as the third output, after
    // the FIFO's own two alpha values.
    ASSERT_EQ(ZV_OK, ZVI_FmuSetAlphaRange(0, 12));
    ASSERT_EQ(ZV_OK, ZVI_FmuHwGetInfo(0, ch.handle, out));
    EXPECT_EQ(6u, out[0]);
    EXPECT_EQ(700u, out[1]);
    EXPECT_EQ(12u, out[2]);
}

} // namespace
