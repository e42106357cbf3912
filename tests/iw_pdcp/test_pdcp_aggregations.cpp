// PDCP aggregations (type 25): the FIWT and extended entries by mode and
// handover flags, COUNT, modify, delete through the release chain and the
// restore that reclaims it.
#include "iw_pdcp/pdcp_fixture.h"
#include "zsim_tgu.h"

namespace {

// Creates, modifies and deletes PDCP aggregations on a simulated chip, then reads back the
// big-endian FIWT and extended entries, the free-list counts and the commands the simulated
// firmware received. The record from pdcp() points at the fixture's ho_, so a change to ho_ after
// pdcp() still reaches the next create or modify. A create needs the PDCP system made and the
// commit done; tests that need a slow clock or a statistics group spell out that sequence instead
// of calling up(). A deleted aggregation stays on the release chain until a later create reclaims
// it, which is why free counts and the chain head are compared around deletes.
class PdcpAgg : public PdcpTest {
protected:
    // The pool's FBP shifted left by 2, as it sits inside FIWT word 8. It depends on the queue
    // node set up at run time, so the case table leaves it out and the comparison ORs it in.
    ZV_U32 pool_bits()
    {
        ZV_U32 fbp = 0, pool_fbp = 0;
        EXPECT_EQ(ZV_OK, ZVI_PdcpGetFbpDbt(qnode_, &fbp, &pool_fbp));
        return pool_fbp << 2;
    }
};

// One create per table row, each checked half-word by half-word. The rows show which mode or flag
// moves which field, for example that hold and second merge clear bit 0x20 of the mode word
// (0x4220 becomes 0x4200).
TEST_F(PdcpAgg, ShadowByModeAndHandoverFlags)
{
    // The slow clock gives 200 MHz time stamps, which the expected timer value 30 depends on. up()
    // has no such option, so its steps follow by hand.
    ASSERT_TRUE(init(8, 0, true));
    const ZV_pdcp_system s{32, qnode_, qnode_};
    ASSERT_EQ(ZV_OK, ZV_PdcpSystemCreate(0, &s));
    ASSERT_TRUE(commit());
    constexpr ZV_U32 U = ZV_PDCP_MODE_UPLINK, S = ZV_PDCP_MODE_SIGNALING, L = ZV_PDCP_MODE_SN12,
                     D = ZV_PDCP_MODE_WINDOW;
    // ext_N is the half-word at byte N of the extended entry; guard and hold_44 are the half-words
    // at bytes 32 and 44 of the FIWT entry.
    struct Case {
        const char *what;
        ZV_U32 mode, flags, timer_value, hold, merge, step;
        ZV_U32 fiwt_mode;            /* without the pool FBP bits */
        ZV_U32 ext_8, ext_12, ext_36, ext_38, ext_40;
        ZV_U32 guard, hold_44;
    };
    /* timer: 10 ms at 200 MHz is 2,000,000 ticks, >> 16 = 30 */
    const Case cases[] = {
        {"downlink, no handover", 0, 0, 0, 0, 0, 0, 0x4220, 0, 0, 0, 0x4500, 0, 4, 0},
        {"timer", 0, 0x1, 9, 0, 0, 0, 0x80004220, 9, 30, 0, 0x4500, 0, 4, 0},
        {"timer dropped without its value", 0, 0x1, 0, 0, 0, 0, 0x4220, 0, 0, 0, 0x4500, 0, 4, 0},
        {"hold", 0, 0x2, 0, 7, 0, 0, 0x4200, 0, 0, 0x8000, 0x4500, 0, 4, 7},
        {"step", 0, 0x4, 0, 0, 0, 6, 0x80004240, 0, 6, 0x8000, 0x4500, 0, 4, 0},
        {"merge", 0, 0x8, 0, 0, 5, 6, 0x4220, 5, 6, 0x8000, 0x4500, 0, 4, 0},
        {"second merge", 0, 0x10, 0, 3, 5, 6, 0x4200, 5, 6, 0x8000, 0x4500, 0, 4, 3},
        {"uplink 12-bit window", U | L | D, 0, 0, 0, 0, 0, 0x56A0, 0, 0, 0, 2048, 0xFFF, 4, 0},
        {"uplink 7-bit window", U | D, 0, 0, 0, 0, 0, 0x52A0, 0, 0, 0, 64, 0x7F, 4, 0},
        {"uplink signalling window", U | S | D, 0, 0, 0, 0, 0, 0x5AA0, 0, 0, 0, 16, 0x7F, 0x7FFF, 0},
        {"uplink without window", U, 0, 0, 0, 0, 0, 0x5220, 0, 0, 0, 77, 0, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // pdcp() sets the queue node and a guard of 4 in ho_. Nothing clears ho_ between rows, so
        // each handover field a row varies is assigned again below.
        ZV_iw_agg_pdcp r = pdcp(c.mode);
        // Shows up at extended half-word 38 on a downlink. On an uplink the same half-word holds
        // the window size instead: 2048, 64 or 16 in window mode, otherwise uplink_window, here
        // 77.
        r.ip_udp_template[0] = 0x4500;
        ho_.flags = c.flags;
        ho_.timer_ms = 10;
        ho_.timer_value = c.timer_value;
        ho_.hold_value = c.hold;
        ho_.merge_value = c.merge;
        ho_.step_value = c.step;
        ho_.uplink_window = 77;
        const ZV_handle h = create_pdcp(r);
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        EXPECT_EQ(c.fiwt_mode | pool_bits(), fiwt_word(h, 8));
        EXPECT_EQ(c.ext_8, ext_half(h, 8));
        EXPECT_EQ(c.ext_12, ext_half(h, 12));
        EXPECT_EQ(c.ext_36, ext_half(h, 36));
        EXPECT_EQ(c.ext_38, ext_half(h, 38));
        // In window mode this is the SN part of COUNT - 1. HFN and SN are 0 here, so the
        // subtraction wraps to all ones and the mask leaves 0xFFF for 12-bit SNs and 0x7F for the
        // others.
        EXPECT_EQ(c.ext_40, ext_half(h, 40));
        // The guard from pdcp() is 4, but the signalling row reads 0x7FFF whatever the record
        // says.
        EXPECT_EQ(c.guard, fiwt_half(h, 32));
        EXPECT_EQ(c.hold_44, fiwt_half(h, 44));
        // There are 11 rows and only 8 first-pool aggregations, so each row must give its
        // aggregation up for a later create to reclaim.
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    }
}

/* The handover timer's half-word is (TS clock x timer / 1,000) >> 16 with a
   saturating product: a timer past the 32-bit tick count reads 0xFFFF, never
   a short timer. */
TEST_F(PdcpAgg, HandoverTimerTicksSaturate)
{
    ASSERT_TRUE(init(8, 0, true));
    const ZV_pdcp_system s{32, qnode_, qnode_};
    ASSERT_EQ(ZV_OK, ZV_PdcpSystemCreate(0, &s));
    ASSERT_TRUE(commit());
    ZV_U32 rate = 0;
    // The half-words expected below hold only at this tick rate, so it is checked first.
    ASSERT_EQ(ZV_OK, ZVI_TimingReadTsClock(ZVI_RegistryChipBlockGet(0), &rate));
    ASSERT_EQ(200000000u, rate);
    struct Case {
        ZV_U32 ms, half;
    };
    /* 20 s: 4,000,000,000 ticks >> 16; 30 s and a minute: past 32 bits */
    for (const Case &c : {Case{20000, 61035}, Case{30000, 0xFFFF}, Case{60000, 0xFFFF}}) {
        ho_.flags = 0x1;
        // Must be non-zero: with flag 0x1 but no timer value the create drops the timer and
        // half-word 12 stays 0.
        ho_.timer_value = 9;
        ho_.timer_ms = c.ms;
        const ZV_handle h = create_pdcp(pdcp());
        ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
        EXPECT_EQ(c.half, ext_half(h, 12)) << c.ms;
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h));
    }
}

