// The transmit PHY table: its layout from the firmware's features, the
// reservations and index functions by interface kind, the commit into chip
// memory (with the hierarchical-shaping entries) and the entry writers.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/scheduler/zvi_psu.h"
#include "core/zvi_device.h"
#include "core/system/zvi_modules.h"
#include "core/scheduler/zvi_asu.h"
#include "core/zvi_handle.h"
#include "tpt/tpt_fixture.h"
#include "zsim_tgu.h"

namespace {

using Slots = std::array<ZV_U16, ZVI_TPT_SLOTS>;

struct LayoutCase {
    const char *what;
    std::vector<unsigned> features;
    Slots base;
};

class TptLayout : public TptTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(TptLayout, BaseSlotsAndStatusArray)
{
    const LayoutCase &c = GetParam();
    ASSERT_TRUE(up(c.features));
    Slots got{};
    std::copy(tpt().base, tpt().base + ZVI_TPT_SLOTS, got.begin());
    EXPECT_EQ(c.base, got);
    EXPECT_EQ(c.base[ZVI_TPT_SLOT_END] + 4096u, tpt().length);
    EXPECT_EQ(ZVI_TPT_NO_INDEX, tpt().highest);
    EXPECT_EQ(0u, tpt().table);
    for (ZV_U32 i = 0; i < tpt().length; i++)
        ASSERT_EQ(ZVI_TPT_FREE, tpt().status[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Features, TptLayout,
    ::testing::Values(LayoutCase{"smallest", {}, {0, 64, 128, 144, 145, 145, 208, 208, 336, 144, 269, 2384}},
                      LayoutCase{"140 only", {140}, {0, 64, 128, 144, 145, 145, 208, 208, 544, 144, 269, 8608}},
                      LayoutCase{"66 34 52 140",
                                 {66, 34, 52, 140},
                                 {0, 128, 256, 288, 289, 289, 800, 800, 1136, 288, 413, 9200}},
                      /* extended without the large-L features: L 84, or 168 with 140 */
                      LayoutCase{"66 only", {66}, {0, 128, 256, 288, 289, 289, 456, 456, 584, 288, 413, 2632}}),
    [](const auto &info) {
        std::string s = info.param.what;
        std::replace(s.begin(), s.end(), ' ', '_');
        return s;
    });

TEST_F(TptTest, ReservationsByKind)
{
    ASSERT_TRUE(up()); /* slots 0 64 128 144 145 145 208 208 336 144 269 2384 */
    ZVI_tpt *t = &tpt();
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateTdi(t, 0, 0));  /* TDI 4: ATM at slot 2 */
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateTdi(t, 1, 0));  /* packet next to it */
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateTdi(t, 1, 15)); /* TDI 19 packet: slot 2 + 31 */
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateUpi(t, 2, 63));
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateIma(t, 1));
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateGbond(t, 2));
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateMlppp(t, 3));
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateMfr(t, 3));
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateMch(t, 4, 5));
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateEntry(0, ZVI_TPT_SLOT_EFM, 1, 6));
    /* IMA and G.bond, MLPPP and MFR share their ranges */
    const std::vector<ZV_U32> taken = {128, 129, 159, 2 * 64 + 63, 146, 146, 151, 151, 217, 275};
    std::vector<ZV_U32> got;
    for (ZV_U32 i = 0; i < t->length; i++)
        if (t->status[i] == ZVI_TPT_ALLOCATED)
            got.push_back(i);
    std::vector<ZV_U32> want = taken;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(want, got);
    EXPECT_EQ(ZVI_TPT_ALLOCATED, ZVI_TptStatusTdi(0, 1, 15));
    EXPECT_EQ(ZVI_TPT_FREE, ZVI_TptStatusTdi(0, 0, 15));
}

