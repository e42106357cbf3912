// The TGU commit (owned entries to the registers, SED mode around it), the
// request / grant / program phases of a commit, and the interworking
// host-transmit TGU.
#define ZVI_SOURCE "../tests/tgu/test_tgu_commit"
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "core/memory/zvi_memory.h"
#include "iw/core/zvi_iw_module.h"
#include "iw/core/zvi_registry_iw.h"
#include "hardware/zelvane3/zvi_hw_brg.h"
#include "hardware/zelvane3/zvi_hw_enet.h"
#include "hardware/zelvane3/zvi_hw_tgu.h"
#include "hardware/zelvane3/zvi_hw_zmm.h"
#include "sa/sa_fixture.h"
#include "zsim_ta.h"
#include "zsim_tgu.h"
#include "core/zvi_registry_slots.h"

namespace {

using Tgu = zsim::Tgu;

// The commit is checked mainly through the chip's access log, which keeps the register writes in
// order. A TGU needs two things before ZVI_TguCommit writes it: a nonzero owner in its entry and
// an installed profile for its serial. serial_of() and own() supply these, and the writes_to
// helpers pick the TGU block out of the log.
class TguCommit : public SaTest {
protected:
    static constexpr ZV_U32 kHostCmdEntryPoint = 18;
    static constexpr ZV_U32 kStl1 = 0x7000 + 8;       /* AA STL rule 1: high, low mask words */
    static constexpr ZV_U32 kStc1 = 0x7000 + 0x804;   /* its TRS limit */
    static constexpr ZV_U32 kAgentCounts = 0x7C00;    /* agents 0-3, agent 1 in bits 23-16 */

    void SetUp() override
    {
        SaTest::SetUp();
        std::array<ZV_bus_bank, ZV_VIRTUAL_BUSES> table{};
        // Virtual buses 0 to 3 map to the bus of the same number; those from 4 up all map to bus
        // 1.
        for (ZV_U32 v = 0; v < ZV_VIRTUAL_BUSES; v++)
            table[v] = ZV_bus_bank{static_cast<ZV_U8>(v < 4 ? v : 1), 0};
        ASSERT_EQ(ZV_OK, ZVI_MemoryVirtualBusesSet(ZVI_MemoryMapGet(0), table.data()));
        ASSERT_EQ(ZV_OK, ZVI_FifoInitialize(0));
        ASSERT_EQ(ZV_OK, ZVI_SaInitialize(0));
        ASSERT_EQ(ZV_OK, ZVI_TguInitialize(0));
        ASSERT_EQ(ZV_OK, ZVI_BrgInitialize(0));
        // Bringing up the records may itself raise errors or write registers, so both logs are
        // emptied last and a test starts from a clean count.
        raised().clear();
        chip.clear_writes();
    }

    // This needs the record made in SetUp, so a test must not call it after ZVI_TguRelease.
    static ZVI_tgu_registry &tgu() { return *zvi::find<zvi::slot::Tgu>(0); }
    zsim::Tgu &model() { return chip.block<zsim::Tgu>(); }
    zsim::ThreadArbiter &ta() { return chip.block<zsim::ThreadArbiter>(); }