/* A delete whose release command the firmware does not take changes
   nothing: the aggregation keeps its statistics group, its FBP threshold and
   its place, and a later delete goes through. */
TEST_F(PdcpAgg, ARefusedReleaseChangesNothing)
{
    ASSERT_TRUE(init());
    ASSERT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsSystemCreate(0, 2));
    const ZV_pdcp_system s{32, qnode_, qnode_};
    ASSERT_EQ(ZV_OK, ZV_PdcpSystemCreate(0, &s));
    ASSERT_TRUE(commit());
    const ZV_handle g = ZV_IwGtpPdcpGroupStatsCreate(0);
    ZV_iw_agg_pdcp r = pdcp();
    r.group_stats_a = g;
    const ZV_handle h = create_pdcp(r);
    ASSERT_FALSE(ZV_ERROR_P(h)) << std::hex << h;
    // Taken before the failed delete, since the check is that the word is the same afterwards.
    const ZV_U32 word24 = fiwt_word(h, 24);
    // The host command now gets no answer, so the delete fails at its release step.
    chip.block<zsim::Tgu>().host_command().never();
    EXPECT_EQ(code(ZV_ERR_HOST_CMD_FAILED), ZV_IwFlowAggregationDelete(h));
    chip.block<zsim::Tgu>().host_command().answer_now();
    EXPECT_EQ(word24, fiwt_word(h, 24)) << "the FBP threshold (half-word 26) as it was";
    EXPECT_EQ(code(ZV_ERR_GTP_PDCP_GROUP_STATS_FLOW_AGGS_NOT_DELETED), ZV_IwGtpPdcpGroupStatsDelete(g))
        << "the group still has its member";
    EXPECT_NE(nullptr, ZVI_IwFlowAggEntryInUse(h)) << "the aggregation is still the application's";
}

