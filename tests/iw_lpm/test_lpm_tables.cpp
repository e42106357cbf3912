// LPM tables (create, modify, delete) and their prefix flows.
#include "lpm_fixture.h"

#include "core/zvi_handle.h"
#include "core/zvi_registry_slots.h"
#include "support/error_capture.h"
#include "iw/bridging/zvi_iw_bridging.h"
#include "iw/classifier/zvi_iw_dfc.h"
#include "iw/core/zvi_iw_system.h"
#include "zdrv_iw_class.h"
#include "zdrv_iw_system.h"

namespace {

// Takes LPM tables and their prefix flows through create, modify and delete, and checks both the
// returned status and what a lookup in the chip image finds. Create calls return a handle or an
// error in the same value, so results go through ZV_ERROR_P or a check of the handle's upper bits.
// The tests follow two kinds of hold: a flow holds its aggregation and its table, and a class
// filter holds the table it names. A table can be deleted only after its holders have let go. The
// bridging and filter fixtures further down build on these helpers.
class LpmTables : public LpmTest {
protected:
    /* An aggregation of `type` marked in use (as its creator leaves it). */
    static ZV_handle aggregation(ZV_U32 type = 1)
    {
        // The entry is marked in use and typed by hand because flow creation checks both: an entry
        // not in use and one of the generic type are refused with different errors.
        const ZV_handle h = ZVI_GetFlowAggHandle(0, 0, type);
        ZVI_iw_flow_agg_entry *e = ZVI_IwFlowAggEntry(h);
        // An ASSERT cannot be used in a function that returns a value, so a null entry is reported
        // here and then skipped.
        EXPECT_NE(e, nullptr);
        if (e) {
            e->state |= ZVI_FLOW_AGG_STATE_IN_USE;
            e->type = type;
        }
        return h;
    }
    static ZV_U16 uses(ZV_handle a) { return ZVI_IwFlowAggEntry(a)->committed_uses; }

