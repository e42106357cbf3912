// The time-slot map of a TDM port: the layout from slot groups (both forms),
// the walk that gives slot ranges to a protocol against a plain model of
// the map, the priority rule, and the TDI register words written from the
// record.
#include <algorithm>
#include <iterator>
#include <random>

#include "tdm_ports/tdm_fixture.h"

namespace {

using Map = std::vector<std::pair<int, int>>;

// Runs the slot-map functions on records built by hand, mostly with no port behind them. Layout
// calls turn {runs, slots} groups into tmr entries, whose count field holds the slots less one;
// the walk then gives whole entries to a protocol, and the word and write functions turn the same
// record into register values. The fixture's map() gives the entries back as {protocol, slots}
// pairs, in which protocol 4 means free. A random test compares the walk with WalkModel, which
// restates its rules over plain vectors. Tests that expect an error status or touch the chip call
// up() first.
class TdmMapTest : public TdmTest {
protected:
    ZVI_tdi_port_record fresh_{};
};

// Each run is cut on its own, and the rest of one run is not joined with the next: {2, 12} gives
// 8, 4, 8, 4 and not three entries of 8.
TEST_F(TdmMapTest, LayoutCutsRunsIntoEntriesOfEightAndFlagsTheLast)
{
    struct Case {
        const char *what;
        std::vector<ZV_tdm_slotgroup> groups;
        ZV_U32 code;
        Map map;
        ZV_U32 total;
    } cases[] = {
        {"one run of 24", {{1, 24}, {0, 0}}, 0, {{4, 8}, {4, 8}, {4, 8}}, 24},
        {"two runs of 12", {{2, 12}, {0, 0}}, 0, {{4, 8}, {4, 4}, {4, 8}, {4, 4}}, 24},
        {"a run of 20", {{1, 20}, {0, 0}}, 0, {{4, 8}, {4, 8}, {4, 4}}, 20},
        {"a leading end group is skipped", {{0, 0}, {1, 3}, {0, 0}}, 0, {{4, 3}}, 3},
        {"runs of size 0 make no entry", {{3, 0}, {1, 1}, {0, 0}}, 0, {{4, 1}}, 1},
        {"64 entries fit", {{64, 1}, {0, 0}}, 0, Map(64, {4, 1}), 64},
    };
    for (const Case &k : cases) {
        ZVI_tdi_port_record r{};
        // Set beforehand so that the check below shows the layout clearing it. The priority is
        // worked out from total_slots, so a minimum kept from an old layout must not hold back
        // values for the new one.
        r.priority_set = 1;
        ASSERT_EQ(ZV_status{ZV_OK}, ZVI_PortModifyTdiSlots(&r, k.groups.data())) << k.what;
        EXPECT_EQ(k.map, map(r)) << k.what;
        EXPECT_EQ(k.total, r.total_slots) << k.what;
        EXPECT_EQ(0u, r.priority_set) << k.what;
    }
}

// Entries are written while the runs are cut, so a layout that is too long is noticed only when
// the table is full. The caller then has a partly new record: new entries, the old total and no
// end mark.
TEST_F(TdmMapTest, OverlongLayoutsFailAfterWritingWhatFits)
{
    ASSERT_TRUE(up());
    ZVI_tdi_port_record r{};
    r.total_slots = 7;
    const std::vector<ZV_tdm_slotgroup> tdi = {{65, 1}, {0, 0}};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MORE_THAN_64_GROUPS), ZVI_PortModifyTdiSlots(&r, tdi.data()));
    EXPECT_EQ(0u, r.tmr[63].count);
    // The record started zeroed, so protocol 4 is the proof that entry 63 was written; a count of
    // 0 is right for one slot but would also be there untouched.
    EXPECT_EQ(4u, r.tmr[63].protocol);
    EXPECT_EQ(0u, r.tmr[63].flags & ZVI_TMR_LAST) << "no entry is flagged last";
    EXPECT_EQ(7u, r.total_slots) << "the total is not stored";

    /* The restricted form: entries of up to 256 slots, at most 4 of them. */
    ZVI_tdi_port_record q{};
    // 300 slots are cut into 256 + 44, and the run of 10 starts its own entry, so three of the
    // four entries are used.
    const std::vector<ZV_tdm_slotgroup> two = {{1, 300}, {1, 10}, {0, 0}};
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_PortModifyRtdiSlots(&q, two.data()));
    EXPECT_EQ((Map{{4, 256}, {4, 44}, {4, 10}}), map(q));
    const std::vector<ZV_tdm_slotgroup> five = {{5, 2}, {0, 0}};
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_MORE_THAN_4_GROUPS), ZVI_PortModifyRtdiSlots(&q, five.data()));
}