// With 12-bit SNs COUNT is HFN << 12 | SN, here 3 * 4096 + 5 = 12293. The downlink stores it as it
// is, while the windowed uplink stores one less.
TEST_F(PdcpAgg, CountFromHfnAndSn)
{
    ASSERT_TRUE(up());
    ZV_iw_agg_pdcp r = pdcp(ZV_PDCP_MODE_SN12);
    r.hfn = 3;
    r.sn = 5;
    const ZV_handle down = create_pdcp(r);
    r.mode = ZV_PDCP_MODE_SN12 | ZV_PDCP_MODE_UPLINK | ZV_PDCP_MODE_WINDOW;
    // Differs from the COUNT built from HFN and SN, so word 4 below shows that the create takes
    // the latter.
    ho_.expected_count = 0x1234;
    const ZV_handle up_ = create_pdcp(r);
    ASSERT_FALSE(ZV_ERROR_P(down) || ZV_ERROR_P(up_));
    EXPECT_EQ(12293u, fiwt_word(down, 4));
    EXPECT_EQ(12292u, fiwt_word(up_, 4)); /* COUNT - 1 */
    EXPECT_EQ(12292u & 0xFFF, ext_half(up_, 40));
    ZV_U32 count = 0;
    for (ZV_handle h : {down, up_}) {
        ASSERT_EQ(ZV_OK, ZV_PdcpCountGet(h, &count));
        // Both directions report the same COUNT although the uplink's word 4 holds 12292; the
        // getter makes up for the difference.
        EXPECT_EQ(12293u, count);
    }
    ZV_U16 sn = 0;
    EXPECT_EQ(ZV_OK, ZV_PdcpX2RecentSequenceNumberGet(down, &sn));
    // A live aggregation of another type is refused too, not just a bad handle.
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_PdcpCountGet(create_hq(hq()), &count));
    EXPECT_EQ(code(ZV_ERR_NULL_PTR), ZV_PdcpCountGet(down, nullptr));

    /* modify: a new expected COUNT on the uplink, in window mode also COUNT - 1 */
    ho_.expected_count = 0x2005;
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(up_, 0, 0, ZV_PDCP_CMD_EXPECTED_COUNT, &r));
    ASSERT_EQ(ZV_OK, ZV_PdcpUplinkExpectedCountGet(up_, &count));
    EXPECT_EQ(0x2005u, count);
    EXPECT_EQ(0x2004u, fiwt_word(up_, 4));
    // 0x2005 & 0xFFF, the SN of the expected COUNT itself. At create this half-word held the SN of
    // COUNT - 1.
    EXPECT_EQ(0x005u, ext_half(up_, 40));
    EXPECT_EQ(20u, zvi::fiwt::Word6::iwft.load(fiwt_of(up_))); /* enabled again after the rewrite */
}