TEST_F(TptTest, ReservationsOutsideTheirRangeAreRefused)
{
    ASSERT_TRUE(up());
    ZVI_tpt *t = &tpt();
    EXPECT_EQ(status_of(ZV_ERR_PHY), ZVI_TptAllocateUpi(t, 0, 64)); /* port 1's PHY 0 */
    EXPECT_EQ(status_of(ZV_ERR_PHY), ZVI_TptAllocateUpi(t, 3, 287));
    EXPECT_EQ(status_of(ZV_ERR_MAX_TPTS_EXCEEDED), ZVI_TptAllocateMch(t, 6480 - 208, 0));
    EXPECT_EQ(status_of(ZV_ERR_MAX_TPTS_EXCEEDED), ZVI_TptAllocateZmux(t, 1, 6480));
    EXPECT_EQ(status_of(ZV_ERR_MAX_TPTS_EXCEEDED), ZVI_TptRegister(t, 6480, 1));
    EXPECT_EQ(ZV_OK, ZVI_TptAllocateMch(t, 6479 - 208, 0)); /* the last index */
    EXPECT_EQ(nullptr, memchr(t->status, ZVI_TPT_ALLOCATED, 6479));
    EXPECT_EQ(ZVI_TPT_ALLOCATED, t->status[6479]);
}

TEST_F(TptTest, ZmuxRanges)
{
    struct Case {
        ZV_U32 atm, pkt, first, last; /* last < first: nothing */
    };
    /* ZMUX ATM base 208, packet base 336 */
    const Case cases[] = {{0, 0, 1, 0}, {2, 0, 208, 209}, {0, 3, 336, 338}, {2, 3, 208, 338}};
    ASSERT_TRUE(up());
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.atm << " " << c.pkt);
        memset(tpt().status, 0, tpt().length);
        ASSERT_EQ(ZV_OK, ZVI_TptAllocateZmux(&tpt(), c.atm, c.pkt));
        for (ZV_U32 i = 0; i < tpt().length; i++)
            ASSERT_EQ(i >= c.first && i <= c.last ? ZVI_TPT_ALLOCATED : ZVI_TPT_FREE, tpt().status[i]) << i;
    }
}

TEST_F(TptTest, IndexFunctions)
{
    ASSERT_TRUE(up());
    const ZVI_tpt *t = &tpt();
    struct Case {
        ZV_U32 key, phy, multi_phy, zmux_phy, pkt, atm;
    };
    const ZV_U32 none = ZVI_TPT_NO_INDEX;
    const Case cases[] = {
        {0, 5, 0, 0, 5, 5},
        {3, 63, 0, 0, 3 * 64 + 63, 3 * 64 + 63},
        {1, 64, 0, 0, none, none},             /* a PHY beyond the port's slots */
        {2, 7, 0x80000000u, 9, 2 * 64 + 7, 208 + 9}, /* ATM on ZMUX */
        {4, 0, 0, 0, 129, 128},
        {19, 0, 0, 0, 128 + 31, 128 + 30},
        {39, 3, 0, 0, 145 + 6, none},
        {40, 0, 0, 0, none, none},
        {42, 3, 0, 0, 145 + 6, none},
        {43, 6, 0, 0, 275, none},
        {1437, 0, 0, 0, none, 144},
        {1692, 0, 0, 0, none, 144 + 2 * 255},
        {1693, 0, 0, 0, 144, 144},
        {1950, 0, 0, 0, 145 + 2, none},
        {2205, 9, 0, 0, 208 + 9, none},
        {3229, 0, 0, 0, none, none},
        {3565, 0, 0, 4, 336 + 4, none},
        {11629, 0, 0, 0, none, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.pkt, ZVI_TptIndexPkt(0, t, c.key, c.phy, c.zmux_phy));
        EXPECT_EQ(c.atm, ZVI_TptIndexAtm(0, t, c.key, c.phy, c.multi_phy, c.zmux_phy));
    }
}

TEST_F(TptTest, CommitWithNothingReserved)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(commit()) << std::hex << status();
    EXPECT_EQ(0u, tpt().table);
    EXPECT_EQ(0u, tpt().table_host);
    EXPECT_EQ(ZVI_TPT_NO_INDEX, tpt().highest);
    EXPECT_EQ(0u, ta_base(ZVI_TPT_TA_BASE));
    /* Nothing to write into. */
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TptClear(&tpt(), 0, 0, 0, 0, 0));
}

