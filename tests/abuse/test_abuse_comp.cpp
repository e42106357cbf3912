// Bad input on the generic header-compression layer (context pools,
// compression and decompression groups, contexts, classifiers, automatic CID
// collection), the PDCP system create, the PTP time-stamp simulation and the
// G.bond system delete, in each phase of the driver's life (see abuse_rows.h).
//
// The road sizes the compression layer for one compression group, one
// decompression group, one context pool and no classifier. Its objects are
// made here on the live road: a pool of four contexts (the first pool:
// 0x78600000) and a compression group over it (the first group:
// 0x78300000). The stale phases give those handles, and the first
// decompression group's and classifier's (never made: the one pool holds
// compression contexts, and the road has no classifier table), as handles
// of their class gone stale. Calls that name a chip get rows of their own.
#define ZVI_SOURCE "../tests/abuse/test_abuse_comp"
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "abuse_rows.h"

namespace {

using namespace zdrv_abuse;

// Adds nothing to Abuse; it gives the tests below a suite name of their own while the road, the
// phases and the row helpers come from the shared harness.
class AbuseComp : public Abuse {};

// Turns an error code into the status word the rows compare with, typed as ZV_U32 so that it can
// stand directly in a row's expectation.
constexpr ZV_U32 abcomp_st(ZV_U32 code) { return ZV_STATUS_OF(code); }

/* The first object of each kind on chip 0: class 30, subtype, index 0. */
constexpr ZV_handle abcomp_kGroup = 0x78300000u;
// No call here ever gets this handle from a create. It is written out so that the decompression
// calls can be given a handle of the right class whose group does not exist.
constexpr ZV_handle abcomp_kDecompGroup = 0x78400000u;
constexpr ZV_handle abcomp_kClassifier = 0x78500000u;
constexpr ZV_handle abcomp_kPool = 0x78600000u;
// Sizes the pool, the groups and the time-stamp buffers together. With 4 contexts the valid CIDs
// are 0 to 3, so this same value used as a CID is the first one out of range.
constexpr ZV_U16 abcomp_kContexts = 4;

// The expected answers for a handle of the right class whose object is not there. They differ
// between kinds of object, so each table entry names its own.
constexpr ZV_U32 abcomp_kGroupUnused = ZV_STATUS_OF(ZV_ERR_IW_COMP_GROUP_UNINITIALIZED);
constexpr ZV_U32 abcomp_kDecompUnused = ZV_STATUS_OF(ZV_ERR_IW_DECOMP_GROUP_UNINITIALIZED);
constexpr ZV_U32 abcomp_kDecompHandle = ZV_STATUS_OF(ZV_ERR_IW_INVALID_DECOMP_HANDLE);
constexpr ZV_U32 abcomp_kPoolUnused = ZV_STATUS_OF(ZV_ERR_ZDRV); /* the automatic CID calls */

/* A create's answer as a status: ZV_OK when it gave a handle. */
ZV_U32 abcomp_made(ZV_handle h) { return ZV_ERROR_P(h) || h == 0 ? h : ZV_U32{ZV_OK}; }

// A valid group that covers the whole pool, CIDs 0 to 3. Tests start from it and spoil one thing,
// so that a refusal can be put down to that change.
ZV_iw_comp_group abcomp_group(ZV_handle pool = abcomp_kPool)
{
    // The braces zero every field not set below, so mode, classifier_enable and the refresh fields
    // start at 0. The row for a refresh without count and period depends on that.
    ZV_iw_comp_group g{};
    g.first_cid = 0;
    g.last_cid = abcomp_kContexts - 1;
    g.context_pool = pool;
    return g;
}

// The decompression twin of abcomp_group, with the same CID range. By default it names the
// compression pool; the pool argument lets a test name one that was never made.
ZV_iw_decomp_group abcomp_decomp_group(ZV_handle pool = abcomp_kPool)
{
    ZV_iw_decomp_group g{};
    g.first_cid = 0;
    g.last_cid = abcomp_kContexts - 1;
    g.context_pool = pool;
    return g;
}

const ZV_U8 abcomp_key[] = {4, 12, 0xFF, 0xFF}; /* four header bytes from byte 12 */

// One entry for each call that takes a handle: its name, the handle it should get, a lambda that
// makes the call, whether it takes a record, and the statuses expected when the call is refused. A
// 0 there asks for no particular status.
const std::vector<Call> &abcomp_calls()
{
    // The table is static because rows keep pointers to its entries, so the entries must neither
    // move nor die while a test runs.
    static const std::vector<Call> table = {
        /* ---- context pools and their automatic CID collection ---- */
        {"ZV_IwCompPoolModify", [](const H &) { return abcomp_kPool; },
         [](ZV_handle s, const H &, bool n) {
             // The record is built afresh inside the lambda on each call, so one call cannot leave
             // changes behind for the next. The flag n asks for a NULL record in its place, here
             // and in the entries below.
             ZV_iw_comp_context_pool p{abcomp_kContexts, 2, 0, 10};
             return ZV_IwCompPoolModify(s, ZV_IW_COMP_POOL_MODIFY_CONTEXTS, rec(p, n));
         },
         true, kState, kHandle, abcomp_kPoolUnused},
        {"ZV_IwCompAutoCidCollection", [](const H &) { return abcomp_kPool; },
         [](ZV_handle s, const H &, bool) { return ZV_IwCompAutoCidCollection(s, 2, 1); }, false, kState, kHandle,
         abcomp_kPoolUnused},
        {"ZV_IwCompAutoCidCollectionFinished", [](const H &) { return abcomp_kPool; },
         [](ZV_handle s, const H &, bool) { return ZV_IwCompAutoCidCollectionFinished(s); }, false, kState, kHandle,
         abcomp_kPoolUnused},
        {"ZV_IwCompAutoCidStatistics", [](const H &) { return abcomp_kPool; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iw_comp_auto_cid_stats r{};
             return ZV_IwCompAutoCidStatistics(s, rec(r, n));
         },
         true, kState, kHandle, abcomp_kPoolUnused},

        /* ---- contexts of a pool (the pool's class is the implementer's to
           test: any error for another class) ---- */
        {"ZV_IwCompContextInit", [](const H &) { return abcomp_kPool; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iw_comp_context c{};
             c.user_info = 7;
             // CID 1 lies inside the range 0 to 3, so the CID cannot be the reason when this
             // record is refused.
             c.cid = 1;
             // The chip is a separate argument and stays 0 here; only the pool handle varies
             // between rows. Bad chips are tried through abcomp_chip_calls.
             return ZV_IwCompContextInit(0, s, rec(c, n));
         },
         true, 0, 0, 0},
        {"ZV_IwDecompContextInit", [](const H &) { return abcomp_kPool; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iw_decomp_context c{};
             c.user_info = 7;
             c.cid = 1;
             return ZV_IwDecompContextInit(0, s, rec(c, n));
         },
         true, 0, 0, 0},
        {"ZV_IwCompContextInvalidate", [](const H &) { return abcomp_kPool; },
         [](ZV_handle s, const H &, bool) { return ZV_IwCompContextInvalidate(s, 1); }, false, kState, 0, 0},

        /* ---- compression groups ---- */
        {"ZV_IwCompGroupModify", [](const H &) { return abcomp_kGroup; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iw_comp_group g = abcomp_group();
             // A nonzero count goes with the modify flag, so the record is a valid one and a
             // refusal comes from the handle, the phase or the NULL pointer.
             g.refresh_count = 3;
             return ZV_IwCompGroupModify(s, ZV_IW_COMP_GROUP_MODIFY_REFRESH_COUNT, rec(g, n));
         },
         true, kState, 0, abcomp_kGroupUnused},
        {"ZV_IwCompGroupTimestamps", [](const H &) { return abcomp_kGroup; },
         [](ZV_handle s, const H &, bool n) {
             // One word for each CID of the group, sized by the same constant as the group's
             // range. The call is given no length, so the buffer and the range must grow together.
             ZV_U32 stamps[abcomp_kContexts] = {};
             return ZV_IwCompGroupTimestamps(s, n ? nullptr : stamps);
         },
         true, kState, kHandle, abcomp_kGroupUnused},
        {"ZV_IwCompContextStatistics", [](const H &) { return abcomp_kGroup; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iw_comp_comp_context_stats r{};
             return ZV_IwCompContextStatistics(s, 1, rec(r, n));
         },
         true, kState, ZV_STATUS_OF(ZV_ERR_IW_INVALID_COMP_HANDLE), abcomp_kGroupUnused},
        {"ZV_IwCompGroupDelete", [](const H &) { return abcomp_kGroup; },
         [](ZV_handle s, const H &, bool) { return ZV_IwCompGroupDelete(s); }, false, kState, kHandle,
         abcomp_kGroupUnused},

        /* ---- decompression groups (none can be made on the road) ---- */
        {"ZV_IwDecompGroupStatistics", [](const H &) { return abcomp_kDecompGroup; },
         [](ZV_handle s, const H &, bool n) {
             // The decompression calls expect their own invalid-handle status for a handle of
             // another class, where most compression calls expect the general kHandle.
             ZV_iw_comp_decomp_group_stats r{};
             return ZV_IwDecompGroupStatistics(s, rec(r, n));
         },
         true, kState, abcomp_kDecompHandle, abcomp_kDecompUnused},
        {"ZV_IwDecompContextStatistics", [](const H &) { return abcomp_kDecompGroup; },
         [](ZV_handle s, const H &, bool n) {
             ZV_iw_comp_decomp_context_stats r{};
             return ZV_IwDecompContextStatistics(s, 1, rec(r, n));
         },
         true, kState, abcomp_kDecompHandle, abcomp_kDecompUnused},
        {"ZV_IwDecompGroupDelete", [](const H &) { return abcomp_kDecompGroup; },
         [](ZV_handle s, const H &, bool) { return ZV_IwDecompGroupDelete(s); }, false, kState, abcomp_kDecompHandle,
         abcomp_kDecompUnused},

        /* ---- classifiers (the road has no classifier table) ---- */
        {"ZV_IwCompClassifierEntryInsert", [](const H &) { return abcomp_kClassifier; },
         [](ZV_handle s, const H &, bool n) {
             // The entry holds only a pointer to the header bytes. Static storage keeps that
             // pointer good even after the lambda has returned.
             static const ZV_U8 header[64] = {};
             ZV_iw_comp_classifier_entry e{0, header, 1};
             return ZV_IwCompClassifierEntryInsert(s, rec(e, n));
         },
         true, kState, kHandle, kHandle},
        {"ZV_IwCompClassifierEntryDelete", [](const H &) { return abcomp_kClassifier; },
         [](ZV_handle s, const H &, bool n) {
             static const ZV_U8 header[64] = {};
             ZV_iw_comp_classifier_entry e{0, header, 1};
             return ZV_IwCompClassifierEntryDelete(s, rec(e, n));
         },
         true, kState, kHandle, kHandle},
    };
    return table;
}

// Finds a table entry by name, so that extra rows can reuse its lambda. The reference stays valid
// because the table is static and is not changed once built.
const Call &abcomp_call(const char *name)
{
    for (const Call &c : abcomp_calls())
        if (std::strcmp(c.name, name) == 0)
            return c;
    // A misspelt name throws and so fails the test with that name as the message, rather than
    // leaving a row out unnoticed.
    throw std::logic_error(name);
}

/* The pool and its compression group, made on the live road; the refusals
   named for them while they live. */
void abcomp_live_rows(const H &, std::vector<Row> &rows)
{
    // The pool must come first, since the group names it by handle and a group create without a
    // pool is refused.
    const ZV_iw_comp_context_pool pool{abcomp_kContexts, 0, 0, 0};
    EXPECT_EQ(hex(abcomp_kPool), hex(ZV_IwCompPoolCreate(0, &pool)));
    const ZV_iw_comp_group group = abcomp_group();
    // The rows use the fixed handles and not the returned ones, so both creates have to answer
    // exactly these values. A mismatch here explains any failures that follow.
    EXPECT_EQ(hex(abcomp_kGroup), hex(ZV_IwCompGroupCreate(0, &group)));

    const char *p = "after commit";
    const ZV_U32 outside_mode = abcomp_st(ZV_ERR_CONFIG); /* no pool is in automatic CID mode */
    // The handle is live and the false flag keeps the record valid, so the pool's mode is the one
    // thing left to refuse. The next three rows work in the same way.
    rows.push_back({&abcomp_call("ZV_IwCompPoolModify"), p, "pool outside automatic CID mode", abcomp_kPool, false,
                    outside_mode});
    rows.push_back({&abcomp_call("ZV_IwCompAutoCidCollection"), p, "pool outside automatic CID mode", abcomp_kPool,
                    false, outside_mode});
    rows.push_back({&abcomp_call("ZV_IwCompAutoCidCollectionFinished"), p, "pool outside automatic CID mode",
                    abcomp_kPool, false, outside_mode});
    rows.push_back({&abcomp_call("ZV_IwCompAutoCidStatistics"), p, "pool outside automatic CID mode", abcomp_kPool,
                    false, outside_mode});
    // The handle is of the right class, but no group stands behind it, so the uninitialized status
    // is expected and not the invalid-handle one.
    rows.push_back({&abcomp_call("ZV_IwDecompGroupDelete"), p, "group never made", abcomp_kDecompGroup, false,
                    abcomp_kDecompUnused});
    rows.push_back({&abcomp_call("ZV_IwDecompGroupStatistics"), p, "group never made", abcomp_kDecompGroup, false,
                    abcomp_kDecompUnused});
    rows.push_back({&abcomp_call("ZV_IwDecompContextStatistics"), p, "group never made", abcomp_kDecompGroup, false,
                    abcomp_kDecompUnused});
    // With no classifier table even index 0 is out of bounds, so the handle itself is refused with
    // kHandle. This differs from the decompression rows above, where a table exists but is empty.
    rows.push_back({&abcomp_call("ZV_IwCompClassifierEntryInsert"), p, "no classifier table", abcomp_kClassifier,
                    false, kHandle});
    rows.push_back({&abcomp_call("ZV_IwCompClassifierEntryDelete"), p, "no classifier table", abcomp_kClassifier,
                    false, kHandle});
}

// Tries bad arguments on live objects, then shows that the same objects still work. It needs the
// pool and group made by abcomp_live_rows and deletes the group at the end, so it cannot run twice
// on one road.
void abcomp_still_answer(const H &h)
{
    const ZV_U32 out_of_range = abcomp_st(ZV_ERR_IW_COMP_CID_OUT_OF_RANGE);
    ZV_iw_comp_context c{};
    c.cid = abcomp_kContexts; /* one past the group's last CID */
    // This record is used twice: it is refused while the group has no refresh count and period,
    // and accepted once they are set. The record does not change in between, only the group does.
    ZV_iw_comp_context refreshed{};
    refreshed.cid = 1;
    refreshed.refresh = 1;
    ZV_iw_decomp_context d{};
    d.cid = abcomp_kContexts;
    // The CID is valid and the flow aggregation is a real handle from the road, but one of a queue
    // node. That leaves the handle's class as the thing to refuse.
    ZV_iw_decomp_context other_class{};
    other_class.cid = 1;
    other_class.flow_aggregation = h.host_qnode;
    ZV_iw_comp_comp_context_stats cs{};
    ZV_U32 stamps[abcomp_kContexts] = {};
    // Supplies both refresh values for the modify call below. The refreshed context needs the two
    // of them, which is why that call passes both flags.
    ZV_iw_comp_group g = abcomp_group();
    g.refresh_count = 3;
    g.refresh_period = 1000;
    const ZV_iw_comp_context_pool pool{abcomp_kContexts, 2, 0, 10};
    // The calls run while this braced list is being built, from top to bottom as the language
    // guarantees, and check sees only their answers. Row order is therefore the order of driver
    // calls: moving the group modify below the refreshed init, or the delete further up, would
    // change the results.
    check({
        {"ZV_IwCompContextInit, CID past the range", ZV_IwCompContextInit(0, abcomp_kPool, &c), out_of_range},
        {"ZV_IwCompContextInit, refresh without the group's count and period",
         ZV_IwCompContextInit(0, abcomp_kPool, &refreshed),
         abcomp_st(ZV_ERR_IW_COMP_GROUP_REFRESH_VAL_UNINITIALIZED)},
        {"ZV_IwDecompContextInit, CID past the range", ZV_IwDecompContextInit(0, abcomp_kPool, &d), out_of_range},
        {"ZV_IwDecompContextInit, flow aggregation of another class",
         ZV_IwDecompContextInit(0, abcomp_kPool, &other_class), abcomp_st(ZV_ERR_CONFIG)},
        {"ZV_IwCompContextInvalidate, CID past the range",
         ZV_IwCompContextInvalidate(abcomp_kPool, abcomp_kContexts), out_of_range},
        /* a CID outside the group must not be read past the pool's block */
        {"ZV_IwCompContextStatistics, CID past the range",
         ZV_IwCompContextStatistics(abcomp_kGroup, abcomp_kContexts, &cs), kAnyError},
        {"ZV_IwCompContextStatistics, CID 0xFFFFFFFF", ZV_IwCompContextStatistics(abcomp_kGroup, 0xFFFFFFFFu, &cs),
         kAnyError},
        {"ZV_IwCompPoolModify, command 3", ZV_IwCompPoolModify(abcomp_kPool, 3, &pool),
         abcomp_st(ZV_ERR_UNSUPPORTED_COMMAND)},
        {"ZV_IwCompPoolModify, command 0", ZV_IwCompPoolModify(abcomp_kPool, 0, &pool),
         abcomp_st(ZV_ERR_UNSUPPORTED_COMMAND)},
        /* the valid calls still answer */
        {"ZV_IwCompGroupModify, refresh count and period",
         ZV_IwCompGroupModify(abcomp_kGroup,
                              ZV_IW_COMP_GROUP_MODIFY_REFRESH_COUNT | ZV_IW_COMP_GROUP_MODIFY_REFRESH_PERIOD, &g),
         ZV_OK},
        {"ZV_IwCompContextInit, refreshed", ZV_IwCompContextInit(0, abcomp_kPool, &refreshed), ZV_OK},
        {"ZV_IwCompContextInvalidate", ZV_IwCompContextInvalidate(abcomp_kPool, 1), ZV_OK},
        {"ZV_IwCompContextStatistics", ZV_IwCompContextStatistics(abcomp_kGroup, 1, &cs), ZV_OK},
        {"ZV_IwCompGroupTimestamps", ZV_IwCompGroupTimestamps(abcomp_kGroup, stamps), ZV_OK},
        {"ZV_IwCompGroupDelete", ZV_IwCompGroupDelete(abcomp_kGroup), ZV_OK},
        {"ZV_IwCompGroupDelete again", ZV_IwCompGroupDelete(abcomp_kGroup), abcomp_kGroupUnused},
        {"ZV_IwCompGroupModify of the deleted group", ZV_IwCompGroupModify(abcomp_kGroup, 1, &g), abcomp_kGroupUnused},
        {"ZV_IwCompGroupTimestamps of the deleted group", ZV_IwCompGroupTimestamps(abcomp_kGroup, stamps),
         abcomp_kGroupUnused},
    });
}

TEST_F(AbuseComp, CompressionCallsRefuseBadHandlesAndRecordsInEveryPhase)
{
    // The two hooks belong together: the first makes the pool and group and adds rows for them,
    // and the second uses them up. Replacing one means looking at the other.
    every_phase(abcomp_calls(), FullRoad::Variant::Main, abcomp_live_rows, abcomp_still_answer);
}

/* ---- the calls that name a chip -------------------------------------------------------------- */

const std::vector<ChipCall> &abcomp_chip_calls()
{
    // Each lambda takes the chip number and the NULL flag. The four creates answer with a handle
    // or an error in one word, so ZV_status reduces it to a status; the PDCP and PTP calls return
    // a status already.
    static const std::vector<ChipCall> table = {
        {"ZV_IwCompPoolCreate",
         [](ZV_U32 c, bool n) {
             ZV_iw_comp_context_pool p{abcomp_kContexts, 0, 0, 0};
             return ZV_status(ZV_IwCompPoolCreate(c, rec(p, n)));
         }},
        {"ZV_IwCompGroupCreate",
         [](ZV_U32 c, bool n) {
             ZV_iw_comp_group g = abcomp_group();
             return ZV_status(ZV_IwCompGroupCreate(c, rec(g, n)));
         }},
        {"ZV_IwDecompGroupCreate",
         [](ZV_U32 c, bool n) {
             ZV_iw_decomp_group g = abcomp_decomp_group();
             return ZV_status(ZV_IwDecompGroupCreate(c, rec(g, n)));
         }},
        {"ZV_IwCompClassifierCreate",
         [](ZV_U32 c, bool n) {
             // Only the first of the six key slots is filled; the others are NULL. The key lives
             // at file scope, so the pointer outlasts the call.
             ZV_iw_comp_classifier k{{abcomp_key, nullptr, nullptr, nullptr, nullptr, nullptr}};
             return ZV_status(ZV_IwCompClassifierCreate(c, rec(k, n)));
         }},
        {"ZV_PdcpSystemCreate",
         [](ZV_U32 c, bool n) {
             ZV_pdcp_system p{32, 0, 0};
             return ZV_PdcpSystemCreate(c, rec(p, n));
         },
         true, ZV_STATUS_OF(ZV_ERR_ZDRV)},
        {"ZV_PtpHwTsSimulate",
         [](ZV_U32 c, bool n) {
             ZV_ptp_hw_ts_sim_params p{1, 0, 10, 1, 2, 3, 4};
             return ZV_PtpHwTsSimulate(c, rec(p, n));
         }},
    };
    return table;
}

// Runs the chip calls after a release, before an init and on a committed road, then checks the
// limits of each create on that road.
TEST_F(AbuseComp, CallsOnAChipRefuseBadChipsAndRecordsInEveryPhase)
{
    // The road is brought up only to be released again, so that the first rows meet a driver that
    // has been used and shut down.
    ASSERT_TRUE(road().up());
    ASSERT_TRUE(road().release());
    run_chip_rows("after release", chip_phase_rows(abcomp_chip_calls()));
    // Resets the simulator between the two phases, so that the next rows meet a driver that has
    // not been initialized rather than one that was released.
    zsim::install_and_reset();
    run_chip_rows("before init", chip_phase_rows(abcomp_chip_calls()));

    // A second road of its own carries the live part, since the fixture's road has already been
    // released.
    FullRoad again;
    ASSERT_TRUE(again.up());
    // Three rows for each of the six calls make 18. The bad chips come with a valid record and the
    // NULL record comes with chip 0, so each row has one fault.
    std::vector<ChipRow> rows;
    for (const ChipCall &c : abcomp_chip_calls()) {
        rows.push_back({&c, "chip 1, not brought up", 1, false, 0});
        rows.push_back({&c, "chip 4, beyond the last", 4, false, 0});
        rows.push_back({&c, "NULL record", 0, true, 0});
    }
    // These rows must run before the creates below: all of them are refusals, so no pool exists
    // yet when the row "before any pool" is reached.
    run_chip_rows("after commit", rows);

    /* the creates on the live road: the pool table holds one pool, the
       group tables one group each, and there is no classifier table */
    const ZV_U32 config = abcomp_st(ZV_ERR_CONFIG);
    const ZV_iw_comp_context_pool pool{abcomp_kContexts, 0, 0, 0};
    // Each copy departs from the valid group in one respect, so the config status can be traced to
    // the mode, the range or the classifier.
    ZV_iw_comp_group mode2 = abcomp_group(), too_wide = abcomp_group(), classified = abcomp_group();
    mode2.mode = 2;
    too_wide.last_cid = abcomp_kContexts; /* five CIDs in a pool of four */
    classified.classifier_enable = 1;
    classified.classifier = abcomp_kClassifier;
    const ZV_iw_comp_group group = abcomp_group();
    ZV_iw_decomp_group d_mode2 = abcomp_decomp_group(), d_too_wide = abcomp_decomp_group();
    d_mode2.mode = 2;
    d_too_wide.last_cid = abcomp_kContexts;
    // Adding 1 to the handle moves to the next index, 0x78600001. The road has room for one pool,
    // so this one cannot exist.
    const ZV_iw_decomp_group d_unused_pool = abcomp_decomp_group(abcomp_kPool + 1);
    const ZV_iw_decomp_group decomp = abcomp_decomp_group();
    const ZV_iw_comp_classifier classifier{{abcomp_key, nullptr, nullptr, nullptr, nullptr, nullptr}};
    // The chip table's record starts with 32 where this one has 0, and that is enough for the
    // create to refuse it.
    const ZV_pdcp_system no_buffers{0, 0, 0};
    // The offset is four bytes short of 2 GB and still a multiple of four, so its size and not its
    // alignment is what gets it refused.
    ZV_ptp_hw_ts_sim_params beyond{1, 0x7FFFFFFCu, 10, 1, 2, 3, 4};
    ZV_ptp_hw_ts_sim_params three{3, 0, 10, 1, 2, 3, 4};
    // As in any braced list the calls run in row order, and several rows rely on it. The second
    // pool is refused because the first took the only place, and the decompression group clashes
    // with the pool because a compression group already uses it.
    check({
        {"ZV_IwCompGroupCreate before any pool", abcomp_made(ZV_IwCompGroupCreate(0, &group)), kAnyError},
        {"ZV_IwCompPoolCreate", abcomp_made(ZV_IwCompPoolCreate(0, &pool)), ZV_OK},
        {"ZV_IwCompPoolCreate, a second pool", ZV_IwCompPoolCreate(0, &pool),
         abcomp_st(ZV_ERR_IW_NO_FREE_COMP_CONTEXT_POOL)},
        {"ZV_IwCompClassifierCreate, no classifier table", ZV_IwCompClassifierCreate(0, &classifier),
         abcomp_st(ZV_ERR_IW_NO_FREE_COMP_CLASSIFIER)},
        {"ZV_IwCompGroupCreate, mode 2", ZV_IwCompGroupCreate(0, &mode2), config},
        {"ZV_IwCompGroupCreate, range wider than the pool", ZV_IwCompGroupCreate(0, &too_wide), config},
        {"ZV_IwCompGroupCreate, classifier without a table", ZV_IwCompGroupCreate(0, &classified), config},
        {"ZV_IwDecompGroupCreate, mode 2", ZV_IwDecompGroupCreate(0, &d_mode2), config},
        {"ZV_IwDecompGroupCreate, range wider than the pool", ZV_IwDecompGroupCreate(0, &d_too_wide), config},
        {"ZV_IwDecompGroupCreate, a pool never made", ZV_IwDecompGroupCreate(0, &d_unused_pool),
         abcomp_st(ZV_ERR_IW_COMP_CONTEXT_POOL_UNINITIALIZED)},
        /* the refusals above gave the group's index back */
        {"ZV_IwCompGroupCreate", ZV_IwCompGroupCreate(0, &group), abcomp_kGroup},
        {"ZV_IwCompGroupCreate, no free group", ZV_IwCompGroupCreate(0, &group),
         abcomp_st(ZV_ERR_IW_NO_FREE_COMP_GROUP)},
        {"ZV_IwDecompGroupCreate on a compression pool", ZV_IwDecompGroupCreate(0, &decomp),
         abcomp_st(ZV_ERR_IW_COMP_CANNOT_MIX_COMP_DECOMP_CONTEXTS)},
        {"ZV_PdcpSystemCreate, no buffers", ZV_PdcpSystemCreate(0, &no_buffers), config},
        {"ZV_PdcpSystemCreate, chip 4", ZV_PdcpSystemCreate(4, &no_buffers), config},
        /* records written past the debug area would land in other chip memory */
        {"ZV_PtpHwTsSimulate, offset past the debug area", ZV_PtpHwTsSimulate(0, &beyond), kAnyError},
        {"ZV_PtpHwTsSimulate, three records", ZV_PtpHwTsSimulate(0, &three), ZV_OK},
    });
    // The pool and the group are still alive here, so the release also has to cope with objects
    // that no test call deleted.
    ASSERT_TRUE(again.release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
}

/* ---- the G.bond system delete: its handle gives only the chip --------------------------------- */

/* G.bond is on the bonding road (a chip carries it or IMA). */
TEST_F(AbuseComp, GbondSystemDeleteOutsideItsWindowWhileInUseAndTwice)
{
    // The variant has to be chosen before up, because the road is built from it.
    use(FullRoad::Variant::Bonding);
    ASSERT_TRUE(road().up());
    // Copies the handles, since they are needed after this road is gone and again on the second
    // one.
    const H h = road().h;
    ASSERT_TRUE(road().release());
    check({{"ZV_GbondAtmSystemDelete, after release", ZV_GbondAtmSystemDelete(h.gbond_system), kState}});
    zsim::install_and_reset();
    check({{"ZV_GbondAtmSystemDelete, before init", ZV_GbondAtmSystemDelete(h.gbond_system), kState}});

    // This road is taken through init, prepare, commit and build one step at a time, where up was
    // used before, so that the delete can be tried between the steps.
    FullRoad again(FullRoad::Variant::Bonding);
    ASSERT_TRUE(again.init());
    // The driver is initialized but the system is not yet made, so the handle from the first road
    // has nothing behind it.
    check({{"ZV_GbondAtmSystemDelete, after init", ZV_GbondAtmSystemDelete(h.gbond_system), kState}});
    ASSERT_TRUE(again.prepare());
    // The system now exists, yet the answer is still kState: making it is not enough, the commit
    // has to come first.
    check({{"ZV_GbondAtmSystemDelete, system made, before the commit", ZV_GbondAtmSystemDelete(h.gbond_system),
            kState}});
    ASSERT_TRUE(again.commit());
    ASSERT_TRUE(again.build());
    // The rows below use handles from the first road. They mean something only if the second road
    // hands out the same values, so the test stops here if the system's handle differs.
    ASSERT_EQ(h.gbond_system, again.h.gbond_system);
    // The calls run from top to bottom. Both refused deletes must leave the system whole, which
    // the later successful one shows; link, then group, then system is the order in which nothing
    // is still in use, and the repeat finds the system gone.
    check({
        {"ZV_GbondAtmSystemDelete, handle of another chip", ZV_GbondAtmSystemDelete(other_chip(h.gbond_system)),
         kAnyError},
        /* the firmware walks the group tables while a group lives */
        {"ZV_GbondAtmSystemDelete, a group and link live", ZV_GbondAtmSystemDelete(h.gbond_system), kAnyError},
        {"ZV_GbondAtmLinkDelete", ZV_GbondAtmLinkDelete(h.gbond_link), ZV_OK},
        {"ZV_GbondAtmGroupDelete", ZV_GbondAtmGroupDelete(h.gbond_group), ZV_OK},
        {"ZV_GbondAtmSystemDelete", ZV_GbondAtmSystemDelete(h.gbond_system), ZV_OK},
        {"ZV_GbondAtmSystemDelete again", ZV_GbondAtmSystemDelete(h.gbond_system),
         abcomp_st(ZV_ERR_GBOND_SYSTEM_NOT_INITIALIZED)},
    });
    // The link, group and system were already deleted by hand, so this release must succeed
    // without them and leave the registry consistent.
    ASSERT_TRUE(again.release());
    EXPECT_TRUE(zdrv_test::registry_consistent());
}

} // namespace
