// Entries the simulated chip posts reach the application's callbacks through
// signal 35: at once, or right after the release when the signal lands on the
// thread holding the registry lock; a service nested in a callback hands its
// work to the running one. The dispatch by class and path.
#define ZVI_SOURCE "../tests/event_queues/test_event_service"
#include <gtest/gtest.h>

#include <vector>

#include "core/zvi_registry_call.h"
#include "event_queue_fixture.h"

namespace {

constexpr ZV_U32 kClass0 = 0x00000000u;
constexpr ZV_U32 kClass1 = 0x01000000u;

class Service : public EventQueueTest {
protected:
    void SetUp() override
    {
        EventQueueTest::SetUp();
        ASSERT_TRUE(build(table({{4, 1}, {8, 3}, {4, 0}, {2, 2}})));
        connect();
        register_callback(ZVI_EVENT_TYPE_CLASS0_IRQ, hear<ZVI_EVENT_TYPE_CLASS0_IRQ>);
        register_callback(ZVI_EVENT_TYPE_STATUS_IRQ, hear<ZVI_EVENT_TYPE_STATUS_IRQ>);
    }

    /* word 1 payloads of the heard events, in order */
    static std::vector<ZV_U32> payloads()
    {
        std::vector<ZV_U32> p;
        for (const Heard &h : heard())
            p.push_back(h.data);
        return p;
    }
};

TEST_F(Service, PostedEntryReachesTheCallbackOfItsClass)
{
    queues().post(0, kClass0 | 0x00ABCDEFu, 0x11112222u);
    ASSERT_EQ(1u, heard().size());
    EXPECT_EQ(ZVI_EVENT_TYPE_CLASS0_IRQ, heard()[0].type);
    EXPECT_EQ(0u, heard()[0].who);                      /* the chip */
    EXPECT_EQ(0xC0ABCDEFu, heard()[0].event);           /* as read: valid and mark set */
    EXPECT_EQ(0x11112222u, heard()[0].data);
    EXPECT_EQ(0x40000000u, entry(0, 0));                /* taken: only its mark kept */
    EXPECT_EQ(records()[0].start + 8, records()[0].current);

    /* Status classes: (0, word 0, 0). */
    queues().post(0, kClass1 | 0x5u, 0x33u);
    ASSERT_EQ(2u, heard().size());
    EXPECT_EQ(ZVI_EVENT_TYPE_STATUS_IRQ, heard()[1].type);
    EXPECT_EQ(0u, heard()[1].who);
    EXPECT_EQ(0xC1000005u, heard()[1].event);
    EXPECT_EQ(0u, heard()[1].data);
}

TEST_F(Service, EveryValidEntryIsServedInRingOrderAcrossTheWrap)
{
    /* Queue 1: eight entries, marks on 3 and 6. The chip writes five entries
       before its interrupt, then seven more (wrapping). */
    for (ZV_U32 i = 0; i < 4; i++)
        queues().write_entry(1, kClass0, i);
    queues().post(1, kClass0, 4);
    EXPECT_EQ((std::vector<ZV_U32>{0, 1, 2, 3, 4}), payloads());
    for (ZV_U32 i = 5; i < 11; i++)
        queues().write_entry(1, kClass0, i);
    queues().post(1, kClass0, 11);
    EXPECT_EQ((std::vector<ZV_U32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), payloads());
    const ZVI_event_queue &r = records()[1];
    EXPECT_EQ(r.start + 4 * 8, r.current); /* 12 entries on a ring of 8 */
    EXPECT_EQ(queues().current(1), r.current);
    for (ZV_U32 i = 0; i < 8; i++)
        EXPECT_EQ(i == 2 || i == 5 ? 0x40000000u : 0u, entry(1, i)) << i; /* marks survive */
}

TEST_F(Service, OnlyTheQueuesWhoseServiceBitIsPendingAreServed)
{
    queues().write_entry(2, kClass0, 2);
    queues().post(0, kClass0, 0); /* the signal carries queue 0's bit only */
    EXPECT_EQ((std::vector<ZV_U32>{0}), payloads());
    EXPECT_NE(0u, entry(2, 0) & ZVI_EVENT_ENTRY_VALID);
    ZVI_IntEventService(0, 0x400000); /* queue 2 */
    EXPECT_EQ((std::vector<ZV_U32>{0, 2}), payloads());
}

/* ---- the registry lock ------------------------------------------------------------ */

/* A callback that calls the driver: it takes the registry lock itself. */
std::vector<ZV_status> calls_from_callback;
void calling_callback(ZV_U32 who, ZV_U32 event, ZV_U32 data)
{
    hear<ZVI_EVENT_TYPE_CLASS0_IRQ>(who, event, data);
    calls_from_callback.push_back(ZV_ControlRegister(ZVI_EVENT_TYPE_STATUS_IRQ, nullptr));
}

TEST_F(Service, SignalOnTheLockHolderIsServedAfterTheRelease)
{
    calls_from_callback.clear();
    register_callback(ZVI_EVENT_TYPE_CLASS0_IRQ, calling_callback);
    {
        zvi::RegistryCall call(ZVI_SITE, zvi::Phase::AfterDriverInit);
        ASSERT_TRUE(call);
        queues().post(0, kClass0, 1);
        queues().post(0, kClass0, 2);
        EXPECT_TRUE(heard().empty()); /* not while the call holds the lock */
        EXPECT_NE(0u, entry(0, 0) & ZVI_EVENT_ENTRY_VALID);
    }
    /* Served once, right after the release, with both entries; the callback's
       own driver calls got the lock. */
    EXPECT_EQ((std::vector<ZV_U32>{1, 2}), payloads());
    EXPECT_EQ((std::vector<ZV_status>{ZV_OK, ZV_OK}), calls_from_callback);
    EXPECT_TRUE(lock_free());
    EXPECT_EQ(records()[0].start + 16, records()[0].current);

    /* And the queue goes on as before. */
    queues().post(0, kClass0, 3);
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 3}), payloads());
}

