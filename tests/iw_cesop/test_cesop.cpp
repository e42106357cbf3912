// CESoP: the feature per port interface, the system, the commit of its
// tables, the ABS and QAT services, the type-12 aggregations with their
// statistics, and the bindings, on the real module table with real PWE3
// channels of a TDM port (cesop_fixture.h).
#include "iw_cesop/cesop_fixture.h"
#include "zsim_trans.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hardware/zelvane3/zvi_hw_ta.h"
#include "support/error_capture.h"
#include "iw/core/zvi_iw.h"
#include "iw/core/zvi_registry_iw.h"
#include "zvl_access.h"

namespace {

// Turns a bare error constant into the status the driver calls return, so that an expected error
// can stand in the same table column as ZV_OK and be compared directly.
ZV_status cesop_code(ZV_U32 c) { return ZV_STATUS_OF(c); }
// Reads word k of device 0's TA resource back from the chip side. The commit test masks off the
// low three bits before it compares the word with a table address, because they are not part of
// the address.
ZV_U32 cesop_ta(ZV_U32 k) { return ZVI_TaResBGet(zvi::find<zvi::slot::Ta>(0), k); }
ZVI_iw_global_record *cesop_global() { return zvi::find<zvi::slot::IwGlobal>(0); }

class CesopFeature : public CesopTest {};

// The one accepted row stands last, so each refused row meets a device on which no CESoP interface
// has been initialised yet. 8064 is the highest ABS count taken and 8065 the first refused.
TEST_F(CesopFeature, RecordsAreCheckedBeforeAnythingIsKept)
{
    ASSERT_TRUE(up());
    struct Case {
        ZV_U8 port_interface;
        ZV_U16 abs;
        ZV_U32 expect;
    };
    const Case cases[] = {
        {0, 0, cesop_code(ZV_ERR_CONFIG)},
        {3, 0, cesop_code(ZV_ERR_CONFIG)}, /* both interfaces at once would share the TDM slot and commit as a framer */
        {4, 0, cesop_code(ZV_ERR_CONFIG)},
        {2, 8065, cesop_code(ZV_ERR_IW_CESOP_MAX_ABS_PW_CONFIG)},
        {2, 8064, ZV_OK},
    };
    for (const Case &c : cases) {
        // Starts from a record that is valid apart from the ABS count under test, then overrides
        // the interface. A row therefore fails for the value it names and for nothing else.
        ZV_feature_iw_cesop f = tdm(c.abs);
        f.port_interface = c.port_interface;
        EXPECT_EQ(c.expect, feature(f)) << int(c.port_interface) << " " << c.abs;
    }
    // A null record is answered with the same configuration error as a bad interface, rather than
    // being read.
    EXPECT_EQ(cesop_code(ZV_ERR_CONFIG), ZV_FeatureInit(0, ZV_FEATURE_IW_CESOP, nullptr));
    // Only interface 2 was accepted above. The refused value 3 has both interface bits set, so a
    // trace left by that row would show here as interface 1 being initialised.
    EXPECT_FALSE(ZVI_RegistryIwModesCheckCesop(0, 1));
    EXPECT_TRUE(ZVI_RegistryIwModesCheckCesop(0, 2));
}

TEST_F(CesopFeature, EachInterfaceNeedsItsFirmwareFeature)
{
    ASSERT_TRUE(up(false));
    EXPECT_EQ(cesop_code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), feature(framer()));
    EXPECT_EQ(cesop_code(ZV_ERR_DPS_FEATURE_UNAVAILABLE), feature(tdm()));
    // A refused initialisation has to leave no trace in either place that records it: the
    // initialised query and the mode bits of the global record. The mask covers the bits of both
    // interfaces, so zero means that neither was set.
    EXPECT_FALSE(ZVI_CesopInitialized(0));
    EXPECT_EQ(0u, cesop_global()->iw_modes & ZVI_IW_MODE_CESOP);
}

TEST_F(CesopFeature, ASecondInitialisationKeepsTheRecordAndEachInterfaceHasItsOwn)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(zmux_port(8)); /* the framer interface's clock recovery asks the port for its framer */
    ASSERT_EQ(ZV_OK, feature(framer(3)));
    // The argument of record() is the port interface number: 1 is the framer interface, 2 the TDM
    // interface.
    ZVI_iw_cesop *first = record(1);
    ASSERT_NE(nullptr, first);
    // 99 is written straight into the record and is not a value the feature call supplies. If the
    // second initialisation cleared or rebuilt the record, the gap read back below would differ,
    // even if the allocator happened to return the same address.
    first->buffer_gap = 99; /* anything else stays */
    ZV_feature_iw_cesop again = framer(5);
    again.max_oobc_flows = 2;
    ASSERT_EQ(ZV_OK, feature(again));
    // The same record is updated in place: the ABS count goes from 3 to 5 and the OOBC flows
    // become 2, while the pointer taken before the second call stays valid.
    EXPECT_EQ(first, record(1));
    EXPECT_EQ(5u, first->max_abs_pws);
    EXPECT_EQ(2u, first->max_oobc_flows);
    EXPECT_EQ(99u, first->buffer_gap);
    ASSERT_EQ(ZV_OK, feature(tdm()));
    EXPECT_NE(nullptr, record(2));
    EXPECT_NE(record(1), record(2));
    // Each interface adds its own bit to iw_modes, so initialising the TDM interface must not drop
    // the framer bit set earlier.
    EXPECT_EQ(ZVI_CESOP_MODE_FRAMER | ZVI_CESOP_MODE_TDM, cesop_global()->iw_modes & ZVI_IW_MODE_CESOP);
}

TEST_F(CesopFeature, TheSystemNeedsGap64AndAnInitialisedInterface)
{
    ASSERT_TRUE(up());
    // The order of the checks matters here. The default gap is acceptable, as the later success
    // shows, so this refusal comes only from there being no initialised interface.
    EXPECT_EQ(cesop_code(ZV_ERR_IW_CESOP_UNDEFINED), system());
    ASSERT_EQ(ZV_OK, feature(tdm()));
    // With an interface present, the gap itself is checked: 63 is refused, and the value stored
    // after the successful call is 64.
    EXPECT_EQ(cesop_code(ZV_ERR_CONFIG), system(63));
    {
        zdrv_test::ErrorCapture errors;
        // Success is a fixed system handle rather than ZV_OK. The capture around the call shows
        // that walking past the framer interface, which has no record yet, reports no error on the
        // way.
        EXPECT_EQ(ZVI_CESOP_SYSTEM_HANDLE, system());
        EXPECT_TRUE(errors.empty()) << "the interface without CESoP is passed over: " << errors.last().function;
    }
    EXPECT_EQ(64u, record(2)->buffer_gap);
    /* an interface initialised after the system takes the system's gap, for its receive channels */
    ASSERT_TRUE(zmux_port(8));
    ASSERT_EQ(ZV_OK, feature(framer()));
    EXPECT_EQ(64u, record(1)->buffer_gap);
    /* the system keeps nothing of its own: its delete answers at once */
    EXPECT_EQ(ZV_OK, ZV_IwSystemDelete(ZVI_CESOP_SYSTEM_HANDLE));
}

class CesopCommit : public CesopTest {};

// Commits a TDM interface with three ABS pseudowires and one OOBC flow, then checks the layout
// from three sides: the addresses in the host record, the header words in the timing block and the
// TA registers that point the chip at the tables.
TEST_F(CesopCommit, TdmInterfaceTablesIndexListsAndRegisters)
{
    ASSERT_TRUE(up());
    const ZV_cesop_rx_ts_params rx{0xABC0, 4, 0, 1, 2};
    ZV_feature_iw_cesop f = tdm(3, 1);
    f.rx_ts_params = &rx;
    ASSERT_EQ(ZV_OK, feature(f));
    ASSERT_TRUE(commit()) << std::hex << status();
    const ZVI_iw_cesop &r = *record(2);
    EXPECT_NE(0u, r.qat_entries);
    // The entry count is rounded to a multiple of 32, and the L2IWT gets the same count as the
    // QAT. The binding tests index the L2IWT with a channel's QAT index, so a shorter L2IWT would
    // put that lookup out of range.
    EXPECT_EQ(0u, r.qat_entries % 32);
    EXPECT_EQ(r.qat_entries, r.l2iwt_entries);
    // The timing header and the ABS table share one block, with the table directly behind the
    // header. Changing the header size therefore moves the table.
    EXPECT_EQ(r.diff_block + ZVI_CESOP_HEADER_TDM, r.abs_table);
    EXPECT_EQ(0u, r.framer_area);
    /* the header: timestamp base, no transmit timestamps, 0, bus type | port size << 2 */
    EXPECT_EQ(0xABC0u, zvl_be_load32(r.diff_host));
    EXPECT_EQ(0u, zvl_be_load32(r.diff_host + 4));
    // The last two receive timestamp parameters are packed into one word: bus type 1 in the low
    // bits and port size 2 shifted up by two, giving 1 + 8 = 9.
    EXPECT_EQ(1u | 2u << 2, zvl_be_load32(r.diff_host + 12));
    // The comparison clears the low three bits of the register word, so it also requires the block
    // itself to start on an 8-byte boundary. The OOBC table below is held to the same rule.
    EXPECT_EQ(r.diff_block, cesop_ta(ZVI_CESOP_TA_TDM_DIFF) & ~7u);
    EXPECT_EQ(r.oobc_table, cesop_ta(ZVI_CESOP_TA_TDM_OOBC) & ~7u);
    /* indices 0, 1, 2, then none; a returned index is the next one handed out */
    void *e[3]{};
    for (ZV_U32 k = 0; k < 3; k++) {
        // Preset to a value the list cannot hand out, so a get that answers ZV_OK without storing
        // an index fails the comparison.
        ZV_U32 i = 99;
        ASSERT_EQ(ZV_OK, ZVI_IwCesopAbsTableGet(0, &e[k], &i, 2));
        EXPECT_EQ(k, i);
    }
    // Both output pointers may be null. With all three indices out, the get fails with the list's
    // own empty error instead of handing out an index past the table.
    EXPECT_EQ(cesop_code(ZV_ERR_LIST_LIFO_EMPTY), ZVI_IwCesopAbsTableGet(0, nullptr, nullptr, 2));
    // The free takes the entry's address, not its index, and has to work the index back from it.
    // e[1] belongs to index 1, which is why the next get must answer 1.
    ASSERT_EQ(ZV_OK, ZVI_IwCesopAbsTableFree(0, e[1], 2));
    ZV_U32 again = 0;
    ASSERT_EQ(ZV_OK, ZVI_IwCesopAbsTableGet(0, nullptr, &again, 2));
    EXPECT_EQ(1u, again);
}