    // Flow handle 0 asks for a new flow, and the full change mask applies every field of f. The
    // return value is the new handle or an error status.
    static ZV_handle flow_add(ZV_handle table, ZV_handle agg, ZV_U32 address, ZV_U32 mask, ZV_U8 mode = 1)
    {
        ZV_iw_lpm_flow f{agg, address, mask, mode, 0};
        return ZVI_IwLpmDfcIPv4FlowModify(table, 0, 8, 255, 0xFFFFFFFFu, &f);
    }
    // Change mask 0x1 selects the aggregation alone, so the zero address and mask in f leave the
    // flow's prefix as it is. mode is the command, not a process mode: 0 is carried out and 1 is
    // refused.
    static ZV_status flow_move(ZV_handle table, ZV_handle flow, ZV_handle agg, ZV_U32 mode = 0)
    {
        ZV_iw_lpm_flow f{agg, 0, 0, 1, 0};
        return ZVI_IwLpmDfcIPv4FlowModify(table, flow, 8, mode, 0x1, &f);
    }
    static ZVI_lpm_trie trie_of(ZV_handle table)
    {
        // The low 18 bits of a table handle are its index; the bits above them identify the kind
        // of handle.
        ZVI_lpm_trie t{};
        EXPECT_EQ(ZVI_LpmTableTrie(0, table & 0x3FFFF, &t), ZV_OK);
        return t;
    }
    // The trie key is 64 bits wide and an IPv4 address fills its upper half, hence the shift by
    // 32.
    static Hit at(ZV_handle table, ZV_U32 address) { return lookup(trie_of(table), uint64_t{address} << 32); }
};

TEST_F(LpmTables, ProcessModesAndDefaultTreatment)
{
    ASSERT_TRUE(lpm_up(16));
    const ZV_handle a = aggregation();
    // The first two cases name no usable aggregation and the next four have mode bits that do not
    // go together. The last three succeed: pass with data keeps result and pointer, 0x84 keeps the
    // pointer but has result 0, and 0x02 drops both.
    struct Case {
        ZV_U8 mode;
        ZV_handle agg;
        ZV_status status;   /* 0: a handle */
        Hit fill;           /* every first-level entry after the create */
    } cases[] = {
        {0x00, 0, code(ZV_ERR_MUST_SPECIFY_DEFAULT_LPM_TREATMENT), {}},
        {0x80, 0x0C400026, code(ZV_ERR_MUST_SPECIFY_DEFAULT_LPM_TREATMENT), {}},
        {0x03, a, code(ZV_ERR_INVALID_PROCESS_MODE), {}},
        {0x82, a, code(ZV_ERR_INVALID_PROCESS_MODE), {}},
        {0x04, a, code(ZV_ERR_INVALID_PROCESS_MODE), {}},
        {0x40, a, code(ZV_ERR_INVALID_PROCESS_MODE), {}},
        {0x05, a, 0, {static_cast<ZV_U16>(a), 20 | 0x140, 0xDA7A}},
        {0x84, a, 0, {0, 20 | 1 | 0x140, 0xDA7A}},
        {0x02, 0, 0, {0, 2 | 0x40, 0}},
    };
    for (const Case &c : cases) {
        ZV_iw_ipv4_lpm_dfc cfg{c.mode, c.agg, 0xDA7A};
        const ZV_handle t = ZV_IwLpmTableCreate(0, 0, &cfg);
        if (c.status) {
            EXPECT_EQ(t, c.status) << std::hex << int{c.mode};
            continue;
        }
        // The upper 14 bits mark an LPM table handle; the index below them differs from case to
        // case.
        ASSERT_EQ(t & 0xFFFC0000u, 0x78200000u) << std::hex << int{c.mode};
        // With 12 bits in the first level these addresses read slots 0x000, 0x0A0 and 0xFFF, so
        // both ends of the fill are covered.
        for (ZV_U32 address : {0u, 0x0A000000u, 0xFFFFFFFFu})
            EXPECT_EQ(at(t, address), c.fill) << std::hex << int{c.mode};
        // Deleting inside the loop keeps no more than one of the four tables taken.
        EXPECT_EQ(ZV_IwLpmTableDelete(t), ZV_OK);
    }
    // Mode 0 is accepted here because an aggregation is named; the first case above failed without
    // one. The create writes the mode it settled on back into the caller's structure.
    ZV_iw_ipv4_lpm_dfc zero{0, a, 0};
    ASSERT_FALSE(ZV_ERROR_P(ZV_IwLpmTableCreate(0, 0, &zero)));
    EXPECT_EQ(zero.process_mode, 1) << "0 is stored as pass";
    EXPECT_EQ(ZV_IwLpmTableCreate(0, 0, nullptr), code(ZV_ERR_CONFIG));
}

TEST_F(LpmTables, IndicesRunOutAndComeBackAfterTheOthers)
{
    ASSERT_TRUE(lpm_up(16));
    std::vector<ZV_handle> made;
    for (int i = 0; i < 4; i++)
        made.push_back(table(nullptr));
    // Indices are handed out in order from 1; 0 is not a table.
    EXPECT_EQ(made, (std::vector<ZV_handle>{0x78200001, 0x78200002, 0x78200003, 0x78200004}));
    EXPECT_EQ(table(nullptr), code(ZV_ERR_NO_FREE_IW_LPM_DFC));
    ASSERT_EQ(ZV_IwLpmTableDelete(made[1]), ZV_OK);
    EXPECT_EQ(ZV_IwLpmTableDelete(made[1]), code(ZV_ERR_HANDLE)) << "already free";
    // The configuration is null as well, yet the handle error is returned: the handle is judged
    // first. On a live table the same call gives ZV_ERR_CONFIG.
    EXPECT_EQ(ZV_IwLpmTableModify(made[1], 1, nullptr), code(ZV_ERR_HANDLE));
    EXPECT_EQ(table(nullptr), made[1]);
    // Index 0, an index one past the last table, and two handles whose upper bits belong to
    // something else.
    for (ZV_handle bad : {0x78200000u, 0x78200005u, 0x78300001u, 0x40000001u})
        EXPECT_EQ(ZV_IwLpmTableDelete(bad), code(ZV_ERR_HANDLE)) << std::hex << bad;
}

TEST_F(LpmTables, WithoutTheLpmAreaNothingIsCreated)
{
    ASSERT_TRUE(sys_init(default_context()));
    // Mode 2 needs no aggregation, so the configuration is valid and the error can only come from
    // the missing LPM area.
    ZV_iw_ipv4_lpm_dfc cfg{2, 0, 0};
    EXPECT_EQ(ZV_IwLpmTableCreate(0, 0, &cfg), code(ZV_ERR_IW_LPM_NOT_ALLOCATED));
}

TEST_F(LpmTables, ModifySpreadsANewDefaultBelowEveryPrefix)
{
    ASSERT_TRUE(lpm_up(16));
    const ZV_handle a = aggregation(), b = aggregation();
    ZV_iw_ipv4_lpm_dfc cfg{1, a, 0};
    const ZV_handle t = ZV_IwLpmTableCreate(0, 0, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(t));
    // The /24 needs three nodes below the first level, for bits 12 to 16, 16 to 20 and 20 to 24.
    // It fills only slot 2 of the last one, and the other slots hold the default.
    ASSERT_FALSE(ZV_ERROR_P(flow_add(t, b, 0x0A010200, 0xFFFFFF00)));

    EXPECT_EQ(ZV_IwLpmTableModify(t, 0, &cfg), code(ZV_ERR_IW_LPM_ERROR)) << "mode 1 only";
    // Repeating the current settings is an error for a table, whereas moving a flow to the
    // aggregation it already has succeeds.
    EXPECT_EQ(ZV_IwLpmTableModify(t, 1, &cfg), code(ZV_ERR_IW_LPM_ERROR)) << "nothing changes";
    EXPECT_EQ(ZV_IwLpmTableModify(t, 1, nullptr), code(ZV_ERR_CONFIG));
    ZV_iw_ipv4_lpm_dfc drop{2, 0, 0};
    // The new default has to reach first-level entries and also node slots. 0x0A010300 is slot 3
    // of the node whose slot 2 belongs to the flow.
    ASSERT_EQ(ZV_IwLpmTableModify(t, 1, &drop), ZV_OK);
    EXPECT_EQ(at(t, 0x0A010300), (Hit{0, 2 | 0x40, 0})) << "a node slot only the default covers";
    EXPECT_EQ(at(t, 0x0B000000), (Hit{0, 2 | 0x40, 0}));
    // The flow's own slot must keep b: a new default may replace only what no prefix covers.
    EXPECT_EQ(at(t, 0x0A010299), (Hit{static_cast<ZV_U16>(b), 6 | 0x40, 0}));
}

TEST_F(LpmTables, PrefixFlowsHoldTheirAggregationAndTheirTable)
{
    ASSERT_TRUE(lpm_up(16));
    const ZV_handle a = aggregation(), b = aggregation();
    const ZV_handle t1 = table(nullptr), t2 = table(nullptr);
    // The address has host bits set (0xFF). They are masked away, so 0x0A010201 finds the flow as
    // well.
    const ZV_handle f = flow_add(t1, a, 0x0A0102FF, 0xFFFFFF00);
    ASSERT_EQ(f & 0xFFFC0000u, 0x30800000u);
    EXPECT_EQ(uses(a), 1);
    EXPECT_EQ(at(t1, 0x0A010201), (Hit{static_cast<ZV_U16>(a), 6 | 0x40, 0}));
    // A table with a flow in it refuses deletion; the same call succeeds at the end, once the flow
    // is gone.
    EXPECT_EQ(ZV_IwLpmTableDelete(t1), code(ZV_ERR_IW_FLOWS_NOT_RELEASED));

    /* The aggregation moves, written through only. */
    EXPECT_EQ(flow_move(t1, f, b, 1), code(ZV_ERR_IW_NOT_WRITE_THROUGH_COMMAND));
    // The move gives up the use of a and takes one of b, and the result in the trie changes with
    // it.
    ASSERT_EQ(flow_move(t1, f, b), ZV_OK);
    EXPECT_EQ(uses(a), 0);
    EXPECT_EQ(uses(b), 1);
    EXPECT_EQ(at(t1, 0x0A010201), (Hit{static_cast<ZV_U16>(b), 6 | 0x40, 0}));
    // The move to the same aggregation must not take a second use of b: a single delete further
    // down brings the count to 0.
    EXPECT_EQ(flow_move(t1, f, b), ZV_OK) << "unchanged";

    /* Another table's flow, a flow handle of another class. */
    EXPECT_EQ(flow_move(t2, f, a), code(ZV_ERR_HANDLE));
    EXPECT_EQ(ZVI_IwLpmDfcIPv4FlowDelete(t2, f), code(ZV_ERR_HANDLE));
    // The mask clears the upper bits that mark a flow handle and leaves the index unchanged.
    EXPECT_EQ(ZVI_IwLpmDfcIPv4FlowDelete(t1, f & 0x03FFFFFF), code(ZV_ERR_HANDLE));

    ASSERT_EQ(ZVI_IwLpmDfcIPv4FlowDelete(t1, f), ZV_OK);
    EXPECT_EQ(uses(b), 0);
    EXPECT_EQ(at(t1, 0x0A010201), (Hit{0, 2 | 0x40, 0}));
    // A deleted flow is reported differently by the two calls: the delete finds an uninitialized
    // flow, the modify a bad handle.
    EXPECT_EQ(ZVI_IwLpmDfcIPv4FlowDelete(t1, f), code(ZV_ERR_IW_FLOW_UNINITIALIZED));
    EXPECT_EQ(flow_move(t1, f, a), code(ZV_ERR_HANDLE));
    EXPECT_EQ(ZV_IwLpmTableDelete(t1), ZV_OK);
}

/* A table holds a prefix once: a second flow of the same prefix (its host
   bits aside) is refused and the first keeps its result; another table
   takes the prefix; every flow and both tables delete. */
TEST_F(LpmTables, ASecondFlowOfAPrefixIsRefusedAndEverythingDeletes)
{
    ASSERT_TRUE(lpm_up(16));
    const ZV_handle a = aggregation(), b = aggregation();
    const ZV_handle t1 = table(nullptr), t2 = table(nullptr);
    const ZV_handle f = flow_add(t1, a, 0x0A010200, 0xFFFFFF00);
    ASSERT_FALSE(ZV_ERROR_P(f)) << std::hex << f;
    {
        zdrv_test::ErrorCapture errors;
        // 0x0A0102AB under the /24 mask is 0x0A010200, the prefix that f already holds.
        EXPECT_EQ(flow_add(t1, b, 0x0A0102AB, 0xFFFFFF00), code(ZV_ERR_IW_LPM_ERROR));
    }
    // The refused create must not leave a use behind, or b could never return to 0.
    EXPECT_EQ(uses(b), 0);
    EXPECT_EQ(at(t1, 0x0A010201), (Hit{static_cast<ZV_U16>(a), 6 | 0x40, 0}));
    // Each table has a trie of its own, so the same prefix does not collide here and can lead to
    // another aggregation.
    const ZV_handle g = flow_add(t2, b, 0x0A010200, 0xFFFFFF00);
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    // Flows go before their tables, since a table that still has one cannot be deleted.
    EXPECT_EQ(ZVI_IwLpmDfcIPv4FlowDelete(t1, f), ZV_OK);
    EXPECT_EQ(ZVI_IwLpmDfcIPv4FlowDelete(t2, g), ZV_OK);
    EXPECT_EQ(ZV_IwLpmTableDelete(t1), ZV_OK);
    EXPECT_EQ(ZV_IwLpmTableDelete(t2), ZV_OK);
}

/* A prefix is free again once its flow is deleted, and a refused create
   (an aggregation that is not one) holds no prefix. */
TEST_F(LpmTables, ADeletedOrRefusedFlowLeavesItsPrefixFree)
{
    ASSERT_TRUE(lpm_up(16));
    const ZV_handle a = aggregation();
    const ZV_handle t = table(nullptr);
    {
        zdrv_test::ErrorCapture errors;
        // The handle names no aggregation. The same prefix is then added with a valid one, which
        // would fail if this attempt had kept the prefix.
        EXPECT_EQ(flow_add(t, 0x12345678, 0x0A010200, 0xFFFFFF00), code(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE));
    }
    const ZV_handle f = flow_add(t, a, 0x0A010200, 0xFFFFFF00);
    ASSERT_FALSE(ZV_ERROR_P(f)) << std::hex << f;
    ASSERT_EQ(ZVI_IwLpmDfcIPv4FlowDelete(t, f), ZV_OK);
    const ZV_handle g = flow_add(t, a, 0x0A010200, 0xFFFFFF00);
    ASSERT_FALSE(ZV_ERROR_P(g)) << std::hex << g;
    EXPECT_EQ(at(t, 0x0A010201), (Hit{static_cast<ZV_U16>(a), 6 | 0x40, 0}));
    {
        zdrv_test::ErrorCapture errors;
        // The prefix belongs to g now, so it is refused again, even with the same aggregation.
        EXPECT_EQ(flow_add(t, a, 0x0A010200, 0xFFFFFF00), code(ZV_ERR_IW_LPM_ERROR));
    }
    EXPECT_EQ(ZVI_IwLpmDfcIPv4FlowDelete(t, g), ZV_OK);
    EXPECT_EQ(ZV_IwLpmTableDelete(t), ZV_OK);
}

TEST_F(LpmTables, ARefusedFlowModifyKeepsTheFlowsProcessMode)
{
    ASSERT_TRUE(lpm_up(16));
    const ZV_handle a = aggregation(), b = aggregation();
    const ZV_handle t = table(nullptr);
    const ZV_handle f = flow_add(t, a, 0x0A010200, 0xFFFFFF00);
    ASSERT_EQ(f & 0xFFFC0000u, 0x30800000u);

    /* Mode 0x02 (pass off) with a new aggregation: refused, and the flow
       keeps passing to its aggregation, so a later move still goes. */
    ZV_iw_lpm_flow pass_off{b, 0, 0, 0x02, 0};
    // Change bits 0x8 and 0x1 ask for the process mode and the aggregation in one call. The
    // refusal has to cover both, so neither may be stored before the check.
    EXPECT_EQ(ZVI_IwLpmDfcIPv4FlowModify(t, f, 8, 0, 0x8 | 0x1, &pass_off),
              code(ZV_ERR_IW_LPM_FLOW_PROCESS_MODE_PASS_DISABLED));
    EXPECT_EQ(uses(a), 1);
    ASSERT_EQ(flow_move(t, f, b), ZV_OK);
    EXPECT_EQ(uses(a), 0);
    // The count is 1 and not 2, so the refused modify left no use on b.
    EXPECT_EQ(uses(b), 1);
    EXPECT_EQ(at(t, 0x0A010201), (Hit{static_cast<ZV_U16>(b), 6 | 0x40, 0}));
}

TEST_F(LpmTables, RefusedFlowsLeaveNoRecordBehind)
{
    // Just three nodes, so that a long prefix runs out of them partway down.
    ASSERT_TRUE(lpm_up(3));
    const ZV_handle a = aggregation(), generic = aggregation(ZVI_FLOW_AGG_TYPE_GENERIC);
    const ZV_handle t = table(nullptr);
    ZV_iw_lpm_flow cfg{a, 0, 0xFF000000, 1, 0};
    // A handle that is no table at all gives a different error from a table handle whose index has
    // not been created.
    EXPECT_EQ(ZVI_IwLpmDfcIPv4FlowModify(0x40000001, 0, 8, 255, 0xFFFFFFFFu, &cfg), code(ZV_ERR_FLOW_TYPE_INCOMPATIBLE));
    EXPECT_EQ(ZVI_IwLpmDfcIPv4FlowModify(0x78200004, 0, 8, 255, 0xFFFFFFFFu, &cfg), code(ZV_ERR_HANDLE)) << "not created";
    struct Case {
        ZV_handle agg;
        ZV_U32 address, mask;
        ZV_U8 mode;
        ZV_status status;
    } cases[] = {
        {generic, 0x0A000000, 0xFF000000, 1, code(ZV_ERR_IW_FLOW_AGG_UNSUPPORTED)},
        {0x34000000 | 39, 0x0A000000, 0xFF000000, 1, code(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE)}, /* not in use */
        {0, 0x0A000000, 0xFF000000, 0x80, code(ZV_ERR_IW_FLOW_AGG_INVALID_HANDLE)},
        {a, 0x0A000000, 0xFF000000, 0x03, code(ZV_ERR_INVALID_PROCESS_MODE)},
        {a, 0x0A000000, 0xFF00FF00, 1, code(ZV_ERR_IW_LPM_ERROR)},
        {a, 0x0A010200, 0xFFFFFFF0, 1, code(ZV_ERR_IW_LPM_ERROR)}, /* five nodes, three in the pool */
    };
    for (const Case &c : cases)
        EXPECT_EQ(flow_add(t, c.agg, c.address, c.mask, c.mode), c.status) << std::hex << c.agg << " " << c.mask;
    // Three of the refused cases name a, and none of them may leave a use on it.
    EXPECT_EQ(uses(a), 0);
    EXPECT_EQ(ZV_IwLpmTableDelete(t), ZV_OK) << "no flow counted";
    const ZV_handle t2 = table(nullptr);
    // A /24 takes three nodes, the whole pool, so it fits only if the failed inserts gave all of
    // theirs back. The flow handle has index 0 for the same reason: no record was kept.
    EXPECT_EQ(flow_add(t2, a, 0x0A010200, 0xFFFFFF00), 0x30800000u) << "the first record again";
}

} // namespace

