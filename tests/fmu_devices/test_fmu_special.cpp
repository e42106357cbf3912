// FIFOs of no channel: the PTP FIFO, the CES shaping FIFO, and FIFO get and
// put by host command against the firmware's side in the TGU model.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/objects/zvi_objects_init.h"
#include "fmu_devices_fixture.h"
#include "zsim_tgu.h"
#include "zvl_access.h"

namespace {

using namespace zvi::fmu;

// Each test brings the chip up, calls one driver entry point and checks up to three places that
// must agree: the returned status, the driver's own records (fmu(), l3(), ces_) and what reached
// the simulated chip. The special FIFO tests read back FMU fields. The host-command tests use a
// derived fixture that also commits the chip and looks up the parameter block, because the
// commands travel through that block to the TGU model.
class FmuSpecialTest : public FmuDevicesTest {
protected:
    void SetUp() override
    {
        FmuDevicesTest::SetUp();
        ASSERT_TRUE(up()) << std::hex << status();
    }
    // A successful CES create leaves a heap record in ces_.fmu, and the fixture owns it from then
    // on. Tests that create none free a null pointer, which does nothing.
    void TearDown() override
    {
        std::free(ces_.fmu);
        ces_.fmu = nullptr;
        FmuDevicesTest::TearDown();
    }
    // Starts zeroed, so ces_.fmu is null until a create fills it; TearDown and the failed-create
    // test rely on that.
    ZVI_device_record ces_{};
};

TEST_F(FmuSpecialTest, PtpFifoIsTheFirstOfItsOwnGroup)
{
    // The write count is taken before the create and compared after it, which proves that the
    // create only fills in the record.
    const std::size_t writes = model().data_writes(zsim::Fmu::L3Fields);
    ZV_U16 fifo = 0;
    ASSERT_EQ(ZV_OK, ZVI_FmuPtpChannelCreate(0, &fifo));
    // An L2 group holds eight L3 FIFOs, so dividing gives the group and a remainder of 0 means the
    // first slot.
    const ZV_U32 l2 = fifo / 8;
    EXPECT_EQ(0u, fifo % 8);
    EXPECT_EQ(1u, fmu().l2[l2].allocated);
    const ZVI_fmu_l3_group &f = l3(fifo);
    EXPECT_EQ(1u, f.allocated);
    EXPECT_EQ(ZV_FMU_SHAPING_STRICT, f.shaping_type);
    EXPECT_EQ(1u, f.units);
    EXPECT_EQ(1u, f.min_limit);
    EXPECT_EQ(l2, f.parent_l2);
    EXPECT_EQ(64u, f.max_threshold);
    EXPECT_EQ(0u, f.wred_on);
    EXPECT_EQ(writes, model().data_writes(zsim::Fmu::L3Fields)) << "nothing reaches the chip before the enable";

    ASSERT_EQ(ZV_OK, ZVI_FmuPtpFifoEnable(0, fifo));
    EXPECT_EQ(64u, model().l3_field(fifo, kL3MaxSize));
    // The record's min_limit of 1 becomes 60 in the chip's limit field, so the two are checked as
    // separate numbers.
    EXPECT_EQ(60u, LimitWord::limit.get(model().l3_field(fifo, kL3MinLimit)));
    EXPECT_EQ(0u, put_disabled(fifo));
    const std::vector<ZV_U32> enabled = fifo_registers(fifo);

    // Disabling sets put disable and zeroes both credits. The next enable must restore them, hence
    // the comparison with the whole register set saved above.
    ASSERT_EQ(ZV_OK, ZVI_FmuPtpFifoDisable(0, fifo));
    EXPECT_EQ(1u, put_disabled(fifo));
    EXPECT_EQ(0u, model().l3_field(fifo, kL3MinCredit));
    EXPECT_EQ(0u, model().l3_field(fifo, kL3MaxCredit));
    ASSERT_EQ(ZV_OK, ZVI_FmuPtpFifoEnable(0, fifo));
    EXPECT_EQ(enabled, fifo_registers(fifo)) << "the enable rewrites it from its record";

    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FmuPtpFifoDisable(0, fifo + 1)) << "not allocated";
    // l3_count is the first index past the end, which tests the range check; fifo + 1 is in range
    // but unallocated.
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FmuPtpFifoDisable(0, fmu().l3_count));
    EXPECT_EQ(err(ZV_ERR_ZDRV), ZVI_FmuPtpFifoEnable(0, fifo + 1));
}

