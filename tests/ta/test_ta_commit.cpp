// The thread-arbiter commit: the 512 base registers with their master-mode
// bus codes and fixed roles, the device map, the rest of the block, and the
// loading of the 64 TRS images.
#define ZVI_SOURCE "../tests/ta/test_ta_commit"
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "core/memory/zvi_memory.h"
#include "core/zvi_registry_slots.h"
#include "core/zvi_timing.h"
#include "hardware/zelvane3/zvi_hw_zmm_reg.h"
#include "ta_fixture.h"

namespace {

using TA = zsim::ThreadArbiter;

class TaCommit : public TaTest {};

TEST_F(TaCommit, ANewRecordHasEveryShadowUnsetAndMasterModeOn)
{
    const ZVI_ta_record *r = record();
    ASSERT_NE(nullptr, r);
    for (ZV_U32 k = 0; k < ZVI_TA_BASE_REGS; k++)
        ASSERT_EQ((k << 16) | 0xF0000005u, r->base_shadow[k]) << k;
    EXPECT_EQ(1u, r->master_mode);
    for (ZV_U32 e : r->reserved)
        EXPECT_EQ(0u, e);
    EXPECT_EQ(0xF0FE0005u, ZVI_TaResBGet(r, 254));

    /* A shadow beyond the 512 is refused and reads 0. */
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaResBSet(record(), 512, 0x20000000));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaResBSet(nullptr, 3, 0x20000000));
    EXPECT_EQ(0u, ZVI_TaResBGet(r, 512));
    EXPECT_EQ(0u, ZVI_TaResBGet(nullptr, 3));
}

/* In master mode a value is written with the bus code of the bank that holds
   it in its low three bits; zero and unset values, and every value with master
   mode off, are written as they are. */
TEST_F(TaCommit, BaseRegistersCarryTheBusCodeOfTheirBankInMasterMode)
{
    struct Case {
        ZV_U32 k;
        ZV_U32 value;
        ZV_U32 master_on;  /* register (and shadow) with master mode 1 */
        ZV_U32 master_off; /* with master mode 0 */
    };
    const Case cases[] = {
        {10, 0x10000100u, 0x10000107u, 0x10000100u}, /* parameter, bus 0: code 7 */
        {11, 0x20000013u, 0x20000016u, 0x20000013u}, /* packet, bus 1: code 6 */
        {12, 0x1D0FFFF8u, 0x1D0FFFFDu, 0x1D0FFFF8u}, /* last double word of internal memory, bus 2: 5 */
        {13, 0x08000000u, 0x08000004u, 0x08000000u}, /* host memory, bus 3: code 4 */
        {14, 0u, 0u, 0u},
        {100, 0xF0640005u, 0xF0640005u, 0xF0640005u}, /* its own unset marker */
    };
    for (ZV_U32 master : {1u, 0u}) {
        SCOPED_TRACE(master);
        ASSERT_EQ(ZV_OK, ZVI_TaInitialize(0)); /* fresh shadows */
        record()->master_mode = master;
        for (const Case &c : cases)
            ASSERT_EQ(ZV_OK, ZVI_TaResBSet(record(), c.k, c.value));
        ASSERT_EQ(ZV_OK, ZVI_TaCommit(0));
        for (const Case &c : cases) {
            SCOPED_TRACE(c.k);
            const ZV_U32 expect = master ? c.master_on : c.master_off;
            EXPECT_EQ(expect, ta().base_reg(c.k));
            EXPECT_EQ(expect, ZVI_TaResBGet(record(), c.k));
        }
        EXPECT_EQ(master, ta().master_mode());
    }
    EXPECT_TRUE(raised().empty());
}