// Each bad create must return its own error and leave the number of free indexes unchanged;
// refused modifies must leave the mode word alone.
TEST_F(PdcpAgg, Refusals)
{
    ASSERT_TRUE(up());
    const ZV_U32 free = free_first();
    struct Case {
        const char *what;
        // The handover record is passed separately because the first row sets r.handover to null
        // while others edit the record behind it.
        void (*change)(ZV_iw_agg_pdcp &, ZV_iw_agg_pdcp_ho_ext &);
        ZV_U32 code;
    };
    const Case cases[] = {
        {"no handover extension", [](ZV_iw_agg_pdcp &r, ZV_iw_agg_pdcp_ho_ext &) { r.handover = nullptr; },
         ZV_ERR_CONFIG},
        {"insertion without a length",
         [](ZV_iw_agg_pdcp &r, ZV_iw_agg_pdcp_ho_ext &) { r.header_options = ZV_PDCP_HEADER_IPUDP_INSERT; },
         ZV_ERR_CONFIG},
        {"signalling with the timer",
         [](ZV_iw_agg_pdcp &r, ZV_iw_agg_pdcp_ho_ext &h) { r.mode = ZV_PDCP_MODE_SIGNALING, h.flags = 1; },
         ZV_ERR_PDCP_HO_CPLANE_FORBIDDEN},
        {"signalling with hold",
         [](ZV_iw_agg_pdcp &r, ZV_iw_agg_pdcp_ho_ext &h) { r.mode = ZV_PDCP_MODE_SIGNALING, h.flags = 2; },
         ZV_ERR_PDCP_HO_CPLANE_FORBIDDEN},
        {"signalling with step, no values",
         [](ZV_iw_agg_pdcp &r, ZV_iw_agg_pdcp_ho_ext &h) { r.mode = ZV_PDCP_MODE_SIGNALING, h.flags = 4, h.window_guard = 0; },
         ZV_ERR_PDCP_HO_CPLANE_FORBIDDEN},
        {"no queue node", [](ZV_iw_agg_pdcp &, ZV_iw_agg_pdcp_ho_ext &h) { h.qnode = 0; }, ZV_ERR_CONFIG},
        {"compressor of another class", [](ZV_iw_agg_pdcp &r, ZV_iw_agg_pdcp_ho_ext &) { r.compressor = 0xB8200001u; },
         ZV_ERR_HANDLE},
        {"group of another class", [](ZV_iw_agg_pdcp &r, ZV_iw_agg_pdcp_ho_ext &) { r.group_stats_a = 0xB0000001u; },
         ZV_ERR_HANDLE},
        {"group not created", [](ZV_iw_agg_pdcp &r, ZV_iw_agg_pdcp_ho_ext &) { r.group_stats_b = 0xAC000001u; },
         ZV_ERR_HANDLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before pdcp(), not after, because pdcp() fills in the queue node and guard. This
        // keeps one row's flags out of the next.
        ho_ = {};
        ZV_iw_agg_pdcp r = pdcp();
        c.change(r, ho_);
        EXPECT_EQ(code(c.code), create_pdcp(r));
        EXPECT_EQ(free, free_first()); /* the index given back */
    }
    /* a downlink compressor needs the ROHC module */
    ZV_iw_agg_pdcp r = pdcp();
    // Gets past the class check that turned 0xB8200001 away with ZV_ERR_HANDLE, so the create
    // fails later and with a different code.
    r.compressor = 0xB4100001u;
    EXPECT_EQ(code(ZV_ERR_ZDRV), create_pdcp(r));

    const ZV_handle h = create_pdcp(pdcp());
    ASSERT_FALSE(ZV_ERROR_P(h));
    const ZV_U32 mode = fiwt_word(h, 8);
    /* a mask naming every field names the refused ones too */
    for (ZV_U32 mask : {0x4u, 0x10u, 0x2000000u, 0xFFFFFFFFu})
        EXPECT_EQ(code(ZV_ERR_MODIFY_PARAMETER_NOT_ALLOWED), ZV_IwFlowAggregationModify(h, 0, 0, mask, &r));
    // The refusal comes before any write to the mode word, even when the mask also names fields
    // that may be modified.
    EXPECT_EQ(mode, fiwt_word(h, 8));
    r.handover = nullptr;
    // Mask 0x80000 asks for the handover values, which cannot be read without the extension.
    EXPECT_EQ(code(ZV_ERR_CONFIG), ZV_IwFlowAggregationModify(h, 0, 0, 0x80000, &r));
}

/* The create steps of the shadow (mode flags 0x4200, the guard at
   half-word 32) run because the create says so, never because a mask names
   every field. */
TEST_F(PdcpAgg, OnlyTheCreateRunsTheCreateSteps)
{
    ASSERT_TRUE(up());
    const ZV_iw_agg_pdcp r = pdcp();
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "create" : "modify");
        // Fresh zeroed images on each pass, so a bit found below was set by this call.
        ZVI_fiwt_image f{}, x{};
        ASSERT_EQ(ZV_OK, ZVI_IwPdcpSpecificShadow(0, 0xFFFFFFFFu, &r, &f, &x, 0, create));
        EXPECT_EQ(create ? 0x4200u : 0u, f.w[8 / 4] & 0x4200u);
        // Half-word 32 is the upper half of word 8; 4 is the window_guard that pdcp() set.
        EXPECT_EQ(create ? 4u : 0u, f.w[32 / 4] >> 16);
    }
}