/* The walk, as a line of slots: entry k covers [start_k, start_k + size_k). */
struct WalkModel {
    // Parallel vectors, one element per map entry; start is the running sum of the sizes before
    // it.
    std::vector<int> start, size, proto;

    explicit WalkModel(const ZVI_tdi_port_record &r)
    {
        int s = 0;
        for (const ZVI_tmr_entry &e : r.tmr) {
            start.push_back(s), size.push_back(e.count + 1), proto.push_back(e.protocol);
            s += e.count + 1;
            // Tested after the push, so the flagged entry belongs to the map and whatever lies
            // behind it does not. It also means the vectors are never empty, which end() relies
            // on.
            if (e.flags & ZVI_TMR_LAST)
                break;
        }
    }
    int end() const { return start.back() + size.back(); }

    /* The status code and slots given; proto holds the map afterwards. */
    std::pair<ZV_U32, ZV_U32> walk(std::vector<ZVI_tdi_range> ranges, int code)
    {
        // The walk is all or nothing on an error: fail() puts this copy back, including entries
        // that earlier ranges of the same call had already taken.
        const std::vector<int> before = proto;
        std::vector<ZVI_tdi_range> merged;
        // Ranges that touch in list order are joined before entry borders are checked, so 0-3
        // followed by 4-7 passes on an entry of eight although neither range would alone.
        for (const ZVI_tdi_range &r : ranges)
            if (!merged.empty() && r.first == merged.back().last + 1)
                merged.back().last = r.last;
            else
                merged.push_back(r);
        size_t next = 0; /* first entry the walk may still take */
        // Holds the start of the last entry given, not its end. After 0-15 on entries of 8 it is
        // 8: a range from 0 fails here with START_LT_LAST, while one from 8 gets past this test
        // and is stopped by k < next with TMR_GT_START.
        int previous = 0;
        ZV_U32 given = 0;
        const auto fail = [&](ZV_U32 err) {
            proto = before;
            return std::pair<ZV_U32, ZV_U32>{err, 0};
        };
        for (const ZVI_tdi_range &r : merged) {
            if (r.first < previous)
                return fail(ZV_ERR_START_LT_LAST);
            // A range wholly behind the map is no error: the walk ends with what it has given so
            // far, which may be 0 slots.
            if (r.first >= end())
                return {0, given};
            size_t k = 0;
            // Finds the entry that holds r.first. It cannot run off the vectors, because r.first
            // is below end() here.
            while (k < start.size() && start[k] + size[k] <= r.first)
                k++;
            if (start[k] != r.first || k < next)
                return fail(ZV_ERR_TMR_GT_START);
            for (; k < start.size() && start[k] <= r.last; k++) {
                // An entry that reaches past the range and one already held by a protocol give the
                // same code. For 8-11 the entry covers 8-15, and 15 > 11 fails.
                if (start[k] + size[k] - 1 > r.last || proto[k] != 4)
                    return fail(ZV_ERR_LAST_GT_END);
                proto[k] = code, given += size[k], previous = start[k], next = k + 1;
            }
            // Once the map's last entry is taken, the rest of the list is not looked at: with 24
            // slots, 16-23 followed by 0-7 gives 8 slots and no START_LT_LAST. It is also how
            // 16-23 with 24-31, joined to 16-31, succeeds with 8.
            if (next == start.size())
                return {0, given};
        }
        return {0, given};
    }
};

