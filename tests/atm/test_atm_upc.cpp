// UPC policing tables against the real ATM row and policer module: the
// entries' GCRA arithmetic and mode words, the two free lists of one index
// space, statistics with counter extension, binding to receive channels,
// the cell-switching reference check and RSXT entries.
#include <vector>

#include "atm/atm_channel_fixture.h"
#include "core/zvi_policer.h"
#include "layer_2/atm/core/zvi_atm_policer.h"
#include "support/error_capture.h"
#include "zdrv_aal0_group.h"
#include "zdrv_atm_core.h"
#include "zdrv_policer.h"

namespace {

// In hertz. Rates are turned into increments by dividing this clock by them, so a rate of 1000
// gives 100000 ticks per cell.
constexpr ZV_U32 kUpcClock = 100000000u;

// Sets up the tables before the commit and gives the tests direct views of the chip's memory.
// Table entries and statistics entries are both 32 bytes long and are found by the table's handle
// index.
class AtmUpcTest : public AtmChannelTest {
protected:
    /* P ATM-policer tables (the policer module started with them) or none;
       S switching tables and R RSXT entries from the ATM configuration. */
    ::testing::AssertionResult ready_upc(int policer_tables, ZV_U16 switching, ZV_U16 rsxt, ZV_U8 lookup = 1)
    {
        // A negative policer_tables means that no policer module is started at all. It differs
        // from 0, which would start the module with a limit of no policer tables.
        config_limits_ = ZV_policer_limits_atm{static_cast<ZV_U16>(policer_tables > 0 ? policer_tables : 0), switching};
        Setup s;
        s.lookup = lookup;
        s.before_commit = [this, policer_tables, switching, rsxt] {
            ts_clock(kUpcClock);
            atm()->policer_limit[0] = switching;
            atm()->policer_limit[1] = rsxt;
            // This create runs too early on purpose. Its result is kept in the fixture so that a
            // test can check the refusal after the commit.
            early_ = ZV_UpcTableCreate(0, 0, &cbr_);
            if (policer_tables < 0)
                return ZV_status{ZV_OK};
            // The module record points at config_limits_. Both live in the fixture, so the pointer
            // does not refer to something local to this hook.
            module_ = ZV_module_policer{nullptr, nullptr, &config_limits_, 0};
            return ZV_ModuleInit(0, ZVI_PolicerModuleInit, &module_);
        };
        return ready(s);
    }
    static ZVI_atm_policer &upc() { return *static_cast<ZVI_atm_policer *>(atm()->policer); }
    static uintptr_t entry(ZV_handle h) { return upc().upct.host + 32u * zvi::handle_index(h); }
    static uintptr_t stats(ZV_U32 index) { return upc().stats.host + 32u * index; }
    static ZV_U32 word(ZV_handle h, ZV_U32 offset) { return zvl_be_load32(entry(h) + offset); }
    // The word at offset 24 is shared: the mode word is its upper half, and the lower half carries
    // the GFR frame size.
    static ZV_U16 mode_word(ZV_handle h) { return static_cast<ZV_U16>(word(h, 24) >> 16); }