    /* Installs a firmware entry point for TGU t's serial; its hardware id. */
    ZV_U32 serial_of(ZV_U32 t, ZV_U32 entry_point = kHostCmdEntryPoint)
    {
        ZV_U32 profile = 0;
        // TGU t uses serial 76 + t, so TGU 4 has serial 80. The checks here are EXPECT rather than
        // ASSERT because a gtest ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(ZV_OK, ZVI_SaPctInstall(0, entry_point, 0, 1, static_cast<ZV_U8>(76 + t), &profile, nullptr,
                                          nullptr));
        ZV_U32 id = 0;
        EXPECT_EQ(ZV_OK, ZVI_HwSerialId(0, 76 + t, &id));
        EXPECT_EQ(profile, id);
        return id;
    }

    void own(ZV_U32 t, ZV_U32 owner)
    {
        // Each field gets its own top byte and the TGU index below it, so a swapped field or a
        // swapped TGU shows up as a wrong value: the control word of TGU 4 is 0x03000004.
        ZVI_tgu_entry &e = tgu().entry[t];
        e.owner = owner;
        e.serial_id = 0x01000000u + t;
        e.word1 = 0x02000000u + t;
        e.control = 0x03000000u + t;
        e.spare = 0x04000000u + t;
        e.thread = 0x05000000u + t;
        e.tcr3 = 0x06000000u + t;
    }

    /* The register writes into TGU t's block, as (word offset, value). */
    std::vector<std::pair<ZV_U32, ZV_U32>> writes_to_tgu(ZV_U32 t)
    {
        std::vector<std::pair<ZV_U32, ZV_U32>> r;
        // The subtraction is unsigned, so an offset below the block wraps to a huge number, and
        // the one comparison checks both ends of the range.
        for (const zsim::Access &a : chip.writes())
            if (a.bus == zsim::REGISTERS && a.offset - Tgu::reg(t, 0) < Tgu::kStride)
                r.push_back({a.offset - Tgu::reg(t, 0), a.value});
        return r;
    }

    // Counts the writes to the whole TGU block, which shows that no TGU other than the expected
    // ones was touched.
    size_t writes_to_tgus()
    {
        size_t n = 0;
        for (const zsim::Access &a : chip.writes())
            n += (a.bus == zsim::REGISTERS && a.offset - Tgu::kBase < Tgu::kCount * Tgu::kStride);
        return n;
    }

    // Set this before the commit; ZVI_SedIsEnabled then reports 1, and the commit brackets its TGU
    // writes with changes to STL entry 1.
    void sed_mode() { reg().os_enet_usage = 1; }
};

TEST_F(TguCommit, OwnedEntriesAreWrittenCounterFirstAndTheirOrderEntryCleared)
{
    const ZV_U32 id4 = serial_of(4), id11 = serial_of(11);
    own(4, 7);
    own(11, 3);
    /* Every order entry of the serial ids set before. */
    for (ZV_U32 w = 0; w < 96; w++)
        chip.poke(zsim::REGISTERS, 0x1800 + 4 * w, 0x3F3F3F3F);
    // From here on the log holds only what the commit writes, not the profile installs.
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_TguCommit(0));

    for (ZV_U32 t : {4u, 11u}) {
        // The request counter is cleared before the other words are written. The spare word,
        // though filled by own(), must not appear.
        const std::vector<std::pair<ZV_U32, ZV_U32>> want = {{Tgu::kRequests, 0},
                                                             {Tgu::kSerialId, 0x01000000u + t},
                                                             {Tgu::kWord1, 0x02000000u + t},
                                                             {Tgu::kControl, 0x03000000u + t},
                                                             {Tgu::kThread, 0x05000000u + t},
                                                             {Tgu::kTcr3, 0x06000000u + t}};
        EXPECT_EQ(want, writes_to_tgu(t)) << t;
    }
    // Two TGUs of six writes each; any further write would mean an unowned entry had been
    // committed.
    EXPECT_EQ(12u, writes_to_tgus());
    // The 96 words hold 384 one-byte entries. The entry of a TGU's serial sits at 256 plus its
    // hardware id; only those two may become zero, and the rest must keep 0x3F.
    for (ZV_U32 k = 0; k < 384; k++) {
        const bool cleared = k == 256 + id4 || k == 256 + id11;
        EXPECT_EQ(cleared ? 0u : 0x3Fu, ta().order_entry(k)) << k;
    }
}

TEST_F(TguCommit, ErrorsOfTheCommit)
{
    own(2, 5); /* its serial has no profile */
    // The serial lookup fails before the first register write, so the TGU block stays untouched.
    EXPECT_EQ(sa_status_of(ZV_ERR_INVALID_SERIAL_INDEX), ZVI_TguCommit(0));
    EXPECT_EQ(0u, writes_to_tgus());
    ZVI_TguRelease(0);
    EXPECT_EQ(sa_status_of(ZV_ERR_DEVICE), ZVI_TguCommit(0));
}