/* A callback during whose run the chip reports an overrun of the queue being
   served: signal 36 interrupts the service's signal handler. The recovery
   must not run inside the service (it would leave the service's cursor stale
   and the queue stalled): it waits for the service loop to finish. */
struct OverrunInside {
    static inline bool armed = false;
    static inline std::vector<ZV_U32> seen_inside;
    static void callback(ZV_U32 who, ZV_U32 event, ZV_U32 data)
    {
        hear<ZVI_EVENT_TYPE_CLASS0_IRQ>(who, event, data);
        if (!armed)
            return;
        armed = false;
        zsim::Chip::instance().block<zsim::EventQueues>().overrun(0);
        seen_inside.clear();
        for (const Heard &h : heard())
            seen_inside.push_back(h.data);
    }
};

TEST_F(Service, OverrunSignalDuringTheServiceWaitsForItsLoop)
{
    register_callback(ZVI_EVENT_TYPE_CLASS0_IRQ, OverrunInside::callback);
    OverrunInside::armed = true;
    queues().write_entry(0, kClass0, 1);
    queues().write_entry(0, kClass0, 2);
    queues().post(0, kClass0, 3);
    EXPECT_EQ((std::vector<ZV_U32>{1}), OverrunInside::seen_inside);
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 3}), payloads());
    EXPECT_EQ(records()[0].start + 24, records()[0].current);
    /* The recovery ran after the loop (it cleared the overrun) and the queue
       keeps going. */
    EXPECT_EQ(1u, chip.writes_to(zsim::REGISTERS, zsim::Zmm::kBase + ring_bus() * zsim::Zmm::kStride +
                                                       zsim::Zmm::kOverrunClear)
                      .size());
    queues().post(0, kClass0, 4);
    queues().post(0, kClass0, 5);
    EXPECT_EQ((std::vector<ZV_U32>{1, 2, 3, 4, 5}), payloads());
    EXPECT_EQ(records()[0].start + 8, records()[0].current); /* ring of 4 wrapped */
}

TEST_F(Service, NothingIsServedWithoutRecordsOrBeforeCommit)
{
    /* Records but no rings yet (init without commit): nothing is read. */
    ASSERT_EQ(ZV_OK, init({{4, 1}}));
    ZVI_IntEventService(0, ZVI_INTC_SERVICE_MASK);
    ZVI_ReportEventOverrun(0, ZVI_INTC_OVERRUN_MASK);
    EXPECT_TRUE(heard().empty());
    ZVI_EventQueueRelease(0);
    ZVI_IntEventService(0, ZVI_INTC_SERVICE_MASK);
    ZVI_IntEventService(7, ZVI_INTC_SERVICE_MASK);
    EXPECT_TRUE(heard().empty());
}

/* ---- dispatch ------------------------------------------------------------------------ */

TEST_F(Service, DispatchByClassAndPath)
{
    register_callback(ZVI_EVENT_TYPE_CLASS0_POLL, hear<ZVI_EVENT_TYPE_CLASS0_POLL>);
    register_callback(ZVI_EVENT_TYPE_STATUS_POLL, hear<ZVI_EVENT_TYPE_STATUS_POLL>);
    struct Case {
        ZV_U32 word0, source;
        bool called;
        ZV_U32 type, who, data;
    };
    const Case cases[] = {
        {0x80001234u, 1, true, 3, 0, 0x77},  {0x80001234u, 2, true, 10, 0, 0x77},
        {0x81000001u, 1, true, 2, 0, 0},     {0x82000001u, 2, true, 9, 0, 0},
        {0xC5000001u, 1, true, 2, 0, 0},     {0x83000001u, 1, false, 0, 0, 0}, /* class 3: an object's */
        {0x91000001u, 1, true, 2, 0xFFFFFFFFu, 0x77}, /* class 17 naming no side: no object */
        {0xBF000001u, 2, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word0 << " source " << c.source);
        heard().clear();
        EXPECT_EQ(0u, ZVI_IntDispatchEvent(0, c.word0, 0x77, c.source));
        if (!c.called) {
            EXPECT_TRUE(heard().empty());
            continue;
        }
        ASSERT_EQ(1u, heard().size());
        EXPECT_EQ(c.type, heard()[0].type);
        EXPECT_EQ(c.who, heard()[0].who);
        EXPECT_EQ(c.word0, heard()[0].event);
        EXPECT_EQ(c.data, heard()[0].data);
    }
    /* An empty slot drops the event. */
    ASSERT_EQ(ZV_OK, ZV_ControlRegister(ZVI_EVENT_TYPE_CLASS0_IRQ, nullptr));
    heard().clear();
    ZVI_IntDispatchEvent(0, 0x80000000u, 1, 1);
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(nullptr, ZVI_EventCallbackGet(36));
}

} // namespace
