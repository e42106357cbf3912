// What a road must give back: a snapshot of every count a teardown has to
// restore, taken on a live chip between public calls.
//
//     const zdrv_roads::Counts before = zdrv_roads::Counts::take();
//     ... build, run traffic, tear down ...
//     EXPECT_EQ("", zdrv_roads::Counts::take().differences(before));
//
// The snapshot holds every FIFO's element count (the four memory managers'
// counters as the chip keeps them), every live pool's free count, the free
// bytes of every bank ZV_MemoryAvailable answers for, and the free bytes of
// the driver's own heaps. take() also walks every FIFO and notes each
// element found in two places at once (one FIFO twice, or two FIFOs of one
// bus): a descriptor given back twice, which a later round would hand out to
// two owners.
#ifndef ZDRV_TEST_ROAD_COUNTS_H
#define ZDRV_TEST_ROAD_COUNTS_H

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/zvi_pool.h"
#include "core/zvi_registry_slots.h"
#include "support/error_capture.h"
#include "support/full_road.h"
#include "support/full_road.h"
#include "support/invariants.h"
#include "zdrv_memory.h"
#include "zsim.h"
#include "zsim_zmm.h"

namespace zdrv_roads {

struct Counts {
    std::map<std::pair<unsigned, unsigned>, ZV_U32> fifo;   /* (ZMM, FIFO) -> elements */
    std::map<ZV_handle, ZV_U32> pool;                       /* live pool -> free blocks */
    std::map<std::pair<ZV_U32, ZV_U32>, ZV_U32> memory;     /* (bus, bank) -> free bytes */
    zdrv_test::HeapUsage heaps;
    std::string twice;                                      /* elements found in two places */

    static Counts take(ZV_U32 chip = 0)
    {
        Counts c;
        zsim::Zmm &zmm = zsim::Chip::instance().block<zsim::Zmm>();
        for (unsigned n = 0; n < zsim::Zmm::kZmms; n++) {
            std::map<ZV_U32, unsigned> seen; /* element -> FIFO it was first found on */
            for (unsigned f = 0; f < zsim::Zmm::kFifos; f++) {
                const ZV_U32 count = zmm.reg(n, zsim::Zmm::kCounter + 4 * f);
                c.fifo[{n, f}] = count;
                if (!count)
                    continue;
                for (ZV_U32 e : zmm.elements(n, f)) {
                    const auto [it, fresh] = seen.emplace(e, f);
                    if (!fresh) {
                        char line[96];
                        std::snprintf(line, sizeof line, "ZMM %u: 0x%08X on FIFO %u and FIFO %u\n", n,
                                      static_cast<unsigned>(e), it->second, f);
                        c.twice += line;
                    }
                }
            }
        }
        if (const ZVI_object_block *pools = zvi::find<zvi::slot::Pools>(chip))
            for (ZV_U32 i = 0; i < pools->max; i++)
                if (const ZVI_npool *s = zvi::find<zvi::slot::Pool>(chip, i); s && s->handle)
                    c.pool[s->handle] = s->free;
        zdrv_test::ErrorCapture absent; /* the banks the board lacks are refused */
        for (ZV_U32 bus : {0u, 1u, 2u, 3u, 4u, 6u})
            for (ZV_U32 bank = 0; bank < 8; bank++) {
                ZV_U32 bytes = 0;
                if (ZV_MemoryAvailable(chip, bus, bank, &bytes) == ZV_OK)
                    c.memory[{bus, bank}] = bytes;
            }
        c.heaps = zdrv_test::heap_usage();
        return c;
    }