TEST_F(TdmMapTest, WalkFollowsTheMapsCasesAndAPlainModel)
{
    ASSERT_TRUE(up());
    const std::vector<ZV_tdm_slotgroup> g24 = {{1, 24}, {0, 0}};
    struct Case {
        const char *what;
        std::vector<ZVI_tdi_range> ranges;
        ZV_U32 code;
        ZV_U32 total;
        Map map;
    } cases[] = {
        {"8-15", {{8, 15}}, 0, 8, {{4, 8}, {2, 8}, {4, 8}}},
        {"4-11 starts inside an entry", {{4, 11}}, ZV_ERR_TMR_GT_START, 0, {{4, 8}, {4, 8}, {4, 8}}},
        {"8-11 ends inside an entry", {{8, 11}}, ZV_ERR_LAST_GT_END, 0, {{4, 8}, {4, 8}, {4, 8}}},
        {"0-7 and 8-15 merged", {{0, 7}, {8, 15}}, 0, 16, {{2, 8}, {2, 8}, {4, 8}}},
        {"a failing second range frees the first", {{0, 7}, {12, 15}}, ZV_ERR_TMR_GT_START, 0,
         {{4, 8}, {4, 8}, {4, 8}}},
        {"16-23 and 24-31: the map ends", {{16, 23}, {24, 31}}, 0, 8, {{4, 8}, {4, 8}, {2, 8}}},
        {"30-31 lies beyond the map", {{30, 31}}, 0, 0, {{4, 8}, {4, 8}, {4, 8}}},
        {"a range before the last one's start", {{8, 15}, {0, 7}}, ZV_ERR_START_LT_LAST, 0,
         {{4, 8}, {4, 8}, {4, 8}}},
    };
    for (const Case &k : cases) {
        ZVI_tdi_port_record r{};
        ASSERT_EQ(ZV_status{ZV_OK}, ZVI_PortModifyTdiSlots(&r, g24.data()));
        // A value no case expects, so a success that gives 0 slots must still store its total.
        ZV_U32 total = 99;
        const ZV_status s = ZVI_TmrWalk(&r, 0, static_cast<ZV_U32>(k.ranges.size()), k.ranges.data(), 2, &total);
        EXPECT_EQ(k.code ? ZV_STATUS_OF(k.code) : ZV_status{ZV_OK}, s) << k.what;
        if (!k.code) {
            EXPECT_EQ(k.total, total) << k.what;
        }
        EXPECT_EQ(k.map, map(r)) << k.what;
    }

    /* Random maps (some entries held by another protocol) and range lists
       built mostly on entry borders, against the model entry by entry. */
    std::mt19937 rng(55);
    for (int round = 0; round < 200; round++) {
        std::vector<ZV_tdm_slotgroup> groups;
        // At most 4 groups of 3 runs, each run cut into at most two entries (12 = 8 + 4): 24
        // entries, so the layout cannot fail for lack of room.
        for (int g = 1 + static_cast<int>(rng() % 4); g > 0; g--)
            groups.push_back({static_cast<ZV_U16>(1 + rng() % 3), static_cast<ZV_U16>(1 + rng() % 12)});
        groups.push_back({0, 0});
        ZVI_tdi_port_record r{};
        ASSERT_EQ(ZV_status{ZV_OK}, ZVI_PortModifyTdiSlots(&r, groups.data()));
        WalkModel model(r);
        // The layout leaves the entries free, so about one in six is handed to protocol 3 in the
        // record and the model alike, to make the walk meet occupied entries.
        for (size_t k = 0; k < model.proto.size(); k++)
            if (rng() % 6 == 0)
                r.tmr[k].protocol = 3, model.proto[k] = 3;
        std::vector<ZVI_tdi_range> ranges;
        int at = 0;
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0; n--) {
            // Picks one to three neighbouring entries, cut off at the map's end, so an untouched
            // range starts and ends on entry borders.
            const size_t k0 = rng() % model.start.size();
            const size_t k1 = std::min(model.start.size() - 1, k0 + rng() % 3);
            int first = model.start[k0], last = model.start[k1] + model.size[k1] - 1;
            // One time in five the start moves by 0 to 2 slots and, separately, the end by 0 to 9,
            // which gives ranges that cut entries or pass the map's end.
            if (rng() % 5 == 0)
                first += static_cast<int>(rng() % 3);
            if (rng() % 5 == 0)
                last += static_cast<int>(rng() % 10);
            // Two times in three the start is held at or after the previous range's end, so
            // ascending lists are common; the rest may step back and reach the order errors.
            if (rng() % 3 != 0)
                first = std::max(first, at);
            // Raising the start can push it past last, so the end is lifted with it and no
            // reversed range is passed.
            ranges.push_back({static_cast<ZV_U16>(first), static_cast<ZV_U16>(std::max(first, last))});
            at = last + 1;
        }
        const auto [code, given] = model.walk(ranges, 2);
        ZV_U32 total = 0;
        const ZV_status s = ZVI_TmrWalk(&r, 0, static_cast<ZV_U32>(ranges.size()), ranges.data(), 2, &total);
        ASSERT_EQ(code ? ZV_STATUS_OF(code) : ZV_status{ZV_OK}, s) << "round " << round;
        if (!code) {
            ASSERT_EQ(given, total) << "round " << round;
        }
        // Compared after errors too: the entries must then be as before the walk, with those of
        // protocol 3 still held.
        for (size_t k = 0; k < model.proto.size(); k++)
            ASSERT_EQ(model.proto[k], r.tmr[k].protocol) << "round " << round << " entry " << k;
    }
}