TEST_F(CesopCommit, FramerWithoutZmuxChannelsIsRefused)
{
    ASSERT_TRUE(up());
    ASSERT_TRUE(zmux_port(8, 0));
    ASSERT_EQ(ZV_OK, feature(framer()));
    // The framer feature call accepts the port without channels. The shortage only shows when the
    // commit lays the tables out, and status() then holds the reason.
    EXPECT_FALSE(commit());
    EXPECT_EQ(cesop_code(ZV_ERR_IW_CESOP_OVER_QBX), status());
}

TEST_F(CesopCommit, NothingToLayOutWithoutCesopOrWithoutAbsAndTimestamps)
{
    ASSERT_TRUE(up());
    // A device without any CESoP interface must still commit. Finding no record is a normal
    // outcome, not an error.
    ASSERT_TRUE(commit());
    EXPECT_EQ(nullptr, cesop_global()->cesop[0]);
    EXPECT_EQ(nullptr, cesop_global()->cesop[1]);
}

TEST_F(CesopCommit, NoAbsPseudowiresNoTimingBlock)
{
    ASSERT_TRUE(up());
    // Zero ABS pseudowires and no timestamp parameters still create the interface record, but the
    // commit lays out no timing block and builds no index list.
    ASSERT_EQ(ZV_OK, feature(tdm(0)));
    ASSERT_TRUE(commit());
    EXPECT_EQ(0u, record(2)->diff_block);
    EXPECT_EQ(nullptr, ZVI_RegistryIwCesopAbsIndicesListGet(0, 2));
    // A list that was never built answers ZV_ERR_ZDRV, which differs from the list-empty error
    // given when all the indices of an existing list are in use.
    EXPECT_EQ(cesop_code(ZV_ERR_ZDRV), ZVI_IwCesopAbsTableGet(0, nullptr, nullptr, 2));
}

/* ---- table services on plain memory ---- */

TEST(CesopTables, AbsEntries)
{
    // The first five columns are the arguments of the ABS entry call, and the rest are the status
    // and the three numbers the entry should hold. The numeric columns mean something only in rows
    // that expect ZV_OK.
    struct Case {
        ZV_U32 framed, line, c, payload, slots;
        ZV_U32 expect, increment, remainder, divisor;
    };
    // Unframed rows divide the payload in bits by a frame length that depends on the line: 256 for
    // E1, 193 for T1, 5592 for DS3. So 100 bytes on T1 are 800 bits, 4 frames with 28 left over.
    // Framed rows use integer division first: 50 / 6 = 8, times 8 is 64, where multiplying first
    // would give 400 / 6 = 66. Zero slots is refused before that division.
    const Case cases[] = {
        {0, 1, 1, 256, 0, ZV_OK, 8, 0, 256},       /* unframed E1 */
        {0, 0, 1, 193, 0, ZV_OK, 8, 0, 193},       /* unframed T1 */
        {0, 0, 1, 100, 0, ZV_OK, 4, 28, 193},      /* 800 = 4 x 193 + 28 */
        {0, 2, 1, 699, 0, ZV_OK, 1, 0, 5592},      /* unframed DS3 */
        {1, 0, 8, 48, 6, ZV_OK, 64, 0, 0},         /* framed T1: c x (payload / slots) */
        {1, 1, 8, 50, 6, ZV_OK, 64, 0, 0},         /* the division first */
        {1, 0, 8, 48, 0, cesop_code(ZV_ERR_CONFIG), 0, 0, 0},
        {1, 2, 1, 48, 6, cesop_code(ZV_ERR_UNIMPLEMENTED), 0, 0, 0},
        {0, 3, 1, 48, 6, cesop_code(ZV_ERR_UNIMPLEMENTED), 0, 0, 0},
        {0, 7, 1, 48, 6, cesop_code(ZV_ERR_ZDRV), 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Room for three entries of 16 bytes. The call writes index 1, so its entry covers bytes
        // 16 to 31 and entry 0 lies in front of it as a guard.
        alignas(4) ZV_U8 table[48];
        // The 0xEE fill makes zero a real result: the fields expected to be 0 below must have been
        // written by the call and cannot be left over from the buffer.
        std::memset(table, 0xEE, sizeof table);
        const uintptr_t t = reinterpret_cast<uintptr_t>(table);
        ASSERT_EQ(c.expect, ZVI_IwCesopAbsTableSet(0, t, c.framed, c.line, c.c, c.payload, c.slots, 1))
            << c.framed << " " << c.line << " " << c.payload;
        if (c.expect != ZV_OK)
            continue;
        EXPECT_EQ(0xEEEEEEEEu, zvl_be_load32(t)); /* entry 0 untouched */
        EXPECT_EQ(0u, zvl_be_load32(t + 16));
        EXPECT_EQ(0u, zvl_be_load16(t + 20));
        // Within the entry the remainder is a halfword at offset 6, the increment a word at offset
        // 8 and the divisor a halfword at offset 12. Framed entries carry 0 for both the remainder
        // and the divisor.
        EXPECT_EQ(c.remainder, zvl_be_load16(t + 22));
        EXPECT_EQ(c.increment, zvl_be_load32(t + 24));
        EXPECT_EQ(c.divisor, zvl_be_load16(t + 28));
        EXPECT_EQ(0u, zvl_be_load16(t + 30));
    }
}

// Writes one 32-byte QAT entry twice over the same memory. The first call leaves the underrun word
// alone and the second writes it, so the final flag argument can be seen to control that word and
// nothing else checked here.
TEST(CesopTables, QatEntryAndItsUnderrunWord)
{
    alignas(4) ZV_U8 qat[32];
    std::memset(qat, 0xEE, sizeof qat);
    const uintptr_t e = reinterpret_cast<uintptr_t>(qat);
    ASSERT_EQ(ZV_OK, ZVI_IwCesopQatWrite(e, 0x1000, 0x2000, 8, 1, 4, 32, 9, 1, 3, 5, 2, 0));
    EXPECT_EQ(0x1000u, zvl_be_load32(e));
    // The ring size is stored as size minus one, so 8 gives 7. The in-sync threshold 3 goes in
    // from bit 12, and in the next halfword the start threshold 4 shares the space with the
    // out-of-sync threshold 5 in the same way.
    EXPECT_EQ(7u | 0x800u | 0x400u | 3u << 12, zvl_be_load16(e + 4));
    EXPECT_EQ(4u | 5u << 12, zvl_be_load16(e + 6));
    EXPECT_EQ(0x0009u, zvl_be_load16(e + 8));
    EXPECT_EQ(0u, zvl_be_load32(e + 10) >> 16);
    EXPECT_EQ(32u, zvl_be_load16(e + 14));
    // This word and the next are the starting values of the state the firmware carries on from. A
    // later binding modify must not write them again, which the all-ones modify test checks.
    EXPECT_EQ(0x0000FFFFu, zvl_be_load32(e + 16));
    EXPECT_EQ(0x00000100u, zvl_be_load32(e + 20));
    EXPECT_EQ(0xEEEEEEEEu, zvl_be_load32(e + 24)); /* flag 0: left as it was */
    // The value 2 shifted by 5 is 0x40, in the last byte of the big-endian word. Other tests
    // therefore read the same field as a single byte at offset 31.
    EXPECT_EQ(2u << 5, zvl_be_load32(e + 28));
    /* LOPS off: no LOPS bit and no thresholds; flag 1 writes the underrun word */
    ASSERT_EQ(ZV_OK, ZVI_IwCesopQatWrite(e, 0x1000, 0x2000, 1024, 0, 4, 0, 0, 0, 3, 5, 0, 1));
    // A size of 1024 is stored as 1023, which fills the ten-bit field exactly. The thresholds 3
    // and 5 are still passed in, but with LOPS off they must not reach the entry.
    EXPECT_EQ(0x3FFu, zvl_be_load16(e + 4));
    EXPECT_EQ(4u, zvl_be_load16(e + 6));
    EXPECT_EQ(0x2000u, zvl_be_load32(e + 24));
}

TEST(CesopTables, JitterMaxThresholdIsOneLess)
{
    alignas(4) ZV_U8 fiwt[64]{};
    const uintptr_t f = reinterpret_cast<uintptr_t>(fiwt);
    // The entry stores the threshold minus one. Zero is kept at zero instead of wrapping to
    // 0xFFFF, so inputs 0 and 1 give the same stored value and cannot be told apart from the
    // entry.
    for (auto [in, out] : {std::pair<ZV_U32, ZV_U32>{0, 0}, {1, 0}, {100, 99}}) {
        ASSERT_EQ(ZV_OK, ZVI_IwCesopFlowAggregationSetJitterMaxThreshold(f, in));
        EXPECT_EQ(out, zvl_be_load16(f + 38)) << in;
    }
}

/* ---- aggregations ---- */

class CesopAgg : public CesopTest {
protected:
    // The order is fixed: the feature comes before the commit that lays out its tables, and the
    // channel comes after it because its QAT entry lies in those tables. tdm(2, 1) allows two ABS
    // pseudowires and a single OOBC flow, and the receive binding tests depend on that limit of
    // one. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        CesopTest::SetUp();
        ASSERT_TRUE(up(true, true));
        ASSERT_TRUE(line());
        ASSERT_EQ(ZV_OK, feature(tdm(2, 1)));
        ASSERT_TRUE(commit()) << std::hex << status();
        tx_ = tx_channel(3);
        ASSERT_FALSE(ZV_ERROR_P(tx_)) << std::hex << tx_;
    }
    static uintptr_t fiwt_of(ZV_handle h) { return ZVI_RegistryGetDpsFiwt(h); }
    // Gives the host-side address of a 32-byte entry, for reading and writing in a test. The
    // address that an aggregation's entry carries is record(2)->qat plus the same offset, so the
    // two bases must not be mixed.
    uintptr_t qat(ZV_U32 index) const { return record(2)->qat_host + 32u * index; }
    ZV_handle tx_ = 0;
};

