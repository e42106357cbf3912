// Interworking events on the driver's own module table: a class-48 event
// names a bridging system or a flow aggregation by its index, and the
// flow-aggregation classes 55, 59, 62 and 63 an aggregation; the modules
// that own them give the tag the application's callback hears.
#define ZVI_SOURCE "../tests/events/test_event_iw_tags"
#include <gtest/gtest.h>

#include <vector>

#include "core/events/zvi_event_dispatch.h"
#include "iw_flow_agg/flow_agg_fixture.h"
#include "zdrv_iw_system.h"

namespace {

/* One callback the dispatch made: its type and the words it passed (the
   three-word callbacks leave the fourth 0). */
struct TagsHeard {
    ZV_U32 type, who, a, b, c;
    // Compares every field, so matching whole vectors also pins how many callbacks ran and in
    // which order.
    bool operator==(const TagsHeard &o) const
    {
        return type == o.type && who == o.who && a == o.a && b == o.b && c == o.c;
    }
};
// Global because the registered callbacks are plain functions with no context to carry a
// destination; it has to be emptied before each dispatch that is judged.
std::vector<TagsHeard> tags_heard;

// The type is a template argument, so each registration gets a function of its own and the record
// tells which one the dispatch chose.
template <ZV_U32 Type> void tags_hear3(ZV_U32 who, ZV_U32 a, ZV_U32 b) { tags_heard.push_back({Type, who, a, b, 0}); }
template <ZV_U32 Type> void tags_hear4(ZV_U32 who, ZV_U32 a, ZV_U32 b, ZV_U32 c)
{
    tags_heard.push_back({Type, who, a, b, c});
}

constexpr ZV_U32 kTagsIrq = ZVI_DISPATCH_INTERRUPT, kTagsPoll = ZVI_DISPATCH_POLLED;
// The two tags differ, so a tag taken from the wrong module shows. Only the system's is set below;
// the aggregation's has to agree with what hq() puts in its configuration.
constexpr ZV_U32 kSystemTag = 0x5151, kAggTag = 0x51;

class IwEventTags : public FlowAggTest {
protected:
    // A failed assertion here ends the set-up, and gtest then skips the test body, so the tests
    // can rely on both handles.
    void SetUp() override
    {
        FlowAggTest::SetUp();
        tags_heard.clear();
        ASSERT_TRUE(up(40));
        ZV_iw_sys_bridging cfg = small_bridging();
        cfg.tag = kSystemTag;
        system_ = ZV_IwSystemCreate(0, 2, &cfg);
        ASSERT_FALSE(ZV_ERROR_P(system_)) << std::hex << system_;
        aggregation_ = create_hq(hq());
        ASSERT_FALSE(ZV_ERROR_P(aggregation_)) << std::hex << aggregation_;
        // The cast hides the signature, so each function must take as many words as the dispatch
        // passes for its type. The first pair is spelled out to let the list's element type be
        // deduced.
        for (auto [type, fn] : {std::pair{0u, reinterpret_cast<ZV_callback>(tags_hear4<0>)},
                                {6u, reinterpret_cast<ZV_callback>(tags_hear3<6>)},
                                {7u, reinterpret_cast<ZV_callback>(tags_hear4<7>)},
                                {11u, reinterpret_cast<ZV_callback>(tags_hear3<11>)},
                                {20u, reinterpret_cast<ZV_callback>(tags_hear4<20>)},
                                {23u, reinterpret_cast<ZV_callback>(tags_hear4<23>)},
                                {24u, reinterpret_cast<ZV_callback>(tags_hear4<24>)},
                                {30u, reinterpret_cast<ZV_callback>(tags_hear4<30>)},
                                {31u, reinterpret_cast<ZV_callback>(tags_hear3<31>)}})
            ASSERT_EQ(ZV_OK, ZV_ControlRegister(static_cast<ZV_callback_id>(type), fn));
    }