// A handover modify takes an entry off the free list, fills it with the new values and passes its
// offset to the firmware.
TEST_F(PdcpAgg, HandoverModifySendsAnEntry)
{
    ASSERT_TRUE(up());
    // The firmware keeps the entry, so the list counts at the end can show it missing.
    firmware().returns().never();
    ZV_iw_agg_pdcp r = pdcp();
    const ZV_handle h = create_pdcp(r);
    ASSERT_FALSE(ZV_ERROR_P(h));
    ho_.timer_value = 0x0102;
    ho_.window_guard = 0x0304;
    ho_.hold_value = 0x0506;
    ho_.merge_value = 0x0708;
    r.hfn = 1;
    r.sn = 2;
    // The head of the free entry list, read before the modify because the modify takes that entry
    // away.
    const ZV_U32 entry = header(0);
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationModify(h, 0, 0, 0x80000 | ZV_PDCP_CMD_COUNT, &r));
    // Mode 0 has 7-bit SNs, so COUNT is 1 * 128 + 2 = 130.
    EXPECT_EQ(1u << 7 | 2, fiwt_word(h, 4));
    ASSERT_FALSE(firmware().commands().empty());
    const zsim::Pdcp::Command &c = firmware().commands().back();
    EXPECT_EQ(16u, c.type());
    EXPECT_EQ(zvi::handle_index(h), c.index());
    EXPECT_EQ(entry, c.data);
    // The command carries an offset, which becomes a host address only with this base added.
    const uintptr_t e = record()->vbus15_host_base + entry;
    EXPECT_EQ(0x00081000u, zvl_be_load32(e));
    // Timer value in the upper half and window guard in the lower; the next word pairs hold and
    // merge the same way.
    EXPECT_EQ(0x01020304u, zvl_be_load32(e + 4));
    EXPECT_EQ(0x05060708u, zvl_be_load32(e + 8));
    // The chain holds just its dummy, the 32 buffers are untouched and one of 32 entries is out.
    EXPECT_EQ((std::array<ZV_U32, 3>{1, 32, 31}), lists());
}