TEST_F(TguCommit, SedModeEmptiesStlEntryOneAroundTheTguWrites)
{
    serial_of(0);
    own(0, 7);
    const ZV_U16 masks[4] = {0x00FF, 0, 0x0F00, 0};
    ASSERT_EQ(ZV_OK, ZVI_SaRegisterStlSet(0, 0x7000 + ZVL_RegBaseGet(0), 1, 9, masks));
    // The entry's contents are saved here, after it has been set and before the commit, to prove
    // later that it came back unchanged.
    const ZV_U32 high = chip.peek(zsim::REGISTERS, kStl1), low = chip.peek(zsim::REGISTERS, kStl1 + 4),
                 limit = chip.peek(zsim::REGISTERS, kStc1);
    sed_mode();
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_TguCommit(0));

    /* Entry 1 emptied, then the TGU, then entry 1 as it was. */
    std::vector<std::string> order;
    for (const zsim::Access &a : chip.writes()) {
        // The label goes by the value written, so it tells emptying from restoring only while the
        // saved high word is nonzero. Other writes, such as the low mask word, are left out of the
        // order.
        if (a.offset == kStl1)
            order.push_back(a.value == 0 ? "stl empty" : "stl back");
        else if (a.offset == Tgu::reg(0, Tgu::kControl))
            order.push_back("tgu");
    }
    EXPECT_EQ((std::vector<std::string>{"stl empty", "tgu", "stl back"}), order);
    EXPECT_EQ(high, chip.peek(zsim::REGISTERS, kStl1));
    EXPECT_EQ(low, chip.peek(zsim::REGISTERS, kStl1 + 4));
    EXPECT_EQ(limit, chip.peek(zsim::REGISTERS, kStc1));
}

TEST_F(TguCommit, SedModeSerialsThatNeverDrainStopTheCommitWithEntryRestored)
{
    serial_of(0);
    own(0, 7);
    const ZV_U16 masks[4] = {0x000F, 0, 0, 0};
    ASSERT_EQ(ZV_OK, ZVI_SaRegisterStlSet(0, 0x7000 + ZVL_RegBaseGet(0), 1, 4, masks));
    const ZV_U32 high = chip.peek(zsim::REGISTERS, kStl1), low = chip.peek(zsim::REGISTERS, kStl1 + 4);
    chip.poke(zsim::REGISTERS, kAgentCounts, 0x00030000); /* agent 1: three threads */
    sed_mode();
    // Dividing the clock rate by 1,000,000 gives the cycles in one microsecond. At 5 us per read
    // the one-second limit is reached after about 200,000 reads, which keeps the test short.
    chip.set_cycles_per_read(chip.layout().clock_hz / 1000000u * 5); /* 5 us per clock read */
    chip.clear_writes();
    const auto before = chip.elapsed_us();
    EXPECT_EQ(sa_status_of(ZV_ERR_TRS_UNTERMINATED_AFTER_CFU_TX_PORT_DISABLE), ZVI_TguCommit(0));
    // The wait must last about one second: not noticeably less, and with at most a tenth of a
    // second on top.
    EXPECT_GE(chip.elapsed_us() - before, 999000u);
    EXPECT_LT(chip.elapsed_us() - before, 1100000u);
    EXPECT_EQ(0u, writes_to_tgus());
    // The failure path must put the entry back as well, or the serials it lets run would stay shut
    // out after a failed commit.
    EXPECT_EQ(high, chip.peek(zsim::REGISTERS, kStl1));
    EXPECT_EQ(low, chip.peek(zsim::REGISTERS, kStl1 + 4));
    ASSERT_EQ(1u, raised().size());
    EXPECT_EQ("../../sources/hardware/zelvane3/zvi_hw_tgu", raised()[0].file);
}