    ZV_policer_limits_atm config_limits_{};
    ZV_module_policer module_{};
    // The third field chooses the kind of table: 0 asks for a switching table and 1 for a policer
    // table.
    ZV_atm_upc_cbr cbr_{1000, 50, 0, 0, 0};
    ZV_handle early_ = 0;
};

TEST_F(AtmUpcTest, ModeWordsOfBothKinds)
{
    // There are 19 modes, each created once per kind, so 20 tables of either kind are enough
    // without any delete.
    ASSERT_TRUE(ready_upc(20, 20, 0));
    EXPECT_EQ(err(ZV_ERR_INCORRECT_REGISTRY_STATE), early_) << "a create before the commit";
    const ZV_U16 words[ZVI_UPC_MODES] = {0x0000, 0x1000, 0xC000, 0xD800, 0x8000, 0x9800, 0x8000,
                                         0xB800, 0x0000, 0x1000, 0x0100, 0x3900, 0x0100, 0x3100,
                                         0x0000, 0x1000, 0x0000, 0x1000, 0x3000};
    for (ZV_U32 mode = 0; mode < ZVI_UPC_MODES; mode++) {
        for (ZV_U8 policer : {0, 1}) {
            ZV_atm_upc_cbr c{1000, 50, policer, 1, 0};
            ZV_atm_upc_vbr v{1000, 50, 300, 10, policer, 1, 0};
            ZV_atm_upc_gfr g{1000, 50, 300, 10, 1536, policer, 1};
            // The create takes an untyped pointer, so the record must match the mode: VBR for
            // modes 2 to 7, GFR for 10 to 13 and CBR for the rest. A wrong pairing would compile
            // and be misread.
            const void *rec = mode >= 2 && mode <= 7 ? static_cast<const void *>(&v)
                              : mode >= 10 && mode <= 13 ? static_cast<const void *>(&g)
                                                         : static_cast<const void *>(&c);
            const ZV_handle h = ZV_UpcTableCreate(0, mode, rec);
            ASSERT_FALSE(ZV_ERROR_P(h)) << mode;
            EXPECT_EQ(policer == 1, zvi::handle_index(h) < upc().first_switching) << mode;
            /* option_a goes to bit 9 of a policer table; a GFR table always has bit 10 */
            const bool gfr = mode >= 10 && mode <= 13;
            // For mode 11 a policer table reads 0x3900 | 0x600 = 0x3F00, while a switching table
            // stays at 0x3900 although the same option was requested.
            const ZV_U16 options = policer ? static_cast<ZV_U16>(0x200 | (gfr ? 0x400 : 0)) : 0;
            EXPECT_EQ(words[mode] | options, mode_word(h)) << mode << (policer ? " policer" : " switching");
            EXPECT_EQ(gfr ? 1536u : 0u, word(h, 24) & 0xFFFFu) << mode;
        }
    }
}

// Increments are the clock divided by the rate, rounded down: 100000000 / 300 = 333333. The second
// limit is CDVT + (MBS - 1) * (inc2 - inc1), where a division remainder raises the difference by
// one: 50 + 9 * 233334 = 2100056. At rate 500 there is no remainder, so it is 50 + 2 * 100000. An
// MBS of 0 multiplies by -1 and wraps. The first limit is the CDVT, capped at 0x7FFFFFFF.
TEST_F(AtmUpcTest, GcraArithmetic)
{
    ASSERT_TRUE(ready_upc(-1, 8, 0));
    struct Case {
        const char *what;
        ZV_U32 mode, pcr, cdvt, rate2, mbs;
        ZV_U32 code, inc1, limit1, inc2, limit2;
    } const cases[] = {
        {"CBR", 0, 1000, 50, 0, 0, 0, 100000, 50, 0, 0},
        {"VBR with the carry", 2, 1000, 50, 300, 10, 0, 100000, 50, 333333, 2100056},
        {"VBR without the carry", 2, 1000, 50, 500, 3, 0, 100000, 50, 200000, 50 + 100000 * 2},
        {"a CDVT saturating the limit", 0, 1000, 0xFFFFFFFFu, 0, 0, 0, 100000, 0x7FFFFFFF, 0, 0},
        {"MBS 0 wraps in 32 bits", 2, 1000, 0, 300, 0, 0, 100000, 0, 333333, 0u - 233334u},
        {"a PCR of 0", 0, 0, 50, 0, 0, ZV_ERR_BAD_POLICEMODE, 0, 0, 0, 0},
        {"an SCR of 0", 2, 1000, 50, 0, 10, ZV_ERR_BAD_POLICEMODE, 0, 0, 0, 0},
        {"mode 19", 19, 1000, 50, 0, 0, ZV_ERR_BAD_POLICEMODE, 0, 0, 0, 0},
    };
    // Counts up just after a successful create, so a refused one that used up a table would shift
    // the next expected handle and fail there.
    ZV_U32 next = upc().first_switching;
    for (const Case &c : cases) {
        ZV_atm_upc_vbr v{c.pcr, c.cdvt, c.rate2, c.mbs, 0, 0, 0};
        ZV_atm_upc_cbr b{c.pcr, c.cdvt, 0, 0, 0};
        const void *rec = c.mode == 2 ? static_cast<const void *>(&v) : static_cast<const void *>(&b);
        zdrv_test::ErrorCapture errors;
        const ZV_handle h = ZV_UpcTableCreate(0, c.mode, rec);
        if (c.code) {
            EXPECT_EQ(err(c.code), h) << c.what;
            continue;
        }
        ASSERT_EQ(0x90000000u | next++, h) << c.what << ": a refused create takes no table";
        // The fields are not adjacent by pair: increments lie at offsets 12 and 16, limits at 20
        // and 28, with the mode word between the limits.
        EXPECT_EQ(c.inc1, word(h, 12)) << c.what;
        EXPECT_EQ(c.inc2, word(h, 16)) << c.what;
        EXPECT_EQ(c.limit1, word(h, 20)) << c.what;
        EXPECT_EQ(c.limit2, word(h, 28)) << c.what;
    }
}

// A modify may change the mode, here from CBR to VBR, and rewrites the parameters: 100000000 /
// 2000 = 50000. The running state in word 0 must survive, since cells may be arriving meanwhile.
TEST_F(AtmUpcTest, ModifyKeepsTheGcraState)
{
    ASSERT_TRUE(ready_upc(-1, 4, 0));
    const ZV_handle h = ZV_UpcTableCreate(0, 0, &cbr_);
    ASSERT_FALSE(ZV_ERROR_P(h));
    zvl_be_store32(entry(h), 0x1234);
    // The record asks for a policer table with both options, but a modify cannot move a table
    // between the two kinds, so these fields have no effect.
    ZV_atm_upc_vbr v{2000, 0, 300, 10, 1, 1, 1};
    ASSERT_EQ(ZV_OK, ZV_UpcTableModify(h, 2, &v));
    EXPECT_EQ(0x1234u, word(h, 0));
    EXPECT_EQ(50000u, word(h, 12));
    EXPECT_EQ(0xC000u, mode_word(h)) << "a switching table stays one, without option bits";
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_UPCT), ZV_UpcTableModify(h + 1, 0, &cbr_)) << "a free table";
    EXPECT_EQ(err(ZV_ERR_UPCT), ZV_UpcTableModify(0x90000000u | 200, 0, &cbr_)) << "beyond the tables";
    EXPECT_EQ(err(ZV_ERR_UPCT), ZV_UpcTableModify(0x90100001u, 0, &cbr_)) << "another policer kind";
}

