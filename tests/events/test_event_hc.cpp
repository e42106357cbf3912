// Header-decompression events (class 49) on the driver's own module table:
// the firmware names a decompression group and a CID, and the application's
// callback (type 17) hears the user word the context was given; an event of
// a group or CID the tables do not hold is dropped, and a polled one finds
// no callback.
#define ZVI_SOURCE "../tests/events/test_event_hc"
#include <gtest/gtest.h>

#include <vector>

#include "core/events/zvi_event_dispatch.h"
#include "iw_hc/hc_fixture.h"

namespace {

struct HcHeard {
    ZV_U32 who, event, data;
};
std::vector<HcHeard> hc_heard;
void hc_hear(ZV_U32 who, ZV_U32 event, ZV_U32 data) { hc_heard.push_back({who, event, data}); }

class HcEvents : public HcTest {
protected:
    void SetUp() override
    {
        HcTest::SetUp();
        hc_heard.clear();
        ASSERT_TRUE(hc_up({1, 2, 1, 0, 1}));
        const ZV_handle pool = make_pool(4);
        const ZV_iw_decomp_group g = decomp_group(pool, 10, 13);
        ASSERT_EQ(0x78400000u, ZV_IwDecompGroupCreate(0, &g));
        for (ZV_U16 cid = 10; cid <= 13; cid++) {
            const ZV_iw_decomp_context c{0xE000u + cid, 0, {}, 0, cid};
            ASSERT_EQ(ZV_OK, ZV_IwDecompContextInit(0, pool, &c));
        }
        ASSERT_TRUE(commit()) << std::hex << status();
        ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_HC_IRQ, reinterpret_cast<ZV_callback>(hc_hear)));
    }
};

TEST_F(HcEvents, TheContextsUserWordReachesTheCallback)
{
    firmware().decompression_event(0, 0, 12);
    ASSERT_EQ(1u, hc_heard.size());
    EXPECT_EQ(0xE00Cu, hc_heard[0].who);
    EXPECT_EQ(0u, hc_heard[0].data);
    EXPECT_EQ(49u, hc_heard[0].event >> 24 & 0x3F);
}

TEST_F(HcEvents, EventsOutsideTheTablesAreDropped)
{
    struct Case {
        const char *what;
        ZV_U32 group, cid;
    } cases[] = {
        {"below the group's range", 0, 9},
        {"above it", 0, 14},
        {"a group not in use", 1, 12},
        {"a group beyond the table", 2, 12},
        {"the largest group number", 0xFFFF, 0xFFFF},
    };
    for (const Case &c : cases) {
        firmware().decompression_event(0, c.group, c.cid);
        EXPECT_TRUE(hc_heard.empty()) << c.what;
    }
    /* A deleted group's events are dropped too. */
    ASSERT_EQ(ZV_OK, ZV_IwDecompGroupDelete(0x78400000u));
    firmware().decompression_event(0, 0, 12);
    EXPECT_TRUE(hc_heard.empty());
}

TEST_F(HcEvents, PolledEventsFindNoCallback)
{
    /* The polling twin of type 17 is refused at registration, so a polled
       event, its context found, calls nothing; the same entry through the
       service routine's path is heard. */
    EXPECT_EQ(ZV_STATUS_OF(ZV_ERR_INVALID_EVENT),
              ZV_ControlRegister(ZVI_EVENT_TYPE_HC_POLL, reinterpret_cast<ZV_callback>(hc_hear)));
    const ZV_U32 word0 = 0x80000000u | 49u << 24, data = 12u << 16 | 0u;
    (void)ZVI_IntDispatchEvent(0, word0, data, ZVI_DISPATCH_POLLED);
    EXPECT_TRUE(hc_heard.empty());
    (void)ZVI_IntDispatchEvent(0, word0, data, ZVI_DISPATCH_INTERRUPT);
    ASSERT_EQ(1u, hc_heard.size());
    EXPECT_EQ(0xE00Cu, hc_heard[0].who);
}

} // namespace