// A delete only appends to the release chain. The next create takes back what lies before the last
// element, which stays behind as the new dummy.
TEST_F(PdcpAgg, ReleasedAggregationsComeBackThroughTheChain)
{
    ASSERT_TRUE(up());
    const ZV_U32 dummy = record()->release_head;
    ZV_handle h[4] = {};
    for (ZV_handle &x : h) {
        x = create_pdcp(pdcp());
        ASSERT_FALSE(ZV_ERROR_P(x)) << std::hex << x;
    }
    const ZV_U32 free = free_first();
    // The fourth aggregation stays live, so the counts below cover three deletes.
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(h[k]));
        EXPECT_EQ(11u, firmware().commands().back().type());
        // Each release names the same place, word 3 of the list header, which is the chain's tail.
        EXPECT_EQ(record()->area + ZVI_PDCP_HEADER_OFFSET + 12, firmware().commands().back().data);
    }
    EXPECT_EQ(free, free_first()); /* deleted, not free */
    EXPECT_EQ(zvi::handle_index(h[2]), header(3));
    // The dummy plus the three deleted aggregations.
    EXPECT_EQ(4u, lists()[0]);
    /* a deleted handle names nothing: no second release */
    const size_t sent = firmware().commands().size();
    EXPECT_EQ(code(ZV_ERR_IW_FLOW_AGG_UNINITIALIZED), ZV_IwFlowAggregationDelete(h[0]));
    ZV_U32 count = 0;
    EXPECT_EQ(code(ZV_ERR_HANDLE), ZV_PdcpCountGet(h[0], &count));
    EXPECT_EQ(sent, firmware().commands().size());

    /* the next create reclaims the dummy and the first two; the third is the new dummy */
    const ZV_handle next = create_pdcp(pdcp());
    ASSERT_FALSE(ZV_ERROR_P(next));
    EXPECT_EQ(zvi::handle_index(h[2]), record()->release_head);
    // Three indexes come back, the old dummy, h[0] and h[1], and the new aggregation takes one, a
    // net gain of two.
    EXPECT_EQ(free + 3 - 1, free_first());
    EXPECT_EQ(1u, lists()[0]);
    (void)dummy;
}

// The chain is dummy, a, b. The link from a to b is overwritten with bad indexes, and a create
// must fail there rather than follow it.
TEST_F(PdcpAgg, ACorruptedLinkStopsTheRestore)
{
    ASSERT_TRUE(up());
    const ZV_U32 dummy = record()->release_head;
    const ZV_handle a = create_pdcp(pdcp());
    const ZV_handle b = create_pdcp(pdcp());
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(a));
    ASSERT_EQ(ZV_OK, ZV_IwFlowAggregationDelete(b));
    // A released aggregation's first FIWT word holds the index of the next one in the chain.
    const uintptr_t link = ZVI_IwFiwtEntryAddress(0, zvi::handle_index(a));
    // Read before the loop, whose value list creates the hq aggregation once and so uses up one
    // index.
    const ZV_U32 free = free_first();
    for (ZV_U32 bad : {5u, zvi::handle_index(create_hq(hq())), 0xFFFFu}) {
        SCOPED_TRACE(bad);
        zvl_be_store32(link, bad); /* a reserved index, a live aggregation, beyond the pools */
        EXPECT_EQ(code(ZV_ERR_ZDRV), create_pdcp(pdcp()));
        // The first pass frees the old dummy and moves the head to a. Later passes stop at a at
        // once, so the head stays put.
        EXPECT_EQ(zvi::handle_index(a), record()->release_head); /* the dummy went back, a stays head */
    }
    EXPECT_EQ(free, free_first()); /* the hq aggregation took one, the old dummy came back */
    // With the link repaired the same chain works again: a is reclaimed and b becomes the dummy.
    zvl_be_store32(link, zvi::handle_index(b));
    EXPECT_FALSE(ZV_ERROR_P(create_pdcp(pdcp())));
    EXPECT_EQ(zvi::handle_index(b), record()->release_head);
    (void)dummy;
}

// A create that fails at binding must also undo its membership in the statistics group, or the
// group could not be deleted afterwards.
TEST_F(PdcpAgg, GroupsLeftWhenTheBindingFails)
{
    ASSERT_TRUE(init());
    ASSERT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsSystemCreate(0, 2));
    const ZV_pdcp_system s{32, qnode_, qnode_};
    ASSERT_EQ(ZV_OK, ZV_PdcpSystemCreate(0, &s));
    ASSERT_TRUE(commit());
    const ZV_handle g = ZV_IwGtpPdcpGroupStatsCreate(0);
    ASSERT_EQ(0xAC000000u, g);
    ZV_iw_agg_pdcp r = pdcp();
    r.group_stats_a = g;
    r.txfunc = 0x34100001u; /* no such aggregation to bind to */
    EXPECT_TRUE(ZV_ERROR_P(create_pdcp(r)));
    // Deleting a group that still has a member returns an error, so success shows that the failed
    // create left none behind.
    EXPECT_EQ(ZV_OK, ZV_IwGtpPdcpGroupStatsDelete(g)); /* not a member any more */
}

} // namespace