// Index 0 stays unused, policer tables take 1 and 2, and switching tables start at 3 and end at 5.
// The lists do not lend to each other: one can be exhausted while the other has tables left.
TEST_F(AtmUpcTest, FreeListsOfOneIndexSpace)
{
    ASSERT_TRUE(ready_upc(2, 3, 0));
    ASSERT_EQ(3u, upc().first_switching);
    ZV_atm_upc_cbr pol{1000, 50, 1, 0, 0};
    EXPECT_EQ(0x90000001u, ZV_UpcTableCreate(0, 0, &pol)) << "index 0 is never handed out";
    EXPECT_EQ(0x90000002u, ZV_UpcTableCreate(0, 0, &pol));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_NO_FREE_UPCT), ZV_UpcTableCreate(0, 0, &pol)) << "switching tables are still free";
    const ZV_handle s3 = ZV_UpcTableCreate(0, 0, &cbr_);
    EXPECT_EQ(0x90000003u, s3);
    ASSERT_EQ(ZV_OK, ZV_UpcTableDelete(s3));
    EXPECT_EQ(err(ZV_ERR_UPCT), ZV_UpcTableDelete(s3)) << "a free table is not queued twice";
    EXPECT_EQ(0x90000004u, ZV_UpcTableCreate(0, 0, &cbr_));
    EXPECT_EQ(0x90000005u, ZV_UpcTableCreate(0, 0, &cbr_));
    // The free list is first in, first out. Table 3 was returned behind 4 and 5, so it is handed
    // out after them.
    EXPECT_EQ(0x90000003u, ZV_UpcTableCreate(0, 0, &cbr_)) << "the freed table comes last";
    EXPECT_EQ(err(ZV_ERR_NO_FREE_UPCT), ZV_UpcTableCreate(0, 0, &cbr_));
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_UpcTableDelete(0x10400000u));
}

TEST_F(AtmUpcTest, WithoutPolicerLimitsEveryTableSwitches)
{
    // Without policer tables the switching range begins at index 1, and a request for a policer
    // table is served from it.
    ASSERT_TRUE(ready_upc(-1, 4, 0));
    ZV_atm_upc_cbr pol{1000, 50, 1, 1, 1};
    const ZV_handle h = ZV_UpcTableCreate(0, 0, &pol);
    ASSERT_FALSE(ZV_ERROR_P(h));
    EXPECT_EQ(1u, zvi::handle_index(h)) << "the first switching table";
    EXPECT_EQ(0u, mode_word(h)) << "no option bits";
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ZV_stats_policer_atm st{};
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_UpcTableStatistics(h, &st));
    // Both calls need policer tables, so they fail with the missing feature before the kind of
    // this table matters.
    EXPECT_EQ(err(ZV_ERR_FEATURE_UNINITIALIZED), ZV_UpcTableAttach(rx, h));
}