// Follows one create in both directions: what the aggregation's entry takes from the channel, and
// what the create writes back to the channel and to its QAT entry.
TEST_F(CesopAgg, Psn2TdmPointsAtTheChannelsQatEntry)
{
    const ZV_handle h = create(psn2tdm(tx_));
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const uintptr_t f = fiwt_of(h);
    EXPECT_EQ(record(2)->qat + 32u * qat_index(tx_), zvl_be_load32(f));
    EXPECT_EQ(40u, zvl_be_load8(f + 7));                     /* RTP header offset */
    const ZV_U32 bits1 = zvl_be_load32(f + 8);
    // The mask has one bit more than the expected value. Bits 4, 8, 12 and 21 must be set, and bit
    // 22 is included to show that it stays clear.
    EXPECT_EQ(1u << 4 | 1u << 12 | 1u << 8 | 1u << 21, bits1 & (1u << 4 | 1u << 12 | 1u << 8 | 1u << 21 | 1u << 22));
    EXPECT_EQ(channel(tx_).cas_size, zvl_be_load8(f + 15));  /* the channel's CAS size */
    EXPECT_EQ(qat_index(tx_), zvl_be_load16(f + 50));        /* channel tag: its QAT index */
    EXPECT_EQ(32u, zvl_be_load16(f + 52));
    EXPECT_EQ(ZVI_TransPwe3ChannelGetCasPtr(ZVI_TransPwe3Record(tx_)), zvl_be_load32(f + 56));
    EXPECT_EQ(ZVI_TransPwe3ChannelGetCasBitmap(&channel(tx_)), zvl_be_load32(f + 60));
    EXPECT_EQ(2u << 5, zvl_be_load8(qat(qat_index(tx_)) + 31)); /* INTT reaches the QAT */
    // The create stores its handle and payload size on the channel. The handle is what later makes
    // the channel's delete refuse, and the payload size is what a transmit binding puts into the
    // QAT entry.
    EXPECT_EQ(h, channel(tx_).flow_agg);
    EXPECT_EQ(32u, channel(tx_).payload_size);
}

/* A PSN2TDM aggregation's delete needs its transmit channel: the channel stays while the aggregation
   names it, and goes once the aggregation has gone. */
TEST_F(CesopAgg, AChannelFedByAnAggregationStays)
{
    const ZV_handle h = create(psn2tdm(tx_));
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    EXPECT_EQ(cesop_code(ZV_ERR_IW_CHANNEL_BOUND), ZV_ChannelDelete(tx_));
    // The refused delete must not release half of the channel: the link to the aggregation has to
    // be intact afterwards, since the aggregation's own delete still relies on it.
    EXPECT_EQ(h, channel(tx_).flow_agg);
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    EXPECT_EQ(0u, channel(tx_).flow_agg);
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx_));
}

/* Command 0x200000 with another transmit channel moves a PSN2TDM aggregation: the new channel gets what
   the create gives a channel (payload) and the entry what the create takes from it (its tag, CAS entry,
   bitmap), so the new channel binds; the old one is free to go. */
TEST_F(CesopAgg, AMovedAggregationTakesItsNewChannel)
{
    ZV_iw_agg_cesop r = psn2tdm(tx_);
    const ZV_handle h = create(r);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    const ZV_handle tx2 = tx_channel(5);
    ASSERT_FALSE(ZV_ERROR_P(tx2)) << std::hex << tx2;
    // Only the transmit channel differs from the record used for the create, so every change seen
    // below comes from the move.
    r.txfunc = tx2;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZV_CESOP_CMD_PAYLOAD_TYPE, &r));
    const uintptr_t f = fiwt_of(h);
    EXPECT_EQ(record(2)->qat + 32u * qat_index(tx2), zvl_be_load32(f));
    EXPECT_EQ(qat_index(tx2), zvl_be_load16(f + 50));
    EXPECT_EQ(32u, zvl_be_load16(f + 52));
    EXPECT_EQ(ZVI_TransPwe3ChannelGetCasPtr(ZVI_TransPwe3Record(tx2)), zvl_be_load32(f + 56));
    EXPECT_EQ(ZVI_TransPwe3ChannelGetCasBitmap(&channel(tx2)), zvl_be_load32(f + 60));
    EXPECT_EQ(h, channel(tx2).flow_agg);
    // Clearing the old channel's link is part of the move. Without it the delete of tx_ further
    // down would be refused as still bound, although nothing feeds it any more.
    EXPECT_EQ(0u, channel(tx_).flow_agg);
    EXPECT_EQ(32u, channel(tx2).payload_size);
    ZV_iw_tx_binding_cesop b = tx_binding();
    EXPECT_EQ(ZV_OK, ZV_IwTxBindingCreate(tx2, ZV_IW_TX_BINDING_CESOP, &b));
    EXPECT_EQ(ZV_OK, ZV_ChannelDelete(tx_));
    EXPECT_EQ(cesop_code(ZV_ERR_IW_CHANNEL_BOUND), ZV_ChannelDelete(tx2));
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
}

TEST_F(CesopAgg, RefusedCreatesLeaveThePoolAndTheChannel)
{
    const ZV_U32 free_before = free_first();
    struct Case {
        const char *what;
        // Each function changes a valid record just enough to break one rule. Plain function
        // pointers are sufficient because the lambdas capture nothing.
        void (*change)(ZV_iw_agg_cesop &);
        ZV_U32 expect;
    };
    const Case cases[] = {
        {"control word mode 0", [](ZV_iw_agg_cesop &r) { r.cw_mode = 0; }, cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_CW_MODE)},
        {"constant 0", [](ZV_iw_agg_cesop &r) { r.timestamp_mode = 1, r.ts_const = 0; },
         cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_TS_DIFF_CONST)},
        {"constant 0x80000", [](ZV_iw_agg_cesop &r) { r.timestamp_mode = 1, r.ts_const = 0x80000; },
         cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_TS_DIFF_CONST)},
        {"CAS location 2", [](ZV_iw_agg_cesop &r) { r.cas_location = 2; }, cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_CAS_LOCATION)},
        {"extraction 65", [](ZV_iw_agg_cesop &r) { r.extraction_length = 65; },
         cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_EXTRACTION_LENGTH)},
        {"L3 protocol 2", [](ZV_iw_agg_cesop &r) { r.l3_protocol = 2; }, cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_L3_PROTOCOL)},
        {"CW offset 61", [](ZV_iw_agg_cesop &r) { r.cw_offset = 61; }, cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_CW_OFFSET)},
    };
    for (const Case &c : cases) {
        ZV_iw_agg_cesop r = psn2tdm(tx_);
        c.change(r);
        EXPECT_EQ(c.expect, create(r)) << c.what;
        // A refusal may come after an entry has been taken from the pool, so the first free entry
        // is compared as well as the status. A leak would move it, and a channel left marked would
        // block its own delete later.
        EXPECT_EQ(free_before, free_first()) << c.what;
        EXPECT_EQ(0u, channel(tx_).flow_agg) << c.what;
    }
    ZV_iw_agg_cesop r = psn2tdm(tx_);
    r.timestamp_mode = 1, r.ts_const = 0x7FFFF;
    /* the create takes the RTP header offset unchecked; only a modify bounds it */
    r.rtp_header_offset = 65;
    const ZV_handle h = create(r);
    ASSERT_FALSE(ZV_ERROR_P(h));
    // The largest constant taken is 0x7FFFF, 19 bits. Shifted by 13 it gives 0xFFFFE000 and fills
    // the word up to bit 31, so 0x80000 would lose its top bit.
    EXPECT_EQ(0x7FFFFu << 13, ZVI_IwFlowAggEntry(h)->circuit_words[0]);
    EXPECT_EQ(65u, zvl_be_load8(fiwt_of(h) + 7));
    EXPECT_EQ(cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_RTP_HEADER_OFFSET),
              ZV_IwFlowAggregationModify(h, 0, 0, ZV_CESOP_CMD_RTP, &r));
}