TEST_F(TdmMapTest, PriorityKeepsTheSmallestValueAndTtmTakesEntryZero)
{
    ASSERT_TRUE(up());
    ZVI_tdi_port_record r{};
    r.total_slots = 32;
    // The value is 12 x total_slots / slots: 12 x 32 / 8 = 48, then 384 / 16 = 24 replaces it, and
    // 384 / 4 = 96 is larger and dropped.
    for (auto [slots, expected] : {std::pair{8u, 48u}, {16u, 24u}, {4u, 24u}}) {
        ASSERT_EQ(ZV_status{ZV_OK}, ZVI_TdiTpscPriUpdate(&r, slots));
        EXPECT_EQ(expected, r.priority_timer) << slots << " slots";
    }
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_DIV_BY_ZERO), ZVI_TdiTpscPriUpdate(&r, 0));
    EXPECT_EQ(24u, r.priority_timer);
    // With the mark cleared the next value is taken without comparing; otherwise 24 would stand
    // and the upper limit would not be seen.
    r.priority_set = 0;
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_TdiTpscPriUpdate(&r, 1));
    EXPECT_EQ(255u, r.priority_timer) << "12 x 32 / 1 is held at the field's top, not wrapped";

    /* An unchannelised line: entry 0 whatever the ranges, once. */
    ZVI_tdi_port_record t{};
    const std::vector<ZV_tdm_slotgroup> g = {{1, 32}, {0, 0}};
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_PortModifyTdiSlots(&t, g.data()));
    t.ttm = 1;
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_TdiSlotsTake(&t, 0, 0, nullptr, ZVI_TDI_PROTO_ATM));
    EXPECT_EQ(ZVI_TDI_PROTO_ATM, t.tmr[0].protocol);
    // 12 x 32 / 32: the take counts the line's full 32 slots, not the eight of entry 0, which
    // would give 48.
    EXPECT_EQ(12u, t.priority_timer);
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_TDI_SLOT_IN_USE), ZVI_TdiSlotsTake(&t, 0, 0, nullptr, ZVI_TDI_PROTO_HDLC));
    ZVI_TdiSlotsFree(&t, 0, ZVI_TDI_PROTO_ATM);
    EXPECT_EQ(ZVI_TDI_PROTO_FREE, t.tmr[0].protocol);
}

TEST_F(TdmMapTest, RegisterWordsComeFromTheMirrorMaskedToTheirFields)
{
    EXPECT_EQ(0x182u, ZVI_HwTdiMasterKeySet(0));
    // The key grows by 8 per index: 0x182 + 15 x 8 = 0x1FA.
    EXPECT_EQ(0x1FAu, ZVI_HwTdiMasterKeySet(15));
    ZVI_tdi_port_record r{};
    r.master_key = ZVI_HwTdiMasterKeySet(1);
    // Index 1 gives key 0x18A, and 0x18A shifted up by 22 bits is 0x62800000.
    EXPECT_EQ(0x62800000u, ZVI_HwTdiSicrWord(&r, 1));
    const ZVI_tmr_entry hdlc{2, 7, 1}, free_entry{4, 7, 0};
    // Protocol 2 at bit 13 is 0x4000, count 7 (eight slots) at bit 10 is 0x1C00, and the last flag
    // is bit 0.
    EXPECT_EQ(0x5C01u, ZVI_HwTdiTmrWord(&hdlc));
    EXPECT_EQ(0x9C00u, ZVI_HwTdiTmrWord(&free_entry));
    /* A mirror value wider than its field stays in its field. */
    r.fsd = 0xFF;
    EXPECT_EQ(0x1800u, ZVI_HwTdiTcrWord(&r));
    r.protocol_mode = ZVI_TDI_MODE_ATM;
    r.alpha = 0x1F;
    EXPECT_EQ(0xF0u, ZVI_HwTdiTpscWord(&r) & 0xFFFFu);
    r.protocol_mode = ZVI_TDI_MODE_HDLC;
    r.n_of_flags = 6, r.ifm = 1, r.nof_mode = 1;
    // 6 at bits 15-13 is 0xC000, and the two one-bit fields add 0x1000 and 0x400. alpha is still
    // 0x1F in the record but has no place in the HDLC word.
    EXPECT_EQ(0xD400u, ZVI_HwTdiTpscWord(&r) & 0xFFFFu);
    /* Without a packet protocol the four transparent fields: values 0-4 at
       bits 15-13 and 2-0, their set marks at bits 10 and 3. */
    r = ZVI_tdi_port_record{};
    const struct {
        ZV_U8 fields[4];
        ZV_U32 low;
    } transparent[] = {
        {{4, 1, 1, 4}, 0x8000u | 0x0400u | 0x0008u | 0x4u},
        {{2, 1, 0, 0}, 0x4000u | 0x0400u},
        {{3, 1, 1, 3}, 0x6000u | 0x0400u | 0x0008u | 0x3u},
    };
    for (const auto &t : transparent) {
        std::copy(std::begin(t.fields), std::end(t.fields), r.trans_field);
        EXPECT_EQ(t.low, ZVI_HwTdiTpscWord(&r) & 0xFFFFu) << ZV_U32{t.fields[0]};
    }
}