TEST_F(TguCommit, SedModeRestoresStlEntryOneEvenWithNothingOwned)
{
    sed_mode();
    ZV_U32 sed = 9;
    ASSERT_EQ(ZV_OK, ZVI_SedIsEnabled(0, &sed));
    ASSERT_EQ(1u, sed);
    /* Nothing owned: the commit still empties and restores entry 1. */
    ASSERT_EQ(ZV_OK, ZVI_TguCommit(0));
    // Two writes are expected: one that empties the entry and one that restores it.
    EXPECT_EQ(2u, chip.writes_to(zsim::REGISTERS, kStl1).size());
}

/* The three phases of a commit for the host-command TGU: a fixed request for
   TGU 4, the grant, the module's programming, then the registers. */
TEST_F(TguCommit, HostCommandTguFromRequestToRegisters)
{
    // The grant takes units from the lists, so both inventories come before it.
    ASSERT_EQ(ZV_OK, ZVI_BrgInventory(0, &tgu()));
    ASSERT_EQ(ZV_OK, ZVI_HwTguInventory(nullptr, &tgu()));
    // The increment both picks the next free slot and counts it; the record is then zeroed so that
    // no old grant mark survives.
    ZVI_tgu_request &q = tgu().request[tgu().request_count++];
    std::memset(&q, 0, sizeof q);
    std::strcpy(q.name, "host_cmd");
    q.kind = 3;
    q.tgu = 4;
    ASSERT_EQ(ZV_OK, ZVI_AllocateTgusBrgs(0, &tgu()));
    ASSERT_EQ(1, q.granted);

    const ZV_U32 t = q.tgu;
    // The profile number goes into the control word, so it has to be known before the mode is set.
    const ZV_U32 profile = serial_of(t);
    // The commit writes owned entries only; with an owner of 0 the TGU would be passed over.
    tgu().entry[t].owner = 7;
    ASSERT_EQ(ZV_OK, ZVI_HwTguThreadModeSet(&tgu(), t, 1, 0, 0, 0, 3, profile, 0));
    // Bit 31 is the enable bit. Memory unit 3 gives the request code 3 * 4 + 3 = 15, the F in bits
    // 23-20, and the profile sits from bit 8 up. Mode and source are 0.
    EXPECT_EQ(0x80F00000u | (profile << 8), tgu().entry[t].control);

    ASSERT_EQ(ZV_OK, ZVI_TguCommit(0));
    EXPECT_EQ(0x80F00000u | (profile << 8), model().control(4));
    EXPECT_EQ(0u, model().requests(4));
}

/* ---- the interworking host-transmit TGU ---------------------------------------- */

class IwHostTx : public TguCommit {
protected:
    ZVI_tgu_host_tx block{};
    // These carry the request index and the FIFO from phase 0 to phase 1, so both phases must see
    // the same variables. 99 is a start value that neither result can have here.
    ZV_U32 request = 99, fifo = 99;

    ZV_status phase(ZV_U32 p) { return ZVI_HwTguAllocHostTx(0, &tgu(), &block, &request, &fifo, p); }
    ZVI_fifo_manager *manager() { return zvi::find<zvi::slot::Fifo>(0); }
};