// The base entry has room for 36 prefix bytes, at offsets 28 to 63. Byte 37 is the first to go
// into the extension entry and sets bit 25 of the word at offset 8. The fixture's prefix bytes
// count up from 0x80, so that byte reads 0x80 + 36 = 0xA4.
TEST_F(CesopAgg, Tdm2PsnPrefixSpillsIntoTheExtensionEntry)
{
    struct Case {
        ZV_U8 length;
        ZV_U32 extension;
        ZV_U8 ext0;
    };
    for (const Case &c : {Case{36, 0, 0}, Case{37, 1, 0x80 + 36}}) {
        ZV_iw_agg_cesop r = tdm2psn(c.length);
        r.initial_seq_number = 0x1234;
        const ZV_handle h = create(r);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        const uintptr_t f = fiwt_of(h), x = ZVI_RegistryGetDpsExtFiwt(h);
        EXPECT_EQ(c.extension, (zvl_be_load32(f + 8) >> 25) & 1u) << int(c.length);
        EXPECT_EQ(1u, (zvl_be_load32(f + 8) >> 23) & 1u);
        EXPECT_EQ(0x80u, zvl_be_load8(f + 28));
        EXPECT_EQ(0x80u + 35, zvl_be_load8(f + 63));
        // For a prefix that fits, the extension entry's first byte must be 0 and not a remnant of
        // an earlier user of the entry.
        EXPECT_EQ(c.ext0, zvl_be_load8(x));
        EXPECT_EQ(0u, zvl_be_load8(x + 29));
        // The initial sequence number is placed in the extension entry for both lengths, so that
        // entry is written even when the prefix does not spill into it.
        EXPECT_EQ(0x1234u, zvl_be_load16(x + 30));
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    }
    EXPECT_EQ(cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_PREFIX_LENGTH), create(tdm2psn(65)));
}

TEST_F(CesopAgg, Tdm2PsnTimestamps)
{
    struct Case {
        ZV_U8 rtp, ts_type;
        ZV_U16 diff_if;
        ZV_U32 expect;
    };
    const Case cases[] = {
        {0, 0, 0, cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_TS_MODE)},   /* timestamps need an RTP header */
        {1, 2, 0, cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_TS_MODE)},
        {1, 1, 400, cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_TS_DIFF_IF_ID)},
        {1, 1, 399, ZV_OK},
    };
    for (const Case &c : cases) {
        ZV_iw_agg_cesop r = tdm2psn();
        r.timestamp_mode = 1, r.rtp_header = c.rtp, r.ts_type = c.ts_type, r.diff_if_id = c.diff_if, r.ts_const = 8;
        const ZV_handle h = create(r);
        if (c.expect != ZV_OK) {
            // The create returns a handle or an error in one value, so a refused row compares the
            // handle variable itself with the expected status.
            EXPECT_EQ(c.expect, h) << int(c.rtp) << " " << int(c.ts_type) << " " << c.diff_if;
            continue;
        }
        ASSERT_FALSE(ZV_ERROR_P(h));
        // Timestamp type 1 sits in the low bits, the interface id starts at bit 2 and the constant
        // at bit 13: 1 + 399 x 4 + 8 x 8192 = 0x1063D. The id field is 11 bits wide and could hold
        // 400, so that limit comes from an explicit check and not from the field's width.
        EXPECT_EQ(1u | 399u << 2 | 8u << 13, ZVI_IwFlowAggEntry(h)->circuit_words[0]);
        EXPECT_EQ(1u, (zvl_be_load32(fiwt_of(h) + 8) >> 11) & 1u);
    }
    ZV_iw_agg_cesop r = tdm2psn();
    // The out-of-band reference has to name a live aggregation, and the plain target handle does
    // not.
    r.oobc = 1, r.oobc_flow_agg = kPlainTarget;
    EXPECT_EQ(cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_OOBC_FLOW_AGG), create(r));
}

/* An out-of-band TDM2PSN aggregation names the aggregation of its CAS, whose entry its receive bindings
   read: one that names no live aggregation is refused, and the CAS aggregation's delete is refused while an
   out-of-band one names it, then goes through. */
TEST_F(CesopAgg, AnOutOfBandAggregationNamesItsCasAggregation)
{
    // Creating and then deleting yields a handle that is well formed but stale, which tests more
    // than an arbitrary number would.
    const ZV_handle gone = create(tdm2psn());
    ASSERT_FALSE(ZV_ERROR_P(gone));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(gone));
    ZV_iw_agg_cesop r = tdm2psn();
    r.oobc = 1, r.oobc_flow_agg = gone;
    const ZV_U32 free_before = free_first();
    EXPECT_EQ(cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_OOBC_FLOW_AGG), create(r)) << "a deleted aggregation";
    EXPECT_EQ(free_before, free_first());
    const ZV_handle cas = create(tdm2psn());
    ASSERT_FALSE(ZV_ERROR_P(cas));
    r.oobc_flow_agg = cas;
    const ZV_handle a = create(r), b = create(r);
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(b));
    // Two aggregations name the same CAS aggregation. After the first has gone the second still
    // holds it, so its delete is refused again on the next pass. A simple mark cleared by the
    // first delete would let it go too early.
    for (ZV_handle named_by : {a, b}) {
        EXPECT_EQ(cesop_code(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(cas));
        EXPECT_EQ(cas, ZVI_IwFlowAggEntry(named_by)->service.host_value_2);
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(named_by));
    }
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(cas));
}

TEST_F(CesopAgg, ModifyCommands)
{
    ZV_iw_agg_cesop r = psn2tdm(tx_);
    const ZV_handle h = create(r);
    ASSERT_FALSE(ZV_ERROR_P(h));
    // The status separates commands that are not CESoP commands at all, such as 0 and 0x2, from
    // 0x10000, which is recognised but not implemented.
    for (auto [command, expect] : {std::pair<ZV_U32, ZV_U32>{0, cesop_code(ZV_ERR_IW_CESOP_INVALID_COMMAND)},
                                   {0x2, cesop_code(ZV_ERR_IW_CESOP_INVALID_COMMAND)},
                                   {0x10000, cesop_code(ZV_ERR_UNIMPLEMENTED)}})
        EXPECT_EQ(expect, ZV_IwFlowAggregationModify(h, 0, 0, command, &r)) << std::hex << command;
    /* only the SSRC: the RTP header offset stays */
    r.ssrc_check = 1, r.ssrc = 0xCAFEF00D, r.rtp_header_offset = 3;
    // The record now also carries an RTP header offset of 3, but a modify writes only the fields
    // its command names. Byte 7 must still hold the 40 from the create, while the SSRC and its
    // check bit, bit 18, change.
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, ZV_CESOP_CMD_SSRC, &r));
    EXPECT_EQ(0xCAFEF00Du, zvl_be_load32(fiwt_of(h) + 44));
    EXPECT_EQ(1u, (zvl_be_load32(fiwt_of(h) + 8) >> 18) & 1u);
    EXPECT_EQ(40u, zvl_be_load8(fiwt_of(h) + 7));
}

/* Each refusal is reported by the routine that checks it: a create's by its direction's create, a
   modify's command by the command check, its fields by its direction's specific shadow; a refused modify
   leaves the entry as it was. */
