// The rows of the abuse tables and the phases they run in, shared by the
// tables of each family of calls (one source each in this folder).
//
// A table is a list of Calls, each a public call on one subject handle taken
// from the full road. every_phase() runs the table with the road's handles
// gone stale (after release, before init, after init; a call that gives no
// refusal for a stale handle sits these out), and on the live road
// with a zero handle, another class's handle, another chip's handle and NULL
// for the record the call reads or fills. Every row must answer an error
// (the status named in the Call where it names one), not crash, and leave
// the registry lock free. check() does the same for calls made outside a
// table.
#ifndef ZDRV_TEST_ABUSE_ROWS_H
#define ZDRV_TEST_ABUSE_ROWS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/zvi_handle.h"
#include "support/full_road.h"
#include "support/invariants.h"
#include "zsim.h"

namespace zdrv_abuse {

using zdrv_test::FullRoad;
using H = FullRoad::Handles;

/* For Call::after_init: the call answers after init as in the other
   phases its handle is stale in. No status has every bit set (bits 19-18
   are in none of its fields). */
constexpr ZV_U32 kAsWrongPhase = ~ZV_U32{0};

/* A public call on one subject handle. `run` makes the call with `s` in the
   place of the subject and the road's other handles as they are; `null_record`
   asks for NULL in place of the record the call reads or fills. */
struct Call {
    const char *name;
    ZV_handle (*subject)(const H &);
    ZV_U32 (*run)(ZV_handle s, const H &h, bool null_record);
    bool record; /* the call needs its record: NULL is bad input */
    /* What the call names for a handle of its objects' class given in the
       wrong phase, and for a subject of another class; 0: any error. */
    ZV_U32 wrong_phase = 0, wrong_class = 0;
    /* What it names for the road's handle after the next init, where that
       differs from the other stale phases (kAsWrongPhase: it does not), and
       for a NULL record; 0: any error. */
    ZV_U32 after_init = kAsWrongPhase, null_record = 0;
    bool stale_rows = true; /* false: the call gives no refusal for a stale handle */
};

/* What a call answers for a handle given in the wrong phase, and for a
   handle of another class, where the call names it. */
constexpr ZV_U32 kState = ZV_STATUS_OF(ZV_ERR_INCORRECT_REGISTRY_STATE);
constexpr ZV_U32 kHandle = ZV_STATUS_OF(ZV_ERR_HANDLE);

template <typename T> T *rec(T &r, bool null_record) { return null_record ? nullptr : &r; }

/* The same handle on chip 1, which the road does not bring up. */
inline ZV_handle other_chip(ZV_handle h)
{
    return (h & ~(ZV_handle{ZVI_HANDLE_CHIP_MASK} << ZVI_HANDLE_CHIP_SHIFT)) | ZV_handle{1} << ZVI_HANDLE_CHIP_SHIFT;
}

struct Row {
    const Call *call;
    const char *phase;
    const char *input;
    ZV_handle subject;
    bool null_record;
    ZV_U32 expected; /* 0: any error */
};

inline std::string hex(ZV_U32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
    return b;
}

/* A call made outside the table: what it answered and what it must. */
struct Answer {
    std::string what;
    ZV_status got;
    ZV_U32 expected; /* ZV_OK, a named error, or kAnyError */
};
constexpr ZV_U32 kAnyError = 1; /* no status: a status is ZV_OK or has its error bits set */

/* A public call on a chip number in place of a handle (the creates of
   systems, pools and groups, the chip-wide checks): made with `chip` and,
   where `null_record`, NULL for the record it reads or fills. */
struct ChipCall {
    const char *name;
    ZV_U32 (*run)(ZV_U32 chip, bool null_record);
    bool record = true;     /* the call needs its record: NULL is bad input */
    ZV_U32 wrong_phase = 0; /* before init and after release; 0: any error */
};

struct ChipRow {
    const ChipCall *call;
    const char *input;
    ZV_U32 chip;
    bool null_record;
    ZV_U32 expected; /* 0: any error */
};

/* Runs the rows of a phase; each must fail (with `expected` where named)
   and leave the registry lock free. */
inline void run_chip_rows(const char *phase, const std::vector<ChipRow> &rows)
{
    for (const ChipRow &r : rows) {
        const ZV_U32 got = r.call->run(r.chip, r.null_record);
        const std::string what = std::string(r.call->name) + ", " + phase + ", " + r.input;
        if (r.expected)
            EXPECT_EQ(hex(r.expected), hex(got)) << what;
        else
            EXPECT_TRUE(ZV_ERROR_P(got)) << what << " answered " << hex(got);
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << what;
    }
}

/* Chip 0 given to every call of a table outside the driver's life. */
inline std::vector<ChipRow> chip_phase_rows(const std::vector<ChipCall> &table)
{
    std::vector<ChipRow> rows;
    for (const ChipCall &c : table)
        rows.push_back({&c, "chip 0", 0, false, c.wrong_phase});
    return rows;
}

/* Each answer must be the one expected and leave the registry lock free. */
inline void check(const std::vector<Answer> &answers)
{
    for (const Answer &a : answers) {
        if (a.expected == kAnyError)
            EXPECT_TRUE(ZV_ERROR_P(a.got)) << a.what << " answered " << hex(a.got);
        else
            EXPECT_EQ(hex(a.expected), hex(a.got)) << a.what;
        EXPECT_TRUE(zdrv_test::registry_lock_free()) << a.what;
    }
}

class Abuse : public FullRoadTest {
protected:
    /* Runs the rows; each must fail (with `expected` where named) and leave
       the registry lock free. */
    void run(const std::vector<Row> &rows, const H &h)
    {
        for (const Row &r : rows) {
            const ZV_U32 got = r.call->run(r.subject, h, r.null_record);
            const std::string what = std::string(r.call->name) + ", " + r.phase + ", " + r.input;
            if (r.expected)
                EXPECT_EQ(hex(r.expected), hex(got)) << what;
            else
                EXPECT_TRUE(ZV_ERROR_P(got)) << what << " answered " << hex(got);
            EXPECT_TRUE(zdrv_test::registry_lock_free()) << what;
        }
    }
    /* The road's handles gone stale; `after_init`: the next init is made,
       where a call may name another status. */
    static std::vector<Row> stale_rows(const char *phase, const H &h, const std::vector<Call> &table,
                                       bool after_init = false)
    {
        std::vector<Row> rows;
        for (const Call &c : table) {
            if (!c.stale_rows)
                continue;
            const ZV_U32 expected = after_init && c.after_init != kAsWrongPhase ? c.after_init : c.wrong_phase;
            rows.push_back({&c, phase, "the road's handle", c.subject(h), false, expected});
        }
        return rows;
    }
    /* The phases every table goes through: the road's handles after its
       release, before the next init and after it; then on a road brought up
       again (the same handles), each call given a zero handle, another
       class's, another chip's and NULL for its record. `live_rows` adds rows
       on the live objects; `still_answer` checks them after all the rows. */
    void every_phase(const std::vector<Call> &table, FullRoad::Variant variant = FullRoad::Variant::Main,
                     const std::function<void(const H &, std::vector<Row> &)> &live_rows = {},
                     const std::function<void(const H &)> &still_answer = {})
    {
        use(variant);
        ASSERT_TRUE(road().up());
        const H live = road().h;
        ASSERT_TRUE(road().release());
        run(stale_rows("after release", live, table), live);
        EXPECT_TRUE(zdrv_test::registry_consistent());

        zsim::install_and_reset();
        run(stale_rows("before init", live, table), live);

        FullRoad again(variant);
        ASSERT_TRUE(again.init());
        run(stale_rows("after init", live, table, true), live);
        ASSERT_TRUE(again.prepare());
        ASSERT_TRUE(again.commit());
        ASSERT_TRUE(again.build());
        ASSERT_EQ(0, std::memcmp(&live, &again.h, sizeof live));

        std::vector<Row> rows;
        for (const Call &c : table) {
            const ZV_handle s = c.subject(live);
            rows.push_back({&c, "after commit", "zero handle", 0, false, 0});
            rows.push_back({&c, "after commit", "handle of another class", live.host_qnode, false, c.wrong_class});
            rows.push_back({&c, "after commit", "handle of another chip", other_chip(s), false, 0});
            if (c.record)
                rows.push_back({&c, "after commit", "NULL record", s, true, c.null_record});
        }
        if (live_rows)
            live_rows(live, rows);
        run(rows, live);
        if (still_answer)
            still_answer(live);
        ASSERT_TRUE(again.release());
        EXPECT_TRUE(zdrv_test::registry_consistent());
    }
};

} // namespace zdrv_abuse

#endif