namespace {

// Adds a configuration for a bridging system that asks for an LPM table of its own. The
// configuration only points at info, so the caller must keep info alive until the system has been
// created.
class LpmBridging : public LpmTables {
protected:
    static ZV_iw_sys_bridging with_lpm(ZV_iw_bridging_lpm_info *info)
    {
        ZV_iw_sys_bridging c{};
        c.max_flows = 2;
        c.fdb_hash_size = 0;
        c.member_set_hash_size = 0;
        c.gap_size = 64;
        c.max_bridge_ports = 2;
        c.lpm = 1;
        c.lpm_info = info;
        return c;
    }
};

TEST_F(LpmBridging, SystemTakesItsOwnTableOrGivesEverythingBack)
{
    ASSERT_TRUE(lpm_up(16));
    const ZV_handle a = aggregation();
    ZV_iw_bridging_lpm_info info{a, 0};
    // All four tables are taken first, so the system finds none and its creation has to fail.
    std::vector<ZV_handle> tables;
    for (int i = 0; i < 4; i++)
        tables.push_back(table(nullptr));
    ZV_iw_sys_bridging cfg = with_lpm(&info);
    EXPECT_EQ(ZV_IwSystemCreate(0, 2, &cfg), code(ZV_ERR_NO_FREE_IW_LPM_DFC));

    ASSERT_EQ(ZV_IwLpmTableDelete(tables[2]), ZV_OK);
    // The same configuration succeeds once a table is free, which also shows that the failed
    // attempt did not block a later one.
    const ZV_handle sys = ZV_IwSystemCreate(0, 2, &cfg);
    ASSERT_FALSE(ZV_ERROR_P(sys)) << std::hex << sys;
    const ZVI_iw_system_tables *st = zvi::find<zvi::slot::IwSystems>(0);
    ASSERT_NE(st, nullptr);
    // The only free table was the third, so the system must have recorded exactly that handle.
    EXPECT_EQ(st->bridging[zvi::handle_index(sys)].bridging.lpm_table, tables[2]);
    EXPECT_EQ(at(tables[2], 0x0A000000), (Hit{static_cast<ZV_U16>(a), 6 | 0x40, 0})) << "flags 0 taken as pass";
    /* Its flows are type 9; generic aggregations are not refused for it. */
    const ZV_handle generic = aggregation(ZVI_FLOW_AGG_TYPE_GENERIC);
    ZV_iw_lpm_flow f{generic, 0x0A000000, 0xFF000000, 1, 0};
    // The flow type shows in the handle: type 8 gives 0x30800000 and type 9 gives 0x30900000.
    EXPECT_EQ(ZVI_IwLpmDfcIPv4FlowModify(tables[2], 0, 9, 255, 0xFFFFFFFFu, &f) & 0xFFFC0000u, 0x30900000u);
}

} // namespace