/* Three hierarchical-shaping groups of the ATM configuration: three entries. */
TEST_F(TptTest, CommitTakesHierarchicalEntriesAndClearsAllocatedOnes)
{
    hier_groups_ = 3;
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_TptRegister(&tpt(), 0, ZVI_TPT_ALLOCATED));
    ASSERT_EQ(ZV_OK, ZVI_TptRegister(&tpt(), 2, ZVI_TPT_ALLOCATED));
    ASSERT_TRUE(commit()) << std::hex << status();

    EXPECT_EQ((std::vector<ZV_U8>{1, 2, 1, 2, 2, 0}), std::vector<ZV_U8>(tpt().status, tpt().status + 6));
    EXPECT_EQ(4u, tpt().highest);
    ASSERT_NE(0u, tpt().table);
    EXPECT_EQ(0u, tpt().table % 64);
    EXPECT_EQ(tpt().table, ta_base(ZVI_TPT_TA_BASE) & ~7u); /* the bus code in the low bits */
    EXPECT_NE(0u, tpt().staging);
    EXPECT_EQ(0u, tpt().staging % 64);

    EXPECT_EQ(1u, ZVI_TptAllocateHier(&tpt()));
    EXPECT_EQ(3u, ZVI_TptAllocateHier(&tpt()));
    EXPECT_EQ(4u, ZVI_TptAllocateHier(&tpt()));
    EXPECT_EQ(ZVI_TPT_NO_INDEX, ZVI_TptAllocateHier(&tpt()));
    ZVI_TptFreeHier(&tpt(), 3);
    ZVI_TptFreeHier(&tpt(), 0); /* not a hierarchical entry: stays allocated */
    EXPECT_EQ(ZVI_TPT_ALLOCATED, tpt().status[0]);
    EXPECT_EQ(3u, ZVI_TptAllocateHier(&tpt()));
}

TEST_F(TptTest, CommitClearsEveryAllocatedEntry)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateUpi(&tpt(), 0, 1));
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateTdi(&tpt(), 1, 2));
    ASSERT_TRUE(commit()) << std::hex << status();
    ASSERT_EQ(128u + 5u, tpt().highest);
    /* Allocated entries are cleared; free ones below the highest are left as the memory held them. */
    for (ZV_U32 i : {1u, 133u})
        for (ZV_U32 w = 0; w < 16; w++)
            EXPECT_EQ(0u, word(i, w)) << i << " " << w;
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TptClear(&tpt(), 0, 134, 0, 0, 0));
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TptInitEnhancedQosMode(0, 134, 1, 2, 3, 4));
}

TEST_F(TptTest, EntryWriters)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateUpi(&tpt(), 0, 3));
    ASSERT_TRUE(commit()) << std::hex << status();
    for (ZV_U32 w = 0; w < 16; w++)
        set_word(2, w, 0xA5A5A5A5u);

    ASSERT_EQ(ZV_OK, ZVI_TptClear(&tpt(), 0, 2, 5, 0x1234, 0));
    std::array<ZV_U32, 16> want{};
    want[0] = 5u << 29;
    want[9] = 0x1234;
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(want[w], word(2, w)) << w;

    /* A shaping rate: word 11 is 400 MHz x 512 / rate, word 9 stays 0. */
    ASSERT_EQ(ZV_OK, ZVI_TptClear(&tpt(), 0, 2, 1, 0x1234, 1000000));
    want = {};
    want[0] = 1u << 29;
    want[11] = 204800;
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(want[w], word(2, w)) << w;
    /* A rate below the minimum is refused after words 0-8 are cleared;
       words 9-15 keep what they held. */
    for (ZV_U32 w = 0; w < 16; w++)
        set_word(2, w, 0xA5A5A5A5u);
    EXPECT_EQ(status_of(ZV_ERR_CIR_LESS_THAN_MIN), ZVI_TptClear(&tpt(), 0, 2, 3, 0, 31));
    want = {};
    want[0] = 3u << 29;
    for (ZV_U32 w = 9; w < 16; w++)
        want[w] = 0xA5A5A5A5u;
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(want[w], word(2, w)) << w;

    set_word(2, 8, 0x88888888u);
    ASSERT_EQ(ZV_OK, ZVI_TptInitEnhancedQosMode(0, 2, 0x11, 0, 0x66, 0));
    want = {};
    want[0] = 0x10000000u;
    want[1] = 0x11;
    want[6] = 0x66;
    want[8] = 0x88888888u; /* the firmware's */
    for (ZV_U32 w = 0; w < 16; w++)
        EXPECT_EQ(want[w], word(2, w)) << w;
    ASSERT_EQ(ZV_OK, ZVI_TptInitEnhancedQosMode(0, 2, 0x11, 0x55, 0x66, 0x7));
    EXPECT_EQ(0x10080000u, word(2, 0));
    EXPECT_EQ(0x55u, word(2, 5));
    EXPECT_EQ(0x07000000u, word(2, 7));
}