    ZV_handle system_ = 0, aggregation_ = 0;
};

TEST_F(IwEventTags, EventsOfSystemsAndAggregationsCarryTheirTags)
{
    const ZV_U32 sys = zvi::handle_index(system_), agg = zvi::handle_index(aggregation_);
    constexpr ZV_U32 kNoSystem = 1; /* the configuration has one bridging system */
    constexpr ZV_U32 kNoAggregation = 0xFFFF;
    // Bit 31 is set and the class starts at bit 24: w0(48, 0x4000) is 0xB0004000.
    const auto w0 = [](ZV_U32 cls, ZV_U32 low) { return 0x80000000u | cls << 24 | low; };
    const auto w1 = [](ZV_U32 n, ZV_U32 k) { return n << 16 | k; };
    struct Case {
        const char *what;
        ZV_U32 word0, word1, source;
        std::vector<TagsHeard> expected;
    };
    // In class 48, 0x4000 alone leads to the system and bit 15 to the aggregation. 0xA000 sets
    // bits 15 and 13, so type 0 is heard first and type 31 after it, with no tag. In class 55,
    // 0x010000 lands in s and leaves the index alone; in class 59, 0x510000 gives c = 5 and raises
    // the index by 0x10000, which finds no aggregation.
    const Case cases[] = {
        {"48 bridging system", w0(48, 0x4000), w1(sys, 9), kTagsIrq, {{6, kSystemTag, w0(48, 0x4000), w1(sys, 9), 0}}},
        {"48 bridging system, polled", w0(48, 0x4000), w1(sys, 9), kTagsPoll,
         {{11, kSystemTag, w0(48, 0x4000), w1(sys, 9), 0}}},
        {"48 no such system", w0(48, 0x4000), w1(kNoSystem, 9), kTagsIrq, {}},
        {"48 aggregation", w0(48, 0x8000), w1(agg, 3), kTagsIrq, {{0, kAggTag, w0(48, 0x8000), w1(agg, 3), agg}}},
        {"48 aggregation, polled", w0(48, 0xC000), w1(agg, 3), kTagsPoll,
         {{7, kAggTag, w0(48, 0xC000), w1(agg, 3), agg}}},
        {"48 no such aggregation", w0(48, 0x8000), w1(kNoAggregation, 3), kTagsIrq, {}},
        {"48 aggregation, then bit 13", w0(48, 0xA000), w1(agg, 3), kTagsIrq,
         {{0, kAggTag, w0(48, 0xA000), w1(agg, 3), agg}, {31, 0, w0(48, 0xA000), w1(agg, 3), 0}}},
        {"48 no such aggregation: nothing further", w0(48, 0xA000), w1(kNoAggregation, 3), kTagsIrq, {}},
        /* 55: i = bits 15-0, s = bits 23-16; 59, 62, 63: i = bits 19-0, c = bits 23-20. */
        {"55", w0(55, 0x0A0000 | agg), 0x77, kTagsIrq, {{20, kAggTag, 0x0A, 0x77, agg}}},
        {"55 reads 16 bits of index", w0(55, 0x010000 | agg), 0x77, kTagsIrq, {{20, kAggTag, 0x01, 0x77, agg}}},
        {"59", w0(59, 0x500000 | agg), 0x77, kTagsIrq, {{23, kAggTag, 0x5, 0x77, agg}}},
        {"59 reads 20 bits of index", w0(59, 0x510000 | agg), 0x77, kTagsIrq, {}},
        {"62", w0(62, 0x600000 | agg), 0x77, kTagsPoll, {{30, kAggTag, 0x6, 0x77, agg}}},
        {"63", w0(63, 0x700000 | agg), 0x77, kTagsIrq, {{24, kAggTag, 0x7, 0x77, agg}}},
        {"63 no such aggregation", w0(63, 0x7FFFFF), 0x77, kTagsIrq, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this a row would also see the callbacks of the rows before it.
        tags_heard.clear();
        ZVI_IntDispatchEvent(0, c.word0, c.word1, c.source);
        EXPECT_EQ(c.expected, tags_heard);
    }
}

TEST_F(IwEventTags, ADeletedSystemNoLongerHearsItsEvents)
{
    // The handle is used afterwards only for its index, so the event is one that reaches type 6
    // while the system exists.
    ASSERT_EQ(ZV_OK, ZV_IwSystemDelete(system_));
    ZVI_IntDispatchEvent(0, 0x80000000u | 48u << 24 | 0x4000, zvi::handle_index(system_) << 16, kTagsIrq);
    EXPECT_TRUE(tags_heard.empty());
}

} // namespace