TEST_F(TdmMapTest, WritersReachTheTdiBlock)
{
    ASSERT_TRUE(up());
    ZVI_tdi_port_record r{};
    // With no entry flagged last, the writer has to stop at the table's size by itself.
    for (ZVI_tmr_entry &e : r.tmr)
        e = {4, 0, 0}; /* 64 entries, none flagged last */
    r.tmr[5] = {2, 7, 0};
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_HwTdiWriteTmr(0, 3, &r));
    EXPECT_EQ(64u, tdi().tmr_writes(3).size()) << "written in full and no further";
    EXPECT_EQ(0x5C00u, tdi().tmr(3, 5));

    r.protocol_mode = ZVI_TDI_MODE_ATM;
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_HwTdiWriteTpsc(0, 3, &r));
    // The writer picks the rate from the protocol mode and stores it in the record as well as in
    // the register, so 200 for ATM becomes 128 after the change to HDLC.
    EXPECT_EQ(200u, r.polling_rate);
    EXPECT_EQ(200u, zvi::tdi::Tpsc::polling_rate.get(tdi().reg(3, 0x84)));
    r.protocol_mode = ZVI_TDI_MODE_HDLC;
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_HwTdiWriteTpsc(0, 3, &r));
    EXPECT_EQ(128u, r.polling_rate);

    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_HwTdiWriteStatus2(0, 3));
    // The register interface's address without its low 20 bits, 0x1E0, sits in the low part of
    // both status words.
    const ZV_U32 rif = 0x1E000000u >> 20;
    EXPECT_EQ(0x03040000u | rif, tdi().reg(3, 0x94));
    EXPECT_EQ(0x03000000u | rif, tdi().reg(3, 0x98));

    /* The release's switch-off: the eight enables, in the register and in
       the port's own record (a record that is not the port's is left). */
    ZV_port_tdm c = config({{1, 24}, {0, 0}});
    ASSERT_EQ(handle(7), ZV_PortCreate(0, 7, &c));
    ZVI_tdi_port_record &own = record(7);
    own.entx_hdlc = own.enrx_atm = 1;
    // Set so that the second disable, given a record that belongs to no port, can be seen to leave
    // it at 1.
    r.entx_hdlc = 1;
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_HwTdiWriteTcr(0, 3, &own));
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_HwTdiDisable(0, 3, &own));
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_HwTdiDisable(0, 3, &r));
    EXPECT_EQ(0u, tdi().reg(3, 0x80) & 0xFFu);
    EXPECT_EQ(0u, own.entx_hdlc);
    EXPECT_EQ(1u, r.entx_hdlc);
    EXPECT_EQ(8u, zvi::tdi::Tcr::base.get(tdi().reg(3, 0x80))) << "the rest of the TCR stays";
    ASSERT_EQ(ZV_status{ZV_OK}, ZVI_HwTdiSetSaPollingRx(0, 3, &own, 0x7F));
    EXPECT_EQ(0x3Fu, own.raddr) << "cut to the field";
    EXPECT_EQ(0x3Fu, zvi::tdi::Sicr1::raddr.get(tdi().reg(3, 0x88)));
}

TEST_F(TdmMapTest, StatusWordsNeedTheRegisterInterfacesAddress)
{
    // Cleared before up(), which still succeeds; the missing address shows only when a status word
    // is to be built, and register 0x94 then stays 0.
    chip.layout().bus[zsim::REGISTERS].start = 0;
    ASSERT_TRUE(up()) << std::hex << status();
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_RIF_PHYSICAL_ADDRESS_NOT_FOUND), ZVI_HwTdiWriteStatus2(0, 2));
    EXPECT_EQ(0u, tdi().reg(2, 0x94));
}

} // namespace