TEST_F(FmuSpecialTest, CesShapingFifoOwnsItsGroups)
{
    ZV_U32 fifo = 0;
    ASSERT_EQ(ZV_OK, ZVI_FmuCESShapingFIFOCreate(0, &ces_, &fifo));
    ASSERT_NE(nullptr, ces_.fmu);
    const ZVI_fmu_device &f = *ces_.fmu;
    EXPECT_EQ(ZVI_FMU_NO_MASK, f.mask);
    EXPECT_EQ(1u, f.l1_group_count);
    EXPECT_EQ(0xFFFFFFFFu, ces_.rate_limit_high);
    EXPECT_EQ(0xFFFFFFFFu, ces_.rate_limit_low);
    const ZV_U32 l1 = f.l1_group, l2 = f.l2_group;
    EXPECT_EQ(6u, ces_.tod_kind);
    EXPECT_EQ(l1, ces_.tod_index);
    EXPECT_EQ(1u, fmu().l1[l1].allocated);
    EXPECT_EQ(1u, fmu().l1[l1].child_count);
    EXPECT_EQ(l1, fmu().l2[l2].parent_l1);
    EXPECT_EQ(0u, fmu().l2[l2].fixed_fifos);
    EXPECT_EQ(l2 * 8, fifo);
    EXPECT_EQ(ZVI_FMU_MAX_THRESHOLD, l3(fifo).max_threshold);
    // Unlike the PTP FIFO, this one is live straight after its create: threshold written and puts
    // allowed, with no separate enable.
    EXPECT_EQ(ZVI_FMU_MAX_THRESHOLD, model().l3_field(fifo, kL3MaxSize));
    EXPECT_EQ(0u, put_disabled(fifo));
    // The child map has one bit per L2 group in 32-bit words: group 33 would be bit 1 of word 1.
    EXPECT_EQ(1u, model().child_map(l1, l2 >> 5) >> (l2 & 31) & 1u);
}

TEST_F(FmuSpecialTest, FailedCesCreateGivesEverythingBack)
{
    struct Case {
        const char *name;
        bool l1_full;
        ZV_status want;
    };
    for (const Case &c : {Case{"no L1 group", true, err(ZV_ERR_FMU_L1_GROUP_ALLOCATION)},
                          Case{"no L2 group", false, err(ZV_ERR_FMU_L2_GROUP_ALLOCATION)}}) {
        SCOPED_TRACE(c.name);
        ZVI_fmu_state &s = fmu();
        // Each pass sets every allocated flag afresh, so the cases don't depend on each other.
        // With only the L2 groups used up, the create must fail after the L1 step, the case where
        // there is something to give back.
        for (ZV_U32 i = 0; i < s.l1_count; i++)
            s.l1[i].allocated = c.l1_full ? 1 : 0;
        for (ZV_U32 i = 0; i < s.l2_count; i++)
            s.l2[i].allocated = c.l1_full ? 0 : 1;
        zdrv_test::ErrorCapture errors;
        // A marker value, to show that a failed create leaves the caller's output alone.
        ZV_U32 fifo = 0xABCD;
        EXPECT_EQ(c.want, ZVI_FmuCESShapingFIFOCreate(0, &ces_, &fifo));
        EXPECT_EQ(nullptr, ces_.fmu);
        EXPECT_EQ(0xABCDu, fifo);
        ZV_U32 l1_taken = 0;
        for (ZV_U32 i = 0; i < s.l1_count; i++)
            l1_taken += s.l1[i].allocated;
        EXPECT_EQ(c.l1_full ? s.l1_count : 0u, l1_taken) << "the L1 group went back";
    }
}