TEST_F(CesopAgg, RefusalsNameTheRoutineThatChecks)
{
    using Change = void (*)(ZV_iw_agg_cesop &);
    struct Case {
        const char *what;
        bool tdm2psn;
        ZV_U32 command; /* 0 with create set: a create */
        bool create;
        Change change;
        ZV_U32 code;
        const char *function;
    };
    const Case cases[] = {
        {"create: CAS location 2", false, 0, true, [](ZV_iw_agg_cesop &r) { r.cas_location = 2; },
         ZV_ERR_IW_CESOP_FLOW_AGG_CAS_LOCATION, "ZVI_IwCesopFlowAggPsn2TdmCreate"},
        {"create: L2 length offset 65", true, 0, true, [](ZV_iw_agg_cesop &r) { r.l2_length_update = 1, r.l2_length_offset = 65; },
         ZV_ERR_IW_CESOP_FLOW_AGG_L2_LENGTH_OFFSET, "ZVI_IwCesopFlowAggTdm2PsnCreate"},
        {"create: four priority values", true, 0, true, [](ZV_iw_agg_cesop &r) { r.priority_remark_count = 4; },
         ZV_ERR_IW_CESOP_FLOW_AGG_PREFIX_REMARK_LIMIT_EXCEEDED, "ZVI_IwCesopFlowAggTdm2PsnCreate"},
        {"command 0", false, 0, false, [](ZV_iw_agg_cesop &) {}, ZV_ERR_IW_CESOP_INVALID_COMMAND,
         "ZVI_IwCesopModCommandCheck"},
        {"PSN2TDM extraction 65", false, ZV_CESOP_CMD_EXTRACTION, false,
         [](ZV_iw_agg_cesop &r) { r.extraction_length = 65; }, ZV_ERR_IW_CESOP_FLOW_AGG_EXTRACTION_LENGTH,
         "ZVI_IwCesopPsn2TdmFlowAggSpecificShadow"},
        {"PSN2TDM RTP offset 65", false, ZV_CESOP_CMD_RTP, false,
         [](ZV_iw_agg_cesop &r) { r.rtp_header = 1, r.rtp_header_offset = 65; },
         ZV_ERR_IW_CESOP_FLOW_AGG_RTP_HEADER_OFFSET, "ZVI_IwCesopPsn2TdmFlowAggSpecificShadow"},
        {"PSN2TDM to a plain target", false, 0x200000u, false, [](ZV_iw_agg_cesop &r) { r.txfunc = kPlainTarget; },
         ZV_ERR_IW_CESOP_TXFUNC_MOD_PSN2TDM, "ZVI_IwCesopPsn2TdmFlowAggSpecificShadow"},
        {"TDM2PSN CW offset 61", true, ZV_CESOP_CMD_CW_OFFSET, false, [](ZV_iw_agg_cesop &r) { r.cw_offset = 61; },
         ZV_ERR_IW_CESOP_FLOW_AGG_CW_OFFSET, "ZVI_IwCesopTdm2PsnFlowAggSpecificShadow"},
        {"TDM2PSN timestamp type 2", true, ZV_CESOP_CMD_TIMING, false, [](ZV_iw_agg_cesop &r) { r.ts_type = 2; },
         ZV_ERR_IW_CESOP_FLOW_AGG_TS_MODE, "ZVI_IwCesopTdm2PsnFlowAggSpecificShadow"},
        {"TDM2PSN L3 header offset 65", true, ZV_CESOP_CMD_L3_HEADER, false,
         [](ZV_iw_agg_cesop &r) { r.l3_header_offset = 65; }, ZV_ERR_IW_CESOP_FLOW_AGG_L3_HEADER_OFFSET,
         "ZVI_IwCesopTdm2PsnFlowAggSpecificShadow"},
        {"TDM2PSN priority value 8", true, ZV_CESOP_CMD_EXTRACTION, false,
         [](ZV_iw_agg_cesop &r) { r.priority_remark_count = 1, r.priority_values[0] = 8; },
         ZV_ERR_IW_CESOP_FLOW_AGG_PRIORITY_VALUE_SIZE_EXCEEDED, "ZVI_IwCesopTdm2PsnFlowAggSpecificShadow"},
    };
    // One aggregation per direction serves all the rows. That works only because a refused modify
    // changes nothing, so no row depends on those before it.
    const ZV_handle psn = create(psn2tdm(tx_)), tdm = create(tdm2psn());
    ASSERT_FALSE(ZV_ERROR_P(psn) || ZV_ERROR_P(tdm)) << std::hex << psn << " " << tdm;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZV_iw_agg_cesop r = c.tdm2psn ? tdm2psn() : psn2tdm(tx_);
        c.change(r);
        const ZV_handle h = c.tdm2psn ? tdm : psn;
        // The snapshot is taken anew for each row. For the create rows it covers the existing
        // aggregation of the same direction, which a refused create must not touch either.
        std::vector<ZV_U8> before(64);
        for (ZV_U32 k = 0; k < 64; k++)
            before[k] = zvl_be_load8(fiwt_of(h) + k);
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(cesop_code(c.code), c.create ? ZV_status{create(r)} : ZV_IwFlowAggregationModify(h, 0, 0, c.command, &r));
        // Exactly one report is allowed. If a caller reported the same failure again on the way
        // out, the count would be 2 and the last function named would be the wrong one.
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(c.function, errors.last().function);
        for (ZV_U32 k = 0; k < 64; k++)
            EXPECT_EQ(before[k], zvl_be_load8(fiwt_of(h) + k)) << "byte " << k;
    }
}

TEST_F(CesopAgg, StatisticsExtendTheChipCountersAndResetClearsThem)
{
    const ZV_handle h = create(psn2tdm(tx_));
    ASSERT_FALSE(ZV_ERROR_P(h));
    const uintptr_t *bases = ZVI_RegistryIwGlobalIwBasesGet(0);
    // The 16-bit counters sit in a block of 32 bytes per aggregation and counter 0 in a separate
    // table of 8 bytes per aggregation. In the PSN2TDM block counter k is halfword k + 1, so
    // counter 1 is at byte 4 and counter 13 at byte 28.
    const uintptr_t c16 = bases[ZVI_IW_BASE_FIWST + 1] + 32u * zvi::handle_index(h);
    const uintptr_t c32 = bases[ZVI_IW_BASE_GT_FIWST + 1] + 8u * zvi::handle_index(h);
    ZV_stats_iw_cesop_psn2tdm s{};
    zvl_be_store32(c32, 7);
    zvl_be_store16(c16 + 2 * 2, 0xFFF0);  /* counter 1 */
    zvl_be_store16(c16 + 2 * 14, 0x0042); /* counter 13 */
    // The first read takes the chip's values in as the starting point. The next one can then add
    // only the difference since this call.
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(h, ZV_IW_STAT_CESOP_PSN_TDM, &s));
    zvl_be_store16(c16 + 2 * 2, 0x0005);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(h, ZV_IW_STAT_CESOP_PSN_TDM, &s));
    EXPECT_EQ(0u, s.counter[1][0]);
    // The chip counter went from 0xFFF0 round to 0x0005, a step of 0x15 modulo 0x10000. The total
    // is 0xFFF0 + 0x15 = 0x10005, kept as a low word with the high word in front of it. Counter 0
    // did not move between the reads, so it stays at 7 and is not added twice.
    EXPECT_EQ(0xFFF0u + 0x15u, s.counter[1][1]);
    EXPECT_EQ(7u, s.counter[0][1]);
    EXPECT_EQ(0x42u, s.counter[13][1]);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatisticsReset(h, ZV_IW_STAT_CESOP_PSN_TDM, &s));
    EXPECT_EQ(0u, s.counter[1][1]);
    // The reset has to clear the chip's halfword as well as the extended total. Clearing one of
    // them alone would make the next difference wrong.
    EXPECT_EQ(0u, zvl_be_load16(c16 + 2 * 2));
    const ZV_handle t = create(tdm2psn());
    ZV_stats_iw_cesop_tdm2psn d{};
    // Steps back from the first aggregation's block to the table's base and forward to the second
    // one's. In this direction counter 3 is halfword 5, so the offset differs from the PSN2TDM
    // block.
    zvl_be_store16(c16 - 32u * zvi::handle_index(h) + 32u * zvi::handle_index(t) + 2 * 5, 0x77);
    ASSERT_EQ(ZV_OK, ZV_IwFlowStatistics(t, ZV_IW_STAT_CESOP_TDM_PSN, &d));
    EXPECT_EQ(0x77u, d.counter[3][1]);
}

/* ---- bindings ---- */

class CesopBinding : public CesopAgg {};