TEST_F(TaCommit, WritesAll512BaseRegistersOnceInOrderWithTheirDefaults)
{
    ASSERT_EQ(ZV_OK, ZVI_TaCommit(0));
    const auto w = ta_writes(0, 0x800);
    ASSERT_EQ(512u, w.size());
    for (ZV_U32 k = 0; k < 512; k++)
        ASSERT_EQ(4 * k, w[k].offset) << k;

    EXPECT_EQ(0xF0FE0005u, ta().base_reg(254)); /* the debug area was never set */
    EXPECT_EQ(0xF0000005u, ta().base_reg(0));
    EXPECT_EQ(0xF1FF0005u, ta().base_reg(511));
    /* The register window's physical address, its low bits the code 5. */
    EXPECT_EQ(kWindowPhysical | 5, ta().base_reg(319));
    EXPECT_EQ(kWindowPhysical | 5, ZVI_TaResBGet(record(), 319));

    /* Without master mode 319 is the plain address, whatever a module set. */
    ASSERT_EQ(ZV_OK, ZVI_TaResBSet(record(), 319, 0x12345678));
    record()->master_mode = 0;
    ASSERT_EQ(ZV_OK, ZVI_TaCommit(0));
    EXPECT_EQ(kWindowPhysical, ta().base_reg(319));
}

TEST_F(TaCommit, RegisterTwoFiftyThreeOfChipZeroIsTheOperatingSystemsInSedMode)
{
    ASSERT_EQ(ZV_OK, ZVI_TaResBSet(record(), 253, 0x20000100));
    chip.poke(zsim::REGISTERS, TA::kBase + 253 * 4, 0xC0FFEE00);
    reg().os_enet_usage = 1;
    ASSERT_EQ(ZV_OK, ZVI_TaCommit(0));
    const auto w = ta_writes(0, 0x800);
    EXPECT_EQ(511u, w.size());
    for (const auto &a : w)
        EXPECT_NE(253u * 4, a.offset);
    EXPECT_EQ(0xC0FFEE00u, ta().base_reg(253));

    reg().os_enet_usage = 0;
    chip.clear_writes();
    ASSERT_EQ(ZV_OK, ZVI_TaCommit(0));
    EXPECT_EQ(512u, ta_writes(0, 0x800).size());
    EXPECT_EQ(0x20000106u, ta().base_reg(253));
}

/* A master-mode value that no bank holds would tell the firmware a wrong
   bus: the process stops. */
TEST_F(TaCommit, AValueNoBankHoldsStopsTheProcessInMasterMode)
{
    ASSERT_EQ(ZV_OK, ZVI_TaResBSet(record(), 40, 0x1D100000)); /* just past internal memory */
    EXPECT_EXIT(
        {
            dup2(2, 1); /* the message is printed on standard output */
            ZVI_TaCommit(0);
        },
        testing::ExitedWithCode(1),
        "Assert Failed: in  ZVI_TaRegisterBaseAsMasterSet, \\.\\./\\.\\./sources/hardware/zelvane3/zvi_hw_ta_reg:[0-9]+");

    /* Without master mode the same value is written as it is. */
    record()->master_mode = 0;
    ASSERT_EQ(ZV_OK, ZVI_TaCommit(0));
    EXPECT_EQ(0x1D100000u, ta().base_reg(40));
}

class TaCommitDevMap : public TaCommit {
protected:
    Table table() override
    {
        Table t = default_table();
        t[20] = ZV_bus_bank{5, 0}; /* no bus */
        return t;
    }
};

/* Entries 0-31 follow their virtual buses (an unassigned one keeps its entry),
   55-63 get the fixed codes, 32-54 are left for run time; each write changes
   its own four bits only. */
TEST_F(TaCommitDevMap, DeviceMapFollowsTheVirtualBusesAndTheFixedCodes)
{
    for (ZV_U32 w = 0; w < ZVI_TA_DEV_MAP_WORDS; w++)
        chip.poke(zsim::REGISTERS, TA::kBase + TA::kDevMap + 4 * w, 0xEEEEEEEE);
    ASSERT_EQ(ZV_OK, ZVI_TaCommit(0));

    const ZV_U32 bus_code[] = {7, 6, 5, 4, 0};
    const ZV_U32 fixed[] = {1, 12, 13, 9, 0, 2, 10, 7, 6};
    auto expected = [&](ZV_U32 i) -> ZV_U32 {
        if (i < 32)
            return bus_of(i) < 5 ? bus_code[bus_of(i)] : 0xE;
        if (i >= 55)
            return fixed[i - 55];
        return 0xE;
    };
    for (ZV_U32 w = 0; w < ZVI_TA_DEV_MAP_WORDS; w++) {
        ZV_U32 word = 0;
        for (ZV_U32 j = 0; j < 4; j++)
            word |= (0xE0u | expected(4 * w + j)) << (8 * j);
        EXPECT_EQ(word, chip.peek(zsim::REGISTERS, TA::kBase + TA::kDevMap + 4 * w)) << w;
    }
    EXPECT_EQ(7u, ta().dev_map_entry(0));
    EXPECT_EQ(6u, ta().dev_map_entry(4));
    EXPECT_EQ(0xEu, ta().dev_map_entry(20)); /* virtual bus 20 has no bus */
    EXPECT_EQ(5u, ta().dev_map_entry(28));   /* virtual bus 28 follows virtual bus 2 */
    for (ZV_U32 i = 32; i < 64; i++)
        EXPECT_EQ(i >= 55 ? 1u : 0u, record()->reserved[i - 32]) << i;
}