// The chip counts in 32 bits and the caller's record keeps the 64-bit totals, high word first. The
// same record must be passed each time, because its low word is the previous reading: a lower new
// value means one wrap, and an equal one adds nothing.
TEST_F(AtmUpcTest, StatisticsExtendTheChipCounters)
{
    ASSERT_TRUE(ready_upc(2, 2, 0));
    ZV_atm_upc_cbr pol{1000, 50, 1, 0, 0};
    const ZV_handle h = ZV_UpcTableCreate(0, 0, &pol);
    const ZV_handle sw = ZV_UpcTableCreate(0, 0, &cbr_);
    ASSERT_FALSE(ZV_ERROR_P(h));
    const uintptr_t e = stats(zvi::handle_index(h));
    for (ZV_U32 k = 0; k < 8; k++)
        EXPECT_EQ(0u, zvl_be_load32(e + 4 * k)) << "cleared at create";
    const ZV_U32 first[6] = {0xFFFFFFF0u, 2, 3, 4, 5, 6};
    // The first six of the eight words are counters. They go to positions 6, 7, 8, 9, 3 and 10 of
    // the record, not to positions in order.
    for (ZV_U32 k = 0; k < 6; k++)
        zvl_be_store32(e + 4 * k, first[k]);
    ZV_stats_policer_atm st{};
    ASSERT_EQ(ZV_OK, ZV_UpcTableStatistics(h, &st));
    zvl_be_store32(e, 0x10);
    ASSERT_EQ(ZV_OK, ZV_UpcTableStatistics(h, &st));
    auto value = [&](int pos) { return ZV_U64{st.counter[pos - 1][0]} << 32 | st.counter[pos - 1][1]; };
    const ZV_U64 c0 = 0x100000010ull;
    EXPECT_EQ(c0, value(6)) << "0xFFFFFFF0 to 0x10: one into the high half";
    EXPECT_EQ(2u, value(7));
    EXPECT_EQ(3u, value(8));
    EXPECT_EQ(4u, value(9));
    EXPECT_EQ(5u, value(3));
    EXPECT_EQ(6u, value(10));
    // Positions 1, 2, 4 and 5 are sums made by the software: 1 is 6 + 8, 2 is 7 + 9, 4 is 6 + 7
    // and 5 is 8 + 9. They include the carry, so the sums are taken over the extended values.
    EXPECT_EQ(c0 + 3, value(1));
    EXPECT_EQ(2u + 4, value(2));
    EXPECT_EQ(c0 + 2, value(4));
    EXPECT_EQ(3u + 4, value(5));
    ASSERT_EQ(ZV_OK, ZV_PolicerStatisticsReset(h)) << "through the policer module";
    EXPECT_EQ(0u, zvl_be_load32(e));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ATMSW_UPCT_INCOMPATIBLE), ZV_UpcTableStatistics(sw, &st));
}

// The channel context holds the bound table's index, with 0 for none, which works because index 0
// is not handed out. The UPC calls and the general policer calls act on the same binding, so a
// table attached by one can be detached by the other.
TEST_F(AtmUpcTest, AttachBindsTheLookupEntry)
{
    ASSERT_TRUE(ready_upc(2, 2, 0));
    ZV_atm_upc_cbr pol{1000, 50, 1, 0, 0};
    const ZV_handle h = ZV_UpcTableCreate(0, 0, &pol);
    const ZV_handle sw = ZV_UpcTableCreate(0, 0, &cbr_);
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    const ZV_handle tx = create(1, ZV_CHANNEL_AAL5, &aal5(0, 41));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    ASSERT_EQ(ZV_OK, ZV_UpcTableAttach(rx, h));
    EXPECT_EQ(zvi::handle_index(h), ctx(rx).policer);
    ASSERT_EQ(ZV_OK, ZV_PolicerDetach(rx, h));
    EXPECT_EQ(0u, ctx(rx).policer);
    ASSERT_EQ(ZV_OK, ZV_PolicerAttach(rx, h));
    ASSERT_EQ(ZV_OK, ZV_UpcTableDetach(rx));
    EXPECT_EQ(0u, ctx(rx).policer);
    struct Refusal {
        const char *what;
        ZV_handle channel, table;
        ZV_U32 code;
    } const refusals[] = {
        {"a switching table", rx, sw, ZV_ERR_ATMSW_UPCT_INCOMPATIBLE},
        {"a transmit channel", tx, h, ZV_ERR_CHANNEL},
        {"not a table", rx, rx, ZV_ERR_HANDLE},
        {"another chip", rx, h | 1u << 18, ZV_ERR_NEED_COMMON_ZVID},
        {"a free table", rx, h + 1, ZV_ERR_HANDLE},
    };
    zdrv_test::ErrorCapture errors;
    for (const Refusal &r : refusals)
        EXPECT_EQ(err(r.code), ZV_UpcTableAttach(r.channel, r.table)) << r.what;
    // One check after the whole loop is enough: a refusal that had bound a table would leave its
    // index here.
    EXPECT_EQ(0u, ctx(rx).policer);

    /* The policer module started with ATM limits only: the ATM row took them
       as given; an ATM table keeps no action count, and the module has no
       V1 kind. */
    EXPECT_EQ(2u, upc().policer_tables);
    EXPECT_EQ(err(ZV_ERR_POLICER_FUNCTION_NOT_SUPPORTED), ZVI_PolicerDecrementPceResCount(h));
    ZV_U32 v1 = 0;
    EXPECT_EQ(err(ZV_ERR_POLICER_TYPE_UNDEFINED), ZV_PolicerCreate(0, ZV_POLICER_V1, &v1));
}