    /* Empty when every count of `before` is back (and nothing was added);
       else one line per count that differs. Elements found twice are
       reported whatever `before` says. */
    std::string differences(const Counts &before) const
    {
        std::string out = twice;
        char line[128];
        auto each = [&](const auto &now, const auto &then, auto name) {
            for (const auto &[key, value] : then) {
                const auto it = now.find(key);
                const long long was = value, is = it == now.end() ? -1 : static_cast<long long>(it->second);
                if (was != is) {
                    name(key);
                    std::snprintf(line, sizeof line, ": %lld before, %lld now\n", was, is);
                    out += line;
                }
            }
            for (const auto &[key, value] : now)
                if (!then.count(key)) {
                    name(key);
                    std::snprintf(line, sizeof line, ": none before, %lld now\n", static_cast<long long>(value));
                    out += line;
                }
        };
        each(fifo, before.fifo, [&](const auto &k) {
            std::snprintf(line, sizeof line, "ZMM %u FIFO %u elements", k.first, k.second);
            out += line;
        });
        each(pool, before.pool, [&](const auto &k) {
            std::snprintf(line, sizeof line, "pool 0x%08X free blocks", static_cast<unsigned>(k));
            out += line;
        });
        each(memory, before.memory, [&](const auto &k) {
            std::snprintf(line, sizeof line, "bus %u bank %u free bytes", static_cast<unsigned>(k.first),
                          static_cast<unsigned>(k.second));
            out += line;
        });
        each(heaps, before.heaps, [&](const std::string &k) { out += "heap " + k + " free bytes"; });
        return out;
    }
};

/* Every answer of a round by step, to hold the second round against the
   first; each answer that is not ZV_OK fails the test where it is given. */
class Log {
public:
    /* A step that answers ZV_OK has raised nothing since the step before it
       (an application whose error callback prints would print an error for
       a call that worked). */
    ZV_status operator()(const std::string &step, ZV_status st)
    {
        answers_.emplace_back(step, st);
        silent(step, st);
        EXPECT_EQ(ZV_status{ZV_OK}, st) << step << ": " << ZV_ErrorString(st) << where();
        return st;
    }
    /* A call the round expects refused with `want` (an order the
       application may try: the refusal changes nothing, and the round goes
       on in the order that works). */
    ZV_status refused(const std::string &step, ZV_status want, ZV_status st)
    {
        answers_.emplace_back(step, st);
        EXPECT_EQ(want, st) << step << ": " << ZV_ErrorString(st);
        errors_.clear();
        return st;
    }
    /* A call whose success the application hears twice, by its answer and
       by its error callback: one that answers ZV_OK has raised nothing (an
       application whose callback prints would print an error for a call
       that worked). */
    template <typename Call> ZV_status quiet(const std::string &step, Call &&call)
    {
        zdrv_test::ErrorCapture raised;
        const ZV_status st = call();
        if (st == ZV_OK)
            for (const zdrv_test::RaisedError &e : raised)
                ADD_FAILURE() << step << " answered ZV_OK yet raised " << ZV_ErrorString(e.code) << " in "
                              << e.function << " (" << e.file << ":" << e.line << ")";
        return (*this)(step, st);
    }
    /* A handle is held as made or not: the free lists hand out indexes
       from their tails, so a second round's handles are others. */
    ZV_handle made(const std::string &step, ZV_handle h)
    {
        answers_.emplace_back(step, ZV_ERROR_P(h) ? h : ZV_status{ZV_OK});
        silent(step, ZV_ERROR_P(h) ? h : ZV_status{ZV_OK});
        EXPECT_FALSE(ZV_ERROR_P(h)) << step << ": " << ZV_ErrorString(h) << where();
        return h;
    }
    const std::vector<std::pair<std::string, ZV_U32>> &answers() const { return answers_; }
    /* The log as the hearer of a full-road family's build or teardown. */
    zdrv_test::FullRoad::Answer answer()
    {
        return [this](const std::string &step, ZV_status st) { (*this)(step, st); };
    }

private:
    void silent(const std::string &step, ZV_status st)
    {
        if (st != ZV_OK)
            return;
        for (const zdrv_test::RaisedError &e : errors_)
            ADD_FAILURE() << step << " answered ZV_OK yet raised " << ZV_ErrorString(e.code) << " in " << e.function
                          << " (" << e.file << ":" << e.line << ")";
        errors_.clear();
    }
    /* Where the last error was raised, for the failure message. */
    std::string where()
    {
        std::string w;
        if (!errors_.empty())
            w = " (raised in " + errors_.last().function + ", " + errors_.last().file + ":" +
                std::to_string(errors_.last().line) + ")";
        errors_.clear();
        return w;
    }
    zdrv_test::ErrorCapture errors_;
    std::vector<std::pair<std::string, ZV_U32>> answers_;
};

/* The road's two rounds in one process: before the first every count is
   taken; after each round it must be back, the second round's driver
   blocks must all be given back, and the second round must answer step by
   step as the first did. `round` plays one round into its log. */
template <typename Round> void play_twice(Round &&round)
{
    const Counts before = Counts::take();
    ASSERT_EQ("", before.twice);
    /* Each round's log lives for its round only: it hears the errors raised
       while it lives (captures nest, the innermost hears). */
    std::vector<std::pair<std::string, ZV_U32>> first;
    {
        SCOPED_TRACE("round 1");
        Log log;
        round(log);
        EXPECT_EQ("", Counts::take().differences(before));
        first = log.answers();
    }
    {
        SCOPED_TRACE("round 2");
        zdrv_test::HostBlockWatch watch;
        Log log;
        round(log);
        EXPECT_EQ("", Counts::take().differences(before));
        EXPECT_EQ("", watch.kept()) << "host blocks the driver kept";
        EXPECT_EQ(first, log.answers());
    }
}

/* A road's fixture: the full road of variant V initialised, prepared and
   committed; each round builds its own families on it. */
template <zdrv_test::FullRoad::Variant V = zdrv_test::FullRoad::Variant::Main>
class CommittedRoad : public FullRoadTest {
protected:
    void SetUp() override
    {
        FullRoadTest::SetUp();
        if (V != zdrv_test::FullRoad::Variant::Main)
            use(V);
        ASSERT_TRUE(road().init());
        ASSERT_TRUE(road().prepare());
        ASSERT_TRUE(road().commit());
    }
};

} // namespace zdrv_roads

#endif