TEST_F(TptTest, RateTableEntry)
{
    ASSERT_TRUE(up());
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateUpi(&tpt(), 0, 0));
    ASSERT_TRUE(commit()) << std::hex << status();
    ZVI_atm_device_head r{};
    r.device.type = ZVI_DEV_HDLC; /* no keys of the ATM scheduling unit */
    r.tpt_kind = 0x2;
    r.device.multi_phy = 0x08000000u; /* idle-cell format 2 */
    r.rate_table_length = 10;
    ASSERT_EQ(ZV_OK, ZVI_RtptInit(0, 0, &r));
    ASSERT_NE(0u, r.rate_table);
    EXPECT_EQ(0u, r.rate_table % 4);
    EXPECT_EQ(0x80000000u | 2u << 29 | 2u << 22, word(0, 0));
    EXPECT_EQ(r.rate_table, word(0, 1));
    EXPECT_EQ(r.rate_table, word(0, 2));
    EXPECT_EQ(r.rate_table + 36, word(0, 3));
    r.rate_table_length = 0;
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_RtptInit(0, 0, &r));
    /* no hierarchical entries were asked for: no staging entry */
    ZV_U32 staging = 0;
    r.rate_table_length = 10;
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_RtptStage(0, &r, &staging));
}

/* The ATM scheduling unit over the table: a hierarchically shaped ATM device
   on TDI port 5 takes the shared pair and its groups' entries from the
   hierarchical entries, gets its rate table from ZVI_RtptInit filled with
   the entries' byte offsets, and gives the groups' entries back when freed
   (four hierarchical-shaping groups in the ATM configuration). */
TEST_F(TptTest, AtmHierarchicalShapingTakesAndReturnsEntries)
{
    hier_groups_ = 4;
    ASSERT_TRUE(up());
    const ZV_U32 own = ZVI_TptIndexAtm(0, &tpt(), 5, 0, 0, 0);
    ASSERT_EQ(ZV_OK, ZVI_TptAllocateTdi(&tpt(), 0, 1));
    ASSERT_TRUE(commit()) << std::hex << status();
    /* Entries 1-4: entry 0 is free but never hierarchical, as a rate-table
       word of 0 names the device's own entry. */
    auto statuses = [&] { return std::vector<ZV_U8>(tpt().status + 1, tpt().status + 5); };
    ASSERT_EQ((std::vector<ZV_U8>{2, 2, 2, 2}), statuses());
    ASSERT_EQ(0u, tpt().status[0]);
    for (ZV_U32 w = 0; w < 16; w++)
        for (ZV_U32 e = 1; e <= 4; e++)
            set_word(e, w, 0xA5A5A5A5u);

    ZVI_atm_device_head d{};
    d.device.type = ZVI_DEV_ATM;
    d.device.port = zvi::handle_make(ZVI_HANDLE_PORT, 2, 0, 5);
    /* The dominant key rides the device's own entry. The mode is set by hand:
       its only writer, the UPI ATM device validation
       (ZVI_HwUpiAtmDeviceValidation), writes 0 or the port's fast flag 32, and
       a fast port refuses the hierarchical shaping that gives keys (the ASU
       tests say why); this watches the table alone. */
    d.device.queue_mode = 1;
    d.tpt_kind = 1;
    d.hier.key_capacity = 8;
    const ZV_U16 keys[] = {7, 7, 4, 0xFFFE, 7, 0xFFFF};
    ASSERT_EQ(ZV_OK, ZVI_AsuHierShapingRegister(0, &d, keys));
    ASSERT_EQ(ZV_OK, ZVI_AsuHierShapingConfig(0, &d));
    /* shared pair 1 (kind 0) and 2 (kind 1), then 7 -> 3 and 4 -> 4 (the device's kind) */
    EXPECT_EQ((std::vector<ZV_U8>{3, 3, 3, 3}), statuses());
    EXPECT_EQ(7u, d.hier.dominant_key);
    EXPECT_EQ((std::vector<ZV_U16>{3, 4}), std::vector<ZV_U16>(d.hier.group_tpt, d.hier.group_tpt + 2));
    for (auto [e, kind] : {std::pair{1u, 0u}, {2u, 1u}, {3u, 1u}, {4u, 1u}})
        for (ZV_U32 w = 0; w < 16; w++)
            EXPECT_EQ(w == 0 ? kind << 29 : 0u, word(e, w)) << e << " " << w;

    ASSERT_EQ(ZV_OK, ZVI_RtptInit(0, own, &d));
    std::vector<ZV_U32> table;
    for (ZV_U32 i = 0; i < 5; i++)
        table.push_back(zvl_be_load32(d.rate_table_host + 4 * i));
    /* the shared entry of kind 1 for 0xFFFE, 0 for the dominant key */
    EXPECT_EQ((std::vector<ZV_U32>{0, 0, 4 * 64, 2 * 64, 0}), table);
    EXPECT_EQ(0x80000000u | 1u << 29, word(own, 0));
    EXPECT_EQ(d.rate_table, word(own, 1));
    EXPECT_EQ(d.rate_table + 16, word(own, 3));

    /* a second device with a group of its own finds no entry left */
    ZVI_atm_device_head other{};
    other.device.type = ZVI_DEV_ATM;
    other.hier.key_capacity = 2;
    const ZV_U16 one[] = {9, 0xFFFF};
    ASSERT_EQ(ZV_OK, ZVI_AsuHierShapingRegister(0, &other, one));
    EXPECT_EQ(status_of(ZV_ERR_TPT_UNAVAILABLE), ZVI_AsuHierShapingConfig(0, &other));

    /* The device owns its rate table, which on the internal bus (this
       context's virtual bus 9) cannot be given back: the free is refused
       before anything goes, the groups keep their entries. */
    EXPECT_EQ(1u, d.hier.rate_table_flag);
    EXPECT_EQ(status_of(ZV_ERR_CANNOT_FREE_INTERNAL_BUS_RESOURCE), ZVI_AsuHierResourceFree(0, 0, &d));
    EXPECT_EQ((std::vector<ZV_U8>{3, 3, 3, 3}), statuses());
    ASSERT_EQ(2u, d.hier.group_count);
    EXPECT_EQ((std::vector<ZV_U16>{3, 4}), std::vector<ZV_U16>(d.hier.group_tpt, d.hier.group_tpt + 2));
    EXPECT_EQ(status_of(ZV_ERR_TPT_UNAVAILABLE), ZVI_AsuHierShapingConfig(0, &other));

    /* Stand-in for a device whose table can go (internal memory never is):
       it no longer owns one. Freed, the groups' entries are free again, the
       shared pair stays the chip's. */
    d.hier.rate_table_flag = 0;
    ASSERT_EQ(ZV_OK, ZVI_AsuHierResourceFree(0, 0, &d));
    EXPECT_EQ((std::vector<ZV_U8>{3, 3, 2, 2}), statuses());
    ASSERT_EQ(ZV_OK, ZVI_AsuHierShapingConfig(0, &other));
    EXPECT_EQ(3u, other.hier.group_tpt[0]);
    ASSERT_EQ(ZV_OK, ZVI_AsuHierResourceFree(0, 0, &other));
}