namespace {

/* A bridging system with a DFC whose class filters name LPM tables. */
class LpmFilterUse : public LpmTables {
protected:
    void SetUp() override
    {
        // LPM must be up before a filter can name a table. A fatal failure in SetUp makes
        // googletest skip the test body, so the tests can rely on system_ and its DFC.
        LpmTables::SetUp();
        ASSERT_TRUE(lpm_up(16));
        ZV_iw_sys_bridging cfg{};
        cfg.max_flows = 4;
        cfg.classification_mode = 2;
        cfg.fdb_hash_size = 0;
        cfg.member_set_hash_size = 0;
        cfg.gap_size = 64;
        cfg.max_bridge_ports = 2;
        system_ = ZV_IwSystemCreate(0, 2, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(system_)) << std::hex << system_;
        ZV_dfc_sys_info info{-1, 0, 0, 0};
        ASSERT_EQ(ZVI_DfcInit(system_, &info, 1), ZV_OK);
    }

    /* A filter on the table alone, or (table 0) on the IPv4 source. */
    static ZV_classification_filter on(ZV_handle table)
    {
        ZV_classification_filter f{};
        // The filter's key comes from a list of field ids closed by the end marker: 71 for the LPM
        // table, 29 for the IPv4 source.
        f.fields = ZV_CLASS_FIELDS_ID_LIST;
        f.field_ids[0] = table ? 71 : 29;
        f.field_ids[1] = ZV_FIELD_ID_LIST_END;
        f.src_prefix_length = 24;
        f.lpm_table = table;
        f.type = ZV_CLASS_FILTER_EMC;
        return f;
    }
    // Reads the count of filters that name the table straight from the chip's classifier block.
    static ZV_U32 users(ZV_handle table)
    {
        return ZVI_RegistryChipBlockGet(0)->classifier->tables[zvi::handle_index(table)].dfc_users;
    }

