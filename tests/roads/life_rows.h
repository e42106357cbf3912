// The rows of the life-cycle tables on the full road and the rounds each
// row plays: one more object of a kind made through the public calls on the
// committed road, used, stopped and deleted, twice, every FIFO, pool, bank
// and heap count back after each round.
//
//     const zdrv_roads::LifeRow kRows[] = {{"Name", make, use, remove, prepare}};
//     class MyLifeCycles : public zdrv_roads::LifeRowsTest {};
//     TEST_P(MyLifeCycles, TwoRoundsGiveEverythingBack) { rounds_on(zdrv_test::FullRoad::Variant::Main); }
//     INSTANTIATE_TEST_SUITE_P(Rows, MyLifeCycles, ::testing::ValuesIn(kRows), zdrv_roads::life_row_name);
// (spelled out, not a macro: the build finds each program's suites by their
// TEST_P lines). A table that checks more than the counts around the rounds
// calls life_rounds() in a TEST_P of its own.
#ifndef ZDRV_TEST_LIFE_ROWS_H
#define ZDRV_TEST_LIFE_ROWS_H

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "roads/road_counts.h"
#include "support/error_capture.h"
#include "support/full_road.h"

namespace zdrv_roads {

using Handles = zdrv_test::FullRoad::Handles;

/* What one round of a row made, for its use and its delete. */
struct LifeObjects {
    ZV_handle a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};

struct LifeRow {
    const char *name;
    std::function<ZV_status(const Handles &, LifeObjects &)> make;
    std::function<ZV_status(const Handles &, LifeObjects &)> use;
    std::function<ZV_status(const Handles &, LifeObjects &)> remove;
    /* before the counts are first taken: room for the row's object where the
       road's own takes the only place of its kind */
    std::function<ZV_status(const Handles &)> prepare = {};
    /* a row that cannot pass on the road yet: why, in plain words */
    const char *skip = nullptr;
};

inline std::string PrintToString(const LifeRow &r) { return r.name; }

inline ZV_status life_made(ZV_handle &out, ZV_handle h)
{
    out = h;
    return ZV_ERROR_P(h) ? h : ZV_status{ZV_OK};
}

/* Each step of `steps` in order; the first that fails ends them. */
inline ZV_status life_all(std::initializer_list<std::function<ZV_status()>> steps)
{
    for (const auto &s : steps)
        if (ZV_status st = s(); st != ZV_OK)
            return st;
    return ZV_OK;
}

/* The row's prepare, the counts, then two rounds of make, use, remove, each
   followed by the counts' comparison; a phase that answers ZV_OK must have
   raised nothing through the error callback. */
inline void life_rounds(const LifeRow &row, const Handles &h)
{
    if (row.skip)
        GTEST_SKIP() << row.skip;
    if (row.prepare) {
        zdrv_test::ErrorCapture errors;
        const ZV_status prepared = row.prepare(h);
        ASSERT_EQ(ZV_status{ZV_OK}, prepared)
            << ZV_ErrorString(prepared) << (errors.empty() ? "" : " raised in " + errors.last().function);
        EXPECT_TRUE(errors.empty()) << "prepare answered ZV_OK yet raised " << ZV_ErrorString(errors.last().code)
                                    << " in " << errors.last().function;
    }
    const Counts before = Counts::take();
    ASSERT_EQ("", before.twice);
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        zdrv_test::ErrorCapture errors;
        auto where = [&errors] {
            return errors.empty() ? std::string() : " raised in " + errors.last().function;
        };
        /* A phase that answers ZV_OK has raised nothing. */
        auto silent = [&errors](const char *phase) {
            for (const zdrv_test::RaisedError &e : errors)
                ADD_FAILURE() << phase << " answered ZV_OK yet raised " << ZV_ErrorString(e.code) << " in "
                              << e.function << " (" << e.file << ":" << e.line << ")";
            errors.clear();
        };
        LifeObjects o;
        const ZV_status made = row.make(h, o);
        ASSERT_EQ(ZV_status{ZV_OK}, made) << ZV_ErrorString(made) << where();
        silent("make");
        const ZV_status used = row.use(h, o);
        EXPECT_EQ(ZV_status{ZV_OK}, used) << ZV_ErrorString(used) << where();
        if (used == ZV_OK)
            silent("use");
        errors.clear();
        const ZV_status removed = row.remove(h, o);
        ASSERT_EQ(ZV_status{ZV_OK}, removed) << ZV_ErrorString(removed) << where();
        silent("remove");
        EXPECT_EQ("", Counts::take().differences(before));
    }
}

/* The rows of a table, as the parameter of a test on the full road. */
class LifeRowsTest : public FullRoadTest, public ::testing::WithParamInterface<LifeRow> {
protected:
    /* The row's rounds on a road of `variant`, brought up first. */
    void rounds_on(zdrv_test::FullRoad::Variant variant)
    {
        if (variant != zdrv_test::FullRoad::Variant::Main)
            use(variant);
        ASSERT_TRUE(road().up());
        life_rounds(GetParam(), road().h);
    }
};

/* A row's test name: the row's own. */
inline std::string life_row_name(const ::testing::TestParamInfo<LifeRow> &i) { return i.param.name; }

} // namespace zdrv_roads

#endif