TEST_F(CesopBinding, TransmitBindingWritesTheQatAndMarksTheChannel)
{
    ZV_iw_tx_binding_cesop b = tx_binding();
    struct Case {
        const char *what;
        void (*change)(ZV_iw_tx_binding_cesop &);
        ZV_U32 expect;
    };
    const Case refused[] = {
        {"start at the jitter size", [](ZV_iw_tx_binding_cesop &c) { c.tx_start_threshold = 8; }, cesop_code(ZV_ERR_CONFIG)},
        {"start 0", [](ZV_iw_tx_binding_cesop &c) { c.tx_start_threshold = 0; }, cesop_code(ZV_ERR_CONFIG)},
        {"in-sync 11", [](ZV_iw_tx_binding_cesop &c) { c.in_sync_threshold = 11; },
         cesop_code(ZV_ERR_IW_CESOP_LOPS_PARAMS_CONFIG)},
        {"out-of-sync 0", [](ZV_iw_tx_binding_cesop &c) { c.out_of_sync_threshold = 0; },
         cesop_code(ZV_ERR_IW_CESOP_LOPS_PARAMS_CONFIG)},
        {"LOPS mode 2", [](ZV_iw_tx_binding_cesop &c) { c.lops_mode = 2; }, cesop_code(ZV_ERR_IW_CESOP_LOPS_PARAMS_CONFIG)},
    };
    for (const Case &c : refused) {
        // Works on a copy so that b stays valid for the bindings further down. After each refusal
        // the channel must not carry the transmit mark, or it would count as bound with an entry
        // that was never completed.
        ZV_iw_tx_binding_cesop x = b;
        c.change(x);
        EXPECT_EQ(c.expect, ZV_IwTxBindingCreate(tx_, ZV_IW_TX_BINDING_CESOP, &x)) << c.what;
        EXPECT_EQ(0u, generic(tx_)->flags & ZVI_CH_FLAG_CESOP_TX) << c.what;
    }
    // The option flag is passed in the same word as the jitter buffer size. It appears later as
    // bit 0x800 of the QAT entry, next to the stored size of 8 - 1 = 7.
    const ZV_handle opt = tx_channel(4, 8 | ZV_TRANS_PWE3_JITTER_OPTION);
    ASSERT_FALSE(ZV_ERROR_P(opt)) << std::hex << opt;
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3TxChannelSetPayload(ZVI_TransPwe3Record(opt), 32, 0)); /* as a PSN2TDM aggregation gives it */
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(opt, ZV_IW_TX_BINDING_CESOP, &b));
    EXPECT_NE(0u, generic(opt)->flags & ZVI_CH_FLAG_CESOP_TX);
    EXPECT_EQ(6u, channel(opt).jitter_max);
    const uintptr_t q = qat(qat_index(opt));
    EXPECT_EQ(channel(opt).ring_base, zvl_be_load32(q));
    EXPECT_EQ(7u | 0x400u | 0x800u | 3u << 12, zvl_be_load16(q + 4));
    EXPECT_EQ(4u | 5u << 12, zvl_be_load16(q + 6));
    EXPECT_EQ(32u, zvl_be_load16(q + 14));
    EXPECT_EQ(channel(opt).spare, zvl_be_load32(q + 24));
    /* the aggregation second: its INTT completes the QAT */
    const ZV_handle agg = create(psn2tdm(opt));
    ASSERT_FALSE(ZV_ERROR_P(agg));
    EXPECT_EQ(2u << 5, zvl_be_load8(q + 31));
    // The binding came first and left its maximum of 6 on the channel. The aggregation's create
    // picks it up from there and stores it minus one, so either order of the two calls gives a
    // complete pair of entries.
    EXPECT_EQ(5u, zvl_be_load16(fiwt_of(agg) + 38) & 0x3FFu) << "the jitter maximum reaches the aggregation";
    /* a TDM channel bound before any aggregation fed it a payload size: the entry waits with 0 and the
       aggregation's create writes the size there */
    EXPECT_EQ(0u, channel(tx_).payload_size);
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(tx_, ZV_IW_TX_BINDING_CESOP, &b));
    const uintptr_t first = qat(qat_index(tx_));
    EXPECT_EQ(0u, zvl_be_load16(first + 14));
    const ZV_handle fed = create(psn2tdm(tx_));
    ASSERT_FALSE(ZV_ERROR_P(fed));
    EXPECT_EQ(32u, zvl_be_load16(first + 14)) << "the aggregation's payload size completes the entry";
    EXPECT_EQ(2u << 5, zvl_be_load8(first + 31));
}

/* The system and transmit-binding displays print one line per value: the interface, its buffer gap, then
   the bound channel's QAT entry under its interface's heading. */
TEST_F(CesopBinding, SystemAndTransmitBindingDisplaysPrintOneLinePerValue)
{
    ZV_iw_tx_binding_cesop b = tx_binding();
    const ZV_handle tx = tx_channel(4, 8);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3TxChannelSetPayload(ZVI_TransPwe3Record(tx), 32, 0));
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(tx, ZV_IW_TX_BINDING_CESOP, &b));
    testing::internal::CaptureStdout();
    ZVI_IwCesopSystemDisplay(0, ZVI_CESOP_SYSTEM_HANDLE);
    ZVI_IwCesopTxBindingDisplay(0, 0, qat_index(tx));
    const std::string all = testing::internal::GetCapturedStdout();
    std::size_t at = 0;
    for (const char *line : {"CESOP port interface = TDM\n", "Buffer gap = ", "FOR TDM PORT INTERFACE:\n",
                             "DPS Transparent PWE3 Tx Channel QAT\n"}) {
        // Each search starts where the previous line was found, so the loop checks the order of
        // the lines as well as their presence.
        const std::size_t found = all.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << " in\n" << all;
        at = found;
    }
    EXPECT_EQ(std::string::npos, all.find("QBX")) << "only the TDM interface is initialised";
    // The expected text is built on the spot with the newline included, which pins the whole
    // address: a longer number that merely starts with the same digits would not match.
    EXPECT_NE(std::string::npos, all.find("First BD PTR = 0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x\n", channel(tx).ring_base);
        return std::string(hex);
    }()));
}

TEST_F(CesopBinding, TransmitModifyNeedsADisabledChannelAndKeepsTheOptionBit)
{
    ZV_iw_tx_binding_cesop b = tx_binding();
    const ZV_handle tx = tx_channel(4, 8 | ZV_TRANS_PWE3_JITTER_OPTION);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3TxChannelSetPayload(ZVI_TransPwe3Record(tx), 32, 0));
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(tx, ZV_IW_TX_BINDING_CESOP, &b));
    // The simulated firmware has to exist before the enable, and it is set up again before the
    // disable, because both calls issue a command that it answers.
    zsim::TransFirmware fw(chip);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    EXPECT_EQ(cesop_code(ZV_ERR_CH_NOT_DISABLED),
              ZV_IwTxBindingModify(tx, ZV_CESOP_TX_MOD_LOPS, ZV_IW_TX_BINDING_CESOP, &b));
    fw.release().answer_after(1);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    b.lops_mode = 0;
    // 7 is the highest start threshold for a ring of 8, as the threshold must stay below the size.
    b.tx_start_threshold = 7;
    b.switchover_threshold = 0x21;
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingModify(tx, ZV_CESOP_TX_MOD_LOPS | ZV_CESOP_TX_MOD_START_THRESHOLD |
                                                  ZV_CESOP_TX_MOD_SWITCHOVER,
                                          ZV_IW_TX_BINDING_CESOP, &b));
    const uintptr_t q = qat(qat_index(tx));
    // Turning LOPS off removes bit 0x400 and both thresholds, so the first halfword keeps 7 and
    // the option bit 0x800 and the second holds only the new start value. The option belongs to
    // the channel and not to the binding, so the modify must carry it over.
    EXPECT_EQ(7u | 0x800u, zvl_be_load16(q + 4));
    EXPECT_EQ(7u, zvl_be_load16(q + 6));
    EXPECT_EQ(0x21u, zvl_be_load8(q + 9));
}

/* The jitter buffer holds the transmit binding's thresholds: a resize (0x8000) to a size at or below the
   start threshold, or below the maximum threshold, is refused with ZV_ERR_CONFIG and leaves the ring, its
   buffers, the QAT entry and the aggregation's maximum as they were; a size that holds both goes through. */
TEST_F(CesopBinding, AJitterBufferIsNotResizedBelowItsBindingsThresholds)
{
    ZV_iw_tx_binding_cesop b = tx_binding();
    b.tx_start_threshold = 1, b.jitter_max_threshold = 4; /* of a ring of 4 (the ring pool's blocks hold 8) */
    const ZV_handle tx = tx_channel(4, 4);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    const ZV_handle agg = create(psn2tdm(tx));
    ASSERT_FALSE(ZV_ERROR_P(agg)) << std::hex << agg;
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(tx, ZV_IW_TX_BINDING_CESOP, &b));
    const uintptr_t q = qat(qat_index(tx)), f = ZVI_RegistryGetDpsFiwt(agg);
    const ZVI_npool *buffers = zvi::find<zvi::slot::Pool>(0, zvi::handle_index(pool_));
    ASSERT_NE(nullptr, buffers);
    const struct {
        ZV_U32 size;
        ZV_status expect;
        const char *what;
    } cases[] = {
        {8, ZV_OK, "grown"},
        {2, cesop_code(ZV_ERR_CONFIG), "below the maximum 4, above the start 1"},
        {1, cesop_code(ZV_ERR_CONFIG), "at the start threshold 1"},
        {4, ZV_OK, "shrunk to the maximum"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken fresh in each pass, since the rows that succeed change both the pool and the
        // channel.
        const ZV_U32 free = buffers->free, old = channel(tx).jitter_size;
        const ZV_U16 hw4 = zvl_be_load16(q + 4), hw6 = zvl_be_load16(q + 6), max = zvl_be_load16(f + 38);
        ZV_ch_trans_pwe3 m{};
        m.jitter_buffer_size = c.size;
        zdrv_test::ErrorCapture errors;
        EXPECT_EQ(c.expect, ZV_ChannelModify(tx, ZV_TRANS_PWE3_MODIFY_JITTER, &m));
        if (c.expect != ZV_OK) {
            EXPECT_EQ(old, channel(tx).jitter_size);
            EXPECT_EQ(free, buffers->free);
            EXPECT_EQ(hw4, zvl_be_load16(q + 4));
            EXPECT_EQ(hw6, zvl_be_load16(q + 6));
            EXPECT_EQ(max, zvl_be_load16(f + 38));
            continue;
        }
        EXPECT_EQ(c.size, channel(tx).jitter_size);
        // The ring's buffers come from the pool, so growing from 4 to 8 takes four of them and
        // shrinking back returns four. A refused size must not move the count at all.
        EXPECT_EQ(free + old - c.size, buffers->free);
        EXPECT_EQ(c.size - 1, zvl_be_load16(q + 4) & 0x3FFu);
        EXPECT_EQ(1u, zvl_be_load16(q + 6) & 0x3FFu) << "the start threshold stays";
        EXPECT_EQ(3u, zvl_be_load16(f + 38) & 0x3FFu) << "the maximum stays";
    }
}