/* ---- FIFO get and put by host command ------------------------------------------------------ */

class FmuHostFifoTest : public FmuSpecialTest {
protected:
    // The order matters: the host command record is looked up after the commit, and param_host
    // must be nonzero because a test writes to the block through it.
    void SetUp() override
    {
        FmuSpecialTest::SetUp();
        ASSERT_TRUE(commit()) << std::hex << status();
        hc_ = zvi::find<zvi::slot::HostCmd>(0);
        ASSERT_NE(nullptr, hc_);
        ASSERT_NE(0u, hc_->param_host);
    }
    zsim::Tgu &tgu() { return chip.block<zsim::Tgu>(); }
    ZVI_host_cmd_record *hc_ = nullptr;
};

TEST_F(FmuHostFifoTest, GetAndPutPlaceTheirWordsAndCommand)
{
    tgu().set_fmu_fifo_value(0x1234);
    ZV_U32 value = 0x77;
    ASSERT_EQ(ZV_OK, ZVI_HwHostCmdFmuFifoGet(0, 1, 0, 1, 0x55, &value));
    EXPECT_EQ(0x1234u, value) << "the firmware's answer in word 1";
    ASSERT_EQ(1u, tgu().fmu_fifo_commands().size());
    const auto &get = tgu().fmu_fifo_commands()[0];
    EXPECT_EQ(0x3E000002u | 1u << 15 | 1u << 13, get.command);
    // Word 0 carries the FIFO number, 0x55, under bit 31, the bit that marks the block busy. Word
    // 1 goes out with the caller's 0x77 and comes back with the answer.
    EXPECT_EQ(0x80000055u, get.word0);
    EXPECT_EQ(0x77u, get.word1);
    ASSERT_FALSE(tgu().host_commands().empty());
    EXPECT_EQ(hc_->param_block, tgu().host_commands().back().data);

    value = 0x99;
    ASSERT_EQ(ZV_OK, ZVI_HwHostCmdFmuFifoPut(0, 1, 0x66, &value));
    ASSERT_EQ(2u, tgu().fmu_fifo_commands().size());
    const auto &put = tgu().fmu_fifo_commands()[1];
    EXPECT_EQ(0x3E000102u | 1u << 13, put.command);
    // A put sets bit 16 of word 0 on top of what a get sends.
    EXPECT_EQ(0x80010066u, put.word0);
    EXPECT_EQ(0x99u, put.word1);
    EXPECT_EQ(0x99u, value) << "a put reads nothing back";
}

TEST_F(FmuHostFifoTest, BusyBlockAndErrorBits)
{
    zdrv_test::ErrorCapture errors;
    zvl_be_store32(hc_->param_host, 0x80000000u); /* an earlier command never answered */
    ZV_U32 value = 0;
    EXPECT_EQ(err(ZV_ERR_PREVIOUS_HOST_CMD_FAILED), ZVI_HwHostCmdFmuFifoGet(0, 0, 0, 0, 1, &value));
    EXPECT_TRUE(tgu().fmu_fifo_commands().empty()) << "nothing issued";

    // Clearing word 0 frees the block; otherwise the puts below would be refused before being
    // issued.
    zvl_be_store32(hc_->param_host, 0);
    // Any nonzero error bits fail the put. A failed put must also leave the block free, or the
    // next pass would report a failed previous command instead.
    for (ZV_U32 bits : {1u, 2u, 3u}) {
        tgu().set_fmu_fifo_error(bits);
        EXPECT_EQ(err(ZV_ERR_HOST_CMD_FAILED), ZVI_HwHostCmdFmuFifoPut(0, 0, 1, &value)) << bits;
    }
    tgu().set_fmu_fifo_error(0);
    EXPECT_EQ(ZV_OK, ZVI_HwHostCmdFmuFifoPut(0, 0, 1, &value));
}

} // namespace