/* After the base registers and the device map: TRS status cleared, the CRC
   units, the master mode word, then the prescaler that starts the timer. */
TEST_F(TaCommit, ProgramsTheRestOfTheBlockAndStartsTheTimer)
{
    reg().chips[0].timing->prescaler = 4;
    timer().stop(true);
    ASSERT_EQ(ZV_OK, ZVI_TaCommit(0));

    std::vector<std::pair<ZV_U32, ZV_U32>> expect;
    for (ZV_U32 t = 0; t < 64; t++)
        expect.push_back({0xB00 + 4 * t, 0});
    expect.insert(expect.end(), {{0xFA0, 0xB972E5CB}, {0xFA4, 3},
                                 {0xFA8, 0xF303CC0F}, {0xFAC, 79},
                                 {0xFB0, 0x838AB50B}, {0xFB4, 7},
                                 {0xA9C, 1}, {0xF80, 3}});
    std::vector<std::pair<ZV_U32, ZV_U32>> got;
    for (const auto &a : ta_writes(0xA80, 0x1000))
        got.push_back({a.offset, a.value});
    EXPECT_EQ(expect, got);

    EXPECT_EQ(1, reg().chips[0].timing->frozen);
    EXPECT_EQ(1, ZVI_TaIsTsEnable(regs()));
    EXPECT_TRUE(raised().empty());
}

TEST_F(TaCommit, FailsWithoutItsRecords)
{
    /* No timing record: everything before the prescaler is written. */
    ZVI_timing *timing = reg().chips[0].timing;
    reg().chips[0].timing = nullptr;
    EXPECT_EQ(status_of(ZV_ERR_TS_UNINITIALIZED), ZVI_TaCommit(0));
    reg().chips[0].timing = timing;
    EXPECT_EQ(1u, ta().master_mode());
    EXPECT_TRUE(ta_writes(0xF80, 0xF84).empty());
    EXPECT_EQ(std::vector<ZV_U32>{ZV_ERR_TS_UNINITIALIZED}, raised_codes());

    /* No TA record: nothing written. */
    raised().clear();
    chip.clear_writes();
    ZVI_ta_record *ta_record = record();
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ta>(ZVI_SITE, 0, nullptr));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaCommit(0));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaRegDevMapBlockSet(0, regs()));
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ta>(ZVI_SITE, 0, ta_record));
    EXPECT_TRUE(ta_writes().empty());
    ASSERT_EQ(2u, raised().size());
    EXPECT_EQ(kSource, raised()[0].file);
    EXPECT_EQ("ZVI_TaCommit", raised()[0].function);
    EXPECT_EQ(kRegSource, raised()[1].file);
}

/* ---- TRS images ---------------------------------------------------------------- */

class TaTrs : public TaTest {
protected:
    void SetUp() override
    {
        TaTest::SetUp();
        /* The debug area as the debug commit places it: virtual bus 4. */
        area_ = ZVI_memalloc(vbank_of(4), 4096, 8);
        ASSERT_NE(0u, area_);
        std::memset(chip_bytes(4, area_), 0xA5, ZVI_TA_TRS_BYTES);
        for (ZV_U32 t = 0; t < 64; t++)
            for (ZV_U32 i = 0; i < 256; i++)
                zmm().set_trs_word(t, i, 0xDEADBEEF);
        chip.clear_writes();
    }