/* A modify of every field (mask all ones) is a modify: refused on an enabled channel, and on a disabled one
   it writes the four fields and nothing a create writes (the firmware's sequence, queue and underrun words
   stay as the firmware left them). */
TEST_F(CesopBinding, AnAllOnesTransmitModifyIsAModify)
{
    ZV_iw_tx_binding_cesop b = tx_binding();
    const ZV_handle tx = tx_channel(4, 8);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3TxChannelSetPayload(ZVI_TransPwe3Record(tx), 32, 0));
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(tx, ZV_IW_TX_BINDING_CESOP, &b));
    const uintptr_t q = qat(qat_index(tx));
    /* the firmware's state words as a running pseudowire leaves them */
    zvl_be_store32(q + 16, 0x00001234u);
    zvl_be_store32(q + 20, 0x00000105u);
    zvl_be_store32(q + 24, channel(tx).ring_base + 0x40u);
    zsim::TransFirmware fw(chip);
    ASSERT_EQ(ZV_OK, ZV_ChannelEnable(tx));
    // Read after the enable, so that the comparison below covers the refused modify alone.
    const ZV_U16 window = zvl_be_load16(q + 4);
    EXPECT_EQ(cesop_code(ZV_ERR_CH_NOT_DISABLED), ZV_IwTxBindingModify(tx, 0xFFFFFFFFu, ZV_IW_TX_BINDING_CESOP, &b));
    EXPECT_EQ(window, zvl_be_load16(q + 4));
    fw.release().answer_after(1);
    ASSERT_EQ(ZV_OK, ZV_ChannelDisable(tx));
    b.tx_start_threshold = 6;
    b.switchover_threshold = 0x33;
    b.lops_mode = 1, b.in_sync_threshold = 2, b.out_of_sync_threshold = 9;
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingModify(tx, 0xFFFFFFFFu, ZV_IW_TX_BINDING_CESOP, &b));
    // The channel was made without the jitter option, so 0x800 is absent: 7 + 0x400 + 0x2000 =
    // 0x2407. The second halfword holds start 6 and out-of-sync 9, which is 0x9006.
    EXPECT_EQ(7u | 0x400u | 2u << 12, zvl_be_load16(q + 4));
    EXPECT_EQ(6u | 9u << 12, zvl_be_load16(q + 6));
    EXPECT_EQ(0x33u, zvl_be_load8(q + 9));
    EXPECT_EQ(0x00001234u, zvl_be_load32(q + 16));
    EXPECT_EQ(0x00000105u, zvl_be_load32(q + 20));
    EXPECT_EQ(channel(tx).ring_base + 0x40u, zvl_be_load32(q + 24));
    /* a refused field stops the modify as a named bit would */
    b.lops_mode = 3;
    EXPECT_EQ(cesop_code(ZV_ERR_IW_CESOP_LOPS_PARAMS_CONFIG),
              ZV_IwTxBindingModify(tx, 0xFFFFFFFFu, ZV_IW_TX_BINDING_CESOP, &b));
}

/* A receive modify never makes the binding: on a channel without one every mask, all ones included, is
   refused and leaves the channel unmarked, its receive entry and the OOBC counts as they were; the
   create then binds. */
TEST_F(CesopBinding, AReceiveModifyOfAnUnboundChannelBindsNothing)
{
    const ZV_handle target = create(tdm2psn());
    ZV_iw_agg_cesop r = tdm2psn();
    r.oobc = 1, r.oobc_flow_agg = target;
    const ZV_handle a = create(r), rx = rx_channel(5);
    ASSERT_FALSE(ZV_ERROR_P(a) || ZV_ERROR_P(rx));
    uintptr_t l2 = 0;
    // Looks up the channel's receive entry. The L2IWT is indexed with the same number as the
    // channel's QAT entry.
    ASSERT_EQ(ZV_OK, ZVI_IwCesopPwe3Table(0, 2, ZVI_CESOP_PW_L2IWT_ENTRY, qat_index(rx), &l2));
    const ZVI_iw_cesop &rec = *record(2);
    ASSERT_NE(nullptr, rec.oobc_list);
    const ZV_U32 free = rec.oobc_list->free, entry0 = zvl_be_load32(l2), entry1 = zvl_be_load32(l2 + 4);
    ZV_iw_rx_binding_cesop b{a};
    // The masks cover each of the two words and all ones, so no mask can serve as a way round the
    // create. The explicit type on the elements gives the list a single type to deduce.
    for (const ZV_U32 mask : {ZV_U32{ZV_IW_RX_BIND_MOD_BUFFER}, ZV_U32{ZV_IW_RX_BIND_MOD_INPUT_WORD}, 0xFFFFFFFFu}) {
        SCOPED_TRACE(mask);
        EXPECT_EQ(cesop_code(ZV_ERR_IW_CHANNEL_NOT_BOUND),
                  ZV_IwRxBindingModify(rx, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, mask, &b));
        EXPECT_EQ(0u, generic(rx)->flags & ZVI_CH_FLAG_CESOP_RX);
        EXPECT_EQ(entry0, zvl_be_load32(l2));
        EXPECT_EQ(entry1, zvl_be_load32(l2 + 4));
        EXPECT_EQ(free, rec.oobc_list->free);
        EXPECT_EQ(0u, rec.oobc_in_use);
    }
    ASSERT_EQ(ZV_OK, ZV_IwRxBindingCreate(rx, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, &b));
    EXPECT_NE(0u, generic(rx)->flags & ZVI_CH_FLAG_CESOP_RX);
    EXPECT_EQ(1u, rec.oobc_in_use);
    // The same call with the same mask is accepted once the create has made the binding, so the
    // earlier refusals were due to the missing binding and not to the mask.
    EXPECT_EQ(ZV_OK, ZV_IwRxBindingModify(rx, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, 0xFFFFFFFFu, &b));
}

/* The underrun word belongs to the firmware once the channel is bound: it swaps that buffer with ring
   buffers, so a second binding that wrote the spare again would lose the swapped one. */
TEST_F(CesopBinding, ASecondTransmitBindingKeepsTheUnderrunBuffer)
{
    ZV_iw_tx_binding_cesop b = tx_binding();
    const ZV_handle tx = tx_channel(4, 8);
    ASSERT_FALSE(ZV_ERROR_P(tx)) << std::hex << tx;
    ASSERT_EQ(ZV_OK, ZVI_TransPwe3TxChannelSetPayload(ZVI_TransPwe3Record(tx), 32, 0));
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(tx, ZV_IW_TX_BINDING_CESOP, &b));
    const uintptr_t q = qat(qat_index(tx));
    EXPECT_EQ(channel(tx).spare, zvl_be_load32(q + 24));
    // Any address other than the spare will do here. It stands for the buffer the firmware has
    // swapped in while the channel was running.
    const ZV_U32 swapped = channel(tx).ring_base + 0x20u;
    zvl_be_store32(q + 24, swapped);
    b.tx_start_threshold = 5;
    // A create on a channel that is already bound is accepted and rewrites the thresholds, but it
    // must skip the underrun word.
    ASSERT_EQ(ZV_OK, ZV_IwTxBindingCreate(tx, ZV_IW_TX_BINDING_CESOP, &b));
    EXPECT_EQ(5u, zvl_be_load16(q + 6) & 0x3FFu);
    EXPECT_EQ(swapped, zvl_be_load32(q + 24));
}