    ZV_handle system_ = 0;
};

TEST_F(LpmFilterUse, FiltersHoldTheirTablesUntilTheyLetGo)
{
    const ZV_handle t1 = table(nullptr), t2 = table(nullptr);
    ZV_classification_filter f = on(t1);
    const ZV_handle a = ZV_IwClassFilterAdd(system_, &f);
    ASSERT_FALSE(ZV_ERROR_P(a)) << std::hex << a;
    // The same filter added again is a second holder and is counted separately.
    const ZV_handle b = ZV_IwClassFilterAdd(system_, &f);
    ASSERT_FALSE(ZV_ERROR_P(b)) << std::hex << b;
    EXPECT_EQ(users(t1), 2u);
    // A hold by a filter gives another error than a hold by a flow, so a caller can tell which one
    // to release.
    EXPECT_EQ(ZV_IwLpmTableDelete(t1), code(ZV_ERR_IW_LPM_DFC_IN_USE));

    /* A filter moved to another table, then to a key without one. */
    f = on(t2);
    // The modify moves the hold along with the filter: t1 drops from 2 to 1 and t2 rises from 0 to
    // 1.
    ASSERT_EQ(ZV_IwClassFilterModify(system_, b, 1, ZV_CLASS_FILTER_MODIFY_FIELDS, &f), ZV_OK);
    EXPECT_EQ(users(t1), 1u);
    EXPECT_EQ(users(t2), 1u);
    f = on(0);
    // The new key has no table, so t2 loses its last user and can be deleted at once.
    ASSERT_EQ(ZV_IwClassFilterModify(system_, b, 1, ZV_CLASS_FILTER_MODIFY_FIELDS, &f), ZV_OK);
    EXPECT_EQ(users(t2), 0u);
    EXPECT_EQ(ZV_IwLpmTableDelete(t2), ZV_OK);

    /* The DFC's removal lets go of every table its filters name. */
    ASSERT_EQ(ZVI_IwDfcDelete(system_, 1), ZV_OK);
    EXPECT_EQ(users(t1), 0u);
    EXPECT_EQ(ZV_IwLpmTableDelete(t1), ZV_OK);
}

TEST_F(LpmFilterUse, OnlyACreatedTableOfTheChipIsNamed)
{
    const ZV_handle t = table(nullptr);
    ZV_classification_filter f = on(t);
    const ZV_handle a = ZV_IwClassFilterAdd(system_, &f);
    ASSERT_FALSE(ZV_ERROR_P(a));
    const ZV_handle other = table(nullptr);
    ASSERT_EQ(ZV_IwLpmTableDelete(other), ZV_OK);
    // A table that has been deleted, the good index with bit 18 set just above the index bits, and
    // an index beyond the four tables.
    for (ZV_handle bad : {other, t | 1u << 18, ZV_handle{0x78200000u | 200u}}) {
        SCOPED_TRACE(bad);
        f = on(bad);
        EXPECT_EQ(ZV_IwClassFilterAdd(system_, &f), code(ZV_ERR_HANDLE));
        EXPECT_EQ(ZV_IwClassFilterModify(system_, a, 1, ZV_CLASS_FILTER_MODIFY_FIELDS, &f), code(ZV_ERR_HANDLE));
        // The new table must be checked before the old one is let go, or a refused modify would
        // bring this count to 0.
        EXPECT_EQ(users(t), 1u) << "the refused modify keeps the filter's table";
    }
}

} // namespace