    /* TRS command words written to the ZMM of the debug area's bus. */
    std::vector<ZV_U32> trs_commands()
    {
        const ZV_U32 command = zsim::Zmm::kBase + bus_of(4) * zsim::Zmm::kStride + zsim::Zmm::kCommand;
        std::vector<ZV_U32> r;
        for (const auto &a : chip.writes_to(zsim::REGISTERS, command))
            r.push_back(a.value);
        return r;
    }

    bool area_clear()
    {
        const std::uint8_t *p = chip_bytes(4, area_);
        for (ZV_U32 i = 0; i < ZVI_TA_TRS_BYTES; i++)
            if (p[i] != 0)
                return false;
        return true;
    }

    ZV_U32 area_ = 0;
};

TEST_F(TaTrs, EveryTrsStartsZeroWithItsOwnNumberInWordSix)
{
    ASSERT_EQ(ZV_OK, ZVI_TaResBSet(record(), 254, area_));
    ASSERT_EQ(ZV_OK, ZVI_TaTrsCommit(0));

    for (ZV_U32 t = 0; t < 64; t++)
        for (ZV_U32 i = 0; i < 256; i++)
            ASSERT_EQ(i == 6 ? t : 0u, zmm().trs_word(t, i)) << "TRS " << t << " word " << i;
    const auto commands = trs_commands();
    ASSERT_EQ(64u, commands.size());
    for (ZV_U32 t = 0; t < 64; t++)
        EXPECT_EQ(ZVI_ZmmHostCommandTrsWriteCmdPrepare(t) | ZVI_ZMM_CMD_BUSY, commands[t]);
    EXPECT_TRUE(area_clear()); /* the scratch image is left clear */
    EXPECT_TRUE(raised().empty());
}

TEST_F(TaTrs, SedModeLeavesTheTrssToTheOperatingSystem)
{
    reg().os_enet_usage = 1;
    EXPECT_EQ(ZV_OK, ZVI_TaTrsCommit(0)); /* 254 not even set */
    EXPECT_TRUE(chip.writes().empty());
    EXPECT_EQ(0xDEADBEEFu, zmm().trs_word(0, 6));
    EXPECT_TRUE(raised().empty());
}

/* Without a debug area there is no scratch image: 0 and the unset marker are
   refused alike, before anything is touched. */
TEST_F(TaTrs, RefusesAnAreaThatIsZeroOrUnset)
{
    for (ZV_U32 value : {0u, 0xF0FE0005u}) {
        SCOPED_TRACE(value);
        raised().clear();
        ASSERT_EQ(ZV_OK, ZVI_TaResBSet(record(), 254, value));
        EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaTrsCommit(0));
        EXPECT_TRUE(chip.writes().empty());
        ASSERT_EQ(1u, raised().size());
        EXPECT_EQ(kSource, raised()[0].file);
        EXPECT_EQ("ZVI_TaTrsCommit", raised()[0].function);
    }
    ZVI_ta_record *ta_record = record();
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ta>(ZVI_SITE, 0, nullptr));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TaTrsCommit(0));
    ASSERT_EQ(ZV_OK, zvi::install<zvi::slot::Ta>(ZVI_SITE, 0, ta_record));
}

/* A failing TRS write ends the loading at once; the area keeps the image of
   the TRS that failed. */
TEST_F(TaTrs, AFailingTrsWriteIsReturnedAtOnce)
{
    ASSERT_EQ(ZV_OK, ZVI_TaResBSet(record(), 254, area_ + 4)); /* not a multiple of 8 */
    EXPECT_EQ(status_of(ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED), ZVI_TaTrsCommit(0));
    EXPECT_TRUE(trs_commands().empty());
    EXPECT_EQ(0u, zmm().executed(bus_of(4)));
    EXPECT_EQ(std::vector<ZV_U32>{ZV_ERR_ZMM_HOST_CMD_ADDRESS_NOT_ALIGNED}, raised_codes());
    for (ZV_U32 i = 0; i < 256; i++)
        EXPECT_EQ(0u, chip_word(4, area_ + 4 + 4 * i)) << i; /* TRS 0's image: all zero */
}

} // namespace
