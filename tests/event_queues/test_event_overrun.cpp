// Overrun recovery through signal 36: oldest entries first (after the chip's
// write position), the one at it last, with overrun delivery off during the
// walk; the overrun callback and its count; a write position off the ring.
// And the bus-error report through signal 37.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "event_queue_fixture.h"
#include "zeltools/zelvane3/zvu_commands.h"
#include "zsim_kernel.h"
#include "zsim_zmm.h"

namespace {

using Zmm = zsim::Zmm;

/* What was true when each entry reached the callback. */
struct Moment {
    ZV_U32 payload;
    bool overrun_delivery_on;
    size_t overrun_clears; /* writes to the ZMM's overrun-clear register so far */
};
std::vector<Moment> moments;
ZV_U32 clear_register; /* window offset of the ring ZMM's overrun-clear register */

size_t clears()
{
    size_t n = 0;
    for (const zsim::Access &a : zsim::Chip::instance().writes())
        n += a.bus == zsim::REGISTERS && a.offset == clear_register;
    return n;
}

void watch(ZV_U32, ZV_U32, ZV_U32 data)
{
    struct sigaction sa;
    sigaction(ZVL_SIGNAL_OVERRUN, nullptr, &sa);
    moments.push_back({data, (sa.sa_flags & SA_SIGINFO) != 0, clears()});
}

std::vector<ZV_U32> overrun_reports; /* counts passed to the overrun callback, as q << 16 | count */
void overrun_report(ZV_U32 chip, ZV_U32 q, ZV_U32 count)
{
    EXPECT_EQ(0u, chip);
    overrun_reports.push_back(q << 16 | count);
}

class Overrun : public EventQueueTest {
protected:
    static constexpr ZV_U32 kQ = 2; /* eight entries, polled */

    void SetUp() override
    {
        EventQueueTest::SetUp();
        moments.clear();
        overrun_reports.clear();
        ASSERT_TRUE(build(table({{4, 1}, {4, 1}, {8, 0}, {4, 1}})));
        connect();
        clear_register = Zmm::kBase + ring_bus() * Zmm::kStride + Zmm::kOverrunClear;
        register_callback(ZVI_EVENT_TYPE_CLASS0_IRQ, watch);
    }

    /* The chip fills the whole ring (payload = ring position) and stops with
       its write position at `hw`. */
    void fill_ring_and_stop_at(ZV_U32 hw)
    {
        queues().set_current(kQ, records()[kQ].start);
        for (ZV_U32 i = 0; i < 8; i++)
            queues().write_entry(kQ, 0, i);
        queues().set_current(kQ, records()[kQ].start + 8 * hw);
        chip.clear_writes();
    }