TEST_F(CesopBinding, ReceiveBindingCountsOobcFlowsUpToTheMaximum)
{
    const ZV_handle oobc_target = create(tdm2psn());
    ASSERT_FALSE(ZV_ERROR_P(oobc_target));
    ZV_iw_agg_cesop r = tdm2psn();
    r.oobc = 1, r.oobc_flow_agg = oobc_target;
    const ZV_handle a = create(r), b = create(r);
    ASSERT_FALSE(ZV_ERROR_P(a));
    ASSERT_FALSE(ZV_ERROR_P(b));
    const ZV_handle rx1 = rx_channel(5), rx2 = rx_channel(6);
    ASSERT_FALSE(ZV_ERROR_P(rx1)) << std::hex << rx1;
    ASSERT_FALSE(ZV_ERROR_P(rx2)) << std::hex << rx2;
    // A receive binding needs a receive channel, so the transmit channel is refused before any
    // flow is counted.
    EXPECT_EQ(cesop_code(ZV_ERR_CHANNEL), rx_bind(tx_, a));
    /* a channel that refuses the rebinding (not its own queue node) gives the flow and its index back */
    EXPECT_EQ(cesop_code(ZV_ERR_QNODE), rx_bind(rx1, a, tx_node_));
    EXPECT_EQ(0u, record(2)->oobc_in_use);
    EXPECT_EQ(ZVI_PWE3_NONE, channel(rx1).oobc_index);
    ASSERT_EQ(ZV_OK, rx_bind(rx1, a));
    EXPECT_NE(0u, generic(rx1)->flags & ZVI_CH_FLAG_CESOP_RX);
    EXPECT_NE(ZVI_PWE3_NONE, channel(rx1).oobc_index);
    uintptr_t l2 = 0;
    ASSERT_EQ(ZV_OK, ZVI_IwCesopPwe3Table(0, 2, ZVI_CESOP_PW_L2IWT_ENTRY, qat_index(rx1), &l2));
    EXPECT_EQ(0x24000000u | channel(rx1).oobc_index, zvl_be_load32(l2)) << "the receive entry names the OOBC index";
    // The interface allows one OOBC flow and rx1 holds it. The refusal must leave rx2 without the
    // receive mark.
    EXPECT_EQ(cesop_code(ZV_ERR_IW_CESOP_FLOW_AGG_MAX_OOBC_FLOWS_EXCEEDED), rx_bind(rx2, b));
    EXPECT_EQ(0u, generic(rx2)->flags & ZVI_CH_FLAG_CESOP_RX);
    /* the bound channel names its aggregation and holds the only flow, with its index: neither goes with
       an aggregation's delete, both with the channel's */
    EXPECT_EQ(cesop_code(ZV_ERR_IW_FLOW_AGG_NOT_EMPTY), ZV_IwFlowAggregationDelete(a));
    // No channel is bound to b, so it can be deleted. That must not lower the flow count, because
    // the flow belongs to rx1.
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(b));
    EXPECT_EQ(1u, record(2)->oobc_in_use);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx1));
    EXPECT_EQ(0u, record(2)->oobc_in_use);
    // The same aggregation can be bound again to another channel: the channel's delete released
    // the flow, and the aggregation itself was not used up.
    EXPECT_EQ(ZV_OK, rx_bind(rx2, a));
    EXPECT_EQ(1u, record(2)->oobc_in_use);
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx2));
    EXPECT_EQ(0u, record(2)->oobc_in_use);
    EXPECT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
}

/* A channel holds one OOBC index from its first OOBC binding to its delete: a modify of the binding neither
   counts another flow nor takes another index, so with one OOBC flow it is accepted; the buffer word alone
   keeps the bound aggregation, the input-port word names another. After bind, modify and delete cycles the
   index list is whole again. */
TEST_F(CesopBinding, ReceiveModifyKeepsTheChannelsOneOobcIndex)
{
    const ZV_handle oobc_target = create(tdm2psn());
    const ZV_handle plain = create(tdm2psn());
    ASSERT_FALSE(ZV_ERROR_P(oobc_target) || ZV_ERROR_P(plain));
    ZV_iw_agg_cesop r = tdm2psn();
    r.oobc = 1, r.oobc_flow_agg = oobc_target;
    ZVI_iw_cesop &rec = *record(2);
    ASSERT_NE(nullptr, rec.oobc_list);
    const ZV_U32 whole = rec.oobc_list->free;
    ASSERT_EQ(1u, whole);
    // Passes the aggregation with every mask, even when the mask does not select it, which lets
    // the test show which word of the mask makes the binding follow it.
    const auto modify = [&](ZV_handle rx, ZV_U32 mask, ZV_handle agg) {
        ZV_iw_rx_binding_cesop b{agg};
        return ZV_IwRxBindingModify(rx, ZVI_CESOP_SYSTEM_HANDLE, rx_node_, mask, &b);
    };
    // The list holds a single index, so a leak in the first round would already make the bind of
    // the second round fail.
    for (ZV_U32 slot : {5u, 6u}) {
        SCOPED_TRACE(slot);
        const ZV_handle a = create(r), rx = rx_channel(slot);
        ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
        ASSERT_FALSE(ZV_ERROR_P(rx)) << std::hex << rx;
        uintptr_t l2 = 0;
        ASSERT_EQ(ZV_OK, ZVI_IwCesopPwe3Table(0, 2, ZVI_CESOP_PW_L2IWT_ENTRY, qat_index(rx), &l2));
        ASSERT_EQ(ZV_OK, rx_bind(rx, a));
        const ZV_U32 index = channel(rx).oobc_index;
        EXPECT_EQ(whole - 1, rec.oobc_list->free);
        EXPECT_EQ(1u, rec.oobc_in_use);
        // Narrowed to 16 bits to match the halfword of the receive entry that holds the
        // aggregation's index.
        const ZV_U16 bound = static_cast<ZV_U16>(zvi::handle_index(a));
        for (ZV_U32 mask : {ZV_IW_RX_BIND_MOD_BUFFER, ZV_IW_RX_BIND_MOD_INPUT_WORD,
                            ZV_IW_RX_BIND_MOD_BUFFER | ZV_IW_RX_BIND_MOD_INPUT_WORD}) {
            ASSERT_EQ(ZV_OK, modify(rx, mask, a)) << mask;
            EXPECT_EQ(index, channel(rx).oobc_index) << mask;
            EXPECT_EQ(whole - 1, rec.oobc_list->free) << mask;
            EXPECT_EQ(1u, rec.oobc_in_use) << mask;
            EXPECT_EQ(0x24000000u | index, zvl_be_load32(l2)) << mask;
            EXPECT_EQ(bound, zvl_be_load16(l2 + 4)) << mask;
        }
        /* the buffer word alone keeps the bound aggregation; the input-port word names the new one */
        ASSERT_EQ(ZV_OK, modify(rx, ZV_IW_RX_BIND_MOD_BUFFER, plain));
        EXPECT_EQ(bound, zvl_be_load16(l2 + 4));
        // The plain aggregation has no OOBC, yet the channel keeps its index while it is bound
        // there. That is why the switch back below finds the same index and takes none from the
        // list.
        ASSERT_EQ(ZV_OK, modify(rx, ZV_IW_RX_BIND_MOD_INPUT_WORD, plain));
        EXPECT_EQ(static_cast<ZV_U16>(zvi::handle_index(plain)), zvl_be_load16(l2 + 4));
        /* back on the OOBC aggregation with the index it still holds */
        ASSERT_EQ(ZV_OK, modify(rx, ZV_IW_RX_BIND_MOD_INPUT_WORD, a));
        EXPECT_EQ(index, channel(rx).oobc_index);
        EXPECT_EQ(whole - 1, rec.oobc_list->free);
        ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx));
        EXPECT_EQ(whole, rec.oobc_list->free) << "the index goes back with the channel";
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
        EXPECT_EQ(0u, rec.oobc_in_use) << "the flow counted down once";
    }
}

TEST_F(CesopBinding, ReceiveBindingTimingAndCasSize)
{
    ZV_iw_agg_cesop r = tdm2psn();
    // The timestamp type is left at the fixture's default, which the binding below treats as
    // absolute. Timestamps need the RTP header, so both are switched on together.
    r.timestamp_mode = 1, r.rtp_header = 1, r.ts_const = 8;
    const ZV_handle timed = create(r), plain = create(tdm2psn());
    const ZV_handle rx1 = rx_channel(5), rx2 = rx_channel(6);
    ZVI_list_lifo *abs = ZVI_RegistryIwCesopAbsIndicesListGet(0, 2);
    ASSERT_NE(nullptr, abs);
    const ZV_U32 abs_free = abs->free;
    // Reads the two-bit timing field, bits 17 and 18, from the channel's own entry: 2 selects ABS
    // timing and 0 none.
    const auto timing = [](ZV_handle h) { return (zvl_be_load32(channel(h).entry) >> 17) & 3u; };
    ASSERT_EQ(ZV_OK, rx_bind(rx1, timed));
    EXPECT_EQ(2u, timing(rx1)) << "absolute timestamps: ABS timing";
    EXPECT_NE(0u, channel(rx1).flags & ZVI_PWE3_ABS);
    // The ABS entry is taken by the receive binding and not by the aggregation's create, since the
    // free count was read after both creates. Correspondingly it is the channel's delete that
    // returns it.
    EXPECT_EQ(abs_free - 1, abs->free) << "an ABS entry taken for the channel";
    ASSERT_EQ(ZV_OK, rx_bind(rx2, plain));
    EXPECT_EQ(0u, timing(rx2)) << "no timestamps: no timing";
    EXPECT_EQ(0u, channel(rx2).flags & ZVI_PWE3_ABS);
    EXPECT_EQ(channel(rx2).cas_size, zvl_be_load8(fiwt_of(plain) + 15)); /* the channel's CAS size ORed in */
    ASSERT_EQ(ZV_OK, ZV_ChannelDelete(rx1));
    EXPECT_EQ(abs_free, abs->free) << "the ABS entry goes back with the channel";
}

} // namespace