TEST_F(AtmUpcTest, AnAttachRefusedOnATableLookupDeviceHoldsNoTable)
{
    ASSERT_TRUE(ready_upc(2, 2, 0, 0)); /* lookup through the device's VP/VC table */
    ZV_atm_upc_cbr pol{1000, 50, 1, 0, 0};
    const ZV_handle h = ZV_UpcTableCreate(0, 0, &pol);
    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(h));
    ASSERT_FALSE(ZV_ERROR_P(rx));
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_ATM_LOOKUP_INCOMPATIBLE), ZV_UpcTableAttach(rx, h));
    EXPECT_EQ(0u, ctx(rx).policer) << "a refused attach changes nothing";

    /* An AAL0 group with a VC member on the table device: every member is
       checked before the group keeps the table. */
    const ZV_handle group = create(0, ZVI_ATM_PROTO_AAL0_GROUP, &aal0(0, 41));
    ASSERT_FALSE(ZV_ERROR_P(group));
    ZV_aal0_group_member_vpivci v{0, {}, 42, 0, 0, 0, 0, {}};
    ZV_aal0_group_member m{0, {}, &v};
    ASSERT_EQ(ZV_OK, ZV_Aal0GroupMemberAdd(group, device_handle(), &m));
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(group));
    // The member's lookup goes through the device table too, so the group is refused like a single
    // channel. Checking before storing matters: otherwise the context would name a table that no
    // lookup entry uses.
    EXPECT_EQ(err(ZV_ERR_ATM_LOOKUP_INCOMPATIBLE), ZV_UpcTableAttach(group, h));
    EXPECT_EQ(0u, ctx(group).policer) << "the group keeps no table either";
    EXPECT_EQ(err(ZV_ERR_ATM_LOOKUP_INCOMPATIBLE), ZV_UpcTableDetach(group));
    EXPECT_EQ(ZV_OK, ZV_UpcTableDelete(h)) << "no lookup entry names the table";
}

// The same group calls that fail with table lookup pass here with the default lookup of ready_upc,
// and the group's own context records the binding.
TEST_F(AtmUpcTest, AnAal0GroupBindsThroughItsGroup)
{
    ASSERT_TRUE(ready_upc(2, 2, 0));
    ZV_atm_upc_cbr pol{1000, 50, 1, 0, 0};
    const ZV_handle h = ZV_UpcTableCreate(0, 0, &pol);
    const ZV_handle group = create(0, ZVI_ATM_PROTO_AAL0_GROUP, &aal0(0, 40));
    ASSERT_FALSE(ZV_ERROR_P(group));
    ASSERT_EQ(ZV_OK, ZV_UpcTableAttach(group, h));
    EXPECT_EQ(zvi::handle_index(h), ctx(group).policer);
    ASSERT_EQ(ZV_OK, ZV_UpcTableDetach(group));
    EXPECT_EQ(0u, ctx(group).policer);
}