    static std::vector<ZV_U32> payloads()
    {
        std::vector<ZV_U32> p;
        for (const Moment &m : moments)
            p.push_back(m.payload);
        return p;
    }
};

TEST_F(Overrun, OldestEntriesFirstThenTheOneAtTheWritePosition)
{
    fill_ring_and_stop_at(5);
    queues().overrun(kQ);

    EXPECT_EQ((std::vector<ZV_U32>{6, 7, 0, 1, 2, 3, 4, 5}), payloads());
    ASSERT_EQ(8u, moments.size());
    for (size_t i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(moments[i].overrun_delivery_on); /* off during the walk */
        EXPECT_EQ(0u, moments[i].overrun_clears);
    }
    EXPECT_TRUE(moments[7].overrun_delivery_on); /* the entry at it: after the clear */
    EXPECT_EQ(1u, moments[7].overrun_clears);
    EXPECT_TRUE(overrun_handler_installed());

    const auto w = chip.writes_to(zsim::REGISTERS, clear_register);
    ASSERT_EQ(1u, w.size());
    EXPECT_EQ(1u << kQ, w[0].value);
    const ZVI_event_queue &r = records()[kQ];
    EXPECT_EQ(r.start + 5 * 8, r.current); /* where the chip writes now */
    for (ZV_U32 i = 0; i < 8; i++)
        EXPECT_EQ(0u, entry(kQ, i)) << i;
    EXPECT_EQ(0u, r.overrun_count); /* no overrun callback: no count */
    EXPECT_TRUE(overrun_reports.empty());

    /* Service resumes from there. */
    queues().post(kQ, 0, 100);
    EXPECT_EQ(100u, moments.back().payload);
}

TEST_F(Overrun, OnlyValidEntriesAreTakenAndEveryWritePositionWorks)
{
    for (ZV_U32 hw = 0; hw < 8; hw++) {
        SCOPED_TRACE(hw);
        moments.clear();
        fill_ring_and_stop_at(hw);
        /* Two entries the host had taken already. */
        const uintptr_t base = reinterpret_cast<uintptr_t>(chip_bytes(kVbus, records()[kQ].start));
        zvl_be_store32(base + 8 * ((hw + 3) % 8), 0);
        zvl_be_store32(base + 8 * hw, 0);
        queues().overrun(kQ);
        std::vector<ZV_U32> expected;
        for (ZV_U32 k = 1; k < 8; k++)
            if (k != 3)
                expected.push_back((hw + k) % 8);
        EXPECT_EQ(expected, payloads());
        EXPECT_EQ(records()[kQ].start + 8 * hw, records()[kQ].current);
    }
}

TEST_F(Overrun, TheOverrunCallbackCountsEachRecovery)
{
    register_callback(ZVI_EVENT_TYPE_OVERRUN, reinterpret_cast<ZVI_event_callback>(overrun_report));
    fill_ring_and_stop_at(0);
    queues().overrun(kQ);
    queues().overrun(kQ);
    queues().overrun(1);
    /* Each signal carries every pending overrun bit (the chip model keeps them
       until acknowledged): queue 2 three times, queue 1 once. */
    EXPECT_EQ((std::vector<ZV_U32>{0x20001, 0x20002, 0x10001, 0x20003}), overrun_reports);
    EXPECT_EQ(3u, records()[kQ].overrun_count);
    EXPECT_EQ(1u, records()[1].overrun_count);
}

TEST_F(Overrun, AWritePositionOffTheRingIsWalkedOnceFromStart)
{
    const ZV_U32 before = records()[kQ].current;
    for (ZV_U32 hw : {records()[kQ].start + 3u, records()[kQ].last + 8u, 0u}) {
        SCOPED_TRACE(hw);
        moments.clear();
        fill_ring_and_stop_at(0);
        queues().set_current(kQ, hw);
        queues().overrun(kQ);
        EXPECT_EQ((std::vector<ZV_U32>{0, 1, 2, 3, 4, 5, 6, 7}), payloads());
        EXPECT_EQ(before, records()[kQ].current); /* kept: the chip's says nothing */
        EXPECT_TRUE(overrun_handler_installed());
        EXPECT_EQ(1u, chip.writes_to(zsim::REGISTERS, clear_register).size());
        queues().set_current(kQ, records()[kQ].start);
    }
}

TEST_F(Overrun, NothingIsDoneWithoutABankOrForAQueueNotBuilt)
{
    fill_ring_and_stop_at(4);
    ZVI_event_queue unbuilt{};
    unbuilt.mode = ZVI_EVENT_QUEUE_MODE_RESERVED;
    unbuilt.current = 0x1234;
    EXPECT_EQ(0x1234u, ZVI_HwInterruptQueueTreatOverrun(0, 3, &unbuilt));

    Table vbuses = default_table();
    vbuses[kVbus] = ZV_bus_bank{5, 0};
    ASSERT_EQ(ZV_OK, ZVI_MemoryVirtualBusesSet(map(), vbuses.data()));
    EXPECT_EQ(0u, ZVI_HwInterruptQueueTreatOverrun(0, kQ, &records()[kQ]));
    EXPECT_TRUE(moments.empty());
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_TRUE(overrun_handler_installed());
}

/* ---- bus error ---------------------------------------------------------------------- */

class BusError : public EventQueueTest {};

TEST_F(BusError, ReportPrintsItsSectionsAndTurnsTheInterruptOff)
{
    ZVL_IntConnect(0, ZVL_INT_BUS_ERROR, nullptr, ZVI_ReportEventBusError);
    const unsigned before = chip.ioctl_count(zsim::kIoctlBusErrorOff);
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, chip.raise(ZVL_SIGNAL_BUS_ERROR, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    /* The sections in order, each with what the utility library found. */
    std::size_t at = 0;
    for (const char *piece : {"\n\n ================= Bus Error =====================\n\n", "\nZH-3 features set:\n",
                              "\n\nCheck For Bus Error ....\n\nNo Errors ...\n\n",
                              "\n\nCheck For Order/Coherency Errors ....\nNo ordering error.\n",
                              "\n\nDisplay Trace Buffer ....\n\n<TDUMP Rev=\"A\" prescalar=", "</TDUMP>\n"}) {
        const std::size_t found = out.find(piece, at);
        ASSERT_NE(std::string::npos, found) << piece;
        at = found;
    }
    EXPECT_EQ(before + 1, chip.ioctl_count(zsim::kIoctlBusErrorOff));
}

/* A bus monitor that caught an engine thread's write: the report prints the
   monitor's error and the registers of the thread it names. */
TEST_F(BusError, TheReportDumpsTheThreadAMonitorCaught)
{
    ZVL_IntConnect(0, ZVL_INT_BUS_ERROR, nullptr, ZVI_ReportEventBusError);
    chip.poke(zsim::REGISTERS, 0x10628, 0x00120000u);
    chip.poke(zsim::REGISTERS, 0x1062C, (1u << 29) | (1u << 23) | (3u << 16) | 4u); /* TRS 3 wrote 4 bytes */
    chip.block<zsim::Zmm>().set_trs_word(3, 7, 0xCAFEF00Du);
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, chip.raise(ZVL_SIGNAL_BUS_ERROR, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("\nError On Internal Bus (SIU3):\n"));
    EXPECT_NE(std::string::npos, out.find("Error Source:        ZMM TRS #3\n"));
    EXPECT_NE(std::string::npos, out.find("--- TRS 3 ---"));
    EXPECT_NE(std::string::npos, out.find("r7  : 0xcafef00d"));
}

} // namespace