TEST_F(IwHostTx, FilesAFixedRequestClaimsAFifoAndProgramsTheGrantedTgu)
{
    block.count = 2;
    // Slot 0 counts as taken, so the request filed by phase 0 must land at index 1.
    tgu().request_count = 1; /* host_cmd before it */
    ASSERT_EQ(ZV_OK, ZVI_HwTguInventory(nullptr, &tgu()));
    ASSERT_EQ(ZV_OK, ZVI_BrgInventory(0, &tgu()));
    tgu().request[0] = ZVI_tgu_request{"host_cmd", 3, 0, 0, 0, 4, 0};

    ASSERT_EQ(ZV_OK, phase(0));
    EXPECT_EQ(1u, request);
    EXPECT_EQ(2u, tgu().request_count);
    EXPECT_STREQ("iw_host_tx", tgu().request[1].name);
    EXPECT_EQ(3, tgu().request[1].kind);
    EXPECT_EQ(0, tgu().request[1].tgu);
    EXPECT_EQ(0u, fifo);
    EXPECT_EQ(ZVI_FIFO_STATE_ALLOCATED, manager()->entries[2][0].state);
    EXPECT_EQ(14u, manager()->entries[2][0].owner);
    EXPECT_EQ(64u, chip.peek(zsim::REGISTERS, 0x4000 + 0x300)); /* ZMM 2, FIFO 0 max */

    // The grant belongs between the phases: phase 0 files the request, and phase 1 refuses to
    // program a TGU that was not granted.
    ASSERT_EQ(ZV_OK, ZVI_AllocateTgusBrgs(0, &tgu()));
    ASSERT_EQ(ZV_OK, phase(1));
    ZV_U32 id = 0;
    // The test installs no profile itself, yet serial 76 of TGU 0 has one once phase 1 has
    // returned.
    ASSERT_EQ(ZV_OK, ZVI_HwSerialId(0, 76, &id));
    const ZVI_tgu_entry &e = tgu().entry[0];
    EXPECT_EQ(8u, e.owner);
    EXPECT_EQ(0u, e.word1);
    EXPECT_EQ(ZVI_TguTcr2SerialId(id), e.serial_id);
    /* enable, mode 2, flag, ZMM 2, source 12 (FIFO of bus 2), its profile */
    EXPECT_EQ(0x80000000u | (2u << 29) | (1u << 28) | (0xBu << 20) | (12u << 16) | (id << 8), e.control);
    // Bits 31-28 hold the request code of unit 2, 2 * 4 + 3 = 0xB; the FIFO number in the low bits
    // is 0.
    EXPECT_EQ(0xB0000000u, e.thread);
    EXPECT_EQ(0, block.tgu);
    EXPECT_EQ(0, block.fifo);
}

TEST_F(IwHostTx, TakesFifoOneWhenZeroIsTakenAndFailsWhenBothAre)
{
    block.count = 1;
    // FIFO 0 of unit 2 is taken first, so phase 0 has to move on to FIFO 1.
    ASSERT_EQ(ZV_OK, ZVI_ZmmFifoAllocate(0, 2, 0, 0, 0, 0, 8, 3, 0));
    ASSERT_EQ(ZV_OK, phase(0));
    EXPECT_EQ(1u, fifo);
    // Resetting the count drops the request but not the claim on FIFO 1, so the next phase 0 finds
    // both FIFOs taken.
    tgu().request_count = 0;
    EXPECT_EQ(sa_status_of(ZV_ERR_RESOURCE_CONFLICT), phase(0));
}

TEST_F(IwHostTx, FailuresOfBothPhases)
{
    block.count = 1;
    // A full table of 16 requests makes phase 0 fail without raising the count.
    tgu().request_count = 16;
    EXPECT_EQ(sa_status_of(ZV_ERR_ALLOCATION_INSUFFICIENT_TGUS), phase(0));
    EXPECT_EQ(16u, tgu().request_count);

    tgu().request_count = 0;
    ASSERT_EQ(ZV_OK, phase(0));
    // No grant ran after phase 0, so phase 1 fails and leaves the entry without an owner.
    EXPECT_EQ(sa_status_of(ZV_ERR_ALLOCATION), phase(1)); /* never granted */
    EXPECT_EQ(0u, tgu().entry[0].owner);
}

TEST_F(IwHostTx, NothingToDoWithoutHostTransmitChannels)
{
    EXPECT_EQ(ZV_OK, phase(0)); /* count 0 */
    EXPECT_EQ(0u, tgu().request_count);
    /* No interworking global record on the chip. */
    ASSERT_EQ(nullptr, zvi::find<zvi::slot::IwGlobal>(0));
    // Without the interworking record the call succeeds and does nothing: no request is filed and
    // no FIFO is claimed.
    EXPECT_EQ(ZV_OK, ZVI_TguAllocIwHostTx(0, nullptr, nullptr, &tgu(), &request, &fifo, 0));
    EXPECT_EQ(0u, tgu().request_count);
    EXPECT_EQ(ZVI_FIFO_STATE_FREE, manager()->entries[2][0].state);
}

} // namespace