TEST_F(TptTest, BundleAssignHostCommand)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(commit()) << std::hex << status();
    auto &tgu = chip.block<zsim::Tgu>();
    const size_t before = tgu.host_commands().size();
    ASSERT_EQ(ZV_OK, ZVI_TptBundleAssign(0, 7, 0x123, 0, 0, nullptr, nullptr, 0));
    const ZV_U16 groups[] = {4, 9, 11}, indexes[] = {40, 90, 110};
    ASSERT_EQ(ZV_OK, ZVI_TptBundleAssign(0, 8, 0x123, 1, 3, groups, indexes, 9));
    EXPECT_EQ(status_of(ZV_ERR_BAD_SHAPING_GROUP), ZVI_TptBundleAssign(0, 8, 0x123, 1, 3, groups, indexes, 5));
    EXPECT_EQ(status_of(ZV_ERR_BAD_SHAPING_GROUP), ZVI_TptBundleAssign(0, 8, 0x123, 1, 0, groups, indexes, 4));
    /* "No index" (a device the table does not place) is no entry to name: no command. */
    EXPECT_EQ(status_of(ZV_ERR_ZDRV), ZVI_TptBundleAssign(0, 7, ZVI_TPT_NO_INDEX, 0, 0, nullptr, nullptr, 0));
    const auto &log = tgu.host_commands();
    ASSERT_EQ(before + 2, log.size());
    EXPECT_EQ(7u, log[before].data);
    EXPECT_EQ(0x80000000u | 0x4E000123u, log[before].command);
    EXPECT_EQ(8u, log[before + 1].data);
    EXPECT_EQ(0x80000000u | 0x4E000000u | 90u, log[before + 1].command);
}

} // namespace