TEST_F(AtmUpcTest, CellSwitchingReferences)
{
    ASSERT_TRUE(ready_upc(-1, 4, 0));
    ZV_atm_upc_gfr g{1000, 50, 300, 10, 1536, 0, 0};
    const ZV_handle gfr = ZV_UpcTableCreate(0, 11, &g);
    const ZV_handle cbr = ZV_UpcTableCreate(0, 0, &cbr_);
    ZV_U16 index = 0;
    zdrv_test::ErrorCapture errors;
    // A GFR table needs the EPD or PPD argument set. This refusal must not count as the table's
    // one use, or the next check would fail.
    EXPECT_EQ(err(ZV_ERR_GFR_UPCT_REQUIRES_EPD_OR_PPD), ZVI_UpcTableCheck(atm(), gfr, 0, &index));
    EXPECT_EQ(ZV_OK, ZVI_UpcTableCheck(atm(), gfr, 1, &index));
    EXPECT_EQ(zvi::handle_index(gfr), index);
    // The successful check has claimed the table, and a GFR table serves a single VC, so a second
    // claim is refused.
    EXPECT_EQ(err(ZV_ERR_GFR_UPCT_MUST_BE_FOR_SINGLE_VC), ZVI_UpcTableCheck(atm(), gfr, 1, &index));
    EXPECT_EQ(ZV_OK, ZVI_UpcTableCheck(atm(), cbr, 0, &index));
    EXPECT_EQ(ZV_OK, ZVI_UpcTableCheck(atm(), cbr, 0, &index)) << "other modes are shared";
    // The checks made above do not hold the table: the delete passes, and from then on a reference
    // to it is refused.
    ASSERT_EQ(ZV_OK, ZV_UpcTableDelete(cbr));
    EXPECT_EQ(err(ZV_ERR_UPCT), ZVI_UpcTableCheck(atm(), cbr, 0, &index)) << "a free table";
    EXPECT_EQ(err(ZV_ERR_UPCT), ZVI_UpcTableCheck(atm(), 0x10400000u, 0, &index));
}

// RSXT entries are numbered from first_switching, just past the policer tables. With one policer
// table that is 2, so the two entries are 2 and 3. Their counters lie in the statistics array at
// the same index.
TEST_F(AtmUpcTest, RsxtEntriesAndTheChannelExtension)
{
    ASSERT_TRUE(ready_upc(1, 1, 2));
    const ZV_U32 F = upc().first_switching;
    ZV_U16 a = 0, b = 0, c = 0;
    ASSERT_EQ(ZV_OK, ZVI_RsxtAllocate(0, &a));
    ASSERT_EQ(ZV_OK, ZVI_RsxtAllocate(0, &b));
    EXPECT_EQ(F, a);
    EXPECT_EQ(F + 1, b);
    zdrv_test::ErrorCapture errors;
    EXPECT_EQ(err(ZV_ERR_NO_FREE_RSXT), ZVI_RsxtAllocate(0, &c));
    EXPECT_EQ(ZV_OK, ZVI_RsxtDeallocate(0, a));
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_RsxtDeallocate(0, a)) << "already free";
    EXPECT_EQ(err(ZV_ERR_CONFIG), ZVI_RsxtDeallocate(0, F + 2)) << "outside the set";

    const ZV_handle rx = create(0, ZV_CHANNEL_AAL5, &aal5(0, 40));
    ZV_stats_atm_extension st{};
    EXPECT_EQ(err(ZV_ERR_STAT_EXTENSION_NOT_ENABLED), ZV_ChannelStatisticsExtension(rx, &st));
    // The extension is switched on directly in the channel context, so the test needs no channel
    // configuration for it and can read the entry it has just allocated.
    ctx(rx).stat_ext = 1, ctx(rx).rsxt = b;
    for (ZV_U32 k = 0; k < 8; k++)
        zvl_be_store32(stats(b) + 4 * k, 0x100 + k);
    st.counter[0][1] = 0x200; /* the last read was higher: wrapped since */
    ASSERT_EQ(ZV_OK, ZV_ChannelStatisticsExtension(rx, &st));
    EXPECT_EQ(1u, st.counter[0][0]);
    EXPECT_EQ(0x100u, st.counter[0][1]);
    // Word 4 feeds the fourth extended counter, because word 3 goes to counter3 instead. A loop
    // that mapped words to counters one to one would be off by one from here.
    EXPECT_EQ(0x104u, st.counter[3][1]) << "the fourth field extends counter 4";
    EXPECT_EQ(0x103u, st.counter3);
    EXPECT_EQ(err(ZV_ERR_HANDLE), ZV_ChannelStatisticsExtension(device_handle(), &st));
}

} // namespace
